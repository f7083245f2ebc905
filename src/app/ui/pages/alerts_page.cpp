/*
 * Builds the Alerts page and keeps its labels and lists in step with state held in memory. The
 * constructor creates the controls, gives the lists their starting lines and then connects the
 * buttons and the market filter. The show_ methods push symbol, quote, market and provider state
 * into the hero card and the context label; the latest market text and provider line are stored,
 * so the label can be rebuilt whichever arrives first. Manual rules gather in _alert_rules until
 * Evaluate runs them over the current symbol's bars. Runtime alerts go into the history list, and
 * those that yield a market record also into the filtered market list.
 */
#include "app/ui/pages/alerts_page.h"

#include "app/models/errors.h"
#include "app/presentation/watchlist_views.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/number_boxes.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/roles.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvoro::ui {

namespace {

// Index 0 is Off, so a channel stays off until the user picks On. _on_live_alert_add compares the
// chosen text with "On", so the wording in both places must match.
QComboBox* off_on_box() {
    auto* box = new QComboBox();
    box->addItems({QStringLiteral("Off"), QStringLiteral("On")});
    box->setCurrentIndex(0);
    return box;
}

// Newest first: the placeholder goes with the first real line, and the oldest lines beyond the
// limit are dropped.
void insert_newest(QListWidget* list, const QString& text, const QString& tooltip) {
    // The placeholder is recognised by its text, so its wording must keep these first words.
    // takeItem gives up the list's ownership of the item, which is why it is deleted here.
    if (list->count() == 1 && list->item(0)->text().startsWith(QStringLiteral("No alerts")))
        delete list->takeItem(0);
    auto* item = new QListWidgetItem(text);
    if (!tooltip.isEmpty())
        item->setToolTip(plain_tooltip(tooltip));
    list->insertItem(0, item);
    // New lines go in at row 0, so the last row is the oldest. Trimming after the insert means the
    // new line counts towards the limit.
    while (list->count() > static_cast<int>(presentation::ALERT_LIST_LIMIT))
        delete list->takeItem(list->count() - 1);
}

// Text for a symbol that was just chosen, before a quote or a provider failure for it has come in;
// show_quote and show_provider_state replace it.
QString context_text(const QString& symbol) {
    return QStringLiteral("Active Symbol %1\nMarket and provider state follow the global workstation context.")
        .arg(symbol);
}

} // namespace

