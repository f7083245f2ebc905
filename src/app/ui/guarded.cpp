#include "app/ui/guarded.h"

#include "app/security/redaction.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLoggingCategory>
#include <QMargins>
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
// few widths, keyed on everything the label's own answer depends on, and dropped whenever the
// font, style or contents margins may have changed, so the heights are the label's own.
class PlainLabel final : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override {
        if (text().isEmpty()) {
            return QLabel::heightForWidth(width);  // a picture, or nothing: cheap either way
        }
        const Key key{width,        text(),          font(),        textFormat(), alignment(),
                      wordWrap(),   margin(),        indent(),      contentsMargins()};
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
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::PolishRequest:
        case QEvent::Polish:
        case QEvent::ContentsRectChange:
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
        bool operator==(const Key& other) const {
            return width == other.width && wrap == other.wrap && margin == other.margin &&
                   indent == other.indent && format == other.format && alignment == other.alignment &&
                   contents == other.contents && text == other.text && font == other.font;
        }
    };
    struct Entry {
        Key key;
        int height = 0;
        bool valid = false;
    };
    mutable std::array<Entry, 4> _heights{};
    mutable std::size_t _next = 0;
};

} // namespace

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new PlainLabel(parent);
    set_plain_text(label, text);
    return label;
}

QString plain_tooltip(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }

} // namespace kelvoro::ui
