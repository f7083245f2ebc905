#pragma once
// KelvoroWindow: the composition root of the user interface. A plain QObject, not a widget: it
// owns the top-level window, the application object, the stores of watchlists and notes, the
// local instrument search, the seams, the pipelines and the pages, and it is the runtime
// coordinator's view.
//
// The window's shape: a page includes no other page's header and pipelines include no page
// header; only this class knows every page, and it holds no widget of a page (it asks the page).
// Members are private; tests reach a page's widgets through the page's controls().
//
// Construction runs a fixed sequence (kelvoro_window.cpp); pages other than the start page are
// built when first shown or in idle time after the first paint, from the records held here, so
// a page built late shows what one built early would. Close, exit and shutdown are in
// window_lifecycle.cpp, the theme in window_theme.cpp, the symbol pipelines' presentation in
// window_symbol.cpp, the runtime coordinator's side in window_runtime.cpp.
//
// Destruction order: members are destroyed in reverse declaration order. The context (with the
// application) is declared first so it outlives everything that borrows it; the top-level window
// (all widgets) goes before the sources and the application.
//
// Threads: everything here runs on the GUI thread. Work on other threads reaches the window only
// through task signals or the bridge's post function.
#include "app/adapters/runtime_bridge.h"
#include "app/application/runtime_coordinator.h"
#include "app/catalysts/correlator.h"
#include "app/charts/chart_layout.h"
#include "app/presentation/scanner_views.h"
#include "app/presentation/symbol_views.h"
#include "app/presentation/watchlist_views.h"
#include "app/ui/production_seams.h"
#include "app/ui/symbol_snapshot_cache.h"
#include "app/ui/system_tray.h"
#include "app/ui/theme.h"
#include "app/ui/widgets/catalyst_list.h"
#include "app/ui/pipelines/company_logo_pipeline.h"
#include "app/ui/window/window_context.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

class QCloseEvent;
class QListWidgetItem;
class QShortcut;

namespace kelvoro::ui {

class BackingStorePrefault;
class AlertsPage;
class DataProvidersDialog;
class ExportsPage;
class HistoryPipeline;
class LiveTraderPage;
class MarketPage;
class NewsPipeline;
class NotesPage;
class QuotePipeline;
class ResearchPage;
class ScannerPage;
class SettingsPage;
class SymbolSearchBox;
class TickerRibbon;
class WatchlistsPage;
class WorkstationShell;
struct HistoryOutcome;
struct QuoteReport;

// The desktop toolkit cannot be used (no display, no platform plugin).
class NoGuiRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Theme {
    static constexpr std::string_view LIGHT = theme::LIGHT;
    static constexpr std::string_view DARK = theme::DARK;
    static constexpr std::string_view SYSTEM = theme::SYSTEM;
};

inline constexpr int ACTIVE_QUOTE_TIMEOUT_TIMER_MS = 3500;
inline constexpr int MIN_WINDOW_WIDTH = 1120;
// The longest the first frame holds back the work asked for while the window was built.
inline constexpr int FIRST_FRAME_DISPATCH_HOLD_MAX_MS = 1000;
inline constexpr int MIN_WINDOW_HEIGHT = 700;

// Reads one environment variable; absent and empty are the same to every caller.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// The top-level window with the two close hooks the lifecycle installs late in construction.
class RuntimeMainWindow final : public QMainWindow {
public:
    explicit RuntimeMainWindow(QWidget* parent = nullptr);

