#include "app/ui/widgets/mini_line_chart.h"
#include "support/chart_series.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelvoro::ui::charts {
namespace {

namespace kc = kelvoro::charts;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 345;

QColor rgb(const kc::Rgba& c) {
    return QColor(c.red, c.green, c.blue);
}

// Antialiased edges blend; a probe accepts a small distance per channel.
bool near(QColor actual, QColor expected, int tolerance = 6) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// A thin antialiased line covers the two pixel rows beside its centre partly: the pixel then
// lies nearer to the line's colour than to the background.
bool tinted(QColor actual, QColor expected, QColor background) {
    return distance(actual, expected) < distance(actual, background);
}

class MiniLineChartTest : public ::testing::Test {
protected:
    void SetUp() override { chart.resize(WIDTH, HEIGHT); }

    QImage render() { return chart.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

    // Pixels in a rectangle that differ from the colour.
    int differing(const QImage& image, QRect area, QColor colour) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += near(image.pixelColor(x, y), colour, 2) ? 0 : 1;
        return count;
    }

    MiniLineChart chart;
};

TEST_F(MiniLineChartTest, StartsAsAnEmptyLightLineChart) {
    MiniLineChart fresh;
    EXPECT_EQ(fresh.display_mode(), "line");
    EXPECT_EQ(fresh.theme(), "light");
    EXPECT_EQ(fresh.empty_state_text(), QString::fromUtf8("Loading price history…"));
    EXPECT_EQ(fresh.objectName(), "kelvoro_chart");
    EXPECT_EQ(fresh.minimumHeight(), 240);
    EXPECT_TRUE(fresh.last_rendered_candle_directions().empty());
}

TEST_F(MiniLineChartTest, UnknownModeIsRefusedAndTheModeKept) {
    chart.set_display_mode("candlestick");
    try {
        chart.set_display_mode("bar");
        FAIL() << "expected a refusal";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unsupported chart display mode.");
    }
    EXPECT_EQ(chart.display_mode(), "candlestick");
    chart.set_series(
        {.closes = {10.0, 9.0}, .opens = {9.0, 10.0}, .highs = {10.5, 10.5}, .lows = {8.5, 8.5}});
    render();
    EXPECT_EQ(chart.last_rendered_candle_directions(), (std::vector<std::string>{"up", "down"}));
}

TEST_F(MiniLineChartTest, EmptyStateTextDefaultsWhenBlank) {
    chart.set_empty_state("");
    EXPECT_EQ(chart.empty_state_text(), "Price history unavailable.");
    chart.set_empty_state("Loading AAPL price history…");
    EXPECT_EQ(chart.empty_state_text(), QString::fromUtf8("Loading AAPL price history…"));
}

// With no closes only the background, the title and the centred text are painted: no panel
// outline, no scale labels.
TEST_F(MiniLineChartTest, EmptyChartPaintsOnlyBackgroundTitleAndText) {
    chart.set_series(
        {.volumes = {1.0, 2.0}, .markers = {{.key = "period_high", .value = 1.0, .date = "2026-01-02"}}});
    const QImage image = render();
    const QColor background = rgb(kc::chart_palette("light").background);
    EXPECT_TRUE(near(at(image, 0, 0), background));
    EXPECT_TRUE(near(at(image, WIDTH - 1, HEIGHT - 1), background));
    // The price panel's left outline would run along x = 24 and its top along y = 32.
    EXPECT_EQ(differing(image, QRect(20, 60, 10, 100), background), 0);
    EXPECT_EQ(differing(image, QRect(100, 30, 200, 5), background), 0);
    // The title and the centred empty-state text are there.
    EXPECT_GT(differing(image, QRect(12, 4, 150, 18), background), 0);
    EXPECT_GT(differing(image, QRect(WIDTH / 2 - 60, HEIGHT / 2 - 8, 120, 16), background), 0);
    EXPECT_EQ(differing(image, QRect(12, HEIGHT / 2 - 8, 150, 16), background), 0)
        << "centred, not at the left";
    EXPECT_TRUE(chart.last_rendered_candle_directions().empty());
}

// A chart as narrow as the Scanner's selected result wraps a long empty-state text inside its
// plot: nothing reaches the chart's sides, and the text takes more than one line.
TEST_F(MiniLineChartTest, ALongEmptyStateTextWrapsInANarrowChart) {
    constexpr int narrow = 180;
    chart.resize(narrow, 150);
    chart.set_series({});
    chart.set_empty_state(QStringLiteral("Price history unavailable from the configured provider."));
    const QImage image = render();
    const QColor background = rgb(kc::chart_palette("light").background);
    const QRect below_title(0, 40, narrow, 110);
    EXPECT_EQ(differing(image, QRect(0, below_title.top(), 4, below_title.height()), background), 0);
    EXPECT_EQ(differing(image, QRect(narrow - 4, below_title.top(), 4, below_title.height()), background), 0);
    // Lines of text are bands of inked rows with blank rows between them.
    int bands = 0;
    bool in_band = false;
    for (int y = below_title.top(); y <= below_title.bottom(); ++y) {
        const bool inked = differing(image, QRect(0, y, narrow, 1), background) > 0;
        bands += inked && !in_band ? 1 : 0;
        in_band = inked;
    }
    EXPECT_GE(bands, 2) << "wrapped onto more than one line";
}

TEST_F(MiniLineChartTest, ThemesSelectTheirBackground) {
    chart.set_series({.closes = {1.0, 2.0}});
    struct Case {
        const char* theme;
        QColor background;
    };
    for (const Case& c : {Case{"dark", QColor(7, 20, 34)}, Case{"light", QColor(248, 250, 252)},
                          Case{"system", QColor(248, 250, 252)}, Case{"Dark", QColor(248, 250, 252)}}) {
        SCOPED_TRACE(c.theme);
        chart.set_theme(c.theme);
        const QImage image = render();
        EXPECT_TRUE(near(at(image, 2, 2), c.background));
        EXPECT_TRUE(near(at(image, WIDTH - 3, HEIGHT - 3), c.background));
    }
}

// Three equal closes: the line lies at mid height (y 133 on a 640 x 345 chart), in the rising
// colour.
TEST_F(MiniLineChartTest, FlatLineAtMidHeightInTheLineColour) {
    chart.set_series({.closes = {100.0, 100.0, 100.0}});
    const QImage image = render();
    const QColor line = rgb(kc::LINE_UP_COLOUR);
    EXPECT_TRUE(near(at(image, 300, 132), line));
    EXPECT_TRUE(near(at(image, 300, 133), line));
    EXPECT_FALSE(near(at(image, 300, 120), line));
    // The area under the line is a faint tint of the line colour, not the background.
    const QColor below = at(image, 300, 200);
    EXPECT_FALSE(near(below, QColor(248, 250, 252), 1));
    EXPECT_TRUE(near(below, QColor(248, 250, 252), 40));
    EXPECT_TRUE(chart.last_rendered_candle_directions().empty());
}

TEST_F(MiniLineChartTest, FallingSeriesIsRed) {
    chart.set_series({.closes = {10.0, 5.0}});
    const QImage image = render();
    const kc::ChartLayout layout =
        kc::compute_chart_layout({WIDTH, HEIGHT}, chart.series(), kc::ChartMode::line);
    const int x = 200;
    const double t = (x - layout.line[0].x) / (layout.line[1].x - layout.line[0].x);
    const int y = static_cast<int>(layout.line[0].y + t * (layout.line[1].y - layout.line[0].y));
    bool found = false;
    for (int dy = -2; dy <= 2; ++dy)
        found = found || near(at(image, x, y + dy), rgb(kc::LINE_DOWN_COLOUR), 20);
    EXPECT_TRUE(found);
}

// Zero volumes are 2 px bars standing on the volume panel's bottom (y 312).
TEST_F(MiniLineChartTest, ZeroVolumesAreTwoPixelBars) {
    chart.set_series({.closes = {1.0, 2.0, 3.0}, .volumes = {0.0, 0.0, 0.0}});
    const QImage image = render();
    const QColor background(248, 250, 252);
    const int x = 320; // the middle bar, centred on x(1)
    EXPECT_FALSE(near(at(image, x, 311), background, 2));
    EXPECT_TRUE(near(at(image, x, 306), background, 2)) << "nothing above the 2 px bar";
}

// Candles 10/9/9 over opens 9/10/9: the third is flat, a line of the body width, not a block.
TEST_F(MiniLineChartTest, FlatCandleIsAHorizontalLine) {
    chart.set_display_mode("candlestick");
    chart.set_series({.closes = {10.0, 9.0, 9.0},
                      .opens = {9.0, 10.0, 9.0},
                      .highs = {10.5, 10.5, 9.2},
                      .lows = {8.5, 8.5, 8.8}});
    const QImage image = render();
    EXPECT_EQ(chart.last_rendered_candle_directions(), (std::vector<std::string>{"up", "down", "flat"}));
    const kc::ChartLayout layout =
        kc::compute_chart_layout({WIDTH, HEIGHT}, chart.series(), kc::ChartMode::candlestick);
    const kc::CandleShape& flat = layout.candles[2];
    const QColor amber = rgb(kc::CANDLE_FLAT_COLOUR);
    const QColor background(248, 250, 252);
    const int off_wick = flat.x + 4;
    EXPECT_TRUE(tinted(at(image, off_wick, flat.body.top), amber, background));
    EXPECT_TRUE(tinted(at(image, off_wick, flat.body.top - 1), amber, background));
    EXPECT_TRUE(near(at(image, off_wick, flat.body.top - 4), background, 2));
    EXPECT_TRUE(near(at(image, off_wick, flat.body.top + 4), background, 2));
    // The up candle's body is a filled block of its colour.
    const kc::CandleShape& up = layout.candles[0];
    EXPECT_TRUE(near(at(image, up.x + 3, up.body.top + up.body.height / 2), rgb(kc::CANDLE_UP_COLOUR), 10));
    // A new series clears the recorded directions.
    chart.set_series({.closes = {1.0}});
    EXPECT_TRUE(chart.last_rendered_candle_directions().empty());
}

TEST_F(MiniLineChartTest, MarkerLineInTheMarkerColour) {
    chart.set_series({.closes = {10.0, 20.0},
                      .markers = {{.key = "period_high", .value = 15.0, .date = "2026-01-05"},
                                  {.key = "bad", .value = std::numeric_limits<double>::quiet_NaN()}}});
    const QImage image = render();
    const kc::ChartLayout layout =
        kc::compute_chart_layout({WIDTH, HEIGHT}, chart.series(), kc::ChartMode::line);
    ASSERT_EQ(layout.markers.size(), 1u);
    const QColor background(248, 250, 252);
    EXPECT_TRUE(tinted(at(image, 560, layout.markers[0].y), rgb(kc::MARKER_COLOUR), background));
    EXPECT_FALSE(tinted(at(image, 560, layout.markers[0].y + 3), rgb(kc::MARKER_COLOUR), background));
}

// A month of daily bars like a real symbol's, with the period high and low markers the window
// passes: the high at the last bar, the low at the first.
kc::ChartData month_of_bars() {
    kc::ChartData data;
    for (int i = 0; i < 30; ++i) {
        const double close = 186.0 + 9.0 * i / 29.0 + ((i % 3) - 1) * 1.5;
        data.closes.push_back(close);
        data.opens.push_back(close - 0.5);
        data.highs.push_back(close + 2.0);
        data.lows.push_back(close - 2.0);
        data.volumes.push_back(50e6 + (i % 5) * 1e6);
    }
    data.markers = {{.key = "period_high", .value = 197.0, .date = "2025-09-29"},
                    {.key = "period_low", .value = 182.5, .date = "2025-08-29"}};
    return data;
}

// No text of the chart covers another, with the widget's own font, at every chart size of the
// window, in both modes, also when both markers sit on one level or outside the scale.
TEST(MiniLineChartTexts, LabelsNeverOverlapEachOtherOrTheTitle) {
    const kc::ChartTextMetrics metrics = chart_text_metrics(QFont(QStringLiteral("Segoe UI"), 10));
    kc::ChartData flat{.closes = {100.0, 100.0, 100.0}, .volumes = {1.0, 2.0, 3.0}};
    flat.markers = {{.key = "period_high", .value = 100.0, .date = "2026-01-02"},
                    {.key = "period_low", .value = 100.0, .date = "2026-01-03"}};
    kc::ChartData outside = month_of_bars();
    outside.markers = {{.key = "far_high", .value = 400.0, .date = "2026-01-02"},
                       {.key = "far_low", .value = -5.0, .date = "2026-01-03"}};
    struct Case {
        const char* name;
        kc::ChartData data;
    };
    const std::vector<Case> cases{{"month", month_of_bars()}, {"flat", flat}, {"outside", outside}};
    for (const kc::ChartSize size : {kc::ChartSize{1280, 345}, kc::ChartSize{727, 345}, kc::ChartSize{520, 270},
                                     kc::ChartSize{320, 240}}) {
        for (const kc::ChartMode mode : {kc::ChartMode::line, kc::ChartMode::candlestick}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                             std::string(kc::to_text(mode)) + " " + c.name);
                const kc::ChartLayout layout = kc::compute_chart_layout(size, c.data, mode, metrics);
                std::vector<std::pair<std::string, kc::PixelRect>> boxes{
                    {layout.title.text, kc::text_box(layout.title, metrics)},
                    {layout.max_label.text, kc::text_box(layout.max_label, metrics)},
                    {layout.min_label.text, kc::text_box(layout.min_label, metrics)}};
                for (const kc::MarkerLine& marker : layout.markers)
                    boxes.emplace_back(marker.label.text, kc::text_box(marker.label, metrics));
                ASSERT_EQ(boxes.size(), 5u);
                for (std::size_t a = 0; a < boxes.size(); ++a)
                    for (std::size_t b = a + 1; b < boxes.size(); ++b)
                        EXPECT_FALSE(kc::intersects(boxes[a].second, boxes[b].second))
                            << boxes[a].first << " / " << boxes[b].first;
                // The scale labels and the in-range markers read inside the price panel.
                const kc::PixelRect& price = layout.price_panel;
                for (std::size_t i = 1; i < boxes.size(); ++i) {
                    if (std::string_view(c.name) == "outside" && i >= 3)
                        continue;
                    const kc::PixelRect& box = boxes[i].second;
                    EXPECT_GE(box.top, price.top) << boxes[i].first;
                    EXPECT_LE(box.bottom(), price.bottom()) << boxes[i].first;
                    EXPECT_GE(box.left, price.left) << boxes[i].first;
                    EXPECT_LE(box.right(), price.right()) << boxes[i].first;
                }
            }
        }
    }
}

