/*
 * Answers a market data request from the cache or by racing several provider adapters on a thread
 * pool. fetch() ranks the candidates by health, submits one attempt for each, and examines
 * finished futures on the calling thread until it has enough valid answers, runs out of attempts
 * or time, or is cancelled. Workers run through a per-provider gate and write into shared attempt
 * records. The router's mutex guards those records, the gates map and the filed diagnostics, so
 * gate calls that may lead back to it are made with care for lock order. Shutdown closes the gates
 * before the pools.
 */
#include "app/market_data/router.h"

#include "app/core/time.h"
#include "app/market_data/request_failure.h"
#include "app/market_data/validation.h"
#include "app/net/http_client.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>
#include <typeinfo>

namespace kelvoro::market_data {

namespace {

using SteadyClock = std::chrono::steady_clock;

double milliseconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Rounds to three decimals: 12.34567 becomes 12.346.
double round3(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += items[i];
    }
    return out;
}

// Stable names for the standard kinds, which have no name of their own in this program.
std::string standard_kind_name(std::string_view demangled) {
    // Matched against the exact demangled name, so a class derived from one of these is not found
    // here and is named after its own type.
    static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
        {"std::runtime_error", "RuntimeError"},      {"std::invalid_argument", "ValueError"},
        {"std::domain_error", "ValueError"},         {"std::length_error", "ValueError"},
        {"std::out_of_range", "LookupError"},        {"std::logic_error", "LogicError"},
        {"std::range_error", "ArithmeticError"},     {"std::overflow_error", "ArithmeticError"},
        {"std::underflow_error", "ArithmeticError"}, {"std::system_error", "OSError"},
        {"std::bad_alloc", "MemoryError"},           {"std::exception", "Exception"},
    };
    for (const auto& [type, name] : NAMES) {
        if (demangled == type) {
            return std::string(name);
        }
    }
    // An empty result tells the caller to fall back to the type's own name.
    return {};
}

std::string last_name_component(std::string_view demangled) {
    // Template arguments may hold "::" too; the kind's own name is before them.
    const std::size_t angle = demangled.find('<');
    // When there is no angle bracket, find() gives npos and the whole name is kept. For
    // "a::b<c::d>" the head is "a::b" and the result "b"; searching the full text would have given
    // "d>".
    std::string_view head = demangled.substr(0, angle);
    const std::size_t colons = head.rfind("::");
    if (colons != std::string_view::npos) {
        head = head.substr(colons + 2);
    }
    return std::string(head);
}

// Why ranking passed over a provider: a rate-limit hold (with its end) or an open circuit.
ProviderFailure held_failure(const std::string& provider_id, const HealthWindow& window, core::UtcTime now) {
    // One copy of the metrics serves both branches, so the hold and the circuit state come from
    // the same moment.
    const HealthMetrics metrics = window.metrics();
    ProviderFailure failure{.provider_id = provider_id};
    if (metrics.rate_limited_until) {
        // The hold is kept as ISO text; text that does not parse, or a time already past, is
        // ignored and the provider is reported by its circuit state instead.
        if (std::optional<core::UtcTime> until = core::parse_iso_aware(*metrics.rate_limited_until);
            until && *until > now) {
            failure.kind = FailureKind::rate_limited;
            failure.detail = "rate limited";
            failure.retry_at = *until;
        }
    }
    // retry_at is set only by the branch above, so an empty one means that no current hold was
    // found.
    if (!failure.retry_at) {
        failure.kind = FailureKind::paused;
        failure.detail = "circuit " + metrics.circuit_state;
    }
    return failure;
}

} // namespace

// A hash of the thread id, not the system's thread number. It is stable within a thread, which
// lets a diagnostic's fetch_thread_id be compared with the thread_id of its attempts.
std::uint64_t current_thread_ident() {
    return static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// Makes a display name from an id: underscores become spaces, the first letter of a word is raised
// and the later ones lowered, so "foo_bAR" gives "Foo Bar". The letter tests are plain ASCII and
// do not depend on the locale; other characters pass unchanged and still count as the start of the
// word, so "2x" stays "2x".
std::string forced_provider_name(std::string_view provider_id) {
    std::string out;
    out.reserve(provider_id.size());
    bool word_start = true;
    for (const char c : provider_id) {
        if (c == '_') {
            out += ' ';
            word_start = true;
            continue;
        }
        const bool is_lower = c >= 'a' && c <= 'z';
        const bool is_upper = c >= 'A' && c <= 'Z';
        if (word_start && is_lower) {
            out += static_cast<char>(c - 'a' + 'A');
        } else if (!word_start && is_upper) {
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
        word_start = false;
    }
    return out;
}

// Names the type of the exception being handled, so it has to be called from within a catch block;
// outside one the ABI call gives null and the generic name is returned.
std::string current_error_kind_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "Exception";
    }
    int status = 0;
    char* raw = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // Copied into a string before the buffer is freed. If demangling fails, the mangled name is
    // used in its place.
    std::string demangled = (status == 0 && raw != nullptr) ? std::string(raw) : std::string(type->name());
    // __cxa_demangle allocates its buffer with malloc, so it is released with free, which accepts
    // null as well.
    std::free(raw);
    std::string standard = standard_kind_name(demangled);
    if (!standard.empty()) {
        return standard;
    }
    std::string name = last_name_component(demangled);
    return name.empty() ? std::string("Exception") : name;
}

