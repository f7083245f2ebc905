// The process entry in-process: start options applied, the window shown and closed on its own,
// and the data-folder error turned into the Startup Error box.
#include "app/application/startup_failure.h"
#include "app/historical_store/sqlite.h"
#include "app/platform/single_instance.h"
#include "app/ui/entry.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvoro::uitest::WindowHarness;
namespace entry = kelvoro::ui::entry;

// The returned lookup owns its map, so it outlives the braces written at the call. A missing name
// and a name set to an empty text both give nullopt, so code under test cannot tell the two apart.
kelvoro::ui::Environment environment_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map compares std::string keys only, so the string_view is copied into a string
        // before the search.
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
    // Starts as the opposite of what is expected, as do shown and the page number of -1, so a hook
    // that never runs makes the checks below fail instead of passing by chance.
    bool auto_refresh = true;
    std::string symbol;
    int page = -1;
    std::string theme;
    // The window is read here, while run_entry is still running, and only plain copies leave the
    // hook. The locals captured by reference outlive the call, because run_entry returns before
    // the test ends.
    deps.on_window_shown = [&](kelvoro::ui::KelvoroWindow& window) {
        shown = window.qt_window()->isVisible();
        auto_refresh = window.context().auto_network_refresh;
        symbol = window.current_symbol();
        page = window.shell().controls().tabs->currentIndex();
        theme = window.settings_page().controls().theme_combo->currentText().toStdString();
    };
    // The values are spelt loosely on purpose of the check: " aapl " must arrive as AAPL,
    // "RESEARCH" as tab index 2 and "Light" as light. The close after 0.3 seconds is what ends the
    // run, since nothing else in the test closes the window.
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
    // Read after run_entry has returned, so this checks what the run left behind: the start theme
    // and the start tab are kept in the settings and do not apply to the open window alone.
    const auto saved = harness.saved_settings();
    // Stops the test when no settings were saved, because the next lines dereference the result.
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->theme, "light");
    EXPECT_EQ(saved->last_page, 2);
    // deps was moved into run_entry, but the harness keeps its own pointer to the same dialogs, so
    // the boxes can still be counted here.
    EXPECT_TRUE(harness.dialogs->shown.empty());
}

