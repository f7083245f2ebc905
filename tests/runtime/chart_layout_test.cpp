/*
 * Pins down the geometry that compute_chart_layout derives from a canvas size, a set of series and
 * a mode: panels, grid, scale, line or candles, volume bars and markers. Prices set lo and hi,
 * y_of maps a value to a pixel row on that scale, and the integer shapes are truncated from its
 * result. Most expected numbers are worked out by hand for one canvas, so a changed margin or
 * ratio shows up in many tests at once. The last tests cover the mode names, the palettes, the
 * conversion from ChartSeries and the two-decimal text used in labels.
 */
#include "app/charts/chart_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kelvoro::charts {
namespace {

// The literals 24, 592, 235 and 312 in the tests below are panel edges and widths for this size,
// so changing it means recomputing them.
constexpr ChartSize SIZE{640, 345};
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Returns its argument unchanged. It gives a braced list a type, which EXPECT_EQ needs because a
// macro argument cannot be a bare list with commas.
std::vector<std::string> texts(const std::vector<std::string>& v) {
    return v;
}

// 640 x 345: plot (12, 28, 616, 289); P = floor(0.72 * 289) = 208; price panel (24, 32, 592, 204)
// with bottom 235; volume panel from 28 + 208 + 8 = 244 to 316 - 4 = 312.
TEST(ChartLayout, PanelsAndGridOfAFixedSize) {
    const ChartLayout layout = compute_chart_layout(SIZE, {.closes = {1.0, 2.0}}, ChartMode::line);
    EXPECT_FALSE(layout.empty);
    EXPECT_EQ(layout.plot, (PixelRect{12, 28, 616, 289}));
    EXPECT_EQ(layout.price_share, 208);
    EXPECT_EQ(layout.price_panel, (PixelRect{24, 32, 592, 204}));
    // right() and bottom() name the last pixel inside the rectangle, not the one after it: 24 +
    // 592 - 1 = 615 and 32 + 204 - 1 = 235.
    EXPECT_EQ(layout.price_panel.right(), 615);
    EXPECT_EQ(layout.price_panel.bottom(), 235);
    EXPECT_EQ(layout.volume_panel, (PixelRect{24, 244, 592, 69}));
    EXPECT_EQ(layout.volume_panel.bottom(), 312);
    // The rows divide the price panel into fifths, truncated: 32 + 204 / 5 = 72.8 gives 72. The
    // columns divide its width into eighths of 74 pixels, starting at 24 + 74 = 98.
    EXPECT_EQ(layout.grid_ys, (std::vector<int>{72, 113, 154, 195}));
    EXPECT_EQ(layout.grid_xs, (std::vector<int>{98, 172, 246, 320, 394, 468, 542}));
    EXPECT_EQ(layout.title, (ChartText{"Market price chart", 12, 18}));
    EXPECT_EQ(compute_chart_layout(SIZE, {}, ChartMode::candlestick).title.text,
              "Live OHLCV candlestick chart");
}

// Closes alone decide whether a chart is empty, so volumes and markers without closes draw
// nothing. The plot rectangle is still computed, while the price panel stays at its default value.
TEST(ChartLayout, EmptyClosesDrawOnlyTitleAndEmptyState) {
    const ChartData data{.volumes = {10.0, 20.0},
                         .markers = {{.key = "period_high", .value = 5.0, .date = "2026-01-02"}}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::line);
    EXPECT_TRUE(layout.empty);
    EXPECT_EQ(layout.plot, (PixelRect{12, 28, 616, 289}));
    EXPECT_EQ(layout.price_panel, PixelRect{});
    EXPECT_TRUE(layout.grid_ys.empty());
    EXPECT_TRUE(layout.line.empty());
    EXPECT_TRUE(layout.volume_bars.empty());
    EXPECT_TRUE(layout.markers.empty());
    EXPECT_TRUE(layout.max_label.text.empty());
    EXPECT_TRUE(layout.min_label.text.empty());
}

// Three equal closes would give a range of zero and a division by zero in the scale. Widening by
// one on both sides gives 99 to 101, which puts 100 exactly halfway up.
TEST(ChartLayout, EqualValuesWidenTheScaleByOne) {
    const ChartLayout layout = compute_chart_layout(SIZE, {.closes = {100.0, 100.0, 100.0}}, ChartMode::line);
    EXPECT_EQ(layout.lo, 99.0);
    EXPECT_EQ(layout.hi, 101.0);
    // Inside the price panel's corners (ascent 12, descent 3 by default), clear of the title and
    // of the volume panel.
    EXPECT_EQ(layout.max_label, (ChartText{"max 101.00", 28, 32 + 2 + 12}));
    EXPECT_EQ(layout.min_label, (ChartText{"min 99.00", 28, 235 - 2 - 3}));
    ASSERT_EQ(layout.line.size(), 3u);
    for (const ChartPoint& p : layout.line)
        EXPECT_DOUBLE_EQ(p.y, 235.0 - 102.0) << "mid height of the price panel";
    // Point i of n sits at 24 + i / (n - 1) * 592, so the three points land at 24, 320 and 616.
    // The last one is one pixel beyond the panel's inclusive right edge of 615.
    EXPECT_DOUBLE_EQ(layout.line.front().x, 24.0);
    EXPECT_DOUBLE_EQ(layout.line[1].x, 24.0 + 296.0);
    EXPECT_DOUBLE_EQ(layout.line.back().x, 24.0 + 592.0);
}

TEST(ChartLayout, ScaleCountsPricesButNotVolumesOrMarkers) {
    const ChartData data{.closes = {10.0, 12.0},
                         .opens = {9.0, 11.0},
                         .highs = {13.0, 15.5},
                         .lows = {8.5, 10.0},
                         .volumes = {1e9, 2e9},
                         .markers = {{.key = "far", .value = 1000.0, .date = "2026-01-02"}}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::line);
    // The low comes from the lows and the high from the highs, although the closes span just 10 to
    // 12. Volumes in the billions would flatten the prices if they counted.
    EXPECT_EQ(layout.lo, 8.5);
    EXPECT_EQ(layout.hi, 15.5);
    // The scale rises the full 204 pixels from row 235, so the highest price lands on row 31, one
    // above the panel's top row of 32.
    EXPECT_DOUBLE_EQ(layout.y_of(15.5), 235.0 - 204.0);
    EXPECT_DOUBLE_EQ(layout.y_of(8.5), 235.0);
    ASSERT_EQ(layout.markers.size(), 1u);
    // The value 1000 lies about 142 price ranges above the low, which gives a row far below zero.
    // Whoever draws markers has to expect rows outside the panel.
    EXPECT_LT(layout.markers[0].y, layout.price_panel.top) << "markers are not clipped to the panel";
}

// With one close the spacing n - 1 is zero, so the point takes the left edge instead of a computed
// position. Its high and low are present, yet no range tick is made.
TEST(ChartLayout, OneCloseInLineModeSitsAtTheLeftEdgeWithoutTick) {
    const ChartLayout layout =
        compute_chart_layout(SIZE, {.closes = {50.0}, .highs = {55.0}, .lows = {45.0}}, ChartMode::line);
    ASSERT_EQ(layout.line.size(), 1u);
    EXPECT_DOUBLE_EQ(layout.line[0].x, 24.0);
    EXPECT_TRUE(layout.range_ticks.empty());
}

// Four closes and lows but three highs give three ticks: a tick needs both a high and a low at its
// index, and the shorter list ends the series without an error.
TEST(ChartLayout, LineModeRangeTicksStopAtTheShortestList) {
    const ChartData data{
        .closes = {1.0, 2.0, 3.0, 4.0}, .highs = {1.5, 2.5, 3.5}, .lows = {0.5, 1.5, 2.5, 3.5}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::line);
    ASSERT_EQ(layout.range_ticks.size(), 3u);
    EXPECT_DOUBLE_EQ(layout.range_ticks[1].x, layout.xs[1]);
    EXPECT_DOUBLE_EQ(layout.range_ticks[1].y_low, layout.y_of(1.5));
    EXPECT_DOUBLE_EQ(layout.range_ticks[1].y_high, layout.y_of(2.5));
    EXPECT_TRUE(layout.candles.empty());
}

// Candles need opens. Without them the mode falls back to a line, but keeps the candle spacing of
// (i + 0.5) / n, so two points sit at a quarter and three quarters of the width instead of at the
// edges. The title still follows the requested mode.
TEST(ChartLayout, CandlestickWithoutOpensDrawsALineAtCandleCentres) {
    const ChartData data{.closes = {10.0, 11.0}, .highs = {10.5, 11.5}, .lows = {9.5, 10.5}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::candlestick);
    EXPECT_FALSE(layout.candlestick_ready);
    EXPECT_TRUE(layout.candles.empty());
    EXPECT_TRUE(layout.candle_directions.empty());
    ASSERT_EQ(layout.line.size(), 2u);
    EXPECT_DOUBLE_EQ(layout.line[0].x, 24.0 + 0.25 * 592.0);
    EXPECT_DOUBLE_EQ(layout.line[1].x, 24.0 + 0.75 * 592.0);
    EXPECT_EQ(layout.range_ticks.size(), 2u);
    EXPECT_EQ(layout.title.text, "Live OHLCV candlestick chart");
}

TEST(ChartLayout, CandleDirectionsAndFlatBody) {
    const ChartData data{.closes = {10.0, 9.0, 9.0},
                         .opens = {9.0, 10.0, 9.0},
                         .highs = {10.5, 10.5, 9.5},
                         .lows = {8.5, 8.5, 8.5},
                         .volumes = {100.0, 200.0, 300.0}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::candlestick);
    EXPECT_TRUE(layout.candlestick_ready);
    EXPECT_EQ(layout.candle_directions, texts({"up", "down", "flat"}));
    EXPECT_TRUE(layout.line.empty());
    EXPECT_EQ(layout.body_width, 12) << "floor(0.62 * 592 / 3) = 122, clamped to 12";
    ASSERT_EQ(layout.candles.size(), 3u);
    const CandleShape& up = layout.candles[0];
    EXPECT_EQ(up.colour, CANDLE_UP_COLOUR);
    // The first of three candle centres is half a slot in: 24 + 592 / 6 = 122.67, truncated to
    // 122.
    EXPECT_EQ(up.x, static_cast<int>(24.0 + 592.0 / 6.0));
    EXPECT_FALSE(up.flat);
    EXPECT_EQ(up.body.left, up.x - 6);
    EXPECT_EQ(up.body.width, 12);
    // Rows grow downwards, so a rising candle's body starts at its close. On the scale 8.5 to 10.5
    // the close of 10 is row 82 and the open of 9 is row 184. Both are truncated before
    // subtracting, which gives a height of 102.
    EXPECT_EQ(up.body.top, static_cast<int>(layout.y_of(10.0)));
    EXPECT_EQ(up.body.height, static_cast<int>(layout.y_of(9.0)) - static_cast<int>(layout.y_of(10.0)));
    EXPECT_EQ(up.wick_high_y, static_cast<int>(layout.y_of(10.5)));
    EXPECT_EQ(up.wick_low_y, static_cast<int>(layout.y_of(8.5)));
    EXPECT_EQ(layout.candles[1].colour, CANDLE_DOWN_COLOUR);
    const CandleShape& flat = layout.candles[2];
    EXPECT_TRUE(flat.flat);
    EXPECT_EQ(flat.colour, CANDLE_FLAT_COLOUR);
    // A flat body runs from x - 6 to x + 6 inclusive and is thus 13 pixels wide, one more than a
    // filled body, and one pixel high because open and close share a row.
    EXPECT_EQ(flat.body.left, flat.x - 6);
    EXPECT_EQ(flat.body.right(), flat.x + 6);
    EXPECT_EQ(flat.body.height, 1);
    EXPECT_EQ(flat.body.top, static_cast<int>(layout.y_of(9.0)));
    // Volume bars take the candle colours.
    ASSERT_EQ(layout.volume_bars.size(), 3u);
    EXPECT_EQ(layout.volume_bars[0].fill, (Rgba{34, 197, 94, 145}));
    EXPECT_EQ(layout.volume_bars[1].fill, (Rgba{239, 68, 68, 145}));
    EXPECT_EQ(layout.volume_bars[2].fill, (Rgba{245, 158, 11, 145}));
}

// Even over the full 1280 pixels, 0.62 * 1280 / 2520 is about 0.3, which floors to zero; the lower
// clamp keeps the bodies visible. Candles are not thinned out either, so neighbours overlap at
// this density.
TEST(ChartLayout, BodyWidthIsClampedToThreePixels) {
    ChartData data;
    for (int i = 0; i < 2520; ++i) {
        data.closes.push_back(100.0 + i % 7);
        data.opens.push_back(100.0 + i % 5);
        data.highs.push_back(108.0);
        data.lows.push_back(99.0);
    }
    const ChartLayout layout = compute_chart_layout({1280, 345}, data, ChartMode::candlestick);
    EXPECT_EQ(layout.body_width, 3);
    EXPECT_EQ(layout.candles.size(), 2520u);
    EXPECT_EQ(layout.candle_directions.size(), 2520u);
}

// The three lists cover a maximum of zero, a mixed list and a maximum below zero. In the first and
// last there is no positive maximum to divide by, so the minimum height of two has to apply to the
// whole list.
TEST(ChartLayout, ZeroAndNegativeVolumesGiveTwoPixelBars) {
    for (const std::vector<double>& volumes :
         {std::vector<double>{0.0, 0.0, 0.0}, std::vector<double>{-5.0, 10.0, 0.0},
          std::vector<double>{-5.0, -1.0, -3.0}}) {
        const ChartLayout layout =
            compute_chart_layout(SIZE, {.closes = {1.0, 2.0, 3.0}, .volumes = volumes}, ChartMode::line);
        ASSERT_EQ(layout.volume_bars.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // Positive volumes are skipped here: the 10 in the mixed list is the maximum and gets
            // a taller bar.
            if (volumes[i] > 0)
                continue;
            SCOPED_TRACE(i);
            EXPECT_EQ(layout.volume_bars[i].rect.height, 2);
            EXPECT_EQ(layout.volume_bars[i].rect.top, 312 - 2);
        }
    }
}

TEST(ChartLayout, VolumeBarGeometryAndLineColour) {
    const ChartData data{.closes = {3.0, 2.0}, .volumes = {50.0, 100.0}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::line);
    // The colour compares the last close with the first: 3 to 2 is down, and equal closes count as
    // up, as the final check shows.
    EXPECT_EQ(layout.line_colour, LINE_DOWN_COLOUR);
    ASSERT_EQ(layout.volume_bars.size(), 2u);
    // w = floor(592 / 2) = 296; height of the full bar = floor(1 * (69 - 2)) = 67.
    // The end bars centre on the panel's edges and are cut at its inside: 25 .. 614.
    EXPECT_EQ(layout.volume_bars[1].rect, (PixelRect{616 - 148, 312 - 67, 614 - 468 + 1, 67}));
    // Uncut, this bar would start at 24 - 148 = -124 and end at 169. Cutting its left side to 25
    // leaves 145 pixels. Half the maximum volume gives floor(0.5 * 67) = 33 rows.
    EXPECT_EQ(layout.volume_bars[0].rect, (PixelRect{25, 312 - 33, (24 - 148 + 293) - 25 + 1, 33}));
    EXPECT_EQ(layout.volume_bars[0].fill, (Rgba{255, 76, 76, 145}));
    EXPECT_EQ(compute_chart_layout(SIZE, {.closes = {2.0, 2.0}}, ChartMode::line).line_colour,
              LINE_UP_COLOUR);
}

TEST(ChartLayout, ExtraVolumesAreIgnoredButSetTheBarWidth) {
    const ChartData data{.closes = {1.0, 2.0}, .volumes = {1.0, 2.0, 3.0, 4.0}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::line);
    ASSERT_EQ(layout.volume_bars.size(), 2u);
    // w = floor(592 / 4) = 148: the bar would end at x(0) - 74 + 148 - 3.
    EXPECT_EQ(layout.volume_bars[0].rect.right(), 24 - 74 + 148 - 3);
    // The surplus volumes also set the height scale: the second volume is 2 and the maximum is the
    // undrawn 4, so the bar gets floor(0.5 * 67) = 33 rows instead of the full 67.
    EXPECT_EQ(layout.volume_bars[1].rect.height, std::max(2, static_cast<int>(std::floor(0.5 * 67))));
}

TEST(ChartLayout, MarkersInOrderWithDefaults) {
    // Five markers go in and three come out. A marker without value or date is kept and shown as
    // n/a and 0.00, whereas NaN and infinity are dropped, and the remaining ones keep their order.
    const ChartData data{.closes = {10.0, 20.0},
                         .markers = {{.key = "period_high", .value = 20.0, .date = "2026-03-04"},
                                     {.key = "missing", .value = std::nullopt, .date = std::nullopt},
                                     {.key = "nan", .value = NaN, .date = "2026-03-05"},
                                     {.key = "inf", .value = INF, .date = "2026-03-06"},
                                     {.key = "period_low", .value = 10.125, .date = "2026-03-02"}}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::line);
    ASSERT_EQ(layout.markers.size(), 3u);
    EXPECT_EQ(layout.markers[0].key, "period_high");
    EXPECT_EQ(layout.markers[0].y, 31);
    // 17 characters of 8 px end 4 px inside the panel's right edge (615); above the line there
    // is no room inside the panel, so the label hangs below it.
    EXPECT_EQ(layout.markers[0].label, (ChartText{"2026-03-04: 20.00", 615 - 4 - 136 + 1, 31 + 4 + 12}));
    EXPECT_EQ(layout.markers[1].key, "missing");
    EXPECT_EQ(layout.markers[1].label.text, "n/a: 0.00");
    // With a scale of 10 to 20 the substituted zero lies one whole range below the low, at row 235
    // + 204 = 439, which is outside the canvas.
    EXPECT_EQ(layout.markers[1].y, static_cast<int>(layout.y_of(0.0))) << "truncated toward zero";
    EXPECT_EQ(layout.markers[2].key, "period_low");
    // 10.125 is exact in binary, so it is a true tie and goes to the even digit: 10.12, not 10.13.
    EXPECT_EQ(layout.markers[2].label.text, "2026-03-02: 10.12");
}

TEST(ChartLayout, NonFiniteValuesTakeNoPartInScaleOrDrawing) {
    const ChartData data{.closes = {10.0, NaN, 12.0, INF},
                         .highs = {11.0, NaN, 13.0, 13.0},
                         .lows = {9.0, 9.5, -INF, 11.0},
                         .volumes = {NaN, 100.0, INF, 50.0}};
    const ChartLayout layout = compute_chart_layout(SIZE, data, ChartMode::line);
    // The infinite low, the infinite close and the NaN values are passed over, so the range comes
    // from the finite 9 and 13. A single infinity in the scale would make every row meaningless.
    EXPECT_EQ(layout.lo, 9.0);
    EXPECT_EQ(layout.hi, 13.0);
    EXPECT_EQ(layout.line.size(), 2u);
    // Ticks come from index 0 and index 3; index 1 lacks a finite high and index 2 a finite low.
    // Index 3 counts although its close is infinite, because a tick depends on high and low alone.
    EXPECT_EQ(layout.range_ticks.size(), 2u);
    // Volume bars keep one entry per close, so non-finite volumes become two-pixel bars instead of
    // vanishing, and the maximum is taken from the finite 100.
    ASSERT_EQ(layout.volume_bars.size(), 4u);
    EXPECT_EQ(layout.volume_bars[0].rect.height, 2);
    EXPECT_EQ(layout.volume_bars[1].rect.height, 67);
    EXPECT_EQ(layout.volume_bars[2].rect.height, 2);
    for (const ChartPoint& p : layout.area)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(ChartLayout, ModeTextsAndPalettes) {
    EXPECT_EQ(chart_mode_from_text("line"), ChartMode::line);
    EXPECT_EQ(chart_mode_from_text("candlestick"), ChartMode::candlestick);
    EXPECT_EQ(chart_mode_from_text("bar"), std::nullopt);
    // Matching is exact and case-sensitive; an unknown name gives an empty optional, not a default
    // mode.
    EXPECT_EQ(chart_mode_from_text("Line"), std::nullopt);
    EXPECT_EQ(to_text(ChartMode::candlestick), "candlestick");
    EXPECT_EQ(chart_palette("dark").background, (Rgba{7, 20, 34}));
    EXPECT_EQ(chart_palette("dark").text, (Rgba{230, 230, 230}));
    // Any name here other than the exact "dark" falls back to the light palette, including "Dark"
    // and the empty name.
    for (const char* theme : {"light", "system", "Dark", ""}) {
        SCOPED_TRACE(theme);
        EXPECT_EQ(chart_palette(theme).background, (Rgba{248, 250, 252}));
        EXPECT_EQ(chart_palette(theme).text, (Rgba{15, 23, 42}));
    }
    // Grid and outlines keep the text's hue, faded; the grid fainter than the outlines.
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        const ChartPalette palette = chart_palette(theme);
        // The colour is rebuilt from three channels to leave the faded alpha out. The rebuilt
        // value has the default alpha, so the equality also requires the text colour to have it.
        EXPECT_EQ((Rgba{palette.grid.red, palette.grid.green, palette.grid.blue}), palette.text);
        EXPECT_EQ((Rgba{palette.outline.red, palette.outline.green, palette.outline.blue}), palette.text);
        EXPECT_LT(palette.grid.alpha, 48);
        EXPECT_LT(palette.grid.alpha, palette.outline.alpha);
        EXPECT_LT(palette.outline.alpha, 128);
    }
}

TEST(ChartLayout, PayloadSeriesBecomeChartData) {
    ChartSeries series;
    series.closes = {1.0, 2.0};
    series.opens = {1.0, 1.5};
    series.highs = {1.2, 2.2};
    series.lows = {0.9, 1.4};
    series.volumes = {1000, 2000};
    // The payload keys its markers by name, while the layout input is a list; high comes before
    // low in the result.
    series.markers = {{PERIOD_HIGH_MARKER, {2.2, "2026-01-03"}}, {PERIOD_LOW_MARKER, {0.9, "2026-01-02"}}};
    const ChartData data = chart_data_from(series);
    // Integer volumes become doubles here, the type in which the layout scales its bars.
    EXPECT_EQ(data.volumes, (std::vector<double>{1000.0, 2000.0}));
    ASSERT_EQ(data.markers.size(), 2u);
    EXPECT_EQ(data.markers[0], (ChartMarkerInput{"period_high", 2.2, "2026-01-03"}));
    EXPECT_EQ(data.markers[1], (ChartMarkerInput{"period_low", 0.9, "2026-01-02"}));
}

TEST(ChartLayout, TwoDecimalsOfTheBinaryValue) {
    EXPECT_EQ(two_decimals(101.0), "101.00");
    EXPECT_EQ(two_decimals(2.675), "2.67") << "2.675 is stored just below the half";
    EXPECT_EQ(two_decimals(0.125), "0.12") << "an exact half goes to even";
    // The sign survives rounding to zero. The next value shows that large numbers are written out
    // in full, without an exponent.
    EXPECT_EQ(two_decimals(-0.001), "-0.00");
    EXPECT_EQ(two_decimals(1e20), "100000000000000000000.00");
}

} // namespace
} // namespace kelvoro::charts
