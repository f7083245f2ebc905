/*
 * Fills an instrument database with built-in reference instruments, aliases and provider mappings,
 * then classifies the active rows and derives their Yahoo symbols. apply takes one of two paths,
 * chosen by the version mark in kv_schema_meta: a full seeding run, or a light pass that adds
 * missing name aliases and checks the search index. In the full run the steps hand data on through
 * the tables, each reading what earlier ones wrote, so their order matters. Each path works inside
 * one immediate transaction, and the index is rebuilt after the data it covers is in place.
 */
#include "app/instruments/reference_seeder.h"

#include "app/core/json.h"
#include "app/core/text.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/instruments/classification.h"
#include "app/market_data/provider_symbols.h"
#include "app/normalization/search_text.h"
#include "app/platform/paths.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::instruments {

namespace sqlite = historical_store::sqlite;

namespace {

// Written as the source of the seeded aliases and as metadata_source of the reference instruments,
// so their origin can be told from that of rows classified later.
constexpr std::string_view REFERENCE_SOURCE = "kelvoro_public_reference";

// The views point at string literals, which live as long as the program; a row built from
// temporary strings would dangle.
struct ReferenceInstrument {
    std::string_view symbol, name, asset_class, subtype, venue, currency;
    int priority;
    std::vector<std::string_view> aliases;
    // Pairs of provider id and the symbol that provider uses. Each id used here also stands in
    // PROVIDERS, so its provider row is inserted before the mapping.
    std::vector<std::pair<std::string_view, std::string_view>> mappings;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<ReferenceInstrument>& reference_instruments() {
    static const std::vector<ReferenceInstrument> rows = {
        {"^DJI",
         "Dow Jones Industrial Average",
         "index",
         "broad_market_index",
         "INDEX",
         "USD",
         100,
         {"DJIA", "Dow", "Dow 30", "Dow Jones"},
         {{"yahoo", "^DJI"}}},
        {"^GSPC",
         "S&P 500 Index",
         "index",
         "broad_market_index",
         "INDEX",
         "USD",
         100,
         {"S&P 500", "SP500", "SPX", "S&P500"},
         {{"yahoo", "^GSPC"}}},
        {"^IXIC",
         "Nasdaq Composite Index",
         "index",
         "broad_market_index",
         "INDEX",
         "USD",
         95,
         {"Nasdaq", "Nasdaq Composite"},
         {{"yahoo", "^IXIC"}}},
        {"XAU/USD",
         "Gold Spot / U.S. Dollar",
         "commodity_spot",
         "precious_metal_spot",
         "OTC SPOT",
         "USD",
         100,
         {"Gold", "Gold Spot", "XAU", "XAUUSD", "XAU/USD"},
         {{"twelve_data", "XAU/USD"}}},
        {"EUR/USD",
         "Euro / U.S. Dollar",
         "fx",
         "physical_currency_pair",
         "OTC FX",
         "USD",
         95,
         {"EURUSD", "EUR/USD", "Euro Dollar", "Euro / U.S. Dollar"},
         {{"twelve_data", "EUR/USD"}}},
        {"BTC/USD",
         "Bitcoin / U.S. Dollar",
         "crypto_spot",
         "crypto_spot_pair",
         "MULTI",
         "USD",
         90,
         {"Bitcoin", "BTC", "BTCUSD", "BTC-USD"},
         {{"coinbase", "BTC-USD"}, {"kraken", "XBTUSD"}, {"yahoo", "BTC-USD"}}},
    };
    return rows;
}

// An extra name for an instrument that this code looks up by symbol and venue but doesn't create.
// An entry whose instrument is absent is passed over and tried again on a later start.
struct NameAlias {
    std::string_view symbol, venue, alias, kind;
};
constexpr NameAlias NAME_ALIASES[] = {
    {"AAPL", "NASDAQ", "Apple", "company_name"},
    {"AAPL", "NASDAQ", "Apple Inc", "company_name"},
    {"MSFT", "NASDAQ", "Microsoft", "company_name"},
    {"MSFT", "NASDAQ", "Microsoft Corporation", "company_name"},
    {"BOE", "NYSE", "BlackRock Enhanced", "fund_name"},
    {"BOE", "NYSE", "BlackRock Enhanced Global Dividend Trust", "fund_name"},
};

// The reason is filled only where the capability does not apply.
struct Capability {
    std::string_view name, applicability, reason;
};
// Given to each reference instrument as capability rows. The applicable ones also go into the
// capabilities list of its provider mappings.
constexpr Capability DEFAULT_CAPABILITIES[] = {
    {"quote", "applicable", ""},
    {"historical", "applicable", ""},
    {"fundamentals", "not_applicable", "SEC corporate fundamentals do not apply to this instrument type."},
    {"news", "applicable", ""},
};

// Every provider id that the reference mappings and the Yahoo crosswalk write must be listed here,
// since apply creates the provider rows from this list.
constexpr std::string_view PROVIDERS[] = {"yahoo", "twelve_data", "coinbase", "kraken"};

// Stored classes, in lower case, that the name classifier may revise. Classes outside the set,
// such as index, fx and crypto_spot, keep what was seeded.
const std::set<std::string, std::less<>> SEMANTIC_CLASSES = {
    "adr", "etf", "etn", "unit", "right", "stock", "equity", "warrant", "preferred", "closed_end_fund"};
// Compared with the result of canonical_asset_class, not with the stored column. Indexes and otc
// rows get a Yahoo crosswalk although the name classifier leaves them alone, while currency pairs
// and crypto do not.
const std::set<std::string, std::less<>> CROSSWALK_CLASSES = {
    "adr",   "etf",    "etn",     "otc",       "unit",           "index",
    "right", "equity", "warrant", "preferred", "closed_end_fund"};

// A class missing from this map serves as its own subtype in shared_security_semantics.
const std::map<std::string, std::string, std::less<>> SUBTYPE_OF_CLASS = {
    {"equity", "common_stock"},
    {"etf", "exchange_traded_fund"},
    {"etn", "exchange_traded_note"},
    {"preferred", "preferred_stock"},
    {"adr", "depositary_share"},
    {"warrant", "warrant"},
    {"right", "right"},
    {"unit", "unit"},
    {"closed_end_fund", "closed_end_fund"},
};

// Sorted keys and fixed separators give the same text for the same value on each run, so repeated
// seeding does not alter the stored JSON. Array order is not touched by sort_keys; callers order
// their arrays themselves.
std::string seeded_json(const json::Value& value) {
    json::DumpOptions options;
    options.sort_keys = true;
    options.separators = std::pair<std::string, std::string>{", ", ": "};
    return json::dump(value, options);
}

// "twelve_data" becomes "Twelve Data". Only the letters a to z are raised, and only at the start
// of a word; other characters pass through unchanged.
std::string title_words(std::string_view id) {
    std::string out;
    bool start = true;
    for (char c : id) {
        if (c == '_') {
            out += ' ';
            start = true;
            continue;
        }
        if (start && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        out += c;
        start = false;
    }
    return out;
}

// A NULL column reads as empty text, so the classifying steps test for empty and need no separate
// NULL case.
std::string text_of(const sqlite::Row& row, std::string_view column) {
    return row.text(column).value_or("");
}

// Runs `write` under a savepoint; when it breaks a constraint (the new asset class would make the
// row equal to another in symbol and venue), runs `fallback`, which keeps the stored class.
void write_keeping_class_on_collision(sqlite::Connection& connection, const std::function<void()>& write,
                                      const std::function<void()>& fallback) {
    // The savepoint confines a failed write to this one row; the work done earlier in the
    // surrounding transaction stays.
    sqlite::Savepoint savepoint(connection, "seeder_row");
    try {
        write();
        savepoint.release();
        return;
    } catch (const sqlite::SqliteError& error) {
        // Only a constraint failure means a collision. Anything else, such as a full disk or a
        // locked database, must reach the caller instead of being hidden by the fallback.
        if (!error.is_constraint()) {
            throw;
        }
        savepoint.rollback();
    }
    // Runs after the rollback and outside the try block, so an error in the fallback itself leaves
    // the function and ends the seeding run.
    fallback();
}

// On a conflict the alias keeps its first source_id and created_at_utc, while the normalized text,
// boost and verification time are refreshed. A changed normalization or boost thus reaches stored
// aliases at the next full run.
void insert_alias(sqlite::Connection& c, std::int64_t instrument_id, std::string_view alias,
                  std::string_view venue, std::string_view kind, int boost) {
    c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, source_id, "
              "created_at_utc, normalized_alias, ranking_boost, last_verified_utc) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?6) "
              "ON CONFLICT (instrument_id, alias_symbol, venue, alias_kind) DO UPDATE SET "
              "normalized_alias = excluded.normalized_alias, ranking_boost = excluded.ranking_boost, "
              "last_verified_utc = excluded.last_verified_utc",
              instrument_id, alias, venue, kind, REFERENCE_SOURCE, REFERENCE_TIME,
              normalization::normalize_search_text(alias), boost);
}

// nullopt means that no usable version is recorded, and apply then takes the full seeding path.
std::optional<std::int64_t> read_mark(sqlite::Connection& c) {
    const auto row = c.query_one("SELECT value FROM kv_schema_meta WHERE key = ?1", REFERENCE_VERSION_KEY);
    if (!row) {
        return std::nullopt;
    }
    const std::string value = text::strip(row->text(std::size_t{0}).value_or(""));
    // Eighteen digits always fit in a long long, so stoll can't overflow below. The digit test
    // also refuses a sign, so "-1" counts as no mark.
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
        // An unreadable mark seeds again, which is safe: every seeding statement is repeatable.
        return std::nullopt;
    }
    return std::stoll(value);
}

// Writes each instrument first, because its aliases, mappings and capabilities need the
// instrument_id. All statements replace or update on conflict, so the function can run again on a
// store it has already seeded.
void seed_reference_instruments(sqlite::Connection& c) {
    const std::string metadata = seeded_json(json::Object{{"source", "Kelvoro public reference"}});
    json::Array applicable;
    for (const auto& capability : DEFAULT_CAPABILITIES) {
        if (capability.applicability == "applicable") {
            applicable.emplace_back(std::string(capability.name));
        }
    }
    // The table order would give quote, historical, news; sorting makes the stored list
    // historical, news, quote.
    std::sort(applicable.begin(), applicable.end(),
              [](const json::Value& a, const json::Value& b) { return a.as_string() < b.as_string(); });
    const std::string capabilities = seeded_json(json::Value(applicable));

    for (const auto& item : reference_instruments()) {
        // An existing row with the same symbol, venue and class is updated in part: security_type,
        // currency, is_active and the first-seen time stay as stored. A reference instrument that
        // was switched off is therefore not switched on again.
        c.execute(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
            "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, metadata_updated_utc, "
            "created_at_utc, updated_at_utc, instrument_subtype, search_priority, metadata_source, "
            "metadata_verified_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7, ?7, ?7, ?7, ?4, ?8, ?9, ?7) "
            "ON CONFLICT (canonical_symbol, primary_venue, asset_class) DO UPDATE SET "
            "security_name = excluded.security_name, instrument_subtype = excluded.instrument_subtype, "
            "search_priority = excluded.search_priority, metadata_source = excluded.metadata_source, "
            "metadata_verified_utc = excluded.metadata_verified_utc, updated_at_utc = "
            "excluded.updated_at_utc",
            item.symbol, item.name, item.asset_class, item.subtype, item.venue, item.currency, REFERENCE_TIME,
            item.priority, REFERENCE_SOURCE);
        // Reads the id back by the conflict key, because the insert may have updated an existing
        // row, in which case the last inserted row id would not name it. The row was just written,
        // so the result is dereferenced without a test.
        const std::int64_t id =
            *c.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = ?1 "
                         "AND primary_venue = ?2 AND asset_class = ?3",
                         item.symbol, item.venue, item.asset_class)
                 ->integer(std::size_t{0});
        for (const auto alias : item.aliases) {
            // Reference aliases get a boost of 50, above the 35 given to the name aliases.
            insert_alias(c, id, alias, item.venue, "reference_alias", 50);
        }
        for (const auto& [provider, symbol] : item.mappings) {
            // The status 'verified' doesn't start with 'derived_', so the statements in
            // yahoo_crosswalks that retire old derived mappings pass over these rows.
            c.execute(
                "INSERT OR REPLACE INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, "
                "provider_venue, product_type, is_active, first_seen_utc, last_seen_utc, metadata_json, "
                "mapping_status, capabilities_json, verified_at_utc) "
                "VALUES (?1, ?2, ?3, '', ?4, 1, ?5, ?5, ?6, 'verified', ?7, ?5)",
                provider, id, symbol, item.subtype, REFERENCE_TIME, metadata, capabilities);
        }
        for (const auto& capability : DEFAULT_CAPABILITIES) {
            c.execute("INSERT OR REPLACE INTO kv_instrument_capabilities (instrument_id, capability, "
                      "applicability, "
                      "reason, updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5)",
                      id, capability.name, capability.applicability, capability.reason, REFERENCE_TIME);
        }
    }
}

