#include "app/historical_store/search_index.h"

#include "app/core/text.h"
#include "app/historical_store/migrations.h"
#include "app/normalization/alias_kinds.h"
#include "app/normalization/search_text.h"
#include "app/product.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using Document = std::tuple<std::int64_t, std::string, std::string>; // id, text, source kind

// The search table as version 15 laid it down before it had its prefix indexes, every blank
// removed and lower-cased: stores made by earlier builds hold exactly this.
constexpr std::string_view SEARCH_TABLE_WITHOUT_PREFIXES =
    "createvirtualtablekv_instrument_search_ftsusingfts5(instrument_idunindexed,normalized_text,"
    "source_kindunindexed,tokenize='unicode61remove_diacritics2')";

std::string without_blanks_lower(std::string_view sql) {
    std::string out;
    std::copy_if(sql.begin(), sql.end(), std::back_inserter(out),
                 [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
    return text::ascii_lower(out);
}

std::optional<std::string> search_table_sql(sqlite::Connection& connection) {
    sqlite::Statement table = connection.prepare(
        "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'kv_instrument_search_fts'");
    if (table.step() && table.column_type(0) == sqlite::ColumnType::text) {
        return table.column_text(0);
    }
    return std::nullopt;
}

bool has_columns(const std::vector<std::string>& columns, std::initializer_list<std::string_view> wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](std::string_view name) {
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    });
}

// The ids as a JSON array, so one statement can select them through json_each whatever their number.
std::string id_array(const std::vector<std::int64_t>& ids) {
    std::string json = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            json += ',';
        }
        json += std::to_string(ids[i]);
    }
    json += ']';
    return json;
}

void add_documents(std::vector<Document>& documents, std::int64_t instrument_id, std::string_view text,
                   std::string_view source_prefix) {
    for (normalization::SearchVariant& variant : normalization::indexed_search_variants(text)) {
        std::string kind(source_prefix);
        kind += variant.variant_kind;
        documents.emplace_back(instrument_id, std::move(variant.text), std::move(kind));
    }
}

// Orders a stored row's (id, text, kind) against a wanted document without copying the texts.
bool before(const Document& document, std::int64_t id, std::string_view text, std::string_view kind) {
    const auto& [document_id, document_text, document_kind] = document;
    if (document_id != id) {
        return document_id < id;
    }
    if (const int order = std::string_view(document_text).compare(text); order != 0) {
        return order < 0;
    }
    return std::string_view(document_kind) < kind;
}

// Rowid bits, high to low: inactive (1), not common stock (1), 2047 - priority (12),
// 2^32 - 1 - id (32), alias boost (7), document index (10).
constexpr std::int64_t PRIORITY_LIMIT = 2047;
constexpr std::int64_t ID_LIMIT = 0xFFFFFFFFLL;
constexpr std::int64_t BOOST_UNKNOWN = 127;
constexpr std::int64_t DOCUMENTS_PER_INSTRUMENT = 1 << 10;
constexpr int RANK_SHIFT = 17;
constexpr int BOOST_SHIFT = 10;
constexpr int INACTIVE_SHIFT = 45;
constexpr int OTHER_TYPE_SHIFT = 44;
constexpr int PRIORITY_SHIFT = 32;

// What takes the marker away: a change of an instrument's place, an instrument gone, any change
// of an alias (the boosts the documents carry).
struct OrderTrigger {
    std::string_view name;
    std::string_view event;
};
constexpr OrderTrigger ORDER_TRIGGERS[] = {
    {"kv_instrument_search_order_update",
     "AFTER UPDATE OF instrument_id, is_active, security_type, search_priority ON kv_instruments "
     "WHEN old.instrument_id IS NOT new.instrument_id OR old.is_active IS NOT new.is_active "
     "OR old.security_type IS NOT new.security_type OR old.search_priority IS NOT new.search_priority"},
    {"kv_instrument_search_order_delete", "AFTER DELETE ON kv_instruments"},
    {"kv_instrument_search_order_alias_insert", "AFTER INSERT ON kv_instrument_aliases"},
    {"kv_instrument_search_order_alias_update", "AFTER UPDATE ON kv_instrument_aliases"},
    {"kv_instrument_search_order_alias_delete", "AFTER DELETE ON kv_instrument_aliases"},
};

