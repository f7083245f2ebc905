/*
 * Imports one snapshot of a listing source into the instrument store and records the run as
 * complete, incomplete or failed. Records are grouped by source file, and a completeness check and
 * a continuity check can end the run before an instrument row changes. After that records are
 * matched to stored instruments or inserted, memberships follow listings between files, absent
 * listings are counted towards retirement, and refused Yahoo symbols weighed again. Matching and
 * retirement share an in-memory index of the active instruments. Batched rows must be flushed
 * before a later step reads their tables, and one transaction spans it all.
 */
#include "app/discovery/import.h"

#include "app/core/clock.h"
#include "app/core/text.h"
#include "app/historical_store/quote_placeholders.h"
#include "app/historical_store/search_index.h"
#include "app/instruments/classification.h"
#include "app/market_data/provider_symbols.h"
#include "app/net/sha256.h"
#include "app/normalization/search_text.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace kelvoro::discovery {

namespace txt = kelvoro::text;

namespace sqlite = historical_store::sqlite;

// A missing previous count or reason is written as JSON null instead of being left out, so the
// object has the same ten keys for a complete file and a failed one.
json::Object validation_to_object(const SourceCompleteness& v) {
    json::Object o;
    o.push_back("subsource_id", json::Value(v.subsource_id));
    o.push_back("row_count", json::Value(v.row_count));
    o.push_back("parse_errors", json::Value(v.parse_errors));
    o.push_back("header_valid", json::Value(v.header_valid));
    o.push_back("footer_valid", json::Value(v.footer_valid));
    o.push_back("previous_success_count",
                v.previous_success_count ? json::Value(*v.previous_success_count) : json::Value(nullptr));
    o.push_back("complete", json::Value(v.complete));
    o.push_back("status", json::Value(v.status));
    o.push_back("reason", v.reason ? json::Value(*v.reason) : json::Value(nullptr));
    o.push_back("source_sha256", json::Value(v.source_sha256));
    return o;
}

// Case and spacing are set aside but punctuation is kept: "  Foo   INC. " becomes "foo inc.".
std::string normalize_listing_name(std::string_view value) {
    return txt::join(txt::split_whitespace(txt::casefold(value)), " ");
}

// An asset class outside the table is its own subtype: "equity" gives "common_stock", while a
// class the table does not list comes back unchanged.
std::string subtype_for_asset(std::string_view asset) {
    static const std::map<std::string_view, std::string_view> table = {
        {"equity", "common_stock"},
        {"preferred", "preferred_stock"},
        {"adr", "depositary_share"},
        {"warrant", "warrant"},
        {"right", "right"},
        {"unit", "unit"},
        {"etf", "exchange_traded_fund"},
        {"etn", "exchange_traded_note"},
        {"closed_end_fund", "closed_end_fund"},
    };
    const auto found = table.find(asset);
    return std::string(found == table.end() ? asset : found->second);
}

namespace {

std::string venue_move_name(std::string_view value) {
    // nasdaqlisted writes "Foo Inc. - Common Stock" where otherlisted writes "Foo Inc. Common
    // Stock": with the descriptors blanked, the dash left standing alone is only a separator.
    auto words = txt::split_whitespace(txt::casefold(instruments::blank_security_descriptors(value)));
    // A word made of dashes alone is dropped, but a dash inside a word stays: "foo - bar" becomes
    // "foo bar" and "foo-bar" is kept as it is.
    std::erase_if(words, [](const std::string& w) { return w.find_first_not_of('-') == std::string::npos; });
    return txt::join(words, " ");
}

constexpr std::string_view CAPABILITIES[] = {"quote", "historical", "candles"};

// Takes its own copy because it sorts. Order and repeats do not matter: {"B", "A", "A"} hashes the
// text "A\nB", the same as {"A", "B"}. Two snapshots with the same symbols therefore share a
// digest even when the bytes of the files differ.
std::string symbol_set_digest(std::vector<std::string> symbols) {
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    return net::sha256_hex(txt::join(symbols, "\n"));
}

// Prepared once per import: one import runs tens of thousands of keyed statements.
class StatementCache {
public:
    explicit StatementCache(sqlite::Connection& c) : _c(c) {}

    // exec, one and all share the statement prepared for the same SQL address. A call therefore
    // rebinds the statement of an earlier call with that literal, and results have to be taken as
    // the returned row or rows, not read on from the statement later.
    template <class... Args> void exec(std::string_view sql, const Args&... args) { prepared(sql, args...).run(); }
    template <class... Args> std::optional<sqlite::Row> one(std::string_view sql, const Args&... args) {
        return prepared(sql, args...).first();
    }
    template <class... Args> std::vector<sqlite::Row> all(std::string_view sql, const Args&... args) {
        return prepared(sql, args...).all();
    }

private:
    template <class... Args> sqlite::Statement& prepared(std::string_view sql, const Args&... args) {
        // The lookup compares addresses, not text, so the SQL must stay where it is for as long as
        // the cache lives. A temporary string would break this: a later one could land on the same
        // address and be answered with the statement of the earlier text. The same text at two
        // addresses is merely prepared twice.
        auto found = _statements.find(sql.data());
        if (found == _statements.end()) {
            found = _statements.emplace(sql.data(), _c.prepare(sql)).first;
        }
        auto& statement = found->second;
        // SQLite refuses to bind a statement that has been stepped and not reset, and a reset
        // keeps the old bindings. Both are undone here, before the new values go in, so the
        // previous call leaves nothing behind.
        statement.reset();
        statement.clear_bindings();
        statement.bind_all(args...);
        return statement;
    }
    sqlite::Connection& _c;
    // Keyed by the address of the SQL literal: every call site passes a string literal.
    std::unordered_map<const char*, sqlite::Statement> _statements;
};

sqlite::Value bound_value(std::int64_t value) {
    return value;
}
sqlite::Value bound_value(std::string_view value) {
    // Values wait in a batch until it is flushed, when the caller's text may be gone, so a view is
    // turned into a string of its own.
    return std::string(value);
}
sqlite::Value bound_value(const std::string& value) {
    return value;
}
// A plain C string converts equally well to std::string and to std::string_view, so without this
// overload a call with one, such as the "applicable" text of the capability rows, would be
// ambiguous.
sqlite::Value bound_value(const char* value) {
    return std::string(value);
}

// Rows of one upsert gathered over many listings and written by one statement per batch. Every
// statement of the import opens a statement journal, which copies each page the statement
// changes first; a batch pays that, and the statement's own setup, once for all its rows. Only
// for tables that nothing reads before the batch is flushed. The rows are written in the order
// they were added, so rowids and upserts come out as one statement per row would leave them.
class BatchedRows {
public:
    // `row` is one row's values with a "?" for each parameter; `tail` follows the values.
    BatchedRows(sqlite::Connection& c, std::string_view head, std::string_view row, std::string_view tail)
        : _c(c), _head(head), _row(row), _tail(tail),
          _width(static_cast<std::size_t>(std::count(row.begin(), row.end(), '?'))) {}

    // Each call must pass exactly as many values as the row text has "?" marks. The values go into
    // one flat list and rows are told apart by their count alone, so one value too many or too few
    // would shift those of the rows after it.
    template <class... Args> void add(const Args&... values) {
        static_assert(sizeof...(Args) > 0);
        (_values.push_back(bound_value(values)), ...);
        if (_values.size() >= ROWS * _width) {
            flush();
        }
    }

    // Writes what has been gathered, and does nothing when that is empty. With 300 rows added, add
    // has flushed two batches of 128 on its own and the remaining 44 wait for this call, so the
    // owner must call it once more at the end.
    void flush() {
        if (_values.empty()) {
            return;
        }
        const std::size_t rows = _values.size() / _width;
        // Declared outside the branch so that a statement for a short batch lives until it has
        // run. The full-size statement is kept in _full and reused, since its text is the same for
        // each full batch.
        std::optional<sqlite::Statement> partial;
        sqlite::Statement* statement = nullptr;
        if (rows == ROWS) {
            if (!_full) {
                _full.emplace(_c.prepare(sql(rows)));
            }
            statement = &*_full;
        } else {
            statement = &partial.emplace(_c.prepare(sql(rows)));
        }
        statement->reset();
        statement->clear_bindings();
        for (std::size_t i = 0; i < _values.size(); ++i) {
            // SQLite numbers parameters from 1, so the value at index 0 goes to parameter 1. The
            // "?" marks are numbered from left to right over the whole statement, which matches
            // the order in which add appended the values.
            statement->bind(static_cast<int>(i + 1), _values[i]);
        }
        statement->run();
        _values.clear();
    }

private:
    // The widest row in this import has 7 parameters, so a full batch binds at most 128 * 7 = 896
    // values, below the 999 that older SQLite builds accept in one statement. A wider row or a
    // larger batch has to be checked against that limit.
    static constexpr std::size_t ROWS = 128;

    // For two rows of "(?, ?)" the text is the head, then " (?, ?), (?, ?)", a space and the tail.
    // The tail therefore applies to the whole statement and is evaluated for each row that
    // conflicts.
    std::string sql(std::size_t rows) const {
        std::string text = _head;
        for (std::size_t i = 0; i < rows; ++i) {
            text += i == 0 ? " " : ", ";
            text += _row;
        }
        return text + " " + _tail;
    }

