// The Settings page over the real application, store and settings file: its grid, the
// routing-mode summary, the Congress status, company maintenance and its status refresh on the GUI
// thread, the database check, the preferences file, the unreadable settings.json and the Delete
// Local Data flow with the writers it has to stop.
#include "app/adapters/runtime_bridge.h"
#include "app/core/atomic_file.h"
#include "app/core/executor.h"
#include "app/presentation/settings_texts.h"
#include "app/product.h"
#include "app/ui/guarded.h"
#include "app/ui/stylesheets.h"
#include "support/daily_bars.h"
#include "support/fake_adapter.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/market_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kelvoro::ui {
namespace {

namespace fs = std::filesystem;
using Button = DialogService::Button;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    void build() {
        window.reset();
        KelvoroWindowOptions options = harness.options();
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        options.url_opener = opener;
        window = harness.build(std::move(options));
    }

    SettingsPage& page() { return window->settings_page(); }
    const SettingsPage::Controls& c() { return page().controls(); }
    QString status() { return c().database_health_text->text(); }
    // The company status is read on a worker and shown when its report is handled here.
    static void read_status() {
        for (int round = 0; round < 3; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }

    uitest::WindowHarness harness;
    std::shared_ptr<uitest::RecordingUrlOpener> opener = std::make_shared<uitest::RecordingUrlOpener>();
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(SettingsPageTest, GridHoldsItsCardsAndTheAboutCard) {
    QStringList titles;
    for (QLabel* label : page().findChildren<QLabel*>(QStringLiteral("card_title")))
        titles << label->text();
    for (const char* title : {"GENERAL", "APPEARANCE", "STREAMING", "ALERTS", "COMPANY DATABASE",
                              "PRIVACY & LOCAL DATA", "ABOUT"})
        EXPECT_TRUE(titles.contains(QString::fromUtf8(title))) << title;
    QStringList groups;
    for (QGroupBox* box : page().findChildren<QGroupBox*>()) {
        groups << box->title();
        EXPECT_TRUE(box->property("dashboardCard").toBool());
    }
    EXPECT_EQ(groups, (QStringList{"Data Providers", "Research Data"}));
    EXPECT_EQ(c().data_providers_btn->objectName(), "open_data_providers_button");
    EXPECT_EQ(c().data_providers_btn->text(), "Open Data Providers && API Keys") << "the ampersand is literal";
    EXPECT_TRUE(c().delete_local_data_btn->property("danger").toBool());
    const QString about = c().about_text->text();
    EXPECT_TRUE(about.contains(qs(PRODUCT.name)) && about.contains(qs(PRODUCT.version)) &&
                about.contains(qs(PRODUCT.build_identity)));
    bool licence = false;
    for (QLabel* label : page().findChildren<QLabel*>())
        licence = licence || (label->text().contains("Lesser General Public License v3") &&
                              label->text().contains("https://download.qt.io/"));
    EXPECT_TRUE(licence);
    bool streaming = false;
    for (QLabel* label : page().findChildren<QLabel*>())
        streaming = streaming || label->text() == QStringLiteral("Intervals  1s • 5s • 15s • 30s • 1m • 5m");
    EXPECT_TRUE(streaming);
    EXPECT_EQ(c().provider_mode_summary->text(), "Smart Search (Recommended)");
    EXPECT_EQ(c().congress_configuration_text->text(), "Missing API key");
}

TEST_F(SettingsPageTest, SavedForcedModeReadsAsTitledProvider) {
    window.reset();
    configuration::AppSettings settings;
    settings.provider_mode = "coinbase_exchange";
    harness.write_settings(settings);
    build();
    EXPECT_EQ(c().provider_mode_summary->text(), "Forced provider: Coinbase Exchange");
}

TEST_F(SettingsPageTest, UnknownSavedThemeLeavesTheSelectorOnSystem) {
    window.reset();
    configuration::AppSettings settings;
    settings.theme = "sepia";
    harness.write_settings(settings);
    build();
    EXPECT_EQ(c().theme_combo->currentText(), "system");
}

TEST_F(SettingsPageTest, CongressStatusHasThreeStates) {
    EXPECT_EQ(c().congress_configuration_text->text(), "Missing API key");
    window->app()->provider_configuration().save_credentials("congress", {{"api_key", "congress-key-1"}});
    EXPECT_EQ(c().congress_configuration_text->text(), "Configured") << "the credential fan-out refreshed it";
    harness.credentials->fail_with("Secure storage is locked.");
    page()._refresh_congress_configuration();
    EXPECT_EQ(c().congress_configuration_text->text(), "Secure credential storage unavailable");
}

TEST_F(SettingsPageTest, CompanyStatusAtStartAndAfterScheduleChange) {
    EXPECT_EQ(c().company_database_status_text->text(), "Company database status pending") << "read on a worker";
    read_status();
    const QString start = c().company_database_status_text->text();
    EXPECT_TRUE(start.startsWith("Never updated")) << start.toStdString();
    EXPECT_EQ(start.count('\n'), 3);
    c().company_update_schedule_combo->setCurrentIndex(0); // Off
    const auto saved = harness.saved_settings();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->company_update_schedule, configuration::CompanyUpdateSchedule::off);
    EXPECT_EQ(saved->logo_refresh_schedule, configuration::CompanyUpdateSchedule::monthly);
    read_status();
    EXPECT_TRUE(c().company_database_status_text->text().contains("Company: last Never • next Off"));
}

TEST_F(SettingsPageTest, CompletionOnAnotherThreadRunsOnTheGuiThreadAndADoneFutureRunsAtOnce) {
    adapters::RuntimeBridge bridge;
    const auto post = bridge.post_function();
    QThread* ran_on = nullptr;
    int runs = 0;
    const auto record = [&] {
        ran_on = QThread::currentThread();
        ++runs;
    };

    core::Promise<int> done;
    done.set_value(1);
    run_on_gui_when_done(done.future(), post, record);
    EXPECT_EQ(runs, 1) << "already complete: inline";

    core::Promise<int> later;
    run_on_gui_when_done(later.future(), post, record);
    std::thread worker([&] { later.set_value(2); });
    worker.join();
    EXPECT_EQ(runs, 1) << "queued for the GUI thread, not run on the worker";
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(ran_on, QCoreApplication::instance()->thread());
}

TEST_F(SettingsPageTest, MaintenanceCallThatThrowsLeavesNoUpdatingText) {
    // After a shutdown the maintenance pool refuses the logo batch: the call throws.
    window->app()->company_maintenance().shutdown();
    c().refresh_company_logos_btn->click();
    read_status();
    EXPECT_FALSE(c().company_database_status_text->text().contains(QStringLiteral("…")))
        << c().company_database_status_text->text().toStdString();
    EXPECT_TRUE(c().company_database_status_text->text().startsWith("Never updated"));
}

TEST_F(SettingsPageTest, ListingRefreshFinishingOnItsWorkerRefreshesTheStatus) {
    c().update_company_database_btn->click();
    EXPECT_EQ(c().company_database_status_text->text(),
              "Updating official company/listing metadata in the background…");
    // The refresh fails on its own worker (the scripted HTTP client answers nothing); its
    // completion is posted back, so the label changes only while events are processed here.
    const QDeadlineTimer deadline(20000);
    while (c().company_database_status_text->text().contains(QStringLiteral("…")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(c().company_database_status_text->text().contains(QStringLiteral("…")));
}

TEST_F(SettingsPageTest, DatabaseCheckReportsHealthOrWhyItCouldNotRun) {
    c().check_local_database_btn->click();
    EXPECT_EQ(status(), "Healthy — integrity check ok; no foreign-key violations.");
    const fs::path database = harness.data_dir() / "history.sqlite";
    fs::rename(database, harness.data_dir() / "history.moved");
    c().check_local_database_btn->click();
    EXPECT_TRUE(status().startsWith("Local database check failed: ")) << status().toStdString();
    fs::rename(harness.data_dir() / "history.moved", database);
}

TEST_F(SettingsPageTest, PreferencesExportAndImport) {
    const fs::path target = harness.home() / "exports" / "prefs.json";
    harness.dialogs->save_path = qs(target.string());
    c().export_preferences_btn->click();
    ASSERT_EQ(harness.dialogs->file_requests.size(), 1u);
    EXPECT_EQ(harness.dialogs->file_requests[0].caption, "Export Kelvoro Preferences");
    EXPECT_EQ(harness.dialogs->file_requests[0].directory,
              qs((harness.home() / "Kelvoro_preferences.json").string()))
        << "in the user's home, not wherever the program was started";
    EXPECT_EQ(harness.dialogs->file_requests[0].filter, "JSON (*.json)");
    EXPECT_EQ(status(), qs("Preferences exported without credentials: " + target.string()));
    EXPECT_NE(read_all(target).find("kelvoro-safe-preferences-v1"), std::string::npos);

    // A folder at the target's name: the write fails and says so.
    const fs::path blocked = harness.home() / "blocked.json";
    fs::create_directories(blocked / "inside");
    harness.dialogs->save_path = qs(blocked.string());
    c().export_preferences_btn->click();
    EXPECT_TRUE(status().startsWith("Preferences export failed: ")) << status().toStdString();

    harness.dialogs->save_path.clear();
    c().export_preferences_btn->click();
    EXPECT_TRUE(status().startsWith("Preferences export failed: ")) << "a cancelled dialog changes nothing";

    const fs::path foreign = harness.home() / "foreign.json";
    write_all(foreign, R"({"schema": "other", "preferences": {}})");
    harness.dialogs->open_path = qs(foreign.string());
    c().import_preferences_btn->click();
    EXPECT_EQ(status(), "The preferences file has an unsupported schema.");

    std::string exported = read_all(target);
    const auto at = exported.find("\"live_refresh_interval_ms\": 10000");
    ASSERT_NE(at, std::string::npos);
    exported.replace(at, std::string("\"live_refresh_interval_ms\": 10000").size(), "\"live_refresh_interval_ms\": 1000");
    write_all(target, exported);
    harness.dialogs->open_path = qs(target.string());
    c().import_preferences_btn->click();
    EXPECT_EQ(status(), "Preferences imported. Credentials were not read or changed.");
    EXPECT_EQ(window->app()->settings()->live_refresh_interval_ms, 1000);
    EXPECT_EQ(harness.saved_settings()->live_refresh_interval_ms, 1000);
    EXPECT_EQ(c().refresh_interval_combo->currentData().toLongLong(), 10000) << "nothing is re-applied";
}

TEST_F(SettingsPageTest, PreferencesDialogsOpenInTheUsersFoldersThenWhereTheLastExportWent) {
    const fs::path home = harness.home();
    const fs::path documents = home / "Documents";
    const fs::path chosen = home / "kept" / "mine.json";
    fs::create_directories(chosen.parent_path());
    struct Case {
        const char* name;
        bool documents_exist;
        bool export_first;
        fs::path folder;
    };
    const Case cases[] = {
        {"no Documents folder: the home", false, false, home},
        {"a Documents folder", true, false, documents},
        {"after an export: its folder", true, true, chosen.parent_path()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.documents_exist)
            fs::create_directories(documents);
        if (test.export_first) {
            harness.dialogs->save_path = qs(chosen.string());
            c().export_preferences_btn->click();
            ASSERT_TRUE(fs::exists(chosen));
        }
        harness.dialogs->file_requests.clear();
        harness.dialogs->save_path.clear();
        harness.dialogs->open_path.clear();
        c().export_preferences_btn->click();
        c().import_preferences_btn->click();
        ASSERT_EQ(harness.dialogs->file_requests.size(), 2u);
        EXPECT_EQ(harness.dialogs->file_requests[0].directory, qs((test.folder / "Kelvoro_preferences.json").string()));
        EXPECT_EQ(harness.dialogs->file_requests[1].directory, qs(test.folder.string()));
    }
}

TEST_F(SettingsPageTest, RestartNoticeIsAnInformationBox) {
    c().verify_restart_btn->click();
    ASSERT_EQ(harness.dialogs->shown.size(), 1u);
    EXPECT_EQ(harness.dialogs->shown[0].title, "Settings");
    EXPECT_EQ(harness.dialogs->shown[0].text,
              "Theme changes apply immediately. Restart verification checks only that the saved preference persists.");
}

TEST_F(SettingsPageTest, UnreadableSettingsFileIsKeptBesideBeforeTheFirstSave) {
    window.reset();
    const std::vector<std::string> broken_files{"{\"theme\": \"light\",, }", "{\"theme\": \"dark\""};
    for (const std::string& broken : broken_files) {
        SCOPED_TRACE(broken);
        write_all(harness.settings_file(), broken);
        build();
        EXPECT_TRUE(harness.saved_settings().has_value());
        EXPECT_TRUE(status().contains("settings.json.unreadable-")) << status().toStdString();
        window.reset();
    }
    // Each damaged file has its own copy: a later one never replaces an earlier one.
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(harness.data_dir()))
        if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
            kept.push_back(read_all(entry.path()));
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = broken_files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    build();
    EXPECT_EQ(status(), "Local database not checked") << "a file that loads is not mentioned";
}

// ---- Delete Local Data ----

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SettingsPageTest, DeletionAnsweredNoOrClosedKeepsEveryFile) {
    window->note_store().add("AAPL", "keep me");
    const std::vector<std::string> before = names_in(harness.data_dir());
    for (Button answer : {Button::no, Button::none}) {
        harness.dialogs->answer = answer;
        c().delete_local_data_btn->click();
        EXPECT_EQ(names_in(harness.data_dir()), before);
    }
    ASSERT_EQ(harness.dialogs->shown.size(), 2u);
    EXPECT_EQ(harness.dialogs->shown[0].title, "Delete Local Kelvoro Data");
    EXPECT_EQ(harness.dialogs->shown[0].default_button, Button::no);
    EXPECT_EQ(harness.dialogs->shown[0].text,
              "This removes settings, notes, watchlists, and local history from this device.\n"
              "Exported CSV files are not removed.\nDo you want to continue?");
}

TEST_F(SettingsPageTest, CompleteDeletionExitsAndWritesNothingBack) {
    window->note_store().add("AAPL", "gone soon");
    bool posted_ran = false;
    harness.dialogs->answers = {Button::yes, Button::ok};
    harness.dialogs->while_open = [&](const DialogService::Message& message) {
        if (message.title != "Delete Local Kelvoro Data" || message.icon != DialogService::Icon::question)
            return;
        // A quote report that becomes due while the question is open.
        QTimer::singleShot(0, window->qt_window(), [&] {
            posted_ran = true;
            models::QuoteSnapshot quote;
            quote.instrument.identifier.symbol = "AAPL";
            quote.last = core::Decimal::from_text("187.44");
            quote.timestamp = core::system_utc_clock().now();
            window->_apply_quote_success(quote);
        });
    };
    c().delete_local_data_btn->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted_ran);
    EXPECT_TRUE(window->shutdown_complete()) << "the window exits as the tray's Exit does";
    ASSERT_EQ(harness.dialogs->shown.size(), 2u);
    EXPECT_EQ(harness.dialogs->shown[1].text, "Local Kelvoro data removed.");
    window.reset();
    for (const char* name : {"settings.json", "history.sqlite", "notes.json", "watchlists.json"})
        EXPECT_FALSE(fs::exists(harness.data_dir() / name)) << name;
}

