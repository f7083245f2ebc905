/*
 * Checks daily price bars on three levels: bar_problem gives the reason for refusing a bar or
 * nothing, normalize_bar throws that reason, and normalize_histories sorts, filters and counts a
 * whole list without throwing for bad bars. The helpers build AAPL bars from decimal text, so a
 * case states little more than the values it is about. Messages are compared in full, which fixes
 * the order of the checks, the wording and the ISO date together. In the list tests the provider
 * field serves as a tag that tells which of two bars for one day was kept.
 */
#include "app/domain/bar_checks.h"
#include "app/models/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoro::domain {
namespace {

using core::Decimal;
using models::OhlcvBar;

// The month comes second and defaults to January 2024, so day(1, 2) is 1 February, not 2 January.
core::Date day(int d, unsigned month = 1, int year = 2024) {
    return core::Date{std::chrono::year{year}, std::chrono::month{month},
                      std::chrono::day{static_cast<unsigned>(d)}};
}

// Prices start as text because a double literal would lose digits before Decimal ever saw them.
Decimal dec(const char* text) {
    return Decimal::from_text(text);
}

// Prices are positional in the order open, high, low, close; swapping two of them still compiles
// and tests a different rule.
OhlcvBar bar(core::Date date, Decimal open, Decimal high, Decimal low, Decimal close,
             std::int64_t volume = 1000, std::string provider = "yahoo") {
    return OhlcvBar{{"AAPL"},         date,   std::move(open),    std::move(high), std::move(low),
                    std::move(close), volume, std::move(provider)};
}

// Passes the checks by a clear margin: 9 is the low, 12 the high, and both 10 and 11 lie between
// them.
OhlcvBar good(core::Date date, std::string provider = "yahoo") {
    return bar(date, dec("10"), dec("12"), dec("9"), dec("11"), 1000, std::move(provider));
}

struct CheckCase {
    const char* name;
    OhlcvBar bar;
    // No value means that the bar passes, the same convention as bar_problem, so the two can be
    // compared directly.
    std::optional<std::string> message;
};

TEST(BarCheck, EachTestHasItsMessageAndTheFirstFailedTestDecides) {
    const core::Date d = day(31);
    // Rows with two defects fix the precedence. Volume -5 with open 0 must report the volume, and
    // high 0 with low 9 must report the non-positive price, not the ordering.
    const CheckCase cases[] = {
        {"valid", good(d), std::nullopt},
        {"zero volume passes", bar(d, dec("10"), dec("12"), dec("9"), dec("11"), 0), std::nullopt},
        {"flat bar", bar(d, dec("5"), dec("5"), dec("5"), dec("5")), std::nullopt},
        {"negative volume", bar(d, dec("10"), dec("12"), dec("9"), dec("11"), -1),
         "Negative volume in bar 2024-01-31"},
        {"negative volume before zero price", bar(d, dec("0"), dec("12"), dec("9"), dec("11"), -5),
         "Negative volume in bar 2024-01-31"},
        {"zero open", bar(d, dec("0"), dec("12"), dec("9"), dec("11")),
         "Non-positive OHLC value in bar 2024-01-31"},
        {"negative zero low", bar(d, dec("10"), dec("12"), dec("-0"), dec("11")),
         "Non-positive OHLC value in bar 2024-01-31"},
        {"negative close", bar(d, dec("10"), dec("12"), dec("9"), dec("-11")),
         "Non-positive OHLC value in bar 2024-01-31"},
        {"zero price before bad ordering", bar(d, dec("10"), dec("0"), dec("9"), dec("11")),
         "Non-positive OHLC value in bar 2024-01-31"},
        {"high below low", bar(d, dec("10"), dec("8"), dec("9"), dec("10")),
         "Inconsistent OHLC ordering in bar 2024-01-31"},
        {"open above high", bar(d, dec("13"), dec("12"), dec("9"), dec("11")),
         "Inconsistent OHLC ordering in bar 2024-01-31"},
        {"close below low", bar(d, dec("10"), dec("12"), dec("9"), dec("8.99")),
         "Inconsistent OHLC ordering in bar 2024-01-31"},
        // A comparison through double would take both as 100 and let the bar pass.
        {"exact decimal low above open",
         bar(d, dec("100"), dec("101"), dec("100.000000000000000000001"), dec("100.5")),
         "Inconsistent OHLC ordering in bar 2024-01-31"},
        {"exact decimal close above high",
         bar(d, dec("100"), dec("100.5"), dec("99"), dec("100.500000000000000000001")),
         "Inconsistent OHLC ordering in bar 2024-01-31"},
        {"trailing zeros are the same value", bar(d, dec("10.00"), dec("10.0"), dec("10"), dec("10.000")),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; without it each row would fail at the same place
        // with nothing to tell them apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar_problem(c.bar), c.message);
    }
}

TEST(BarCheck, NonFiniteOhlcFailsTheNonPositiveTest) {
    const core::Date d = day(2, 2);
    const std::string expected = "Non-positive OHLC value in bar 2024-02-02";
    const Decimal nan = Decimal::nan();
    const Decimal inf = Decimal::infinity();
    const Decimal minus_inf = Decimal::infinity(true);
    // Infinity in all four prices is positive and breaks no ordering, so an explicit test for
    // finite values is needed to refuse it.
    const CheckCase cases[] = {
        {"NaN open", bar(d, nan, dec("12"), dec("9"), dec("11")), expected},
        {"NaN high", bar(d, dec("10"), nan, dec("9"), dec("11")), expected},
        {"NaN low", bar(d, dec("10"), dec("12"), nan, dec("11")), expected},
        {"NaN close", bar(d, dec("10"), dec("12"), dec("9"), nan), expected},
        {"Infinity high", bar(d, dec("10"), inf, dec("9"), dec("11")), expected},
        {"Infinity everywhere", bar(d, inf, inf, inf, inf), expected},
        {"-Infinity low", bar(d, dec("10"), dec("12"), minus_inf, dec("11")), expected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar_problem(c.bar), c.message);
        // The throwing form must give the same text as bar_problem for the same row. ADD_FAILURE,
        // unlike FAIL, does not leave the function, so the remaining rows still run.
        try {
            normalize_bar(c.bar);
            ADD_FAILURE() << "accepted";
        } catch (const models::DataQualityError& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST(BarCheck, NormalizeBarReturnsThePassingBarOrThrowsDataQualityError) {
    const OhlcvBar ok = good(day(3));
    EXPECT_EQ(normalize_bar(ok), ok);
    const OhlcvBar bad = bar(day(3), dec("10"), dec("8"), dec("9"), dec("10"));
    // Caught as the base type on purpose: this shows that a handler for KelvoroError also receives
    // the data quality error, and the cast then confirms the exact kind.
    try {
        normalize_bar(bad);
        FAIL() << "accepted";
    } catch (const models::KelvoroError& e) {
        EXPECT_NE(dynamic_cast<const models::DataQualityError*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "Inconsistent OHLC ordering in bar 2024-01-03");
    }
}

TEST(HistoryCleaning, EmptyInput) {
    const auto [bars, result] = normalize_histories({});
    EXPECT_TRUE(bars.empty());
    // The positional values are valid, removed, duplicates, out_of_order and warnings. An empty
    // history is not valid although nothing was removed.
    EXPECT_EQ(result, (ValidationResult{false, 0, 0, 0, std::vector<std::string>{}}));
}

// Both bars share a date, so the sort must keep equal dates in input order. The second bar counts
// as a duplicate, not as removed, and leaves no warning.
TEST(HistoryCleaning, TheFirstPassingBarOfADayWinsInInputOrder) {
    const auto [bars, result] = normalize_histories({good(day(5), "first"), good(day(5), "second")});
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].provider, "first");
    EXPECT_EQ(result, (ValidationResult{true, 0, 1, 0, std::vector<std::string>{}}));
}

// The bad bar comes first. If a day were marked as taken before its bar was checked, the good bar
// would be dropped as a duplicate and the day lost.
TEST(HistoryCleaning, AnInvalidBarDoesNotClaimItsDay) {
    const OhlcvBar invalid = bar(day(5), dec("10"), dec("12"), dec("9"), dec("11"), -1, "invalid");
    const auto [bars, result] = normalize_histories({invalid, good(day(5), "valid")});
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].provider, "valid");
    EXPECT_EQ(result, (ValidationResult{true, 1, 0, 0,
                                        std::vector<std::string>{"Negative volume in bar 2024-01-05"}}));
}

// The count of out-of-order bars is 0 even for shuffled input, because the bars are sorted before
// they are scanned.
TEST(HistoryCleaning, DescendingInputComesBackAscendingWithNothingOutOfOrder) {
    const auto [bars, result] =
        normalize_histories({good(day(9)), good(day(8)), good(day(1, 2)), good(day(7))});
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0].date, day(7));
    EXPECT_EQ(bars[1].date, day(8));
    EXPECT_EQ(bars[2].date, day(9));
    EXPECT_EQ(bars[3].date, day(1, 2));
    EXPECT_EQ(result.out_of_order, 0);
    EXPECT_TRUE(result.valid);
}

