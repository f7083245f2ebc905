#pragma once
// What the router has learnt about each provider: one window per (provider id, asset class,
// capability) with a bounded record of recent outcomes and success latencies, a circuit breaker
// that stops asking a provider after repeated failures, and a rate-limit hold.
//
// Threading: router callers book and read windows from many threads at once while the GUI
// thread reads the snapshot. Each window serialises its own operations under its own mutex, and
// the map of windows has a mutex of its own; no lock is held while calling out.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvoro::market_data {

enum class CircuitState { CLOSED, OPEN, HALF_OPEN };

// "closed", "open", "half_open".
std::string_view to_text(CircuitState state);

// The outcome texts booked in a window.
inline constexpr std::string_view OUTCOME_SUCCESS = "success";
inline constexpr std::string_view FAILURE_TIMEOUT = "timeout";
inline constexpr std::string_view FAILURE_PARSE = "parse";
inline constexpr std::string_view FAILURE_STALE = "stale";
inline constexpr std::string_view FAILURE_VALIDATION = "validation";
inline constexpr std::string_view FAILURE_OTHER = "failure";
inline constexpr std::string_view FAILURE_RATE_LIMITED = "rate_limited";
inline constexpr std::string_view FAILURE_BUDGET_TIMEOUT = "budget_timeout";

inline constexpr std::size_t DEFAULT_MAX_SAMPLES = 200;
inline constexpr int DEFAULT_FAILURE_THRESHOLD = 3;
inline constexpr double DEFAULT_COOLDOWN_SECONDS = 30.0;

// A window's metrics, made on demand. Rates are shares of the kept outcomes (0.0 when none);
// "failure", "rate_limited" and "budget_timeout" have no rate of their own but count in
// request_count and lower success_rate. Instants are ISO 8601 texts.
struct HealthMetrics {
    std::int64_t request_count{0};
    double success_rate{0.0};
    double timeout_rate{0.0};
    double parse_failure_rate{0.0};
    double stale_rate{0.0};
    double validation_failure_rate{0.0};
    std::optional<double> p50_latency_ms{};
    std::optional<double> p95_latency_ms{};
    std::optional<std::string> last_success{};
    std::optional<std::string> last_failure{};
    std::int64_t consecutive_failures{0};
    // End of the last hold, kept after it has passed.
    std::optional<std::string> rate_limited_until{};
    std::string circuit_state{"closed"};

    bool operator==(const HealthMetrics&) const = default;
};

// The metrics as a mapping with the keys above in that order (null for absent values).
json::Object to_json(const HealthMetrics& metrics);

// Median of the values (mean of the two middle ones for an even count) and the value at position
// max(0, floor(0.95 n) - 1) of the ascending order; nullopt for no values.
std::optional<double> median_latency(std::vector<double> values);
std::optional<double> p95_latency(std::vector<double> values);

// The fields of one window, as a copy.
struct HealthWindowState {
    std::size_t max_samples{DEFAULT_MAX_SAMPLES};
    int failure_threshold{DEFAULT_FAILURE_THRESHOLD};
    double cooldown_seconds{DEFAULT_COOLDOWN_SECONDS};
    std::vector<std::string> outcomes{};  // oldest first
    std::vector<double> latencies_ms{};   // oldest first, successes only
    std::int64_t consecutive_failures{0}; // since the last success
    std::optional<core::UtcTime> last_success{};
    std::optional<core::UtcTime> last_failure{};
    std::optional<core::UtcTime> opened_at{};          // when the circuit last opened
    std::optional<core::UtcTime> rate_limited_until{}; // never cleared once set
    CircuitState state{CircuitState::CLOSED};

    bool operator==(const HealthWindowState&) const = default;
};

