/*
 * Polls catalyst sources for the active symbol and watchlist and turns their events into a
 * correlated list, alerts and halt states. poll_due() hands each due collector to the submitter;
 * the completion is posted to the owner thread, where _finish() drops stale results and passes the
 * others to ingest(). That updates a bounded cache, saves and publishes it, then dispatches the
 * events new to this run. A generation per source name ties a result to the source that started
 * it, and after shutdown() nothing more is polled, ingested or published. The builders at the end
 * give each source its own client and cancellation event.
 */
#include "app/application/catalyst_runtime.h"

#include "app/catalysts/feeds/congress_bills.h"
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/catalysts/feeds/rss_feeds.h"
#include "app/catalysts/feeds/sec_submissions.h"
#include "app/catalysts/feeds/sec_symbol_resolver.h"
#include "app/configuration/official_sources.h"
#include "app/core/text.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kelvoro::application {

// Matches the name exactly, so a new source needs an entry in POLL_INTERVALS_SECONDS before a
// builder can ask for its interval; otherwise this throws.
double poll_interval_seconds(std::string_view source_name) {
    for (const auto& entry : POLL_INTERVALS_SECONDS)
        if (entry.name == source_name)
            return entry.seconds;
    throw std::invalid_argument("unknown catalyst source");
}

// The returned function holds a reference to the executor, which must outlive each copy of it.
CollectionSubmitter executor_submitter(core::Executor& executor) {
    return [&executor](std::function<EventList()> task) { return executor.submit(std::move(task)); };
}

// The tests run in order and the first match wins: a halt is classified by category whatever its
// source, and an event that matches nothing becomes WATCHLIST_NEWS. A halt counts as a resume only
// when its official_status equals RESUMED; a missing status means TRADE_HALT.
alerts::AlertType catalyst_alert_type(const models::CatalystEvent& event) {
    if (event.category == "halt") {
        auto status = event.metadata.find("official_status");
        if (status != event.metadata.end() && status->second == feeds::nasdaq_halts::RESUMED)
            return alerts::AlertType::TRADE_RESUME;
        return alerts::AlertType::TRADE_HALT;
    }
    if (event.source == feeds::sec::SOURCE_LABEL || event.category == "sec_filing")
        return alerts::AlertType::SEC_FILING;
    if (event.source == feeds::white_house::SOURCE_LABEL || event.source == configuration::CONGRESS_SOURCE_LABEL)
        return alerts::AlertType::GOVERNMENT_CATALYST;
    return alerts::AlertType::WATCHLIST_NEWS;
}

CatalystRuntime::CatalystRuntime(std::vector<CatalystSource> sources, CollectionSubmitter submit,
                                 core::PostFn post_to_owner, catalysts::SymbolCatalog catalog,
                                 catalysts::CatalystStore store, EventsCallback on_events, AlertCallback on_alert,
                                 HaltCallback on_halt, CatalystRuntimeOptions options)
    : _sources(std::move(sources)), _submit(std::move(submit)), _post(std::move(post_to_owner)),
      _catalog(std::move(catalog)), _store(std::move(store)), _on_events(std::move(on_events)),
      _on_alert(std::move(on_alert)), _on_halt(std::move(on_halt)),
      _event_limit(std::max(options.event_limit, MINIMUM_CATALYST_EVENT_LIMIT)),
      _alerted_limit(std::max(options.alerted_id_limit, _event_limit)),
      _alert_max_age(std::max(options.alert_max_age, core::Microseconds{0})),
      _clock(options.clock ? *options.clock : core::system_utc_clock()) {
    if (!_submit || !_post)
        throw std::invalid_argument("catalyst runtime needs a submitter and an owner-thread post");
    for (const auto& source : _sources)
        _status[source.name] = std::string(STATUS_NOT_POLLED);
}

CatalystRuntime::~CatalystRuntime() {
    shutdown();
}

