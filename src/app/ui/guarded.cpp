#include "app/ui/guarded.h"

#include "app/security/redaction.h"

#include <QLoggingCategory>
#include <QTextDocument>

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

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    set_plain_text(label, text);
    return label;
}

QString plain_tooltip(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }

} // namespace kelvoro::ui
