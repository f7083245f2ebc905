/*
 * Admits requests to one provider adapter under a limit on concurrent requests, a bounded queue
 * and a least spacing between starts. A call to execute joins the queue, takes a slot, paces its
 * start while holding it, then checks the adapter's rate limit and any hold left by an earlier
 * refusal before it calls the adapter. Quotes go ahead of background work until that work has been
 * passed over too often. One mutex guards the counters and deadlines, one condition variable
 * announces their changes, and the adapter is called without the mutex. The helpers ending in
 * _locked need it held.
 */
#include "app/market_data/execution_gate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvoro::market_data {

namespace {

class SteadyGateClock final : public GateClock {
public:
    core::MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              std::chrono::nanoseconds timeout) override {
        // No predicate is given, so this may return early or for no reason; callers must test
        // their condition again in a loop.
        condition.wait_for(lock, timeout);
    }
};

// Milliseconds rounded to 3 decimals (ties to even).
double rounded_ms(std::chrono::nanoseconds d) {
    // For example, 12.3456 ms becomes 12345.6, rounds to 12346 and returns 12.346.
    const double ms = std::chrono::duration<double, std::milli>(d).count();
    return std::nearbyint(ms * 1000.0) / 1000.0;
}

std::chrono::nanoseconds interval_of(double seconds) {
    if (!(seconds > 0.0)) {
        return std::chrono::nanoseconds::zero();
    }
    // A descriptor is code, not outside input, but a day is far beyond any real spacing and
    // keeps the conversion defined.
    const double bounded = std::min(seconds, 86400.0);
    return std::chrono::nanoseconds{static_cast<std::int64_t>(std::llround(bounded * 1e9))};
}

} // namespace

GateClock& steady_gate_clock() {
    static SteadyGateClock clock;
    return clock;
}

// The descriptor's limits are read once here, so later changes to them would not reach the gate. A
// clock passed in the options is borrowed and must outlive the gate.
ProviderExecutionGate::ProviderExecutionGate(std::shared_ptr<MarketDataAdapter> adapter, GateOptions options)
    : _adapter(std::move(adapter)), _clock(options.clock ? *options.clock : steady_gate_clock()) {
    if (!_adapter) {
        throw std::invalid_argument("Execution gate needs an adapter.");
    }
    const ProviderDescriptor& d = _adapter->descriptor();
    const int concurrency = std::max(1, d.max_concurrency);
    _capacity = static_cast<std::size_t>(concurrency);
    // Leaves one slot that background work cannot fill: a capacity of 4 admits 3 background
    // requests. With a capacity of 1 the floor keeps background work possible, and priority is
    // settled in _may_start_locked instead.
    _background_capacity = std::max<std::size_t>(1, _capacity - 1);
    const double interval = d.minimum_request_interval_seconds;
    _minimum_interval_seconds = interval > 0.0 ? interval : 0.0;
    _minimum_interval = interval_of(_minimum_interval_seconds);
    if (options.max_queue && *options.max_queue > 0) {
        _queue_bound = static_cast<std::size_t>(*options.max_queue);
    } else {
        // max(8, 8 x max_concurrency) with the descriptor's own value (0 or less gives 8).
        const long long scaled = 8LL * static_cast<long long>(std::max(0, d.max_concurrency));
        _queue_bound = static_cast<std::size_t>(std::max(8LL, scaled));
    }
}

GateCounts ProviderExecutionGate::counts() const {
    std::lock_guard lock(_mutex);
    return GateCounts{.waiting = _waiting,
                      .waiting_interactive = _waiting_interactive,
                      .active = _active,
                      .active_background = _active_background,
                      .closed = _closed};
}

// Announces a quote, which holds background starts back until it joins the queue or the hold runs
// out, unless background work is due. A zero or negative hold withdraws the announcement.
void ProviderExecutionGate::expect_quote(std::chrono::nanoseconds hold) {
    {
        std::lock_guard lock(_mutex);
        if (hold <= std::chrono::nanoseconds::zero()) {
            _quote_expected_until.reset();
        } else {
            const core::MonotonicTime until = _clock.now() + hold;
            // The later deadline wins, so a short announcement cannot cut an earlier, longer one.
            if (!_quote_expected_until || until > *_quote_expected_until) {
                _quote_expected_until = until;
            }
        }
    }
    _changed.notify_all();
}

void ProviderExecutionGate::close() {
    {
        std::lock_guard lock(_mutex);
        _closed = true;
    }
    _changed.notify_all();
}

// The callback runs with the mutex held, so it must not call back into this gate, which would
// deadlock.
void ProviderExecutionGate::_check_active_locked(const CancelledFn& cancelled) const {
    if (_closed) {
        throw ExecutionGateClosed();
    }
    if (cancelled && cancelled()) {
        throw RequestCancelled();
    }
}

