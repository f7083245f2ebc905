#pragma once
// The rules every window handler keeps.
//
// An exception must never leave a slot, a timer callback, a posted callable or a view entry into
// the event loop: Qt does not support it and the process would end. `guarded` runs the handler,
// and an error ends that handler only; its type name and redacted message go to the debug log.
//
// Text from outside (providers, the SEC, files, the user) reaches labels and message boxes only
// as plain text, and tooltips only through Qt::convertFromPlainText, so markup in a company name
// or a provider message is shown, never interpreted.
#include "app/adapters/qt_schedule.h"

#include <QLabel>
#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kelvoro::ui {

// Records a handler failure (debug level, redacted). Also used by tests to count failures.
void report_handler_failure(std::string_view where, const std::exception* error) noexcept;
// The number of handler failures reported so far in this process (tests read it).
long handler_failure_count() noexcept;

// Runs `fn` now; an exception ends it here. Returns true when it completed.
template <class Fn>
bool run_guarded(std::string_view where, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (const std::exception& error) {
        report_handler_failure(where, &error);
    } catch (...) {
        report_handler_failure(where, nullptr);
    }
    return false;
}

// A callable that runs `fn` under run_guarded: for connections, timers and posted callables.
template <class Fn>
auto guarded(const char* where, Fn fn) {
    // Signals may carry more arguments than the handler takes (QTimer's private tag): those
    // are dropped, as Qt does for functors.
    return [where, fn = std::move(fn)](auto&&... args) mutable noexcept {
        run_guarded(where, [&] {
            if constexpr (std::is_invocable_v<Fn&, decltype(args)...>)
                fn(std::forward<decltype(args)>(args)...);
            else
                fn();
        });
    };
}

// The same for a std::function (the wrapper the adapters accept).
std::function<void()> guarded_function(const char* where, std::function<void()> fn);

using adapters::clamp_timer_ms;

// Outside text for a label: plain text, never rich text.
void set_plain_text(QLabel* label, const QString& text);
QLabel* plain_label(const QString& text, QWidget* parent = nullptr);
// Outside text for a tooltip.
QString plain_tooltip(const QString& text);

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string utf8(const QString& text) { return text.toStdString(); }

} // namespace kelvoro::ui