// The start theme reaches the theme selector whether the Settings page already stood (it is the
// start page) or is built later.
TEST(ProcessEntry, TheStartThemeIsTheSelectorsTheme) {
    for (const char* tab : {"settings", "market"}) {
        SCOPED_TRACE(tab);
        // Built inside the loop, so each start tab gets its own harness and the first one is
        // destroyed before the second round begins.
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
    // The target really exists, so the link resolves to a usable folder and the refusal can only
    // come from its being a link, not from a missing target.
    std::filesystem::create_directories(target);
    const auto link = harness.home() / "linked-data";
    std::filesystem::create_directory_symlink(target, link);
    entry::EntryDependencies deps;
    deps.window_options = harness.options();
    // The path of the link is handed over, not that of its target; the box must name the path as
    // it was given.
    deps.window_options.application_options.data_dir = link.string();
    deps.dialogs = harness.dialogs;
    bool shown = false;
    deps.on_window_shown = [&](kelvoro::ui::KelvoroWindow&) { shown = true; };
    const int code = entry::run_entry({"kelvoro"}, environment_of({}), std::move(deps));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(shown);
    // An ASSERT, because the lines below index the first box and would read past the end of an
    // empty list.
    ASSERT_EQ(harness.dialogs->shown.size(), 1u);
    EXPECT_EQ(harness.dialogs->shown[0].title, "Startup Error");
    // The whole text is compared, line breaks included, so a change of wording in the message has
    // to be made here too.
    EXPECT_EQ(
        harness.dialogs->shown[0].text.toStdString(),
        "Kelvoro cannot safely use your local application-data folder:\n" + link.string() +
            "\n\nIt is a link; Kelvoro opens no data folder through a link. No alternate temporary storage "
            "was used. Check the folder's permissions and path and try again.");
    // The start failed before a window was shown, so the box has no parent window.
    EXPECT_EQ(harness.dialogs->shown[0].parent, nullptr);
}

// Every failure that stops the start gets the box (started from a desktop launcher nobody reads
// standard error), naming the file or folder and why, and the line on standard error as well.
TEST(ProcessEntry, EveryStartFailureShowsTheStartupErrorBoxWithItsFileAndReason) {
    namespace fs = std::filesystem;
    // One row of the table. The path returned by prepare is looked up in both the box and the
    // error line, while reason is looked up in the box only. An empty fail_build means that the
    // ordinary window construction runs and has to find the fault on disk itself.
    struct Case {
        const char* name;
        // Prepares the data folder; returns the file or folder the box must name.
        std::function<fs::path(const fs::path& data)> prepare;
        const char* reason;
        // Thrown by the window's construction instead of building it (failures no test can make
        // on disk when it runs as root).
        std::function<void(const fs::path& data)> fail_build;
    };
    // The first four rows put a real fault on disk and leave fail_build empty. The last two change
    // nothing on disk and throw from the window's construction, so they check only how a thrown
    // failure is reported.
    const Case cases[] = {
        {"a store of a newer version",
         [](const fs::path& data) {
             // The connection is local to the lambda, so it is closed before run_entry opens the
             // same file.
             kelvoro::historical_store::sqlite::Connection store(data / "history.sqlite");
             // The meta table alone is enough for this case: the start must refuse on the
             // schema_version of 99.
             store.execute_script("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                                  "INSERT INTO meta VALUES ('schema_version', '99');");
             return data / "history.sqlite";
         },
         "The local database was written by a newer version of Kelvoro",
         {}},
        {"a store that is a folder",
         [](const fs::path& data) {
             fs::create_directories(data / "history.sqlite");
             return data / "history.sqlite";
         },
         "A folder stands where the local database file belongs",
         {}},
        {"a -wal that is a folder",
         [](const fs::path& data) {
             // No history.sqlite exists here, only a folder under the journal's name. The box must
             // therefore name the -wal path and not the database beside which it stands.
             fs::create_directories(data / "history.sqlite-wal");
             return data / "history.sqlite-wal";
         },
         "A folder stands where the local database's journal file belongs",
         {}},
        {"a data folder that is a file",
         [](const fs::path& data) {
             // Writes a file at the data path itself, so the loop below must not have made a
             // folder there. The temporary stream closes at the end of this statement, which
             // leaves the file complete before the start.
             std::ofstream(data.string(), std::ios::binary) << "x";
             return data;
         },
         "It is not a folder",
         {}},
        {"a disk full at start", [](const fs::path& data) { return data / "history.sqlite"; },
         "The disk is full; the local database cannot be written",
         [](const fs::path& data) {
             // Starts from a raw SQLite error, so the row also covers how store_failure turns
             // "database or disk is full" into the sentence the box shows. The next row hands over
             // its reason ready-made.
             throw kelvoro::application::store_failure(
                 data / "history.sqlite",
                 kelvoro::historical_store::sqlite::SqliteError(13, "database or disk is full"));
         }},
        {"a store the user cannot open", [](const fs::path& data) { return data / "history.sqlite"; },
         "The file cannot be opened (Permission denied)",
         [](const fs::path& data) {
             throw kelvoro::application::StartupFailure(data / "history.sqlite",
                                                        "The file cannot be opened (Permission denied)");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WindowHarness harness;
        // A long user name stays whole in both texts.
        const fs::path data = harness.home() / "averyveryverylongusername_of_thirty" / "kelvoro";
        // The parent is needed in every case, even where the data path becomes a file, because
        // writing that file does not create the folders above it.
        fs::create_directories(data.parent_path());
        // Compares text, not pointers, since the name is a const char*. A row added to the table
        // whose data path must not exist as a folder has to be excluded here as well.
        if (k.name != std::string("a data folder that is a file"))
            fs::create_directories(data);
        // Runs before the start, so the fault is already in place when run_entry looks at the
        // folder. The result is either the data path itself or something inside it.
        const fs::path subject = k.prepare(data);
        entry::EntryDependencies deps;
        deps.window_options = harness.options();
        deps.window_options.application_options.data_dir = data.string();
        deps.dialogs = harness.dialogs;
        std::vector<std::string> errors;
        // The text arrives as a view, so it is copied into a string that remains valid after the
        // call.
        deps.write_error = [&](std::string_view text) { errors.emplace_back(text); };
        // Set only for rows that throw; otherwise build_window keeps its default. An always-set
        // hook would bypass the checks on disk that the first four rows are about.
        if (k.fail_build)
            deps.build_window =
                [&](kelvoro::ui::KelvoroWindowOptions) -> std::unique_ptr<kelvoro::ui::KelvoroWindow> {
                k.fail_build(data);
                // Only satisfies the return type: both rows that set fail_build throw on the line
                // above.
                return nullptr;
            };
        bool shown = false;
        deps.on_window_shown = [&](kelvoro::ui::KelvoroWindow&) { shown = true; };
        EXPECT_EQ(entry::run_entry({"kelvoro"}, environment_of({}), std::move(deps)), 1);
        EXPECT_FALSE(shown);
        // A failed ASSERT leaves the whole test, so the rows after the failing one are not run.
        ASSERT_EQ(harness.dialogs->shown.size(), 1u);
        const auto& box = harness.dialogs->shown[0];
        EXPECT_EQ(box.title, "Startup Error");
        EXPECT_EQ(box.icon, kelvoro::ui::DialogService::Icon::critical);
        // The line break after the path shows that the name ends there. A box naming
        // history.sqlite-wal would not pass for the row that expects history.sqlite, though the
        // shorter name is contained in the longer one.
        EXPECT_TRUE(box.text.contains(QString::fromStdString(subject.string() + "\n")))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QString::fromLatin1(k.reason))) << box.text.toStdString();
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        EXPECT_EQ(errors[0].rfind("Kelvoro could not start: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(subject.string()), std::string::npos) << errors[0];
    }
}

// A second start on a data folder in use opens no second window: the running program shows and
// raises its own, and the second start ends with 0. The request is taken by the running
// program's event loop, which the second start's wait lets run.
TEST(ProcessEntry, ASecondStartOnTheSameFolderRaisesTheRunningWindowAndEndsWithZero) {
    WindowHarness harness;
    entry::EntryDependencies first;
    first.window_options = harness.options();
    first.window_options.environment = {};
    first.dialogs = harness.dialogs;
    int second_code = -1;
    bool second_built = false;
    bool visible_after = false;
    std::vector<std::chrono::milliseconds> waits;
    // The second start runs whole inside the first one's hook, on the same thread. The first
    // run_entry has not returned yet, so its claim on the data folder is still held.
    first.on_window_shown = [&](kelvoro::ui::KelvoroWindow& window) {
        // Hidden first, so that being visible afterwards can only be the effect of the second
        // start.
        window.qt_window()->hide();
        entry::EntryDependencies second;
        second.window_options = harness.options();
        second.dialogs = harness.dialogs;
        // Only records that a window was asked for; the second start must end before it gets this
        // far.
        second.build_window =
            [&](kelvoro::ui::KelvoroWindowOptions) -> std::unique_ptr<kelvoro::ui::KelvoroWindow> {
            second_built = true;
            return nullptr;
        };
        // The clock stands still, so no time is ever used up and the limit passed to the wait is
        // the full allowance, the same on every machine.
        second.claim_waits.now = [] { return std::chrono::steady_clock::time_point{}; };
        // Takes the place of a blocking wait. Both starts share one thread, so a wait that merely
        // slept would keep the first program from ever answering; handling pending events here
        // gives it its turn.
        second.claim_waits.wait_readable = [&](int fd, std::chrono::milliseconds limit) {
            waits.push_back(limit);
            for (int round = 0; round < 3; ++round)
                QCoreApplication::processEvents();
            // With a timeout of 0 poll does not block. A result above 0 means that an answer can
            // be read, while 0 for none and -1 for an error both count as no answer.
            pollfd entry_fd{fd, POLLIN, 0};
            return ::poll(&entry_fd, 1, 0) > 0;
        };
        second_code = entry::run_entry({"kelvoro"}, environment_of({}), std::move(second));
        visible_after = window.qt_window()->isVisible();
    };
    // A value of "0" is a real setting and not the same as leaving the name out: the run still
    // shows its window, calls the hook and then closes.
    EXPECT_EQ(entry::run_entry({"kelvoro"}, environment_of({{"KELVORO_AUTO_CLOSE_SECONDS", "0"}}),
                               std::move(first)),
              0);
    EXPECT_EQ(second_code, 0);
    EXPECT_FALSE(second_built);
    EXPECT_TRUE(visible_after) << "the running window is shown again";
    // Exactly one wait, with the whole five seconds as its limit: the answer was there after the
    // first wait, so no further one was asked for.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)}));
    // Both starts report to the same dialogs, so this rules out a box from either of them.
    EXPECT_TRUE(harness.dialogs->shown.empty());
}

// A holder that does not answer within the time (hung, stopped): the second start says the folder
// is in use and ends with 1, having opened nothing.
TEST(ProcessEntry, AHolderThatDoesNotAnswerGetsTheFolderInUseBox) {
    WindowHarness harness;
    std::filesystem::create_directories(harness.data_dir());
    // The test holds the claim itself and runs nothing that answers requests, which makes it a
    // holder that never replies. The claim lasts as long as held keeps it.
    kelvoro::platform::ClaimResult held = kelvoro::platform::claim_data_folder(harness.data_dir());
    ASSERT_EQ(held.outcome, kelvoro::platform::ClaimOutcome::claimed);
    entry::EntryDependencies deps;
    deps.window_options = harness.options();
    deps.dialogs = harness.dialogs;
    std::vector<std::string> errors;
    deps.write_error = [&](std::string_view text) { errors.emplace_back(text); };
    bool built = false;
    deps.build_window =
        [&](kelvoro::ui::KelvoroWindowOptions) -> std::unique_ptr<kelvoro::ui::KelvoroWindow> {
        built = true;
        return nullptr;
    };
    std::vector<std::chrono::milliseconds> waits;
    // With the clock stopped, the start can end only because the wait reports no answer, not
    // because time has run out.
    deps.claim_waits.now = [] { return std::chrono::steady_clock::time_point{}; };
    // Returns false at once, so the test meets a full timeout without spending five seconds on it.
    deps.claim_waits.wait_readable = [&](int, std::chrono::milliseconds limit) {
        waits.push_back(limit);
        return false;
    };
    EXPECT_EQ(entry::run_entry({"kelvoro"}, environment_of({}), std::move(deps)), 1);
    EXPECT_FALSE(built);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)}));
    ASSERT_EQ(harness.dialogs->shown.size(), 1u);
    EXPECT_EQ(harness.dialogs->shown[0].title.toStdString(), entry::FOLDER_IN_USE_TITLE);
    // The text is compared with the function that builds it, which follows any rewording; the
    // literal phrase checked next stays fixed, so the meaning cannot drift unnoticed.
    EXPECT_EQ(harness.dialogs->shown[0].text.toStdString(),
              entry::folder_in_use_text(harness.data_dir().string()));
    EXPECT_TRUE(harness.dialogs->shown[0].text.contains(QStringLiteral("is in use by another Kelvoro")));
    ASSERT_EQ(errors.size(), 1u);
    // Once the holder is gone the folder opens as usual.
    held.claim.reset();
    // The first dependencies were moved away, so the retry gets new ones. It sets neither
    // build_window nor claim_waits, and so opens a real window through the ordinary path.
    entry::EntryDependencies again;
    again.window_options = harness.options();
    again.window_options.environment = {};
    again.dialogs = harness.dialogs;
    bool shown = false;
    again.on_window_shown = [&](kelvoro::ui::KelvoroWindow&) { shown = true; };
    EXPECT_EQ(entry::run_entry({"kelvoro"}, environment_of({{"KELVORO_AUTO_CLOSE_SECONDS", "0"}}),
                               std::move(again)),
              0);
    EXPECT_TRUE(shown);
}

