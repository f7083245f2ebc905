#pragma once
// Where the per-user data folder and the shipped resource files are.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::platform {

// Per-user paths. Only app_data_dir is read by the rest of the program; nothing creates
// config_dir or temp_dir.
struct PlatformAdapter {
    std::string app_name = "Kelvoro";
    std::filesystem::path app_data_dir;
    std::filesystem::path config_dir;
    std::filesystem::path temp_dir;
    std::vector<std::string> allow_user_install_paths;

    bool operator==(const PlatformAdapter&) const = default;
};

// <home>/AppData/Roaming/Kelvoro, from the home folder and not from the roaming location the
// system reports (which may have been moved elsewhere).
struct WindowsPathAdapter : PlatformAdapter {
    // The current user's home folder.
    WindowsPathAdapter();
    explicit WindowsPathAdapter(const std::filesystem::path& home);
};

// <home>/.local/share/kelvoro on every system other than Windows.
struct LinuxPathAdapter : PlatformAdapter {
    LinuxPathAdapter();
    explicit LinuxPathAdapter(const std::filesystem::path& home);
};

// The current user's home folder: on Windows USERPROFILE (else HOMEDRIVE and HOMEPATH),
// elsewhere HOME (else the password database). Empty when none is known.
std::filesystem::path user_home_folder();

// The variant for the system the program was built for.
PlatformAdapter platform_adapter();

inline constexpr std::string_view APP_ICON_RELATIVE_PATH = "resources/kelvoro.ico";

// The folder that holds resources/: `frozen_root` when given, else the folder of the running
// program (builds copy resources/ beside it; packages install it there).
std::filesystem::path
application_resource_root(const std::optional<std::filesystem::path>& frozen_root = std::nullopt);

// The resource root joined with APP_ICON_RELATIVE_PATH.
std::filesystem::path
application_icon_path(const std::optional<std::filesystem::path>& frozen_root = std::nullopt);

} // namespace kelvoro::platform
