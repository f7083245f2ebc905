/*
 * Runs one directory refresh at a time on a worker pool and answers status and search queries from
 * the store. A refresh reads the counts of earlier successes, hands them to the source's fetch,
 * imports the result and records the outcome in the shared state. That state holds the scheduler,
 * the current future and the last error behind one lock, which is taken briefly and not kept
 * across database or network work. Status merges the stored runs with this live state. Shutdown
 * must let a running refresh finish before the coordinator's members go, because the refresh uses
 * them.
 */
#include "app/discovery/coordinator.h"

#include "app/core/clock.h"
#include "app/core/text.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace kelvoro::discovery {

namespace txt = kelvoro::text;

namespace sqlite = historical_store::sqlite;

DiscoveryScheduler::DiscoveryScheduler(int max_workers) : _executor("kelvoro-discovery", max_workers) {}

// Waits for the running operation, so destroying the scheduler can block for as long as a fetch
// and import take.
DiscoveryScheduler::~DiscoveryScheduler() {
    shutdown(true);
}

core::Future<DiscoveryReport> DiscoveryScheduler::refresh_nonblocking(std::function<DiscoveryReport()> operation) {
    return _executor.submit(std::move(operation));
}

void DiscoveryScheduler::shutdown(bool wait) {
    // The second argument asks the executor to cancel queued operations; `wait` concerns only the
    // one already running.
    _executor.shutdown(wait, true);
}

// Shared with the worker, so that a refresh still running when the coordinator goes (the pool is
// shut down with wait first, but a worker-side last owner cannot wait) has somewhere to write.
struct DiscoveryCoordinator::State {
    mutable std::recursive_mutex mutex;
    std::shared_ptr<DiscoveryScheduler> scheduler;
    // Invalid until the first refresh and kept after completion, so "running" always means valid
    // and not done.
    core::Future<DiscoveryReport> current;
    // Holds "<type>: <message>" of the last failed refresh. A success clears it, but starting a
    // new refresh does not, so status can show running together with an older error.
    std::optional<std::string> last_error;
};

namespace {

// Keeps the stored type: integers stay integers and reals stay reals. Whatever is not an integer,
// a real or a text becomes JSON null.
json::Value value_of(const sqlite::Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return json::Value(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return json::Value(*d);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return json::Value(*s);
    }
    return json::Value(nullptr);
}

// A missing row and a NULL column both give null, so a caller cannot tell "never ran" from "ran
// without a value".
json::Value text_or_null(const std::optional<sqlite::Row>& row, std::string_view column) {
    if (!row) {
        return json::Value(nullptr);
    }
    const auto text = row->text(column);
    return text ? json::Value(*text) : json::Value(nullptr);
}

// Unlike text_or_null, a missing row or NULL gives 0. A store without a complete run therefore
// reports zero counts beside a null source_sha256.
json::Value count_or_zero(const std::optional<sqlite::Row>& row, std::string_view column) {
    if (!row) {
        return json::Value(0);
    }
    return json::Value(row->integer(column).value_or(0));
}

} // namespace

DiscoveryCoordinator::DiscoveryCoordinator(std::filesystem::path database_path, std::shared_ptr<DirectorySource> source,
                                           std::shared_ptr<DiscoveryScheduler> scheduler,
                                           DiscoveryCoordinatorOptions options)
    : _database_path(std::move(database_path)), _source(std::move(source)), _options(options),
      _state(std::make_shared<State>()) {
    if (!_source) {
        throw std::invalid_argument("A discovery coordinator needs a directory source.");
    }
    // May be null, in which case refresh_manual builds one. A scheduler passed in is shut down by
    // this coordinator's shutdown too, so it should not be shared with an owner that still needs
    // it.
    _state->scheduler = std::move(scheduler);
}

// Waits for the running refresh because its operation holds a raw `this`. Exceptions are swallowed
// since one leaving a destructor would end the process.
DiscoveryCoordinator::~DiscoveryCoordinator() {
    try {
        shutdown(true);
    } catch (...) {
    }
}

sqlite::Connection DiscoveryCoordinator::_connection() const {
    sqlite::OpenOptions options;
    options.busy_timeout_ms = _options.busy_timeout_ms;
    // A missing store file must surface as a failure; creating an empty one would only move the
    // error to the first query on absent tables.
    options.create = false;
    return sqlite::Connection(_database_path, options);
}

