/*
 * Folds active instruments that share a canonical symbol into one survivor, then deactivates
 * discovery-listed instruments named in a JSON file of test issues. Repair::run drives both steps,
 * counting the duplicate groups before and after, and stores its totals in the meta table. Within
 * a group, provenance decides which row is the master and which are clones, and venue plus name or
 * symbol decides whether a clone is merged. Instrument rows are marked inactive, not deleted. Only
 * single reference moves have a savepoint here, so making the whole run atomic is up to the
 * caller.
 */
#include "app/historical_store/discovery_repair.h"

#include "app/core/json.h"
#include "app/core/text.h"
#include "app/core/time.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace kelvoro::historical_store {
namespace {

struct VenueAlias {
    std::string_view text;
    std::string_view key;
};

// The text side must be upper case without outer blanks, because venue_key trims and upper-cases
// its input before comparing. Single letters, four-letter codes and full names of one venue share
// a key, so "Q" and "XNAS" compare as equal.
constexpr std::array<VenueAlias, 18> VENUES = {{
    {"Q", "NASDAQ"},
    {"XNAS", "NASDAQ"},
    {"NASDAQ", "NASDAQ"},
    {"N", "NYSE"},
    {"XNYS", "NYSE"},
    {"NYSE", "NYSE"},
    {"P", "NYSE ARCA"},
    {"ARCX", "NYSE ARCA"},
    {"NYSE ARCA", "NYSE ARCA"},
    {"A", "NYSE AMERICAN"},
    {"XASE", "NYSE AMERICAN"},
    {"NYSE AMERICAN", "NYSE AMERICAN"},
    {"Z", "CBOE BZX"},
    {"BATS", "CBOE BZX"},
    {"CBOE BZX", "CBOE BZX"},
    {"V", "IEX"},
    {"IEXG", "IEX"},
    {"IEX", "IEX"},
}};

// A column read as text whatever its storage class; NULL is empty text.
std::string text_or_empty(const sqlite::Statement& statement, int column) {
    return statement.column_type(column) == sqlite::ColumnType::null ? std::string()
                                                                     : statement.column_text(column);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return text::upper(a) == text::upper(b);
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "The test-issue file cannot be read");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Tested after the read to tell an I/O error from a normal end of file, so that a partly read
    // file is not parsed as if it were whole.
    if (in.bad()) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "The test-issue file cannot be read");
    }
    return bytes;
}

// One active row of a duplicate group. A NULL name or venue is held as empty text.
struct Candidate {
    std::int64_t instrument_id = 0;
    std::string security_name;
    std::string primary_venue;
};

// Holds the state of a single run: the running totals, one time stamp for all rows written, and
// two answers from the database that are looked up once and reused. The totals start at zero and
// are not reset, so an object serves one run.
class Repair {
public:
    Repair(sqlite::Connection& connection, std::string stamp)
        : _connection(connection), _stamp(std::move(stamp)) {}

    DiscoveryRepairCounts run(const std::filesystem::path& test_issues_file) {
        // The symbols are collected in full first, because repairing a group changes the is_active
        // column that this query filters on.
        const std::vector<std::string> groups = duplicate_groups();
        _counts.groups_before = static_cast<std::int64_t>(groups.size());
        for (const std::string& symbol : groups) {
            repair_group(symbol);
        }
        // The file is read after the merges, so an unreadable or malformed one throws when their
        // changes are already on the connection.
        deactivate_test_issues(read_test_issue_symbols(test_issues_file));
        // Counted again from the table and not derived from the merges, since deactivating a test
        // issue can also dissolve a group.
        _counts.groups_after = static_cast<std::int64_t>(duplicate_groups().size());
        write_counts();
        return _counts;
    }

private:
    std::vector<std::string> duplicate_groups() {
        std::vector<std::string> symbols;
        auto statement =
            _connection.prepare("SELECT canonical_symbol FROM kv_instruments WHERE is_active = 1 "
                                "GROUP BY canonical_symbol HAVING COUNT(*) > 1 "
                                "ORDER BY canonical_symbol");
        while (statement.step()) {
            symbols.push_back(statement.column_text(0));
        }
        return symbols;
    }

