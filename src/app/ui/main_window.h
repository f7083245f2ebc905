#pragma once
// KelvoroWindow: the controller of the main window and the composition root of the user
// interface. A plain QObject, not a widget: it owns the top-level window, the application
// object, the stores of watchlists and notes, the local instrument search, the research and
// analyst sources, every timer of the window and the controls several pages share.
//
// Construction runs a fixed sequence (main_window.cpp); the root layout, navigation and wiring
// live in window_layout.cpp, the pages' skeletons in window_pages.cpp, close, exit and shutdown
// in window_lifecycle.cpp, the theme in window_theme.cpp.
//
// Destruction order: members are destroyed in reverse declaration order. `app` is declared first
// so it outlives everything that borrows it (stores, sources, widgets that show its data); the
// top-level window (all widgets) goes before the sources and the application.
//
// Threads: everything here runs on the GUI thread. Work on other threads reaches the window only
// through task signals or the bridge's post function.
#include "app/adapters/runtime_bridge.h"
#include "app/application/active_symbol.h"
#include "app/application/kelvoro_application.h"
#include "app/application/recent_symbols.h"
#include "app/application/runtime_coordinator.h"
#include "app/catalysts/correlator.h"
#include "app/configuration/settings.h"
#include "app/instruments/resolver.h"
#include "app/notes/note_store.h"
#include "app/ui/production_seams.h"
#include "app/ui/seams.h"
#include "app/ui/symbol_snapshot_cache.h"
#include "app/ui/system_tray.h"
#include "app/ui/theme.h"
#include "app/watchlists/watchlist_store.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <set>
#include <tuple>
#include <variant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCloseEvent;
class QComboBox;
class QCompleter;
class QDoubleSpinBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QShortcut;
class QSpinBox;
class QStringListModel;
class QTableWidget;
class QTabWidget;
class QThreadPool;
class QVBoxLayout;

namespace kelvoro::ui {

// The background tasks and their reports (tasks/background_tasks.h).
class _InstrumentDiscoveryTask;
class _CompanyLogoTask;
class _NewsTask;
struct NewsReport;
namespace charts {
class MiniLineChart;
}
class _QuoteRefreshTask;
class _HistoryRefreshTask;
struct QuoteReport;
struct HistoryReport;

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
inline constexpr int MIN_WINDOW_HEIGHT = 700;
inline constexpr int PAGE_COUNT = 9;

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
    std::shared_ptr<ResearchSource> research_service;
    std::shared_ptr<AnalystSource> analyst_service;
    // Automatic network refresh on symbol changes, and the first refresh at the end of
    // construction.
    bool auto_refresh = true;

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
    // Told the name of each construction step as it ends (tests prove the order with it).
    std::function<void(std::string_view step)> on_step;
};

// One page of the stack.
struct PageSpec {
    std::string_view title;
    std::string_view letter;
    std::string_view start_id;
};
extern const std::array<PageSpec, PAGE_COUNT> PAGES;

// A QObject without signals of its own: it is the context of every connection and timer, so
// pending callbacks die with it. It is the runtime coordinator's view.
class KelvoroWindow final : public QObject, public application::RuntimeView {
public:
    explicit KelvoroWindow(KelvoroWindowOptions options = {});
    ~KelvoroWindow() override;
    KelvoroWindow(const KelvoroWindow&) = delete;
    KelvoroWindow& operator=(const KelvoroWindow&) = delete;

    std::string current_symbol() const { return active_symbol->symbol(); }
    // A copy of the timing record.
    std::map<std::string, std::optional<double>> performance_diagnostics() const;

    void show();
    void exit_application();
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

    // ---- Handlers (slots). Those of pages that are not built yet do nothing. ----
    void _on_refresh();
    void _on_research_refresh();
    void _on_surface_changed(int index);
    void _apply_theme(const QString& theme, std::optional<theme::ColorScheme> system_scheme = std::nullopt,
                      bool persist = true);
    void _on_system_color_scheme_changed(theme::ColorScheme scheme);
    void _update_market_status();
    void _style_market_status(QLabel* label, const QString& state);
    void _focus_symbol_search();
    void _exit_application();
    void _on_application_about_to_quit();
    bool _intercept_window_close();
    void _shutdown_runtime();
    void _persist_ui_state();

