/*
 * Reads and updates the instrument, alias and run tables of a SQLite file, with each repository
 * method opening its own connection and dropping it on return. Symbols are trimmed and upper-cased
 * before they are compared, and rows become records in which NULL turns into none or a plain
 * default. A logo outcome written on an instrument row sets the refresh time that the due query
 * later selects by, while logged runs feed both the status summary and the last-success lookup.
 */
#include "app/company_data/company_database.h"

#include "app/core/text.h"
#include "app/historical_store/sqlite.h"
#include "app/historical_store/symbol_case.h"

#include <algorithm>

namespace kelvoro::company_data {

namespace sqlite = historical_store::sqlite;

namespace {

// The calling method owns the returned connection, so the file stays open only for the length of
// that call.
sqlite::Connection open_store(const std::filesystem::path& path) {
    sqlite::OpenOptions options;
    options.busy_timeout_ms = CompanyDatabaseRepository::BUSY_TIMEOUT_MS;
    // The store and its schema are the historical store's to create; a missing file is an error.
    options.create = false;
    return sqlite::Connection(path, options);
}

// Lookup and logo write both pass through here and so agree on the spelling: " abc " becomes "ABC"
// in either.
std::string normalized_symbol(std::string_view symbol) {
    return text::upper(text::strip(symbol));
}

// A column that is NULL counts as 0.
std::int64_t count_of(const sqlite::Row& row, std::string_view column) {
    return row.integer(column).value_or(0);
}

// Needs a row with the full set of instrument columns, as the i.* in resolve supplies. Optional
// fields keep NULL as none; the others fall back to an empty text or 0, so a NULL is_active reads
// as inactive. The aliases stay empty here because they live in a table of their own, and resolve
// adds them afterwards.
CompanyRecord record_from(const sqlite::Row& row) {
    CompanyRecord record;
    record.instrument_id = row.integer("instrument_id").value_or(0);
    record.canonical_symbol = row.text("canonical_symbol").value_or("");
    record.security_name = row.text("security_name");
    record.primary_venue = row.text("primary_venue").value_or("");
    record.cik = row.text("cik");
    record.is_active = row.integer("is_active").value_or(0) == 1;
    record.listing_date = row.text("listing_date");
    record.delisting_date = row.text("delisting_date");
    record.logo_source_id = row.text("logo_source_id");
    record.logo_lookup_identifier = row.text("logo_lookup_identifier");
    record.logo_source_url = row.text("logo_source_url");
    record.local_logo_path = row.text("local_logo_path");
    record.logo_content_sha256 = row.text("logo_content_sha256");
    record.logo_license_metadata = row.text("logo_license_metadata");
    record.logo_last_checked_utc = row.text("logo_last_checked_utc");
    record.logo_last_success_utc = row.text("logo_last_success_utc");
    record.logo_next_refresh_utc = row.text("logo_next_refresh_utc");
    record.logo_failure_count = row.integer("logo_failure_count").value_or(0);
    record.logo_last_error = row.text("logo_last_error");
    return record;
}

} // namespace

// Works on decoded code points instead of bytes, so a multi-byte character is never split: "aéb"
// with limit 2 gives "aé", which is three bytes long.
std::string cut_to_characters(std::string_view text, std::size_t limit) {
    const auto decoded = text::decode_utf8(text);
    // Length alone does not decide: a short but ill-formed text also takes the path below, so that
    // the result is re-encoded with its replacements in place.
    if (decoded.size() <= limit && text::is_valid_utf8(text))
        return std::string(text);
    return text::encode_utf8(std::u32string_view(decoded).substr(0, limit));
}

CompanyDatabaseRepository::CompanyDatabaseRepository(std::filesystem::path database_path,
                                                     const core::UtcClock& clock)
    : _path(std::move(database_path)), _clock(&clock) {}

// Uses two queries on one connection: the first picks a single instrument by its own symbol or an
// alias, the second collects the aliases of that instrument.
std::optional<CompanyRecord> CompanyDatabaseRepository::resolve(std::string_view symbol) const {
    const std::string wanted = normalized_symbol(symbol);
    auto connection = open_store(_path);
    // Stored symbols are ASCII (the symbol rules of discovery and seeding), so SQLite's ASCII
    // upper() agrees with the full Unicode upper-casing applied to the query. The logo of every
    // newly shown symbol asks this while the window reads the same file: matched through the
    // case variants, the symbol and alias indexes answer instead of a pass over every instrument
    // and its aliases.
    const std::optional<std::vector<std::string>> variants =
        historical_store::ascii_case_variants(wanted);
    // Both forms of the condition end in a space because ORDER BY is appended directly. Only
    // placeholders enter the SQL text; the symbol and its variants are bound as values.
    std::string match;
    if (variants) {
        // Parameter ?1 is kept for the upper-cased symbol that exact_match compares, so the
        // variants start at ?2: four of them take ?2 to ?5. The same list can stand in both IN
        // clauses, since a numbered parameter may be used repeatedly and is bound once.
        const std::string list = historical_store::parameter_list(2, variants->size());
        match = "i.canonical_symbol IN " + list +
                " OR i.instrument_id IN (SELECT a.instrument_id FROM kv_instrument_aliases a "
                "WHERE a.alias_symbol IN " +
                list + ") ";
    } else {
        // Without a variant list the stored columns are upper-cased instead and only ?1 is bound.
        // EXISTS keeps an instrument to one row however many of its aliases match.
        match = "upper(i.canonical_symbol) = ?1 OR EXISTS (SELECT 1 FROM kv_instrument_aliases a "
                "WHERE a.instrument_id = i.instrument_id AND upper(a.alias_symbol) = ?1) ";
    }
    // The comparison yields 1 or 0, so descending order puts a match on the instrument's own
    // symbol first. An inactive company whose symbol is "ABC" thus wins over an active one that
    // merely has "ABC" as an alias. The closing instrument_id settles ties in the other keys,
    // which keeps the choice repeatable.
    auto statement = connection.prepare(
        "SELECT i.*, (upper(i.canonical_symbol) = ?1) AS exact_match FROM kv_instruments i WHERE " + match +
        "ORDER BY exact_match DESC, i.is_active DESC, i.updated_at_utc DESC, i.instrument_id DESC LIMIT 1");
    statement.bind(1, wanted);
    if (variants) {
        for (std::size_t i = 0; i < variants->size(); ++i)
            statement.bind(static_cast<int>(i + 2), (*variants)[i]);
    }
    const auto row = statement.first();
    if (!row)
        return std::nullopt;
    CompanyRecord record = record_from(*row);
    for (const auto& alias : connection.query(
             "SELECT alias_symbol FROM kv_instrument_aliases WHERE instrument_id = ?1 ORDER BY alias_id DESC",
             record.instrument_id)) {
        record.aliases.push_back(alias.text("alias_symbol").value_or(""));
    }
    return record;
}

// Finds the row first and then updates it by id, so one instrument changes even if several share
// the symbol. A failure keeps the earlier success time and adds 1 to the failure count, while a
// success resets it: 2 becomes 3 or 0. Source, path, hash and licence columns take the result's
// values in both cases, so none overwrites what was stored and a caller must pass along whatever
// should stay.
bool CompanyDatabaseRepository::record_logo_result(std::string_view symbol,
                                                   const LogoResultUpdate& result) const {
    // Taken before the file is opened, so waiting for a lock does not shift the recorded time.
    const std::string now = core::to_iso(_clock->now());
    const std::string wanted = normalized_symbol(symbol);
    auto connection = open_store(_path);
    const auto target =
        connection.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = ?1 "
                             "ORDER BY is_active DESC, instrument_id LIMIT 1",
                             wanted);
    if (!target)
        return false;
    // Left as none, this stores NULL, which due_logo_symbols treats as due at once for an active
    // instrument.
    std::optional<std::string> next_refresh;
    if (result.next_refresh_utc)
        next_refresh = core::to_iso(*result.next_refresh_utc);
    // Stays none after a success, so the update also clears the message of an earlier failure.
    std::optional<std::string> error;
    if (!result.success)
        error = cut_to_characters(result.error.value_or("unavailable"), ERROR_LIMIT);
    // Autocommit: the update is one statement, so it commits before the connection closes.
    connection.execute(
        "UPDATE kv_instruments SET logo_source_id = ?1, logo_lookup_identifier = ?2, logo_source_url = ?3, "
        "local_logo_path = ?4, logo_content_sha256 = ?5, logo_license_metadata = ?6, logo_last_checked_utc = "
        "?7, "
        "logo_last_success_utc = CASE WHEN ?8 THEN ?7 ELSE logo_last_success_utc END, "
        "logo_next_refresh_utc = ?9, "
        "logo_failure_count = CASE WHEN ?8 THEN 0 ELSE coalesce(logo_failure_count, 0) + 1 END, "
        "logo_last_error = ?10, updated_at_utc = ?7 WHERE instrument_id = ?11",
        result.source_id, result.lookup_identifier, result.source_url, result.local_path,
        result.content_sha256, result.license_metadata, now, result.success, next_refresh, error,
        target->integer("instrument_id").value());
    // Select and update are separate statements, so another connection could delete the row in
    // between; the change count is then 0 and the result false.
    return connection.changes() > 0;
}