// ---------------------------------------------------------------------------------------------

// One request's attempt records, guarded by the router's mutex. Shared by the race, the workers
// and the filed diagnostic, so a late attempt still has somewhere to write after the race ended.
struct MarketDataRouter::Attempts {
    // Records are only appended, so an index stays valid for the life of the vector, while a
    // reference may dangle once another attempt has been added.
    std::vector<RouterAttempt> records;
};

// The stop signal of one request, combined with the caller's event while the race runs. The
// gate asks is_set() under its own mutex; this mutex is never held around a call into a gate.
// stop() forgets the caller's event, so nothing reads it once fetch() has returned.
struct MarketDataRouter::RequestStop {
    explicit RequestStop(const core::CancellationEvent* caller) : _caller(caller) {}

    bool is_set() const {
        // The caller's event is read with the lock held, so stop() cannot return while such a read
        // is in progress.
        std::lock_guard lock(_mutex);
        return _stopped || (_caller != nullptr && _caller->is_set());
    }
    void stop() {
        std::lock_guard lock(_mutex);
        // Never reset: a stopped request stays stopped.
        _stopped = true;
        _caller = nullptr;
    }

private:
    mutable std::mutex _mutex;
    bool _stopped = false;
    // Null when the caller gave no event, and again after stop().
    const core::CancellationEvent* _caller;
};

// One provider chosen for the race, with what is needed to judge its answer later. The window is
// borrowed from the health store, so it must stay at its address until the race is over.
struct MarketDataRouter::Candidate {
    AdapterPtr adapter;
    std::string provider_id;
    HealthWindow* window = nullptr;
    // Lower is better.
    double score = 0.0;
};

// Writes the gate's timings into one attempt record under the router's mutex.
class MarketDataRouter::AttemptTimings final : public GateTimings {
public:
    AttemptTimings(MarketDataRouter& router, std::shared_ptr<Attempts> attempts, std::size_t index)
        : _router(router), _attempts(std::move(attempts)), _index(index) {}

    // Takes the router's mutex, so a thread that already holds it must not call into anything that
    // may record a timing here.
    void record_timing(std::string_view key, double value) override {
        std::lock_guard lock(_router._mutex);
        _attempts->records[_index].set(std::string(key), json::Value(value));
    }

private:
    MarketDataRouter& _router;
    // Shared ownership keeps the records alive for a worker that finishes after fetch() has
    // returned.
    std::shared_ptr<Attempts> _attempts;
    std::size_t _index;
};

// Uses the caller's cache and health store when given and otherwise creates its own; supplied ones
// are borrowed and must outlive the router. Members are initialized in the order the class
// declares them, so the owned cache and health store have to be declared before the pointers that
// refer to them, and the fan-out before the quote pool sized from it. A fan-out of 0 or less
// becomes 1, and the quote pool is still given 2.
MarketDataRouter::MarketDataRouter(FabricRegistry& registry, RouterOptions options)
    : _registry(registry), _max_fanout(std::max(1, options.max_fanout)),
      _own_cache(options.cache == nullptr ? std::make_unique<ResultCache>(DEFAULT_ROUTER_CACHE_ENTRIES)
                                          : nullptr),
      _own_health(options.health == nullptr ? std::make_unique<ProviderHealth>() : nullptr),
      _cache(options.cache != nullptr ? options.cache : _own_cache.get()),
      _health(options.health != nullptr ? options.health : _own_health.get()),
      _utc(options.utc_clock != nullptr ? *options.utc_clock : core::system_utc_clock()),
      _gate_clock(options.gate_clock),
      _quote_pool(std::make_unique<core::Executor>(QUOTE_POOL_NAME, std::max(2, _max_fanout))),
      _background_pool(
          std::make_unique<core::Executor>(BACKGROUND_POOL_NAME, std::max(1, options.max_workers))) {}

// Waits for the pools, because the submitted attempts hold a plain pointer to this router and use
// its mutex and gates.
MarketDataRouter::~MarketDataRouter() {
    shutdown(true);
}

bool MarketDataRouter::is_shut_down() const {
    std::lock_guard lock(_mutex);
    return _closed;
}

