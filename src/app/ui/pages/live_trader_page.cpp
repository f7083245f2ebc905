/*
 * Builds the live trading page once in its constructor and afterwards only repaints the widgets it
 * stored in `_controls`. Data reaches the page through the show methods: quotes and live states
 * write to the same symbol, price and change labels, so whichever came last is what the user sees.
 * The chart is shared too, by the daily bars and the live candles, and the daily series is kept so
 * that it can return when the interval changes. An interval click travels from button to hidden
 * selector to the change handler, which resets the chart before it tells the runtime. The risk
 * calculation stays within the page and reads just its three number boxes.
 */
#include "app/ui/pages/live_trader_page.h"

#include "app/catalysts/display.h"
#include "app/presentation/scanner_views.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/catalyst_list.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/widgets/number_boxes.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/roles.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvoro::ui {

namespace {

// Button caption and candle length in seconds. The position in this table is also the selector's
// index, the button's id in the group and its slot in `interval_buttons`, so position 4 means "1m"
// and 60 seconds everywhere. An added or removed entry needs the same change to the array size in
// the header.
constexpr std::array<std::pair<const char*, int>, 6> INTERVALS{
    {{"1s", 1}, {"5s", 5}, {"15s", 15}, {"30s", 30}, {"1m", 60}, {"5m", 300}}};
// The count must match the size of `indicator_buttons` in the header, since the constructor fills
// that array by the same index.
constexpr std::array<const char*, 5> INDICATORS{"VWAP", "EMA 9", "EMA 20", "RSI 14", "Volume"};

// Long lines wrap instead of scrolling sideways in the narrow cards.
QListWidget* single_line_list(const QString& first_line) {
    // The first line is an ordinary item, not a placeholder the widget manages. Whoever adds real
    // lines has to remove it first: the hits list is cleared on each update, the alerts list once,
    // through `_recent_alerts_placeholder`.
    auto* list = new QListWidget();
    layout::wrap_list_lines(list);
    list->addItem(first_line);
    return list;
}

// A card whose body is one word-wrapped label over a stretch.
QFrame* statement_card(const QString& title, const QString& text) {
    // Returns the card without a parent; it gets its owner when the caller adds it to a layout
    // that belongs to a widget.
    auto [card, box] = layout::card(title, QStringLiteral("Truthful analysis state"));
    box->addWidget(layout::wrapped_label(text));
    box->addStretch();
    return card;
}

} // namespace