// Combines three separate reads: instrument totals, the alias count and the newest run. With no
// run logged, the run fields keep their defaults, including the "Never updated" text.
CompanyDatabaseStatus CompanyDatabaseRepository::status() const {
    auto connection = open_store(_path);
    CompanyDatabaseStatus status;
    // A comparison is 1 or 0 in SQLite, so sum counts the rows that satisfy it; over an empty
    // table sum is NULL, hence the outer coalesce. An instrument that once got a logo and has
    // failed since counts under both coverage and failures.
    const auto totals = connection.query_one(
        "SELECT count(*) AS total, coalesce(sum(is_active = 1), 0) AS active, coalesce(sum(is_active = 0), "
        "0) AS "
        "inactive, coalesce(sum(logo_last_success_utc IS NOT NULL), 0) AS coverage, "
        "coalesce(sum(coalesce(logo_failure_count, 0) > 0), 0) AS failures FROM kv_instruments");
    if (totals) {
        status.total_instruments = count_of(*totals, "total");
        status.active_instruments = count_of(*totals, "active");
        status.inactive_instruments = count_of(*totals, "inactive");
        status.logo_coverage = count_of(*totals, "coverage");
        status.logo_failures = count_of(*totals, "failures");
    }
    if (const auto aliases = connection.query_one("SELECT count(*) AS n FROM kv_instrument_aliases"))
        status.alias_count = count_of(*aliases, "n");
    // Takes the highest run id whatever its status, unlike last_success, which considers complete
    // runs only.
    if (const auto run = connection.query_one(
            "SELECT * FROM kv_company_update_runs ORDER BY update_run_id DESC LIMIT 1")) {
        status.last_database_update = run->text("completed_at_utc");
        status.companies_added = count_of(*run, "added_count");
        status.companies_changed = count_of(*run, "changed_count");
        status.inactive_or_delisted = count_of(*run, "inactive_count");
        status.aliases_or_symbol_changes = count_of(*run, "alias_change_count");
        // Belongs to that single run, whereas logo_failures above counts instruments that
        // currently carry a failure count.
        status.logo_successes = count_of(*run, "logo_success_count");
        status.source_failures = count_of(*run, "source_failure_count");
        status.current_update_status = run->text("status").value_or("");
    }
    return status;
}