    // ---- The runtime coordinator's view (window_runtime.cpp). ----
    void runtime_stream_status(const std::optional<streaming::StreamStatus>& status,
                               const std::string& display_text) override;
    void runtime_live_state(const application::LiveSymbolState& state) override;
    void runtime_ticker_state(const application::LiveStates& states,
                              const streaming::TickerSubscriptionPlan& plan) override;
    void runtime_scanner_hits(const std::vector<scanner::ScanHit>& hits) override;
    void runtime_alert_notification(const alerts::AlertNotification& notification) override;
    void set_catalyst_events(const std::vector<catalysts::CorrelatedEvent>& events) override;

    // ---- Collaborators, declared in destruction-safe order (see the header comment). ----
    KelvoroWindowOptions _options;
    std::shared_ptr<application::KelvoroApplication> app;
    Environment _environment;
    std::shared_ptr<GuiThreadWatch> _gui_thread_watch;
    std::shared_ptr<MarketDataSource> market_data;
    std::shared_ptr<CompanyLogoSource> _logo_source;
    std::shared_ptr<ResearchSource> research_service;
    std::shared_ptr<AnalystSource> analyst_service;
    std::shared_ptr<DialogService> _dialogs;
    std::shared_ptr<UrlOpener> _url_opener;
    std::shared_ptr<AlertSound> _alert_sound;
    std::shared_ptr<TrayBackend> _tray_backend;
    std::unique_ptr<application::ActiveSymbolController> active_symbol;
    std::unique_ptr<application::RecentSymbols> recent_symbols;
    std::unique_ptr<watchlists::WatchlistStore> watchlist_store;
    std::unique_ptr<notes::NoteStore> note_store;
    std::unique_ptr<instruments::InstrumentResolver> local_instrument_search;
    providers::ProviderPtr provider;
    streaming::StreamTransportFactory _runtime_transport_factory;
    core::ScheduleFn _runtime_schedule;
    core::PostFn _runtime_post;

    // The top-level window owns every widget below. Declared after the sources and the
    // application, so it goes before them, also when construction fails part-way.
    std::unique_ptr<RuntimeMainWindow> _qt_window;
    QPointer<QCoreApplication> _qt_application;
    std::unique_ptr<adapters::RuntimeBridge> _runtime_bridge;
    std::unique_ptr<SystemTrayController> _tray_controller;
    // Built late in construction; absent before (every call site skips it then). Declared after
    // the top-level window so it goes first, also when construction fails part-way: its
    // shutdown still reports to the view, whose controls must be alive then.
    std::unique_ptr<application::RuntimeCoordinator> runtime;
    std::function<void()> _unsubscribe_credentials;

    // ---- State. ----
    bool _shutdown_complete = false;
    bool _auto_network_refresh = true;
    // Set by a complete local-data deletion: the exit that follows writes no settings.
    bool _local_data_deleted = false;
    // settings.json writes made by the window (tests prove what construction and restoring save).
    int _settings_writes = 0;
    std::string _effective_theme = std::string(theme::DARK);
    std::string _last_quote_provider_id;
    std::string _sec_status_message = "SEC research waiting for the Research surface.";
    std::string _analyst_status_message = "Analyst data waiting for the Research surface.";
    std::string _news_status_message = "Provider news has not been checked yet.";
    std::string _ticker_watchlist_title = "My Watchlist";
    std::vector<std::string> _ticker_watchlist_symbols;
    std::string _active_note_category = "Research Notes";
    std::optional<std::string> _selected_note_id;
    bool _note_editor_dirty = false;
    bool _loading_note_editor = false;
    bool _research_dirty = true;
    bool _scheduled_research_force = false;
    std::int64_t _market_range_revision = 0;
    std::int64_t _instrument_discovery_generation = 0;
    core::MonotonicTime _startup_began{};
    std::map<std::string, std::optional<double>> _performance_timings;
    // A search hit under its display text, or a recent symbol under itself.
    std::map<QString, std::variant<instruments::InstrumentMatch, QString>> _search_display_to_instrument;

