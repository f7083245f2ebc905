// Construction of the main window: the fixed start sequence, the pages built on demand, the
// settings writer and the timing record.
#include "app/ui/window/kelvoro_window.h"

#include "app/adapters/qt_schedule.h"
#include "app/catalysts/display.h"
#include "app/configuration/sec_contact.h"
#include "app/core/atomic_file.h"
#include "app/core/json.h"
#include "app/core/text.h"
#include "app/platform/paths.h"
#include "app/presentation/research_presentation.h"
#include "app/presentation/settings_texts.h"
#include "app/research/sec_client.h"
#include "app/security/redaction.h"
#include "app/ui/backing_store_prefault.h"
#include "app/ui/branding/icon.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/exports_page.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/notes_page.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/pages/scanner_page.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/pages/watchlists_page.h"
#include "app/ui/pipelines/history_pipeline.h"
#include "app/ui/pipelines/news_pipeline.h"
#include "app/ui/pipelines/quote_pipeline.h"
#include "app/ui/process_age.h"
#include "app/ui/shell/symbol_search_box.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/tasks/background_tasks.h"
#include "app/ui/widgets/page_layout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QListWidget>
#include <QShortcut>
#include <QTabWidget>
#include <QUrl>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

namespace kelvoro::ui {

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value || !*value)
            return std::nullopt;
        return std::string(value);
    };
}

RuntimeMainWindow::RuntimeMainWindow(QWidget* parent) : QMainWindow(parent) {}

void RuntimeMainWindow::closeEvent(QCloseEvent* event) {
    bool intercepted = false;
    if (runtime_close_interceptor)
        run_guarded("window.close_interceptor", [&] { intercepted = runtime_close_interceptor(); });
    if (intercepted) {
        event->ignore();
        return;
    }
    if (runtime_close_callback)
        run_guarded("window.close_callback", [&] { runtime_close_callback(); });
    QMainWindow::closeEvent(event);
}

bool RuntimeMainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Paint && !_first_paint_seen) {
        _first_paint_seen = true;
        // The window paints itself first and its children right after, in the same pass: the
        // queued call runs once that pass (and the flush to the screen) is over.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (on_first_paint)
                    run_guarded("window.first_paint", on_first_paint);
            },
            Qt::QueuedConnection);
    }
    return handled;
}

