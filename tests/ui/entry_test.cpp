// The process entry in-process: start options applied, the window shown and closed on its own,
// and the data-folder error turned into the Startup Error box.
#include "app/ui/entry.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvoro::uitest::WindowHarness;
namespace entry = kelvoro::ui::entry;

kelvoro::ui::Environment environment_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(std::string(name));
        if (it == values.end() || it->second.empty())
            return std::nullopt;
        return it->second;
    };
}

TEST(ProcessEntry, StartOptionsThenAutomaticClose) {
    WindowHarness harness;
    entry::EntryDependencies deps;
    deps.window_options = harness.options();
    deps.window_options.environment = {};
    deps.dialogs = harness.dialogs;
    bool shown = false;
    bool auto_refresh = true;
    std::string symbol;
    int page = -1;
    std::string theme;
    deps.on_window_shown = [&](kelvoro::ui::KelvoroWindow& window) {
        shown = window.qt_window()->isVisible();
        auto_refresh = window.context().auto_network_refresh;
        symbol = window.current_symbol();
        page = window.shell().controls().tabs->currentIndex();
        theme = window.settings_page().controls().theme_combo->currentText().toStdString();
    };
    const int code = entry::run_entry({"kelvoro"}, environment_of({{"KELVORO_START_SYMBOL", " aapl "},
                                                                   {"KELVORO_START_TAB", "RESEARCH"},
                                                                   {"KELVORO_START_THEME", "Light"},
                                                                   {"KELVORO_AUTO_CLOSE_SECONDS", "0.3"}}),
                                       std::move(deps));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(auto_refresh) << "a start symbol turns automatic refresh off for the run";
    EXPECT_EQ(symbol, "AAPL");
    EXPECT_EQ(page, 2);
    EXPECT_EQ(theme, "light");
    const auto saved = harness.saved_settings();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->theme, "light");
    EXPECT_EQ(saved->last_page, 2);
    EXPECT_TRUE(harness.dialogs->shown.empty());
}

// The start theme reaches the theme selector whether the Settings page already stood (it is the
// start page) or is built later.
TEST(ProcessEntry, TheStartThemeIsTheSelectorsTheme) {
    for (const char* tab : {"settings", "market"}) {
        SCOPED_TRACE(tab);
        WindowHarness harness;
        entry::EntryDependencies deps;
        deps.window_options = harness.options();
        deps.window_options.environment = {};
        deps.dialogs = harness.dialogs;
        std::string theme;
        deps.on_window_shown = [&](kelvoro::ui::KelvoroWindow& window) {
            theme = window.settings_page().controls().theme_combo->currentText().toStdString();
        };
        const int code = entry::run_entry({"kelvoro"}, environment_of({{"KELVORO_START_SYMBOL", "AAPL"},
                                                                       {"KELVORO_START_TAB", tab},
                                                                       {"KELVORO_START_THEME", "light"},
                                                                       {"KELVORO_AUTO_CLOSE_SECONDS", "0.3"}}),
                                           std::move(deps));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(theme, "light");
    }
}

TEST(ProcessEntry, UnusableDataFolderShowsStartupErrorAndExitsOne) {
    WindowHarness harness;
    const auto target = harness.home() / "elsewhere";
    std::filesystem::create_directories(target);
    const auto link = harness.home() / "linked-data";
    std::filesystem::create_directory_symlink(target, link);
    entry::EntryDependencies deps;
    deps.window_options = harness.options();
    deps.window_options.application_options.data_dir = link.string();
    deps.dialogs = harness.dialogs;
    bool shown = false;
    deps.on_window_shown = [&](kelvoro::ui::KelvoroWindow&) { shown = true; };
    const int code = entry::run_entry({"kelvoro"}, environment_of({}), std::move(deps));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(shown);
    ASSERT_EQ(harness.dialogs->shown.size(), 1u);
    EXPECT_EQ(harness.dialogs->shown[0].title, "Startup Error");
    EXPECT_EQ(harness.dialogs->shown[0].text.toStdString(), entry::STARTUP_ERROR_TEXT);
    EXPECT_EQ(harness.dialogs->shown[0].parent, nullptr);
}