// Works in two passes: first it creates the controls and connects their signals, then it places
// them in cards. Most controls start without a parent and are adopted when their card's layout
// takes them, so a new control that is never placed needs a parent of its own, as the hidden
// selector has.
LiveTraderPage::LiveTraderPage(WindowContext& context, const QString& provider_name, Actions actions,
                               QWidget* parent)
    : QWidget(parent), _context(context), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("live_trader_page"));
    // A reference, not a copy: the assignments below fill the member that `controls()` hands out
    // and the show methods use.
    Controls& c = _controls;
    c.live_symbol_text = plain_label(qs(_context.current_symbol()));
    c.live_symbol_text->setObjectName(QStringLiteral("company_identity"));
    c.live_price_text = plain_label(QStringLiteral("--"));
    c.live_price_text->setObjectName(QStringLiteral("hero_price"));
    c.live_bid_text = plain_label(QStringLiteral("--"));
    c.live_ask_text = plain_label(QStringLiteral("--"));
    c.live_spread_text = plain_label(QStringLiteral("--"));
    c.live_trade_time_text = plain_label(QStringLiteral("--"));
    c.live_last_update_text = plain_label(QStringLiteral("--"));
    c.live_change_text = plain_label(QStringLiteral("-- / --"));
    c.live_change_text->setObjectName(QStringLiteral("hero_change"));
    c.live_provider_text = plain_label(provider_name);
    c.live_stream_status_text = plain_label(QStringLiteral("DISCONNECTED"));
    c.live_market_status_text = plain_label(QStringLiteral("MARKET CLOSED"));
    c.live_indicators_text = layout::wrapped_label(qs(presentation::LIVE_INDICATORS_START_TEXT));
    c.live_indicators_text->setObjectName(QStringLiteral("indicator_strip"));
    c.live_scanner_context = single_line_list(QStringLiteral("No current scanner hits in the permitted live universe."));
    c.live_scanner_context->setObjectName(QStringLiteral("live_scanner_context"));
    c.live_chart = new charts::MiniLineChart();
    c.live_chart->setObjectName(QStringLiteral("live_chart"));
    c.live_chart->setMinimumHeight(350);
    // Candlesticks need opens, highs and lows as well as closes, which is why show_live_state
    // copies all of them into its series.
    c.live_chart->set_display_mode(QStringLiteral("candlestick"));
    c.live_chart->set_theme(qs(_context.effective_theme));

    // The selector is never shown: the interval buttons drive it.
    c.live_candle_interval = new QComboBox(this);
    c.live_candle_interval->hide();
    for (const auto& [text, seconds] : INTERVALS)
        c.live_candle_interval->addItem(QString::fromLatin1(text), seconds);
    // Connected only after the entries are in. Adding the first entry to an empty selector moves
    // its index from -1 to 0 and emits this signal, and the handler would then use
    // `interval_group` before it exists. It also means that building the page does not call
    // `set_interval` for the initial "1s".
    connect(c.live_candle_interval, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded("live_candle_interval", [this](int index) { _on_live_candle_interval_changed(index); }));
    // One exclusive group: the checked button is always the interval in force.
    c.interval_group = new QButtonGroup(this);
    c.interval_group->setExclusive(true);
    for (std::size_t i = 0; i < INTERVALS.size(); ++i) {
        auto* button = new QPushButton(QString::fromLatin1(INTERVALS[i].first));
        button->setCheckable(true);
        // The first button matches the index 0 the selector took when it was filled, so both agree
        // from the start.
        button->setChecked(i == 0);
        button->setObjectName(QStringLiteral("live_interval_button"));
        // The id is the table position, so the change handler can find the button with
        // `button(index)`.
        c.interval_group->addButton(button, static_cast<int>(i));
        c.interval_buttons[i] = button;
        // Listens to `clicked`, which only the user's press emits. The change handler's
        // `setChecked` call emits no `clicked`, so the two handlers cannot call each other in a
        // circle.
        connect(button, &QPushButton::clicked, this,
                guarded("live_interval_button", [this, i](bool) { _on_interval_button(static_cast<int>(i)); }));
    }
    // Inert: the chart draws no overlays and the indicator line is always complete.
    for (std::size_t i = 0; i < INDICATORS.size(); ++i) {
        auto* button = new QPushButton(QString::fromLatin1(INDICATORS[i]));
        button->setCheckable(true);
        button->setChecked(true);
        button->setObjectName(QStringLiteral("live_indicator_button"));
        c.indicator_buttons[i] = button;
    }

    auto risk_box = [](double value) {
        auto* box = new QDoubleSpinBox();
        use_fixed_number_form(box);
        // The range has to come before the value. A new box ends at 99.99, so the 100.0 for the
        // maximum risk would be cut to 99.99 if it were set first.
        box->setRange(0.0, 1000000.0);
        // Four decimals allow prices below a cent; the box rounds anything finer before the
        // calculation reads it.
        box->setDecimals(4);
        box->setValue(value);
        return box;
    };
    c.risk_entry_input = risk_box(10.0);
    c.risk_stop_input = risk_box(9.5);
    c.risk_max_input = risk_box(100.0);
    c.calculate_risk_btn = new QPushButton(QStringLiteral("Calculate Risk"));
    c.calculate_risk_btn->setProperty("primary", true);
    connect(c.calculate_risk_btn, &QPushButton::clicked, this,
            guarded("calculate_risk", [this](bool) { _on_calculate_risk(); }));
    c.risk_result_text = layout::wrapped_label(qs(presentation::RISK_START_TEXT));
    c.trade_plan_text = new QPlainTextEdit();
    c.trade_plan_text->setPlaceholderText(QStringLiteral("Record a non-executable analysis plan for the Active Symbol."));
    c.catalyst_list = new CatalystList(_context.open_catalyst);
    c.catalyst_list->setObjectName(QStringLiteral("catalyst_list"));
    c.catalyst_list->show_listing(first_catalyst_listing());
    c.catalyst_disclosure = layout::wrapped_label(qs(catalysts::DIRECTION_DISCLOSURE));
    c.catalyst_disclosure->setObjectName(QStringLiteral("card_subtitle"));
    c.live_recent_alerts = single_line_list(QStringLiteral("No alerts triggered in this session."));
    c.live_recent_alerts->setObjectName(QStringLiteral("live_recent_alerts"));

    QVBoxLayout* body = nullptr;
    // Sets `body` to the layout of the scrolled content; until this call it is null, so nothing
    // can be added earlier.
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Live Trader"),
        QStringLiteral("Streaming analysis workstation \u2022 no brokerage connectivity or order execution")));

    // Top row: the hero and the hits.
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    auto [hero, hero_box] = layout::card(QStringLiteral("Live Active Symbol"),
                                         QStringLiteral("Quote, stream health, ranges, and provider truth"));
    auto* row = new QHBoxLayout();
    auto* identity = new QVBoxLayout();
    identity->addWidget(c.live_symbol_text);
    identity->addWidget(layout::hbox({c.live_price_text, c.live_change_text}));
    identity->addWidget(c.live_market_status_text);
    row->addLayout(identity, 3);
    // Pairs each caption with a label already created above, so the loop only arranges them and
    // the show methods keep writing to the same labels.
    const std::initializer_list<std::pair<const char*, QLabel*>> blocks{{"Stream", c.live_stream_status_text},
                                                                        {"Trade Time", c.live_trade_time_text},
                                                                        {"Provider", c.live_provider_text},
                                                                        {"Updated", c.live_last_update_text}};
    for (const auto& [title, value] : blocks) {
        auto* column = new QVBoxLayout();
        column->addWidget(layout::caption(QString::fromLatin1(title)));
        column->addWidget(value);
        column->addStretch();
        row->addLayout(column, 1);
    }
    auto* market = new QVBoxLayout();
    market->addWidget(plain_label(QStringLiteral("BID / ASK")));
    market->addWidget(c.live_bid_text);
    market->addWidget(c.live_ask_text);
    market->addWidget(c.live_spread_text);
    row->addLayout(market, 1);
    hero_box->addLayout(row);
    // The same cap as on the hits card beside it, so the top row stays low and the spare height
    // goes to the workspace.
    hero->setMaximumHeight(145);
    // Stretch shares of the row: 74 here and 26 for the hits make 100, as do the workspace's 59,
    // 16 and 25.
    top->addWidget(hero, 74);
    auto [hits, hits_box] = layout::card(QStringLiteral("Scanner Hits"), QStringLiteral("Permitted live universe only"));
    hits_box->addWidget(c.live_scanner_context);
    hits->setMaximumHeight(145);
    top->addWidget(hits, 26);
    body->addLayout(top);

    // Workspace: chart column, analysis column, context column.
    auto* workspace = new QHBoxLayout();
    workspace->setSpacing(8);
    auto* left = new QVBoxLayout();
    left->setSpacing(8);
    auto [chart_card, chart_box] = layout::card(QStringLiteral("Live Chart"),
                                                QStringLiteral("Tick-driven candles and locally calculated indicators"));
    auto* controls_row = new QHBoxLayout();
    controls_row->setSpacing(4);
    controls_row->addWidget(plain_label(QStringLiteral("INTERVAL")));
    for (QPushButton* button : c.interval_buttons)
        controls_row->addWidget(button);
    for (QPushButton* button : c.indicator_buttons)
        controls_row->addWidget(button);
    controls_row->addStretch();
    chart_box->addLayout(controls_row);
    // The only stretch in this card, so extra height goes to the chart and not to the button row
    // or the indicator line.
    chart_box->addWidget(c.live_chart, 1);
    chart_box->addWidget(c.live_indicators_text);
    left->addWidget(chart_card, 3);
    auto* statements = new QHBoxLayout();
    statements->setSpacing(8);
    statements->addWidget(statement_card(QStringLiteral("Order Flow"), QStringLiteral("Unavailable from configured provider")), 1);
    statements->addWidget(statement_card(QStringLiteral("Time & Sales"),
                                         QStringLiteral("No legitimate trade tape available in snapshot mode")),
                          1);
    statements->addWidget(statement_card(QStringLiteral("Ticker Strip"),
                                         QStringLiteral("Shared subscription state remains bounded")),
                          1);
    left->addLayout(statements, 1);
    workspace->addLayout(left, 59);

    auto* analysis = new QVBoxLayout();
    analysis->setSpacing(8);
    auto [risk, risk_layout] = layout::card(QStringLiteral("Position Risk"),
                                            QStringLiteral("Calculation only \u2022 never sends an order"));
    QFormLayout* form = layout::form_layout();
    form->addRow(plain_label(QStringLiteral("Entry")), c.risk_entry_input);
    form->addRow(plain_label(QStringLiteral("Stop")), c.risk_stop_input);
    form->addRow(plain_label(QStringLiteral("Max risk")), c.risk_max_input);
    // The empty label takes the caption column, which keeps the button in line with the boxes
    // above it.
    form->addRow(plain_label(QString()), c.calculate_risk_btn);
    risk_layout->addLayout(form);
    risk_layout->addWidget(c.risk_result_text);
    risk_layout->addStretch();
    analysis->addWidget(risk, 1);
    auto [plan, plan_box] = layout::card(QStringLiteral("Trade-Plan Analysis"),
                                         QStringLiteral("Setup, trigger, invalidation, target, and risk notes"));
    plan_box->addWidget(c.trade_plan_text);
    analysis->addWidget(plan, 1);
    workspace->addLayout(analysis, 16);

    auto* right = new QVBoxLayout();
    right->setSpacing(8);
    auto [catalysts_card, catalysts_box] = layout::card(
        QStringLiteral("Actionable Catalysts"), QStringLiteral("Official-source context; no prediction is fabricated"));
    catalysts_box->addWidget(c.catalyst_list);
    catalysts_box->addWidget(c.catalyst_disclosure);
    right->addWidget(catalysts_card, 2);
    auto [alerts_card, alerts_box] = layout::card(QStringLiteral("Recent Alerts"),
                                                  QStringLiteral("Runtime notifications for the current analysis universe"));
    alerts_box->addWidget(c.live_recent_alerts);
    right->addWidget(alerts_card, 1);
    workspace->addLayout(right, 25);
    body->addLayout(workspace, 1);
}