// Triggers whose one action is to take a kv_schema_meta key away (a marker or a token).
template <class Triggers>
void create_key_dropping_triggers(sqlite::Connection& connection, const Triggers& triggers, std::string_view key) {
    for (const auto& trigger : triggers) {
        connection.execute("CREATE TRIGGER IF NOT EXISTS " + std::string(trigger.name) + " " +
                           std::string(trigger.event) + " BEGIN DELETE FROM kv_schema_meta WHERE key = '" +
                           std::string(key) + "'; END");
    }
}

// Whether every one of the triggers exists: a key they guard is trusted only then.
template <class Triggers> bool all_triggers_exist(sqlite::Connection& connection, const Triggers& triggers) {
    std::string names = "[";
    for (const auto& trigger : triggers) {
        names += (names.size() > 1 ? ",\"" : "\"") + std::string(trigger.name) + "\"";
    }
    names += "]";
    const auto found =
        connection.query_one_cached("SELECT count(*) AS n FROM sqlite_schema WHERE type = 'trigger' AND "
                                    "name IN (SELECT value FROM json_each(?1))",
                                    names);
    return found && found->integer("n") == static_cast<std::int64_t>(std::size(triggers));
}

void create_order_triggers(sqlite::Connection& connection) {
    create_key_dropping_triggers(connection, ORDER_TRIGGERS, SEARCH_ORDER_MARKER_KEY);
}

bool order_triggers_exist(sqlite::Connection& connection) {
    return all_triggers_exist(connection, ORDER_TRIGGERS);
}

// The columns a search reads from an instrument's row, and what takes the rows token away.
constexpr std::string_view ROWS_TOKEN_COLUMNS[] = {
    "instrument_id", "canonical_symbol",   "security_name", "asset_class", "security_type", "instrument_subtype",
    "primary_venue", "issuer_entity_type", "currency",      "cik",         "is_active",     "search_priority"};

std::string rows_token_update_event() {
    std::string columns;
    std::string changed;
    for (const std::string_view column : ROWS_TOKEN_COLUMNS) {
        columns += (columns.empty() ? "" : ", ") + std::string(column);
        changed += (changed.empty() ? "" : " OR ") + ("old." + std::string(column) + " IS NOT new." +
                                                      std::string(column));
    }
    return "AFTER UPDATE OF " + columns + " ON kv_instruments WHEN " + changed;
}

struct RowsTrigger {
    std::string_view name;
    std::string event;
};

const std::vector<RowsTrigger>& rows_triggers() {
    static const std::vector<RowsTrigger> triggers = {
        {"kv_instrument_rows_token_insert", "AFTER INSERT ON kv_instruments"},
        {"kv_instrument_rows_token_update", rows_token_update_event()},
        {"kv_instrument_rows_token_delete", "AFTER DELETE ON kv_instruments"},
    };
    return triggers;
}

bool rows_triggers_exist(sqlite::Connection& connection) {
    return all_triggers_exist(connection, rows_triggers());
}

// What takes the sources key away: any change of a column the fingerprint reads.
const std::vector<RowsTrigger>& source_triggers() {
    static const std::vector<RowsTrigger> triggers = [] {
        const auto update_event = [](std::string_view table, std::initializer_list<std::string_view> columns) {
            std::string listed;
            std::string changed;
            for (const std::string_view column : columns) {
                listed += (listed.empty() ? "" : ", ") + std::string(column);
                changed += (changed.empty() ? "" : " OR ") +
                           ("old." + std::string(column) + " IS NOT new." + std::string(column));
            }
            return "AFTER UPDATE OF " + listed + " ON " + std::string(table) + " WHEN " + changed;
        };
        return std::vector<RowsTrigger>{
            {"kv_instrument_search_sources_insert", "AFTER INSERT ON kv_instruments"},
            {"kv_instrument_search_sources_update",
             update_event("kv_instruments",
                          {"instrument_id", "security_name", "is_active", "security_type", "search_priority"})},
            {"kv_instrument_search_sources_delete", "AFTER DELETE ON kv_instruments"},
            {"kv_instrument_search_sources_alias_insert", "AFTER INSERT ON kv_instrument_aliases"},
            {"kv_instrument_search_sources_alias_update",
             update_event("kv_instrument_aliases", {"instrument_id", "alias_symbol", "alias_kind", "ranking_boost"})},
            {"kv_instrument_search_sources_alias_delete", "AFTER DELETE ON kv_instrument_aliases"},
        };
    }();
    return triggers;
}

