// The window's side of the watchlists: every surface outside the Watchlists page that shows
// them (the Market page's related list and "+ Watchlist" mark, the ticker ribbon, the live
// subscriptions), and the Market page's "+ Watchlist" action.
//
// Threads: GUI thread only.
#include "app/models/errors.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/market_page.h"
#include "app/ui/pages/watchlists_page.h"
#include "app/ui/window/kelvoro_window.h"

#include <algorithm>

namespace kelvoro::ui {

// The page's own selection wins once the Watchlists page is built. Until then the restored id
// stands in for it, so callers get an answer without forcing the page to be built.
std::string KelvoroWindow::_watchlist_selected_id() const {
    if (auto* watchlists = _built<WatchlistsPage>(PageId::watchlists))
        return watchlists->selected_id();
    return _restored_watchlist_id;
}

// Both branches end in _on_watchlists_changed. With the page built, its widget refresh leads
// there, so the early return keeps the surfaces from being updated twice.
void KelvoroWindow::_refresh_watchlists() {
    if (auto* watchlists = _built<WatchlistsPage>(PageId::watchlists)) {
        watchlists->_refresh_watchlists_widget(); // tells _on_watchlists_changed
        return;
    }
    _on_watchlists_changed();
}

void KelvoroWindow::_on_watchlists_changed() {
    _present_watchlist_context();
    if (_context.refresh_ticker_ribbon)
        _context.refresh_ticker_ribbon();
    // During construction the coordinator does not exist yet; it gets the symbols at its start.
    if (_runtime)
        _runtime->set_symbols(current_symbol(), _watchlist_symbols());
}

// Works out both results even when the Market page is not built and keeps them in members. The
// related list follows the selection on the Watchlists page, while the mark follows the
// selected_watchlist setting, so the two can refer to different lists.
void KelvoroWindow::_present_watchlist_context() {
    const std::vector<watchlists::WatchlistRecord>& records = _watchlist_store->list();
    _related_watchlist_lines =
        presentation::related_watchlist_lines(records, presentation::selected_watchlist(records, _watchlist_selected_id()));
    _watchlist_mark =
        presentation::watchlist_mark(records, _context.app->settings()->selected_watchlist, current_symbol());
    if (auto* market = _built<MarketPage>(PageId::market)) {
        market->show_related(*_related_watchlist_lines);
        market->show_watchlist_mark(qs(_watchlist_mark->text), qs(_watchlist_mark->tooltip));
    }
}

// The refresh after the message redraws every surface from what the store now holds, not from what
// the failed write was meant to leave there.
void KelvoroWindow::_report_watchlist_write_failure(const std::exception& error) {
    _context.dialogs->show({.parent = _qt_window.get(),
                            .icon = DialogService::Icon::warning,
                            .title = QStringLiteral("Watchlist"),
                            .text = qs(presentation::watchlist_write_failure_text(error)),
                            .buttons = {DialogService::Button::ok},
                            .default_button = DialogService::Button::ok});
    _refresh_watchlists();
}

void KelvoroWindow::_tell_watchlist_load_notice() {
    const std::optional<watchlists::WatchlistLoadNotice>& notice = _watchlist_store->load_notice();
    if (!notice)
        return;
    _context.dialogs->show({.parent = _qt_window.get(),
                            .icon = DialogService::Icon::warning,
                            .title = qs(presentation::WATCHLIST_FILE_NOTICE_TITLE),
                            .text = qs(presentation::watchlist_load_notice_text(*notice)),
                            .buttons = {DialogService::Button::ok},
                            .default_button = DialogService::Button::ok});
}

// Adds the current symbol to the target list, creating the default list when there is no target.
// Then it remembers that list in the settings, refreshes all surfaces and shows the result as the
// mark.
void KelvoroWindow::_on_add_active_symbol_to_watchlist() {
    watchlists::WatchlistStore& store = *_watchlist_store;
    const std::string symbol = current_symbol();
    std::string target_id;
    std::string title;
    bool already_there = false;
    try {
        const watchlists::WatchlistRecord* target =
            presentation::watchlist_target(store.list(), _context.app->settings()->selected_watchlist);
        if (!target)
            target = &store.create(std::string(presentation::DEFAULT_WATCHLIST_ID),
                                   std::string(presentation::DEFAULT_WATCHLIST_TITLE));
        // Copied out because target points at a record of the store, which add_symbol is about to
        // change, and because both values are needed after the try block.
        target_id = target->id;
        title = target->title;
        // Has to be asked before add_symbol: afterwards the symbol would be found in either case
        // and the mark could not tell a new entry from an old one.
        already_there = std::find(target->symbols.begin(), target->symbols.end(), symbol) != target->symbols.end();
        store.add_symbol(target_id, symbol);
    } catch (const models::ValidationError&) {
        // A rejected symbol or list ends the action here, with no message, no saved setting and no
        // refresh.
        return;
    } catch (const std::exception& error) {
        _report_watchlist_write_failure(error);
        return;
    }
    // Saved on its own: a settings file that cannot be written must not keep the lists from
    // showing the symbol.
    run_guarded("watchlist.selected_save", [&] {
        _replace_settings([&](configuration::AppSettings& s) { s.selected_watchlist = target_id; });
    });
    _refresh_watchlists();
    // Set after the refresh, because _present_watchlist_context overwrites _watchlist_mark on the
    // way and would replace this message with the ordinary mark.
    _watchlist_mark = presentation::watchlist_added_mark(symbol, title, already_there);
    if (auto* market = _built<MarketPage>(PageId::market))
        market->show_watchlist_mark(qs(_watchlist_mark->text), qs(_watchlist_mark->tooltip));
}

} // namespace kelvoro::ui