    sqlite::Connection& _c;
    std::string _head;
    std::string _row;
    std::string _tail;
    std::size_t _width;
    std::vector<sqlite::Value> _values;
    std::optional<sqlite::Statement> _full;
};

// The in-memory picture of one instrument. Steps that change a symbol, name, venue, class or
// active state in the database have to change it here too, because later records of the same
// import are matched against this copy and not against the table.
struct Loaded {
    std::int64_t id = 0;
    std::string symbol;
    std::string name;
    std::string venue;
    std::string asset_class;
    // True when this source already had a reference row or an alias on the instrument at the
    // start. Retirement skips instruments without it, so one source cannot retire what another
    // source alone has listed.
    bool owned = false;
    bool active = true;
    // A row a saved quote made before any lister knew the symbol.
    bool placeholder = false;
};

using Key = std::pair<std::string, std::string>;

// What an instrument stores that its classification is derived from; empty where null.
struct ClassificationInputs {
    std::string symbol;
    std::string name;
    std::string asset_class;
    std::string security_type;
    // An empty subtype, issuer or role asks classify to derive it; a filled one is kept, except
    // that the unknown markers of issuer and role count as empty.
    std::string subtype;
    std::string issuer;
    std::string role;
    std::string venue;
};

// The classification columns as the import leaves them.
struct Classification {
    std::string asset_class;
    std::string subtype;
    std::string issuer;
    std::string role;
};

// The symbols that one source file contributed to the snapshot. The set answers whether a symbol
// is listed; the digest identifies the symbol set from one run to the next.
struct Partition {
    std::string id;
    std::vector<std::string> symbols;
    std::set<std::string> symbol_set;
    std::string digest;
};

// One object serves one run: counters, indexes and partitions start empty and are not cleared, so
// a second run on the same object would add to the first.
class Import {
public:
    // Source id, records and options are kept as references and must outlive the object. The four
    // batches differ in their upserts: a membership row written for a present listing also clears
    // its missing count, pending date and last missing hash, so a listing that comes back starts
    // again from zero absences.
    Import(sqlite::Connection& c, const std::string& source_id, const std::vector<DiscoveredInstrument>& records,
           const ImportOptions& options)
        : _c(c), _q(c), _source(source_id), _records(records), _options(options),
          _support(c,
                   "INSERT INTO kv_provider_instrument_support (provider_id, instrument_id, capability, "
                   "support_status, reason, mapping_source, verified_at_utc) VALUES",
                   "('yahoo', ?, ?, ?, ?, ?, ?)",
                   "ON CONFLICT (provider_id, instrument_id, capability) DO UPDATE SET "
                   "support_status = excluded.support_status, reason = excluded.reason, "
                   "mapping_source = excluded.mapping_source, verified_at_utc = excluded.verified_at_utc"),
          _capabilities(c,
                        "INSERT INTO kv_instrument_capabilities (instrument_id, capability, applicability, reason, "
                        "updated_at_utc) VALUES",
                        "(?, ?, ?, ?, ?)",
                        "ON CONFLICT (instrument_id, capability) DO UPDATE SET applicability = excluded.applicability, "
                        "reason = excluded.reason, updated_at_utc = excluded.updated_at_utc"),
          _members(c,
                   "INSERT INTO kv_discovery_subsource_members (source_id, subsource_id, instrument_id, state, "
                   "missing_observations, pending_since_utc, last_present_utc, last_missing_utc, "
                   "last_missing_source_sha256, updated_at_utc) VALUES",
                   "(?, ?, ?, 'present', 0, NULL, ?, NULL, NULL, ?)",
                   "ON CONFLICT (source_id, subsource_id, instrument_id) DO UPDATE SET state = 'present', "
                   "missing_observations = 0, pending_since_utc = NULL, last_present_utc = excluded.last_present_utc, "
                   "last_missing_utc = NULL, last_missing_source_sha256 = NULL, "
                   "updated_at_utc = excluded.updated_at_utc"),
          _references(c,
                      "INSERT INTO kv_instrument_reference_sources (instrument_id, source_id, source_symbol, "
                      "source_name, source_exchange, source_snapshot_sha256, source_retrieved_utc) VALUES",
                      "(?, ?, ?, ?, ?, ?, ?)",
                      "ON CONFLICT (instrument_id, source_id) DO UPDATE SET source_symbol = excluded.source_symbol, "
                      "source_name = excluded.source_name, source_exchange = excluded.source_exchange, "
                      "source_snapshot_sha256 = excluded.source_snapshot_sha256, "
                      "source_retrieved_utc = excluded.source_retrieved_utc") {}

    DiscoveryReport run(const std::string& display_name, const std::string& official_url, std::string_view raw);

private:
    void upsert_state_observed(const SourceCompleteness& v, const std::optional<std::string>& symbol_digest,
                               std::int64_t pending, const std::string& status,
                               const std::optional<std::string>& error, bool with_symbol_fields);
    void close_run_not_complete(const std::string& status, const std::string& reason);
    DiscoveryReport report_base() const;
    std::optional<std::string> continuity_anomalies();
    void apply_listings();
    void apply_record(const DiscoveredInstrument& r);
    std::optional<std::int64_t> reactivate(const DiscoveredInstrument& r, const std::string& listing_venue);
    void matched(Loaded& inst, const DiscoveredInstrument& r);
    void change_row(std::int64_t id, std::string_view type, const std::optional<std::string>& old_symbol,
                    const std::optional<std::string>& new_symbol, const std::optional<std::string>& old_name,
                    const std::optional<std::string>& new_name, const std::optional<std::string>& old_venue,
                    const std::optional<std::string>& new_venue);
    bool key_taken(const std::string& symbol, const std::string& venue, const std::string& asset_class,
                   std::int64_t except_id);
    Classification classify(std::int64_t id, const ClassificationInputs& stored);
    void enrich(std::int64_t id, const DiscoveredInstrument& r, const std::string& listing_venue,
                const std::optional<Classification>& classified = std::nullopt);
    std::optional<std::int64_t> write_yahoo_support(std::int64_t id, const std::string& asset,
                                                    const market_data::ProviderSymbolDecision& decision);
    std::vector<std::size_t> placeholders_of(const std::string& symbol) const;
    void fold_placeholders(const std::string& symbol, std::int64_t survivor);
    std::optional<std::int64_t> adopt_placeholder(const DiscoveredInstrument& r, const Key& key,
                                                  std::optional<Classification>& classified);
    void move_memberships();
    void retire_absent();
    void reweigh_refused();
    const Partition* partition(std::string_view id) const;

    void flush_batches();

    sqlite::Connection& _c;
    StatementCache _q;
    const std::string& _source;
    const std::vector<DiscoveredInstrument>& _records;
    const ImportOptions& _options;

    // Read once at the start of run. Change rows, timestamps, due dates and the delisting date
    // derive from this one instant, and enrich compares updated_at_utc with _stamp to see whether
    // this run has already written the row.
    core::UtcTime _now{};
    std::string _stamp;
    // The hash of the whole raw source, not of one file. The hashes of the single files come with
    // the validations and are what retirement compares.
    std::string _digest;
    std::int64_t _run_id = 0;
    std::int64_t _before = 0;
    std::int64_t _added = 0;
    std::int64_t _removed = 0;
    std::int64_t _changed = 0;
    bool _provider_row_written = false;

    std::vector<Partition> _partitions;
    // Missing counts of the partitions that tripped the continuity check, by partition id; stored
    // as their pending count when the run is held back.
    std::map<std::string, std::int64_t> _anomaly_missing;
    // Partitions let through on their second sighting while the run is held back for another.
    std::set<std::string> _second_sightings;

    std::vector<Loaded> _loaded; // active at the start, in id order, then reactivated/inserted
    // Keyed by symbol and normalised listing venue, so spellings of one venue meet in one entry.
    // The value is an index into _loaded and not a pointer, because push_back may move the
    // elements.
    std::map<Key, std::size_t> _by_key;
    // Several instruments can share a symbol at different venues, hence a list. Whoever reads it
    // still has to check that the instrument is active and carries that symbol.
    std::map<std::string, std::vector<std::size_t>> _by_symbol;
    std::unordered_map<std::int64_t, std::size_t> _index_of_id;
    std::set<std::int64_t> _seen;
    // The files each seen instrument was listed in by this snapshot.
    std::unordered_map<std::int64_t, std::set<std::string>> _seen_in;
    // Filled by retire_absent and read by reweigh_refused, to tell which refusals were caused by a
    // holder that is now gone.
    std::set<std::int64_t> _retired;

    // A listing refused its Yahoo symbol because another instrument held it.
    struct Refused {
        // The decision is stored with the refusal so that it can be applied again without reading
        // the aliases and deriving the symbol a second time.
        std::int64_t id = 0;
        std::int64_t holder = 0;
        std::string asset;
        market_data::ProviderSymbolDecision decision;
    };
    std::vector<Refused> _refused;

