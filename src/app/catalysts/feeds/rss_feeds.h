#pragma once
// The two RSS sources: Nasdaq Trader trade halts and White House news. Both read every element
// tagged exactly "item", at any depth, in document order; a feed of another shape (Atom) yields
// no events. A body that is not well-formed XML fails the whole response (FeedRequestError,
// invalid response), as does the normaliser's refusal of any item.
#include "app/catalysts/feeds/endpoints.h"
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/core/clock.h"
#include "app/models/catalyst_event.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::feeds {

namespace nasdaq_halts {

inline constexpr std::string_view SOURCE_LABEL = "Nasdaq Trader";
// Path and query of the halt feed on the Nasdaq Trader host.
inline constexpr std::string_view FEED_URL = "/rss.aspx?feed=tradehalts";
// The link of a halt item without one.
inline constexpr std::string_view HALT_SEARCH_PAGE = "/Trader.aspx?id=TradingHaltSearch";
// The spacing the halt feed's client keeps, seconds.
inline constexpr double MINIMUM_POLL_SECONDS = 60.0;

inline constexpr std::string_view HALTED = "HALTED";
inline constexpr std::string_view RESUMPTION_PENDING = "RESUMPTION PENDING";
inline constexpr std::string_view RESUMED = "RESUMED";
inline constexpr std::array<std::string_view, 3> HALT_STATUSES = {HALTED, RESUMPTION_PENDING, RESUMED};

std::string feed_url(const OfficialEndpoints& endpoints = {});

// The text rule, for items that do not state their state: "RESUMED" when "resume" is in the
// lower-cased title, a blank and the description; else "RESUMPTION PENDING" when "resumption" is
// in the lower-cased description; else "HALTED".
std::string_view halt_status(std::string_view title, std::string_view description);

// Per item (fields by exact tag, else by local name, so with or without the ndaq namespace):
// - status: when the item has a ResumptionTradeTime element at all (an empty one while the halt
//   lasts), "RESUMED" for a non-empty one, else "RESUMPTION PENDING" with a non-empty
//   ResumptionDate, else "HALTED"; without the element, halt_status of title and description;
// - time: HaltDate (MM/DD/YYYY) and HaltTime (HH:MM:SS[.fraction]) as New York wall time
//   converted to UTC when both read, else pubDate (midnight of the halt day in real items), else
//   `received_at`;
// - link: `link`, else the halt search page with the halt's date and time (New York) in its
//   query when they read, so no two halts share an address and an identity;
// - summary: the description's text content (html_text), cells joined by " · ".
std::vector<models::CatalystEvent> parse_halt_rss(std::string_view payload, core::UtcTime received_at,
                                                  const OfficialEndpoints& endpoints = {});

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, const OfficialEndpoints& endpoints,
                                           const core::UtcClock& clock);

} // namespace nasdaq_halts

namespace white_house {

inline constexpr std::string_view SOURCE_LABEL = "White House";
// Path of the news feed on the White House host.
inline constexpr std::string_view FEED_URL = "/feed/";

std::string feed_url(const OfficialEndpoints& endpoints = {});

std::vector<models::CatalystEvent> parse_feed(std::string_view payload, core::UtcTime received_at);

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, const OfficialEndpoints& endpoints,
                                           const core::UtcClock& clock);

} // namespace white_house

} // namespace kelvoro::feeds
