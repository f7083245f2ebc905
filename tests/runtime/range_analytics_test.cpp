/*
 * Checks the figures worked out over a list of daily bars, and the date window that such a list is
 * asked for. The bar functions take the list in the order given: the first element supplies the
 * opening price and the last one the latest close. Many results are compared as text, which fixes
 * the number of decimal places as well as the value. Inputs that would lead to an empty list or a
 * division by zero must raise DataQualityError with an exact message, apart from a flat band,
 * which has a fixed answer.
 */
#include "app/analytics/range_analytics.h"

#include "app/models/errors.h"
#include "support/daily_bars.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::analytics {
namespace {

using fakes::daily_bar;
using fakes::date_of;
using fakes::flat_bar;
using Bars = std::vector<models::OhlcvBar>;

// The text must be a valid ISO time, because the parsed result is dereferenced without a check.
core::UtcTime at(std::string_view text) {
    return *core::parse_iso_utc(text);
}

// From the first open, 100, to the last close, 105: 5 / 100 = 0.05, times 100 gives 5.00. The
// first close of 100.5 is there to catch a start from the wrong price.
TEST(PercentageChange, LatestCloseAgainstFirstOpen) {
    const Bars bars{daily_bar("2026-03-02", "100", "101", "99", "100.5"),
                    daily_bar("2026-03-03", "102", "106", "101", "105")};
    EXPECT_EQ(percentage_change(bars).to_string(), "5.00");
}

// The places follow from dividing first and multiplying after: -6.2 / 100 = -0.062, and times 100
// that is -6.200.
TEST(PercentageChange, NegativeMoveKeepsItsSignAndPlaces) {
    const Bars bars{daily_bar("2026-03-02", "100", "101", "93", "93.8")};
    EXPECT_EQ(percentage_change(bars).to_string(), "-6.200");
}

// -2 / 3 does not end, so the quotient is rounded to 28 significant digits; multiplying by 100
// then only moves the point.
TEST(PercentageChange, QuotientIsRoundedToTwentyEightDigits) {
    const Bars bars{daily_bar("2026-03-02", "3", "3", "1", "1")};
    EXPECT_EQ(percentage_change(bars).to_string(), "-66.66666666666666666666666667");
}

// 15 and 15.00 are equal in value, so the later bar does not replace the earlier one. The printed
// 15, without places, shows that the earlier bar's number is returned along with its date.
TEST(PeriodExtremes, EqualExtremesGiveTheEarliestDate) {
    const Bars bars{daily_bar("2026-03-02", "10", "12", "8", "11"),
                    daily_bar("2026-03-03", "11", "15", "9", "14"),
                    daily_bar("2026-03-04", "14", "15.00", "8.0", "13")};
    const auto [high, high_date] = period_high(bars);
    EXPECT_EQ(high.to_string(), "15");
    EXPECT_EQ(high_date, date_of("2026-03-03"));
    const auto [low, low_date] = period_low(bars);
    EXPECT_EQ(low.to_string(), "8");
    EXPECT_EQ(low_date, date_of("2026-03-02"));
}

TEST(PeriodExtremes, BarOrderIsTakenAsGiven) {
    // Not sorted: the latest element is "latest" even when its date is earlier.
    const Bars bars{daily_bar("2026-03-05", "10", "20", "5", "19"),
                    daily_bar("2026-03-01", "10", "11", "9", "10")};
    // The drawdown is dated by the last element, here 1 March, while the high carries the date of
    // the bar it came from.
    EXPECT_EQ(drawdown_current(bars).second, date_of("2026-03-01"));
    EXPECT_EQ(period_high(bars).second, date_of("2026-03-05"));
}

TEST(SingleBar, AllButRangePositionWork) {
    const Bars bars{daily_bar("2026-03-02", "100", "110", "90", "105")};
    EXPECT_EQ(percentage_change(bars), core::Decimal{5});
    EXPECT_EQ(period_high(bars), std::make_pair(core::Decimal{110}, date_of("2026-03-02")));
    EXPECT_EQ(period_low(bars), std::make_pair(core::Decimal{90}, date_of("2026-03-02")));
    // The only close is its own peak, so the drawdown is zero.
    EXPECT_EQ(drawdown_current(bars).first, core::Decimal{0});
    EXPECT_THROW(cumulative_range_position(bars), models::DataQualityError);
}

// The band spans all bars, here 0 to 100, so a close of 95 sits at 95.00. Measured against the
// last bar alone, 40 to 60, it would fall outside the band.
TEST(RangePosition, WhereTheLatestCloseSitsInTheBand) {
    const Bars bars{daily_bar("2026-03-02", "50", "100", "0", "50"),
                    daily_bar("2026-03-03", "50", "60", "40", "95")};
    EXPECT_EQ(cumulative_range_position(bars).to_string(), "95.00");
}

// With high equal to low the formula would divide by zero, so a fixed 100 is returned, without the
// decimal places a computed result has. 42.5 and 42.50 count as equal.
TEST(RangePosition, FlatBandIsExactlyHundred) {
    const Bars bars{flat_bar("2026-03-02", "42.5"), flat_bar("2026-03-03", "42.50")};
    EXPECT_EQ(cumulative_range_position(bars).to_string(), "100");
    // The latest close does not matter once the band is flat.
    const Bars odd_close{daily_bar("2026-03-02", "42", "42", "42", "7"),
                         daily_bar("2026-03-03", "42", "42", "42", "99")};
    EXPECT_EQ(cumulative_range_position(odd_close).to_string(), "100");
}

// The peak is the highest close, 100, not the highest price of the day, 101: (87.5 - 100) / 100 =
// -0.125, which gives -12.500.
TEST(Drawdown, FromTheHighestCloseWithTheLatestDate) {
    const Bars bars{daily_bar("2026-03-02", "90", "101", "89", "100"),
                    daily_bar("2026-03-03", "100", "100", "85", "87.5")};
    const auto [pct, date] = drawdown_current(bars);
    EXPECT_EQ(pct.to_string(), "-12.500");
    EXPECT_EQ(date, date_of("2026-03-03"));
}

TEST(Drawdown, ZeroAtTheHighestClose) {
    const Bars bars{daily_bar("2026-03-02", "90", "101", "89", "100"),
                    daily_bar("2026-03-03", "100", "121", "99", "120")};
    // Tested by value because the number of places on a zero result does not matter here. The
    // day's high of 121 must not count as a peak above the close of 120.
    EXPECT_TRUE(drawdown_current(bars).first.is_zero());
}

struct Refusal {
    const char* name;
    // Wraps each function so that its result is dropped, which lets functions with different
    // return types share one table.
    std::function<void(const Bars&)> call;
    Bars bars;
    const char* message;
};

TEST(Refusals, MessagesInTableOrder) {
    const Bars none;
    const Bars zero_open{daily_bar("2026-03-02", "0", "1", "0", "1")};
    const Bars one{daily_bar("2026-03-02", "1", "1", "1", "1")};
    // The highs are 1 but both closes are 0, so only a peak taken from closes is zero and triggers
    // the refusal.
    const Bars zero_peak{daily_bar("2026-03-02", "1", "1", "0", "0"),
                         daily_bar("2026-03-03", "1", "1", "0", "0")};
    const std::vector<Refusal> cases{
        {"percentage_change empty", [](const Bars& b) { percentage_change(b); }, none,
         "No bars to calculate percentage change."},
        {"percentage_change zero open", [](const Bars& b) { percentage_change(b); }, zero_open,
         "Cannot compute percentage change from zero."},
        {"period_high empty", [](const Bars& b) { period_high(b); }, none, "No bars for period high."},
        {"period_low empty", [](const Bars& b) { period_low(b); }, none, "No bars for period low."},
        {"range position empty", [](const Bars& b) { cumulative_range_position(b); }, none,
         "Need at least two bars for range position."},
        {"range position one bar", [](const Bars& b) { cumulative_range_position(b); }, one,
         "Need at least two bars for range position."},
        {"drawdown empty", [](const Bars& b) { drawdown_current(b); }, none, "No bars for current drawdown."},
        {"drawdown zero peak", [](const Bars& b) { drawdown_current(b); }, zero_peak,
         "Cannot compute drawdown from zero peak."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call(c.bars);
            ADD_FAILURE() << "no error";
        } catch (const models::DataQualityError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// Both ends are midnights in UTC whatever the hour. The last input, 20:30 at -03:00, is 23:30 UTC
// and still 31 March; thirty days earlier is 1 March.
TEST(DefaultRangeWindow, MidnightsOfTodayAndDaysEarlierAtAnyHour) {
    for (const char* now : {"2026-03-31T00:00:00+00:00", "2026-03-31T12:34:56.789000+00:00",
                            "2026-03-31T23:59:59.999999+00:00", "2026-03-31T20:30:00-03:00"}) {
        SCOPED_TRACE(now);
        fakes::FakeUtcClock clock{at(now)};
        const auto [start, end] = default_range_window(clock, 30);
        EXPECT_EQ(core::to_iso(start), "2026-03-01T00:00:00+00:00");
        EXPECT_EQ(core::to_iso(end), "2026-03-31T00:00:00+00:00");
    }
}

// The default is 365 days, not the same date a year before: 29 February 2028 lies inside the
// window, so the start is 2 March 2027.
TEST(DefaultRangeWindow, DefaultIsAYearOfCalendarDays) {
    fakes::FakeUtcClock clock{at("2028-03-01T09:00:00+00:00")};
    const auto [start, end] = default_range_window(clock);
    EXPECT_EQ(core::to_iso(start), "2027-03-02T00:00:00+00:00"); // 2028 is a leap year
    EXPECT_EQ(core::to_iso(end), "2028-03-01T00:00:00+00:00");
}

// 739705 days back is the first day of year 1 and, with a negative count going forward, 2912353
// days ahead is the last day of 9999. One day more on either side must throw. The two int64 limits
// show that the range is checked before any arithmetic that could overflow.
TEST(DefaultRangeWindow, StartOutsideTheCalendarThrowsInsteadOfWrapping) {
    fakes::FakeUtcClock clock{at("2026-03-31T09:00:00+00:00")};
    EXPECT_EQ(core::to_iso(default_range_window(clock, 739705).first), "0001-01-01T00:00:00+00:00");
    EXPECT_EQ(core::to_iso(default_range_window(clock, -2912353).first), "9999-12-31T00:00:00+00:00");
    for (const std::int64_t days :
         {std::int64_t{739706}, std::int64_t{-2912354}, std::numeric_limits<std::int64_t>::max(),
          std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(days);
        EXPECT_THROW(default_range_window(clock, days), std::out_of_range);
    }
}

} // namespace
} // namespace kelvoro::analytics
