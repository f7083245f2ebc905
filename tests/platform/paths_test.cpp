/*
 * Checks the folders each path adapter derives from a home folder, how that home folder is found,
 * and where the program looks for its resources. The adapters compute paths from the folder they
 * are given, so the Windows layout can be checked on Linux with a made-up home. The home folder
 * test changes HOME for the whole process and relies on a guard object to put it back.
 */
#include "app/platform/paths.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvoro::platform {
namespace {

namespace fs = std::filesystem;

TEST(PathAdapterTest, WindowsDataFolderIsBelowTheHomeFolder) {
    const WindowsPathAdapter adapter(fs::path("/home/ana"));
    EXPECT_EQ(adapter.app_name, "Kelvoro");
    EXPECT_EQ(adapter.app_data_dir, fs::path("/home/ana/AppData/Roaming/Kelvoro"));
    EXPECT_EQ(adapter.config_dir, fs::path("/home/ana/AppData/Roaming/Kelvoro/config"));
    EXPECT_EQ(adapter.temp_dir, fs::path("/home/ana/AppData/Roaming/Kelvoro/temp"));
    EXPECT_TRUE(adapter.allow_user_install_paths.empty());
}

TEST(PathAdapterTest, LinuxDataFolderIsLowerCaseBelowLocalShare) {
    const LinuxPathAdapter adapter(fs::path("/home/ana"));
    EXPECT_EQ(adapter.app_name, "Kelvoro");
    EXPECT_EQ(adapter.app_data_dir, fs::path("/home/ana/.local/share/kelvoro"));
    EXPECT_EQ(adapter.config_dir, fs::path("/home/ana/.local/share/kelvoro/config"));
    EXPECT_EQ(adapter.temp_dir, fs::path("/home/ana/.local/share/kelvoro/temp"));
    EXPECT_TRUE(adapter.allow_user_install_paths.empty());
}

TEST(PathAdapterTest, ConstructingCreatesNothing) {
    const fs::path home = fs::path(::testing::TempDir()) / ("kelvoro-home-" + std::to_string(::getpid()));
    fs::create_directories(home);
    const LinuxPathAdapter linux_adapter(home);
    const WindowsPathAdapter windows_adapter(home);
    // Both adapters were given the same empty folder, so a folder created by either would show
    // here.
    EXPECT_TRUE(fs::is_empty(home));
    fs::remove_all(home);
}

// Restores one environment variable when the test ends.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const char* name) : _name(name) {
        if (const char* value = std::getenv(name)) {
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            _saved = value;
        }
    }
    ~ScopedEnvironment() {
        // No saved value means the variable was unset, which differs from set but empty; each
        // state is restored as it was.
        if (_saved) {
            ::setenv(_name, _saved->c_str(), 1);
        } else {
            ::unsetenv(_name);
        }
    }
    // A copy would restore the variable a second time, perhaps after another change.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; a string literal does.
    const char* _name;
    std::optional<std::string> _saved;
};

TEST(PathAdapterTest, HomeFolderComesFromHomeThenThePasswordDatabase) {
    // Must come before the first setenv, or the guard would save the test's own value.
    ScopedEnvironment home("HOME");
    ::setenv("HOME", "/srv/someone", 1);
    EXPECT_EQ(user_home_folder(), fs::path("/srv/someone"));
    EXPECT_EQ(platform_adapter(), LinuxPathAdapter(fs::path("/srv/someone")));
    EXPECT_EQ(platform_adapter().app_data_dir, fs::path("/srv/someone/.local/share/kelvoro"));

    const passwd* entry = ::getpwuid(::getuid());
    // The folder is copied at once because getpwuid may reuse its storage on the next call. A user
    // without an entry is expected to get an empty path.
    const fs::path from_database = entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
    // The cast gives both elements the type const char*, which the braced list needs. An empty
    // HOME must count as unset.
    for (const char* unset_value : {static_cast<const char*>(nullptr), ""}) {
        if (unset_value == nullptr) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", unset_value, 1);
        }
        EXPECT_EQ(user_home_folder(), from_database);
    }
}

TEST(ResourceRootTest, GivenRootIsUsed) {
    EXPECT_EQ(application_resource_root(fs::path("/opt/kelvoro")), fs::path("/opt/kelvoro"));
    EXPECT_EQ(application_icon_path(fs::path("/opt/kelvoro")),
              fs::path("/opt/kelvoro/resources/kelvoro.ico"));
}

TEST(ResourceRootTest, DefaultRootIsTheProgramFolderWithItsResources) {
    // Builds copy resources/ beside the binaries, this test program among them.
    const fs::path root = application_resource_root();
    // This link names the running program, so the expected root does not depend on the current
    // folder.
    EXPECT_EQ(root, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_TRUE(fs::is_directory(root / "resources"));
    EXPECT_TRUE(fs::is_regular_file(application_icon_path()));
    EXPECT_EQ(application_icon_path(), root / "resources" / "kelvoro.ico");
}

} // namespace
} // namespace kelvoro::platform
