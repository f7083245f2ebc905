#pragma once
// Removes the application's own files from the data folder and reports what happened to each.
//
// Only allow-listed names are removed. The walk goes through open folder descriptors and never
// follows a link: a link anywhere (the requested name, or an entry below a removed folder) is
// refused and left in place, and a folder swapped for a link between its test and its opening is
// refused by the no-follow open rather than followed. Failures of single entries go into the
// report; only an unsafe data folder raises.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::historical_store {
class HistoricalStore;
}

namespace kelvoro::application {

// The names that may be removed, in the default order of removal.
inline constexpr std::array<std::string_view, 8> ALLOWLISTED_LOCAL_FILES = {
    "history.sqlite",  "history.sqlite-wal", "history.sqlite-shm", "settings.json",
    "watchlists.json", "notes.json",         "research_cache",     "temp",
};

struct LocalDataDeletionReport {
    std::string data_root;
    std::vector<std::string> requested_targets;
    std::vector<std::string> deleted_paths;
    std::vector<std::string> missing_paths;
    std::map<std::string, std::string> failed_paths;
    // Keyed by the requested name, or by an entry's path below the data folder ("research_cache/link").
    std::map<std::string, std::string> refused_unsafe_paths;
    bool complete = false;

    bool operator==(const LocalDataDeletionReport&) const = default;
};

// What an entry is, seen without following a link.
enum class DeletionEntryKind { missing, folder, link, other };

// The file-system calls of the walk, over folder descriptors. Each call returns 0 or the
// errno-style error code. Injectable so that failures root cannot meet (permissions) and races
// (an entry swapped between two calls) are testable.
class DeletionFileOps {
public:
    virtual ~DeletionFileOps() = default;
    // Opens the folder `name` inside `folder` (or an absolute/relative path with AT_FDCWD as
    // `folder`) without following a link at `name`.
    virtual int open_folder(int folder, const std::string& name, int& descriptor) = 0;
    // What `name` inside `folder` is, without following a link; a missing name is not an error.
    virtual int entry_kind(int folder, const std::string& name, DeletionEntryKind& kind) = 0;
    // The names inside the open folder, without "." and "..".
    virtual int list_folder(int descriptor, std::vector<std::string>& names) = 0;
    // Removes `name` inside `folder`: an empty folder when `is_folder`, otherwise a file.
    virtual int remove_entry(int folder, const std::string& name, bool is_folder) = 0;
    virtual void close_folder(int descriptor) = 0;
};

// The real calls: openat with O_NOFOLLOW|O_DIRECTORY, fstatat with AT_SYMLINK_NOFOLLOW, unlinkat.
DeletionFileOps& system_deletion_file_ops();

struct LocalDataDeletionOptions {
    // Empty: all allow-listed names in their order, then the copies kept beside settings.json,
    // watchlists.json and notes.json ("notes.json.unreadable-20261217T110000Z") in name order.
    std::vector<std::string> targets;
    // Closed before any name is examined when "history.sqlite" is requested; may be null.
    historical_store::HistoricalStore* store = nullptr;
    // Null: the real calls.
    DeletionFileOps* file_ops = nullptr;
};

// Throws models::LocalDataDeletionError when the data folder is a link (or cannot be tested) or
// exists as something other than a folder; a missing data folder passes.
LocalDataDeletionReport delete_local_data(const std::filesystem::path& app_data_root,
                                          const LocalDataDeletionOptions& options = {});

} // namespace kelvoro::application
