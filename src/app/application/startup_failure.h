#pragma once
// A failure that stops the start, told as the file or folder it concerns and why, in the user's
// words: the process entry shows both in its Startup Error box. SQLite's own texts ("unable to
// open database file") name neither.
//
// Threads: the caller's (the application's construction on the GUI thread).
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvoro::application {

class StartupFailure final : public std::runtime_error {
public:
    // what() is "{reason}: {subject}", for the line on standard error.
    StartupFailure(std::filesystem::path subject, std::string reason);
    const std::filesystem::path& subject() const noexcept { return _subject; }
    const std::string& reason() const noexcept { return _reason; }

private:
    std::filesystem::path _subject;
    std::string _reason;
};

// What stopped opening (or preparing) the store at `store_path` with `error`: the store, its
// -wal or -shm file, or its folder, and a sentence saying why (a folder in the file's place, a
// store of a later version, a full disk, a file that cannot be opened and the system's reason).
StartupFailure store_failure(const std::filesystem::path& store_path, const std::exception& error);

} // namespace kelvoro::application
