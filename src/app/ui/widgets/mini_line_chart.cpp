#include "app/ui/widgets/mini_line_chart.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QRgba64>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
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
bool paints_images_exactly(const QPainter& painter) {
    const QTransform transform = painter.deviceTransform();
    const bool whole_pixels = transform.type() <= QTransform::TxTranslate &&
                              transform.dx() == std::floor(transform.dx()) &&
                              transform.dy() == std::floor(transform.dy());
    return painter.paintEngine() != nullptr && painter.paintEngine()->type() == QPaintEngine::Raster &&
           whole_pixels && painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
           painter.opacity() == 1.0;
}

QImage depths_image(const std::vector<std::uint8_t>& depths, const QSize& size,
                    const std::array<QColor, OUTLINE_DEPTHS + 1>& strength) {
    std::array<QRgb, OUTLINE_DEPTHS + 1> premultiplied{};
    for (int depth = 1; depth <= OUTLINE_DEPTHS; ++depth)
        premultiplied[static_cast<std::size_t>(depth)] =
            qPremultiply(strength[static_cast<std::size_t>(depth)].rgba64()).toArgb32();
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return layer;
    const auto width = static_cast<std::size_t>(size.width());
    for (int row = 0; row < size.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(row));
        const std::uint8_t* depth = depths.data() + static_cast<std::size_t>(row) * width;
        for (std::size_t column = 0; column < width; ++column)
            line[column] = premultiplied[std::min<std::size_t>(depth[column], OUTLINE_DEPTHS)];
    }
    return layer;
}

// The outlines of the bars of no width, laid out for painting.
struct OutlineOnlyBars {
    QRect area;
    std::vector<std::uint8_t> depths; // one per pixel of area, row by row
    std::array<QColor, OUTLINE_DEPTHS + 1> strength{};
    QImage image; // made by the caller that paints it as one image
};

std::optional<OutlineOnlyBars> outline_only_bars(const std::vector<kc::VolumeBar>& bars,
                                                 const QColor& outline) {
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
        return std::nullopt;
    OutlineOnlyBars laid;
    laid.area = QRect(left, top, right - left + 1, bottom - top);
    const auto width = static_cast<std::size_t>(laid.area.width());
    // Each bar covers the column on either side of its line over its own rows.
    laid.depths.assign(width * static_cast<std::size_t>(laid.area.height()), 0);
    for (const kc::VolumeBar& bar : bars) {
        if (bar.rect.width != 0 || bar.rect.height <= 0)
            continue;
        const auto column = static_cast<std::size_t>(bar.rect.left - 1 - left);
        for (int row = bar.rect.top - top; row < bar.rect.top + bar.rect.height - top; ++row) {
            std::uint8_t* at = laid.depths.data() + static_cast<std::size_t>(row) * width + column;
            at[0] = static_cast<std::uint8_t>(std::min(at[0] + 1, OUTLINE_DEPTHS));
            at[1] = static_cast<std::uint8_t>(std::min(at[1] + 1, OUTLINE_DEPTHS));
        }
    }
    laid.strength = outline_strengths(outline);
    return laid;
}

