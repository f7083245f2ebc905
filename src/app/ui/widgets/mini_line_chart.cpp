#include "app/ui/widgets/mini_line_chart.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <vector>

namespace kelvoro::ui::charts {
namespace {

namespace kc = kelvoro::charts;

// The empty-state text keeps this far from the plot's sides.
constexpr int EMPTY_TEXT_INSET = 8;

QColor to_qcolor(const kc::Rgba& c) {
    return QColor(c.red, c.green, c.blue, c.alpha);
}

// A faded colour laid over the background, as one opaque colour: the grid and the outlines only
// ever lie on the background, and opaque strokes paint several times faster than translucent
// ones, which matters for the outlines of thousands of volume bars.
QColor over_background(const kc::Rgba& c, const kc::Rgba& background) {
    const auto mix = [&c](int top, int bottom) { return (top * c.alpha + bottom * (255 - c.alpha) + 127) / 255; };
    return QColor(mix(c.red, background.red), mix(c.green, background.green), mix(c.blue, background.blue));
}

QRect to_qrect(const kc::PixelRect& r) {
    return QRect(r.left, r.top, r.width, r.height);
}

QPolygonF points_of(const std::vector<kc::ChartPoint>& points) {
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(points.size()));
    for (const kc::ChartPoint& p : points)
        polygon.append(QPointF(p.x, p.y));
    return polygon;
}

QList<QLineF> segments_of(const std::vector<kc::ChartPoint>& points) {
    QList<QLineF> segments;
    if (points.size() < 2)
        return segments;
    segments.reserve(static_cast<qsizetype>(points.size() - 1));
    for (std::size_t i = 1; i < points.size(); ++i)
        segments.append(QLineF(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y));
    return segments;
}

// Axis-parallel strokes in one opaque colour are drawn as the area the pen would cover: a
// square-capped line of width w from (x0, y0) to (x1, y1) covers the rectangle widened by w / 2
// on every side, and an outlined, filled rectangle its own rectangle widened likewise. Filling
// those areas gives the same pixels (bevelled outline corners aside, a quarter pixel) at a fifth
// of the cost, which a chart of ten years of candles needs to repaint within a frame.
QRectF stroked_line(double x0, double y0, double x1, double y1, double width) {
    const double half = width / 2.0;
    return QRectF(QPointF(std::min(x0, x1) - half, std::min(y0, y1) - half),
                  QPointF(std::max(x0, x1) + half, std::max(y0, y1) + half));
}

QRectF outlined_rect(const kc::PixelRect& r, double pen_width) {
    const double half = pen_width / 2.0;
    return QRectF(r.left - half, r.top - half, r.width + pen_width, r.height + pen_width);
}

// A bar of no width (over 600 bars on a wide chart) is only its outline: the toolkit draws both
// sides on one line, half a pixel either side of it, so each of the two pixel columns beside the
// line is covered twice at half strength, three quarters of the outline colour. With two or more
// bars to a column those layers pile up. Drawing them one by one costs two antialiased fills per
// bar, more than half of a ten-year chart's repaint; instead each column is cut into runs of
// equal depth and every run is filled once, without antialiasing, at the strength its layers add
// up to (1 - 0.25^depth), which gives the same pixels to within the rounding of the layers.
void paint_outline_only_bars(QPainter& painter, const std::vector<kc::VolumeBar>& bars, const QColor& outline) {
    struct Span {
        int column;
        int top;    // first row covered
        int bottom; // first row below
    };
    std::vector<Span> spans;
    spans.reserve(bars.size() * 2);
    for (const kc::VolumeBar& bar : bars) {
        if (bar.rect.width != 0 || bar.rect.height <= 0)
            continue;
        const int bottom = bar.rect.top + bar.rect.height;
        spans.push_back({bar.rect.left - 1, bar.rect.top, bottom});
        spans.push_back({bar.rect.left, bar.rect.top, bottom});
    }
    if (spans.empty())
        return;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.column < b.column; });

    constexpr int DEPTHS = 8; // beyond this the layers differ from the outline by under 1/65,000
    std::array<QColor, DEPTHS + 1> strength{};
    double uncovered = 1.0;
    for (int depth = 1; depth <= DEPTHS; ++depth) {
        uncovered *= 0.25;
        strength[static_cast<std::size_t>(depth)] = outline;
        strength[static_cast<std::size_t>(depth)].setAlphaF(static_cast<float>(1.0 - uncovered));
    }

    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    std::vector<int> edges;
    for (std::size_t first = 0; first < spans.size();) {
        std::size_t end = first;
        while (end < spans.size() && spans[end].column == spans[first].column)
            ++end;
        edges.clear();
        for (std::size_t i = first; i < end; ++i) {
            edges.push_back(spans[i].top);
            edges.push_back(spans[i].bottom);
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
            const int top = edges[e];
            const int bottom = edges[e + 1];
            int depth = 0;
            for (std::size_t i = first; i < end; ++i)
                depth += (spans[i].top <= top && spans[i].bottom >= bottom) ? 1 : 0;
            if (depth > 0)
                painter.fillRect(QRect(spans[first].column, top, 1, bottom - top),
                                 strength[static_cast<std::size_t>(std::min(depth, DEPTHS))]);
        }
        first = end;
    }
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
}