    // Asked first on a close request; true means the close was turned into hiding.
    std::function<bool()> runtime_close_interceptor;
    // Runs when a close request is not intercepted (the shutdown and quit).
    std::function<void()> runtime_close_callback;
    // Told once, after the first paint of the window has completed.
    std::function<void()> on_first_paint;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool _first_paint_seen = false;
};

struct KelvoroWindowOptions {
    // For the application built here; ignored when `application` is given.
    std::shared_ptr<security::CredentialStore> credential_store;
    // The rest of the application's options when it is built here (tests: data folder, HTTP
    // client, background services off). `credential_store` above takes precedence.
    application::KelvoroApplicationOptions application_options{};
    std::shared_ptr<application::KelvoroApplication> application;
    // The runtime coordinator's stream transports (default: the WebSocket transport of the
    // streaming provider), its catalyst sources (default: the official sources over the
    // application's HTTP client) and its feed executor (default: its own).
    streaming::StreamTransportFactory runtime_transport_factory;
    std::optional<std::vector<application::CatalystSource>> catalyst_sources;
    std::shared_ptr<core::Executor> runtime_executor;
    // The runtime coordinator's schedule and post functions; the defaults are a single-shot
    // timer on the window and the bridge's emission.
    core::ScheduleFn runtime_schedule;
    core::PostFn runtime_post;
    // Runs the coalesced render of the ribbon and the scanner (default: a single-shot timer on
    // the window; tests run it by hand).
    core::ScheduleFn live_render_schedule;
    // Runs a credential-store call of the Data Providers dialog and the Settings page off the
    // GUI thread (default: the toolkit's global pool). Tests run the calls in place or on a
    // thread of their own.
    std::function<void(std::function<void()> call)> keyring_runner;
    std::shared_ptr<ResearchSource> research_service;
    std::shared_ptr<AnalystSource> analyst_service;
    // Automatic network refresh on symbol changes, and the first refresh at the end of
    // construction.
    bool auto_refresh = true;
    // Pages other than the start page are built in idle time after the first paint (off: only
    // when first shown or asked for).
    bool build_pages_when_idle = true;
    // The window is shown as soon as it is built (the process entry): the quote, history, logo
    // and news tasks asked for while it is built and before its first frame is on screen start
    // only after that frame (or after FIRST_FRAME_DISPATCH_HOLD_MAX_MS, should it not paint).
    bool hold_dispatch_until_first_paint = false;

    // Seams (defaults: the production adapters over the application and the desktop).
    std::shared_ptr<MarketDataSource> market_data;
    std::shared_ptr<CompanyLogoSource> logo_source;
    std::shared_ptr<DialogService> dialogs;
    std::shared_ptr<UrlOpener> url_opener;
    std::shared_ptr<AlertSound> alert_sound;
    std::shared_ptr<TrayBackend> tray_backend;
    WindowClocks clocks{};
    WindowTimings timings{};
    Environment environment;
    // The SEC User-Agent of the research client built here and of the official catalyst feeds
    // (default: the configured contact).
    std::optional<std::string> sec_user_agent;
    // The application icon when the caller has read it already (the process entry gives the
    // toolkit application one before the window exists); none: read here.
    std::optional<QIcon> application_icon;
    // Told the name of each construction step as it ends (tests prove the order with it).
    std::function<void(std::string_view step)> on_step;
    // Writes the held settings to settings.json (default: the application's persist_settings);
    // tests make it fail as a full disk would.
    std::function<void(application::KelvoroApplication&)> settings_writer;
};

class KelvoroWindow final : public QObject, public application::RuntimeView {
public:
    explicit KelvoroWindow(KelvoroWindowOptions options = {});
    ~KelvoroWindow() override;
    KelvoroWindow(const KelvoroWindow&) = delete;
    KelvoroWindow& operator=(const KelvoroWindow&) = delete;

    std::string current_symbol() const { return _context.current_symbol(); }
    // A copy of the timing record.
    std::map<std::string, std::optional<double>> performance_diagnostics() const;

    void show();
    void exit_application();
    // Shows the window (also when it waits in the tray), raises and activates it: what a later
    // start on the same data folder asks for.
    void bring_to_front();
    // Makes a symbol active. A text from one of the search sources is first resolved in the
    // local instrument store (a unique match carries its identity); any other text carries
    // none. With a destination the page stack shows that page after the change has run.
    // Returns the controller's state; an invalid symbol throws and changes nothing.
    application::ActiveSymbolState set_active_symbol(const QString& symbol, std::string_view source,
                                                     std::optional<int> destination = std::nullopt);
    application::ActiveSymbolState set_active_symbol(const instruments::InstrumentMatch& match,
                                                     std::string_view source,
                                                     std::optional<int> destination = std::nullopt);

