/*
 * Keeps JSON values on disk, one file per key, each wrapped with the time it was stored. put
 * writes the wrapper and then trims the folder; get reads the file back, checks its age and hands
 * out only the inner value. Both get overloads go through _get, and put and prune share
 * _prune_locked, which runs under the lock its caller took. Age is judged by the stored time,
 * while trimming goes by the file's modification time.
 */
#include "app/research/research_cache.h"

#include "app/core/atomic_file.h"
#include "app/core/json_filter.h"
#include "app/net/sha256.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvoro::research {

namespace {

constexpr std::string_view ENTRY_SUFFIX = ".json";

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    // The size is only a hint for the reservation, so failing to get it does not fail the read.
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    if (!size_error)
        text.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    // The last short read fails the stream but still delivers bytes, which gcount reports: 70,000
    // bytes arrive as 65,536, then 4,464, then 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return std::nullopt;
    return text;
}

} // namespace

// The clock is held by reference, so one passed in the options must outlive the cache.
ResearchCache::ResearchCache(std::filesystem::path root, ResearchCacheOptions options)
    : _root(std::move(root)), _max_entries(std::max(options.max_entries, MIN_ENTRIES)),
      _max_bytes(std::max(options.max_bytes, MIN_BYTES)),
      _max_age_hours(std::max(options.max_age_hours, MIN_AGE_HOURS)),
      _clock(options.clock != nullptr ? *options.clock : core::system_utc_clock()) {}

std::filesystem::path ResearchCache::entry_path(std::string_view key) const {
    return _root / (net::sha256_hex(key) + std::string(ENTRY_SUFFIX));
}

std::string ResearchCache::entry_text(core::UtcTime stored_at, const json::Value& value) {
    // The bytes of the two-member object written compactly, without copying the value into it.
    json::DumpOptions options;
    options.separators = std::make_pair(std::string(","), std::string(":"));
    options.ensure_ascii = true;
    return "{\"stored_at\":" + json::quote_string(core::to_iso(stored_at)) + ",\"value\":" +
           json::dump(value, options) + "}";
}

std::optional<json::Value> ResearchCache::get(std::string_view key) {
    return _get(key, nullptr);
}

std::optional<json::Value> ResearchCache::get(std::string_view key, const json::MemberFilter& value_filter) {
    return _get(key, &value_filter);
}

std::optional<json::Value> ResearchCache::_get(std::string_view key, const json::MemberFilter* value_filter) {
    std::lock_guard lock(_mutex);
    try {
        const std::filesystem::path path = entry_path(key);
        const std::optional<std::string> text = read_file_text(path);
        if (!text)
            return std::nullopt;
        // Paths here start at the wrapper, so "stored_at" and "value" themselves pass, and the
        // first element is cut off before the caller's filter sees the rest: value/facts becomes
        // facts.
        const json::MemberFilter entry_filter = [value_filter](std::span<const std::string_view> p) {
            return p.size() == 1 || p[0] != "value" || (*value_filter)(p.subspan(1));
        };
        json::Value entry = value_filter ? json::parse_filtered(*text, entry_filter) : json::parse(*text);
        const json::Value* stored_at = entry.find("stored_at");
        json::Value* value = entry.is_object() ? entry.as_object().find("value") : nullptr;
        if (stored_at == nullptr || value == nullptr || !stored_at->is_string())
            return std::nullopt;
        const std::optional<core::UtcTime> stored = core::parse_iso_aware(stored_at->as_string());
        if (!stored)
            return std::nullopt;
        // An entry exactly at the limit is still served. Failing to delete an older one changes
        // nothing for the caller, who gets a miss either way.
        if (_clock.now() - *stored > std::chrono::hours(_max_age_hours)) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            return std::nullopt;
        }
        return std::move(*value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The mutex is not recursive, so this calls _prune_locked; calling prune here would lock it twice.
void ResearchCache::put(std::string_view key, const json::Value& value) {
    std::lock_guard lock(_mutex);
    std::filesystem::create_directories(_root);
    // write_file_atomic writes a hidden temporary beside the entry and renames it over the entry,
    // so a reader sees the old or the new entry, never a part of one.
    core::write_file_atomic(entry_path(key), entry_text(_clock.now(), value));
    _prune_locked();
}

void ResearchCache::prune() {
    std::lock_guard lock(_mutex);
    _prune_locked();
}

void ResearchCache::_prune_locked() {
    std::error_code ec;
    // Before the first put there may be no folder, and so nothing to trim.
    if (!std::filesystem::is_directory(_root, ec))
        return;
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
    };
    std::vector<Entry> entries;
    std::filesystem::directory_iterator it(_root, ec);
    if (ec)
        return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.size() < ENTRY_SUFFIX.size() || !name.ends_with(ENTRY_SUFFIX))
            continue;
        // A file whose details cannot be read is passed over: neither counted nor deleted.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec)
            continue;
        const auto modified = std::filesystem::last_write_time(path, entry_ec);
        if (entry_ec)
            continue;
        const auto size = std::filesystem::file_size(path, entry_ec);
        if (entry_ec)
            continue;
        entries.push_back({path, modified, size});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    // The running sum keeps the sizes of deleted files too: once it passes the byte limit every
    // older file goes, however small.
    std::uintmax_t running = 0;
    // With a 2,048-byte limit and sizes 1,500, 800 and 100, newest first, the sums are 1,500,
    // 2,300 and 2,400, so only the first file stays. A newest file that is over the limit by
    // itself goes too.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        running += entries[index].size;
        if (static_cast<std::int64_t>(index) >= _max_entries ||
            running > static_cast<std::uintmax_t>(_max_bytes)) {
            std::error_code remove_ec;
            std::filesystem::remove(entries[index].path, remove_ec);
        }
    }
}

} // namespace kelvoro::research