// The volume bars, outlines included, stay inside the volume panel's frame: the end bars of a
// line chart centre on the panel's edges.
TEST(MiniLineChartTexts, VolumeBarsStayInsideTheirPanel) {
    for (const int n : {1, 2, 30, 2520}) {
        kc::ChartData data;
        for (int i = 0; i < n; ++i) {
            data.closes.push_back(100.0 + i % 7);
            data.opens.push_back(100.0 + i % 5);
            data.highs.push_back(108.0);
            data.lows.push_back(99.0);
            data.volumes.push_back(1000.0 + i);
        }
        for (const kc::ChartMode mode : {kc::ChartMode::line, kc::ChartMode::candlestick}) {
            SCOPED_TRACE(std::to_string(n) + " " + std::string(kc::to_text(mode)));
            const kc::ChartLayout layout = kc::compute_chart_layout({1280, 345}, data, mode);
            const kc::PixelRect& volume = layout.volume_panel;
            ASSERT_EQ(layout.volume_bars.size(), static_cast<std::size_t>(n));
            for (const kc::VolumeBar& bar : layout.volume_bars) {
                EXPECT_GT(bar.rect.left, volume.left);
                EXPECT_LT(bar.rect.left, volume.right());
                EXPECT_LT(bar.rect.right(), volume.right());
                EXPECT_GT(bar.rect.top, volume.top);
                EXPECT_LT(bar.rect.bottom(), volume.bottom());
            }
        }
    }
}