TEST_F(SettingsPageTest, IncompleteDeletionListsSortedPathsAndRecreatesNothing) {
    window->note_store().add("AAPL", "gone soon");
    window->recent_symbols().add("MSFT");
    fs::create_directories(harness.data_dir() / "research_cache" / "b");
    fs::create_directory_symlink(harness.home(), harness.data_dir() / "research_cache" / "z-link");
    fs::create_directory_symlink(harness.home(), harness.data_dir() / "research_cache" / "a-link");
    harness.dialogs->answers = {Button::yes, Button::ok};
    c().delete_local_data_btn->click();
    ASSERT_EQ(harness.dialogs->shown.size(), 2u);
    const QString warning = harness.dialogs->shown[1].text;
    EXPECT_EQ(harness.dialogs->shown[1].icon, DialogService::Icon::warning);
    EXPECT_TRUE(warning.startsWith("Could not remove all requested local data:\nFailures:\n- research_cache: "))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains("\nRefused:\n- research_cache/a-link: "));
    EXPECT_LT(warning.indexOf("a-link"), warning.indexOf("z-link"));
    EXPECT_TRUE(warning.contains("Restart Kelvoro"));
    EXPECT_FALSE(window->shutdown_complete()) << "the program keeps running";
    EXPECT_TRUE(window->recent_symbols().values().empty());
    EXPECT_TRUE(window->note_store().notes().empty()) << "nothing comes back from memory";

    window->shell().controls().tabs->setCurrentIndex(page_index(PageId::notes));
    window->set_active_symbol(QStringLiteral("MSFT"), "test");
    NotesPage& notes = window->notes_page();
    notes.controls().notes_text->setPlainText(QStringLiteral("written after the deletion"));
    EXPECT_FALSE(notes._on_save_note());
    EXPECT_TRUE(notes.controls().note_editor_mode->text().startsWith("Note could not be saved: "));
    QCoreApplication::processEvents();
    window.reset();
    for (const char* name : {"settings.json", "history.sqlite", "notes.json", "watchlists.json"})
        EXPECT_FALSE(fs::exists(harness.data_dir() / name)) << name << " written again";
}

