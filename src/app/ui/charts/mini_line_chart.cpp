/*
 * Draws the price and volume chart from a layout that compute_chart_layout works out. The setters
 * store data, mode, theme or empty-state text and call update(); paintEvent then computes a fresh
 * layout for the current size and passes it to paint_chart_layout with palette and font. That
 * function reads no widget state, so what it draws follows from its arguments. Later shapes cover
 * earlier ones, which makes the drawing order part of the result.
 */
#include "app/ui/charts/mini_line_chart.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace kelvoro::ui::charts {
namespace {

namespace kc = kelvoro::charts;

QColor to_qcolor(const kc::Rgba& c) { return QColor(c.red, c.green, c.blue, c.alpha); }

QRect to_qrect(const kc::PixelRect& r) { return QRect(r.left, r.top, r.width, r.height); }

// No points gives an empty path, and a single point gives a path without a segment.
QPainterPath path_of(const std::vector<kc::ChartPoint>& points, bool closed) {
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i].x, points[i].y);
    if (closed)
        path.closeSubpath();
    return path;
}

void draw_text(QPainter& painter, const kc::ChartText& text) {
    // drawText with a point takes the left end of the baseline, not the top-left corner of the
    // text.
    painter.drawText(QPoint(text.x, text.baseline), QString::fromStdString(text.text));
}

// Runs before QWidget's constructor, which would abort the process without an application.
QWidget* require_widget_application(QWidget* parent) {
    // The cast gives null when there is no application and also when the instance is a plain
    // QCoreApplication or QGuiApplication, neither of which can carry widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw NoGuiRuntimeError("The chart needs a desktop widget application.");
    return parent;
}

} // namespace

MiniLineChart::MiniLineChart(QWidget* parent)
    : QWidget(require_widget_application(parent)), _font(QStringLiteral("Segoe UI"), 10) {
    setMinimumHeight(240);
    setObjectName(QStringLiteral("kelvoro_chart"));
}

QString MiniLineChart::display_mode() const { return QString::fromUtf8(kc::to_text(_mode)); }

void MiniLineChart::set_display_mode(const QString& mode) {
    const std::optional<kc::ChartMode> parsed = kc::chart_mode_from_text(mode.toStdString());
    // An unknown text is refused before _mode changes, so the chart keeps the mode it had.
    if (!parsed)
        throw std::invalid_argument("Unsupported chart display mode.");
    _mode = *parsed;
    update();
}

void MiniLineChart::set_series(kc::ChartData data) {
    _data = std::move(data);
    // The directions belong to the last painted candles; they stay empty until paintEvent takes
    // them from the new data's layout.
    _last_directions.clear();
    update();
}

void MiniLineChart::set_series(const kc::ChartSeries& series) { set_series(kc::chart_data_from(series)); }

void MiniLineChart::set_empty_state(const QString& message) {
    _empty_text = message.isEmpty() ? QString::fromUtf8(UNAVAILABLE_EMPTY_STATE_TEXT) : message;
    update();
}

void MiniLineChart::set_theme(const QString& theme) {
    // Kept as text and looked up as a palette at each paint, so an unknown name is not refused
    // here.
    _theme = theme;
    update();
}

void MiniLineChart::paintEvent(QPaintEvent* /*event*/) {
    const kc::ChartLayout layout = kc::compute_chart_layout({width(), height()}, _data, _mode);
    QPainter painter(this);
    paint_chart_layout(painter, layout, kc::chart_palette(_theme.toStdString()), _empty_text, _font);
    _last_directions = layout.candle_directions;
}

void paint_chart_layout(QPainter& painter, const kc::ChartLayout& layout, const kc::ChartPalette& palette,
                        const QString& empty_text, const QFont& font) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(font);
    const QColor text_colour = to_qcolor(palette.text);
    const QRect whole = painter.window();
    painter.fillRect(whole, to_qcolor(palette.background));
    painter.setPen(text_colour);
    draw_text(painter, layout.title);

    if (layout.empty) {
        painter.drawText(to_qrect(layout.plot), Qt::AlignCenter, empty_text);
        return;
    }

    const QRect price = to_qrect(layout.price_panel);
    const QRect volume = to_qrect(layout.volume_panel);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(price);
    painter.drawRect(volume);
    // QRect::right() is left + width - 1: for a panel at left 10 and width 100 the grid ends at
    // 109, while drawRect puts the right border at 110.
    for (const int y : layout.grid_ys)
        painter.drawLine(price.left(), y, price.right(), y);
    for (const int x : layout.grid_xs)
        painter.drawLine(x, price.top(), x, price.bottom());

    if (layout.candlestick_ready) {
        for (const kc::CandleShape& candle : layout.candles) {
            const QColor colour = to_qcolor(candle.colour);
            painter.setPen(QPen(colour, kc::CANDLE_PEN_WIDTH));
            painter.setBrush(colour);
            painter.drawLine(candle.x, candle.wick_low_y, candle.x, candle.wick_high_y);
            if (candle.flat)
                painter.drawLine(candle.body.left, candle.body.top, candle.body.right(), candle.body.top);
            else
                painter.drawRect(to_qrect(candle.body));
        }
    } else {
        const QColor line_colour = to_qcolor(layout.line_colour);
        QColor area_colour = line_colour;
        area_colour.setAlpha(kc::AREA_ALPHA);
        // Without a pen the translucent area gets no outline; the line is stroked separately on
        // top.
        painter.setPen(Qt::NoPen);
        painter.setBrush(area_colour);
        painter.drawPath(path_of(layout.area, true));
        // The brush has to go before the line is drawn: drawPath also fills an open path, as if
        // its ends were joined.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(line_colour, kc::LINE_WIDTH));
        painter.drawPath(path_of(layout.line, false));
        painter.setPen(QPen(to_qcolor(kc::RANGE_TICK_COLOUR), kc::TICK_WIDTH));
        for (const kc::RangeTick& tick : layout.range_ticks)
            painter.drawLine(QPointF(tick.x, tick.y_low), QPointF(tick.x, tick.y_high));
    }

    // Either branch above leaves its own pen behind; the volume bars are outlined in the text
    // colour.
    painter.setPen(text_colour);
    for (const kc::VolumeBar& bar : layout.volume_bars) {
        painter.setBrush(to_qcolor(bar.fill));
        painter.drawRect(to_qrect(bar.rect));
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(to_qcolor(kc::MARKER_COLOUR));
    for (const kc::MarkerLine& marker : layout.markers) {
        painter.drawLine(price.left(), marker.y, price.right(), marker.y);
        draw_text(painter, marker.label);
    }

    painter.setPen(text_colour);
    draw_text(painter, layout.max_label);
    draw_text(painter, layout.min_label);
}

} // namespace kelvoro::ui::charts
