#pragma once
// Injected clocks and scheduling seams: services take these in their constructors so that
// tests drive time by hand (tests/support/fake_clock.h).
#include "app/core/time.h"

#include <chrono>
#include <functional>

namespace kelvoro::core {

using MonotonicTime = std::chrono::steady_clock::time_point;

class UtcClock {
public:
    virtual ~UtcClock() = default;
    virtual UtcTime now() const = 0;
};

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual MonotonicTime now() const = 0;
};

// Blocks the calling thread; tests replace it with one that advances a fake clock.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class SystemUtcClock final : public UtcClock {
public:
    UtcTime now() const override;
};

class SystemMonotonicClock final : public MonotonicClock {
public:
    MonotonicTime now() const override;
};

class SystemSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::nanoseconds duration) override;
};

// Process-wide instances of the real clocks (stateless, so sharing them is harmless).
const UtcClock& system_utc_clock();
const MonotonicClock& system_monotonic_clock();
Sleeper& system_sleeper();

// schedule(delay, callback): run callback once on the owner thread after delay.
using ScheduleFn = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
// post_to_owner(callback): run callback on the owner (GUI) thread as soon as it can.
using PostFn = std::function<void(std::function<void()>)>;

} // namespace kelvoro::core