// The check and the submission share one lock hold, so two simultaneous callers cannot both start
// a refresh: the second gets the first one's future. If the submission throws, `current` keeps its
// earlier value.
core::Future<DiscoveryReport> DiscoveryCoordinator::refresh_manual() {
    std::lock_guard lock(_state->mutex);
    if (_state->current.valid() && !_state->current.done()) {
        return _state->current;
    }
    if (!_state->scheduler) {
        _state->scheduler = std::make_shared<DiscoveryScheduler>(1);
    }
    _state->current = _state->scheduler->refresh_nonblocking([this] { return _refresh_operation(); });
    return _state->current;
}

DiscoveryReport DiscoveryCoordinator::_refresh_operation() {
    try {
        PreviousCounts previous;
        {
            // This connection is closed at the end of the block, before the fetch, so no database
            // handle stays open during the slow network step. The query drops rows with a NULL
            // count, which is why the integer can be dereferenced.
            auto c = _connection();
            for (const auto& row :
                 c.query("SELECT subsource_id, last_success_count FROM kv_discovery_subsource_state "
                         "WHERE source_id = ?1 AND last_success_count IS NOT NULL",
                         SOURCE_ID)) {
                previous.emplace(*row.text("subsource_id"), *row.integer("last_success_count"));
            }
        }
        DirectoryFetchResult fetched = _source->fetch(previous);
        ImportOptions import_options;
        // Both pointers refer into `fetched`, which must stay alive and unchanged until the import
        // has returned; this avoids copying the full listing.
        const std::vector<DiscoveredInstrument>* records = nullptr;
        const std::string* raw = nullptr;
        if (const auto* snapshot = std::get_if<OfficialDirectorySnapshot>(&fetched)) {
            records = &snapshot->instruments;
            raw = &snapshot->raw_source;
            import_options.parse_errors = snapshot->parse_errors;
            import_options.source_validations = snapshot->validations;
            import_options.reconciliation_complete = snapshot->complete();
        } else {
            const auto& triple = std::get<DirectoryTriple>(fetched);
            records = &triple.instruments;
            raw = &triple.raw_source;
            import_options.parse_errors = triple.parse_errors;
            // A plain triple carries no validations to prove that the listing is whole, so it is
            // never reported as complete for reconciliation.
            import_options.reconciliation_complete = false;
        }
        if (_options.clock != nullptr) {
            import_options.now = _options.clock->now();
        }
        DiscoveryReport report;
        {
            auto c = _connection();
            InstrumentDiscovery discovery(c);
            report = discovery.import_snapshot(std::string(SOURCE_ID), std::string(DISPLAY_NAME),
                                               std::string(OFFICIAL_URL), *records, *raw, import_options);
        }
        std::lock_guard lock(_state->mutex);
        _state->last_error.reset();
        return report;
    } catch (const std::exception& e) {
        // Must be called inside the handler, as it rethrows the current exception to find its
        // type. The final throw passes the same failure on after it has been recorded.
        std::string kind = current_failure_type_name();
        std::lock_guard lock(_state->mutex);
        _state->last_error = kind + ": " + e.what();
        throw;
    } catch (...) {
        std::lock_guard lock(_state->mutex);
        _state->last_error = current_failure_type_name() + ": unknown failure";
        throw;
    }
}

std::optional<std::string> DiscoveryCoordinator::last_error() const {
    std::lock_guard lock(_state->mutex);
    return _state->last_error;
}