namespace {

double elapsed_ms(core::MonotonicTime from, core::MonotonicTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The sources whose text is a search: resolved locally before it becomes active.
constexpr std::array<std::string_view, 5> SEARCH_SOURCES{"search", "local-search", "global-search", "market-search",
                                                         "instrument-search"};

} // namespace

KelvoroWindow::KelvoroWindow(KelvoroWindowOptions options) : QObject(nullptr), _options(std::move(options)) {
    _environment = _options.environment ? _options.environment : process_environment();
    _context.clocks = _options.clocks;
    _context.timings = _options.timings;
    _startup_began = _options.clocks.monotonic->now();
    _context.timings_record = {
        {"ui_thread_network_calls", 0.0}, {"startup_began", 0.0},      {"sec_latency_ms", std::nullopt},
        {"analyst_latency_ms", std::nullopt}, {"logo_latency_ms", std::nullopt},
        {"catalyst_latency_ms", std::nullopt},
    };
    _context.replace_settings = [this](const std::function<void(configuration::AppSettings&)>& change,
                                       bool persist) { _replace_settings(change, persist); };
    _context.replace_settings_soon = [this](const std::function<void(configuration::AppSettings&)>& change) {
        _replace_settings_soon(change);
    };
    _context.show_page = [this](int index) { _show_page(index); };
    _context.set_active_symbol = [this](const QString& symbol, std::string_view source) {
        set_active_symbol(symbol, source);
    };
    _context.open_catalyst = [this](const std::optional<QString>& link, const QString& symbol) {
        if (!symbol.isEmpty())
            set_active_symbol(symbol, "catalyst");
        if (!link)
            return;
        if (const std::optional<std::string> safe = catalysts::safe_source_url(utf8(*link)))
            _context.url_opener->open(QUrl(qs(*safe), QUrl::StrictMode));
    };
    // A keyring call may block for as long as the system's unlock prompt stays open: on the
    // global pool, whose wait at exit is bounded by the process entry.
    _context.run_keyring_call = _options.keyring_runner ? _options.keyring_runner : [](std::function<void()> call) {
        run_on_pool(*QThreadPool::globalInstance(), std::move(call));
    };
    _context.read_stored_keys = [this](std::vector<std::string> provider_ids,
                                       std::function<void(const std::map<std::string, bool>&)> answer) {
        std::shared_ptr<security::CredentialStore> store = _context.app->shared_credential_store();
        std::function<void(std::function<void()>)> post =
            _runtime_bridge ? _runtime_bridge->post_function() : std::function<void(std::function<void()>)>();
        auto read = [store, post, provider_ids = std::move(provider_ids), answer = std::move(answer)]() mutable {
            std::map<std::string, bool> stored;
            for (const std::string& id : provider_ids) {
                try {
                    stored[id] = store->load(id).has_value();
                } catch (...) {
                    stored[id] = false;
                }
            }
            std::function<void()> deliver = [answer = std::move(answer), stored = std::move(stored)] { answer(stored); };
            if (post)
                post(std::move(deliver));
            else
                deliver();
        };
        if (post && _context.run_keyring_call)
            _context.run_keyring_call(std::move(read));
        else
            read();
    };
    _context.performance_diagnostics = [this] { return performance_diagnostics(); };
    _context.current_page = [this] { return _shell ? _shell->controls().tabs->currentIndex() : -1; };
    _context.present_status = [this](const QString& text) { _present_status(text); };
    _context.present_market_company = [this](const QString& text) { _present_company(text); };
    _context.refresh_analyst_availability = [this] { _refresh_analyst_availability(); };
    _context.exports_changed = [this] {
        if (auto* exports = _built<ExportsPage>(PageId::exports))
            exports->show_exports();
    };
    _context.export_research = [this] {
        // Without the Research page nothing is loaded: its export says so where the user is.
        research_page()._on_research_export(true);
    };

    // 1. The toolkit must be running: every widget below needs the application object.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw NoGuiRuntimeError("The desktop toolkit is required to launch the Kelvoro desktop UI.");

    _settings_save_timer = new QTimer(this);
    _settings_save_timer->setSingleShot(true);
    _settings_save_timer->setInterval(_options.timings.settings_save_delay_ms);
    connect(_settings_save_timer, &QTimer::timeout, this,
            guarded("settings.save", [this] { _save_pending_settings(); }));

    // 2. The top-level window.
    _qt_window = std::make_unique<RuntimeMainWindow>();
    _qt_window->setWindowTitle(QStringLiteral("Kelvoro"));
    _qt_window->setMinimumSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
    _qt_application = QCoreApplication::instance();
    _qt_window->on_first_paint = [this] {
        if (const std::optional<double> age = process_age_ms())
            _context.record_timing("startup_first_paint_ms", *age);
        if (const std::optional<double> rss = resident_memory_mib())
            _context.record_timing("startup_first_paint_rss_mib", *rss);
        _step("first_paint");
        _backing_store_prefault.reset();
        _release_dispatch_hold();
        _on_first_paint_for_live_render();
        if (_search_box)
            _search_box->apply_pending_popup_style_sheet();
        _schedule_idle_page_builds();
    };

    // 3. Icon (decoding it, every image of the file, is a few milliseconds: not twice per start).
    const QIcon icon = _options.application_icon ? *_options.application_icon : branding::load_application_icon();
    if (!icon.isNull()) {
        _qt_window->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }

    // 4. The application object (the data folder is prepared here; DataRootError reaches main).
    if (_options.application) {
        _context.app = _options.application;
    } else {
        application::KelvoroApplicationOptions app_options = _options.application_options;
        if (_options.credential_store)
            app_options.credential_store = _options.credential_store;
        if (!app_options.data_dir)
            app_options.data_dir = platform::platform_adapter().app_data_dir.string();
        _context.app = std::make_shared<application::KelvoroApplication>(std::move(app_options));
    }
    application::KelvoroApplication& app = *_context.app;
    _step("application");

    // 5. Key changes from the configuration service.
    _unsubscribe_credentials = app.provider_configuration().subscribe(
        [this](const std::string& provider_id, bool configured) {
            run_guarded("credential_state", [&] { _on_credential_state_changed(provider_id, configured); });
        });

    // 6. Size and the provider.
    const auto settings = app.settings();
    _qt_window->resize(static_cast<int>(std::clamp<std::int64_t>(settings->window_width, 0, 100000)),
                       static_cast<int>(std::clamp<std::int64_t>(settings->window_height, 0, 100000)));
    // Native window and backing store made now, at the saved size, and the buffer faulted in
    // while the pages are built (see backing_store_prefault.h).
    _backing_store_prefault = std::make_unique<BackingStorePrefault>(*_qt_window);
    _provider = app.provider();
    _last_quote_provider_id = app.provider_id();
    _context.effective_theme = std::string(theme::DARK);
    _context.auto_network_refresh = _options.auto_refresh;
    if (_options.hold_dispatch_until_first_paint) {
        _context.dispatch_hold.hold();
        // A window that is never exposed (minimised at once, a display that sends no expose)
        // still starts its work.
        QTimer::singleShot(FIRST_FRAME_DISPATCH_HOLD_MAX_MS, this,
                           guarded("dispatch_hold.deadline", [this] { _release_dispatch_hold(); }));
    }

    // Seams over the application.
    _gui_thread_watch = std::make_shared<GuiThreadWatch>();
    _context.market_data = _options.market_data
                               ? _options.market_data
                               : std::make_shared<FabricMarketDataSource>(
                                     std::shared_ptr<market_data::FabricMarketDataService>(
                                         _context.app, &app.market_data_service()),
                                     _gui_thread_watch);
    _context.logo_source = _options.logo_source
                               ? _options.logo_source
                               : std::make_shared<ServiceCompanyLogoSource>(
                                     std::shared_ptr<company_logos::CompanyLogoService>(
                                         _context.app, &app.company_logo_service()),
                                     _gui_thread_watch);
    _context.dialogs = _options.dialogs ? _options.dialogs : std::make_shared<QtDialogService>();
    _context.url_opener = _options.url_opener ? _options.url_opener : std::make_shared<DesktopUrlOpener>();
    _alert_sound = _options.alert_sound ? _options.alert_sound : std::make_shared<ApplicationBeep>();
    _tray_backend = _options.tray_backend ? _options.tray_backend : std::make_shared<QtTrayBackend>();

    // 7. The active symbol.
    _active_symbol = std::make_unique<application::ActiveSymbolController>("AAPL", *_options.clocks.utc);
    _context.active_symbol = _active_symbol.get();
    _active_symbol->subscribe([this](const application::ActiveSymbolState& state) {
        run_guarded("active_symbol_changed", [&] { _on_active_symbol_changed(state); });
    });

    // 8. Local stores.
    _recent_symbols = std::make_unique<application::RecentSymbols>(settings->recent_symbols);
    _watchlist_store = std::make_unique<watchlists::WatchlistStore>(app.data_dir() / "watchlists.json");
    _note_store = std::make_unique<notes::NoteStore>(app.data_dir() / "notes.json");
    // On the GUI thread, over the store's own connection (a search's own would read the whole
    // schema again first).
    _local_instrument_search = std::make_unique<instruments::InstrumentResolver>(
        app.store().path(), instruments::SearchPath::indexed, app.store().lender());
    _context.recent_symbols = _recent_symbols.get();
    _context.watchlist_store = _watchlist_store.get();
    _context.note_store = _note_store.get();
    _context.local_instrument_search = _local_instrument_search.get();
    _step("stores");

    // 9. Research and analyst sources. The SEC client refuses a User-Agent without a contact.
    if (_options.research_service) {
        _context.research_service = _options.research_service;
    } else {
        const std::string user_agent =
            _options.sec_user_agent ? *_options.sec_user_agent : research::sec_user_agent();
        _context.research_service = std::make_shared<SecResearchSource>(
            app.data_dir() / "research_cache", std::shared_ptr<net::HttpClient>(_context.app, &app.http_client()),
            user_agent, _gui_thread_watch);
    }
    _context.analyst_service = _options.analyst_service
                                   ? _options.analyst_service
                                   : std::make_shared<ServiceAnalystSource>(
                                         app.store().path(),
                                         std::shared_ptr<security::CredentialStore>(_context.app,
                                                                                    &app.credential_store()),
                                         _gui_thread_watch);
    _step("services");

    // The bridge to the GUI thread, before any page exists: pages ask the keyring off the GUI
    // thread from their first build, and the answers come back through it.
    _runtime_bridge = std::make_unique<adapters::RuntimeBridge>(
        [](const adapters::RuntimeBridge::Callable& fn) { run_guarded("bridge.invoke", fn); });
    _step("bridge");

    // 10-11. The pipelines (quote coalescing and deadlines, history, logo, news), before any page
    // exists.
    _build_pipelines();
    _step("shared_controls");

    // 12. Root layout and the start page.
    {
        const auto began = _options.clocks.monotonic->now();
        QWidget* root = _build_root_ui();
        _qt_window->setCentralWidget(root);
        _context.record_timing("ui_composition_ms", elapsed_ms(began, _options.clocks.monotonic->now()));
    }
    _step("root_ui");

    // 13. Restored state, before any handler is connected.
    _restore_state();
    _step("restored");

    // 14. Theme (writes settings once), wiring, shortcuts, theme following, tray and the first
    // texts.
    // The tree is polished under the plain style before the sheet comes, so that the sheet's own
    // pass re-polishes every widget in one sweep. Left to show(), each widget's first polish came
    // in the middle of the layout's first sizing, and the start cost about 3% more instructions
    // before the first frame, for the same pixels.
    _qt_window->ensurePolished();
    _apply_theme(qs(app.settings()->theme));
    _step("theme");
    _wire_events();
    _step("wired");
    _configure_shortcuts();
    _configure_system_theme_updates();
    _configure_system_tray();
    _step("tray");
    _refresh_watchlists();
    if (auto* notes = _built<NotesPage>(PageId::notes))
        notes->_on_reload_notes();
    _update_market_status();

    // 16. Background services (maintenance due check, schedule thread, search preparation).
    // The search preparation keeps several workers busy for a few hundred milliseconds: on a
    // machine of two cores they would take the CPU the first frame needs, so while the first
    // frame holds the work back it waits for that frame too (the first keystroke rarely comes
    // sooner).
    const bool prepare_search_now = !_context.dispatch_hold.holding();
    if (const auto started = app.start_background_services(prepare_search_now)) {
        _search_preparation_held = !prepare_search_now;
        // The start-up import can take a minute: the Settings page's status follows it when it
        // ends, not only when the page is built.
        QPointer<KelvoroWindow> self(this);
        run_on_gui_when_done(*started, _runtime_bridge->post_function(), [self] {
            if (!self)
                return;
            if (auto* settings_page = self->_built<SettingsPage>(PageId::settings))
                settings_page->_refresh_company_database_status();
        });
    }
    _step("background_services");

    // 17. Status texts read once. Neither read may stop the start: a busy database keeps the
    // pending text, a failing credential read counts as not configured.
    if (auto* settings_page = _built<SettingsPage>(PageId::settings))
        settings_page->_refresh_company_database_status();
    run_guarded("startup.analyst_availability", [&] { _read_analyst_keys(); });

    // 18. Local paint without network.
    _load_local_symbol_snapshot(current_symbol());
    _logo_pipeline->_request_company_logo(current_symbol());
    _step("local_paint");

    // 19. Runtime collaborators.
    _runtime_transport_factory = _options.runtime_transport_factory;
    if (!_runtime_transport_factory)
        _runtime_transport_factory = [this](std::string_view stream_provider,
                                            const security::ProviderCredentials& keys) {
            return _production_transport(stream_provider, keys);
        };
    _runtime_schedule = _options.runtime_schedule
                            ? _options.runtime_schedule
                            : adapters::qt_schedule(this, [](std::function<void()> fn) {
                                  return guarded_function("runtime.schedule", std::move(fn));
                              });
    _runtime_post = _options.runtime_post ? _options.runtime_post : _runtime_bridge->post_function();

    // 20. The runtime coordinator (the official sources are built here unless given).
    _build_runtime();
    _step("runtime");

    // 21. Close hooks.
    _qt_window->runtime_close_interceptor = [this] { return _intercept_window_close(); };
    _qt_window->runtime_close_callback = [this] { _exit_application(); };
    _step("close_hooks");

    // 22. The live services start only now: the local snapshot is painted and a close runs the
    // shutdown.
    _runtime->start(app.provider_id(), current_symbol(), _watchlist_symbols());
    _step("runtime_start");

    // 23. The first refresh.
    if (_options.auto_refresh) {
        _on_refresh();
        _step("refresh");
    }

    // 24-25.
    _context.record_timing("startup_interactive_ms", _ms_since_start());
    _configure_live_refresh_timer();
    _step("live_timer");
}

KelvoroWindow::~KelvoroWindow() {
    run_guarded("window.destroy.shutdown", [&] { _shutdown_runtime(); });
    run_guarded("window.destroy.performance", [&] { _write_performance_output(); });
    if (_unsubscribe_credentials)
        run_guarded("window.destroy.unsubscribe", _unsubscribe_credentials);
    if (_runtime_bridge)
        _runtime_bridge->close();
    // Before any control or state field it may still report to.
    _runtime.reset();
    _tray_controller.reset();
    _shortcuts.clear();
    // Every widget goes before the pipelines, the sources and the application they show; the
    // pipelines' reports need the widgets no more.
    for (auto* pipeline : std::initializer_list<QObject*>{_quote_pipeline.get(), _history_pipeline.get(),
                                                          _logo_pipeline.get(), _news_pipeline.get()})
        if (pipeline)
            QObject::disconnect(pipeline, nullptr, nullptr, nullptr);
    _pages.fill(nullptr);
    _shell = nullptr;
    _search_box = nullptr;
    _backing_store_prefault.reset();
    _qt_window.reset();
}

void KelvoroWindow::_release_dispatch_hold() {
    if (!_context.dispatch_hold.holding())
        return;
    _context.dispatch_hold.release();
    if (_search_preparation_held) {
        _search_preparation_held = false;
        _context.app->prepare_instrument_search();
    }
    _step("dispatch_released");
}

void KelvoroWindow::_step(std::string_view name) {
    // Where start-up time goes: each construction step's end, from the window's start, and the
    // first paint's (which follows the first polish and layout).
    if (!name.starts_with("shutdown."))
        _context.record_timing("startup_step_ms." + std::string(name), _ms_since_start());
    if (_options.on_step)
        _options.on_step(name);
}

double KelvoroWindow::_ms_since_start() const {
    return elapsed_ms(_startup_began, _options.clocks.monotonic->now());
}

std::map<std::string, std::optional<double>> KelvoroWindow::performance_diagnostics() const {
    auto copy = _context.timings_record;
    copy["ui_thread_network_calls"] = static_cast<double>(_gui_thread_watch ? _gui_thread_watch->count() : 0);
    return copy;
}

void KelvoroWindow::_write_performance_output() {
    const std::optional<std::string> path = _environment("KELVORO_PERFORMANCE_OUTPUT");
    if (!path)
        return;
    json::Object object;
    for (const auto& [key, value] : _context.timing_texts)
        object.set(key, json::Value(value));
    for (const auto& [key, value] : performance_diagnostics()) {
        if (value)
            object.set(key, json::Value(*value));
        else
            object.set(key, json::Value(nullptr));
    }
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << json::dump(json::Value(std::move(object)),
                      json::DumpOptions{.indent = 2, .sort_keys = true, .separators = std::nullopt,
                                        .ensure_ascii = true})
        << '\n';
}

void KelvoroWindow::_replace_settings(const std::function<void(configuration::AppSettings&)>& change, bool persist) {
    configuration::AppSettings next = *_context.app->settings();
    change(next);
    _context.app->set_settings(std::move(next));
    if (persist)
        _write_settings();
}

void KelvoroWindow::_replace_settings_soon(const std::function<void(configuration::AppSettings&)>& change) {
    _replace_settings(change, false);
    _settings_write_pending = true;
    // Started once, not restarted: switching on and on still saves every delay.
    if (!_settings_save_timer->isActive())
        _settings_save_timer->start();
}

void KelvoroWindow::_write_settings() {
    // Every write holds the whole settings, so whatever waited is in this one.
    _settings_write_pending = false;
    _settings_save_timer->stop();
    // After Delete Local Data the settings stay in memory only, until the restart.
    if (_local_writers_stopped)
        return;
    ++_settings_writes;
    // A failed write must not end the handler that asked for it (the theme would be half
    // applied): the record stays held, and every later write holds it whole.
    try {
        if (_options.settings_writer)
            _options.settings_writer(*_context.app);
        else
            _context.app->persist_settings();
    } catch (const std::exception& error) {
        _settings_write_failed(error);
        return;
    }
    if (_settings_write_failure) {
        _settings_write_failure.reset();
        _show_settings_write_state(true);
    }
}

void KelvoroWindow::_settings_write_failed(const std::exception& error) {
    std::string reason = security::redact_secrets_keeping_paths(error.what());
    if (const auto* write = dynamic_cast<const core::AtomicWriteError*>(&error))
        reason += " (" + write->path().string() + ")";
    _settings_write_failure = std::move(reason);
    _show_settings_write_state(false);
}

void KelvoroWindow::_show_settings_write_state(bool recovered) {
    auto* settings_page = _built<SettingsPage>(PageId::settings);
    if (!settings_page)
        return;
    if (recovered)
        settings_page->set_status_text(qs(presentation::SETTINGS_SAVED_AGAIN_TEXT));
    else if (_settings_write_failure)
        settings_page->set_status_text(
            qs(presentation::settings_write_failed_text(*_settings_write_failure)));
}

void KelvoroWindow::_save_pending_settings() {
    if (_settings_write_pending)
        _write_settings();
}

void KelvoroWindow::_build_pipelines() {
    _quote_pipeline = std::make_unique<QuotePipeline>(_context);
    _quote_pipeline->on_finished = [this](const QuoteReport& report, bool timed_out) {
        _on_quote_finished(report, timed_out);
    };
    _quote_pipeline->on_deadline = [this](const application::SymbolRequest& request) { _on_quote_deadline(request); };
    _history_pipeline = std::make_unique<HistoryPipeline>(_context);
    _history_pipeline->on_outcome = [this](const HistoryOutcome& outcome) { _on_history_outcome(outcome); };
    _logo_pipeline = std::make_unique<CompanyLogoPipeline>(_context);
    _logo_pipeline->on_picture = [this](const LogoPicture& picture) { _present_logo(picture); };
    _news_pipeline = std::make_unique<NewsPipeline>(_context);
    _news_pipeline->on_changed = [this] { _render_catalyst_news(); };
}

QWidget* KelvoroWindow::_build_root_ui() {
    // Restored before any page exists: the Watchlists page starts its id field with it, also as
    // the start page.
    _restored_watchlist_id = text::strip(_context.app->settings()->selected_watchlist);
    _search_box = new SymbolSearchBox(
        _context,
        [this](const instruments::InstrumentMatch& match, std::string_view source) { set_active_symbol(match, source); },
        [this](const QString& text) { _present_status(text); });
    const auto settings = _context.app->settings();
    const int start = static_cast<int>(std::clamp<std::int64_t>(settings->last_page, 0, PAGE_COUNT - 1));
    _shell = new WorkstationShell(_search_box, start, settings->ticker_position,
                                  [this] { _show_page(page_index(PageId::settings)); });
    _build_ticker_ribbon();
    // The start page is built before the first paint; the others when first shown or idle.
    _ensure_page(start);
    return _shell;
}

void KelvoroWindow::_restore_state() {
    const auto settings = _context.app->settings();
    if (settings->window_x && settings->window_y)
        _qt_window->move(static_cast<int>(std::clamp<std::int64_t>(*settings->window_x, -100000, 100000)),
                         static_cast<int>(std::clamp<std::int64_t>(*settings->window_y, -100000, 100000)));
}

void KelvoroWindow::_wire_events() {
    connect(_shell->controls().tabs, &QTabWidget::currentChanged, this,
            guarded("surface_changed", [this](int index) { _on_surface_changed(index); }));
    // A window that opens on the Research page has seen no page change: it loads as if it had.
    if (_shell->controls().tabs->currentIndex() == page_index(PageId::research))
        if (auto* research = _built<ResearchPage>(PageId::research))
            research->_on_surface_shown();
}

void KelvoroWindow::_configure_shortcuts() {
    auto add = [this](const QKeySequence& keys, const char* where, std::function<void()> action) {
        auto* shortcut = new QShortcut(keys, _qt_window.get());
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, guarded(where, std::move(action)));
        _shortcuts.emplace_back(shortcut);
    };
    add(QKeySequence(QStringLiteral("Ctrl+K")), "shortcut.search", [this] { _focus_symbol_search(); });
    add(QKeySequence(QStringLiteral("Ctrl+R")), "shortcut.refresh", [this] { _on_refresh(); });
    for (int page_number = 0; page_number < PAGE_COUNT; ++page_number)
        add(QKeySequence(QStringLiteral("Ctrl+%1").arg(page_number + 1)), "shortcut.page",
            [this, page_number] { _show_page(page_number); });
}

