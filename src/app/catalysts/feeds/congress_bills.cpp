/*
 * Fetches the bill list with a key header and turns each bill object into a legislation event.
 * collect builds the request and passes the decoded payload to parse_bills, which works out a
 * name, title, page link, time and stage for one bill after another and hands them to the
 * normaliser. The helpers read loosely typed JSON, so a number may arrive as a JSON number or as
 * text, and a part that cannot be read leads to a fallback value. No state is kept between calls.
 */
#include "app/catalysts/feeds/congress_bills.h"

#include "app/catalysts/feeds/feed_text.h"
#include "app/catalysts/normalizer.h"
#include "app/core/text.h"

#include <charconv>
#include <cstddef>
#include <stdexcept>

namespace kelvoro::feeds::congress {

// The origin must have no trailing slash, because the constant begins with one.
std::string api_url(const OfficialEndpoints& endpoints) {
    return endpoints.congress_api + std::string(API_URL);
}

net::HeaderList authentication_headers(std::string_view api_key) {
    std::string key = text::strip(api_key);
    // The check runs on the trimmed key, so a key of blanks is refused here and no header with an
    // empty value is built.
    if (key.empty())
        throw std::invalid_argument(std::string(API_KEY_REQUIRED));
    return {{"X-Api-Key", std::move(key)}};
}

std::string stage_of(std::string_view action) {
    const std::string lowered = text::lower(action);
    // Searching from the last stage backwards lets the most advanced one win: a text holding both
    // "house passed" and "signed" is staged "signed".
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
    // An array or object has no scalar text, so a title sent as one still yields a text and not a
    // missing title.
    return json::dump(value);
}

std::optional<std::string> first_truthy(const json::Object& bill, std::string_view key) {
    const json::Value* value = bill.find(key);
    // A missing member arrives as a null pointer, and the dereference below relies on truthy being
    // false for it. An empty text, zero, false or null also counts as missing, which lets the
    // caller move to its next fallback.
    if (!json::truthy(value))
        return std::nullopt;
    return any_text(*value);
}

// Wider than any congress or bill number that will ever exist, narrow enough for any integer.
constexpr std::size_t MAX_BILL_DIGITS = 6;

// A member holding a positive whole number, as a JSON number or as text (leading zeros allowed).
std::optional<unsigned> positive_number(const json::Object& bill, std::string_view key) {
    const auto written = detail::member_text(bill, key);
    if (!written)
        return std::nullopt;
    const std::string digits = text::strip(*written);
    // The limit counts leading zeros too: "000117" is read as 117, while the seven characters of
    // "0000117" are refused. At most 999999 can result, so the conversion below cannot overflow.
    if (!text::is_ascii_digits(digits) || digits.size() > MAX_BILL_DIGITS)
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Zero is what from_chars leaves for "0" or "000", and it names no congress or bill.
    if (value == 0)
        return std::nullopt;
    return value;
}

// A bill's type and number, which name it within its congress.
struct BillName {
    // Points into the constant BILL_TYPES table, so it stays valid for the whole run. bill_name
    // sets it in each name it returns, and bill_label and public_page dereference it unchecked.
    const BillType* type = nullptr;
    unsigned number = 0;
};

std::optional<BillName> bill_name(const json::Object& bill) {
    const auto number = positive_number(bill, "number");
    const auto type = detail::member_text(bill, "type");
    // Both parts are needed, because numbers repeat across bill types: H.R.5 and S.5 are different
    // bills.
    if (!number || !type)
        return std::nullopt;
    const std::string code = text::ascii_lower(text::strip(*type));
    for (const BillType& known : BILL_TYPES)
        if (known.code == code)
            return BillName{&known, *number};
    return std::nullopt;
}

std::string bill_label(const BillName& name) {
    return std::string(name.type->label) + std::to_string(name.number);
}

// The bill's page on the public site, or the site's home page when the bill does not say which
// congress, type and number it is.
std::string public_page(const OfficialEndpoints& endpoints, const json::Object& bill,
                        const std::optional<BillName>& name) {
    // The congress is read apart from the name, so a bill without one can still be titled by its
    // label while its link falls back to the home page.
    const auto congress = positive_number(bill, "congress");
    if (!name || !congress)
        return endpoints.congress_home_page;
    return endpoints.congress_web + "/bill/" + english_ordinal(*congress) + "-congress/" +
           std::string(name->type->page_kind) + "/" + std::to_string(name->number);
}

} // namespace