// 128 random bits in hexadecimal: a token never comes back, in this store or another.
std::string new_rows_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

// The marker's text: the last rowid of the index ("none" for an empty one) and the alias boost bound.
std::string marker_text(const std::string& last_rowid, std::int64_t boost_bound) {
    return last_rowid + " " + std::to_string(boost_bound);
}

std::optional<std::string> stored_marker(sqlite::Connection& connection) {
    const auto marker = connection.query_one_cached("SELECT value FROM kv_schema_meta WHERE key = ?1",
                                                    std::string(SEARCH_ORDER_MARKER_KEY));
    return marker ? marker->text("value") : std::nullopt;
}

// The last rowid of the index as the marker records it ("none" for an empty index).
std::string last_document_rowid(sqlite::Connection& connection) {
    sqlite::Statement last =
        connection.prepare_cached("SELECT rowid FROM kv_instrument_search_fts ORDER BY rowid DESC LIMIT 1");
    return last.step() ? std::to_string(last.column_int64(0)) : std::string("none");
}

// An instrument's place read from its row; nullopt when a column holds what the order cannot
// number (a priority that is not an integer, say).
std::optional<SearchOrderPlace> place_of(sqlite::Statement& row, int id_column, int active_column,
                                         int type_column, int priority_column) {
    if (row.column_type(id_column) != sqlite::ColumnType::integer ||
        row.column_type(priority_column) != sqlite::ColumnType::integer) {
        return std::nullopt;
    }
    SearchOrderPlace place;
    place.instrument_id = row.column_int64(id_column);
    place.priority = row.column_int64(priority_column);
    place.active =
        row.column_type(active_column) == sqlite::ColumnType::integer && row.column_int64(active_column) == 1;
    place.common_stock = row.column_type(type_column) != sqlite::ColumnType::null &&
                         is_common_stock_type(row.column_text(type_column));
    return place;
}

// A multiply-rotate hash over a tagged, length-prefixed stream of the values read, eight bytes
// at a time, so that no two different sequences of rows (a text moved from one column to the
// next, a null against an empty text) feed the same words. The inputs are the user's own
// tables, not an adversary's, so a 64-bit non-cryptographic digest is enough to tell a change;
// it runs over every instrument and alias at each start, so it takes words, not bytes.
class Digest {
public:
    void word(std::uint64_t value) {
        _hash = (std::rotl(_hash, 23) ^ value) * 0x9E3779B97F4A7C15ULL;
    }
    void bytes(std::string_view data) {
        std::size_t at = 0;
        for (; at + 8 <= data.size(); at += 8) {
            std::uint64_t value = 0;
            std::memcpy(&value, data.data() + at, 8);
            word(value);
        }
        if (at < data.size()) {
            // The length prefix tells the zero padding from zero bytes.
            std::uint64_t value = 0;
            std::memcpy(&value, data.data() + at, data.size() - at);
            word(value);
        }
    }
    void integer(std::int64_t value) { word(static_cast<std::uint64_t>(value)); }
    void text(std::string_view value) {
        integer(static_cast<std::int64_t>(value.size()));
        bytes(value);
    }
    void column(sqlite::Statement& row, int column) {
        const sqlite::ColumnType type = row.column_type(column);
        word(type == sqlite::ColumnType::null      ? 'n'
             : type == sqlite::ColumnType::integer ? 'i'
             : type == sqlite::ColumnType::real    ? 'r'
             : type == sqlite::ColumnType::text    ? 't'
                                                   : 'b');
        switch (type) {
        case sqlite::ColumnType::null:
            break;
        case sqlite::ColumnType::integer:
            integer(row.column_int64(column));
            break;
        case sqlite::ColumnType::real: {
            const double value = row.column_double(column);
            std::int64_t raw = 0;
            static_assert(sizeof raw == sizeof value);
            std::memcpy(&raw, &value, sizeof raw);
            integer(raw);
            break;
        }
        default:
            text(row.column_text_view(column));
            break;
        }
    }
    std::string hex() const {
        char out[17];
        for (int i = 0; i < 16; ++i) {
            out[i] = "0123456789abcdef"[(_hash >> (60 - 4 * i)) & 0xF];
        }
        return std::string(out, 16);
    }

private:
    std::uint64_t _hash = 0xcbf29ce484222325ULL;
};