// After an incomplete deletion the window goes on loading, and no load writes under the data
// folder again: the quote, history, news and logo work of a symbol change, a quote due on the live
// refresh, the SEC research and the analyst outlook of a Research refresh, the company
// maintenance buttons and a catalyst collection that was still running when Yes was answered
// leave the data folder as the deletion left it.
TEST_F(SettingsPageTest, LoadsAfterAnIncompleteDeletionRecreateNothing) {
    auto market = std::make_shared<fakes::ScriptedMarketDataSource>();
    market->on_quote = [](const std::string& symbol, const market_data::QuoteFetchOptions&) {
        models::QuoteSnapshot quote;
        quote.instrument.identifier.symbol = symbol;
        quote.instrument.name = symbol + " Corp";
        quote.last = core::Decimal::from_text("187.44");
        quote.timestamp = core::system_utc_clock().now();
        return fakes::provider_answer(quote);
    };
    market->on_history = [](const models::InstrumentIdentifier& identifier) {
        const std::chrono::sys_days today{core::utc_date(core::system_utc_clock().now())};
        providers::HistoricalPayload payload;
        for (int age = 10; age >= 1; --age) {
            models::OhlcvBar bar = fakes::flat_bar("2000-01-01", "100", identifier.symbol);
            bar.date = core::Date{today - std::chrono::days{age}};
            payload.bars.push_back(bar);
        }
        return fakes::provider_answer(payload);
    };
    market->on_news = [](const std::string&) {
        return fakes::provider_answer(std::vector<models::CatalystEvent>{});
    };
    // Every attempt of a keyed logo source is recorded in the store; SEC answers are cached.
    harness.credentials->save(security::ProviderCredentials("logo_dev", {{"publishable_key", "pk_test"}}));
    harness.http->add_json("www.sec.gov", "/files/company_tickers.json", 200,
                           R"({"0":{"cik_str":789019,"ticker":"MSFT","title":"MICROSOFT CORP"}})");
    // A collection that runs until it is cancelled (as the feed clients' transfers are), bounded
    // so that a collection nobody cancels still ends.
    auto cancellation = std::make_shared<core::CancellationEvent>();
    auto collecting = std::make_shared<fakes::ManualEvent>();
    auto collected = std::make_shared<fakes::ManualEvent>();
    application::CatalystSource source;
    source.name = "sec";
    source.interval_seconds = 900;
    source.cancellation = cancellation;
    source.collect = [cancellation, collecting, collected](const application::SymbolSet&) {
        collecting->set();
        cancellation->wait_for(std::chrono::seconds(10));
        models::CatalystEvent event;
        event.event_id = "sec-filing-1";
        event.source = "SEC";
        event.source_url = "https://www.sec.gov/filing-1";
        event.published_at = core::system_utc_clock().now();
        event.received_at = event.published_at;
        event.title = "8-K";
        event.symbols = {"MSFT"};
        collected->set();
        return application::EventList{event};
    };

    window.reset();
    KelvoroWindowOptions options = harness.options();
    options.market_data = market;
    options.catalyst_sources = std::vector<application::CatalystSource>{source};
    options.build_pages_when_idle = false;
    window = harness.build(std::move(options));
    const fs::path data = harness.data_dir();
    fs::create_directories(data / "research_cache");
    write_all(data / "research_cache" / "entry.json", "{}");
    // A link inside temp keeps that folder; everything else goes.
    fs::create_directories(data / "temp");
    fs::create_directory_symlink(harness.home(), data / "temp" / "link");
    window->_on_live_refresh_tick();
    ASSERT_TRUE(collecting->wait_for(std::chrono::seconds(30)));

    harness.dialogs->answers = {Button::yes, Button::ok};
    c().delete_local_data_btn->click();
    ASSERT_EQ(harness.dialogs->shown.size(), 2u);
    ASSERT_EQ(harness.dialogs->shown[1].icon, DialogService::Icon::warning);
    const std::vector<std::string> left = names_in(data);
    for (const char* name : {"history.sqlite", "settings.json", "research_cache"})
        ASSERT_FALSE(fs::exists(data / name)) << name;

    window->set_active_symbol(QStringLiteral("MSFT"), "test");
    window->research_page();
    window->_on_research_refresh();
    window->_on_live_refresh_tick();
    ASSERT_TRUE(collected->wait_for(std::chrono::seconds(30)));
    const auto settle = [&] {
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(window->wait_for_quote_pool(30000));
            ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
            QCoreApplication::processEvents();
        }
    };
    // After the status read the deletion left running has been shown.
    settle();
    c().update_company_database_btn->click();
    c().refresh_company_logos_btn->click();
    EXPECT_TRUE(c().company_database_status_text->text().contains("Restart Kelvoro"))
        << c().company_database_status_text->text().toStdString();
    settle();

    EXPECT_EQ(names_in(data), left);
    EXPECT_FALSE(fs::exists(data / "research_cache"));
    EXPECT_FALSE(fs::exists(data / "history.sqlite"));
    // What needs no write still loads: the quote and the bars of the new symbol are on screen.
    EXPECT_TRUE(window->market_page().controls().price_text->text().contains(QStringLiteral("187.44")))
        << window->market_page().controls().price_text->text().toStdString();
    EXPECT_EQ(window->context().current_bars.size(), 10u);
    EXPECT_TRUE(window->research_page().controls().research_status_text->text().contains("Restart Kelvoro"))
        << window->research_page().controls().research_status_text->text().toStdString();
    window.reset();
    EXPECT_EQ(names_in(data), left) << "nothing is written at exit either";
}

