// The shape of a current history.sqlite, checked against one expected catalogue: every table's
// columns, keys, foreign keys, checks and indexes as the file format defines them.
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using sqlite::Connection;
using sqlite::SqliteError;

// Column text: "name TYPE [NN] [=default]" with the default exactly as SQLite reports it.
// Foreign key text: "from[,from] -> table(to[,to]) ACTION".
struct TableSpec {
    std::string name;
    // Listed in the table's own column order, which the column test compares position by position;
    // columns added by a later version therefore stand at the end.
    std::vector<std::string> columns;
    // Given in key order, which need not follow the column order or be contiguous:
    // kv_instrument_classifications has (instrument_id, source_id, evidence_type), skipping two
    // columns in between.
    std::vector<std::string> primary_key;
    // Order is free here, because the foreign key test compares without regard to it.
    std::vector<std::string> foreign_keys;
    // One entry per UNIQUE constraint, its columns joined by commas without spaces, exactly as
    // join builds them from the database.
    std::vector<std::string> uniques;
    // Set only for tables whose CREATE statement says AUTOINCREMENT; an ordinary INTEGER primary
    // key leaves it false.
    bool autoincrement = false;
};

// The start of the most frequent foreign key text. It ends in a space so that I + "CASCADE" gives
// the complete form. It must stay above CATALOGUE: both are built at start-up in the order of
// their definitions, and the catalogue's entries read it.
const std::string I = "instrument_id -> kv_instruments(instrument_id) ";