// Once the toolkit's application exists, before the window or the diagnostic (the program starts
// its keyring probe there, after the toolkit has loaded its plugins).
TEST(ProcessEntry, TheToolkitReadyHookRunsOnceBeforeTheWindowAndTheDiagnostic) {
    {
        // The block ends this harness and its window options before the diagnostic run below,
        // which uses none.
        WindowHarness harness;
        entry::EntryDependencies deps;
        deps.window_options = harness.options();
        deps.window_options.environment = {};
        deps.dialogs = harness.dialogs;
        std::vector<std::string> events;
        deps.on_toolkit_ready = [&] { events.push_back("toolkit ready"); };
        // Only the step called "application" is recorded, so other steps reported here do not
        // disturb the expected list.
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
    // Replaces the network diagnostic and gives 0, which run_entry passes on as the exit code.
    deps.run_diagnostic = [&](QApplication&, const std::string&, const std::string&, const std::vector<std::string>&) {
        events.push_back("diagnostic");
        return 0;
    };
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output=/tmp/r.json"}, environment_of({}),
                               std::move(deps)),
              0);
    EXPECT_EQ(events, (std::vector<std::string>{"toolkit ready", "diagnostic"}));
}

// Covers both sides of the symbol check, then the defaults that apply when only the output option
// is given.
TEST(ProcessEntry, DiagnosticSymbolsOutsideTheSetExitOne) {
    std::string error;
    entry::EntryDependencies deps;
    deps.write_error = [&](std::string_view text) { error = text; };
    bool ran = false;
    deps.run_diagnostic = [&](QApplication&, const std::string&, const std::string&, const std::vector<std::string>&) {
        ran = true;
        return 0;
    };
    // These are the same three symbols that the second half accepts, but in another order, BA
    // before AAPL. The list is refused all the same, so matching names alone are not enough.
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output=/tmp/r.json",
                                "--live-network-diagnostic-symbols", "BA,AAPL,NVDA"},
                               environment_of({}), std::move(deps)),
              1);
    EXPECT_EQ(error, entry::DIAGNOSTIC_SYMBOLS_REFUSED);
    // The refusal comes before the diagnostic is called, not from inside it.
    EXPECT_FALSE(ran);

    entry::EntryDependencies accepted;
    std::string report, data_dir;
    // No symbols are given on this command line, so the list that arrives is the default one. The
    // values are copied out because the references belong to the call.
    accepted.run_diagnostic = [&](QApplication&, const std::string& r, const std::string& d,
                                  const std::vector<std::string>& symbols) {
        report = r;
        data_dir = d;
        EXPECT_EQ(symbols, (std::vector<std::string>{"AAPL", "BA", "NVDA"}));
        // Neither 0 nor 1, so the exit code checked below must be the diagnostic's own result
        // passed through.
        return 2;
    };
    // Here the path is a separate argument, while the runs above join it with an equals sign; both
    // forms are accepted.
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output", "/tmp/out/r.json"}, environment_of({}),
                               std::move(accepted)),
              2);
    EXPECT_EQ(report, "/tmp/out/r.json");
    // Derived from the report's path: the folder of /tmp/out/r.json with diagnostic-profile added,
    // so the run gets a data folder beside its report.
    EXPECT_EQ(data_dir, "/tmp/out/diagnostic-profile");
}