// The name aliases whose instrument has come into the store since the seeding run (a store that
// was empty then, filled later by the master or discovery): added once, never updated, so an
// every-start run writes nothing when all are in place.
void add_missing_name_aliases(sqlite::Connection& c) {
    for (const auto& alias : NAME_ALIASES) {
        // Symbol and venue can fit several rows, since asset class is also part of the key. An
        // active row is preferred, then the lowest id, so the choice is the same on each run.
        const auto row =
            c.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = ?1 AND "
                        "primary_venue = ?2 ORDER BY is_active DESC, instrument_id LIMIT 1",
                        alias.symbol, alias.venue);
        if (row) {
            // The boost of 35 repeats the one in seed_name_aliases; change both together, or an
            // alias would rank differently depending on which path added it.
            c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                      "source_id, created_at_utc, normalized_alias, ranking_boost, last_verified_utc) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 35, ?6) "
                      "ON CONFLICT (instrument_id, alias_symbol, venue, alias_kind) DO NOTHING",
                      *row->integer(std::size_t{0}), alias.alias, alias.venue, alias.kind, REFERENCE_SOURCE,
                      REFERENCE_TIME, normalization::normalize_search_text(alias.alias));
        }
    }
}

// The full-run counterpart of add_missing_name_aliases: it picks the instrument in the same way
// but goes through insert_alias, so aliases already stored are refreshed too.
void seed_name_aliases(sqlite::Connection& c) {
    for (const auto& alias : NAME_ALIASES) {
        const auto row =
            c.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = ?1 AND "
                        "primary_venue = ?2 ORDER BY is_active DESC, instrument_id LIMIT 1",
                        alias.symbol, alias.venue);
        if (row) {
            insert_alias(c, *row->integer(std::size_t{0}), alias.alias, alias.venue, alias.kind, 35);
        }
    }
}