// Paints a quote over whatever the labels show, including a streamed price. Symbol, price and
// change are written even when empty, because a new symbol must not keep the old one's figures;
// the loop below treats the rest differently.
void LiveTraderPage::show_quote(const presentation::QuoteView& view) {
    const Controls& c = _controls;
    set_plain_text(c.live_symbol_text, qs(view.live_symbol));
    set_plain_text(c.live_price_text, qs(view.live_price));
    // Sized and coloured as the Market page's price: a loading or failure line is small text.
    set_role(c.live_price_text, "priceDirection", qs(view.price_direction));
    set_plain_text(c.live_change_text, qs(view.live_change));
    set_role(c.live_change_text, "tone", qs(view.live_change_tone));
    // An empty text keeps what the label shows (the provider is the window's, not the symbol's).
    for (const auto& [label, text] : {std::pair{c.live_trade_time_text, &view.live_trade_time},
                                      std::pair{c.live_provider_text, &view.live_provider},
                                      std::pair{c.live_last_update_text, &view.live_updated},
                                      std::pair{c.live_bid_text, &view.live_bid},
                                      std::pair{c.live_ask_text, &view.live_ask},
                                      std::pair{c.live_spread_text, &view.live_spread}})
        if (!text->empty())
            set_plain_text(label, qs(*text));
}