void draw_text(QPainter& painter, const kc::ChartText& text) {
    painter.drawText(QPoint(text.x, text.baseline), QString::fromStdString(text.text));
}

} // namespace

kc::ChartTextMetrics chart_text_metrics(const QFont& font) {
    const QFontMetrics fm(font);
    return {.ascent = fm.ascent(),
            .descent = fm.descent(),
            .average_width = static_cast<double>(fm.averageCharWidth()),
            .width_of = [fm](std::string_view text) {
                return fm.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            }};
}

namespace {

// Runs before QWidget's constructor, which would abort the process without an application.
QWidget* require_widget_application(QWidget* parent) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw NoGuiRuntimeError("The chart needs a desktop widget application.");
    return parent;
}

} // namespace

MiniLineChart::MiniLineChart(QWidget* parent)
    : QWidget(require_widget_application(parent)), _font(QStringLiteral("Segoe UI"), 10) {
    setMinimumHeight(240);
    setObjectName(QStringLiteral("kelvoro_chart"));
    // Every paint fills the whole rectangle with the palette's opaque background first, so the
    // page under the chart need not be painted there on each repaint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString MiniLineChart::display_mode() const {
    return QString::fromUtf8(kc::to_text(_mode));
}

void MiniLineChart::set_display_mode(const QString& mode) {
    const std::optional<kc::ChartMode> parsed = kc::chart_mode_from_text(mode.toStdString());
    if (!parsed)
        throw std::invalid_argument("Unsupported chart display mode.");
    _mode = *parsed;
    update();
}

void MiniLineChart::set_series(kc::ChartData series_data) {
    _data = std::move(series_data);
    _last_directions.clear();
    update();
}

void MiniLineChart::set_payload(const kc::ChartSeries& payload) {
    set_series(kc::chart_data_from(payload));
}

void MiniLineChart::set_empty_state(const QString& message) {
    _empty_text = message.isEmpty() ? QString::fromUtf8(UNAVAILABLE_EMPTY_STATE_TEXT) : message;
    update();
}

void MiniLineChart::set_theme(const QString& theme) {
    _theme = theme;
    update();
}

void MiniLineChart::paintEvent(QPaintEvent* /*event*/) {
    const kc::ChartLayout layout =
        kc::compute_chart_layout({width(), height()}, _data, _mode, chart_text_metrics(_font));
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
        // A narrow chart (the Scanner's selected result) wraps the text rather than cut it off.
        const QRect plot = to_qrect(layout.plot);
        const int inset = std::min(EMPTY_TEXT_INSET, plot.width() / 4);
        painter.drawText(plot.adjusted(inset, 0, -inset, 0), Qt::AlignCenter | Qt::TextWordWrap, empty_text);
        return;
    }

    const QRect price = to_qrect(layout.price_panel);
    const QRect volume = to_qrect(layout.volume_panel);
    const QColor outline_colour = over_background(palette.outline, palette.background);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(over_background(palette.grid, palette.background));
    for (const int y : layout.grid_ys)
        painter.drawLine(price.left(), y, price.right(), y);
    for (const int x : layout.grid_xs)
        painter.drawLine(x, price.top(), x, price.bottom());
    painter.setPen(outline_colour);
    painter.drawRect(price);
    painter.drawRect(volume);

    if (layout.candlestick_ready) {
        for (const kc::CandleShape& candle : layout.candles) {
            const QColor colour = to_qcolor(candle.colour);
            painter.fillRect(
                stroked_line(candle.x, candle.wick_high_y, candle.x, candle.wick_low_y, kc::CANDLE_PEN_WIDTH),
                colour);
            if (candle.flat) {
                painter.fillRect(stroked_line(candle.body.left, candle.body.top, candle.body.right(),
                                              candle.body.top, kc::CANDLE_PEN_WIDTH),
                                 colour);
            } else {
                painter.fillRect(outlined_rect(candle.body, kc::CANDLE_PEN_WIDTH), colour);
            }
        }
    } else {
        const QColor line_colour = to_qcolor(layout.line_colour);
        QColor area_colour = line_colour;
        area_colour.setAlpha(kc::AREA_ALPHA);
        // The area's upper edge lies under the 2 px line, so its antialiasing would never show.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(area_colour);
        painter.drawPolygon(points_of(layout.area));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        // One segment per pair of points: the square caps cover the joints as the polyline's joins
        // would, and the toolkit strokes separate segments several times faster than one long
        // polyline.
        painter.setPen(QPen(line_colour, kc::LINE_WIDTH));
        painter.drawLines(segments_of(layout.line));
        const QColor tick_colour = to_qcolor(kc::RANGE_TICK_COLOUR);
        for (const kc::RangeTick& tick : layout.range_ticks)
            painter.fillRect(stroked_line(tick.x, tick.y_high, tick.x, tick.y_low, kc::TICK_WIDTH),
                             tick_colour);
    }

    paint_outline_only_bars(painter, layout.volume_bars, outline_colour);
    painter.setPen(outline_colour);
    for (const kc::VolumeBar& bar : layout.volume_bars) {
        if (bar.rect.width == 0)
            continue;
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