    RuntimeMainWindow* qt_window() const { return _qt_window.get(); }
    // Waits up to `timeout_ms` for the private quote pool's running task; true when none runs.
    bool wait_for_quote_pool(int timeout_ms);

    // ---- Pages: each is built when first asked for. ----
    MarketPage& market_page();
    LiveTraderPage& live_trader_page();
    ResearchPage& research_page();
    WatchlistsPage& watchlists_page();
    ScannerPage& scanner_page();
    AlertsPage& alerts_page();
    NotesPage& notes_page();
    ExportsPage& exports_page();
    SettingsPage& settings_page();
    // The page at `index`, built now when it was not.
    QWidget* page(int index);
    bool page_built(int index) const { return _pages.at(static_cast<std::size_t>(index)) != nullptr; }

    WorkstationShell& shell() const { return *_shell; }
    SymbolSearchBox& search_box() const { return *_search_box; }
    QuotePipeline& quote_pipeline() const { return *_quote_pipeline; }
    HistoryPipeline& history_pipeline() const { return *_history_pipeline; }
    CompanyLogoPipeline& logo_pipeline() const { return *_logo_pipeline; }
    NewsPipeline& news_pipeline() const { return *_news_pipeline; }
    WindowContext& context() { return _context; }
    const KelvoroWindowOptions& options() const { return _options; }

    const std::shared_ptr<application::KelvoroApplication>& app() const { return _context.app; }
    application::ActiveSymbolController& active_symbol() const { return *_active_symbol; }
    application::RecentSymbols& recent_symbols() const { return *_recent_symbols; }
    instruments::InstrumentResolver& local_instrument_search() const { return *_local_instrument_search; }
    watchlists::WatchlistStore& watchlist_store() const { return *_watchlist_store; }
    notes::NoteStore& note_store() const { return *_note_store; }
    application::RuntimeCoordinator* runtime() const { return _runtime.get(); }
    SystemTrayController* tray_controller() const { return _tray_controller.get(); }
    QTimer* live_refresh_timer() const { return _live_refresh_timer; }
    const std::vector<QPointer<QShortcut>>& shortcuts() const { return _shortcuts; }
    SymbolSnapshotCache& symbol_snapshot_cache() { return _symbol_snapshot_cache; }
    int settings_writes() const { return _settings_writes; }
    // True while a change made through replace_settings_soon waits for its write.
    bool settings_write_pending() const { return _settings_write_pending; }
    QTimer* settings_save_timer() const { return _settings_save_timer; }
    // The reason the last settings write failed; none once a write has succeeded again.
    const std::optional<std::string>& settings_write_failure() const { return _settings_write_failure; }
    bool shutdown_complete() const { return _shutdown_complete; }
    const std::string& effective_theme() const { return _context.effective_theme; }
    const std::optional<presentation::QuoteView>& quote_view() const { return _quote_view; }
    const std::vector<catalysts::CorrelatedEvent>& official_catalyst_events() const {
        return _official_catalyst_events;
    }
    const std::string& last_quote_provider_id() const { return _last_quote_provider_id; }
    // The diagnostic mode names the provider of the quote it paints itself.
    void _set_last_quote_provider_id(std::string provider_id) { _last_quote_provider_id = std::move(provider_id); }
    std::string _fabric_provider_name(const std::string& provider_id) const;
    void _configure_live_refresh_timer();
    void set_catalyst_dispatch_started(core::MonotonicTime at) { _catalyst_dispatch_started = at; }
    bool catalyst_dispatch_pending() const { return _catalyst_dispatch_started.has_value(); }