    // Read by no step before flush_batches: the retirement reads the membership, the close the
    // reference sources.
    BatchedRows _support;
    BatchedRows _capabilities;
    BatchedRows _members;
    BatchedRows _references;
};

// Runs twice in a complete import: after the listings, because moving and retiring memberships
// read that table, and after reweigh_refused, which adds new support and capability rows. A batch
// without rows is skipped, so the second call costs nothing for tables that gained none.
void Import::flush_batches() {
    _support.flush();
    _capabilities.flush();
    _members.flush();
    _references.flush();
}

// Instruments are compared by this display name and not by the venue text as stored, so a record
// with "Q" matches a row stored with "NASDAQ".
std::string listing_venue_of(std::string_view venue) {
    return normalize_listing_venue(venue).display_name;
}

// Gives null when no record of the snapshot named that file, so callers must test the result. The
// pointer stays good because _partitions no longer changes once run has grouped the records.
const Partition* Import::partition(std::string_view id) const {
    for (const auto& p : _partitions) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

// Starts with after_count equal to before_count, which is right for a run that was held back and
// changed no instrument. The complete path overwrites it together with the counters.
DiscoveryReport Import::report_base() const {
    DiscoveryReport report;
    report.source = _source;
    report.before_count = _before;
    report.after_count = _before;
    report.parse_errors = _options.parse_errors;
    report.source_sha256 = _digest;
    report.source_timestamp = _stamp;
    for (const auto& v : _options.source_validations) {
        report.source_validations.push_back(validation_to_object(v));
    }
    return report;
}

// Records what a held-back run saw without touching the last_success columns, so the last good
// import stays on record. Without the symbol fields, the digest and pending arguments are ignored
// and the stored digest and pending count stay. Status and error are replaced in both forms, so a
// run stopped by the completeness check also erases an earlier continuity trip, and the next trip
// counts as a first sighting.
void Import::upsert_state_observed(const SourceCompleteness& v, const std::optional<std::string>& symbol_digest,
                                   std::int64_t pending, const std::string& status,
                                   const std::optional<std::string>& error, bool with_symbol_fields) {
    if (with_symbol_fields) {
        _q.exec("INSERT INTO kv_discovery_subsource_state (source_id, subsource_id, last_observed_count, "
                "last_observed_symbol_set_sha256, pending_missing_count, last_status, last_error, updated_at_utc) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (source_id, subsource_id) DO UPDATE SET "
                "last_observed_count = excluded.last_observed_count, "
                "last_observed_symbol_set_sha256 = excluded.last_observed_symbol_set_sha256, "
                "pending_missing_count = excluded.pending_missing_count, last_status = excluded.last_status, "
                "last_error = excluded.last_error, updated_at_utc = excluded.updated_at_utc",
                _source, v.subsource_id, v.row_count, symbol_digest, pending, status, error, _stamp);
    } else {
        _q.exec("INSERT INTO kv_discovery_subsource_state (source_id, subsource_id, last_observed_count, "
                "last_status, last_error, updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                "ON CONFLICT (source_id, subsource_id) DO UPDATE SET "
                "last_observed_count = excluded.last_observed_count, last_status = excluded.last_status, "
                "last_error = excluded.last_error, updated_at_utc = excluded.updated_at_utc",
                _source, v.subsource_id, v.row_count, status, error, _stamp);
    }
}

// The after count repeats the before count, because no listing was applied. The source falls due
// again after 21600 seconds, six hours, instead of the week that follows a success, and
// last_success_utc is left alone.
void Import::close_run_not_complete(const std::string& status, const std::string& reason) {
    _q.exec("UPDATE kv_discovery_runs SET completed_at_utc = ?2, status = ?3, after_count = ?4, error_summary = ?5 "
            "WHERE discovery_run_id = ?1",
            _run_id, _stamp, status, _before, reason);
    _q.exec("UPDATE kv_discovery_sources SET next_due_utc = ?2, updated_at_utc = ?3 WHERE source_id = ?1", _source,
            core::to_iso(_now + std::chrono::seconds(RETRY_SECONDS)), _stamp);
}

// The continuity gate. A partition whose previous run tripped the gate for it, seen again with
// a different symbol set, is accepted: two independent sightings of the same departures (the
// retirement step still needs two absences per member). Without this, once more than the limit
// of members truly leave, every later run trips again and discovery stops for good.
std::optional<std::string> Import::continuity_anomalies() {
    std::vector<std::string> anomalies;
    // A listing that moved to the other file (a venue change) has not left the directory: only a
    // symbol missing from every file of the snapshot is missing.
    std::set<std::string> listed;
    // Gathered over all partitions before one is judged. Checked against its own file alone, a
    // listing that went from one file to the other would count as missing from the first.
    for (const auto& p : _partitions) {
        listed.insert(p.symbol_set.begin(), p.symbol_set.end());
    }
    for (const auto& p : _partitions) {
        // The earlier members of this file, with pending ones included: they are absent already
        // but not yet confirmed, and leaving them out would make the gap look smaller than it is.
        std::vector<std::pair<std::int64_t, std::string>> prior;
        for (const auto& row : _q.all("SELECT m.instrument_id, i.canonical_symbol FROM kv_discovery_subsource_members m "
                                      "JOIN kv_instruments i ON i.instrument_id = m.instrument_id "
                                      "WHERE m.source_id = ?1 AND m.subsource_id = ?2 AND m.state IN ('present', 'pending')",
                                      _source, p.id)) {
            prior.emplace_back(*row.integer(0), row.text(1).value_or(""));
        }
        // Without membership rows for one of the two official files, the active instruments that
        // this source has referenced stand in for them, divided by venue: those stored as NASDAQ
        // belong to nasdaqlisted and the rest to otherlisted. The check then works before a file
        // has a membership of its own. Another partition without members has no prior and passes.
        if (prior.empty() && (p.id == SUBSOURCE_NASDAQ || p.id == SUBSOURCE_OTHER)) {
            const bool nasdaq = p.id == SUBSOURCE_NASDAQ;
            for (const auto& row : _q.all("SELECT DISTINCT i.instrument_id, i.canonical_symbol, i.primary_venue "
                                          "FROM kv_instruments i JOIN kv_instrument_reference_sources r "
                                          "ON r.instrument_id = i.instrument_id AND r.source_id = ?1 "
                                          "WHERE i.is_active = 1",
                                          _source)) {
                const bool at_nasdaq = txt::upper(row.text(2).value_or("")) == "NASDAQ";
                if (at_nasdaq == nasdaq) {
                    prior.emplace_back(*row.integer(0), row.text(1).value_or(""));
                }
            }
        }
        std::int64_t missing = 0;
        // Compares stored canonical symbols, before a record has been applied, so a listing that
        // returns under a new symbol counts as missing here as well.
        for (const auto& [id, symbol] : prior) {
            if (!listed.contains(symbol)) {
                ++missing;
            }
        }
        // The limit itself still passes: 25 missing symbols go through and 26 trip the check.
        if (missing <= MAX_SINGLE_SNAPSHOT_PENDING) {
            continue;
        }
        // The count is left out of this prefix on purpose of the comparison below: a stored
        // "nasdaqlisted:missing=40" matches a file that is now missing 42. Only the file has to be
        // the same, not the number.
        const std::string anomaly = p.id + ":missing=";
        const auto state = _q.one("SELECT last_status, last_error, last_observed_symbol_set_sha256 "
                                  "FROM kv_discovery_subsource_state WHERE source_id = ?1 AND subsource_id = ?2",
                                  _source, p.id);
        // A trip is on record when the last run of this file ended incomplete with a continuity
        // error. That error may name several files, separated by ";", and only a part that starts
        // with this file's own prefix counts as its trip.
        if (state && state->text(0) == std::optional<std::string>("incomplete")) {
            const std::string error = state->text(1).value_or("");
            const auto previous_digest = state->text(2);
            bool tripped = false;
            if (txt::starts_with(error, "continuity_anomaly:")) {
                for (const auto& part : txt::split(error.substr(std::string_view("continuity_anomaly:").size()), ";")) {
                    tripped = tripped || txt::starts_with(part, anomaly);
                }
            }
            // An unchanged digest means the same symbol set was read again, which confirms
            // nothing, so the file trips once more. For example, run 1 misses 40 symbols and is
            // held back; run 2 with the same set is held back too; run 3 with a different set that
            // still misses 42 is let through.
            if (tripped && previous_digest && *previous_digest != p.digest) {
                _second_sightings.insert(p.id);
                continue;
            }
        }
        _anomaly_missing[p.id] = missing;
        anomalies.push_back(anomaly + std::to_string(missing));
    }
    if (anomalies.empty()) {
        return std::nullopt;
    }
    // With two files tripped the text reads
    // "continuity_anomaly:nasdaqlisted:missing=40;otherlisted:missing=31". It is stored as
    // last_error and taken apart again by this method in the next run, so prefix, separator and
    // wording have to stay in step with the parsing above.
    return "continuity_anomaly:" + txt::join(anomalies, ";");
}

void Import::change_row(std::int64_t id, std::string_view type, const std::optional<std::string>& old_symbol,
                        const std::optional<std::string>& new_symbol, const std::optional<std::string>& old_name,
                        const std::optional<std::string>& new_name, const std::optional<std::string>& old_venue,
                        const std::optional<std::string>& new_venue) {
    _q.exec("INSERT INTO kv_discovery_changes (discovery_run_id, instrument_id, change_type, old_symbol, new_symbol, "
            "old_name, new_name, old_venue, new_venue, created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            _run_id, id, type, old_symbol, new_symbol, old_name, new_name, old_venue, new_venue, _stamp);
}

// Asks the table rather than the in-memory index, so inactive rows count as well; they occupy the
// unique key just the same. The venue is compared as stored, not in its normalised form. Pass the
// id of the row about to change, or 0 for a row that does not exist yet.
bool Import::key_taken(const std::string& symbol, const std::string& venue, const std::string& asset_class,
                       std::int64_t except_id) {
    return _q
        .one("SELECT 1 FROM kv_instruments WHERE canonical_symbol = ?1 AND primary_venue = ?2 AND asset_class = ?3 "
             "AND instrument_id <> ?4 LIMIT 1",
             symbol, venue, asset_class, except_id)
        .has_value();
}

void Import::matched(Loaded& inst, const DiscoveredInstrument& r) {
    // The instrument is active already (a reactivation has just made it so), and the name is
    // written only when it changes: every index on those columns would otherwise be rewritten for
    // each listing of every import.
    if (inst.name == r.security_name()) {
        _q.exec("UPDATE kv_instruments SET last_seen_utc = ?2, metadata_updated_utc = ?2, updated_at_utc = ?2 "
                "WHERE instrument_id = ?1",
                inst.id, _stamp);
    } else {
        _q.exec("UPDATE kv_instruments SET security_name = ?2, last_seen_utc = ?3, metadata_updated_utc = ?3, "
                "updated_at_utc = ?3 WHERE instrument_id = ?1",
                inst.id, r.security_name(), _stamp);
        // A listing whose name stays the same adds neither to the changed count nor to the change
        // log, although its timestamps move.
        ++_changed;
        change_row(inst.id, "metadata_changed", std::nullopt, std::nullopt, inst.name, r.security_name(), std::nullopt,
                   std::nullopt);
        // Has to follow change_row, which still reads the old name from inst; set earlier, the log
        // would show the new name on both sides.
        inst.name = r.security_name();
    }
}

// A listing that returns (a relisting, or an inactive row another source left) takes its old
// identity again instead of colliding with the unique key on insert or move.
std::optional<std::int64_t> Import::reactivate(const DiscoveredInstrument& r, const std::string& listing_venue) {
    // The stored venue and asset class must match the record exactly here, unlike the normalised
    // key of the active instruments. Should several inactive rows qualify, the lowest id is taken,
    // so the choice does not depend on the order in which rows are read.
    const auto row = _q.one("SELECT instrument_id, security_name, primary_venue FROM kv_instruments "
                            "WHERE is_active = 0 AND canonical_symbol = ?1 AND primary_venue = ?2 AND asset_class = ?3 "
                            "ORDER BY instrument_id LIMIT 1",
                            r.canonical_symbol(), r.primary_venue(), r.asset_class_text());
    if (!row) {
        return std::nullopt;
    }
    const std::int64_t id = *row->integer(0);
    _q.exec("UPDATE kv_instruments SET is_active = 1, delisting_date = NULL, updated_at_utc = ?2 WHERE instrument_id = ?1",
            id, _stamp);
    // Counts the return itself. If the name differs too, matched adds a second change for that
    // below.
    ++_changed;
    change_row(id, "reactivated", r.canonical_symbol(), r.canonical_symbol(), row->text(1), r.security_name(),
               row->text(2), r.primary_venue());
    // Built with the old name, so that matched can see whether the record brings a new one. Owned
    // stays false: the entry is dropped from the list before retirement and is not judged there.
    Loaded inst{id, r.canonical_symbol(), row->text(1).value_or(""), row->text(2).value_or(""),
                std::string(r.asset_class_text()), false, true};
    // May move the elements of _loaded, so a Loaded reference taken before this point would
    // dangle. The code works through the index from here on.
    _loaded.push_back(inst);
    const std::size_t index = _loaded.size() - 1;
    _index_of_id[id] = index;
    _by_key[{inst.symbol, listing_venue}] = index;
    _by_symbol[inst.symbol].push_back(index);
    matched(_loaded[index], r);
    return id;
}

// The active placeholder rows of a symbol, lowest id first. The sort fixes which of several rows
// adopt_placeholder takes, since the index list is in the order of insertion and re-indexing.
std::vector<std::size_t> Import::placeholders_of(const std::string& symbol) const {
    std::vector<std::size_t> out;
    if (const auto found = _by_symbol.find(symbol); found != _by_symbol.end()) {
        for (const auto index : found->second) {
            const auto& inst = _loaded[index];
            if (inst.active && inst.placeholder && inst.symbol == symbol) {
                out.push_back(index);
            }
        }
    }
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return _loaded[a].id < _loaded[b].id; });
    return out;
}

// The listing of the symbol now has its row: a row an earlier quote made for the same symbol
// hands it its last quote and retires, instead of standing beside it as a second instrument.
void Import::fold_placeholders(const std::string& symbol, std::int64_t survivor) {
    for (const auto index : placeholders_of(symbol)) {
        auto& inst = _loaded[index];
        // The row that became the listing must not be folded into itself.
        if (inst.id == survivor) {
            continue;
        }
        historical_store::fold_quote_placeholder(_c, inst.id, survivor, _stamp);
        // The copy in memory has to follow the database, or a later record with this symbol would
        // find the placeholder again and fold it a second time.
        inst.active = false;
        inst.placeholder = false;
    }
}

// A listing nobody knew yet whose symbol a saved quote already gave a row: that row becomes the
// listing (keeping its id and its last quote) in place of a new one.
std::optional<std::int64_t> Import::adopt_placeholder(const DiscoveredInstrument& r, const Key& key,
                                                      std::optional<Classification>& classified) {
    const auto placeholders = placeholders_of(r.canonical_symbol());
    if (placeholders.empty()) {
        return std::nullopt;
    }
    // The lowest id becomes the listing; further placeholders of the symbol are folded into it at
    // the end.
    const std::size_t index = placeholders.front();
    auto& inst = _loaded[index];
    // Classified before the key check, because the asset class is part of the unique key. Subtype,
    // issuer and role are passed empty, so they are derived from the record and not from what the
    // placeholder held.
    const Classification c = classify(inst.id, {r.canonical_symbol(), r.security_name(), std::string(r.asset_class_text()),
                                                r.security_type(), "", "", "", r.primary_venue()});
    // Another row already holds the identity the placeholder would take, so it is left alone and
    // the caller goes on to insert a new row.
    if (key_taken(r.canonical_symbol(), r.primary_venue(), c.asset_class, inst.id)) {
        return std::nullopt;
    }
    // Rewrites the row in place, so its id, and what refers to that id, stays valid. A CIK or
    // listing date the record does not give keeps the stored value through COALESCE.
    _q.exec("UPDATE kv_instruments SET security_name = ?2, asset_class = ?3, security_type = ?4, primary_venue = ?5, "
            "currency = ?6, country_code = COALESCE(?7, country_code), cik = COALESCE(?8, cik), "
            "listing_date = COALESCE(?9, listing_date), is_active = 1, last_seen_utc = ?10, "
            "metadata_updated_utc = ?10, updated_at_utc = ?10, instrument_subtype = ?11, issuer_entity_type = ?12, "
            "security_role = ?13, metadata_source = ?14, metadata_verified_utc = ?10 WHERE instrument_id = ?1",
            inst.id, r.security_name(), c.asset_class, r.security_type(), r.primary_venue(), r.currency(),
            r.country_code(), r.cik(),
            r.listing_date() ? std::optional<std::string>(core::to_iso(*r.listing_date())) : std::nullopt, _stamp,
            c.subtype, c.issuer, c.role, "official_directory:" + _source);
    ++_added;
    // Still needs the placeholder's old venue, so it has to come before inst.venue is overwritten;
    // otherwise the old key would stay in the index.
    _by_key.erase({inst.symbol, listing_venue_of(inst.venue)});
    inst.name = r.security_name();
    inst.venue = r.primary_venue();
    inst.asset_class = c.asset_class;
    inst.placeholder = false;
    _by_key[key] = index;
    // Handed back so that enrich uses this result and does not derive the classification again.
    classified = c;
    const std::int64_t id = inst.id;
    // Runs after inst.placeholder was cleared, so the adopted row is no longer among those to
    // fold.
    fold_placeholders(r.canonical_symbol(), id);
    return id;
}

// Finds the instrument for one record; the first rule that fits decides: the active row with the
// same symbol and listing venue, an inactive row with the same identity, a venue move, a verified
// earlier symbol, a placeholder, and finally a new row. The order matters, since an insert before
// the others would leave two instruments for one security. Whatever the path, the record then gets
// its source alias, enrichment, membership and reference row.
void Import::apply_record(const DiscoveredInstrument& r) {
    const std::string listing_venue = listing_venue_of(r.primary_venue());
    const Key key{r.canonical_symbol(), listing_venue};
    std::int64_t id = 0;
    std::optional<Classification> classified;
    // An entry under the key is not enough: it may belong to a placeholder or to a row retired
    // earlier in this run. Both fall through to the rules below.
    if (const auto found = _by_key.find(key);
        found != _by_key.end() && _loaded[found->second].active && !_loaded[found->second].placeholder) {
        auto& inst = _loaded[found->second];
        matched(inst, r);
        id = inst.id;
        fold_placeholders(r.canonical_symbol(), id);
    } else if (const auto reactivated = reactivate(r, listing_venue)) {
        id = *reactivated;
        fold_placeholders(r.canonical_symbol(), id);
    } else {
        // Venue move: exactly one active instrument with the symbol, and the same name once the
        // security descriptors are set aside (the two files spell them differently).
        std::optional<std::size_t> move;
        // Collects the active listings that carry the symbol at whatever venue. Placeholders are
        // left out, as they have no venue to move from and are dealt with by adoption or folding.
        if (const auto by_symbol = _by_symbol.find(r.canonical_symbol()); by_symbol != _by_symbol.end()) {
            std::vector<std::size_t> active;
            for (const auto index : by_symbol->second) {
                if (_loaded[index].active && !_loaded[index].placeholder &&
                    _loaded[index].symbol == r.canonical_symbol()) {
                    active.push_back(index);
                }
            }
            // With two active instruments under the symbol it is unclear which one moved, so
            // neither is taken. The key check uses the stored asset class because the move does
            // not change that column; if another row already has the symbol at the new venue, the
            // update would violate the unique key.
            if (active.size() == 1 && venue_move_name(_loaded[active[0]].name) == venue_move_name(r.security_name()) &&
                !key_taken(r.canonical_symbol(), r.primary_venue(), _loaded[active[0]].asset_class,
                           _loaded[active[0]].id)) {
                move = active[0];
            }
        }
        std::optional<std::size_t> rename;
        if (!move) {
            // Only symbols the source vouches for as earlier ones are followed, and only to an
            // instrument at the same listing venue. The name plays no part here, since the
            // evidence is the symbol itself.
            for (const auto& previous : r.verified_previous_symbols()) {
                const auto by_symbol = _by_symbol.find(previous);
                if (by_symbol == _by_symbol.end()) {
                    continue;
                }
                for (const auto index : by_symbol->second) {
                    const auto& inst = _loaded[index];
                    if (!inst.active || inst.symbol != previous || listing_venue_of(inst.venue) != listing_venue ||
                        (rename && _loaded[*rename].id < inst.id)) {
                        continue;
                    }
                    // A candidate replaces the one found before when its id is lower: with ids 12
                    // and 7 in that order, 12 is taken first and then gives way to 7. A candidate
                    // whose new identity is already in use is passed over and the search goes on.
                    if (!key_taken(r.canonical_symbol(), r.primary_venue(), inst.asset_class, inst.id)) {
                        rename = index;
                    }
                }
            }
        }
        // Moves an instrument from its old keys to the new ones. It must run after inst has its
        // new symbol, which decides the new list, and it needs the old symbol and venue from a
        // copy, since inst no longer has them. Skipping it would let a later record still find the
        // instrument under its old key.
        const auto reindex = [&](std::size_t index, const std::string& old_symbol, const std::string& old_venue) {
            auto& inst = _loaded[index];
            _by_key.erase({old_symbol, listing_venue_of(old_venue)});
            auto& list = _by_symbol[old_symbol];
            list.erase(std::remove(list.begin(), list.end(), index), list.end());
            _by_key[key] = index;
            _by_symbol[inst.symbol].push_back(index);
        };
        if (move) {
            auto& inst = _loaded[*move];
            // A full copy and not a reference: the alias, the change row and the re-indexing below
            // need the old values after inst has been overwritten.
            const Loaded old = inst;
            // The asset class is left as stored; enrich re-derives it afterwards for this path. A
            // record without a CIK keeps the one on file.
            _q.exec("UPDATE kv_instruments SET canonical_symbol = ?2, security_name = ?3, primary_venue = ?4, "
                    "cik = COALESCE(?5, cik), is_active = 1, last_seen_utc = ?6, metadata_updated_utc = ?6, "
                    "updated_at_utc = ?6 WHERE instrument_id = ?1",
                    inst.id, r.canonical_symbol(), r.security_name(), r.primary_venue(), r.cik(), _stamp);
            // Keeps the old venue findable. If the instrument has been there before, the alias
            // already exists and the insert is ignored.
            _q.exec("INSERT OR IGNORE INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                    "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5)",
                    inst.id, old.symbol, old.venue, ALIAS_KIND_PREVIOUS_VENUE, _stamp);
            change_row(inst.id, "venue_changed", old.symbol, r.canonical_symbol(), old.name, r.security_name(), old.venue,
                       r.primary_venue());
            ++_changed;
            inst.symbol = r.canonical_symbol();
            inst.name = r.security_name();
            inst.venue = r.primary_venue();
            reindex(*move, old.symbol, old.venue);
            id = inst.id;
        } else if (rename) {
            auto& inst = _loaded[*rename];
            const Loaded old = inst;
            _q.exec("UPDATE kv_instruments SET canonical_symbol = ?2, security_name = ?3, primary_venue = ?4, "
                    "is_active = 1, last_seen_utc = ?5, metadata_updated_utc = ?5, updated_at_utc = ?5 "
                    "WHERE instrument_id = ?1",
                    inst.id, r.canonical_symbol(), r.security_name(), r.primary_venue(), _stamp);
            // The old symbol is filed under the new venue, so a search for it still leads to this
            // instrument.
            _q.exec("INSERT OR IGNORE INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                    "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5)",
                    inst.id, old.symbol, r.primary_venue(), ALIAS_KIND_PREVIOUS_SYMBOL, _stamp);
            // Keeps the proof for the rename: which source named which earlier symbol, and when.
            // The old symbol fills two columns, through parameter ?3. The change row written
            // further down carries no old symbol, so this row and the alias are where it stays on
            // record.
            _q.exec("INSERT OR IGNORE INTO kv_instrument_identity_evidence (source_id, instrument_id, old_symbol, "
                    "new_symbol, venue, evidence_type, evidence_value, observed_at_utc) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, 'authoritative_previous_symbol', ?3, ?6)",
                    _source, inst.id, old.symbol, r.canonical_symbol(), r.primary_venue(), _stamp);
            ++_changed;
            inst.symbol = r.canonical_symbol();
            inst.name = r.security_name();
            inst.venue = r.primary_venue();
            reindex(*rename, old.symbol, old.venue);
            id = inst.id;
        } else if (const auto adopted = adopt_placeholder(r, key, classified)) {
            id = *adopted;
        } else {
            // Inserted with the classification enrichment would give it, instead of updating the
            // new row (and all its indexes) again at once.
            classified = classify(0, {r.canonical_symbol(), r.security_name(), std::string(r.asset_class_text()),
                                      r.security_type(), "", "", "", r.primary_venue()});
            _q.exec("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
                    "primary_venue, currency, country_code, cik, listing_date, is_active, first_seen_utc, last_seen_utc, "
                    "metadata_updated_utc, created_at_utc, updated_at_utc, instrument_subtype, issuer_entity_type, "
                    "security_role, metadata_source, metadata_verified_utc) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10, ?10, ?10, ?10, ?10, ?11, ?12, ?13, ?14, ?10)",
                    r.canonical_symbol(), r.security_name(), classified->asset_class, r.security_type(),
                    r.primary_venue(), r.currency(), r.country_code(), r.cik(),
                    r.listing_date() ? std::optional<std::string>(core::to_iso(*r.listing_date())) : std::nullopt,
                    _stamp, classified->subtype, classified->issuer, classified->role,
                    "official_directory:" + _source);
            // Must be read before another insert on this connection, as SQLite keeps just the
            // latest rowid.
            id = _c.last_insert_rowid();
            ++_added;
            // Entered in the indexes at once, so that a later record of the same import can find
            // it, for instance through a verified earlier symbol. Like a reactivated row it is
            // appended behind the loaded ones and not judged by the retirement.
            _loaded.push_back(Loaded{id, r.canonical_symbol(), r.security_name(), r.primary_venue(),
                                     classified->asset_class, false, true});
            _by_key[key] = _loaded.size() - 1;
            _by_symbol[r.canonical_symbol()].push_back(_loaded.size() - 1);
            _index_of_id[id] = _loaded.size() - 1;
        }
        // Reached by moves, renames, adoptions and inserts, but not by plain matches or
        // reactivations. The venue is stored as the record spells it and without a source id.
        _q.exec("INSERT OR IGNORE INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5)",
                id, r.source_symbol(), r.primary_venue(), ALIAS_KIND_SOURCE_SYMBOL, _stamp);
        // A venue move has already written its own change row, so it is left out here. An adopted
        // placeholder is logged as "added", just like a new row, which agrees with its place in
        // the added count.
        if (rename || !move) {
            change_row(id, rename ? "symbol_changed_verified" : "added", std::nullopt, r.canonical_symbol(),
                       std::nullopt, r.security_name(), std::nullopt, r.primary_venue());
        }
        if (move || rename) {
            fold_placeholders(r.canonical_symbol(), id);
        }
    }

    // Files the symbol under the normalised venue and names the source. Where the record's venue
    // already is the display name, this meets the row inserted just above, whose source is null,
    // and fills it in; an alias that already has a source keeps it in this statement.
    _q.exec("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, source_id, "
            "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (instrument_id, alias_symbol, venue, alias_kind) "
            "DO UPDATE SET source_id = COALESCE(kv_instrument_aliases.source_id, excluded.source_id)",
            id, r.source_symbol(), listing_venue, ALIAS_KIND_SOURCE_SYMBOL, _source, _stamp);
    // Comes after the alias writes, because enrich derives the Yahoo symbol from the aliases
    // stored for the instrument.
    enrich(id, r, listing_venue, classified);
    // Membership is what the retirement step counts absences on. A record without a partition adds
    // none, so its absence from a later snapshot gives no evidence by itself.
    if (r.source_partition()) {
        _members.add(_source, *r.source_partition(), id, _stamp, _stamp);
        _seen_in[id].insert(*r.source_partition());
    }
    _references.add(id, _source, r.source_symbol(), r.security_name(), listing_venue, _digest, _stamp);
    // Spares the instrument from the retirement step, whichever rule above found it.
    _seen.insert(id);
}

