/*
 * Builds and updates the scanner view: summary cards, filter chips, a result list and a detail
 * panel with a chart. Data comes in through show_rows, which keeps its own copies of the rows,
 * hits and watched symbols and then renders; a chip click changes the filter and renders again
 * from those copies, so it needs no new data. Each list item made from a row carries that row's
 * symbol, and the item handlers work from it: a click fills the detail texts, a double click makes
 * it the active symbol and moves to the Live Trader page.
 */
#include "app/ui/pages/scanner_page.h"

#include "app/market_calendar/market_calendar.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/widgets/page_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <array>

namespace kelvoro::ui {

namespace {

constexpr int SYMBOL_ROLE = Qt::UserRole;

} // namespace

// The layout is built once, with placeholder texts; later calls only change the contents. The
// context is held by reference and read again on each render and activation, so it must outlive
// the page.
ScannerPage::ScannerPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("scanner_page"));
    Controls& c = _controls;
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body, 4, 4, 4, 4, 10);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Scanner"),
        QStringLiteral("Aggregated latest market feed for the eligible Active Symbol and watchlist universe")));
    c.scanner_status_text = layout::wrapped_label(qs(presentation::SCANNER_STATUS_START_TEXT));
    body->addWidget(c.scanner_status_text);

    auto* row = new QHBoxLayout();
    // The last element of each entry is the address of the Controls field that receives the card's
    // value label. A card added without its own field could not be updated later.
    const std::array<std::tuple<const char*, const char*, const char*, QLabel**>, 6> cards{{
        {"Eligible Rows", "permitted universe", "0", &c.scanner_total_text},
        {"Gainers", "provider-dependent", "N/A", &c.scanner_gainers_text},
        {"Breakouts", "configured rules", "N/A", &c.scanner_breakouts_text},
        {"Catalyst Hits", "official sources", "0", &c.scanner_catalysts_text},
        {"Halted", "runtime state only", "N/A", &c.scanner_halted_text},
        {"Market Status", "explicit text", "Explicit", &c.scanner_market_text},
    }};
    for (const auto& [title, subtitle, value, field] : cards) {
        auto [card, box] = layout::card(QString::fromLatin1(title), QString::fromLatin1(subtitle));
        QLabel* label = plain_label(QString::fromLatin1(value));
        label->setObjectName(QStringLiteral("summary_value"));
        box->addWidget(label);
        *field = label;
        row->addWidget(card, 1);
    }
    body->addLayout(row);

    auto [filters, filters_box] = layout::card(QStringLiteral("Scanner Filters"), QStringLiteral("Available analysis views"));
    auto* chips = new QHBoxLayout();
    for (std::string_view name : scanner::SCANNER_FILTERS) {
        const QString label = qs(name);
        auto* chip = new QPushButton(label);
        chip->setObjectName(QStringLiteral("scanner_filter_chip"));
        chip->setCheckable(true);
        chip->setChecked(label == _active_filter);
        // The label is captured by value because the loop variable is gone by the time the chip is
        // clicked.
        connect(chip, &QPushButton::clicked, this,
                guarded("scanner_filter", [this, label](bool) { _on_scanner_filter(label); }));
        c.scanner_filter_buttons.emplace(label, chip);
        chips->addWidget(chip);
    }
    chips->addStretch();
    filters_box->addLayout(chips);
    body->addWidget(filters);

    c.scanner_results = new QListWidget();
    c.scanner_results->setObjectName(QStringLiteral("scanner_results"));
    // A row with its rule annotations is longer than the card is wide: it wraps whole, never
    // elided.
    layout::wrap_list_lines(c.scanner_results);
    // This opening line has no data under SYMBOL_ROLE, so clicking or double-clicking it does
    // nothing.
    c.scanner_results->addItem(qs(presentation::SCANNER_RESULTS_START_TEXT));
    connect(c.scanner_results, &QListWidget::itemClicked, this,
            guarded("scanner_selected", [this](QListWidgetItem* item) { _on_scanner_selected(item); }));
    connect(c.scanner_results, &QListWidget::itemDoubleClicked, this,
            guarded("scanner_activate", [this](QListWidgetItem* item) { _on_scanner_activate(item); }));
    c.scanner_detail_symbol = plain_label(qs(_context.current_symbol()));
    c.scanner_detail_symbol->setObjectName(QStringLiteral("hero_price"));
    c.scanner_detail_text = layout::wrapped_label(qs(presentation::SCANNER_DETAIL_START_TEXT));
    c.scanner_detail_chart = new charts::MiniLineChart();
    c.scanner_detail_chart->setObjectName(QStringLiteral("scanner_detail_chart"));
    c.scanner_detail_chart->setMinimumHeight(220);
    c.scanner_detail_chart->set_theme(qs(_context.effective_theme));

    auto* results_row = new QHBoxLayout();
    auto [results, results_box] =
        layout::card(QStringLiteral("All Live / Latest Available"),
                     QStringLiteral("Progressive, source-attributed rows; double-click to open in Live Trader"));
    results_box->addWidget(c.scanner_results);
    results_row->addWidget(results, 75);
    auto [detail, detail_box] =
        layout::card(QStringLiteral("Selected Result"), QStringLiteral("Active Symbol context and setup summary"));
    detail_box->addWidget(c.scanner_detail_symbol);
    detail_box->addWidget(c.scanner_detail_text);
    detail_box->addWidget(c.scanner_detail_chart, 1);
    results_row->addWidget(detail, 25);
    body->addLayout(results_row, 1);
}

