/*
 * Wraps the Win32 calls for environment values, file attributes, the program's own path and
 * guarded reading of a file. Failures come back as empty paths, null handles, false or an error
 * code, not as Win32 exceptions. A handle from open_regular_file_nofollow goes through read_file
 * as often as needed and then to close_file, which the caller must call itself.
 */
#include "app/platform/windows/windows_file_system.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kelvoro::platform::windows {
namespace {

std::wstring environment_value(const wchar_t* name) {
    // Without a buffer the call returns the size including the terminator, and 0 for a variable
    // that is not set.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
    // On success the count leaves out the terminator: "C:\a" measures 5 and writes 4. A count of
    // `size` or more means the value grew between the two calls, and it is then treated as
    // unknown.
    if (written == 0 || written >= size) {
        return {};
    }
    value.resize(written);
    return value;
}

} // namespace

FileAttributeQuery query_own_attributes(const std::filesystem::path& path) noexcept {
    FileAttributeQuery result;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        result.error = GetLastError();
        return result;
    }
    result.attributes = attributes;
    return result;
}

std::filesystem::path user_home_folder() {
    std::wstring profile = environment_value(L"USERPROFILE");
    if (!profile.empty()) {
        return std::filesystem::path(profile);
    }
    const std::wstring drive = environment_value(L"HOMEDRIVE");
    const std::wstring home = environment_value(L"HOMEPATH");
    if (home.empty()) {
        return {};
    }
    // Plain concatenation, as the two values are halves of one path: "C:" and "\Users\me". Without
    // a drive the path is HOMEPATH alone.
    return std::filesystem::path(drive + home);
}

std::filesystem::path executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // A length equal to the buffer size means the path was cut off, so only a smaller one is
        // accepted. The buffer doubles from 260 up to 33280 characters, where the limit below ends
        // the loop.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

void* open_regular_file_nofollow(const std::filesystem::path& path) noexcept {
    // The reparse flag opens a link itself instead of its target, so the check below can see and
    // reject it. Sharing for reading only keeps others from opening the file for writing or
    // deletion while the handle is open.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The checks use the open handle, not the path, so they describe the very entry that will be
    // read even if the name is replaced meanwhile. The disk test rules out pipes and devices.
    const bool plain =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!plain) {
        CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

bool read_file(void* handle, char* buffer, std::size_t size, std::size_t& read) noexcept {
    read = 0;
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB. A larger `size` gives a
    // short read, and the caller has to go on until `read` is 0.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, chunk, &got, nullptr)) {
        return false;
    }
    read = got;
    return true;
}

void close_file(void* handle) noexcept {
    // Null is accepted, so the result of a failed open can be passed on unchecked.
    if (handle != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle));
    }
}

} // namespace kelvoro::platform::windows
