/*
 * Works out where everything on the price chart goes, in pixels, without drawing anything.
 * compute_chart_layout proceeds in dependent steps: plot frame, price scale, panels, x positions,
 * then candles or a line, volume bars and finally labels. ChartLayout::y_of reads the scale and
 * the price panel, so both must be stored before any price is placed, and the x positions are
 * shared by candles, line, range ticks and volume bars. Marker labels come last because they are
 * fitted around the title, the scale labels and one another.
 */
#include "app/charts/chart_layout.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace kelvoro::charts {
namespace {

constexpr int PLOT_INSET_X = 12;
constexpr int PLOT_INSET_Y = 28;
constexpr int PANEL_INSET_X = 12;

// Pixel coordinates come from doubles that may be huge when a series holds an outlier; clamp
// before converting so that no conversion is undefined.
constexpr double PIXEL_LIMIT = 1.0e7;

// Rounds toward zero, so -2.7 gives -2 where floored below gives -3. NaN and infinities become 0,
// as converting them to int would be undefined.
int truncated(double value) {
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(value), -PIXEL_LIMIT, PIXEL_LIMIT));
}

int floored(double value) {
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::clamp(std::floor(value), -PIXEL_LIMIT, PIXEL_LIMIT));
}

Rgba with_alpha(Rgba colour, int alpha) {
    colour.alpha = alpha;
    return colour;
}

struct CandleKind {
    std::string_view direction;
    Rgba colour;
};

// Comparisons with NaN are false, so a candle with a NaN open or close counts as flat.
CandleKind candle_kind(double open, double close) {
    if (close > open)
        return {CANDLE_UP, CANDLE_UP_COLOUR};
    if (close < open)
        return {CANDLE_DOWN, CANDLE_DOWN_COLOUR};
    return {CANDLE_FLAT, CANDLE_FLAT_COLOUR};
}

// `seen` carries over from call to call, so several series build one range. The first finite value
// sets both ends, which keeps the caller's initial zeros out: closes 5 and 7 followed by a low of
// 4 give 4 to 7.
void widen(double& lo, double& hi, bool& seen, const std::vector<double>& values) {
    for (const double v : values) {
        if (!std::isfinite(v))
            continue;
        if (!seen) {
            lo = hi = v;
            seen = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
}

} // namespace

// The match is exact, including case, and an unknown text is reported as none, leaving the
// fallback to the caller.
std::optional<ChartMode> chart_mode_from_text(std::string_view text) {
    if (text == LINE_MODE)
        return ChartMode::line;
    if (text == CANDLESTICK_MODE)
        return ChartMode::candlestick;
    return std::nullopt;
}

std::string_view to_text(ChartMode mode) {
    return mode == ChartMode::candlestick ? CANDLESTICK_MODE : LINE_MODE;
}

ChartData chart_data_from(const ChartSeries& series) {
    ChartData data{
        .closes = series.closes, .opens = series.opens, .highs = series.highs, .lows = series.lows};
    data.volumes.reserve(series.volumes.size());
    // Volumes become doubles for the ratio arithmetic later, and counts beyond 2^53 may lose their
    // last digits.
    for (const std::int64_t volume : series.volumes)
        data.volumes.push_back(static_cast<double>(volume));
    // The order of this walk is kept, and it decides which marker label gets first choice of a
    // position.
    for (const auto& [key, marker] : series.markers)
        data.markers.push_back({.key = key, .value = marker.value, .date = marker.date});
    return data;
}

ChartPalette chart_palette(std::string_view theme) {
    // Any theme name other than exactly "dark" gets the light palette. Grid and outline are the
    // text colour at a lower alpha, so they follow it when it changes.
    if (theme == "dark") {
        constexpr Rgba text{230, 230, 230};
        return {.background = {7, 20, 34}, .text = text, .grid = with_alpha(text, 34), .outline = with_alpha(text, 96)};
    }
    constexpr Rgba text{15, 23, 42};
    return {.background = {248, 250, 252}, .text = text, .grid = with_alpha(text, 26), .outline = with_alpha(text, 80)};
}

int ChartTextMetrics::width(std::string_view text) const {
    if (width_of)
        return width_of(text);
    // The estimate counts bytes, so a non-ASCII character weighs more than one average width. It
    // rounds up: three bytes at 6.5 give 20.
    return static_cast<int>(std::ceil(average_width * static_cast<double>(text.size())));
}

PixelRect text_box(const ChartText& text, const ChartTextMetrics& metrics) {
    // Text is positioned by its baseline, so with an ascent of 11 and a descent of 3 a baseline of
    // 18 gives a box from y 7 with height 14.
    return {.left = text.x,
            .top = text.baseline - metrics.ascent,
            .width = metrics.width(text.text),
            .height = metrics.ascent + metrics.descent};
}

bool intersects(const PixelRect& a, const PixelRect& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0)
        return false;
    // The comparisons are inclusive: boxes where one's right() equals the other's left already
    // meet. Empty boxes were ruled out above and meet nothing.
    return a.left <= b.right() && b.left <= a.right() && a.top <= b.bottom() && b.top <= a.bottom();
}

