#pragma once
// The production loop of the official catalysts. The runtime owns the catalyst sources, submits
// each source's collection to the feed executor when it is due, and, back on the owner (GUI)
// thread, merges the returned events into a bounded cache keyed by event id, writes the cache to
// catalysts.json, publishes the correlated list, raises one alert per recent event not alerted
// before in this run and forwards the halt status of recent halt notices.
//
// Threading: every member is owned by the owner thread; no lock is taken. Collections run on the
// feed workers and touch only what they captured (their own client, the SEC resolver and its
// cache file). A completion only hands a call to `post_to_owner`, which must be safe to call from
// any thread and must run the call on the owner thread; that call holds the runtime weakly and
// does nothing once the runtime is gone, so a late completion is inert.
//
// Shutdown and removal set the source's cancellation event: its client's spacing sleep ends and a
// transfer in flight aborts, so no worker is held for a minute by the halt feed's spacing.
#include "app/alerts/alert_dispatcher.h"
#include "app/catalysts/catalyst_store.h"
#include "app/catalysts/classifier.h"
#include "app/catalysts/correlator.h"
#include "app/catalysts/feeds/endpoints.h"
#include "app/core/clock.h"
#include "app/core/executor.h"
#include "app/core/json.h"
#include "app/models/catalyst_event.h"
#include "app/net/http_client.h"
#include "app/security/credentials.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvoro::application {

inline constexpr std::size_t CATALYST_EVENT_LIMIT = 1000;
inline constexpr std::size_t MINIMUM_CATALYST_EVENT_LIMIT = 100;
// Ids alerted in this run, remembered beyond the cache: one company's SEC list alone can hold
// about 1,000 filings, so two large companies overflow the cache, and an id evicted from it must
// not alert again at the next poll.
inline constexpr std::size_t ALERTED_ID_LIMIT = 20000;

// An event published longer than this before the runtime first sees it is listed, saved and
// correlated but raises no alert and no halt state: a first poll returns a large filer's whole
// recent history (hundreds of filings) and a halt capture holds halts years old, and neither is
// news to the user nor a halt in force now.
inline constexpr std::chrono::hours CATALYST_ALERT_MAX_AGE{24};

inline constexpr std::string_view SEC_SOURCE = "sec";
inline constexpr std::string_view NASDAQ_SOURCE = "nasdaq";
inline constexpr std::string_view WHITE_HOUSE_SOURCE = "white_house";
inline constexpr std::string_view CONGRESS_SOURCE = "congress";

struct PollInterval {
    std::string_view name;
    double seconds;
};
inline constexpr PollInterval POLL_INTERVALS_SECONDS[] = {
    {SEC_SOURCE, 900.0}, {NASDAQ_SOURCE, 60.0}, {WHITE_HOUSE_SOURCE, 900.0}, {CONGRESS_SOURCE, 900.0}};
double poll_interval_seconds(std::string_view source_name);

inline constexpr std::string_view STATUS_NOT_POLLED = "not polled";
inline constexpr std::string_view STATUS_UNAVAILABLE = "temporarily unavailable; retained prior events";
inline constexpr std::string_view STORE_STATUS_NOT_WRITTEN = "not written";
inline constexpr std::string_view STORE_STATUS_OK = "ok";
inline constexpr std::string_view STORE_STATUS_FAILED = "write failed; events kept in memory and published";
inline constexpr std::string_view REPLACEMENT_NAME_MISMATCH = "replacement catalyst source name does not match";

using SymbolSet = std::set<std::string, std::less<>>;
using EventList = std::vector<models::CatalystEvent>;

struct CatalystSource {
    std::string name;            // "sec", "nasdaq", "white_house" or "congress"
    double interval_seconds = 0; // between submissions
    // Runs on a feed worker with the symbols of the pass; may throw (the poll then fails).
    std::function<EventList(const SymbolSet&)> collect;
    // Set by the runtime when it no longer wants this source's work (shutdown, removal); the
    // source's client waits on it. Optional: a source without one is simply not interrupted.
    std::shared_ptr<core::CancellationEvent> cancellation{};
    // The collection reads each given symbol on its own (the SEC filings). Then a symbol of the
    // pass that was not part of a submission within the interval (a symbol just opened or just
    // added to a watchlist) is collected alone at the next poll, without waiting for the
    // source's turn; one collection of the source at a time still holds.
    bool per_symbol = false;
};

