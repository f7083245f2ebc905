/*
 * Checks the texts shown to the user for alert rules, evaluated events, the live alert switch,
 * runtime notifications and market notices. The tests compare whole strings, so a change of
 * wording, separator or letter case in the views has to be repeated here. Notifications come from
 * one helper with a fixed time, which is why the runtime lines end in the same New York time.
 * Market notices go through two steps: a notification first becomes a record holding a ready line,
 * and the records are then filtered by name.
 */
#include "app/presentation/alert_views.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace kelvoro::presentation {
namespace {

using alerts::AlertType;

// A symbol of std::nullopt makes a market-wide notification. The default message suits the tests
// that look only at the type and the symbol.
alerts::AlertNotification notification(AlertType type, std::optional<std::string> symbol, std::string message = "HALTED") {
    // 2026-12-14T14:31:00Z is 09:31 AM in New York.
    return {.event_id = "id",
            .alert_type = type,
            .title = "Title",
            .message = std::move(message),
            .symbol = std::move(symbol),
            .occurred_at = core::UtcTime{core::Microseconds{1'797'258'660'000'000LL}}};
}

TEST(AlertViews, RuleThresholdsReadInTheirShortestDecimalForm) {
    struct Case {
        double value;
        const char* line;
    };
    // 12.35 has no exact binary form, so the line must use the shortest digits that read back as
    // the same double. Whole numbers keep one decimal: 5.0 gives "5.0", not "5".
    for (const Case& c : {Case{5.0, "Rule added: AAPL percent_change >= 5.0"},
                          Case{12.35, "Rule added: AAPL percent_change >= 12.35"},
                          Case{0.0, "Rule added: AAPL percent_change >= 0.0"}}) {
        SCOPED_TRACE(c.line);
        // The symbol is trimmed and upper-cased before it enters the id. The threshold is not part
        // of the id, so all three passes expect the same one.
        const alerts::AlertRule rule = manual_alert_rule(" aapl ", "percent_change", c.value);
        EXPECT_EQ(rule.id, "percent_change:AAPL");
        EXPECT_EQ(rule_added_line(rule), c.line);
    }
}

TEST(AlertViews, EvaluationLinesAndTheLiveSwitch) {
    models::AlertEvent event;
    event.instrument.symbol = "MSFT";
    event.severity = "warn";
    event.message = "MSFT has no data for stale-data alert.";
    // The severity is upper-cased for display, while the message is copied unchanged.
    EXPECT_EQ(evaluation_lines({event}), std::vector<std::string>{"WARN MSFT: MSFT has no data for stale-data alert."});
    // An empty list still gives one line, so the view has something to show.
    EXPECT_EQ(evaluation_lines({}), std::vector<std::string>{"No alerts triggered."});

    // The two flags are sound and desktop, in that order. Visual is not passed in and reads as on.
    EXPECT_EQ(live_alert_enabled_line(AlertType::VOLUME_SPIKE, true, false),
              "Live runtime alert enabled: volume_spike | visual=on | sound=on | desktop=off | duplicate "
              "suppression=60s");
    // The same arguments must give preferences that agree with the line above, including the 60
    // seconds of duplicate suppression.
    const alerts::AlertPreferences preferences = live_alert_preferences(AlertType::VOLUME_SPIKE, true, false);
    EXPECT_EQ(preferences.enabled, std::set<AlertType>{AlertType::VOLUME_SPIKE});
    EXPECT_TRUE(preferences.visual);
    EXPECT_TRUE(preferences.sound);
    EXPECT_FALSE(preferences.desktop);
    EXPECT_EQ(preferences.duplicate_cooldown_seconds, 60);

    std::vector<std::string> entries;
    // The entries are compared in order, so adding or moving an alert type changes the expected
    // list too. Each word gets one capital, which turns abbreviations into "Sec" and "Vwap".
    for (const AlertType type : alerts::ALL_ALERT_TYPES)
        entries.push_back(alert_type_entry(type));
    EXPECT_EQ(entries, (std::vector<std::string>{"Trade Halt", "Trade Resume", "Sec Filing", "Government Catalyst",
                                                 "Watchlist News", "Volume Spike", "Vwap Cross", "Opening Range Break",
                                                 "New Day High", "New Day Low", "Stale Stream", "Provider Disconnect",
                                                 "Provider Reconnect"}));
}

TEST(AlertViews, RuntimeAlertLinesAreInNewYorkTime) {
    // A halt has its own label, "Trading Halted", unlike its list entry "Trade Halt". Only the
    // first word of the message is recased, so the code LUDP keeps its capitals.
    EXPECT_EQ(runtime_alert_line(notification(AlertType::TRADE_HALT, "AAPL", "HALTED \u2014 LUDP")),
              "Trading Halted \u00b7 AAPL \u00b7 Halted \u2014 LUDP \u00b7 Dec 14, 09:31 AM ET");
    // Without a symbol the line says "Market" in its place.
    EXPECT_EQ(runtime_alert_line(notification(AlertType::TRADE_RESUME, std::nullopt, "RESUMED")),
              "Trade Resume \u00b7 Market \u00b7 Resumed \u00b7 Dec 14, 09:31 AM ET");
    EXPECT_EQ(runtime_alert_tooltip(notification(AlertType::NEW_DAY_HIGH, "AAPL", "Day high 102")),
              "Title\nDay high 102");
}

TEST(AlertViews, MarketNoticesByFilter) {
    // market_alert_record returns an optional. It can be dereferenced here because halts and
    // resumptions do yield a record; the SEC filing below yields none.
    const std::vector<MarketAlertRecord> records{
        *market_alert_record(notification(AlertType::TRADE_HALT, "AAPL"), "halt AAPL"),
        *market_alert_record(notification(AlertType::TRADE_HALT, std::nullopt), "halt market"),
        *market_alert_record(notification(AlertType::TRADE_RESUME, "MSFT"), "resume MSFT"),
    };
    EXPECT_FALSE(market_alert_record(notification(AlertType::SEC_FILING, "AAPL"), "x"));
    EXPECT_EQ(records[1].symbol, "");
    const std::vector<std::string> watched{"AAPL", "NVDA"};
    struct Case {
        const char* filter;
        std::vector<std::string> lines;
    };
    // Matching records keep their order. "Watchlist" keeps AAPL alone: MSFT is not watched, NVDA
    // has no notice, and the market-wide halt has no symbol to match.
    const std::vector<Case> cases{
        {"All", {"halt AAPL", "halt market", "resume MSFT"}},
        {"Trading Halts", {"halt AAPL", "halt market"}},
        {"Resumptions", {"resume MSFT"}},
        {"Regulatory", {std::string(NO_MATCHING_NOTICES_LINE)}},
        {"Watchlist", {"halt AAPL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(market_alert_lines(records, c.filter, watched), c.lines);
    }
    // A market-wide notice never counts as watched, not even when a list holds an empty text.
    EXPECT_EQ(market_alert_lines({records[1]}, "Watchlist", {""}),
              std::vector<std::string>{std::string(NO_MATCHING_NOTICES_LINE)});
}

} // namespace
} // namespace kelvoro::presentation