bool ProviderExecutionGate::_quote_expected_locked() const {
    return _quote_expected_until && _clock.now() < *_quote_expected_until;
}

bool ProviderExecutionGate::_background_due_locked() const {
    // Background requests are the totals less the interactive ones, both waiting and pacing. If
    // none is contending, being due would hold quotes back for nobody.
    const std::size_t background_contending = (_waiting - _waiting_interactive) + (_pacing - _pacing_interactive);
    return background_contending > 0 && _background_passed_over >= BACKGROUND_MAX_PASSED_OVER;
}

bool ProviderExecutionGate::_quote_contending_locked() const {
    return _waiting_interactive > 0 || _pacing_interactive > 0 || _quote_expected_locked();
}

bool ProviderExecutionGate::_may_start_locked(bool interactive) const {
    if (_active >= _capacity) {
        return false;
    }
    if (interactive) {
        return true;
    }
    // With one slot, a background request that took it would block a coming quote, so it stays
    // queued unless it is due.
    if (_capacity == 1) {
        return !_quote_contending_locked() || _background_due_locked();
    }
    return _active_background < _background_capacity;
}

bool ProviderExecutionGate::_may_take_start_locked(bool interactive) const {
    if (interactive) {
        // A background request passed over often enough goes first, so that a steady stream of
        // quotes never starves history.
        return (_pacing - _pacing_interactive) == 0 || !_background_due_locked();
    }
    return !_quote_contending_locked() || _background_due_locked();
}