// The derived asset class, and the subtype, issuer entity type and role where none is stored yet.
Classification Import::classify(std::int64_t id, const ClassificationInputs& stored) {
    Classification c;
    c.asset_class =
        instruments::canonical_asset_class(stored.asset_class, stored.subtype, stored.security_type, stored.name);
    // A derived class equal to another row's identity would break the unique key: keep the stored one.
    if (c.asset_class != stored.asset_class && key_taken(stored.symbol, stored.venue, c.asset_class, id)) {
        c.asset_class = stored.asset_class;
    }
    // Uses the class as finally settled. If the derived class was given up because of a key clash,
    // the subtype follows the stored class and the two stay in agreement.
    c.subtype = stored.subtype.empty() ? subtype_for_asset(c.asset_class) : stored.subtype;
    c.issuer = stored.issuer;
    // The unknown marker counts as not stored, so an instrument left undecided earlier is tried
    // again in each import, for example after its name has changed.
    if (c.issuer.empty() || c.issuer == instruments::ISSUER_UNKNOWN) {
        c.issuer = instruments::default_issuer_entity_type(c.asset_class, stored.name);
    }
    c.role = stored.role;
    if (c.role.empty() || c.role == instruments::ROLE_UNKNOWN) {
        c.role = instruments::classify_security_role(c.asset_class, c.subtype, stored.security_type, stored.symbol,
                                                     stored.name, c.issuer);
    }
    return c;
}

