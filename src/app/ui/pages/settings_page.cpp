/*
 * Builds the settings screen and turns changes made on it into new settings or calls to the
 * window. The constructor creates the controls, fills the selectors from the saved settings, lays
 * them out in cards and only then connects the signals, so filling a selector runs no handler.
 * Handlers either change the settings record through the context or call an optional function in
 * Actions. Keyring and company database reads may take long: they run on a worker when the window
 * supplies the means, and their answers are posted back to the GUI thread. Preferences, database
 * checks and kept settings files report in one shared status label.
 */
#include "app/ui/pages/settings_page.h"

#include "app/configuration/official_sources.h"
#include "app/presentation/platform_texts.h"
#include "app/presentation/settings_texts.h"
#include "app/product.h"
#include "app/security/redaction.h"
#include "app/ui/dialogs/data_providers_dialog.h"
#include "app/ui/guarded.h"
#include "app/ui/tasks/background_tasks.h"
#include "app/ui/widgets/page_layout.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>

namespace kelvoro::ui {

namespace {

QLabel* wrapped(const QString& text) { return layout::wrapped_label(text); }

// The message of a failure as the page may show it: the program's errors carry safe messages,
// and key assignments and keys in addresses are masked all the same; the paths these messages
// name stay whole (a long user name in a path is no secret).
std::string safe_message(const std::exception& error) {
    return security::redact_secrets_keeping_paths(error.what());
}

// Returns a box without a layout, unlike layout::card, which also hands back the layout to fill.
// The caller creates one with the box as its parent.
QGroupBox* dashboard_group(const QString& title) {
    auto* box = new QGroupBox(title);
    box->setProperty("dashboardCard", true);
    return box;
}

} // namespace

// The controls come first because the panel builders called further down place widgets that must
// already exist, such as the data providers button and the congress label.
SettingsPage::SettingsPage(WindowContext& context, Actions actions, QWidget* parent)
    : QWidget(parent), _context(context), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("settings_page"));
    Controls& c = _controls;
    const auto settings = _context.app->settings();
    // Qt reads a single ampersand in button text as a shortcut mark, so the doubled one is what
    // shows as "&".
    c.data_providers_btn = new QPushButton(QStringLiteral("Open Data Providers && API Keys"));
    c.data_providers_btn->setObjectName(QStringLiteral("open_data_providers_button"));
    c.congress_configuration_text = plain_label(QString());
    c.theme_combo = new QComboBox();
    c.theme_combo->addItems({QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")});
    {
        // findText gives -1 for a saved theme that is not in the list; the selector then shows the
        // first entry, "system", and the saved value stays untouched.
        const int index = c.theme_combo->findText(qs(settings->theme));
        c.theme_combo->setCurrentIndex(index >= 0 ? index : 0);
    }
    // Makes one selector per schedule. The visible word and the stored word are separate, and the
    // saved value is looked up by the stored one: "weekly" is found at index 1, and a word not in
    // the list falls back to index 0, Off.
    auto schedule_combo = [](configuration::CompanyUpdateSchedule saved) {
        auto* combo = new QComboBox();
        combo->addItem(QStringLiteral("Off"), QStringLiteral("off"));
        combo->addItem(QStringLiteral("Weekly"), QStringLiteral("weekly"));
        combo->addItem(QStringLiteral("Monthly"), QStringLiteral("monthly"));
        const int index = combo->findData(qs(configuration::to_text(saved)));
        combo->setCurrentIndex(index >= 0 ? index : 0);
        return combo;
    };
    c.company_update_schedule_combo = schedule_combo(settings->company_update_schedule);
    c.logo_refresh_schedule_combo = schedule_combo(settings->logo_refresh_schedule);
    c.update_company_database_btn = new QPushButton(QStringLiteral("Update Company Database"));
    c.refresh_company_logos_btn = new QPushButton(QStringLiteral("Refresh Logos"));
    c.check_local_database_btn = new QPushButton(QStringLiteral("Check Local Database"));
    c.export_preferences_btn = new QPushButton(QStringLiteral("Export Preferences"));
    c.import_preferences_btn = new QPushButton(QStringLiteral("Import Preferences"));
    c.clear_recent_symbols_btn = new QPushButton(QStringLiteral("Clear Recent Symbols"));
    c.delete_local_data_btn = new QPushButton(QStringLiteral("Delete Local Kelvoro Data"));
    c.delete_local_data_btn->setProperty("danger", true);
    c.verify_restart_btn = new QPushButton(QStringLiteral("Verify Restart Persistence"));
    c.company_database_status_text = wrapped(qs(presentation::COMPANY_DATABASE_PENDING_TEXT));
    c.database_health_text = wrapped(qs(presentation::DATABASE_NOT_CHECKED_TEXT));
    // This builder reads the saved interval itself.
    c.refresh_interval_combo = _build_refresh_interval_combo();
    c.ticker_position_combo = new QComboBox();
    c.ticker_position_combo->addItem(QStringLiteral("Top"), QStringLiteral("top"));
    c.ticker_position_combo->addItem(QStringLiteral("Bottom"), QStringLiteral("bottom"));
    c.ticker_position_combo->addItem(QStringLiteral("Hidden"), QStringLiteral("hidden"));
    {
        // The same fallback applies here: an unknown saved position shows as Top without being
        // rewritten.
        const int index = c.ticker_position_combo->findData(qs(settings->ticker_position));
        c.ticker_position_combo->setCurrentIndex(index >= 0 ? index : 0);
    }

    QVBoxLayout* body = nullptr;
    // The call sets body to the layout inside the scrolling area; everything below is added to it,
    // so it must come first.
    layout::scrolling_page(this, body, 10, 8, 10, 10, 8);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Settings"),
        QStringLiteral("Kelvoro preferences, providers, research sources, alerts, privacy, and local data")));
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Five rows with equal stretch match the cards placed below in rows 0 to 4; a further row
    // would need its own stretch to share the height.
    for (int row = 0; row < 5; ++row)
        grid->setRowStretch(row, 1);

    auto [general, general_box] =
        layout::card(QStringLiteral("General"), QStringLiteral("Snapshot refresh and ticker behavior"));
    QFormLayout* general_form = layout::form_layout();
    general_form->addRow(plain_label(QStringLiteral("Refresh interval")), c.refresh_interval_combo);
    general_form->addRow(plain_label(QStringLiteral("Ticker ribbon")), c.ticker_position_combo);
    general_box->addLayout(general_form);
    general_box->addWidget(wrapped(QStringLiteral("Polling frequency does not guarantee exchange-tick latency.")));
    grid->addWidget(general, 0, 0);

    auto [appearance, appearance_box] = layout::card(QStringLiteral("Appearance"),
                                                     QStringLiteral("System, Light, and Dark preserve identical geometry"));
    QFormLayout* appearance_form = layout::form_layout();
    appearance_form->addRow(plain_label(QStringLiteral("Theme")), c.theme_combo);
    appearance_box->addLayout(appearance_form);
    appearance_box->addWidget(wrapped(QStringLiteral("Dark is the flagship workstation presentation.")));
    appearance_box->addStretch();
    grid->addWidget(appearance, 0, 1);

    // Takes over the data providers button created above.
    grid->addWidget(_build_provider_launch_panel(), 1, 0);

    auto [streaming, streaming_box] =
        layout::card(QStringLiteral("Streaming"), QStringLiteral("Finnhub BYO-key WebSocket analysis"));
    streaming_box->addWidget(wrapped(QStringLiteral("Live trades and candles require supported credentials.")));
    streaming_box->addWidget(wrapped(QStringLiteral("Intervals  1s • 5s • 15s • 30s • 1m • 5m")));
    streaming_box->addWidget(wrapped(QStringLiteral("Reconnect and stale-feed states stay explicit.")));
    streaming_box->addStretch();
    grid->addWidget(streaming, 1, 1);

    // Building this panel also starts the read that fills the congress label.
    grid->addWidget(_build_catalyst_source_settings_panel(), 2, 0);

    auto [alerts, alerts_box] = layout::card(QStringLiteral("Alerts"), QStringLiteral("Runtime notification controls"));
    alerts_box->addWidget(wrapped(QStringLiteral("In-app alerts are explicit.")));
    alerts_box->addWidget(wrapped(QStringLiteral("Sound and desktop are optional.")));
    alerts_box->addWidget(wrapped(QStringLiteral("Duplicate cooldown  60 seconds")));
    alerts_box->addStretch();
    grid->addWidget(alerts, 2, 1);

    auto [company, company_box] =
        layout::card(QStringLiteral("Company Database"),
                     QStringLiteral("Incremental local identity, listing, alias, and logo-provenance maintenance"));
    QFormLayout* schedules = layout::form_layout();
    schedules->addRow(plain_label(QStringLiteral("Company metadata")), c.company_update_schedule_combo);
    schedules->addRow(plain_label(QStringLiteral("Known logo refresh")), c.logo_refresh_schedule_combo);
    schedules->addRow(plain_label(QStringLiteral("Status")), c.company_database_status_text);
    company_box->addLayout(schedules);
    company_box->addWidget(layout::hbox({c.update_company_database_btn, c.refresh_company_logos_btn}));
    // The last two arguments span one row and two columns, so this card takes the full width of
    // row 3.
    grid->addWidget(company, 3, 0, 1, 2);

    auto [local, local_box] =
        layout::card(QStringLiteral("Privacy & Local Data"),
                     QStringLiteral("Settings, watchlists, notes, history, and catalyst metadata remain local"));
    local_box->addWidget(wrapped(QStringLiteral("Exported CSV files survive upgrade and uninstall.")));
    local_box->addWidget(c.database_health_text);
    local_box->addWidget(
        layout::hbox({c.check_local_database_btn, c.export_preferences_btn, c.import_preferences_btn}));
    local_box->addWidget(layout::hbox({c.clear_recent_symbols_btn}));
    local_box->addWidget(layout::hbox({c.delete_local_data_btn}));
    local_box->addWidget(layout::hbox({c.verify_restart_btn}));
    grid->addWidget(local, 4, 0);

    auto [about, about_box] = layout::card(QStringLiteral("About"), QStringLiteral("Product and licence information"));
    // The four values go into one arg call, which replaces all the markers in a single pass. With
    // chained calls, a "%2" inside an earlier value would be taken for a marker.
    c.about_text = wrapped(
        QStringLiteral("%1 %2\nBuild %3\nPublished by %4")
            .arg(qs(PRODUCT.name), qs(PRODUCT.version), qs(PRODUCT.build_identity), qs(PRODUCT.publisher)));
    c.about_text->setObjectName(QStringLiteral("about_text"));
    about_box->addWidget(c.about_text);
    // qVersion() reports the Qt library loaded at run time, which can differ from the one the
    // program was built against.
    about_box->addWidget(wrapped(QStringLiteral(
        "Built with the Qt toolkit %1, used under the GNU Lesser General Public License v3. Qt's corresponding "
        "source is published by the Qt Project at https://download.qt.io/official_releases/qt/.")
                                     .arg(QString::fromLatin1(qVersion()))));
    about_box->addStretch();
    grid->addWidget(about, 4, 1);

    body->addLayout(grid, 1);

    // Connects a selector to a member function that takes the new index. The page is the receiver,
    // so Qt drops the connection when the page is destroyed, and the name is passed to guarded
    // along with the handler.
    auto index_handler = [this](QComboBox* combo, const char* where, void (SettingsPage::*handler)(int)) {
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                guarded(where, [this, handler](int index) { (this->*handler)(index); }));
    };
    // The same for buttons; the checked flag that clicked sends is dropped because the handlers
    // take no argument.
    auto click_handler = [this](QPushButton* target, const char* where, void (SettingsPage::*handler)()) {
        connect(target, &QPushButton::clicked, this, guarded(where, [this, handler](bool) { (this->*handler)(); }));
    };
    // From here on a change to a selector runs its handler. Code that sets a selector from outside
    // must block its signals, as show_theme_preference does.
    click_handler(c.data_providers_btn, "data_providers", &SettingsPage::_open_data_providers);
    click_handler(c.update_company_database_btn, "update_company_database", &SettingsPage::_on_update_company_database);
    click_handler(c.refresh_company_logos_btn, "refresh_company_logos", &SettingsPage::_on_refresh_company_logos);
    index_handler(c.company_update_schedule_combo, "company_schedule", &SettingsPage::_on_company_schedule_changed);
    // Both schedule selectors share one handler, which reads the two of them together.
    index_handler(c.logo_refresh_schedule_combo, "logo_schedule", &SettingsPage::_on_company_schedule_changed);
    click_handler(c.check_local_database_btn, "check_local_database", &SettingsPage::_on_check_local_database);
    click_handler(c.export_preferences_btn, "export_preferences", &SettingsPage::_on_export_preferences);
    click_handler(c.import_preferences_btn, "import_preferences", &SettingsPage::_on_import_preferences);
    click_handler(c.verify_restart_btn, "verify_restart", &SettingsPage::_on_mark_restart);
    // The functions in Actions are optional, so each is tested before the call; without one, the
    // button does nothing.
    connect(c.delete_local_data_btn, &QPushButton::clicked, this, guarded("delete_local_data", [this](bool) {
                if (_actions.delete_local_data)
                    _actions.delete_local_data();
            }));
    connect(c.clear_recent_symbols_btn, &QPushButton::clicked, this, guarded("clear_recent_symbols", [this](bool) {
                if (_actions.clear_recent_symbols)
                    _actions.clear_recent_symbols();
            }));
    // The entries of this selector are the theme words themselves, so the text can be passed on as
    // it is. The page does not save the theme; it leaves that to the action.
    connect(c.theme_combo, &QComboBox::currentTextChanged, this, guarded("theme_combo", [this](const QString& text) {
                if (_actions.apply_theme)
                    _actions.apply_theme(text);
            }));
    index_handler(c.refresh_interval_combo, "refresh_interval", &SettingsPage::_on_refresh_interval_changed);
    index_handler(c.ticker_position_combo, "ticker_position", &SettingsPage::_on_ticker_position_changed);

    // A settings.json that could not be read was kept beside before the first save replaced it.
    if (const auto& kept = _context.app->unreadable_settings_kept())
        set_status_text(qs(presentation::unreadable_settings_text(kept->string())));

    // Starts the first status read; the label shows its pending text until an answer arrives.
    _refresh_company_database_status();
}