// Symbols are trimmed and upper-cased, so " aapl " is stored as "AAPL". A blank active symbol
// keeps the previous one, whereas the watchlist and sectors are replaced entirely, and absent
// sectors clear the old set. The cached events are then correlated again, so the list follows the
// new context without waiting for a poll.
void CatalystRuntime::set_context(std::string_view active_symbol, const SymbolSet& watchlist,
                                  std::optional<catalysts::TextSet> sectors) {
    std::string active = text::upper(text::strip(active_symbol));
    if (!active.empty())
        _active_symbol = std::move(active);
    _watchlist.clear();
    for (const auto& symbol : watchlist) {
        std::string upper = text::upper(text::strip(symbol));
        if (!upper.empty())
            _watchlist.insert(std::move(upper));
    }
    _sectors = sectors ? std::move(*sectors) : catalysts::TextSet{};
    if (!_shut_down)
        _publish_context();
}

// The pointer refers into _sources and holds only until the list changes, so look it up again
// after anything that may run a callback.
const CatalystSource* CatalystRuntime::_source(std::string_view name) const {
    for (const auto& source : _sources)
        if (source.name == name)
            return &source;
    return nullptr;
}

std::vector<std::string> CatalystRuntime::source_names() const {
    std::vector<std::string> names;
    for (const auto& source : _sources)
        names.push_back(source.name);
    return names;
}

// Starts at most one collection per source and turn. An ordinary source runs when its interval has
// elapsed; a per-symbol source can also run early for symbols it has not covered yet. All sources
// in one call share the same time and the same symbol set.
void CatalystRuntime::poll_due() {
    if (_shut_down)
        return;
    const core::UtcTime now = _clock.now();
    SymbolSet symbols = _watchlist;
    symbols.insert(_active_symbol);
    // By name, not by reference: an immediate completion may run _finish (and a callback may
    // change the source list) before this loop moves on.
    for (const std::string& name : source_names()) {
        const CatalystSource* source = _source(name);
        if (source == nullptr || _shut_down)
            continue;
        InFlight& flight = _flights[name];
        const auto within_interval = [&](core::UtcTime at) {
            // The comparison is strict: with a 60-second interval, a submission 59 seconds old is
            // still within it, and one exactly 60 seconds old is due.
            return std::chrono::duration<double>(now - at).count() < source->interval_seconds;
        };
        const bool due = !flight.submitted_at || !within_interval(*flight.submitted_at);
        if (!due && !source->per_symbol)
            continue;
        // A collection still running blocks a second one for the same source. Nothing is recorded
        // before this point, so the skipped turn is taken up by a later call.
        if (flight.future.valid() && !flight.future.done())
            continue;
        SymbolSet pass = symbols;
        if (source->per_symbol) {
            auto& submitted = _symbol_submissions[name];
            // Forgetting entries older than the interval lets a symbol that missed the last full
            // turn be collected again, and keeps the map from growing with symbols no longer
            // watched.
            std::erase_if(submitted, [&](const auto& entry) { return !within_interval(entry.second); });
            // Not due: only the symbols the last turns did not cover.
            if (!due)
                std::erase_if(pass, [&](const std::string& symbol) { return submitted.contains(symbol); });
            if (pass.empty())
                continue;
            for (const std::string& symbol : pass)
                submitted[symbol] = now;
        }
        // Only a full turn moves this time. If early passes for added symbols moved it too,
        // frequent watchlist edits could keep postponing the full turn. It is set before
        // submission, so a refused one also waits out the interval.
        if (due)
            flight.submitted_at = now;
        const std::uint64_t generation = _generations[name];
        CollectionFuture future;
        try {
            // The collector and the symbols are copied into the task, so it stays valid on another
            // thread even if the source is replaced or the runtime destroyed meanwhile.
            future = _submit([collect = source->collect, pass] { return collect(pass); });
        } catch (const std::exception&) {
            // The executor refused (it is shutting down): this poll fails like a collection.
            _status[name] = std::string(STATUS_UNAVAILABLE);
            continue;
        }
        // Stored before the callback is attached: the callback may run at once, and _finish() must
        // find this future in the slot to clear it.
        flight.future = future;
        // This part may run on a worker after the runtime is gone, so it uses its own copy of the
        // post function and only carries the runtime pointer along. The pointer is followed solely
        // in the posted task, once the weak reference has shown that the runtime still exists.
        future.add_done_callback([alive = std::weak_ptr<int>(_alive), self = this, post = _post, name,
                                  generation](const CollectionFuture& done) {
            post([alive, self, name, generation, done] {
                // Checked on the owner thread, where the runtime is destroyed: no race.
                if (alive.lock())
                    self->_finish(name, generation, done);
            });
        });
    }
}

