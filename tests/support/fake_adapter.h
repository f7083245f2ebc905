#pragma once
// A scripted market-data adapter for fabric tests (registry, cache, gate, router, service).
//
// Each call of request() takes the next scripted FakeStep (or the default step when the script
// is empty): it waits for the step's release event (when given), sleeps the step's latency
// through the adapter's Sleeper (the real one by default; a FakeSleeper moves a virtual clock
// instead), then returns the step's result or throws its error. Without a responder the result
// echoes the request (same request id, instrument, symbol, capability and venue) and carries the
// default payload. Everything is thread-safe: the router calls adapters from several workers.
//
// Header-only because the test-support library links only the foundation layer.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/text.h"
#include "app/market_data/contracts.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelvoro::fakes {

// A one-shot event that threads can wait on (a scripted step can hold the adapter until the test
// releases it, so race tests need no sleeps to order events).
class ManualEvent {
public:
    void set() {
        {
            std::lock_guard lock(_mutex);
            _set = true;
        }
        _changed.notify_all();
    }
    bool is_set() const {
        std::lock_guard lock(_mutex);
        return _set;
    }
    void wait() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _set; });
    }
    // True when set within the timeout.
    bool wait_for(std::chrono::nanoseconds timeout) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [this] { return _set; });
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _set = false;
};

// A descriptor for tests: enabled with an "enabled" terms decision unless told otherwise.
inline market_data::ProviderDescriptor make_descriptor(std::string provider_id,
                                                       std::set<market_data::AssetClass> asset_classes,
                                                       std::set<market_data::Capability> capabilities,
                                                       bool enabled = true, bool requires_credentials = false,
                                                       int max_concurrency = 2,
                                                       double minimum_request_interval_seconds = 0.0) {
    market_data::ProviderDescriptor d;
    d.provider_id = provider_id;
    d.display_name = std::move(provider_id);
    d.asset_classes = std::move(asset_classes);
    d.capabilities = std::move(capabilities);
    d.requires_credentials = requires_credentials;
    d.credential_kind =
        requires_credentials ? market_data::CredentialKind::API_KEY : market_data::CredentialKind::NONE;
    d.delay_class = market_data::DelayClass::DELAYED;
    d.terms = market_data::ProviderTerms{
        .documentation_url = "https://provider.invalid/docs",
        .reviewed_on = "2026-01-01",
        .automated_access = "documented API",
        .attribution = "Data from " + d.display_name,
        .decision =
            std::string(enabled ? market_data::TERMS_DECISION_ENABLED : market_data::TERMS_DECISION_DISABLED),
    };
    d.enabled = enabled;
    d.max_concurrency = max_concurrency;
    d.minimum_request_interval_seconds = minimum_request_interval_seconds;
    return d;
}

// The quote mapping the fake answers with unless told otherwise.
inline json::Object default_fake_payload() {
    return json::Object{{"price", json::Value::raw_number("100.00")}};
}

// A result that echoes `request` as `descriptor`'s provider would, received at `now`.
inline market_data::FabricResult echo_result(const market_data::FabricRequest& request,
                                             const market_data::ProviderDescriptor& descriptor,
                                             core::UtcTime now,
                                             market_data::FabricPayload payload = default_fake_payload(),
                                             std::int64_t cache_ttl_seconds = 15) {
    market_data::FabricResult r;
    r.request_id = request.request_id;
    r.provider_id = descriptor.provider_id;
    r.provider_symbol = request.canonical_symbol;
    r.canonical_instrument_id = request.canonical_instrument_id;
    r.canonical_symbol = request.canonical_symbol;
    r.capability = request.capability;
    r.provider_timestamp = now;
    r.received_at = now;
    r.delay_class = descriptor.delay_class;
    r.currency = "USD";
    r.venue = request.venue;
    r.payload = std::move(payload);
    r.attribution = descriptor.terms.attribution;
    r.cache_ttl_seconds = cache_ttl_seconds;
    return r;
}

// A request for tests: "<asset class>:<SYMBOL>".
inline market_data::FabricRequest
make_request(std::string symbol, market_data::AssetClass asset_class = market_data::AssetClass::EQUITY,
             market_data::Capability capability = market_data::Capability::QUOTE) {
    market_data::FabricRequest r;
    r.canonical_instrument_id = std::string(market_data::to_text(asset_class)) + ":" + symbol;
    r.canonical_symbol = std::move(symbol);
    r.asset_class = asset_class;
    r.capability = capability;
    return r;
}