// clang-format off
const std::vector<TableSpec> CATALOGUE = {
    {"meta", {"key TEXT", "value TEXT NN"}, {"key"}, {}, {}},
    {"instruments", {"symbol TEXT NN", "exchange TEXT", "provider TEXT NN", "currency TEXT"},
     {"symbol", "provider"}, {}, {}},
    {"ohlcv_bars",
     {"symbol TEXT NN", "provider TEXT NN", "bar_date TEXT NN", "open REAL NN", "high REAL NN", "low REAL NN",
      "close REAL NN", "volume INTEGER NN", "adjusted INTEGER NN =0", "exchange TEXT", "source TEXT",
      "provider_timestamp TEXT", "source_timezone TEXT"},
     {"symbol", "provider", "bar_date"}, {"symbol,provider -> instruments(symbol,provider) NO ACTION"}, {}},
    // version 2
    {"kv_schema_meta", {"key TEXT", "value TEXT NN", "updated_at_utc TEXT NN"}, {"key"}, {}, {}},
    {"kv_instruments",
     {"instrument_id INTEGER", "canonical_symbol TEXT NN", "security_name TEXT", "asset_class TEXT NN",
      "security_type TEXT", "primary_venue TEXT NN =''", "currency TEXT", "country_code TEXT", "cik TEXT",
      "listing_date TEXT", "delisting_date TEXT", "is_active INTEGER NN =1", "first_seen_utc TEXT NN",
      "last_seen_utc TEXT NN", "metadata_updated_utc TEXT", "created_at_utc TEXT NN", "updated_at_utc TEXT NN",
      // version 5
      "logo_source_id TEXT", "logo_lookup_identifier TEXT", "logo_source_url TEXT", "local_logo_path TEXT",
      "logo_content_sha256 TEXT", "logo_license_metadata TEXT", "logo_last_checked_utc TEXT",
      "logo_last_success_utc TEXT", "logo_next_refresh_utc TEXT", "logo_failure_count INTEGER NN =0",
      "logo_last_error TEXT",
      // version 6
      "mic_code TEXT", "sector TEXT", "industry TEXT", "website_domain TEXT",
      // version 8
      "instrument_subtype TEXT", "search_priority INTEGER NN =0", "metadata_source TEXT",
      "metadata_verified_utc TEXT",
      // version 11
      "issuer_entity_type TEXT NN ='unknown'", "security_role TEXT NN ='unknown'"},
     {"instrument_id"}, {}, {"canonical_symbol,primary_venue,asset_class"}, true},
    {"kv_instrument_aliases",
     {"alias_id INTEGER", "instrument_id INTEGER NN", "alias_symbol TEXT NN", "venue TEXT NN =''",
      "alias_kind TEXT NN ='symbol'", "valid_from TEXT", "valid_to TEXT", "source_id TEXT", "created_at_utc TEXT NN",
      "normalized_alias TEXT", "ranking_boost INTEGER NN =0", "last_verified_utc TEXT"},
     {"alias_id"}, {I + "CASCADE"}, {"instrument_id,alias_symbol,venue,alias_kind"}, true},
    {"kv_providers",
     {"provider_id TEXT", "display_name TEXT NN", "provider_class TEXT NN", "enablement_state TEXT NN ='disabled'",
      "requires_credentials INTEGER NN =0", "credential_kind TEXT", "terms_review_state TEXT NN ='pending'",
      "terms_reviewed_utc TEXT", "official_docs_url TEXT", "delay_class TEXT", "attribution_text TEXT",
      "experimental INTEGER NN =0", "created_at_utc TEXT NN", "updated_at_utc TEXT NN"},
     {"provider_id"}, {}, {}},
    {"kv_provider_capabilities",
     {"provider_id TEXT NN", "capability TEXT NN", "asset_class TEXT NN", "venue TEXT NN =''",
      "enabled INTEGER NN =1", "realtime_class TEXT", "max_symbols INTEGER", "notes TEXT",
      "updated_at_utc TEXT NN"},
     {"provider_id", "capability", "asset_class", "venue"},
     {"provider_id -> kv_providers(provider_id) CASCADE"}, {}},
    {"kv_provider_symbols",
     {"provider_id TEXT NN", "instrument_id INTEGER NN", "provider_symbol TEXT NN", "provider_venue TEXT NN =''",
      "product_type TEXT NN =''", "is_active INTEGER NN =1", "first_seen_utc TEXT NN", "last_seen_utc TEXT NN",
      "metadata_json TEXT", "mapping_status TEXT NN ='verified'", "capabilities_json TEXT",
      "verified_at_utc TEXT"},
     {"provider_id", "provider_symbol", "provider_venue", "product_type"},
     {"provider_id -> kv_providers(provider_id) CASCADE", I + "CASCADE"}, {}},
    {"kv_provider_health",
     {"provider_id TEXT NN", "capability TEXT NN", "asset_class TEXT NN", "venue TEXT NN =''",
      "window_started_utc TEXT NN", "request_count INTEGER NN =0", "success_count INTEGER NN =0",
      "timeout_count INTEGER NN =0", "parse_failure_count INTEGER NN =0", "stale_count INTEGER NN =0",
      "validation_failure_count INTEGER NN =0", "rate_limit_count INTEGER NN =0", "p50_latency_ms REAL",
      "p95_latency_ms REAL", "consecutive_failures INTEGER NN =0", "last_success_utc TEXT",
      "last_failure_utc TEXT", "circuit_state TEXT NN ='closed'", "cooldown_until_utc TEXT",
      "updated_at_utc TEXT NN"},
     {"provider_id", "capability", "asset_class", "venue"},
     {"provider_id -> kv_providers(provider_id) CASCADE"}, {}},
    {"kv_discovery_sources",
     {"source_id TEXT", "display_name TEXT NN", "source_kind TEXT NN", "official_url TEXT",
      "enabled INTEGER NN =1", "refresh_interval_seconds INTEGER", "last_success_utc TEXT", "next_due_utc TEXT",
      "created_at_utc TEXT NN", "updated_at_utc TEXT NN"},
     {"source_id"}, {}, {}},
    {"kv_discovery_runs",
     {"discovery_run_id INTEGER", "source_id TEXT NN", "started_at_utc TEXT NN", "completed_at_utc TEXT",
      "status TEXT NN", "source_timestamp TEXT", "source_sha256 TEXT", "rows_seen INTEGER NN =0",
      "before_count INTEGER NN =0", "after_count INTEGER NN =0", "added_count INTEGER NN =0",
      "removed_count INTEGER NN =0", "changed_count INTEGER NN =0", "parse_error_count INTEGER NN =0",
      "error_summary TEXT"},
     {"discovery_run_id"}, {"source_id -> kv_discovery_sources(source_id) RESTRICT"}, {}, true},
    {"kv_discovery_changes",
     {"discovery_change_id INTEGER", "discovery_run_id INTEGER NN", "instrument_id INTEGER", "change_type TEXT NN",
      "old_symbol TEXT", "new_symbol TEXT", "old_name TEXT", "new_name TEXT", "old_venue TEXT", "new_venue TEXT",
      "details_json TEXT", "created_at_utc TEXT NN"},
     {"discovery_change_id"},
     {"discovery_run_id -> kv_discovery_runs(discovery_run_id) CASCADE", I + "SET NULL"}, {}, true},
    {"kv_futures_contracts",
     {"instrument_id INTEGER", "root_symbol TEXT NN", "contract_symbol TEXT NN", "exchange TEXT",
      "month_code TEXT", "contract_month INTEGER", "contract_year INTEGER", "expiration_date TEXT",
      "contract_multiplier TEXT", "tick_size TEXT", "tick_value TEXT", "session_calendar_id TEXT",
      "is_continuous INTEGER NN =0", "continuous_roll_rule TEXT", "created_at_utc TEXT NN",
      "updated_at_utc TEXT NN"},
     {"instrument_id"}, {I + "CASCADE"}, {}},
    {"kv_futures_roll_map",
     {"roll_map_id INTEGER", "continuous_instrument_id INTEGER NN", "contract_instrument_id INTEGER NN",
      "effective_from_utc TEXT NN", "effective_to_utc TEXT", "roll_reason TEXT", "created_at_utc TEXT NN"},
     {"roll_map_id"},
     {"continuous_instrument_id -> kv_instruments(instrument_id) CASCADE",
      "contract_instrument_id -> kv_instruments(instrument_id) CASCADE"},
     {"continuous_instrument_id,contract_instrument_id,effective_from_utc"}, true},
    {"kv_crypto_products",
     {"instrument_id INTEGER", "base_asset TEXT NN", "quote_asset TEXT NN", "venue TEXT", "product_type TEXT NN",
      "settlement_asset TEXT", "status TEXT", "price_precision INTEGER", "size_precision INTEGER",
      "min_order_size TEXT", "contract_multiplier TEXT", "expiration_date TEXT", "created_at_utc TEXT NN",
      "updated_at_utc TEXT NN"},
     {"instrument_id"}, {I + "CASCADE"}, {}},
    {"kv_option_contracts",
     {"instrument_id INTEGER", "underlying_instrument_id INTEGER NN", "option_type TEXT NN", "strike TEXT NN",
      "expiration_date TEXT NN", "contract_multiplier TEXT", "venue TEXT", "created_at_utc TEXT NN",
      "updated_at_utc TEXT NN"},
     {"instrument_id"},
     {I + "CASCADE", "underlying_instrument_id -> kv_instruments(instrument_id) CASCADE"}, {}},
    {"kv_market_data_cache",
     {"cache_key TEXT", "instrument_id INTEGER NN", "capability TEXT NN", "interval_key TEXT NN =''",
      "adjustment_policy TEXT NN =''", "provider_id TEXT", "provider_timestamp_utc TEXT",
      "received_at_utc TEXT NN", "delay_class TEXT", "currency TEXT", "payload_json TEXT NN",
      "expires_at_utc TEXT NN", "created_at_utc TEXT NN"},
     {"cache_key"}, {I + "CASCADE", "provider_id -> kv_providers(provider_id) SET NULL"}, {}},
    {"kv_company_identity",
     {"instrument_id INTEGER", "cik TEXT", "legal_name TEXT", "sic TEXT", "sic_description TEXT",
      "fiscal_year_end TEXT", "sec_entity_json TEXT", "source_updated_utc TEXT", "created_at_utc TEXT NN",
      "updated_at_utc TEXT NN"},
     {"instrument_id"}, {I + "CASCADE"}, {}},
    {"kv_fundamental_facts",
     {"fact_id INTEGER", "instrument_id INTEGER NN", "taxonomy TEXT NN", "concept TEXT NN",
      "normalized_metric TEXT", "unit TEXT NN", "value_text TEXT NN", "period_start TEXT NN =''",
      "period_end TEXT NN =''", "filed_date TEXT", "accession_number TEXT NN =''", "source_id TEXT NN",
      "source_timestamp_utc TEXT", "created_at_utc TEXT NN"},
     {"fact_id"}, {I + "CASCADE"},
     {"instrument_id,taxonomy,concept,unit,period_start,period_end,accession_number,value_text"}, true},
    {"kv_maintenance_state",
     {"task_id TEXT", "last_started_utc TEXT", "last_completed_utc TEXT", "last_status TEXT", "next_due_utc TEXT",
      "last_error TEXT", "updated_at_utc TEXT NN"},
     {"task_id"}, {}, {}},
    // versions 3 to 14
    {"kv_company_logo_state",
     {"symbol TEXT NN", "exchange TEXT NN =''", "provider_id TEXT NN", "status TEXT NN",
      "last_attempt_utc TEXT NN", "last_success_utc TEXT", "retry_after_utc TEXT", "content_type TEXT",
      "content_sha256 TEXT", "error_code TEXT", "updated_at_utc TEXT NN"},
     {"symbol", "exchange", "provider_id"}, {}, {}},
    {"kv_analyst_cache",
     {"provider_id TEXT NN", "symbol TEXT NN", "dataset TEXT NN", "payload_json TEXT NN",
      "provider_timestamp_utc TEXT", "retrieved_at_utc TEXT NN", "expires_at_utc TEXT NN",
      "status TEXT NN ='ok'"},
     {"provider_id", "symbol", "dataset"}, {}, {}},
    {"kv_company_update_runs",
     {"update_run_id INTEGER", "update_kind TEXT NN", "started_at_utc TEXT NN", "completed_at_utc TEXT",
      "status TEXT NN", "before_count INTEGER NN =0", "after_count INTEGER NN =0", "added_count INTEGER NN =0",
      "changed_count INTEGER NN =0", "inactive_count INTEGER NN =0", "alias_change_count INTEGER NN =0",
      "logo_success_count INTEGER NN =0", "logo_failure_count INTEGER NN =0",
      "source_failure_count INTEGER NN =0", "error_summary TEXT"},
     {"update_run_id"}, {}, {}, true},
    {"kv_last_quotes",
     {"instrument_id INTEGER", "last_price TEXT NN", "previous_close TEXT", "volume INTEGER",
      "currency TEXT NN ='USD'", "session_label TEXT", "provider_id TEXT NN", "provider_timestamp_utc TEXT",
      "received_at_utc TEXT NN", "delay_label TEXT NN", "source_timezone TEXT NN ='UTC'", "day_low TEXT",
      "day_high TEXT", "fifty_two_week_low TEXT", "fifty_two_week_high TEXT", "average_volume INTEGER",
      "market_cap TEXT", "pre_market_price TEXT", "pre_market_change TEXT", "pre_market_change_percent TEXT",
      "after_hours_price TEXT", "after_hours_change TEXT", "after_hours_change_percent TEXT"},
     {"instrument_id"}, {I + "CASCADE"}, {}},
    {"kv_instrument_reference_sources",
     {"instrument_id INTEGER NN", "source_id TEXT NN", "source_symbol TEXT", "source_name TEXT",
      "source_exchange TEXT", "source_snapshot_sha256 TEXT NN", "source_retrieved_utc TEXT NN"},
     {"instrument_id", "source_id"},
     {I + "CASCADE", "source_id -> kv_discovery_sources(source_id) RESTRICT"}, {}},
    {"kv_instrument_capabilities",
     {"instrument_id INTEGER NN", "capability TEXT NN", "applicability TEXT NN", "reason TEXT NN =''",
      "updated_at_utc TEXT NN"},
     {"instrument_id", "capability"}, {I + "CASCADE"}, {}},
    {"kv_instrument_classifications",
     {"instrument_id INTEGER NN", "asset_class TEXT NN", "instrument_subtype TEXT NN =''", "source_id TEXT NN",
      "authority_level TEXT NN", "evidence_type TEXT NN", "evidence_value TEXT NN =''", "source_url TEXT NN =''",
      "verified_at_utc TEXT NN", "is_active INTEGER NN =1"},
     {"instrument_id", "source_id", "evidence_type"}, {I + "CASCADE"}, {}},
    {"kv_provider_instrument_support",
     {"provider_id TEXT NN", "instrument_id INTEGER NN", "capability TEXT NN", "support_status TEXT NN",
      "reason TEXT NN =''", "mapping_source TEXT NN =''", "verified_at_utc TEXT NN"},
     {"provider_id", "instrument_id", "capability"},
     {"provider_id -> kv_providers(provider_id) CASCADE", I + "CASCADE"}, {}},
    {"kv_instrument_identity_merges",
     {"old_instrument_id INTEGER", "survivor_instrument_id INTEGER NN", "reason TEXT NN", "merged_at_utc TEXT NN"},
     {"old_instrument_id"},
     {"old_instrument_id -> kv_instruments(instrument_id) RESTRICT",
      "survivor_instrument_id -> kv_instruments(instrument_id) RESTRICT"}, {}},
    {"kv_discovery_subsource_state",
     {"source_id TEXT NN", "subsource_id TEXT NN", "last_success_count INTEGER", "last_success_sha256 TEXT",
      "last_success_utc TEXT", "last_observed_count INTEGER", "last_status TEXT NN ='never_run'",
      "last_error TEXT", "updated_at_utc TEXT NN", "last_success_symbol_set_sha256 TEXT",
      "last_observed_symbol_set_sha256 TEXT", "pending_missing_count INTEGER NN =0"},
     {"source_id", "subsource_id"}, {"source_id -> kv_discovery_sources(source_id) CASCADE"}, {}},
    {"kv_discovery_subsource_members",
     {"source_id TEXT NN", "subsource_id TEXT NN", "instrument_id INTEGER NN", "state TEXT NN ='present'",
      "missing_observations INTEGER NN =0", "pending_since_utc TEXT", "last_present_utc TEXT",
      "last_missing_utc TEXT", "last_missing_source_sha256 TEXT", "updated_at_utc TEXT NN"},
     {"source_id", "subsource_id", "instrument_id"},
     {"source_id -> kv_discovery_sources(source_id) CASCADE", I + "CASCADE"}, {}},
    {"kv_instrument_identity_evidence",
     {"identity_evidence_id INTEGER", "source_id TEXT NN", "instrument_id INTEGER NN", "old_symbol TEXT NN",
      "new_symbol TEXT NN", "venue TEXT NN", "evidence_type TEXT NN", "evidence_value TEXT NN",
      "observed_at_utc TEXT NN"},
     {"identity_evidence_id"},
     {"source_id -> kv_discovery_sources(source_id) CASCADE", I + "CASCADE"},
     {"source_id,old_symbol,new_symbol,venue,evidence_type"}, true},
};

