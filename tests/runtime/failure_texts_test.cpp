/*
 * Checks the sentences shown to the user when a request fails: quote status and banner, history
 * texts, footer, failure details and catalyst status. The results are compared whole, so a change
 * in wording, punctuation or time format shows up here. The input is a failure kind with an
 * optional retry or data time, together with what is still cached, an offline flag and the
 * provider's display name. Several cases exist to show which input decides when two of them apply.
 * Times go in as UTC and are expected in New York time.
 */
#include "app/presentation/failure_texts.h"

#include "app/core/time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

using market_data::FailureKind;
using market_data::FailureSummary;

// The result is unwrapped without a check, so pass only well-formed times that carry an offset. It
// also runs during static initialisation, to fill SHOWN.
core::UtcTime at(const char* iso) { return core::parse_iso_aware(iso).value(); }

// 14:05 UTC in December is 9:05 AM in New York.
const std::optional<core::UtcTime> SHOWN = at("2026-12-14T14:05:00+00:00");

// Status and banner follow different rules: the status depends on the kind and on whether an old
// quote is still shown, while the banner also depends on the offline flag.
TEST(FailureTexts, TheQuoteStatusAndBannerNameTheKindOfFailure) {
    struct Case {
        const char* name;
        FailureSummary failure;
        // Time of the quote still on screen. With nullopt there is nothing to retain, and the
        // status says the quote is unavailable instead.
        std::optional<core::UtcTime> shown;
        // Tells a lost connection from one host that does not answer. With the same no_connection
        // kind and the same quote, true gives a banner that begins with Offline, false one that
        // begins with No connection.
        bool offline;
        std::string status;
        // nullopt means no banner at all. In this table that happens where no quote is shown and
        // offline is false; offline without a quote still has one, about local data.
        std::optional<std::string> banner;
    };
    // New York is five hours behind UTC in December, so a retry at 14:07:30 UTC reads 09:07:30 ET.
    // The status keeps the seconds and the leading zero, while the banner writes 9:05 AM. An
    // unknown kind with a quote gets the Offline banner even though the flag is false.
    const std::vector<Case> cases = {
        {"offline_with_quote", {.kind = FailureKind::no_connection}, SHOWN, true,
         "No connection; retaining the last successful MSFT quote as cached data. Retry is available.",
         "Offline \u2014 showing cached data from 9:05 AM ET"},
        {"offline_without_quote", {.kind = FailureKind::no_connection}, std::nullopt, true,
         "MSFT quote unavailable: No connection. Use Refresh to retry.", "Offline \u2014 showing local data"},
        {"one_unreachable_host", {.kind = FailureKind::no_connection}, SHOWN, false,
         "No connection; retaining the last successful MSFT quote as cached data. Retry is available.",
         "No connection \u2014 showing cached data from 9:05 AM ET"},
        {"rate_limited_with_time",
         {.kind = FailureKind::rate_limited, .retry_at = at("2026-12-14T14:07:30+00:00")}, SHOWN, false,
         "Yahoo Finance rate limited the request; try again after 09:07:30 ET; retaining the last successful MSFT "
         "quote as cached data. Retry is available.",
         "Rate limited \u2014 showing cached data from 9:05 AM ET"},
        {"rate_limited_without_time", {.kind = FailureKind::rate_limited}, std::nullopt, false,
         "MSFT quote unavailable: Yahoo Finance rate limited the request; try again later. Use Refresh to retry.",
         std::nullopt},
        {"server_error", {.kind = FailureKind::server_error}, SHOWN, false,
         "Yahoo Finance answered with a server error; retaining the last successful MSFT quote as cached data. "
         "Retry is available.",
         "Provider server error \u2014 showing cached data from 9:05 AM ET"},
        {"unreadable", {.kind = FailureKind::unreadable}, std::nullopt, false,
         "MSFT quote unavailable: Yahoo Finance sent an answer that could not be read. Use Refresh to retry.",
         std::nullopt},
        {"stall", {.kind = FailureKind::timeout}, std::nullopt, false,
         "MSFT quote unavailable: Yahoo Finance did not answer in time. Use Refresh to retry.", std::nullopt},
        {"too_old", {.kind = FailureKind::stale, .data_time = at("2025-02-19T21:00:00+00:00")}, std::nullopt, false,
         "MSFT quote unavailable: Data too old: the newest quote Yahoo Finance returned is from Feb 19, 2025. Use "
         "Refresh to retry.",
         std::nullopt},
        {"paused", {.kind = FailureKind::paused}, std::nullopt, false,
         "MSFT quote unavailable: Yahoo Finance is paused after repeated failures and will be asked again shortly. "
         "Use Refresh to retry.",
         std::nullopt},
        {"unknown_with_quote", {.kind = FailureKind::other}, SHOWN, false,
         "Provider unavailable; retaining the last successful MSFT quote as cached data. Retry is available.",
         "Offline \u2014 showing cached data from 9:05 AM ET"},
        {"unknown_without_quote", {.kind = FailureKind::other}, std::nullopt, false,
         "MSFT quote unavailable. Use Refresh to retry.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuoteFailureTexts texts = quote_failure_texts("MSFT", c.failure, "Yahoo Finance", c.shown, c.offline);
        EXPECT_EQ(texts.status, c.status);
        EXPECT_EQ(texts.banner, c.banner);
    }
}

TEST(FailureTexts, HistoryFooterAlertsAndDetailsSayWhatCameOfTheRequest) {
    const FailureSummary offline{.kind = FailureKind::no_connection};
    // With its members left at their defaults the summary adds no reason, so the general sentences
    // appear without a bracketed part.
    const FailureSummary unknown{};
    // Either the kind or the offline flag is enough for the no-connection text. The general text
    // remains for an unknown failure while online.
    EXPECT_EQ(history_failure_empty_state(offline, false), HISTORY_NO_CONNECTION_TEXT);
    EXPECT_EQ(history_failure_empty_state(unknown, true), HISTORY_NO_CONNECTION_TEXT);
    EXPECT_EQ(history_failure_empty_state(unknown, false), HISTORY_UNAVAILABLE_TEXT);
    // 15:01:22 UTC is 10:01:22 in New York, as this date also falls in winter time.
    EXPECT_EQ(history_failure_empty_state({.kind = FailureKind::rate_limited, .retry_at = at("2026-12-17T15:01:22+00:00")},
                                          false, "Yahoo Finance"),
              "Price history unavailable: Yahoo Finance rate limited the request; try again after 10:01:22 ET.");
    EXPECT_EQ(history_failure_empty_state({.kind = FailureKind::server_error}, false, "Yahoo Finance"),
              "Price history unavailable: Yahoo Finance answered with a server error.");
    EXPECT_EQ(history_failure_empty_state({.kind = FailureKind::stale, .data_time = at("2025-02-19T21:00:00+00:00")},
                                          false, "Yahoo Finance"),
              "Price history unavailable: Data too old: the newest price history Yahoo Finance returned is from "
              "Feb 19, 2025.");
    // Offline wins over the kind: the provider was never reached.
    EXPECT_EQ(history_failure_empty_state({.kind = FailureKind::server_error}, true, "Yahoo Finance"),
              HISTORY_NO_CONNECTION_TEXT);
    // The last argument is the number of cached bars. Zero gives the unavailable sentence, which
    // adds that quotes refresh independently; 30 gives the sentence about retaining them.
    EXPECT_EQ(history_failure_status("MSFT", offline, "Yahoo Finance", 0),
              "History unavailable for MSFT (No connection); quote refresh remains independent.");
    EXPECT_EQ(history_failure_status("MSFT", unknown, "Yahoo Finance", 30),
              "History refresh unavailable; retaining 30 cached MSFT bars.");
    EXPECT_EQ(history_failure_status("MSFT", unknown, "", 0),
              "History unavailable for MSFT; quote refresh remains independent.");
    // The reason sits in brackets without the full stop it has in the empty state above. For stale
    // data it speaks of price history here, where the quote status speaks of a quote.
    EXPECT_EQ(history_failure_status("MSFT", {.kind = FailureKind::stale, .data_time = at("2025-02-19T21:00:00+00:00")},
                                     "Yahoo Finance", 12),
              "History refresh unavailable (Data too old: the newest price history Yahoo Finance returned is from "
              "Feb 19, 2025); retaining 12 cached MSFT bars.");
    EXPECT_EQ(quote_unavailable_footer_text(offline, ""), "Quote unavailable \u2022 No connection");
    // With an empty display name the sentence says The provider instead.
    EXPECT_EQ(provider_state_line({.kind = FailureKind::server_error}, ""),
              "Provider state: The provider answered with a server error");
    EXPECT_EQ(offline_banner_text(std::nullopt), OFFLINE_LOCAL_DATA_TEXT);
    EXPECT_EQ(offline_banner_text(SHOWN), "Offline \u2014 showing cached data from 9:05 AM ET");

    // Outcome and kind both hold transport, yet the word appears once in the result. The provider
    // id and the detail follow in brackets.
    json::Object failed;
    failed.push_back("outcome", "transport");
    json::Object item;
    item.push_back("provider_id", "yahoo");
    item.push_back("kind", "transport");
    item.push_back("detail", "HttpError");
    failed.push_back("failures", json::Array{json::Value(item)});
    EXPECT_EQ(failure_details_part(failed), "failed transport (yahoo: HttpError)");
    // No recorded outcome gives nullopt rather than an empty text, so a caller can tell that there
    // is nothing to add.
    EXPECT_EQ(failure_details_part(json::Object{}), std::nullopt);
}

// A status saying that official sources were checked would be untrue once they proved unreachable,
// so that clause is replaced.
TEST(FailureTexts, TheCatalystStatusSaysWhenOfficialSourcesCouldNotBeReached) {
    struct Case {
        const char* status;
        bool unreachable;
        const char* shown;
    };
    // Two forms are rewritten differently. The clause after a semicolon becomes a sentence of its
    // own, whereas "and official sources" is cut out and a new clause added. The text for a check
    // in progress claims no result and passes unchanged even with the flag set.
    const std::vector<Case> cases = {
        {"Finnhub news not configured; official sources were still checked.", true,
         "Finnhub news not configured. Official sources could not be reached; showing saved catalysts."},
        {"Configured news source was unavailable; official sources were still checked.", true,
         "Configured news source was unavailable. Official sources could not be reached; showing saved catalysts."},
        {"Finnhub news not configured; official sources were still checked.", false,
         "Finnhub news not configured; official sources were still checked."},
        {"Checked Finnhub and official sources.", true,
         "Checked Finnhub; official sources could not be reached; showing saved catalysts."},
        {"Checking configured eligible news sources\u2026", true, "Checking configured eligible news sources\u2026"},
    };
    for (const Case& c : cases) {
        // Two cases share the same status and differ in the flag, so look at the expected text to
        // tell which of them failed.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(news_status_text(c.status, c.unreachable), c.shown);
    }
}

} // namespace
} // namespace kelvoro::presentation
