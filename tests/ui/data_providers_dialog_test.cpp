// The Data Providers dialog and the two provider choices of the window, over the real
// application with an in-memory credential store: rows and their states, selection, keys saved
// and deleted (and never shown again), sign-up, the routing mode in both selectors and the
// credential fan-out.
#include "app/ui/dialogs/data_providers_dialog.h"
#include "app/ui/guarded.h"
#include "support/blocking_credential_store.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>

#include <functional>
#include <mutex>
#include <thread>

namespace kelvoro::ui {
namespace {

// Qt may call the message handler from any thread, so both the pointer and the vector behind it
// are touched only under this lock.
std::mutex log_mutex;
// Null means that nothing is recorded. The one test that records points it at a local vector and
// must set it back before that vector goes out of scope.
std::vector<std::string>* log_lines = nullptr;

// Qt takes a plain function pointer here, which cannot capture anything, hence the two globals.
// While it is installed, messages are stored and not passed on to the previous handler.
void record_log(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(log_mutex);
    if (log_lines)
        log_lines->push_back(message.toStdString());
}

// Drives the window through its real controls, over a credential store and a link opener that the
// test can inspect and make fail.
class DataProvidersTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    // Can be called again: a test that needs other settings resets the window, writes them and
    // builds anew, because they are read at construction.
    void build() {
        // The old window goes first, so two windows never work on the same harness at once.
        window.reset();
        KelvoroWindowOptions options = harness.options();
        options.auto_refresh = false;
        // Pages are then built when a test first asks for them and not at some idle moment in
        // between, which keeps counts and timing under the test's control.
        options.build_pages_when_idle = false;
        options.url_opener = opener;
        window = harness.build(std::move(options));
    }

    // Opens the dialog by its button, as a user does. It is not modal, so the click returns with
    // the dialog still open. ASSERT needs a function returning void, which is why the check here
    // is an EXPECT.
    DataProvidersDialog& open() {
        window->settings_page().controls().data_providers_btn->click();
        DataProvidersDialog* dialog = window->settings_page().data_providers_dialog();
        EXPECT_NE(dialog, nullptr);
        return *dialog;
    }

    // A cell that holds a widget has no item and is given as "<widget>", so the result always has
    // one entry per row and its index is the table row.
    static std::vector<std::string> column(QTableWidget* table, int index) {
        std::vector<std::string> out;
        for (int row = 0; row < table->rowCount(); ++row)
            out.push_back(table->item(row, index) ? table->item(row, index)->text().toStdString() : "<widget>");
        return out;
    }

    // The index in the dialog's row list is used as the row of the table, so both must keep the
    // same order. It is -1 for an unknown id, which must be ruled out before a cell is read.
    static int row_of(const DataProvidersDialog& dialog, std::string_view id) {
        for (std::size_t i = 0; i < dialog.rows().size(); ++i)
            if (dialog.rows()[i].provider_id == id)
                return static_cast<int>(i);
        return -1;
    }

    // A failed ASSERT in a helper leaves the helper only. The calling test records the failure and
    // goes on.
    void select(DataProvidersDialog& dialog, std::string_view id) { ASSERT_TRUE(dialog.select_provider(std::string(id))); }

    uitest::WindowHarness harness;
    std::shared_ptr<uitest::RecordingUrlOpener> opener = std::make_shared<uitest::RecordingUrlOpener>();
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(DataProvidersTest, DefaultCatalogueWithoutKeys) {
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    EXPECT_EQ(dialog.objectName(), "data_providers_dialog");
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.parentWidget(), window->qt_window()) << "styled by the window's sheet";
    EXPECT_EQ(column(c.table, 0),
              (std::vector<std::string>{"Yahoo Finance", "Finnhub", "Coinbase Exchange", "Kraken", "CoinPaprika",
                                        "Twelve Data", "Alpha Vantage", "FRED", "SEC EDGAR", "Nasdaq Trader",
                                        "White House", "Congress.gov", "Logo.dev"}));
    // Index 1 is Finnhub and index 0 below is Yahoo Finance, by the order checked just above.
    EXPECT_EQ(column(c.table, 3)[1], "Missing API key");
    EXPECT_EQ(column(c.table, 1)[0], "Candles, Historical, Quote");
    EXPECT_EQ(c.unavailable_toggle->text(), "Unavailable / Future Providers (3)");
    EXPECT_TRUE(c.unavailable_table->isHidden());
    c.unavailable_toggle->click();
    EXPECT_FALSE(c.unavailable_table->isHidden());
    EXPECT_EQ(c.unavailable_table->rowCount(), 3);

