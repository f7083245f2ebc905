/*
 * Turns the exception that stopped the store from opening into one StartupFailure naming a path
 * and a reason. The checks in store_failure run from the most specific cause to the vaguest, and
 * the first that fits wins, so their order decides what the user reads. Some go by the error
 * itself, others probe the disk after the failure.
 */
#include "app/application/startup_failure.h"

#include "app/core/data_file.h"

#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kelvoro::application {

namespace fs = std::filesystem;

namespace {

// symlink_status does not follow links, so a link to a folder does not count. A missing path gives
// false instead of throwing.
bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(path, ignored));
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// The system's reason for refusing to open the file for reading and writing, when it gives one.
std::string access_refusal(const fs::path& path) {
#ifndef _WIN32
    // A missing file must count as no refusal: otherwise an absent -wal, which is normal, would be
    // blamed with "no such file".
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(path, missing)))
        return {};
    // errno is read at once, before another call can overwrite it.
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return std::error_code(errno, std::generic_category()).message();
#else
    (void)path;
#endif
    return {};
}

} // namespace

// The base class is built first, so what() is composed before both arguments are moved from.
StartupFailure::StartupFailure(fs::path subject, std::string reason)
    : std::runtime_error(reason + ": " + subject.string()), _subject(std::move(subject)),
      _reason(std::move(reason)) {}

StartupFailure store_failure(const fs::path& store_path, const std::exception& error) {
    if (const auto* link = dynamic_cast<const core::DataFileLinkError*>(&error))
        return {link->path(), "The file is a link, and Kelvoro does not open its data files through links; put the "
                              "file itself there"};
    if (is_folder(store_path))
        return {store_path, "A folder stands where the local database file belongs"};
    for (const std::string_view companion : {std::string_view("-wal"), std::string_view("-shm")}) {
        const fs::path file = with_suffix(store_path, companion);
        if (is_folder(file))
            return {file, "A folder stands where the local database's journal file belongs"};
    }
    if (std::string_view(error.what()) == historical_store::NEWER_SCHEMA_MESSAGE)
        return {store_path,
                "The local database was written by a newer version of Kelvoro, which this version "
                "cannot read; start the newer version, or move the file away to start afresh"};
    // An error from elsewhere gets code 0, which is SQLite's success code and so matches none of
    // the cases below.
    const auto* sqlite_error = dynamic_cast<const historical_store::sqlite::SqliteError*>(&error);
    const int code = sqlite_error ? sqlite_error->primary_code() : 0;
    if (code == historical_store::sqlite::result::FULL)
        return {store_path, "The disk is full; the local database cannot be written"};
    for (const fs::path& file :
         {store_path, with_suffix(store_path, "-wal"), with_suffix(store_path, "-shm")}) {
        if (const std::string refusal = access_refusal(file); !refusal.empty())
            return {file, "The file cannot be opened (" + refusal + ")"};
    }
    // SQLite creates its journals beside the database, so a writable file in a read-only folder
    // can still fail.
    if (const std::string refusal = access_refusal(store_path.parent_path()); !refusal.empty())
        return {store_path.parent_path(),
                "The folder of the local database cannot be written (" + refusal + ")"};
    // Reached only when the probes found no refusal, as on Windows, where access_refusal is always
    // empty.
    if (code == historical_store::sqlite::result::CANTOPEN)
        return {store_path, "The local database cannot be opened"};
    if (code == historical_store::sqlite::result::READONLY)
        return {store_path, "The local database cannot be written"};
    return {store_path, "The local database cannot be opened (" + std::string(error.what()) + ")"};
}

} // namespace kelvoro::application