// Bars of no width are painted column by column at the depth their outlines pile up to; the
// result must be the toolkit's own: each bar's zero-width rectangle stroked by the antialiased
// outline pen, one after the other. Random volumes give columns of one to four layers of
// different heights.
TEST(MiniLineChartRender, DenseVolumeBarsLookLikeTheirOutlinesDrawnOneByOne) {
    std::srand(7);
    for (const int n : {700, 1300, 2520}) {
        kc::ChartData data;
        for (int i = 0; i < n; ++i) {
            data.closes.push_back(100.0 + i % 7);
            data.volumes.push_back(1000.0 + std::rand() % 9000);
        }
        for (const char* theme : {"dark", "light"}) {
            SCOPED_TRACE(std::to_string(n) + " " + theme);
            const kc::ChartLayout layout = kc::compute_chart_layout({1280, 345}, data, kc::ChartMode::line);
            ASSERT_EQ(layout.volume_bars.front().rect.width, 0);
            const kc::ChartPalette palette = kc::chart_palette(theme);
            const QFont font(QStringLiteral("Segoe UI"), 10);

            QImage painted(1280, 345, QImage::Format_ARGB32_Premultiplied);
            {
                QPainter painter(&painted);
                paint_chart_layout(painter, layout, palette, QString(), font);
            }

            kc::ChartLayout without_bars = layout;
            without_bars.volume_bars.clear();
            QImage bare(1280, 345, QImage::Format_ARGB32_Premultiplied);
            {
                QPainter painter(&bare);
                paint_chart_layout(painter, without_bars, palette, QString(), font);
            }
            QImage expected = bare.copy();
            {
                QPainter painter(&expected);
                const auto mix = [&](int top, int bottom) {
                    return (top * palette.outline.alpha + bottom * (255 - palette.outline.alpha) + 127) / 255;
                };
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setPen(QColor(mix(palette.outline.red, palette.background.red),
                                      mix(palette.outline.green, palette.background.green),
                                      mix(palette.outline.blue, palette.background.blue)));
                for (const kc::VolumeBar& bar : layout.volume_bars) {
                    painter.setBrush(QColor(bar.fill.red, bar.fill.green, bar.fill.blue, bar.fill.alpha));
                    painter.drawRect(QRect(bar.rect.left, bar.rect.top, bar.rect.width, bar.rect.height));
                }
            }

            const kc::PixelRect& panel = layout.volume_panel;
            int worst = 0;
            int bar_pixels = 0;
            for (int y = panel.top; y <= panel.bottom(); ++y)
                for (int x = panel.left; x <= panel.right(); ++x) {
                    const QColor a = painted.pixelColor(x, y);
                    const QColor b = expected.pixelColor(x, y);
                    worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                      std::abs(a.blue() - b.blue())});
                    bar_pixels += a == bare.pixelColor(x, y) ? 0 : 1;
                }
            EXPECT_LE(worst, 2);
            EXPECT_GT(bar_pixels, 10000) << "the bars are there";
        }
    }
}