std::string two_decimals(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // Fixed notation of a double can need over 300 digits before the point.
    std::array<char, 400> buffer{};
    // to_chars ignores the locale, so the decimal sign is always a point. The longest finite
    // double needs 309 digits, a sign, the point and two decimals, which fits the buffer, so the
    // error code needs no check.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    return std::string(buffer.data(), result.ptr);
}

double ChartLayout::y_of(double value) const {
    // Pixel rows grow downward, so `lo` lands on the panel's bottom and higher prices get smaller
    // results. With lo 10, hi 20, bottom 200 and height 100, a price of 15 gives 150. Nothing is
    // clamped, so a value outside the scale falls outside the panel, and `hi` must differ from
    // `lo`.
    return price_panel.bottom() - (value - lo) / (hi - lo) * price_panel.height;
}

ChartLayout compute_chart_layout(ChartSize size, const ChartData& data, ChartMode mode,
                                 const ChartTextMetrics& metrics) {
    ChartLayout layout;
    const bool candle_mode = mode == ChartMode::candlestick;
    layout.title = {
        .text = candle_mode ? "Live OHLCV candlestick chart" : "Market price chart", .x = 12, .baseline = 18};
    layout.plot = {.left = PLOT_INSET_X,
                   .top = PLOT_INSET_Y,
                   .width = size.width - 2 * PLOT_INSET_X,
                   .height = size.height - 2 * PLOT_INSET_Y};
    const std::size_t n = data.closes.size();
    // Without closes the title and plot frame are all that is filled in, and the returned layout
    // is marked empty.
    layout.empty = n == 0;
    if (layout.empty)
        return layout;

    // Scale over the prices only: volumes and markers do not widen it.
    double lo = 0.0;
    double hi = 0.0;
    bool seen = false;
    widen(lo, hi, seen, data.closes);
    widen(lo, hi, seen, data.opens);
    widen(lo, hi, seen, data.highs);
    widen(lo, hi, seen, data.lows);
    // A flat series would make y_of divide by zero, so prices all at 50 are scaled from 49 to 51.
    // Data with no finite price arrives here as 0 and 0 and gets -1 to 1.
    if (lo == hi) {
        lo -= 1.0;
        hi += 1.0;
    }
    layout.lo = lo;
    layout.hi = hi;

    const PixelRect& plot = layout.plot;
    // The price panel takes 72 percent of the plot, rounded down. A chart 300 high has a plot of
    // 244, a share of 175 and a price panel of 171, and the volume panel begins 8 px below that
    // share.
    layout.price_share = static_cast<int>(std::floor(0.72 * plot.height));
    const int panel_left = plot.left + PANEL_INSET_X;
    const int panel_width = plot.right() - PANEL_INSET_X - panel_left + 1;
    layout.price_panel = {
        .left = panel_left, .top = plot.top + 4, .width = panel_width, .height = layout.price_share - 4};
    const int volume_top = plot.top + layout.price_share + 8;
    layout.volume_panel = {.left = panel_left,
                           .top = volume_top,
                           .width = panel_width,
                           .height = plot.bottom() - 4 - volume_top + 1};
    const PixelRect& price = layout.price_panel;
    // Four lines cut the panel into five bands. Multiplying before dividing stops rounding errors
    // from adding up: a height of 171 gives offsets 34, 68, 102 and 136.
    for (int k = 1; k <= 4; ++k)
        layout.grid_ys.push_back(price.top + price.height * k / 5);
    for (int k = 1; k <= 7; ++k)
        layout.grid_xs.push_back(price.left + price.width * k / 8);

    layout.xs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Candles sit at the middle of equal slots, while a line runs from edge to edge. For four
        // points over 400 px the offsets are 50, 150, 250 and 350 for candles, and 0, 133.3, 266.7
        // and 400 for a line. A single line point is handled apart, since n - 1 would be a zero
        // divisor.
        double x = 0.0;
        if (candle_mode)
            x = price.left + (static_cast<double>(i) + 0.5) / static_cast<double>(n) * price.width;
        else if (n == 1)
            x = price.left;
        else
            x = price.left + static_cast<double>(i) / static_cast<double>(n - 1) * price.width;
        layout.xs.push_back(x);
    }

    // Candles need an open, a high and a low for every close, which also makes the indexing below
    // valid. If one series is short the chart falls back to a line, though the x positions and
    // title remain those of candle mode.
    layout.candlestick_ready =
        candle_mode && data.opens.size() >= n && data.highs.size() >= n && data.lows.size() >= n;
    // Equal first and last closes count as up. The empty case has already returned, so both ends
    // exist.
    layout.line_colour = data.closes.back() >= data.closes.front() ? LINE_UP_COLOUR : LINE_DOWN_COLOUR;

    if (layout.candlestick_ready) {
        const double slot = static_cast<double>(price.width) / static_cast<double>(n);
        // 50 candles over 400 px have slots of 8 px, and 62 percent of that rounds down to a body
        // of 4. The limits keep bodies visible in long series and slim in short ones.
        layout.body_width = std::clamp(static_cast<int>(std::floor(0.62 * slot)), 3, 12);
        const int half = layout.body_width / 2;
        layout.candles.reserve(n);
        layout.candle_directions.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double open = data.opens[i];
            const double close = data.closes[i];
            const double high = data.highs[i];
            const double low = data.lows[i];
            const CandleKind kind = candle_kind(open, close);
            // Recorded before the finite check, so there is one direction per close while skipped
            // candles leave gaps. The two vectors therefore need not share indices.
            layout.candle_directions.emplace_back(kind.direction);
            if (!std::isfinite(open) || !std::isfinite(close) || !std::isfinite(high) || !std::isfinite(low))
                continue;
            CandleShape candle{.direction = std::string(kind.direction),
                               .colour = kind.colour,
                               .x = truncated(layout.xs[i]),
                               .wick_low_y = truncated(layout.y_of(low)),
                               .wick_high_y = truncated(layout.y_of(high))};
            const int open_y = truncated(layout.y_of(open));
            const int close_y = truncated(layout.y_of(close));
            // The comparison is between pixel rows and not prices, so a small move that lands on
            // one row is drawn as a flat stroke while keeping its up or down colour. The stroke is
            // an odd number of pixels wide so that it centres on the wick: a body width of 4 gives
            // 5.
            if (open_y == close_y) {
                candle.flat = true;
                candle.body = {.left = candle.x - half, .top = open_y, .width = 2 * half + 1, .height = 1};
            } else {
                candle.body = {.left = candle.x - half,
                               .top = std::min(open_y, close_y),
                               .width = layout.body_width,
                               .height = std::max(1, std::abs(open_y - close_y))};
            }
            layout.candles.push_back(std::move(candle));
        }
    } else {
        layout.line.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // A non-finite close is left out, so the line joins its neighbours directly.
            if (std::isfinite(data.closes[i]))
                layout.line.push_back({layout.xs[i], layout.y_of(data.closes[i])});
        }
        if (!layout.line.empty()) {
            // The area is the line closed along the panel's bottom. The right corner comes before
            // the left one, so the outline does not cross itself.
            layout.area = layout.line;
            layout.area.push_back({layout.line.back().x, static_cast<double>(price.bottom())});
            layout.area.push_back({layout.line.front().x, static_cast<double>(price.bottom())});
        }
        if (n != 1) {
            // Highs and lows may be shorter than the closes here, so ticks stop at the shortest of
            // the three.
            const std::size_t ticks = std::min({n, data.highs.size(), data.lows.size()});
            layout.range_ticks.reserve(ticks);
            for (std::size_t i = 0; i < ticks; ++i) {
                if (!std::isfinite(data.highs[i]) || !std::isfinite(data.lows[i]))
                    continue;
                layout.range_ticks.push_back({.x = layout.xs[i],
                                              .y_low = layout.y_of(data.lows[i]),
                                              .y_high = layout.y_of(data.highs[i])});
            }
        }
    }

    if (!data.volumes.empty()) {
        double max_volume = 0.0;
        bool any = false;
        for (const double v : data.volumes) {
            if (!std::isfinite(v))
                continue;
            max_volume = any ? std::max(max_volume, v) : v;
            any = true;
        }
        // A largest volume of zero or below would make every ratio meaningless (or invert it).
        if (!(max_volume > 0.0))
            max_volume = 1.0;
        // With 50 volumes over 400 px this is 8, and the right edge computed below makes the bar 6
        // px wide, leaving 2 px between neighbours.
        const int bar_width =
            std::max(2, static_cast<int>(std::floor(static_cast<double>(price.width) /
                                                    static_cast<double>(data.volumes.size()))));
        const PixelRect& volume = layout.volume_panel;
        const int full_height = std::max(volume.height - 2, 2);
        const std::size_t bars = std::min(n, data.volumes.size());
        layout.volume_bars.reserve(bars);
        for (std::size_t i = 0; i < bars; ++i) {
            // Candle charts colour a bar by its own candle, line charts by the overall trend.
            // Reading opens by this index relies on candlestick_ready having checked their length.
            const Rgba colour = layout.candlestick_ready ? candle_kind(data.opens[i], data.closes[i]).colour
                                                         : layout.line_colour;
            double ratio = data.volumes[i] / max_volume;
            if (!std::isfinite(ratio) || ratio < 0.0)
                ratio = 0.0;
            // Half the largest volume in a panel 57 high gives 0.5 * 55, rounded down to 27. A
            // zero, negative or non-finite volume still shows as a stub of 2 px.
            const int height = std::max(2, floored(ratio * full_height));
            // Keep the bar inside the panel's frame: in line mode the first and last points sit
            // on the panel's edges, and a whole bar there would hang out of the frame.
            const int left = floored(layout.xs[i] - bar_width / 2.0);
            const int right = left + bar_width - 3;
            const int clipped_left = std::clamp(left, volume.left + 1, volume.right() - 1);
            const int clipped_right = std::min(right, volume.right() - 1);
            layout.volume_bars.push_back({.rect = {.left = clipped_left,
                                                   .top = volume.bottom() - height,
                                                   .width = std::max(0, clipped_right - clipped_left + 1),
                                                   .height = height},
                                          .fill = with_alpha(colour, VOLUME_ALPHA)});
        }
    }

    // The scale labels sit inside the price panel's left corners, clear of the title above the
    // panel and of the volume panel below it.
    const int text_height = metrics.ascent + metrics.descent;
    layout.max_label = {
        .text = "max " + two_decimals(hi), .x = price.left + 4, .baseline = price.top + 2 + metrics.ascent};
    layout.min_label = {
        .text = "min " + two_decimals(lo), .x = price.left + 4, .baseline = price.bottom() - 2 - metrics.descent};
    // The fixed texts claim their places first. Accepted marker labels are added to this list, and
    // `clear` captures it by reference, so later markers avoid earlier ones too.
    std::vector<PixelRect> taken{text_box(layout.title, metrics), text_box(layout.max_label, metrics),
                                 text_box(layout.min_label, metrics)};
    const PixelRect whole{.left = 0, .top = 0, .width = size.width, .height = size.height};
    const auto contains = [](const PixelRect& outer, const PixelRect& inner) {
        return inner.left >= outer.left && inner.right() <= outer.right() && inner.top >= outer.top &&
               inner.bottom() <= outer.bottom();
    };
    const auto clear = [&taken](const PixelRect& box) {
        return std::none_of(taken.begin(), taken.end(), [&box](const PixelRect& t) { return intersects(t, box); });
    };

    // Marker labels end at the price panel's right edge. A label goes 4 px above its line where
    // that fits inside the panel and meets no other text; else 4 px below it; else one text
    // height further away on either side, so that two markers on one level stack.
    for (const ChartMarkerInput& marker : data.markers) {
        // A marker without a value is placed at zero. Markers do not widen the scale, so its line
        // may lie outside the price panel.
        const double value = marker.value.value_or(0.0);
        if (!std::isfinite(value))
            continue;
        const int y = truncated(layout.y_of(value));
        ChartText label{.text = marker.date.value_or("n/a") + ": " + two_decimals(value)};
        // With a right edge of 499 and a text 80 wide, the label starts at 416. A text too wide
        // for the panel is pinned near the left edge and runs past the right.
        label.x = std::max(price.left + 4, price.right() - 4 - metrics.width(label.text) + 1);
        // Candidates alternate above and below, nearest first. For y 100, ascent 11 and descent 3
        // they are 96, 115, 80, 131, 64, 147, 48 and 163.
        std::vector<int> baselines;
        for (int step = 0; step < 4; ++step) {
            baselines.push_back(y - 4 - step * (text_height + 2));
            baselines.push_back(y + 4 + metrics.ascent + step * (text_height + 2));
        }
        std::optional<int> chosen;
        // All eight positions are tried inside the price panel before any is accepted elsewhere in
        // the chart.
        for (const bool inside_panel : {true, false}) {
            for (const int baseline : baselines) {
                label.baseline = baseline;
                const PixelRect box = text_box(label, metrics);
                if (contains(inside_panel ? price : whole, box) && clear(box)) {
                    chosen = baseline;
                    break;
                }
            }
            if (chosen)
                break;
        }
        // When nothing fits, the label takes the first position even if it overlaps, so a finite
        // marker is never dropped.
        label.baseline = chosen.value_or(y - 4);
        // The box must be measured before the label is moved into the layout on the next line.
        taken.push_back(text_box(label, metrics));
        layout.markers.push_back({.key = marker.key, .y = y, .label = std::move(label)});
    }
    return layout;
}

} // namespace kelvoro::charts
