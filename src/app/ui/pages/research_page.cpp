/*
 * Builds the Research surface and fills it from two background loads, SEC research and analyst
 * data. A symbol change, a period change, a refresh or the page being shown leads to
 * _schedule_research_load; _start_research_load then dispatches the tasks, and their finished
 * handlers drop outdated answers before anything is painted. A ResearchContext (symbol,
 * generation, period) is what the pending sets, the loaded marker and those staleness checks
 * share. Quote, identity, logo, chart and market status are pushed in from outside between loads;
 * the last quote metrics and identity are kept so that a reset can show them again. The CSV export
 * writes the snapshot last applied, while the comparison runs apart from the active symbol.
 */
#include "app/ui/pages/research_page.h"

#include "app/core/atomic_file.h"
#include "app/core/text.h"
#include "app/market_data/request_failure.h"
#include "app/platform/paths.h"
#include "app/presentation/failure_texts.h"
#include "app/presentation/research_presentation.h"
#include "app/presentation/settings_texts.h"
#include "app/presentation/symbol_views.h"
#include "app/research/derived_sections.h"
#include "app/security/redaction.h"
#include "app/ui/guarded.h"
#include "app/ui/pipelines/company_logo_pipeline.h"
#include "app/ui/widgets/literal_ampersand_tab_bar.h"
#include "app/ui/widgets/logo_avatar.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/widgets/empty_state_table.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/roles.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvoro::ui {

namespace {

Q_LOGGING_CATEGORY(lcWindow, "kelvoro.ui.window")

constexpr int RESEARCH_AVATAR_PX = 48;
// Height caps of the provenance card on the Overview, swapped by
// _set_research_provenance_expanded. The expanded cap leaves 360 - 220 = 140 px beyond the table's
// own cap for the card's title, subtitle and toggle button; raise both together or the table is
// squeezed.
constexpr int PROVENANCE_COLLAPSED_PX = 96;
constexpr int PROVENANCE_EXPANDED_PX = 360;

// The order is a contract with _append_research_value, which writes its five cells by column index
// 0 to 4. Adding or moving a column means changing both places.
const QStringList TABLE_COLUMNS{QStringLiteral("Metric"), QStringLiteral("Value"),
                                QStringLiteral("Period / Units"), QStringLiteral("Source / Filed"),
                                QStringLiteral("Availability / Selection")};

// Spaces become underscores and ASCII capitals are lowered by hand, so the result does not depend
// on the locale; other characters, an ampersand included, pass through unchanged. A section called
// "Price History" would give "research_price_history". Style sheets and findChild address widgets
// by this name, so a renamed section also renames its table.
QString table_object_name(std::string_view section) {
    std::string name = "research_";
    for (char c : section)
        name += c == ' ' ? '_' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return qs(name);
}

// The table starts with no rows: the rows argument goes to the layout helper and is not a row
// count. It has no parent yet, so the caller must put it into a layout, which hands its ownership
// to the widget around it.
QTableWidget* research_table_widget(const QString& object_name, int rows) {
    auto* table = new EmptyStateTable(0, static_cast<int>(TABLE_COLUMNS.size()));
    table->setObjectName(object_name);
    table->setHorizontalHeaderLabels(TABLE_COLUMNS);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout::configure_table(table, rows);
    return table;
}

// Looks at direct children only, so a label of the same name deeper inside the card's contents is
// not picked up by mistake. Gives null when the card has no such child.
QLabel* card_label(QFrame* card, const char* name) {
    return card->findChild<QLabel*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Names the folder without creating it. The export asks its atomic write to create the parent
// directories, so the folder appears with the first exported file.
std::filesystem::path exports_folder() {
    return platform::user_home_folder() / "Documents" / "KelvoroExports";
}

// The log lines of both loads and the comparison's failure text go through here, so that redaction
// is applied in one place. Use this rather than task_error_text when a new failure is logged or
// shown.
QString failure_text(const std::exception_ptr& error) {
    return qs(security::redact_secrets(task_error_text(error)));
}

} // namespace

// Creates most controls first and places them afterwards, because the section loop and
// _build_overview put them into layouts that expect them to exist. The two calls at the end need
// the peer lists and the full set of research tables. No load starts here: the first one comes
// from the page being shown or from a later change.
ResearchPage::ResearchPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("research_page"));
    // Single shot together with a restart on each request turns a burst into one load. With an
    // interval of 300 ms, requests at 0, 100 and 200 ms would start one load at 500 ms.
    _research_debounce_timer.setSingleShot(true);
    _research_debounce_timer.setInterval(_context.timings.research_debounce_ms);
    connect(&_research_debounce_timer, &QTimer::timeout, this,
            guarded("research_debounce", [this] { _start_research_load(); }));
    Controls& c = _controls;
    c.research_period_combo = new QComboBox();
    // The second argument is the stored value and the first just its label. period_mode() reads
    // the stored value, and the same lower-case string is written to the settings and put into
    // each load's context, so it must not change along with the label.
    c.research_period_combo->addItem(QStringLiteral("Annual"), QStringLiteral("annual"));
    c.research_period_combo->addItem(QStringLiteral("Quarterly"), QStringLiteral("quarterly"));
    // findData gives -1 for a saved period that matches no item. The selection is then left alone
    // and the combo stays on its first item, Annual.
    const int period = c.research_period_combo->findData(qs(_context.app->settings()->research_period));
    if (period >= 0)
        c.research_period_combo->setCurrentIndex(period);
    // Connected only after the saved period is selected: restoring it saves nothing and loads nothing.
    connect(c.research_period_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded("research_period", [this](int index) { _on_research_period_changed(index); }));
    c.refresh_button = new QPushButton(QStringLiteral("Refresh Research"));
    c.refresh_button->setProperty("primary", true);
    connect(c.refresh_button, &QPushButton::clicked, this,
            guarded("research_refresh", [this] { _on_research_refresh(); }));
    c.export_button = new QPushButton(QStringLiteral("Export Research CSV"));
    connect(c.export_button, &QPushButton::clicked, this,
            guarded("research_export", [this] { _on_research_export(); }));

    c.research_status_text =
        layout::wrapped_label(QStringLiteral("Research loads automatically when this surface is opened."));
    c.research_symbol_avatar = plain_label(qs(_context.current_symbol()));
    c.research_symbol_avatar->setObjectName(QStringLiteral("symbol_avatar"));
    c.research_symbol_avatar->setAlignment(Qt::AlignCenter);
    // The avatar picture is requested at RESEARCH_AVATAR_PX, 48 px, so the fixed square of 56
    // leaves 4 px on each side.
    c.research_symbol_avatar->setFixedSize(56, 56);
    c.research_logo_attribution = plain_label(QString());
    c.research_logo_attribution->setObjectName(QStringLiteral("logo_attribution"));
    c.research_logo_attribution->setAlignment(Qt::AlignCenter);
    c.research_logo_attribution->hide();
    c.research_company_text = plain_label(QStringLiteral("Company profile \u2022 N/A"));
    c.research_company_text->setObjectName(QStringLiteral("company_identity"));
    c.research_quote_text = plain_label(QStringLiteral("Price N/A \u2022 Change N/A"));
    c.research_quote_text->setObjectName(QStringLiteral("hero_price"));
    c.research_market_status_text = plain_label(QStringLiteral("MARKET CLOSED"));
    c.research_profile_text = plain_label(QStringLiteral("Sector / industry \u2022 N/A"));
    c.research_profile_detail_text = plain_label(QStringLiteral("Sector / industry \u2022 N/A"));
    c.research_about_text = layout::wrapped_label(QStringLiteral(
        "Load official SEC Research to view a traceable company profile. No values are fabricated."));
    c.research_key_metrics_text =
        layout::wrapped_label(QStringLiteral("Revenue N/A\nNet income N/A\nAssets N/A\nEquity N/A"));
    c.research_market_metrics_text = layout::wrapped_label(
        QStringLiteral("Day range N/A\n52-week range N/A\nMarket cap N/A\nAverage volume N/A"));
    c.research_analyst_empty_state = layout::wrapped_label(QStringLiteral(
        "Analyst data has not loaded yet. Configure an optional provider key to enable supported datasets."));
    c.research_analyst_empty_state->setObjectName(QStringLiteral("research_analyst_empty_state"));
    c.research_analyst_empty_state->setMinimumHeight(92);
    c.peer_list = new QListWidget();
    c.research_overview_peers = new QListWidget();
    // A widget can sit in one place only, so the Peers tab and the Overview each have their own
    // list. Both share this handler and are filled with the same rows by _refresh_peer_symbols.
    for (QListWidget* peers : {c.peer_list, c.research_overview_peers}) {
        // The peer cards are narrow: a line wraps rather than being cut.
        layout::wrap_list_lines(peers);
        connect(peers, &QListWidget::itemDoubleClicked, this,
                guarded("peer_activate", [this](QListWidgetItem* item) { _on_peer_activate(item); }));
    }
    // Two lists for the same reason as the peers: one for the Overview and one for the catalysts
    // tab. show_catalysts gives both the same listing, so they do not drift apart.
    c.research_overview_catalysts = new CatalystList(_context.open_catalyst);
    c.research_overview_catalysts->setObjectName(QStringLiteral("research_overview_catalysts"));
    c.research_catalyst_list = new CatalystList(_context.open_catalyst);
    c.research_catalyst_list->setObjectName(QStringLiteral("research_catalyst_list"));
    for (CatalystList* list : {c.research_overview_catalysts, c.research_catalyst_list}) {
        list->setWordWrap(true);
        list->show_listing(first_catalyst_listing());
    }
    c.research_chart = new charts::MiniLineChart();
    c.research_chart->setObjectName(QStringLiteral("research_chart"));
    c.research_chart->set_display_mode(QStringLiteral("line"));
    c.research_chart->setMinimumHeight(270);
    c.research_chart->set_theme(qs(_context.effective_theme));

    // 1-2. The page (no scroll area of its own) and the heading row.
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(4, 4, 4, 4);
    page->setSpacing(8);
    auto* heading_row = new QHBoxLayout();
    heading_row->addWidget(
        layout::surface_heading(QStringLiteral("Research"),
                                QStringLiteral("Official SEC fundamentals, provider market data, "
                                               "and traceable calculations")),
        1);
    heading_row->addStretch();
    heading_row->addWidget(c.research_period_combo);
    heading_row->addWidget(c.refresh_button);
    heading_row->addWidget(c.export_button);
    page->addLayout(heading_row);

    // 4. The ten sub-tabs.
    c.research_tabs = new charts::LiteralAmpersandTabWidget();
    c.research_tabs->setObjectName(QStringLiteral("research_tabs"));
    page->addWidget(c.research_tabs, 1);
    // The section name doubles as the tab title and as the key of its table. _start_research_load
    // compares tab titles with the plan's visible sections, and research_table looks tables up by
    // name, so a title reworded for display alone would hide its tab.
    for (std::string_view section : research::SECTION_NAMES) {
        auto* tab = new QWidget();
        auto* box = new QVBoxLayout(tab);
        box->setContentsMargins(8, 10, 8, 8);
        c.research_tabs->addTab(tab, qs(section));
        const QString name = qs(section);
        if (section == research::SECTION_OVERVIEW) {
            _build_overview(tab);
        } else if (section == research::SECTION_PEERS) {
            c.comparison_tab = _build_compare_tab();
            box->addWidget(c.comparison_tab);
            auto [peers, peers_box] = layout::card(QStringLiteral("Curated Comparable Symbols"),
                                                   QStringLiteral("Double-click to make Active Symbol"));
            peers_box->addWidget(c.peer_list);
            box->addWidget(peers, 1);
        } else if (section == research::SECTION_CATALYSTS_NEWS) {
            auto [catalysts, catalysts_box] =
                layout::card(QStringLiteral("Official Catalysts & News"),
                             QStringLiteral("Feeds follow the Active Symbol; no stories are fabricated"));
            catalysts_box->addWidget(c.research_catalyst_list);
            box->addWidget(catalysts, 1);
        } else {
            auto [card, card_box] = layout::card(
                name, QStringLiteral("Traceable values, periods, units, sources, and selection reasons"));
            QTableWidget* table = research_table_widget(table_object_name(section), 12);
            // Registering the table here is what makes it take part in clearing, filling and empty
            // texts, all of which walk this list. The Peers and catalysts tabs hold lists instead
            // and have no entry.
            c.research_tables.emplace_back(name, table);
            // This card holds both the empty-state text and the table, and shows one of them at a
            // time. The table starts hidden until _apply_analyst_result has values for it. The
            // height cap, top alignment and trailing stretch keep the short card at the top of the
            // tab instead of spreading it over the full height.
            if (section == research::SECTION_ANALYST_OUTLOOK) {
                card_box->addWidget(c.research_analyst_empty_state);
                card_box->addWidget(table);
                table->hide();
                card->setMaximumHeight(260);
                box->addWidget(card, 0, Qt::AlignTop);
                box->addStretch(1);
            } else {
                card_box->addWidget(table, 1);
                box->addWidget(card, 1);
            }
        }
    }

    _refresh_peer_symbols();
    _show_table_empty_texts(presentation::ResearchTableState::waiting, _context.current_symbol());
}