// `classified`: the classification a row was just inserted with.
void Import::enrich(std::int64_t id, const DiscoveredInstrument& r, const std::string& listing_venue,
                    const std::optional<Classification>& classified) {
    // A record without official aliases still gets one, its source symbol, so the derivation below
    // has at least one alias from this source to work with.
    AliasPairs aliases = r.official_aliases();
    if (aliases.empty()) {
        aliases.emplace_back(r.source_symbol(), std::string(ALIAS_KIND_SOURCE_SYMBOL));
    }
    for (const auto& [alias, kind] : aliases) {
        _q.exec("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, source_id, "
                "created_at_utc, normalized_alias, ranking_boost, last_verified_utc) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?6) "
                "ON CONFLICT (instrument_id, alias_symbol, venue, alias_kind) DO UPDATE SET "
                "source_id = excluded.source_id, last_verified_utc = excluded.last_verified_utc",
                id, alias, listing_venue, kind, _source, _stamp, normalization::normalize_search_text(alias));
    }

    // Read back from the table and not taken from the record: the matching step has just written
    // the row, and it may hold a subtype, issuer or role from earlier that has to be respected.
    const auto row = _q.one("SELECT canonical_symbol, security_name, asset_class, security_type, instrument_subtype, "
                            "issuer_entity_type, security_role, primary_venue, metadata_source, metadata_verified_utc, "
                            "updated_at_utc FROM kv_instruments WHERE instrument_id = ?1",
                            id);
    const std::string symbol = row->text(0).value_or("");
    const Classification c =
        classified ? *classified
                   : classify(id, {symbol, row->text(1).value_or(""), row->text(2).value_or(""),
                                   row->text(3).value_or(""), row->text(4).value_or(""), row->text(5).value_or(""),
                                   row->text(6).value_or(""), row->text(7).value_or("")});
    const std::string& asset = c.asset_class;
    // Most listings of an import are classified as they were: their row is left as it stands.
    const bool as_stored = row->text(2) == c.asset_class && row->text(4) == c.subtype && row->text(5) == c.issuer &&
                           row->text(6) == c.role && row->text(8) && row->text(9) && row->text(10) == _stamp;
    if (!as_stored) {
        // The first metadata source and verification date stay on the row; COALESCE fills them
        // only where they are null.
        _q.exec("UPDATE kv_instruments SET asset_class = ?2, instrument_subtype = ?3, issuer_entity_type = ?4, "
                "security_role = ?5, metadata_source = COALESCE(metadata_source, ?6), "
                "metadata_verified_utc = COALESCE(metadata_verified_utc, ?7), updated_at_utc = ?7 "
                "WHERE instrument_id = ?1",
                id, asset, c.subtype, c.issuer, c.role, "official_directory:" + _source, _stamp);
    }
    // Keeps the copy in memory in line with the row. The key checks for a move or rename later in
    // this import use the class from that copy.
    if (const auto found = _index_of_id.find(id); found != _index_of_id.end()) {
        _loaded[found->second].asset_class = asset;
    }

    market_data::SymbolAliases all_aliases;
    // Reads the aliases stored by earlier imports and by other sources too, in the order they were
    // created, so the same stored aliases give the derivation the same input each time.
    for (const auto& a : _q.all("SELECT alias_symbol, alias_kind FROM kv_instrument_aliases WHERE instrument_id = ?1 "
                                "ORDER BY alias_id",
                                id)) {
        all_aliases.emplace_back(a.text(0).value_or(""), a.text(1).value_or(""));
    }
    const auto decision = market_data::derive_yahoo_provider_symbol(symbol, all_aliases);
    // The provider row has to exist before the mapping and support rows that name 'yahoo'. One
    // attempt per import is enough, and a row that is already there stays as it is.
    if (!_provider_row_written) {
        _q.exec("INSERT OR IGNORE INTO kv_providers (provider_id, display_name, provider_class, enablement_state, "
                "requires_credentials, terms_review_state, created_at_utc, updated_at_utc) VALUES ('yahoo', "
                "'Yahoo Finance', 'reference_mapping', 'runtime_controlled', 0, 'reviewed', ?1, ?1)",
                _stamp);
        _provider_row_written = true;
    }
    // A refusal may rest on a holder that this very run is about to retire, so it is remembered
    // and looked at again after the retirement.
    if (const auto holder = write_yahoo_support(id, asset, decision)) {
        _refused.push_back(Refused{id, *holder, asset, decision});
    }
}