std::string english_ordinal(unsigned number) {
    std::string_view suffix = "th";
    // Numbers ending in 11, 12 or 13 keep "th" whatever their last digit: 111 % 100 is 11, giving
    // "111th", while 121 % 100 is 21, giving "121st".
    if (number % 100 < 11 || number % 100 > 13) {
        switch (number % 10) {
        case 1:
            suffix = "st";
            break;
        case 2:
            suffix = "nd";
            break;
        case 3:
            suffix = "rd";
            break;
        default:
            break;
        }
    }
    return std::to_string(number) + std::string(suffix);
}

std::vector<models::CatalystEvent> parse_bills(const json::Object& payload, core::UtcTime received_at,
                                               const OfficialEndpoints& endpoints) {
    std::vector<models::CatalystEvent> events;
    const json::Value* bills = payload.find("bills");
    // A missing list counts as no bills, as does an object or a text. Other non-arrays are an
    // invalid response and raise below.
    if (bills == nullptr || bills->is_object() || bills->is_string())
        return events;
    if (!bills->is_array())
        throw FeedRequestError(FEED_INVALID_RESPONSE);
    for (const json::Value& entry : bills->as_array()) {
        const json::Object* bill = entry.if_object();
        // An entry that is not an object is passed over, so it does not cost the remaining bills.
        if (bill == nullptr)
            continue;
        const std::optional<BillName> name = bill_name(*bill);
        std::optional<std::string> title = first_truthy(*bill, "title");
        if (!title && name)
            title = bill_label(*name);
        // Reached when there is neither a title nor a recognised type, so the bare number is the
        // best text left.
        if (!title)
            title = first_truthy(*bill, "number");
        const std::string address = public_page(endpoints, *bill, name);
        // The time of receipt stands in when updateDate is missing, has no scalar text or does not
        // parse.
        core::UtcTime published = received_at;
        if (const json::Value* updated = bill->find("updateDate")) {
            if (auto stamp = detail::python_text(*updated)) {
                // The trailing "Z" is rewritten as an explicit zero offset before parsing, so
                // "10:00:00Z" becomes "10:00:00+00:00".
                if (text::ends_with(*stamp, "Z"))
                    *stamp = stamp->substr(0, stamp->size() - 1) + "+00:00";
                if (auto parsed = core::parse_iso_utc(*stamp))
                    published = *parsed;
            }
        }
        // Serves as both the summary and the input to stage_of when the bill has no usable latest
        // action.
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
        if (auto api_url = first_truthy(*bill, "url"))
            options.metadata.emplace("api_url", std::move(*api_url));
        models::CatalystEvent event =
            catalysts::normalize_event(SOURCE_LABEL, address, catalysts::EventTime(published),
                                       title.value_or("Congressional action"), options);
        event.category = "legislation";
        // Urgency goes by these three named stages and not by position in PROGRESSION, so "sent to
        // president" stays normal.
        event.urgency = (stage == "signed" || stage == "vetoed" || stage == "final passage") ? "high" : "normal";
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, std::string_view api_key,
                                           const OfficialEndpoints& endpoints, const core::UtcClock& clock) {
    // The headers are built before the request starts, so a blank key throws without network
    // traffic. The clock is read after the response has arrived, which makes the receipt time that
    // of the answer.
    const json::Object payload = client.get_json(api_url(endpoints), authentication_headers(api_key));
    return parse_bills(payload, clock.now(), endpoints);
}

} // namespace kelvoro::feeds::congress
