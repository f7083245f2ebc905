/*
 * Turns the outcomes of provider calls into a yes or no for the next call and into figures for
 * display. A caller takes a window from `ProviderHealth`, asks `allow`, makes its call, then books
 * `success`, `failure` or `rate_limited`; that booking sets the circuit state and hold which the
 * next `allow` reads. The overloads without an instant read the clock and forward, taking no lock
 * themselves. The `_locked` helpers rely on their caller holding the window's mutex, which is not
 * recursive. `metrics` and `state` only copy what was booked and change nothing.
 */
#include "app/market_data/health.h"

#include "app/market_data/contracts.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelvoro::market_data {

std::string_view to_text(CircuitState state) {
    switch (state) {
    case CircuitState::CLOSED:
        return "closed";
    case CircuitState::OPEN:
        return "open";
    case CircuitState::HALF_OPEN:
        return "half_open";
    }
    // Reached only by a value outside the three enumerators, which then reads as closed.
    return "closed";
}

namespace {

json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value optional_number(const std::optional<double>& number) {
    return number ? json::Value(*number) : json::Value(nullptr);
}

std::optional<std::string> optional_iso(const std::optional<core::UtcTime>& t) {
    if (!t) {
        return std::nullopt;
    }
    return core::to_iso(*t);
}

} // namespace

json::Object to_json(const HealthMetrics& m) {
    json::Object out;
    out.push_back("request_count", json::Value(m.request_count));
    out.push_back("success_rate", json::Value(m.success_rate));
    out.push_back("timeout_rate", json::Value(m.timeout_rate));
    out.push_back("parse_failure_rate", json::Value(m.parse_failure_rate));
    out.push_back("stale_rate", json::Value(m.stale_rate));
    out.push_back("validation_failure_rate", json::Value(m.validation_failure_rate));
    out.push_back("p50_latency_ms", optional_number(m.p50_latency_ms));
    out.push_back("p95_latency_ms", optional_number(m.p95_latency_ms));
    out.push_back("last_success", optional_text(m.last_success));
    out.push_back("last_failure", optional_text(m.last_failure));
    out.push_back("consecutive_failures", json::Value(m.consecutive_failures));
    out.push_back("rate_limited_until", optional_text(m.rate_limited_until));
    out.push_back("circuit_state", json::Value(m.circuit_state));
    return out;
}

// Selection instead of a full sort: the router asks for these on every request, and the rank
// statistics are the same values a sorted copy would give.
std::optional<double> median_latency(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    const std::size_t n = values.size();
    // For an even count this is the upper of the two middle positions; for an odd count it is the
    // median itself.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (n % 2 == 1) {
        return *middle;
    }
    // `nth_element` left nothing greater than `*middle` before it, so the largest value there is
    // the lower middle one. For {40, 10, 30, 20} the middle is 30, the largest before it is 20,
    // and the median is 25.
    const double below = *std::max_element(values.begin(), middle);
    return (below + *middle) / 2.0;
}

