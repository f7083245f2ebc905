#pragma once
// Answers one FabricRequest with one validated FabricResult: from the result cache when it can,
// otherwise by racing up to `max_fanout` healthy adapters (each through its execution gate) and
// taking the first answer that passes validation. Every request leaves a diagnostic record.
//
// Threading: any number of caller threads may call fetch() at once; each blocks in its own race
// until a valid answer, its budget, its caller's cancellation or the failure of every attempt.
// Attempts run on two pools owned by the router: quotes on their own pool so that they never
// queue behind history or news. The router's mutex guards the closed flag, the gates, the
// diagnostics and every attempt record; no adapter is called while it is held. The health
// windows, the cache and the gates have their own locks.
//
// Lifetime: the pools are joined by shutdown(wait=true) and by the destructor, so no worker
// thread outlives the router. The registry, and a cache or health record passed in, are borrowed
// and must outlive it.
#include "app/core/clock.h"
#include "app/core/executor.h"
#include "app/core/json.h"
#include "app/market_data/contracts.h"
#include "app/market_data/execution_gate.h"
#include "app/market_data/health.h"
#include "app/market_data/registry.h"
#include "app/market_data/request_failure.h"
#include "app/market_data/result_cache.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvoro::market_data {

// No provider could be asked, or none answered validly. Deliberately not a FabricProviderError:
// it is the router's verdict, not one provider's failure.
// It carries one ProviderFailure per provider that failed or was passed over, in booking order,
// so a caller can name the reason without parsing the message.
class NoEligibleProvider : public std::runtime_error {
public:
    explicit NoEligibleProvider(const std::string& message, std::vector<ProviderFailure> failures = {})
        : std::runtime_error(message), _failures(std::move(failures)) {}

    const std::vector<ProviderFailure>& failures() const { return _failures; }

private:
    std::vector<ProviderFailure> _failures;
};

inline constexpr std::string_view ROUTER_SHUT_DOWN_MESSAGE = "Market-data router is shut down.";
inline constexpr std::string_view NO_ELIGIBLE_PROVIDER_MESSAGE =
    "No authorized healthy provider can satisfy the request.";
inline constexpr std::string_view ALL_PROVIDERS_FAILED_PREFIX = "All eligible providers failed validation: ";
inline constexpr std::string_view PROVIDER_REPLACED_MESSAGE =
    "Provider was disabled or replaced during request.";
inline constexpr std::string_view CACHE_HIT_WARNING = "cache hit";

inline constexpr const char* QUOTE_POOL_NAME = "kelvoro-provider-quote";
inline constexpr const char* BACKGROUND_POOL_NAME = "kelvoro-provider-background";

// The longest the race waits before looking at the caller's cancellation again.
inline constexpr double RACE_SLICE_SECONDS = 0.025;
// A shorter budget is raised to this.
inline constexpr double MINIMUM_BUDGET_SECONDS = 0.05;
inline constexpr std::size_t MAX_KEPT_DIAGNOSTICS = 64;
inline constexpr int DEFAULT_MAX_WORKERS = 8;
inline constexpr int DEFAULT_MAX_FANOUT = 3;
inline constexpr std::int64_t DEFAULT_ROUTER_CACHE_ENTRIES = 512;

// One request's record (keys request_id, symbol, winning_provider, cache, latency_ms, ... in
// their documented order); an empty mapping where none is kept.
using RouterDiagnostic = json::Object;
// One attempt's record (provider_id, thread_id, started_utc, outcome, ...), updated while the
// attempt runs.
using RouterAttempt = json::Object;

// An identity number of the calling thread, the same for every caller that asks on it.
std::uint64_t current_thread_ident();

// "<Name>" of the forced-mode messages: each "_" a blank, each word capitalised ("twelve_data"
// gives "Twelve Data", "coinpaprika" gives "Coinpaprika").
std::string forced_provider_name(std::string_view provider_id);

// The name a failure item and `error_type` give the exception being handled (call inside a
// catch block): the class name without namespaces for the program's own kinds, and stable names
// for the standard ones ("RuntimeError", "ValueError", "LookupError", ...).
std::string current_error_kind_name();

struct RouterOptions {
    int max_workers{DEFAULT_MAX_WORKERS}; // background pool size, at least 1
    int max_fanout{DEFAULT_MAX_FANOUT};   // adapters raced at most, at least 1
    ResultCache* cache{nullptr};          // borrowed; null: the router's own of 512 entries
    ProviderHealth* health{nullptr};      // borrowed; null: the router's own with the defaults
    // The UTC time of diagnostics and cache entries; borrowed, null means the system clock.
    const core::UtcClock* utc_clock{nullptr};
    // The clock the gates wait by; borrowed, null means the steady clock.
    GateClock* gate_clock{nullptr};
};