json::Object DiscoveryCoordinator::status() {
    std::optional<sqlite::Row> source_row;
    std::optional<sqlite::Row> complete_run;
    std::optional<sqlite::Row> newest_run;
    json::Array subsources;
    {
        auto c = _connection();
        source_row = c.query_one("SELECT last_success_utc, next_due_utc FROM kv_discovery_sources WHERE source_id = ?1",
                                 SOURCE_ID);
        // Hash and counts come from the newest complete run, while the next query takes the newest
        // run of any status. After a failed run 8 following a complete run 7, status shows the
        // counts of 7 with the status and error of 8.
        complete_run = c.query_one(
            "SELECT source_sha256, added_count, removed_count, changed_count, parse_error_count "
            "FROM kv_discovery_runs WHERE source_id = ?1 AND status = 'complete' "
            "ORDER BY discovery_run_id DESC LIMIT 1",
            SOURCE_ID);
        newest_run = c.query_one("SELECT status, error_summary FROM kv_discovery_runs WHERE source_id = ?1 "
                                 "ORDER BY discovery_run_id DESC LIMIT 1",
                                 SOURCE_ID);
        for (const auto& row : c.query("SELECT * FROM kv_discovery_subsource_state WHERE source_id = ?1 "
                                       "ORDER BY subsource_id",
                                       SOURCE_ID)) {
            json::Object entry;
            for (std::size_t i = 0; i < row.size(); ++i) {
                entry.push_back(row.names()[i], value_of(row.value(i)));
            }
            subsources.emplace_back(std::move(entry));
        }
    }
    bool running = false;
    std::optional<std::string> last_error;
    {
        // Taken only after the queries, so a slow database cannot hold up refresh_manual or a
        // worker recording its outcome.
        std::lock_guard lock(_state->mutex);
        running = _state->current.valid() && !_state->current.done();
        last_error = _state->last_error;
    }
    json::Object status;
    status.push_back("source_id", json::Value(std::string(SOURCE_ID)));
    status.push_back("display_name", json::Value(std::string(DISPLAY_NAME)));
    status.push_back("official_url", json::Value(std::string(OFFICIAL_URL)));
    status.push_back("running", json::Value(running));
    status.push_back("last_error", last_error ? json::Value(*last_error) : json::Value(nullptr));
    status.push_back("last_success_utc", text_or_null(source_row, "last_success_utc"));
    status.push_back("next_due_utc", text_or_null(source_row, "next_due_utc"));
    status.push_back("source_sha256", text_or_null(complete_run, "source_sha256"));
    status.push_back("added", count_or_zero(complete_run, "added_count"));
    status.push_back("removed_inactive", count_or_zero(complete_run, "removed_count"));
    status.push_back("changed", count_or_zero(complete_run, "changed_count"));
    status.push_back("parse_errors", count_or_zero(complete_run, "parse_error_count"));
    status.push_back("last_run_status", text_or_null(newest_run, "status"));
    status.push_back("last_run_error", text_or_null(newest_run, "error_summary"));
    status.push_back("subsources", json::Value(std::move(subsources)));
    return status;
}

std::vector<json::Object> DiscoveryCoordinator::search(std::string_view query, int limit) {
    const std::string needle = txt::upper(txt::strip(query));
    // Blank input returns nothing; without this the patterns would be "%" and "%%" and match every
    // active instrument.
    if (needle.empty()) {
        return {};
    }
    // Out-of-range limits are pulled in, not refused: 0 becomes 1 and 500 becomes 100.
    limit = std::clamp(limit, 1, 100);
    auto c = _connection();
    // Bound parameters: typed "%" and "_" act as LIKE wildcards and nothing else. SQLite's upper()
    // and LIKE fold ASCII letters only; symbols are ASCII by construction.
    std::vector<json::Object> out;
    // Symbols and aliases match by prefix, names anywhere: "app" binds "APP%" and "%APP%". The
    // left join keeps instruments without aliases, and DISTINCT folds the several rows an
    // instrument gets when more than one alias matches.
    const auto rows = c.query(
        "SELECT DISTINCT i.instrument_id, i.canonical_symbol, i.security_name, i.asset_class, i.primary_venue "
        "FROM kv_instruments i LEFT JOIN kv_instrument_aliases a ON a.instrument_id = i.instrument_id "
        "WHERE i.is_active = 1 AND (upper(i.canonical_symbol) LIKE ?1 OR upper(a.alias_symbol) LIKE ?1 "
        "OR upper(COALESCE(i.security_name, '')) LIKE ?2) "
        "ORDER BY i.canonical_symbol, i.primary_venue LIMIT ?3",
        needle + "%", "%" + needle + "%", limit);
    for (const auto& row : rows) {
        json::Object entry;
        entry.push_back("instrument_id", json::Value(*row.integer("instrument_id")));
        entry.push_back("canonical_symbol", json::Value(row.text("canonical_symbol").value_or("")));
        const auto name = row.text("security_name");
        entry.push_back("security_name", name ? json::Value(*name) : json::Value(nullptr));
        entry.push_back("asset_class", json::Value(row.text("asset_class").value_or("")));
        entry.push_back("primary_venue", json::Value(row.text("primary_venue").value_or("")));
        out.push_back(std::move(entry));
    }
    return out;
}

void DiscoveryCoordinator::shutdown(bool wait) {
    std::shared_ptr<DiscoveryScheduler> scheduler;
    {
        std::lock_guard lock(_state->mutex);
        // The local copy keeps the scheduler alive through the wait below, which runs without the
        // lock.
        scheduler = _state->scheduler;
    }
    // Not under the lock: the running refresh takes it to record its outcome.
    if (scheduler) {
        scheduler->shutdown(wait);
    }
}

} // namespace kelvoro::discovery