// The grid is a faint tint of the text colour, not the text colour itself.
// The layers of bars of no width are blended as one picture on a raster painter at whole
// pixels, and run by run otherwise; either way every pixel must be the one a fill per run of
// equal depth down each column gives, in both themes and modes, from the smallest chart to a wide
// one, at whole and at doubled pixels. Random volumes give runs of many depths and heights.
TEST(MiniLineChartRender, DenseVolumeBarsPaintTheSamePixelsAsOneFillPerRun) {
    std::srand(11);
    const auto paint = [](QImage& image, double scale, const kc::ChartLayout& layout,
                          const kc::ChartPalette& palette) {
        QPainter painter(&image);
        painter.scale(scale, scale);
        paint_chart_layout(painter, layout, palette, QString(), QFont(QStringLiteral("Segoe UI"), 10));
    };
    for (const int width : {200, 836, 1440})
        for (const int n : {700, 2520})
            for (const kc::ChartMode mode : {kc::ChartMode::line, kc::ChartMode::candlestick})
                for (const char* theme : {"dark", "light"})
                    for (const double scale : {1.0, 2.0}) {
                        SCOPED_TRACE(std::to_string(width) + " " + std::to_string(n) + " " +
                                     std::string(kc::to_text(mode)) + " " + theme + " x" +
                                     std::to_string(scale));
                        kc::ChartData data;
                        for (int i = 0; i < n; ++i) {
                            data.closes.push_back(100.0 + i % 7);
                            data.opens.push_back(100.5 + i % 5);
                            data.highs.push_back(108.0);
                            data.lows.push_back(99.0);
                            data.volumes.push_back(1000.0 + std::rand() % 9000);
                        }
                        kc::ChartLayout layout = kc::compute_chart_layout({width, 345}, data, mode);
                        ASSERT_EQ(layout.volume_bars.front().rect.width, 0);
                        // An end bar clipped at the panel's frame may keep a pixel of width; it is
                        // drawn with its pen after the others and is not under test here.
                        std::erase_if(layout.volume_bars,
                                      [](const kc::VolumeBar& bar) { return bar.rect.width != 0; });
                        const kc::ChartPalette palette = kc::chart_palette(theme);
                        const QSize pixels(static_cast<int>(width * scale), static_cast<int>(345 * scale));

                        QImage painted(pixels, QImage::Format_ARGB32_Premultiplied);
                        paint(painted, scale, layout, palette);

                        kc::ChartLayout without_bars = layout;
                        without_bars.volume_bars.clear();
                        QImage expected(pixels, QImage::Format_ARGB32_Premultiplied);
                        paint(expected, scale, without_bars, palette);
                        {
                            const auto mix = [&](int top, int bottom) {
                                return (top * palette.outline.alpha + bottom * (255 - palette.outline.alpha) +
                                        127) /
                                       255;
                            };
                            const QColor outline(mix(palette.outline.red, palette.background.red),
                                                 mix(palette.outline.green, palette.background.green),
                                                 mix(palette.outline.blue, palette.background.blue));
                            const kc::PixelRect& panel = layout.volume_panel;
                            std::vector<std::vector<int>> depth(
                                static_cast<std::size_t>(panel.width + 2),
                                std::vector<int>(static_cast<std::size_t>(panel.height + 2)));
                            for (const kc::VolumeBar& bar : layout.volume_bars)
                                for (const int column : {bar.rect.left - 1, bar.rect.left})
                                    for (int y = bar.rect.top; y < bar.rect.top + bar.rect.height; ++y)
                                        ++depth[static_cast<std::size_t>(column - panel.left + 1)]
                                               [static_cast<std::size_t>(y - panel.top + 1)];
                            QPainter painter(&expected);
                            painter.scale(scale, scale);
                            for (std::size_t c = 0; c < depth.size(); ++c)
                                for (std::size_t y = 0; y < depth[c].size();) {
                                    std::size_t end = y + 1;
                                    while (end < depth[c].size() && depth[c][end] == depth[c][y])
                                        ++end;
                                    if (const int d = std::min(depth[c][y], 8); d > 0) {
                                        QColor strength = outline;
                                        double uncovered = 1.0;
                                        for (int k = 0; k < d; ++k)
                                            uncovered *= 0.25;
                                        strength.setAlphaF(static_cast<float>(1.0 - uncovered));
                                        painter.fillRect(QRect(panel.left - 1 + static_cast<int>(c),
                                                               panel.top - 1 + static_cast<int>(y), 1,
                                                               static_cast<int>(end - y)),
                                                         strength);
                                    }
                                    y = end;
                                }
                        }
                        EXPECT_TRUE(painted == expected);
                    }
}