    void repair_group(const std::string& symbol) {
        // Example: active rows 10 (listed by another source) and 42 (known only from discovery)
        // share a symbol. Row 10 becomes the master and 42 a clone to be folded into it.
        std::vector<Candidate> masters;
        std::vector<Candidate> clones;
        auto rows =
            _connection.prepare("SELECT instrument_id, security_name, primary_venue FROM kv_instruments "
                                "WHERE is_active = 1 AND canonical_symbol = ?1 ORDER BY instrument_id");
        rows.bind(1, symbol);
        while (rows.step()) {
            Candidate candidate{rows.column_int64(0), text_or_empty(rows, 1), text_or_empty(rows, 2)};
            const auto [discovery, other] = provenance(candidate.instrument_id);
            // Another source outweighs discovery, so a row with both kinds of provenance is a
            // master. A row with neither goes into no list and is left as it is.
            if (other) {
                masters.push_back(std::move(candidate));
            } else if (discovery) {
                clones.push_back(std::move(candidate));
            }
        }
        // Without exactly one master there is no row to fold the clones into.
        if (masters.size() != 1) {
            return;
        }
        const Candidate& survivor = masters.front();
        for (const Candidate& clone : clones) {
            // Compared by key, so "XNAS" and "Q" agree. Two empty venues also agree, while an
            // empty one and a named one do not.
            if (venue_key(survivor.primary_venue) != venue_key(clone.primary_venue)) {
                continue;
            }
            // Equal name keys are enough. The symbol lookup, which costs up to two queries, runs
            // only when the names differ.
            if (name_key(survivor.security_name) != name_key(clone.security_name) &&
                !official_identity_agrees(symbol, survivor.instrument_id, clone.instrument_id)) {
                continue;
            }
            merge(survivor.instrument_id, clone);
        }
    }

    // (discovery provenance, other provenance) from reference-source rows and aliases together;
    // rows without a source count for neither.
    std::pair<bool, bool> provenance(std::int64_t instrument_id) {
        // A SELECT without FROM returns exactly one row, even for an unknown id, so the result is
        // used without testing it for absence.
        auto row = _connection.query_one(
            "SELECT "
            "EXISTS (SELECT 1 FROM kv_instrument_reference_sources WHERE instrument_id = ?1 AND source_id = "
            "?2) "
            "OR EXISTS (SELECT 1 FROM kv_instrument_aliases WHERE instrument_id = ?1 AND source_id = ?2) "
            "AS discovery, "
            "EXISTS (SELECT 1 FROM kv_instrument_reference_sources "
            "        WHERE instrument_id = ?1 AND source_id IS NOT NULL AND source_id <> ?2) "
            "OR EXISTS (SELECT 1 FROM kv_instrument_aliases "
            "           WHERE instrument_id = ?1 AND source_id IS NOT NULL AND source_id <> ?2) "
            "AS other",
            instrument_id, DISCOVERY_SOURCE_ID);
        return {row->integer("discovery").value_or(0) != 0, row->integer("other").value_or(0) != 0};
    }

    // The survivor's own source names the group's symbol and discovery listed the clone under it.
    bool official_identity_agrees(const std::string& symbol, std::int64_t survivor_id,
                                  std::int64_t clone_id) {
        bool survivor_named = false;
        // Only reference-source rows can name the survivor; its aliases are not consulted. The
        // inequality is not true for a NULL source_id, so such rows drop out.
        auto survivor_rows = _connection.prepare("SELECT source_symbol FROM kv_instrument_reference_sources "
                                                 "WHERE instrument_id = ?1 AND source_id <> ?2");
        survivor_rows.bind_all(survivor_id, DISCOVERY_SOURCE_ID);
        while (!survivor_named && survivor_rows.step()) {
            survivor_named = equal_ignoring_case(text_or_empty(survivor_rows, 0), symbol);
        }
        if (!survivor_named) {
            return false;
        }
        // For the clone, either an alias or a reference row from discovery will do. A NULL symbol
        // is read as empty text and so does not match a real symbol.
        auto clone_rows = _connection.prepare(
            "SELECT alias_symbol FROM kv_instrument_aliases WHERE instrument_id = ?1 AND source_id = ?2 "
            "UNION ALL "
            "SELECT source_symbol FROM kv_instrument_reference_sources WHERE instrument_id = ?1 AND "
            "source_id = ?2");
        clone_rows.bind_all(clone_id, DISCOVERY_SOURCE_ID);
        while (clone_rows.step()) {
            if (equal_ignoring_case(text_or_empty(clone_rows, 0), symbol)) {
                return true;
            }
        }
        return false;
    }