std::optional<double> p95_latency(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    // floor(0.95 n) in whole numbers: 95 n / 100, exact for any count we keep.
    const std::size_t scaled = values.size() * 95 / 100;
    // 200 values give 190 and so index 189; 2 values give 1 and index 0, the smaller one. A single
    // value scales to 0, where subtracting 1 would wrap around, hence the test.
    const std::size_t index = scaled == 0 ? 0 : scaled - 1;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// ---------------------------------------------------------------------------------------------

HealthWindow::HealthWindow(std::size_t max_samples, int failure_threshold, double cooldown_seconds,
                           const core::UtcClock& clock)
    : _clock(clock), _max_samples(max_samples), _failure_threshold(failure_threshold),
      _cooldown_seconds(cooldown_seconds) {}

// The hold is tested first, so an open circuit does not turn half-open while a hold lasts. Both
// limits are exclusive: a call at exactly the end instant passes. Half-open is not limited to one
// trial; calls pass until a booked failure opens the circuit again.
bool HealthWindow::allow(core::UtcTime now) {
    std::lock_guard lock(_mutex);
    if (_rate_limited_until && now < *_rate_limited_until) {
        return false;
    }
    if (_state == CircuitState::OPEN) {
        const core::Microseconds cooldown = retry_after_duration(_cooldown_seconds);
        if (!_opened_at || now >= *_opened_at + cooldown) {
            _state = CircuitState::HALF_OPEN;
            return true;
        }
        return false;
    }
    return true;
}

bool HealthWindow::allow() {
    return allow(_clock.now());
}

// Closes the circuit from whatever state it is in, so a late success of a call begun before the
// opening closes it too. A rate-limit hold is left alone, and `allow` goes on refusing until it
// has passed.
void HealthWindow::success(double latency_ms, core::UtcTime now) {
    std::lock_guard lock(_mutex);
    // NaN is no latency at all; keep the record sortable.
    const double kept = (std::isnan(latency_ms) || latency_ms < 0.0) ? 0.0 : latency_ms;
    _outcomes.emplace_back(OUTCOME_SUCCESS);
    _latencies_ms.push_back(kept);
    _consecutive_failures = 0;
    _last_success = now;
    _state = CircuitState::CLOSED;
    _opened_at.reset();
    _trim_locked();
}

void HealthWindow::success(double latency_ms) {
    success(latency_ms, _clock.now());
}

void HealthWindow::failure(std::string_view kind, core::UtcTime now) {
    std::lock_guard lock(_mutex);
    _failure_locked(kind, now);
}

void HealthWindow::failure(std::string_view kind) {
    failure(kind, _clock.now());
}

void HealthWindow::rate_limited(std::optional<double> retry_after_seconds, core::UtcTime now) {
    std::lock_guard lock(_mutex);
    // NaN counts as absent; a negative wait gives the one-second floor, not the cool-down.
    const bool absent =
        !retry_after_seconds || std::isnan(*retry_after_seconds) || *retry_after_seconds == 0.0;
    // With a cool-down of 30.0, an absent retry-after gives 30.0, while 0.25 is raised to 1.0.
    const double hold = std::max(1.0, absent ? _cooldown_seconds : *retry_after_seconds);
    _rate_limited_until = now + retry_after_duration(hold);
    // Booked under the same lock as the hold, so no reader sees one without the other. It counts
    // towards the threshold, so repeated refusals open the circuit as well, and then both hold and
    // cool-down must pass.
    _failure_locked(FAILURE_RATE_LIMITED, now);
}

void HealthWindow::rate_limited(std::optional<double> retry_after_seconds) {
    rate_limited(retry_after_seconds, _clock.now());
}

// Needs `_mutex` held. The count is not reset when the circuit turns half-open, so one failed
// trial is enough to reopen it: with a threshold of 3, the trial's failure is the fourth in a row.
// A failure booked while the circuit is already open moves `_opened_at` forward and restarts the
// cool-down.
void HealthWindow::_failure_locked(std::string_view kind, core::UtcTime now) {
    _outcomes.emplace_back(kind);
    ++_consecutive_failures;
    _last_failure = now;
    if (_consecutive_failures >= _failure_threshold) {
        _state = CircuitState::OPEN;
        _opened_at = now;
    }
    _trim_locked();
}

// The two records are bounded separately, so latencies can outlast their outcomes. With a limit of
// 3, three successes and then three failures leave a success rate of 0.0 but still three
// latencies, and so a median.
void HealthWindow::_trim_locked() {
    while (_outcomes.size() > _max_samples) {
        _outcomes.pop_front();
    }
    while (_latencies_ms.size() > _max_samples) {
        _latencies_ms.pop_front();
    }
}

HealthMetrics HealthWindow::metrics() const {
    std::vector<double> latencies;
    HealthMetrics m;
    {
        std::lock_guard lock(_mutex);
        const std::size_t n = _outcomes.size();
        // The kept outcomes, at most `_max_samples`, not a lifetime total.
        m.request_count = static_cast<std::int64_t>(n);
        if (n > 0) {
            // For success, success, timeout, rate_limited this gives a success rate of 0.5 and a
            // timeout rate of 0.25. The test on `n` above keeps the division from meeting zero.
            const auto share = [&](std::string_view kind) {
                const auto count = std::count(_outcomes.begin(), _outcomes.end(), kind);
                return static_cast<double>(count) / static_cast<double>(n);
            };
            m.success_rate = share(OUTCOME_SUCCESS);
            m.timeout_rate = share(FAILURE_TIMEOUT);
            m.parse_failure_rate = share(FAILURE_PARSE);
            m.stale_rate = share(FAILURE_STALE);
            m.validation_failure_rate = share(FAILURE_VALIDATION);
        }
        latencies.assign(_latencies_ms.begin(), _latencies_ms.end());
        m.last_success = optional_iso(_last_success);
        m.last_failure = optional_iso(_last_failure);
        m.consecutive_failures = _consecutive_failures;
        m.rate_limited_until = optional_iso(_rate_limited_until);
        // The stored state: an open circuit whose cool-down has passed still reads "open" here
        // until `allow` is asked.
        m.circuit_state = std::string(to_text(_state));
    }
    // Sorting happens outside the lock; the copy holds at most max_samples values.
    m.p50_latency_ms = median_latency(latencies);
    // Must stay the last use of `latencies`, since its contents are given away; the median call
    // worked on its own copy.
    m.p95_latency_ms = p95_latency(std::move(latencies));
    return m;
}

// One lock spans all the fields, so they belong to the same moment.
HealthWindowState HealthWindow::state() const {
    std::lock_guard lock(_mutex);
    HealthWindowState s;
    s.max_samples = _max_samples;
    s.failure_threshold = _failure_threshold;
    s.cooldown_seconds = _cooldown_seconds;
    s.outcomes.assign(_outcomes.begin(), _outcomes.end());
    s.latencies_ms.assign(_latencies_ms.begin(), _latencies_ms.end());
    s.consecutive_failures = _consecutive_failures;
    s.last_success = _last_success;
    s.last_failure = _last_failure;
    s.opened_at = _opened_at;
    s.rate_limited_until = _rate_limited_until;
    s.state = _state;
    return s;
}

// ---------------------------------------------------------------------------------------------

ProviderHealth::ProviderHealth(std::size_t max_samples, int failure_threshold, double cooldown_seconds,
                               const core::UtcClock& clock)
    : _max_samples(max_samples), _failure_threshold(failure_threshold), _cooldown_seconds(cooldown_seconds),
      _clock(clock) {}

// Look-up and insertion share one lock, so two threads asking for a new key get the same window.
// The window lives on the heap, so the returned reference survives later insertions into the map.
HealthWindow& ProviderHealth::window(std::string_view provider_id, std::string_view asset_class,
                                     std::string_view capability) {
    std::lock_guard lock(_mutex);
    const auto probe = std::make_tuple(provider_id, asset_class, capability);
    if (const auto it = _windows.find(probe); it != _windows.end()) {
        return *it->second;
    }
    auto made = std::make_unique<HealthWindow>(_max_samples, _failure_threshold, _cooldown_seconds, _clock);
    // Taken before `made` is moved into the map, after which it is null. `_order` keeps this plain
    // pointer while the map owns the window.
    HealthWindow& ref = *made;
    _windows.emplace(Key{std::string(provider_id), std::string(asset_class), std::string(capability)},
                     std::move(made));
    std::string label;
    label.reserve(provider_id.size() + asset_class.size() + capability.size() + 2);
    label.append(provider_id).append("|").append(asset_class).append("|").append(capability);
    _order.emplace_back(std::move(label), &ref);
    return ref;
}

// The map's mutex is held only to copy the list, so computing metrics does not block `window`.
// Windows are read one after another, so entries may reflect slightly different moments, and a
// window made after the copy is left out.
std::vector<std::pair<std::string, HealthMetrics>> ProviderHealth::snapshot() const {
    std::vector<std::pair<std::string, HealthWindow*>> order;
    {
        std::lock_guard lock(_mutex);
        order = _order;
    }
    // Windows are never removed, so the pointers stay valid; each window locks itself.
    std::vector<std::pair<std::string, HealthMetrics>> out;
    out.reserve(order.size());
    for (const auto& [label, window] : order) {
        out.emplace_back(label, window->metrics());
    }
    return out;
}

} // namespace kelvoro::market_data