TEST_F(MiniLineChartTest, GridLinesAreFaint) {
    chart.set_series({.closes = {1.0, 2.0}});
    for (const char* theme : {"dark", "light"}) {
        SCOPED_TRACE(theme);
        chart.set_theme(theme);
        const QImage image = render();
        const kc::ChartLayout layout = kc::compute_chart_layout({WIDTH, HEIGHT}, chart.series(), kc::ChartMode::line);
        const kc::ChartPalette palette = kc::chart_palette(theme);
        // A spot on the first vertical grid line, well above the rising line.
        const QColor grid = at(image, layout.grid_xs[0], layout.grid_ys[0] - 10);
        EXPECT_FALSE(near(grid, rgb(palette.background), 2)) << "the grid is there";
        EXPECT_LT(distance(grid, rgb(palette.background)), distance(rgb(palette.text), rgb(palette.background)) / 4);
    }
}

// The chart paints every pixel of its rectangle opaquely, so the page under it is not painted
// there: the picture is the same as with the page painted first, in both themes, through the
// window's own repaint and through grab(). Before each opaque paint the chart is painted in the
// other theme, whose every pixel differs: a pixel the chart left alone would keep it.
TEST(MiniLineChartRender, OpaquePaintingShowsTheSamePictureOverAStyledPage) {
    QWidget page;
    page.setObjectName(QStringLiteral("page"));
    page.setStyleSheet(QStringLiteral("QWidget#page { background: #ff00ff; }"));
    page.resize(WIDTH + 40, HEIGHT + 40);
    MiniLineChart chart(&page);
    chart.setGeometry(20, 20, WIDTH, HEIGHT);
    EXPECT_TRUE(chart.testAttribute(Qt::WA_OpaquePaintEvent));
    page.show();
    // The window is exposed, and gets its backing store, once the show is processed.
    QApplication::processEvents();
    const auto window_picture = [&] {
        page.repaint();
        return page.windowHandle()->screen()->grabWindow(page.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto grabbed = [&] { return page.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const kc::ChartData series{.closes = {1.0, 3.0, 2.0, 2.5},
                               .opens = {0.75, 1.0, 3.0, 2.0},
                               .highs = {1.5, 3.5, 2.5, 2.75},
                               .lows = {0.5, 2.5, 1.5, 2.0},
                               .volumes = {1, 2, 0, 3}};
    for (const auto& [theme, other] : {std::pair{"dark", "light"}, std::pair{"light", "dark"}}) {
        for (const char* mode : {"line", "candlestick", "empty"}) {
            SCOPED_TRACE(std::string(theme) + " " + mode);
            if (std::string_view(mode) == "empty") {
                chart.set_series({});
            } else {
                chart.set_series(series);
                chart.set_display_mode(QString::fromUtf8(mode));
            }
            chart.setAttribute(Qt::WA_OpaquePaintEvent, false);
            chart.set_theme(QString::fromUtf8(theme));
            const QImage window_before = window_picture();
            const QImage grab_before = grabbed();

            chart.setAttribute(Qt::WA_OpaquePaintEvent, true);
            chart.set_theme(QString::fromUtf8(other));
            window_picture();
            chart.set_theme(QString::fromUtf8(theme));
            const QImage window_after = window_picture();
            const QImage grab_after = grabbed();

            ASSERT_FALSE(window_after.isNull());
            EXPECT_TRUE(window_after == window_before);
            EXPECT_TRUE(grab_after == grab_before);
            EXPECT_TRUE(window_after == grab_after);
            EXPECT_EQ(window_after.pixelColor(5, 5), QColor(255, 0, 255)) << "the page shows beside the chart";
        }
    }
}

// A long series' plot is painted in strips on several threads; every pixel must be the one a
// single painter gives, for any number of painters, in both modes and themes, into both image
// formats a window's backing store can have, and through a widget placed inside its window.
TEST(MiniLineChartRender, APlotPaintedInStripsHasTheSamePixelsAsOnePainter) {
    const QFont font(QStringLiteral("Segoe UI"), 10);
    unsigned seed = 17;
    for (const auto& [size, n] : {std::pair{QSize(836, 345), 1300}, std::pair{QSize(836, 345), 2520},
                                  std::pair{QSize(1441, 460), 5000}})
        for (const kc::ChartMode mode : {kc::ChartMode::line, kc::ChartMode::candlestick})
            for (const char* theme : {"dark", "light"}) {
                const kc::ChartData data = kelvoro::testing::random_walk_series(n, ++seed);
                const kc::ChartLayout layout = kc::compute_chart_layout({size.width(), size.height()}, data,
                                                                        mode, chart_text_metrics(font));
                const kc::ChartPalette palette = kc::chart_palette(theme);
                for (const QImage::Format format :
                     {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
                    const auto painted = [&](int painters) {
                        QImage image(size, format);
                        image.fill(Qt::magenta);
                        QPainter painter(&image);
                        paint_chart_layout(painter, layout, palette, QString(), font, painters);
                        return image;
                    };
                    const QImage one = painted(1);
                    for (const int painters : {2, 3, 4}) {
                        SCOPED_TRACE(std::to_string(size.width()) + " " + std::to_string(n) + " " +
                                     std::string(kc::to_text(mode)) + " " + theme + " format " +
                                     std::to_string(format) + " painters " + std::to_string(painters));
                        EXPECT_TRUE(painted(painters) == one);
                    }
                }
            }

    // Off the application's thread (an export rendering a chart, say) it paints on one painter,
    // to the same pixels.
    {
        const kc::ChartLayout layout =
            kc::compute_chart_layout({836, 345}, kelvoro::testing::random_walk_series(2520, 3),
                                     kc::ChartMode::line, chart_text_metrics(font));
        const auto painted = [&] {
            QImage image(836, 345, QImage::Format_RGB32);
            QPainter painter(&image);
            paint_chart_layout(painter, layout, kc::chart_palette("dark"), QString(), font, 4);
            return image;
        };
        const QImage here = painted();
        QImage there;
        std::thread([&] { there = painted(); }).join();
        EXPECT_TRUE(there == here);
    }

    ASSERT_GE(chart_plot_painters(), 1);
    QWidget page;
    page.resize(900, 420);
    MiniLineChart chart(&page);
    chart.setGeometry(23, 17, 836, 380);
    chart.set_theme(QStringLiteral("dark"));
    chart.set_series(kelvoro::testing::random_walk_series(2520, 5));
    page.show();
    QApplication::processEvents();
    QImage expected(chart.size(), QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        paint_chart_layout(
            painter,
            kc::compute_chart_layout({chart.width(), chart.height()}, chart.series(), kc::ChartMode::line,
                                     chart_text_metrics(QFont(QStringLiteral("Segoe UI"), 10))),
            kc::chart_palette("dark"), QString(), QFont(QStringLiteral("Segoe UI"), 10), 1);
    }
    const QImage grabbed = page.grab(chart.geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(grabbed == expected);
    page.repaint();
    const QImage window = page.windowHandle()
                              ->screen()
                              ->grabWindow(page.winId())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(window.copy(chart.geometry()) == expected);
}

TEST(MiniLineChartRender, PaintsIntoAnImage) {
    MiniLineChart chart;
    chart.resize(320, 260);
    chart.set_series(
        {.closes = {1.0, 3.0, 2.0}, .highs = {1.5, 3.5, 2.5}, .lows = {0.5, 2.5, 1.5}, .volumes = {1, 2, 3}});
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    chart.render(&image);
    EXPECT_TRUE(near(image.pixelColor(1, 1), QColor(248, 250, 252)));
}

} // namespace
} // namespace kelvoro::ui::charts