// Name, table and columns ("-" marks a descending column, "~" the NOCASE collation).
const std::vector<std::tuple<std::string, std::string, std::string>> MIGRATION_INDEXES = {
    {"idx_kv_instruments_symbol", "kv_instruments", "canonical_symbol"},
    {"idx_kv_instruments_active_class", "kv_instruments", "is_active,asset_class"},
    {"idx_kv_alias_lookup", "kv_instrument_aliases", "alias_symbol,venue"},
    {"idx_kv_market_cache_expiry", "kv_market_data_cache", "expires_at_utc"},
    {"idx_kv_company_logo_retry", "kv_company_logo_state", "provider_id,retry_after_utc"},
    {"idx_kv_analyst_cache_expiry", "kv_analyst_cache", "provider_id,expires_at_utc"},
    {"idx_kv_instruments_logo_refresh", "kv_instruments", "is_active,logo_next_refresh_utc"},
    {"idx_kv_company_update_runs_completed", "kv_company_update_runs", "-completed_at_utc"},
    {"idx_kv_instruments_name", "kv_instruments", "~security_name"},
    {"idx_kv_instruments_cik", "kv_instruments", "cik"},
    {"idx_kv_instruments_mic", "kv_instruments", "mic_code,is_active"},
    {"idx_kv_provider_symbols_instrument", "kv_provider_symbols", "instrument_id,provider_id,is_active"},
    {"idx_kv_last_quotes_received", "kv_last_quotes", "-received_at_utc"},
    {"idx_kv_reference_source_symbol", "kv_instrument_reference_sources", "source_id,source_symbol"},
    {"idx_kv_provider_symbol_instrument", "kv_provider_symbols", "instrument_id,provider_id,mapping_status"},
    {"idx_kv_instrument_classification_active", "kv_instrument_classifications",
     "instrument_id,is_active,authority_level"},
    {"idx_kv_provider_support_status", "kv_provider_instrument_support", "provider_id,capability,support_status"},
    {"idx_kv_instruments_issuer_entity", "kv_instruments", "issuer_entity_type,is_active"},
    {"idx_kv_discovery_subsource_status", "kv_discovery_subsource_state", "source_id,last_status,updated_at_utc"},
    {"idx_kv_discovery_members_state", "kv_discovery_subsource_members",
     "source_id,subsource_id,state,missing_observations"},
};
// clang-format on

