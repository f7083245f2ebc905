// The pages' skeletons: each page's heading and the shared controls that belong on it. Each
// page's own file replaces its builder with the full page (the Market page: window_market.cpp).
#include "app/ui/guarded.h"
#include "app/ui/main_window.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelvoro::ui {

namespace {

// The layout is returned without a parent, so it belongs to nobody until the caller adds it to a
// card's box with addLayout. Label and form alignment are set here because Qt otherwise takes both
// from the platform's style, and the same form would line up differently from one system to
// another.
QFormLayout* form_layout() {
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    return form;
}

// The capitals are put into the text itself, so "Trade Time" is stored and shown as "TRADE TIME".
// Several captions carry the same object name: it serves as a hook for a style rule, not as a way
// to find one particular label.
QLabel* caption(const QString& text) {
    QLabel* label = plain_label(text.toUpper());
    label->setObjectName(QStringLiteral("metric_caption"));
    return label;
}

} // namespace

// Hands back two things: the page as return value and, through the reference parameter, the layout
// that the caller fills. The layout belongs to the inner content widget, so body is valid only as
// long as that widget lives. The page itself has no parent yet; whoever receives it must place or
// own it.
QWidget* KelvoroWindow::_page(QVBoxLayout*& body, int margin_left, int margin_top, int margin_right,
                              int margin_bottom, int spacing) {
    auto* content = new QWidget();
    body = new QVBoxLayout(content);
    body->setContentsMargins(margin_left, margin_top, margin_right, margin_bottom);
    body->setSpacing(spacing);
    auto* page = new QWidget();
    auto* outer = new QVBoxLayout(page);
    // The outer layout adds no margin of its own, so the margins passed in apply once, inside the
    // content, and are not added to the style's default ones.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scrollable(content));
    return page;
}

// The live labels and risk inputs are members of the window and are only placed here, so they must
// exist before this runs. A widget has one parent at a time: placing one of them on another page,
// or building this page twice, would move it out of the earlier place.
QWidget* KelvoroWindow::_build_live_trader_tab_r4() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body);
    body->addWidget(_surface_heading(
        QStringLiteral("Live Trader"),
        QStringLiteral("Streaming analysis workstation \u2022 no brokerage connectivity or order execution")));
    auto [card, box] = _card(QStringLiteral("Live Active Symbol"),
                             QStringLiteral("Quote, stream health, ranges, and provider truth"));
    auto* row = new QHBoxLayout();
    auto* identity = new QVBoxLayout();
    identity->addWidget(live_symbol_text);
    identity->addWidget(_hbox({live_price_text, live_change_text}));
    identity->addWidget(live_market_status_text);
    // Stretch factors split the row's spare width: 3 for the identity, 1 for each of the four
    // blocks and 1 for the market column, 8 in all. With 800 pixels to share, the identity gets
    // about 300 and each other column about 100, as far as their minimum sizes allow.
    row->addLayout(identity, 3);
    // Pairs a caption with the label it describes; the order here is the order of the columns from
    // left to right. The pointers are copied when the list is made, so the labels must already be
    // created.
    const std::initializer_list<std::pair<const char*, QLabel*>> blocks{{"Stream", live_stream_status_text},
                                                                        {"Trade Time", live_trade_time_text},
                                                                        {"Provider", live_provider_text},
                                                                        {"Updated", live_last_update_text}};
    for (const auto& [title, value] : blocks) {
        auto* column = new QVBoxLayout();
        column->addWidget(caption(QString::fromLatin1(title)));
        column->addWidget(value);
        // Takes up the height left in the column, so that caption and value stay together at the
        // top instead of drifting apart.
        column->addStretch();
        row->addLayout(column, 1);
    }
    auto* market = new QVBoxLayout();
    market->addWidget(plain_label(QStringLiteral("BID / ASK")));
    market->addWidget(live_bid_text);
    market->addWidget(live_ask_text);
    market->addWidget(live_spread_text);
    row->addLayout(market, 1);
    // Until this call the row's widgets are merely held by a layout without a parent. They are
    // given their parent widget once the row joins a layout that sits on one.
    box->addLayout(row);
    // A hard upper limit in pixels: the card does not grow with its content, so another line in
    // any column has to fit within this height.
    card->setMaximumHeight(145);
    body->addWidget(card);
    auto [indicators, indicators_box] = _card(QStringLiteral("Indicators"));
    indicators_box->addWidget(live_indicators_text);
    body->addWidget(indicators);
    auto [risk, risk_box] = _card(QStringLiteral("Position Risk"));
    auto* form = form_layout();
    form->addRow(plain_label(QStringLiteral("Entry")), risk_entry_input);
    form->addRow(plain_label(QStringLiteral("Stop")), risk_stop_input);
    form->addRow(plain_label(QStringLiteral("Max risk")), risk_max_input);
    risk_box->addLayout(form);
    risk_box->addWidget(risk_result_text);
    body->addWidget(risk);
    // Must come before catalyst_list is used below, since addWidget takes the pointer's value at
    // that moment.
    _ensure_catalyst_list();
    auto [catalysts_card, catalysts_box] = _card(QStringLiteral("Actionable Catalysts"),
                                                 QStringLiteral("Official sources and provider news"));
    catalysts_box->addWidget(catalyst_list);
    QLabel* disclosure = plain_label(qs(catalysts::DIRECTION_DISCLOSURE));
    disclosure->setObjectName(QStringLiteral("card_subtitle"));
    // Without wrapping, a label asks for the full width of its text, and this sentence would set
    // the minimum width of the whole card.
    disclosure->setWordWrap(true);
    catalysts_box->addWidget(disclosure);
    body->addWidget(catalysts_card);
    body->addStretch();
    return page;
}