void LiveTraderPage::show_market_status(const QString& text, const QString& state) {
    set_plain_text(_controls.live_market_status_text, text);
    // The raw state goes through `market_state_role` first, so the style depends on a role and not
    // on the wording of `text`.
    set_role(_controls.live_market_status_text, "marketState", market_state_role(state));
}

void LiveTraderPage::show_catalysts(const CatalystListing& listing) { _controls.catalyst_list->show_listing(listing); }

// Draws the daily series and keeps a copy for the next interval change. That handler passes the
// stored members themselves, so the parameters may refer to `_daily_chart` and `_daily_message`:
// clearing either member before reading its parameter would lose the data.
void LiveTraderPage::show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message) {
    _daily_chart = series;
    _daily_message = empty_message;
    _controls.live_chart->set_series(series);
    // The message follows the series and is skipped when empty, so a chart with bars gets no
    // empty-state text.
    if (!empty_message.isEmpty())
        _controls.live_chart->set_empty_state(empty_message);
}

void LiveTraderPage::set_theme(const QString& theme) { _controls.live_chart->set_theme(theme); }

void LiveTraderPage::show_stream_status(const QString& display_text) {
    set_plain_text(_controls.live_stream_status_text, display_text);
}

// Overwrites the texts without comparing `view.symbol` to the active symbol, so the caller must
// pass on states of the active symbol only. Unlike in show_quote, an empty text here does clear
// its label.
void LiveTraderPage::show_live_state(const presentation::LiveStateView& view,
                                     const presentation::LiveCandleSeries& candles, bool has_daily_bars) {
    const Controls& c = _controls;
    set_plain_text(c.live_symbol_text, qs(view.symbol));
    set_plain_text(c.live_price_text, qs(view.price));
    // A streamed price after a loading or failure line takes the price type again; its colour
    // otherwise stays as the last quote painted it, like the change's.
    const QString role = c.live_price_text->property("priceDirection").toString();
    // Only these two roles are reset. Any other, such as a direction set by the last quote, is
    // left as it is.
    if (role == qs(presentation::TONE_LOADING) || role == QStringLiteral("missing"))
        set_role(c.live_price_text, "priceDirection", QString());
    set_plain_text(c.live_trade_time_text, qs(view.trade_time));
    set_plain_text(c.live_last_update_text, qs(view.updated));
    // The colour stays as the last quote painted it.
    set_plain_text(c.live_change_text, qs(view.change));
    // The view carries bid, ask and spread as one text, so the three labels show the same string
    // until a quote brings separate values.
    set_plain_text(c.live_bid_text, qs(view.bid_ask_spread));
    set_plain_text(c.live_ask_text, qs(view.bid_ask_spread));
    set_plain_text(c.live_spread_text, qs(view.bid_ask_spread));
    // Three cases. With candles, they replace what is drawn. With neither candles nor daily bars,
    // an empty series goes to the chart so that nothing old remains. With daily bars but no
    // candles yet, as just after an interval change, the chart is left alone and the daily bars
    // stay visible.
    if (!candles.closes.empty() || !has_daily_bars) {
        kelvoro::charts::ChartData series;
        series.closes = candles.closes;
        series.opens = candles.opens;
        series.highs = candles.highs;
        series.lows = candles.lows;
        series.volumes = candles.volumes;
        // Only the chart receives the live series; `_daily_chart` stays untouched, so an interval
        // change can still go back to the daily bars.
        c.live_chart->set_series(std::move(series));
    }
    set_plain_text(c.live_indicators_text, qs(view.indicators));
}