const std::vector<std::string> FTS_TABLES = {
    "kv_instrument_search_fts",      "kv_instrument_search_fts_config",  "kv_instrument_search_fts_content",
    "kv_instrument_search_fts_data", "kv_instrument_search_fts_docsize", "kv_instrument_search_fts_idx",
};

// The common form for both sides of the column test: parse_column fills it from the catalogue's
// text, and the test fills it from SQLite's own description of the table.
struct ColumnInfo {
    std::string name;
    std::string type;
    bool not_null = false;
    // Absent means the column has no default. A default of the empty string is present and holds
    // two quote characters, because SQLite reports the default as SQL text.
    std::optional<std::string> default_text;

    // Compares all four members, so a difference in nullability or default alone is enough to fail
    // a table.
    bool operator==(const ColumnInfo&) const = default;
};

// GoogleTest prints mismatching columns through this. The output has the catalogue's own notation,
// for example "is_active INTEGER NN =1", so an actual column from a failure message can be
// compared with its entry directly.
std::ostream& operator<<(std::ostream& out, const ColumnInfo& c) {
    out << c.name << " " << c.type << (c.not_null ? " NN" : "");
    if (c.default_text) {
        out << " =" << *c.default_text;
    }
    return out;
}

// Splits on white space: the first two words are name and type, the rest are marks. "primary_venue
// TEXT NN =''" gives the name primary_venue, the type TEXT, not_null true and the default ''.
// Since words end at a space, a type or default in the catalogue has to be written without one.
ColumnInfo parse_column(const std::string& text) {
    std::istringstream in(text);
    ColumnInfo column;
    in >> column.name >> column.type;
    std::string word;
    // NN and the default are recognised by their form, not their position, and either may be
    // missing. With neither, as in "cik TEXT", the loop does not run and the column is nullable
    // without a default.
    while (in >> word) {
        if (word == "NN") {
            column.not_null = true;
        } else if (word.starts_with("=")) {
            // Drops only the equals sign. The quotes stay, because SQLite reports a text default
            // with them: "='pending'" has to become 'pending' in quotes to compare equal.
            column.default_text = word.substr(1);
        }
    }
    return column;
}

// Produces the compact lists the catalogue uses: {"symbol", "provider"} becomes "symbol,provider",
// a single name stays as it is, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        // An empty result so far marks the first part, which takes no comma before it. This relies
        // on the parts being non-empty, as column names are.
        out += (out.empty() ? "" : ",") + p;
    }
    return out;
}

// Gives each test a freshly migrated file of its own, so tests may insert rows, delete them or
// switch off foreign keys without affecting one another.
class SchemaCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection is created here rather than as a plain member, so that a failure to open
        // or migrate is reported as a failure of the test's setup.
        _connection.emplace(_folder / "history.sqlite");
        // Starts from an empty file, so the schema the tests see is the result of running through
        // the versions one after another, not of a single script for the current shape.
        migrate_database(*_connection);
    }

    Connection& db() { return *_connection; }

    // Declared before the connection and therefore destroyed after it: the database is closed
    // before its folder object goes away.
    testing::TempFolder _folder;
    std::optional<Connection> _connection;
};

