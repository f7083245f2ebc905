/*
 * Brings a history database from its stored version up to the current schema, one committed step
 * at a time. prepare_base_schema creates the first tables and reads the version kept in meta;
 * apply_migrations then walks the versions above it in order. For each one, apply_version splits
 * the script into single statements, runs them, runs the version's data step if it has one, and
 * records the new number, all in one transaction. A failure therefore leaves the file at the last
 * version that was completed, and the next open resumes from there.
 */
#include "app/historical_store/migrations.h"

#include "app/historical_store/discovery_repair.h"
#include "app/historical_store/quote_placeholders.h"
#include "app/historical_store/search_index.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace kelvoro::historical_store {

// Runs on every open, so each statement must do nothing when its table exists. A bar's foreign key
// has no delete action, so its instruments row must be written first and cannot be removed while
// bars refer to it. The key of ohlcv_bars leaves out adjusted: a symbol has one bar per provider
// and day.
const std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS instruments (
    symbol TEXT NOT NULL,
    exchange TEXT,
    provider TEXT NOT NULL,
    currency TEXT,
    PRIMARY KEY (symbol, provider)
);
CREATE TABLE IF NOT EXISTS ohlcv_bars (
    symbol TEXT NOT NULL,
    provider TEXT NOT NULL,
    bar_date TEXT NOT NULL,
    open REAL NOT NULL,
    high REAL NOT NULL,
    low REAL NOT NULL,
    close REAL NOT NULL,
    volume INTEGER NOT NULL,
    adjusted INTEGER NOT NULL DEFAULT 0,
    exchange TEXT,
    source TEXT,
    provider_timestamp TEXT,
    source_timezone TEXT,
    PRIMARY KEY (symbol, provider, bar_date),
    FOREIGN KEY (symbol, provider) REFERENCES instruments (symbol, provider)
)
)sql";