    // Smart Search comes first and the providers follow alphabetically without regard to case: by
    // character code alone, CoinPaprika would stand before Coinbase, since a capital P sorts
    // before a small b.
    std::vector<std::string> modes;
    for (int i = 0; i < c.mode_combo->count(); ++i)
        modes.push_back(c.mode_combo->itemText(i).toStdString());
    EXPECT_EQ(modes, (std::vector<std::string>{"Smart Search (Recommended)", "Alpha Vantage", "Coinbase", "CoinPaprika",
                                               "Finnhub", "Kraken", "Twelve Data", "Yahoo Finance"}));
    EXPECT_EQ(c.selected_name->text(), "Yahoo Finance") << "the first row is selected";
    EXPECT_EQ(c.credential_status->text(), "No key required.");
}

TEST_F(DataProvidersTest, RowsWithoutKeyOfferNothingToConfigure) {
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    for (const char* id : {"sec", "nasdaq", "white_house"}) {
        SCOPED_TRACE(id);
        const int row = row_of(dialog, id);
        // Stops the test here if the id is missing, since the next line would otherwise read a
        // cell of row -1.
        ASSERT_GE(row, 0);
        EXPECT_EQ(c.table->item(row, 4)->text(), "No action required");
        // The form on the right follows the selection, so what it hides can be checked only after
        // the row is selected.
        select(dialog, id);
        EXPECT_TRUE(c.key_input->isHidden());
        EXPECT_TRUE(c.save_button->isHidden());
        EXPECT_TRUE(c.delete_button->isHidden());
        EXPECT_TRUE(c.signup_button->isHidden());
        EXPECT_EQ(c.credential_status->text(), "No key required.");
    }
}

// This provider keeps its key under the name publishable_key and not api_key, so the labels, the
// field's hint and the stored entry all have to follow the provider.
TEST_F(DataProvidersTest, LogoRowTakesAPublishableKey) {
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    select(dialog, "logo_dev");
    EXPECT_EQ(c.signup_button->text(), "Get Publishable Key");
    EXPECT_EQ(c.key_input->placeholderText(), "Enter publishable key");
    EXPECT_EQ(c.credential_status->text(), "Optional. Stored securely; saved values are never displayed.");
    // The blanks around the key imitate a careless paste. They must be stripped before storing, so
    // the store ends up with pk_logo_123 exactly.
    c.key_input->setText(QStringLiteral("  pk_logo_123  "));
    c.save_button->click();
    // Read from the store itself and not from the dialog, which shows no more than whether a key
    // exists.
    const auto stored = harness.credentials->load("logo_dev");
    ASSERT_TRUE(stored);
    ASSERT_NE(stored->value("publishable_key"), nullptr);
    EXPECT_EQ(*stored->value("publishable_key"), "pk_logo_123");
    EXPECT_EQ(c.credential_status->text(), "Saved securely. The key will not be displayed again.");
    // The field is emptied after the save, so the key cannot be read from the dialog or saved
    // twice by a second click.
    EXPECT_TRUE(c.key_input->text().isEmpty());
    EXPECT_EQ(c.selected_name->text(), "Logo.dev") << "the selection survives the refresh";
    EXPECT_EQ(c.table->item(row_of(dialog, "logo_dev"), 3)->text(), "Configured");
}

TEST_F(DataProvidersTest, ConfigureSelectsTheRowAndFocusesTheKeyAfterTheClick) {
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    // The button in each row is found by its object name, made of "configure_" and the provider
    // id.
    auto* configure = dialog.findChild<QPushButton*>(QStringLiteral("configure_fred"));
    ASSERT_NE(configure, nullptr);
    configure->click();
    EXPECT_EQ(c.selected_name->text(), "FRED");
    EXPECT_FALSE(c.signup_button->isHidden()) << "FRED has a sign-up page";
    EXPECT_EQ(c.signup_button->text(), "Get API Key");
    EXPECT_FALSE(c.key_input->hasFocus()) << "not before the click has been handled";
    // A widget has the keyboard focus only inside the active window, and a test run may not
    // activate one by itself.
    QApplication::setActiveWindow(&dialog);
    // Runs the queued step that moves the focus. It is put off because a button being clicked may
    // take the focus itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), c.key_input);
    EXPECT_FALSE(dialog.select_provider("nope"));
}

// A save or delete refreshes the rows, and the refresh sets the status line for the selected
// provider. The outcome has to win over that ordinary text, or the user would never see whether
// the key was kept.
TEST_F(DataProvidersTest, SaveAndDeleteOutcomesStayVisibleAfterTheRefresh) {
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    int changes = 0;
    // The callback refers to the local counter, so it must be unsubscribed before this test ends.
    auto unsubscribe = window->app()->provider_configuration().subscribe([&](const std::string&, bool) { ++changes; });

    struct Case {
        const char* name;
        const char* id;
        const char* value;
        std::optional<std::string> failure;
        const char* outcome;
        int notified;
    };
    // Three causes of a refused save share one text: a blank value, a failing store and a provider
    // that takes no key. Only the save that worked may notify subscribers, since they react by
    // reading the key again.
    const std::vector<Case> cases{
        {"blank value", "twelve_data", "   ", std::nullopt, KEY_NOT_SAVED_TEXT.data(), 0},
        {"store fails", "twelve_data", "td-key", "Secure storage is locked.",
         KEY_NOT_SAVED_TEXT.data(), 0},
        {"saved", "twelve_data", "td-key", std::nullopt, "Saved securely. The key will not be displayed again.", 1},
        {"an id that takes no key", "yahoo", "yk", std::nullopt,
         KEY_NOT_SAVED_TEXT.data(), 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Set for each case, also to nothing, so a failure from the case before does not carry
        // over.
        harness.credentials->fail_with(item.failure);
        select(dialog, item.id);
        c.key_input->setText(QString::fromUtf8(item.value));
        // Zeroed after the selection and right before the click, so what is counted is the
        // announcement of this one save.
        changes = 0;
        // For the provider that takes no key the click still reaches the save code, so the refusal
        // must be made there and not just by the layout of the form.
        c.save_button->click();
        EXPECT_EQ(c.credential_status->text(), item.outcome) << "exactly its outcome text";
        // The typed key leaves the field whether it was stored or not.
        EXPECT_TRUE(c.key_input->text().isEmpty());
        EXPECT_EQ(changes, item.notified);
    }
    harness.credentials->fail_with(std::nullopt);

    select(dialog, "alpha_vantage");
    changes = 0;
    // Deleting aims at a state, not at an entry: with no key stored, the wanted state already
    // holds and the result is a success.
    c.delete_button->click();
    EXPECT_EQ(c.credential_status->text(), "Stored key deleted.") << "nothing stored still counts as deleted";
    EXPECT_EQ(changes, 1) << "and still runs the fan-out";

    // A store that cannot answer is different: the key may still be there, so the dialog must not
    // claim that it was deleted.
    harness.credentials->fail_with("Secure storage is locked.");
    c.delete_button->click();
    EXPECT_EQ(c.credential_status->text(), "Stored key could not be deleted safely.");
    harness.credentials->fail_with(std::nullopt);
    unsubscribe();
}

TEST_F(DataProvidersTest, SignUpOpensTheOfficialPageOrNamesIt) {
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    select(dialog, "finnhub");
    c.signup_button->click();
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0].scheme(), "https");
    EXPECT_EQ(c.credential_status->text(), "Opened the official provider signup page.");
    // Plays a desktop that cannot open the link. The dialog then shows the address, so the user
    // can still reach the page. The opener records refused links too, which is where the expected
    // text takes it from.
    opener->accept = false;
    c.signup_button->click();
    EXPECT_EQ(c.credential_status->text(),
              "Open the official provider signup page: " + opener->opened.back().toString());
}