TEST_F(SchemaCatalogueTest, TablesAreExactlyTheCatalogue) {
    std::set<std::string> expected;
    for (const auto& table : CATALOGUE) {
        expected.insert(table.name);
    }
    // Creating the one FTS5 virtual table makes SQLite add its shadow tables, and sqlite_master
    // lists them with type 'table' too. Without these names the comparison would report them as
    // unexpected.
    expected.insert(FTS_TABLES.begin(), FTS_TABLES.end());
    // SQLite creates this table itself as soon as a table with AUTOINCREMENT exists.
    expected.insert("sqlite_sequence");
    std::set<std::string> actual;
    for (const auto& row : db().query("SELECT name FROM sqlite_master WHERE type = 'table'")) {
        actual.insert(*row.text("name"));
    }
    // Set equality works in both directions: a table missing from the file fails, and so does a
    // new one nobody has entered in the catalogue.
    EXPECT_EQ(actual, expected);
}

TEST_F(SchemaCatalogueTest, ColumnsMatchInOrderTypeNullabilityAndDefault) {
    for (const auto& table : CATALOGUE) {
        SCOPED_TRACE(table.name);
        std::vector<ColumnInfo> expected;
        for (const auto& column : table.columns) {
            expected.push_back(parse_column(column));
        }
        std::vector<ColumnInfo> actual;
        for (const auto& row : db().query("SELECT * FROM pragma_table_info(?1) ORDER BY cid", table.name)) {
            // SQLite sets notnull only where the column says NOT NULL, so a primary key column
            // without it reads as nullable; that is why "instrument_id INTEGER" carries no NN in
            // most tables it keys. A NULL dflt_value turns into an absent default.
            actual.push_back(
                {*row.text("name"), *row.text("type"), *row.integer("notnull") != 0, row.text("dflt_value")});
        }
        // The vectors are compared position by position, so two swapped columns fail even if each
        // one is correct. Inserts without a column list depend on that order.
        EXPECT_EQ(actual, expected);
    }
}

TEST_F(SchemaCatalogueTest, ColumnCountsOfTheGrownTables) {
    // Tables that later versions widened, with their final totals. For kv_instruments that is 17
    // original columns, 11 from version 5, 4 from version 6, 4 from version 8 and 2 from version
    // 11, giving 38.
    const std::pair<const char*, std::size_t> counts[] = {
        {"kv_instruments", 38},
        {"kv_instrument_aliases", 12},
        {"kv_provider_symbols", 12},
        {"kv_discovery_subsource_state", 12},
    };
    for (const auto& [table, count] : counts) {
        EXPECT_EQ(db().table_columns(table).size(), count) << table;
    }
}

TEST_F(SchemaCatalogueTest, PrimaryKeysMatch) {
    for (const auto& table : CATALOGUE) {
        SCOPED_TRACE(table.name);
        std::vector<std::string> actual;
        // For key columns pk holds the position within the key, starting at 1, and it is 0 for the
        // others. Sorting by it gives the key's order: for ohlcv_bars symbol, provider, bar_date.
        for (const auto& row :
             db().query("SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk", table.name)) {
            actual.push_back(*row.text("name"));
        }
        EXPECT_EQ(actual, table.primary_key);
    }
}

TEST_F(SchemaCatalogueTest, AutoincrementExactlyWhereDeclared) {
    for (const auto& table : CATALOGUE) {
        SCOPED_TRACE(table.name);
        const auto sql =
            *db().query_one("SELECT sql FROM sqlite_master WHERE name = ?1", table.name)->text("sql");
        // Both sides are truth values, so the test also fails when a table has the keyword and the
        // catalogue does not say so.
        EXPECT_EQ(sql.find("AUTOINCREMENT") != std::string::npos, table.autoincrement);
    }
}

TEST_F(SchemaCatalogueTest, ForeignKeysMatchWithDeleteActions) {
    for (const auto& table : CATALOGUE) {
        SCOPED_TRACE(table.name);
        // SQLite returns one row per column of a foreign key, and the rows of one key share an id.
        // Grouping by id puts a composite key back together. For ohlcv_bars two rows, symbol and
        // then provider, become "symbol,provider -> instruments(symbol,provider) NO ACTION".
        std::map<std::int64_t,
                 std::tuple<std::vector<std::string>, std::string, std::vector<std::string>, std::string>>
            by_id;
        for (const auto& row :
             db().query("SELECT * FROM pragma_foreign_key_list(?1) ORDER BY id, seq", table.name)) {
            // The first row of an id creates an empty entry and later rows add to it. The names
            // are references into the map, so writing to them changes the stored tuple.
            auto& [from, parent, to, action] = by_id[*row.integer("id")];
            from.push_back(*row.text("from"));
            // Parent and action are the same on each row of a key, so overwriting them is
            // harmless; only the two column lists grow.
            parent = *row.text("table");
            // SQLite gives NULL here when a reference names no parent column, and the dereference
            // needs a value. The schema therefore has to write the parent columns out.
            to.push_back(*row.text("to"));
            // A key declared without a delete action is reported as "NO ACTION", which is why that
            // text appears in the catalogue.
            action = *row.text("on_delete");
        }
        std::vector<std::string> actual;
        for (const auto& [id, fk] : by_id) {
            const auto& [from, parent, to, action] = fk;
            actual.push_back(join(from) + " -> " + parent + "(" + join(to) + ") " + action);
        }
        // The ids SQLite assigns need not follow the order of declaration, so the order is
        // ignored. The number of entries still counts: a key declared twice would fail.
        EXPECT_THAT(actual, ::testing::UnorderedElementsAreArray(table.foreign_keys));
    }
}

TEST_F(SchemaCatalogueTest, UniqueConstraintsMatch) {
    for (const auto& table : CATALOGUE) {
        SCOPED_TRACE(table.name);
        std::vector<std::string> actual;
        // Origin 'u' selects the indexes SQLite made for UNIQUE constraints. Those behind primary
        // keys and those from CREATE INDEX have other origins and are covered by their own tests.
        for (const auto& index :
             db().query("SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'", table.name)) {
            std::vector<std::string> columns;
            // The order by seqno matters, since the columns of a constraint are joined into one
            // text and compared as such.
            for (const auto& c :
                 db().query("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", *index.text("name"))) {
                columns.push_back(*c.text("name"));
            }
            actual.push_back(join(columns));
        }
        // The generated index names play no part in the comparison, only the column lists do, for
        // example "canonical_symbol,primary_venue,asset_class" for kv_instruments.
        EXPECT_THAT(actual, ::testing::UnorderedElementsAreArray(table.uniques));
    }
}

