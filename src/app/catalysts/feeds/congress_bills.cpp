#include "app/catalysts/feeds/congress_bills.h"

#include "app/catalysts/feeds/feed_text.h"
#include "app/catalysts/normalizer.h"
#include "app/core/text.h"

#include <stdexcept>

namespace kelvoro::feeds::congress {

std::string api_url(const OfficialEndpoints& endpoints) {
    return endpoints.congress_api + std::string(API_URL);
}

net::HeaderList authentication_headers(std::string_view api_key) {
    std::string key = text::strip(api_key);
    if (key.empty())
        throw std::invalid_argument(std::string(API_KEY_REQUIRED));
    return {{"X-Api-Key", std::move(key)}};
}

std::string stage_of(std::string_view action) {
    const std::string lowered = text::lower(action);
    for (auto it = PROGRESSION.rbegin(); it != PROGRESSION.rend(); ++it)
        if (lowered.find(*it) != std::string::npos)
            return std::string(*it);
    return "introduced";
}

namespace {

// Python's str() of a value that feeds never send as an array or object: the compact JSON form.
std::string any_text(const json::Value& value) {
    if (auto text = detail::python_text(value))
        return *text;
    return json::dump(value);
}

std::optional<std::string> first_truthy(const json::Object& bill, std::string_view key) {
    const json::Value* value = bill.find(key);
    if (!json::truthy(value))
        return std::nullopt;
    return any_text(*value);
}

} // namespace

std::vector<models::CatalystEvent> parse_bills(const json::Object& payload, core::UtcTime received_at,
                                               const OfficialEndpoints& endpoints) {
    std::vector<models::CatalystEvent> events;
    const json::Value* bills = payload.find("bills");
    if (bills == nullptr || bills->is_object() || bills->is_string())
        return events;
    if (!bills->is_array())
        throw FeedRequestError(FEED_INVALID_RESPONSE);
    for (const json::Value& entry : bills->as_array()) {
        const json::Object* bill = entry.if_object();
        if (bill == nullptr)
            continue;
        std::optional<std::string> title = first_truthy(*bill, "title");
        if (!title)
            title = first_truthy(*bill, "number");
        std::string address = first_truthy(*bill, "url").value_or(endpoints.congress_home_page);
        core::UtcTime published = received_at;
        if (const json::Value* updated = bill->find("updateDate")) {
            if (auto stamp = detail::python_text(*updated)) {
                if (text::ends_with(*stamp, "Z"))
                    *stamp = stamp->substr(0, stamp->size() - 1) + "+00:00";
                if (auto parsed = core::parse_iso_utc(*stamp))
                    published = *parsed;
            }
        }
        std::string action = "introduced";
        if (const json::Value* latest = bill->find("latestAction")) {
            if (const json::Object* latest_object = latest->if_object())
                if (auto text = first_truthy(*latest_object, "text"))
                    action = *text;
        }
        const std::string stage = stage_of(action);
        catalysts::NormalizeOptions options;
        options.received_at = catalysts::EventTime(received_at);
        options.summary = action;
        options.retention = std::string(models::RETENTION_SUMMARY_ALLOWED);
        options.metadata = {{"stage", stage}};
        models::CatalystEvent event =
            catalysts::normalize_event(SOURCE_LABEL, address, catalysts::EventTime(published),
                                       title.value_or("Congressional action"), options);
        event.category = "legislation";
        event.urgency = (stage == "signed" || stage == "vetoed" || stage == "final passage") ? "high" : "normal";
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, std::string_view api_key,
                                           const OfficialEndpoints& endpoints, const core::UtcClock& clock) {
    const json::Object payload = client.get_json(api_url(endpoints), authentication_headers(api_key));
    return parse_bills(payload, clock.now(), endpoints);
}

} // namespace kelvoro::feeds::congress
