/*
 * Lets the user keep named lists of symbols, and open one of those symbols as the window's active
 * symbol. The text in the id field is the page's selection: choosing a line writes it, and saving,
 * deleting, adding, removing and drawing the table read it back through selected_id(). Button
 * changes go to the store first; the lists and the table are then redrawn from the store, so the
 * widgets hold no second copy to keep in step. Quotes and active-symbol changes arrive from
 * outside through show_quote and show_active_symbol. Double-clicks go the other way, through
 * _activate to the window context.
 */
#include "app/ui/pages/watchlists_page.h"

#include "app/core/text.h"
#include "app/models/errors.h"
#include "app/presentation/watchlist_views.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::ui {

namespace {

// The order is a contract with the rows from presentation: cell 0 must be the symbol, because
// _render_table compares it with the active symbol and a double-click reads it back. Column 2,
// Change, is also addressed by number where its resize mode is set. The table takes its column
// count from this list.
const QStringList TABLE_HEADERS{QStringLiteral("Symbol"), QStringLiteral("Price"),  QStringLiteral("Change"),
                                QStringLiteral("Volume"), QStringLiteral("Status"), QStringLiteral("Alerts")};

// The field is made without a parent; the caller has to put it in a layout, which hands it to the
// page's widget tree.
QLineEdit* line_edit(const QString& placeholder) {
    auto* field = new QLineEdit();
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

// Builds the three columns, then connects the signals. The list widget and the table start empty
// and are filled by _render_lists and _render_table; nothing is read from the store here.
WatchlistsPage::WatchlistsPage(WindowContext& context, const QString& id_text, Actions actions, QWidget* parent)
    : QWidget(parent), _context(context), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("watchlists_page"));
    Controls& c = _controls;
    QVBoxLayout* body = nullptr;
    // Hands back the layout of the scrolled content through body, which is null until this call,
    // so it has to come before the first addWidget.
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Watchlists"),
        QStringLiteral("Populated local watchlists synchronized through the global Active Symbol")));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);

    // Column 1: the lists and their editor.
    auto [lists, lists_box] =
        layout::card(QStringLiteral("Watchlists"), QStringLiteral("Choose and manage a local list"));
    c.watchlist_widget = new QListWidget();
    // The column is narrow: a long line wraps, whole, instead of hiding behind a sideways scroll.
    layout::wrap_list_lines(c.watchlist_widget);
    c.watchlist_id_input = line_edit(QStringLiteral("watchlist-id"));
    // The preset id counts as the selection before the user has clicked anything, since
    // selected_id() reads this field.
    c.watchlist_id_input->setText(id_text);
    c.watchlist_title_input = line_edit(QStringLiteral("Watchlist title"));
    c.watchlist_symbol_input = line_edit(QStringLiteral("Symbol"));
    c.save_button = new QPushButton(QStringLiteral("New / Save"));
    c.delete_button = new QPushButton(QStringLiteral("Delete"));
    c.add_symbol_button = new QPushButton(QStringLiteral("Add Symbol"));
    c.remove_symbol_button = new QPushButton(QStringLiteral("Remove Symbol"));
    lists_box->addWidget(c.watchlist_widget, 1);
    lists_box->addWidget(layout::caption(QStringLiteral("Watchlist ID")));
    lists_box->addWidget(c.watchlist_id_input);
    lists_box->addWidget(layout::caption(QStringLiteral("Title")));
    lists_box->addWidget(c.watchlist_title_input);
    lists_box->addWidget(layout::hbox({c.save_button, c.delete_button}));
    lists_box->addWidget(layout::caption(QStringLiteral("Watchlist Actions")));
    lists_box->addWidget(c.watchlist_symbol_input);
    lists_box->addWidget(c.add_symbol_button);
    lists_box->addWidget(c.remove_symbol_button);
    // The stretch factors 19, 49 and 32 add up to 100, so they read as rough percentages of the
    // row's width for the lists, the symbols and the side column.
    row->addWidget(lists, 19);

    // Column 2: the chosen list's symbols.
    auto [symbols, symbols_box] = layout::card(
        QStringLiteral("My Watchlist"), QStringLiteral("Double-click any symbol row to change the global Active Symbol"));
    c.watchlist_symbol_table = new QTableWidget(0, static_cast<int>(TABLE_HEADERS.size()));
    c.watchlist_symbol_table->setHorizontalHeaderLabels(TABLE_HEADERS);
    // Without this a double-click would open a cell editor, as Qt's default triggers do; here the
    // double-click is the gesture that activates a symbol.
    c.watchlist_symbol_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.watchlist_symbol_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    c.watchlist_symbol_table->setSelectionMode(QAbstractItemView::SingleSelection);
    layout::configure_table(c.watchlist_symbol_table, 14);
    // "+2.25 (+1.13%)" reads on one line.
    c.watchlist_symbol_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    symbols_box->addWidget(c.watchlist_symbol_table, 1);
    row->addWidget(symbols, 49);

    // Column 3: the active symbol's detail, context and actions.
    auto* side = new QVBoxLayout();
    side->setSpacing(8);
    auto [detail, detail_box] = layout::card(QStringLiteral("Active Symbol Detail"),
                                             QStringLiteral("Watchlist selection synchronized across Kelvoro"));
    // A starting text, replaced by show_active_symbol or by the first quote view that names a
    // symbol.
    c.watchlist_detail_symbol = plain_label(QStringLiteral("AAPL"));
    c.watchlist_detail_symbol->setObjectName(QStringLiteral("hero_price"));
    c.watchlist_detail_price = plain_label(QStringLiteral("Price N/A \u2022 Change N/A"));
    c.watchlist_detail_price->setWordWrap(true);
    c.watchlist_detail_metrics = layout::wrapped_label(
        QStringLiteral("Day range N/A\n52-week range N/A\nVolume N/A\nMarket cap N/A"));
    detail_box->addWidget(c.watchlist_detail_symbol);
    detail_box->addWidget(c.watchlist_detail_price);
    detail_box->addWidget(c.watchlist_detail_metrics);
    detail_box->addStretch();
    side->addWidget(detail, 2);
    auto [notes, notes_box] = layout::card(QStringLiteral("Quick Notes & Context"),
                                           QStringLiteral("Local notes plus official/runtime availability"));
    c.watchlist_context_list = new QListWidget();
    layout::wrap_list_lines(c.watchlist_context_list);
    c.watchlist_context_list->addItem(QStringLiteral("No current context for the Active Symbol."));
    notes_box->addWidget(c.watchlist_context_list);
    side->addWidget(notes, 2);
    auto [actions_card, actions_box] = layout::card(QStringLiteral("Context Actions"),
                                                    QStringLiteral("Open the Active Symbol without changing data"));
    c.open_market_button = new QPushButton(QStringLiteral("Open in Market"));
    c.open_live_button = new QPushButton(QStringLiteral("Open in Live Trader"));
    c.open_research_button = new QPushButton(QStringLiteral("Open in Research"));
    actions_box->addWidget(c.open_market_button);
    actions_box->addWidget(c.open_live_button);
    actions_box->addWidget(c.open_research_button);
    side->addWidget(actions_card, 1);
    row->addLayout(side, 32);
    body->addLayout(row, 1);

    // The connections come last because the handlers reach the widgets through _controls, which
    // has to be filled by then. Passing the page as context object ends each connection when the
    // page is destroyed.
    connect(c.save_button, &QPushButton::clicked, this,
            guarded("watchlist.save", [this] { _on_watchlist_create_or_update(); }));
    connect(c.delete_button, &QPushButton::clicked, this,
            guarded("watchlist.delete", [this] { _on_watchlist_delete(); }));
    connect(c.add_symbol_button, &QPushButton::clicked, this,
            guarded("watchlist.add_symbol", [this] { _on_watchlist_add_symbol(); }));
    connect(c.remove_symbol_button, &QPushButton::clicked, this,
            guarded("watchlist.remove_symbol", [this] { _on_watchlist_remove_symbol(); }));
    // Follows the current line, so moving with the arrow keys chooses a list as a click does. The
    // item is null when the current line goes away, which _on_watchlist_select has to accept.
    connect(c.watchlist_widget, &QListWidget::currentItemChanged, this,
            guarded("watchlist.select", [this](QListWidgetItem* item, QListWidgetItem*) { _on_watchlist_select(item); }));
    connect(c.watchlist_widget, &QListWidget::itemDoubleClicked, this,
            guarded("watchlist.activate", [this](QListWidgetItem* item) { _on_watchlist_activate(item); }));
    connect(c.watchlist_symbol_table, &QTableWidget::cellDoubleClicked, this,
            guarded("watchlist.symbol_activate",
                    [this](int table_row, int column) { _on_watchlist_symbol_activate(table_row, column); }));
    connect(c.open_market_button, &QPushButton::clicked, this,
            guarded("watchlist.open_market", [this] { _context.show_page(page_index(PageId::market)); }));
    connect(c.open_live_button, &QPushButton::clicked, this,
            guarded("watchlist.open_live", [this] { _context.show_page(page_index(PageId::live_trader)); }));
    connect(c.open_research_button, &QPushButton::clicked, this,
            guarded("watchlist.open_research", [this] { _context.show_page(page_index(PageId::research)); }));
}

