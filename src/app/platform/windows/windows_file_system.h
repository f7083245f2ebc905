#pragma once
// Windows file-system calls that the portable path code needs. Only built on Windows; this
// header uses the standard library only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelvoro::platform::windows {

inline constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400; // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t ERROR_CODE_FILE_NOT_FOUND = 2;   // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t ERROR_CODE_PATH_NOT_FOUND = 3;   // ERROR_PATH_NOT_FOUND

// GetFileAttributesW of the path itself (a link's own attributes, not its target's).
struct FileAttributeQuery {
    std::optional<std::uint32_t> attributes; // none when the call failed
    std::uint32_t error = 0;                 // the last-error code when it failed
};
FileAttributeQuery query_own_attributes(const std::filesystem::path& path) noexcept;

// The user's profile folder (USERPROFILE, else HOMEDRIVE and HOMEPATH); empty when unknown.
std::filesystem::path user_home_folder();

// The running program's file; empty when the system does not say.
std::filesystem::path executable_path();

// Opens an existing file for reading without following a reparse point at the final name;
// a handle only when the entry opened is a plain disk file, else nullptr.
void* open_regular_file_nofollow(const std::filesystem::path& path) noexcept;
// Reads up to `size` bytes; false on a read failure. `read` is 0 at the end of the file.
bool read_file(void* handle, char* buffer, std::size_t size, std::size_t& read) noexcept;
void close_file(void* handle) noexcept;

} // namespace kelvoro::platform::windows
