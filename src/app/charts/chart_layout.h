#pragma once
// Geometry of the self-painted price chart, computed without the toolkit: what the widget
// paints (panels, grid, close line or candles, volume bars, marker lines, scale labels) as plain
// pixel rectangles, points and texts, so that every coordinate can be checked without a window.
//
// Pixel rectangles follow the toolkit's convention right = left + width - 1 (and likewise for
// bottom). Values that are NaN or infinite take no part in the scale and draw nothing (a point
// is left out of the line, a candle or range tick is not drawn, a marker is skipped, a volume
// counts as zero), so one bad figure from a provider cannot blank or scramble the chart.
#include "app/charts/chart_payload.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::charts {

inline constexpr std::string_view LINE_MODE = "line";
inline constexpr std::string_view CANDLESTICK_MODE = "candlestick";

enum class ChartMode { line, candlestick };

// "line" or "candlestick"; nullopt for any other text.
std::optional<ChartMode> chart_mode_from_text(std::string_view text);
std::string_view to_text(ChartMode mode);

inline constexpr std::string_view CANDLE_UP = "up";
inline constexpr std::string_view CANDLE_DOWN = "down";
inline constexpr std::string_view CANDLE_FLAT = "flat";

struct Rgba {
    int red{0};
    int green{0};
    int blue{0};
    int alpha{255};

    bool operator==(const Rgba&) const = default;
};

struct PixelRect {
    int left{0};
    int top{0};
    int width{0};
    int height{0};

    int right() const { return left + width - 1; }
    int bottom() const { return top + height - 1; }
    bool operator==(const PixelRect&) const = default;
};

struct ChartPoint {
    double x{0.0};
    double y{0.0};

    bool operator==(const ChartPoint&) const = default;
};

struct ChartSize {
    int width{0};
    int height{0};
};

// One horizontal marker line; a missing value counts as 0 and a missing date shows "n/a".
struct ChartMarkerInput {
    std::string key{};
    std::optional<double> value{};
    std::optional<std::string> date{};

    bool operator==(const ChartMarkerInput&) const = default;
};

// The series the chart draws. closes decides the number of points n; the other lists may be
// empty (or shorter, in which case candles and range ticks are drawn only where they reach).
struct ChartData {
    std::vector<double> closes{};
    std::vector<double> opens{};
    std::vector<double> highs{};
    std::vector<double> lows{};
    std::vector<double> volumes{};
    std::vector<ChartMarkerInput> markers{}; // drawn in this order

    bool operator==(const ChartData&) const = default;
};

// The chart series of prepared daily bars, markers in the payload's key order.
ChartData chart_data_from(const ChartSeries& series);

// Colours that follow the theme: "dark" selects the dark palette, any other text the light one.
struct ChartPalette {
    Rgba background{};
    Rgba text{}; // title, empty-state text, "max" and "min" labels
    // The text colour at a low alpha: the grid must not compete with the prices drawn over it.
    Rgba grid{};
    // Panel frames and volume-bar outlines, softer than text but firmer than the grid.
    Rgba outline{};
};
ChartPalette chart_palette(std::string_view theme);

// Colours that do not depend on the theme.
inline constexpr Rgba LINE_UP_COLOUR{44, 196, 118};
inline constexpr Rgba LINE_DOWN_COLOUR{255, 76, 76};
inline constexpr int AREA_ALPHA = 26;
inline constexpr Rgba RANGE_TICK_COLOUR{16, 185, 129};
inline constexpr Rgba CANDLE_UP_COLOUR{34, 197, 94};
inline constexpr Rgba CANDLE_DOWN_COLOUR{239, 68, 68};
inline constexpr Rgba CANDLE_FLAT_COLOUR{245, 158, 11};
inline constexpr int VOLUME_ALPHA = 145;
inline constexpr Rgba MARKER_COLOUR{244, 114, 182};

inline constexpr double LINE_WIDTH = 2.0;
inline constexpr double TICK_WIDTH = 1.5;
inline constexpr double CANDLE_PEN_WIDTH = 1.5;

// A text drawn with its baseline at (x, baseline).
struct ChartText {
    std::string text{};
    int x{0};
    int baseline{0};

    bool operator==(const ChartText&) const = default;
};

// How large the chart's texts are, so that labels can be placed clear of each other. The
// widget measures with its font; without a measure each character counts as average_width.
struct ChartTextMetrics {
    int ascent{12};
    int descent{3};
    double average_width{8.0};
    std::function<int(std::string_view)> width_of{};

    int width(std::string_view text) const;
};

// The pixel rectangle a text covers: from its x, ascent above the baseline to descent below it.
PixelRect text_box(const ChartText& text, const ChartTextMetrics& metrics);
bool intersects(const PixelRect& a, const PixelRect& b);

struct CandleShape {
    std::string direction{}; // "up", "down" or "flat"
    Rgba colour{};
    int x{0};
    int wick_low_y{0};  // y of the low (the larger y)
    int wick_high_y{0}; // y of the high
    // A flat candle is a horizontal line from body.left to body.right() at body.top (height 1);
    // the others a filled rectangle.
    bool flat{false};
    PixelRect body{};

    bool operator==(const CandleShape&) const = default;
};

struct RangeTick {
    double x{0.0};
    double y_low{0.0};
    double y_high{0.0};

    bool operator==(const RangeTick&) const = default;
};

struct VolumeBar {
    PixelRect rect{};
    Rgba fill{}; // alpha 145; outlined in the palette's outline colour
    // Clipped to the volume panel's inside: the first and last bars of a line chart centre on
    // the panel's edges.

    bool operator==(const VolumeBar&) const = default;
};

struct MarkerLine {
    std::string key{};
    int y{0}; // across the whole price panel, not clipped to it
    ChartText label{};

    bool operator==(const MarkerLine&) const = default;
};

struct ChartLayout {
    ChartText title{};
    PixelRect plot{};
    // No closes: only the background, the title and the empty-state text centred in plot.
    bool empty{true};

    int price_share{0}; // floor(0.72 x plot height)
    PixelRect price_panel{};
    PixelRect volume_panel{};
    std::vector<int> grid_ys{}; // 4 horizontal lines across the price panel
    std::vector<int> grid_xs{}; // 7 vertical lines across the price panel
    double lo{0.0};
    double hi{0.0};
    std::vector<double> xs{}; // x of every index

    bool candlestick_ready{false};
    int body_width{0};
    std::vector<CandleShape> candles{};
    // Every index's direction when candles were drawn, else empty.
    std::vector<std::string> candle_directions{};

    Rgba line_colour{};
    std::vector<ChartPoint> line{}; // empty when candles are drawn
    // The line continued down to the price panel's bottom at the last x and across to the first.
    std::vector<ChartPoint> area{};
    std::vector<RangeTick> range_ticks{};

    std::vector<VolumeBar> volume_bars{};
    std::vector<MarkerLine> markers{};
    ChartText max_label{};
    ChartText min_label{};

    // The price panel's y of a value (fractional).
    double y_of(double value) const;
};

// Texts are placed clear of each other: "max" and "min" inside the price panel's top-left and
// bottom-left corners, each marker label at the panel's right end, above its line where it fits
// inside the panel and meets no other text, else below it (or further away).
ChartLayout compute_chart_layout(ChartSize size, const ChartData& data, ChartMode mode,
                                 const ChartTextMetrics& metrics = {});

// "12.35", "-0.00": two decimals of the double's exact binary value, rounded half to even.
std::string two_decimals(double value);

} // namespace kelvoro::charts