// The id is taken from the field, not from the highlighted line, so a typed id that is not stored
// yet is returned as well. Surrounding blanks are dropped: " tech " gives "tech", and a field of
// blanks gives an empty id, on which the write handlers do nothing.
std::string WatchlistsPage::selected_id() const { return text::strip(utf8(_controls.watchlist_id_input->text())); }

// The redraw to use after a store change: it also tells the owner that the lists changed, which
// _render_lists alone does not.
void WatchlistsPage::_refresh_watchlists_widget() {
    _render_lists();
    if (_actions.lists_changed)
        _actions.lists_changed();
}

// Rebuilds the list lines from the store and then the table, without calling lists_changed.
void WatchlistsPage::_render_lists() {
    QListWidget* widget = _controls.watchlist_widget;
    const std::vector<watchlists::WatchlistRecord>& records = _context.watchlist_store->list();
    {
        // Refilling leaves no current line, so a redraw never reads as the user choosing one.
        const QSignalBlocker blocker(widget);
        widget->clear();
        if (records.empty()) {
            // This line carries no id under WATCHLIST_ID_ROLE, which is how the select and
            // activate handlers tell it from a real list and ignore it.
            widget->addItem(qs(presentation::NO_WATCHLISTS_LINE));
        } else {
            for (const watchlists::WatchlistRecord& record : records) {
                auto* item = new QListWidgetItem(qs(presentation::watchlist_line(record)));
                // The id travels with the line, so the handlers look the record up afresh in the
                // store instead of relying on line numbers or on the displayed text.
                item->setData(WATCHLIST_ID_ROLE, qs(record.id));
                widget->addItem(item);
            }
        }
    }
    _render_table();
}

