#pragma once
// The one door into a provider's adapter. A gate holds to what the provider's descriptor
// promises: at most `max_concurrency` requests at once with one slot kept for quotes, a bounded
// number of waiting requests, and a least spacing between request starts. It asks the adapter's
// own rate-limit state just before each call, and a waiting request stops as soon as its caller
// abandons it or the gate is closed.
//
// The active symbol's quote goes first: a quote takes the start before background work (history,
// news) that waits for a slot or for the spacing, and a quote announced by expect_quote() before it
// reaches the gate is waited for briefly; a background request is passed over at most
// BACKGROUND_MAX_PASSED_OVER times in a row.
//
// Threading: one gate per provider id, shared by every worker thread that calls the provider.
// Every counter is guarded by the gate's mutex and waits are on one condition variable in short
// slices (0.025 s for a slot, at most 0.05 s while pacing), so cancellation and closing are seen
// within a slice even without a wake-up. The adapter and the timings sink are called with the
// mutex released; only the `cancelled` test runs under it, so it must only read a flag.
#include "app/core/clock.h"
#include "app/market_data/contracts.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::market_data {

// The caller abandoned the request before it could produce a visible result.
class RequestCancelled : public std::runtime_error {
public:
    static constexpr std::string_view MESSAGE = "Provider request was cancelled.";
    // The window's quote task uses its own text ("Quote request was superseded.").
    RequestCancelled() : std::runtime_error(std::string(MESSAGE)) {}
    explicit RequestCancelled(const std::string& message) : std::runtime_error(message) {}
};

// A request met a closed gate (the router is shutting down or the adapter was replaced).
class ExecutionGateClosed : public std::runtime_error {
public:
    static constexpr std::string_view MESSAGE = "Provider execution gate is shut down.";
    ExecutionGateClosed() : std::runtime_error(std::string(MESSAGE)) {}
};

// The keys the gate writes into the router's attempt record.
// Milliseconds from entering the queue until the start was granted (the wait for a slot and for
// the spacing after the last start), 3 decimals.
inline constexpr std::string_view TIMING_GATE_WAIT_MS = "gate_wait_ms";
// The gate clock's reading in seconds when the adapter call began.
inline constexpr std::string_view TIMING_PROVIDER_STARTED_MONOTONIC = "provider_started_monotonic";
// Duration of the adapter call (returned or raised), 3 decimals.
inline constexpr std::string_view TIMING_ADAPTER_NETWORK_MS = "adapter_network_ms";

// Where the gate reports its timings. Called on the executing thread, never under the gate's
// mutex, so an implementation may take its own lock (the router's).
class GateTimings {
public:
    virtual ~GateTimings() = default;
    virtual void record_timing(std::string_view key, double value) = 0;
};

// Whether the request has been abandoned; asked under the gate's mutex, so it must only read a
// flag (never block or take a lock held around a call into the gate). Empty: never.
using CancelledFn = std::function<bool()>;

// The time the gate reads and waits by. The default is the steady clock with real waits; tests
// use a virtual one so that long spacings run at once (tests/support/virtual_gate_clock.h).
class GateClock {
public:
    virtual ~GateClock() = default;
    virtual core::MonotonicTime now() const = 0;
    // Waits on `condition` for at most `timeout` of this clock's time or until woken (spurious
    // returns are allowed). `lock` is held on entry and on return.
    virtual void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                      std::chrono::nanoseconds timeout) = 0;
};

// The steady clock and real waits; stateless, shared by every gate.
GateClock& steady_gate_clock();

struct GateOptions {
    // Most requests waiting for a slot; absent or 0: max(8, 8 x max_concurrency).
    std::optional<int> max_queue{};
    // Borrowed, must outlive the gate; null means steady_gate_clock().
    GateClock* clock{nullptr};
};

// A copy of the gate's counters, for diagnostics and tests.
struct GateCounts {
    std::size_t waiting{0};
    std::size_t waiting_interactive{0};
    std::size_t active{0};
    std::size_t active_background{0};
    bool closed{false};