// Marks the router closed first, so that _gate_for() creates no further gate once the list below
// has been copied. The destructor runs this again after an explicit shutdown, so closing a gate
// and shutting down a pool must both tolerate a repeat.
void MarketDataRouter::shutdown(bool wait) {
    std::vector<std::shared_ptr<ProviderExecutionGate>> gates;
    {
        std::lock_guard lock(_mutex);
        _closed = true;
        for (const auto& [id, gate] : _gates) {
            // The copied shared pointers keep the gates alive after the mutex is released.
            gates.push_back(gate);
        }
    }
    // Outside the router's mutex: a waiter woken by close() may be about to write its timings.
    for (const auto& gate : gates) {
        gate->close();
    }
    // Follows the closing of the gates, so attempts waiting in a gate are released before a
    // waiting shutdown blocks on the pool threads.
    _quote_pool->shutdown(wait, true);
    _background_pool->shutdown(wait, true);
}

// Finds or creates the gate of the adapter's provider id. Attempts for one provider share a gate
// as long as the registered adapter stays the same object.
std::shared_ptr<ProviderExecutionGate> MarketDataRouter::_gate_for(const AdapterPtr& adapter) {
    std::lock_guard lock(_mutex);
    if (_closed) {
        throw ExecutionGateClosed();
    }
    const std::string& id = adapter->descriptor().provider_id;
    auto it = _gates.find(id);
    // Compares object identity, not ids: a new adapter under a known id must not run behind the
    // old adapter's gate.
    if (it != _gates.end() && it->second->adapter() == adapter) {
        return it->second;
    }
    if (it != _gates.end()) {
        // The adapter was replaced: requests still waiting for the old one fail.
        it->second->close();
    }
    auto gate = std::make_shared<ProviderExecutionGate>(adapter, GateOptions{.clock = _gate_clock});
    // Attempts already inside the old gate hold their own shared pointer, so overwriting the map
    // entry does not destroy it under them.
    _gates[id] = gate;
    // A gate created during a quote hold gets just the rest of it: a 500 ms hold announced 200 ms
    // ago passes on 300 ms, and one that has run out passes on nothing.
    if (_quote_expected_until && adapter->descriptor().capabilities.count(Capability::QUOTE)) {
        const auto left = *_quote_expected_until - _gate_clock_ref().now();
        if (left > std::chrono::nanoseconds::zero()) {
            gate->expect_quote(left);
        }
    }
    return gate;
}

std::optional<GateCounts> MarketDataRouter::gate_counts(std::string_view provider_id) const {
    std::shared_ptr<ProviderExecutionGate> gate;
    {
        std::lock_guard lock(_mutex);
        const auto it = _gates.find(std::string(provider_id));
        if (it == _gates.end()) {
            // Gates are created by a provider's first attempt, so a registered provider that has
            // not been asked yet gives nullopt too.
            return std::nullopt;
        }
        gate = it->second;
    }
    // Asked after the router's mutex is released, so the gate's own locking is not nested inside
    // it.
    return gate->counts();
}

GateClock& MarketDataRouter::_gate_clock_ref() const {
    return _gate_clock ? *_gate_clock : steady_gate_clock();
}

// Announces that a quote is expected soon, to the existing gates of quote-capable adapters and,
// through the stored end time, to gates created while the hold lasts. A zero or negative hold
// clears the stored time and is still forwarded to the gates.
void MarketDataRouter::expect_quote(std::chrono::nanoseconds hold) {
    std::vector<std::shared_ptr<ProviderExecutionGate>> gates;
    {
        std::lock_guard lock(_mutex);
        if (_closed) {
            return;
        }
        if (hold > std::chrono::nanoseconds::zero()) {
            // Stored as an end time on the gate clock, the same clock _gate_for() uses to work out
            // what is left.
            _quote_expected_until = _gate_clock_ref().now() + hold;
        } else {
            _quote_expected_until.reset();
        }
        for (const auto& [id, gate] : _gates) {
            if (gate->adapter()->descriptor().capabilities.count(Capability::QUOTE)) {
                gates.push_back(gate);
            }
        }
    }
    for (const auto& gate : gates) {
        gate->expect_quote(hold);
    }
}