// Moving the dialog's choice has to move the Market selector without triggering its own reaction,
// which would ask for a quote. The call count at the end is the proof.
TEST_F(DataProvidersTest, ForcedModeInTheDialogMovesTheMarketSelectorSilently) {
    MarketPage& market = window->market_page();
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    const int calls = harness.market->calls;
    // The entry is looked up by the provider id kept as its data, so the test does not depend on
    // its text or position.
    c.mode_combo->setCurrentIndex(c.mode_combo->findData(QStringLiteral("kraken")));
    EXPECT_EQ(c.mode_help->text(),
              "Forced mode: only Kraken is queried. Kelvoro will show a clear error and will not silently fall back.");
    EXPECT_EQ(window->app()->settings()->provider_mode, "kraken");
    EXPECT_EQ(market.controls().provider_combo->currentData().toString(), "kraken");
    // Finnhub has no key here, so its Market entry is greyed. That keeps a user from picking it,
    // but setting the index from code ignores it, so the two selectors cannot drift apart.
    c.mode_combo->setCurrentIndex(c.mode_combo->findData(QStringLiteral("finnhub")));
    EXPECT_EQ(market.controls().provider_combo->currentData().toString(), "finnhub")
        << "a disabled Market entry becomes current all the same";
    EXPECT_EQ(window->app()->provider_id(), "yahoo") << "the dialog changes routing only";
    // Index 0 is Smart Search, as the list of modes in the first test shows.
    c.mode_combo->setCurrentIndex(0);
    EXPECT_EQ(c.mode_help->text(), "Races only eligible, configured, healthy providers. The first fresh valid result "
                                   "wins; quota and circuit-breaker state are honored.");
    EXPECT_EQ(harness.market->calls, calls) << "no quote request";
    dialog.close();
    EXPECT_EQ(window->settings_page().controls().provider_mode_summary->text(), "Smart Search (Recommended)");
}