// Every row of one table, the given columns in table order.
void digest_rows(Digest& digest, sqlite::Connection& connection, std::string_view table,
                 std::string_view columns) {
    sqlite::Statement rows = connection.prepare("SELECT " + std::string(columns) + " FROM " +
                                                std::string(table) + " ORDER BY rowid");
    std::int64_t seen = 0;
    const int column_count = rows.column_count();
    while (rows.step()) {
        for (int i = 0; i < column_count; ++i) {
            digest.column(rows, i);
        }
        ++seen;
    }
    digest.text(table);
    digest.integer(seen);
}

} // namespace

namespace {

// SQLite's variable-length integer, as FTS5 writes it: big-endian groups of seven bits, the high
// bit set on every byte but the last; a ninth byte gives all eight of its bits.
std::optional<std::int64_t> read_varint(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 9; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i == 8) {
            value = (value << 8) | byte;
            return static_cast<std::int64_t>(value);
        }
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

} // namespace

std::int64_t search_document_count(sqlite::Connection& connection) {
    // FTS5 keeps the number itself, as the first varint of its averages record (row 1 of the
    // table's _data shadow table): one row read. Counting the size table instead read every one
    // of its pages, at 20,000 instruments a tenth of the way to the window's first paint.
    // Inside a transaction that wrote documents the record on file is behind: FTS5 keeps the
    // new count in memory until it flushes, which it does at a commit and whenever a savepoint
    // opens, hence the savepoint around the read.
    if (connection.table_exists("kv_instrument_search_fts_data")) {
        sqlite::Savepoint flushed(connection, "kelvoro_document_count");
        std::optional<std::int64_t> rows;
        {
            sqlite::Statement averages =
                connection.prepare("SELECT block FROM kv_instrument_search_fts_data WHERE id = 1");
            if (averages.step() && averages.column_type(0) == sqlite::ColumnType::blob) {
                rows = read_varint(averages.column_blob_view(0));
            }
        }
        flushed.release();
        if (rows && *rows >= 0) {
            return *rows;
        }
    }
    // No record (a table never written to, or not FTS5's own): counted, from the size table when
    // there is one, which reads no text.
    const std::string_view counted = connection.table_exists("kv_instrument_search_fts_docsize")
                                         ? "kv_instrument_search_fts_docsize"
                                         : "kv_instrument_search_fts";
    sqlite::Statement documents = connection.prepare("SELECT count(*) FROM " + std::string(counted));
    return documents.step() ? documents.column_int64(0) : -1;
}

namespace {

bool has_fingerprint_sources(sqlite::Connection& connection) {
    return connection.table_exists("kv_instrument_search_fts") && connection.table_exists("kv_schema_meta") &&
           has_columns(connection.table_columns("kv_instruments"),
                       {"instrument_id", "security_name", "is_active", "security_type", "search_priority"}) &&
           has_columns(connection.table_columns("kv_instrument_aliases"),
                       {"instrument_id", "alias_symbol", "alias_kind", "ranking_boost"});
}

// What the fingerprint covers besides the rows: the build, the documents' count and last rowid,
// the order marker and its triggers. Cheap: it reads no row of the instruments or aliases.
void digest_shape(Digest& digest, sqlite::Connection& connection) {
    digest.integer(search_document_count(connection));
    digest.text(last_document_rowid(connection));
    const std::optional<std::string> marker = stored_marker(connection);
    digest.text(marker ? "marker:" + *marker : std::string("no marker"));
    digest.integer(order_triggers_exist(connection) ? 1 : 0);
}

std::string sources_value(sqlite::Connection& connection, std::string_view fingerprint) {
    Digest digest;
    digest.text("instrument-search-shape-1");
    digest.text(PRODUCT.build_identity);
    digest_shape(digest, connection);
    return digest.hex() + " " + std::string(fingerprint);
}

} // namespace

