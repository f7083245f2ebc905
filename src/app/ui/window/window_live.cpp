// The live surfaces' side of the window: the Live Trader page's live states and stream text, the
// ticker ribbon, the scanner's rows and hits, and the coalescing that keeps a stream of pushes
// from rendering more than once per 50 ms.
//
// Threads: GUI thread only (the coordinator calls the view entries there).
#include "app/adapters/qt_schedule.h"
#include "app/application/kelvoro_application.h"
#include "app/core/text.h"
#include "app/historical_store/historical_store.h"
#include "app/market_data/market_data_service.h"
#include "app/presentation/live_views.h"
#include "app/presentation/quote_presentation.h"
#include "app/presentation/scanner_views.h"
#include "app/streaming/subscriptions.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/live_trader_page.h"
#include "app/ui/pages/scanner_page.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/widgets/ticker_ribbon.h"
#include "app/ui/window/kelvoro_window.h"

#include <QHBoxLayout>

#include <chrono>
#include <set>
#include <utility>

namespace kelvoro::ui {

namespace {

// The most renders of the ribbon and the scanner per second is 1000 / this.
constexpr std::chrono::milliseconds LIVE_RENDER_INTERVAL{50};
constexpr std::string_view DEFAULT_WATCHLIST_TITLE = "My Watchlist";

} // namespace

void KelvoroWindow::_build_ticker_ribbon() {
    _live_render_schedule = _options.live_render_schedule
                                ? _options.live_render_schedule
                                : adapters::qt_schedule(this, [](std::function<void()> fn) {
                                      return guarded_function("live_render", std::move(fn));
                                  });
    _ticker_ribbon = new TickerRibbon([this](const QString& symbol) { _open_live_symbol(symbol); },
                                      [this] { _show_page(page_index(PageId::watchlists)); });
    _shell->controls().ticker_ribbon_layout->addWidget(_ticker_ribbon);
    _context.refresh_ticker_ribbon = [this] { _refresh_ticker_ribbon(); };
}

// ---------------------------------------------------------------------------------------------
// View entries

void KelvoroWindow::runtime_stream_status(const std::optional<streaming::StreamStatus>&,
                                          const std::string& display_text) {
    run_guarded("runtime_stream_status", [&] {
        _stream_display_text = qs(display_text);
        if (auto* live = _built<LiveTraderPage>(PageId::live_trader))
            live->show_stream_status(_stream_display_text);
    });
}

std::optional<core::UtcTime> KelvoroWindow::_shown_quote_received_at(const std::string& symbol) const {
    const std::optional<models::QuoteSnapshot>& quote = _context.current_quote;
    if (!quote || text::upper(quote->instrument.identifier.symbol) != text::upper(symbol))
        return std::nullopt;
    return _quote_cached_at.value_or(presentation::quote_received_at(*quote));
}

void KelvoroWindow::runtime_live_state(const application::LiveSymbolState& state) {
    run_guarded("runtime_live_state", [&] {
        if (state.symbol != text::upper(current_symbol()))
            return;
        _live_state = state;
        _active_halt_status = state.halt_status;
        if (auto* live = _built<LiveTraderPage>(PageId::live_trader))
            live->show_live_state(presentation::live_state_view(state, _shown_quote_received_at(state.symbol)),
                                  presentation::live_candle_series(state), !_context.current_bars.empty());
        if (presentation::halt_in_force(_active_halt_status))
            _show_live_market_status();
        else
            _update_market_status();
    });
}

void KelvoroWindow::runtime_ticker_state(const application::LiveStates& states,
                                         const streaming::TickerSubscriptionPlan& plan) {
    run_guarded("runtime_ticker_state", [&] {
        _pending_states = states;
        _pending_plan = plan;
        _ticker_dirty = true;
        _schedule_live_render();
    });
}

void KelvoroWindow::runtime_scanner_hits(const std::vector<scanner::ScanHit>& hits) {
    run_guarded("runtime_scanner_hits", [&] {
        _scanner_hits = hits;
        _scanner_rule_hits = presentation::group_scan_hits(hits);
        _hits_dirty = true;
        _schedule_live_render();
    });
}

// ---------------------------------------------------------------------------------------------
// Coalescing

void KelvoroWindow::_schedule_live_render() {
    if (_live_render_scheduled || !_live_render_schedule)
        return;
    _live_render_scheduled = true;
    // The runtime's first pushes come while the window is still on its way to the screen: the
    // ribbon already shows the watched symbols, and the first render (a local search per symbol
    // for its company) follows the first paint instead of holding it up.
    if (!_first_painted && !_options.live_render_schedule) {
        _live_render_after_first_paint = true;
        return;
    }
    _live_render_schedule(LIVE_RENDER_INTERVAL, [this] { flush_live_render(); });
}

void KelvoroWindow::_on_first_paint_for_live_render() {
    _first_painted = true;
    if (std::exchange(_live_render_after_first_paint, false))
        _live_render_schedule(std::chrono::milliseconds(0), [this] { flush_live_render(); });
}

void KelvoroWindow::flush_live_render() {
    _live_render_scheduled = false;
    const bool ticker = std::exchange(_ticker_dirty, false);
    const bool hits = std::exchange(_hits_dirty, false);
    if (ticker) {
        run_guarded("ticker_ribbon.render", [&] { _render_ticker_ribbon(_pending_states, _pending_plan); });
        run_guarded("ticker_ribbon.scanner_rows", [&] { _merge_ticker_scanner_rows(_pending_states, _pending_plan); });
    }
    if (hits) {
        _scanner_hits_rendered = true;
        if (auto* live = _built<LiveTraderPage>(PageId::live_trader))
            live->show_scanner_hits(_scanner_hits);
    }
    if (ticker || hits)
        _show_scanner_rows();
}

// ---------------------------------------------------------------------------------------------
// Ticker ribbon

void KelvoroWindow::_refresh_ticker_ribbon() {
    if (_runtime) {
        runtime_ticker_state(_runtime->live().states(), _runtime->live().subscription_plan());
        return;
    }
    // During construction: the watched symbols without a limit, no states, no scanner rows.
    _render_ticker_ribbon({}, streaming::plan_ticker_subscriptions(_watchlist_symbols(), std::nullopt));
}

void KelvoroWindow::_render_ticker_ribbon(const application::LiveStates& states,
                                          const streaming::TickerSubscriptionPlan& plan) {
    if (!_ticker_ribbon)
        return;
    std::string title(DEFAULT_WATCHLIST_TITLE);
    if (_watchlist_store) {
        const auto lists = _watchlist_store->list();
        if (!lists.empty())
            title = lists.front().title;
    }
    _ticker_ribbon->render(presentation::ticker_ribbon_view({.active_symbol = current_symbol(),
                                                             .watchlist_title = title,
                                                             .watchlist_symbols = _watchlist_symbols(),
                                                             .states = &states,
                                                             .plan = &plan,
                                                             .current_quote = &_context.current_quote}));
}

void KelvoroWindow::_on_ticker_position_changed(const std::string& position) {
    // Saved on its own first: a failing save must not leave the selector and the ribbon apart.
    run_guarded("ticker_position.save", [&] {
        _replace_settings([&](configuration::AppSettings& s) { s.ticker_position = position; });
    });
    _shell->_place_ticker_ribbon(position);
}

void KelvoroWindow::_open_live_symbol(const QString& symbol) {
    set_active_symbol(symbol, "ticker-or-watchlist", page_index(PageId::live_trader));
}

// A company refresh (manual or scheduled), a listing discovery or a provider's enrichment may
// rename, add or remove an instrument at any time, and each changes the rows token: one read of
// it per render instead of a search per symbol. While the store keeps no token (after a write
// that did not index its rows, until the next that does), the names found since are kept.
void KelvoroWindow::_drop_ticker_companies_if_changed() {
    // Closed only for the deletion of the local data, after which nothing writes companies.
    if (!_context.app || !_context.app->store().is_open())
        return;
    std::optional<std::string> token;
    bool read = false;
    run_guarded("ticker_company.rows_token", [&] {
        token = _context.app->store().instrument_rows_token();
        read = true;
    });
    // The kept token stays: should it read the same later, nothing changed since it was taken,
    // so names searched meanwhile are current too.
    if (!read) {
        _ticker_companies.clear();
        return;
    }
    if (token != _ticker_companies_token) {
        _ticker_companies.clear();
        _ticker_companies_token = std::move(token);
    }
}

std::string KelvoroWindow::_ticker_company(const std::string& symbol) {
    if (const auto it = _ticker_companies.find(symbol); it != _ticker_companies.end())
        return it->second;
    std::string company;
    bool searched = false;
    run_guarded("ticker_company.search", [&] {
        if (_local_instrument_search) {
            const auto hits = _local_instrument_search->search(symbol, 1);
            if (!hits.empty() && hits.front().instrument.symbol == symbol)
                company = hits.front().instrument.name;
        }
        searched = true;
    });
    // A failed search is asked again with the next push.
    if (searched)
        _ticker_companies.emplace(symbol, company);
    return company;
}

void KelvoroWindow::_merge_ticker_scanner_rows(const application::LiveStates& states,
                                               const streaming::TickerSubscriptionPlan& plan) {
    std::set<std::string> allowed{presentation::scanner_key(current_symbol())};
    for (const std::string& symbol : _watchlist_symbols())
        allowed.insert(presentation::scanner_key(symbol));
    for (const std::string& symbol : plan.subscribed)
        allowed.insert(presentation::scanner_key(symbol));
    const std::string provider = _provider ? _provider->provider_name() : std::string();
    _drop_ticker_companies_if_changed();
    std::vector<scanner::ScannerRow> incoming;
    for (const application::LiveSymbolState& state : states) {
        const std::string key = presentation::scanner_key(state.symbol);
        if (!allowed.contains(key) || !state.price || !state.price->is_finite())
            continue;
        std::string company = _ticker_company(key);
        if (company.empty()) {
            for (const scanner::ScannerRow& row : _scanner_rows)
                if (row.symbol == key)
                    company = row.company;
        }
        if (std::optional<scanner::ScannerRow> row = presentation::scanner_row_from_state(state, company, provider))
            incoming.push_back(std::move(*row));
    }
    if (!incoming.empty())
        _scanner_rows = presentation::merge_scanner_rows(_scanner_rows, incoming);
}

// ---------------------------------------------------------------------------------------------
// Scanner

void KelvoroWindow::_show_scanner_rows() {
    _scanner_rows_rendered = true;
    if (auto* scanner_page = _built<ScannerPage>(PageId::scanner))
        scanner_page->show_rows(_scanner_rows, _scanner_rule_hits, _watchlist_symbols());
}

void KelvoroWindow::_refresh_scanner_latest_row(const models::QuoteSnapshot& quote) {
    const std::optional<core::Decimal> previous =
        market_data::previous_regular_close(quote, _context.current_bars).value;
    const std::string freshness =
        presentation::freshness_label(quote.freshness, quote.delay_label, quote.timestamp, _options.clocks.utc->now());
    const std::string provider = _fabric_provider_name(_last_quote_provider_id);
    _scanner_rows = presentation::merge_scanner_rows(
        _scanner_rows, {presentation::scanner_row_from_quote(quote, previous, freshness, provider)});
    _scanner_detail_text = qs(presentation::scanner_quote_detail_text(
        presentation::directional_price(quote.last, previous, quote.currency).text, provider));
    if (auto* scanner_page = _built<ScannerPage>(PageId::scanner))
        scanner_page->show_detail_text(_scanner_detail_text);
    _show_scanner_rows();
}

// ---------------------------------------------------------------------------------------------
// Market status, symbol change and late pages

void KelvoroWindow::_show_live_market_status() {
    auto* live = _built<LiveTraderPage>(PageId::live_trader);
    if (!live)
        return;
    if (presentation::halt_in_force(_active_halt_status))
        live->show_market_status(qs(presentation::halt_banner_text(*_active_halt_status)), QStringLiteral("HALTED"));
    else
        live->show_market_status(_market_status_text, _market_status_state);
}

void KelvoroWindow::_reset_live_surfaces(const std::string& symbol) {
    _live_state.reset();
    _active_halt_status.reset();
    if (_runtime) {
        const application::LiveStates states = _runtime->live().states();
        if (const application::LiveSymbolState* state = states.find(text::upper(symbol)))
            _active_halt_status = state->halt_status;
    }
    _chart_opens.clear();
    _scanner_detail_text = qs(presentation::SCANNER_DETAIL_START_TEXT);
    if (auto* scanner_page = _built<ScannerPage>(PageId::scanner)) {
        scanner_page->show_symbol(qs(symbol));
        scanner_page->show_detail_text(_scanner_detail_text);
    }
}

void KelvoroWindow::_render_live_pages_into_new_page(int index) {
    if (index == page_index(PageId::live_trader)) {
        auto* live = _built<LiveTraderPage>(PageId::live_trader);
        kelvoro::charts::ChartData candles = _chart_data;
        candles.opens = _chart_opens;
        live->show_chart(candles, _chart_message);
        if (!_stream_display_text.isEmpty())
            live->show_stream_status(_stream_display_text);
        if (_scanner_hits_rendered)
            live->show_scanner_hits(_scanner_hits);
        if (_live_state)
            live->show_live_state(presentation::live_state_view(*_live_state, _shown_quote_received_at(_live_state->symbol)),
                                  presentation::live_candle_series(*_live_state), !_context.current_bars.empty());
        _show_live_market_status();
        return;
    }
    if (index == page_index(PageId::scanner)) {
        auto* scanner_page = _built<ScannerPage>(PageId::scanner);
        scanner_page->show_symbol(qs(current_symbol()));
        if (!_scanner_detail_text.isEmpty())
            scanner_page->show_detail_text(_scanner_detail_text);
        scanner_page->show_market_state(_market_status_state);
        scanner_page->show_chart(_chart_data, _chart_message);
        if (_scanner_rows_rendered)
            _show_scanner_rows();
    }
}

} // namespace kelvoro::ui