// Draws the selected list with current quotes and highlights the active symbol's row. When
// presentation finds no list for the id, the table is emptied.
void WatchlistsPage::_render_table() {
    const std::vector<watchlists::WatchlistRecord>& records = _context.watchlist_store->list();
    const watchlists::WatchlistRecord* selected = presentation::selected_watchlist(records, selected_id());
    if (!selected) {
        _fill_table({}, -1);
        return;
    }
    const std::string active = _context.current_symbol();
    const std::vector<presentation::WatchlistRow> rows =
        presentation::watchlist_rows(*selected, _context.current_quote, active);
    int active_row = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Exact comparison with the symbol cell, stopping at the first match. With rows AAPL,
        // MSFT, NVDA and MSFT active, active_row becomes 1; if the list does not hold the active
        // symbol it stays -1 and no row is highlighted.
        if (rows[i][0] == active) {
            active_row = static_cast<int>(i);
            break;
        }
    }
    _fill_table(rows, active_row);
}

// Puts the rows in the table, reusing cell items that already exist and creating the others, so
// repeated redraws change texts instead of rebuilding the table. A selected_row below zero leaves
// nothing selected.
void WatchlistsPage::_fill_table(const std::vector<presentation::WatchlistRow>& rows, int selected_row) {
    QTableWidget* table = _controls.watchlist_symbol_table;
    // Dropped first because reused rows would otherwise keep their highlight, now over a different
    // symbol.
    table->clearSelection();
    // Shrinking deletes the surplus rows with their items; growing adds rows without items, for
    // which item() returns null below.
    table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int column = 0; column < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++column) {
            const QString cell = qs(rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(column)]);
            if (QTableWidgetItem* item = table->item(r, column))
                item->setText(cell);
            else
                table->setItem(r, column, new QTableWidgetItem(cell));
        }
    }
    if (selected_row >= 0)
        table->selectRow(selected_row);
}

// The table is redrawn too, because the highlighted row depends on the active symbol.
void WatchlistsPage::show_active_symbol(const QString& symbol) {
    set_plain_text(_controls.watchlist_detail_symbol, symbol);
    _render_table();
}

// An empty symbol or empty metrics leaves the earlier text standing, while the price line is
// always overwritten. The table is not touched here.
void WatchlistsPage::show_quote(const presentation::QuoteView& view) {
    if (!view.symbol.empty())
        set_plain_text(_controls.watchlist_detail_symbol, qs(view.symbol));
    set_plain_text(_controls.watchlist_detail_price, qs(view.price));
    if (!view.watchlist_metrics.empty())
        set_plain_text(_controls.watchlist_detail_metrics, qs(view.watchlist_metrics));
}