// Two things move separately here: the routing mode, which follows each choice, and the public
// provider, which changes only for Yahoo or Finnhub. Starting from Finnhub makes a change to Yahoo
// visible.
TEST_F(DataProvidersTest, MarketSelectorSwitchesRoutingAndForYahooOrFinnhubThePublicProvider) {
    // The window from SetUp is closed before the settings are written, so the new one is the first
    // to work with them.
    window.reset();
    configuration::AppSettings settings;
    settings.default_provider = "finnhub";
    harness.write_settings(settings);
    build();
    MarketPage& market = window->market_page();
    SettingsPage& page = window->settings_page();
    DataProvidersDialog& dialog = open();
    QComboBox* combo = market.controls().provider_combo;
    const int finnhub = combo->findData(QStringLiteral("finnhub"));
    // A combo box has no call of its own for whether an entry is enabled. That is kept in its item
    // model, so the model has to be asked.
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(finnhub)->isEnabled()) << "Finnhub — Missing API key is greyed";
    EXPECT_EQ(combo->itemText(finnhub), "Finnhub — Missing API key");

    // Kept to show a limit of the silent move: the dialog's selector follows the Market page, but
    // its help text is set by the selector's own signal and so stays as it was.
    const QString behaviour = dialog.controls().mode_help->text();
    combo->setCurrentIndex(combo->findData(QStringLiteral("kraken")));
    EXPECT_EQ(window->app()->settings()->provider_mode, "kraken");
    EXPECT_EQ(window->app()->provider_id(), "finnhub") << "Kraken is no public provider";
    EXPECT_EQ(page.controls().provider_mode_summary->text(), "Forced provider: Kraken");
    EXPECT_EQ(dialog.controls().mode_combo->currentData().toString(), "kraken");
    EXPECT_EQ(dialog.controls().mode_help->text(), behaviour) << "moved with its signals blocked";

    // Yahoo can also be the public provider, so this choice changes the mode, the default in
    // memory, the saved settings and the provider shown on the Live Trader page.
    combo->setCurrentIndex(combo->findData(QStringLiteral("yahoo")));
    EXPECT_EQ(window->app()->settings()->provider_mode, "yahoo");
    EXPECT_EQ(window->app()->settings()->default_provider, "yahoo");
    EXPECT_EQ(harness.saved_settings()->default_provider, "yahoo");
    EXPECT_EQ(window->app()->provider_id(), "yahoo");
    EXPECT_EQ(page.controls().provider_mode_summary->text(), "Forced provider: Yahoo Finance");
    EXPECT_EQ(window->live_trader_page().controls().live_provider_text->text(), "Yahoo Finance");

    // Going back to Smart Search resets the routing alone. The provider stays Yahoo and does not
    // return to the Finnhub of the start.
    combo->setCurrentIndex(0);
    EXPECT_EQ(window->app()->settings()->provider_mode, "smart");
    EXPECT_EQ(window->app()->provider_id(), "yahoo");
    EXPECT_EQ(page.controls().provider_mode_summary->text(), "Smart Search (Recommended)");
}

