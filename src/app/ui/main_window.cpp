// Construction of the main window: the fixed start sequence and the shared controls.
#include "app/ui/main_window.h"

#include "app/adapters/qt_schedule.h"
#include "app/configuration/sec_contact.h"
#include "app/core/json.h"
#include "app/platform/paths.h"
#include "app/research/sec_client.h"
#include "app/ui/branding/icon.h"
#include "app/ui/charts/mini_line_chart.h"
#include "app/ui/guarded.h"
#include "app/ui/process_age.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTabWidget>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

namespace kelvoro::ui {

// The braces fill an array of PAGE_COUNT entries, so this list and that constant change together:
// a row too many does not compile, while a row too few compiles and leaves an entry built from
// empty braces at the end.
const std::array<PageSpec, PAGE_COUNT> PAGES{{
    {"Market", "M", "market"},
    {"Live Trader", "L", "live-trader"},
    {"Research", "R", "research"},
    {"Watchlists", "W", "watchlists"},
    {"Scanner", "S", "scanner"},
    {"Alerts", "A", "alerts"},
    {"Notes", "N", "notes"},
    {"Exports", "E", "exports"},
    {"Settings", "\u2699", "settings"},
}};

// The returned function reads the environment at the time of each call, not once at start. A
// variable that is set but empty counts as absent: with `NAME=` the answer is nullopt, the same as
// without NAME, so callers need no second check for an empty string.
Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string and a string_view promises none, hence the temporary
        // copy. The pointer that comes back belongs to the process environment, so the text is
        // copied again before it is returned.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value || !*value)
            return std::nullopt;
        return std::string(value);
    };
}

RuntimeMainWindow::RuntimeMainWindow(QWidget* parent) : QMainWindow(parent) {}

// The interceptor decides first, then the callback runs, then Qt closes the window. `intercepted`
// starts as false, so an interceptor that throws before answering is logged by run_guarded and the
// close goes on: a failing hook cannot trap the user in the window.
void RuntimeMainWindow::closeEvent(QCloseEvent* event) {
    bool intercepted = false;
    if (runtime_close_interceptor)
        run_guarded("window.close_interceptor", [&] { intercepted = runtime_close_interceptor(); });
    if (intercepted) {
        // Ignoring the event keeps the window open. The early return also skips the close
        // callback, so a close that was turned down does not start the exit.
        event->ignore();
        return;
    }
    // Runs before the base class handles the event. An error in it is reported and the close still
    // completes.
    if (runtime_close_callback)
        run_guarded("window.close_callback", [&] { runtime_close_callback(); });
    QMainWindow::closeEvent(event);
}

bool RuntimeMainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // The flag is set before the call is posted, so later paint events, including any that arrive
    // before the queued call has run, post nothing more.
    if (event->type() == QEvent::Paint && !_first_paint_seen) {
        _first_paint_seen = true;
        // The window paints itself first and its children right after, in the same pass: the
        // queued call runs once that pass (and the flush to the screen) is over.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The hook is looked up when the queued call runs, not when the paint arrived. As
                // `this` is the context object of the call, Qt drops it if the window is destroyed
                // first.
                if (on_first_paint)
                    run_guarded("window.first_paint", on_first_paint);
            },
            Qt::QueuedConnection);
    }
    return handled;
}

