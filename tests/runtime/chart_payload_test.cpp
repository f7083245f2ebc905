/*
 * Checks how prepare_chart_payload turns bars with decimal prices into parallel lists of doubles,
 * along with markers for the highest high and lowest low. Entry i of each list belongs to bar i,
 * in input order. The tests run from no bars through one bar to ties, and then check the decimal
 * conversion bit for bit.
 */
#include "app/charts/chart_payload.h"

#include "support/daily_bars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace kelvoro::charts {
namespace {

using fakes::daily_bar;
using ::testing::ElementsAre;
using Bars = std::vector<models::OhlcvBar>;

// No bars is a valid input, not an error. The markers are absent then, so code that looks them up
// by key must allow for an empty chart.
TEST(PrepareChartPayload, NoBarsGivesEmptyListsAndNoMarkers) {
    const ChartSeries series = prepare_chart_payload(Bars{});
    EXPECT_EQ(series, ChartSeries{});
    EXPECT_TRUE(series.markers.empty());
}

TEST(PrepareChartPayload, OneBarFillsEveryListAndBothMarkers) {
    // Quarters and halves are exact in binary, so these prices compare equal as doubles. The
    // volume is too large for 32 bits, which would show a narrowing on the way.
    const ChartSeries series = prepare_chart_payload(
        Bars{daily_bar("2026-03-02", "187.5", "190.75", "185.5", "189.25", 123456789012)});
    EXPECT_THAT(series.dates, ElementsAre("2026-03-02"));
    EXPECT_THAT(series.opens, ElementsAre(187.5));
    EXPECT_THAT(series.highs, ElementsAre(190.75));
    EXPECT_THAT(series.lows, ElementsAre(185.5));
    EXPECT_THAT(series.closes, ElementsAre(189.25));
    EXPECT_THAT(series.volumes, ElementsAre(123456789012));
    ASSERT_EQ(series.markers.size(), 2u);
    EXPECT_EQ(series.markers.at("period_high"), (ChartMarker{190.75, "2026-03-02"}));
    EXPECT_EQ(series.markers.at("period_low"), (ChartMarker{185.5, "2026-03-02"}));
    EXPECT_EQ(series.markers.begin()->first, "period_high");
}

// The second bar ties the first at 15 and the third ties the second at 8. Different spellings such
// as 8 and 8.00 are equal in value, so a later bar replaces a marker just when it is strictly
// higher or lower.
TEST(PrepareChartPayload, ListsKeepInputOrderAndTiesTakeTheEarlierDate) {
    const Bars bars{daily_bar("2026-03-02", "10", "15", "9", "14", 1),
                    daily_bar("2026-03-03", "14", "15.0", "8", "12", 2),
                    daily_bar("2026-03-04", "12", "13", "8.00", "13", 3)};
    const ChartSeries series = prepare_chart_payload(bars);
    EXPECT_THAT(series.dates, ElementsAre("2026-03-02", "2026-03-03", "2026-03-04"));
    EXPECT_THAT(series.closes, ElementsAre(14.0, 12.0, 13.0));
    EXPECT_THAT(series.volumes, ElementsAre(1, 2, 3));
    EXPECT_EQ(series.markers.at("period_high"), (ChartMarker{15.0, "2026-03-02"}));
    EXPECT_EQ(series.markers.at("period_low"), (ChartMarker{8.0, "2026-03-03"}));
}

// Expected values are Python's float(Decimal(text)), written as hexadecimal literals.
TEST(PrepareChartPayload, DoublesAreTheNearestToTheExactDecimal) {
    struct Case {
        const char* text;
        double nearest;
    };
    // Above 2^53 doubles are two apart, so 2^53 + 1 falls to 2^53 while 2^53 + 3 rises to 2^53 +
    // 4. The last row is the largest subnormal, where less precision is left.
    const Case cases[] = {
        {"189.25", 0x1.7a80000000000p+7},
        {"0.1", 0x1.999999999999ap-4},
        {"187.43999999999999772626324556767940521240234375", 0x1.76e147ae147aep+7},
        // Exactly halfway between two doubles: ties go to the even one.
        {"9007199254740993", 0x1.0000000000000p+53},
        {"9007199254740995", 0x1.0000000000002p+53},
        {"1.00000000000000011102230246251565404236316680908203125", 0x1.0000000000000p+0},
        // A hair above halfway rounds up, which a 17-digit shortcut would miss.
        {"1.000000000000000111022302462515654042363166809082031250001", 0x1.0000000000001p+0},
        {"-0.30000000000000004", -0x1.3333333333334p-2},
        {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text fills all four prices, so one bar runs the conversion for each list and
        // stays consistent as a bar.
        const ChartSeries series =
            prepare_chart_payload(Bars{daily_bar("2026-03-02", c.text, c.text, c.text, c.text)});
        ASSERT_EQ(series.closes.size(), 1u);
        // Exact equality on purpose: EXPECT_DOUBLE_EQ accepts neighbours up to four steps away and
        // would hide a wrong rounding.
        EXPECT_EQ(series.closes[0], c.nearest);
        EXPECT_EQ(series.opens[0], c.nearest);
        EXPECT_EQ(series.highs[0], c.nearest);
        EXPECT_EQ(series.lows[0], c.nearest);
        EXPECT_EQ(series.markers.at("period_high").value, c.nearest);
    }
}

} // namespace
} // namespace kelvoro::charts