// Kind and status are stored as given. last_success finds the run again only when the kind matches
// and the status is exactly "complete".
void CompanyDatabaseRepository::record_update_run(std::string_view kind, std::string_view status,
                                                  const UpdateRunCounts& counts) const {
    const std::string stamp = core::to_iso(_clock->now());
    std::optional<std::string> error;
    if (counts.error && !counts.error->empty())
        error = cut_to_characters(*counts.error, RUN_ERROR_LIMIT);
    auto connection = open_store(_path);
    connection.execute(
        "INSERT INTO kv_company_update_runs (update_kind, started_at_utc, completed_at_utc, status, "
        "before_count, "
        "after_count, added_count, changed_count, inactive_count, alias_change_count, logo_success_count, "
        "logo_failure_count, source_failure_count, error_summary) "
        "VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        kind, stamp, status, counts.before, counts.after, counts.added, counts.changed, counts.inactive,
        counts.aliases, counts.logo_successes, counts.logo_failures, counts.source_failures, error);
}

DatabaseHealthReport CompanyDatabaseRepository::health() const {
    auto connection = open_store(_path);
    DatabaseHealthReport report;
    // SQLite answers with the single row "ok" when it finds no problem, so the first row is enough
    // to tell the outcome. If no row comes back the text stays empty, which counts as unhealthy
    // below.
    if (const auto first = connection.query_one("PRAGMA integrity_check"))
        report.integrity_check = first->text(std::size_t{0}).value_or("");
    for (const auto& row : connection.query("PRAGMA foreign_key_check")) {
        ForeignKeyViolation violation;
        violation.table = row.text(std::size_t{0}).value_or("");
        violation.rowid = row.integer(std::size_t{1});
        violation.parent = row.text(std::size_t{2}).value_or("");
        violation.foreign_key_index = row.integer(std::size_t{3}).value_or(0);
        report.foreign_key_violations.push_back(std::move(violation));
    }
    report.healthy = report.integrity_check == "ok" && report.foreign_key_violations.empty();
    return report;
}