void ScannerPage::show_rows(const std::vector<scanner::ScannerRow>& rows, const presentation::ScanHitsBySymbol& hits,
                            const std::vector<std::string>& watchlist_symbols) {
    _rows = rows;
    _hits = hits;
    // The set drops repeated symbols before the list goes to the filter as the watched set.
    _watchlist = std::set<std::string>(watchlist_symbols.begin(), watchlist_symbols.end());
    _render_scanner_rows();
}

void ScannerPage::show_symbol(const QString& symbol) { set_plain_text(_controls.scanner_detail_symbol, symbol); }

void ScannerPage::show_detail_text(const QString& text) { set_plain_text(_controls.scanner_detail_text, text); }

void ScannerPage::show_market_state(const QString& state) { set_plain_text(_controls.scanner_market_text, state); }

// An empty message leaves the chart's empty-state text as it was; the series is replaced in either
// case.
void ScannerPage::show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message) {
    _controls.scanner_detail_chart->set_series(series);
    if (!empty_message.isEmpty())
        _controls.scanner_detail_chart->set_empty_state(empty_message);
}

void ScannerPage::set_theme(const QString& theme) { _controls.scanner_detail_chart->set_theme(theme); }

// Rebuilds the whole list from the stored rows, hits, watched symbols and active filter. It keeps
// no list selection, since clear() deletes the old items.
void ScannerPage::_render_scanner_rows() {
    ++_renders;
    const std::vector<scanner::ScannerRow> filtered =
        scanner::filter_scanner_rows(_rows, utf8(_active_filter), _watchlist);
    QListWidget* list = _controls.scanner_results;
    // One repaint for the whole list instead of one per line.
    list->setUpdatesEnabled(false);
    list->clear();
    for (const scanner::ScannerRow& row : filtered) {
        // Most of the line comes from the row; a symbol without hits passes null, which stands for
        // a row with no annotations.
        const auto hits = _hits.find(row.symbol);
        auto* item = new QListWidgetItem(
            qs(presentation::scanner_result_line(row, hits == _hits.end() ? nullptr : &hits->second)));
        // The symbol travels with the item, so the handlers need neither the displayed text nor
        // the item's position, which changes with the filter.
        item->setData(SYMBOL_ROLE, qs(row.symbol));
        list->addItem(item);
    }
    // The session is judged by the context's clock at render time, so the wording can change only
    // when the list is rendered again.
    const bool open = market_calendar::market_session_status(*_context.clocks.utc).is_open;
    const std::string_view state = open ? presentation::SCANNER_STATE_LIVE : presentation::SCANNER_STATE_LATEST;
    set_plain_text(_controls.scanner_status_text, qs(presentation::scanner_status_line(state, filtered)));
    // This counts the stored rows, not the filtered ones: with 40 rows of which 3 pass the filter,
    // the card shows 40 and the list has 3 lines.
    set_plain_text(_controls.scanner_total_text, QString::number(_rows.size()));
    // The placeholder also carries no symbol, so the item handlers ignore it.
    if (filtered.empty())
        list->addItem(qs(presentation::scanner_no_rows_line(state)));
    list->setUpdatesEnabled(true);
}

// Sets every chip from the chosen label, which makes the checkable buttons act as one exclusive
// group. Clicking the chip that is already active would uncheck it; the loop checks it again.
void ScannerPage::_on_scanner_filter(const QString& label) {
    for (auto& [name, button] : _controls.scanner_filter_buttons) {
        // setChecked would emit toggled for each chip that changes; blocking keeps this a silent
        // update.
        const QSignalBlocker blocker(button);
        button->setChecked(name == label);
    }
    _active_filter = label;
    _render_scanner_rows();
}

void ScannerPage::_on_scanner_selected(QListWidgetItem* item) {
    if (!item)
        return;
    const std::string symbol = utf8(item->data(SYMBOL_ROLE).toString());
    if (symbol.empty())
        return;
    // The search runs over all stored rows, and the first one with the symbol supplies the detail.
    for (const scanner::ScannerRow& row : _rows) {
        if (row.symbol != symbol)
            continue;
        set_plain_text(_controls.scanner_detail_symbol, qs(row.symbol));
        set_plain_text(_controls.scanner_detail_text, qs(presentation::scanner_detail_text(row)));
        return;
    }
}

void ScannerPage::_on_scanner_activate(QListWidgetItem* item) {
    if (!item)
        return;
    const QString symbol = item->data(SYMBOL_ROLE).toString();
    if (symbol.isEmpty())
        return;
    // The symbol is set before the page changes, so the Live Trader page is opened with the new
    // symbol already requested.
    _context.set_active_symbol(symbol, "scanner");
    _context.show_page(page_index(PageId::live_trader));
}

} // namespace kelvoro::ui
