/*
 * Loads a read-only reference database of instruments into the application's store, guarded by a
 * version mark kept in the store's metadata table. provision_company_master reads the master's
 * version first and stops when the store's mark is already as high. A store without instruments
 * takes the bulk SQL copy over an attached master; any other goes through merge, which matches
 * rows in memory by symbol and canonical venue. Both routes write instruments before the aliases
 * and source references that need their ids, and set the mark in the same transaction, so an
 * aborted run is tried again next time.
 */
#include "app/instruments/company_master.h"

#include "app/core/text.h"
#include "app/historical_store/sqlite.h"
#include "app/platform/paths.h"

#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace kelvoro::instruments {

namespace sqlite = historical_store::sqlite;

namespace {

using Key3 = std::tuple<std::string, std::string, std::string>;

// Read by merge, which then fetches each value by these names, so a column renamed here must be
// renamed in its bind calls too. The bulk copy spells out its own column list and has to be kept
// in step by hand.
constexpr std::string_view INSTRUMENT_COLUMNS =
    "canonical_symbol, security_name, asset_class, security_type, primary_venue, mic_code, currency, "
    "country_code, cik, listing_date, is_active, source_date, sector, industry, website_domain";

// Turns a cell into text for use in map keys and names. Integers are written in decimal, so 42 and
// "42" give the same key; null and every other type give an empty text, which callers cannot tell
// from a stored empty one.
std::string text_or_empty(const sqlite::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*number);
    }
    return {};
}

// A whole number written as text or stored as an integer; anything else is refused.
std::int64_t parse_version(const sqlite::Value& value, std::string_view what) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return *number;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        const std::string trimmed = text::strip(*text);
        // i skips one optional sign. " -42 " is stripped to "-42", i becomes 1, the magnitude is
        // 42 and the result -42. A sign alone fails the i < size test and is refused, as is an
        // empty text.
        std::size_t i = (!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+')) ? 1 : 0;
        // At most 18 digits are accepted because any such number fits in 64 signed bits, so stoll
        // below cannot overflow. Leading zeros count towards the 18.
        if (i < trimmed.size() && trimmed.size() - i <= 18 &&
            trimmed.find_first_not_of("0123456789", i) == std::string::npos) {
            const std::int64_t magnitude = std::stoll(trimmed.substr(i));
            return trimmed[0] == '-' ? -magnitude : magnitude;
        }
    }
    throw std::invalid_argument(std::string(what) + " is not an integer");
}

// Builds a display name from a source id: underscores become spaces, the first letter of each word
// is raised and the rest lowered, so "daily_LIST" gives "Daily List". A digit also ends the start
// of a word, so "13F" becomes "13f". Bytes outside ASCII letters pass unchanged, whatever the
// locale.
std::string title_words(std::string_view id) {
    std::string out;
    bool start = true;
    for (char c : id) {
        if (c == '_' || c == ' ') {
            out += ' ';
            start = true;
            continue;
        }
        if (c >= 'a' && c <= 'z' && start) {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z' && !start) {
            c = static_cast<char>(c - 'A' + 'a');
        }
        out += c;
        start = false;
    }
    return out;
}

// A store that has never been provisioned has no row and counts as version 0, so only a master
// with a version of at least 1 is applied to it. A mark that is present but not an integer throws
// instead of being taken as 0.
std::int64_t read_store_mark(sqlite::Connection& store) {
    const auto row =
        store.query_one("SELECT value FROM kv_schema_meta WHERE key = ?1", COMPANY_MASTER_SEED_VERSION_KEY);
    if (!row) {
        return 0;
    }
    return parse_version(row->value(0), "company_master_seed_version");
}

// Inserts the mark or overwrites the one there. Both callers run it inside their open transaction,
// so the mark becomes visible together with the rows it vouches for, never before them.
void write_mark(sqlite::Connection& store, std::int64_t version, const std::string& time) {
    store.execute(
        "INSERT INTO kv_schema_meta (key, value, updated_at_utc) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at_utc = excluded.updated_at_utc",
        COMPANY_MASTER_SEED_VERSION_KEY, std::to_string(version), time);
}

sqlite::Connection open_store(const std::filesystem::path& path) {
    sqlite::OpenOptions options;
    options.busy_timeout_ms = 5000;
    // The store has to exist already with its tables; provisioning fills a schema and does not
    // create one.
    options.create = false;
    // ATTACH takes the master as a read-only URI.
    options.uri = true;
    sqlite::Connection store(path, options);
    store.execute("PRAGMA synchronous = NORMAL");
    store.execute("PRAGMA temp_store = MEMORY");
    return store;
}

