/*
 * Checks that load_application_icon, given a root folder, yields a usable icon for the real source
 * tree and a null one when resources/kelvoro.ico is absent, a folder or a symbolic link. The bad
 * cases are laid out in a scratch root made afresh for each test, while one offscreen application
 * is shared by the suite.
 */
#include "app/ui/branding/icon.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using kelvoro::ui::branding::load_application_icon;

// One offscreen application for the whole binary: QIcon needs a GUI application to load files.
class IconTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QGuiApplication keeps references to argc and argv for its whole life, so they are static
        // and outlast this function.
        static int argc = 1;
        static char name[] = "kelvoro_ui_tests";
        static char* argv[] = {name, nullptr};
        if (QGuiApplication::instance() == nullptr)
            app = std::make_unique<QGuiApplication>(argc, argv);
    }

    // Destroyed here rather than at static exit, where the toolkit's own globals are gone.
    static void TearDownTestSuite() { app.reset(); }

    void SetUp() override {
        // The random suffix keeps runs that share the temporary folder from meeting in one root.
        root = fs::temp_directory_path() / ("kelvoro-icon-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "resources");
    }
    void TearDown() override { fs::remove_all(root); }

    static inline std::unique_ptr<QGuiApplication> app;
    fs::path root;
};

TEST_F(IconTest, ShippedIconLoads) {
    const fs::path shipped = fs::path(KELVORO_SOURCE_DIR);
    const QIcon icon = load_application_icon(shipped);
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.availableSizes().isEmpty());
}

TEST_F(IconTest, MissingFileGivesANullIcon) {
    EXPECT_TRUE(load_application_icon(root).isNull());
}

TEST_F(IconTest, FolderAtTheIconNameGivesANullIcon) {
    fs::create_directories(root / "resources" / "kelvoro.ico");
    EXPECT_TRUE(load_application_icon(root).isNull());
}

TEST_F(IconTest, LinkAtTheIconNameIsNotFollowed) {
    // The link points at the very icon that ShippedIconLoads accepts, so a null result can only
    // come from the link itself.
    fs::create_symlink(fs::path(KELVORO_SOURCE_DIR) / "resources" / "kelvoro.ico",
                       root / "resources" / "kelvoro.ico");
    EXPECT_TRUE(load_application_icon(root).isNull());
}

} // namespace
