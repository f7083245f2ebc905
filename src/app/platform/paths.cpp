/*
 * Derives the per-user data folder from the home folder, and the resource folder from the place of
 * the running program. Each adapter's default constructor looks up the home folder and delegates
 * to the constructor that takes one, which calls fill(). Lookups that fail give an empty path
 * instead of throwing, and application_resource_root() uses that to fall back to the working
 * folder.
 */
#include "app/platform/paths.h"

#include "app/platform/windows/windows_file_system.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include <system_error>

namespace kelvoro::platform {
namespace {

void fill(PlatformAdapter& adapter, std::filesystem::path data_dir) {
    adapter.config_dir = data_dir / "config";
    adapter.temp_dir = data_dir / "temp";
    // Moved last, because the two lines above still read data_dir.
    adapter.app_data_dir = std::move(data_dir);
}

std::filesystem::path executable_path() {
#ifdef _WIN32
    return windows::executable_path();
#else
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return path;
#endif
}

} // namespace

WindowsPathAdapter::WindowsPathAdapter() : WindowsPathAdapter(user_home_folder()) {}

WindowsPathAdapter::WindowsPathAdapter(const std::filesystem::path& home) {
    fill(*this, home / "AppData" / "Roaming" / "Kelvoro");
}

LinuxPathAdapter::LinuxPathAdapter() : LinuxPathAdapter(user_home_folder()) {}

LinuxPathAdapter::LinuxPathAdapter(const std::filesystem::path& home) {
    fill(*this, home / ".local" / "share" / "kelvoro");
}

std::filesystem::path user_home_folder() {
#ifdef _WIN32
    return windows::user_home_folder();
#else
    // A HOME that is set but empty counts as unset, so the password database is asked instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16384 bytes are used then. The texts in
    // `entry` point into this buffer, so the path is copied out before it goes.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only a null `found` tells that
    // case apart.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return std::filesystem::path(found->pw_dir);
    }
    return {};
#endif
}

PlatformAdapter platform_adapter() {
#ifdef _WIN32
    return WindowsPathAdapter();
#else
    // Returning the base type slices the adapter, which loses nothing as long as the derived types
    // add no fields.
    return LinuxPathAdapter();
#endif
}

std::filesystem::path application_resource_root(const std::optional<std::filesystem::path>& frozen_root) {
    if (frozen_root) {
        return *frozen_root;
    }
    std::filesystem::path program = executable_path();
    if (!program.empty()) {
        return program.parent_path();
    }
    // Without a known program file, look beside the working folder as a source-tree run would.
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : here;
}

std::filesystem::path application_icon_path(const std::optional<std::filesystem::path>& frozen_root) {
    return application_resource_root(frozen_root) / std::filesystem::path(APP_ICON_RELATIVE_PATH);
}

} // namespace kelvoro::platform