    bool operator==(const GateCounts&) const = default;
};

inline constexpr std::chrono::milliseconds GATE_SLOT_WAIT_SLICE{25};
inline constexpr std::chrono::milliseconds GATE_PACING_WAIT_SLICE{50};
// How many quote starts in a row may go before background work that waits: after that the
// background request goes next, so a steady stream of quotes delays history but never starves it.
inline constexpr std::size_t BACKGROUND_MAX_PASSED_OVER = 2;

class ProviderExecutionGate {
public:
    // The descriptor is read once: capacity, background capacity, spacing and queue bound.
    // std::invalid_argument for a null adapter.
    explicit ProviderExecutionGate(std::shared_ptr<MarketDataAdapter> adapter, GateOptions options = {});
    ProviderExecutionGate(const ProviderExecutionGate&) = delete;
    ProviderExecutionGate& operator=(const ProviderExecutionGate&) = delete;

    // Runs one request through the gate and returns the adapter's result. Throws
    // ExecutionGateClosed, RequestCancelled, RateLimited (queue full, retry-after 1.0, the
    // adapter's own state says limited, or a hold from the adapter's last RateLimited with a
    // retry-after has not yet passed: the remaining seconds) or whatever the adapter throws,
    // unchanged. Blocks.
    FabricResult execute(const FabricRequest& request, const CancelledFn& cancelled = {},
                         GateTimings* timings = nullptr);
    // Announces a quote that is on its way to this gate (dispatched, not yet arrived): for at most
    // `hold`, or until a quote enters, background requests leave the next start to it. A hold of
    // zero or less withdraws the announcement. Never blocks beyond the gate's mutex.
    void expect_quote(std::chrono::nanoseconds hold);
    // Waiting requests fail with ExecutionGateClosed; requests inside the adapter run on.
    void close();

    // The guarded adapter (the router compares it by identity).
    const std::shared_ptr<MarketDataAdapter>& adapter() const { return _adapter; }
    std::size_t capacity() const { return _capacity; }
    std::size_t background_capacity() const { return _background_capacity; }
    double minimum_interval_seconds() const { return _minimum_interval_seconds; }
    std::size_t queue_bound() const { return _queue_bound; }
    GateCounts counts() const;
    // Seconds left of a rate-limit hold the provider asked for (a Retry-After on its refusal);
    // absent when none lasts.
    std::optional<double> held_for_seconds() const;

private:
    // Whether a request may take a slot.
    bool _may_start_locked(bool interactive) const;
    // Whether a request that holds a slot and whose spacing has passed may take the start.
    bool _may_take_start_locked(bool interactive) const;
    bool _quote_expected_locked() const;
    bool _quote_contending_locked() const;
    bool _background_due_locked() const;
    void _check_active_locked(const CancelledFn& cancelled) const;
    double _seconds(core::MonotonicTime t) const;

    std::shared_ptr<MarketDataAdapter> _adapter;
    GateClock& _clock;
    std::size_t _capacity;
    std::size_t _background_capacity;
    double _minimum_interval_seconds;
    std::chrono::nanoseconds _minimum_interval;
    std::size_t _queue_bound;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _waiting = 0;
    std::size_t _waiting_interactive = 0;
    std::size_t _active = 0;
    std::size_t _active_background = 0;
    // Requests that hold a slot and wait for their spacing, and how many of them are quotes.
    std::size_t _pacing = 0;
    std::size_t _pacing_interactive = 0;
    // Quote starts granted in a row while background work waited or paced.
    std::size_t _background_passed_over = 0;
    // Until when an announced quote keeps background work from the next start.
    std::optional<core::MonotonicTime> _quote_expected_until;
    std::optional<core::MonotonicTime> _last_start;
    // Until when the provider asked not to be called again (its last RateLimited's retry-after).
    std::optional<core::MonotonicTime> _held_until;
    bool _closed = false;
};

} // namespace kelvoro::market_data