SettingsPage::~SettingsPage() = default;

// Brings the selector in line with a theme chosen elsewhere. An unknown preference, or the one
// already shown, changes nothing.
void SettingsPage::show_theme_preference(const QString& preference) {
    const int index = _controls.theme_combo->findText(preference);
    if (index < 0 || index == _controls.theme_combo->currentIndex())
        return;
    // Without the blocker the new index would emit currentTextChanged and call apply_theme again
    // for a theme that the caller is only reporting.
    const QSignalBlocker blocker(_controls.theme_combo);
    _controls.theme_combo->setCurrentIndex(index);
}

// Null until _open_data_providers has created the dialog.
DataProvidersDialog* SettingsPage::data_providers_dialog() const { return _data_providers_dialog.data(); }

QWidget* SettingsPage::_build_provider_launch_panel() {
    Controls& c = _controls;
    QGroupBox* box = dashboard_group(QStringLiteral("Data Providers"));
    auto* column = new QVBoxLayout(box);
    column->addWidget(wrapped(QStringLiteral(
        "Routing mode, provider health, API keys, and official signup links live in one dedicated screen.")));
    // This text is set again when the data providers dialog closes, so a mode changed there shows
    // up here.
    c.provider_mode_summary = wrapped(qs(presentation::provider_mode_summary(_context.app->settings()->provider_mode)));
    c.provider_mode_summary->setObjectName(QStringLiteral("provider_mode_summary"));
    column->addWidget(c.provider_mode_summary);
    column->addWidget(layout::hbox({c.data_providers_btn}));
    column->addWidget(
        wrapped(qs(presentation::stored_keys_text())));
    column->addStretch();
    return box;
}