std::optional<std::string> instrument_search_fingerprint(sqlite::Connection& connection) {
    if (!has_fingerprint_sources(connection)) {
        return std::nullopt;
    }
    Digest digest;
    // Raised by hand when the documents a rebuild writes change within one build.
    digest.text("instrument-search-documents-1");
    digest.text(PRODUCT.build_identity);
    digest_rows(digest, connection, "kv_instruments",
                "instrument_id, security_name, is_active, security_type, search_priority");
    digest_rows(digest, connection, "kv_instrument_aliases",
                "instrument_id, alias_symbol, alias_kind, ranking_boost");
    digest_shape(digest, connection);
    return digest.hex();
}

void record_instrument_search_sources(sqlite::Connection& connection, std::string_view fingerprint) {
    if (!has_fingerprint_sources(connection)) {
        return;
    }
    if (!all_triggers_exist(connection, source_triggers())) {
        create_key_dropping_triggers(connection, source_triggers(), SEARCH_SOURCES_KEY);
    }
    connection.execute("INSERT INTO kv_schema_meta (key, value, updated_at_utc) VALUES (?1, ?2, CURRENT_TIMESTAMP) "
                       "ON CONFLICT (key) DO UPDATE SET value = excluded.value, "
                       "updated_at_utc = excluded.updated_at_utc",
                       std::string(SEARCH_SOURCES_KEY), sources_value(connection, fingerprint));
}

bool instrument_search_sources_unchanged(sqlite::Connection& connection, std::string_view fingerprint) {
    if (!has_fingerprint_sources(connection) || !all_triggers_exist(connection, source_triggers())) {
        return false;
    }
    const auto stored =
        connection.query_one("SELECT value FROM kv_schema_meta WHERE key = ?1", std::string(SEARCH_SOURCES_KEY));
    if (!stored || stored->type("value") != sqlite::ColumnType::text) {
        return false;
    }
    return stored->text("value") == sources_value(connection, fingerprint);
}

std::optional<std::int64_t> search_place_rank(const SearchOrderPlace& place) {
    if (place.priority < -PRIORITY_LIMIT || place.priority > PRIORITY_LIMIT || place.instrument_id < 1 ||
        place.instrument_id > ID_LIMIT) {
        return std::nullopt;
    }
    return (static_cast<std::int64_t>(!place.active) << INACTIVE_SHIFT) |
           (static_cast<std::int64_t>(!place.common_stock) << OTHER_TYPE_SHIFT) |
           ((PRIORITY_LIMIT - place.priority) << PRIORITY_SHIFT) | (ID_LIMIT - place.instrument_id);
}

std::optional<std::int64_t> search_document_rowid(const SearchOrderPlace& place, std::int64_t alias_boost,
                                                  std::int64_t document_index) {
    const auto rank = search_place_rank(place);
    if (!rank || document_index < 0 || document_index >= DOCUMENTS_PER_INSTRUMENT) {
        return std::nullopt;
    }
    const std::int64_t boost = std::clamp<std::int64_t>(alias_boost, 0, BOOST_UNKNOWN);
    return (*rank << RANK_SHIFT) | (boost << BOOST_SHIFT) | document_index;
}

SearchDocumentKey search_document_key(std::int64_t rowid) {
    SearchDocumentKey key;
    key.rank = rowid >> RANK_SHIFT;
    key.place.active = ((key.rank >> INACTIVE_SHIFT) & 1) == 0;
    key.place.common_stock = ((key.rank >> OTHER_TYPE_SHIFT) & 1) == 0;
    key.place.priority = PRIORITY_LIMIT - ((key.rank >> PRIORITY_SHIFT) & 0xFFF);
    key.place.instrument_id = ID_LIMIT - (key.rank & ID_LIMIT);
    const std::int64_t boost = (rowid >> BOOST_SHIFT) & BOOST_UNKNOWN;
    if (boost < BOOST_UNKNOWN) {
        key.alias_boost = boost;
    }
    return key;
}

bool is_common_stock_type(std::string_view security_type) {
    constexpr std::string_view COMMON_STOCK = "COMMON STOCK";
    return security_type.size() == COMMON_STOCK.size() && text::ascii_upper(security_type) == COMMON_STOCK;
}