// The context is held by reference and must outlive the page, while the actions are moved in and
// owned by it.
AlertsPage::AlertsPage(WindowContext& context, Actions actions, QWidget* parent)
    : QWidget(parent), _context(context), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("alerts_page"));
    Controls& c = _controls;
    QVBoxLayout* body = nullptr;
    // body receives the layout inside the scroll area, and every section below is added to it.
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Alerts"), QStringLiteral("Local analysis rules, cooldown behavior, and notification channels")));

    // The active symbol.
    auto [hero, hero_box] = layout::card(QStringLiteral("Active Symbol"),
                                         QStringLiteral("Alert rules remain bound to the global symbol context"));
    hero->setMaximumHeight(112);
    // AAPL is also the starting value of the rule field, the context label and _context_symbol, so
    // the parts agree until the first show_symbol.
    c.alert_hero_symbol = plain_label(QStringLiteral("AAPL"));
    c.alert_hero_symbol->setObjectName(QStringLiteral("company_identity"));
    c.alert_hero_price = plain_label(QStringLiteral("Price N/A \u2022 Change N/A"));
    c.alert_hero_price->setObjectName(QStringLiteral("hero_price"));
    c.alert_hero_market = plain_label(QStringLiteral("MARKET STATUS PENDING"));
    auto* hero_row = new QHBoxLayout();
    // The stretch factors 2, 3, 2 and the empty 2 add up to 9, so the price gets about a third of
    // the spare width.
    hero_row->addWidget(c.alert_hero_symbol, 2);
    hero_row->addWidget(c.alert_hero_price, 3);
    hero_row->addWidget(c.alert_hero_market, 2);
    hero_row->addStretch(2);
    hero_box->addLayout(hero_row);
    body->addWidget(hero);

    // Four independent toggles with no action of their own.
    std::vector<QWidget*> toggles;
    for (const char* name : {"Alert Dashboard", "Alert Log", "Alert History", "Snoozed Alerts"}) {
        auto* button = new QPushButton(QString::fromUtf8(name));
        button->setCheckable(true);
        c.view_buttons.push_back(button);
        toggles.push_back(button);
    }
    c.view_buttons.front()->setChecked(true);
    body->addWidget(layout::hbox(toggles));

    auto* row = new QHBoxLayout();
    row->setSpacing(8);

    // Left: the user's rules and the live alert switch.
    auto [rules, rules_box] = layout::card(QStringLiteral("Your Alerts"),
                                           QStringLiteral("User-configured local price, volume, and analysis rules"));
    c.alert_symbol_input = new QLineEdit(QStringLiteral("AAPL"));
    c.alert_mode_input = new QComboBox();
    // The item text is also the value that _on_alert_add passes to manual_alert_rule, so changing
    // a label changes what the rule builder receives.
    for (const std::string_view mode : presentation::ALERT_RULE_MODES)
        c.alert_mode_input->addItem(qs(mode));
    c.alert_threshold_input = new QDoubleSpinBox();
    use_fixed_number_form(c.alert_threshold_input);
    // The range comes before the value because setValue clamps to the range in force. The suffix
    // is display only: a box showing 5.00 % gives 5.0 from value().
    c.alert_threshold_input->setRange(0.0, 1000.0);
    c.alert_threshold_input->setDecimals(2);
    c.alert_threshold_input->setValue(5.0);
    c.alert_threshold_input->setSuffix(QStringLiteral(" %"));
    c.new_alert_button = new QPushButton(QStringLiteral("+ New Alert"));
    c.new_alert_button->setProperty("primary", true);
    c.evaluate_button = new QPushButton(QStringLiteral("Evaluate"));
    auto* editor = new QHBoxLayout();
    editor->setSpacing(8);
    editor->addWidget(c.alert_symbol_input);
    editor->addWidget(c.alert_mode_input);
    editor->addWidget(c.alert_threshold_input);
    editor->addWidget(c.new_alert_button);
    editor->addWidget(c.evaluate_button);
    rules_box->addLayout(editor);
    c.alert_list = new QListWidget();
    layout::wrap_list_lines(c.alert_list);
    c.alert_list->addItem(qs(presentation::NO_ALERT_RULES_LINE));
    rules_box->addWidget(c.alert_list, 1);
    c.live_alert_type_input = new QComboBox();
    // The visible entry is for reading only. The type's text form travels as item data, and
    // _on_live_alert_add turns it back into a type, so labels can be reworded without breaking the
    // lookup.
    for (const alerts::AlertType type : alerts::ALL_ALERT_TYPES)
        c.live_alert_type_input->addItem(qs(presentation::alert_type_entry(type)), qs(alerts::to_text(type)));
    c.enable_live_alert_button = new QPushButton(QStringLiteral("Enable Live Alert"));
    rules_box->addWidget(layout::hbox({c.live_alert_type_input, c.enable_live_alert_button}));
    // The 58 here and the 42 of the side column divide the row's spare width like percentages.
    row->addWidget(rules, 58);

    // Right: history, market notices and the channels.
    auto* side = new QVBoxLayout();
    side->setSpacing(8);
    auto [history, history_box] =
        layout::card(QStringLiteral("Recently Triggered"), QStringLiteral("Actual local session history only"));
    c.alert_history_list = new QListWidget();
    layout::wrap_list_lines(c.alert_history_list);
    c.alert_history_list->addItem(qs(presentation::NO_ALERT_HISTORY_LINE));
    history_box->addWidget(c.alert_history_list);
    side->addWidget(history, 1);
    auto [market, market_box] = layout::card(QStringLiteral("Market Alerts"),
                                             QStringLiteral("Exchange, regulatory, halt, and resumption events"));
    c.market_alert_filter = new QComboBox();
    // The filter's text goes to market_alert_lines as it stands, and
    // show_official_sources_unreachable compares it with "All", so that entry's spelling matters
    // there too.
    for (const std::string_view filter : presentation::MARKET_ALERT_FILTERS)
        c.market_alert_filter->addItem(qs(filter));
    c.market_alert_list = new QListWidget();
    layout::wrap_list_lines(c.market_alert_list);
    c.market_alert_list->addItem(qs(presentation::NO_MARKET_NOTICES_LINE));
    market_box->addWidget(c.market_alert_filter);
    market_box->addWidget(c.market_alert_list);
    side->addWidget(market, 1);
    auto [channels, channels_box] =
        layout::card(QStringLiteral("Notification Settings"),
                     QStringLiteral("Visual state is explicit; sound and desktop are optional"));
    c.alert_sound_input = off_on_box();
    c.alert_desktop_input = off_on_box();
    QFormLayout* form = layout::form_layout();
    // The visual row and the cooldown row are fixed labels, not inputs. Sound and Desktop are the
    // two settings read when a live alert is enabled.
    form->addRow(QStringLiteral("In-app visual"), plain_label(QStringLiteral("Enabled")));
    form->addRow(QStringLiteral("Sound"), c.alert_sound_input);
    form->addRow(QStringLiteral("Desktop"), c.alert_desktop_input);
    form->addRow(QStringLiteral("Duplicate cooldown"), plain_label(QStringLiteral("60 seconds")));
    channels_box->addLayout(form);
    // The same three lines that _render_context_without_quote produces from the members' starting
    // values.
    c.alert_context_text =
        layout::wrapped_label(QStringLiteral("Active Symbol AAPL\nMarket state pending\nProvider state pending"));
    channels_box->addWidget(c.alert_context_text);
    side->addWidget(channels, 1);
    row->addLayout(side, 42);
    body->addLayout(row, 1);

    connect(c.new_alert_button, &QPushButton::clicked, this, guarded("alerts.add", [this] { _on_alert_add(); }));
    connect(c.evaluate_button, &QPushButton::clicked, this,
            guarded("alerts.evaluate", [this] { _on_alert_evaluate(); }));
    connect(c.enable_live_alert_button, &QPushButton::clicked, this,
            guarded("alerts.live_add", [this] { _on_live_alert_add(); }));
    // Connected after the box is filled: the first addItem on an empty combo box changes the
    // current text, and the handler would then run while market_alert_list is still null.
    connect(c.market_alert_filter, &QComboBox::currentTextChanged, this,
            guarded("alerts.market_filter", [this](const QString& text) { _render_market_alerts(text); }));
}