// Runs before the classifying steps, which read only active rows, so a placeholder switched off
// here is neither classified nor given a Yahoo crosswalk.
void filter_placeholders(sqlite::Connection& c) {
    for (const auto& row :
         c.query("SELECT instrument_id, canonical_symbol FROM kv_instruments WHERE is_active = 1 "
                 "ORDER BY instrument_id")) {
        if (!market_data::is_placeholder_symbol(row.text("canonical_symbol"))) {
            continue;
        }
        const std::int64_t id = *row.integer("instrument_id");
        // The row is switched off rather than deleted, so its id and the rows that refer to it
        // remain. metadata_source records why it is inactive.
        c.execute("UPDATE kv_instruments SET is_active = 0, metadata_source = 'source_placeholder_filtered', "
                  "metadata_verified_utc = ?2, updated_at_utc = ?2 WHERE instrument_id = ?1",
                  id, REFERENCE_TIME);
        // Covers the mappings of all providers, so none stays active for an instrument that is
        // not.
        c.execute("UPDATE kv_provider_symbols SET is_active = 0 WHERE instrument_id = ?1", id);
    }
}

// Each classifying step runs this query anew and so sees the columns the step before it wrote.
// authoritative_classifications cuts the text at " ORDER BY" and appends a condition, so the WHERE
// clause must stay last before the ordering.
constexpr std::string_view ACTIVE_ROWS =
    "SELECT instrument_id, canonical_symbol, security_name, asset_class, security_type, instrument_subtype, "
    "issuer_entity_type, cik FROM kv_instruments WHERE is_active = 1 ORDER BY instrument_id";