// Tells the user about a failed write and redraws from the store, so the page shows what the store
// holds and not what was attempted. Callers must not refresh again afterwards.
void WatchlistsPage::_report_write_failure(const std::exception& error) {
    _context.dialogs->show({.parent = window(),
                            .icon = DialogService::Icon::warning,
                            .title = QStringLiteral("Watchlist"),
                            .text = qs(presentation::watchlist_write_failure_text(error)),
                            .buttons = {DialogService::Button::ok},
                            .default_button = DialogService::Button::ok});
    _refresh_watchlists_widget();
}

// New / Save: tries to create the list and falls back to renaming when the id is already stored.
// An empty title takes the id, so id "tech" with no title is saved as "tech"; the same fallback
// title goes to a rename.
void WatchlistsPage::_on_watchlist_create_or_update() {
    const std::string id = selected_id();
    if (id.empty())
        return;
    std::string title = text::strip(utf8(_controls.watchlist_title_input->text()));
    if (title.empty())
        title = id;
    watchlists::WatchlistStore& store = *_context.watchlist_store;
    bool shown = false;
    const bool written = _store_write([&] {
        try {
            store.create(id, title);
        } catch (const models::ValidationError& refused) {
            // New / Save on a stored id renames it; any other refusal is the user's to read.
            if (presentation::find_watchlist(store.list(), id)) {
                // Still inside _store_write, so a refusal of the new title ends silently there and
                // a failed write is reported there.
                store.rename(id, title);
                return;
            }
            // The refusal is handled inside the change, so _store_write sees a normal return and
            // answers true. This flag is what keeps the refresh below from running when nothing
            // was stored.
            shown = true;
            _context.dialogs->show({.parent = window(),
                                    .icon = DialogService::Icon::warning,
                                    .title = QStringLiteral("Watchlist"),
                                    .text = QString::fromUtf8(refused.what()),
                                    .buttons = {DialogService::Button::ok},
                                    .default_button = DialogService::Button::ok});
        }
    });
    if (written && !shown)
        _refresh_watchlists_widget();
}

// Deletes the list named in the id field, which need not be the highlighted line. The id and title
// fields keep their text.
void WatchlistsPage::_on_watchlist_delete() {
    const std::string id = selected_id();
    if (id.empty())
        return;
    try {
        _context.watchlist_store->remove(id);
    } catch (const models::ValidationError&) {
        // An id that is not stored: nothing to delete, nothing to say.
    } catch (const std::exception& error) {
        _report_write_failure(error);
        // _report_write_failure has already redrawn the page. An id that was not stored does go on
        // to the refresh below.
        return;
    }
    _refresh_watchlists_widget();
}

// One store change: true once written; false when the store refused it (a not-found id or
// symbol stays silent) or the write failed (reported, the screen redrawn from the store).
bool WatchlistsPage::_store_write(const std::function<void()>& change) {
    try {
        change();
        return true;
    } catch (const models::ValidationError&) {
        // Silent on purpose: a caller that wants the user to read the refusal catches it inside
        // its own change, as New / Save does, before it gets here.
        return false;
    } catch (const std::exception& error) {
        _report_write_failure(error);
        return false;
    }
}

// Only tells the user which parts of the entry were refused; the store and the symbol field stay
// untouched, so the text can be corrected and sent again.
void WatchlistsPage::_refuse_symbol_entry(const std::vector<std::string>& refused) {
    _context.dialogs->show({.parent = window(),
                            .icon = DialogService::Icon::warning,
                            .title = QStringLiteral("Watchlist"),
                            .text = qs(presentation::watchlist_entry_refusal_text(refused)),
                            .buttons = {DialogService::Button::ok},
                            .default_button = DialogService::Button::ok});
}

// Adds the symbols of the entry, which may name several, to the list in the id field.
void WatchlistsPage::_on_watchlist_add_symbol() {
    const std::string id = selected_id();
    const presentation::WatchlistEntry entry = presentation::watchlist_entry(utf8(_controls.watchlist_symbol_input->text()));
    // A blank entry yields neither symbols nor refusals and is ignored without a message; an entry
    // with refusals alone must pass this test to be reported below.
    if (id.empty() || (entry.symbols.empty() && entry.refused.empty()))
        return;
    // All or nothing: a typo among several symbols stores none of them, and the field keeps the
    // text for mending.
    if (!entry.refused.empty()) {
        _refuse_symbol_entry(entry.refused);
        return;
    }
    if (!_store_write([&] {
            for (const std::string& symbol : entry.symbols)
                _context.watchlist_store->add_symbol(id, symbol);
        }))
        return;
    _refresh_watchlists_widget();
    // Reached only after a successful write, so a refused or failed entry stays in the field.
    _controls.watchlist_symbol_input->clear();
}