ResearchPage::~ResearchPage() = default;

// Picks the line each table shows while it has no rows, from the load state and from whether a
// quote and bars for this very symbol are at hand. Data left over from the previous symbol counts
// as not loaded. The symbols of the quote and the bars are upper-cased before the comparison, so
// the symbol passed in must already be in upper case.
void ResearchPage::_show_table_empty_texts(presentation::ResearchTableState state, const std::string& symbol) {
    const std::optional<models::QuoteSnapshot>& quote = _context.current_quote;
    const bool quote_loaded = quote && text::upper(quote->instrument.identifier.symbol) == symbol;
    const std::vector<models::OhlcvBar>& bars = _context.current_bars;
    // The last bar stands for the whole series, and the emptiness test must come first because
    // back() on an empty vector is undefined.
    const bool bars_loaded = !bars.empty() && text::upper(bars.back().instrument.symbol) == symbol;
    for (const auto& [name, table] : _controls.research_tables) {
        // The Analyst Outlook card has an empty state of its own in place of its table.
        if (name == qs(research::SECTION_ANALYST_OUTLOOK))
            continue;
        set_table_empty_text(table, qs(presentation::research_table_empty_text(utf8(name), symbol, state,
                                                                               quote_loaded, bars_loaded)));
    }
}

// Places the controls made by the constructor and adds the header card, the provenance card, its
// toggle and its table, which are created here. The tab must already have its layout, since the
// finished scroll area is added to it on the last line.
void ResearchPage::_build_overview(QWidget* tab) {
    Controls& c = _controls;
    // 3. The header card, shown only on the Overview.
    auto [header, header_box] =
        layout::card(QStringLiteral("Research Active Symbol"),
                     QStringLiteral("Unified company, quote, market-state, and SEC retrieval context"));
    header->setObjectName(QStringLiteral("research_header"));
    header->setMaximumHeight(145);
    c.research_header = header;
    auto* grid = new QGridLayout();
    auto* logo_block = new QVBoxLayout();
    logo_block->setContentsMargins(0, 0, 0, 0);
    logo_block->setSpacing(2);
    logo_block->addWidget(c.research_symbol_avatar, 0, Qt::AlignHCenter);
    logo_block->addWidget(c.research_logo_attribution, 0, Qt::AlignHCenter);
    // The logo block spans both rows of column 0. The four texts then form a two-by-two block
    // beside it, company above quote in column 1 and market status above profile in column 2, with
    // those two columns sharing the spare width equally.
    grid->addLayout(logo_block, 0, 0, 2, 1);
    grid->addWidget(c.research_company_text, 0, 1);
    grid->addWidget(c.research_quote_text, 1, 1);
    grid->addWidget(c.research_market_status_text, 0, 2);
    grid->addWidget(c.research_profile_text, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    header_box->addLayout(grid);
    header_box->addWidget(c.research_status_text);

    // 5. A scroll area around the dashboard.
    auto* content = new QWidget();
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    body->addWidget(header);

    auto* dashboard = new QGridLayout();
    dashboard->setSpacing(8);
    // Five equal columns let the two rows of cards divide differently: profile 2 + metrics 3 in
    // the first row, chart 2 + peers 1 + catalysts 2 in the second. The spans of each row must go
    // on adding up to five.
    for (int column = 0; column < 5; ++column)
        dashboard->setColumnStretch(column, 1);
    auto [profile, profile_box] = layout::card(QStringLiteral("Company Profile"),
                                               QStringLiteral("Official SEC identity and classification"));
    profile->setMinimumHeight(155);
    profile_box->addWidget(c.research_about_text);
    profile_box->addWidget(c.research_profile_detail_text);
    profile_box->addStretch();
    // These labels are kept because their wording depends on the kind of instrument:
    // _set_research_overview_labels rewrites them for the plan's route at each reset and each
    // applied snapshot.
    c.research_profile_card_title = card_label(profile, "card_title");
    c.research_profile_card_subtitle = card_label(profile, "card_subtitle");
    dashboard->addWidget(profile, 0, 0, 1, 2);
    auto [metrics, metrics_box] =
        layout::card(QStringLiteral("Key Metrics & Fundamentals"),
                     QStringLiteral("Provider quote metadata and selected official SEC Company Facts"));
    metrics->setMinimumHeight(155);
    auto* metrics_row = new QHBoxLayout();
    metrics_row->addWidget(c.research_market_metrics_text, 1);
    metrics_row->addWidget(c.research_key_metrics_text, 1);
    metrics_box->addLayout(metrics_row);
    metrics_box->addStretch();
    c.research_metrics_card_title = card_label(metrics, "card_title");
    c.research_metrics_card_subtitle = card_label(metrics, "card_subtitle");
    dashboard->addWidget(metrics, 0, 2, 1, 3);
    auto [chart, chart_box] =
        layout::card(QStringLiteral("Price Chart"), QStringLiteral("Historical market-provider context"));
    chart->setMinimumHeight(330);
    chart_box->addWidget(c.research_chart, 1);
    dashboard->addWidget(chart, 1, 0, 1, 2);
    auto [peers, peers_box] = layout::card(
        QStringLiteral("Peers"), QStringLiteral("Curated comparables; click to change Active Symbol"));
    peers->setMinimumHeight(330);
    peers_box->addWidget(c.research_overview_peers, 1);
    dashboard->addWidget(peers, 1, 2);
    auto [catalysts, catalysts_box] =
        layout::card(QStringLiteral("Catalysts & News"), QStringLiteral("Official-source events only"));
    catalysts->setMinimumHeight(330);
    catalysts_box->addWidget(c.research_overview_catalysts, 1);
    dashboard->addWidget(catalysts, 1, 3, 1, 2);
    body->addLayout(dashboard);

    auto [provenance, provenance_box] =
        layout::card(QStringLiteral("Traceable Source Detail"),
                     QStringLiteral("Provenance is compact by default and available on demand"));
    provenance->setMaximumHeight(PROVENANCE_COLLAPSED_PX);
    c.research_provenance_card = provenance;
    c.research_provenance_toggle = new QPushButton(QStringLiteral("Show traceable source detail"));
    c.research_provenance_toggle->setCheckable(true);
    connect(c.research_provenance_toggle, &QPushButton::toggled, this,
            guarded("research_provenance",
                    [this](bool expanded) { _set_research_provenance_expanded(expanded); }));
    provenance_box->addWidget(c.research_provenance_toggle, 0, Qt::AlignLeft);
    c.research_provenance_table = research_table_widget(QStringLiteral("research_overview"), 4);
    // Caps the table inside the expanded card; rows beyond this height are reached by scrolling
    // within the table itself.
    c.research_provenance_table->setMaximumHeight(220);
    c.research_provenance_table->hide();
    provenance_box->addWidget(c.research_provenance_table);
    // Registered like the tables of the other sections, so it is cleared and filled by the same
    // loops. That happens while it is hidden too, so expanding the card needs no load and no
    // refill.
    c.research_tables.emplace_back(qs(research::SECTION_OVERVIEW), c.research_provenance_table);
    body->addWidget(provenance);
    body->addStretch();

    QScrollArea* scroll = layout::scrollable(content);
    scroll->setObjectName(QStringLiteral("research_overview_scroll"));
    tab->layout()->addWidget(scroll);
}

// Makes the comparison panel and returns it without a parent, so the caller must place it; the
// constructor puts it above the peer list in the Peers tab. The title label takes the object name
// card_title, the one the Overview code looks for on cards from the layout helper.
QWidget* ResearchPage::_build_compare_tab() {
    Controls& c = _controls;
    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("comparison_tab"));
    panel->setProperty("dashboardCard", true);
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(14, 14, 14, 14);
    box->setSpacing(10);
    QLabel* title = plain_label(QStringLiteral("Comparison"));
    title->setObjectName(QStringLiteral("card_title"));
    box->addWidget(title);
    // At construction there may be no active symbol yet, and the field then starts with an example
    // ticker. Later symbol changes overwrite this field, while the benchmark stays as the user
    // typed it.
    c.compare_symbol_input = new QLineEdit(
        qs(_context.current_symbol().empty() ? std::string("AAPL") : _context.current_symbol()));
    c.compare_symbol_input->setPlaceholderText(QStringLiteral("AAPL"));
    c.compare_benchmark_input = new QLineEdit(QStringLiteral("SPY"));
    c.compare_benchmark_input->setPlaceholderText(QStringLiteral("SPY"));
    c.compare_button = new QPushButton(QStringLiteral("Compare"));
    connect(c.compare_button, &QPushButton::clicked, this, guarded("compare", [this] { _on_compare(); }));
    c.comparison_result =
        layout::wrapped_label(QStringLiteral("No comparison yet. Enter two symbols and click Compare."));
    c.comparison_result->setObjectName(QStringLiteral("comparison_result"));
    // Symbol and benchmark side by side keep the panel short above the peers.
    auto* inputs = new QGridLayout();
    inputs->setHorizontalSpacing(10);
    inputs->addWidget(plain_label(QStringLiteral("Symbol")), 0, 0);
    inputs->addWidget(c.compare_symbol_input, 1, 0);
    inputs->addWidget(plain_label(QStringLiteral("Benchmark")), 0, 1);
    inputs->addWidget(c.compare_benchmark_input, 1, 1);
    inputs->addWidget(c.compare_button, 1, 2);
    box->addLayout(inputs);
    box->addWidget(c.comparison_result);
    return panel;
}

