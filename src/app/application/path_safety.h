#pragma once
// The no-follow checks every component applies before it writes into, deletes from or reads a
// file out of a folder the application owns.
//
// is_link_or_reparse_point() only tests; the path can still be swapped for a link between the
// test and a later open. Readers therefore open through open_regular_file_nofollow(), which
// refuses a link at the final name in the same call that opens the file. Folders above the final
// name are the caller's to test.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
struct stat;
#endif

namespace kelvoro::application {

// True when the path must not be trusted as a plain file or folder: it is a symbolic link (even
// one to a sound folder), a junction or other reparse point (Windows), or the test itself failed
// for any reason other than the path not existing. A path that does not exist is false, so that
// it can be created. Never follows a link, never throws.
bool is_link_or_reparse_point(const std::filesystem::path& path) noexcept;

#ifndef _WIN32
// The same test over an injected no-follow status call with lstat(2)'s contract (0, or -1 with
// errno set).
using NoFollowStatCall = int (*)(const char* path, struct ::stat* status);
bool is_link_or_reparse_point(const std::filesystem::path& path, NoFollowStatCall stat_call) noexcept;
#endif

// What GetFileAttributesW reported for a path on Windows, and the verdict drawn from it: a
// missing path (file or path not found) is false, the reparse-point attribute (0x400) is true,
// any other failure is true. Portable so that the table is tested everywhere.
struct FileAttributeResult {
    std::optional<std::uint32_t> attributes; // none when the call failed
    std::uint32_t error = 0;                 // the last-error code when it failed
};
bool is_untrusted_file_attributes(const FileAttributeResult& result) noexcept;

// An open, plain regular file; closes itself. Move-only.
class RegularFile {
public:
    RegularFile() noexcept = default;
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool is_open() const noexcept { return _native != -1; }
    // The file descriptor (POSIX) or HANDLE (Windows); -1 when closed.
    std::intptr_t native_handle() const noexcept { return _native; }

    // Reads from the current position to the end: none when a read fails or the file holds
    // more than `max_bytes`.
    std::optional<std::string> read_all(std::size_t max_bytes);

    void close() noexcept;

private:
    friend std::optional<RegularFile> open_regular_file_nofollow(const std::filesystem::path&);
    explicit RegularFile(std::intptr_t native) noexcept : _native(native) {}

    std::intptr_t _native = -1;
};

// Opens the file for reading without following a link (or reparse point) at its final name,
// and only when what was opened is a regular file: none for a missing path, a link, a folder,
// a FIFO, a device or any failure. Never blocks on a FIFO planted at the name.
std::optional<RegularFile> open_regular_file_nofollow(const std::filesystem::path& path);

} // namespace kelvoro::application
