#pragma once
// The user's named symbol lists, kept in one JSON file ("watchlists.json") that this store alone
// reads and writes. Used on the GUI thread only: no lock.
#include "app/core/atomic_file.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::watchlists {

inline constexpr std::string_view WRITES_STOPPED_MESSAGE =
    "Local data was deleted; restart Kelvoro before changing it.";

struct WatchlistRecord {
    std::string id;
    std::string title;
    std::vector<std::string> symbols;

    bool operator==(const WatchlistRecord&) const = default;
};

class WatchlistStore {
public:
    // Creates the parent folders, then reads the file strictly: a file that cannot be read or
    // parsed, or whose shape is wrong, throws (std::runtime_error kinds naming the file only).
    // `write_options` lets tests make the write fail part-way.
    explicit WatchlistStore(std::filesystem::path path, core::AtomicWriteOptions write_options = {});
    static WatchlistStore from_path(const std::filesystem::path& path);

    const std::filesystem::path& file_path() const { return _path; }
    // The store's own records, in map order.
    const std::vector<WatchlistRecord>& list() const { return _records; }

    const WatchlistRecord& create(const std::string& watchlist_id, const std::string& title);
    const WatchlistRecord& rename(const std::string& watchlist_id, const std::string& title);
    // The file's "delete" operation (a keyword in C++).
    void remove(const std::string& watchlist_id);
    const WatchlistRecord& add_symbol(const std::string& watchlist_id, std::string_view symbol);
    const WatchlistRecord& remove_symbol(const std::string& watchlist_id, std::string_view symbol);

    // The exact bytes written for these records.
    static std::string serialize(const std::vector<WatchlistRecord>& records);

    // After a local-data deletion: every later change fails with WRITES_STOPPED_MESSAGE before it
    // touches memory or the file.
    void stop_writes() { _writes_stopped = true; }
    bool writes_stopped() const { return _writes_stopped; }

private:
    void _require_writable() const;
    WatchlistRecord& _require(const std::string& watchlist_id);
    void _store(WatchlistRecord record);
    void _write() const;

    std::filesystem::path _path;
    core::AtomicWriteOptions _write_options;
    bool _writes_stopped = false;
    std::vector<WatchlistRecord> _records;
};

} // namespace kelvoro::watchlists
