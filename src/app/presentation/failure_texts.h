#pragma once
// The texts that tell the user why data could not be fetched and what is shown instead: the
// quote status line and footer banner after a failed refresh, the banner while the machine is
// offline, the charts' empty state after a failed history load, and the Details line's failure
// part. Each names the kind of failure (no connection, no answer in time, rate limited with when
// to try again, server error, unreadable answer, data too old with its date) rather than a
// blanket "unavailable"; a failure of unknown kind keeps the plain texts.
//
// Pure functions; times are shown in New York time.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/request_failure.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::presentation {

inline constexpr std::string_view OFFLINE_LOCAL_DATA_TEXT = "Offline \u2014 showing local data";
inline constexpr std::string_view OFFLINE_CACHED_PREFIX = "Offline \u2014 showing cached data from ";
inline constexpr std::string_view HISTORY_UNAVAILABLE_TEXT = "Price history unavailable from the configured provider.";
inline constexpr std::string_view HISTORY_NO_CONNECTION_TEXT =
    "Price history unavailable: no connection to the provider.";

// "Feb 19, 2025" in New York.
std::string new_york_date_text(core::UtcTime at);

// The reason as a clause without a final stop, naming the provider where it matters:
// "No connection", "Yahoo Finance did not answer in time", "Yahoo Finance rate limited the
// request; try again after 9:07 AM ET", "Yahoo Finance answered with a server error", "Yahoo
// Finance sent an answer that could not be read", "Data too old: the newest quote Yahoo Finance
// returned is from Feb 19, 2025", "Yahoo Finance refused the request", "Provider unavailable".
// `what` names the data in the stale clause ("quote", "price history").
std::string failure_reason_text(const market_data::FailureSummary& failure, std::string_view provider_name,
                                std::string_view what = "quote");

// A banner over a quote kept on screen: `lead`, " — showing cached data from " and the quote's
// receipt time in New York on the 12-hour clock with the zone ("Rate limited — showing cached
// data from 9:05 AM ET"), as every other time the window shows.
std::string cached_data_banner_text(std::string_view lead, core::UtcTime shown_quote_received);

// The footer banner while offline: with a quote of the active symbol shown, "Offline — showing
// cached data from " and its receipt time ("9:05 AM ET"); without one, "Offline — showing local
// data".
std::string offline_banner_text(const std::optional<core::UtcTime>& shown_quote_received);

struct QuoteFailureTexts {
    std::string status;
    // The footer banner; none leaves it hidden.
    std::optional<std::string> banner;

    bool operator==(const QuoteFailureTexts&) const = default;
};

// After a failed quote refresh of `symbol`. `shown_quote_received` is the receipt time of that
// symbol's quote when one is on screen; `offline` the connectivity state.
QuoteFailureTexts quote_failure_texts(std::string_view symbol, const market_data::FailureSummary& failure,
                                      std::string_view provider_name,
                                      const std::optional<core::UtcTime>& shown_quote_received, bool offline);

// The charts' empty state after a failed history load with no bars shown: offline or without a
// connection HISTORY_NO_CONNECTION_TEXT; a failure of known kind "Price history unavailable:
// <reason>." ("… Yahoo Finance rate limited the request; try again after 10:01:22 ET."), so a
// refusal is not read as the provider lacking the data; otherwise HISTORY_UNAVAILABLE_TEXT.
std::string history_failure_empty_state(const market_data::FailureSummary& failure, bool offline,
                                        std::string_view provider_name = {});

// The status line after a failed history load: with bars shown, "History refresh unavailable
// (<reason>); retaining N cached S bars."; without, "History unavailable for S (<reason>); quote
// refresh remains independent."; a failure of unknown kind keeps the plain forms without reason.
std::string history_failure_status(std::string_view symbol, const market_data::FailureSummary& failure,
                                   std::string_view provider_name, std::size_t bars_shown);

// The footer's freshness line when no quote of the active symbol could be shown:
// "Quote unavailable • <reason>".
std::string quote_unavailable_footer_text(const market_data::FailureSummary& failure, std::string_view provider_name);

// The Alerts page's provider line after a failed quote: "Provider state: <reason>".
std::string provider_state_line(const market_data::FailureSummary& failure, std::string_view provider_name);

// The catalyst lists' source status. While no official source can be reached the claim that
// they "were still checked" is replaced: "Finnhub news not configured. Official sources could not
// be reached; showing saved catalysts."; "Checked … and official sources." becomes "Checked …;
// official sources could not be reached; showing saved catalysts.". Unchanged otherwise.
inline constexpr std::string_view OFFICIAL_UNREACHABLE_TEXT =
    "Official sources could not be reached; showing saved catalysts.";
std::string news_status_text(std::string_view status, bool official_sources_unreachable);

// The Details line's part for a failed request's router record ("failed transport: yahoo:
// HttpError"), from its "outcome" and "failures"; none for a record without failures.
std::optional<std::string> failure_details_part(const json::Object& diagnostic);

} // namespace kelvoro::presentation