// A linear search by section name that gives null for a section without a table, such as Peers.
// _apply_research_snapshot and _apply_analyst_result use the answer directly for the Overview,
// Valuation, Performance and Analyst Outlook sections, so those four must keep their registered
// tables.
QTableWidget* ResearchPage::research_table(const QString& section) const {
    for (const auto& [name, table] : _controls.research_tables)
        if (name == section)
            return table;
    return nullptr;
}

void ResearchPage::show_quote(const presentation::QuoteView& view) {
    set_plain_text(_controls.research_quote_text, qs(view.research_quote));
    // Sized and coloured as the Market page's price: a loading or failure line is small text.
    set_role(_controls.research_quote_text, "priceDirection", qs(view.price_direction));
    // The kept figures are dropped on every call and stored again only by a ready view that has
    // some. A loading view therefore leaves the label as it is but forgets the figures, and a page
    // reset during that time shows the loading text instead of them.
    _quote_market_metrics.reset();
    switch (view.state) {
    case presentation::ViewState::ready:
        if (!view.research_market_metrics.empty()) {
            // Kept: a reset of the page for the same symbol (a period change, the symbol change
            // that follows this paint) shows the figures instead of their loading text.
            _quote_market_metrics = std::pair{view.symbol, qs(view.research_market_metrics)};
            set_plain_text(_controls.research_market_metrics_text, _quote_market_metrics->second);
        }
        break;
    // Both failures read the same to the user. The wording follows the route of the active
    // symbol's plan, since the set of market metrics differs by kind of instrument.
    case presentation::ViewState::unavailable:
    case presentation::ViewState::timed_out:
        set_plain_text(_controls.research_market_metrics_text,
                       qs(presentation::research_market_metrics_unavailable(_active_plan().route)));
        break;
    case presentation::ViewState::loading:
        break;
    }
}

