#pragma once
// Opening history.sqlite when the file on disk is not a database. The store holds caches and
// reference data that the program rebuilds, so a file that SQLite calls "not a database" or
// "malformed" must not stop every start until the user finds and deletes it: it is moved aside
// with its -wal and -shm files, a fresh store is opened, and the caller tells the user once where
// the old file went. Every other failure (a locked or busy file, a full disk, a migration that
// refuses a value) is left to the caller unchanged.
//
// Threads: the caller's (the application's construction on the GUI thread).
#include "app/core/time.h"
#include "app/historical_store/historical_store.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::application {

// "<file name>.unreadable-<YYYYMMDDTHHMMSSZ>", the UTC time of the move in a form that sorts and
// is a valid file name on every platform.
std::string unreadable_store_name(std::string_view file_name, core::UtcTime at);

struct OpenedStore {
    std::unique_ptr<historical_store::HistoricalStore> store;
    // Where an unreadable file went; none when the store opened as it was.
    std::optional<std::filesystem::path> moved_to;
};

// Opens (and migrates) the store at `path`; an unreadable file is moved aside first (see above).
// A move that fails leaves the original failure to the caller. A link at the database's name or
// at one of its journals' is refused before anything is opened (core::DataFileLinkError).
OpenedStore open_store_recovering(const std::filesystem::path& path,
                                  const historical_store::HistoricalStoreOptions& options, core::UtcTime now);

} // namespace kelvoro::application