void LiveTraderPage::show_scanner_hits(const std::vector<scanner::ScanHit>& hits) {
    QListWidget* list = _controls.live_scanner_context;
    // Each call replaces the whole list, which also removes the starting line or an earlier
    // no-hits line. Clearing deletes the items, so no pointer to one may be kept across calls.
    list->clear();
    if (hits.empty()) {
        list->addItem(qs(presentation::LIVE_NO_HITS_TEXT));
        return;
    }
    for (const scanner::ScanHit& hit : hits) {
        auto* item = new QListWidgetItem(qs(presentation::live_hit_line(hit)));
        // Keeps the symbol beside the display line, so it can be read without parsing the text.
        // The no-hits line carries no such data.
        item->setData(Qt::UserRole, qs(hit.symbol));
        list->addItem(item);
    }
}

void LiveTraderPage::add_recent_alert(const QString& text, const QString& tooltip) {
    QListWidget* list = _controls.live_recent_alerts;
    // True only until the first alert: the starting line is dropped once, and later calls must not
    // clear the list or the earlier alerts would go.
    if (_recent_alerts_placeholder) {
        list->clear();
        _recent_alerts_placeholder = false;
    }
    // A list item shows its text as plain text; the tooltip is escaped.
    auto* item = new QListWidgetItem(text);
    if (!tooltip.isEmpty())
        item->setToolTip(plain_tooltip(tooltip));
    list->insertItem(0, item);
    // The newest is at row 0, so the oldest is at the end: the 501st alert makes the count 501 and
    // row 500 is removed. `takeItem` hands the item back to the caller, hence the `delete`.
    while (list->count() > LIVE_RECENT_ALERTS_LIMIT)
        delete list->takeItem(list->count() - 1);
}