QWidget* SettingsPage::_build_catalyst_source_settings_panel() {
    QGroupBox* box = dashboard_group(QStringLiteral("Research Data"));
    auto* column = new QVBoxLayout(box);
    QFormLayout* form = layout::form_layout();
    form->addRow(plain_label(QStringLiteral("SEC EDGAR")), wrapped(QStringLiteral("No key required; fair-access throttled")));
    form->addRow(plain_label(QStringLiteral("Nasdaq Halts")),
                 wrapped(QStringLiteral("No key required; maximum once per minute")));
    form->addRow(plain_label(QStringLiteral("White House")),
                 wrapped(QStringLiteral("No key required; metadata and source links")));
    form->addRow(plain_label(qs(configuration::CONGRESS_SOURCE_LABEL)), _controls.congress_configuration_text);
    form->addRow(plain_label(QStringLiteral("Credential management")),
                 wrapped(QStringLiteral("Credential changes are managed only in Data Providers & API Keys.")));
    column->addLayout(form);
    column->addStretch();
    // Must come after the constructor has created the congress label: without a worker the read
    // finishes inside this call and writes to the label at once.
    _refresh_congress_configuration();
    return box;
}

// Offers the allowed refresh intervals, each with its number of milliseconds as item data, and
// selects the saved one.
QComboBox* SettingsPage::_build_refresh_interval_combo() {
    auto* combo = new QComboBox();
    // The labels are matched to the allowed intervals by position alone: LABELS[0] names the first
    // interval, LABELS[1] the second. Both arrays must keep the same order, and an interval added
    // to the other array needs a label here.
    static constexpr std::array<const char*, 4> LABELS{"0.5 seconds", "1 second", "10 seconds", "30 seconds"};
    for (std::size_t i = 0; i < configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS.size(); ++i)
        combo->addItem(QString::fromLatin1(LABELS[i]),
                       static_cast<qlonglong>(configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS[i]));
    // The value is cast to the same type that was stored with addItem, so the variants compare as
    // equal numbers. A saved interval that is not on offer gives -1, and the default is selected
    // instead.
    int index = combo->findData(static_cast<qlonglong>(_context.app->settings()->live_refresh_interval_ms));
    if (index < 0)
        index = combo->findData(static_cast<qlonglong>(configuration::DEFAULT_LIVE_REFRESH_INTERVAL_MS));
    combo->setCurrentIndex(index);
    return combo;
}

