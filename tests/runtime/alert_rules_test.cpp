/*
 * Feeds hand-made daily bars and alert rules to evaluate_alerts and compares the events it
 * returns. A table covers one rule at a time, with its limits and rounding; two further tests
 * cover several rules in one run, first their order and then an error among them. The clock is
 * fixed at NOW, because staleness is counted in days up to it and events carry it as their time.
 */
#include "app/alerts/alert_rules.h"

#include "app/models/errors.h"
#include "support/daily_bars.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace kelvoro::alerts {
namespace {

using fakes::daily_bar;
using fakes::flat_bar;
using Bars = std::vector<models::OhlcvBar>;

// Noon UTC on 2026-03-31.
const core::UtcTime NOW = *core::parse_iso_utc("2026-03-31T12:00:00+00:00");

// The id is built from mode and symbol, so two rules alike in both share an id. The threshold is
// parsed from text and keeps its written digits, which the messages show: "5.0" prints as 5.0%,
// "5" as 5%.
AlertRule rule(std::string mode, std::string_view threshold, std::string symbol = "AAPL") {
    return AlertRule{.id = mode + ":" + symbol,
                     .symbol = symbol,
                     .mode = mode,
                     .threshold = core::Decimal::from_text(threshold)};
}

// First open 100, latest close `close`.
Bars move_to(std::string_view close) {
    // With a first open of 100 the change in percent is simply the close minus 100. A close of
    // 93.8 gives -6.20%, which passes a threshold of 5.0 because the size counts and not the sign;
    // 105 gives exactly 5 and raises, 104.99 does not.
    return {daily_bar("2026-03-27", "100", "101", "99", "100"),
            daily_bar("2026-03-30", "100", "110", "90", close)};
}

struct Case {
    const char* name;
    AlertRule rule;
    Bars bars;
    std::vector<std::string> messages; // empty: nothing raised
    // Compared for raised events alone, so the "warn" in cases that expect no message has no
    // effect.
    const char* severity = "info";

    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
    // its reports.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class EvaluateAlerts : public ::testing::TestWithParam<Case> {};

TEST_P(EvaluateAlerts, RaisesWithItsMessage) {
    const Case& c = GetParam();
    fakes::FakeUtcClock clock{NOW};
    BarsBySymbol bars;
    // A case without bars leaves its symbol out of the map altogether. A symbol that is present
    // with an empty list is covered by EMPTY further down.
    if (!c.bars.empty()) {
        bars.emplace(c.rule.symbol, c.bars);
    }
    const std::vector<AlertRule> rules{c.rule};
    const auto events = evaluate_alerts(rules, bars, clock);
    // Must end the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(events.size(), c.messages.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].message, c.messages[i]);
        EXPECT_EQ(events[i].alert_id, c.rule.id);
        EXPECT_EQ(events[i].severity, c.severity);
        EXPECT_EQ(events[i].triggered_at, NOW);
        EXPECT_EQ(events[i].instrument.symbol, "AAPL");
    }
}

Bars aged(std::string_view latest_date) {
    // Age is counted from the last bar: 2026-03-26 is 5 days before NOW, whereas the January bar
    // would give 88. The threshold is cut to whole days and must be exceeded, so 3 days raise
    // nothing against 3.0 but do against 2.75, which becomes 2.
    return {flat_bar("2026-01-02", "10"), flat_bar(latest_date, "10")};
}

// Ties round to the even digit: 0.125 becomes 0.12 and 0.375 becomes 0.38, while -0.00001 keeps
// its sign as -0.00. The high-low range spans all bars, so a close of 95 between 0 and 100 is 95%
// although the last bar's own high is 60. Drawdown is measured from the highest close, not the
// highest high: 87.5 against 100 gives -12.50%, where the high of 101 would give about -13.37%.
INSTANTIATE_TEST_SUITE_P(
    Table, EvaluateAlerts,
    ::testing::Values(
        Case{"percent change down beyond threshold",
             rule("percent_change", "5.0"),
             move_to("93.8"),
             {"AAPL percent change -6.20% vs threshold 5.0%."}},
        Case{"percent change below threshold", rule("percent_change", "5.0"), move_to("104.99"), {}},
        Case{"percent change at threshold",
             rule("percent_change", "5"),
             move_to("105"),
             {"AAPL percent change 5.00% vs threshold 5%."}},
        Case{"percent change rounds half to even",
             rule("percent_change", "0"),
             move_to("100.125"),
             {"AAPL percent change 0.12% vs threshold 0%."}},
        Case{"percent change rounds half to even upward",
             rule("percent_change", "0"),
             move_to("100.375"),
             {"AAPL percent change 0.38% vs threshold 0%."}},
        Case{"percent change tiny negative keeps minus",
             rule("percent_change", "0"),
             move_to("99.99999"),
             {"AAPL percent change -0.00% vs threshold 0%."}},
        Case{"relative to high at 95 percent",
             rule("relative_to_high", "90"),
             Bars{daily_bar("2026-03-27", "50", "100", "0", "50"),
                  daily_bar("2026-03-30", "50", "60", "40", "95")},
             {"AAPL is 95.00% within high-low range."}},
        Case{"relative to high below threshold",
             rule("relative_to_high", "96"),
             Bars{daily_bar("2026-03-27", "50", "100", "0", "50"),
                  daily_bar("2026-03-30", "50", "60", "40", "95")},
             {}},
        Case{"flat band counts as 100",
             rule("relative_to_high", "100"),
             Bars{flat_bar("2026-03-27", "10"), flat_bar("2026-03-30", "10")},
             {"AAPL is 100.00% within high-low range."}},
        Case{"flat band above 100 raises nothing",
             rule("relative_to_high", "100.01"),
             Bars{flat_bar("2026-03-27", "10"), flat_bar("2026-03-30", "10")},
             {}},
        Case{"drawdown beyond threshold",
             rule("drawdown", "10.0"),
             Bars{daily_bar("2026-03-27", "90", "101", "89", "100"),
                  daily_bar("2026-03-30", "100", "100", "85", "87.5")},
             {"AAPL drawdown -12.50% threshold 10.0%."}},
        Case{"drawdown at the highest close",
             rule("drawdown", "10.0"),
             Bars{daily_bar("2026-03-27", "90", "101", "89", "100"),
                  daily_bar("2026-03-30", "100", "121", "99", "120")},
             {}},
        Case{"stale by five days",
             rule("stale_data", "3.0"),
             aged("2026-03-26"),
             {"AAPL stale by 5 days."},
             "warn"},
        Case{"three days is not stale beyond 3", rule("stale_data", "3.0"), aged("2026-03-28"), {}, "warn"},
        Case{"fraction of the threshold is cut off",
             rule("stale_data", "2.75"),
             aged("2026-03-28"),
             {"AAPL stale by 3 days."},
             "warn"},
        Case{"huge threshold does not overflow", rule("stale_data", "1E+40"), aged("2026-03-26"), {}, "warn"},
        Case{"negative threshold raises for today",
             rule("stale_data", "-1"),
             aged("2026-03-31"),
             {"AAPL stale by 0 days."},
             "warn"},
        Case{"bars after today are never stale", rule("stale_data", "0"), aged("2026-04-02"), {}, "warn"},
        Case{"no bars for stale data",
             rule("stale_data", "3.0"),
             Bars{},
             {"AAPL has no data for stale-data alert."},
             "warn"},
        Case{"no bars for percent change", rule("percent_change", "5.0"), Bars{}, {}},
        Case{"unknown mode is inert", rule("Percent_Change", "0"), move_to("150"), {}},
        Case{"unknown mode without bars is inert", rule("volume", "0"), Bars{}, {}}),
    [](const auto& test_info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name and requires the
        // names to be unique, so two cases must not differ in punctuation alone.
        std::string name = test_info.param.name;
        for (char& ch : name) {
            // The cast is needed because std::isalnum is undefined for negative values, which a
            // plain char can hold.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(EvaluateAlertsRun, EventsInRuleOrderWithOneTimeAndTheFirstBarsIdentifier) {
    fakes::FakeUtcClock clock{NOW};
    Bars msft = move_to("120");
    // Just the first bar gets the exchange, so finding XNAS in an event shows that its identifier
    // came from that bar.
    msft.front().instrument = models::InstrumentIdentifier{.symbol = "MSFT", .exchange = "XNAS"};
    const BarsBySymbol bars{{"MSFT", msft}, {"EMPTY", {}}};
    // Five rules give four events. ZZZ has no entry and EMPTY an empty list, and both count as no
    // data; the last rule finds nothing because symbols are matched by exact case, and a percent
    // change without bars stays silent.
    const std::vector<AlertRule> rules{rule("stale_data", "1", "ZZZ"), rule("percent_change", "1", "MSFT"),
                                       rule("percent_change", "1", "MSFT"), rule("stale_data", "0", "EMPTY"),
                                       rule("percent_change", "1", "msft")};
    const auto events = evaluate_alerts(rules, bars, clock);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].message, "ZZZ has no data for stale-data alert.");
    // Without bars there is no identifier to copy, so the event gets one made from the rule's
    // symbol, with no exchange.
    EXPECT_EQ(events[0].instrument, models::InstrumentIdentifier{.symbol = "ZZZ"});
    // Two rules with the same id both raise.
    EXPECT_EQ(events[1].alert_id, "percent_change:MSFT");
    EXPECT_EQ(events[2].alert_id, "percent_change:MSFT");
    EXPECT_EQ(events[1].instrument, (models::InstrumentIdentifier{.symbol = "MSFT", .exchange = "XNAS"}));
    EXPECT_EQ(events[3].message, "EMPTY has no data for stale-data alert.");
    for (const auto& event : events) {
        EXPECT_EQ(event.triggered_at, NOW);
    }
}

TEST(EvaluateAlertsRun, CalculationErrorEndsTheWholeEvaluation) {
    fakes::FakeUtcClock clock{NOW};
    // AAPL doubles from 100 to 200, so the valid rules would raise. The other three each break one
    // calculation: a single bar has no range position, an opening price of 0 cannot be divided by,
    // and neither can a highest close of 0.
    const BarsBySymbol bars{{"AAPL", move_to("200")},
                            {"ONE", {flat_bar("2026-03-30", "10", "ONE")}},
                            {"ZERO", {daily_bar("2026-03-30", "0", "1", "0", "1", 1, "ZERO")}},
                            {"PEAK", {flat_bar("2026-03-30", "0", "PEAK")}}};
    struct Failing {
        AlertRule rule;
        const char* message;
    };
    for (const auto& [failing, message] :
         {Failing{rule("relative_to_high", "1", "ONE"), "Need at least two bars for range position."},
          Failing{rule("percent_change", "1", "ZERO"), "Cannot compute percentage change from zero."},
          Failing{rule("drawdown", "1", "PEAK"), "Cannot compute drawdown from zero peak."}}) {
        SCOPED_TRACE(message);
        // The failing rule stands between two that would raise. The exception leaves
        // evaluate_alerts without a result, so the event of the first rule is lost too and the
        // third rule yields nothing.
        const std::vector<AlertRule> rules{rule("percent_change", "1"), failing, rule("percent_change", "1")};
        try {
            evaluate_alerts(rules, bars, clock);
            // Reached when nothing was thrown; an exception of an unrelated type passes the
            // handler and GoogleTest reports it as a failure.
            ADD_FAILURE() << "no error";
        } catch (const models::DataQualityError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

} // namespace
} // namespace kelvoro::alerts