void CatalystRuntime::_finish(const std::string& name, std::uint64_t generation, const CollectionFuture& done) {
    if (_shut_down)
        return;
    auto gen = _generations.find(name);
    // A name without an entry counts as generation 0. A result started at generation 0 is dropped
    // once replace_source() has raised the number to 1, even when a new source of the same name is
    // in place.
    if ((gen == _generations.end() ? 0 : gen->second) != generation || _source(name) == nullptr)
        return;
    auto flight = _flights.find(name);
    // Clears the slot only if it still holds this very future. A finished collection no longer
    // blocks polling, so a newer one may have taken the slot before this completion was handled,
    // and clearing that would let a third start beside it.
    if (flight != _flights.end() && flight->second.future.valid() &&
        flight->second.future.state_base() == done.state_base())
        flight->second.future = CollectionFuture();
    EventList events;
    try {
        events = done.get();
    } catch (...) {
        // A failed or cancelled collection changes only the status; the events cached earlier
        // stay. ingest() is called outside the try block, so an exception from a callback is not
        // reported as a source failure.
        _status[name] = std::string(STATUS_UNAVAILABLE);
        return;
    }
    _status[name] = "ok; " + std::to_string(events.size()) + " event(s)";
    ingest(events);
}

// Returns true only for an id not currently remembered. The set answers the lookup and the queue
// keeps arrival order, so both must change together: with a limit of N, id N+1 pushes out the
// first.
bool CatalystRuntime::_remember_alerted(const std::string& event_id) {
    if (!_alerted.insert(event_id).second)
        return false;
    _alerted_order.push_back(event_id);
    while (_alerted_order.size() > _alerted_limit) {
        _alerted.erase(_alerted_order.front());
        _alerted_order.pop_front();
    }
    return true;
}

// Merges a batch into the cache, then saves, publishes and alerts from copies. The list is
// published before the alerts, so a receiver of an alert has already been given the list
// correlated from that batch.
void CatalystRuntime::ingest(const EventList& events) {
    if (_shut_down)
        return;
    EventList fresh;
    const core::UtcTime now = _clock.now();
    for (const auto& event : events) {
        auto found = _index.find(event.event_id);
        const bool in_cache = found != _index.end();
        // An event seen again replaces its old copy and moves to the back, so trimming from the
        // front removes what was seen longest ago. _index holds iterators into _cache and has to
        // be updated with every erase and insert.
        if (in_cache)
            _cache.erase(found->second);
        _cache.push_back(event.without_restricted_content());
        _index[event.event_id] = std::prev(_cache.end());
        // First seen in this run: neither cached nor alerted before (the cache alone forgets). An
        // old event is not remembered: its publication time is part of its id, so it stays old.
        if (!in_cache && now - event.published_at <= _alert_max_age && _remember_alerted(event.event_id))
            fresh.push_back(_cache.back());
    }
    // Trimming waits until the whole batch is in. `fresh` holds copies, so a new event trimmed
    // here is still dispatched below.
    while (_cache.size() > _event_limit) {
        _index.erase(_cache.front().event_id);
        _cache.pop_front();
    }
    const EventList snapshot(_cache.begin(), _cache.end());
    // The file is a snapshot nothing reads back: a failed write must not cost the batch its list,
    // its alerts or the halt states the live runtime needs.
    try {
        _store.save(snapshot);
        _store_status = std::string(STORE_STATUS_OK);
    } catch (const std::exception&) {
        _store_status = std::string(STORE_STATUS_FAILED);
    }
    _publish(snapshot);
    _dispatch_new(fresh);
}

void CatalystRuntime::_publish_context() {
    _publish(EventList(_cache.begin(), _cache.end()));
}

void CatalystRuntime::_publish(const EventList& cache) {
    // A new correlator each time, so its deduplicator spans this one call.
    catalysts::CatalystCorrelator correlator(_catalog);
    const auto list = correlator.correlate(cache, _active_symbol, _watchlist, _sectors);
    if (_on_events)
        _on_events(list);
}