TEST_F(DataProvidersTest, ADistinctiveKeyReachesNoTextTooltipLogOrMessage) {
    // Distinctive enough that finding it anywhere means that it leaked, and not that some other
    // text happens to match.
    const std::string key = "KLV-DISTINCT-9f3a2c77e1";
    std::vector<std::string> lines;
    {
        std::lock_guard lock(log_mutex);
        log_lines = &lines;
    }
    // The handler found here is put back below, before the checks, so their own output is not
    // recorded.
    const QtMessageHandler previous = qInstallMessageHandler(record_log);
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    for (const char* id : {"finnhub", "congress", "fred"}) {
        select(dialog, id);
        c.key_input->setText(qs(key));
        c.save_button->click();
    }
    // A refused save is tried as well, because error messages are a likely place for a value to
    // slip into.
    harness.credentials->fail_with("Secure storage is locked.");
    select(dialog, "twelve_data");
    c.key_input->setText(qs(key));
    c.save_button->click();
    harness.credentials->fail_with(std::nullopt);
    // The Congress settings and the Research page are brought up while the log is still recorded,
    // so what they write and show is searched too.
    window->settings_page()._refresh_congress_configuration();
    window->research_page();
    qInstallMessageHandler(previous);
    {
        std::lock_guard lock(log_mutex);
        log_lines = nullptr;
    }

    const QString needle = qs(key);
    std::vector<QString> texts;
    // Gathers each text a user could read under one widget. The search for children goes through
    // all levels but leaves out the root, so the root is added by hand.
    const auto collect = [&](QWidget* root) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets << root;
        for (QWidget* widget : widgets) {
            texts.push_back(widget->toolTip());
            texts.push_back(widget->windowTitle());
            if (auto* label = qobject_cast<QLabel*>(widget))
                texts.push_back(label->text());
            if (auto* edit = qobject_cast<QLineEdit*>(widget))
                texts.push_back(edit->text());
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                texts.push_back(button->text());
            if (auto* table = qobject_cast<QTableWidget*>(widget))
                for (int row = 0; row < table->rowCount(); ++row)
                    for (int col = 0; col < table->columnCount(); ++col)
                        if (QTableWidgetItem* item = table->item(row, col)) {
                            texts.push_back(item->text());
                            texts.push_back(item->toolTip());
                        }
            if (auto* list = qobject_cast<QListWidget*>(widget))
                for (int row = 0; row < list->count(); ++row)
                    texts.push_back(list->item(row)->text());
        }
    };
    collect(window->qt_window());
    collect(&dialog);
    // Message boxes are caught by the harness and never become widgets, so their texts are taken
    // from its record.
    for (const auto& message : harness.dialogs->shown)
        texts.push_back(message.text);
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(needle)) << text.toStdString();
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(key), std::string::npos) << line;
    EXPECT_TRUE(c.key_input->text().isEmpty());
    EXPECT_EQ(c.key_input->echoMode(), QLineEdit::Password);
    // Without this the test would also pass if the key had been lost on the way, as there would be
    // nothing to leak.
    ASSERT_TRUE(harness.credentials->load("finnhub"));
    EXPECT_EQ(*harness.credentials->load("finnhub")->value("api_key"), key) << "it did reach the store";
}

// The harness lists each stream transport it has made and the list only grows here, so a larger
// size means that a stream was opened anew.
TEST_F(DataProvidersTest, KeyChangesFanOutToTheLiveRuntimeWithTheSelectedProvider) {
    window.reset();
    configuration::AppSettings settings;
    settings.default_provider = "finnhub";
    harness.write_settings(settings);
    build();
    const std::size_t opened = harness.transports.made.size();
    window->app()->provider_configuration().save_credentials("finnhub", {{"api_key", "fh-key"}});
    EXPECT_GT(harness.transports.made.size(), opened) << "the Finnhub stream reopens with the stored key";
    const std::size_t after_save = harness.transports.made.size();
    // The changed key is not the selected provider's. The fan-out does not tell them apart and
    // rebuilds the Finnhub stream all the same.
    window->app()->provider_configuration().save_credentials("twelve_data", {{"api_key", "td-key"}});
    EXPECT_GT(harness.transports.made.size(), after_save) << "any key change rebuilds the selected provider's stream";
    const std::size_t after_twelve = harness.transports.made.size();
    // With its key gone, Finnhub has nothing to connect with, so this change must not add a
    // transport.
    window->app()->provider_configuration().delete_credentials("finnhub");
    EXPECT_EQ(harness.transports.made.size(), after_twelve) << "no key, no stream";
}

// Runs the GUI thread's events until `done` holds (bounded, for a worker's answer).
bool process_until(const std::function<bool()>& done) {
    // Twenty seconds at most. A passing test leaves the loop as soon as the condition holds, so
    // the limit costs time only when something is stuck.
    const QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, because the last batch of events may have fulfilled the condition just as
    // the time ran out.
    return done();
}