// Writes the mapping, support and capability rows of one instrument's Yahoo decision. When
// another current listing holds the symbol, the instrument is refused and that listing is given.
std::optional<std::int64_t> Import::write_yahoo_support(std::int64_t id, const std::string& asset,
                                                        const market_data::ProviderSymbolDecision& decision) {
    // Copies, because a collision below replaces both while the decision itself stays as derived
    // and can be weighed again later.
    std::string status = decision.status;
    std::string reason = decision.reason;
    std::optional<std::int64_t> refused_by;
    if (decision.supported()) {
        // Only a current listing holds a symbol: a retired instrument's mapping, whatever its
        // status, never keeps a current listing of the symbol from Yahoo.
        const auto holder = _q.one("SELECT p.instrument_id FROM kv_provider_symbols p JOIN kv_instruments i "
                                   "ON i.instrument_id = p.instrument_id AND i.is_active = 1 "
                                   "WHERE p.provider_id = 'yahoo' AND p.provider_symbol = ?1 AND p.is_active = 1 "
                                   "ORDER BY p.instrument_id LIMIT 1",
                                   *decision.provider_symbol);
        // An instrument that already holds the symbol itself goes on to refresh its mapping.
        // Mapping rows are written at once and not batched, since this look-up for the next
        // listing has to see them: of two listings that want one free symbol, the first in record
        // order gets it.
        if (holder && *holder->integer(0) != id) {
            status = std::string(market_data::STATUS_UNSUPPORTED);
            reason = "provider_symbol_collision";
            refused_by = *holder->integer(0);
        } else {
            json::Array evidence;
            for (const auto& alias : decision.evidence_aliases) {
                evidence.emplace_back(alias);
            }
            // Sorted keys and fixed separators give the same text for the same content, so a
            // mapping that did not change keeps an identical metadata_json.
            json::DumpOptions style;
            style.sort_keys = true;
            style.separators = std::make_pair(std::string(", "), std::string(": "));
            const std::string metadata = json::dump(json::Object{{"canonical_symbol", decision.canonical_symbol},
                                                                 {"discovery_source", _source},
                                                                 {"evidence_aliases", json::Value(evidence)},
                                                                 {"mapping_source", decision.mapping_source}},
                                                    style);
            // Built on the first call and reused for the whole process; the result is ["candles",
            // "historical", "quote"]. That is possible because neither the list nor the style
            // depends on the instrument.
            static const std::string capabilities = json::dump(json::Array{"candles", "historical", "quote"}, style);
            // An upsert in place of a replace: the same row afterwards, without deleting and
            // inserting it again in every index on each import.
            _q.exec("INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, "
                    "provider_venue, product_type, is_active, first_seen_utc, last_seen_utc, metadata_json, "
                    "mapping_status, capabilities_json, verified_at_utc) VALUES ('yahoo', ?1, ?2, '', ?3, 1, ?4, ?4, ?5, "
                    "'derived_official_aliases', ?6, ?4) "
                    "ON CONFLICT (provider_id, provider_symbol, provider_venue, product_type) DO UPDATE SET "
                    "instrument_id = excluded.instrument_id, is_active = 1, first_seen_utc = excluded.first_seen_utc, "
                    "last_seen_utc = excluded.last_seen_utc, metadata_json = excluded.metadata_json, "
                    "mapping_status = excluded.mapping_status, capabilities_json = excluded.capabilities_json, "
                    "verified_at_utc = excluded.verified_at_utc",
                    id, *decision.provider_symbol, asset, _stamp, metadata, capabilities);
        }
    }
    // Judged from the final status, so a listing refused for a collision is treated like one for
    // which no symbol could be derived.
    const bool supported = status == market_data::STATUS_SUPPORTED;
    if (!supported) {
        // Switches off the mappings this derivation made, those whose status starts with the eight
        // characters "derived_", such as 'derived_official_aliases'. A mapping with another status
        // is left alone. LIKE would read the underscore as a wildcard, which substr does not.
        _q.exec("UPDATE kv_provider_symbols SET is_active = 0 WHERE provider_id = 'yahoo' AND instrument_id = ?1 "
                "AND substr(mapping_status, 1, 8) = 'derived_'",
                id);
    }
    // Writes one support and one capability row for each of the three capabilities. When a refused
    // listing is weighed again, its new rows enter the batch later and so replace the earlier ones
    // through the upsert.
    for (const std::string_view capability : CAPABILITIES) {
        _support.add(id, capability, status, reason, decision.mapping_source, _stamp);
        _capabilities.add(id, capability, supported ? "applicable" : "not_applicable",
                          supported ? std::string() : reason, _stamp);
    }
    return refused_by;
}

// Loads the active instruments, applies the records in the order given and writes the batches.
// Ownership is read here, before the first record is applied, so rows this run adds to an
// instrument do not make it owned in this same run.
void Import::apply_listings() {
    // Kept for the whole run: the statement cache knows a statement by the address of its text.
    static const std::string load =
        "SELECT i.instrument_id, i.canonical_symbol, i.security_name, i.primary_venue, i.asset_class, "
        "(EXISTS (SELECT 1 FROM kv_instrument_reference_sources r WHERE r.instrument_id = i.instrument_id "
        "AND r.source_id = ?1) OR EXISTS (SELECT 1 FROM kv_instrument_aliases a WHERE "
        "a.instrument_id = i.instrument_id AND a.source_id = ?1)) AS owned, "
        "CASE WHEN trim(COALESCE(i.primary_venue, '')) = '' THEN " +
        std::string(historical_store::QUOTE_PLACEHOLDER_CONDITION) +
        " ELSE 0 END AS placeholder "
        "FROM kv_instruments i WHERE i.is_active = 1 ORDER BY i.instrument_id";
    for (const auto& row : _q.all(load, _source)) {
        Loaded inst{*row.integer(0),          row.text(1).value_or(""), row.text(2).value_or(""),
                    row.text(3).value_or(""), row.text(4).value_or(""), row.integer(5).value_or(0) != 0,
                    true,                     row.integer(6).value_or(0) != 0};
        _loaded.push_back(std::move(inst));
        const std::size_t index = _loaded.size() - 1;
        _index_of_id[_loaded[index].id] = index;
        // Two active rows can share symbol and listing venue, for instance with different asset
        // classes. The later assignment wins, so of ids 5 and 9 the key leads to 9; the other
        // stays reachable through _by_symbol.
        _by_key[{_loaded[index].symbol, listing_venue_of(_loaded[index].venue)}] = index;
        _by_symbol[_loaded[index].symbol].push_back(index);
    }
    // Remembers where the rows loaded from the database end; reactivated and inserted ones are
    // appended behind them.
    const std::size_t loaded_count = _loaded.size();
    for (const auto& r : _records) {
        apply_record(r);
    }
    flush_batches();
    // Cuts off the rows appended in this run, so the retirement looks just at those that were
    // active at the start. The three indexes may still hold positions beyond the new end, so they
    // must not be used after this line.
    _loaded.resize(loaded_count);
}

