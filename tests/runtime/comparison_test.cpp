/*
 * Checks compare_symbols, which computes each list's percentage change from its first open to its
 * last close and subtracts the benchmark's change from the symbol's. The results are compared as
 * text, and unusable input has to surface as a DataQualityError with a fixed message.
 */
#include "app/comparisons/comparison.h"

#include "app/models/errors.h"
#include "support/daily_bars.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvoro::comparisons {
namespace {

using fakes::daily_bar;
using Bars = std::vector<models::OhlcvBar>;

// First open 100, latest close `close`, over the given dates.
Bars history(std::string_view close, std::string_view first = "2026-03-02",
             std::string_view last = "2026-03-31") {
    // An open of 100 makes the close readable as the change: 110 means 10 percent. The closing
    // bar's high of 120 and low of 90 differ from its close, so using them by mistake would alter
    // the result.
    return {daily_bar(first, "100", "101", "99", "100"), daily_bar(last, "100", "120", "90", close)};
}

TEST(CompareSymbols, OutperformanceInPercentagePoints) {
    struct Case {
        const char* symbol_close;
        const char* benchmark_close;
        const char* symbol_pct;
        const char* benchmark_pct;
        const char* outperformance;
    };
    // Comparing text also fixes the trailing zeros. 10.0 minus 4.00 gives 6.00, keeping the finer
    // scale, and two equal changes give 0.000 rather than a bare 0. A falling benchmark adds to
    // the lead: 10 - (-4) = 14.
    const Case cases[] = {
        {"110", "104", "10.0", "4.00", "6.00"},
        {"110", "96", "10.0", "-4.00", "14.00"},
        {"97", "102", "-3.00", "2.00", "-5.00"},
        {"105.5", "105.5", "5.500", "5.500", "0.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outperformance);
        const ComparisonResult result =
            compare_symbols(history(c.symbol_close), history(c.benchmark_close), "AAPL", "SPY");
        EXPECT_EQ(result.symbol, "AAPL");
        EXPECT_EQ(result.benchmark, "SPY");
        EXPECT_EQ(result.symbol_change_pct.to_string(), c.symbol_pct);
        EXPECT_EQ(result.benchmark_change_pct.to_string(), c.benchmark_pct);
        EXPECT_EQ(result.relative_outperformance_pct.to_string(), c.outperformance);
    }
}

// The two date ranges do not even overlap, yet the result matches the aligned case, because dates
// play no part in the calculation.
TEST(CompareSymbols, ListsAreNotAlignedByDate) {
    const ComparisonResult result =
        compare_symbols(history("110", "2026-01-02", "2026-03-31"),
                        history("104", "2025-06-02", "2025-07-01"), "AAPL", "SPY");
    EXPECT_EQ(result.relative_outperformance_pct.to_string(), "6.00");
}

TEST(CompareSymbols, EitherListCanFailAndTheSymbolsIsCheckedFirst) {
    const Bars zero_open{daily_bar("2026-03-02", "0", "1", "0", "1")};
    struct Case {
        Bars symbol_bars;
        Bars benchmark_bars;
        const char* message;
    };
    // In the last two rows both lists are unusable, for different reasons, so the message reveals
    // which was checked first. The first two rows pair a good symbol list with a bad benchmark.
    const Case cases[] = {
        {history("110"), zero_open, "Cannot compute percentage change from zero."},
        {history("110"), Bars{}, "No bars to calculate percentage change."},
        {Bars{}, zero_open, "No bars to calculate percentage change."},
        {zero_open, Bars{}, "Cannot compute percentage change from zero."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            compare_symbols(c.symbol_bars, c.benchmark_bars, "AAPL", "SPY");
            ADD_FAILURE() << "no error";
        } catch (const models::DataQualityError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace kelvoro::comparisons