// A window over a keyring that can hold its calls until the test answers them; the calls run on
// threads of the test's own, as the global pool runs them in the program.
class KeyringWindowTest : public ::testing::Test {
protected:
    // What the keyring holds and does before the window is built.
    virtual void before_start() {}

    void SetUp() override {
        // Runs before the window exists, so a derived fixture can store keys, write settings or
        // hold the reads that construction itself starts.
        before_start();
        KelvoroWindowOptions options = harness.options();
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        options.credential_store = store;
        // Each keyring call gets its own thread, so one that is held does not block another. The
        // vector has no lock, so the window must call this from the GUI thread only.
        options.keyring_runner = [this](std::function<void()> call) { threads.emplace_back(std::move(call)); };
        window = harness.build(std::move(options));
        // Shown for real, because the tests also check that it can paint while the keyring waits.
        window->show();
    }
    // The order matters: held calls are let go first, since joining a blocked thread would never
    // return, and the window is destroyed after the last worker has ended.
    void TearDown() override {
        store->release_reads();
        store->release(true);
        for (std::thread& thread : threads)
            thread.join();
        window.reset();
    }

    std::shared_ptr<testsupport::BlockingCredentialStore> store =
        std::make_shared<testsupport::BlockingCredentialStore>();
    uitest::WindowHarness harness;
    // A thread still joinable when it is destroyed ends the whole program, so each one must be
    // joined, here or in the test itself.
    std::vector<std::thread> threads;
    std::unique_ptr<KelvoroWindow> window;
};

// The keyring as a Secret Service that prompts: each write waits until the test answers it.
class KeyringPromptTest : public KeyringWindowTest {
protected:


    // Returns once the rows are there, so tests can select a provider at once. This needs reads
    // that are not held, as in this fixture, which holds writes only.
    DataProvidersDialog& open() {
        window->settings_page().controls().data_providers_btn->click();
        DataProvidersDialog* dialog = window->settings_page().data_providers_dialog();
        EXPECT_NE(dialog, nullptr);
        // The stored keys are read on a worker; the rows come with the answer.
        EXPECT_TRUE(process_until([dialog] { return !dialog->rows().empty(); }));
        return *dialog;
    }
};

TEST_F(KeyringPromptTest, TheWindowKeepsWorkingWhileTheKeyringAsks) {
    struct Case {
        const char* name;
        bool delete_key;
        bool answer;
        const char* outcome;
        const char* status_after;
        bool stored_after;
    };
    // The cases build on one another and must keep their order: the first stores a key, the second
    // is refused and must leave that key in place, and the third deletes it.
    const Case cases[] = {
        {"a save the prompt allows", false, true, "Saved securely. The key will not be displayed again.", "Configured",
         true},
        {"a save whose prompt is dismissed keeps the key stored before", false, false,
         KEY_NOT_SAVED_TEXT.data(), "Configured", true},
        {"a delete the prompt allows", true, true, "Stored key deleted.", "Missing API key", false},
    };
    DataProvidersDialog& dialog = open();
    const auto& c = dialog.controls();
    int changes = 0;
    auto unsubscribe =
        window->app()->provider_configuration().subscribe([&](const std::string&, bool) { ++changes; });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(dialog.select_provider("twelve_data"));
        changes = 0;
        // Must come before the click, or the write could finish before the waiting state is looked
        // at.
        store->hold_writes();
        if (test.delete_key) {
            c.delete_button->click();
        } else {
            c.key_input->setText(QStringLiteral("td-key-123456"));
            c.save_button->click();
        }
        // The click returned while the keyring still asks.
        store->wait_until_waiting();
        // The store has reported the write as waiting, so the state checked here is the one during
        // the prompt and not a moment before it.
        EXPECT_TRUE(dialog.keyring_busy());
        EXPECT_EQ(c.credential_status->text(), "Waiting for the system keyring\u2026");
        // The table is locked as well, so the selection cannot move to another provider whose form
        // would then show this one's outcome.
        for (QWidget* button : {static_cast<QWidget*>(c.save_button), static_cast<QWidget*>(c.delete_button),
                                static_cast<QWidget*>(c.table)})
            EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(c.key_input->text().isEmpty()) << "the key left the field at once";

        // The GUI thread handles its events and paints meanwhile.
        bool ran = false;
        // A timer of zero fires only from the event loop, so the flag proves that the GUI thread
        // is free to handle events.
        QTimer::singleShot(0, window->qt_window(), [&ran] { ran = true; });
        EXPECT_TRUE(process_until([&ran] { return ran; }));
        EXPECT_FALSE(dialog.grab().isNull());
        EXPECT_FALSE(window->qt_window()->grab().isNull());
        // Still waiting after the events and the painting, so both really happened during the
        // prompt.
        EXPECT_TRUE(store->write_waiting());
        EXPECT_EQ(c.credential_status->text(), "Waiting for the system keyring\u2026") << "a refresh keeps it";
        EXPECT_EQ(changes, 0) << "nothing is announced before the keyring answered";

        store->release(test.answer);
        ASSERT_TRUE(process_until([&dialog] { return !dialog.keyring_busy(); }));
        // Looked up after the write, because the refresh may have built the rows anew.
        const int row = [&] {
            for (std::size_t i = 0; i < dialog.rows().size(); ++i)
                if (dialog.rows()[i].provider_id == "twelve_data")
                    return static_cast<int>(i);
            return -1;
        }();
        ASSERT_GE(row, 0);
        // The end of the write and the new rows arrive separately, as the stored keys are read
        // again on a worker, so the state column needs its own wait.
        ASSERT_TRUE(process_until([&] { return c.table->item(row, 3)->text() == test.status_after; }));
        EXPECT_EQ(c.credential_status->text(), test.outcome) << "the outcome outlives the refresh";
        EXPECT_TRUE(c.save_button->isEnabled());
        EXPECT_TRUE(c.table->isEnabled());
        // A dismissed prompt changed nothing, so subscribers must not be told to read the keys
        // again.
        EXPECT_EQ(changes, test.answer ? 1 : 0) << "the window hears of a change that was made, on its thread";
        // Asks the store behind the blocking one, which answers without being held.
        EXPECT_EQ(store->inner().load("twelve_data").has_value(), test.stored_after);
    }
    unsubscribe();
}