    // ---- Handlers (slots). ----
    void _on_refresh();
    // Research refresh on the Research page, when it is built.
    void _on_research_refresh();
    void _on_surface_changed(int index);
    void _apply_theme(const QString& theme, std::optional<theme::ColorScheme> system_scheme = std::nullopt,
                      bool persist = true);
    void _on_system_color_scheme_changed(theme::ColorScheme scheme);
    void _update_market_status();
    void _focus_symbol_search();
    void _exit_application();
    void _on_application_about_to_quit();
    bool _intercept_window_close();
    void _shutdown_runtime();
    void _persist_ui_state();
    // Writes settings.json now when a change made through replace_settings_soon waits for it.
    void _save_pending_settings();
    void _on_live_refresh_tick();
    void _open_catalyst_item(QListWidgetItem* item);
    void _render_catalyst_news();
    // The Market page's Analyst Availability text, from the stored keys and the analyst result.
    void _refresh_analyst_availability();
    // Reads the analyst providers' keys off the GUI thread, then refreshes the text.
    void _read_analyst_keys();

    // ---- Watchlists (window_watchlists.cpp). ----
    // The Market page's "+ Watchlist".
    void _on_add_active_symbol_to_watchlist();
    // Every surface that shows the watchlists, from the store: the Watchlists page when built,
    // then the Market page's related list and mark, the ribbon and the live subscriptions.
    void _refresh_watchlists();

    // ---- Symbol presentation (window_symbol.cpp). ----
    // The symbol's local paint, from the in-memory cache or the store. The bars become
    // _context.current_bars; the snapshot returned carries none.
    application::LocalSymbolSnapshot _load_local_symbol_snapshot(const std::string& symbol);
    // How a painted quote is written to the in-memory cache: with a copy of the shown bars, or,
    // when the shown bars were just taken from the symbol's entry, with the bars it holds.
    enum class CachedBars { shown, held };
    void _apply_quote_success(const models::QuoteSnapshot& quote, bool from_cache = false,
                              std::optional<core::UtcTime> cached_at = std::nullopt,
                              CachedBars cached_bars = CachedBars::shown);
    void _apply_history_presentation(const std::vector<models::OhlcvBar>& bars, const std::string& provider_name,
                                     bool from_cache = false);

    // ---- The runtime coordinator's view (window_runtime.cpp). ----
    void runtime_stream_status(const std::optional<streaming::StreamStatus>& status,
                               const std::string& display_text) override;
    void runtime_live_state(const application::LiveSymbolState& state) override;
    void runtime_ticker_state(const application::LiveStates& states,
                              const streaming::TickerSubscriptionPlan& plan) override;
    void runtime_scanner_hits(const std::vector<scanner::ScanHit>& hits) override;
    void runtime_alert_notification(const alerts::AlertNotification& notification) override;
    void set_catalyst_events(const std::vector<catalysts::CorrelatedEvent>& events) override;