TEST_F(SchemaCatalogueTest, ExactlyTheMigrationIndexes) {
    // Maps the index name to table and columns in one text, such as
    // "kv_instruments:is_active,asset_class". A moved index, a changed column list and a changed
    // column order thus all show up as a different value.
    std::map<std::string, std::string> expected;
    for (const auto& [name, table, columns] : MIGRATION_INDEXES) {
        expected[name] = table + ":" + columns;
    }
    // Assigning by name would let a repeated entry silently replace the earlier one. The fixed
    // size catches that, and it has to be raised together with the list when a migration adds an
    // index.
    ASSERT_EQ(expected.size(), 20u);
    std::map<std::string, std::string> actual;
    // The name pattern keeps out the indexes SQLite generates for keys and constraints, whose
    // names begin with sqlite_autoindex. An index added under another prefix would not be seen
    // here.
    for (const auto& index : db().query(
             "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_kv_%'")) {
        std::vector<std::string> columns;
        for (const auto& c :
             db().query("SELECT name, desc, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno",
                        *index.text("name"))) {
            std::string column = *c.text("name");
            // Direction is part of what is checked: idx_kv_last_quotes_received reads
            // "-received_at_utc", so losing the DESC in a migration would fail.
            if (*c.integer("desc") != 0) {
                column = "-" + column;
            }
            // Only NOCASE gets a mark; the default collation stays unmarked. The collation prefix
            // is put in front of the direction prefix, so a column with both would have to be
            // written "~-name" in the list.
            if (c.text("coll") == "NOCASE") {
                column = "~" + column;
            }
            columns.push_back(column);
        }
        actual[*index.text("name")] = *index.text("tbl_name") + ":" + join(columns);
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(SchemaCatalogueTest, SearchTableIsFts5WithItsTokenizer) {
    // The options of an FTS5 table are fixed when it is created, and its CREATE statement is where
    // they can be read back, so the next checks search that text.
    const auto sql =
        *db().query_one("SELECT sql FROM sqlite_master WHERE name = 'kv_instrument_search_fts'")->text("sql");
    EXPECT_THAT(sql, ::testing::HasSubstr("fts5"));
    // The tokenizer decides how both stored text and queries are folded to terms. With this
    // setting case and diacritics are ignored, so a changed setting would alter which names a
    // search finds.
    EXPECT_THAT(sql, ::testing::HasSubstr("tokenize='unicode61 remove_diacritics 2'"));
    // Asks FTS5 to keep extra indexes for prefixes of two and three characters, which serve the
    // short starts of words typed into a search.
    EXPECT_THAT(sql, ::testing::HasSubstr("prefix='2 3'"));
    EXPECT_EQ(db().table_columns("kv_instrument_search_fts"),
              (std::vector<std::string>{"instrument_id", "normalized_text", "source_kind"}));
    // Only normalized_text is indexed: a match on the id's text finds nothing.
    db().execute("INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
                 "VALUES ('4711', 'apple', 'security_name_normalized')");
    // A quoted term followed by a star is a prefix query. It finds the row just inserted, which
    // shows that the text column is indexed and that the zero below is not due to an empty table.
    EXPECT_EQ(*db().query_one("SELECT count(*) FROM kv_instrument_search_fts WHERE kv_instrument_search_fts "
                              "MATCH '\"apple\"*'")
                   ->integer(0),
              1);
    // The inserted row does hold 4711, but in a column kept out of the index, so numeric ids
    // cannot turn up as hits for a number somebody searches for.
    EXPECT_EQ(*db().query_one("SELECT count(*) FROM kv_instrument_search_fts WHERE kv_instrument_search_fts "
                              "MATCH '4711'")
                   ->integer(0),
              0);
}

// A value for every NOT NULL column without default, so that one column can be tried alone.
std::string minimal_insert(Connection& db, const std::string& table, const std::string& column,
                           std::vector<sqlite::Value>& values, const sqlite::Value& value) {
    // Column names and question marks grow together, and one value is added for each pair, so the
    // nth mark belongs to the nth value.
    std::string names;
    std::string marks;
    // The caller passes the same vector for each attempt; values left from the previous one would
    // shift the bindings.
    values.clear();
    for (const auto& row : db.query("SELECT * FROM pragma_table_info(?1) ORDER BY cid", table)) {
        const std::string name = *row.text("name");
        // The column under test is included even if it has a default, as is_active does, because
        // leaving it out would test the default instead of the value. A key column without NOT
        // NULL is left out: SQLite assigns an INTEGER primary key itself and accepts NULL in a
        // TEXT one.
        const bool needs_value =
            (*row.integer("notnull") != 0 && row.is_null("dflt_value")) || name == column;
        if (!needs_value) {
            continue;
        }
        // The identifier is quoted, so a column whose name happens to be an SQL keyword still
        // gives a valid statement.
        names += (names.empty() ? "" : ", ") + sqlite::quote_identifier(name);
        marks += std::string(marks.empty() ? "" : ", ") + "?";
        if (name == column) {
            values.push_back(value);
        } else if (*row.text("type") == "INTEGER") {
            // The filler only has to satisfy NOT NULL and, for an integer column limited to 0 and
            // 1, its check. Being the same in each row, it also repeats key values, which is why
            // the caller empties the table between attempts.
            values.emplace_back(std::int64_t{1});
        } else {
            values.emplace_back(std::string("x"));
        }
    }
    // For kv_providers with experimental under test, the columns are display_name, provider_class,
    // experimental, created_at_utc and updated_at_utc. The statement has five marks, bound to "x",
    // "x", the tried value, "x" and "x".
    return "INSERT INTO " + sqlite::quote_identifier(table) + " (" + names + ") VALUES (" + marks + ")";
}

// One column with a CHECK constraint, the values it must take and the values it must reject. Each
// value is tried in a row of its own, so a failure can be traced to that value.
struct CheckCase {
    std::string table;
    std::string column;
    std::vector<sqlite::Value> accepted;
    std::vector<sqlite::Value> refused;
};

TEST_F(SchemaCatalogueTest, ChecksRefuseValuesOutsideTheirSets) {
    using V = std::vector<sqlite::Value>;
    const V flags_ok = {std::int64_t{0}, std::int64_t{1}};
    // The integers lie just outside the range on either side. The text cannot be converted to a
    // number, so it stays text in an INTEGER column and has to be refused by the check rather than
    // by its type.
    const V flags_bad = {std::int64_t{2}, std::int64_t{-1}, std::string("yes")};
    // For the text columns the refused values include a different case, such as "CALL" and
    // "Applicable": the comparison is exact, so code writing these columns must use the lower-case
    // forms.
    const std::vector<CheckCase> cases = {
        {"kv_instruments", "is_active", flags_ok, flags_bad},
        {"kv_providers", "requires_credentials", flags_ok, flags_bad},
        {"kv_providers", "experimental", flags_ok, flags_bad},
        {"kv_provider_capabilities", "enabled", flags_ok, flags_bad},
        {"kv_provider_symbols", "is_active", flags_ok, flags_bad},
        {"kv_discovery_sources", "enabled", flags_ok, flags_bad},
        {"kv_futures_contracts", "is_continuous", flags_ok, flags_bad},
        {"kv_instrument_classifications", "is_active", flags_ok, flags_bad},
        {"kv_option_contracts",
         "option_type",
         {std::string("call"), std::string("put")},
         {std::string("CALL"), std::string("straddle"), std::string("")}},
        {"kv_instrument_capabilities",
         "applicability",
         {std::string("applicable"), std::string("not_applicable")},
         {std::string("maybe"), std::string("Applicable")}},
        {"kv_provider_instrument_support",
         "support_status",
         {std::string("supported"), std::string("unsupported"), std::string("unknown")},
         {std::string("partial"), std::string("")}},
    };
    // Parents are not the subject here.
    db().execute("PRAGMA foreign_keys = OFF");
    // Foreign keys are off by now, so filler such as provider_id "x" or instrument_id 1 needs no
    // parent row. What remains to refuse an insert is the row's own constraints.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.table + "." + k.column);
        std::vector<sqlite::Value> values;
        for (const auto& good : k.accepted) {
            // Without this, a second accepted value could meet the filler of the first. For
            // kv_instruments both rows would have the symbol "x", an empty venue and the class
            // "x", and the UNIQUE constraint would fail instead of the check.
            db().execute("DELETE FROM " + sqlite::quote_identifier(k.table));
            // The call builds the SQL text and fills values as a side effect, so the vector may be
            // read only after this line.
            auto insert = db().prepare(minimal_insert(db(), k.table, k.column, values, good));
            for (std::size_t i = 0; i < values.size(); ++i) {
                // SQLite counts parameters from 1, the vector from 0.
                insert.bind(static_cast<int>(i + 1), values[i]);
            }
            EXPECT_NO_THROW(insert.run());
        }
        for (const auto& bad : k.refused) {
            db().execute("DELETE FROM " + sqlite::quote_identifier(k.table));
            auto insert = db().prepare(minimal_insert(db(), k.table, k.column, values, bad));
            for (std::size_t i = 0; i < values.size(); ++i) {
                insert.bind(static_cast<int>(i + 1), values[i]);
            }
            try {
                insert.run();
                // An unexpected success is recorded without leaving the test, so the remaining
                // values are still tried.
                ADD_FAILURE() << "accepted a value its check refuses";
            } catch (const SqliteError& e) {
                // The extended code tells which constraint failed: 275 is the general constraint
                // code 19 plus 256 for CHECK. A missing NOT NULL value or a repeated key has
                // another code, so a faulty filler row cannot pass as a refusal.
                EXPECT_EQ(e.extended_code(), 275) << e.what(); // SQLITE_CONSTRAINT_CHECK
            }
        }
    }
}

// Names the columns that need a value, plus the venue. The parameters run symbol, class, venue,
// which is not the order of the unique key, so arguments must be passed with the class second.
const char* INSERT_INSTRUMENT = "INSERT INTO kv_instruments (canonical_symbol, asset_class, primary_venue, "
                                "first_seen_utc, last_seen_utc, "
                                "created_at_utc, updated_at_utc) VALUES (?1, ?2, ?3, 't', 't', 't', 't')";

// Other tables and merge records identify an instrument by its id, so an id handed out again would
// attach old references to a different instrument.
TEST_F(SchemaCatalogueTest, InstrumentIdsAreNeverReused) {
    db().execute(INSERT_INSTRUMENT, "AAA", "equity", "");
    db().execute(INSERT_INSTRUMENT, "BBB", "equity", "");
    EXPECT_EQ(db().last_insert_rowid(), 2);
    // Removes the row with the highest id. An ordinary rowid table would now continue from the
    // largest remaining id, 1, and give out 2 once more.
    db().execute("DELETE FROM kv_instruments WHERE instrument_id = 2");
    db().execute(INSERT_INSTRUMENT, "CCC", "equity", "");
    // AUTOINCREMENT keeps the highest id used so far in sqlite_sequence, so the next one is 3
    // although 2 is free.
    EXPECT_EQ(db().last_insert_rowid(), 3);
}

TEST_F(SchemaCatalogueTest, InstrumentIdentityIsSymbolVenueAndClass) {
    db().execute(INSERT_INSTRUMENT, "AAA", "equity", "XNAS");
    // The same symbol is accepted when one of the other two parts differs: first the venue, then
    // the class. Only the last insert repeats all three.
    EXPECT_NO_THROW(db().execute(INSERT_INSTRUMENT, "AAA", "equity", "XNYS"));
    EXPECT_NO_THROW(db().execute(INSERT_INSTRUMENT, "AAA", "etf", "XNAS"));
    try {
        db().execute(INSERT_INSTRUMENT, "AAA", "equity", "XNAS");
        // Reached only if the duplicate was accepted; it ends the test as failed without passing
        // through the handler.
        FAIL();
    } catch (const SqliteError& e) {
        // The general constraint code 19 plus 8 times 256 gives 2067, so the refusal is known to
        // come from uniqueness and not from a missing value.
        EXPECT_EQ(e.extended_code(), 2067); // SQLITE_CONSTRAINT_UNIQUE
    }
}

TEST_F(SchemaCatalogueTest, DeleteActionsCascadeNullOrRefuse) {
    auto& c = db();
    // In a new file these two rows get the ids 1 and 2, and the statements below use those numbers
    // directly. An insert added before them would break the test.
    c.execute(INSERT_INSTRUMENT, "AAA", "equity", "");
    c.execute(INSERT_INSTRUMENT, "BBB", "equity", "");
    c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, created_at_utc) VALUES (1, "
              "'A', 't')");
    // Parents come before their children throughout this setup, since foreign keys are enforced
    // here: the provider before its symbol, the source before its run, the run before its change.
    c.execute("INSERT INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, "
              "updated_at_utc) "
              "VALUES ('p', 'P', 'c', 't', 't')");
    c.execute("INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, first_seen_utc, "
              "last_seen_utc) VALUES ('p', 1, 'A', 't', 't')");
    c.execute("INSERT INTO kv_discovery_sources (source_id, display_name, source_kind, created_at_utc, "
              "updated_at_utc) VALUES ('s', 'S', 'k', 't', 't')");
    // This becomes run 1, which the change row below refers to.
    c.execute("INSERT INTO kv_discovery_runs (source_id, started_at_utc, status) VALUES ('s', 't', 'ok')");
    c.execute(
        "INSERT INTO kv_discovery_changes (discovery_run_id, instrument_id, change_type, created_at_utc) "
        "VALUES (1, 1, 'added', 't')");
    // There is no column list, so the values follow the table's order: old id, survivor, reason,
    // time. Instrument 2 is thereby recorded as merged into instrument 1.
    c.execute("INSERT INTO kv_instrument_identity_merges VALUES (2, 1, 'r', 't')");

    // Named in a merge, as old or as survivor: refused.
    EXPECT_THROW(c.execute("DELETE FROM kv_instruments WHERE instrument_id = 2"), SqliteError);
    // Instrument 1 also has an alias and a provider symbol that would cascade. The restriction
    // from the merge row stops the whole statement, so they are still there for the next step.
    EXPECT_THROW(c.execute("DELETE FROM kv_instruments WHERE instrument_id = 1"), SqliteError);
    // With the merge record gone nothing restricts the deletion any more, and the same statement
    // that was just refused goes through.
    c.execute("DELETE FROM kv_instrument_identity_merges");

    c.execute("DELETE FROM kv_instruments WHERE instrument_id = 1");
    // Alias and provider symbol have no meaning without their instrument and go with it.
    EXPECT_EQ(*c.query_one("SELECT count(*) FROM kv_instrument_aliases")->integer(0), 0);
    EXPECT_EQ(*c.query_one("SELECT count(*) FROM kv_provider_symbols")->integer(0), 0);
    auto change = c.query_one("SELECT instrument_id FROM kv_discovery_changes");
    ASSERT_TRUE(change);
    // The change row survives with an empty reference: the log of a discovery run stays complete
    // after an instrument is deleted, and code reading it must expect a NULL id.
    EXPECT_TRUE(change->is_null("instrument_id"));

    try {
        // The run still refers to this source. Its history has to be removed first before the
        // source can go.
        c.execute("DELETE FROM kv_discovery_sources WHERE source_id = 's'");
        FAIL() << "a source with runs must not be deleted";
    } catch (const SqliteError& e) {
        // Checks the class of the error only, not its extended code as the tests above do.
        EXPECT_TRUE(e.is_constraint());
    }
}