namespace {

// With wrapping on, the label no longer counts as a single line: its size hint comes from QLabel,
// and its heights are kept per width by PlainLabel::heightForWidth.
QLabel* wrapped_label(const QString& text, QWidget* parent) {
    QLabel* label = plain_label(text, parent);
    label->setWordWrap(true);
    return label;
}

QPushButton* button(const QString& text, QWidget* parent) { return new QPushButton(text, parent); }

// The duration is held in double milliseconds, so fractions survive: 1500 microseconds give 1.5,
// not 1.
double elapsed_ms(core::MonotonicTime from, core::MonotonicTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

// Steps 1 to 25 build on one another, so a new step belongs after everything it reads. What the
// caller supplies in the options takes the place of the built-in part, which is then not created.
// If a step throws, the exception reaches the caller and the destructor body does not run, as the
// object was never complete; only the members built so far are destroyed.
KelvoroWindow::KelvoroWindow(KelvoroWindowOptions options) : QObject(nullptr), _options(std::move(options)) {
    _environment = _options.environment ? _options.environment : process_environment();
    // The origin for _ms_since_start. The clock is used without a check, so the options must carry
    // a monotonic clock, and a UTC clock for step 7.
    _startup_began = _options.clocks.monotonic->now();
    // Keys listed with nullopt exist from the start and appear as null in the performance output
    // until a value is recorded. The call count here is a placeholder that performance_diagnostics
    // overwrites in its copy.
    _performance_timings = {
        {"ui_thread_network_calls", 0.0}, {"startup_began", 0.0},      {"sec_latency_ms", std::nullopt},
        {"analyst_latency_ms", std::nullopt}, {"logo_latency_ms", std::nullopt},
        {"catalyst_latency_ms", std::nullopt},
    };

    // 1. The toolkit must be running: every widget below needs the application object.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw NoGuiRuntimeError("The desktop toolkit is required to launch the Kelvoro desktop UI.");

    // 2. The top-level window.
    _qt_window = std::make_unique<RuntimeMainWindow>();
    _qt_window->setWindowTitle(QStringLiteral("Kelvoro"));
    _qt_window->setMinimumSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
    _qt_application = QCoreApplication::instance();
    // Set before the window can paint, and run through the queued call in
    // RuntimeMainWindow::event. A reading that is not available leaves its key out instead of
    // recording a zero. The age comes from process_age_ms, while startup_interactive_ms counts
    // from _startup_began, so the two figures must not be subtracted from each other.
    _qt_window->on_first_paint = [this] {
        if (const std::optional<double> age = process_age_ms())
            _record_timing("startup_first_paint_ms", *age);
        if (const std::optional<double> rss = resident_memory_mib())
            _record_timing("startup_first_paint_rss_mib", *rss);
        _step("first_paint");
    };

    // 3. Icon.
    const QIcon icon = branding::load_application_icon();
    // A null icon leaves the defaults in place. Otherwise it is set on this window and also as the
    // application's default for its other windows.
    if (!icon.isNull()) {
        _qt_window->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }

    // 4. The application object (the data folder is prepared here; DataRootError reaches main).
    if (_options.application) {
        // A supplied application is taken as it is: application_options, the credential store
        // option and the default data folder play no part in this branch.
        app = _options.application;
    } else {
        // A copy, so _options keeps what the caller passed. The credential store given directly to
        // the window wins over the one inside application_options, whereas the platform's data
        // folder is filled in only when no folder was named.
        application::KelvoroApplicationOptions app_options = _options.application_options;
        if (_options.credential_store)
            app_options.credential_store = _options.credential_store;
        if (!app_options.data_dir)
            app_options.data_dir = platform::platform_adapter().app_data_dir.string();
        app = std::make_shared<application::KelvoroApplication>(std::move(app_options));
    }
    _step("application");

    // 5. Key changes from the configuration service.
    _unsubscribe_credentials = app->provider_configuration().subscribe(
        [this](const std::string& provider_id, bool configured) {
            // The guard keeps an error in the window's reaction from travelling back into the
            // configuration service that made the call.
            run_guarded("credential_state", [&] { _on_credential_state_changed(provider_id, configured); });
        });

    // 6. Size and the provider.
    const auto settings = app->settings();
    // The saved sizes are 64-bit, so they are clamped before the cast to int: 5000000000 becomes
    // 100000 and -20 becomes 0. Qt then raises a size below the minimum set in step 2 to that
    // minimum.
    _qt_window->resize(static_cast<int>(std::clamp<std::int64_t>(settings->window_width, 0, 100000)),
                       static_cast<int>(std::clamp<std::int64_t>(settings->window_height, 0, 100000)));
    provider = app->provider();
    _last_quote_provider_id = app->provider_id();
    _effective_theme = std::string(theme::DARK);
    _auto_network_refresh = _options.auto_refresh;

    // Seams over the application (the page issues use them).
    _gui_thread_watch = std::make_shared<GuiThreadWatch>();
    // The inner shared_ptr points at the service but shares ownership of `app`. The service is a
    // part of the application, not an object of its own, so a source that holds this pointer keeps
    // the whole application alive and does not delete the service.
    market_data = _options.market_data ? _options.market_data
                                       : std::make_shared<FabricMarketDataSource>(
                                             std::shared_ptr<market_data::FabricMarketDataService>(
                                                 app, &app->market_data_service()),
                                                                                  _gui_thread_watch);
    // Built like the market data source above, with the same watch object, so the calls counted by
    // either end up in one number.
    _logo_source = _options.logo_source ? _options.logo_source
                                        : std::make_shared<ServiceCompanyLogoSource>(
                                              std::shared_ptr<company_logos::CompanyLogoService>(
                                                  app, &app->company_logo_service()),
                                                                                     _gui_thread_watch);
    _dialogs = _options.dialogs ? _options.dialogs : std::make_shared<QtDialogService>();
    _url_opener = _options.url_opener ? _options.url_opener : std::make_shared<DesktopUrlOpener>();
    _alert_sound = _options.alert_sound ? _options.alert_sound : std::make_shared<ApplicationBeep>();
    _tray_backend = _options.tray_backend ? _options.tray_backend : std::make_shared<QtTrayBackend>();

    // 7. The active symbol.
    active_symbol = std::make_unique<application::ActiveSymbolController>("AAPL", *_options.clocks.utc);
    active_symbol->subscribe([this](const application::ActiveSymbolState& state) {
        run_guarded("active_symbol_changed", [&] { _on_active_symbol_changed(state); });
    });

    // 8. Local stores.
    recent_symbols = std::make_unique<application::RecentSymbols>(settings->recent_symbols);
    // The files live in the application's data folder, which is why the stores come after step 4.
    // The resolver below takes the path of the application's own store instead.
    watchlist_store = std::make_unique<watchlists::WatchlistStore>(app->data_dir() / "watchlists.json");
    note_store = std::make_unique<notes::NoteStore>(app->data_dir() / "notes.json");
    local_instrument_search = std::make_unique<instruments::InstrumentResolver>(app->store().path());
    _step("stores");

    // 9. Research and analyst sources. The SEC client refuses a User-Agent without a contact.
    if (_options.research_service) {
        // With a supplied source, no User-Agent is worked out and no cache path is needed.
        research_service = _options.research_service;
    } else {
        // An optional, not a test for empty text: a User-Agent given in the options is used even
        // if it is empty, and the default is asked for only when none was given.
        const std::string user_agent =
            _options.sec_user_agent ? *_options.sec_user_agent : research::sec_user_agent();
        research_service = std::make_shared<SecResearchSource>(app->data_dir() / "research_cache", app->http_client(),
                                                               user_agent, _gui_thread_watch);
    }
    analyst_service = _options.analyst_service
                          ? _options.analyst_service
                          : std::make_shared<ServiceAnalystSource>(app->store().path(), app->credential_store(),
                                                                   _gui_thread_watch);
    _step("services");

    // 10. Research debounce (no parent) and quote coalescing (child of the window).
    _research_debounce_timer.setSingleShot(true);
    // Single shot, and starting a running QTimer begins its wait again. A load therefore follows
    // once the starts have stopped for one full interval, not once per start.
    _research_debounce_timer.setInterval(_options.timings.research_debounce_ms);
    connect(&_research_debounce_timer, &QTimer::timeout, this, guarded("research_debounce", [this] {
                _start_research_load();
            }));
    // Owned by the window, unlike the research timer, which is a member. It is deleted with
    // _qt_window, so the pointer is invalid after that reset in the destructor.
    _quote_coalesce_timer = new QTimer(_qt_window.get());
    _quote_coalesce_timer->setSingleShot(true);
    _quote_coalesce_timer->setInterval(_options.timings.quote_coalesce_ms);
    connect(_quote_coalesce_timer, &QTimer::timeout, this, guarded("quote_coalesce", [this] {
                _dispatch_coalesced_quote();
            }));

    // 11. Shared controls, before any page exists.
    _build_shared_controls();
    _step("shared_controls");

    // 12. Root layout.
    {
        const auto began = _options.clocks.monotonic->now();
        QWidget* root = _build_root_ui();
        // The window takes ownership of the root widget, so the raw pointer needs no delete here.
        _qt_window->setCentralWidget(root);
        _record_timing("ui_composition_ms", elapsed_ms(began, _options.clocks.monotonic->now()));
    }
    _step("root_ui");

    // 13. Restored state, before any handler is connected.
    _restore_state();
    _step("restored");

    // 14. Completer, theme (writes settings once), wiring, shortcuts, theme following, tray and
    // the first texts.
    _configure_recent_symbol_search();
    _refresh_peer_symbols();
    _apply_theme(qs(app->settings()->theme));
    _step("theme");
    _wire_events();
    _step("wired");
    _configure_shortcuts();
    _configure_system_theme_updates();
    _configure_system_tray();
    _step("tray");
    _refresh_watchlists_widget();
    _on_reload_notes();
    _update_market_status();

    // 15. The bridge to the GUI thread.
    _runtime_bridge = std::make_unique<adapters::RuntimeBridge>(
        [](const adapters::RuntimeBridge::Callable& fn) { run_guarded("bridge.invoke", fn); });
    _step("bridge");

    // 16. Background services (maintenance due check, schedule thread, search preparation).
    app->start_background_services();
    _step("background_services");

    // 17. Status texts read once.
    _refresh_company_database_status();
    _refresh_analyst_availability();

    // 18. Local paint without network.
    _load_local_symbol_snapshot(current_symbol());
    _request_company_logo(current_symbol());
    _step("local_paint");

    // 19. Runtime collaborators.
    _runtime_transport_factory = _options.runtime_transport_factory;
    // The fallback captures `this` and picks the transport when it is called, from the provider
    // and keys passed then. A holder of this function must not outlive the window object.
    if (!_runtime_transport_factory)
        _runtime_transport_factory = [this](std::string_view stream_provider,
                                            const security::ProviderCredentials& keys) {
            return _production_transport(stream_provider, keys);
        };
    _runtime_schedule = _options.runtime_schedule
                            ? _options.runtime_schedule
                            : adapters::qt_schedule(this, [](std::function<void()> fn) {
                                  // Each function handed to the scheduler is wrapped, so an error
                                  // in a scheduled call ends there. The wrapper also accepts an
                                  // empty function and then does nothing.
                                  return guarded_function("runtime.schedule", std::move(fn));
                              });
    // The default comes from the bridge of step 15, so the bridge must exist before this line.
    _runtime_post = _options.runtime_post ? _options.runtime_post : _runtime_bridge->post_function();

    // 20. The runtime coordinator (the official sources are built here unless given).
    _build_runtime();
    _step("runtime");

    // 21. Close hooks.
    _qt_window->runtime_close_interceptor = [this] { return _intercept_window_close(); };
    // Until step 21 both hooks are empty and closeEvent goes straight to QMainWindow. They are set
    // once the runtime exists, since the functions they call deal with a window that is fully
    // built.
    _qt_window->runtime_close_callback = [this] { _exit_application(); };
    _step("close_hooks");

    // 22. The live services start only now: every page exists, the local snapshot is painted
    // and a close runs the shutdown.
    runtime->start(app->provider_id(), current_symbol(), _watchlist_symbols());
    _step("runtime_start");

    // 23. The first refresh.
    if (_options.auto_refresh) {
        // Only this first refresh depends on auto_refresh here; the live timer below is started in
        // both cases.
        _on_refresh();
        _step("refresh");
    }

    // 24-25.
    _record_timing("startup_interactive_ms", _ms_since_start());
    // Last, so that a tick finds the controls, the runtime and the wiring in place.
    _configure_live_refresh_timer();
    _step("live_timer");
}

// The order runs from the active parts to the passive ones: stop the work, write the figures, cut
// the callbacks, then drop the objects. Steps that may throw are guarded because an exception
// leaving a destructor ends the process.
KelvoroWindow::~KelvoroWindow() {
    run_guarded("window.destroy.shutdown", [&] { _shutdown_runtime(); });
    // Written after the shutdown, so timings and call counts that the shutdown adds are still
    // included.
    run_guarded("window.destroy.performance", [&] { _write_performance_output(); });
    // The subscription captured `this`. It is ended while `app` is still held, so that a later key
    // change does not call into a destroyed window.
    if (_unsubscribe_credentials)
        run_guarded("window.destroy.unsubscribe", _unsubscribe_credentials);
    if (_runtime_bridge)
        _runtime_bridge->close();
    // Before any control or state field it may still report to.
    runtime.reset();
    // The tray and the shortcuts go while the window still exists. Once the window is reset, raw
    // pointers to its child widgets and timers are dangling, so nothing after it may touch them.
    _tray_controller.reset();
    _shortcuts.clear();
    // Every widget goes before the sources and the application they show.
    _qt_window.reset();
}

// Without a hook this does nothing. The hook is not guarded here: an exception from it during the
// start leaves the constructor, while the first_paint step runs inside the guard of the paint
// handler.
void KelvoroWindow::_step(std::string_view name) {
    if (_options.on_step)
        _options.on_step(name);
}

double KelvoroWindow::_ms_since_start() const {
    return elapsed_ms(_startup_began, _options.clocks.monotonic->now());
}

// The last value wins, and a key that is not in the map yet is added.
void KelvoroWindow::_record_timing(const std::string& name, double ms) { _performance_timings[name] = ms; }

// Works on a copy and puts the current call count into it, so the stored map keeps its 0.0 and
// each call returns the count of that moment. Without a watch object the count is 0.
std::map<std::string, std::optional<double>> KelvoroWindow::performance_diagnostics() const {
    auto copy = _performance_timings;
    copy["ui_thread_network_calls"] = static_cast<double>(_gui_thread_watch ? _gui_thread_watch->count() : 0);
    return copy;
}

// Does nothing unless KELVORO_PERFORMANCE_OUTPUT names a path. With the default environment
// function an empty value also counts as not set.
void KelvoroWindow::_write_performance_output() {
    const std::optional<std::string> path = _environment("KELVORO_PERFORMANCE_OUTPUT");
    if (!path)
        return;
    json::Object object;
    for (const auto& [key, value] : _performance_texts)
        object.set(key, json::Value(value));
    for (const auto& [key, value] : performance_diagnostics()) {
        // A measure that was never taken is written as null rather than left out, so a reader can
        // tell "not measured" from "unknown key".
        if (value)
            object.set(key, json::Value(*value));
        else
            object.set(key, json::Value(nullptr));
    }
    // Truncating means that each run replaces the previous result instead of adding to it. A
    // stream that cannot open the path raises no exception by default; the text is then simply not
    // written.
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << json::dump(json::Value(std::move(object)), json::DumpOptions{.indent = 2, .sort_keys = true, .separators = std::nullopt, .ensure_ascii = true}) << '\n';
}

// The change is made on a copy and the copy is then handed over whole. If `change` throws, the
// application's settings stay as they were. With `persist` false the new values are set on the
// application but this method does not ask for them to be saved.
void KelvoroWindow::_replace_settings(const std::function<void(configuration::AppSettings&)>& change, bool persist) {
    configuration::AppSettings next = *app->settings();
    change(next);
    app->set_settings(std::move(next));
    if (persist) {
        // Counted before the write, so the number stands for writes attempted, including one that
        // throws.
        ++_settings_writes;
        app->persist_settings();
    }
}

void KelvoroWindow::_build_shared_controls() {
    // Every shared control starts as a child of this hidden widget or of something inside it. That
    // gives it an owner from the first moment, and a control that no page takes over stays
    // invisible instead of opening as a window of its own. It must exist before the two combo
    // builders run, as they use it as the parent.
    _unplaced = new QWidget(_qt_window.get());
    _unplaced->setObjectName(QStringLiteral("unplaced_controls"));
    _unplaced->hide();
    QWidget* p = _unplaced;
    const auto settings = app->settings();

    // Settings and providers.
    provider_combo = _build_provider_combo();
    // In a button text a single ampersand marks the shortcut letter; the doubled one shows as one
    // ampersand.
    data_providers_btn = button(QStringLiteral("Open Data Providers && API Keys"), p);
    data_providers_btn->setObjectName(QStringLiteral("open_data_providers_button"));
    congress_configuration_text = plain_label(QString(), p);
    theme_combo = new QComboBox(p);
    theme_combo->addItems({QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")});
    // The box is not editable, so a saved text that is not in the list changes nothing and the
    // first entry, "system", stays selected.
    theme_combo->setCurrentText(qs(settings->theme));
    auto schedule_combo = [&](configuration::CompanyUpdateSchedule saved) {
        auto* combo = new QComboBox(p);
        combo->addItem(QStringLiteral("Off"), QStringLiteral("off"));
        combo->addItem(QStringLiteral("Weekly"), QStringLiteral("weekly"));
        combo->addItem(QStringLiteral("Monthly"), QStringLiteral("monthly"));
        // The saved value is matched against the item data, not the visible label. The data
        // "weekly" gives index 1; a value that is not found gives -1 and falls back to index 0,
        // "Off".
        const int index = combo->findData(qs(configuration::to_text(saved)));
        combo->setCurrentIndex(index >= 0 ? index : 0);
        return combo;
    };
    company_update_schedule_combo = schedule_combo(settings->company_update_schedule);
    logo_refresh_schedule_combo = schedule_combo(settings->logo_refresh_schedule);
    update_company_database_btn = button(QStringLiteral("Update Company Database"), p);
    refresh_company_logos_btn = button(QStringLiteral("Refresh Logos"), p);
    check_local_database_btn = button(QStringLiteral("Check Local Database"), p);
    export_preferences_btn = button(QStringLiteral("Export Preferences"), p);
    import_preferences_btn = button(QStringLiteral("Import Preferences"), p);
    clear_recent_symbols_btn = button(QStringLiteral("Clear Recent Symbols"), p);
    company_database_status_text = wrapped_label(QStringLiteral("Company database status pending"), p);
    database_health_text = wrapped_label(QStringLiteral("Local database not checked"), p);
    refresh_interval_combo = _build_refresh_interval_combo();
    ticker_position_combo = new QComboBox(p);
    ticker_position_combo->addItem(QStringLiteral("Top"), QStringLiteral("top"));
    ticker_position_combo->addItem(QStringLiteral("Bottom"), QStringLiteral("bottom"));
    ticker_position_combo->addItem(QStringLiteral("Hidden"), QStringLiteral("hidden"));
    {
        // The same lookup by data: an unknown saved position falls back to index 0, "Top".
        const int index = ticker_position_combo->findData(qs(settings->ticker_position));
        ticker_position_combo->setCurrentIndex(index >= 0 ? index : 0);
    }

    // Market, chart and exports.
    market_symbol_input = new QLineEdit(QStringLiteral("AAPL"), p);
    market_symbol_input->setPlaceholderText(QStringLiteral("AAPL"));
    market_days_input = new QSpinBox(p);
    // The range must come before the value. A new spin box ends at 99, so setting 365 first would
    // store 99.
    market_days_input->setRange(30, 3650);
    market_days_input->setValue(365);
    result_text = plain_label(QStringLiteral("Ready. Enter a symbol and click Refresh."), p);
    price_text = plain_label(QStringLiteral("Price: --"), p);
    metrics_text = plain_label(QStringLiteral("Metrics: --"), p);
    provider_diagnostics_text = wrapped_label(QStringLiteral("No provider request details yet."), p);
    // Hidden explicitly, so it stays hidden when a page takes it over and is shown, until some
    // code shows the label itself.
    provider_diagnostics_text->hide();
    provider_details_btn = button(QStringLiteral("Details"), p);
    market_status_text = plain_label(QStringLiteral("Market: CLOSED"), p);
    live_market_status_text = plain_label(QStringLiteral("MARKET CLOSED"), p);
    last_updated_text = plain_label(QStringLiteral("Last Updated: -- ET"), p);
    market_company_text = plain_label(QStringLiteral("AAPL  \u2022  Company profile pending"), p);
    market_company_text->setObjectName(QStringLiteral("company_identity"));
    market_change_text = plain_label(QStringLiteral("Change N/A"), p);
    extended_hours_text = plain_label(QStringLiteral("Extended hours N/A"), p);
    market_range_text = plain_label(QStringLiteral("Day range N/A\n52-week range N/A"), p);
    market_volume_text = plain_label(QStringLiteral("Volume N/A\nAverage volume N/A"), p);
    market_cap_text = plain_label(QStringLiteral("Market cap N/A\nShares N/A"), p);
    market_performance_text = plain_label(QStringLiteral("Period performance N/A\nDrawdown N/A"), p);
    market_overview_text =
        wrapped_label(QStringLiteral("Market context is provider-dependent.\nUnavailable values remain N/A."), p);
    chart = new charts::MiniLineChart(p);
    chart->setObjectName(QStringLiteral("kelvoro_chart"));
    chart->setMinimumHeight(240);
    peer_list = new QListWidget(p);
    research_overview_peers = new QListWidget(p);
    // One handler serves both lists. It receives the activated item but not which list it came
    // from.
    for (QListWidget* peers : {peer_list, research_overview_peers})
        connect(peers, &QListWidget::itemDoubleClicked, this,
                guarded("peer_activate", [this](QListWidgetItem* item) { _on_peer_activate(item); }));
    // The seven columns match the seven header labels below; a new column changes both.
    bars_table = new QTableWidget(0, 7, p);
    bars_table->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Open"), QStringLiteral("High"),
                                           QStringLiteral("Low"), QStringLiteral("Close"), QStringLiteral("Volume"),
                                           QStringLiteral("Provider")});
    insight_list = new QListWidget(p);
    alert_list = new QListWidget(p);
    comparison_result = plain_label(QStringLiteral("No comparison yet. Enter two symbols and click Compare."), p);
    export_result = plain_label(QStringLiteral("No exports yet. Refresh a symbol first."), p);

    // Live Trader.
    live_symbol_text = plain_label(QStringLiteral("AAPL"), p);
    live_price_text = plain_label(QStringLiteral("--"), p);
    live_bid_text = plain_label(QStringLiteral("--"), p);
    live_ask_text = plain_label(QStringLiteral("--"), p);
    live_spread_text = plain_label(QStringLiteral("--"), p);
    live_trade_time_text = plain_label(QStringLiteral("--"), p);
    live_last_update_text = plain_label(QStringLiteral("--"), p);
    live_change_text = plain_label(QStringLiteral("-- / --"), p);
    // The provider pointer is set in step 6 and may be null, in which case the label starts empty.
    live_provider_text = plain_label(provider ? qs(provider->provider_name()) : QString(), p);
    live_stream_status_text = plain_label(QStringLiteral("DISCONNECTED"), p);
    live_indicators_text =
        wrapped_label(QStringLiteral("Indicators: N/A \u2014 awaiting sufficient live candle history"), p);
    live_candle_interval = new QComboBox(p);
    // The label is for the user and the item data carries the length in seconds, so "5m" holds
    // 300. Readers should use the data and not parse the text.
    for (const auto& [text, seconds] : std::initializer_list<std::pair<const char*, int>>{
             {"1s", 1}, {"5s", 5}, {"15s", 15}, {"30s", 30}, {"1m", 60}, {"5m", 300}})
        live_candle_interval->addItem(QString::fromLatin1(text), seconds);
    auto risk_box = [&](double value) {
        auto* box = new QDoubleSpinBox(p);
        // Range and decimals come before the value. A new box ends at 99.99, so the 100.0 of the
        // maximum risk would be cut, and it keeps two decimals, so 9.1234 would be rounded to
        // 9.12.
        box->setRange(0.0, 1000000.0);
        box->setDecimals(4);
        box->setValue(value);
        return box;
    };
    risk_entry_input = risk_box(10.0);
    risk_stop_input = risk_box(9.5);
    risk_max_input = risk_box(100.0);
    risk_result_text = plain_label(QStringLiteral("Shares: -- | Actual risk: -- | Stop distance: --"), p);

    // Shell and Research header.
    active_symbol_input = new QLineEdit(QStringLiteral("AAPL"), p);
    active_symbol_input->setPlaceholderText(QStringLiteral("Search symbol"));
    shell_company_text = plain_label(QStringLiteral("Market intelligence workstation"), p);
    shell_freshness_text = plain_label(QStringLiteral("DATA READY \u2022 provider state pending"), p);
    research_status_text =
        wrapped_label(QStringLiteral("Research loads automatically when this surface is opened."), p);
    research_symbol_avatar = plain_label(QStringLiteral("AAPL"), p);
    research_symbol_avatar->setObjectName(QStringLiteral("symbol_avatar"));
    research_symbol_avatar->setAlignment(Qt::AlignCenter);
    // A fixed size also sets the minimum size, which is part of PlainLabel's key. The size hint is
    // therefore at least 56 by 56, however short the symbol is.
    research_symbol_avatar->setFixedSize(56, 56);
    research_company_text = plain_label(QStringLiteral("Company profile \u2022 N/A"), p);
    // The style sheet changes the label's font. PlainLabel::sizeHint polishes the label before it
    // builds its key, so the font in the key is the styled one and a width measured with another
    // font is not reused.
    research_company_text->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
    research_quote_text = plain_label(QStringLiteral("Price N/A \u2022 Change N/A"), p);
    research_market_status_text = plain_label(QStringLiteral("MARKET CLOSED"), p);
    research_profile_text = plain_label(QStringLiteral("Sector / industry \u2022 N/A"), p);
    research_profile_detail_text = plain_label(QStringLiteral("Sector / industry \u2022 N/A"), p);
    research_about_text = wrapped_label(
        QStringLiteral("Load official SEC Research to view a traceable company profile. No values are fabricated."), p);
    research_key_metrics_text =
        wrapped_label(QStringLiteral("Revenue N/A\nNet income N/A\nAssets N/A\nEquity N/A"), p);
    research_market_metrics_text =
        wrapped_label(QStringLiteral("Day range N/A\n52-week range N/A\nMarket cap N/A\nAverage volume N/A"), p);
    // Starts at "Annual"; _restore_state selects the saved period by the item data, so these data
    // texts must match the ones kept in the settings.
    research_period_combo = new QComboBox(p);
    research_period_combo->addItem(QStringLiteral("Annual"), QStringLiteral("annual"));
    research_period_combo->addItem(QStringLiteral("Quarterly"), QStringLiteral("quarterly"));
}

// Lists the smart mode first, then each enabled provider that can deliver quotes. The smart entry
// at index 0 is also the fallback when the saved mode is not in the list, for example because its
// provider has been disabled.
QComboBox* KelvoroWindow::_build_provider_combo() {
    auto* combo = new QComboBox(_unplaced);
    combo->setObjectName(QStringLiteral("market_provider_mode_selector"));
    combo->addItem(QStringLiteral("Smart Search (Recommended)"), QStringLiteral("smart"));
    // A plain QComboBox uses a standard item model, which allows single rows to be disabled.
    // Should the cast fail, the rows are still listed but stay selectable.
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    for (const application::FabricProviderStatus& status : app->fabric_provider_statuses()) {
        const bool quotes = std::find(status.capabilities.begin(), status.capabilities.end(), "quote") !=
                            status.capabilities.end();
        if (!status.enabled || !quotes)
            continue;
        QString text = qs(status.display_name);
        if (status.requires_credentials && !status.configured)
            text += QStringLiteral(" \u2014 Missing API key");
        combo->addItem(text, qs(status.provider_id));
        // A provider without its key stays visible, with the reason in its text, but cannot be
        // picked. The row just added is the last one, hence count() - 1. The smart entry is not
        // touched here.
        if (model && status.requires_credentials && !status.configured)
            if (QStandardItem* item = model->item(combo->count() - 1))
                item->setEnabled(false);
    }
    const int index = combo->findData(qs(app->settings()->provider_mode));
    combo->setCurrentIndex(index >= 0 ? index : 0);
    return combo;
}

QComboBox* KelvoroWindow::_build_refresh_interval_combo() {
    auto* combo = new QComboBox(_unplaced);
    // Paired by position with ALLOWED_LIVE_REFRESH_INTERVALS_MS, whose size drives the loop. Both
    // lists must keep the same length and order: a fifth interval without a fifth label would read
    // past the end of this array.
    static constexpr std::array<const char*, 4> LABELS{"0.5 seconds", "1 second", "10 seconds", "30 seconds"};
    for (std::size_t i = 0; i < configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS.size(); ++i)
        combo->addItem(QString::fromLatin1(LABELS[i]),
                       static_cast<qlonglong>(configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS[i]));
    // The value is cast to the same type that was stored as item data, so the two variants compare
    // alike. A saved interval that is not offered falls back to the default one.
    int index = combo->findData(static_cast<qlonglong>(app->settings()->live_refresh_interval_ms));
    if (index < 0)
        index = combo->findData(static_cast<qlonglong>(configuration::DEFAULT_LIVE_REFRESH_INTERVAL_MS));
    combo->setCurrentIndex(index);
    return combo;
}

void KelvoroWindow::_restore_state() {
    const auto settings = app->settings();
    const int period = research_period_combo->findData(qs(settings->research_period));
    // An unknown saved period leaves the combo as it was built, on "Annual".
    if (period >= 0)
        research_period_combo->setCurrentIndex(period);
    // The window is moved only when both coordinates were saved; with one missing, the placement
    // is left to the system. Negative values are allowed because a screen to the left of or above
    // the main one has them. The clamp keeps the 64-bit value within int before the cast.
    if (settings->window_x && settings->window_y)
        _qt_window->move(static_cast<int>(std::clamp<std::int64_t>(*settings->window_x, -100000, 100000)),
                         static_cast<int>(std::clamp<std::int64_t>(*settings->window_y, -100000, 100000)));
    // This field is not among the shared controls, so it may be null here and is checked first.
    if (watchlist_id_input && !settings->selected_watchlist.empty())
        watchlist_id_input->setText(qs(settings->selected_watchlist));
}

void KelvoroWindow::_configure_live_refresh_timer() {
    live_refresh_timer = new QTimer(_qt_window.get());
    live_refresh_timer->setSingleShot(false);
    // The saved interval is first normalised by the configuration code and then brought into the
    // range a QTimer takes, as the setting is wider than the timer's int.
    live_refresh_timer->setInterval(clamp_timer_ms(
        configuration::normalize_live_refresh_interval(app->settings()->live_refresh_interval_ms)));
    connect(live_refresh_timer, &QTimer::timeout, this, guarded("live_refresh_tick", [this] {
                _on_live_refresh_tick();
            }));
    live_refresh_timer->start();
}

namespace {

// The sources whose text is a search: resolved locally before it becomes active.
constexpr std::array<std::string_view, 5> SEARCH_SOURCES{"search", "local-search", "global-search", "market-search",
                                                         "instrument-search"};

} // namespace

// For an instrument that is already resolved: its identity is copied into the change, so the
// active symbol carries name, venue, asset class and provider symbols and not just the ticker
// text. No lookup takes place in this overload.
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
    active_symbol->set(instrument.symbol, std::move(change));
    // The page is switched after the symbol is set, so the page opens with the new symbol already
    // active. Without a destination the current page stays.
    if (destination) _show_page(*destination);
    return active_symbol->state();
}

// Takes plain text. A source named in SEARCH_SOURCES is first looked up in the local instrument
// data, and a unique match goes on through the overload above with its full identity. With no
// unique match, or from another source, the text itself becomes active with only its source
// attached.
application::ActiveSymbolState KelvoroWindow::set_active_symbol(const QString& symbol, std::string_view source,
                                                                std::optional<int> destination) {
    const std::string text = utf8(symbol);
    // The comparison is exact, so "search" triggers the lookup while "Search" does not. A new
    // search box must pass one of the listed names or add its own.
    const bool search = std::find(SEARCH_SOURCES.begin(), SEARCH_SOURCES.end(), source) != SEARCH_SOURCES.end();
    if (search && local_instrument_search) {
        if (std::optional<instruments::InstrumentMatch> match = local_instrument_search->resolve_unique(text))
            return set_active_symbol(*match, source, destination);
    }
    active_symbol->set(text, application::SymbolChange{.source = std::string(source)});
    if (destination) _show_page(*destination);
    // Read back from the controller instead of being built from the input, so the caller gets the
    // state as the controller holds it.
    return active_symbol->state();
}

// The window object has no Qt parent, so the returned pointer is its sole owner and releasing it
// runs the shutdown. Exceptions from the start, such as NoGuiRuntimeError, pass through to the
// caller.
std::unique_ptr<KelvoroWindow> build_window(KelvoroWindowOptions options) {
    return std::make_unique<KelvoroWindow>(std::move(options));
}

} // namespace kelvoro::ui