    // ---- Ribbon and scanner (window_live.cpp). ----
    TickerRibbon& ticker_ribbon() const { return *_ticker_ribbon; }
    const std::vector<scanner::ScannerRow>& scanner_rows() const { return _scanner_rows; }
    void _refresh_ticker_ribbon();
    void _render_ticker_ribbon(const application::LiveStates& states, const streaming::TickerSubscriptionPlan& plan);
    void _on_ticker_position_changed(const std::string& position);
    void _open_live_symbol(const QString& symbol);
    void _refresh_scanner_latest_row(const models::QuoteSnapshot& quote);
    // Runs the pending ribbon and scanner render now (the coalescing timer's work).
    void flush_live_render();
    bool live_render_pending() const { return _live_render_scheduled; }

private:
    // ---- Composition steps. ----
    void _step(std::string_view name);
    // Starts the work held back for the first frame (once; later calls do nothing).
    void _release_dispatch_hold();
    void _build_pipelines();
    QWidget* _build_root_ui();
    void _restore_state();
    void _wire_events();
    void _configure_shortcuts();
    void _configure_system_theme_updates();
    void _configure_system_tray();
    void _build_runtime();
    void _schedule_idle_page_builds();
    std::unique_ptr<streaming::StreamTransport>
    _production_transport(std::string_view stream_provider, const security::ProviderCredentials& credentials);
    std::vector<std::string> _watchlist_symbols() const;
    // The id that names the chosen watchlist: the Watchlists page's field, or the saved setting
    // while that page is not built.
    std::string _watchlist_selected_id() const;
    // After the Watchlists page redrew itself from the store.
    void _on_watchlists_changed();
    // The related list and the "+ Watchlist" mark, for the lists and the active symbol as they are.
    void _present_watchlist_context();
    // A write of watchlists.json failed after the store changed its memory.
    void _report_watchlist_write_failure(const std::exception& error);
    // What the watchlist store found wrong with watchlists.json at start, in a box: once, after
    // the window is first shown.
    void _tell_watchlist_load_notice();
    std::optional<theme::ColorScheme> _qt_system_color_scheme() const;
    void _replace_settings(const std::function<void(configuration::AppSettings&)>& change, bool persist = true);
    void _replace_settings_soon(const std::function<void(configuration::AppSettings&)>& change);
    void _write_settings();
    // The settings write failure (or its end) on the Settings page's status line, when it exists.
    void _show_settings_write_state(bool recovered);
    // A write of the held settings failed: kept as the reason the Settings page shows.
    void _settings_write_failed(const std::exception& error);
    void _show_page(int index);
    double _ms_since_start() const;
    void _write_performance_output();

    // ---- Provider selection, key changes and local data (window_settings.cpp). ----
    void _on_credential_state_changed(const std::string& provider_id, bool configured);
    void _on_provider_mode_changed(int index);
    void _on_provider_changed(const std::string& provider_id);
    void _sync_market_provider_mode(int index);
    void _on_data_providers_dialog_created(DataProvidersDialog& dialog);
    void _on_delete_local_data();
    // Stops every writer of the data folder and lets the running tasks finish (bounded).
    void _stop_local_writers();
    void _reload_after_incomplete_deletion();

    // ---- Pages. ----
    // Builds page `index` into its slot and renders the held records into it.
    QWidget* _ensure_page(int index);
    template <class Page>
    Page* _built(PageId id) const;
    void _render_into_new_page(int index);

    // ---- Symbol change and presentation (window_symbol.cpp). ----
    void _on_active_symbol_changed(const application::ActiveSymbolState& state);
    void _clear_symbol_bound_surfaces(const std::string& symbol);
    void _present_quote(presentation::QuoteView view);
    void _present_history(presentation::HistoryView view);
    void _present_company(const QString& text);
    // The identity lines of the Market page, the footer and the Research header.
    void _present_identity(const application::LocalCompanyIdentity& identity);
    void _present_metrics(const QString& text);
    void _present_status(const QString& text);
    void _present_logo(const LogoPicture& picture);
    void _present_chart();
    void _present_catalysts(const CatalystListing& listing);
    void _apply_bars_to_charts(const std::vector<models::OhlcvBar>& bars);
    void _set_chart_empty_state(const QString& message);
    void _on_quote_finished(const QuoteReport& report, bool timed_out);
    // The Details line's record of the active symbol: one figure, or the report's request.
    void _note_provider_detail(const std::string& key, double ms);
    void _note_quote_request_details(const QuoteReport& report);
    void _on_quote_deadline(const application::SymbolRequest& request);
    // A failed quote or history refresh of the active symbol, told with its reason.
    void _report_quote_failure(const QuoteReport& report);
    void _report_history_failure(const HistoryOutcome& outcome);
    // The footer banner follows the connectivity state: shown while offline, hidden by the
    // first request that reaches the network again (only when it was this that showed it).
    void _refresh_connectivity_banner();
    bool _offline() const;
    void _on_history_outcome(const HistoryOutcome& outcome);
    void _record_fresh_completion_if_done();