TEST(MigrationTexts, StatementsSplitCleanly) {
    // Pairs of version and number of statements. Adding or dropping a statement in a migration's
    // text has to be matched here, so a change to an existing version does not go unnoticed.
    // Version 16 has no SQL of its own and counts zero.
    const std::pair<int, std::size_t> counts[] = {
        {2, 22}, {3, 2},  {4, 2},  {5, 14}, {6, 10}, {7, 2},  {8, 12}, {9, 2},
        {10, 2}, {11, 5}, {12, 1}, {13, 2}, {14, 6}, {15, 1}, {16, 0},
    };
    for (const auto& [version, count] : counts) {
        SCOPED_TRACE(version);
        const auto statements = split_statements(migration_sql(version));
        EXPECT_EQ(statements.size(), count);
        for (const auto& s : statements) {
            // Each piece must be a statement by itself, without leading spaces or a final line
            // break; an empty piece would mean the splitter had kept what stands between two
            // semicolons.
            EXPECT_FALSE(s.empty());
            EXPECT_NE(s.front(), ' ');
            EXPECT_NE(s.back(), '\n');
        }
    }
    EXPECT_EQ(split_statements(SCHEMA).size(), 3u);
    EXPECT_TRUE(MIGRATION_16_SQL.empty());
    // Valid versions run from 2 to 16. Outside that range the function throws instead of returning
    // an empty text, because empty is a proper answer for version 16 and could not be told apart
    // from a wrong number.
    EXPECT_THROW(migration_sql(1), std::invalid_argument);
    EXPECT_THROW(migration_sql(17), std::invalid_argument);
    // Pieces holding only spaces or nothing disappear, and the rest are trimmed. Of " ", " ", "a
    // ", "", " b" and the empty rest after the last semicolon, just "a" and "b" remain.
    EXPECT_EQ(split_statements(" ; ;a ;; b;"), (std::vector<std::string>{"a", "b"}));
}

// SQLite has no "if not exists" for ADD COLUMN, so running such a statement again fails with a
// duplicate column. The tolerance for that error must cover the versions that add columns and no
// others, or it could hide a mistake elsewhere.
TEST(MigrationTexts, OnlyAddColumnVersionsTolerateDuplicates) {
    // The upper limit is the current version constant, so a new migration is included here without
    // changing the test.
    for (int v = 2; v <= CURRENT_SCHEMA_VERSION; ++v) {
        bool adds_columns = false;
        for (const auto& s : split_statements(migration_sql(v))) {
            // One such statement is enough for the whole version, whatever else its text creates.
            adds_columns = adds_columns || s.find("ADD COLUMN") != std::string::npos;
        }
        // Compares in both directions: a version that adds columns but is not tolerant fails, and
        // so does a tolerant version that adds none.
        EXPECT_EQ(tolerates_duplicate_columns(v), adds_columns) << v;
    }
}

} // namespace
} // namespace kelvoro::historical_store
