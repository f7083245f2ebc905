#include "app/catalysts/feeds/rss_feeds.h"

#include "app/catalysts/feeds/html_text.h"
#include "app/catalysts/feeds/rfc2822.h"
#include "app/catalysts/feeds/xml_tree.h"
#include "app/catalysts/normalizer.h"
#include "app/core/text.h"
#include "app/market_calendar/new_york_zone.h"

#include <optional>

namespace kelvoro::feeds {

namespace {

XmlDocument parse_feed_xml(std::string_view payload) {
    try {
        return parse_xml(payload);
    } catch (const XmlError&) {
        throw FeedRequestError(FEED_INVALID_RESPONSE);
    }
}

std::optional<std::string> trimmed(const XmlElement& element) {
    std::string value = text::strip(element.text);
    if (value.empty())
        return std::nullopt;
    return value;
}

// The White House reading: the first direct child with exactly this tag, trimmed.
std::optional<std::string> exact_field(const XmlDocument& doc, const XmlElement& item, std::string_view tag) {
    for (std::uint32_t child : item.children)
        if (doc.elements[child].tag == tag)
            return trimmed(doc.elements[child]);
    return std::nullopt;
}

// The halt reading: the first child with exactly this tag when it has text; else the first
// child whose local name is the name and that has text (a namespaced IssueSymbol).
std::optional<std::string> halt_field(const XmlDocument& doc, const XmlElement& item, std::string_view name) {
    for (std::uint32_t child : item.children) {
        const XmlElement& element = doc.elements[child];
        if (element.tag == name) {
            if (element.has_text)
                return trimmed(element);
            break;
        }
    }
    for (std::uint32_t child : item.children) {
        const XmlElement& element = doc.elements[child];
        if (XmlDocument::local_name(element.tag) == name && element.has_text)
            return trimmed(element);
    }
    return std::nullopt;
}

// Whether the item has the element at all, empty or not: the halt feed writes an empty
// element for a field it will fill later, and that emptiness is what it states.
bool has_halt_element(const XmlDocument& doc, const XmlElement& item, std::string_view name) {
    for (std::uint32_t child : item.children) {
        const std::string& tag = doc.elements[child].tag;
        if (tag == name || XmlDocument::local_name(tag) == name)
            return true;
    }
    return false;
}

core::UtcTime publication_time(const std::optional<std::string>& pub_date, core::UtcTime received_at) {
    if (pub_date)
        if (auto parsed = parse_rfc2822(*pub_date))
            return *parsed;
    return received_at;
}

template <class Visit> void for_each_item(const XmlDocument& doc, Visit&& visit) {
    for (const XmlElement& element : doc.elements)
        if (element.tag == "item")
            visit(element);
}

} // namespace

namespace nasdaq_halts {

std::string feed_url(const OfficialEndpoints& endpoints) {
    return endpoints.nasdaq_trader + std::string(FEED_URL);
}

std::string_view halt_status(std::string_view title, std::string_view description) {
    const std::string both = text::lower(std::string(title) + " " + std::string(description));
    if (both.find("resume") != std::string::npos)
        return RESUMED;
    if (text::lower(description).find("resumption") != std::string::npos)
        return RESUMPTION_PENDING;
    return HALTED;
}

namespace {

// The feed's own statement of the halt's state. Every real item carries the three resumption
// fields, and its description is a table whose header row names them, so the text rule would
// read "resumption" in every item; the text rule serves only items without these fields.
std::optional<std::string_view> stated_halt_status(const XmlDocument& doc, const XmlElement& item) {
    if (!has_halt_element(doc, item, "ResumptionTradeTime"))
        return std::nullopt;
    if (halt_field(doc, item, "ResumptionTradeTime"))
        return RESUMED;
    if (halt_field(doc, item, "ResumptionDate"))
        return RESUMPTION_PENDING;
    return HALTED;
}

// When the halt began, as the feed's New York wall time and as the instant.
struct HaltMoment {
    core::LocalTime wall;
    core::UtcTime at;
};

// HaltDate (MM/DD/YYYY) and HaltTime (HH:MM:SS, a fraction allowed) in New York. The item's
// pubDate is only midnight of the halt day, so this is the one time that tells two halts of a
// day apart.
std::optional<HaltMoment> halt_moment(const XmlDocument& doc, const XmlElement& item) {
    const auto date = halt_field(doc, item, "HaltDate");
    const auto time = halt_field(doc, item, "HaltTime");
    if (!date || !time || date->size() != 10 || (*date)[2] != '/' || (*date)[5] != '/')
        return std::nullopt;
    const std::string month = date->substr(0, 2), day = date->substr(3, 2), year = date->substr(6, 4);
    if (!text::is_ascii_digits(month) || !text::is_ascii_digits(day) || !text::is_ascii_digits(year))
        return std::nullopt;
    const auto parsed = core::parse_iso_datetime(year + "-" + month + "-" + day + "T" + *time);
    if (!parsed || parsed->offset)
        return std::nullopt;
    const core::UtcTime at = core::to_utc(market_calendar::new_york_zone(), parsed->wall);
    if (!core::is_representable(at))
        return std::nullopt;
    return HaltMoment{parsed->wall, at};
}

// The halt search page with the halt's own date and time in its query: items carry no link of
// their own, and without the time in it every halt of a day would point at one address.
std::string halt_search_link(const OfficialEndpoints& endpoints, const std::optional<HaltMoment>& halted) {
    std::string link = endpoints.nasdaq_trader + std::string(HALT_SEARCH_PAGE);
    if (halted) {
        const std::string iso = core::to_iso(halted->wall); // YYYY-MM-DDTHH:MM:SS[.ffffff]
        link += "&haltdate=" + iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4);
        link += "&halttime=" + iso.substr(11);
    }
    return link;
}

} // namespace

std::vector<models::CatalystEvent> parse_halt_rss(std::string_view payload, core::UtcTime received_at,
                                                  const OfficialEndpoints& endpoints) {
    const XmlDocument doc = parse_feed_xml(payload);
    std::vector<models::CatalystEvent> events;
    for_each_item(doc, [&](const XmlElement& item) {
        const std::optional<std::string> own_title = halt_field(doc, item, "title");
        const std::string title = own_title.value_or("Trading halt");
        const std::optional<HaltMoment> halted = halt_moment(doc, item);
        const std::string link = halt_field(doc, item, "link").value_or(halt_search_link(endpoints, halted));
        const std::string description = halt_field(doc, item, "description").value_or("");
        std::string symbol;
        if (auto issue = halt_field(doc, item, "IssueSymbol")) {
            symbol = *issue;
        } else {
            // From the item's own title only: the stand-in title would name a symbol "TRADING".
            const auto words = text::split_whitespace(own_title.value_or(""));
            symbol = words.empty() ? std::string("UNKNOWN") : words.front();
        }
        symbol = text::upper(symbol);
        const std::string status(stated_halt_status(doc, item).value_or(halt_status(title, description)));
        catalysts::NormalizeOptions options;
        options.received_at = catalysts::EventTime(received_at);
        options.summary = html_text(description);
        options.retention = std::string(models::RETENTION_SUMMARY_ALLOWED);
        options.metadata = {{"official_status", status}};
        models::CatalystEvent event = catalysts::normalize_event(
            SOURCE_LABEL, link,
            catalysts::EventTime(halted ? halted->at
                                        : publication_time(halt_field(doc, item, "pubDate"), received_at)),
            status + " \xe2\x80\x94 " + symbol, options);
        event.symbols = {symbol};
        event.category = "halt";
        event.urgency = "critical";
        event.relevance = models::Relevance::high;
        events.push_back(std::move(event));
    });
    return events;
}

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, const OfficialEndpoints& endpoints,
                                           const core::UtcClock& clock) {
    const std::string body = client.get(feed_url(endpoints));
    return parse_halt_rss(body, clock.now(), endpoints);
}

} // namespace nasdaq_halts