void SettingsPage::set_provider_mode_summary(const QString& text) {
    set_plain_text(_controls.provider_mode_summary, text);
}

void SettingsPage::set_status_text(const QString& text) { set_plain_text(_controls.database_health_text, text); }

// Saves a newly chosen interval and then tells the window. A negative index means that the
// selector has no current entry.
void SettingsPage::_on_refresh_interval_changed(int index) {
    if (index < 0)
        return;
    const std::int64_t interval = _controls.refresh_interval_combo->itemData(index).toLongLong();
    const auto& allowed = configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS;
    // Only intervals from the allowed list reach the settings; item data that does not convert to
    // a number becomes 0 and is checked here like any other value.
    if (std::find(allowed.begin(), allowed.end(), interval) == allowed.end())
        return;
    // Choosing the interval already in force causes no save and no notice.
    if (interval == _context.app->settings()->live_refresh_interval_ms)
        return;
    // The record is replaced before the action runs, so a listener that reads the settings does
    // not depend on the old interval.
    _context.replace_settings([&](configuration::AppSettings& s) { s.live_refresh_interval_ms = interval; }, true);
    if (_actions.live_refresh_interval_changed)
        _actions.live_refresh_interval_changed(interval);
}

// Passes the stored word, such as "top", to the window. Nothing is saved here; what follows is up
// to the action.
void SettingsPage::_on_ticker_position_changed(int index) {
    if (index < 0)
        return;
    const std::string position = utf8(_controls.ticker_position_combo->itemData(index).toString());
    if (_actions.ticker_position_changed)
        _actions.ticker_position_changed(position);
}