void WatchlistsPage::_on_watchlist_remove_symbol() {
    const std::string id = selected_id();
    // Upper-cased before the search because the stored text is compared exactly: "msft, nvda"
    // typed here finds a row stored as "MSFT, NVDA".
    const std::string typed = text::upper(text::strip(utf8(_controls.watchlist_symbol_input->text())));
    if (id.empty() || typed.empty())
        return;
    // A row stored whole as typed (lists written before symbols were checked hold some, such as
    // "MSFT, NVDA, BRK.B") is removed by its own text; otherwise each symbol of the entry.
    std::vector<std::string> symbols;
    // A list that is not found gives a null record and takes the else branch, where the entry is
    // still checked and the store then answers for the unknown id.
    if (const watchlists::WatchlistRecord* record = presentation::find_watchlist(_context.watchlist_store->list(), id);
        record && std::find(record->symbols.begin(), record->symbols.end(), typed) != record->symbols.end()) {
        symbols.push_back(typed);
    } else {
        presentation::WatchlistEntry entry = presentation::watchlist_entry(typed);
        if (!entry.refused.empty()) {
            _refuse_symbol_entry(entry.refused);
            return;
        }
        symbols = std::move(entry.symbols);
    }
    // The loop walks the page's own copies, not the record's symbols, which remove_symbol may
    // change while it runs.
    if (!_store_write([&] {
            for (const std::string& symbol : symbols)
                _context.watchlist_store->remove_symbol(id, symbol);
        }))
        return;
    _refresh_watchlists_widget();
}

// Makes a list the selection by writing its id and title into the fields, then shows its symbols.
void WatchlistsPage::_on_watchlist_select(QListWidgetItem* item) {
    if (!item)
        return;
    const QVariant id = item->data(WATCHLIST_ID_ROLE);
    // A line without a stored id, such as the no-watchlists line, gives an invalid QVariant and
    // stops here.
    if (id.typeId() != QMetaType::QString)
        return;
    const watchlists::WatchlistRecord* record =
        presentation::find_watchlist(_context.watchlist_store->list(), utf8(id.toString()));
    if (!record)
        return;
    // Copied: setting the fields runs no store operation, but the record is the store's own.
    const watchlists::WatchlistRecord chosen = *record;
    // From here on selected_id() returns this list, so later redraws and the buttons work on it.
    // The table below gets plain rows with no highlight until the next _render_table.
    _controls.watchlist_id_input->setText(qs(chosen.id));
    _controls.watchlist_title_input->setText(qs(chosen.title));
    // The symbol field is left as it is: the list's symbols are in the table, and the field is
    // for the symbol to add or remove next.
    _fill_table(presentation::plain_watchlist_rows(chosen), -1);
}

// Double-clicking a list opens its first symbol: for a list holding AAPL and MSFT, AAPL becomes
// active. An empty list does nothing.
void WatchlistsPage::_on_watchlist_activate(QListWidgetItem* item) {
    if (!item)
        return;
    const QVariant id = item->data(WATCHLIST_ID_ROLE);
    if (id.typeId() != QMetaType::QString)
        return;
    const watchlists::WatchlistRecord* record =
        presentation::find_watchlist(_context.watchlist_store->list(), utf8(id.toString()));
    if (!record || record->symbols.empty())
        return;
    _activate(qs(record->symbols.front()), "watchlist");
}

// Column 0 is read whichever cell was hit, so a double-click on the price works like one on the
// symbol.
void WatchlistsPage::_on_watchlist_symbol_activate(int row, int) {
    const QTableWidgetItem* item = _controls.watchlist_symbol_table->item(row, 0);
    if (!item)
        return;
    const QString symbol = item->text().trimmed();
    if (!symbol.isEmpty())
        _activate(symbol, "watchlist-table");
}

// Hands the symbol to the window context, with source naming the widget it came from. Only
// std::invalid_argument is absorbed here; other exceptions go on to the guarded wrapper around the
// slot.
void WatchlistsPage::_activate(const QString& symbol, std::string_view source) {
    try {
        _context.set_active_symbol(symbol, source);
    } catch (const std::invalid_argument&) {
        // A stored text the active-symbol rules refuse stays where it is; nothing to show.
    }
}

} // namespace kelvoro::ui
