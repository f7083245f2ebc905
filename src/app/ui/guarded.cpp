#include "app/ui/guarded.h"

#include "app/security/redaction.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLoggingCategory>
#include <QMargins>
#include <QStyle>
#include <QTextDocument>

#include <array>
#include <atomic>
#include <cstdlib>
#include <typeinfo>

#include <cxxabi.h>

namespace kelvoro::ui {

namespace {

Q_LOGGING_CATEGORY(lcHandlers, "kelvoro.ui.handlers")

std::atomic<long> g_failures{0};

std::string type_name_of(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    return name;
}

} // namespace

void report_handler_failure(std::string_view where, const std::exception* error) noexcept {
    g_failures.fetch_add(1, std::memory_order_relaxed);
    try {
        const std::string type = error ? type_name_of(*error) : std::string("unknown exception");
        const std::string message = error ? security::redact_secrets(error->what()) : std::string();
        qCDebug(lcHandlers).noquote() << "handler" << qs(where) << "ended by" << qs(type) << qs(message);
    } catch (...) {
    }
}

long handler_failure_count() noexcept { return g_failures.load(std::memory_order_relaxed); }

std::function<void()> guarded_function(const char* where, std::function<void()> fn) {
    return [where, fn = std::move(fn)] {
        run_guarded(where, [&] {
            if (fn)
                fn();
        });
    };
}

void set_plain_text(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

namespace {

// A word-wrapped label is asked its height for a width many times over while nested layouts
// settle (some twenty times per label before a page's first paint), and each answer lays the
// text out again: most of the labels' share of a first paint. The answers are kept for the last
// few widths (a page's layouts ask up to seven per label), keyed on everything the label's own
// answer depends on: text, font, format, alignment, margins, frame and minimum size. The key
// already follows every style, font and margin change, so the answers outlive the events that
// bring none (a widget's polish, and a font propagated again unchanged, which each label meets
// several times before the first paint); they are dropped only where the same key may lay out
// otherwise: another layout direction, screen or set of application fonts.
// A label of one unwrapped line is laid out three times by QLabel whenever its hints are asked
// after a change (its size hint, its one-line height and its narrowest width, all the same size
// for such a line): it is measured once, with QLabel's own arithmetic, and the answer is kept
// until anything it depends on changes (a theme brings another font). Rich or empty text is
// left to QLabel.
class PlainLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        if (!_single_line())
            return QLabel::sizeHint();
        ensurePolished();
        LineKey key{text(),      font(),   contentsMargins(), minimumSize(),
                    alignment(), margin(), indent(),          frameWidth()};
        if (!_line_measured || key != _line_key) {
            _line_key = std::move(key);
            _line_size = _measure_line();
            _line_measured = true;
        }
        return _line_size;
    }

    QSize minimumSizeHint() const override { return _single_line() ? sizeHint() : QLabel::minimumSizeHint(); }

    int heightForWidth(int width) const override {
        if (text().isEmpty()) {
            return QLabel::heightForWidth(width);  // a picture, or nothing: cheap either way
        }
        const Key key{width,        text(),   font(),   textFormat(),      alignment(),
                      wordWrap(),   margin(), indent(), contentsMargins(), frameWidth(),
                      minimumSize()};
        for (const Entry& entry : _heights) {
            if (entry.valid && entry.key == key) {
                return entry.height;
            }
        }
        Entry& slot = _heights[_next];
        _next = (_next + 1) % _heights.size();
        slot = Entry{key, QLabel::heightForWidth(width), true};
        return slot.height;
    }

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::ApplicationFontChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ScreenChangeInternal:
            for (Entry& entry : _heights) {
                entry.valid = false;
            }
            break;
        default:
            break;
        }
        return QLabel::event(event);
    }

private:
    struct LineKey {
        QString text;
        QFont font;
        QMargins contents;
        QSize minimum;
        Qt::Alignment alignment;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        bool operator==(const LineKey& other) const {
            return margin == other.margin && indent == other.indent && frame == other.frame &&
                   alignment == other.alignment && contents == other.contents && minimum == other.minimum &&
                   text == other.text && font == other.font;
        }
    };

    bool _single_line() const { return textFormat() == Qt::PlainText && !wordWrap() && !text().isEmpty(); }

    // QLabel's own arithmetic for a text label without a text control.
    QSize _measure_line() const {
        const QFontMetrics metrics = fontMetrics();
        const Qt::LayoutDirection direction =
            _line_key.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        const int align =
            static_cast<int>(QStyle::visualAlignment(direction, _line_key.alignment)) | Qt::TextExpandTabs;
        int horizontal = 2 * _line_key.margin;
        int vertical = horizontal;
        int effective_indent = _line_key.indent;
        if (effective_indent < 0 && _line_key.frame)
            effective_indent = metrics.horizontalAdvance(QLatin1Char('x')) - 2 * _line_key.margin;
        if (effective_indent > 0) {
            if (align & (Qt::AlignLeft | Qt::AlignRight))
                horizontal += effective_indent;
            if (align & (Qt::AlignTop | Qt::AlignBottom))
                vertical += effective_indent;
        }
        // The frame lies outside the contents margins and QLabel adds it on both sides.
        const QSize contents(_line_key.contents.left() + _line_key.contents.right() + 2 * _line_key.frame,
                             _line_key.contents.top() + _line_key.contents.bottom() + 2 * _line_key.frame);
        int width = _line_key.minimum.width() > 0 ? _line_key.minimum.width() : 2000;
        width -= horizontal + contents.width();
        const QRect bounds = metrics.boundingRect(
            0, 0, width, 2000, align & ~(Qt::AlignVCenter | Qt::AlignHCenter), _line_key.text);
        return (QSize(bounds.width() + horizontal, bounds.height() + vertical) + contents)
            .expandedTo(_line_key.minimum);
    }

    struct Key {
        int width = 0;
        QString text;
        QFont font;
        Qt::TextFormat format = Qt::PlainText;
        Qt::Alignment alignment;
        bool wrap = false;
        int margin = 0;
        int indent = 0;
        QMargins contents;
        int frame = 0;
        QSize minimum;
        bool operator==(const Key& other) const {
            return width == other.width && wrap == other.wrap && margin == other.margin &&
                   indent == other.indent && frame == other.frame && minimum == other.minimum &&
                   format == other.format && alignment == other.alignment && contents == other.contents &&
                   text == other.text && font == other.font;
        }
    };
    struct Entry {
        Key key;
        int height = 0;
        bool valid = false;
    };
    mutable std::array<Entry, 8> _heights{};
    mutable std::size_t _next = 0;
    mutable LineKey _line_key;
    mutable QSize _line_size;
    mutable bool _line_measured = false;
};

} // namespace

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new PlainLabel(parent);
    set_plain_text(label, text);
    return label;
}

QString plain_tooltip(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }

} // namespace kelvoro::ui