void KelvoroWindow::_configure_live_refresh_timer() {
    _live_refresh_timer = new QTimer(_qt_window.get());
    _live_refresh_timer->setSingleShot(false);
    _live_refresh_timer->setInterval(clamp_timer_ms(
        configuration::normalize_live_refresh_interval(_context.app->settings()->live_refresh_interval_ms)));
    connect(_live_refresh_timer, &QTimer::timeout, this,
            guarded("live_refresh_tick", [this] { _on_live_refresh_tick(); }));
    _live_refresh_timer->start();
}

void KelvoroWindow::_show_page(int index) {
    QTabWidget* tabs = _shell->controls().tabs;
    if (index >= 0 && index < tabs->count())
        tabs->setCurrentIndex(index);
}

void KelvoroWindow::_focus_symbol_search() { _search_box->_focus_symbol_search(); }

void KelvoroWindow::_on_surface_changed(int index) {
    // Built before anything else: a page is shown as it is built, also when the save fails.
    const bool built_before = index >= 0 && index < PAGE_COUNT && page_built(index);
    if (index >= 0 && index < PAGE_COUNT)
        _ensure_page(index);
    // Maintenance runs on its own schedule: the status is read again whenever the page shows (a
    // page built just now has read it already).
    if (built_before && index == page_index(PageId::settings))
        _built<SettingsPage>(PageId::settings)->_refresh_company_database_status();
    // Saved first and on its own: a failing save must not keep the page from loading.
    run_guarded("surface_changed.save", [&] {
        _replace_settings([index](configuration::AppSettings& s) { s.last_page = std::max(0, index); });
    });
    if (index == page_index(PageId::research))
        if (auto* research = _built<ResearchPage>(PageId::research))
            research->_on_surface_shown();
}