// Run ids stand for age here: the highest id among the complete runs of the kind is taken as the
// newest.
std::optional<core::UtcTime> CompanyDatabaseRepository::last_success(std::string_view kind) const {
    auto connection = open_store(_path);
    const auto row = connection.query_one(
        "SELECT completed_at_utc FROM kv_company_update_runs WHERE update_kind = ?1 AND status = 'complete' "
        "ORDER BY update_run_id DESC LIMIT 1",
        kind);
    if (!row)
        return std::nullopt;
    const auto completed = row->text("completed_at_utc");
    // A run without a completion time is reported like no run at all, and an older complete run is
    // not tried instead.
    if (!completed || completed->empty())
        return std::nullopt;
    return core::parse_iso_utc(*completed);
}

std::vector<std::pair<std::string, std::string>>
CompanyDatabaseRepository::due_logo_symbols(std::optional<core::UtcTime> now, int limit) const {
    const std::string stamp = core::to_iso(now.value_or(_clock->now()));
    // The lower bound matters because SQLite reads a negative LIMIT as no limit: -5 becomes 1, and
    // 500 becomes 100.
    const int bounded = std::clamp(limit, 1, 100);
    auto connection = open_store(_path);
    std::vector<std::pair<std::string, std::string>> due;
    // IS NOT NULL gives 0 for rows never checked, which puts them first; their check times are all
    // NULL, so the symbol orders them. A refresh time equal to the stamp is already due. Since
    // record_logo_result renews the check time, an instrument just tried moves behind those
    // waiting longer.
    for (const auto& row : connection.query(
             "SELECT canonical_symbol, primary_venue FROM kv_instruments WHERE is_active = 1 AND "
             "(logo_next_refresh_utc IS NULL OR logo_next_refresh_utc <= ?1) "
             "ORDER BY logo_last_checked_utc IS NOT NULL, logo_last_checked_utc, canonical_symbol LIMIT ?2",
             stamp, bounded)) {
        due.emplace_back(row.text("canonical_symbol").value_or(""), row.text("primary_venue").value_or(""));
    }
    return due;
}

} // namespace kelvoro::company_data
