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
        condition.wait_for(lock, timeout);
    }
};

// Milliseconds rounded to 3 decimals (ties to even).
double rounded_ms(std::chrono::nanoseconds d) {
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

ProviderExecutionGate::ProviderExecutionGate(std::shared_ptr<MarketDataAdapter> adapter, GateOptions options)
    : _adapter(std::move(adapter)), _clock(options.clock ? *options.clock : steady_gate_clock()) {
    if (!_adapter) {
        throw std::invalid_argument("Execution gate needs an adapter.");
    }
    const ProviderDescriptor& d = _adapter->descriptor();
    const int concurrency = std::max(1, d.max_concurrency);
    _capacity = static_cast<std::size_t>(concurrency);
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

void ProviderExecutionGate::close() {
    {
        std::lock_guard lock(_mutex);
        _closed = true;
    }
    _changed.notify_all();
}

void ProviderExecutionGate::_check_active_locked(const CancelledFn& cancelled) const {
    if (_closed) {
        throw ExecutionGateClosed();
    }
    if (cancelled && cancelled()) {
        throw RequestCancelled();
    }
}

bool ProviderExecutionGate::_may_start_locked(bool interactive) const {
    if (_active >= _capacity) {
        return false;
    }
    if (interactive) {
        return true;
    }
    if (_capacity == 1) {
        return _waiting_interactive == 0;
    }
    return _active_background < _background_capacity;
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

        void leave_queue_locked() {
            if (waiting) {
                waiting = false;
                --gate._waiting;
                if (interactive) {
                    --gate._waiting_interactive;
                }
            }
        }
        ~Occupancy() {
            if (!waiting && !holding) {
                return;
            }
            {
                std::lock_guard lock(gate._mutex);
                leave_queue_locked();
                if (holding) {
                    holding = false;
                    --gate._active;
                    if (!interactive) {
                        --gate._active_background;
                    }
                }
            }
            gate._changed.notify_all();
        }
    } occupancy{*this, interactive};

    core::MonotonicTime granted;
    {
        std::unique_lock lock(_mutex);
        _check_active_locked(cancelled);
        if (_waiting >= _queue_bound) {
            throw RateLimited(1.0);
        }
        ++_waiting;
        if (interactive) {
            ++_waiting_interactive;
        }
        occupancy.waiting = true;

        while (!_may_start_locked(interactive)) {
            _check_active_locked(cancelled);
            _clock.wait(_changed, lock, GATE_SLOT_WAIT_SLICE);
        }
        _check_active_locked(cancelled);
        ++_active;
        if (!interactive) {
            ++_active_background;
        }
        occupancy.holding = true;
        occupancy.leave_queue_locked();
        granted = _clock.now();
    }
    _changed.notify_all();
    if (timings) {
        timings->record_timing(TIMING_GATE_WAIT_MS, rounded_ms(granted - entered));
    }

    {
        std::unique_lock lock(_mutex);
        while (_last_start) {
            _check_active_locked(cancelled);
            const auto remaining = _minimum_interval - (_clock.now() - *_last_start);
            if (remaining <= std::chrono::nanoseconds::zero()) {
                break;
            }
            _clock.wait(
                _changed, lock,
                std::min<std::chrono::nanoseconds>(
                    GATE_PACING_WAIT_SLICE, std::chrono::duration_cast<std::chrono::nanoseconds>(remaining)));
        }
        _check_active_locked(cancelled);
        // Recorded even if the checks below refuse the request, so it still spaces the next start.
        _last_start = _clock.now();
    }
    _changed.notify_all();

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