    // The provenance is copied first because it looks up the discovery alias under the clone's id,
    // and moving the references may put that alias under the survivor.
    void merge(std::int64_t survivor_id, const Candidate& clone) {
        copy_discovery_provenance(survivor_id, clone);
        move_references(clone.instrument_id, survivor_id);
        // OR REPLACE overwrites an earlier merge record that collides on a unique key instead of
        // failing on it.
        _connection.execute("INSERT OR REPLACE INTO kv_instrument_identity_merges "
                            "(old_instrument_id, survivor_instrument_id, reason, merged_at_utc) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            clone.instrument_id, survivor_id, IDENTITY_MERGE_REASON, _stamp);
        // The clone's row stays in the table, so references that could not be moved still have an
        // instrument to point to.
        _connection.execute("UPDATE kv_instruments SET is_active = 0, metadata_source = ?2, "
                            "metadata_updated_utc = ?3, updated_at_utc = ?3 WHERE instrument_id = ?1",
                            clone.instrument_id, MERGED_METADATA_SOURCE, _stamp);
        ++_counts.merged;
    }

    // Keeps on the survivor the fact that discovery listed it, from the clone's oldest discovery alias.
    void copy_discovery_provenance(std::int64_t survivor_id, const Candidate& clone) {
        auto alias = _connection.query_one("SELECT alias_symbol, venue FROM kv_instrument_aliases "
                                           "WHERE instrument_id = ?1 AND source_id = ?2 "
                                           "ORDER BY alias_id LIMIT 1",
                                           clone.instrument_id, DISCOVERY_SOURCE_ID);
        // A clone known to discovery only through a reference-source row has no alias to copy
        // from, and nothing is inserted.
        if (!alias) {
            return;
        }
        // Also covers several clones in one group: the second finds the row inserted for the first
        // and adds no other.
        if (_connection.query_one("SELECT 1 FROM kv_instrument_reference_sources "
                                  "WHERE instrument_id = ?1 AND source_id = ?2",
                                  survivor_id, DISCOVERY_SOURCE_ID)) {
            return;
        }
        // Alias sources carry no foreign key, so discovery may have left aliases without its source
        // row. The provenance row needs that parent; inserting without it would fail the whole
        // version and keep the file from ever opening. The merge itself does not need it.
        if (!discovery_source_exists()) {
            return;
        }
        // Only a venue stored as text is used; NULL or another storage class becomes empty text,
        // which venue_key leaves empty. An alias venue "P" is stored as "NYSE ARCA".
        const sqlite::Value venue = alias->value("venue");
        const std::string venue_text =
            std::holds_alternative<std::string>(venue) ? std::get<std::string>(venue) : std::string();
        _connection.execute("INSERT INTO kv_instrument_reference_sources "
                            "(instrument_id, source_id, source_symbol, source_name, source_exchange, "
                            " source_snapshot_sha256, source_retrieved_utc) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            survivor_id, DISCOVERY_SOURCE_ID, alias->value("alias_symbol"),
                            clone.security_name, venue_key(venue_text), COPIED_PROVENANCE_SHA256, _stamp);
    }

    bool discovery_source_exists() {
        // An empty optional means not asked yet, while false means asked and absent, so a negative
        // answer is remembered too.
        if (!_discovery_source_exists) {
            _discovery_source_exists =
                _connection
                    .query_one("SELECT 1 FROM kv_discovery_sources WHERE source_id = ?1", DISCOVERY_SOURCE_ID)
                    .has_value();
        }
        return *_discovery_source_exists;
    }

    // Every column that declares a foreign key to kv_instruments, as (table, column), in ascending
    // table then column order; read from the schema as it stands.
    std::vector<std::pair<std::string, std::string>> instrument_references() {
        std::vector<std::string> tables;
        auto table_rows = _connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
        while (table_rows.step()) {
            std::string name = table_rows.column_text(0);
            // The merge table is skipped because moving its columns would overwrite the old ids it
            // records. Tables with the sqlite_ prefix belong to SQLite itself.
            if (text::starts_with(text::ascii_lower(name), "sqlite_") || name == "kv_instruments" ||
                name == "kv_instrument_identity_merges") {
                continue;
            }
            tables.push_back(std::move(name));
        }
        std::sort(tables.begin(), tables.end());

        std::vector<std::pair<std::string, std::string>> references;
        auto keys = _connection.prepare("SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?1)");
        for (const std::string& table : tables) {
            // A set, because one column can take part in more than one foreign key and must be
            // handled once; it also gives the ascending column order.
            std::set<std::string> columns;
            keys.reset();
            keys.bind(1, table);
            while (keys.step()) {
                // SQLite table names ignore case, and a foreign key may spell its parent
                // differently from the table's own definition.
                if (text::ascii_lower(keys.column_text(0)) == "kv_instruments") {
                    columns.insert(keys.column_text(1));
                }
            }
            for (const std::string& column : columns) {
                references.emplace_back(table, column);
            }
        }
        return references;
    }

    // One UPDATE per row, so that a row whose key the survivor already holds stays on the clone
    // (and is counted) while the others move.
    void move_references(std::int64_t clone_id, std::int64_t survivor_id) {
        // The schema is scanned at the first merge and the list reused for later clones, so a run
        // without merges does not pay for it.
        if (!_references) {
            _references = instrument_references();
        }
        for (const auto& [table, column] : *_references) {
            const std::string quoted_table = sqlite::quote_identifier(table);
            const std::string quoted_column = sqlite::quote_identifier(column);
            // The row ids are gathered before any update, because the updates change the column
            // this query selects by. Addressing rows this way needs tables that have a rowid.
            std::vector<std::int64_t> rowids;
            auto select = _connection.prepare("SELECT rowid FROM " + quoted_table + " WHERE " +
                                              quoted_column + " = ?1 ORDER BY rowid");
            select.bind(1, clone_id);
            while (select.step()) {
                rowids.push_back(select.column_int64(0));
            }
            if (rowids.empty()) {
                continue;
            }
            auto update = _connection.prepare("UPDATE " + quoted_table + " SET " + quoted_column +
                                              " = ?1 WHERE rowid = ?2");
            for (std::int64_t rowid : rowids) {
                // Example: the survivor 10 already holds key (10, "A"), and the clone 42 has (42,
                // "A") and (42, "B"). The first move breaks the unique key, is undone and counted
                // as a conflict; the second goes through.
                sqlite::Savepoint savepoint(_connection, "kelvoro_reference_move");
                try {
                    update.reset();
                    update.bind_all(survivor_id, rowid);
                    update.run();
                } catch (const sqlite::SqliteError& error) {
                    // Only a constraint error means that the row cannot move. Any other database
                    // error is passed on and ends the run.
                    if (!error.is_constraint()) {
                        throw;
                    }
                    // Resetting ends the failed statement before the savepoint is undone.
                    update.reset();
                    savepoint.rollback();
                    ++_counts.conflicts;
                    continue;
                }
                savepoint.release();
            }
        }
    }

    void deactivate_test_issues(const std::vector<std::string>& symbols) {
        // An instrument qualifies when discovery has an alias for it and no other source has a
        // reference row. Here, unlike in provenance, aliases from other sources do not count.
        auto candidates = _connection.prepare(
            "SELECT i.instrument_id FROM kv_instruments AS i "
            "WHERE i.is_active = 1 AND i.canonical_symbol = ?1 "
            "AND EXISTS (SELECT 1 FROM kv_instrument_aliases AS a "
            "            WHERE a.instrument_id = i.instrument_id AND a.source_id = ?2) "
            "AND NOT EXISTS (SELECT 1 FROM kv_instrument_reference_sources AS r "
            "                WHERE r.instrument_id = i.instrument_id AND r.source_id <> ?2) "
            "ORDER BY i.instrument_id");
        for (const std::string& symbol : symbols) {
            // Collected before updating, since the updates clear the is_active flag that the query
            // tests. One symbol may match several instruments.
            std::vector<std::int64_t> ids;
            candidates.reset();
            candidates.bind_all(symbol, DISCOVERY_SOURCE_ID);
            while (candidates.step()) {
                ids.push_back(candidates.column_int64(0));
            }
            for (std::int64_t id : ids) {
                _connection.execute("UPDATE kv_instruments SET is_active = 0, metadata_source = ?2, "
                                    "metadata_updated_utc = ?3, updated_at_utc = ?3 WHERE instrument_id = ?1",
                                    id, TEST_ISSUE_METADATA_SOURCE, _stamp);
                // A test issue has no survivor to take over its provider symbols, so they are
                // retired together with it.
                _connection.execute("UPDATE kv_provider_symbols SET is_active = 0 WHERE instrument_id = ?1",
                                    id);
                ++_counts.test_issues_deactivated;
            }
        }
    }

    // Each run replaces the totals of the one before, zeros included. The group counts are not
    // stored, only returned to the caller.
    void write_counts() {
        const std::array<std::pair<std::string_view, std::int64_t>, 3> counts = {{
            {META_MERGED, _counts.merged},
            {META_CONFLICTS, _counts.conflicts},
            {META_TEST_ISSUES, _counts.test_issues_deactivated},
        }};
        for (const auto& [key, count] : counts) {
            _connection.execute("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", key,
                                std::to_string(count));
        }
    }

    sqlite::Connection& _connection;
    std::string _stamp;
    DiscoveryRepairCounts _counts;
    std::optional<bool> _discovery_source_exists;
    std::optional<std::vector<std::pair<std::string, std::string>>> _references;
};

} // namespace