// Besides painting the two labels, this keeps the view for _clear_research_context and
// _show_research_unavailable, which use it while SEC data is still loading or has failed.
void ResearchPage::show_identity(const presentation::IdentityView& view) {
    _local_identity = view;
    set_plain_text(_controls.research_company_text, qs(view.research_company));
    set_plain_text(_controls.research_profile_text, qs(view.research_profile));
}

// Gives the kept identity only when it belongs to the symbol asked for, so that a name from the
// previous symbol is not shown under the new one. The pointer refers to the member and holds until
// the next show_identity.
const presentation::IdentityView* ResearchPage::_local_identity_of(const std::string& symbol) const {
    return _local_identity && _local_identity->symbol == symbol ? &*_local_identity : nullptr;
}

// The failure counterpart of _clear_research_context: it replaces the loading texts that method
// left in the company, profile, about and metrics labels. Locally known name, exchange, sector and
// industry go into the wording when the kept identity is for this symbol; otherwise those fields
// stay empty.
void ResearchPage::_show_research_unavailable(const std::string& symbol) {
    Controls& c = _controls;
    presentation::LocalResearchIdentity local;
    if (const presentation::IdentityView* identity = _local_identity_of(symbol))
        local = {identity->name, identity->exchange, identity->sector, identity->industry};
    const presentation::ResearchUnavailableTexts texts = presentation::research_unavailable_texts(
        symbol, _active_plan().route, _active_asset_class(), local);
    set_plain_text(c.research_company_text, qs(texts.company));
    set_plain_text(c.research_profile_text, qs(texts.profile));
    set_plain_text(c.research_profile_detail_text, qs(texts.profile));
    set_plain_text(c.research_about_text, qs(texts.about));
    set_plain_text(c.research_key_metrics_text, qs(texts.key_metrics));
    // The market metrics come from the quote and not from the SEC load, so figures already shown
    // for this symbol survive an SEC failure. The unavailable text is painted only when there are
    // none.
    if (!_quote_market_metrics || _quote_market_metrics->first != symbol)
        set_plain_text(c.research_market_metrics_text, qs(texts.market_metrics));
}

void ResearchPage::show_logo(const LogoPicture& picture) {
    // The ui:: prefix is needed: inside the class the member of the same name hides the free
    // function, and the unqualified call would not compile with these arguments.
    ui::show_logo(_controls.research_symbol_avatar, _controls.research_logo_attribution, picture,
                  RESEARCH_AVATAR_PX);
}

void ResearchPage::show_market_status(const QString& text, const QString& state) {
    set_plain_text(_controls.research_market_status_text, text);
    set_role(_controls.research_market_status_text, "marketState", market_state_role(state));
}

void ResearchPage::show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message) {
    // The message goes to the chart only when there is one. An empty message leaves the chart's
    // empty state as it was rather than blanking it.
    _controls.research_chart->set_series(series);
    if (!empty_message.isEmpty())
        _controls.research_chart->set_empty_state(empty_message);
}

void ResearchPage::set_theme(const QString& theme) {
    _controls.research_chart->set_theme(theme);
}

void ResearchPage::show_catalysts(const CatalystListing& listing) {
    _controls.research_overview_catalysts->show_listing(listing);
    _controls.research_catalyst_list->show_listing(listing);
}

QString ResearchPage::period_mode() const {
    // With no current item the combo's data is an invalid variant that converts to an empty
    // string, and the annual period is used. Load contexts and saved settings therefore do not
    // receive an empty period from here.
    const QString period = _controls.research_period_combo->currentData().toString();
    return period.isEmpty() ? QStringLiteral("annual") : period;
}

void ResearchPage::stop_timers() {
    // Cancels a load that is still waiting out the debounce. Tasks already running on the thread
    // pool are not touched by this.
    _research_debounce_timer.stop();
}

// Rebuilds both lists for the current symbol. The placeholder row carries no UserRole data, and
// that absence is how _on_peer_activate recognises it as nothing to open.
void ResearchPage::_refresh_peer_symbols() {
    const std::vector<std::string> peers = research::curated_peers(_context.current_symbol());
    for (QListWidget* list : {_controls.peer_list, _controls.research_overview_peers}) {
        list->clear();
        if (peers.empty()) {
            list->addItem(QStringLiteral("No curated comparable symbols available."));
            continue;
        }
        for (const std::string& peer : peers) {
            // Constructing the item with the list as its parent already appends it, so no addItem
            // follows; the list owns the item and deletes it at the next clear().
            auto* item = new QListWidgetItem(qs(peer), list);
            item->setData(Qt::UserRole, qs(peer));
        }
    }
}

void ResearchPage::_on_peer_activate(QListWidgetItem* item) {
    if (!item)
        return;
    // The symbol is copied out before it is made active, because the symbol change rebuilds the
    // peer lists and so deletes the item. A double-click on the placeholder row gives an empty
    // string and does nothing.
    const QString symbol = item->data(Qt::UserRole).toString();
    if (!symbol.isEmpty())
        _context.set_active_symbol(symbol, "peer");
}