// Reclassifies securities from their official names and resets the issuer type and role of changed
// rows. It has to run before authoritative_classifications and entity_defaults, which fill those
// two columns again.
void shared_security_semantics(sqlite::Connection& c) {
    for (const auto& row : c.query(ACTIVE_ROWS)) {
        const std::string stored_class = text::ascii_lower(text_of(row, "asset_class"));
        if (!SEMANTIC_CLASSES.contains(stored_class)) {
            continue;
        }
        // The second argument carries over that the row is stored as an ETF, which the name alone
        // may not show.
        const auto result = classify_official_security(text_of(row, "security_name"), stored_class == "etf");
        const auto subtype = SUBTYPE_OF_CLASS.find(result.asset_class);
        const std::string new_subtype =
            subtype == SUBTYPE_OF_CLASS.end() ? result.asset_class : subtype->second;
        // Rows that already agree are skipped, which keeps their issuer type, role and metadata
        // source from being reset for nothing.
        if (stored_class == result.asset_class && row.text("security_type") == result.security_type &&
            row.text("instrument_subtype") == new_subtype) {
            continue;
        }
        const std::int64_t id = *row.integer("instrument_id");
        // Numbered parameters let both forms of the statement share one argument list: without the
        // class, ?2 is unused and ?3 to ?5 keep their meaning. The issuer type and role become
        // 'unknown' because they were derived from the old classification.
        const auto update = [&](bool with_class) {
            c.execute(std::string("UPDATE kv_instruments SET ") + (with_class ? "asset_class = ?2, " : "") +
                          "security_type = ?3, instrument_subtype = ?4, issuer_entity_type = 'unknown', "
                          "security_role = 'unknown', metadata_source = 'shared_official_classifier', "
                          "metadata_verified_utc = ?5, updated_at_utc = ?5 WHERE instrument_id = ?1",
                      id, result.asset_class, result.security_type, new_subtype, REFERENCE_TIME);
        };
        write_keeping_class_on_collision(
            c, [&] { update(true); }, [&] { update(false); });
    }
}

// Has to follow shared_security_semantics, which would otherwise overwrite the subtype set here.
// The asset class is left alone; later steps receive the new subtype as one of their inputs.
void closed_end_fund_look(sqlite::Connection& c) {
    for (const auto& row : c.query(ACTIVE_ROWS)) {
        if (!_looks_like_closed_end_fund(text_of(row, "security_name"), text_of(row, "security_type"))) {
            continue;
        }
        // MAX only raises the priority: a stored 10 becomes 40, and a stored 95 stays 95.
        c.execute("UPDATE kv_instruments SET instrument_subtype = 'closed_end_fund', "
                  "search_priority = MAX(search_priority, 40), "
                  "metadata_source = 'official_listing_name_classification', metadata_verified_utc = ?2 "
                  "WHERE instrument_id = ?1",
                  *row.integer("instrument_id"), REFERENCE_TIME);
    }
}

// A missing key or a value that isn't a string throws, which ends the whole run before its commit.
// An empty string is accepted.
std::string required_text(const json::Object& record, std::string_view key) {
    const json::Value* value = record.find(key);
    if (value == nullptr || !value->is_string()) {
        throw std::invalid_argument("classification record without " + std::string(key));
    }
    return value->as_string();
}

