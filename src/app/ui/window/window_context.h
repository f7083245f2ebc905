#pragma once
// What every page and pipeline shares, given to each by reference: the application, the active
// symbol and the local stores, the seams, the clocks and timings, the timing record, the settings
// writer, and the few window actions a page may ask for (show a page, make a symbol active, open
// a catalyst). The window fills it step by step during construction and outlives every user.
//
// Threads: GUI thread only.
#include "app/application/active_symbol.h"
#include "app/application/kelvoro_application.h"
#include "app/application/recent_symbols.h"
#include "app/configuration/settings.h"
#include "app/instruments/resolver.h"
#include "app/market_data/router.h"
#include "app/notes/note_store.h"
#include "app/research/analyst/analyst_records.h"
#include "app/ui/seams.h"
#include "app/ui/tasks/dispatch_hold.h"
#include "app/watchlists/watchlist_store.h"

#include <QString>

#include <chrono>
#include <vector>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::ui {

inline constexpr int PAGE_COUNT = 9;

// The pages in rail order.
enum class PageId { market, live_trader, research, watchlists, scanner, alerts, notes, exports, settings };

inline constexpr int page_index(PageId page) { return static_cast<int>(page); }

struct WindowContext {
    std::shared_ptr<application::KelvoroApplication> app;
    application::ActiveSymbolController* active_symbol = nullptr;
    application::RecentSymbols* recent_symbols = nullptr;
    watchlists::WatchlistStore* watchlist_store = nullptr;
    notes::NoteStore* note_store = nullptr;
    instruments::InstrumentResolver* local_instrument_search = nullptr;

    std::shared_ptr<MarketDataSource> market_data;
    std::shared_ptr<CompanyLogoSource> logo_source;
    std::shared_ptr<ResearchSource> research_service;
    std::shared_ptr<AnalystSource> analyst_service;
    std::shared_ptr<DialogService> dialogs;
    std::shared_ptr<UrlOpener> url_opener;

    WindowClocks clocks{};
    WindowTimings timings{};
    // Automatic network refresh on symbol changes.
    bool auto_network_refresh = true;
    // Every pipeline hands its tasks to the pools through this: held while the first frame is
    // made (when the window is built to be shown at once), then released.
    DispatchHold dispatch_hold;
    // Set once Delete Local Data was confirmed: the local stores write nothing again in this run,
    // and the pages and pipelines dispatch no work that would write under the data folder.
    bool local_writes_stopped = false;
    // "dark" or "light", as applied.
    std::string effective_theme = "dark";

    // What the window holds of the active symbol: the quote and the bars on screen and the
    // selected history window in days.
    std::optional<models::QuoteSnapshot> current_quote;
    std::vector<models::OhlcvBar> current_bars;
    int market_days = 30;

    // The Market page's Details line: the router's record of the active symbol's latest quote
    // request and that symbol's own figures (local_sqlite_snapshot_ms, cached_render_ms,
    // quote_latency_ms, history_refresh_latency_ms); both begin anew with every symbol change.
    market_data::RouterDiagnostic provider_details_record;
    std::map<std::string, double> provider_details_timings;

    // The timing record: numbers (milliseconds, counts) and texts.
    std::map<std::string, std::optional<double>> timings_record;
    std::map<std::string, std::string> timing_texts;
    void record_timing(const std::string& name, double value) { timings_record[name] = value; }
    double ms_since(core::MonotonicTime from) const {
        return std::chrono::duration<double, std::milli>(clocks.monotonic->now() - from).count();
    }

    // Runs a credential-store call off the GUI thread: a Secret Service that must unlock its
    // keyring holds the call for as long as its prompt stays open. The call reports through the
    // window's post function. Unset: such calls run in place.
    std::function<void(std::function<void()> call)> run_keyring_call;
    // Whether each provider has a key stored, read through run_keyring_call and answered on the
    // GUI thread (a failing read counts as none stored); never when the window is gone first.
    std::function<void(std::vector<std::string> provider_ids,
                       std::function<void(const std::map<std::string, bool>& stored)> answer)>
        read_stored_keys;

    // Window actions.
    std::function<void(const std::function<void(configuration::AppSettings&)>& change, bool persist)>
        replace_settings;
    // The change at once in memory, settings.json a moment later (timings.settings_save_delay_ms)
    // in one write for every such change made meanwhile, and at shutdown at the latest: for changes
    // as frequent as symbol switches, which must not wait for a file to reach the disk.
    std::function<void(const std::function<void(configuration::AppSettings&)>& change)> replace_settings_soon;
    std::function<void(int index)> show_page;
    std::function<void(const QString& symbol, std::string_view source)> set_active_symbol;
    std::function<void(const std::optional<QString>& link, const QString& symbol)> open_catalyst;
    std::function<std::map<std::string, std::optional<double>>()> performance_diagnostics;
    // Re-renders the ticker ribbon from the watchlists and the live states (unset until the
    // ribbon exists).
    std::function<void()> refresh_ticker_ribbon;

    // Research and exports, shared by the Research, Exports and Market pages so that a page built
    // late shows what an early one would.
    // The analyst result on display (the Market page's availability text follows it).
    std::optional<research::analyst::AnalystResult> current_analyst_result;
    // The Exports page's history lines, newest first (empty: its placeholder) and result line.
    std::vector<QString> export_history;
    QString export_result_text = QStringLiteral("No exports yet. Refresh a symbol first.");
    // The index of the page on screen (-1 before the shell exists).
    std::function<int()> current_page;
    // The Market page's status line and company line.
    std::function<void(const QString& text)> present_status;
    std::function<void(const QString& text)> present_market_company;
    // Recomputes the Market page's Analyst Availability text.
    std::function<void()> refresh_analyst_availability;
    // The export history or result line changed: the Exports page shows them again.
    std::function<void()> exports_changed;
    // The research CSV export, asked for by the Exports page.
    std::function<void()> export_research;

    void add_export_history(const QString& line) {
        export_history.insert(export_history.begin(), line);
        if (exports_changed)
            exports_changed();
    }
    void set_export_result(const QString& text) {
        export_result_text = text;
        if (exports_changed)
            exports_changed();
    }

    std::string current_symbol() const { return active_symbol ? active_symbol->symbol() : std::string(); }
};

} // namespace kelvoro::ui