// Once the toolkit's application exists, before the window or the diagnostic (the program starts
// its keyring probe there, after the toolkit has loaded its plugins).
TEST(ProcessEntry, TheToolkitReadyHookRunsOnceBeforeTheWindowAndTheDiagnostic) {
    {
        WindowHarness harness;
        entry::EntryDependencies deps;
        deps.window_options = harness.options();
        deps.window_options.environment = {};
        deps.dialogs = harness.dialogs;
        std::vector<std::string> events;
        deps.on_toolkit_ready = [&] { events.push_back("toolkit ready"); };
        deps.window_options.on_step = [&](std::string_view step) {
            if (step == "application")
                events.push_back("application built");
        };
        EXPECT_EQ(entry::run_entry({"kelvoro"}, environment_of({{"KELVORO_AUTO_CLOSE_SECONDS", "0"}}), std::move(deps)),
                  0);
        EXPECT_EQ(events, (std::vector<std::string>{"toolkit ready", "application built"}));
    }
    entry::EntryDependencies deps;
    std::vector<std::string> events;
    deps.on_toolkit_ready = [&] { events.push_back("toolkit ready"); };
    deps.run_diagnostic = [&](QApplication&, const std::string&, const std::string&, const std::vector<std::string>&) {
        events.push_back("diagnostic");
        return 0;
    };
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output=/tmp/r.json"}, environment_of({}),
                               std::move(deps)),
              0);
    EXPECT_EQ(events, (std::vector<std::string>{"toolkit ready", "diagnostic"}));
}

TEST(ProcessEntry, DiagnosticSymbolsOutsideTheSetExitOne) {
    std::string error;
    entry::EntryDependencies deps;
    deps.write_error = [&](std::string_view text) { error = text; };
    bool ran = false;
    deps.run_diagnostic = [&](QApplication&, const std::string&, const std::string&, const std::vector<std::string>&) {
        ran = true;
        return 0;
    };
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output=/tmp/r.json",
                                "--live-network-diagnostic-symbols", "BA,AAPL,NVDA"},
                               environment_of({}), std::move(deps)),
              1);
    EXPECT_EQ(error, entry::DIAGNOSTIC_SYMBOLS_REFUSED);
    EXPECT_FALSE(ran);

    entry::EntryDependencies accepted;
    std::string report, data_dir;
    accepted.run_diagnostic = [&](QApplication&, const std::string& r, const std::string& d,
                                  const std::vector<std::string>& symbols) {
        report = r;
        data_dir = d;
        EXPECT_EQ(symbols, (std::vector<std::string>{"AAPL", "BA", "NVDA"}));
        return 2;
    };
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output", "/tmp/out/r.json"}, environment_of({}),
                               std::move(accepted)),
              2);
    EXPECT_EQ(report, "/tmp/out/r.json");
    EXPECT_EQ(data_dir, "/tmp/out/diagnostic-profile");
}

TEST(ProcessEntry, AStoreThatIsNotADatabaseIsMovedAsideAndToldOnce) {
    WindowHarness harness;
    std::filesystem::create_directories(harness.data_dir());
    std::ofstream(harness.data_dir() / "history.sqlite", std::ios::binary) << std::string(4096, 'z');
    entry::EntryDependencies deps;
    deps.window_options = harness.options();
    deps.window_options.environment = {};
    deps.dialogs = harness.dialogs;
    const int code =
        entry::run_entry({"kelvoro"}, environment_of({{"KELVORO_AUTO_CLOSE_SECONDS", "0.3"}}), std::move(deps));
    EXPECT_EQ(code, 0);
    std::vector<std::filesystem::path> moved;
    for (const auto& item : std::filesystem::directory_iterator(harness.data_dir()))
        if (item.path().filename().string().rfind("history.sqlite.unreadable-", 0) == 0)
            moved.push_back(item.path());
    ASSERT_EQ(moved.size(), 1u);
    ASSERT_EQ(harness.dialogs->shown.size(), 1u);
    EXPECT_EQ(harness.dialogs->shown[0].title.toStdString(), entry::UNREADABLE_STORE_TITLE);
    EXPECT_TRUE(harness.dialogs->shown[0].text.contains(QString::fromStdString(moved[0].string())));
}

TEST(ProcessEntry, ADiagnosticThatStopsEndsWithOneAndItsSafeMessage) {
    std::string error;
    entry::EntryDependencies deps;
    deps.write_error = [&](std::string_view text) { error = text; };
    deps.run_diagnostic = [](QApplication&, const std::string&, const std::string&,
                             const std::vector<std::string>&) -> int {
        throw std::runtime_error("window refused the symbol; token=abcdefghijklmnop");
    };
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output=/tmp/r.json"}, environment_of({}),
                               std::move(deps)),
              1);
    EXPECT_EQ(error.rfind("Kelvoro live-network diagnostic stopped: window refused the symbol", 0), 0u) << error;
    EXPECT_EQ(error.find("abcdefghijklmnop"), std::string::npos) << error;
}

} // namespace
