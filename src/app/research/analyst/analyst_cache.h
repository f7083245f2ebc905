#pragma once
// The analyst cache table of history.sqlite (kv_analyst_cache): each keyed service's last
// answer, or last failure, per symbol and dataset, with its expiry. Rows are never purged by
// age: an expired row stays until it is replaced or cleared, and get still returns it.
//
// Threading: every call opens its own connection (busy time-out 15 s, foreign keys on) and
// closes it before returning, so one repository may be used from any number of threads; put
// takes the write lock at the start of its transaction.
#include "app/core/time.h"
#include "app/research/analyst/analyst_records.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvoro::research::analyst {

// The largest rendered payload (UTF-8 bytes of payload_json) the cache accepts.
inline constexpr std::size_t MAX_ANALYST_PAYLOAD_BYTES = 524288;
inline constexpr int ANALYST_CACHE_BUSY_TIMEOUT_MS = 15000;
inline constexpr std::size_t MAX_ANALYST_STATUS_CHARACTERS = 64;

inline constexpr std::string_view UNSUPPORTED_ANALYST_PROVIDER_MESSAGE = "Unsupported analyst provider.";
inline constexpr std::string_view INVALID_ANALYST_SYMBOL_MESSAGE = "Invalid analyst symbol.";
inline constexpr std::string_view UNSUPPORTED_ANALYST_DATASET_MESSAGE = "Unsupported analyst dataset.";
inline constexpr std::string_view NAIVE_ANALYST_TIMESTAMP_MESSAGE =
    "Analyst cache timestamps must be timezone-aware.";
inline constexpr std::string_view NAIVE_CACHED_TIMESTAMP_MESSAGE = "Cached timestamp is not timezone-aware.";
inline constexpr std::string_view ANALYST_PAYLOAD_TOO_LARGE_MESSAGE =
    "Analyst cache payload exceeds the safety limit.";

// A moment handed to put: an instant, a wall time with its UTC offset, or a bare wall time
// without zone, which put refuses (a caller that lost the zone of its time cannot say which
// instant it meant).
class AnalystCacheTime {
public:
    AnalystCacheTime(core::UtcTime instant) : _value(instant) {}
    AnalystCacheTime(const core::ZonedTime& zoned) : _value(zoned) {}
    AnalystCacheTime(core::LocalTime naive) : _value(naive) {}

    // The instant in UTC; std::invalid_argument (NAIVE_ANALYST_TIMESTAMP_MESSAGE) for a wall time
    // without zone.
    core::UtcTime to_utc() const;

private:
    std::variant<core::UtcTime, core::ZonedTime, core::LocalTime> _value;
};

// The key rules. Each returns the normalised key or throws std::invalid_argument with the
// matching message above.
std::string normalize_analyst_provider(std::string_view provider_id); // trimmed, lower-cased
std::string normalize_analyst_symbol(std::string_view symbol);        // trimmed, upper-cased
std::string normalize_analyst_dataset(std::string_view dataset);      // trimmed, lower-cased

// payload_json: compact (separators "," and ":"), keys sorted, every non-ASCII character as a
// \u escape.
std::string render_analyst_payload(const AnalystPayload& payload);

struct AnalystPutOptions {
    std::optional<std::string> provider_timestamp_utc{};
    std::string status = "ok"; // cut to its first 64 characters
};

class AnalystCacheRepository {
public:
    // Nothing is opened at construction; the file is expected to exist at schema version 4 or later.
    explicit AnalystCacheRepository(std::filesystem::path database_path);

    const std::filesystem::path& database_path() const { return _database_path; }

    // The entry of the key, or none when there is no row or the row is unreadable (a payload that
    // is not a JSON object, a time that does not parse or has no zone), so that a damaged row
    // reads as a miss and the next put overwrites it. Invalid keys throw std::invalid_argument
    // before anything is read; database errors are not caught.
    std::optional<AnalystCacheEntry> get(std::string_view provider_id, std::string_view symbol,
                                         std::string_view dataset) const;

    // Writes the entry (insert, or replace of payload, period text, times and status). Throws
    // std::invalid_argument for a payload rendering to more than MAX_ANALYST_PAYLOAD_BYTES, an
    // invalid key or a time without zone; then nothing is written.
    void put(std::string_view provider_id, std::string_view symbol, std::string_view dataset,
             const AnalystPayload& payload, const AnalystCacheTime& retrieved_at_utc,
             const AnalystCacheTime& expires_at_utc, const AnalystPutOptions& options = {}) const;

    // Deletes the entries of one provider (the provider rule applies), or every entry.
    void clear(std::optional<std::string_view> provider_id = std::nullopt) const;

    // Deletes the entry of one key when it exists.
    void erase(std::string_view provider_id, std::string_view symbol, std::string_view dataset) const;

private:
    std::filesystem::path _database_path;
};

} // namespace kelvoro::research::analyst