    // ---- Timers. ----
    QTimer _research_debounce_timer; // no parent: lives as long as the controller
    QPointer<QTimer> _quote_coalesce_timer;
    QPointer<QTimer> live_refresh_timer;
    std::vector<QPointer<QShortcut>> _shortcuts;

    // ---- Shared controls (Settings and providers). ----
    QWidget* _unplaced = nullptr; // hidden holder of controls no page has placed
    QComboBox* provider_combo = nullptr;
    QPushButton* data_providers_btn = nullptr;
    QLabel* congress_configuration_text = nullptr;
    QComboBox* theme_combo = nullptr;
    QComboBox* company_update_schedule_combo = nullptr;
    QComboBox* logo_refresh_schedule_combo = nullptr;
    QPushButton* update_company_database_btn = nullptr;
    QPushButton* refresh_company_logos_btn = nullptr;
    QPushButton* check_local_database_btn = nullptr;
    QPushButton* export_preferences_btn = nullptr;
    QPushButton* import_preferences_btn = nullptr;
    QPushButton* clear_recent_symbols_btn = nullptr;
    QLabel* company_database_status_text = nullptr;
    QLabel* database_health_text = nullptr;
    QComboBox* refresh_interval_combo = nullptr;
    QComboBox* ticker_position_combo = nullptr;
    // Market, chart and exports.
    QLineEdit* market_symbol_input = nullptr;
    QSpinBox* market_days_input = nullptr;
    QLabel* result_text = nullptr;
    QLabel* price_text = nullptr;
    QLabel* metrics_text = nullptr;
    QLabel* provider_diagnostics_text = nullptr;
    QPushButton* provider_details_btn = nullptr;
    QLabel* market_status_text = nullptr;
    QLabel* live_market_status_text = nullptr;
    QLabel* last_updated_text = nullptr;
    QLabel* market_company_text = nullptr;
    QLabel* market_change_text = nullptr;
    QLabel* extended_hours_text = nullptr;
    QLabel* market_range_text = nullptr;
    QLabel* market_volume_text = nullptr;
    QLabel* market_cap_text = nullptr;
    // The hero's body, laid out in one row or two by the window's width ("heroRows").
    QWidget* market_hero_body = nullptr;
    QLabel* market_performance_text = nullptr;
    QLabel* market_overview_text = nullptr;
    // The Market page's price chart.
    charts::MiniLineChart* chart = nullptr;
    QTableWidget* bars_table = nullptr;
    QListWidget* insight_list = nullptr;
    QListWidget* alert_list = nullptr;
    QLabel* comparison_result = nullptr;
    QLabel* export_result = nullptr;
    // Live Trader.
    QLabel* live_symbol_text = nullptr;
    QLabel* live_price_text = nullptr;
    QLabel* live_bid_text = nullptr;
    QLabel* live_ask_text = nullptr;
    QLabel* live_spread_text = nullptr;
    QLabel* live_trade_time_text = nullptr;
    QLabel* live_last_update_text = nullptr;
    QLabel* live_change_text = nullptr;
    QLabel* live_provider_text = nullptr;
    QLabel* live_stream_status_text = nullptr;
    QLabel* live_indicators_text = nullptr;
    QComboBox* live_candle_interval = nullptr;
    QDoubleSpinBox* risk_entry_input = nullptr;
    QDoubleSpinBox* risk_stop_input = nullptr;
    QDoubleSpinBox* risk_max_input = nullptr;
    QLabel* risk_result_text = nullptr;
    // Shell and Research header.
    QLineEdit* active_symbol_input = nullptr;
    QLabel* shell_company_text = nullptr;
    QLabel* shell_freshness_text = nullptr;
    QLabel* research_status_text = nullptr;
    QLabel* research_symbol_avatar = nullptr;
    QLabel* research_company_text = nullptr;
    QLabel* research_quote_text = nullptr;
    QLabel* research_market_status_text = nullptr;
    QLabel* research_profile_text = nullptr;
    QLabel* research_profile_detail_text = nullptr;
    QLabel* research_about_text = nullptr;
    QLabel* research_key_metrics_text = nullptr;
    QLabel* research_market_metrics_text = nullptr;
    QComboBox* research_period_combo = nullptr;
    // The watchlist id field comes with the Watchlists page.
    QLineEdit* watchlist_id_input = nullptr;