// Creates the dialog on first use and shows the same one again while it exists. The connection and
// the creation hook sit inside the branch so that they run once per dialog; outside it, each
// opening would add another finished handler.
void SettingsPage::_open_data_providers() {
    if (!_data_providers_dialog) {
        auto* dialog = new DataProvidersDialog(
            _context.app, _context.url_opener,
            KeyringCalls{.run = _context.run_keyring_call,
                         .post = _actions.gui_post_function ? _actions.gui_post_function() : nullptr},
            window());
        _data_providers_dialog = dialog;
        connect(dialog, &QDialog::finished, this,
                guarded("data_providers.closed", [this](int result) { _provider_dialog_closed(result); }));
        // The window gets the new dialog before its first refresh and before it is shown.
        if (_actions.data_providers_dialog_created)
            _actions.data_providers_dialog_created(*dialog);
    }
    // Runs on every opening, so a reused dialog does not come up with what it showed last time.
    _data_providers_dialog->refresh();
    _data_providers_dialog->show();
    // A dialog that is already open may lie behind other windows, where show() alone would not
    // bring it forward.
    _data_providers_dialog->raise();
    _data_providers_dialog->activateWindow();
}

// The result code is ignored: the summary is read from the current settings, so it is right
// however the dialog was closed.
void SettingsPage::_provider_dialog_closed(int) {
    set_provider_mode_summary(qs(presentation::provider_mode_summary(_context.app->settings()->provider_mode)));
}