void paint_outline_only_bars(QPainter& painter, const OutlineOnlyBars& laid) {
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Made once by the caller when several painters lay the same image.
    const QImage image = !paints_images_exactly(painter) ? QImage()
                         : laid.image.isNull() ? depths_image(laid.depths, laid.area.size(), laid.strength)
                                               : laid.image;
    if (!image.isNull()) {
        painter.drawImage(laid.area.topLeft(), image);
    } else {
        // One fill per run of equal depth down each column.
        const QRect& area = laid.area;
        const auto width = static_cast<std::size_t>(area.width());
        for (std::size_t column = 0; column < width; ++column) {
            for (int row = 0; row < area.height();) {
                const std::uint8_t depth = laid.depths[static_cast<std::size_t>(row) * width + column];
                int end = row + 1;
                while (end < area.height() &&
                       laid.depths[static_cast<std::size_t>(end) * width + column] == depth)
                    ++end;
                if (depth > 0)
                    painter.fillRect(
                        QRect(area.left() + static_cast<int>(column), area.top() + row, 1, end - row),
                        laid.strength[depth]);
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

namespace {

// How far a primitive's pixels reach beyond its nominal coordinates: half the widest pen with
// its square cap, and the antialiased pixel beside it.
constexpr double REACH = 3.0;

// The columns [from, to) a painter draws into (all of them unless it paints one strip of many).
struct Columns {
    double from = -std::numeric_limits<double>::infinity();
    double to = std::numeric_limits<double>::infinity();

    bool reaches(double left, double right) const { return right + REACH >= from && left - REACH < to; }
};

// The area under the line as far as the columns need it: the line's points from the last one
// left of them to the first one right of them, closed down to the panel's bottom as the whole area
// is. The line runs left to right, so within the columns it is the same shape.
QPolygonF area_within(const std::vector<kc::ChartPoint>& area, const Columns& columns) {
    if (area.size() < 4 || !std::isfinite(columns.from) || !std::isfinite(columns.to))
        return points_of(area);
    const std::size_t points = area.size() - 2; // the line; the two corners on the bottom follow
    std::size_t first = 0;
    while (first + 1 < points && area[first + 1].x < columns.from - REACH)
        ++first;
    std::size_t last = first;
    while (last + 1 < points && area[last].x <= columns.to + REACH)
        ++last;
    if (first == 0 && last + 1 == points)
        return points_of(area);
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(last - first + 3));
    for (std::size_t i = first; i <= last; ++i)
        polygon.append(QPointF(area[i].x, area[i].y));
    const double bottom = area[points].y;
    polygon.append(QPointF(area[last].x, bottom));
    polygon.append(QPointF(area[first].x, bottom));
    return polygon;
}

// Everything between the title and the markers, in the order it always took: the grid, the
// panels' outlines, the series and the volume bars. Only primitives that reach the columns are
// drawn; the painter's clip keeps the rest of the ones drawn out of them.
void paint_plot(QPainter& painter, const kc::ChartLayout& layout, const kc::ChartPalette& palette,
                const QList<QLineF>& segments, const std::optional<OutlineOnlyBars>& outline_bars,
                const Columns& columns) {
    const QRect price = to_qrect(layout.price_panel);
    const QRect volume = to_qrect(layout.volume_panel);
    const QColor outline_colour = over_background(palette.outline, palette.background);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(over_background(palette.grid, palette.background));
    for (const int y : layout.grid_ys)
        painter.drawLine(price.left(), y, price.right(), y);
    for (const int x : layout.grid_xs)
        if (columns.reaches(x, x))
            painter.drawLine(x, price.top(), x, price.bottom());
    painter.setPen(outline_colour);
    painter.drawRect(price);
    painter.drawRect(volume);

    if (layout.candlestick_ready) {
        for (const kc::CandleShape& candle : layout.candles) {
            if (!columns.reaches(std::min(candle.x, candle.body.left),
                                 std::max(candle.x, candle.body.right())))
                continue;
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
        painter.drawPolygon(area_within(layout.area, columns));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        // One segment per pair of points: the square caps cover the joints as the polyline's joins
        // would, and the toolkit strokes separate segments several times faster than one long
        // polyline. The points run left to right, so the segments a strip needs are one run.
        painter.setPen(QPen(line_colour, kc::LINE_WIDTH));
        qsizetype first = 0;
        while (first < segments.size() && segments[first].x2() + REACH < columns.from)
            ++first;
        qsizetype last = first;
        while (last < segments.size() && segments[last].x1() - REACH < columns.to)
            ++last;
        if (last > first)
            painter.drawLines(segments.constData() + first, static_cast<int>(last - first));
        const QColor tick_colour = to_qcolor(kc::RANGE_TICK_COLOUR);
        for (const kc::RangeTick& tick : layout.range_ticks)
            if (columns.reaches(tick.x, tick.x))
                painter.fillRect(stroked_line(tick.x, tick.y_high, tick.x, tick.y_low, kc::TICK_WIDTH),
                                 tick_colour);
    }

    if (outline_bars)
        paint_outline_only_bars(painter, *outline_bars);
    painter.setPen(outline_colour);
    for (const kc::VolumeBar& bar : layout.volume_bars) {
        if (bar.rect.width == 0 || !columns.reaches(bar.rect.left, bar.rect.left + bar.rect.width))
            continue;
        painter.setBrush(to_qcolor(bar.fill));
        painter.drawRect(to_qrect(bar.rect));
    }
}

// The plot of a long series is most of a repaint, and one core takes longer than a frame over
// ten years of bars. It is painted in side-by-side strips by several threads at once into an
// image of the plot's area, which is then laid on the chart. Each strip is painted on an image of
// its own, starting as the background the chart was filled with, by a painter that draws every
// primitive reaching those columns in the same order and at the same positions, so each pixel is
// blended exactly as by one painter; the strip's columns are then copied into the plot's image,
// which is opaque throughout and replaces the same pixels when laid on. Texts stay on the caller's
// painter: the title is left out of the image's area, and markers and labels come after it.
constexpr int MAX_PAINTERS = 4;
constexpr std::size_t STRIP_MINIMUM_PRIMITIVES = 1200; // under this one painter is as quick
constexpr int STRIPS_PER_PAINTER = 2;
constexpr int STRIP_MINIMUM_WIDTH = 64;
constexpr int STRIP_OVERLAP = 8;

// Runs the caller's work on a pool thread. The work is reached through a pointer published
// with release order, so everything the caller made before is seen by the helper (the pool's
// own hand-over is invisible to the thread checker).
class StripHelper final : public QRunnable {
public:
    explicit StripHelper(const std::function<void()>* work) {
        setAutoDelete(true);
        _work.store(work, std::memory_order_release);
    }
    void run() override { (*_work.load(std::memory_order_acquire))(); }

private:
    std::atomic<const std::function<void()>*> _work{nullptr};
};

QThreadPool* strip_pool() {
    // Owned by the application, so its threads are joined before the application goes; a later
    // application makes a new one. Made and used on the application's thread only: a chart
    // painted on another paints on one painter.
    static QPointer<QThreadPool> pool;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread())
        return nullptr;
    if (pool.isNull()) {
        pool = new QThreadPool(application);
        pool->setObjectName(QStringLiteral("chart strips"));
        pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 0, MAX_PAINTERS - 1));
    }
    return pool.data();
}

// The pixels the plot's primitives can reach, as computed.
QRect plot_reach(const kc::ChartLayout& layout) {
    double left = std::min(layout.price_panel.left, layout.volume_panel.left);
    double right = std::max(layout.price_panel.right() + 1, layout.volume_panel.right() + 1);
    double top = std::min(layout.price_panel.top, layout.volume_panel.top);
    double bottom = std::max(layout.price_panel.bottom() + 1, layout.volume_panel.bottom() + 1);
    const auto take = [&](double x0, double y0, double x1, double y1) {
        left = std::min({left, x0, x1});
        right = std::max({right, x0, x1});
        top = std::min({top, y0, y1});
        bottom = std::max({bottom, y0, y1});
    };
    for (const kc::ChartPoint& point : layout.area)
        take(point.x, point.y, point.x, point.y);
    for (const kc::RangeTick& tick : layout.range_ticks)
        take(tick.x, tick.y_high, tick.x, tick.y_low);
    for (const kc::CandleShape& candle : layout.candles) {
        take(candle.x, candle.wick_high_y, candle.x, candle.wick_low_y);
        take(candle.body.left, candle.body.top, candle.body.right() + 1, candle.body.bottom() + 1);
    }
    for (const kc::VolumeBar& bar : layout.volume_bars)
        take(bar.rect.left, bar.rect.top, bar.rect.left + bar.rect.width + 1,
             bar.rect.top + bar.rect.height + 1);
    for (const int x : layout.grid_xs)
        take(x, layout.price_panel.top, x, layout.price_panel.top);
    for (const int y : layout.grid_ys)
        take(layout.price_panel.left, y, layout.price_panel.left, y);
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom))
        return {};
    const auto outward = [](double v) { return static_cast<int>(std::floor(v)); };
    return QRect(QPoint(outward(left - REACH), outward(top - REACH)),
                 QPoint(outward(right + REACH) + 1, outward(bottom + REACH) + 1));
}