// A listing found in another file than the one it was a member of has moved there: its old
// membership goes, so that file does not count it as missing from now on.
void Import::move_memberships() {
    for (const auto& p : _partitions) {
        std::vector<std::int64_t> moved;
        for (const auto& m : _q.all("SELECT instrument_id FROM kv_discovery_subsource_members WHERE source_id = ?1 "
                                    "AND subsource_id = ?2 AND state IN ('present', 'pending')",
                                    _source, p.id)) {
            const auto found = _seen_in.find(*m.integer(0));
            // Seen in this snapshot, but not in this file: the listing now belongs to another one.
            // An instrument missing from _seen_in was not listed in a file at all; its membership
            // stays, for retire_absent to count.
            if (found != _seen_in.end() && !found->second.contains(p.id)) {
                moved.push_back(*m.integer(0));
            }
        }
        for (const std::int64_t id : moved) {
            _q.exec("DELETE FROM kv_discovery_subsource_members WHERE source_id = ?1 AND subsource_id = ?2 "
                    "AND instrument_id = ?3",
                    _source, p.id, id);
        }
    }
}

// Counts one more absence for each owned instrument the snapshot did not list and retires those
// confirmed missing. It relies on the steps before it: present listings have had their membership
// reset and moved ones have lost the old one, so an open membership of an unseen instrument means
// a real absence.
void Import::retire_absent() {
    std::map<std::string, std::string, std::less<>> file_hash;
    for (const auto& v : _options.source_validations) {
        file_hash.emplace(v.subsource_id, v.source_sha256);
    }
    const std::string delisting_date = core::to_iso(core::utc_date(_now));
    // No index leads with (source, instrument), so a look-up per absent instrument scans the
    // source's whole membership: quadratic in a catch-up that retires thousands while holding the
    // write lock. Each partition's rows are read once instead, by the primary key's prefix.
    struct Member {
        const Partition* partition;
        std::int64_t missing_observations;
        std::optional<std::string> last_missing_source_sha256;
    };
    std::unordered_map<std::int64_t, std::vector<Member>> members;
    std::vector<const Partition*> in_subsource_order;
    for (const auto& p : _partitions) {
        in_subsource_order.push_back(&p);
    }
    // Sorted by id, so the rows of an instrument are handled in the same order whatever file the
    // records began with.
    std::sort(in_subsource_order.begin(), in_subsource_order.end(),
              [](const Partition* a, const Partition* b) { return a->id < b->id; });
    for (const Partition* p : in_subsource_order) {
        for (const auto& m : _q.all("SELECT instrument_id, missing_observations, last_missing_source_sha256 "
                                    "FROM kv_discovery_subsource_members WHERE source_id = ?1 AND subsource_id = ?2 "
                                    "AND state IN ('present', 'pending')",
                                    _source, p->id)) {
            members[*m.integer(0)].push_back(Member{p, m.integer(1).value_or(0), m.text(2)});
        }
    }
    for (auto& inst : _loaded) {
        if (!inst.owned || _seen.contains(inst.id)) {
            continue;
        }
        const auto found_members = members.find(inst.id);
        // Owned but without an open membership: there is no file whose contents could prove the
        // absence, so the instrument stays active.
        if (found_members == members.end()) {
            continue;
        }
        // One file confirming the absence is enough to retire the instrument, even if its
        // membership in another is still pending.
        bool confirmed = false;
        for (const auto& m : found_members->second) {
            const Partition* p = m.partition;
            const std::string& subsource = p->id;
            // The file's own hash identifies the evidence. Without a validation for the partition,
            // the digest of its symbol set takes that place.
            std::string current;
            if (const auto found = file_hash.find(subsource); found != file_hash.end()) {
                current = found->second;
            } else {
                current = p->digest;
            }
            const std::int64_t prior = m.missing_observations;
            const auto& last_hash = m.last_missing_source_sha256;
            // An absence counts as new evidence only if the file differs from the one that showed
            // it last. Starting from 0, the first absence gives 1 and the member is pending;
            // reading the same file again leaves it at 1; a different file that still lacks it
            // gives 2, which reaches the required number.
            const bool independent = last_hash && *last_hash != current;
            const std::int64_t observations = (independent || prior == 0) ? prior + 1 : prior;
            if (observations >= MISSING_CONFIRMATIONS_REQUIRED) {
                _q.exec("UPDATE kv_discovery_subsource_members SET state = 'confirmed_inactive', missing_observations = ?4, "
                        "last_missing_utc = ?5, last_missing_source_sha256 = ?6, updated_at_utc = ?5 "
                        "WHERE source_id = ?1 AND subsource_id = ?2 AND instrument_id = ?3",
                        _source, subsource, inst.id, observations, _stamp, current);
                confirmed = true;
            } else {
                // The date of the first absence is kept, while the hash is replaced by the current
                // one, so the next run is compared with the latest file and not with the first.
                _q.exec("UPDATE kv_discovery_subsource_members SET state = 'pending', missing_observations = ?4, "
                        "pending_since_utc = COALESCE(pending_since_utc, ?5), last_missing_utc = ?5, "
                        "last_missing_source_sha256 = ?6, updated_at_utc = ?5 "
                        "WHERE source_id = ?1 AND subsource_id = ?2 AND instrument_id = ?3",
                        _source, subsource, inst.id, observations, _stamp, current);
            }
        }
        if (confirmed) {
            // The instrument is retired, not deleted: the row keeps its id, and reactivate can
            // bring it back if the listing returns. The delisting date is the UTC date of this
            // run, when the absence was confirmed.
            _q.exec("UPDATE kv_instruments SET is_active = 0, delisting_date = ?2, updated_at_utc = ?3 "
                    "WHERE instrument_id = ?1",
                    inst.id, delisting_date, _stamp);
            // The symbol is no longer its to use: readers of the mappings see it gone, and a
            // relisting derives it again.
            _q.exec("UPDATE kv_provider_symbols SET mapping_status = 'disabled', is_active = 0 "
                    "WHERE instrument_id = ?1 AND mapping_status = 'derived_official_aliases'",
                    inst.id);
            change_row(inst.id, "inactive_confirmed", inst.symbol, std::nullopt, inst.name, std::nullopt, inst.venue,
                       std::nullopt);
            // The entry itself stays in _loaded, because the loop is still walking over it.
            inst.active = false;
            _retired.insert(inst.id);
            ++_removed;
        }
    }
}

// Listings refused a symbol that an instrument retired in this run held were weighed before the
// retirement: weighed again now, as on a store that never knew the retired instrument (else
// they would stay without Yahoo until the next run, or for good when the catch-up ends here).
void Import::reweigh_refused() {
    for (const auto& refused : _refused) {
        if (_retired.contains(refused.holder)) {
            // The holder is inactive by now, so the look-up no longer finds it. The result is
            // ignored: if two listings were refused the same symbol, the first takes it here and
            // the second is refused again, this time by a current listing.
            write_yahoo_support(refused.id, refused.asset, refused.decision);
        }
    }
}

