// One repaint of the price chart at the Market page's size (1280 x 345) with ten years of daily
// bars (2,520), as a line and as candlesticks, rendered into an image on the offscreen platform.
// Goal: under 5 ms per repaint. Also the geometry alone, to tell layout from rasterising.
//
// With KELVORO_CHART_SNAPSHOT_DIR set, the charts are also saved there as PNG files (both modes,
// both themes, ten years and one quarter) so that a person can look at them.
#include "app/charts/chart_layout.h"
#include "app/core/time.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "support/chart_series.h"
#include "window_bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace kc = kelvoro::charts;
using kelvoro::ui::charts::MiniLineChart;

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 345;
constexpr int BARS = 2520;

// A seeded random walk of daily bars: 1.6 % daily moves, overnight gaps, intraday ranges and
// volumes around 55 million, like a large US share over ten years.
// Weekdays ending on 2026-12-15, oldest first, as "YYYY-MM-DD".
std::vector<std::string> weekdays(int count) {
    std::vector<std::string> dates;
    std::chrono::sys_days day{std::chrono::year{2026} / 12 / 15};
    while (static_cast<int>(dates.size()) < count) {
        const std::chrono::weekday weekday{day};
        if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday)
            dates.push_back(kelvoro::core::to_iso(kelvoro::core::Date{day}));
        day -= std::chrono::days{1};
    }
    std::reverse(dates.begin(), dates.end());
    return dates;
}

kc::ChartData daily_bars(int count) {
    kc::ChartData data = kelvoro::testing::random_walk_series(count, 20261216);
    const std::vector<std::string> dates = weekdays(count);
    const auto high = std::max_element(data.highs.begin(), data.highs.end());
    const auto low = std::min_element(data.lows.begin(), data.lows.end());
    data.markers.push_back({.key = kc::PERIOD_HIGH_MARKER,
                            .value = *high,
                            .date = dates[static_cast<std::size_t>(high - data.highs.begin())]});
    data.markers.push_back({.key = kc::PERIOD_LOW_MARKER,
                            .value = *low,
                            .date = dates[static_cast<std::size_t>(low - data.lows.begin())]});
    return data;
}

// The last `count` bars of a series, with their own period high and low.
kc::ChartData last(const kc::ChartData& data, std::size_t count) {
    auto tail = [count](const std::vector<double>& v) {
        return std::vector<double>(v.end() - static_cast<std::ptrdiff_t>(std::min(count, v.size())), v.end());
    };
    kc::ChartData part{.closes = tail(data.closes),
                       .opens = tail(data.opens),
                       .highs = tail(data.highs),
                       .lows = tail(data.lows),
                       .volumes = tail(data.volumes)};
    const std::vector<std::string> dates = weekdays(static_cast<int>(part.closes.size()));
    const auto high = std::max_element(part.highs.begin(), part.highs.end());
    const auto low = std::min_element(part.lows.begin(), part.lows.end());
    part.markers = {{.key = kc::PERIOD_HIGH_MARKER,
                     .value = *high,
                     .date = dates[static_cast<std::size_t>(high - part.highs.begin())]},
                    {.key = kc::PERIOD_LOW_MARKER,
                     .value = *low,
                     .date = dates[static_cast<std::size_t>(low - part.lows.begin())]}};
    return part;
}

void save_snapshots() {
    const char* folder = std::getenv("KELVORO_CHART_SNAPSHOT_DIR");
    if (folder == nullptr || *folder == '\0')
        return;
    QDir().mkpath(QString::fromUtf8(folder));
    const kc::ChartData decade = daily_bars(BARS);
    struct Shot {
        const char* name;
        kc::ChartData data;
    };
    for (const Shot& shot : {Shot{"2520", decade}, Shot{"90", last(decade, 90)}, Shot{"empty", {}}}) {
        for (const char* mode : {"line", "candlestick"}) {
            for (const char* theme : {"light", "dark"}) {
                MiniLineChart chart;
                chart.resize(WIDTH, HEIGHT);
                chart.set_display_mode(mode);
                chart.set_theme(theme);
                chart.set_empty_state(QString::fromUtf8("Loading AAPL price history…"));
                chart.set_series(shot.data);
                const QString file = QStringLiteral("%1/chart-%2-%3-%4.png")
                                         .arg(QString::fromUtf8(folder), QString::fromUtf8(mode),
                                              QString::fromUtf8(theme), QString::fromUtf8(shot.name));
                chart.grab().save(file);
            }
        }
    }
}

void BM_ChartRepaint(benchmark::State& state, const char* mode) {
    kelvoro::bench::offscreen_application();
    static const bool saved = (save_snapshots(), true);
    (void)saved;
    MiniLineChart chart;
    chart.resize(WIDTH, HEIGHT);
    chart.set_display_mode(mode);
    chart.set_theme("dark");
    chart.set_series(daily_bars(BARS));
    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["candles"] = static_cast<double>(chart.last_rendered_candle_directions().size());
}

void BM_ChartLayout(benchmark::State& state, kc::ChartMode mode) {
    const kc::ChartData data = daily_bars(BARS);
    for (auto _ : state) {
        kc::ChartLayout layout = kc::compute_chart_layout({WIDTH, HEIGHT}, data, mode);
        benchmark::DoNotOptimize(layout);
    }
}

// The painting alone, straight onto an image, without the widget's render path.
void BM_ChartPaintOnly(benchmark::State& state, kc::ChartMode mode) {
    kelvoro::bench::offscreen_application();
    const kc::ChartLayout layout = kc::compute_chart_layout({WIDTH, HEIGHT}, daily_bars(BARS), mode);
    const kc::ChartPalette palette = kc::chart_palette("dark");
    const QFont font(QStringLiteral("Segoe UI"), 10);
    QImage image(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        kelvoro::ui::charts::paint_chart_layout(painter, layout, palette, QString(), font);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK_CAPTURE(BM_ChartRepaint, line, "line")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChartRepaint, candlestick, "candlestick")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChartPaintOnly, line, kc::ChartMode::line)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChartPaintOnly, candlestick, kc::ChartMode::candlestick)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChartLayout, line, kc::ChartMode::line)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ChartLayout, candlestick, kc::ChartMode::candlestick)->Unit(benchmark::kMicrosecond);

} // namespace