// Arranges the heading with its period selector, the company header and two cards side by side.
// The shared labels and the selector move onto this page when they are placed, so the same rule of
// one place per widget holds.
QWidget* KelvoroWindow::_build_research_tab() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body);
    auto* heading_row = new QHBoxLayout();
    // Stretch 1 gives the heading the row's spare width, which keeps the period selector at the
    // right edge.
    heading_row->addWidget(
        _surface_heading(QStringLiteral("Research"),
                         QStringLiteral("Official SEC fundamentals, provider market data, and traceable calculations")),
        1);
    heading_row->addStretch();
    heading_row->addWidget(research_period_combo);
    body->addLayout(heading_row);

    auto* header = new QFrame();
    header->setObjectName(QStringLiteral("research_header"));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(12, 10, 12, 10);
    header_row->setSpacing(12);
    // Has to run before the avatar and its attribution are added just below.
    _ensure_logo_widgets();
    auto* avatar_column = new QVBoxLayout();
    avatar_column->addWidget(research_symbol_avatar);
    avatar_column->addWidget(research_logo_attribution);
    header_row->addLayout(avatar_column);
    auto* identity = new QVBoxLayout();
    identity->addWidget(research_company_text);
    identity->addWidget(research_quote_text);
    identity->addWidget(research_market_status_text);
    // Only the text column stretches; the avatar column keeps the width it asks for.
    header_row->addLayout(identity, 1);
    body->addWidget(header);
    body->addWidget(research_status_text);

    auto* cards = new QHBoxLayout();
    cards->setSpacing(8);
    auto [profile, profile_box] = _card(QStringLiteral("Company Profile"));
    for (QLabel* label : {research_profile_text, research_profile_detail_text, research_about_text})
        profile_box->addWidget(label);
    // Both cards in this row get the same height, so the shorter one has room to spare; the
    // stretch collects it below the text.
    profile_box->addStretch();
    cards->addWidget(profile, 1);
    auto [metrics, metrics_box] = _card(QStringLiteral("Key Metrics"));
    metrics_box->addWidget(research_key_metrics_text);
    metrics_box->addWidget(research_market_metrics_text);
    metrics_box->addStretch();
    cards->addWidget(metrics, 1);
    body->addLayout(cards);
    body->addStretch();
    return page;
}

QWidget* KelvoroWindow::_build_watchlist_tab_r4() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body);
    body->addWidget(_surface_heading(QStringLiteral("Watchlists"),
                                     QStringLiteral("Populated local watchlists synchronized through the global "
                                                    "Active Symbol")));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto [lists, lists_box] = _card(QStringLiteral("Watchlists"), QStringLiteral("Choose and manage a local list"));
    lists_box->addStretch();
    // The three factors 19, 49 and 32 add up to 100 and can be read as percentages: of 1000 pixels
    // to share, the cards get about 190, 490 and 320. Changing one changes the share of the
    // others.
    row->addWidget(lists, 19);
    auto [symbols, symbols_box] =
        _card(QStringLiteral("My Watchlist"), QStringLiteral("Double-click any symbol row to change the global Active Symbol"));
    symbols_box->addStretch();
    row->addWidget(symbols, 49);
    auto [detail, detail_box] = _card(QStringLiteral("Active Symbol Detail"),
                                      QStringLiteral("Watchlist selection synchronized across Kelvoro"));
    detail_box->addStretch();
    row->addWidget(detail, 32);
    // The row itself has the stretch here and no spacer follows it, so the three cards fill the
    // page down to the bottom.
    body->addLayout(row, 1);
    return page;
}

QWidget* KelvoroWindow::_build_scanner_tab() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body, 4, 4, 4, 4, 10);
    body->addWidget(_surface_heading(
        QStringLiteral("Scanner"),
        QStringLiteral("Aggregated latest market feed for the eligible Active Symbol and watchlist universe")));
    auto* row = new QHBoxLayout();
    // Each entry is title, subtitle and value, unpacked by position in the loop, so a swapped pair
    // would compile and show the wrong text. The values are fixed strings.
    const std::initializer_list<std::array<const char*, 3>> cards{
        {"Eligible Rows", "permitted universe", "0"}, {"Gainers", "provider-dependent", "N/A"},
        {"Breakouts", "configured rules", "N/A"},     {"Catalyst Hits", "official sources", "0"},
        {"Halted", "runtime state only", "N/A"},      {"Market Status", "explicit text", "Explicit"}};
    for (const auto& [title, subtitle, value] : cards) {
        auto [card, box] = _card(QString::fromLatin1(title), QString::fromLatin1(subtitle));
        QLabel* label = plain_label(QString::fromLatin1(value));
        // All six labels share this name, so it can style them together but cannot tell one from
        // another.
        label->setObjectName(QStringLiteral("summary_value"));
        box->addWidget(label);
        row->addWidget(card, 1);
    }
    body->addLayout(row);
    body->addStretch();
    return page;
}