// ---------------------------------------------------------------------------------------------
// Pages

QWidget* KelvoroWindow::page(int index) { return _ensure_page(index); }

MarketPage& KelvoroWindow::market_page() { return *static_cast<MarketPage*>(_ensure_page(0)); }
LiveTraderPage& KelvoroWindow::live_trader_page() { return *static_cast<LiveTraderPage*>(_ensure_page(1)); }
ResearchPage& KelvoroWindow::research_page() { return *static_cast<ResearchPage*>(_ensure_page(2)); }
WatchlistsPage& KelvoroWindow::watchlists_page() { return *static_cast<WatchlistsPage*>(_ensure_page(3)); }
ScannerPage& KelvoroWindow::scanner_page() { return *static_cast<ScannerPage*>(_ensure_page(4)); }
AlertsPage& KelvoroWindow::alerts_page() { return *static_cast<AlertsPage*>(_ensure_page(5)); }
NotesPage& KelvoroWindow::notes_page() { return *static_cast<NotesPage*>(_ensure_page(6)); }
ExportsPage& KelvoroWindow::exports_page() { return *static_cast<ExportsPage*>(_ensure_page(7)); }
SettingsPage& KelvoroWindow::settings_page() { return *static_cast<SettingsPage*>(_ensure_page(8)); }