TEST_F(KeyringPromptTest, AWriteStillWaitingWhenTheWindowGoesIsDroppedSafely) {
    DataProvidersDialog& dialog = open();
    ASSERT_TRUE(dialog.select_provider("finnhub"));
    store->hold_writes();
    dialog.controls().key_input->setText(QStringLiteral("fh-key-123456"));
    dialog.controls().save_button->click();
    store->wait_until_waiting();
    // The window shuts down and goes while the prompt is open; the worker holds only the store.
    window->_shutdown_runtime();
    // From here on the dialog and its controls no longer exist, so the rest of the test uses only
    // the store and the threads.
    window.reset();
    // Answered only now, so the worker finishes its write with no window left to report to.
    store->release(true);
    // Joined here and not left to the teardown, because the stored key can be checked only once
    // the write is over.
    for (std::thread& thread : threads)
        thread.join();
    // The teardown joins what is in this list, and joining a thread a second time would throw.
    threads.clear();
    // Delivers whatever the worker may have queued for the GUI thread. A report aimed at the
    // destroyed dialog would show itself here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(store->inner().load("finnhub").has_value()) << "the write itself completed";
}

// A keyring that prompts on every read, from the start: each read off the GUI thread waits
// until the test answers it. The window starts, paints and handles events meanwhile, each
// surface that depends on a stored key shows its waiting form, and the answer then shows.
// A read on the GUI thread is counted (and answered at once, so it fails rather than hangs).
class KeyringReadTest : public KeyringWindowTest {
protected:
    // The key goes into the inner store, which is never held. With Finnhub as the default
    // provider, start-up needs that key at once for the live stream.
    void before_start() override {
        store->inner().save(security::ProviderCredentials("finnhub", {{"api_key", "fh-key-123456"}}));
        configuration::AppSettings settings;
        settings.default_provider = "finnhub";
        harness.write_settings(settings);
        // The id names the GUI thread, whose reads are counted and not held. It is passed before
        // the window is built, so reads in the constructor are covered too.
        store->hold_reads(std::this_thread::get_id());
    }

