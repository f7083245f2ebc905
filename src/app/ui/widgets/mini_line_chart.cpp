#include "app/ui/widgets/mini_line_chart.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygonF>
#include <QRgba64>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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
// bar, more than half of a ten-year chart's repaint; instead every pixel is blended once, without
// antialiasing, at the strength its layers add up to (1 - 0.25^depth), which gives the same
// pixels to within the rounding of the layers.
constexpr int OUTLINE_DEPTHS = 8; // beyond this the layers differ from the outline by under 1/65,000

std::array<QColor, OUTLINE_DEPTHS + 1> outline_strengths(const QColor& outline) {
    std::array<QColor, OUTLINE_DEPTHS + 1> strength{};
    double uncovered = 1.0;
    for (int depth = 1; depth <= OUTLINE_DEPTHS; ++depth) {
        uncovered *= 0.25;
        strength[static_cast<std::size_t>(depth)] = outline;
        strength[static_cast<std::size_t>(depth)].setAlphaF(static_cast<float>(1.0 - uncovered));
    }
    return strength;
}

// The raster engine blends a solid colour one scanline span at a time, and a column run is one
// span per row, so a thousand narrow runs cost far more than their few pixels. The depths are
// laid into one premultiplied image instead, in the very values the solid fill would blend, and
// the image is blended once: the source-over formula is the same, a transparent pixel leaves the
// page as it is, and the runs never overlap, so each pixel gets the fill's own result. Only a
// raster painter at whole-pixel positions takes this way; any other paints the runs.
bool paint_depths_as_image(QPainter& painter, const std::vector<std::uint8_t>& depths, const QRect& area,
                           const std::array<QColor, OUTLINE_DEPTHS + 1>& strength) {
    const QTransform transform = painter.deviceTransform();
    const bool whole_pixels = transform.type() <= QTransform::TxTranslate &&
                              transform.dx() == std::floor(transform.dx()) &&
                              transform.dy() == std::floor(transform.dy());
    if (painter.paintEngine() == nullptr || painter.paintEngine()->type() != QPaintEngine::Raster ||
        !whole_pixels || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter.opacity() != 1.0)
        return false;
    std::array<QRgb, OUTLINE_DEPTHS + 1> premultiplied{};
    for (int depth = 1; depth <= OUTLINE_DEPTHS; ++depth)
        premultiplied[static_cast<std::size_t>(depth)] =
            qPremultiply(strength[static_cast<std::size_t>(depth)].rgba64()).toArgb32();
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return false;
    const auto width = static_cast<std::size_t>(area.width());
    for (int row = 0; row < area.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(row));
        const std::uint8_t* depth = depths.data() + static_cast<std::size_t>(row) * width;
        for (std::size_t column = 0; column < width; ++column)
            line[column] = premultiplied[std::min<std::size_t>(depth[column], OUTLINE_DEPTHS)];
    }
    painter.drawImage(area.topLeft(), layer);
    return true;
}

void paint_outline_only_bars(QPainter& painter, const std::vector<kc::VolumeBar>& bars, const QColor& outline) {
    int left = 0;
    int top = 0;
    int right = -1; // last column covered
    int bottom = 0; // first row below
    bool any = false;
    for (const kc::VolumeBar& bar : bars) {
        if (bar.rect.width != 0 || bar.rect.height <= 0)
            continue;
        const int bar_bottom = bar.rect.top + bar.rect.height;
        left = any ? std::min(left, bar.rect.left - 1) : bar.rect.left - 1;
        right = any ? std::max(right, bar.rect.left) : bar.rect.left;
        top = any ? std::min(top, bar.rect.top) : bar.rect.top;
        bottom = any ? std::max(bottom, bar_bottom) : bar_bottom;
        any = true;
    }
    if (!any)
        return;
    const QRect area(left, top, right - left + 1, bottom - top);
    const auto width = static_cast<std::size_t>(area.width());
    // Each bar covers the column on either side of its line over its own rows.
    std::vector<std::uint8_t> depths(width * static_cast<std::size_t>(area.height()), 0);
    for (const kc::VolumeBar& bar : bars) {
        if (bar.rect.width != 0 || bar.rect.height <= 0)
            continue;
        const auto column = static_cast<std::size_t>(bar.rect.left - 1 - left);
        for (int row = bar.rect.top - top; row < bar.rect.top + bar.rect.height - top; ++row) {
            std::uint8_t* at = depths.data() + static_cast<std::size_t>(row) * width + column;
            at[0] = static_cast<std::uint8_t>(std::min(at[0] + 1, OUTLINE_DEPTHS));
            at[1] = static_cast<std::uint8_t>(std::min(at[1] + 1, OUTLINE_DEPTHS));
        }
    }

    const std::array<QColor, OUTLINE_DEPTHS + 1> strength = outline_strengths(outline);
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!paint_depths_as_image(painter, depths, area, strength)) {
        // One fill per run of equal depth down each column.
        for (std::size_t column = 0; column < width; ++column) {
            for (int row = 0; row < area.height();) {
                const std::uint8_t depth = depths[static_cast<std::size_t>(row) * width + column];
                int end = row + 1;
                while (end < area.height() && depths[static_cast<std::size_t>(end) * width + column] == depth)
                    ++end;
                if (depth > 0)
                    painter.fillRect(QRect(left + static_cast<int>(column), top + row, 1, end - row),
                                     strength[depth]);
                row = end;
            }
        }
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
