// The active symbol on screen: the symbol change with its network-free first paint, what the
// quote and history pipelines' results mean for the pages (one record each, rendered by every
// page that shows it), the refresh actions and the catalyst listing.
//
// Threads: GUI thread only.
#include "app/charts/chart_payload.h"
#include "app/core/text.h"
#include "app/market_data/market_data_service.h"
#include "app/presentation/failure_texts.h"
#include "app/presentation/time_formats.h"
#include "app/research/routing.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/alerts_page.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/notes_page.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/pages/watchlists_page.h"
#include "app/ui/pages/scanner_page.h"
#include "app/ui/pipelines/history_pipeline.h"
#include "app/ui/pipelines/news_pipeline.h"
#include "app/ui/pipelines/quote_pipeline.h"
#include "app/ui/shell/symbol_search_box.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/tasks/background_tasks.h"
#include "app/ui/window/kelvoro_window.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/widgets/roles.h"

#include <QListWidgetItem>
#include <QTabWidget>

namespace kelvoro::ui {

namespace {

constexpr const char* LOCAL_CACHE_PROVIDER_NAME = "Local SQLite cache";

presentation::IdentityInputs identity_inputs(const application::LocalCompanyIdentity& identity) {
    return {.symbol = identity.symbol,
            .security_name = identity.security_name,
            .exchange = identity.exchange,
            .currency = identity.currency,
            .sector = identity.sector,
            .industry = identity.industry};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Rendering the records into the pages that exist; the records stay for the pages built later.

void KelvoroWindow::_present_quote(presentation::QuoteView view) {
    const bool history_shown = _history_view && _history_view->state == presentation::ViewState::ready;
    // The bars' overview stays when only the quote failed.
    if (view.state != presentation::ViewState::ready && history_shown)
        view.overview.clear();
    _quote_view = std::move(view);
    const presentation::QuoteView& shown = *_quote_view;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_quote(shown);
    if (auto* live = _built<LiveTraderPage>(PageId::live_trader))
        live->show_quote(shown);
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->show_quote(shown);
    if (auto* notes = _built<NotesPage>(PageId::notes))
        notes->show_quote(shown);
    if (auto* watchlists = _built<WatchlistsPage>(PageId::watchlists))
        watchlists->show_quote(shown);
    if (auto* alerts_view = _built<AlertsPage>(PageId::alerts))
        alerts_view->show_quote(shown);
    if (shown.state == presentation::ViewState::ready) {
        // The Alerts context now reads the quote's provider and time.
        _alert_context_follows_symbol = false;
        _present_company(qs(shown.company));
        _present_metrics(qs(shown.metrics));
    } else if (!history_shown) {
        // Key Metrics shows the bars' figures once they are in; until then it speaks of the quote.
        _present_metrics(qs(shown.metrics));
    }
    if (!shown.freshness.empty())
        _shell->set_freshness(qs(shown.freshness));
    if (!shown.footer_identity.empty())
        _shell->set_company(qs(shown.footer_identity));
}

void KelvoroWindow::_present_identity(const application::LocalCompanyIdentity& identity) {
    _identity_view = presentation::identity_view(identity_inputs(identity));
    _present_company(qs(_identity_view->market_company));
    _shell->set_company(qs(_identity_view->shell_company));
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->show_identity(*_identity_view);
}

void KelvoroWindow::_present_history(presentation::HistoryView view) {
    _history_view = std::move(view);
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_history(*_history_view);
    if (_history_view->state == presentation::ViewState::ready)
        _present_metrics(qs(_history_view->metrics));
}

void KelvoroWindow::_present_company(const QString& text) {
    _company_line = text;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_company(text);
}

void KelvoroWindow::_present_metrics(const QString& text) {
    _metrics_line = text;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_metrics(text);
}

void KelvoroWindow::_present_status(const QString& text) {
    _status_line = text;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_status(text);
}

void KelvoroWindow::_present_logo(const LogoPicture& picture) {
    _logo_picture = picture;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_logo(picture);
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->show_logo(picture);
}

void KelvoroWindow::_present_chart() {
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_chart(_chart_data, _chart_message);
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->show_chart(_chart_data, _chart_message);
    if (auto* scanner_page = _built<ScannerPage>(PageId::scanner))
        scanner_page->show_chart(_chart_data, _chart_message);
    if (auto* live = _built<LiveTraderPage>(PageId::live_trader)) {
        kelvoro::charts::ChartData candles = _chart_data;
        candles.opens = _chart_opens;
        live->show_chart(candles, _chart_message);
    }
}

void KelvoroWindow::_present_catalysts(const CatalystListing& listing) {
    _catalyst_listing = listing;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_catalysts(listing);
    if (auto* live = _built<LiveTraderPage>(PageId::live_trader))
        live->show_catalysts(listing);
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->show_catalysts(listing);
}

void KelvoroWindow::_apply_bars_to_charts(const std::vector<models::OhlcvBar>& bars) {
    if (bars.empty())
        return;
    const kelvoro::charts::ChartSeries payload = kelvoro::charts::prepare_chart_payload(bars);
    _chart_data = kelvoro::charts::chart_data_from(payload);
    // Only the Live Trader chart draws candles; the others take no opens.
    _chart_opens = std::move(_chart_data.opens);
    _chart_data.opens.clear();
    _chart_message.clear();
    _present_chart();
}

void KelvoroWindow::_set_chart_empty_state(const QString& message) {
    if (!_chart_data.closes.empty())
        return;
    _chart_message = message;
    _present_chart();
}

// ---------------------------------------------------------------------------------------------
// Symbol change and local snapshot

void KelvoroWindow::_on_active_symbol_changed(const application::ActiveSymbolState& state) {
    const core::MonotonicTime began = _options.clocks.monotonic->now();
    // The blanked surfaces' roles are replaced by the local snapshot's before anything paints.
    const RoleBatch roles;
    // The Details line speaks of the new symbol's requests only.
    _context.provider_details_record = {};
    _context.provider_details_timings.clear();
    _history_pipeline->next_revision();
    const bool quote_work_pending = _quote_pipeline->work_pending();
    _quote_pipeline->stop_coalescing();
    _quote_pipeline->_cancel_stale_quote_tasks();
    _clear_symbol_bound_surfaces(state.symbol);

    // The list is saved a moment later, off the switch; a settings file that cannot be written
    // keeps it in memory.
    run_guarded("symbol_change.recent", [&] { _search_box->_remember_recent_symbol(state.symbol); });

    const QString symbol = qs(state.symbol);
    if (_search_box->text() != symbol)
        _search_box->setText(symbol);
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_symbol(symbol);
    _present_company(qs(market_company_line(state.symbol, state.name, state.asset_class)));
    _logo_pipeline->_set_company_logo_placeholder(state.symbol);

    const application::LocalSymbolSnapshot snapshot = _load_local_symbol_snapshot(state.symbol);
    const bool no_local_bars = _context.current_bars.empty();
    // After the local paint, whose quote would otherwise write the Alerts context over the
    // symbol's context text; a quote that arrives later writes it again.
    _alert_context_follows_symbol = true;
    if (auto* alerts_view = _built<AlertsPage>(PageId::alerts))
        alerts_view->show_symbol(symbol);
    // The table's marks and the "+ Watchlist" mark follow the new symbol (with its local quote).
    if (auto* watchlists = _built<WatchlistsPage>(PageId::watchlists))
        watchlists->show_active_symbol(symbol);
    _present_watchlist_context();

    if (_context.auto_network_refresh) {
        _quote_pipeline->select_symbol(state.instrument_id.has_value(), quote_work_pending, began);
        _news_pipeline->_request_active_news();
    }
    // The logo is asked for also with automatic refresh off: a cached one costs no request.
    _logo_pipeline->_request_company_logo(state.symbol, snapshot.identity.exchange);

    _catalyst_dispatch_started = _options.clocks.monotonic->now();
    if (_runtime)
        _runtime->set_symbols(state.symbol, _watchlist_symbols());
    if (auto* research = _built<ResearchPage>(PageId::research))
        research->_on_active_symbol_changed();
    if (auto* notes = _built<NotesPage>(PageId::notes))
        notes->on_active_symbol_changed(symbol);
    _context.record_timing("identity_switch_ms", _context.ms_since(began));

    if (_context.auto_network_refresh)
        _history_pipeline->_request_active_history_refresh(no_local_bars);
    else if (no_local_bars)
        _set_chart_empty_state(QStringLiteral("Offline/local mode \u2014 no cached price history is available."));
}

void KelvoroWindow::_clear_symbol_bound_surfaces(const std::string& symbol) {
    _reset_live_surfaces(symbol);
    // The new symbol's halt status (or none) replaces the old one's banner at once.
    _update_market_status();
    _context.current_quote.reset();
    _context.current_bars.clear();
    _chart_data = {};
    _chart_message = QStringLiteral("Loading %1 price history\u2026").arg(qs(symbol));
    _present_chart();
    _history_view.reset();
    _present_history(presentation::history_loading_view(symbol));
    _present_quote(presentation::quote_loading_view(symbol));
    _official_catalyst_events.clear();
    _news_pipeline->reset();
    _present_catalysts(loading_catalyst_listing(symbol));
    _shell->hide_offline_banner();
}

application::LocalSymbolSnapshot KelvoroWindow::_load_local_symbol_snapshot(const std::string& symbol) {
    const core::MonotonicTime began = _options.clocks.monotonic->now();
    // An entry read for another range is not used: its bars would stand under the new range's
    // label (30 days of bars beside "3650 days"), and with automatic refresh off nothing would
    // replace them. The store's read writes the entry again, in its place.
    const CachedSymbolSnapshot* cached = _symbol_snapshot_cache.find(symbol);
    if (cached && cached->days == _context.market_days) {
        // Painting writes the entry again: what it holds is taken first. Its bars are copied once
        // into the shown bars (ten years are a megabyte), not into a whole copy of the entry, nor
        // into the snapshot returned, nor back into the entry when the quote rewrites it.
        const std::optional<models::QuoteSnapshot> quote = cached->quote;
        const core::UtcTime cached_at = cached->cached_at;
        _context.current_bars = cached->bars;
        application::LocalSymbolSnapshot snapshot;
        snapshot.symbol = symbol;
        snapshot.identity.symbol = symbol;
        snapshot.identity.security_name = symbol;
        if (quote) {
            const models::Instrument& instrument = quote->instrument;
            if (!instrument.name.empty())
                snapshot.identity.security_name = instrument.name;
            snapshot.identity.asset_class = std::string(models::to_text(instrument.asset_type));
            snapshot.identity.exchange = instrument.identifier.exchange;
            snapshot.identity.currency = quote->currency;
            snapshot.identity.country = instrument.country;
            snapshot.identity.sector = instrument.sector;
        }
        snapshot.quote = quote;
        snapshot.quote_provider_id = _last_quote_provider_id;
        snapshot.quote_received_at = cached_at;
        snapshot.loaded_at = cached_at;
        // The footer's identity and the Research header name this symbol, as the store's read
        // would: the previous symbol's name must not stay beside it.
        _present_identity(snapshot.identity);
        if (quote)
            _apply_quote_success(*quote, true, cached_at, CachedBars::held);
        if (!_context.current_bars.empty()) {
            _apply_bars_to_charts(_context.current_bars);
            // The cached bars are the stored ones: the history texts and the bars table show
            // them too, or they would keep their loading texts when no history request follows.
            _apply_history_presentation(_context.current_bars, LOCAL_CACHE_PROVIDER_NAME, true);
        }
        const double elapsed = _context.ms_since(began);
        _context.record_timing("local_sqlite_snapshot_ms", 0.0);
        _context.record_timing("cached_render_ms", elapsed);
        _note_provider_detail("local_sqlite_snapshot_ms", 0.0);
        _note_provider_detail("cached_render_ms", elapsed);
        _context.record_timing("time_to_first_meaningful_render_ms", elapsed);
        _context.record_timing("local_snapshot_query_count", 0.0);
        return snapshot;
    }

    application::LocalSymbolSnapshot snapshot;
    bool read = false;
    try {
        snapshot = _context.app->local_snapshots().load(symbol, _context.market_days);
        read = true;
    } catch (const std::exception& error) {
        report_handler_failure("local_snapshot.load", &error);
    } catch (...) {
        report_handler_failure("local_snapshot.load", nullptr);
    }
    if (!read) {
        // A busy or unreadable database: paint the symbol alone and let the requests run.
        snapshot = application::LocalSymbolSnapshot{};
        snapshot.symbol = symbol;
        snapshot.identity.symbol = symbol;
        snapshot.identity.security_name = symbol;
        snapshot.identity.currency = "USD";
        snapshot.loaded_at = _options.clocks.utc->now();
        _present_status(QStringLiteral("Local data unavailable for %1.").arg(qs(symbol)));
    }
    _present_identity(snapshot.identity);
    const bool meaningful = snapshot.meaningful();
    // Moved: the shown bars are the only copy outside the in-memory cache.
    _context.current_bars = std::move(snapshot.bars);
    snapshot.bars.clear();
    if (snapshot.quote) {
        _last_quote_provider_id = snapshot.quote_provider_id.value_or("local_cache");
        // Stamped with when the quote was received, never with this read.
        _apply_quote_success(*snapshot.quote, true,
                             snapshot.quote_received_at.value_or(presentation::quote_received_at(*snapshot.quote)));
    }
    if (!_context.current_bars.empty()) {
        _apply_bars_to_charts(_context.current_bars);
        _apply_history_presentation(_context.current_bars, LOCAL_CACHE_PROVIDER_NAME, true);
    }
    const double elapsed = _context.ms_since(began);
    _context.record_timing("local_sqlite_snapshot_ms", snapshot.elapsed_ms);
    _context.record_timing("cached_render_ms", elapsed);
    _note_provider_detail("local_sqlite_snapshot_ms", snapshot.elapsed_ms);
    _note_provider_detail("cached_render_ms", elapsed);
    _context.timings_record["time_to_first_meaningful_render_ms"] =
        meaningful ? std::optional<double>(elapsed) : std::nullopt;
    _context.record_timing("local_snapshot_query_count", static_cast<double>(snapshot.query_count));
    return snapshot;
}

// ---------------------------------------------------------------------------------------------
// Quote presentation

std::string KelvoroWindow::_fabric_provider_name(const std::string& provider_id) const {
    try {
        if (const market_data::AdapterPtr adapter = _context.app->fabric_registry().find(provider_id))
            return adapter->descriptor().display_name;
    } catch (...) {
    }
    return provider_id;
}

void KelvoroWindow::_apply_quote_success(const models::QuoteSnapshot& quote, bool from_cache,
                                         std::optional<core::UtcTime> cached_at, CachedBars cached_bars) {
    _context.current_quote = quote;
    _quote_from_cache = from_cache;
    _quote_cached_at = cached_at;
    const application::ActiveSymbolState state = _active_symbol->state();
    const research::ResearchPlan plan =
        research::plan_research(state.asset_class, state.subtype, state.issuer_type, state.security_role);
    const core::UtcTime now = _options.clocks.utc->now();
    // The local database's name for the symbol: the resolved instrument's, else the identity
    // painted from the store for this symbol.
    std::string stored_name = state.name;
    if (stored_name.empty() && _identity_view && _identity_view->symbol == quote.instrument.identifier.symbol)
        stored_name = _identity_view->security_name;
    _present_quote(presentation::quote_ready_view({.quote = quote,
                                                   .bars = &_context.current_bars,
                                                   .from_cache = from_cache,
                                                   .cached_at = cached_at,
                                                   .now = now,
                                                   .provider_name = _fabric_provider_name(_last_quote_provider_id),
                                                   .live_provider_name =
                                                       _provider ? _provider->provider_name() : std::string(),
                                                   .route = plan.route,
                                                   .stored_name = std::move(stored_name)}));
    _logo_pipeline->_request_company_logo(quote.instrument.identifier.symbol);
    _shell->hide_offline_banner();
    if (_runtime)
        _runtime->update_snapshot(quote.instrument.identifier.symbol, quote.last, quote.previous_close,
                                  quote.provider_timestamp.value_or(quote.timestamp));
    // Kept with the time its data was received: painting it again from the cache (a Refresh, a
    // switch back) shows that time, not the time of an earlier paint.
    const std::string& symbol = quote.instrument.identifier.symbol;
    const core::UtcTime received_at = cached_at.value_or(presentation::quote_received_at(quote));
    if (cached_bars != CachedBars::held || !_symbol_snapshot_cache.replace_quote(symbol, quote, received_at))
        _symbol_snapshot_cache.put(symbol, {quote, _context.current_bars, received_at, _context.market_days});
    _refresh_scanner_latest_row(quote);
}

void KelvoroWindow::_on_quote_deadline(const application::SymbolRequest& request) {
    const QString symbol = qs(request.symbol);
    const std::optional<models::QuoteSnapshot>& shown = _context.current_quote;
    if (shown && shown->instrument.identifier.symbol == request.symbol) {
        _shell->show_offline_banner(
            qs(presentation::cached_data_banner_text("Fresh quote timed out", shown->timestamp)));
        _present_status(
            QStringLiteral("No fresh %1 quote arrived within 4 seconds; showing cached data. Use Refresh to retry.")
                .arg(symbol));
        return;
    }
    _present_quote(presentation::quote_unavailable_view(request.symbol, true));
    _present_status(
        QStringLiteral("No fresh %1 quote arrived within 4 seconds. Quote timed out; use Refresh to retry.").arg(symbol));
}

void KelvoroWindow::_note_provider_detail(const std::string& key, double ms) {
    _context.provider_details_timings[key] = ms;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_provider_details();
}

void KelvoroWindow::_note_quote_request_details(const QuoteReport& report) {
    try {
        const market_data::MarketDataRouter& router = _context.app->market_data_router();
        market_data::RouterDiagnostic record = report.fabric_request_id.empty()
                                                   ? router.diagnostics()
                                                   : router.diagnostics(report.fabric_request_id);
        // Without an id (a failure) the router's latest record counts only when it is this
        // symbol's: another symbol's request may have been filed since.
        const json::Value* symbol = record.find("symbol");
        const bool ours = !report.fabric_request_id.empty() ||
                          (symbol && symbol->is_string() && text::upper(symbol->as_string()) == text::upper(report.request.symbol));
        if (ours && !record.empty())
            _context.provider_details_record = std::move(record);
    } catch (...) {
        // A router gone or shut down: the line keeps the record it had.
    }
    if (const auto latency = _context.timings_record.find("quote_latency_ms");
        latency != _context.timings_record.end() && latency->second)
        _context.provider_details_timings["quote_latency_ms"] = *latency->second;
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_provider_details();
}

void KelvoroWindow::_on_quote_finished(const QuoteReport& report, bool timed_out) {
    const application::SymbolRequest& request = report.request;
    _update_market_status();
    const bool accepted = _active_symbol->accepts(request);
    if (accepted)
        _note_quote_request_details(report);
    const QString symbol = qs(request.symbol);
    _refresh_connectivity_banner();
    if (report.error && accepted) {
        // The deadline already said what happened; the cancellation it caused adds nothing.
        if (timed_out && is_request_cancelled(report.error))
            return;
        _report_quote_failure(report);
        return;
    }
    if (!report.quote || !accepted)
        return;
    _last_quote_provider_id = report.provider_id;
    _apply_quote_success(*report.quote);
    _present_status(QStringLiteral("Updated %1 using %2; data classification: %3.")
                        .arg(symbol, qs(_fabric_provider_name(report.provider_id)),
                             qs(models::to_text(report.quote->delay_label))));
    _record_fresh_completion_if_done();
}

void KelvoroWindow::_record_fresh_completion_if_done() {
    if (!_fresh_cycle_began || !_quote_pipeline->tasks().empty() || !_history_pipeline->tasks().empty())
        return;
    _context.record_timing("total_fresh_completion_ms", _context.ms_since(*_fresh_cycle_began));
    _fresh_cycle_began.reset();
}

void KelvoroWindow::_on_live_refresh_tick() {
    _update_market_status();
    _refresh_connectivity_banner();
    if (_runtime)
        _runtime->tick();
    _quote_pipeline->_request_active_quote_refresh("quote-auto-refresh");
}

void KelvoroWindow::_on_refresh() {
    _update_market_status();
    const QString field = page_built(page_index(PageId::market)) ? _built<MarketPage>(PageId::market)->symbol_text()
                                                                 : qs(current_symbol());
    const std::string symbol = text::strip(utf8(field.toUpper()));
    if (symbol.empty()) {
        _present_status(QStringLiteral("Please enter a symbol, for example AAPL, then click Refresh."));
        return;
    }
    const std::string before = current_symbol();
    set_active_symbol(qs(symbol), "market-search");
    if (current_symbol() == before)
        _load_local_symbol_snapshot(current_symbol());
    _present_status(QStringLiteral("Refreshing %1\u2026 cached/local data remains available.").arg(qs(symbol)));
    _fresh_cycle_began = _options.clocks.monotonic->now();
    _quote_pipeline->_request_active_quote_refresh("quote-auto-refresh");
    _history_pipeline->_request_active_history_refresh(true);
}

// ---------------------------------------------------------------------------------------------
// History presentation

void KelvoroWindow::_apply_history_presentation(const std::vector<models::OhlcvBar>& bars,
                                                const std::string& provider_name, bool from_cache) {
    if (bars.empty())
        return;
    _present_history(presentation::history_ready_view(current_symbol(), bars, provider_name, from_cache));
}

void KelvoroWindow::_on_history_outcome(const HistoryOutcome& outcome) {
    const QString symbol = qs(outcome.symbol);
    if (outcome.kind != HistoryOutcome::Kind::range_cached)
        if (const auto latency = _context.timings_record.find("history_refresh_latency_ms");
            latency != _context.timings_record.end() && latency->second)
            _note_provider_detail("history_refresh_latency_ms", *latency->second);
    const std::vector<models::OhlcvBar>& bars = _context.current_bars;
    switch (outcome.kind) {
    case HistoryOutcome::Kind::failed:
        _report_history_failure(outcome);
        return;
    case HistoryOutcome::Kind::empty:
        _set_chart_empty_state(QStringLiteral("No price history was returned by the configured provider."));
        if (bars.empty())
            _present_history(presentation::history_unavailable_view(outcome.symbol));
        _present_status(
            QStringLiteral("No price history was returned for %1; quote refresh remains independent.").arg(symbol));
        return;
    case HistoryOutcome::Kind::range_cached:
        _apply_bars_to_charts(bars);
        _apply_history_presentation(bars, outcome.provider_name, true);
        _present_status(
            QStringLiteral("Showing %1 cached %2 bars for the selected range.").arg(bars.size()).arg(symbol));
        return;
    case HistoryOutcome::Kind::fresh:
        break;
    }
    _apply_bars_to_charts(bars);
    _apply_history_presentation(bars, outcome.provider_name, false);
    if (_context.current_quote && _context.current_quote->instrument.identifier.symbol == outcome.symbol) {
        // The same quote with the new bars: still as cached, and as old, as it was. The paint
        // stores the new bars in the in-memory cache with it.
        const models::QuoteSnapshot quote = *_context.current_quote;
        _apply_quote_success(quote, _quote_from_cache, _quote_cached_at);
    }
    _record_fresh_completion_if_done();
}

// ---------------------------------------------------------------------------------------------
// Catalysts

void KelvoroWindow::set_catalyst_events(const std::vector<catalysts::CorrelatedEvent>& events) {
    // A view entry: the coordinator calls it from inside its own operations, so a failure ends
    // this publication only.
    run_guarded("set_catalyst_events", [&] {
        if (_catalyst_dispatch_started) {
            _context.record_timing("catalyst_latency_ms", _context.ms_since(*_catalyst_dispatch_started));
            _catalyst_dispatch_started.reset();
        }
        _official_catalyst_events = events_for_symbol(events, current_symbol());
        _render_catalyst_news();
    });
}

void KelvoroWindow::_render_catalyst_news() {
    _present_catalysts(catalyst_listing(_official_catalyst_events, _news_pipeline->events(), current_symbol(),
                                        presentation::news_status_text(_news_pipeline->status(), _offline()),
                                        _options.clocks.utc->now()));
}

void KelvoroWindow::_open_catalyst_item(QListWidgetItem* item) {
    if (!item)
        return;
    const QVariant link = item->data(CatalystList::LINK_ROLE);
    const QVariant symbol = item->data(CatalystList::SYMBOL_ROLE);
    _context.open_catalyst(link.typeId() == QMetaType::QString ? std::optional<QString>(link.toString())
                                                               : std::nullopt,
                           symbol.typeId() == QMetaType::QString ? symbol.toString() : QString());
}

} // namespace kelvoro::ui
