/*
 * Stores analyst payloads as JSON text in the SQLite table kv_analyst_cache, one row per provider,
 * symbol and dataset. Each operation normalizes its key first and only then opens a connection of
 * its own, so differently written forms of one key reach the same row. Writes run in an immediate
 * transaction that must reach commit(). Reads treat a row they cannot interpret as absent, but let
 * other database errors through. Expiry is stored and returned, never enforced here: get also
 * hands back entries whose time has passed.
 */
#include "app/research/analyst/analyst_cache.h"

#include "app/core/text.h"
#include "app/historical_store/sqlite.h"

#include <stdexcept>
#include <utility>

namespace kelvoro::research::analyst {

namespace sqlite = historical_store::sqlite;

namespace {

sqlite::Connection open_cache(const std::filesystem::path& path) {
    sqlite::OpenOptions options;
    options.busy_timeout_ms = ANALYST_CACHE_BUSY_TIMEOUT_MS;
    options.foreign_keys = true;
    // The store creates and migrates the file; a missing one must not be created empty here.
    options.create = false;
    return sqlite::Connection(path, options);
}

// Accepts capitals only, so the text must be upper-cased before it is tested.
bool is_symbol_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A stored time: ISO 8601 with an offset, to UTC. Throws for a text without zone so that the
// caller treats the row as unreadable; nullopt for a text that is no time at all.
std::optional<core::UtcTime> read_stored_time(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const auto parsed = core::parse_iso_datetime(*text);
    if (!parsed)
        return std::nullopt;
    // The first parse serves to tell a time without an offset from text that is no time; the
    // conversion to UTC is left to the second.
    if (!parsed->offset)
        throw std::invalid_argument(std::string(NAIVE_CACHED_TIMESTAMP_MESSAGE));
    return core::parse_iso_aware(*text);
}

// Counts UTF-8 characters rather than bytes, so the cut never splits one. Bytes of the form
// 10xxxxxx continue a character and are copied without counting. With a limit of 2, "aéb" counts a
// and é, copies both bytes of é, and stops at b.
std::string cut_status(std::string_view status) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < status.size(); ++i) {
        const auto byte = static_cast<unsigned char>(status[i]);
        const bool starts_character = (byte & 0xC0) != 0x80;
        // The counter advances only on a byte that starts a character, thanks to the
        // short-circuit; swapping the operands would count bytes.
        if (starts_character && characters++ == MAX_ANALYST_STATUS_CHARACTERS)
            break;
        out.push_back(status[i]);
    }
    return out;
}

} // namespace

// An instant is returned as it is and a zoned time is shifted by its offset, so 12:00 at +02:00
// gives 10:00. Whatever else the variant holds has no known zone and is refused rather than
// assumed to be UTC.
core::UtcTime AnalystCacheTime::to_utc() const {
    if (const auto* instant = std::get_if<core::UtcTime>(&_value))
        return *instant;
    if (const auto* zoned = std::get_if<core::ZonedTime>(&_value))
        return core::to_utc(zoned->wall, zoned->offset);
    throw std::invalid_argument(std::string(NAIVE_ANALYST_TIMESTAMP_MESSAGE));
}

// Ignores case and surrounding whitespace, then accepts exactly two ids. A further provider has to
// be added to this test before its data can be cached.
std::string normalize_analyst_provider(std::string_view provider_id) {
    std::string id = text::lower(text::strip(provider_id));
    if (id != FINNHUB_PROVIDER_ID && id != ALPHA_VANTAGE_PROVIDER_ID)
        throw std::invalid_argument(std::string(UNSUPPORTED_ANALYST_PROVIDER_MESSAGE));
    return id;
}

// Turns " brk.b " into "BRK.B" and refuses "^GSPC". The length is checked after stripping, so
// padding does not count towards the 32.
std::string normalize_analyst_symbol(std::string_view symbol) {
    std::string normalized = text::upper(text::strip(symbol));
    bool valid = !normalized.empty() && normalized.size() <= 32;
    for (const char c : normalized)
        valid = valid && is_symbol_character(c);
    if (!valid)
        throw std::invalid_argument(std::string(INVALID_ANALYST_SYMBOL_MESSAGE));
    return normalized;
}

std::string normalize_analyst_dataset(std::string_view dataset) {
    std::string id = text::lower(text::strip(dataset));
    if (id != EARNINGS_ESTIMATES_DATASET && id != RECOMMENDATION_TRENDS_DATASET)
        throw std::invalid_argument(std::string(UNSUPPORTED_ANALYST_DATASET_MESSAGE));
    return id;
}

std::string render_analyst_payload(const AnalystPayload& payload) {
    json::DumpOptions options;
    options.sort_keys = true;
    options.separators = std::pair<std::string, std::string>{",", ":"};
    options.ensure_ascii = true;
    return json::dump(json::Value(payload), options);
}

AnalystCacheRepository::AnalystCacheRepository(std::filesystem::path database_path)
    : _database_path(std::move(database_path)) {}