void LiveTraderPage::_on_interval_button(int index) {
    // A click on the interval already in force ends here. The exclusive group keeps the button
    // checked, and the live candles are not thrown away for nothing.
    if (index == _controls.live_candle_interval->currentIndex())
        return;
    // Does no more than move the selector; its change signal runs _on_live_candle_interval_changed
    // before this call returns, so clicks and changes made in code share one path.
    _controls.live_candle_interval->setCurrentIndex(index);
}

void LiveTraderPage::_on_live_candle_interval_changed(int index) {
    // The selector reports -1 when it has no current entry, and no button or interval belongs to
    // that.
    if (index < 0)
        return;
    // After a click the button is already checked. This is for a selector moved from code, where
    // the group then unchecks the previous button by itself.
    if (QAbstractButton* button = _controls.interval_group->button(index); button && !button->isChecked())
        button->setChecked(true);
    // The old interval's candles are gone from the runtime: the chart shows the daily bars (or
    // its empty state) until the new interval's first state arrives.
    show_chart(_daily_chart, _daily_message);
    // Called after the chart was reset, so a state that arrives during this call is not painted
    // over by the daily bars. The value is the entry's seconds, not its index: index 2 passes 15.
    if (_actions.set_interval)
        _actions.set_interval(_controls.live_candle_interval->itemData(index).toInt());
}

// Runs only on the button, so edits in the boxes leave the old result standing until the next
// click. The boxes keep each value between 0 and 1,000,000, but nothing here compares entry with
// stop; equal or zero values reach `risk_result_text` as they are.
void LiveTraderPage::_on_calculate_risk() {
    set_plain_text(_controls.risk_result_text,
                   qs(presentation::risk_result_text(_controls.risk_entry_input->value(),
                                                     _controls.risk_stop_input->value(),
                                                     _controls.risk_max_input->value())));
}

} // namespace kelvoro::ui