QWidget* KelvoroWindow::_ensure_page(int index) {
    if (index < 0 || index >= PAGE_COUNT)
        throw std::out_of_range("No page at that index.");
    QWidget*& slot_page = _pages[static_cast<std::size_t>(index)];
    if (slot_page)
        return slot_page;
    const auto began = _options.clocks.monotonic->now();
    QWidget* built = nullptr;
    switch (static_cast<PageId>(index)) {
    case PageId::market:
        built = new MarketPage(_context, {.refresh = [this] { _on_refresh(); },
                                          .select_range = [this](int days) { _history_pipeline->_select_range(days); },
                                          .provider_mode_changed = [this](int i) { _on_provider_mode_changed(i); },
                                          .add_to_watchlist = [this] { _on_add_active_symbol_to_watchlist(); }});
        break;
    case PageId::live_trader:
        built = new LiveTraderPage(_context, _provider ? qs(_provider->provider_name()) : QString(),
                                   {.set_interval = [this](int seconds) {
                                       if (_runtime)
                                           _runtime->set_interval(seconds);
                                   }});
        break;
    case PageId::research:
        built = new ResearchPage(_context);
        break;
    case PageId::watchlists:
        built = new WatchlistsPage(_context, qs(_restored_watchlist_id),
                                   {.lists_changed = [this] { _on_watchlists_changed(); }});
        break;
    case PageId::scanner:
        built = new ScannerPage(_context);
        break;
    case PageId::alerts:
        built = new AlertsPage(_context, {.configure_alerts = [this](const alerts::AlertPreferences& preferences) {
                                   if (_runtime)
                                       _runtime->configure_alerts(preferences);
                               }});
        break;
    case PageId::notes:
        built = new NotesPage(_context);
        break;
    case PageId::exports:
        built = new ExportsPage(_context);
        break;
    case PageId::settings:
        built = new SettingsPage(
            _context, {.apply_theme = [this](const QString& text) { _apply_theme(text); },
                       .live_refresh_interval_changed =
                           [this](std::int64_t interval) {
                               if (_live_refresh_timer)
                                   _live_refresh_timer->setInterval(clamp_timer_ms(interval));
                           },
                       .ticker_position_changed = [this](const std::string& position) {
                           _on_ticker_position_changed(position);
                       },
                       .clear_recent_symbols = [this] { _search_box->_on_clear_recent_symbols(); },
                       .gui_post_function =
                           [this]() -> std::function<void(std::function<void()>)> {
                               if (!_runtime_bridge)
                                   return {};
                               return _runtime_bridge->post_function();
                           },
                       .delete_local_data = [this] { _on_delete_local_data(); },
                       .data_providers_dialog_created =
                           [this](DataProvidersDialog& dialog) { _on_data_providers_dialog_created(dialog); }});
        break;
    }
    slot_page = built;
    // A settings write that failed before the page existed is said when it first shows.
    if (static_cast<PageId>(index) == PageId::settings)
        _show_settings_write_state(false);
    layout::pass_wheel_to_page(built);
    _shell->page_slot(index)->layout()->addWidget(built);
    // Before the window is shown the page appears with it. Shown now, it would be polished and laid
    // out at once in the toolkit's own style, and again when the theme's sheet arrives.
    if (_shell->isVisible())
        built->show();
    _render_into_new_page(index);
    _context.record_timing("page_build_ms." + std::string(PAGES[static_cast<std::size_t>(index)].start_id),
                           elapsed_ms(began, _options.clocks.monotonic->now()));
    return built;
}

