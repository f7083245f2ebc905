/*
 * Implements simulated time, where a clock moves by explicit calls and a sleep is logged and added
 * to the clocks. The scheduler keeps callbacks with due times: _pop_due picks one, run_due repeats
 * that until nothing is due, and advance and run_next decide how far to move the clock around
 * run_due. Posted callbacks wait in a separate queue without due times. Each object guards its
 * state with its own mutex and releases it before calling another clock or a callback.
 */
#include "support/fake_clock.h"

#include <algorithm>
#include <utility>

namespace kelvoro::fakes {

core::UtcTime FakeUtcClock::now() const {
    std::lock_guard lock(_mutex);
    return _now;
}

void FakeUtcClock::set(core::UtcTime t) {
    std::lock_guard lock(_mutex);
    _now = t;
}

void FakeUtcClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(_mutex);
    // The fraction is dropped on each call, not carried over: 1500 ns adds 1 us, and two calls of
    // 600 ns add nothing. Negative values also round down, so -1 ns moves the clock back 1 us.
    _now += std::chrono::floor<core::Microseconds>(d);
}

core::MonotonicTime FakeMonotonicClock::now() const {
    std::lock_guard lock(_mutex);
    return _now;
}

void FakeMonotonicClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(_mutex);
    _now += std::chrono::duration_cast<core::MonotonicTime::duration>(d);
}

void FakeSleeper::sleep_for(std::chrono::nanoseconds duration) {
    {
        std::lock_guard lock(_mutex);
        // Logged before the check below, so zero and negative requests show up in sleeps()
        // although they leave the clocks alone.
        _sleeps.push_back(duration);
    }
    if (duration <= std::chrono::nanoseconds::zero())
        return;
    _clock.advance(duration);
    if (_utc != nullptr)
        _utc->advance(duration);
}

std::vector<std::chrono::nanoseconds> FakeSleeper::sleeps() const {
    std::lock_guard lock(_mutex);
    return _sleeps;
}

std::chrono::nanoseconds FakeSleeper::total() const {
    std::lock_guard lock(_mutex);
    std::chrono::nanoseconds sum{0};
    // Negative requests count as zero, matching sleep_for: 5 ms and -2 ms total 5 ms.
    for (const auto d : _sleeps)
        sum += std::max(d, std::chrono::nanoseconds::zero());
    return sum;
}

// _clock may point at this object's own member, which is why copying is ruled out. A clock passed
// in must outlive the scheduler.
ManualScheduler::ManualScheduler(FakeMonotonicClock* clock)
    : _clock(clock != nullptr ? clock : &_own_clock) {}

// The returned function captures a bare `this`, so the scheduler must outlive it; the same holds
// for post_fn().
core::ScheduleFn ManualScheduler::schedule_fn() {
    return [this](std::chrono::milliseconds delay, std::function<void()> callback) {
        schedule(delay, std::move(callback));
    };
}

core::PostFn ManualScheduler::post_fn() {
    return [this](std::function<void()> callback) { post(std::move(callback)); };
}

void ManualScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> callback) {
    // A negative delay becomes due at once, while _delays keeps the value as requested.
    const core::MonotonicTime due = _clock->now() + std::max(delay, std::chrono::milliseconds::zero());
    std::lock_guard lock(_mutex);
    _delays.push_back(delay);
    _entries.push_back({due, _sequence++, std::move(callback)});
}

void ManualScheduler::post(std::function<void()> callback) {
    std::lock_guard lock(_mutex);
    _posted.push_back(std::move(callback));
}

// Moves the callback out and erases its entry under the lock, so the caller can run it unlocked
// and it may schedule more. With (due 10, sequence 0), (due 5, sequence 2) and (due 5, sequence 1)
// at time 10, successive calls yield sequences 1, 2, 0.
bool ManualScheduler::_pop_due(core::MonotonicTime now, std::function<void()>& out) {
    std::lock_guard lock(_mutex);
    auto best = _entries.end();
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->due > now)
            continue;
        if (best == _entries.end() || it->due < best->due ||
            (it->due == best->due && it->sequence < best->sequence))
            best = it;
    }
    if (best == _entries.end())
        return false;
    out = std::move(best->callback);
    _entries.erase(best);
    return true;
}

std::size_t ManualScheduler::run_due() {
    std::size_t ran = 0;
    std::function<void()> callback;
    // The clock is read again on each pass, so work that a callback schedules with no delay runs
    // in this same loop.
    while (_pop_due(_clock->now(), callback)) {
        callback();
        ++ran;
    }
    return ran;
}

std::size_t ManualScheduler::advance(std::chrono::nanoseconds d) {
    // Steps from one due time to the next so that each callback sees the clock at its own due
    // time, and work it schedules inside the span runs too.
    const core::MonotonicTime target =
        _clock->now() + std::chrono::duration_cast<core::MonotonicTime::duration>(d);
    // Overdue work runs first, before the clock moves.
    std::size_t ran = run_due();
    for (;;) {
        core::MonotonicTime next{};
        bool found = false;
        {
            std::lock_guard lock(_mutex);
            for (const auto& e : _entries) {
                // From time 0 with entries due at 10 and 30, advancing by 25 stops at 10, then
                // ends at 25 with the second entry still queued.
                if (e.due <= target && (!found || e.due < next)) {
                    next = e.due;
                    found = true;
                }
            }
        }
        if (!found)
            break;
        // A callback may already have moved the clock past this point; without the check the
        // difference would be negative and turn time back.
        if (next > _clock->now())
            _clock->advance(next - _clock->now());
        ran += run_due();
    }
    if (target > _clock->now())
        _clock->advance(target - _clock->now());
    return ran;
}

std::size_t ManualScheduler::run_next() {
    core::MonotonicTime next{};
    {
        std::lock_guard lock(_mutex);
        if (_entries.empty())
            return 0;
        // Just the due time is taken, since the entries may change once the lock is released;
        // run_due settles the order of ties.
        next = std::min_element(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) {
                   return a.due < b.due;
               })->due;
    }
    if (next > _clock->now())
        _clock->advance(next - _clock->now());
    return run_due();
}

std::size_t ManualScheduler::run_posted() {
    std::size_t ran = 0;
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(_mutex);
            // Swapping the queue out lets callbacks post while the batch runs. If A and B are
            // queued and A posts C, the order is A, B, C.
            batch.swap(_posted);
        }
        if (batch.empty())
            return ran;
        for (auto& callback : batch) {
            callback();
            ++ran;
        }
    }
}

std::size_t ManualScheduler::scheduled_count() const {
    std::lock_guard lock(_mutex);
    return _entries.size();
}

// Callbacks in a batch that run_posted has already taken are not counted.
std::size_t ManualScheduler::posted_count() const {
    std::lock_guard lock(_mutex);
    return _posted.size();
}

std::vector<std::chrono::milliseconds> ManualScheduler::requested_delays() const {
    std::lock_guard lock(_mutex);
    return _delays;
}

} // namespace kelvoro::fakes