// The three key columns of a master row; a null one gives an empty text (such a row is never
// inserted, so it remembers nothing that a lookup could find by mistake).
Key3 key_of(const sqlite::Row& row) {
    return {text_or_empty(row.value("canonical_symbol")), text_or_empty(row.value("primary_venue")),
            text_or_empty(row.value("asset_class"))};
}

// Reads the whole master into memory, then applies it to a store that already has instruments, in
// one transaction. Sources go first, then instruments, then aliases and references, since the last
// two look up ids in the map that the instrument loop fills.
CompanyMasterProvisionReport merge(sqlite::Connection& store, const std::filesystem::path& master_path,
                                   std::int64_t version) {
    CompanyMasterProvisionReport report;
    report.source = master_path.string();
    report.version = version;

    // The rows outlive the master connection, which closes at the end of the block below. The
    // write transaction therefore starts only after all reading is done and holds the store's lock
    // for less time.
    std::vector<sqlite::Row> instruments, aliases, snapshots, sources;
    {
        sqlite::OpenOptions options;
        options.read_only = true;
        options.create = false;
        options.wal = false;
        options.foreign_keys = false;
        options.uri = true;
        sqlite::Connection master(read_only_immutable_uri(master_path), options);
        instruments = master.query("SELECT " + std::string(INSTRUMENT_COLUMNS) +
                                   " FROM seed_instruments ORDER BY canonical_symbol");
        aliases =
            master.query("SELECT canonical_symbol, primary_venue, asset_class, alias_symbol, alias_kind, "
                         "source_date FROM seed_aliases ORDER BY canonical_symbol, alias_symbol");
        snapshots = master.query(
            "SELECT source_id, source_url, retrieved_utc FROM source_snapshots ORDER BY source_id");
        sources =
            master.query("SELECT canonical_symbol, primary_venue, asset_class, source_id, source_symbol, "
                         "source_name, source_exchange, source_snapshot_sha256 FROM seed_instrument_sources "
                         "ORDER BY canonical_symbol, primary_venue, asset_class, source_id");
    }
    report.available = static_cast<std::int64_t>(instruments.size());

    // An immediate transaction takes the write lock at once, so another writer is met here, under
    // the busy timeout, and not halfway through after rows have been read from the store.
    sqlite::Transaction transaction(store, sqlite::TransactionKind::immediate);

    // Retrieval time by source id, needed again when the reference rows are written. It is filled
    // for every snapshot, including those whose source the store already has.
    std::map<std::string, sqlite::Value> snapshot_times;
    {
        // A source already in the store keeps all its values, among them its enabled flag and due
        // time; only an unknown id is added.
        auto insert = store.prepare(
            "INSERT INTO kv_discovery_sources (source_id, display_name, source_kind, official_url, enabled, "
            "refresh_interval_seconds, last_success_utc, next_due_utc, created_at_utc, updated_at_utc) "
            "SELECT ?1, ?2, ?3, ?4, 1, NULL, ?5, NULL, ?5, ?5 "
            "WHERE NOT EXISTS (SELECT 1 FROM kv_discovery_sources WHERE source_id = ?1)");
        for (const auto& snapshot : snapshots) {
            const std::string id = text_or_empty(snapshot.value("source_id"));
            snapshot_times[id] = snapshot.value("retrieved_utc");
            insert.reset().clear_bindings();
            insert.bind(1, snapshot.value("source_id"))
                .bind(2, title_words(id))
                .bind(3, COMPANY_MASTER_SOURCE_KIND)
                .bind(4, snapshot.value("source_url"))
                .bind(5, snapshot.value("retrieved_utc"));
            insert.run();
        }
    }

    // First row of each key wins: active rows first, then the oldest.
    std::map<std::pair<std::string, std::string>, std::int64_t> stored;
    for (const auto& row :
         store.query("SELECT instrument_id, canonical_symbol, primary_venue FROM kv_instruments "
                     "ORDER BY is_active DESC, instrument_id")) {
        // emplace leaves an existing key alone, which is what makes the query's order decide. With
        // ids 5 (inactive) and 9 (active) for one symbol, one stored under "XNAS" and the other
        // under "NASDAQ", both share a key and 9 is kept.
        stored.emplace(std::pair{text_or_empty(row.value(1)), canonical_venue(text_or_empty(row.value(2)))},
                       *row.integer(std::size_t{0}));
    }

    auto insert_instrument = store.prepare(
        "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
        "primary_venue, "
        "mic_code, currency, country_code, cik, listing_date, is_active, first_seen_utc, last_seen_utc, "
        "metadata_updated_utc, created_at_utc, updated_at_utc, sector, industry, website_domain) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?12, ?12, ?12, ?13, ?14, ?15)");
    // A null in the master keeps the stored mic_code, currency, country_code, cik or listing_date,
    // while class, type, venue and active flag are always taken over. The name, sector, industry,
    // website and first-seen time of a stored instrument are not touched.
    auto update_instrument =
        store.prepare("UPDATE kv_instruments SET asset_class = ?1, security_type = ?2, primary_venue = ?3, "
                      "mic_code = COALESCE(?4, mic_code), currency = COALESCE(?5, currency), "
                      "country_code = COALESCE(?6, country_code), cik = COALESCE(?7, cik), "
                      "listing_date = COALESCE(?8, listing_date), is_active = ?9, last_seen_utc = ?10, "
                      "metadata_updated_utc = ?10, updated_at_utc = ?10 WHERE instrument_id = ?11");

    // Ids by the master's own spelling of symbol, venue and class, for the alias and reference
    // loops. Only rows that were written get an entry, so the dependants of a rejected row are
    // left out with it.
    std::map<Key3, std::int64_t> remembered;
    for (const auto& row : instruments) {
        // Asset class is not part of the lookup, so a stored instrument whose class differs from
        // the master's is updated in place. The venue is canonical on both sides: a master row
        // with "Q" finds a stored "XNAS".
        const std::pair lookup{text_or_empty(row.value("canonical_symbol")),
                               canonical_venue(text_or_empty(row.value("primary_venue")))};
        const auto found = stored.find(lookup);
        // A row that would break a constraint changes nothing and the merge goes on: abandoning
        // it would leave the mark unset and fail the same way at every start.
        sqlite::Savepoint savepoint(store, "company_master_row");
        try {
            std::int64_t id = 0;
            if (found == stored.end()) {
                insert_instrument.reset().clear_bindings();
                insert_instrument.bind(1, row.value("canonical_symbol"))
                    .bind(2, row.value("security_name"))
                    .bind(3, row.value("asset_class"))
                    .bind(4, row.value("security_type"))
                    .bind(5, row.value("primary_venue"))
                    .bind(6, row.value("mic_code"))
                    .bind(7, row.value("currency"))
                    .bind(8, row.value("country_code"))
                    .bind(9, row.value("cik"))
                    .bind(10, row.value("listing_date"))
                    .bind(11, row.value("is_active"))
                    .bind(12, row.value("source_date"))
                    .bind(13, row.value("sector"))
                    .bind(14, row.value("industry"))
                    .bind(15, row.value("website_domain"));
                insert_instrument.run();
                // Has to be read straight after the insert, because the next insert on this
                // connection replaces the value.
                id = store.last_insert_rowid();
            } else {
                id = found->second;
                update_instrument.reset().clear_bindings();
                update_instrument.bind(1, row.value("asset_class"))
                    .bind(2, row.value("security_type"))
                    .bind(3, row.value("primary_venue"))
                    .bind(4, row.value("mic_code"))
                    .bind(5, row.value("currency"))
                    .bind(6, row.value("country_code"))
                    .bind(7, row.value("cik"))
                    .bind(8, row.value("listing_date"))
                    .bind(9, row.value("is_active"))
                    .bind(10, row.value("source_date"))
                    .bind(11, id);
                update_instrument.run();
            }
            // Released before the maps and counters change, so they describe only rows that were
            // kept.
            savepoint.release();
            if (found == stored.end()) {
                // Makes the new instrument visible to later master rows: a second one with the
                // same symbol and canonical venue updates this id instead of inserting another.
                stored.emplace(lookup, id);
                ++report.added;
            }
            remembered[key_of(row)] = id;
        } catch (const sqlite::SqliteError& error) {
            // Only constraint violations are confined to their row. Any other error, such as a
            // full disk, leaves the function before the commit and ends the run.
            if (!error.is_constraint()) {
                throw;
            }
            // The failed statement is reset before the savepoint is rolled back, so that it is no
            // longer active then. Which of the two failed is not tracked, hence both.
            insert_instrument.reset();
            update_instrument.reset();
            savepoint.rollback();
            ++report.conflicts;
        }
    }

    auto insert_alias = store.prepare("INSERT OR IGNORE INTO kv_instrument_aliases (instrument_id, "
                                      "alias_symbol, venue, alias_kind, source_id, "
                                      "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& alias : aliases) {
        const auto it = remembered.find(key_of(alias));
        if (it == remembered.end()) {
            continue;
        }
        insert_alias.reset().clear_bindings();
        insert_alias.bind(1, it->second)
            .bind(2, alias.value("alias_symbol"))
            .bind(3, alias.value("primary_venue"))
            .bind(4, alias.value("alias_kind"))
            .bind(5, COMPANY_MASTER_ALIAS_SOURCE)
            .bind(6, alias.value("source_date"));
        insert_alias.run();
        // changes() is 0 when OR IGNORE skipped an alias that the store already had, so the sum
        // counts new aliases only.
        report.aliases_added += store.changes();
    }

    auto insert_source = store.prepare(
        "INSERT OR IGNORE INTO kv_instrument_reference_sources (instrument_id, source_id, source_symbol, "
        "source_name, source_exchange, source_snapshot_sha256, source_retrieved_utc) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& source : sources) {
        const auto it = remembered.find(key_of(source));
        const auto snapshot = snapshot_times.find(text_or_empty(source.value("source_id")));
        // A null source_id reads as an empty text and could match a snapshot whose id is empty or
        // null, so it is tested separately. References to a source without a snapshot are skipped
        // because they would have no retrieval time.
        if (it == remembered.end() || snapshot == snapshot_times.end() || source.is_null("source_id")) {
            continue;
        }
        insert_source.reset().clear_bindings();
        insert_source.bind(1, it->second)
            .bind(2, source.value("source_id"))
            .bind(3, source.value("source_symbol"))
            .bind(4, source.value("source_name"))
            .bind(5, source.value("source_exchange"))
            .bind(6, source.value("source_snapshot_sha256"))
            .bind(7, snapshot->second);
        insert_source.run();
    }

    // The mark is dated from the master's data, not from the clock, so the same master gives the
    // same time on every machine. Here it is the source_date of the first instrument by symbol;
    // the fallback stays when that is null or there is no instrument.
    std::string mark_time(COMPANY_MASTER_FALLBACK_TIME);
    if (!instruments.empty()) {
        if (auto first = instruments.front().text("source_date")) {
            mark_time = *first;
        }
    }
    write_mark(store, version, mark_time);
    transaction.commit();
    return report;
}