// A missing row and an unreadable one both give nullopt, so the caller can simply fetch again. A
// bad key argument throws instead, because these checks lie outside the try block.
std::optional<AnalystCacheEntry> AnalystCacheRepository::get(std::string_view provider_id, std::string_view symbol,
                                                             std::string_view dataset) const {
    const std::string provider = normalize_analyst_provider(provider_id);
    const std::string key_symbol = normalize_analyst_symbol(symbol);
    const std::string key_dataset = normalize_analyst_dataset(dataset);

    auto connection = open_cache(_database_path);
    const auto row = connection.query_one(
        "SELECT provider_id, symbol, dataset, payload_json, provider_timestamp_utc, retrieved_at_utc, "
        "expires_at_utc, status FROM kv_analyst_cache WHERE provider_id = ?1 AND symbol = ?2 AND dataset = ?3",
        provider, key_symbol, key_dataset);
    // The row is read after the close, so parsing a large payload does not keep the database open.
    connection.close();
    if (!row)
        return std::nullopt;

    // Any storage class other than TEXT where text is expected makes the row unreadable.
    try {
        const auto payload_text = row->text("payload_json");
        if (!payload_text)
            return std::nullopt;
        json::Value payload;
        try {
            payload = json::parse(*payload_text);
        } catch (const json::JsonParseError&) {
            return std::nullopt;
        }
        // The entry holds a JSON object, so valid JSON of another kind, such as an array, counts
        // as unreadable.
        if (!payload.is_object())
            return std::nullopt;
        const auto retrieved = read_stored_time(row->text("retrieved_at_utc"));
        const auto expires = read_stored_time(row->text("expires_at_utc"));
        // Both times are required, since the caller could not judge the entry's age without them.
        if (!retrieved || !expires)
            return std::nullopt;
        AnalystCacheEntry entry;
        entry.provider_id = row->text("provider_id").value_or(provider);
        entry.symbol = row->text("symbol").value_or(key_symbol);
        entry.dataset = row->text("dataset").value_or(key_dataset);
        entry.payload = std::move(payload.as_object());
        // Handed over as stored text, without the parsing the other two times go through, so a
        // malformed value here does not discard the entry.
        entry.provider_timestamp_utc = row->text("provider_timestamp_utc");
        entry.retrieved_at_utc = *retrieved;
        entry.expires_at_utc = *expires;
        entry.status = row->text("status").value_or("ok");
        return entry;
    } catch (const sqlite::SqliteError& error) {
        // Only a wrong storage class is treated as a miss; any other database error is rethrown so
        // that real trouble is not mistaken for an empty cache.
        if (error.primary_code() == sqlite::result::MISMATCH)
            return std::nullopt;
        throw;
    } catch (const std::invalid_argument&) {
        return std::nullopt; // a stored time without zone
    }
}

// Inserts the row or replaces everything but its key. The size is checked first, so an oversized
// payload is reported even when the key is bad too.
void AnalystCacheRepository::put(std::string_view provider_id, std::string_view symbol, std::string_view dataset,
                                 const AnalystPayload& payload, const AnalystCacheTime& retrieved_at_utc,
                                 const AnalystCacheTime& expires_at_utc, const AnalystPutOptions& options) const {
    const std::string rendered = render_analyst_payload(payload);
    if (rendered.size() > MAX_ANALYST_PAYLOAD_BYTES)
        throw std::invalid_argument(std::string(ANALYST_PAYLOAD_TOO_LARGE_MESSAGE));
    // Every argument is checked before the connection opens, so a refusal leaves the table as it
    // was without taking the write lock.
    const std::string provider = normalize_analyst_provider(provider_id);
    const std::string key_symbol = normalize_analyst_symbol(symbol);
    const std::string key_dataset = normalize_analyst_dataset(dataset);
    // Stored in UTC whatever zone the caller used. The text needs its offset, because get rejects
    // a stored time without one.
    const std::string retrieved = core::to_iso(retrieved_at_utc.to_utc());
    const std::string expires = core::to_iso(expires_at_utc.to_utc());
    // An overlong status is shortened, not refused, unlike the other arguments.
    const std::string status = cut_status(options.status);

    auto connection = open_cache(_database_path);
    // Immediate takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the change.
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    connection.execute(
        "INSERT INTO kv_analyst_cache (provider_id, symbol, dataset, payload_json, provider_timestamp_utc, "
        "retrieved_at_utc, expires_at_utc, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT (provider_id, symbol, dataset) DO UPDATE SET payload_json = excluded.payload_json, "
        "provider_timestamp_utc = excluded.provider_timestamp_utc, retrieved_at_utc = excluded.retrieved_at_utc, "
        "expires_at_utc = excluded.expires_at_utc, status = excluded.status",
        provider, key_symbol, key_dataset, rendered, options.provider_timestamp_utc, retrieved, expires, status);
    transaction.commit();
}

// Without a provider it empties the whole table. An unsupported id throws before the database is
// opened and so cannot fall through to that wider delete.
void AnalystCacheRepository::clear(std::optional<std::string_view> provider_id) const {
    std::optional<std::string> provider;
    if (provider_id)
        provider = normalize_analyst_provider(*provider_id);
    auto connection = open_cache(_database_path);
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    if (provider)
        connection.execute("DELETE FROM kv_analyst_cache WHERE provider_id = ?1", *provider);
    else
        connection.execute("DELETE FROM kv_analyst_cache");
    transaction.commit();
}

// Removes at most one row, as the three columns form the key. If none matches, nothing is deleted
// and the call still succeeds.
void AnalystCacheRepository::erase(std::string_view provider_id, std::string_view symbol,
                                   std::string_view dataset) const {
    const std::string provider = normalize_analyst_provider(provider_id);
    const std::string key_symbol = normalize_analyst_symbol(symbol);
    const std::string key_dataset = normalize_analyst_dataset(dataset);
    auto connection = open_cache(_database_path);
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    connection.execute("DELETE FROM kv_analyst_cache WHERE provider_id = ?1 AND symbol = ?2 AND dataset = ?3",
                       provider, key_symbol, key_dataset);
    transaction.commit();
}

} // namespace kelvoro::research::analyst