std::size_t primitive_count(const kc::ChartLayout& layout) {
    return layout.line.size() + layout.range_ticks.size() + layout.candles.size() + layout.volume_bars.size();
}

bool paint_plot_in_strips(QPainter& painter, const kc::ChartLayout& layout, const kc::ChartPalette& palette,
                          const QList<QLineF>& segments, std::optional<OutlineOnlyBars>& outline_bars,
                          const QRect& title_box, int painters) {
    if (painters < 2 || primitive_count(layout) < STRIP_MINIMUM_PRIMITIVES ||
        palette.background.alpha != 255 || !paints_images_exactly(painter))
        return false;
    QPaintDevice* device = painter.paintEngine()->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image || device->devicePixelRatio() != 1.0)
        return false;
    const QImage::Format format = static_cast<QImage*>(device)->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QRect area = plot_reach(layout).intersected(painter.window());
    if (area.isEmpty() || area.intersects(title_box))
        return false;
    const int strips = std::min(painters * STRIPS_PER_PAINTER, area.width() / STRIP_MINIMUM_WIDTH);
    QThreadPool* pool = strip_pool();
    if (strips < 2 || pool == nullptr)
        return false;
    QImage plot(area.size(), format);
    if (plot.isNull())
        return false;
    plot.fill(to_qcolor(palette.background));
    if (outline_bars)
        outline_bars->image =
            depths_image(outline_bars->depths, outline_bars->area.size(), outline_bars->strength);

    // Taken once here: bits() on a shared image counts a detach, which the strips must not race on.
    uchar* const pixels = plot.bits();
    // A strip that could not be painted (no memory for its image, a painter that threw) leaves the
    // plot to one painter: nothing of it has reached the chart yet.
    std::atomic<bool> failed{false};
    const QColor background = to_qcolor(palette.background);
    const auto paint_strip = [&](int strip) {
        const int from = area.width() * strip / strips;
        const int to = area.width() * (strip + 1) / strips;
        // The toolkit clips a stroke's geometry at the device's edge, which moves the pixels beside
        // that edge by a level or two; a strip is painted wider than it is kept, so that its edges
        // lie in pixels no one keeps.
        const int left = std::max(0, from - STRIP_OVERLAP);
        const int right = std::min(area.width(), to + STRIP_OVERLAP);
        QImage part_image(right - left, plot.height(), format);
        if (part_image.isNull()) {
            failed.store(true);
            return;
        }
        part_image.fill(background);
        {
            QPainter part(&part_image);
            part.translate(-(area.left() + left), -area.top());
            part.setRenderHint(QPainter::Antialiasing, true);
            paint_plot(part, layout, palette, segments, outline_bars,
                       Columns{.from = static_cast<double>(area.left() + left),
                               .to = static_cast<double>(area.left() + right)});
        }
        const int bytes = 4;
        for (int row = 0; row < plot.height(); ++row)
            std::memcpy(pixels + static_cast<qsizetype>(row) * plot.bytesPerLine() +
                            static_cast<qsizetype>(from) * bytes,
                        part_image.constScanLine(row) + static_cast<qsizetype>(from - left) * bytes,
                        static_cast<std::size_t>(to - from) * bytes);
    };
    // The plot is not equally busy across: a steep stretch of the line has many more pixels. Each
    // painter takes the next strip as it gets free, so none waits on another's long one.
    std::atomic<int> next{0};
    const auto paint_strips = [&] {
        for (int strip = next.fetch_add(1); strip < strips; strip = next.fetch_add(1))
            paint_strip(strip);
    };
    // A standard latch, not the toolkit's semaphore: the thread checker sees its ordering, so the
    // strips' reads of this frame's data are known to end before the frame does.
    std::latch finished(painters - 1);
    const std::function<void()> help = [&] {
        // The caller waits for every helper: a failing one still reports back.
        try {
            paint_strips();
        } catch (...) {
            failed.store(true);
        }
        finished.count_down();
    };
    for (int helper = 1; helper < painters; ++helper) {
        auto* runnable = new StripHelper(&help);
        if (!pool->tryStart(runnable)) {
            delete runnable;
            finished.count_down();
        }
    }
    // Nor does the caller leave while a helper still reads this frame's data.
    try {
        paint_strips();
    } catch (...) {
        failed.store(true);
    }
    finished.wait();
    if (failed.load())
        return false;
    painter.drawImage(area.topLeft(), plot);
    return true;
}