std::optional<std::int64_t> ordered_search_alias_boost_bound(sqlite::Connection& connection) {
    if (!connection.table_exists("kv_schema_meta")) {
        return std::nullopt;
    }
    if (!order_triggers_exist(connection)) {
        return std::nullopt;
    }
    const std::optional<std::string> value = stored_marker(connection);
    if (!value) {
        return std::nullopt;
    }
    const std::string last = last_document_rowid(connection) + " ";
    if (!value->starts_with(last)) {
        return std::nullopt;
    }
    const std::string bound = value->substr(last.size());
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(bound.data(), bound.data() + bound.size(), parsed);
    if (error != std::errc() || end != bound.data() + bound.size() || parsed < 0) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string> instrument_rows_token(sqlite::Connection& connection) {
    if (!connection.table_exists("kv_schema_meta") || !rows_triggers_exist(connection)) {
        return std::nullopt;
    }
    const auto token = connection.query_one_cached("SELECT value FROM kv_schema_meta WHERE key = ?1",
                                                   std::string(INSTRUMENT_ROWS_TOKEN_KEY));
    if (!token || token->type("value") != sqlite::ColumnType::text) {
        return std::nullopt;
    }
    return token->text("value");
}

void ensure_instrument_rows_token(sqlite::Connection& connection) {
    if (!connection.table_exists("kv_schema_meta")) {
        return;
    }
    const std::vector<std::string> columns = connection.table_columns("kv_instruments");
    for (const std::string_view column : ROWS_TOKEN_COLUMNS) {
        if (!has_columns(columns, {column})) {
            return;
        }
    }
    // Written only where something is missing, so that a store with both writes nothing.
    if (!rows_triggers_exist(connection)) {
        create_key_dropping_triggers(connection, rows_triggers(), INSTRUMENT_ROWS_TOKEN_KEY);
    }
    if (!connection.query_one("SELECT 1 FROM kv_schema_meta WHERE key = ?1", std::string(INSTRUMENT_ROWS_TOKEN_KEY))) {
        connection.execute("INSERT INTO kv_schema_meta (key, value, updated_at_utc) "
                           "VALUES (?1, ?2, CURRENT_TIMESTAMP)",
                           std::string(INSTRUMENT_ROWS_TOKEN_KEY), new_rows_token());
    }
}

std::int64_t rebuild_instrument_search_index(sqlite::Connection& connection,
                                             const std::optional<std::vector<std::int64_t>>& instrument_ids) {
    const std::vector<std::string> instrument_columns = connection.table_columns("kv_instruments");
    if (!has_columns(instrument_columns, {"instrument_id", "security_name"})) {
        return 0;
    }
    const std::vector<std::string> alias_columns = connection.table_columns("kv_instrument_aliases");
    const bool read_aliases = has_columns(alias_columns, {"instrument_id", "alias_symbol", "alias_kind"});

    std::vector<std::int64_t> ids;
    if (instrument_ids) {
        ids = *instrument_ids;
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    const bool subset = !ids.empty();
    const std::string selected = subset ? id_array(ids) : std::string();

    // Documents are numbered in search order when every instrument read has a place that fits
    // and, for a rebuild of some instruments only, the rest of the index is known to be numbered.
    const bool with_meta = connection.table_exists("kv_schema_meta");
    const bool can_order =
        with_meta && has_columns(instrument_columns, {"is_active", "security_type", "search_priority"}) &&
        read_aliases && has_columns(alias_columns, {"ranking_boost"});
    // The largest boost of the aliases read, starting for a partial rebuild from the bound of the
    // rest of the index (its aliases are unchanged while the marker stands).
    std::int64_t boost_bound = 0;
    bool ordered = can_order;
    if (ordered && subset) {
        const auto bound = ordered_search_alias_boost_bound(connection);
        ordered = bound.has_value();
        boost_bound = bound.value_or(0);
    }
    if (can_order) {
        create_order_triggers(connection);
    }

    // A sorted vector without repeats: the same content and order as a set of the documents, at a
    // fraction of the allocations (every start reads the whole index this way).
    std::vector<Document> documents;
    std::vector<std::pair<std::int64_t, SearchOrderPlace>> places; // by instrument id
    std::unordered_map<std::int64_t, std::int64_t> alias_boosts;   // the largest, by instrument id
    {
        const std::string columns =
            can_order ? "instrument_id, security_name, is_active, security_type, search_priority"
                      : "instrument_id, security_name";
        sqlite::Statement names =
            connection.prepare("SELECT " + columns + " FROM kv_instruments" +
                               (subset ? " WHERE instrument_id IN (SELECT value FROM json_each(?1))" : ""));
        if (subset) {
            names.bind(1, selected);
        }
        while (names.step()) {
            if (ordered) {
                if (const auto place = place_of(names, 0, 2, 3, 4)) {
                    places.emplace_back(names.column_int64(0), *place);
                } else {
                    ordered = false;
                }
            }
            if (names.column_type(1) == sqlite::ColumnType::null) {
                continue;
            }
            add_documents(documents, names.column_int64(0), names.column_text(1),
                          SEARCH_SOURCE_SECURITY_NAME);
        }
    }
    if (read_aliases) {
        const std::string columns = can_order ? "instrument_id, alias_symbol, alias_kind, ranking_boost"
                                              : "instrument_id, alias_symbol, alias_kind";
        sqlite::Statement aliases =
            connection.prepare("SELECT " + columns + " FROM kv_instrument_aliases" +
                               (subset ? " WHERE instrument_id IN (SELECT value FROM json_each(?1))" : ""));
        if (subset) {
            aliases.bind(1, selected);
        }
        while (aliases.step()) {
            if (aliases.column_type(2) != sqlite::ColumnType::null &&
                normalization::is_provider_scoped_alias_kind(std::string_view(aliases.column_text(2)))) {
                continue;
            }
            // Searches add the largest boost of an instrument's aliases, whether or not the
            // alias has a text to index.
            if (ordered) {
                const sqlite::ColumnType boost_type = aliases.column_type(3);
                if (boost_type == sqlite::ColumnType::integer) {
                    const std::int64_t boost = aliases.column_int64(3);
                    boost_bound = std::max(boost_bound, boost);
                    auto& largest = alias_boosts.try_emplace(aliases.column_int64(0), 0).first->second;
                    largest = std::max(largest, boost);
                } else if (boost_type != sqlite::ColumnType::null) {
                    ordered = false;
                }
            }
            if (aliases.column_type(1) == sqlite::ColumnType::null) {
                continue;
            }
            add_documents(documents, aliases.column_int64(0), aliases.column_text(1), SEARCH_SOURCE_ALIAS);
        }
    }

    std::sort(documents.begin(), documents.end());
    documents.erase(std::unique(documents.begin(), documents.end()), documents.end());

    // Each document's rowid in search order: its instrument's place, then its rank among the
    // instrument's documents. A document whose instrument has no row (an alias left behind) goes
    // last, as an inactive instrument's would.
    std::vector<std::int64_t> rowids;
    if (ordered) {
        std::sort(places.begin(), places.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        rowids.reserve(documents.size());
        std::size_t first_of_instrument = 0;
        for (std::size_t i = 0; i < documents.size() && ordered; ++i) {
            const std::int64_t id = std::get<0>(documents[i]);
            if (i == 0 || std::get<0>(documents[i - 1]) != id) {
                first_of_instrument = i;
            }
            const auto found =
                std::lower_bound(places.begin(), places.end(), id,
                                 [](const auto& entry, std::int64_t value) { return entry.first < value; });
            SearchOrderPlace place;
            if (found != places.end() && found->first == id) {
                place = found->second;
            } else {
                place.instrument_id = id;
            }
            const auto boost = alias_boosts.find(id);
            const auto rowid = search_document_rowid(place, boost == alias_boosts.end() ? 0 : boost->second,
                                                     static_cast<std::int64_t>(i - first_of_instrument));
            if (rowid) {
                rowids.push_back(*rowid);
            } else {
                ordered = false;
            }
        }
        if (!ordered) {
            rowids.clear();
        }
    }

    // Most rebuilds (every start, every repeat import) find the index already right, and rewriting
    // hundreds of thousands of FTS rows would hold the write lock for seconds. So the rows already
    // holding a wanted document (under its rowid, when numbered) stay; stale, duplicate, misplaced
    // or wrongly typed rows go; the rest is added. The final content is the same as a
    // delete-everything rebuild.
    std::vector<bool> present(documents.size(), false);
    std::vector<std::int64_t> stale_rows;
    {
        // Reading by an unindexed column scans the table once; one statement keeps it to one scan.
        sqlite::Statement existing = connection.prepare(
            subset
                ? "SELECT rowid, instrument_id, normalized_text, source_kind FROM kv_instrument_search_fts "
                  "WHERE instrument_id IN (SELECT value FROM json_each(?1))"
                : "SELECT rowid, instrument_id, normalized_text, source_kind FROM kv_instrument_search_fts");
        if (subset) {
            existing.bind(1, selected);
        }
        while (existing.step()) {
            const bool typed = existing.column_type(1) == sqlite::ColumnType::integer &&
                               existing.column_type(2) == sqlite::ColumnType::text &&
                               existing.column_type(3) == sqlite::ColumnType::text;
            if (typed) {
                const std::int64_t id = existing.column_int64(1);
                const std::string text = existing.column_text(2);
                const std::string kind = existing.column_text(3);
                const auto found = std::lower_bound(
                    documents.begin(), documents.end(), 0,
                    [&](const Document& document, int) { return before(document, id, text, kind); });
                // The first row holding a wanted document keeps it; a second copy is stale.
                if (found != documents.end() && std::get<0>(*found) == id && std::get<1>(*found) == text &&
                    std::get<2>(*found) == kind) {
                    const auto index = static_cast<std::size_t>(found - documents.begin());
                    if (!present[index] && (!ordered || rowids[index] == existing.column_int64(0))) {
                        present[index] = true;
                        continue;
                    }
                }
            }
            stale_rows.push_back(existing.column_int64(0));
        }
    }
    if (!stale_rows.empty()) {
        sqlite::Statement remove =
            connection.prepare("DELETE FROM kv_instrument_search_fts WHERE rowid = ?1");
        for (std::int64_t row : stale_rows) {
            remove.reset();
            remove.bind_all(row);
            remove.run();
        }
    }

    if (std::find(present.begin(), present.end(), false) != present.end()) {
        sqlite::Statement insert =
            connection.prepare(ordered ? "INSERT INTO kv_instrument_search_fts (rowid, instrument_id, "
                                         "normalized_text, source_kind) VALUES (?4, ?1, ?2, ?3)"
                                       : "INSERT INTO kv_instrument_search_fts (instrument_id, "
                                         "normalized_text, source_kind) VALUES (?1, ?2, ?3)");
        for (std::size_t i = 0; i < documents.size(); ++i) {
            if (present[i]) {
                continue;
            }
            const auto& [instrument_id, text, kind] = documents[i];
            insert.reset();
            if (ordered) {
                insert.bind_all(instrument_id, text, kind, rowids[i]);
            } else {
                insert.bind_all(instrument_id, text, kind);
            }
            insert.run();
        }
    }

    if (with_meta) {
        ensure_instrument_rows_token(connection);
        // A rebuild that finds everything in place writes nothing, the marker included.
        const std::optional<std::string> marker = stored_marker(connection);
        const std::string wanted = marker_text(last_document_rowid(connection), boost_bound);
        if (ordered && marker != wanted) {
            connection.execute("INSERT OR REPLACE INTO kv_schema_meta (key, value, updated_at_utc) "
                               "VALUES (?1, ?2, CURRENT_TIMESTAMP)",
                               std::string(SEARCH_ORDER_MARKER_KEY), wanted);
        } else if (!ordered && marker) {
            connection.execute("DELETE FROM kv_schema_meta WHERE key = ?1",
                               std::string(SEARCH_ORDER_MARKER_KEY));
        }
    }
    return static_cast<std::int64_t>(documents.size());
}

bool add_instrument_search_prefix_indexes(sqlite::Connection& connection) {
    // Only our own earlier layout is replaced, with the text the migration now lays down.
    const auto sql = search_table_sql(connection);
    if (!sql || without_blanks_lower(*sql) != SEARCH_TABLE_WITHOUT_PREFIXES) {
        return false;
    }
    connection.execute("DROP TABLE kv_instrument_search_fts");
    for (const auto& statement : split_statements(migration_sql(15))) {
        connection.execute(statement);
    }
    return true;
}

} // namespace kelvoro::historical_store