    // The GUI thread runs a queued event and paints while the keyring keeps its reads.
    void expect_the_window_answers() {
        // Called while reads are held, this shows the event loop turning and the window painting
        // with the answers still out.
        bool ran = false;
        QTimer::singleShot(0, window->qt_window(), [&ran] { ran = true; });
        EXPECT_TRUE(process_until([&ran] { return ran; }));
        EXPECT_FALSE(window->qt_window()->grab().isNull());
    }
    QString stream_text() { return window->live_trader_page().controls().live_stream_status_text->text(); }
    QString analyst_text() { return window->market_page().controls().market_analyst_text->text(); }
    // The Market selector's entry for `provider_id`: its text and whether it can be picked.
    std::pair<QString, bool> entry(const char* provider_id) {
        QComboBox* combo = window->market_page().controls().provider_combo;
        // An unknown provider or another kind of model gives an empty text and false, so a
        // comparison fails with a readable message and not with a crash.
        const int index = combo->findData(QString::fromLatin1(provider_id));
        auto* model = qobject_cast<QStandardItemModel*>(combo->model());
        if (index < 0 || !model)
            return {QString(), false};
        return {combo->itemText(index), model->item(index)->isEnabled()};
    }
};

TEST_F(KeyringReadTest, StartUpAndTheFanOutAfterASaveNeverWaitForTheKeyringOnTheGuiThread) {
    // Built and shown while every read waits.
    store->wait_until_reading();
    expect_the_window_answers();
    // Zero after construction, showing and a round of events means that each read of a key went to
    // a worker.
    EXPECT_EQ(store->counted_reads(), 0) << "the start read a key on the GUI thread";
    EXPECT_EQ(stream_text(), "WAITING FOR KEYRING");
    EXPECT_TRUE(analyst_text().contains("Waiting for the system keyring\u2026")) << analyst_text().toStdString();
    // A key not read yet is a state of its own, neither missing nor configured. The entry cannot
    // be picked until the answer is known.
    EXPECT_EQ(entry("twelve_data"), std::pair(QStringLiteral("Twelve Data \u2014 Checking key\u2026"), false));
    // Counted while the key is still out, so an increase later on belongs to the stream opened
    // with it.
    const std::size_t before = harness.transports.made.size();

    store->release_reads();
    // The stream, the selector and the analyst text each take their answer separately and in no
    // fixed order, so each gets its own wait.
    ASSERT_TRUE(process_until([&] { return stream_text() != "WAITING FOR KEYRING"; }));
    EXPECT_GT(harness.transports.made.size(), before) << "the stream opens with the key read off the GUI thread";
    ASSERT_TRUE(process_until([&] { return entry("finnhub").second; }));
    EXPECT_EQ(entry("finnhub").first, "Finnhub");
    // The same finished read shows the other outcome: no key for Twelve Data, so the entry changes
    // its text but stays greyed.
    EXPECT_EQ(entry("twelve_data"), std::pair(QStringLiteral("Twelve Data \u2014 Missing API key"), false));
    ASSERT_TRUE(process_until([&] { return !analyst_text().contains("Waiting"); }));
    EXPECT_TRUE(analyst_text().contains("Configured \u2014 recommendation trends refresh pending"))
        << analyst_text().toStdString();

    // A key saved (as the dialog does off the GUI thread) while the keyring asks again: the
    // fan-out on the GUI thread only starts reads.
    store->hold_reads(std::this_thread::get_id());
    // Written past the configuration service, which is therefore not informed. Nothing reacts
    // until the announcement below.
    store->inner().save(security::ProviderCredentials("twelve_data", {{"api_key", "td-key-123456"}}));
    const std::size_t after_start = harness.transports.made.size();
    // Runs the subscribers right here on the GUI thread. If one of them read a key directly, the
    // counter checked below would rise.
    window->app()->provider_configuration().announce("twelve_data", true);
    store->wait_until_reading();
    expect_the_window_answers();
    EXPECT_EQ(store->counted_reads(), 0) << "the fan-out read a key on the GUI thread";
    // The stream goes back to waiting although the new key is Twelve Data's, since a change of any
    // key rebuilds the selected provider's stream.
    EXPECT_EQ(stream_text(), "WAITING FOR KEYRING");
    EXPECT_TRUE(analyst_text().contains("Waiting for the system keyring\u2026"));

    store->release_reads();
    ASSERT_TRUE(process_until([&] { return entry("twelve_data").second; }));
    EXPECT_EQ(entry("twelve_data").first, "Twelve Data");
    ASSERT_TRUE(process_until([&] { return stream_text() != "WAITING FOR KEYRING"; }));
    // Compared with the count taken after start-up, so the stream opened then does not satisfy
    // this check.
    EXPECT_GT(harness.transports.made.size(), after_start) << "the selected provider's stream reopens";
    ASSERT_TRUE(process_until([&] { return !analyst_text().contains("Waiting"); }));
}

} // namespace
} // namespace kelvoro::ui