double ProviderExecutionGate::_seconds(core::MonotonicTime t) const {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

FabricResult ProviderExecutionGate::execute(const FabricRequest& request, const CancelledFn& cancelled,
                                            GateTimings* timings) {
    const bool interactive = is_interactive(request.capability);
    const core::MonotonicTime entered = _clock.now();

    // Restores the counters on every way out, exceptions included.
    struct Occupancy {
        ProviderExecutionGate& gate;
        bool interactive;
        bool waiting = false;
        bool holding = false;
        bool pacing = false;

        void join_queue_locked() {
            waiting = true;
            ++gate._waiting;
            if (interactive) {
                ++gate._waiting_interactive;
            }
        }
        void leave_queue_locked() {
            if (waiting) {
                waiting = false;
                --gate._waiting;
                if (interactive) {
                    --gate._waiting_interactive;
                }
            }
        }
        void take_slot_locked() {
            holding = true;
            ++gate._active;
            if (!interactive) {
                ++gate._active_background;
            }
            pacing = true;
            ++gate._pacing;
            if (interactive) {
                ++gate._pacing_interactive;
            }
        }
        void stop_pacing_locked() {
            if (pacing) {
                pacing = false;
                --gate._pacing;
                if (interactive) {
                    --gate._pacing_interactive;
                }
            }
        }
        void give_back_slot_locked() {
            stop_pacing_locked();
            if (holding) {
                holding = false;
                --gate._active;
                if (!interactive) {
                    --gate._active_background;
                }
            }
        }
        ~Occupancy() {
            if (!waiting && !holding) {
                return;
            }
            {
                // The lock in execute is scoped inside this object's life, so it is already
                // released here, even after a throw; otherwise locking again would deadlock.
                std::lock_guard lock(gate._mutex);
                leave_queue_locked();
                give_back_slot_locked();
            }
            gate._changed.notify_all();
        }
    } occupancy{*this, interactive};
    double wait_ms = 0.0;

    {
        std::unique_lock lock(_mutex);
        _check_active_locked(cancelled);
        // Counts queued requests of both kinds, not slot holders. The refusal comes before
        // joining, so no counter needs restoring, and it suggests a retry after one second.
        if (_waiting >= _queue_bound) {
            throw RateLimited(1.0);
        }
        occupancy.join_queue_locked();
        if (interactive) {
            // The quote that was announced has arrived: from here the waiting counts speak for it.
            _quote_expected_until.reset();
        }

        for (;;) {
            while (!_may_start_locked(interactive)) {
                _check_active_locked(cancelled);
                // Cancellation is polled through a callback and notifies no one, so the wait is
                // cut into slices to notice it.
                _clock.wait(_changed, lock, GATE_SLOT_WAIT_SLICE);
            }
            _check_active_locked(cancelled);
            occupancy.leave_queue_locked();
            occupancy.take_slot_locked();
            _changed.notify_all();

            // Pace the start while holding the slot. A quote takes the start before background
            // work that is pacing too; a background request on a single slot gives the slot
            // back to a quote that waits for it.
            bool yielded_slot = false;
            for (;;) {
                _check_active_locked(cancelled);
                std::chrono::nanoseconds remaining = std::chrono::nanoseconds::zero();
                if (_last_start) {
                    // With an interval of 1 s and the last start 0.4 s ago, 0.6 s remain; zero or
                    // less means the spacing has passed. The first request has no earlier start
                    // and so no spacing to wait for.
                    remaining = _minimum_interval - (_clock.now() - *_last_start);
                }
                const bool may_take = _may_take_start_locked(interactive);
                // A quote that is actually queued triggers this; one merely expected does not,
                // since it needs no slot yet. Rejoining does not test the queue bound again, so an
                // admitted request is not refused for having yielded.
                if (!interactive && _capacity == 1 && !may_take && _waiting_interactive > 0) {
                    occupancy.give_back_slot_locked();
                    occupancy.join_queue_locked();
                    yielded_slot = true;
                    break;
                }
                if (remaining <= std::chrono::nanoseconds::zero() && may_take) {
                    break;
                }
                std::chrono::nanoseconds slice = GATE_PACING_WAIT_SLICE;
                if (remaining > std::chrono::nanoseconds::zero()) {
                    slice = std::min(slice, remaining);
                } else if (!interactive && _quote_expected_until) {
                    // The end of an announcement notifies no one, so the wait is cut to end with
                    // it.
                    slice = std::min<std::chrono::nanoseconds>(slice, *_quote_expected_until - _clock.now());
                }
                _clock.wait(_changed, lock, std::max(slice, std::chrono::nanoseconds{1}));
            }
            if (yielded_slot) {
                // The freed slot must be announced, or the queued quote could sleep until its
                // slice ends.
                _changed.notify_all();
                continue;
            }
            _check_active_locked(cancelled);
            break;
        }
        // Recorded even if the checks below refuse the request, so it still spaces the next start.
        const core::MonotonicTime granted = _clock.now();
        _last_start = granted;
        occupancy.stop_pacing_locked();
        if (interactive) {
            // Counts quotes that started while background work was contending; a background start
            // resets it. At BACKGROUND_MAX_PASSED_OVER, _background_due_locked turns the order
            // round.
            if ((_waiting - _waiting_interactive) + (_pacing - _pacing_interactive) > 0) {
                ++_background_passed_over;
            }
        } else {
            _background_passed_over = 0;
        }
        wait_ms = rounded_ms(granted - entered);
    }
    _changed.notify_all();
    // The whole wait at the door, for a slot and for the spacing, is what delayed the request.
    if (timings) {
        timings->record_timing(TIMING_GATE_WAIT_MS, wait_ms);
    }

    // Asked with the slot held but the mutex released, so a slow adapter does not stall callers
    // that need the counters.
    const RateLimitState limit = _adapter->rate_limit_state();
    if (limit.limited) {
        throw RateLimited(limit.retry_after_seconds);
    }
    {
        std::lock_guard lock(_mutex);
        _check_active_locked(cancelled);
        // The provider's own Retry-After is kept to: nothing is sent before it has passed.
        if (_held_until) {
            const auto remaining = *_held_until - _clock.now();
            if (remaining > std::chrono::nanoseconds::zero()) {
                throw RateLimited(std::chrono::duration<double>(remaining).count());
            }
            _held_until.reset();
        }
    }

    const core::MonotonicTime started = _clock.now();
    if (timings) {
        timings->record_timing(TIMING_PROVIDER_STARTED_MONOTONIC, _seconds(started));
    }
    // Records the time on return and on throw alike. Being declared after occupancy, it is
    // destroyed first, so the measurement ends before the slot is given back.
    struct NetworkTimer {
        ProviderExecutionGate& gate;
        GateTimings* timings;
        core::MonotonicTime started;
        ~NetworkTimer() {
            if (!timings) {
                return;
            }
            // A destructor must not throw; the adapter's own outcome matters more than a timing.
            try {
                timings->record_timing(TIMING_ADAPTER_NETWORK_MS, rounded_ms(gate._clock.now() - started));
            } catch (...) {
            }
        }
    } network_timer{*this, timings, started};
    try {
        return _adapter->request(request);
    } catch (const RateLimited& limited) {
        // A refusal without a positive wait sets no hold. Several requests may be refused at about
        // the same time, so the latest deadline is kept.
        if (const std::optional<double> wait = limited.retry_after_seconds(); wait && *wait > 0.0) {
            std::lock_guard lock(_mutex);
            const core::MonotonicTime until = _clock.now() + interval_of(*wait);
            if (!_held_until || until > *_held_until) {
                _held_until = until;
            }
        }
        throw;
    }
}

// A hold that has passed reads as absent but is not cleared here; execute does that.
std::optional<double> ProviderExecutionGate::held_for_seconds() const {
    std::lock_guard lock(_mutex);
    if (!_held_until) {
        return std::nullopt;
    }
    const auto remaining = *_held_until - _clock.now();
    if (remaining <= std::chrono::nanoseconds::zero()) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(remaining).count();
}

} // namespace kelvoro::market_data