// Detaches the master however the copy ends; a transaction must be closed first.
class AttachedMaster {
public:
    AttachedMaster(sqlite::Connection& store, const std::filesystem::path& master_path) : _store(store) {
        _store.execute("ATTACH DATABASE ?1 AS seed_master", read_only_immutable_uri(master_path));
    }
    AttachedMaster(const AttachedMaster&) = delete;
    AttachedMaster& operator=(const AttachedMaster&) = delete;
    ~AttachedMaster() {
        // A destructor that threw during unwinding would terminate the program, so a failed DETACH
        // is swallowed.
        try {
            _store.execute("DETACH DATABASE seed_master");
        } catch (const sqlite::SqliteError&) {
            // Closing the connection releases the attachment anyway.
        }
    }

private:
    sqlite::Connection& _store;
};

// Copies whole tables with INSERT ... SELECT and is right only for a store without instruments,
// since it never compares with stored rows. Unlike merge it does not count rejected rows:
// conflicts stays 0.
CompanyMasterProvisionReport bulk_provision_empty(sqlite::Connection& store,
                                                  const std::filesystem::path& master_path,
                                                  std::int64_t version, std::int64_t available) {
    CompanyMasterProvisionReport report;
    report.source = master_path.string();
    report.version = version;
    report.available = available;

    // Declared outside the transaction's block so that it is destroyed after it; SQLite refuses to
    // detach a database while a transaction is open.
    AttachedMaster attached(store, master_path);
    // A negative cache size is in KiB, so this allows 64 MiB of pages for the copy.
    store.execute("PRAGMA cache_size = -65536");
    // SQLite does not let this setting change inside a transaction, so it is switched off before
    // the block and back on after it. While it is off, commits do not wait for the disk.
    store.execute("PRAGMA synchronous = OFF");
    {
        sqlite::Transaction transaction(store, sqlite::TransactionKind::immediate);
        std::vector<std::string> dropped;
        // Indexes are dropped and rebuilt after the copy, which costs less than updating them for
        // every row. Those with null sql belong to PRIMARY KEY or UNIQUE constraints and cannot be
        // dropped; they keep working for OR IGNORE. The dropped statements are saved for the
        // rebuild.
        for (const auto& row : store.query("SELECT name, sql FROM main.sqlite_master WHERE type = 'index' "
                                           "AND sql IS NOT NULL AND tbl_name IN "
                                           "('kv_instruments', 'kv_instrument_aliases', "
                                           "'kv_instrument_reference_sources') ORDER BY name")) {
            store.execute("DROP INDEX main." + sqlite::quote_identifier(*row.text(std::size_t{0})));
            dropped.push_back(*row.text(std::size_t{1}));
        }
        store.execute(
            "INSERT OR IGNORE INTO main.kv_discovery_sources (source_id, display_name, source_kind, "
            "official_url, enabled, refresh_interval_seconds, last_success_utc, next_due_utc, "
            "created_at_utc, updated_at_utc) SELECT source_id, source_id, ?1, source_url, 1, NULL, "
            "retrieved_utc, NULL, retrieved_utc, retrieved_utc FROM seed_master.source_snapshots",
            COMPANY_MASTER_SOURCE_KIND);
        store.execute(
            "INSERT OR IGNORE INTO main.kv_instruments (canonical_symbol, security_name, asset_class, "
            "security_type, primary_venue, mic_code, currency, country_code, cik, listing_date, is_active, "
            "first_seen_utc, last_seen_utc, metadata_updated_utc, created_at_utc, updated_at_utc, sector, "
            "industry, website_domain) SELECT canonical_symbol, security_name, asset_class, security_type, "
            "primary_venue, mic_code, currency, country_code, cik, listing_date, is_active, source_date, "
            "source_date, source_date, source_date, source_date, sector, industry, website_domain "
            "FROM seed_master.seed_instruments");
        // Must be read before the next statement writes, as changes() reports only the latest one.
        report.added = store.changes();
        // The new ids are found by joining back on symbol, venue and class. Venues can be compared
        // exactly here, without canonical_venue, because both sides come from the same master.
        store.execute("INSERT OR IGNORE INTO main.kv_instrument_aliases (instrument_id, alias_symbol, venue, "
                      "alias_kind, source_id, created_at_utc) SELECT i.instrument_id, a.alias_symbol, "
                      "a.primary_venue, a.alias_kind, ?1, a.source_date FROM seed_master.seed_aliases a "
                      "JOIN main.kv_instruments i ON i.canonical_symbol = a.canonical_symbol "
                      "AND i.primary_venue = a.primary_venue AND i.asset_class = a.asset_class",
                      COMPANY_MASTER_ALIAS_SOURCE);
        report.aliases_added = store.changes();
        store.execute(
            "INSERT OR IGNORE INTO main.kv_instrument_reference_sources (instrument_id, source_id, "
            "source_symbol, source_name, source_exchange, source_snapshot_sha256, source_retrieved_utc) "
            "SELECT i.instrument_id, s.source_id, s.source_symbol, s.source_name, s.source_exchange, "
            "s.source_snapshot_sha256, snap.retrieved_utc FROM seed_master.seed_instrument_sources s "
            "JOIN main.kv_instruments i ON i.canonical_symbol = s.canonical_symbol "
            "AND i.primary_venue = s.primary_venue AND i.asset_class = s.asset_class "
            "JOIN seed_master.source_snapshots snap ON snap.source_id = s.source_id");
        // MAX over an empty table still returns one row, holding null, so text() is empty and the
        // fallback time stays.
        const auto latest = store.query_one("SELECT MAX(source_date) FROM seed_master.seed_instruments");
        std::string mark_time(COMPANY_MASTER_FALLBACK_TIME);
        if (latest) {
            if (auto text = latest->text(std::size_t{0})) {
                mark_time = *text;
            }
        }
        write_mark(store, version, mark_time);
        // Runs inside the transaction: if an index cannot be rebuilt, for instance a unique one
        // over duplicate rows, the commit is not reached and the old indexes and empty tables
        // remain.
        for (const auto& sql : dropped) {
            store.execute(sql);
        }
        transaction.commit();
    }
    // Runs after the commit, so a failure is reported with rows and mark already stored, and a
    // later run with the same master finds the mark current.
    const auto check = store.query_one("PRAGMA integrity_check");
    if (!check || check->text(std::size_t{0}) != std::optional<std::string>("ok")) {
        throw sqlite::SqliteError(sqlite::result::CORRUPT, "company master seed integrity check failed");
    }
    store.execute("PRAGMA synchronous = NORMAL");
    return report;
}

} // namespace