// A venue outside the table is returned trimmed and in upper case, so " otc " gives "OTC" and
// still compares equal to other spellings of itself.
std::string venue_key(std::string_view venue) {
    std::string key = text::upper(text::strip(venue));
    for (const VenueAlias& alias : VENUES) {
        if (alias.text == key) {
            return std::string(alias.key);
        }
    }
    return key;
}

// Reduces a name to ASCII letters and digits with single blanks between the words, so "Acme, Inc."
// and "ACME INC" both give "ACME INC". Characters that are still outside A-Z and 0-9 after
// upper-casing act as separators. A name without a letter or digit gives an empty key.
std::string name_key(std::string_view security_name) {
    const std::u32string upper = text::decode_utf8(text::upper(security_name));
    std::string key;
    bool pending_blank = false;
    for (char32_t c : upper) {
        if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
            // The blank is written only once another kept character follows, which rules out
            // leading, trailing and doubled blanks.
            if (pending_blank && !key.empty()) {
                key += ' ';
            }
            pending_blank = false;
            key += static_cast<char>(c);
        } else {
            pending_blank = true;
        }
    }
    return key;
}

// Returns the listed symbols in upper case, sorted and without duplicates. An absent file or an
// absent "rows" member means that there are no test issues, but content of the wrong shape throws,
// so a damaged list is not mistaken for an empty one.
std::vector<std::string> read_test_issue_symbols(const std::filesystem::path& test_issues_file) {
    std::error_code error;
    // The overload with an error code does not throw: a path whose existence cannot be determined
    // is treated like a missing file.
    if (test_issues_file.empty() || !std::filesystem::exists(test_issues_file, error)) {
        return {};
    }
    const std::string bytes = read_file_bytes(test_issues_file);
    json::Value document;
    try {
        document = json::parse(bytes);
    } catch (const json::JsonParseError&) {
        // Unparsable text raises a different exception type from the shape errors below, so
        // callers can tell the two apart.
        throw std::invalid_argument("The test-issue file is not valid UTF-8 JSON.");
    }
    const json::Object* top = document.if_object();
    if (top == nullptr) {
        throw TestIssueFileError("The test-issue file is not a JSON object.");
    }
    const json::Value* rows = top->find("rows");
    if (rows == nullptr) {
        return {};
    }
    const json::Array* items = rows->if_array();
    if (items == nullptr) {
        throw TestIssueFileError("The rows of the test-issue file are not a list.");
    }
    std::set<std::string> symbols;
    for (const json::Value& item : *items) {
        const json::Object* row = item.if_object();
        if (row == nullptr) {
            throw TestIssueFileError("A row of the test-issue file is not an object.");
        }
        const json::Value* symbol = row->find("symbol");
        if (symbol != nullptr && symbol->is_string()) {
            symbols.insert(text::upper(symbol->as_string()));
        } else if (symbol != nullptr && symbol->is_number()) {
            // A symbol written without quotes is taken from the number's text, so a row with the
            // number 123 gives the symbol "123".
            symbols.insert(text::upper(symbol->as_number().text));
        } else {
            // null, true or a container is no symbol; reading it as "NONE" or "TRUE" would retire
            // a real instrument of that name.
            throw TestIssueFileError("A row of the test-issue file has no symbol.");
        }
    }
    return {symbols.begin(), symbols.end()};
}

DiscoveryRepairCounts repair_r8_discovery_duplicates(sqlite::Connection& connection,
                                                     const std::filesystem::path& test_issues_file) {
    return repair_r8_discovery_duplicates(connection, test_issues_file, core::system_utc_clock());
}

DiscoveryRepairCounts repair_r8_discovery_duplicates(sqlite::Connection& connection,
                                                     const std::filesystem::path& test_issues_file,
                                                     const core::UtcClock& clock) {
    // The clock is read once, so all rows written by this run carry the same time stamp. A caller
    // can pass its own clock to get a fixed one.
    Repair repair(connection, core::to_iso(clock.now()));
    return repair.run(test_issues_file);
}

} // namespace kelvoro::historical_store