QRect text_box(const kc::ChartText& text, const QFont& font) {
    if (text.text.empty())
        return {};
    const QFontMetrics metrics(font);
    const QRect ink = metrics.boundingRect(QString::fromStdString(text.text));
    const int advance = metrics.horizontalAdvance(QString::fromStdString(text.text));
    return QRect(QPoint(text.x + std::min(0, ink.left()),
                        text.baseline - std::max(metrics.ascent(), -ink.top())),
                 QPoint(text.x + std::max(advance, ink.right() + 1),
                        text.baseline + std::max(metrics.descent(), ink.bottom() + 1)))
        .adjusted(-2, -2, 2, 2);
}

} // namespace

int chart_plot_painters() {
    QThreadPool* pool = strip_pool();
    return pool == nullptr ? 1 : pool->maxThreadCount() + 1;
}

void paint_chart_layout(QPainter& painter, const kc::ChartLayout& layout, const kc::ChartPalette& palette,
                        const QString& empty_text, const QFont& font) {
    paint_chart_layout(painter, layout, palette, empty_text, font, chart_plot_painters());
}

void paint_chart_layout(QPainter& painter, const kc::ChartLayout& layout, const kc::ChartPalette& palette,
                        const QString& empty_text, const QFont& font, int painters) {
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

    const QColor outline_colour = over_background(palette.outline, palette.background);
    const QList<QLineF> segments = layout.candlestick_ready ? QList<QLineF>() : segments_of(layout.line);
    std::optional<OutlineOnlyBars> outline_bars = outline_only_bars(layout.volume_bars, outline_colour);
    if (!paint_plot_in_strips(painter, layout, palette, segments, outline_bars, text_box(layout.title, font),
                              painters))
        paint_plot(painter, layout, palette, segments, outline_bars, Columns{});

    const QRect price = to_qrect(layout.price_panel);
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