TEST_F(SettingsPageTest, LinkedDataFolderShowsTheWarningBox) {
    const fs::path real = harness.data_dir().string() + "-real";
    fs::rename(harness.data_dir(), real);
    fs::create_directory_symlink(real, harness.data_dir());
    harness.dialogs->answers = {Button::yes, Button::ok};
    c().delete_local_data_btn->click();
    ASSERT_EQ(harness.dialogs->shown.size(), 2u);
    EXPECT_EQ(harness.dialogs->shown[1].icon, DialogService::Icon::warning);
    EXPECT_TRUE(harness.dialogs->shown[1].text.startsWith("Could not remove all requested local data:\n"));
    EXPECT_TRUE(fs::exists(real / "history.sqlite"));
    window.reset();
    fs::remove(harness.data_dir());
    fs::rename(real, harness.data_dir());
}

} // namespace
} // namespace kelvoro::ui

namespace kelvoro::ui {
namespace {

// Window options whose settings writer fails as a full disk does while `failing` is set.
KelvoroWindowOptions options_failing_settings_writes_while(uitest::WindowHarness& harness, const bool& failing) {
    KelvoroWindowOptions options = harness.options();
    options.auto_refresh = false;
    options.build_pages_when_idle = false;
    options.settings_writer = [&failing](application::KelvoroApplication& app) {
        if (failing)
            throw core::AtomicWriteError(std::make_error_code(std::errc::no_space_on_device),
                                         "writing the temporary file", app.data_dir() / "settings.json");
        app.persist_settings();
    };
    return options;
}

// A settings write that fails says why on the Settings page's status line, lets the rest of the
// change run (the theme is applied whole), and is tried again at the next change and at exit.
TEST(SettingsWriteFailure, IsSaidAndTriedAgainAtTheNextChangeAndAtExit) {
    struct Case {
        const char* name;
        // Makes the next writes fail; returns what the status line must hold.
        std::function<std::string(uitest::WindowHarness&, bool& failing)> break_writes;
        // Lets writes succeed again.
        std::function<void(uitest::WindowHarness&, bool& failing)> mend;
        // Whether the retry is the next change (else the exit).
        bool retried_by_next_change;
    };
    const Case cases[] = {
        // A folder where the file belongs fails the rename as a full or read-only disk would, for
        // every user (root included).
        {"a folder in the file's place",
         [](uitest::WindowHarness& h, bool&) {
             fs::remove(h.settings_file());
             fs::create_directory(h.settings_file());
             return h.settings_file().string();
         },
         [](uitest::WindowHarness& h, bool&) { fs::remove(h.settings_file()); }, true},
        {"a full disk",
         [](uitest::WindowHarness&, bool& failing) {
             failing = true;
             return std::string("No space left on device");
         },
         [](uitest::WindowHarness&, bool& failing) { failing = false; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uitest::WindowHarness harness;
        bool failing = false;
        std::unique_ptr<KelvoroWindow> window = harness.build(options_failing_settings_writes_while(harness, failing));
        SettingsPage& page = window->settings_page();
        ASSERT_EQ(harness.saved_settings()->theme, "dark");
        const std::string expected = k.break_writes(harness, failing);

        page.controls().theme_combo->setCurrentText(QStringLiteral("light"));
        const QString status = page.controls().database_health_text->text();
        EXPECT_TRUE(status.startsWith(QStringLiteral("Settings could not be saved: ")))
            << status.toStdString();
        EXPECT_TRUE(status.contains(QString::fromStdString(expected))) << status.toStdString();
        // The rest of the theme change ran.
        EXPECT_EQ(window->effective_theme(), "light");
        EXPECT_EQ(window->qt_window()->styleSheet(), workstation_stylesheet(false));
        EXPECT_EQ(window->app()->settings()->theme, "light");
        EXPECT_TRUE(window->settings_write_failure());

        k.mend(harness, failing);
        if (k.retried_by_next_change) {
            page.controls().refresh_interval_combo->setCurrentIndex(
                page.controls().refresh_interval_combo->findData(static_cast<qlonglong>(1000)));
            const auto saved = harness.saved_settings();
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->theme, "light");
            EXPECT_EQ(saved->live_refresh_interval_ms, 1000);
            EXPECT_EQ(page.controls().database_health_text->text(),
                      qs(presentation::SETTINGS_SAVED_AGAIN_TEXT));
            EXPECT_FALSE(window->settings_write_failure());
        } else {
            // The window's shutdown saves its state: the retry at exit.
            window.reset();
            const auto saved = harness.saved_settings();
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->theme, "light");
        }
    }
}

// A failure before the Settings page exists is said when the page is first built.
TEST(SettingsWriteFailure, IsSaidByASettingsPageBuiltLater) {
    uitest::WindowHarness harness;
    bool failing = true;
    // The theme applied while the window is built writes settings once: that write fails and the
    // window still comes up.
    std::unique_ptr<KelvoroWindow> window = harness.build(options_failing_settings_writes_while(harness, failing));
    ASSERT_TRUE(window->settings_write_failure());
    const QString status = window->settings_page().controls().database_health_text->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Settings could not be saved: "))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("No space left on device"))) << status.toStdString();
}

} // namespace
} // namespace kelvoro::ui
