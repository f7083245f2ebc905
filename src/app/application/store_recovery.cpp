#include "app/application/store_recovery.h"

#include "app/core/data_file.h"
#include "app/historical_store/sqlite.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace kelvoro::application {

namespace {

// The path beside `path` with `suffix` appended to its file name.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path out = path;
    out += std::string(suffix);
    return out;
}

// The database and its journals are opened by name by every connection; a link at any of them
// would send reads and writes to a file outside the data folder.
void refuse_links(const std::filesystem::path& path) {
    for (const std::string_view suffix : {std::string_view(), std::string_view("-wal"), std::string_view("-shm"),
                                          std::string_view("-journal")}) {
        const std::filesystem::path entry = with_suffix(path, suffix);
        std::error_code ignored;
        if (std::filesystem::symlink_status(entry, ignored).type() == std::filesystem::file_type::symlink)
            throw core::DataFileLinkError(entry);
    }
}

} // namespace

std::string unreadable_store_name(std::string_view file_name, core::UtcTime at) {
    return core::kept_file_name(file_name, core::UNREADABLE_TAG, at);
}

OpenedStore open_store_recovering(const std::filesystem::path& path,
                                  const historical_store::HistoricalStoreOptions& options, core::UtcTime now) {
    refuse_links(path);
    try {
        return {std::make_unique<historical_store::HistoricalStore>(path, options), std::nullopt};
    } catch (const historical_store::sqlite::SqliteError& error) {
        if (!error.is_corrupt())
            throw;
        // The failed open has closed its connection by now, so the files can be renamed.
        const std::filesystem::path target = core::free_kept_path(path, core::UNREADABLE_TAG, now);
        std::error_code failed;
        std::filesystem::rename(path, target, failed);
        if (failed)
            throw;
        for (const std::string_view companion : {std::string_view("-wal"), std::string_view("-shm")}) {
            const std::filesystem::path from = with_suffix(path, companion);
            std::error_code missing;
            if (std::filesystem::exists(std::filesystem::symlink_status(from, missing))) {
                std::error_code ignored;
                std::filesystem::rename(from, with_suffix(target, companion), ignored);
                // A journal left behind would be replayed into the fresh file.
                if (ignored)
                    std::filesystem::remove(from, ignored);
            }
        }
        return {std::make_unique<historical_store::HistoricalStore>(path, options), target};
    }
}

} // namespace kelvoro::application
