#include "app/ui/pages/live_trader_page.h"

#include "app/catalysts/display.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/catalyst_list.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/roles.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace kelvoro::ui {

LiveTraderPage::LiveTraderPage(WindowContext& context, const QString& provider_name, QWidget* parent)
    : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("live_trader_page"));
    Controls& c = _controls;
    c.live_symbol_text = plain_label(qs(_context.current_symbol()));
    c.live_price_text = plain_label(QStringLiteral("--"));
    c.live_bid_text = plain_label(QStringLiteral("--"));
    c.live_ask_text = plain_label(QStringLiteral("--"));
    c.live_spread_text = plain_label(QStringLiteral("--"));
    c.live_trade_time_text = plain_label(QStringLiteral("--"));
    c.live_last_update_text = plain_label(QStringLiteral("--"));
    c.live_change_text = plain_label(QStringLiteral("-- / --"));
    c.live_change_text->setObjectName(QStringLiteral("live_change"));
    c.live_provider_text = plain_label(provider_name);
    c.live_stream_status_text = plain_label(QStringLiteral("DISCONNECTED"));
    c.live_market_status_text = plain_label(QStringLiteral("MARKET CLOSED"));
    c.live_indicators_text =
        layout::wrapped_label(QStringLiteral("Indicators: N/A \u2014 awaiting sufficient live candle history"));
    // Not placed yet: the candle chart that it drives comes with the live surfaces.
    c.live_candle_interval = new QComboBox(this);
    c.live_candle_interval->hide();
    for (const auto& [text, seconds] : std::initializer_list<std::pair<const char*, int>>{
             {"1s", 1}, {"5s", 5}, {"15s", 15}, {"30s", 30}, {"1m", 60}, {"5m", 300}})
        c.live_candle_interval->addItem(QString::fromLatin1(text), seconds);
    connect(c.live_candle_interval, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded("live_candle_interval", [this](int index) { _on_live_candle_interval_changed(index); }));
    auto risk_box = [](double value) {
        auto* box = new QDoubleSpinBox();
        box->setRange(0.0, 1000000.0);
        box->setDecimals(4);
        box->setValue(value);
        return box;
    };
    c.risk_entry_input = risk_box(10.0);
    c.risk_stop_input = risk_box(9.5);
    c.risk_max_input = risk_box(100.0);
    c.risk_result_text = plain_label(QStringLiteral("Shares: -- | Actual risk: -- | Stop distance: --"));
    c.catalyst_list = new CatalystList(_context.open_catalyst);
    c.catalyst_list->setObjectName(QStringLiteral("catalyst_list"));
    c.catalyst_list->show_listing(first_catalyst_listing());

    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Live Trader"),
        QStringLiteral("Streaming analysis workstation \u2022 no brokerage connectivity or order execution")));
    auto [card, box] = layout::card(QStringLiteral("Live Active Symbol"),
                                    QStringLiteral("Quote, stream health, ranges, and provider truth"));
    auto* row = new QHBoxLayout();
    auto* identity = new QVBoxLayout();
    identity->addWidget(c.live_symbol_text);
    identity->addWidget(layout::hbox({c.live_price_text, c.live_change_text}));
    identity->addWidget(c.live_market_status_text);
    row->addLayout(identity, 3);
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
    box->addLayout(row);
    card->setMaximumHeight(145);
    body->addWidget(card);
    auto [indicators, indicators_box] = layout::card(QStringLiteral("Indicators"));
    indicators_box->addWidget(c.live_indicators_text);
    body->addWidget(indicators);
    auto [risk, risk_box_layout] = layout::card(QStringLiteral("Position Risk"));
    QFormLayout* form = layout::form_layout();
    form->addRow(plain_label(QStringLiteral("Entry")), c.risk_entry_input);
    form->addRow(plain_label(QStringLiteral("Stop")), c.risk_stop_input);
    form->addRow(plain_label(QStringLiteral("Max risk")), c.risk_max_input);
    risk_box_layout->addLayout(form);
    risk_box_layout->addWidget(c.risk_result_text);
    body->addWidget(risk);
    auto [catalysts_card, catalysts_box] = layout::card(QStringLiteral("Actionable Catalysts"),
                                                        QStringLiteral("Official sources and provider news"));
    catalysts_box->addWidget(c.catalyst_list);
    QLabel* disclosure = plain_label(qs(catalysts::DIRECTION_DISCLOSURE));
    disclosure->setObjectName(QStringLiteral("card_subtitle"));
    disclosure->setWordWrap(true);
    catalysts_box->addWidget(disclosure);
    body->addWidget(catalysts_card);
    c.live_recent_alerts = new QListWidget();
    c.live_recent_alerts->addItem(QStringLiteral("No alerts triggered in this session."));
    auto [alerts_card, alerts_box] = layout::card(QStringLiteral("Recent Alerts"));
    alerts_box->addWidget(c.live_recent_alerts);
    body->addWidget(alerts_card);
    body->addStretch();
}

void LiveTraderPage::add_recent_alert(const QString& text, const QString& tooltip) {
    // Newest first; the placeholder goes with the first alert and the oldest beyond 500 go too,
    // for a program that lives in the tray for days.
    QListWidget* list = _controls.live_recent_alerts;
    if (list->count() == 1 && list->item(0)->text().startsWith(QStringLiteral("No alerts")))
        delete list->takeItem(0);
    auto* item = new QListWidgetItem(text);
    if (!tooltip.isEmpty())
        item->setToolTip(plain_tooltip(tooltip));
    list->insertItem(0, item);
    while (list->count() > 500)
        delete list->takeItem(list->count() - 1);
}

void LiveTraderPage::show_quote(const presentation::QuoteView& view) {
    const Controls& c = _controls;
    set_plain_text(c.live_symbol_text, qs(view.live_symbol));
    set_plain_text(c.live_price_text, qs(view.live_price));
    set_plain_text(c.live_change_text, qs(view.live_change));
    set_role(c.live_change_text, "tone", qs(view.live_change_tone));
    if (view.state != presentation::ViewState::ready)
        return;
    set_plain_text(c.live_trade_time_text, qs(view.live_trade_time));
    set_plain_text(c.live_provider_text, qs(view.live_provider));
    set_plain_text(c.live_last_update_text, qs(view.live_updated));
    set_plain_text(c.live_bid_text, qs(view.live_bid));
    set_plain_text(c.live_ask_text, qs(view.live_ask));
    set_plain_text(c.live_spread_text, qs(view.live_spread));
}

void LiveTraderPage::show_market_status(const QString& text, const QString& state) {
    set_plain_text(_controls.live_market_status_text, text);
    set_role(_controls.live_market_status_text, "marketState", market_state_role(state));
}

void LiveTraderPage::show_catalysts(const CatalystListing& listing) { _controls.catalyst_list->show_listing(listing); }

// The candle interval moves the live runtime's aggregation with the live surfaces' issue.
void LiveTraderPage::_on_live_candle_interval_changed(int) {}

} // namespace kelvoro::ui