// A missing key and a value of another type both come back as empty text, which the caller
// replaces with a default.
std::string optional_text(const json::Object& record, std::string_view key) {
    const json::Value* value = record.find(key);
    return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// Applies issuer classifications from a JSON file to the active instruments with the same CIK. The
// file describes the issuer, so the class and role of each security are worked out row by row.
// Runs before entity_defaults, which mainly fills in issuers that are still unknown.
void authoritative_classifications(sqlite::Connection& c, const std::filesystem::path& file) {
    std::error_code ec;
    // The file is optional: without it the rows keep their present values. The error_code overload
    // does not throw, so a path that can't be examined also counts as absent.
    if (!std::filesystem::exists(file, ec)) {
        return;
    }
    std::ifstream in(file, std::ios::binary);
    // A file that exists but can't be opened is an error, unlike a missing one. Going on would
    // record the seeding as done without its classifications.
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const json::Value document = json::parse(bytes);
    if (!document.is_object()) {
        throw std::invalid_argument("classification file is not a JSON object");
    }
    const json::Value* records = document.find("classifications");
    if (records == nullptr) {
        return;
    }
    for (const auto& item : records->as_array()) {
        const json::Object& record = item.as_object();
        // The CIK may be written as a string or as a number. For a number its source text is
        // taken, so no numeric conversion takes place; a record without either is skipped.
        std::string cik;
        if (const json::Value* value = record.find("cik")) {
            if (value->is_string()) {
                cik = value->as_string();
            } else if (value->is_number()) {
                cik = value->as_number().text;
            }
        }
        cik = text::strip(cik);
        if (cik.empty()) {
            continue;
        }
        // Pads with zeros to the ten digits the lookup expects: "12345" gets five zeros and
        // becomes "0000012345". The size test also keeps 10 - cik.size() from wrapping round for
        // longer text.
        if (cik.size() < 10) {
            cik.insert(0, 10 - cik.size(), '0');
        }
        // In this file asset_class describes the issuer, so it is used as the issuer type and not
        // as the class of the single securities.
        std::string issuer = optional_text(record, "asset_class");
        if (issuer.empty()) {
            issuer = std::string(ISSUER_UNKNOWN);
        }
        std::string record_subtype = optional_text(record, "instrument_subtype");
        if (record_subtype.empty()) {
            record_subtype = issuer;
        }
        // Read before the lookup, so a record that lacks one of these fields stops the run even
        // when no stored instrument has its CIK.
        const std::string source_id = required_text(record, "source_id");
        const std::string source_url = required_text(record, "source_url");
        const std::string verified = required_text(record, "verified_at_utc");
        const json::Value* forms = record.find("evidence_forms");
        // Records without evidence forms store an empty JSON array rather than NULL.
        const std::string evidence = seeded_json(forms != nullptr ? *forms : json::Value(json::Array{}));

        // One issuer can have several listed securities, for example common and preferred shares,
        // and each matching row is classified on its own. The ordering is cut off and added again
        // after the CIK condition, as SQL requires.
        for (const auto& row : c.query(std::string(ACTIVE_ROWS.substr(0, ACTIVE_ROWS.find(" ORDER BY"))) +
                                           " AND cik = ?1 ORDER BY instrument_id",
                                       cik)) {
            const std::int64_t id = *row.integer("instrument_id");
            std::string stored_class = text_of(row, "asset_class");
            if (stored_class.empty()) {
                stored_class = std::string(ISSUER_UNKNOWN);
            }
            const std::string subtype = text_of(row, "instrument_subtype");
            const std::string security_type = text_of(row, "security_type");
            const std::string name = text_of(row, "security_name");
            const std::string role = classify_security_role(stored_class, subtype, security_type,
                                                            text_of(row, "canonical_symbol"), name, issuer);
            // The more specific subtype is preferred, with the security type standing in when it
            // is empty. If both are empty, each branch below that needs a subtype supplies its own
            // default.
            const std::string stored_subtype = !subtype.empty() ? subtype : security_type;
            std::string new_class, new_subtype;
            // Only the primary common share of a closed-end fund becomes a closed_end_fund itself.
            // A preferred share of the same fund stays preferred and keeps its stored subtype, for
            // example preferred_stock, and any other security goes through canonical_asset_class.
            if (issuer == ISSUER_CLOSED_END_FUND && role == ROLE_PRIMARY_COMMON) {
                new_class = new_subtype = "closed_end_fund";
            } else if (issuer == ISSUER_CLOSED_END_FUND && role == ROLE_PREFERRED_SECURITY) {
                new_class = "preferred";
                new_subtype = !stored_subtype.empty() ? stored_subtype : "preferred_security";
            } else {
                new_class = canonical_asset_class(stored_class, subtype, security_type, name);
                new_subtype = !stored_subtype.empty() ? stored_subtype : new_class;
            }
            // Stores the file's statement about the issuer together with its evidence. The class
            // worked out for this security goes into kv_instruments below, so the two tables can
            // rightly differ for one instrument.
            c.execute(
                "INSERT OR REPLACE INTO kv_instrument_classifications (instrument_id, asset_class, "
                "instrument_subtype, source_id, authority_level, evidence_type, evidence_value, source_url, "
                "verified_at_utc, is_active) VALUES (?1, ?2, ?3, ?4, 'official', 'sec_form_history', ?5, ?6, "
                "?7, 1)",
                id, issuer, record_subtype, source_id, evidence, source_url, verified);
            // metadata_source and the verification time come from the record, so the row shows
            // which source classified it.
            const auto update = [&](bool with_class) {
                c.execute(std::string("UPDATE kv_instruments SET ") +
                              (with_class ? "asset_class = ?2, " : "") +
                              "instrument_subtype = ?3, issuer_entity_type = ?4, security_role = ?5, "
                              "metadata_source = ?6, metadata_verified_utc = ?7, updated_at_utc = ?7 "
                              "WHERE instrument_id = ?1",
                          id, new_class, new_subtype, issuer, role, source_id, verified);
            };
            write_keeping_class_on_collision(
                c, [&] { update(true); }, [&] { update(false); });
        }
    }
}

// Completes issuer type and role for the active rows, including those no file record covered.
// Comes after authoritative_classifications, so that an issuer type found there is already in
// place and is normally kept.
void entity_defaults(sqlite::Connection& c) {
    for (const auto& row : c.query(ACTIVE_ROWS)) {
        const std::string name = text_of(row, "security_name");
        const std::string subtype = text_of(row, "instrument_subtype");
        const std::string security_type = text_of(row, "security_type");
        const std::string asset_class =
            canonical_asset_class(text_of(row, "asset_class"), subtype, security_type, name);
        std::string issuer = text_of(row, "issuer_entity_type");
        if (issuer.empty()) {
            issuer = std::string(ISSUER_UNKNOWN);
        }
        // Units are derived again even when an issuer type is stored. The inner test keeps a known
        // type from being replaced by unknown, so a unit whose name tells nothing keeps what it
        // had.
        if (issuer == ISSUER_UNKNOWN || asset_class == ASSET_UNIT) {
            const std::string derived = default_issuer_entity_type(asset_class, name);
            if (derived != ISSUER_UNKNOWN || issuer == ISSUER_UNKNOWN) {
                issuer = derived;
            }
        }
        // Computed last because the role depends on the issuer type settled just above.
        const std::string role = classify_security_role(asset_class, subtype, security_type,
                                                        text_of(row, "canonical_symbol"), name, issuer);
        const std::int64_t id = *row.integer("instrument_id");
        // Leaves metadata_source and metadata_verified_utc alone, so a row still names the step or
        // file that classified it.
        const auto update = [&](bool with_class) {
            c.execute(std::string("UPDATE kv_instruments SET ") + (with_class ? "asset_class = ?2, " : "") +
                          "issuer_entity_type = ?3, security_role = ?4, updated_at_utc = ?5 WHERE "
                          "instrument_id = ?1",
                      id, asset_class, issuer, role, REFERENCE_TIME);
        };
        write_keeping_class_on_collision(
            c, [&] { update(true); }, [&] { update(false); });
    }
}

// Derives a Yahoo symbol for each active instrument of a listed class and records whether Yahoo
// supports it. It runs last of the data steps because it needs the final classes, the seeded
// aliases and the verified mappings.
void yahoo_crosswalks(sqlite::Connection& c) {
    // All aliases are loaded in one pass and grouped by instrument, which spares a query per
    // instrument. They keep the order of alias_id, so the derivation gets the same input order on
    // each run.
    std::map<std::int64_t, market_data::SymbolAliases> aliases;
    for (const auto& row : c.query(
             "SELECT instrument_id, alias_symbol, alias_kind FROM kv_instrument_aliases ORDER BY alias_id")) {
        aliases[*row.integer("instrument_id")].emplace_back(text_of(row, "alias_symbol"),
                                                            text_of(row, "alias_kind"));
    }
    const std::string capabilities = seeded_json(json::Array{"candles", "historical", "quote"});
    const market_data::SymbolAliases none;
    for (const auto& row : c.query(ACTIVE_ROWS)) {
        const std::string asset_class =
            canonical_asset_class(text_of(row, "asset_class"), text_of(row, "instrument_subtype"),
                                  text_of(row, "security_type"), text_of(row, "security_name"));
        if (!CROSSWALK_CLASSES.contains(asset_class)) {
            continue;
        }
        const std::int64_t id = *row.integer("instrument_id");
        const std::string symbol = text_of(row, "canonical_symbol");
        const auto found = aliases.find(id);
        // An instrument without aliases gets the shared empty list, and its symbol is then derived
        // from the canonical symbol alone.
        const auto decision =
            market_data::derive_yahoo_provider_symbol(symbol, found == aliases.end() ? none : found->second);
        std::string status = decision.status;
        std::string reason = decision.reason;
        // A mapping row is written only when the Yahoo symbol differs from the canonical one. An
        // equal symbol is still recorded in the support rows below.
        if (decision.supported() && *decision.provider_symbol != symbol) {
            const auto holder =
                c.query_one("SELECT instrument_id FROM kv_provider_symbols WHERE provider_id = 'yahoo' "
                            "AND provider_symbol = ?1 AND is_active = 1 ORDER BY instrument_id LIMIT 1",
                            *decision.provider_symbol);
            // A provider symbol may stand for one instrument only, and the present active holder
            // keeps it. Rows come in id order, so when two instruments derive the same free
            // symbol, the lower id gets it and the later one is marked as a collision. Finding its
            // own id is no collision, which lets a repeated run succeed.
            if (holder && *holder->integer(std::size_t{0}) != id) {
                status = "unsupported";
                reason = "provider_symbol_collision";
            } else {
                // Retires this instrument's earlier derived symbols so that one derived symbol
                // stays active. substr compares the eight characters of 'derived_' literally,
                // whereas LIKE would treat the underscore as a wildcard.
                c.execute("UPDATE kv_provider_symbols SET is_active = 0 WHERE provider_id = 'yahoo' AND "
                          "instrument_id = ?1 AND substr(mapping_status, 1, 8) = 'derived_' AND "
                          "provider_symbol <> ?2",
                          id, *decision.provider_symbol);
                json::Array evidence;
                for (const auto& alias : decision.evidence_aliases) {
                    evidence.emplace_back(alias);
                }
                // Keeps the inputs of the derivation beside the mapping, so that a maintainer can
                // see which aliases led to it.
                const std::string metadata =
                    seeded_json(json::Object{{"canonical_symbol", symbol},
                                             {"evidence_aliases", json::Value(evidence)},
                                             {"mapping_source", decision.mapping_source}});
                c.execute(
                    "INSERT OR REPLACE INTO kv_provider_symbols (provider_id, instrument_id, "
                    "provider_symbol, "
                    "provider_venue, product_type, is_active, first_seen_utc, last_seen_utc, metadata_json, "
                    "mapping_status, capabilities_json, verified_at_utc) VALUES ('yahoo', ?1, ?2, '', ?3, 1, "
                    "?4, ?4, ?5, 'derived_official_aliases', ?6, ?4)",
                    id, *decision.provider_symbol, asset_class, REFERENCE_TIME, metadata, capabilities);
            }
        }
        // Tests the local status, not decision.status, so a collision found above also retires the
        // mappings derived in earlier runs.
        if (status != market_data::STATUS_SUPPORTED) {
            c.execute("UPDATE kv_provider_symbols SET is_active = 0 WHERE provider_id = 'yahoo' AND "
                      "instrument_id = ?1 "
                      "AND substr(mapping_status, 1, 8) = 'derived_'",
                      id);
        }
        // Written for unsupported instruments too, with the reason, so that a missing Yahoo symbol
        // can be told from an instrument that was never examined. The three capabilities share one
        // status.
        for (const std::string_view capability : {"quote", "historical", "candles"}) {
            c.execute("INSERT OR REPLACE INTO kv_provider_instrument_support (provider_id, instrument_id, "
                      "capability, "
                      "support_status, reason, mapping_source, verified_at_utc) VALUES ('yahoo', ?1, ?2, ?3, "
                      "?4, ?5, ?6)",
                      id, capability, status, reason, decision.mapping_source, REFERENCE_TIME);
        }
    }
}

// A missing row and a NULL value both come back as nullopt, which apply treats as a reason to
// rebuild.
std::optional<std::string> stored_fingerprint(sqlite::Connection& c) {
    const auto row = c.query_one("SELECT value FROM kv_schema_meta WHERE key = ?1", SEARCH_FINGERPRINT_KEY);
    return row ? row->text(std::size_t{0}) : std::nullopt;
}

// The fingerprint is taken after the rebuild, so it covers the marker and documents the rebuild
// left; without one (a table the rebuild needs is missing) a stale one is removed.
void rebuild_search_index(sqlite::Connection& c) {
    historical_store::rebuild_instrument_search_index(c);
    const std::optional<std::string> fingerprint = historical_store::instrument_search_fingerprint(c);
    if (fingerprint) {
        c.execute(
            "INSERT INTO kv_schema_meta (key, value, updated_at_utc) VALUES (?1, ?2, ?3) ON CONFLICT (key) "
            "DO UPDATE SET value = excluded.value, updated_at_utc = excluded.updated_at_utc",
            SEARCH_FINGERPRINT_KEY, *fingerprint, REFERENCE_TIME);
        // Stored together with the fingerprint it belongs to, so that the next start can confirm
        // unchanged sources without computing the fingerprint again.
        historical_store::record_instrument_search_sources(c, *fingerprint);
    } else {
        c.execute("DELETE FROM kv_schema_meta WHERE key = ?1", SEARCH_FINGERPRINT_KEY);
    }
}

} // namespace

