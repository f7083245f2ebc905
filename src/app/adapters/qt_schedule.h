#pragma once
// core::ScheduleFn over the toolkit's single-shot timers, for code below the window that must
// run something later on the GUI thread (the runtime's reconnect and poll timers).
#include "app/core/clock.h"

#include <QObject>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kelvoro::adapters {

// Every millisecond count handed to a toolkit timer passes through this: QTimer takes an int,
// and a larger or negative count converted to int is undefined.
constexpr int clamp_timer_ms(std::int64_t ms) {
    if (ms <= 0)
        return 0;
    if (ms >= INT_MAX)
        return INT_MAX;
    return static_cast<int>(ms);
}

// Not-a-number gives 0; the fraction is cut off.
inline int clamp_timer_ms(double ms) {
    if (std::isnan(ms) || ms <= 0)
        return 0;
    if (ms >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(ms);
}

// Called with the callback to run; lets the caller guard it (the window's `guarded`).
using CallbackWrapper = std::function<std::function<void()>(std::function<void()>)>;

// A schedule whose timers belong to `context`: when it is destroyed, pending callbacks never
// run. Call it on the context's thread only. `wrap` (optional) wraps each callback before it is
// armed, so a throwing callback can be caught at the timer boundary.
core::ScheduleFn qt_schedule(QObject* context, CallbackWrapper wrap = {});

} // namespace kelvoro::adapters