// Shows whether a congress key is stored, without showing the key. With both a keyring runner and
// a post function the read runs on a worker; otherwise it runs here before the method returns, and
// its answer is posted if possible or else written directly.
void SettingsPage::_refresh_congress_configuration() {
    // The keyring may hold the read for as long as its unlock prompt stays open: read on a
    // worker when the window gives one, and show the answer when it is back.
    const auto post = _actions.gui_post_function ? _actions.gui_post_function()
                                                 : std::function<void(std::function<void()>)>();
    // The read holds its own share of the store, which therefore stays alive even if the page and
    // the application object go first.
    std::shared_ptr<security::CredentialStore> store = _context.app->shared_credential_store();
    QPointer<SettingsPage> self(this);
    // Numbers the reads so that only the newest may write. If read 1 is waiting at a prompt when
    // read 2 starts, the counter is 2, and the late answer of read 1 is dropped because 1 no
    // longer matches.
    const std::uint64_t generation = ++_congress_read_generation;
    auto read = [store, post, self, generation] {
        std::string_view text = presentation::CONGRESS_UNAVAILABLE_TEXT;
        try {
            // Only the presence of a key decides the text. A store that throws is reported as
            // unavailable, not as a missing key.
            text = store->load("congress") ? presentation::CONGRESS_CONFIGURED_TEXT
                                           : presentation::CONGRESS_MISSING_TEXT;
        } catch (...) {
            text = presentation::CONGRESS_UNAVAILABLE_TEXT;
        }
        // The page pointer is used only inside this function, which runs on the GUI thread; the
        // worker merely carries it along. A page destroyed meanwhile leaves it null.
        std::function<void()> deliver = [self, generation, text] {
            if (self && generation == self->_congress_read_generation)
                set_plain_text(self->_controls.congress_configuration_text, qs(text));
        };
        if (post)
            post(std::move(deliver));
        else
            deliver();
    };
    // Both functions are required for the worker. Without post, the delivery would run on the
    // worker thread and touch a label there.
    if (_context.run_keyring_call && post)
        _context.run_keyring_call(std::move(read));
    else
        read();
}

// Reads the company database status on the thread pool and passes it to
// _company_database_status_read. At most one read runs at a time.
void SettingsPage::_refresh_company_database_status() {
    if (!_controls.company_database_status_text)
        return;
    // Requests that arrive during a read are merged: three calls set the same flag and lead to one
    // further read, which starts after the current one and so sees the later state.
    if (_status_read_running) {
        _status_read_again = true;
        return;
    }
    const auto post = _actions.gui_post_function ? _actions.gui_post_function()
                                                 : std::function<void(std::function<void()>)>();
    // Without a way back to the GUI thread no read starts. This must stay ahead of setting the
    // running flag, which only the posted answer clears.
    if (!post)
        return;
    _status_read_running = true;
    // The application is shared: the read keeps it alive should the window close meanwhile.
    std::shared_ptr<application::KelvoroApplication> app = _context.app;
    QPointer<SettingsPage> self(this);
    // The task works with copies of the shared application, the post function and the page
    // pointer, so nothing in it reaches the page through this.
    run_on_pool(*QThreadPool::globalInstance(), [app, post, self] {
        std::optional<std::string> text;
        try {
            const application::CompanyDatabaseStatusReport status = app->company_database_status();
            text = presentation::company_database_status_text(status.maintenance.database, status.schedule);
        } catch (...) {
            // A busy or closed database: the label keeps what it showed.
        }
        // The answer is posted after a failed read too, with an empty text. Otherwise the running
        // flag would stay set and block every later read.
        post([self, text] {
            if (self)
                self->_company_database_status_read(text);
        });
    });
}

