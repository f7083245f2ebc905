/*
 * Checks two text functions against tables of inputs and expected labels: one turns an event code
 * into a readable label, the other does so for the upper-case head of a status line and leaves the
 * remainder as it was. Both fall back to "Market Event" for blank input.
 */
#include "app/alerts/alert_labels.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvoro::alerts {
namespace {

TEST(HumanizeEventCode, LabelsAndTitleCase) {
    struct Case {
        std::optional<std::string> value;
        const char* label;
    };
    // Case, outer blanks and the kind of separator do not matter when a fixed label is looked up,
    // so "  TRADE_HALT " gives "Trading Halted", not "Trade Halt". Runs of separators count as one
    // and those at the ends vanish.
    const Case cases[] = {
        {"trade halt", "Trading Halted"},
        {"  TRADE_HALT ", "Trading Halted"},
        {"resumption-pending", "Resumption Pending"},
        {"Trading Resumed", "Trading Resumed"},
        {"news_pending", "News Pending"},
        {"volatility pause", "Volatility Pause"},
        {"REGULATORY HALT", "Regulatory Halt"},
        {"vwap_cross", "Vwap Cross"},
        {"opening-range break", "Opening Range Break"},
        {"---", "Market Event"},
        {"", "Market Event"},
        {"   ", "Market Event"},
        {std::nullopt, "Market Event"},
        {"__new__day__high__", "New Day High"},
        {"1st close", "1St Close"}, // a letter after a digit opens a word, as str.title() has it
        {"stra\xc3\x9f" "e", "Strasse"},   // full upper-case mapping first
        {"caf\xc3\xa9 halt", "Caf Halt"},   // non-ASCII letters become separators
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<none>"));
        EXPECT_EQ(humanize_event_code(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt), c.label);
    }
}

TEST(HumanizeStatusText, AnUpperCaseHeadIsLabelled) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // In "TRADE_HALT - AAPL - more" the head ends at the first spaced dash and the rest is kept. A
    // head with lower-case letters, or with no letters, stays unchanged. Text after a figure is
    // kept too, hence the capitals of TODAY after 187.44.
    const Case cases[] = {
        {"HALTED \xe2\x80\x94 AAPL", "Halted \xe2\x80\x94 AAPL"},
        {"TRADE_HALT - AAPL - more", "Trading Halted - AAPL - more"}, // the first separator only
        {"SNAPSHOT MODE", "Snapshot Mode"},
        {"CREDENTIALS REQUIRED", "Credentials Required"},
        {"SECURE STORAGE UNAVAILABLE", "Secure Storage Unavailable"},
        {"Connected to the stream", "Connected to the stream"},
        {"Halted \xe2\x80\x94 AAPL", "Halted \xe2\x80\x94 AAPL"},
        {"123 - 456", "123 - 456"},       // digits and punctuation only: unchanged
        {"12:30 \xe2\x80\x94 AAPL", "12:30 \xe2\x80\x94 AAPL"},
        {"---", "---"},
        {"HALTED-AAPL", "Halted Aapl"},   // no blanks around the dash: no separator
        {"HALTED \xe2\x80\x94\xc2\xa0" "AAPL", "Halted \xe2\x80\x94\xc2\xa0" "AAPL"}, // Unicode blanks count
        {"RVOL 5.00", "Rvol 5.00"},        // a figure keeps its point
        {"DAY HIGH 187.44 TODAY", "Day High 187.44 TODAY"},
        {"HALTED 12:30 \xe2\x80\x94 AAPL", "Halted 12:30 \xe2\x80\x94 AAPL"},
        {"  RESUMED  ", "Resumed"},
        {"", "Market Event"},
        {" \t ", "Market Event"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(humanize_status_text(c.value), c.expected);
    }
}

} // namespace
} // namespace kelvoro::alerts