// What one request() call does.
struct FakeStep {
    using Responder = std::function<market_data::FabricResult(const market_data::FabricRequest&)>;

    std::chrono::nanoseconds latency{0};
    // Builds the result; when empty the adapter echoes the request with its default payload.
    Responder respond{};
    // Thrown (after the latency) instead of answering.
    std::exception_ptr error{};
    // When given, the call blocks until the event is set, before the latency.
    std::shared_ptr<ManualEvent> release{};

    static FakeStep answer(std::chrono::nanoseconds latency = {}) { return FakeStep{.latency = latency}; }
    static FakeStep answer_with(Responder respond, std::chrono::nanoseconds latency = {}) {
        return FakeStep{.latency = latency, .respond = std::move(respond)};
    }
    template <class E> static FakeStep fail(E error, std::chrono::nanoseconds latency = {}) {
        return FakeStep{.latency = latency, .error = std::make_exception_ptr(std::move(error))};
    }
    static FakeStep held(std::shared_ptr<ManualEvent> release, std::chrono::nanoseconds latency = {}) {
        return FakeStep{.latency = latency, .release = std::move(release)};
    }
};

class FakeAdapter : public market_data::MarketDataAdapter {
public:
    // `utc` stamps echoed results; `sleeper` serves step latencies. Both must outlive the adapter.
    explicit FakeAdapter(market_data::ProviderDescriptor descriptor,
                         const core::UtcClock& utc = core::system_utc_clock(),
                         core::Sleeper& sleeper = core::system_sleeper())
        : _descriptor(std::move(descriptor)), _utc(utc), _sleeper(sleeper) {}

    const market_data::ProviderDescriptor& descriptor() const override { return _descriptor; }

    std::string normalize_symbol(std::string_view symbol) const override {
        std::string out = text::upper(text::strip(symbol));
        if (out.empty()) {
            throw std::invalid_argument("Symbol is required.");
        }
        return out;
    }

    std::string provider_symbol_for(const market_data::FabricRequest& request) const override {
        return normalize_symbol(request.canonical_symbol);
    }

    market_data::FabricResult request(const market_data::FabricRequest& request) override {
        FakeStep step;
        {
            std::lock_guard lock(_mutex);
            if (!_script.empty()) {
                step = std::move(_script.front());
                _script.pop_front();
            } else {
                step = _default_step;
            }
            _requests.push_back(request);
            _thread_ids.push_back(std::this_thread::get_id());
            ++_active;
            if (_active > _max_active) {
                _max_active = _active;
            }
        }
        _calls_changed.notify_all();
        struct Leave {
            FakeAdapter& self;
            ~Leave() {
                {
                    std::lock_guard lock(self._mutex);
                    --self._active;
                    ++self._finished;
                }
                self._calls_changed.notify_all();
            }
        } leave{*this};

        if (step.release) {
            step.release->wait();
        }
        if (step.latency > std::chrono::nanoseconds::zero()) {
            _sleeper.sleep_for(step.latency);
        }
        if (step.error) {
            std::rethrow_exception(step.error);
        }
        if (step.respond) {
            return step.respond(request);
        }
        market_data::FabricPayload payload;
        std::int64_t ttl = 0;
        {
            std::lock_guard lock(_mutex);
            payload = _default_payload;
            ttl = _cache_ttl_seconds;
        }
        market_data::FabricResult result =
            echo_result(request, _descriptor, _utc.now(), std::move(payload), ttl);
        result.provider_symbol = provider_symbol_for(request);
        return result;
    }

    bool health_check() override {
        std::lock_guard lock(_mutex);
        ++_health_checks;
        return _healthy;
    }

    market_data::RateLimitState rate_limit_state() override {
        std::lock_guard lock(_mutex);
        ++_rate_limit_checks;
        return _rate_limit_state;
    }

    std::vector<json::Object> list_instruments() override {
        std::lock_guard lock(_mutex);
        return _instruments;
    }