// Carries the run from grouping the records to the final commit. It can end in three places that
// commit: the completeness check, the continuity check and the full import. The first two leave
// the instruments untouched but still store the run, its reason and an earlier due date.
DiscoveryReport Import::run(const std::string& display_name, const std::string& official_url, std::string_view raw) {
    _now = _options.now ? *_options.now : core::system_utc_clock().now();
    _stamp = core::to_iso(_now);
    _digest = net::sha256_hex(raw);

    std::set<Key> keys;
    for (const auto& r : _records) {
        // Checked before the transaction opens, so a snapshot with duplicates is refused with an
        // exception before a row is written. The venue is normalised first: one symbol at "Q" and
        // at "NASDAQ" is a duplicate, at two different venues it is not.
        if (!keys.emplace(r.canonical_symbol(), listing_venue_of(r.primary_venue())).second) {
            throw std::invalid_argument(std::string(DUPLICATE_IDENTITIES_MESSAGE));
        }
        if (r.source_partition()) {
            auto found = std::find_if(_partitions.begin(), _partitions.end(),
                                      [&](const Partition& p) { return p.id == *r.source_partition(); });
            if (found == _partitions.end()) {
                _partitions.push_back(Partition{*r.source_partition(), {}, {}, {}});
                found = _partitions.end() - 1;
            }
            found->symbols.push_back(r.canonical_symbol());
            found->symbol_set.insert(r.canonical_symbol());
        }
    }
    // Digests are taken once all records have been sorted into their partitions, as a later record
    // may still add a symbol.
    for (auto& p : _partitions) {
        p.digest = symbol_set_digest(p.symbols);
    }

    // An immediate transaction takes SQLite's write lock now and not at the first write, so no
    // other connection can change the instruments between the reads that decide and the writes
    // that follow.
    sqlite::Transaction transaction(_c, sqlite::TransactionKind::immediate);
    // For a source already known, just the name and address are refreshed; its enabled flag and
    // refresh interval keep their stored values.
    _q.exec("INSERT INTO kv_discovery_sources (source_id, display_name, source_kind, official_url, enabled, "
            "refresh_interval_seconds, created_at_utc, updated_at_utc) VALUES (?1, ?2, 'official_directory', ?3, 1, ?4, "
            "?5, ?5) ON CONFLICT (source_id) DO UPDATE SET display_name = excluded.display_name, "
            "official_url = excluded.official_url, updated_at_utc = excluded.updated_at_utc",
            _source, display_name, official_url, WEEK_SECONDS, _stamp);
    _before = *_q.one("SELECT COUNT(*) FROM kv_instruments i WHERE i.is_active = 1 AND ("
                      "EXISTS (SELECT 1 FROM kv_instrument_reference_sources r WHERE r.instrument_id = i.instrument_id "
                      "AND r.source_id = ?1) OR EXISTS (SELECT 1 FROM kv_instrument_aliases a WHERE "
                      "a.instrument_id = i.instrument_id AND a.source_id = ?1))",
                      _source)
                   ->integer(0);
    // The run is entered as 'running' before the checks, so change rows have a run id to refer to
    // and a run that is held back leaves a record too.
    _q.exec("INSERT INTO kv_discovery_runs (source_id, started_at_utc, status, source_timestamp, source_sha256, "
            "rows_seen, before_count, parse_error_count) VALUES (?1, ?2, 'running', ?2, ?3, ?4, ?5, ?6)",
            _source, _stamp, _digest, static_cast<std::int64_t>(_records.size()), _before, _options.parse_errors);
    _run_id = _c.last_insert_rowid();

    const auto& validations = _options.source_validations;
    // True for an empty list as well, so a source that sends no validations depends on
    // reconciliation_complete alone.
    const bool all_complete =
        std::all_of(validations.begin(), validations.end(), [](const auto& v) { return v.complete; });
    if (!_options.reconciliation_complete || !all_complete) {
        // One failed file makes the whole run failed, even if the others are just incomplete.
        const bool failed =
            std::any_of(validations.begin(), validations.end(), [](const auto& v) { return v.status == "failed"; });
        const std::string status = failed ? "failed" : "incomplete";
        std::vector<std::string> reasons;
        for (const auto& v : validations) {
            if (v.reason && !v.reason->empty()) {
                reasons.push_back(*v.reason);
            }
        }
        // A run can also stop because reconciliation_complete is not set while no file gives a
        // reason; the fixed text then stands in, so that the summary is not empty.
        const std::string reason = reasons.empty() ? "snapshot_completeness_not_proven" : txt::join(reasons, ";");
        // Files that were complete get their state written too, with their own status, although
        // the run as a whole did not count.
        for (const auto& v : validations) {
            upsert_state_observed(v, std::nullopt, 0, v.status, v.reason, false);
        }
        close_run_not_complete(status, reason);
        transaction.commit();
        auto report = report_base();
        report.status = status;
        report.error_summary = reason;
        return report;
    }

    // Asked after the completeness check, because symbols missing from a truncated file would say
    // nothing about listings that left.
    if (const auto anomaly = continuity_anomalies()) {
        for (const auto& v : validations) {
            // A file let through on its second sighting keeps the sighting it tripped on: written
            // over with this run's reason, which names only the other file, its next run would
            // count as a first sighting again, and the two files could take turns holding every
            // run back.
            if (_second_sightings.contains(v.subsource_id)) {
                _q.exec(
                    "UPDATE kv_discovery_subsource_state SET last_observed_count = ?3, updated_at_utc = ?4 "
                    "WHERE source_id = ?1 AND subsource_id = ?2",
                    _source, v.subsource_id, v.row_count, _stamp);
                continue;
            }
            // Digest and missing count are what the next run compares with. A file that did not
            // trip stores 0 missing, and although it receives the same error text, that text does
            // not contain its own prefix, so it is not taken for a trip of that file.
            const Partition* p = partition(v.subsource_id);
            const auto missing = _anomaly_missing.find(v.subsource_id);
            upsert_state_observed(v, p ? std::optional<std::string>(p->digest) : std::nullopt,
                                  missing == _anomaly_missing.end() ? 0 : missing->second, "incomplete", *anomaly, true);
        }
        close_run_not_complete("incomplete", *anomaly);
        transaction.commit();
        auto report = report_base();
        report.status = "incomplete";
        report.error_summary = *anomaly;
        return report;
    }

    // The order from here on is fixed. Listings come first, so that those present are marked; then
    // memberships follow moved listings, as a listing left in its old file would be counted
    // missing there; then absences are counted; then the symbols set free by retirements are
    // handed out.
    apply_listings();
    move_memberships();
    // Runs on the same connection inside the open transaction, after the listings are written and
    // while absent instruments are still active.
    if (_options.before_retirement) {
        _options.before_retirement(_c);
    }
    retire_absent();
    reweigh_refused();
    // Writes the rows added by reweigh_refused, so the callback and the closing queries below see
    // the final state.
    flush_batches();
    // What the callback writes through this connection becomes permanent together with the import,
    // in the commit at the end.
    if (_options.callback) {
        _options.callback(_c);
    }

    // Depends on the reference rows having been flushed. DISTINCT and the join count an active
    // instrument once if this source has a reference row for it.
    const std::int64_t after = *_q.one("SELECT COUNT(DISTINCT i.instrument_id) FROM kv_instruments i JOIN "
                                       "kv_instrument_reference_sources r ON r.instrument_id = i.instrument_id "
                                       "WHERE i.is_active = 1 AND r.source_id = ?1",
                                       _source)
                                   ->integer(0);
    _q.exec("UPDATE kv_discovery_runs SET completed_at_utc = ?2, status = 'complete', after_count = ?3, added_count = ?4, "
            "removed_count = ?5, changed_count = ?6 WHERE discovery_run_id = ?1",
            _run_id, _stamp, after, _added, _removed, _changed);
    for (const auto& v : validations) {
        // Null for a validated file from which no record came; its symbol digest is then stored as
        // null.
        const Partition* p = partition(v.subsource_id);
        const std::optional<std::string> symbol_digest = p ? std::optional<std::string>(p->digest) : std::nullopt;
        // Counted after the retirement, so it covers members absent for the first time in this run
        // as well as those still waiting for a differing file.
        const std::int64_t pending =
            *_q.one("SELECT COUNT(*) FROM kv_discovery_subsource_members WHERE source_id = ?1 AND subsource_id = ?2 "
                    "AND state = 'pending'",
                    _source, v.subsource_id)
                 ->integer(0);
        // A success sets the observed and the successful values to the same numbers and clears
        // last_error. With that an earlier continuity trip is settled, and the next one counts as
        // a first sighting.
        _q.exec("INSERT INTO kv_discovery_subsource_state (source_id, subsource_id, last_success_count, "
                "last_success_sha256, last_success_utc, last_success_symbol_set_sha256, last_observed_symbol_set_sha256, "
                "last_observed_count, pending_missing_count, last_status, last_error, updated_at_utc) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?3, ?7, 'complete', NULL, ?5) "
                "ON CONFLICT (source_id, subsource_id) DO UPDATE SET last_success_count = excluded.last_success_count, "
                "last_success_sha256 = excluded.last_success_sha256, last_success_utc = excluded.last_success_utc, "
                "last_success_symbol_set_sha256 = excluded.last_success_symbol_set_sha256, "
                "last_observed_symbol_set_sha256 = excluded.last_observed_symbol_set_sha256, "
                "last_observed_count = excluded.last_observed_count, "
                "pending_missing_count = excluded.pending_missing_count, last_status = 'complete', last_error = NULL, "
                "updated_at_utc = excluded.updated_at_utc",
                _source, v.subsource_id, v.row_count, v.source_sha256, _stamp, symbol_digest, pending);
    }
    // 604800 seconds later, one week, in place of the six hours after a run that was held back.
    _q.exec("UPDATE kv_discovery_sources SET last_success_utc = ?2, next_due_utc = ?3, updated_at_utc = ?2 "
            "WHERE source_id = ?1",
            _source, _stamp, core::to_iso(_now + std::chrono::seconds(WEEK_SECONDS)));
    // The search index is rebuilt inside the transaction, so readers get the new instruments and
    // the matching index at the same moment.
    historical_store::add_instrument_search_prefix_indexes(_c);
    historical_store::rebuild_instrument_search_index(_c);
    transaction.commit();

    auto report = report_base();
    report.after_count = after;
    report.added = _added;
    report.removed_inactive = _removed;
    report.changed = _changed;
    return report;
}

} // namespace

InstrumentDiscovery::InstrumentDiscovery(sqlite::Connection& connection) : _c(connection) {
    // SQLite ignores this setting while a transaction is open, so the object has to be built
    // outside one. Both settings belong to the connection and stay in force for whatever else uses
    // it afterwards.
    _c.execute("PRAGMA foreign_keys = ON");
    // Nearly every statement of an import runs under a statement journal (triggers, foreign keys,
    // upserts), which copies each page the statement changes first. Kept in a file, that is a
    // temporary file's write per page, over a million of them in a catch-up, all under the
    // write lock; in memory it is a copy.
    _c.execute("PRAGMA temp_store = MEMORY");
}

// A new Import for each call keeps counters and indexes of one snapshot out of the next. The
// arguments are borrowed for the length of the call, and duplicate identities among the
// instruments surface here as std::invalid_argument.
DiscoveryReport InstrumentDiscovery::import_snapshot(const std::string& source_id, const std::string& display_name,
                                                     const std::string& official_url,
                                                     const std::vector<DiscoveredInstrument>& instruments,
                                                     std::string_view raw_source, const ImportOptions& options) {
    Import import(_c, source_id, instruments, options);
    return import.run(display_name, official_url, raw_source);
}

} // namespace kelvoro::discovery