    // ---- Root layout. ----
    QTabWidget* tabs = nullptr;
    QListWidget* navigation = nullptr;
    QVBoxLayout* root_layout = nullptr;
    QFrame* ticker_ribbon = nullptr;
    QHBoxLayout* ticker_ribbon_layout = nullptr;
    QLabel* shell_market_state_text = nullptr;
    QLabel* offline_banner = nullptr;
    QPushButton* global_search_action = nullptr;
    std::vector<QPushButton*> _header_buttons;
    QWidget* market_tab = nullptr;
    QWidget* live_trader_tab = nullptr;
    QWidget* research_tab = nullptr;
    QWidget* watchlists_tab = nullptr;
    QWidget* scanner_tab = nullptr;
    QWidget* alerts_tab = nullptr;
    QWidget* notes_tab = nullptr;
    QWidget* exports_tab = nullptr;
    QWidget* settings_tab = nullptr;
    // The completer of the global search field.
    QStringListModel* _recent_symbol_model = nullptr;
    QCompleter* _recent_symbol_completer = nullptr;

    // ---- Composition steps and layout helpers. ----
    void _step(std::string_view name);
    void _build_shared_controls();
    QComboBox* _build_provider_combo();
    QComboBox* _build_refresh_interval_combo();
    QWidget* _build_root_ui();
    void _place_ticker_ribbon(const std::string& position);
    void _restore_state();
    void _configure_recent_symbol_search();
    void _wire_events();
    void _configure_shortcuts();
    void _configure_system_theme_updates();
    void _configure_system_tray();
    void _configure_live_refresh_timer();
    void _build_runtime();
    std::unique_ptr<streaming::StreamTransport>
    _production_transport(std::string_view stream_provider, const security::ProviderCredentials& credentials);
    std::vector<std::string> _watchlist_symbols() const;
    std::optional<theme::ColorScheme> _qt_system_color_scheme() const;
    QString _workstation_stylesheet(bool dark) const;
    void _replace_settings(const std::function<void(configuration::AppSettings&)>& change, bool persist = true);
    void _show_page(int index);
    void _record_timing(const std::string& name, double ms);
    double _ms_since_start() const;

    std::pair<QFrame*, QVBoxLayout*> _card(const QString& title, const QString& subtitle = QString());
    QFrame* _surface_heading(const QString& title, const QString& subtitle);
    void _configure_table(QTableWidget* table, int rows = 8);
    QScrollArea* _scrollable(QWidget* widget);
    QWidget* _hbox(const std::vector<QWidget*>& widgets);
    static QIcon _navigation_icon(const QString& letter);

    QWidget* _build_market_tab_r4();
    QWidget* _build_live_trader_tab_r4();
    QWidget* _build_research_tab();
    QWidget* _build_watchlist_tab_r4();
    QWidget* _build_scanner_tab();
    QWidget* _build_alert_tab_r4();
    QWidget* _build_notes_tab_r4();
    QWidget* _build_exports_tab_r4();
    QWidget* _build_settings_tab_r4();
    QWidget* _page(QVBoxLayout*& body, int margin_left = 8, int margin_top = 7, int margin_right = 8,
                   int margin_bottom = 8, int spacing = 8);