using CollectionFuture = core::Future<EventList>;
// Hands a collection to the feed executor (Executor::submit in production; tests run it at once
// or hold it on a promise).
using CollectionSubmitter = std::function<CollectionFuture(std::function<EventList()>)>;
// The executor must outlive every runtime using the submitter.
CollectionSubmitter executor_submitter(core::Executor& executor);

using EventsCallback = std::function<void(const std::vector<catalysts::CorrelatedEvent>&)>;
// `occurred_at` is the event's own time (its publication or halt time), which the alert carries.
using AlertCallback = std::function<void(alerts::AlertType type, const std::string& event_id, const std::string& title,
                                         const std::string& message, const std::optional<std::string>& symbol,
                                         core::UtcTime occurred_at)>;
using HaltCallback = std::function<void(const std::string& symbol, const std::optional<std::string>& status)>;

struct CatalystRuntimeOptions {
    std::size_t event_limit = CATALYST_EVENT_LIMIT; // raised to MINIMUM_CATALYST_EVENT_LIMIT
    const core::UtcClock* clock = nullptr;          // the system clock when none is given
    std::size_t alerted_id_limit = ALERTED_ID_LIMIT; // at least the event limit
    // Against the clock at ingest; an event exactly this old still alerts. Negative counts as 0.
    core::Microseconds alert_max_age = CATALYST_ALERT_MAX_AGE;
};

// The alert a first-seen event raises: halts (TRADE_RESUME for "RESUMED", else TRADE_HALT), then
// SEC filings, then the White House and Congress labels (GOVERNMENT_CATALYST), else WATCHLIST_NEWS.
alerts::AlertType catalyst_alert_type(const models::CatalystEvent& event);

class CatalystRuntime {
public:
    // The catalog and store are kept by the runtime. Sources start "not polled"; the context is
    // "AAPL" with an empty watchlist until set_context.
    CatalystRuntime(std::vector<CatalystSource> sources, CollectionSubmitter submit, core::PostFn post_to_owner,
                    catalysts::SymbolCatalog catalog, catalysts::CatalystStore store, EventsCallback on_events,
                    AlertCallback on_alert, HaltCallback on_halt, CatalystRuntimeOptions options = {});
    ~CatalystRuntime();
    CatalystRuntime(const CatalystRuntime&) = delete;
    CatalystRuntime& operator=(const CatalystRuntime&) = delete;

    // Active symbol trimmed and upper-cased (a blank one keeps the previous); watchlist trimmed,
    // upper-cased, blanks dropped; then the cache is republished. Starts no poll. After shutdown
    // the context is kept but nothing is published.
    void set_context(std::string_view active_symbol, const SymbolSet& watchlist,
                     std::optional<catalysts::TextSet> sectors = std::nullopt);
    // Submits every due source whose previous collection has finished, and for a per-symbol
    // source that is not due the symbols it has not collected within its interval.
    void poll_due();
    // Removes every source of the (trimmed, lower-cased) name, invalidating its pending result,
    // then appends the replacement when given. A replacement of another name throws
    // std::invalid_argument(REPLACEMENT_NAME_MISMATCH) after the removal.
    void replace_source(std::string_view name, std::optional<CatalystSource> source);
    // Merges events (the runtime's own completions call it): cache, file, list, then alerts for
    // the events first seen now and published at most the alert age before now.
    void ingest(const EventList& events);
    void shutdown();

