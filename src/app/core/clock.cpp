/*
 * Backs the injected time interfaces with the standard library's clocks and thread sleep, and
 * hands out one shared instance of each.
 */
#include "app/core/clock.h"

#include <thread>

namespace kelvoro::core {

UtcTime SystemUtcClock::now() const {
    return std::chrono::floor<Microseconds>(std::chrono::system_clock::now());
}

MonotonicTime SystemMonotonicClock::now() const {
    return std::chrono::steady_clock::now();
}

void SystemSleeper::sleep_for(std::chrono::nanoseconds duration) {
    // Zero and negative durations return at once, without calling into the thread library.
    if (duration > std::chrono::nanoseconds::zero())
        std::this_thread::sleep_for(duration);
}

const UtcClock& system_utc_clock() {
    static const SystemUtcClock clock;
    return clock;
}

const MonotonicClock& system_monotonic_clock() {
    static const SystemMonotonicClock clock;
    return clock;
}

Sleeper& system_sleeper() {
    static SystemSleeper sleeper;
    return sleeper;
}

} // namespace kelvoro::core