struct FetchOptions {
    bool cross_check{false};                         // ask for two valid answers and compare them
    std::optional<double> budget_seconds{};          // time the race may take; absent: no limit
    std::optional<std::string> forced_provider_id{}; // that provider only, no fallback
    // Owned by the caller, set from any thread; must outlive the fetch() call only.
    const core::CancellationEvent* cancellation_event{nullptr};
};

class MarketDataRouter {
public:
    explicit MarketDataRouter(FabricRegistry& registry, RouterOptions options = {});
    // Runs shutdown(true).
    ~MarketDataRouter();
    MarketDataRouter(const MarketDataRouter&) = delete;
    MarketDataRouter& operator=(const MarketDataRouter&) = delete;

    // Blocks the calling thread until the race ends. Throws RequestCancelled, NoEligibleProvider
    // or std::runtime_error ROUTER_SHUT_DOWN_MESSAGE. Must not be called from a router pool thread.
    FabricResult fetch(const FabricRequest& request, const FetchOptions& options = {});

    // Announces a quote about to be fetched (the active symbol's, dispatched on another thread):
    // every quote-serving gate, and one made within `hold`, leaves its next start to it for at
    // most `hold` (ProviderExecutionGate::expect_quote). Zero withdraws it. Callable from any thread,
    // the GUI thread included: it only takes the router's and the gates' mutexes briefly.
    void expect_quote(std::chrono::nanoseconds hold);

    // The counters of the provider's gate; absent before its first request.
    std::optional<GateCounts> gate_counts(std::string_view provider_id) const;

    // A copy of the last diagnostic (no id), or of the one kept for the id, with fresh copies of
    // its attempts; an empty mapping when nothing is kept.
    RouterDiagnostic diagnostics(std::optional<std::string_view> request_id = std::nullopt) const;

    // Closes every gate and shuts both pools down, cancelling queued attempts; with `wait`, also
    // joins the workers after their running adapter calls. Idempotent, callable from any thread
    // but a router pool thread.
    void shutdown(bool wait = true);
    bool is_shut_down() const;

    FabricRegistry& registry() const { return _registry; }
    int max_fanout() const { return _max_fanout; }
    ResultCache& cache() const { return *_cache; }
    ProviderHealth& health() const { return *_health; }

private:
    struct Attempts;
    struct RequestStop;
    struct Candidate;
    class AttemptTimings;

    std::vector<Candidate> _rank(const FabricRequest& request, const std::optional<std::string>& forced,
                                 std::vector<ProviderFailure>& passed_over);
    FabricResult _run_attempt(const AdapterPtr& adapter, const FabricRequest& request,
                              const std::shared_ptr<Attempts>& attempts,
                              const std::shared_ptr<RequestStop>& stop,
                              std::chrono::steady_clock::time_point submitted);
    std::shared_ptr<ProviderExecutionGate> _gate_for(const AdapterPtr& adapter);
    GateClock& _gate_clock_ref() const;
    void _file(RouterDiagnostic diagnostic, std::shared_ptr<Attempts> attempts);
    json::Array _copy_attempts_locked(const Attempts& attempts) const;

    FabricRegistry& _registry;
    int _max_fanout;
    std::unique_ptr<ResultCache> _own_cache;
    std::unique_ptr<ProviderHealth> _own_health;
    ResultCache* _cache;
    ProviderHealth* _health;
    const core::UtcClock& _utc;
    GateClock* _gate_clock;

    mutable std::mutex _mutex;
    bool _closed = false;
    std::unordered_map<std::string, std::shared_ptr<ProviderExecutionGate>> _gates;
    // The last announced quote's end, on the gate clock, for gates made while it lasts.
    std::optional<core::MonotonicTime> _quote_expected_until;
    RouterDiagnostic _last;
    struct Filed {
        RouterDiagnostic diagnostic;
        std::shared_ptr<Attempts> attempts;
    };
    std::deque<std::string> _filed_order;
    std::unordered_map<std::string, Filed> _filed;

    // Declared last: destroyed first, after the destructor has joined them, so no worker ever
    // sees a member that is gone.
    std::unique_ptr<core::Executor> _quote_pool;
    std::unique_ptr<core::Executor> _background_pool;
};

} // namespace kelvoro::market_data
