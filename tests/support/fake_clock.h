#pragma once
// Hand-driven time for tests: clocks that move only when told, a sleeper that moves them, and a
// scheduler that runs `schedule(delay, callback)` work when the test advances time.
// Everything here is thread-safe, so a fake may be shared with code running on worker threads;
// callbacks always run on the thread that advances or drains, never under an internal lock.
#include "app/core/clock.h"
#include "app/core/time.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kelvoro::fakes {

// 2026-12-14T18:05:09+00:00, a Monday during the regular session in New York.
inline constexpr core::UtcTime DEFAULT_FAKE_UTC{core::Microseconds{1'797'271'509'000'000LL}};

class FakeUtcClock final : public core::UtcClock {
public:
    explicit FakeUtcClock(core::UtcTime start = DEFAULT_FAKE_UTC) : _now(start) {}

    core::UtcTime now() const override;
    void set(core::UtcTime t);
    // Rounded down to whole microseconds, like the real clock.
    void advance(std::chrono::nanoseconds d);

private:
    mutable std::mutex _mutex;
    core::UtcTime _now;
};

class FakeMonotonicClock final : public core::MonotonicClock {
public:
    // Starts well away from the clock's epoch so that a default time_point never equals "now".
    explicit FakeMonotonicClock(core::MonotonicTime start = core::MonotonicTime{std::chrono::hours{1000}})
        : _now(start) {}

    core::MonotonicTime now() const override;
    void advance(std::chrono::nanoseconds d);

private:
    mutable std::mutex _mutex;
    core::MonotonicTime _now;
};

// Records each requested sleep and advances the monotonic clock (and the UTC clock when given)
// by it instead of blocking.
class FakeSleeper final : public core::Sleeper {
public:
    explicit FakeSleeper(FakeMonotonicClock& clock, FakeUtcClock* utc = nullptr) : _clock(clock), _utc(utc) {}

    void sleep_for(std::chrono::nanoseconds duration) override;
    std::vector<std::chrono::nanoseconds> sleeps() const;
    std::chrono::nanoseconds total() const;

private:
    FakeMonotonicClock& _clock;
    FakeUtcClock* _utc;
    mutable std::mutex _mutex;
    std::vector<std::chrono::nanoseconds> _sleeps;
};

// Stands in for the owner thread's timers and event queue. schedule_fn() queues callbacks with
// a due time on the scheduler's own monotonic clock; advance() moves that clock and runs what
// falls due, in due order (ties in scheduling order), including work scheduled by the callbacks
// themselves within the advanced span. post_fn() queues callbacks that run_posted() drains.
class ManualScheduler {
public:
    // Uses `clock` when given (shared with the code under test), else a clock of its own.
    explicit ManualScheduler(FakeMonotonicClock* clock = nullptr);
    ManualScheduler(const ManualScheduler&) = delete;
    ManualScheduler& operator=(const ManualScheduler&) = delete;

    core::ScheduleFn schedule_fn();
    core::PostFn post_fn();
    void schedule(std::chrono::milliseconds delay, std::function<void()> callback);
    void post(std::function<void()> callback);

    // Moves the clock forward by d, running every callback due by the new time; returns how many ran.
    std::size_t advance(std::chrono::nanoseconds d);
    // Runs what is due now without moving the clock.
    std::size_t run_due();
    // Advances to the next due time and runs it (and anything due with it); 0 when none is queued.
    std::size_t run_next();
    // Runs posted callbacks until none is left (also those posted while draining).
    std::size_t run_posted();

    std::size_t scheduled_count() const;
    std::size_t posted_count() const;
    // Every delay ever requested through schedule, in order.
    std::vector<std::chrono::milliseconds> requested_delays() const;
    const FakeMonotonicClock& clock() const { return *_clock; }

private:
    struct Entry {
        core::MonotonicTime due;
        std::uint64_t sequence;
        std::function<void()> callback;
    };
    bool _pop_due(core::MonotonicTime now, std::function<void()>& out);

    FakeMonotonicClock _own_clock;
    FakeMonotonicClock* _clock;
    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
    std::vector<std::function<void()>> _posted;
    std::vector<std::chrono::milliseconds> _delays;
    std::uint64_t _sequence = 0;
};

} // namespace kelvoro::fakes