void KelvoroWindow::_render_into_new_page(int index) {
    switch (static_cast<PageId>(index)) {
    case PageId::market: {
        auto* market = _built<MarketPage>(PageId::market);
        market->show_symbol(qs(current_symbol()));
        market->show_range(_context.market_days);
        if (_quote_view)
            market->show_quote(*_quote_view);
        if (_history_view)
            market->show_history(*_history_view);
        if (_company_line)
            market->show_company(*_company_line);
        if (_metrics_line)
            market->show_metrics(*_metrics_line);
        if (_status_line)
            market->show_status(*_status_line);
        if (!_chart_data.closes.empty() || !_chart_message.isEmpty())
            market->show_chart(_chart_data, _chart_message);
        if (_logo_picture)
            market->show_logo(*_logo_picture);
        market->show_market_status(_market_status_text, _market_status_state);
        if (_catalyst_listing)
            market->show_catalysts(*_catalyst_listing);
        if (_analyst_availability_text)
            market->show_analyst_availability(*_analyst_availability_text);
        if (_related_watchlist_lines)
            market->show_related(*_related_watchlist_lines);
        if (_watchlist_mark)
            market->show_watchlist_mark(qs(_watchlist_mark->text), qs(_watchlist_mark->tooltip));
        market->show_provider_details();
        break;
    }
    case PageId::live_trader: {
        auto* live = _built<LiveTraderPage>(PageId::live_trader);
        if (_quote_view)
            live->show_quote(*_quote_view);
        live->show_market_status(_market_status_text, _market_status_state);
        if (_catalyst_listing)
            live->show_catalysts(*_catalyst_listing);
        _render_live_pages_into_new_page(index);
        break;
    }
    case PageId::research: {
        auto* research = _built<ResearchPage>(PageId::research);
        if (_identity_view)
            research->show_identity(*_identity_view);
        if (_quote_view)
            research->show_quote(*_quote_view);
        if (_logo_picture)
            research->show_logo(*_logo_picture);
        research->show_market_status(_market_status_text, _market_status_state);
        if (!_chart_data.closes.empty() || !_chart_message.isEmpty())
            research->show_chart(_chart_data, _chart_message);
        if (_catalyst_listing)
            research->show_catalysts(*_catalyst_listing);
        break;
    }
    case PageId::watchlists: {
        auto* watchlists = _built<WatchlistsPage>(PageId::watchlists);
        // The store as it stands; the window's other surfaces already show it.
        watchlists->show_active_symbol(qs(current_symbol()));
        watchlists->_render_lists();
        if (_quote_view)
            watchlists->show_quote(*_quote_view);
        break;
    }
    case PageId::alerts: {
        auto* alerts_view = _built<AlertsPage>(PageId::alerts);
        // Its start texts name the start symbol; a change since then is written as the change did,
        // in the same order: the quote first, then the symbol's context unless a quote came later.
        alerts_view->show_market_status(_market_status_text, _market_status_state);
        if (_provider_state_line && _provider_state_line->first == current_symbol())
            alerts_view->show_provider_state(_provider_state_line->second);
        alerts_view->show_official_sources_unreachable(_offline());
        if (_quote_view)
            alerts_view->show_quote(*_quote_view);
        if (_active_symbol->state().generation > 0) {
            alerts_view->show_symbol(qs(current_symbol()));
            if (!_alert_context_follows_symbol && _quote_view)
                alerts_view->show_quote(*_quote_view);
        }
        break;
    }
    case PageId::notes: {
        auto* notes = _built<NotesPage>(PageId::notes);
        // A page built after a symbol change shows what one built early would (also when the
        // change came back to the start symbol).
        if (_active_symbol->state().generation > 0)
            notes->on_active_symbol_changed(qs(current_symbol()));
        if (_quote_view)
            notes->show_quote(*_quote_view);
        notes->show_market_status(_market_status_text, _market_status_state);
        notes->_on_reload_notes();
        break;
    }
    case PageId::settings:
        _built<SettingsPage>(PageId::settings)->_refresh_company_database_status();
        break;
    case PageId::scanner:
        _render_live_pages_into_new_page(index);
        break;
    case PageId::exports:
        break;
    }
}