// Picks the providers to race, best first. Those held back by a rate limit or their circuit are
// written to passed_over with the reason; those that are disabled, do not serve the request or
// lack a usable key are left out without an entry.
std::vector<MarketDataRouter::Candidate> MarketDataRouter::_rank(const FabricRequest& request,
                                                                 const std::optional<std::string>& forced,
                                                                 std::vector<ProviderFailure>& passed_over) {
    std::vector<AdapterPtr> adapters;
    if (forced) {
        // A forced provider gets the same enabled and serves checks that eligible() applies; if it
        // fails them the ranking is empty and no other provider steps in.
        AdapterPtr adapter = _registry.find(*forced);
        if (adapter && adapter->descriptor().enabled &&
            adapter->descriptor().serves(request.asset_class, request.capability)) {
            adapters.push_back(std::move(adapter));
        }
    } else {
        adapters = _registry.eligible(request.asset_class, request.capability);
    }

    const std::string asset_class(to_text(request.asset_class));
    const std::string capability(to_text(request.capability));
    std::vector<Candidate> ranked;
    for (AdapterPtr& adapter : adapters) {
        const ProviderDescriptor& descriptor = adapter->descriptor();
        if (descriptor.requires_credentials) {
            bool has_key = false;
            try {
                has_key = adapter->health_check();
            } catch (...) {
                // A key store that cannot answer is a key we cannot use.
                has_key = false;
            }
            if (!has_key) {
                continue;
            }
        }
        // Health is kept per provider, asset class and capability, so trouble with one kind of
        // request does not count against another.
        HealthWindow& window = _health->window(descriptor.provider_id, asset_class, capability);
        std::optional<RateLimitState> limit;
        try {
            limit = adapter->rate_limit_state();
        } catch (...) {
            // An adapter that cannot state its limit is treated as not limited; the window's own
            // check below still applies.
            limit.reset();
        }
        if (limit && limit->limited) {
            // Recorded before held_failure() reads the window, so that the end of the hold can
            // appear in the failure it builds.
            window.rate_limited(limit->retry_after_seconds);
            passed_over.push_back(held_failure(descriptor.provider_id, window, _utc.now()));
            continue;
        }
        if (!window.allow()) {
            passed_over.push_back(held_failure(descriptor.provider_id, window, _utc.now()));
            continue;
        }
        const HealthMetrics metrics = window.metrics();
        // Median latency minus up to 500 for success, plus 100 when a key is needed. A median of
        // 200 ms with a success rate of 0.9 scores 200 - 450 = -250, or -150 with a key. Without
        // latency data the base is 10000, so an unmeasured provider usually ranks behind the
        // measured ones.
        const double score = metrics.p50_latency_ms.value_or(10000.0) - 500.0 * metrics.success_rate +
                             (descriptor.requires_credentials ? 100.0 : 0.0);
        ranked.push_back(Candidate{adapter, descriptor.provider_id, &window, score});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) {
            return a.score < b.score;
        }
        // Equal scores fall back to the id, which keeps the order independent of registration
        // order.
        return a.provider_id < b.provider_id;
    });
    const std::size_t keep = forced ? 1 : static_cast<std::size_t>(_max_fanout);
    if (ranked.size() > keep) {
        // Providers cut off here are not failures and get no entry in passed_over.
        ranked.resize(keep);
    }
    return ranked;
}

// Runs one attempt on a pool thread: finds the gate, opens a record, executes through the gate and
// closes the record with the outcome. Exceptions are recorded and rethrown, so they travel through
// the future to examine().
FabricResult MarketDataRouter::_run_attempt(const AdapterPtr& adapter, const FabricRequest& request,
                                            const std::shared_ptr<Attempts>& attempts,
                                            const std::shared_ptr<RequestStop>& stop,
                                            SteadyClock::time_point submitted) {
    const SteadyClock::time_point began = SteadyClock::now();
    // Throws when the router has been shut down; as this comes before the record is opened, such
    // an attempt leaves no entry in the diagnostic.
    const std::shared_ptr<ProviderExecutionGate> gate = _gate_for(adapter);
    const std::string& provider_id = adapter->descriptor().provider_id;

    std::size_t index = 0;
    {
        RouterAttempt record;
        record.push_back("provider_id", provider_id);
        record.push_back("thread_id", current_thread_ident());
        record.push_back("started_utc", core::to_iso(_utc.now()));
        record.push_back("outcome", "running");
        // Time spent queued in the pool, kept apart from latency_ms, which starts when this
        // function does and includes waiting in the gate.
        record.push_back("executor_queue_wait_ms", round3(milliseconds_between(submitted, began)));
        std::lock_guard lock(_mutex);
        // Size and append share one lock, so attempts starting at the same time get different
        // indices.
        index = attempts->records.size();
        attempts->records.push_back(std::move(record));
    }

    auto complete = [&](std::string_view outcome, const std::function<void(RouterAttempt&)>& extra) {
        // The end times are taken before locking, so waiting for the mutex does not add to the
        // reported latency.
        const SteadyClock::time_point ended = SteadyClock::now();
        const std::string finished = core::to_iso(_utc.now());
        std::lock_guard lock(_mutex);
        // Looked up anew under the lock, because another attempt's append may have moved the
        // records since this one was opened.
        RouterAttempt& record = attempts->records[index];
        record.set("outcome", std::string(outcome));
        record.set("finished_utc", finished);
        record.set("latency_ms", round3(milliseconds_between(began, ended)));
        if (extra) {
            extra(record);
        }
    };

    const std::optional<std::string> override_symbol = provider_symbol_override(request, provider_id);
    AttemptTimings timings(*this, attempts, index);
    try {
        // The provider sees its own symbol when an override exists. The stop check captures the
        // shared pointer by value, which keeps the signal alive even if fetch() returns while the
        // gate is still using it.
        FabricResult result = override_symbol ? gate->execute(
                                                    request.with_canonical_symbol(*override_symbol),
                                                    [stop] { return stop->is_set(); }, &timings)
                                              : gate->execute(
                                                    request, [stop] { return stop->is_set(); }, &timings);
        // Without this, an answer carrying the provider's symbol would be compared with a request
        // that names the canonical one.
        if (override_symbol) {
            // Validated against the request as the router received it.
            result.canonical_instrument_id = request.canonical_instrument_id;
            result.canonical_symbol = request.canonical_symbol;
        }
        complete("success", [&](RouterAttempt& record) {
            record.set("provider_timestamp", core::to_iso(result.provider_timestamp));
            record.set("delay_class", std::string(to_text(result.delay_class)));
        });
        return result;
    } catch (const RequestCancelled&) {
        complete("cancelled", {});
        throw;
    } catch (...) {
        // Read while the exception is still being handled and before complete() takes the lock.
        const std::string kind = current_error_kind_name();
        complete("failed", [&](RouterAttempt& record) { record.set("error_type", kind); });
        throw;
    }
}