// Seven bars go in: two are kept, four are removed and one is a duplicate. For day 12 the NaN bar
// fails first and leaves the day free for kept-12.
TEST(HistoryCleaning, WarningsFollowTheSortedScanAndBadBarsNeverThrow) {
    const std::vector<OhlcvBar> input = {
        good(day(10), "kept-10"),
        bar(day(12), Decimal::nan(), dec("12"), dec("9"), dec("11")),
        bar(day(11), dec("10"), dec("8"), dec("9"), dec("10")),
        good(day(12), "kept-12"),
        good(day(10), "duplicate-10"),
        bar(day(9), dec("10"), dec("12"), dec("9"), dec("11"), -3),
        bar(day(13), Decimal::infinity(), Decimal::infinity(), dec("9"), dec("11")),
    };
    const auto [bars, result] = normalize_histories(input);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].provider, "kept-10");
    EXPECT_EQ(bars[1].provider, "kept-12");
    EXPECT_EQ(result.removed, 4);
    EXPECT_EQ(result.duplicates, 1);
    // Ordered by date, 9, 11, 12, 13, although the input held these bad bars as 12, 11, 9, 13.
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   "Negative volume in bar 2024-01-09",
                                   "Inconsistent OHLC ordering in bar 2024-01-11",
                                   "Non-positive OHLC value in bar 2024-01-12",
                                   "Non-positive OHLC value in bar 2024-01-13",
                               }));
}

// The result is valid when at least one bar survives, so a list whose single bar is removed is
// not.
TEST(HistoryCleaning, OnlyBadBarsIsNotValid) {
    const auto [bars, result] = normalize_histories({bar(day(1), dec("0"), dec("1"), dec("1"), dec("1"))});
    EXPECT_TRUE(bars.empty());
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.removed, 1);
}

} // namespace
} // namespace kelvoro::domain