TEST(ProcessEntry, AStoreThatIsNotADatabaseIsMovedAsideAndToldOnce) {
    WindowHarness harness;
    std::filesystem::create_directories(harness.data_dir());
    // 4096 bytes of z lack the header that every SQLite database begins with, so the file exists
    // and has a size but cannot be opened as a store.
    std::ofstream(harness.data_dir() / "history.sqlite", std::ios::binary) << std::string(4096, 'z');
    entry::EntryDependencies deps;
    deps.window_options = harness.options();
    deps.window_options.environment = {};
    deps.dialogs = harness.dialogs;
    const int code =
        entry::run_entry({"kelvoro"}, environment_of({{"KELVORO_AUTO_CLOSE_SECONDS", "0.3"}}), std::move(deps));
    // Unlike the failures above, this one does not stop the start: the file is set aside and the
    // run ends normally.
    EXPECT_EQ(code, 0);
    std::vector<std::filesystem::path> moved;
    // The ending of the new name is not fixed, so the folder is searched by prefix. Exactly one
    // match is required, and its full path must appear in the box.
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
        // The message has a readable reason followed by a token value. The checks below want the
        // reason kept in the error line and the value left out of it.
        throw std::runtime_error("window refused the symbol; token=abcdefghijklmnop");
    };
    EXPECT_EQ(entry::run_entry({"kelvoro", "--live-network-diagnostic-output=/tmp/r.json"}, environment_of({}),
                               std::move(deps)),
              1);
    EXPECT_EQ(error.rfind("Kelvoro live-network diagnostic stopped: window refused the symbol", 0), 0u) << error;
    EXPECT_EQ(error.find("abcdefghijklmnop"), std::string::npos) << error;
}

} // namespace