void AlertsPage::show_symbol(const QString& symbol) {
    const Controls& c = _controls;
    set_plain_text(c.alert_hero_symbol, symbol + QStringLiteral("  \u2022  Active Symbol"));
    // setText moves the cursor and drops the undo history, so the field is left alone when it
    // already holds the symbol.
    if (c.alert_symbol_input->text() != symbol)
        c.alert_symbol_input->setText(symbol);
    set_plain_text(c.alert_context_text, context_text(symbol));
    _context_symbol = symbol;
    // Reset so that a failure reported for the previous symbol cannot appear under the new one.
    _provider_line = QStringLiteral("Provider state pending");
    // While this is false, show_market_status stores its text without redrawing the label.
    // show_provider_state sets it to true.
    _context_without_quote = false;
}

// The line and the flag are stored before drawing: the drawing reads the line, and the flag lets a
// later market status redraw the label with the same provider line.
void AlertsPage::show_provider_state(const QString& line) {
    _provider_line = line;
    _context_without_quote = true;
    _render_context_without_quote();
}

void AlertsPage::_render_context_without_quote() {
    const QString market = _market_text.isEmpty() ? QStringLiteral("Market state pending") : _market_text;
    // One arg call with three values fills the places in a single pass, so a percent sign followed
    // by a digit inside the provider line is not taken for a placeholder.
    set_plain_text(_controls.alert_context_text,
                   QStringLiteral("Active Symbol %1\n%2\n%3").arg(_context_symbol, market, _provider_line));
}

void AlertsPage::show_quote(const presentation::QuoteView& view) {
    const Controls& c = _controls;
    set_plain_text(c.alert_hero_price, qs(view.hero_quote));
    set_role(c.alert_hero_price, "priceDirection", qs(view.price_direction));
    // A view that is not ready still changes the hero price and its role, but the context label
    // and its flag stay as they were.
    if (view.state != presentation::ViewState::ready)
        return;
    // From here a market status change no longer redraws the label, which would otherwise replace
    // the provider name and update time with the text used when there is no quote.
    _context_without_quote = false;
    set_plain_text(c.alert_context_text, QStringLiteral("Active Symbol %1\n%2\nProvider %3\nUpdated %4")
                                             .arg(qs(view.symbol), _market_text, qs(view.provider_name),
                                                  qs(view.live_updated)));
}

void AlertsPage::show_market_status(const QString& text, const QString& state) {
    // Stored first because the redraw below reads it, and kept even without a redraw because
    // show_quote prints it too.
    _market_text = text;
    if (_context_without_quote)
        _render_context_without_quote();
    set_plain_text(_controls.alert_hero_market, text);
    set_role(_controls.alert_hero_market, "marketState", market_state_role(state));
}