// One provider's record for one asset class and capability. Thread-safe.
class HealthWindow {
public:
    // `clock` serves the operations called without an instant; it must outlive the window.
    explicit HealthWindow(std::size_t max_samples = DEFAULT_MAX_SAMPLES,
                          int failure_threshold = DEFAULT_FAILURE_THRESHOLD,
                          double cooldown_seconds = DEFAULT_COOLDOWN_SECONDS,
                          const core::UtcClock& clock = core::system_utc_clock());
    HealthWindow(const HealthWindow&) = delete;
    HealthWindow& operator=(const HealthWindow&) = delete;

    // False while a rate-limit hold lasts, or while the circuit is open within its cool-down;
    // an open circuit whose cool-down has passed turns half-open here and allows.
    bool allow(core::UtcTime now);
    bool allow();
    // Latencies below zero are kept as 0.0. Closes the circuit.
    void success(double latency_ms, core::UtcTime now);
    void success(double latency_ms);
    // Opens the circuit (again) once the consecutive failures reach the threshold.
    void failure(std::string_view kind, core::UtcTime now);
    void failure(std::string_view kind);
    // A hold of max(1.0, retry-after) seconds, where absent, zero or NaN means the cool-down and
    // the wait is capped at MAX_RETRY_AFTER_SECONDS (it comes from the provider). Replaces any
    // earlier end, then books a "rate_limited" failure.
    void rate_limited(std::optional<double> retry_after_seconds, core::UtcTime now);
    void rate_limited(std::optional<double> retry_after_seconds);
    HealthMetrics metrics() const;
    HealthWindowState state() const;

private:
    void _failure_locked(std::string_view kind, core::UtcTime now);
    void _trim_locked();

    const core::UtcClock& _clock;
    mutable std::mutex _mutex;
    std::size_t _max_samples;
    int _failure_threshold;
    double _cooldown_seconds;
    std::deque<std::string> _outcomes;
    std::deque<double> _latencies_ms;
    std::int64_t _consecutive_failures = 0;
    std::optional<core::UtcTime> _last_success;
    std::optional<core::UtcTime> _last_failure;
    std::optional<core::UtcTime> _opened_at;
    std::optional<core::UtcTime> _rate_limited_until;
    CircuitState _state = CircuitState::CLOSED;
};

// The windows by (provider id, asset-class text, capability text), made on first use with the
// settings given here. Windows live as long as this object.
class ProviderHealth {
public:
    explicit ProviderHealth(std::size_t max_samples = DEFAULT_MAX_SAMPLES,
                            int failure_threshold = DEFAULT_FAILURE_THRESHOLD,
                            double cooldown_seconds = DEFAULT_COOLDOWN_SECONDS,
                            const core::UtcClock& clock = core::system_utc_clock());
    ProviderHealth(const ProviderHealth&) = delete;
    ProviderHealth& operator=(const ProviderHealth&) = delete;

    // The same window object on every call with the same key.
    HealthWindow& window(std::string_view provider_id, std::string_view asset_class,
                         std::string_view capability);
    // "<provider id>|<asset class>|<capability>" and its metrics, one entry per window, in the
    // order the windows were made.
    std::vector<std::pair<std::string, HealthMetrics>> snapshot() const;
    // The clock the windows use when no instant is given.
    const core::UtcClock& clock() const { return _clock; }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    using KeyView = std::tuple<std::string_view, std::string_view, std::string_view>;
    // Transparent, so look-ups by views need no allocation. Spelled out because comparing tuples
    // of different element types is not accepted by every compiler we build with.
    struct KeyLess {
        using is_transparent = void;
        static KeyView view(const Key& k) { return {std::get<0>(k), std::get<1>(k), std::get<2>(k)}; }
        static const KeyView& view(const KeyView& k) { return k; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return view(a) < view(b);
        }
    };
    std::size_t _max_samples;
    int _failure_threshold;
    double _cooldown_seconds;
    const core::UtcClock& _clock;
    mutable std::mutex _mutex;
    std::map<Key, std::unique_ptr<HealthWindow>, KeyLess> _windows;
    std::vector<std::pair<std::string, HealthWindow*>> _order;
};

} // namespace kelvoro::market_data
