#pragma once
// The window's self-painted price chart: a filled close line with high-low range ticks, or OHLC
// candlesticks, over a volume panel, with period high and low marker lines and the scale's max
// and min. The geometry comes from charts::compute_chart_layout; this widget only holds the
// series, the mode, the theme and the empty-state text, and paints the layout. GUI thread only.
#include "app/charts/chart_layout.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <vector>

class QPainter;

namespace kelvoro::ui::charts {

// A widget was asked for while no widget application exists (a headless run).
class NoGuiRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* DEFAULT_EMPTY_STATE_TEXT = "Loading price history…";
inline constexpr const char* UNAVAILABLE_EMPTY_STATE_TEXT = "Price history unavailable.";

class MiniLineChart : public QWidget {
    Q_OBJECT

public:
    // Throws NoGuiRuntimeError without a QApplication.
    explicit MiniLineChart(QWidget* parent = nullptr);

    // "line" or "candlestick".
    QString display_mode() const;
    // One of "up", "down", "flat" per candle of the last candlestick paint; empty after a line
    // paint and after set_series.
    const std::vector<std::string>& last_rendered_candle_directions() const { return _last_directions; }

    // Throws std::invalid_argument("Unsupported chart display mode.") for any other text and
    // keeps the mode.
    void set_display_mode(const QString& mode);
    // Replaces every series and the markers; mode, theme and empty-state text stay.
    void set_series(kelvoro::charts::ChartData series_data);
    // set_series with the series of prepared daily bars and their period high and low markers.
    void set_payload(const kelvoro::charts::ChartSeries& payload);
    // Shown while there are no closes; an empty text becomes "Price history unavailable.". The
    // series stay: callers empty the chart with set_series first.
    void set_empty_state(const QString& message);
    // "dark" selects the dark palette; any other text the light one.
    void set_theme(const QString& theme);

    const kelvoro::charts::ChartData& series() const { return _data; }
    QString empty_state_text() const { return _empty_text; }
    QString theme() const { return _theme; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    kelvoro::charts::ChartData _data;
    kelvoro::charts::ChartMode _mode = kelvoro::charts::ChartMode::line;
    QString _theme = QStringLiteral("light");
    QString _empty_text = QString::fromUtf8(DEFAULT_EMPTY_STATE_TEXT);
    std::vector<std::string> _last_directions;
    QFont _font;
};

// The sizes of the chart's texts in font, for placing labels clear of each other.
kelvoro::charts::ChartTextMetrics chart_text_metrics(const QFont& font);

// Paints a computed layout; the widget's paint handler and off-screen renderers share it. A long
// series' plot is painted in strips by up to chart_plot_painters() threads at once (the caller
// and helpers), to the same pixels as one painter gives; painters = 1 paints it all on the
// calling thread.
void paint_chart_layout(QPainter& painter, const kelvoro::charts::ChartLayout& layout,
                        const kelvoro::charts::ChartPalette& palette, const QString& empty_text,
                        const QFont& font);
void paint_chart_layout(QPainter& painter, const kelvoro::charts::ChartLayout& layout,
                        const kelvoro::charts::ChartPalette& palette, const QString& empty_text,
                        const QFont& font, int painters);
int chart_plot_painters();

} // namespace kelvoro::ui::charts