QWidget* KelvoroWindow::_build_alert_tab_r4() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body);
    body->addWidget(_surface_heading(QStringLiteral("Alerts"),
                                     QStringLiteral("Local analysis rules, cooldown behavior, and notification channels")));
    auto [card, box] =
        _card(QStringLiteral("Your Alerts"), QStringLiteral("User-configured local price, volume, and analysis rules"));
    box->addWidget(alert_list);
    body->addWidget(card);
    body->addStretch();
    return page;
}

QWidget* KelvoroWindow::_build_notes_tab_r4() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body);
    body->addWidget(_surface_heading(
        QStringLiteral("Notes"),
        QStringLiteral("Local research notes and trade-journal organization linked to Active Symbol")));
    body->addStretch();
    return page;
}

QWidget* KelvoroWindow::_build_exports_tab_r4() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body);
    auto* header = new QFrame();
    // A dynamic property that a style sheet can match with an attribute selector. It is set before
    // the frame is shown; a later change would need the style to be applied again.
    header->setProperty("dashboardCard", true);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(12, 9, 12, 9);
    auto* titles = new QVBoxLayout();
    QLabel* title = plain_label(QStringLiteral("Exports"));
    title->setObjectName(QStringLiteral("surface_title"));
    titles->addWidget(title);
    titles->addWidget(plain_label(QStringLiteral("Export supported local data without changing application state")));
    header_row->addLayout(titles, 1);
    body->addWidget(header);
    auto [recent, recent_box] = _card(QStringLiteral("Recent Exports"),
                                      QStringLiteral("Actual completed export actions in this QA profile"));
    recent_box->addWidget(export_result);
    body->addWidget(recent);
    auto [compare, compare_box] = _card(QStringLiteral("Comparison"));
    compare_box->addWidget(comparison_result);
    body->addWidget(compare);
    body->addStretch();
    return page;
}

QWidget* KelvoroWindow::_build_settings_tab_r4() {
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body);
    body->addWidget(_surface_heading(
        QStringLiteral("Settings"),
        QStringLiteral("Kelvoro preferences, providers, research sources, alerts, privacy, and local data")));
    // Two rows of two cards, each placed by row and column: General is at 0, 0 and Privacy & Local
    // Data at 1, 1. Cards in one row share the height of the taller one.
    auto* grid = new QGridLayout();
    grid->setSpacing(8);

    auto [general, general_box] = _card(QStringLiteral("General"), QStringLiteral("Snapshot refresh and ticker behavior"));
    auto* general_form = form_layout();
    general_form->addRow(plain_label(QStringLiteral("Refresh interval")), refresh_interval_combo);
    general_form->addRow(plain_label(QStringLiteral("Ticker ribbon")), ticker_position_combo);
    general_form->addRow(plain_label(QStringLiteral("Theme")), theme_combo);
    general_box->addLayout(general_form);
    QLabel* polling = plain_label(QStringLiteral("Polling frequency does not guarantee exchange-tick latency."));
    polling->setWordWrap(true);
    general_box->addWidget(polling);
    grid->addWidget(general, 0, 0);

    auto [providers_card, providers_box] = _card(QStringLiteral("Data Providers"));
    providers_box->addWidget(data_providers_btn);
    providers_box->addWidget(congress_configuration_text);
    // Keeps the button and text at the top when the General card beside it makes the row taller.
    providers_box->addStretch();
    grid->addWidget(providers_card, 0, 1);

    auto [company, company_box] = _card(QStringLiteral("Company Database"));
    auto* schedules = form_layout();
    schedules->addRow(plain_label(QStringLiteral("Company updates")), company_update_schedule_combo);
    schedules->addRow(plain_label(QStringLiteral("Logo refresh")), logo_refresh_schedule_combo);
    company_box->addLayout(schedules);
    // The helper's result goes to addWidget, so the two buttons enter the card as one widget, side
    // by side.
    company_box->addWidget(_hbox({update_company_database_btn, refresh_company_logos_btn}));
    company_box->addWidget(company_database_status_text);
    grid->addWidget(company, 1, 0);

    auto [local, local_box] = _card(QStringLiteral("Privacy & Local Data"));
    local_box->addWidget(_hbox({check_local_database_btn, clear_recent_symbols_btn}));
    local_box->addWidget(database_health_text);
    local_box->addWidget(_hbox({export_preferences_btn, import_preferences_btn}));
    local_box->addStretch();
    grid->addWidget(local, 1, 1);
    body->addLayout(grid);
    body->addStretch();
    return page;
}

} // namespace kelvoro::ui