// Ends a status read on the GUI thread: shows the text if there is one and starts the read that
// was asked for meanwhile.
void SettingsPage::_company_database_status_read(const std::optional<std::string>& text) {
    // Cleared first, because the call at the end would otherwise find a read still running and
    // only set the repeat flag again.
    _status_read_running = false;
    QLabel* label = _controls.company_database_status_text;
    // On failure the label is reset only if it still shows one of the two job texts; an earlier
    // status stays in place.
    if (text)
        set_plain_text(label, qs(*text));
    else if (label->text() == qs(presentation::UPDATING_COMPANY_DATABASE_TEXT) ||
             label->text() == qs(presentation::REFRESHING_LOGOS_TEXT))
        // A job's own text must not outlive it when the status cannot be read.
        set_plain_text(label, qs(presentation::COMPANY_DATABASE_PENDING_TEXT));
    if (_status_read_again) {
        _status_read_again = false;
        _refresh_company_database_status();
    }
}

// Each method that starts maintenance asks this first and returns on true. The label then already
// tells the user to restart, so the caller has nothing to add.
bool SettingsPage::_maintenance_stopped() {
    // Maintenance writes the company and logo tables of the store: once local data was deleted
    // no job starts before a restart.
    if (!_context.local_writes_stopped)
        return false;
    set_plain_text(_controls.company_database_status_text, qs(presentation::RESTART_BEFORE_USE_TEXT));
    return true;
}

// Starts an update of the company data. The progress text is set before the job starts, and the
// job goes to _refresh_status_when_done so that a status read replaces the text later.
void SettingsPage::_on_update_company_database() {
    if (_maintenance_stopped())
        return;
    set_plain_text(_controls.company_database_status_text, qs(presentation::UPDATING_COMPANY_DATABASE_TEXT));
    try {
        _refresh_status_when_done(_context.app->refresh_company_database());
    } catch (...) {
        // The call failed before a job started: its text goes again with the next status.
        _refresh_company_database_status();
    }
}

// Follows the same steps as _on_update_company_database, with the logo job and its own progress
// text.
void SettingsPage::_on_refresh_company_logos() {
    if (_maintenance_stopped())
        return;
    set_plain_text(_controls.company_database_status_text, qs(presentation::REFRESHING_LOGOS_TEXT));
    try {
        _refresh_status_when_done(_context.app->refresh_company_logos());
    } catch (...) {
        // The call failed before a job started: its text goes again with the next status.
        _refresh_company_database_status();
    }
}

// Saves both schedules, then has the application check at once whether either job is due. The
// index is ignored because the handler serves two selectors and reads both: setting company data
// to Off while logos stay on Monthly saves "off" and "monthly" together.
void SettingsPage::_on_company_schedule_changed(int) {
    const auto schedule_of = [](QComboBox* combo, configuration::CompanyUpdateSchedule fallback) {
        const std::string value = utf8(combo->currentData().toString());
        const std::optional<configuration::CompanyUpdateSchedule> parsed = configuration::schedule_from_text(value);
        // Item data that does not parse as a schedule gives the fallback: weekly for company data,
        // monthly for logos.
        return parsed.value_or(fallback);
    };
    const configuration::CompanyUpdateSchedule company =
        schedule_of(_controls.company_update_schedule_combo, configuration::CompanyUpdateSchedule::weekly);
    const configuration::CompanyUpdateSchedule logos =
        schedule_of(_controls.logo_refresh_schedule_combo, configuration::CompanyUpdateSchedule::monthly);
    _context.replace_settings(
        [&](configuration::AppSettings& s) {
            s.company_update_schedule = company;
            s.logo_refresh_schedule = logos;
        },
        true);
    // Comes after the save, so the chosen schedules are recorded even when no job may start.
    if (_maintenance_stopped())
        return;
    try {
        // Either job may be absent, and each one that started is followed separately. If only the
        // logos are due, only that job gets a status refresh at its end.
        const company_data::StartedMaintenanceJobs started = _context.app->reevaluate_company_maintenance();
        if (started.company_metadata)
            _refresh_status_when_done(*started.company_metadata);
        if (started.logos)
            _refresh_status_when_done(*started.logos);
    } catch (...) {
        // The due check could not run now; the schedule thread checks again on its own.
    }
    // Needed even when no job started, because the status text also covers the schedule that has
    // just changed.
    _refresh_company_database_status();
}

