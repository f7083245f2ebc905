#pragma once
// The Watchlists page: the local lists with their editor, the chosen list's symbols and the
// active symbol's detail. Every change goes through the window's WatchlistStore; after each one
// the page redraws itself from the store and tells the window, which brings the Market page's
// related list, the "+ Watchlist" mark, the ticker ribbon and the live subscriptions up to date.
//
// Threads: GUI thread only.
#include "app/presentation/symbol_views.h"
#include "app/ui/window/window_context.h"

#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

namespace kelvoro::ui {

class WatchlistsPage final : public QWidget {
public:
    struct Actions {
        // After every redraw from the store that a change caused.
        std::function<void()> lists_changed;
    };
    struct Controls {
        QListWidget* watchlist_widget = nullptr;
        QLineEdit* watchlist_id_input = nullptr;
        QLineEdit* watchlist_title_input = nullptr;
        QLineEdit* watchlist_symbol_input = nullptr;
        QPushButton* save_button = nullptr;
        QPushButton* delete_button = nullptr;
        QPushButton* add_symbol_button = nullptr;
        QPushButton* remove_symbol_button = nullptr;
        QTableWidget* watchlist_symbol_table = nullptr;
        QLabel* watchlist_detail_symbol = nullptr;
        QLabel* watchlist_detail_price = nullptr;
        QLabel* watchlist_detail_metrics = nullptr;
        QListWidget* watchlist_context_list = nullptr;
        QPushButton* open_market_button = nullptr;
        QPushButton* open_live_button = nullptr;
        QPushButton* open_research_button = nullptr;
    };
    // The id each line of the list of lists carries (ids may hold "|", so the text is no key).
    static constexpr int WATCHLIST_ID_ROLE = 0x0100 + 1;

    // `id_text`: the id field's first text (the saved selection).
    WatchlistsPage(WindowContext& context, const QString& id_text, Actions actions, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    // The id field's trimmed text: names the chosen list.
    std::string selected_id() const;

    // Redraws the list of lists and the table from the store, then tells the window.
    void _refresh_watchlists_widget();
    // The redraw alone (a page built late shows the store as it stands).
    void _render_lists();
    // The symbol change: the detail names the symbol and the table marks it.
    void show_active_symbol(const QString& symbol);
    // The quote painting: the detail card's price and figures.
    void show_quote(const presentation::QuoteView& view);

    void _on_watchlist_create_or_update();
    void _on_watchlist_delete();
    void _on_watchlist_add_symbol();
    void _on_watchlist_remove_symbol();
    void _on_watchlist_select(QListWidgetItem* item);
    void _on_watchlist_activate(QListWidgetItem* item);
    void _on_watchlist_symbol_activate(int row, int column);

private:
    void _render_table();
    void _fill_table(const std::vector<std::array<std::string, 6>>& rows, int selected_row);
    // A store write failed after its change was made in memory: say so, then show what the store
    // holds, so screen and memory agree.
    void _report_write_failure(const std::exception& error);
    // The "Watchlist" box naming the pieces of the symbol field that are no symbol.
    void _refuse_symbol_entry(const std::vector<std::string>& refused);
    bool _store_write(const std::function<void()>& change);
    void _activate(const QString& symbol, std::string_view source);

    WindowContext& _context;
    Actions _actions;
    Controls _controls;
};

} // namespace kelvoro::ui