// A halt or resume is reported once per symbol, before its alert; the status is empty when the
// event has none. The alert goes out once per event and names just the first symbol, or no symbol
// if the event lists none.
void CatalystRuntime::_dispatch_new(const EventList& fresh) {
    for (const auto& event : fresh) {
        const alerts::AlertType type = catalyst_alert_type(event);
        if (type == alerts::AlertType::TRADE_HALT || type == alerts::AlertType::TRADE_RESUME) {
            std::optional<std::string> status;
            if (auto it = event.metadata.find("official_status"); it != event.metadata.end())
                status = it->second;
            if (_on_halt)
                for (const auto& symbol : event.symbols)
                    _on_halt(symbol, status);
        }
        std::optional<std::string> symbol;
        if (!event.symbols.empty())
            symbol = event.symbols.front();
        if (_on_alert)
            _on_alert(type, event.event_id, event.source, event.title, symbol, event.published_at);
    }
}

// Removes the source of that name and, if one is given, installs its replacement, which starts
// unpolled and is due at the next poll_due(). Without a replacement the name disappears from the
// sources and the status map. The name is trimmed and lower-cased first, so stored source names
// must be lower case to match.
void CatalystRuntime::replace_source(std::string_view name, std::optional<CatalystSource> source) {
    const std::string key = text::lower(text::strip(name));
    std::erase_if(_sources, [&](const CatalystSource& s) {
        if (s.name != key)
            return false;
        // Its running collection may finish; its result is dropped by the generation test.
        if (s.cancellation)
            s.cancellation->set();
        return true;
    });
    // Raised before the cancel below, so a completion that the cancel sets off already carries an
    // outdated number and cannot write a status or events for the replacement.
    ++_generations[key];
    if (auto flight = _flights.find(key); flight != _flights.end()) {
        if (flight->second.future.valid() && !flight->second.future.done())
            flight->second.future.cancel();
        _flights.erase(flight);
    }
    _status.erase(key);
    _symbol_submissions.erase(key);
    if (!source)
        return;
    if (source->name != key)
        throw std::invalid_argument(std::string(REPLACEMENT_NAME_MISMATCH));
    _status[key] = std::string(STATUS_NOT_POLLED);
    _sources.push_back(std::move(*source));
}

void CatalystRuntime::shutdown() {
    if (_shut_down)
        return;
    // Set before anything is cancelled, so completions caused by the cancelling return at the top
    // of _finish() and leave _flights alone while it is being walked. It also makes a second call,
    // such as the destructor's, do nothing.
    _shut_down = true;
    for (auto& [name, flight] : _flights)
        if (flight.future.valid() && !flight.future.done())
            flight.future.cancel();
    // Cancelling the future and setting the event are separate steps: the event is shared with the
    // source's feed client and so can reach a collection that has already started.
    for (const auto& source : _sources)
        if (source.cancellation)
            source.cancellation->set();
}

// Can remain true after shutdown() until the cancelled work has finished. Collections of a
// replaced source are not counted, because replace_source() drops their entry.
bool CatalystRuntime::collections_running() const {
    return std::any_of(_flights.begin(), _flights.end(), [](const auto& entry) {
        return entry.second.future.valid() && !entry.second.future.done();
    });
}

EventList CatalystRuntime::cached_events() const {
    return EventList(_cache.begin(), _cache.end());
}

// ---- builders ----

namespace {

std::shared_ptr<feeds::OfficialFeedClient> make_client(const std::shared_ptr<net::HttpClient>& http,
                                                       std::string_view user_agent, double interval,
                                                       const std::shared_ptr<core::CancellationEvent>& cancellation,
                                                       const OfficialSourceHooks& hooks) {
    feeds::FeedClientOptions options;
    options.clock = hooks.monotonic;
    options.sleeper = hooks.sleeper;
    options.cancellation = cancellation;
    options.allow_insecure_http = hooks.allow_insecure_http;
    return std::make_shared<feeds::OfficialFeedClient>(http, std::string(user_agent), interval, std::move(options));
}

// The result is kept as a plain pointer inside the collectors, so a clock supplied through the
// hooks must outlive the sources built with it.
const core::UtcClock& stamp_clock(const OfficialSourceHooks& hooks) {
    return hooks.clock ? *hooks.clock : core::system_utc_clock();
}

} // namespace

