#pragma once
// A small on-disk store of SEC JSON responses, so a research load does not fetch the same
// document twice in a day. One file per key, named by the SHA-256 of the key; entries older than
// the age limit are not served; the count and byte limits are applied after every write.
//
// Thread safety: get, put and prune of one instance run under one lock of that instance (two
// writers of one key never interleave, a prune never races a write). Nothing is locked across
// processes.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/json_filter.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::research {

struct ResearchCacheOptions {
    std::int64_t max_entries = 128;        // raised to at least 1
    std::int64_t max_bytes = 67108864;     // 64 MiB, raised to at least 1024
    std::int64_t max_age_hours = 24;       // raised to at least 1
    const core::UtcClock* clock = nullptr; // the system clock when none is given
};

class ResearchCache {
public:
    static constexpr std::int64_t MIN_ENTRIES = 1;
    static constexpr std::int64_t MIN_BYTES = 1024;
    static constexpr std::int64_t MIN_AGE_HOURS = 1;

    // Creates nothing on disk until the first put.
    explicit ResearchCache(std::filesystem::path root, ResearchCacheOptions options = {});

    // The cached value, or nullopt when there is no usable fresh entry. Never throws: every
    // problem is a miss. An expired entry is deleted; an unreadable one is left in place.
    std::optional<json::Value> get(std::string_view key);
    // As get(), building only the members of the value that `value_filter` accepts (its paths
    // start inside the value); the entry file still holds the whole value.
    std::optional<json::Value> get(std::string_view key, const json::MemberFilter& value_filter);
    // Stores the value under the key (replacing an earlier entry atomically), then prunes.
    // Throws core::AtomicWriteError or std::filesystem::filesystem_error when the folder or the
    // entry cannot be written.
    void put(std::string_view key, const json::Value& value);
    // Applies the count and byte limits: newest files by modification time are kept.
    void prune();

    // "<sha256 of the key>.json" under the root.
    std::filesystem::path entry_path(std::string_view key) const;
    const std::filesystem::path& root() const { return _root; }
    std::int64_t max_entries() const { return _max_entries; }
    std::int64_t max_bytes() const { return _max_bytes; }
    std::int64_t max_age_hours() const { return _max_age_hours; }

    // The entry file's bytes for a value stored at `stored_at`: compact, ASCII-only, members
    // "stored_at" then "value".
    static std::string entry_text(core::UtcTime stored_at, const json::Value& value);

private:
    std::optional<json::Value> _get(std::string_view key, const json::MemberFilter* value_filter);
    void _prune_locked();

    std::filesystem::path _root;
    std::int64_t _max_entries;
    std::int64_t _max_bytes;
    std::int64_t _max_age_hours;
    const core::UtcClock& _clock;
    std::mutex _mutex;
};

} // namespace kelvoro::research