// Files a diagnostic as the latest one and under its request id, dropping the oldest beyond the
// limit. It takes the router's mutex itself, so callers must have released it.
void MarketDataRouter::_file(RouterDiagnostic diagnostic, std::shared_ptr<Attempts> attempts) {
    const json::Value* id_value = diagnostic.find("request_id");
    const std::string id =
        (id_value != nullptr && id_value->is_string()) ? id_value->as_string() : std::string();
    std::lock_guard lock(_mutex);
    // Copied here, because the diagnostic is moved into the map below.
    _last = diagnostic;
    // A request id filed again replaces its record and becomes the newest. With room for three,
    // filing a, b, c, a leaves b, c, a, and filing d then drops b.
    if (_filed.erase(id) > 0) {
        _filed_order.erase(std::find(_filed_order.begin(), _filed_order.end(), id));
    }
    _filed.emplace(id, Filed{std::move(diagnostic), std::move(attempts)});
    _filed_order.push_back(id);
    while (_filed_order.size() > MAX_KEPT_DIAGNOSTICS) {
        // The map entry goes first, while the id at the front of the queue still exists.
        _filed.erase(_filed_order.front());
        _filed_order.pop_front();
    }
}

// The caller must hold the router's mutex, since workers may still be writing. The returned array
// is a copy that later writes do not change.
json::Array MarketDataRouter::_copy_attempts_locked(const Attempts& attempts) const {
    json::Array out;
    out.reserve(attempts.records.size());
    for (const RouterAttempt& record : attempts.records) {
        out.emplace_back(record);
    }
    return out;
}

// Without an id this returns the last diagnostic as it was filed. With an id it rebuilds the
// attempts from the live records, so attempts that finished after the race show their final state.
RouterDiagnostic MarketDataRouter::diagnostics(std::optional<std::string_view> request_id) const {
    std::lock_guard lock(_mutex);
    if (!request_id) {
        return _last;
    }
    auto it = _filed.find(std::string(*request_id));
    if (it == _filed.end()) {
        return {};
    }
    RouterDiagnostic copy = it->second.diagnostic;
    // Null for a cache hit, which ran no attempts; its filed empty array is kept.
    if (it->second.attempts) {
        copy.set("attempts", _copy_attempts_locked(*it->second.attempts));
    }
    return copy;
}

namespace {

// What a diagnostic says beyond the keys every variant has.
struct Outcome {
    std::optional<std::string> winning_provider{};
    bool cache_hit{false};
    // Present for a cache hit and a won race only.
    const FabricResult* result{nullptr};
    // Stays 0 for a cache hit; for a won race it holds the provider's median latency, not the time
    // of this one attempt.
    double latency_ms{0.0};
    std::optional<std::string> fallback_reason{};
    HealthMetrics metrics{};
    // Cache hits and won races keep "fresh"; the other records use "cancelled" or the text of the
    // overall failure kind.
    std::string outcome{"fresh"};
    // A failed request's failure items with their kinds; null for the other records.
    const std::vector<ProviderFailure>* failures{nullptr};
};

json::Array failure_records(const std::vector<ProviderFailure>& failures) {
    json::Array out;
    for (const ProviderFailure& f : failures) {
        json::Object record;
        record.push_back("provider_id", f.provider_id);
        record.push_back("kind", std::string(to_text(f.kind)));
        record.push_back("detail", f.detail);
        // A missing time is written as null, so the failure records have the same keys throughout.
        record.push_back("retry_at", f.retry_at ? json::Value(core::to_iso(*f.retry_at)) : json::Value(nullptr));
        record.push_back("data_time", f.data_time ? json::Value(core::to_iso(*f.data_time)) : json::Value(nullptr));
        out.emplace_back(std::move(record));
    }
    return out;
}

json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

} // namespace