namespace white_house {

std::string feed_url(const OfficialEndpoints& endpoints) {
    return endpoints.white_house + std::string(FEED_URL);
}

std::vector<models::CatalystEvent> parse_feed(std::string_view payload, core::UtcTime received_at) {
    const XmlDocument doc = parse_feed_xml(payload);
    std::vector<models::CatalystEvent> events;
    for_each_item(doc, [&](const XmlElement& item) {
        const auto title = exact_field(doc, item, "title");
        const auto link = exact_field(doc, item, "link");
        if (!title || !link)
            return;
        const std::string section = exact_field(doc, item, "category").value_or("White House");
        catalysts::NormalizeOptions options;
        options.received_at = catalysts::EventTime(received_at);
        options.retention = std::string(models::RETENTION_METADATA_ONLY);
        options.metadata = {{"section", section}};
        events.push_back(catalysts::normalize_event(
            SOURCE_LABEL, *link,
            catalysts::EventTime(publication_time(exact_field(doc, item, "pubDate"), received_at)), *title, options));
    });
    return events;
}

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, const OfficialEndpoints& endpoints,
                                           const core::UtcClock& clock) {
    const std::string body = client.get(feed_url(endpoints));
    return parse_feed(body, clock.now());
}

} // namespace white_house

} // namespace kelvoro::feeds