std::filesystem::path company_master_path() {
    return platform::application_resource_root() / "resources" / std::string(MASTER_FILENAME);
}

// Venues not in the table come back trimmed and upper-cased, so unknown ones still compare equal
// across case and spacing. " arcx" becomes "ARCX" and then "NYSE ARCA". Applying the function
// twice changes nothing more.
std::string canonical_venue(std::string_view venue) {
    const std::string value = text::upper(text::strip(venue));
    static const std::map<std::string, std::string, std::less<>> table = {
        {"Q", "NASDAQ"},        {"XNAS", "NASDAQ"},        {"NASDAQ", "NASDAQ"},
        {"N", "NYSE"},          {"XNYS", "NYSE"},          {"NYSE", "NYSE"},
        {"P", "NYSE ARCA"},     {"ARCX", "NYSE ARCA"},     {"NYSE ARCA", "NYSE ARCA"},
        {"A", "NYSE AMERICAN"}, {"XASE", "NYSE AMERICAN"}, {"NYSE AMERICAN", "NYSE AMERICAN"},
        {"Z", "CBOE BZX"},      {"BATS", "CBOE BZX"},      {"CBOE BZX", "CBOE BZX"},
        {"V", "IEX"},           {"IEXG", "IEX"},           {"IEX", "IEX"},
    };
    const auto it = table.find(value);
    return it == table.end() ? value : it->second;
}