    // Handlers whose behaviour comes with their pages: connected now, filled by their issues.
    void _on_active_symbol_changed(const application::ActiveSymbolState& state);
    void _on_credential_state_changed(const std::string& provider_id, bool configured);
    void _on_provider_mode_changed(int index);
    void _open_data_providers();
    void _on_update_company_database();
    void _on_refresh_company_logos();
    void _on_company_schedule_changed(int index);
    void _on_check_local_database();
    void _on_export_preferences();
    void _on_import_preferences();
    void _on_clear_recent_symbols();
    void _toggle_provider_details();
    void _on_refresh_interval_changed(int index);
    void _on_ticker_position_changed(int index);
    void _on_live_candle_interval_changed(int index);
    void _on_research_period_changed(int index);
    void _on_global_symbol_submitted();
    void _on_symbol_search_edited(const QString& text);
    void _activate_search_display(const QString& text);
    void _on_live_refresh_tick();
    void _dispatch_coalesced_quote();
    void _start_research_load();
    void _refresh_company_database_status();
    void _refresh_analyst_availability();
    application::LocalSymbolSnapshot _load_local_symbol_snapshot(const std::string& symbol);
    void _request_company_logo(const std::string& symbol, std::optional<std::string> exchange = std::nullopt);
    void _refresh_peer_symbols();
    void _refresh_watchlists_widget();
    void _on_reload_notes();
    void _write_performance_output();

    // ---- Symbol search as you type and the recent symbols (window_search.cpp). ----
    // The strong-hit test: the first hit is an exact or issuer identity match scoring 900 or more.
    static bool _local_search_is_sufficient(const std::vector<instruments::InstrumentMatch>& results);
    void _show_search_matches(const std::vector<instruments::InstrumentMatch>& results);
    void _show_completer_entries(const QStringList& entries);
    void _on_provider_discovery_finished(std::int64_t generation, const std::string& query,
                                         const std::optional<std::vector<instruments::InstrumentMatch>>& results,
                                         const std::exception_ptr& error);
    void _remember_recent_symbol(const std::string& symbol);
    std::map<std::int64_t, std::shared_ptr<_InstrumentDiscoveryTask>> _instrument_discovery_tasks;
    // Local searches run by the search box (tests prove a one-character query costs none).
    std::int64_t _local_search_count = 0;

    // ---- Company logo (window_logo.cpp). ----
    using LogoKey = std::tuple<std::string, std::string, std::string>; // symbol, exchange, theme
    std::string _logo_theme() const;
    void _set_company_logo_placeholder(const std::string& symbol);
    void _on_company_logo_finished(const application::SymbolRequest& request,
                                   const std::optional<company_logos::CompanyLogoAsset>& asset,
                                   const std::exception_ptr& error);
    void _apply_company_logo_asset(const company_logos::CompanyLogoAsset& asset);
    // The Market page's avatar and both attribution labels, made on first use when no page has
    // placed them yet (the pages put them into their layouts).
    void _ensure_logo_widgets();
    std::set<LogoKey> _company_logo_inflight;
    std::map<std::int64_t, std::pair<std::shared_ptr<_CompanyLogoTask>, LogoKey>> _company_logo_tasks;
    std::map<std::int64_t, core::MonotonicTime> _logo_dispatch_started;
    QLabel* market_symbol_avatar = nullptr;
    QLabel* market_logo_attribution = nullptr;
    QLabel* research_logo_attribution = nullptr;

    // ---- Provider news (window_logo.cpp). ----
    void _request_active_news();
    void _on_news_finished(const NewsReport& report);
    std::map<std::int64_t, std::shared_ptr<_NewsTask>> _news_tasks;
    std::vector<models::CatalystEvent> _provider_news_events;