    std::map<std::string, std::string> source_status() const { return _status; }
    // The last save's outcome: a failed write is no reason to lose the batch's list and alerts.
    const std::string& store_status() const { return _store_status; }
    EventList cached_events() const;
    const std::string& active_symbol() const { return _active_symbol; }
    const SymbolSet& watchlist() const { return _watchlist; }
    std::vector<std::string> source_names() const;
    bool is_shut_down() const { return _shut_down; }
    // True while a submitted collection has not ended (a queued one cancelled at shutdown has).
    // A running one ends on its feed worker once its source sees the cancellation; until then it
    // may still write its source's cache file (the SEC ticker cache).
    bool collections_running() const;

private:
    struct InFlight {
        std::optional<core::UtcTime> submitted_at;
        CollectionFuture future;
    };
    void _finish(const std::string& name, std::uint64_t generation, const CollectionFuture& done);
    void _publish_context();
    void _publish(const EventList& cache);
    void _dispatch_new(const EventList& fresh);
    bool _remember_alerted(const std::string& event_id);
    const CatalystSource* _source(std::string_view name) const;

    std::vector<CatalystSource> _sources;
    CollectionSubmitter _submit;
    core::PostFn _post;
    catalysts::SymbolCatalog _catalog;
    catalysts::CatalystStore _store;
    EventsCallback _on_events;
    AlertCallback _on_alert;
    HaltCallback _on_halt;
    std::size_t _event_limit;
    std::size_t _alerted_limit;
    core::Microseconds _alert_max_age;
    const core::UtcClock& _clock;

    std::map<std::string, InFlight, std::less<>> _flights;
    // Per-symbol sources: when each symbol was last part of a submission, within the interval.
    std::map<std::string, std::map<std::string, core::UtcTime, std::less<>>, std::less<>> _symbol_submissions;
    std::map<std::string, std::uint64_t, std::less<>> _generations;
    std::map<std::string, std::string> _status;
    std::string _store_status{STORE_STATUS_NOT_WRITTEN};

    // The cache, oldest received first, with an index by id.
    std::list<models::CatalystEvent> _cache;
    std::unordered_map<std::string, std::list<models::CatalystEvent>::iterator> _index;
    std::deque<std::string> _alerted_order;
    std::unordered_set<std::string> _alerted;

    std::string _active_symbol{"AAPL"};
    SymbolSet _watchlist;
    catalysts::TextSet _sectors;
    bool _shut_down = false;
    // Completions hold this weakly; it dies with the runtime.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// Test seams of the builders (production leaves them empty).
struct OfficialSourceHooks {
    const core::UtcClock* clock = nullptr;           // stamps received_at; system clock when none
    const core::MonotonicClock* monotonic = nullptr; // the clients' spacing clock
    core::Sleeper* sleeper = nullptr;                // the clients' spacing sleep
    bool allow_insecure_http = false;                // plain http loopback servers
};

// The SEC ticker file as another holder of it has it (the window's research client, which keeps
// it in its response cache for a day), or none when there is none; `cancelled` is polled while
// it waits or downloads. Runs on a feed worker.
using SecTickerFileSource =
    std::function<std::optional<json::Object>(const std::function<bool()>& cancelled)>;

// "sec" (client spaced 0.2 s, its resolver over sec_symbol_cik_cache.json in `data_dir`, reading
// the ticker file through `sec_ticker_file` when given, so the program downloads it once),
// "nasdaq" (60 s), "white_house" (1 s), then "congress" when a key is stored. Each client
// refuses a user agent without "@" (std::invalid_argument); a credential-store error leaves
// the builder. Every source has its own client and cancellation event over the shared `http`.
std::vector<CatalystSource> build_official_sources(security::CredentialStore& credential_store,
                                                   const std::filesystem::path& data_dir, std::string_view user_agent,
                                                   std::shared_ptr<net::HttpClient> http,
                                                   const feeds::OfficialEndpoints& endpoints = {},
                                                   const OfficialSourceHooks& hooks = {},
                                                   SecTickerFileSource sec_ticker_file = {});

// The Congress source when the store holds a "congress" key, else none. The key is read once,
// here, and sent only as X-Api-Key to the API host (never on to another host).
std::optional<CatalystSource> build_congress_source(security::CredentialStore& credential_store,
                                                    std::string_view user_agent, std::shared_ptr<net::HttpClient> http,
                                                    const feeds::OfficialEndpoints& endpoints = {},
                                                    const OfficialSourceHooks& hooks = {});

} // namespace kelvoro::application