    // ---- Live surfaces (window_live.cpp). ----
    void _build_ticker_ribbon();
    void _schedule_live_render();
    void _on_first_paint_for_live_render();
    void _merge_ticker_scanner_rows(const application::LiveStates& states,
                                    const streaming::TickerSubscriptionPlan& plan);
    std::string _ticker_company(const std::string& symbol);
    void _drop_ticker_companies_if_changed();
    void _show_live_market_status();
    void _show_scanner_rows();
    void _reset_live_surfaces(const std::string& symbol);
    // When the shown quote was received, when it is of `symbol`.
    std::optional<core::UtcTime> _shown_quote_received_at(const std::string& symbol) const;
    void _render_live_pages_into_new_page(int index);

    // ---- Collaborators, declared in destruction-safe order (see the header comment). ----
    KelvoroWindowOptions _options;
    WindowContext _context;
    Environment _environment;
    std::shared_ptr<GuiThreadWatch> _gui_thread_watch;
    std::shared_ptr<AlertSound> _alert_sound;
    std::shared_ptr<TrayBackend> _tray_backend;
    std::unique_ptr<application::ActiveSymbolController> _active_symbol;
    std::unique_ptr<application::RecentSymbols> _recent_symbols;
    std::unique_ptr<watchlists::WatchlistStore> _watchlist_store;
    std::unique_ptr<notes::NoteStore> _note_store;
    std::unique_ptr<instruments::InstrumentResolver> _local_instrument_search;
    providers::ProviderPtr _provider;
    streaming::StreamTransportFactory _runtime_transport_factory;
    core::ScheduleFn _runtime_schedule;
    core::PostFn _runtime_post;

    // The pipelines report to the window and the pages; they go after the widgets (declared
    // before them), and their pools wait for a running task while everything it borrows lives.
    std::unique_ptr<QuotePipeline> _quote_pipeline;
    std::unique_ptr<HistoryPipeline> _history_pipeline;
    std::unique_ptr<CompanyLogoPipeline> _logo_pipeline;
    std::unique_ptr<NewsPipeline> _news_pipeline;

    // The top-level window owns every widget below. Declared after the sources and the
    // application, so it goes before them, also when construction fails part-way.
    std::unique_ptr<RuntimeMainWindow> _qt_window;
    QPointer<QCoreApplication> _qt_application;
    WorkstationShell* _shell = nullptr;
    SymbolSearchBox* _search_box = nullptr;
    std::array<QWidget*, PAGE_COUNT> _pages{};
    std::unique_ptr<adapters::RuntimeBridge> _runtime_bridge;
    std::unique_ptr<SystemTrayController> _tray_controller;
    // Built late in construction; absent before (every call site skips it then). Declared after
    // the top-level window so it goes first, also when construction fails part-way: its
    // shutdown still reports to the view, whose controls must be alive then.
    std::unique_ptr<application::RuntimeCoordinator> _runtime;
    std::function<void()> _unsubscribe_credentials;

    // ---- State. ----
    bool _shutdown_complete = false;
    // Set by a complete local-data deletion: the exit that follows writes no settings.
    bool _local_data_deleted = false;
    // Set once Delete Local Data was confirmed: nothing writes settings.json again in this run.
    bool _local_writers_stopped = false;
    // settings.json writes made by the window (tests prove what construction and restoring save).
    int _settings_writes = 0;
    bool _settings_write_pending = false;
    // Set while settings.json lacks what the window holds because a write failed (a full disk, an
    // unwritable folder): the held record stays, the Settings page says why, and the next change
    // and the exit write it again.
    std::optional<std::string> _settings_write_failure;
    QTimer* _settings_save_timer = nullptr;
    std::string _last_quote_provider_id;
    core::MonotonicTime _startup_began{};
    std::optional<core::MonotonicTime> _fresh_cycle_began;
    SymbolSnapshotCache _symbol_snapshot_cache;