void AlertsPage::add_runtime_alert(const alerts::AlertNotification& notification, const QString& text,
                                   const QString& tooltip) {
    if (std::optional<presentation::MarketAlertRecord> record =
            presentation::market_alert_record(notification, utf8(text))) {
        _market_alert_records.push_back(std::move(*record));
        // Records are appended, so the first one is the oldest. Each call adds at most one, so a
        // single erase is enough to return to the limit.
        if (_market_alert_records.size() > presentation::ALERT_LIST_LIMIT)
            _market_alert_records.erase(_market_alert_records.begin());
        _render_market_alerts();
    }
    insert_newest(_controls.alert_history_list, text, tooltip);
}

void AlertsPage::_on_alert_add() {
    const Controls& c = _controls;
    const alerts::AlertRule rule = presentation::manual_alert_rule(
        utf8(c.alert_symbol_input->text()), utf8(c.alert_mode_input->currentText()), c.alert_threshold_input->value());
    // The test is on the finished rule, not the raw field, so what manual_alert_rule makes of the
    // input decides whether it counts as empty.
    if (rule.symbol.empty()) {
        c.alert_list->addItem(qs(presentation::EMPTY_SYMBOL_RULE_LINE));
        return;
    }
    // Rules are kept in the order they were added and are not compared, so entering the same one
    // twice gives two rules.
    _alert_rules.push_back(rule);
    c.alert_list->addItem(qs(presentation::rule_added_line(rule)));
}

void AlertsPage::_on_alert_evaluate() {
    alerts::BarsBySymbol bars;
    // The map holds one entry, for the current symbol; a rule for another symbol finds no bars in
    // it.
    bars.emplace(_context.current_symbol(), _context.current_bars);
    std::vector<models::AlertEvent> events;
    try {
        events = alerts::evaluate_alerts(_alert_rules, bars, *_context.clocks.utc);
    } catch (const models::DataQualityError&) {
        // Bars that cannot carry a rule's figure leave the list as it was.
        return;
    }
    QListWidget* list = _controls.alert_list;
    // Cleared only once the evaluation has succeeded. The result lines replace the placeholder and
    // the "rule added" lines, while _alert_rules itself is kept for the next run.
    list->clear();
    for (const std::string& line : presentation::evaluation_lines(events))
        list->addItem(qs(line));
}

void AlertsPage::_on_live_alert_add() {
    const Controls& c = _controls;
    const std::optional<alerts::AlertType> type =
        alerts::alert_type_from_text(utf8(c.live_alert_type_input->currentData().toString()));
    if (!type)
        return;
    // The channel boxes are read at the moment of the click, so changing them later has no effect
    // until a live alert is enabled again.
    const bool sound = c.alert_sound_input->currentText() == QStringLiteral("On");
    const bool desktop = c.alert_desktop_input->currentText() == QStringLiteral("On");
    if (_actions.configure_alerts)
        _actions.configure_alerts(presentation::live_alert_preferences(*type, sound, desktop));
    c.alert_list->addItem(qs(presentation::live_alert_enabled_line(*type, sound, desktop)));
}

void AlertsPage::show_official_sources_unreachable(bool unreachable) {
    // Repeated reports of the same state end here, so the list is not rebuilt each time.
    if (unreachable == _official_sources_unreachable)
        return;
    _official_sources_unreachable = unreachable;
    if (_market_alert_records.empty() && !unreachable) {
        // Back to the line the page starts with: the next poll checks the sources again.
        _controls.market_alert_list->clear();
        _controls.market_alert_list->addItem(qs(presentation::NO_MARKET_NOTICES_LINE));
        return;
    }
    // With no records, "All" gets the unreachable line directly. Another filter, or a list that
    // has records, goes through the normal rendering, which is given the flag as well.
    if (_market_alert_records.empty() && _controls.market_alert_filter->currentText() == QStringLiteral("All")) {
        _controls.market_alert_list->clear();
        _controls.market_alert_list->addItem(qs(presentation::NO_MARKET_NOTICES_UNREACHABLE_LINE));
        return;
    }
    _render_market_alerts();
}

// Without an argument the box's current filter applies; the filter signal passes its new text
// instead. The watchlist symbols are read afresh on each call, so a watchlist change shows at the
// next rendering.
void AlertsPage::_render_market_alerts(const std::optional<QString>& selected) {
    const QString filter = selected ? *selected : _controls.market_alert_filter->currentText();
    const std::vector<std::string> lines = presentation::market_alert_lines(
        _market_alert_records, utf8(filter), presentation::all_watchlist_symbols(_context.watchlist_store->list()),
        _official_sources_unreachable);
    QListWidget* list = _controls.market_alert_list;
    list->clear();
    for (const std::string& line : lines)
        list->addItem(qs(line));
}

} // namespace kelvoro::ui