// Venue columns that belong to a key are NOT NULL with '' as the default, because SQLite treats
// NULLs in a UNIQUE constraint as different and would let duplicates in. AUTOINCREMENT keeps the
// id of a deleted instrument from being given to another. Deleting an instrument takes its
// aliases, provider symbols, cache entries and facts with it, while kv_discovery_changes keeps its
// history with a NULL id. A provider symbol names one instrument per venue and product type, but
// an instrument may have several. Strikes and tick sizes are text, which avoids binary rounding.
const std::string_view MIGRATION_2_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_schema_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS kv_instruments (
    instrument_id INTEGER PRIMARY KEY AUTOINCREMENT,
    canonical_symbol TEXT NOT NULL,
    security_name TEXT,
    asset_class TEXT NOT NULL,
    security_type TEXT,
    primary_venue TEXT NOT NULL DEFAULT '',
    currency TEXT,
    country_code TEXT,
    cik TEXT,
    listing_date TEXT,
    delisting_date TEXT,
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
    first_seen_utc TEXT NOT NULL,
    last_seen_utc TEXT NOT NULL,
    metadata_updated_utc TEXT,
    created_at_utc TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL,
    UNIQUE (canonical_symbol, primary_venue, asset_class)
);
CREATE INDEX IF NOT EXISTS idx_kv_instruments_symbol ON kv_instruments (canonical_symbol);
CREATE INDEX IF NOT EXISTS idx_kv_instruments_active_class ON kv_instruments (is_active, asset_class);
CREATE TABLE IF NOT EXISTS kv_instrument_aliases (
    alias_id INTEGER PRIMARY KEY AUTOINCREMENT,
    instrument_id INTEGER NOT NULL,
    alias_symbol TEXT NOT NULL,
    venue TEXT NOT NULL DEFAULT '',
    alias_kind TEXT NOT NULL DEFAULT 'symbol',
    valid_from TEXT,
    valid_to TEXT,
    source_id TEXT,
    created_at_utc TEXT NOT NULL,
    UNIQUE (instrument_id, alias_symbol, venue, alias_kind),
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_kv_alias_lookup ON kv_instrument_aliases (alias_symbol, venue);
CREATE TABLE IF NOT EXISTS kv_providers (
    provider_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    provider_class TEXT NOT NULL,
    enablement_state TEXT NOT NULL DEFAULT 'disabled',
    requires_credentials INTEGER NOT NULL DEFAULT 0 CHECK (requires_credentials IN (0,1)),
    credential_kind TEXT,
    terms_review_state TEXT NOT NULL DEFAULT 'pending',
    terms_reviewed_utc TEXT,
    official_docs_url TEXT,
    delay_class TEXT,
    attribution_text TEXT,
    experimental INTEGER NOT NULL DEFAULT 0 CHECK (experimental IN (0,1)),
    created_at_utc TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS kv_provider_capabilities (
    provider_id TEXT NOT NULL,
    capability TEXT NOT NULL,
    asset_class TEXT NOT NULL,
    venue TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0,1)),
    realtime_class TEXT,
    max_symbols INTEGER,
    notes TEXT,
    updated_at_utc TEXT NOT NULL,
    PRIMARY KEY (provider_id, capability, asset_class, venue),
    FOREIGN KEY (provider_id) REFERENCES kv_providers (provider_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_provider_symbols (
    provider_id TEXT NOT NULL,
    instrument_id INTEGER NOT NULL,
    provider_symbol TEXT NOT NULL,
    provider_venue TEXT NOT NULL DEFAULT '',
    product_type TEXT NOT NULL DEFAULT '',
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
    first_seen_utc TEXT NOT NULL,
    last_seen_utc TEXT NOT NULL,
    metadata_json TEXT,
    PRIMARY KEY (provider_id, provider_symbol, provider_venue, product_type),
    FOREIGN KEY (provider_id) REFERENCES kv_providers (provider_id) ON DELETE CASCADE,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_provider_health (
    provider_id TEXT NOT NULL,
    capability TEXT NOT NULL,
    asset_class TEXT NOT NULL,
    venue TEXT NOT NULL DEFAULT '',
    window_started_utc TEXT NOT NULL,
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    timeout_count INTEGER NOT NULL DEFAULT 0,
    parse_failure_count INTEGER NOT NULL DEFAULT 0,
    stale_count INTEGER NOT NULL DEFAULT 0,
    validation_failure_count INTEGER NOT NULL DEFAULT 0,
    rate_limit_count INTEGER NOT NULL DEFAULT 0,
    p50_latency_ms REAL,
    p95_latency_ms REAL,
    consecutive_failures INTEGER NOT NULL DEFAULT 0,
    last_success_utc TEXT,
    last_failure_utc TEXT,
    circuit_state TEXT NOT NULL DEFAULT 'closed',
    cooldown_until_utc TEXT,
    updated_at_utc TEXT NOT NULL,
    PRIMARY KEY (provider_id, capability, asset_class, venue),
    FOREIGN KEY (provider_id) REFERENCES kv_providers (provider_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_discovery_sources (
    source_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    source_kind TEXT NOT NULL,
    official_url TEXT,
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0,1)),
    refresh_interval_seconds INTEGER,
    last_success_utc TEXT,
    next_due_utc TEXT,
    created_at_utc TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS kv_discovery_runs (
    discovery_run_id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_id TEXT NOT NULL,
    started_at_utc TEXT NOT NULL,
    completed_at_utc TEXT,
    status TEXT NOT NULL,
    source_timestamp TEXT,
    source_sha256 TEXT,
    rows_seen INTEGER NOT NULL DEFAULT 0,
    before_count INTEGER NOT NULL DEFAULT 0,
    after_count INTEGER NOT NULL DEFAULT 0,
    added_count INTEGER NOT NULL DEFAULT 0,
    removed_count INTEGER NOT NULL DEFAULT 0,
    changed_count INTEGER NOT NULL DEFAULT 0,
    parse_error_count INTEGER NOT NULL DEFAULT 0,
    error_summary TEXT,
    FOREIGN KEY (source_id) REFERENCES kv_discovery_sources (source_id) ON DELETE RESTRICT
);
CREATE TABLE IF NOT EXISTS kv_discovery_changes (
    discovery_change_id INTEGER PRIMARY KEY AUTOINCREMENT,
    discovery_run_id INTEGER NOT NULL,
    instrument_id INTEGER,
    change_type TEXT NOT NULL,
    old_symbol TEXT,
    new_symbol TEXT,
    old_name TEXT,
    new_name TEXT,
    old_venue TEXT,
    new_venue TEXT,
    details_json TEXT,
    created_at_utc TEXT NOT NULL,
    FOREIGN KEY (discovery_run_id) REFERENCES kv_discovery_runs (discovery_run_id) ON DELETE CASCADE,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE SET NULL
);
CREATE TABLE IF NOT EXISTS kv_futures_contracts (
    instrument_id INTEGER PRIMARY KEY,
    root_symbol TEXT NOT NULL,
    contract_symbol TEXT NOT NULL,
    exchange TEXT,
    month_code TEXT,
    contract_month INTEGER,
    contract_year INTEGER,
    expiration_date TEXT,
    contract_multiplier TEXT,
    tick_size TEXT,
    tick_value TEXT,
    session_calendar_id TEXT,
    is_continuous INTEGER NOT NULL DEFAULT 0 CHECK (is_continuous IN (0,1)),
    continuous_roll_rule TEXT,
    created_at_utc TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_futures_roll_map (
    roll_map_id INTEGER PRIMARY KEY AUTOINCREMENT,
    continuous_instrument_id INTEGER NOT NULL,
    contract_instrument_id INTEGER NOT NULL,
    effective_from_utc TEXT NOT NULL,
    effective_to_utc TEXT,
    roll_reason TEXT,
    created_at_utc TEXT NOT NULL,
    UNIQUE (continuous_instrument_id, contract_instrument_id, effective_from_utc),
    FOREIGN KEY (continuous_instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE,
    FOREIGN KEY (contract_instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_crypto_products (
    instrument_id INTEGER PRIMARY KEY,
    base_asset TEXT NOT NULL,
    quote_asset TEXT NOT NULL,
    venue TEXT,
    product_type TEXT NOT NULL,
    settlement_asset TEXT,
    status TEXT,
    price_precision INTEGER,
    size_precision INTEGER,
    min_order_size TEXT,
    contract_multiplier TEXT,
    expiration_date TEXT,
    created_at_utc TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_option_contracts (
    instrument_id INTEGER PRIMARY KEY,
    underlying_instrument_id INTEGER NOT NULL,
    option_type TEXT NOT NULL CHECK (option_type IN ('call','put')),
    strike TEXT NOT NULL,
    expiration_date TEXT NOT NULL,
    contract_multiplier TEXT,
    venue TEXT,
    created_at_utc TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE,
    FOREIGN KEY (underlying_instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_market_data_cache (
    cache_key TEXT PRIMARY KEY,
    instrument_id INTEGER NOT NULL,
    capability TEXT NOT NULL,
    interval_key TEXT NOT NULL DEFAULT '',
    adjustment_policy TEXT NOT NULL DEFAULT '',
    provider_id TEXT,
    provider_timestamp_utc TEXT,
    received_at_utc TEXT NOT NULL,
    delay_class TEXT,
    currency TEXT,
    payload_json TEXT NOT NULL,
    expires_at_utc TEXT NOT NULL,
    created_at_utc TEXT NOT NULL,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE,
    FOREIGN KEY (provider_id) REFERENCES kv_providers (provider_id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_kv_market_cache_expiry ON kv_market_data_cache (expires_at_utc);
CREATE TABLE IF NOT EXISTS kv_company_identity (
    instrument_id INTEGER PRIMARY KEY,
    cik TEXT,
    legal_name TEXT,
    sic TEXT,
    sic_description TEXT,
    fiscal_year_end TEXT,
    sec_entity_json TEXT,
    source_updated_utc TEXT,
    created_at_utc TEXT NOT NULL,
    updated_at_utc TEXT NOT NULL,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_fundamental_facts (
    fact_id INTEGER PRIMARY KEY AUTOINCREMENT,
    instrument_id INTEGER NOT NULL,
    taxonomy TEXT NOT NULL,
    concept TEXT NOT NULL,
    normalized_metric TEXT,
    unit TEXT NOT NULL,
    value_text TEXT NOT NULL,
    period_start TEXT NOT NULL DEFAULT '',
    period_end TEXT NOT NULL DEFAULT '',
    filed_date TEXT,
    accession_number TEXT NOT NULL DEFAULT '',
    source_id TEXT NOT NULL,
    source_timestamp_utc TEXT,
    created_at_utc TEXT NOT NULL,
    UNIQUE (instrument_id, taxonomy, concept, unit, period_start, period_end, accession_number, value_text),
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kv_maintenance_state (
    task_id TEXT PRIMARY KEY,
    last_started_utc TEXT,
    last_completed_utc TEXT,
    last_status TEXT,
    next_due_utc TEXT,
    last_error TEXT,
    updated_at_utc TEXT NOT NULL
)
)sql";

// Keyed by symbol and exchange instead of instrument_id and without foreign keys, so these rows
// neither need an instrument nor disappear with one. The index serves lookups of one provider's
// rows by retry time.
const std::string_view MIGRATION_3_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_company_logo_state (
    symbol TEXT NOT NULL,
    exchange TEXT NOT NULL DEFAULT '',
    provider_id TEXT NOT NULL,
    status TEXT NOT NULL,
    last_attempt_utc TEXT NOT NULL,
    last_success_utc TEXT,
    retry_after_utc TEXT,
    content_type TEXT,
    content_sha256 TEXT,
    error_code TEXT,
    updated_at_utc TEXT NOT NULL,
    PRIMARY KEY (symbol, exchange, provider_id)
);
CREATE INDEX IF NOT EXISTS idx_kv_company_logo_retry ON kv_company_logo_state (provider_id, retry_after_utc)
)sql";

// Holds one payload per provider, symbol and dataset, so a newer payload has to replace the older
// one. No foreign key ties it to kv_providers: deleting a provider leaves its entries here.
const std::string_view MIGRATION_4_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_analyst_cache (
    provider_id TEXT NOT NULL,
    symbol TEXT NOT NULL,
    dataset TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    provider_timestamp_utc TEXT,
    retrieved_at_utc TEXT NOT NULL,
    expires_at_utc TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'ok',
    PRIMARY KEY (provider_id, symbol, dataset)
);
CREATE INDEX IF NOT EXISTS idx_kv_analyst_cache_expiry ON kv_analyst_cache (provider_id, expires_at_utc)
)sql";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so on a table that already has these columns the
// statements fail with a duplicate-column error, which apply_version accepts for this version.
// logo_failure_count needs its default: SQLite refuses to add a NOT NULL column without a non-null
// one. Rows that already exist read as 0 there and as NULL in the other new columns.
const std::string_view MIGRATION_5_SQL = R"sql(
ALTER TABLE kv_instruments ADD COLUMN logo_source_id TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_lookup_identifier TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_source_url TEXT;
ALTER TABLE kv_instruments ADD COLUMN local_logo_path TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_content_sha256 TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_license_metadata TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_last_checked_utc TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_last_success_utc TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_next_refresh_utc TEXT;
ALTER TABLE kv_instruments ADD COLUMN logo_failure_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE kv_instruments ADD COLUMN logo_last_error TEXT;
CREATE INDEX IF NOT EXISTS idx_kv_instruments_logo_refresh ON kv_instruments (is_active, logo_next_refresh_utc);
CREATE TABLE IF NOT EXISTS kv_company_update_runs (
    update_run_id INTEGER PRIMARY KEY AUTOINCREMENT,
    update_kind TEXT NOT NULL,
    started_at_utc TEXT NOT NULL,
    completed_at_utc TEXT,
    status TEXT NOT NULL,
    before_count INTEGER NOT NULL DEFAULT 0,
    after_count INTEGER NOT NULL DEFAULT 0,
    added_count INTEGER NOT NULL DEFAULT 0,
    changed_count INTEGER NOT NULL DEFAULT 0,
    inactive_count INTEGER NOT NULL DEFAULT 0,
    alias_change_count INTEGER NOT NULL DEFAULT 0,
    logo_success_count INTEGER NOT NULL DEFAULT 0,
    logo_failure_count INTEGER NOT NULL DEFAULT 0,
    source_failure_count INTEGER NOT NULL DEFAULT 0,
    error_summary TEXT
);
CREATE INDEX IF NOT EXISTS idx_kv_company_update_runs_completed ON kv_company_update_runs (completed_at_utc DESC)
)sql";

// kv_last_quotes is keyed by the instrument alone, so it holds the latest quote and no history.
// last_price is NOT NULL, so an instrument without a price has no row instead of an empty one.
// Prices are text, while volumes are integers. The name index uses NOCASE and helps only
// comparisons with that collation, which folds ASCII letters and no others.
const std::string_view MIGRATION_6_SQL = R"sql(
ALTER TABLE kv_instruments ADD COLUMN mic_code TEXT;
ALTER TABLE kv_instruments ADD COLUMN sector TEXT;
ALTER TABLE kv_instruments ADD COLUMN industry TEXT;
ALTER TABLE kv_instruments ADD COLUMN website_domain TEXT;
CREATE INDEX IF NOT EXISTS idx_kv_instruments_name ON kv_instruments (security_name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_kv_instruments_cik ON kv_instruments (cik);
CREATE INDEX IF NOT EXISTS idx_kv_instruments_mic ON kv_instruments (mic_code, is_active);
CREATE INDEX IF NOT EXISTS idx_kv_provider_symbols_instrument ON kv_provider_symbols (instrument_id, provider_id, is_active);
CREATE TABLE IF NOT EXISTS kv_last_quotes (
    instrument_id INTEGER PRIMARY KEY,
    last_price TEXT NOT NULL,
    previous_close TEXT,
    volume INTEGER,
    currency TEXT NOT NULL DEFAULT 'USD',
    session_label TEXT,
    provider_id TEXT NOT NULL,
    provider_timestamp_utc TEXT,
    received_at_utc TEXT NOT NULL,
    delay_label TEXT NOT NULL,
    source_timezone TEXT NOT NULL DEFAULT 'UTC',
    day_low TEXT,
    day_high TEXT,
    fifty_two_week_low TEXT,
    fifty_two_week_high TEXT,
    average_volume INTEGER,
    market_cap TEXT,
    pre_market_price TEXT,
    pre_market_change TEXT,
    pre_market_change_percent TEXT,
    after_hours_price TEXT,
    after_hours_change TEXT,
    after_hours_change_percent TEXT,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_kv_last_quotes_received ON kv_last_quotes (received_at_utc DESC)
)sql";

// The key allows one row per instrument and source. When two instruments with a row from the same
// source are folded into one, only one of those rows can belong to the survivor. A source cannot
// be deleted while rows here name it, whereas deleting an instrument removes its rows.
const std::string_view MIGRATION_7_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_instrument_reference_sources (
    instrument_id INTEGER NOT NULL,
    source_id TEXT NOT NULL,
    source_symbol TEXT,
    source_name TEXT,
    source_exchange TEXT,
    source_snapshot_sha256 TEXT NOT NULL,
    source_retrieved_utc TEXT NOT NULL,
    PRIMARY KEY (instrument_id, source_id),
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE,
    FOREIGN KEY (source_id) REFERENCES kv_discovery_sources (source_id) ON DELETE RESTRICT
);
CREATE INDEX IF NOT EXISTS idx_kv_reference_source_symbol ON kv_instrument_reference_sources (source_id, source_symbol)
)sql";

// The defaults also apply to rows already in the table: existing provider symbols read as
// 'verified' and existing aliases get a boost of 0, but normalized_alias stays NULL until
// something fills it. The new index differs by one letter from idx_kv_provider_symbols_instrument
// of version 6, so both exist; with an identical name, IF NOT EXISTS would have skipped this one
// silently.
const std::string_view MIGRATION_8_SQL = R"sql(
ALTER TABLE kv_instruments ADD COLUMN instrument_subtype TEXT;
ALTER TABLE kv_instruments ADD COLUMN search_priority INTEGER NOT NULL DEFAULT 0;
ALTER TABLE kv_instruments ADD COLUMN metadata_source TEXT;
ALTER TABLE kv_instruments ADD COLUMN metadata_verified_utc TEXT;
ALTER TABLE kv_instrument_aliases ADD COLUMN normalized_alias TEXT;
ALTER TABLE kv_instrument_aliases ADD COLUMN ranking_boost INTEGER NOT NULL DEFAULT 0;
ALTER TABLE kv_instrument_aliases ADD COLUMN last_verified_utc TEXT;
ALTER TABLE kv_provider_symbols ADD COLUMN mapping_status TEXT NOT NULL DEFAULT 'verified';
ALTER TABLE kv_provider_symbols ADD COLUMN capabilities_json TEXT;
ALTER TABLE kv_provider_symbols ADD COLUMN verified_at_utc TEXT;
CREATE TABLE IF NOT EXISTS kv_instrument_capabilities (
    instrument_id INTEGER NOT NULL,
    capability TEXT NOT NULL,
    applicability TEXT NOT NULL CHECK (applicability IN ('applicable','not_applicable')),
    reason TEXT NOT NULL DEFAULT '',
    updated_at_utc TEXT NOT NULL,
    PRIMARY KEY (instrument_id, capability),
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_kv_provider_symbol_instrument ON kv_provider_symbols (instrument_id, provider_id, mapping_status)
)sql";

// Several sources can classify the same instrument side by side. asset_class is not part of the
// key, so a source that changes its answer for one evidence type must update its row and cannot
// add a second. is_active allows a claim to be retired without deleting it.
const std::string_view MIGRATION_9_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_instrument_classifications (
    instrument_id INTEGER NOT NULL,
    asset_class TEXT NOT NULL,
    instrument_subtype TEXT NOT NULL DEFAULT '',
    source_id TEXT NOT NULL,
    authority_level TEXT NOT NULL,
    evidence_type TEXT NOT NULL,
    evidence_value TEXT NOT NULL DEFAULT '',
    source_url TEXT NOT NULL DEFAULT '',
    verified_at_utc TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0,1)),
    PRIMARY KEY (instrument_id, source_id, evidence_type),
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_kv_instrument_classification_active ON kv_instrument_classifications (instrument_id, is_active, authority_level)
)sql";

// Answers per provider what kv_instrument_capabilities of version 8 answers for the instrument
// alone. The CHECK allows a third state here, 'unknown', so an undecided case can be recorded with
// its reason. Deleting either the provider or the instrument removes the row.
const std::string_view MIGRATION_10_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_provider_instrument_support (
    provider_id TEXT NOT NULL,
    instrument_id INTEGER NOT NULL,
    capability TEXT NOT NULL,
    support_status TEXT NOT NULL CHECK (support_status IN ('supported','unsupported','unknown')),
    reason TEXT NOT NULL DEFAULT '',
    mapping_source TEXT NOT NULL DEFAULT '',
    verified_at_utc TEXT NOT NULL,
    PRIMARY KEY (provider_id, instrument_id, capability),
    FOREIGN KEY (provider_id) REFERENCES kv_providers (provider_id) ON DELETE CASCADE,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_kv_provider_support_status ON kv_provider_instrument_support (provider_id, capability, support_status)
)sql";

// The updates need the two columns added just above them. They touch only rows still at 'unknown',
// so values that were already set survive if the script meets existing columns. Case does not
// matter: 'ADR' becomes operating_company and alternate_security, 'etf' becomes fund_vehicle and
// other, and 'closed_end_fund' becomes closed_end_fund and primary_common. A 'warrant' gets the
// role alternate_security, but its issuer type stays 'unknown'.
const std::string_view MIGRATION_11_SQL = R"sql(
ALTER TABLE kv_instruments ADD COLUMN issuer_entity_type TEXT NOT NULL DEFAULT 'unknown';
ALTER TABLE kv_instruments ADD COLUMN security_role TEXT NOT NULL DEFAULT 'unknown';
UPDATE kv_instruments SET issuer_entity_type = CASE
        WHEN lower(asset_class) = 'closed_end_fund' THEN 'closed_end_fund'
        WHEN lower(asset_class) IN ('etf', 'mutual_fund') THEN 'fund_vehicle'
        WHEN lower(asset_class) IN ('index', 'fx', 'crypto_spot', 'commodity_spot') THEN 'non_company_market_instrument'
        WHEN lower(asset_class) IN ('equity', 'stock', 'common_stock', 'preferred', 'adr', 'otc') THEN 'operating_company'
        ELSE 'unknown'
    END
    WHERE issuer_entity_type = 'unknown';
UPDATE kv_instruments SET security_role = CASE
        WHEN lower(asset_class) = 'closed_end_fund' THEN 'primary_common'
        WHEN lower(asset_class) IN ('preferred', 'warrant', 'right', 'unit', 'adr', 'etn') THEN 'alternate_security'
        WHEN lower(asset_class) IN ('equity', 'stock', 'common_stock') THEN 'primary_common'
        ELSE 'other'
    END
    WHERE security_role = 'unknown';
CREATE INDEX IF NOT EXISTS idx_kv_instruments_issuer_entity ON kv_instruments (issuer_entity_type, is_active)
)sql";

// The table has to exist before this version's post-step, which records its merges. With the old
// id as primary key an instrument can be merged away once, while a survivor may take in several.
// Both references are RESTRICT, so neither instrument row can be deleted while the record stands.
const std::string_view MIGRATION_12_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_instrument_identity_merges (
    old_instrument_id INTEGER PRIMARY KEY,
    survivor_instrument_id INTEGER NOT NULL,
    reason TEXT NOT NULL,
    merged_at_utc TEXT NOT NULL,
    FOREIGN KEY (old_instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE RESTRICT,
    FOREIGN KEY (survivor_instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE RESTRICT
)
)sql";

// The success columns are nullable and the status starts as 'never_run', so a row can exist before
// a subsource has ever succeeded. The last observed count has a column of its own and can differ
// from the last successful one. Deleting the source deletes its states.
const std::string_view MIGRATION_13_SQL = R"sql(
CREATE TABLE IF NOT EXISTS kv_discovery_subsource_state (
    source_id TEXT NOT NULL,
    subsource_id TEXT NOT NULL,
    last_success_count INTEGER,
    last_success_sha256 TEXT,
    last_success_utc TEXT,
    last_observed_count INTEGER,
    last_status TEXT NOT NULL DEFAULT 'never_run',
    last_error TEXT,
    updated_at_utc TEXT NOT NULL,
    PRIMARY KEY (source_id, subsource_id),
    FOREIGN KEY (source_id) REFERENCES kv_discovery_sources (source_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_kv_discovery_subsource_status ON kv_discovery_subsource_state (source_id, last_status, updated_at_utc)
)sql";

// Extends the table made by version 13, so the order of the two matters. Members are kept per
// source and subsource, so one instrument can be present in one list and missing from another. The
// uniqueness rule for identity evidence leaves out the instrument and the value: seeing the same
// symbol change again at the same venue, with the same evidence type, is a conflict and not a
// second row.
const std::string_view MIGRATION_14_SQL = R"sql(
ALTER TABLE kv_discovery_subsource_state ADD COLUMN last_success_symbol_set_sha256 TEXT;
ALTER TABLE kv_discovery_subsource_state ADD COLUMN last_observed_symbol_set_sha256 TEXT;
ALTER TABLE kv_discovery_subsource_state ADD COLUMN pending_missing_count INTEGER NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS kv_discovery_subsource_members (
    source_id TEXT NOT NULL,
    subsource_id TEXT NOT NULL,
    instrument_id INTEGER NOT NULL,
    state TEXT NOT NULL DEFAULT 'present',
    missing_observations INTEGER NOT NULL DEFAULT 0,
    pending_since_utc TEXT,
    last_present_utc TEXT,
    last_missing_utc TEXT,
    last_missing_source_sha256 TEXT,
    updated_at_utc TEXT NOT NULL,
    PRIMARY KEY (source_id, subsource_id, instrument_id),
    FOREIGN KEY (source_id) REFERENCES kv_discovery_sources (source_id) ON DELETE CASCADE,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_kv_discovery_members_state ON kv_discovery_subsource_members (source_id, subsource_id, state, missing_observations);
CREATE TABLE IF NOT EXISTS kv_instrument_identity_evidence (
    identity_evidence_id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_id TEXT NOT NULL,
    instrument_id INTEGER NOT NULL,
    old_symbol TEXT NOT NULL,
    new_symbol TEXT NOT NULL,
    venue TEXT NOT NULL,
    evidence_type TEXT NOT NULL,
    evidence_value TEXT NOT NULL,
    observed_at_utc TEXT NOT NULL,
    UNIQUE (source_id, old_symbol, new_symbol, venue, evidence_type),
    FOREIGN KEY (source_id) REFERENCES kv_discovery_sources (source_id) ON DELETE CASCADE,
    FOREIGN KEY (instrument_id) REFERENCES kv_instruments (instrument_id) ON DELETE CASCADE
)
)sql";

// The two- and three-letter prefix indexes: without them a prefix as common as "co" merges every
// "co..." term's documents before the first match comes back, tens of milliseconds per keystroke.
const std::string_view MIGRATION_15_SQL = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS kv_instrument_search_fts USING fts5(
    instrument_id UNINDEXED,
    normalized_text,
    source_kind UNINDEXED,
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3'
)
)sql";

const std::string_view MIGRATION_16_SQL = "";

// Version 1 has no script because SCHEMA creates it. A file that has passed a version never runs
// that script again, so a schema change needs a new version with its own case here. If the current
// version is raised without one, the exception stops the migration before the new number is
// recorded.
std::string_view migration_sql(int version) {
    switch (version) {
    case 2:
        return MIGRATION_2_SQL;
    case 3:
        return MIGRATION_3_SQL;
    case 4:
        return MIGRATION_4_SQL;
    case 5:
        return MIGRATION_5_SQL;
    case 6:
        return MIGRATION_6_SQL;
    case 7:
        return MIGRATION_7_SQL;
    case 8:
        return MIGRATION_8_SQL;
    case 9:
        return MIGRATION_9_SQL;
    case 10:
        return MIGRATION_10_SQL;
    case 11:
        return MIGRATION_11_SQL;
    case 12:
        return MIGRATION_12_SQL;
    case 13:
        return MIGRATION_13_SQL;
    case 14:
        return MIGRATION_14_SQL;
    case 15:
        return MIGRATION_15_SQL;
    case 16:
        return MIGRATION_16_SQL;
    default:
        throw std::invalid_argument("No migration for schema version " + std::to_string(version) + ".");
    }
}

namespace {

// A fixed ASCII set, so the result does not depend on the locale and a negative char is harmless,
// unlike with std::isspace.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Text made only of blanks gives an empty string: the first loop stops at the end and the second
// has nothing left to remove.
std::string trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && is_blank(s[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(s[end - 1])) {
        --end;
    }
    return std::string(s.substr(begin, end - begin));
}

// Changes only A to Z and leaves bytes of multi-byte characters alone.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Runs inside apply_version's open transaction, so a step must not begin or commit one. Whatever
// it changes is committed or lost together with the script and the version number.
void run_post_step(sqlite::Connection& connection, int version, const MigrationOptions& options) {
    switch (version) {
    case 12:
        // An empty root must stay an empty path, which the repair takes as no known test issues.
        // Passed through test_issues_file it would become a relative "resources" path and be
        // looked up in the working directory.
        repair_r8_discovery_duplicates(connection, options.resource_root.empty()
                                                       ? std::filesystem::path()
                                                       : test_issues_file(options.resource_root));
        break;
    case 15:
        // Fills the search table that this version's script has just created.
        rebuild_instrument_search_index(connection);
        break;
    case 16:
        // A file coming from version 14 or older has its index rebuilt twice in one open, once for
        // 15 and once here. A file already at 15 gets only this rebuild.
        rebuild_instrument_search_index(connection);
        // The table comes from version 2. Where it is absent, only the marker is skipped and the
        // rebuilt index still counts.
        if (connection.table_exists("kv_schema_meta")) {
            connection.execute("INSERT OR REPLACE INTO kv_schema_meta (key, value, updated_at_utc) "
                               "VALUES ('instrument_search_document_version', '2', CURRENT_TIMESTAMP)");
        }
        break;
    default:
        break;
    }
}

void apply_version(sqlite::Connection& connection, int version, const MigrationOptions& options) {
    // Takes the write lock at once, so the version's first write does not have to upgrade a read
    // transaction. Leaving by an exception skips the commit at the end.
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    std::size_t index = 0;
    for (const auto& statement : split_statements(migration_sql(version))) {
        try {
            connection.execute(statement);
        } catch (const sqlite::SqliteError& error) {
            // SQLite reports an existing column with its general error code, so only the message
            // text tells it apart from other errors. A failed ALTER TABLE undoes itself and leaves
            // the transaction usable, which is why the loop can go on.
            const bool duplicate_column =
                ascii_lower(error.what()).find("duplicate column name") != std::string::npos;
            // The column is already there, so the statement has nothing left to do. Any other
            // error, or this one in a version not on the list, ends the migration.
            if (!(duplicate_column && tolerates_duplicate_columns(version))) {
                throw;
            }
        }
        // Also called after a tolerated duplicate column, so an index names the same statement on
        // every file.
        if (options.after_statement) {
            options.after_statement(version, index);
        }
        ++index;
    }
    run_post_step(connection, version, options);
    // The post-step's index is the number of statements: version 12 has one statement, reported as
    // 0, and its repair is reported as 1. Versions without a post-step make this call too.
    if (options.after_statement) {
        options.after_statement(version, index);
    }
    // Written last but in the same transaction, so the number cannot be committed without the
    // changes it stands for. If version 13 fails, the file still says 12 and the next open starts
    // with 13.
    connection.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('schema_version', ?1)",
                       std::to_string(version));
    transaction.commit();
}

} // namespace

// Cuts at every semicolon without looking at quotes, comments or trigger bodies, so the scripts
// must not have one inside a statement. For "A; B;" the result is "A" and "B": blanks are trimmed
// and the empty piece after the last semicolon is dropped.
std::vector<std::string> split_statements(std::string_view sql) {
    std::vector<std::string> statements;
    std::size_t start = 0;
    // The bound includes the size itself: after a final semicolon start equals it, and one more
    // pass finds an empty piece and leaves the loop.
    while (start <= sql.size()) {
        const std::size_t end = sql.find(';', start);
        const std::string piece =
            trim(sql.substr(start, end == std::string_view::npos ? sql.npos : end - start));
        if (!piece.empty()) {
            statements.push_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return statements;
}

// Lists exactly the versions whose scripts add columns. A new script with ADD COLUMN belongs here
// if it has to get past columns that already exist.
bool tolerates_duplicate_columns(int version) {
    return version == 5 || version == 6 || version == 8 || version == 11 || version == 14;
}

// Only builds the path and does not look at the disk; a missing file is dealt with by the repair
// that reads it.
std::filesystem::path test_issues_file(const std::filesystem::path& resource_root) {
    return resource_root / "resources" / std::string(TEST_ISSUES_FILE_NAME);
}

// Expects the version that prepare_base_schema returned. The check for a newer file comes before
// any write of this function, and a file at the current version skips the loop altogether.
void apply_migrations(sqlite::Connection& connection, int existing_version, const MigrationOptions& options) {
    if (existing_version > CURRENT_SCHEMA_VERSION) {
        throw std::invalid_argument(std::string(NEWER_SCHEMA_MESSAGE));
    }
    for (int version = existing_version + 1; version <= CURRENT_SCHEMA_VERSION; ++version) {
        // A stored 0 or a negative number is possible, since read_schema_version accepts a sign.
        // Those steps are passed over because the base schema has already done the work of version
        // 1, and the real migrations begin at 2.
        if (version < 2) {
            continue;
        }
        apply_version(connection, version, options);
    }
}

// Needs the meta table, so the base schema has to be in place first. A missing row gives nullopt,
// which prepare_base_schema treats as a new file, while a row that cannot be read as a number
// throws and is never replaced by a default.
std::optional<int> read_schema_version(sqlite::Connection& connection) {
    const auto row = connection.query_one("SELECT value FROM meta WHERE key = 'schema_version'");
    if (!row) {
        return std::nullopt;
    }
    // Accepts what Python's int() accepts from our own writer: blanks around an optional sign and
    // ASCII digits.
    const std::string text = trim(row->text("value").value_or(""));
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars takes a minus but no plus, so the sign is removed by hand to accept both.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The second look at the sign is needed because from_chars would take the minus left in "--5"
    // or "+-5". The end check refuses trailing text such as "12a", and the error code covers text
    // without digits and numbers too large for an int.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-' || error != std::errc() ||
        end != digits.data() + digits.size()) {
        throw std::invalid_argument("Stored schema version is not a whole number.");
    }
    // value is never negative here, so negating it cannot overflow.
    return negative ? -value : value;
}

// Creates the tables before reading the version, since the read would fail on a new file without
// meta. Returns the version that is really stored, which for a new file is normally 1.
int prepare_base_schema(sqlite::Connection& connection) {
    for (const auto& statement : split_statements(SCHEMA)) {
        connection.execute(statement);
    }
    auto version = read_schema_version(connection);
    if (!version) {
        // OR IGNORE keeps a version that another connection has written since the read above.
        // Overwriting it with 1 would make an already migrated file run its migrations again.
        sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
        connection.execute("INSERT OR IGNORE INTO meta (key, value) VALUES ('schema_version', '1')");
        transaction.commit();
        // Another opener may have raced us to it; its value wins.
        version = read_schema_version(connection).value_or(1);
    }
    return *version;
}

// Does for a caller's own connection what the store's constructor does, in the same order: base
// schema, migrations, then the quote repair on the finished schema. Errors are not translated
// here, so a file from a newer build gives std::invalid_argument instead of the store's
// DataQualityError.
void migrate_database(sqlite::Connection& connection, const MigrationOptions& options) {
    apply_migrations(connection, prepare_base_schema(connection), options);
    repair_quote_placeholders_once(connection, core::system_utc_clock());
}

} // namespace kelvoro::historical_store