// Percent-encodes every byte outside the unreserved set and "/", so a "?", "#" or "%" in a path is
// not read as URI syntax: "/data/my app.db" becomes "file:/data/my%20app.db?mode=ro&immutable=1".
// With immutable=1 SQLite takes no locks and does not look for changes, so the file must not be
// modified while open.
std::string read_only_immutable_uri(const std::filesystem::path& path) {
    const std::string raw = std::filesystem::absolute(path).generic_string();
    std::string uri = "file:";
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Unsigned, because a byte above 0x7f held in a signed char would be negative and index
    // outside HEX.
    for (unsigned char c : raw) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 0x0f];
        }
    }
    uri += "?mode=ro&immutable=1";
    return uri;
}

CompanyMasterProvisionReport
provision_company_master(const std::filesystem::path& target_database,
                         const std::optional<std::filesystem::path>& master_database) {
    const std::filesystem::path master_path = master_database ? *master_database : company_master_path();
    CompanyMasterProvisionReport report;
    report.source = master_path.string();
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined is handled like a
    // missing file: the report carries the source and zeros, with already_current false.
    if (!std::filesystem::is_regular_file(master_path, ec)) {
        return report;
    }

    {
        sqlite::OpenOptions options;
        options.read_only = true;
        options.create = false;
        options.wal = false;
        options.foreign_keys = false;
        options.uri = true;
        sqlite::Connection master(read_only_immutable_uri(master_path), options);
        const auto version_row = master.query_one("SELECT value FROM master_meta WHERE key = 'version'");
        // A master without a version row counts as version 0, which no store with a mark of 0 or
        // more will take.
        report.version = version_row ? parse_version(version_row->value(0), "company master version") : 0;
        report.available =
            *master.query_one("SELECT COUNT(*) FROM seed_instruments")->integer(std::size_t{0});
    }

    sqlite::Connection store = open_store(target_database);
    // Equal or newer marks stop the run, so an older master never overwrites newer data: with a
    // mark of 7, masters 6 and 7 are skipped and 8 is applied.
    if (read_store_mark(store) >= report.version) {
        report.already_current = true;
        return report;
    }
    // One row of any kind, even an inactive one, sends the run to merge, because the bulk copy
    // could not match it.
    const bool empty = !store.query_one("SELECT 1 FROM kv_instruments LIMIT 1").has_value();
    if (empty) {
        return bulk_provision_empty(store, master_path, report.version, report.available);
    }
    return merge(store, master_path, report.version);
}

} // namespace kelvoro::instruments
