/*
 * Turns a company's submissions document into one event per filing whose form is wanted. The
 * document holds filings as parallel lists, so parsing finds the lists, pairs them by index,
 * filters on the form and builds an archive address for each survivor. Collection drives this:
 * symbols are resolved to CIKs, each CIK becomes a request address, and each reply is parsed and
 * appended. Absent parts mean no filings, whereas parts of the wrong type throw.
 */
#include "app/catalysts/feeds/sec_submissions.h"

#include "app/catalysts/feeds/feed_text.h"
#include "app/catalysts/normalizer.h"
#include "app/core/text.h"

#include <algorithm>
#include <stdexcept>

namespace kelvoro::feeds::sec {

bool passes_form_filter(std::string_view form) {
    const std::string upper = text::upper(form);
    return std::any_of(SEC_FORMS.begin(), SEC_FORMS.end(),
                       [&](std::string_view code) { return text::starts_with(upper, code); });
}

std::string submissions_path(std::string_view cik) {
    std::string digits;
    for (char c : cik)
        if (c >= '0' && c <= '9')
            digits += c;
    if (digits.empty())
        throw std::invalid_argument("CIK is required.");
    // All zeros leaves nothing to find, and substr(npos) would throw, so a single "0" is kept and
    // then filled to ten.
    const auto first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? std::string("0") : digits.substr(first);
    // The test also guards the unsigned subtraction, which would wrap for more than ten digits.
    // "CIK 1234" ends as "0000001234".
    if (digits.size() < 10)
        digits.insert(0, 10 - digits.size(), '0');
    return "/submissions/CIK" + digits + ".json";
}

std::string submissions_url(std::string_view cik, const OfficialEndpoints& endpoints) {
    return endpoints.sec_data + submissions_path(cik);
}

namespace {

[[noreturn]] void invalid() {
    throw FeedRequestError(FEED_INVALID_RESPONSE);
}

// A missing or null part counts as empty; any other value that is not an object is refused.
const json::Object* object_part(const json::Object& parent, std::string_view key) {
    const json::Value* value = parent.find(key);
    if (value == nullptr || value->is_null())
        return nullptr;
    if (!value->is_object())
        invalid();
    // Points into the parent, so the payload must outlive the result.
    return value->if_object();
}

const json::Array* list_part(const json::Object* parent, std::string_view key) {
    // Accepts a null parent so that an absent "recent" flows through as absent lists.
    if (parent == nullptr)
        return nullptr;
    const json::Value* value = parent->find(key);
    if (value == nullptr || value->is_null())
        return nullptr;
    if (!value->is_array())
        invalid();
    return value->if_array();
}

// The index must be below the list's size, which the caller's count ensures. An entry with no text
// form fails the whole document.
std::string item_text(const json::Array& list, std::size_t i) {
    const auto text = detail::python_text(list[i]);
    if (!text)
        invalid();
    return *text;
}

} // namespace

std::vector<models::CatalystEvent> parse_submissions(const json::Object& payload, std::string_view symbol,
                                                     core::UtcTime received_at, const OfficialEndpoints& endpoints) {
    const json::Object* filings = object_part(payload, "filings");
    const json::Object* recent = filings ? object_part(*filings, "recent") : nullptr;
    const json::Array* forms = list_part(recent, "form");
    const json::Array* accessions = list_part(recent, "accessionNumber");
    const json::Array* dates = list_part(recent, "filingDate");
    // Entry i of each list describes the same filing, so only indexes present in all three are
    // used: sizes 5, 5 and 4 give 4 filings. If any list is absent there are none.
    const std::size_t count = (forms && accessions && dates)
                                  ? std::min({forms->size(), accessions->size(), dates->size()})
                                  : 0;
    // The symbol stands in for a missing name exactly as passed; only the ticker is upper-cased.
    const std::string company = detail::truthy_member_text(payload, "name").value_or(std::string(symbol));
    const std::string cik = detail::truthy_member_text(payload, "cik").value_or("");
    const std::string ticker = text::upper(symbol);

    std::vector<models::CatalystEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string form = item_text(*forms, i);
        // Filtering comes before the other two lists are read, so a bad date or accession number
        // on an unwanted form does not fail the document.
        if (!passes_form_filter(form))
            continue;
        const std::string accession = item_text(*accessions, i);
        const auto parsed = core::parse_iso_datetime(item_text(*dates, i));
        if (!parsed)
            invalid();
        // The folder name is the accession number without dashes: "0001234567-24-000012" becomes
        // "000123456724000012". The metadata below keeps the dashed form.
        std::string address = endpoints.sec_main + "/Archives/edgar/data/" + cik + "/" +
                              text::replace_all(accession, "-", "") + "/";
        catalysts::NormalizeOptions options;
        options.received_at = catalysts::EventTime(received_at);
        options.retention = std::string(models::RETENTION_METADATA_ONLY);
        options.metadata = {{"form", form}, {"cik", cik}, {"accession", accession}};
        models::CatalystEvent event = catalysts::normalize_event(
            SOURCE_LABEL, address, catalysts::EventTime(parsed->wall), company + " filed " + form, options);
        // Set on the finished event, since these fields are not among the options passed to the
        // normaliser above.
        event.symbols = {ticker};
        event.company_names = {company};
        event.category = "sec_filing";
        event.urgency = "high";
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, SecSymbolResolver& resolver,
                                           const std::set<std::string>& symbols, const OfficialEndpoints& endpoints,
                                           const core::UtcClock& clock) {
    std::vector<models::CatalystEvent> events;
    for (const auto& [ticker, cik] : resolver.resolve(symbols)) {
        // All requests go through the one client, so its spacing applies between companies and the
        // total time grows with their number.
        const json::Object payload = client.get_json(submissions_url(cik, endpoints));
        // The clock is read after each reply, so companies in one collection can carry different
        // receipt times.
        auto company = parse_submissions(payload, ticker, clock.now(), endpoints);
        events.insert(events.end(), std::make_move_iterator(company.begin()), std::make_move_iterator(company.end()));
    }
    return events;
}

} // namespace kelvoro::feeds::sec