// Runs the check directly on the GUI thread, so the page waits for it. A failure becomes a status
// text with its message passed through safe_message.
void SettingsPage::_on_check_local_database() {
    try {
        set_status_text(qs(presentation::database_health_text(_context.app->check_local_database())));
    } catch (const std::exception& error) {
        set_status_text(qs(presentation::database_check_failed_text(safe_message(error))));
    }
}

// Picks the folder where the file dialogs start: the one last exported to, else Documents in the
// home folder, else the home folder itself.
QString SettingsPage::_preferences_folder() const {
    // The remembered folder is tested each time, since it may have been removed or unmounted since
    // the export.
    if (!_last_preferences_folder.isEmpty() && QFileInfo(_last_preferences_folder).isDir())
        return _last_preferences_folder;
    // Not the working folder (wherever the program was started from): the user's own.
    const QString home = QDir::homePath();
    const QString documents = QDir(home).filePath(QStringLiteral("Documents"));
    return QFileInfo(documents).isDir() ? documents : home;
}

// Asks for a target file and writes the current preferences to it. An empty path means that the
// user cancelled, and the status label then keeps its text.
void SettingsPage::_on_export_preferences() {
    const QString path = _context.dialogs->save_file_name(
        window(), QStringLiteral("Export Kelvoro Preferences"),
        QDir(_preferences_folder()).filePath(qs(configuration::PREFERENCES_EXPORT_FILE_NAME)),
        QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    try {
        configuration::export_safe_settings(std::filesystem::path(utf8(path)), *_context.app->settings());
        // Remembered only once the export has succeeded, so a folder that could not be written to
        // is not offered next time. Import reads this folder but does not change it.
        _last_preferences_folder = QFileInfo(path).absolutePath();
        set_status_text(qs(presentation::preferences_exported_text(utf8(path))));
    } catch (const std::exception& error) {
        set_status_text(qs(presentation::preferences_export_failed_text(safe_message(error))));
    }
}

// Reads a preferences file and makes it the current settings record. The file is read completely
// into a separate record first, so one that is refused leaves the settings as they were.
void SettingsPage::_on_import_preferences() {
    const QString path = _context.dialogs->open_file_name(window(), QStringLiteral("Import Kelvoro Preferences"),
                                                          _preferences_folder(), QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    configuration::AppSettings imported;
    try {
        // The current settings are passed in along with the file, and the result replaces the
        // whole record below.
        imported = configuration::import_safe_settings(std::filesystem::path(utf8(path)), *_context.app->settings());
    } catch (const std::invalid_argument& error) {
        // Only std::invalid_argument is answered here, with its own message as the status; other
        // exceptions leave this method.
        set_status_text(qs(error.what()));
        return;
    }
    // Nothing is re-applied: the open window keeps its selectors, theme and providers until the
    // next start; readers that take the record at each use see the new values at once.
    _context.replace_settings([&](configuration::AppSettings& s) { s = imported; }, true);
    set_status_text(qs(presentation::PREFERENCES_IMPORTED_TEXT));
}

// Only shows a message; nothing is saved or checked when the button is pressed.
void SettingsPage::_on_mark_restart() {
    _context.dialogs->show(DialogService::Message{
        .parent = window(),
        .icon = DialogService::Icon::information,
        .title = QStringLiteral("Settings"),
        .text = QStringLiteral(
            "Theme changes apply immediately. Restart verification checks only that the saved preference persists."),
        .buttons = {DialogService::Button::ok},
        .default_button = DialogService::Button::ok,
    });
}

} // namespace kelvoro::ui