// Returns no source when the store has no credentials or no "api_key" value, so the feed is left
// out rather than failing at each poll.
std::optional<CatalystSource> build_congress_source(security::CredentialStore& credential_store,
                                                    std::string_view user_agent, std::shared_ptr<net::HttpClient> http,
                                                    const feeds::OfficialEndpoints& endpoints,
                                                    const OfficialSourceHooks& hooks) {
    const auto credentials = credential_store.load(CONGRESS_SOURCE);
    if (!credentials)
        return std::nullopt;
    const std::string* stored = credentials->value("api_key");
    if (stored == nullptr)
        return std::nullopt;
    auto cancellation = std::make_shared<core::CancellationEvent>();
    auto client = make_client(http, user_agent, 1.0, cancellation, hooks);
    const core::UtcClock* clock = &stamp_clock(hooks);
    CatalystSource source;
    source.name = std::string(CONGRESS_SOURCE);
    source.interval_seconds = poll_interval_seconds(CONGRESS_SOURCE);
    source.cancellation = cancellation;
    // The key is copied because `stored` points into the local credentials, which end with this
    // function while the collector lives on.
    source.collect = [client, key = *stored, endpoints, clock](const SymbolSet&) {
        return feeds::congress::collect(*client, key, endpoints, *clock);
    };
    return source;
}

std::vector<CatalystSource> build_official_sources(security::CredentialStore& credential_store,
                                                   const std::filesystem::path& data_dir, std::string_view user_agent,
                                                   std::shared_ptr<net::HttpClient> http,
                                                   const feeds::OfficialEndpoints& endpoints,
                                                   const OfficialSourceHooks& hooks,
                                                   SecTickerFileSource sec_ticker_file) {
    const core::UtcClock* clock = &stamp_clock(hooks);
    std::vector<CatalystSource> sources;

    // One event serves the client, the ticker-file reader and the source record, so setting it on
    // replacement or shutdown reaches all three.
    auto sec_cancel = std::make_shared<core::CancellationEvent>();
    auto sec_client = make_client(http, user_agent, 0.2, sec_cancel, hooks);
    feeds::SharedTickerFile shared_ticker_file;
    if (sec_ticker_file)
        shared_ticker_file = [read = std::move(sec_ticker_file), sec_cancel] {
            return read([sec_cancel] { return sec_cancel->is_set(); });
        };
    auto resolver = std::make_shared<feeds::SecSymbolResolver>(sec_client, data_dir / feeds::SEC_SYMBOL_CACHE_FILE_NAME,
                                                               endpoints.sec_main, clock, std::move(shared_ticker_file));
    sources.push_back(CatalystSource{std::string(SEC_SOURCE), poll_interval_seconds(SEC_SOURCE),
                                     [sec_client, resolver, endpoints, clock](const SymbolSet& symbols) {
                                         const std::set<std::string> wanted(symbols.begin(), symbols.end());
                                         return feeds::sec::collect(*sec_client, *resolver, wanted, endpoints, *clock);
                                     },
                                     sec_cancel, /*per_symbol=*/true});

    auto nasdaq_cancel = std::make_shared<core::CancellationEvent>();
    auto nasdaq_client =
        make_client(http, user_agent, feeds::nasdaq_halts::MINIMUM_POLL_SECONDS, nasdaq_cancel, hooks);
    sources.push_back(CatalystSource{std::string(NASDAQ_SOURCE), poll_interval_seconds(NASDAQ_SOURCE),
                                     [nasdaq_client, endpoints, clock](const SymbolSet&) {
                                         return feeds::nasdaq_halts::collect(*nasdaq_client, endpoints, *clock);
                                     },
                                     nasdaq_cancel});

    auto white_house_cancel = std::make_shared<core::CancellationEvent>();
    auto white_house_client = make_client(http, user_agent, 1.0, white_house_cancel, hooks);
    sources.push_back(CatalystSource{std::string(WHITE_HOUSE_SOURCE), poll_interval_seconds(WHITE_HOUSE_SOURCE),
                                     [white_house_client, endpoints, clock](const SymbolSet&) {
                                         return feeds::white_house::collect(*white_house_client, endpoints, *clock);
                                     },
                                     white_house_cancel});

    // Comes last because it moves `http` away; the clients above were made from the same shared
    // pointer. Without a stored key the list simply has three sources.
    if (auto congress = build_congress_source(credential_store, user_agent, std::move(http), endpoints, hooks))
        sources.push_back(std::move(*congress));
    return sources;
}

} // namespace kelvoro::application