// Only stores its settings; the database is first touched in apply. Without a classification file
// the one under the application's resources directory is used.
InstrumentReferenceSeeder::InstrumentReferenceSeeder(std::filesystem::path database,
                                                     std::optional<std::filesystem::path> classification_file,
                                                     historical_store::ConnectionLender lender)
    : _database(std::move(database)),
      _classification_file(classification_file ? std::move(*classification_file)
                                               : platform::application_resource_root() / "resources" /
                                                     std::string(CLASSIFICATION_FILENAME)),
      _lender(std::move(lender)) {}

// Returns the number of row changes made by a full seeding run. The light path returns 0 even when
// it adds aliases or rebuilds the index, so _rebuilt is what tells about the index.
std::int64_t InstrumentReferenceSeeder::apply() {
    sqlite::OpenOptions options;
    options.busy_timeout_ms = 15000;
    // Seeding expects a store that already exists; a wrong path must not leave a new empty
    // database behind.
    options.create = false;
    historical_store::ConnectionLease lease(_lender, _database, options);
    sqlite::Connection& c = lease.connection();

    // Cleared before any work, so a run that throws doesn't keep the result of an earlier one.
    _rebuilt = false;
    const auto mark = read_mark(c);
    // A mark above REFERENCE_VERSION also takes the light path, so a store seeded with a higher
    // version is not overwritten with this older data.
    if (mark && *mark >= REFERENCE_VERSION) {
        // Its own transaction, so readers never see a half-rebuilt index.
        sqlite::Transaction transaction(c, sqlite::TransactionKind::immediate);
        // Has to come before the index checks: a newly added alias changes what the index covers,
        // and checking first would miss it until the next start.
        add_missing_name_aliases(c);
        // A full rebuild reads every instrument, alias and document (most of the start-up time
        // on a large store); the fingerprint costs one pass over the instruments and aliases, and
        // the sources key, when no row it reads changed since it was taken, none.
        const std::optional<std::string> stored = stored_fingerprint(c);
        bool rebuild = false;
        // The cheap sources test runs first, and the fingerprint is computed only when it can't
        // vouch for the stored one.
        if (!stored || !historical_store::instrument_search_sources_unchanged(c, *stored)) {
            const std::optional<std::string> fingerprint = historical_store::instrument_search_fingerprint(c);
            // No fingerprint at all forces a rebuild, which also removes a stale stored value. A
            // missing stored fingerprint differs from a computed one and so leads to a rebuild
            // too.
            rebuild = !fingerprint || fingerprint != stored;
            if (rebuild) {
                rebuild_search_index(c);
            } else {
                // The sources changed but the content did not, so it is enough to record the new
                // sources, and the next start can take the short way again.
                historical_store::record_instrument_search_sources(c, *fingerprint);
            }
        }
        if (!rebuild) {
            historical_store::ensure_instrument_rows_token(c);
        }
        transaction.commit();
        // Set only after the commit, so it never reports a rebuild that was not saved.
        _rebuilt = rebuild;
        return 0;
    }

    // An immediate transaction takes the write lock at the start, so no other writer can change
    // the rows between the steps. Readers see either the old store or the fully seeded one.
    sqlite::Transaction transaction(c, sqlite::TransactionKind::immediate);
    // The counter belongs to the connection, which may be lent and already used, so only the
    // difference from this point counts as the work of this run.
    const std::int64_t before = c.total_changes();
    for (const auto provider : PROVIDERS) {
        // OR IGNORE leaves existing provider rows as they are, including a changed display name or
        // enablement state.
        c.execute("INSERT OR IGNORE INTO kv_providers (provider_id, display_name, provider_class, "
                  "enablement_state, "
                  "requires_credentials, terms_review_state, created_at_utc, updated_at_utc) "
                  "VALUES (?1, ?2, 'reference_mapping', 'runtime_controlled', 0, 'reviewed', ?3, ?3)",
                  provider, title_words(provider), REFERENCE_TIME);
    }
    // The order from here on is fixed: instruments before the aliases that need their ids,
    // placeholders switched off before classification, name-based classes before the file's
    // records, defaults for what is still open, and the Yahoo symbols last.
    seed_reference_instruments(c);
    seed_name_aliases(c);
    filter_placeholders(c);
    shared_security_semantics(c);
    closed_end_fund_look(c);
    authoritative_classifications(c, _classification_file);
    entity_defaults(c);
    yahoo_crosswalks(c);
    // The mark is saved in the same transaction as the data. A failure in any step leaves the old
    // mark, and the next start seeds again.
    c.execute(
        "INSERT INTO kv_schema_meta (key, value, updated_at_utc) VALUES (?1, ?2, ?3) ON CONFLICT (key) DO "
        "UPDATE SET value = excluded.value, updated_at_utc = excluded.updated_at_utc",
        REFERENCE_VERSION_KEY, std::to_string(REFERENCE_VERSION), REFERENCE_TIME);
    c.execute("CREATE INDEX IF NOT EXISTS idx_kv_instrument_name_search ON kv_instruments (security_name, "
              "is_active, "
              "search_priority)");
    c.execute("CREATE INDEX IF NOT EXISTS idx_kv_alias_normalized_search ON kv_instrument_aliases "
              "(normalized_alias, "
              "ranking_boost)");
    // Taken before the rebuild, so the returned count leaves out the rows written for the search
    // index.
    const std::int64_t result = c.total_changes() - before;
    // Placed after all data steps, because the index and its fingerprint must cover the final
    // names, aliases and classes. It is still inside the transaction, so data and index become
    // visible together.
    rebuild_search_index(c);
    transaction.commit();
    _rebuilt = true;
    return result;
}

} // namespace kelvoro::instruments