// Works both as the toggle's slot and when called directly. From the slot, the button already has
// the new state and the last block is skipped. On a direct call the button is brought into step
// with its signals blocked, so that setChecked does not call this method again.
void ResearchPage::_set_research_provenance_expanded(bool expanded) {
    Controls& c = _controls;
    if (!c.research_provenance_card)
        return;
    c.research_provenance_table->setVisible(expanded);
    c.research_provenance_card->setMaximumHeight(expanded ? PROVENANCE_EXPANDED_PX : PROVENANCE_COLLAPSED_PX);
    c.research_provenance_toggle->setText(expanded ? QStringLiteral("Hide traceable source detail")
                                                   : QStringLiteral("Show traceable source detail"));
    if (c.research_provenance_toggle->isChecked() != expanded) {
        const QSignalBlocker block(c.research_provenance_toggle);
        c.research_provenance_toggle->setChecked(expanded);
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

bool ResearchPage::_is_research_visible() const {
    // The page callback may be unset. The page then counts as hidden, and only a forced load gets
    // past the check in _start_research_load.
    return _context.current_page && _context.current_page() == page_index(PageId::research);
}

// Names what a load is for. If the period is switched while a load for symbol X, generation 7,
// "annual" is running, its answer is compared with X, 7, "quarterly" and dropped, although the
// symbol has not changed.
ResearchContext ResearchPage::_research_context() const {
    const application::ActiveSymbolState state = _context.active_symbol->state();
    return {state.symbol, state.generation, utf8(period_mode())};
}

// Worked out afresh from the active symbol's state on each call, so texts painted between loads
// follow the instrument in view. _start_research_load builds its plan from the request instead,
// which keeps the plan and the dispatched tasks on the same data.
research::ResearchPlan ResearchPage::_active_plan() const {
    const application::ActiveSymbolState state = _context.active_symbol->state();
    return research::plan_research(state.asset_class, state.subtype, state.issuer_type, state.security_role);
}

std::string ResearchPage::_active_asset_class() const {
    return _context.active_symbol->state().asset_class;
}

// Catches up on whatever was put off while the page was hidden. The dirty flag covers changes that
// have not been dispatched; the context comparison covers loads that were dispatched but did not
// finish with a snapshot, since an empty loaded context differs from every real one.
void ResearchPage::_on_surface_shown() {
    if (_research_dirty || _research_loaded_context != _research_context())
        _schedule_research_load();
}

// Runs once the context already holds the new symbol. The page is reset even while hidden, so old
// figures are not seen when it is opened, but the load waits for _on_surface_shown. Tasks for the
// earlier symbol are not stopped here; their answers are rejected in the finished handlers.
void ResearchPage::_on_active_symbol_changed() {
    const std::string symbol = _context.current_symbol();
    _research_dirty = true;
    _research_loaded_context.reset();
    _current_research_snapshot.reset();
    _context.current_analyst_result.reset();
    _clear_research_context(symbol);
    // The comparison starts from the symbol in view; a comparison already running still reports.
    _controls.compare_symbol_input->setText(qs(symbol));
    _refresh_peer_symbols();
    if (_is_research_visible())
        _schedule_research_load();
}

void ResearchPage::_on_research_period_changed(int) {
    const std::string period = utf8(period_mode());
    // Saved on its own: a failing save must not keep the page from reloading.
    run_guarded("research_period.save", [&] {
        _context.replace_settings([&](configuration::AppSettings& s) { s.research_period = period; }, true);
    });
    // The symbol stays the same, so dropping the loaded context is what makes the page load again
    // for the other period. Answers for the old period that are still on their way fail the
    // context check when they arrive.
    _research_dirty = true;
    _research_loaded_context.reset();
    _clear_research_context(_context.current_symbol());
    if (_is_research_visible())
        _schedule_research_load();
}

void ResearchPage::_schedule_research_load(bool force, bool immediate) {
    // A forced request is never lost to a later unforced one.
    _scheduled_research_force = _scheduled_research_force || force;
    // Stopping the timer first matters: a debounce left running would fire after this and ask for
    // a second load. The force flag set above is consumed by the start, just as in the delayed
    // case.
    if (immediate) {
        _research_debounce_timer.stop();
        _start_research_load();
        return;
    }
    // Starting a running QTimer restarts its interval, so each new request pushes the load back
    // until the requests pause.
    _research_debounce_timer.start();
}

void ResearchPage::_on_research_refresh() {
    // Forced, so that data already loaded for this context does not end the request, and
    // immediate, since a click needs no debounce. A load still pending for the same context is
    // nevertheless waited for and not doubled.
    _schedule_research_load(true, true);
}

// Runs a chain of early exits, then fixes the plan, updates the tabs and texts, and dispatches the
// tasks. The force flag is taken and cleared before the first exit, so one refresh can force one
// start at most, even when that start is turned away.
void ResearchPage::_start_research_load() {
    const bool force = _scheduled_research_force;
    _scheduled_research_force = false;
    // The dirty flag is cleared further down, so leaving here keeps it set and _on_surface_shown
    // schedules the load again.
    if (!force && !_is_research_visible())
        return;
    const ResearchContext context = _research_context();
    if (!force && !_research_dirty && _research_loaded_context == context)
        return;
    // Holds for forced requests too. If the SEC answer for this context is in but the analyst
    // answer is not, nothing new starts until the analyst task has finished and its handler has
    // removed the context.
    if (_research_pending_contexts.count(context) || _analyst_pending_contexts.count(context))
        return;
    if (_context.local_writes_stopped) {
        // SEC answers are cached under the data folder and analyst answers in the store: once
        // local data was deleted neither loads again before a restart.
        set_plain_text(_controls.research_status_text, qs(presentation::RESTART_BEFORE_USE_TEXT));
        return;
    }
    // One request serves both tasks, and its id is the key in all the bookkeeping maps below. The
    // dirty flag is cleared at dispatch and not on completion, so a change made while the load
    // runs sets it again and is not lost.
    const application::SymbolRequest request = _context.active_symbol->request("sec-research");
    _research_dirty = false;
    const research::ResearchPlan plan = research::plan_research(request.asset_class, request.subtype,
                                                                request.issuer_type, request.security_role);

    // Sub-tabs by the plan; the current one moves to the first enabled when it is hidden.
    auto* tabs = _controls.research_tabs;
    // Taken before the change: the tab bar moves a disabled current tab to its next neighbour.
    const int current = tabs->currentIndex();
    for (int index = 0; index < tabs->count(); ++index) {
        const std::string title = utf8(tabs->tabText(index));
        const bool visible = std::find(plan.visible_sections.begin(), plan.visible_sections.end(), title) !=
                             plan.visible_sections.end();
        tabs->setTabEnabled(index, visible);
        tabs->setTabVisible(index, visible);
    }
    // Tests the tab that was current before the loop. If tab 5 was current and is now hidden, Qt
    // has already moved to a neighbour; this goes on to the first enabled tab instead. A current
    // tab that stays enabled is left where the user had it.
    if (current < 0 || !tabs->isTabEnabled(current))
        for (int index = 0; index < tabs->count(); ++index)
            if (tabs->isTabEnabled(index)) {
                tabs->setCurrentIndex(index);
                break;
            }

    const QString symbol = qs(request.symbol);
    _show_table_empty_texts(plan.sec_applicable ? presentation::ResearchTableState::loading
                                                : presentation::ResearchTableState::not_applicable,
                            request.symbol);
    // Each load has a status line of its own, and _update_research_status joins the two. A
    // finished handler can then rewrite its own half without losing what the other has said.
    _sec_status_message = plan.sec_applicable
                              ? QStringLiteral("SEC: loading eligible Research for %1\u2026").arg(symbol)
                              : QStringLiteral("Research: NOT APPLICABLE \u2014 ") + qs(plan.message);
    if (plan.analyst_applicable) {
        _analyst_status_message =
            QStringLiteral("Analyst Outlook: checking secure configuration/cache for %1\u2026").arg(symbol);
    } else {
        _analyst_status_message =
            QStringLiteral("Analyst Outlook: NOT APPLICABLE \u2014 ") + qs(plan.message);
        // No analyst task starts in this case, so no later answer would replace the loading text
        // left in the card; the reason has to be put there now.
        _set_analyst_empty_state(QStringLiteral("Not Applicable"), qs(plan.message));
    }
    _update_research_status();

    // One start time for both tasks, so the two latencies are measured from the same moment and
    // can be compared.
    const core::MonotonicTime now = _context.clocks.monotonic->now();
    // Started whatever the plan says; only the analyst task below depends on it. The signal is
    // connected and the maps are filled before start(), so the finished handler finds its entries
    // however quickly the task ends. The shared pointer in the map keeps the task until that
    // handler erases it.
    auto research_task =
        std::make_shared<_ResearchTask>(_context.research_service, request, context.period, this);
    connect(research_task->carrier.data(), &_ResearchSignals::finished, this,
            guarded("research.finished", [this](const ResearchReport& report) {
                _on_research_finished(report.request, report.snapshot, report.error);
            }));
    _research_tasks[request.request_id] = research_task;
    _research_request_context[request.request_id] = context;
    _research_pending_contexts.insert(context);
    _research_dispatch_started[request.request_id] = now;
    research_task->start(*QThreadPool::globalInstance());

    if (plan.analyst_applicable) {
        auto analyst_task = std::make_shared<_AnalystTask>(_context.analyst_service, request, force, this);
        connect(analyst_task->carrier.data(), &_AnalystSignals::finished, this,
                guarded("analyst.finished", [this](const AnalystReport& report) {
                    _on_analyst_finished(report.request, report.result, report.error);
                }));
        _analyst_tasks[request.request_id] = analyst_task;
        _analyst_request_context[request.request_id] = context;
        _analyst_pending_contexts.insert(context);
        _analyst_dispatch_started[request.request_id] = now;
        analyst_task->start(*QThreadPool::globalInstance());
    }
}

// The bookkeeping comes first and runs for outdated answers as well. A context left in the pending
// set would make _start_research_load turn away every later load for it. Only then is the answer
// checked against the page, and after that it is either reported as a failure or applied.
void ResearchPage::_on_research_finished(const application::SymbolRequest& request,
                                         const std::optional<research::ResearchSnapshot>& snapshot,
                                         const std::exception_ptr& error) {
    const std::int64_t id = request.request_id;
    _research_tasks.erase(id);
    if (const auto started = _research_dispatch_started.find(id);
        started != _research_dispatch_started.end()) {
        _context.record_timing("sec_latency_ms", _context.ms_since(started->second));
        _research_dispatch_started.erase(started);
    }
    std::optional<ResearchContext> recorded;
    if (const auto found = _research_request_context.find(id); found != _research_request_context.end()) {
        recorded = found->second;
        _research_request_context.erase(found);
        _research_pending_contexts.erase(*recorded);
    }
    // An answer without a recorded context is dropped here too, because an empty optional differs
    // from any context. The second test adds what the request itself does not carry, the period
    // the load was started for.
    if (!_context.active_symbol->accepts(request) || recorded != _research_context())
        return;
    // The loaded context is not set on this path. After a symbol or period change has cleared it,
    // the next showing of the page therefore schedules another attempt.
    if (error) {
        qCWarning(lcWindow, "Research provider failure for %s: %s", request.symbol.c_str(),
                  utf8(failure_text(error)).c_str());
        _sec_status_message = QStringLiteral("Research data unavailable for %1. No values were fabricated.")
                                  .arg(qs(request.symbol));
        _show_table_empty_texts(presentation::ResearchTableState::unavailable, request.symbol);
        _update_research_status();
        // No text of the page goes on saying it is loading.
        _show_research_unavailable(request.symbol);
        return;
    }
    if (!snapshot || snapshot->generation != request.generation || snapshot->symbol != request.symbol)
        return;
    _apply_research_snapshot(*snapshot);
}

// Follows the same order as _on_research_finished, bookkeeping before any check. The two loads
// finish independently and in either order. This one does not touch the loaded context, so an
// analyst failure alone does not make the page load again when it is next shown.
void ResearchPage::_on_analyst_finished(const application::SymbolRequest& request,
                                        const std::optional<research::analyst::AnalystResult>& result,
                                        const std::exception_ptr& error) {
    const std::int64_t id = request.request_id;
    _analyst_tasks.erase(id);
    if (const auto started = _analyst_dispatch_started.find(id); started != _analyst_dispatch_started.end()) {
        _context.record_timing("analyst_latency_ms", _context.ms_since(started->second));
        _analyst_dispatch_started.erase(started);
    }
    std::optional<ResearchContext> recorded;
    if (const auto found = _analyst_request_context.find(id); found != _analyst_request_context.end()) {
        recorded = found->second;
        _analyst_request_context.erase(found);
        _analyst_pending_contexts.erase(*recorded);
    }
    if (!_context.active_symbol->accepts(request) || recorded != _research_context())
        return;
    if (error) {
        qCWarning(lcWindow, "Analyst provider failure for %s: %s", request.symbol.c_str(),
                  utf8(failure_text(error)).c_str());
        _analyst_status_message =
            QStringLiteral("Analyst Outlook unavailable for %1.").arg(qs(request.symbol));
        _update_research_status();
        // An earlier result for this context stays; the loading text does not.
        if (!_context.current_analyst_result)
            _set_analyst_empty_state(qs(presentation::ANALYST_UNAVAILABLE_TITLE),
                                     QStringLiteral("No provider value is inferred."));
        return;
    }
    if (!result || result->generation != request.generation || result->symbol != request.symbol)
        return;
    _apply_analyst_result(*result);
}

void ResearchPage::_update_research_status() {
    // Always paints both halves, so callers set their own message first and then call this. The
    // label also carries export messages, which last until the next call here.
    set_plain_text(_controls.research_status_text,
                   _sec_status_message + QLatin1Char('\n') + _analyst_status_message);
}

// Puts the page into its waiting state for a symbol but starts no load; callers mark the page
// dirty and schedule one themselves. What is already known for the symbol is kept on screen: a
// painted logo, the local company name and the quote's metrics. The chart, the catalyst lists and
// the quote line are not touched, as they are fed separately.
void ResearchPage::_clear_research_context(const std::string& symbol) {
    Controls& c = _controls;
    const QString text = qs(symbol);
    // The logo pipeline paints the new symbol's logo before this runs when it has one cached:
    // only a monogram is replaced here.
    if (c.research_symbol_avatar->pixmap().isNull())
        set_plain_text(c.research_symbol_avatar, qs(presentation::ticker_monogram(symbol)));
    // The local store's name while the profile loads, when it knows one.
    const presentation::IdentityView* local = _local_identity_of(symbol);
    set_plain_text(c.research_company_text, local && local->name
                                                ? qs(local->research_company)
                                                : QStringLiteral("Loading company profile  \u2022  %1").arg(text));
    set_plain_text(c.research_profile_text, QStringLiteral("Sector / industry \u2022 loading"));
    set_plain_text(c.research_profile_detail_text, QStringLiteral("Sector / industry \u2022 loading"));
    set_plain_text(c.research_about_text,
                   QStringLiteral("Loading eligible Research for %1. No values are fabricated.").arg(text));
    const research::ResearchPlan plan = _active_plan();
    _set_research_overview_labels(plan.route);
    const presentation::ResearchLoadingTexts loading =
        presentation::research_loading_texts(plan.route, _active_asset_class());
    if (_quote_market_metrics && _quote_market_metrics->first == symbol)
        set_plain_text(c.research_market_metrics_text, _quote_market_metrics->second);
    else
        set_plain_text(c.research_market_metrics_text, qs(loading.market_metrics));
    set_plain_text(c.research_key_metrics_text, qs(loading.key_metrics));
    _set_analyst_empty_state(QStringLiteral("Loading analyst availability"),
                             QStringLiteral("No provider value is inferred."));
    // Needed for the period change, whose handler does not drop the snapshot itself. From here
    // until a new snapshot is applied, the export declines and asks for Research to be loaded.
    _current_research_snapshot.reset();
    _context.current_analyst_result.reset();
    for (const auto& [name, table] : c.research_tables)
        table->setRowCount(0);
    _show_table_empty_texts(presentation::ResearchTableState::waiting, symbol);
    _sec_status_message = QStringLiteral("SEC: waiting to load %1.").arg(text);
    _analyst_status_message = QStringLiteral("Analyst Outlook: waiting for Research.");
    _update_research_status();
}

void ResearchPage::_set_research_overview_labels(research::ResearchRoute route) {
    const presentation::ResearchCardTitles titles = presentation::research_card_titles(route);
    Controls& c = _controls;
    set_plain_text(c.research_profile_card_title, qs(titles.profile_title));
    set_plain_text(c.research_profile_card_subtitle, qs(titles.profile_subtitle));
    set_plain_text(c.research_metrics_card_title, qs(titles.metrics_title));
    set_plain_text(c.research_metrics_card_subtitle, qs(titles.metrics_subtitle));
}

// Paints an accepted snapshot: header and card texts first, then the tables. Each table is
// refilled from its SEC section, after which rows worked out from the current quote and bars are
// appended to the Overview, Valuation and Performance tables. Quote and bars are read at this
// moment, so what is appended depends on what has arrived by now.
void ResearchPage::_apply_research_snapshot(const research::ResearchSnapshot& snapshot) {
    Controls& c = _controls;
    _current_research_snapshot = snapshot;
    // The current context can be recorded because _on_research_finished has just checked that it
    // equals the one the load was started for. Calling this method from elsewhere would need the
    // same check.
    _research_loaded_context = _research_context();
    _sec_status_message = qs(presentation::research_loaded_status(snapshot));
    _update_research_status();
    const QString profile = qs(presentation::profile_text(snapshot.profile));
    const QString symbol = qs(snapshot.symbol);
    set_plain_text(c.research_company_text, profile + QStringLiteral("  \u2022  ") + symbol);
    const QString profile_line = qs(presentation::research_profile_line(snapshot.profile));
    set_plain_text(c.research_profile_text, profile_line);
    set_plain_text(c.research_profile_detail_text, profile_line);
    const research::ResearchPlan plan = _active_plan();
    const std::string asset_class = _active_asset_class();
    _set_research_overview_labels(plan.route);
    set_plain_text(c.research_about_text,
                   qs(presentation::research_about_text(snapshot, plan.route, asset_class)));
    if (_context.present_market_company)
        _context.present_market_company(symbol + QStringLiteral("  \u2022  ") + profile);
    set_plain_text(c.research_key_metrics_text,
                   qs(presentation::research_key_metrics_text(snapshot, plan.route, asset_class)));

    // The analyst table is left out because its rows come from the other load, which may have
    // finished first; clearing it here would wipe that result. For the rest, repainting is off
    // until the closing loop, so a table is not drawn half filled. A section the snapshot lacks
    // leaves its table empty.
    for (const auto& [name, table] : c.research_tables) {
        if (name == qs(research::SECTION_ANALYST_OUTLOOK))
            continue;
        table->setUpdatesEnabled(false);
        table->setRowCount(0);
        if (const research::ResearchSection* section = snapshot.sections.find(utf8(name))) {
            table->setRowCount(0);
            for (const auto& [metric, value] : *section)
                _append_research_value(table, metric, value);
        }
    }
    const std::optional<models::QuoteSnapshot>& quote = _context.current_quote;
    // A quote for another symbol must not be mixed into this snapshot's tables, above all in
    // Valuation, where price and SEC figures are combined. These rows go below the SEC rows
    // already in place.
    if (quote && text::upper(quote->instrument.identifier.symbol) == snapshot.symbol) {
        QTableWidget* overview = research_table(qs(research::SECTION_OVERVIEW));
        for (const auto& [metric, value] : presentation::market_research_values(*quote))
            _append_research_value(overview, metric, value);
        QTableWidget* valuation = research_table(qs(research::SECTION_VALUATION));
        for (const auto& [metric, value] :
             presentation::derived_valuation_values(snapshot, quote, _context.clocks.utc->now()))
            _append_research_value(valuation, metric, value);
    }
    const std::vector<models::OhlcvBar>& bars = _context.current_bars;
    // Performance figures are calculated from the bars alone, so a matching series is enough and
    // no quote is required. Without one the table gets just the rows the snapshot has.
    if (!bars.empty() && text::upper(bars.back().instrument.symbol) == snapshot.symbol) {
        QTableWidget* performance = research_table(qs(research::SECTION_PERFORMANCE));
        for (const auto& [metric, value] : research::calculate_price_performance(bars))
            _append_research_value(performance, metric, value);
    }
    _show_table_empty_texts(presentation::ResearchTableState::loaded, snapshot.symbol);
    for (const auto& [name, table] : c.research_tables)
        table->setUpdatesEnabled(true);
}

void ResearchPage::_append_research_value(QTableWidget* table, const std::string& metric,
                                          const research::ResearchValue& value) {
    const presentation::ResearchRow row = presentation::research_row(metric, value);
    // The row count before the insertion is the index of the new row: a table with 3 rows gets row
    // 3. The row must be inserted before the cells are set, and the table takes ownership of each
    // item.
    const int at = table->rowCount();
    table->insertRow(at);
    table->setItem(at, 0, new QTableWidgetItem(qs(row.metric)));
    auto* value_item = new QTableWidgetItem(qs(row.value));
    if (row.value_right_aligned)
        value_item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->setItem(at, 1, value_item);
    // The long provenance cells are cut at the column's width: their whole text is the tooltip.
    for (const auto& [column, text] : {std::pair{2, &row.period_units}, std::pair{3, &row.source_filed},
                                       std::pair{4, &row.availability_selection}}) {
        auto* item = new QTableWidgetItem(qs(*text));
        item->setToolTip(plain_tooltip(qs(*text)));
        table->setItem(at, column, item);
    }
}

// Stores the result for the rest of the window and shows either its values or the reason there are
// none. Showing the table and hiding the empty text go together here, and _set_analyst_empty_state
// does the reverse, so that the two do not appear at once.
void ResearchPage::_apply_analyst_result(const research::analyst::AnalystResult& result) {
    _context.current_analyst_result = result;
    QTableWidget* table = research_table(qs(research::SECTION_ANALYST_OUTLOOK));
    table->setRowCount(0);
    const presentation::AnalystPresentation shown = presentation::analyst_presentation(result);
    if (!result.values.empty()) {
        _controls.research_analyst_empty_state->hide();
        table->show();
        for (const auto& [metric, value] : result.values)
            _append_research_value(table, metric, value);
    } else {
        _set_analyst_empty_state(qs(shown.empty_title), qs(shown.empty_detail));
    }
    _analyst_status_message = qs(shown.status_line);
    _update_research_status();
    _refresh_analyst_availability();
}

void ResearchPage::_set_analyst_empty_state(const QString& title, const QString& detail) {
    set_plain_text(_controls.research_analyst_empty_state, title + QLatin1Char('\n') + detail);
    _controls.research_analyst_empty_state->show();
    if (QTableWidget* table = research_table(qs(research::SECTION_ANALYST_OUTLOOK)))
        table->hide();
}

void ResearchPage::_refresh_analyst_availability() {
    // The callback is optional. It is called after the new result has been stored in the context,
    // so whatever it refreshes can already read it.
    if (_context.refresh_analyst_availability)
        _context.refresh_analyst_availability();
}

// ---------------------------------------------------------------------------------------------
// Export

void ResearchPage::_show_export_message(const QString& text, bool from_exports_page) {
    // Replaces both status lines with the message until _update_research_status next runs. A
    // request from the Exports page gets the text there as well, since the user is not looking at
    // this label.
    set_plain_text(_controls.research_status_text, text);
    if (from_exports_page)
        _context.set_export_result(text);
}

// Exports the snapshot last applied and nothing else: the rows appended from the quote and the
// bars, and the analyst values, are not passed to the CSV writer. The symbol check guards against
// writing data under a symbol that is no longer in view. The flag only decides where the messages
// appear.
void ResearchPage::_on_research_export(bool from_exports_page) {
    if (!_current_research_snapshot || _current_research_snapshot->symbol != _context.current_symbol()) {
        _show_export_message(QStringLiteral("Load Research for the Active Symbol before exporting."),
                             from_exports_page);
        return;
    }
    const research::ResearchSnapshot& snapshot = *_current_research_snapshot;
    const std::string file_name = presentation::research_csv_file_name(snapshot.symbol);
    std::filesystem::path path;
    // Working out the folder is inside the try as well, so a failure there ends in the same
    // message as a failed write.
    try {
        path = exports_folder() / file_name;
        // Atomic: a failed write leaves no partial file and an earlier export as it was.
        core::write_file_atomic(path, presentation::research_csv_bytes(snapshot),
                                core::AtomicWriteOptions{.create_parent_directories = true,
                                                         .write_hook = {},
                                                         .temporary_name = {}});
    } catch (const std::exception& error) {
        _show_export_message(QStringLiteral("Export failed: ") + qs(security::redact_secrets(error.what())),
                             from_exports_page);
        return;
    }
    // The path is the user's own: never through the redactor, whose long-run rule would mangle it.
    _show_export_message(QStringLiteral("Exported traceable Research data to ") +
                             QString::fromStdString(path.string()),
                         from_exports_page);
    // Reached only after a successful write, so the history holds no failed exports. It records
    // the file name and not the full path.
    _context.add_export_history(
        QStringLiteral("Research CSV \u2022 %1 \u2022 %2").arg(qs(snapshot.symbol), qs(file_name)));
}

// ---------------------------------------------------------------------------------------------
// Comparison

void ResearchPage::_on_compare() {
    // Input is trimmed and upper-cased, so " msft " is compared as "MSFT", and a field with
    // nothing but spaces counts as empty. The comparison is tied neither to the active symbol nor
    // to its generation: a symbol change does not discard the answer.
    Controls& c = _controls;
    const std::string symbol = text::upper(text::strip(utf8(c.compare_symbol_input->text())));
    const std::string benchmark = text::upper(text::strip(utf8(c.compare_benchmark_input->text())));
    if (symbol.empty() || benchmark.empty()) {
        set_plain_text(c.comparison_result, QStringLiteral("Please enter both symbol and benchmark first."));
        return;
    }
    set_plain_text(c.comparison_result,
                   QStringLiteral("Comparing %1 with %2 in background\u2026").arg(qs(symbol), qs(benchmark)));
    auto task = std::make_shared<_ComparisonTask>(_context.market_data, symbol, benchmark, this);
    // The handler holds the task weakly. The task owns the carrier and the carrier's connection
    // owns the handler, so a shared pointer in the capture would close a cycle and the task would
    // never be freed. The set below is what keeps it alive until it has reported.
    std::weak_ptr<_ComparisonTask> weak = task;
    connect(task->carrier.data(), &_ComparisonSignals::finished, this,
            guarded("compare.finished", [this, weak](const ComparisonReport& report) {
                if (auto held = weak.lock())
                    _on_compare_finished(held, report.result, report.error);
            }));
    _comparison_tasks.insert(task);
    task->start(*QThreadPool::globalInstance());
}

void ResearchPage::_on_compare_finished(const std::shared_ptr<_ComparisonTask>& task,
                                        const std::optional<comparisons::ComparisonResult>& result,
                                        const std::exception_ptr& error) {
    // Drops the set's reference. The task is still valid for the rest of this call, because the
    // calling handler holds a shared pointer of its own.
    _comparison_tasks.erase(task);
    QLabel* label = _controls.comparison_result;
    if (error || !result) {
        // A task that ends with neither an error nor a result is reported as having no bars to
        // compare. With an error, the redacted text is the starting point and stays in use for
        // failures of kind other or cancelled.
        QString reason = error ? failure_text(error) : qs(NO_BARS_TO_COMPARE_TEXT);
        // A failure of a known kind says what happened instead of the router's raw verdict.
        if (const market_data::FailureSummary failure = market_data::summarize_failure(error);
            error && failure.kind != market_data::FailureKind::other &&
            failure.kind != market_data::FailureKind::cancelled) {
            // Stays empty when the failure names no provider or the registry has no adapter for
            // it; the reason text is then built without a display name.
            std::string provider;
            if (failure.provider_id)
                if (const market_data::AdapterPtr adapter = _context.app->fabric_registry().find(*failure.provider_id))
                    provider = adapter->descriptor().display_name;
            reason = qs(presentation::failure_reason_text(failure, provider, "price history")) + QStringLiteral(".");
        }
        set_plain_text(label, QStringLiteral("Comparison unavailable: ") + reason);
        return;
    }
    // All five values go in through one arg() call, which replaces them in a single pass, so a
    // percent sign inside a symbol is not taken for a placeholder. The percent signs that follow
    // the markers are literal: changes of 4.2 and 1.1 read "4.20%" and "1.10%".
    set_plain_text(label, QStringLiteral("%1: %2% | %3: %4% | outperformance %5%")
                              .arg(qs(result->symbol), qs(result->symbol_change_pct.format_fixed(2)),
                                   qs(result->benchmark), qs(result->benchmark_change_pct.format_fixed(2)),
                                   qs(result->relative_outperformance_pct.format_fixed(2))));
}

} // namespace kelvoro::ui