// Runs on the caller's thread and blocks until there is an answer or an error; only the attempts
// run on the pools. A won, failed or cancelled race and a cache hit are each filed as a
// diagnostic, while the exits before the race begins file none.
FabricResult MarketDataRouter::fetch(const FabricRequest& request, const FetchOptions& options) {
    const std::uint64_t thread_ident = current_thread_ident();
    const SteadyClock::time_point entered = SteadyClock::now();
    const std::string started_utc = core::to_iso(_utc.now());
    const std::optional<std::string>& forced = options.forced_provider_id;
    const std::string asset_class(to_text(request.asset_class));
    const std::string capability(to_text(request.capability));

    // Builds the record from a snapshot of the attempts, so it must not be called before that
    // snapshot is taken. The finish time and the total duration are read at the moment of the
    // call.
    auto make_diagnostic = [&](const Outcome& outcome, const json::Array& attempts) {
        RouterDiagnostic d;
        d.push_back("request_id", request.request_id);
        d.push_back("symbol", request.canonical_symbol);
        d.push_back("winning_provider", optional_text(outcome.winning_provider));
        d.push_back("cache", outcome.cache_hit ? "hit" : "miss");
        // These keys need a result, so failed and cancelled requests leave them out altogether.
        if (outcome.result != nullptr) {
            d.push_back("latency_ms", outcome.latency_ms);
            d.push_back("provider_timestamp", core::to_iso(outcome.result->provider_timestamp));
            d.push_back("fallback_reason", optional_text(outcome.fallback_reason));
            d.push_back("circuit_state", outcome.metrics.circuit_state);
            d.push_back("rate_limit_state", outcome.metrics.rate_limited_until.value_or("available"));
            d.push_back("delay_class", to_text(outcome.result->delay_class));
        }
        d.push_back("capability", capability);
        d.push_back("fetch_thread_id", thread_ident);
        d.push_back("request_started_utc", started_utc);
        d.push_back("request_finished_utc", core::to_iso(_utc.now()));
        d.push_back("routing_mode", forced ? *forced : std::string("smart"));
        d.push_back("total_wall_clock_ms", round3(milliseconds_between(entered, SteadyClock::now())));
        d.push_back("outcome", outcome.outcome);
        if (outcome.failures != nullptr) {
            d.push_back("failures", failure_records(*outcome.failures));
        }
        d.push_back("attempts", attempts);
        return d;
    };

    // Checked before the cache, so a request cancelled beforehand is refused even when an answer
    // is held.
    if (options.cancellation_event != nullptr && options.cancellation_event->is_set()) {
        throw RequestCancelled();
    }

    // In forced mode a cached answer from another provider does not count as a hit and the race
    // goes ahead. The cache comes before the shutdown check, so held answers are still given after
    // shutdown.
    if (SharedResult cached = _cache->get(request, _utc.now());
        cached && (!forced || cached->provider_id == *forced)) {
        // Works on a copy: the cached object is shared and const, while the request id and the
        // cache warning belong to this caller alone.
        FabricResult answer = *cached;
        answer.request_id = request.request_id;
        answer.warnings.emplace_back(CACHE_HIT_WARNING);
        Outcome hit{.winning_provider = cached->provider_id, .cache_hit = true, .result = cached.get()};
        hit.metrics = _health->window(cached->provider_id, asset_class, capability).metrics();
        _file(make_diagnostic(hit, {}), nullptr);
        return answer;
    }

    if (is_shut_down()) {
        throw std::runtime_error(std::string(ROUTER_SHUT_DOWN_MESSAGE));
    }

    std::vector<ProviderFailure> passed_over;
    std::vector<Candidate> ranked = _rank(request, forced, passed_over);
    if (ranked.empty()) {
        // No race and no record; the error still says why each provider was passed over (a
        // rate-limit hold, an open circuit), so the caller can name it.
        if (forced) {
            throw NoEligibleProvider(forced_provider_name(*forced) +
                                         " is unavailable or unsupported for this request. Choose another "
                                         "provider or switch to Smart Search.",
                                     std::move(passed_over));
        }
        throw NoEligibleProvider(std::string(NO_ELIGIBLE_PROVIDER_MESSAGE), std::move(passed_over));
    }

    // Shared with the workers, which may still be running when fetch() returns.
    auto stop = std::make_shared<RequestStop>(options.cancellation_event);
    auto attempts = std::make_shared<Attempts>();

    // The examined flag makes sure that a future's result is taken once and its health outcome
    // booked once.
    struct Running {
        Candidate candidate;
        core::Future<FabricResult> future;
        SteadyClock::time_point submitted;
        bool examined = false;
    };
    std::vector<Running> running;
    running.reserve(ranked.size());

    // However the race ends, the attempts still waiting are stopped and the unstarted never run.
    struct RaceEnd {
        // Declared after the stop signal and the list it refers to, so it is destroyed before them
        // on a return and on a throw alike. It signals and cancels but does not wait for attempts
        // that are already running.
        RequestStop& stop;
        std::vector<Running>& running;
        ~RaceEnd() {
            stop.stop();
            for (Running& r : running) {
                if (r.future.valid()) {
                    r.future.cancel();
                }
            }
        }
    } race_end{*stop, running};

    // Interactive requests have a pool of their own, so a backlog of background work does not
    // delay them.
    core::Executor& pool = is_interactive(request.capability) ? *_quote_pool : *_background_pool;
    for (Candidate& candidate : ranked) {
        const SteadyClock::time_point submitted = SteadyClock::now();
        core::Future<FabricResult> future;
        try {
            // The request is copied into the task because the caller's reference may be gone
            // before a late attempt ends.
            future = pool.submit([this, adapter = candidate.adapter, request, attempts, stop, submitted] {
                return _run_attempt(adapter, request, attempts, stop, submitted);
            });
        } catch (const core::ExecutorShutdown&) {
            // The pool can shut down between the check above and this submit. A future that
            // already holds the error lets examine() book it like any other failed attempt.
            core::Promise<FabricResult> failed;
            failed.set_exception(std::current_exception());
            future = failed.future();
        }
        running.push_back(Running{std::move(candidate), std::move(future), submitted});
    }

    std::optional<SteadyClock::time_point> deadline;
    if (options.budget_seconds) {
        // The budget counts from here, after ranking and submission, and a smaller value is raised
        // to the minimum.
        const double budget = std::max(MINIMUM_BUDGET_SECONDS, *options.budget_seconds);
        deadline = SteadyClock::now() +
                   std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(budget));
    }
    // A cross-check waits for two valid answers but still succeeds with one when the others fail
    // or time runs out.
    const std::size_t needed = options.cross_check ? 2 : 1;
    std::vector<std::string> items;
    // The same failures as `items`, with their kinds, in the same order.
    std::vector<ProviderFailure> failures;
    std::vector<std::pair<FabricResult, std::size_t>> valid; // result, index in `running`
    // Adds one failure to both lists, for example "x: timeout" as the item text. The returned
    // reference is good only until the next call, which may reallocate the vector.
    auto book = [&](const std::string& id, FailureKind kind, std::string detail) -> ProviderFailure& {
        // Must come before the next line, which moves the detail away.
        items.push_back(id + ": " + detail);
        failures.push_back(ProviderFailure{.provider_id = id, .kind = kind, .detail = std::move(detail)});
        return failures.back();
    };

    // Takes one finished attempt, books its outcome in the provider's health window, and either
    // keeps the answer or records why it was refused. It runs on the fetching thread only, so the
    // local lists need no lock.
    auto examine = [&](std::size_t i) {
        Running& r = running[i];
        r.examined = true;
        // Counted from submission, so the latency fed to the ranking includes the waits in the
        // pool queue and the gate.
        const double latency_ms = milliseconds_between(r.submitted, SteadyClock::now());
        HealthWindow& window = *r.candidate.window;
        const std::string& id = r.candidate.provider_id;
        // The time of the data a refused answer carried, for a stale one.
        std::optional<core::UtcTime> data_time;
        try {
            FabricResult result = r.future.get();
            // Saved outside the try block, because the result itself is gone by the time a handler
            // wants its time.
            data_time = result.provider_timestamp;
            // The adapter may have been replaced or unregistered during the race; its answer is
            // then refused through the validation handler.
            if (_registry.find(id) != r.candidate.adapter) {
                throw ResultValidationError(std::string(PROVIDER_REPLACED_MESSAGE));
            }
            validate_result(request, result);
            window.success(latency_ms);
            // The index leads back to the winner's health window after the race.
            valid.emplace_back(std::move(result), i);
        } catch (const RateLimited& e) {
            window.rate_limited(e.retry_after_seconds());
            ProviderFailure& failure = book(id, FailureKind::rate_limited, "rate limited");
            failure.retry_after_seconds = e.retry_after_seconds();
            // Without a wait from the provider retry_at stays empty, so no time to try again is
            // claimed.
            if (e.retry_after_seconds()) {
                failure.retry_at = _utc.now() + retry_after_duration(*e.retry_after_seconds());
            }
        } catch (const ResultValidationError& e) {
            window.failure(e.kind());
            const FailureKind kind = classify_current_exception();
            ProviderFailure& failure = book(id, kind, e.what());
            if (kind == FailureKind::stale) {
                failure.data_time = data_time;
            }
        } catch (const core::FutureCancelled&) {
            // Only the pools' shutdown cancels an attempt before the race has ended.
            window.failure(FAILURE_OTHER);
            book(id, FailureKind::other, "ExecutorShutdown");
        } catch (const net::HttpError& e) {
            // Both timeouts count as a timeout for health and in the detail, but the booked kind
            // differs: a connect timeout is classified as no_connection.
            if (e.kind() == net::HttpErrorKind::timeout || e.kind() == net::HttpErrorKind::connect_timeout) {
                window.failure(FAILURE_TIMEOUT);
                book(id, classify_current_exception(), "timeout");
            } else {
                window.failure(FAILURE_OTHER);
                book(id, classify_current_exception(), current_error_kind_name());
            }
        } catch (...) {
            window.failure(FAILURE_OTHER);
            book(id, classify_current_exception(), current_error_kind_name());
        }
    };

    try {
        // Ends when enough answers are valid, when no attempt is left unexamined, or when the
        // budget is spent. A cancelled caller leaves by exception instead.
        while (valid.size() < needed) {
            std::vector<std::size_t> open;
            for (std::size_t i = 0; i < running.size(); ++i) {
                if (!running[i].examined) {
                    open.push_back(i);
                }
            }
            if (open.empty()) {
                break;
            }
            if (options.cancellation_event != nullptr && options.cancellation_event->is_set()) {
                throw RequestCancelled();
            }
            // Waiting in slices bounds how long a set cancellation event can go unnoticed, as the
            // wait itself watches only the futures.
            auto slice = std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double>(RACE_SLICE_SECONDS));
            if (deadline) {
                const auto remaining = *deadline - SteadyClock::now();
                if (remaining <= SteadyClock::duration::zero()) {
                    // Not an error by itself: an answer already found while waiting for a
                    // cross-check is still returned.
                    break;
                }
                // The last wait is cut to the time left, so the slice does not overrun the budget.
                slice = std::min(slice, remaining);
            }
            std::vector<std::shared_ptr<core::detail::FutureStateBase>> states;
            states.reserve(open.size());
            for (const std::size_t i : open) {
                states.push_back(running[i].future.state_base());
            }
            core::wait_first(states, std::chrono::duration_cast<std::chrono::nanoseconds>(slice));
            for (const std::size_t i : open) {
                // The wait may end because the slice ran out, so nothing is assumed about which
                // attempts have finished.
                if (!running[i].future.done()) {
                    continue;
                }
                examine(i);
                if (valid.size() >= needed) {
                    // Finished attempts further down stay unexamined, and their health windows are
                    // not touched.
                    break;
                }
            }
        }

        // Unfinished attempts are charged with the exhausted budget only when nobody answered;
        // after a win the slower providers are not penalized.
        if (valid.empty()) {
            for (Running& r : running) {
                if (!r.examined) {
                    r.candidate.window->failure(FAILURE_BUDGET_TIMEOUT);
                    book(r.candidate.provider_id, FailureKind::timeout, "request budget exceeded");
                }
            }
            if (forced) {
                throw NoEligibleProvider(forced_provider_name(*forced) +
                                             " failed this request. Kelvoro did not fall back because "
                                             "forced-provider mode is active.",
                                         failures);
            }
            // The failures are copied into the exception, not moved, since the handler below still
            // needs them for the diagnostic.
            throw NoEligibleProvider(std::string(ALL_PROVIDERS_FAILED_PREFIX) + join(items, "; "), failures);
        }
    } catch (const RequestCancelled&) {
        json::Array copies;
        {
            std::lock_guard lock(_mutex);
            // The lock ends with this block, because _file() takes the same mutex.
            copies = _copy_attempts_locked(*attempts);
        }
        // The live records are filed next to the copy, so diagnostics() can later show how the
        // abandoned attempts ended.
        _file(make_diagnostic(Outcome{.outcome = "cancelled"}, copies), attempts);
        throw;
    } catch (const NoEligibleProvider&) {
        json::Array copies;
        {
            std::lock_guard lock(_mutex);
            copies = _copy_attempts_locked(*attempts);
        }
        // With a timeout and a rate limit booked, the outcome reads "rate_limited", by the same
        // rule summarize_failure() uses.
        Outcome failed{.outcome = std::string(to_text(overall_failure_kind(failures)))};
        failed.failures = &failures;
        _file(make_diagnostic(failed, copies), attempts);
        throw;
    }

    // The first answer examined wins, not the better one; among attempts found finished in the
    // same pass, the ranking order decides.
    FabricResult winner = std::move(valid.front().first);
    const Running& winning = running[valid.front().second];
    if (valid.size() >= 2) {
        // A discrepancy adds a warning to the winner and does not change which answer is returned.
        if (std::optional<std::string> warning = discrepancy_warning(winner, valid[1].first)) {
            winner.warnings.push_back(std::move(*warning));
        }
    }
    // Stored after the cross-check, so a later cache hit carries the discrepancy warning too. The
    // cache receives a copy and ignores it when its ttl is zero or negative.
    _cache->put(request, winner, _utc.now());

    Outcome won{.winning_provider = winner.provider_id, .result = &winner};
    won.metrics = winning.candidate.window->metrics();
    // Falls back to 0 when the window has no median yet.
    won.latency_ms = won.metrics.p50_latency_ms.value_or(0.0);
    if (!items.empty()) {
        // Lists the providers that failed before the race was decided; attempts still open or
        // unexamined are not named.
        won.fallback_reason = join(items, "; ");
    }
    json::Array copies;
    {
        std::lock_guard lock(_mutex);
        copies = _copy_attempts_locked(*attempts);
    }
    _file(make_diagnostic(won, copies), attempts);
    return winner;
}

} // namespace kelvoro::market_data