    // ---- scripting
    void push(FakeStep step) {
        std::lock_guard lock(_mutex);
        _script.push_back(std::move(step));
    }
    // Used whenever the script is empty.
    void set_default_step(FakeStep step) {
        std::lock_guard lock(_mutex);
        _default_step = std::move(step);
    }
    void set_default_payload(market_data::FabricPayload payload) {
        std::lock_guard lock(_mutex);
        _default_payload = std::move(payload);
    }
    void set_cache_ttl_seconds(std::int64_t seconds) {
        std::lock_guard lock(_mutex);
        _cache_ttl_seconds = seconds;
    }
    void set_healthy(bool healthy) {
        std::lock_guard lock(_mutex);
        _healthy = healthy;
    }
    void set_rate_limit_state(market_data::RateLimitState state) {
        std::lock_guard lock(_mutex);
        _rate_limit_state = std::move(state);
    }
    void set_instruments(std::vector<json::Object> instruments) {
        std::lock_guard lock(_mutex);
        _instruments = std::move(instruments);
    }

    // ---- observation
    std::size_t calls() const {
        std::lock_guard lock(_mutex);
        return _requests.size();
    }
    std::size_t finished_calls() const {
        std::lock_guard lock(_mutex);
        return _finished;
    }
    std::vector<market_data::FabricRequest> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    std::vector<std::thread::id> thread_ids() const {
        std::lock_guard lock(_mutex);
        return _thread_ids;
    }
    // Calls inside request() right now, and the most ever seen at once.
    std::size_t active() const {
        std::lock_guard lock(_mutex);
        return _active;
    }
    std::size_t max_active() const {
        std::lock_guard lock(_mutex);
        return _max_active;
    }
    std::size_t health_checks() const {
        std::lock_guard lock(_mutex);
        return _health_checks;
    }
    std::size_t rate_limit_checks() const {
        std::lock_guard lock(_mutex);
        return _rate_limit_checks;
    }
    // Blocks until request() has been entered `count` times in all; false on time-out.
    bool wait_for_calls(std::size_t count, std::chrono::nanoseconds timeout) {
        std::unique_lock lock(_mutex);
        return _calls_changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
    }
    // Blocks until `count` calls have returned or thrown; false on time-out.
    bool wait_for_finished(std::size_t count, std::chrono::nanoseconds timeout) {
        std::unique_lock lock(_mutex);
        return _calls_changed.wait_for(lock, timeout, [&] { return _finished >= count; });
    }

private:
    market_data::ProviderDescriptor _descriptor;
    const core::UtcClock& _utc;
    core::Sleeper& _sleeper;

    mutable std::mutex _mutex;
    std::condition_variable _calls_changed;
    std::deque<FakeStep> _script;
    FakeStep _default_step{};
    market_data::FabricPayload _default_payload{default_fake_payload()};
    std::int64_t _cache_ttl_seconds = 15;
    bool _healthy = true;
    market_data::RateLimitState _rate_limit_state{};
    std::vector<json::Object> _instruments;
    std::vector<market_data::FabricRequest> _requests;
    std::vector<std::thread::id> _thread_ids;
    std::size_t _active = 0;
    std::size_t _max_active = 0;
    std::size_t _finished = 0;
    std::size_t _health_checks = 0;
    std::size_t _rate_limit_checks = 0;
};

// A fake that also offers instrument search.
class FakeSearchAdapter final : public FakeAdapter, public market_data::InstrumentSearchAdapter {
public:
    using FakeAdapter::FakeAdapter;

    std::vector<market_data::ProviderDiscoveryRow> search_instruments(std::string_view query,
                                                                      int limit) override {
        std::shared_ptr<ManualEvent> gate;
        {
            std::lock_guard lock(_search_mutex);
            gate = _gate;
        }
        if (gate) {
            gate->wait();
        }
        std::lock_guard lock(_search_mutex);
        _queries.emplace_back(query, limit);
        std::vector<market_data::ProviderDiscoveryRow> out = _rows;
        if (limit >= 0 && out.size() > static_cast<std::size_t>(limit)) {
            out.resize(static_cast<std::size_t>(limit));
        }
        return out;
    }
    void set_search_rows(std::vector<market_data::ProviderDiscoveryRow> rows) {
        std::lock_guard lock(_search_mutex);
        _rows = std::move(rows);
    }
    std::vector<std::pair<std::string, int>> queries() const {
        std::lock_guard lock(_search_mutex);
        return _queries;
    }
    // Every later search waits until `gate` is set; none answers at once again.
    void hold(std::shared_ptr<ManualEvent> gate) {
        std::lock_guard lock(_search_mutex);
        _gate = std::move(gate);
    }

private:
    mutable std::mutex _search_mutex;
    std::shared_ptr<ManualEvent> _gate;
    std::vector<market_data::ProviderDiscoveryRow> _rows;
    std::vector<std::pair<std::string, int>> _queries;
};

} // namespace kelvoro::fakes