void KelvoroWindow::_schedule_idle_page_builds() {
    if (!_options.build_pages_when_idle)
        return;
    // One page per turn of the event loop, so input and paints between them are not held up.
    QTimer::singleShot(0, this, guarded("idle_page_build", [this] {
                           for (int index = 0; index < PAGE_COUNT; ++index) {
                               if (page_built(index))
                                   continue;
                               _ensure_page(index);
                               _schedule_idle_page_builds();
                               return;
                           }
                       }));
}

// ---------------------------------------------------------------------------------------------
// Active symbol

application::ActiveSymbolState KelvoroWindow::set_active_symbol(const instruments::InstrumentMatch& match,
                                                                std::string_view source,
                                                                std::optional<int> destination) {
    const instruments::CanonicalInstrument& instrument = match.instrument;
    application::SymbolChange change{.source = std::string(source),
                                     .instrument_id = instrument.instrument_id,
                                     .name = instrument.name,
                                     .venue = instrument.venue,
                                     .asset_class = instrument.asset_class,
                                     .provider_symbols = {},
                                     .subtype = instrument.subtype,
                                     .issuer_type = instrument.issuer_type,
                                     .security_role = instrument.security_role,
                                     .cik = instrument.cik};
    // The map is ordered by provider id already.
    for (const auto& [provider_id, provider_symbol] : instrument.provider_symbols)
        change.provider_symbols.emplace_back(provider_id, provider_symbol);
    _active_symbol->set(instrument.symbol, std::move(change));
    if (destination)
        _show_page(*destination);
    return _active_symbol->state();
}