    // ---- Catalyst list (window_catalyst_list.cpp). ----
    // set_catalyst_events (above, a view entry of the runtime coordinator) fills these.
    void _render_catalyst_news();
    void _open_catalyst_item(QListWidgetItem* item);
    // The Live Trader list, made on first use when no page has placed it yet.
    void _ensure_catalyst_list();
    std::vector<catalysts::CorrelatedEvent> _official_catalyst_events;
    std::optional<core::MonotonicTime> _catalyst_dispatch_started;
    QListWidget* catalyst_list = nullptr;
    QListWidget* research_catalyst_list = nullptr;
    QListWidget* research_overview_catalysts = nullptr;

    // ---- Market page (window_market.cpp): symbol change, local snapshot, quote and history
    // pipelines, quote presentation. ----
    QPushButton* market_watchlist_button = nullptr;
    std::map<int, QPushButton*> market_range_buttons;
    QLabel* market_analyst_text = nullptr;
    QListWidget* market_related_list = nullptr;
    // The Research page's two peer lists: made with the shared controls, placed by that page.
    QListWidget* peer_list = nullptr;
    QListWidget* research_overview_peers = nullptr;
    std::optional<models::QuoteSnapshot> current_quote;
    std::vector<models::OhlcvBar> current_bars;
    SymbolSnapshotCache _symbol_snapshot_cache;
    // Quote work, keyed by generation (tasks, dispatch times) or by request id (deadlines,
    // selection times).
    std::map<std::int64_t, std::shared_ptr<_QuoteRefreshTask>> _quote_tasks;
    std::map<std::int64_t, QPointer<QTimer>> _quote_timeout_timers;
    std::map<std::int64_t, core::MonotonicTime> _quote_dispatch_started;
    std::map<std::int64_t, core::MonotonicTime> _quote_selection_started;
    // Requests whose deadline fired: their cancellation report keeps the timeout texts.
    std::set<std::int64_t> _timed_out_quote_requests;
    std::optional<core::MonotonicTime> _pending_quote_selection_at;
    std::optional<core::MonotonicTime> _fresh_cycle_began;
    std::map<std::int64_t, std::shared_ptr<_HistoryRefreshTask>> _history_tasks;
    std::map<std::int64_t, core::MonotonicTime> _history_dispatch_started;
    // The timing record's text entries (dispatch stamps, deadline outcome, winning provider).
    std::map<std::string, std::string> _performance_texts;
    // Declared last of the window's members: destroyed first, waiting for a quote task that is
    // still running while the sources it borrows are alive.
    std::unique_ptr<QThreadPool> _quote_thread_pool;
    bool _quote_pool_is_global = false;

    void _clear_symbol_bound_surfaces(const std::string& symbol);
    void _apply_bars_to_charts(const std::vector<models::OhlcvBar>& bars);
    void _set_chart_empty_state(const QString& message);
    std::vector<charts::MiniLineChart*> _symbol_charts() const;
    void _on_peer_activate(QListWidgetItem* item);
    void _request_active_quote_refresh(std::string_view source = "quote-auto-refresh",
                                       std::optional<core::MonotonicTime> selected_at = std::nullopt);
    void _cancel_stale_quote_tasks();
    void _forget_quote_timer(std::int64_t request_id);
    void _on_active_quote_deadline(const application::SymbolRequest& request);
    void _on_active_quote_finished(const QuoteReport& report);
    QThreadPool* _priority_quote_pool();
    void _record_fresh_completion_if_done();
    void _request_active_history_refresh(bool force = false);
    void _on_active_history_finished(const HistoryReport& report);
    void _apply_history_presentation(const std::vector<models::OhlcvBar>& bars, const std::string& provider_name,
                                     bool from_cache = false);
    void _on_market_range_selected(int days);
    void _apply_quote_success(const models::QuoteSnapshot& quote, bool from_cache = false,
                              std::optional<core::UtcTime> cached_at = std::nullopt);
    std::string _fabric_provider_name(const std::string& provider_id) const;
    void _stop_quote_work_for_shutdown();
    double _ms_since(core::MonotonicTime from) const;
};

// The factory the process entry and the diagnostic mode use.
std::unique_ptr<KelvoroWindow> build_window(KelvoroWindowOptions options = {});

} // namespace kelvoro::ui