    // The records the pages render, the newest of each; a page built late renders them.
    std::optional<presentation::QuoteView> _quote_view;
    std::optional<presentation::HistoryView> _history_view;
    std::optional<presentation::IdentityView> _identity_view;
    // How the shown quote was painted, so a repaint with new bars keeps it.
    bool _quote_from_cache = false;
    std::optional<core::UtcTime> _quote_cached_at;
    std::optional<QString> _company_line;
    std::optional<QString> _metrics_line;
    std::optional<QString> _status_line;
    bool _connectivity_banner_shown = false;
    // The Alerts page's provider line after a failed quote, with the symbol it is about.
    std::optional<std::pair<std::string, QString>> _provider_state_line;
    std::optional<LogoPicture> _logo_picture;
    kelvoro::charts::ChartData _chart_data;
    QString _chart_message;
    QString _market_status_text = QStringLiteral("MARKET CLOSED");
    QString _market_status_state = QStringLiteral("CLOSED");
    std::optional<CatalystListing> _catalyst_listing;
    std::optional<QString> _analyst_availability_text;
    // Whether the Finnhub and Alpha Vantage keys are stored, from the last read; none while it runs.
    std::optional<std::pair<bool, bool>> _analyst_keys;
    std::uint64_t _analyst_keys_read = 0;
    // True from a symbol change until a quote is presented: the Alerts context reads the
    // symbol's context text rather than the quote's (a page built late shows the same).
    bool _alert_context_follows_symbol = false;
    // The watchlist id field's text as restored; it names the chosen list until the Watchlists
    // page (which starts with it) is built.
    std::string _restored_watchlist_id;
    std::optional<std::vector<std::string>> _related_watchlist_lines;
    std::optional<presentation::WatchlistMark> _watchlist_mark;
    std::vector<catalysts::CorrelatedEvent> _official_catalyst_events;
    std::optional<core::MonotonicTime> _catalyst_dispatch_started;

    // Live surfaces: the ribbon (a widget of the shell), the latest pushes waiting for the
    // coalesced render, the scanner's merged rows and hits, and what a page built late shows.
    TickerRibbon* _ticker_ribbon = nullptr;
    core::ScheduleFn _live_render_schedule;
    application::LiveStates _pending_states;
    streaming::TickerSubscriptionPlan _pending_plan;
    bool _ticker_dirty = false;
    bool _hits_dirty = false;
    bool _live_render_scheduled = false;
    // The window's own schedule holds the render back until the first paint (see
    // _schedule_live_render); set while one waits for it.
    bool _live_render_after_first_paint = false;
    bool _first_painted = false;
    // The search preparation waits for the first frame with the rest of the held work.
    bool _search_preparation_held = false;
    bool _watchlist_notice_told = false;
    std::unique_ptr<BackingStorePrefault> _backing_store_prefault;
    std::vector<scanner::ScannerRow> _scanner_rows;
    std::vector<scanner::ScanHit> _scanner_hits;
    // Set once the live pages have rendered a push: a page built later renders what they hold,
    // also when that is empty (its start texts say that nothing came yet).
    bool _scanner_hits_rendered = false;
    bool _scanner_rows_rendered = false;
    presentation::ScanHitsBySymbol _scanner_rule_hits;
    // Local search results by symbol (empty: none found), kept while the store's instrument rows
    // token reads as it did when they were searched.
    std::unordered_map<std::string, std::string> _ticker_companies;
    std::optional<std::string> _ticker_companies_token;
    // The active symbol's halt status as the live runtime last reported it.
    std::optional<std::string> _active_halt_status;
    std::optional<application::LiveSymbolState> _live_state;
    QString _stream_display_text;
    QString _scanner_detail_text;
    // The daily bars' opens: only the live chart draws candles.
    std::vector<double> _chart_opens;

    // ---- Timers. ----
    QPointer<QTimer> _live_refresh_timer;
    std::vector<QPointer<QShortcut>> _shortcuts;
};

template <class Page>
Page* KelvoroWindow::_built(PageId id) const {
    // Instantiated only where the page's own header is included.
    return static_cast<Page*>(_pages.at(static_cast<std::size_t>(page_index(id))));
}

// The factory the process entry and the diagnostic mode use.
std::unique_ptr<KelvoroWindow> build_window(KelvoroWindowOptions options = {});

} // namespace kelvoro::ui