application::ActiveSymbolState KelvoroWindow::set_active_symbol(const QString& symbol, std::string_view source,
                                                                std::optional<int> destination) {
    const std::string text = utf8(symbol);
    const bool search = std::find(SEARCH_SOURCES.begin(), SEARCH_SOURCES.end(), source) != SEARCH_SOURCES.end();
    if (search && _local_instrument_search) {
        if (std::optional<instruments::InstrumentMatch> match = _local_instrument_search->resolve_unique(text))
            return set_active_symbol(*match, source, destination);
    }
    _active_symbol->set(text, application::SymbolChange{.source = std::string(source)});
    if (destination)
        _show_page(*destination);
    return _active_symbol->state();
}

bool KelvoroWindow::wait_for_quote_pool(int timeout_ms) { return _quote_pipeline->wait_for_quote_pool(timeout_ms); }

void KelvoroWindow::_on_research_refresh() {
    // An explicit refresh loads also when the page has not been built yet.
    research_page()._on_research_refresh();
}

void KelvoroWindow::_read_analyst_keys() {
    // Until the answer the text says the keys are being checked (the keyring may be asking).
    _analyst_keys.reset();
    _refresh_analyst_availability();
    const std::uint64_t read = ++_analyst_keys_read;
    QPointer<KelvoroWindow> self(this);
    _context.read_stored_keys(
        {std::string(research::analyst::FINNHUB_PROVIDER_ID), std::string(research::analyst::ALPHA_VANTAGE_PROVIDER_ID)},
        [self, read](const std::map<std::string, bool>& stored) {
            if (!self || read != self->_analyst_keys_read)
                return;
            auto has = [&stored](std::string_view id) {
                const auto found = stored.find(std::string(id));
                return found != stored.end() && found->second;
            };
            self->_analyst_keys = std::pair{has(research::analyst::FINNHUB_PROVIDER_ID),
                                            has(research::analyst::ALPHA_VANTAGE_PROVIDER_ID)};
            self->_refresh_analyst_availability();
        });
}

void KelvoroWindow::_refresh_analyst_availability() {
    // From the keys' last answer; none yet: the waiting form.
    const std::optional<bool> finnhub = _analyst_keys ? std::optional<bool>(_analyst_keys->first) : std::nullopt;
    const std::optional<bool> alpha_vantage =
        _analyst_keys ? std::optional<bool>(_analyst_keys->second) : std::nullopt;
    _analyst_availability_text = qs(presentation::analyst_availability_text(
        finnhub, alpha_vantage, _context.current_analyst_result ? &*_context.current_analyst_result : nullptr));
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_analyst_availability(*_analyst_availability_text);
}

std::unique_ptr<KelvoroWindow> build_window(KelvoroWindowOptions options) {
    return std::make_unique<KelvoroWindow>(std::move(options));
}

} // namespace kelvoro::ui
