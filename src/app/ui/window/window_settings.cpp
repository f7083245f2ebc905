// The window's side of the Settings page: the two provider choices (routing mode and the selected
// public provider), the fan-out of every key change, and the Delete Local Data flow, which must
// stop every writer of the data folder before it removes anything.
#include "app/application/local_data_deletion.h"
#include "app/models/errors.h"
#include "app/presentation/settings_texts.h"
#include "app/security/redaction.h"
#include "app/ui/dialogs/data_providers_dialog.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/notes_page.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/pages/watchlists_page.h"
#include "app/ui/pipelines/news_pipeline.h"
#include "app/ui/pipelines/quote_pipeline.h"
#include "app/ui/shell/symbol_search_box.h"
#include "app/ui/window/kelvoro_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QSignalBlocker>
#include <QThreadPool>

#include <algorithm>

namespace kelvoro::ui {

// ---------------------------------------------------------------------------------------------
// Provider selection

void KelvoroWindow::_on_provider_mode_changed(int) {
    auto* market = _built<MarketPage>(PageId::market);
    QComboBox* combo = market ? market->controls().provider_combo : nullptr;
    if (!combo)
        return;
    QString id = combo->currentData().toString();
    if (id.isEmpty())
        id = QStringLiteral("smart");
    const std::string mode = utf8(id);
    // The mode holds from here on even when its save fails: that is said, and retried with the
    // next settings write.
    try {
        _context.app->set_provider_mode(mode);
    } catch (const std::exception& error) {
        _settings_write_failed(error);
    }

    if (auto* settings = _built<SettingsPage>(PageId::settings)) {
        settings->set_provider_mode_summary(mode == "smart" ? qs(presentation::SMART_SEARCH_TEXT)
                                                            : QStringLiteral("Forced provider: ") + combo->currentText());
        if (DataProvidersDialog* dialog = settings->data_providers_dialog()) {
            // Moved silently: the dialog's Behavior text keeps the mode it showed before.
            QComboBox* dialog_combo = dialog->mode_combo();
            const int index = dialog_combo->findData(id);
            if (index >= 0) {
                const QSignalBlocker blocker(dialog_combo);
                dialog_combo->setCurrentIndex(index);
            }
        }
    }
    const std::vector<std::string> public_ids = _context.app->registry().list_available();
    if (std::find(public_ids.begin(), public_ids.end(), mode) != public_ids.end())
        _on_provider_changed(mode);
    _quote_pipeline->_request_active_quote_refresh("provider-mode-change");
}

void KelvoroWindow::_on_provider_changed(const std::string& provider_id) {
    application::KelvoroApplication& app = *_context.app;
    _provider = app.get_provider(provider_id);
    app.set_provider(provider_id);
    _last_quote_provider_id = provider_id;
    if (app.settings()->default_provider != provider_id)
        _replace_settings([&](configuration::AppSettings& s) { s.default_provider = provider_id; });
    if (auto* live = _built<LiveTraderPage>(PageId::live_trader))
        set_plain_text(live->controls().live_provider_text, qs(_provider->provider_name()));
    // The ticker ribbon re-renders from the runtime's next ticker report, which set_provider
    // below brings.
    if (_runtime)
        _runtime->set_provider(provider_id);
}

void KelvoroWindow::_sync_market_provider_mode(int) {
    auto* market = _built<MarketPage>(PageId::market);
    QComboBox* combo = market ? market->controls().provider_combo : nullptr;
    if (!combo)
        return;
    const int index = combo->findData(qs(_context.app->settings()->provider_mode));
    if (index >= 0 && index != combo->currentIndex()) {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(index);
    }
}

void KelvoroWindow::_on_credential_state_changed(const std::string& provider_id, bool) {
    // In this order; an error ends the fan-out where it occurred (the save or delete stands).
    if (_runtime)
        _runtime->refresh_credential_source(provider_id);
    // Clearing the provider's cached rows writes to history.sqlite: once local data was deleted
    // the analyst loads stop too, and the rows go with the next deletion or their lifetime.
    if (_context.analyst_service && !_context.local_writes_stopped)
        _context.analyst_service->invalidate_provider(provider_id);
    auto* settings = _built<SettingsPage>(PageId::settings);
    if (settings)
        settings->_refresh_congress_configuration();
    if (settings && settings->data_providers_dialog())
        settings->data_providers_dialog()->refresh();
    if (_runtime)
        _runtime->set_provider(_context.app->provider_id());
    // The Market page's provider selector names which keyed providers lack their key.
    if (auto* market = _built<MarketPage>(PageId::market))
        market->refresh_provider_choices();
    // Provider news comes from Finnhub: its "not configured" status ends with the key.
    if (provider_id == "finnhub")
        _news_pipeline->credentials_changed();
    // The Market page's Analyst Availability text (kept for a page built later).
    _read_analyst_keys();
}

void KelvoroWindow::_on_data_providers_dialog_created(DataProvidersDialog& dialog) {
    // Connected after the dialog's own handler, which saves the mode first.
    connect(dialog.mode_combo(), qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded("data_providers.sync_market", [this](int index) { _sync_market_provider_mode(index); }));
}

// ---------------------------------------------------------------------------------------------
// Delete Local Data

namespace {

constexpr int WRITER_DRAIN_LIMIT_MS = 15000;

} // namespace

void KelvoroWindow::_on_delete_local_data() {
    const DialogService::Button answer = _context.dialogs->show(DialogService::Message{
        .parent = _qt_window.get(),
        .icon = DialogService::Icon::question,
        .title = qs(presentation::DELETE_LOCAL_DATA_TITLE),
        .text = qs(presentation::DELETE_LOCAL_DATA_QUESTION),
        .buttons = {DialogService::Button::yes, DialogService::Button::no},
        .default_button = DialogService::Button::no,
    });
    if (answer != DialogService::Button::yes)
        return;
    _stop_local_writers();

    application::KelvoroApplication& app = *_context.app;
    std::optional<application::LocalDataDeletionReport> report;
    std::string failure;
    application::LocalDataDeletionOptions deletion;
    deletion.store = &app.store();
    try {
        report = application::delete_local_data(app.data_dir(), deletion);
    } catch (const std::exception& error) {
        // The data folder became a link or a file (LocalDataDeletionError), or the walk could not
        // start: reported in the same box.
        failure = presentation::deletion_error_text(security::redact_secrets(error.what()));
    }
    if (report && report->complete) {
        _local_data_deleted = true;
        _context.dialogs->show(DialogService::Message{
            .parent = _qt_window.get(),
            .icon = DialogService::Icon::information,
            .title = qs(presentation::DELETE_LOCAL_DATA_TITLE),
            .text = qs(presentation::LOCAL_DATA_REMOVED_TEXT),
        });
        exit_application();
        return;
    }
    _reload_after_incomplete_deletion();
    const std::string text = (report ? presentation::deletion_warning_text(*report) : failure) + "\n\n" +
                             std::string(presentation::RESTART_BEFORE_USE_TEXT);
    if (auto* settings = _built<SettingsPage>(PageId::settings))
        settings->set_status_text(qs(presentation::RESTART_BEFORE_USE_TEXT));
    _context.dialogs->show(DialogService::Message{
        .parent = _qt_window.get(),
        .icon = DialogService::Icon::warning,
        .title = qs(presentation::DELETE_LOCAL_DATA_TITLE),
        .text = qs(text),
    });
}

void KelvoroWindow::_stop_local_writers() {
    _local_writers_stopped = true;
    _context.local_writes_stopped = true;
    auto* settings = _built<SettingsPage>(PageId::settings);
    if (settings)
        settings->set_status_text(qs(presentation::STOPPING_LOCAL_WRITERS_TEXT));

    // Timers first, so that nothing new is started while the running work drains.
    run_guarded("delete.timers", [&] {
        if (_live_refresh_timer)
            _live_refresh_timer->stop();
        if (_settings_save_timer)
            _settings_save_timer->stop();
        _settings_write_pending = false;
        if (_quote_pipeline)
            _quote_pipeline->stop_coalescing();
        if (auto* research = _built<ResearchPage>(PageId::research))
            research->stop_timers();
    });
    // Settings saves stop before anything else can ask for one (set_provider_mode saves itself).
    _context.app->stop_settings_saves();
    run_guarded("delete.quote_work", [&] {
        if (_quote_pipeline)
            _quote_pipeline->_stop_quote_work_for_shutdown();
    });
    run_guarded("delete.application_work", [&] {
        application::KelvoroApplication& app = *_context.app;
        app.company_maintenance_scheduler().shutdown();
        app.company_maintenance().shutdown();
        app.discovery_coordinator().shutdown(true);
        app.local_snapshots().close();
    });
    // The catalyst runtime saves catalysts.json with every batch and its SEC source keeps the
    // ticker cache: it stops here for the rest of the run, while the live stream goes on.
    run_guarded("delete.catalysts", [&] {
        if (_runtime)
            _runtime->catalysts().shutdown();
    });
    // The window's tasks (quote, history, news, logo, discovery, research, analyst, comparison)
    // write through the store and the caches, and a catalyst collection may be writing its
    // source's cache: each is let finish, and its report handled, before anything is removed.
    // From here on nothing that writes is dispatched (the pages and pipelines read
    // local_writes_stopped). Bounded, with events processed so the window stays painted.
    const QDeadlineTimer deadline(WRITER_DRAIN_LIMIT_MS);
    for (;;) {
        const bool global_idle = QThreadPool::globalInstance()->waitForDone(20);
        const bool quotes_idle = !_quote_pipeline || _quote_pipeline->wait_for_quote_pool(20);
        const bool feeds_idle = !_runtime || !_runtime->catalysts().collections_running();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if ((global_idle && quotes_idle && feeds_idle) || deadline.hasExpired())
            break;
    }
}

void KelvoroWindow::_reload_after_incomplete_deletion() {
    // What was deleted must not come back from memory: every store is read again from what is
    // left on disk, and none writes again in this run.
    application::KelvoroApplication& app = *_context.app;
    run_guarded("delete.reload_settings",
                [&] { app.set_settings(configuration::load_user_settings(app.data_dir())); });
    run_guarded("delete.reload_notes", [&] { _note_store->reload(); });
    _note_store->stop_writes();
    run_guarded("delete.reload_watchlists", [&] {
        try {
            *_watchlist_store = watchlists::WatchlistStore(_watchlist_store->file_path());
        } catch (const std::exception&) {
            // A survivor that no longer reads: nothing of the old lists is kept either.
            *_watchlist_store = watchlists::WatchlistStore(app.data_dir() / "watchlists.missing");
        }
    });
    _watchlist_store->stop_writes();
    run_guarded("delete.recent_symbols", [&] { _search_box->_on_clear_recent_symbols(); });
    if (auto* notes = _built<NotesPage>(PageId::notes))
        run_guarded("delete.notes_page", [&] { notes->_on_reload_notes(false, true); });
    if (auto* watchlists = _built<WatchlistsPage>(PageId::watchlists))
        run_guarded("delete.watchlists_page", [&] { watchlists->_refresh_watchlists_widget(); });
}

} // namespace kelvoro::ui
