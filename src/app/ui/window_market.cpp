// The Market page and what keeps it current: its layout and buttons, the symbol change with its
// network-free first paint, the quote pipeline (private pool, coalescing, deadline, stale
// cancellation), the history pipeline with the range buttons, and the painting of one quote on
// every page. Everything here runs on the GUI thread; only the tasks' run() goes elsewhere.
#include "app/charts/chart_payload.h"
#include "app/core/text.h"
#include "app/market_calendar/new_york_zone.h"
#include "app/market_data/market_data_service.h"
#include "app/market_data/router.h"
#include "app/presentation/formatting.h"
#include "app/presentation/quote_presentation.h"
#include "app/presentation/time_formats.h"
#include "app/research/derived_sections.h"
#include "app/research/routing.h"
#include "app/ui/charts/mini_line_chart.h"
#include "app/ui/guarded.h"
#include "app/ui/main_window.h"
#include "app/ui/tasks/background_tasks.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QTabWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvoro::ui {

namespace {

// Days and caption of each range button. The 30 and 1095 at the ends match the limits
// `_on_market_range_selected` clamps to; a longer range added here alone would be cut to 1095 and
// its button would lose its check mark, since the check compares with the clamped value.
constexpr std::array<std::pair<int, const char*>, 5> RANGE_BUTTONS{
    {{30, "1M"}, {90, "3M"}, {180, "6M"}, {365, "1Y"}, {1095, "3Y"}}};
constexpr const char* LOCAL_CACHE_PROVIDER_NAME = "Local SQLite cache";
// The range revision is appended after the colon, as in "history-background-refresh:7", and
// `revision_of` reads it back from a finished request. The prefix has to end in that colon.
constexpr const char* HISTORY_SOURCE_PREFIX = "history-background-refresh:";
constexpr int BARS_TABLE_ROWS = 15;

QString fixed2(const core::Decimal& value) { return qs(value.format_fixed(2, false)); }
QString grouped2(const core::Decimal& value) { return qs(value.format_fixed(2, true)); }
// Adds the plus that the formatted text lacks: 1.5 becomes "+1.50", -1.5 stays "-1.50", and zero
// reads "+0.00". The sign is read from the formatted text, not from the value.
QString signed2(const core::Decimal& value) {
    const std::string text = value.format_fixed(2, false);
    return qs(!text.empty() && text.front() == '-' ? text : "+" + text);
}
QString grouped_whole(std::int64_t value) { return qs(core::Decimal(value).format_fixed(0, true)); }
QString exact(const core::Decimal& value) { return qs(value.to_string()); }

// Present and a real number. A decimal can hold a value that is not finite, which would spoil
// arithmetic, so the range, change and market cap texts ask this first.
bool usable(const std::optional<core::Decimal>& value) { return value && value->is_finite(); }

// Shortest text that reads back as the same double ("0.5", "12", "3.25").
QString shortest(double value) {
    // 64 characters are enough for any double in its shortest form, so the error code needs no
    // test. `to_chars` writes no terminator; the length comes from the returned pointer.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

QString range_text(const std::optional<core::Decimal>& low, const std::optional<core::Decimal>& high) {
    if (!usable(low) || !usable(high))
        return QStringLiteral("N/A");
    return grouped2(*low) + QStringLiteral(" \u2013 ") + grouped2(*high);
}

QString volume_text(const std::optional<std::int64_t>& volume) {
    return volume ? grouped_whole(*volume) : QStringLiteral("N/A");
}

// Qt does not re-evaluate style sheet rules that select on a dynamic property when the property
// changes. Taking the style off and on again makes a new `priceDirection` count.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void set_text(QLabel* label, const QString& text) {
    if (label)
        set_plain_text(label, text);
}

// History windows end on the New York day, not the UTC day. At 01:00 UTC on 2 March it is still
// 20:00 on 1 March there, and a UTC date would put the end of the window one day ahead of the
// exchange.
core::Date new_york_today(const core::UtcClock& clock) {
    const core::LocalTime wall = core::to_local(market_calendar::new_york_zone(), clock.now());
    return core::Date{std::chrono::floor<std::chrono::days>(wall)};
}

core::Date minus_days(core::Date date, std::int64_t days) {
    return core::Date{std::chrono::sys_days{date} - std::chrono::days{days}};
}

// The revision after the last ":" of a history source, -1 when none is readable.
std::int64_t revision_of(const std::string& source) {
    const auto colon = source.rfind(':');
    if (colon == std::string::npos)
        return -1;
    // The whole tail must be a number: ":7" gives 7, while ":", ":x" and ":7x" give -1.
    // `_on_active_history_finished` compares the result with `_market_range_revision` to tell an
    // answer for the present range from an older one.
    std::int64_t value = -1;
    const char* first = source.data() + colon + 1;
    const char* last = source.data() + source.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || first == last)
        return -1;
    return value;
}

QString join(const QStringList& parts, const QString& separator) { return parts.join(separator); }

// Lays the hero out in one row while the card is wide enough for all of it with every line of the
// range cards whole, and otherwise in two: the logo, the identity and the actions above, the
// three range cards below the identity.
// The body's own width is ignored by the page, so a narrow window never widens the page past its
// viewport (whose horizontal bar is off): the hero gives way instead.
class HeroArrangement final : public QObject {
public:
    HeroArrangement(QWidget* body, QFrame* card, QWidget* logo, QWidget* identity, std::array<QLabel*, 3> ranges,
                    QWidget* actions)
        : QObject(body), _body(body), _card(card), _logo(logo), _identity(identity), _ranges(ranges),
          _actions(actions) {
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        _top = new QHBoxLayout();
        _top->setSpacing(SPACING);
        _bottom = new QHBoxLayout();
        _bottom->setSpacing(SPACING);
        rows->addLayout(_top);
        rows->addLayout(_bottom);
        body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Arranged once by hand before the filter is in place, so the parts have a row even before
        // the first resize; the filter then corrects the choice when the body gets its real width.
        arrange();
        body->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A resize, or a longer text in one of the parts (its layout request), can change the
        // answer; the answer never depends on the arrangement itself, so this settles at once.
        if (watched == _body && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
            arrange();
        return false;
    }

private:
    static constexpr int SPACING = 14;

    static int min_width(const QWidget* widget) {
        return std::max(widget->minimumSizeHint().width(), widget->minimumWidth());
    }

    // A range card in one row shows each of its lines whole ("52-WEEK RANGE", "AVERAGE VOLUME"
    // and the figures under them); one that would have to break a caption goes to the second row.
    static int unbroken_width(const QLabel* label) {
        // `horizontalAdvance` measures one line, so the text is split at its line breaks first and
        // the widest line counts. The label's contents margins, its own margin on both sides and 2
        // px of slack come on top: a line of 120 px with contents margins of 10 left and right and
        // a label margin of 0 needs 142 px.
        const QFontMetrics metrics = label->fontMetrics();
        int widest = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const QMargins margins = label->contentsMargins();
        return std::max(min_width(label), widest + margins.left() + margins.right() + 2 * label->margin() + 2);
    }

    int one_row_width() const {
        // Six parts stand in the row, hence five gaps of 14 px, 70 in all. With minimums of 90,
        // 200 and 300 for logo, identity and actions and 130 for each range card the row needs 590
        // + 70 + 390 = 1050 px; a body of 1049 px gets two rows.
        int width = min_width(_logo) + min_width(_identity) + min_width(_actions) + 5 * SPACING;
        for (const QLabel* range : _ranges)
            width += unbroken_width(range);
        return width;
    }

    void arrange() {
        const bool one_row = _body->width() >= one_row_width();
        // Moving widgets between layouts raises further layout requests, which come back through
        // `eventFilter`. Leaving when the answer is unchanged is what ends that cycle; `_arranged`
        // lets the very first pass through, when `_one_row` holds just its default.
        if (_arranged && one_row == _one_row)
            return;
        _arranged = true;
        _one_row = one_row;
        // Which row holds a part now is not looked up: `removeWidget` does nothing in a layout
        // that does not hold the widget. The widgets themselves stay alive and keep their parent.
        for (QWidget* widget : {_logo, _identity, _actions}) {
            _top->removeWidget(widget);
            _bottom->removeWidget(widget);
        }
        for (QLabel* range : _ranges) {
            _top->removeWidget(range);
            _bottom->removeWidget(range);
        }
        // What is left in the lower row is the spacer from an earlier two-row pass. `takeAt` hands
        // its ownership over, so it must be deleted here; without this each switch back to two
        // rows would add one more indent.
        while (QLayoutItem* item = _bottom->takeAt(0))
            delete item;
        _top->addWidget(_logo);
        if (one_row) {
            _top->addWidget(_identity, 4);
            for (QLabel* range : _ranges)
                _top->addWidget(range, 2);
            _top->addWidget(_actions, 3);
        } else {
            _top->addWidget(_identity, 1);
            _top->addWidget(_actions, 0);
            // Under the identity, past the logo's column.
            _bottom->addSpacing(_logo->sizeHint().width() + SPACING);
            for (QLabel* range : _ranges)
                _bottom->addWidget(range, 1);
        }
        // The two-row hero is taller than the cap that keeps the one-row hero compact.
        _card->setMaximumHeight(one_row ? 170 : 260);
        _body->setProperty("heroRows", one_row ? 1 : 2);
    }

    QWidget* _body;
    QFrame* _card;
    QWidget* _logo;
    QWidget* _identity;
    std::array<QLabel*, 3> _ranges;
    QWidget* _actions;
    QHBoxLayout* _top = nullptr;
    QHBoxLayout* _bottom = nullptr;
    bool _arranged = false;
    bool _one_row = true;
};

} // namespace

double KelvoroWindow::_ms_since(core::MonotonicTime from) const {
    return std::chrono::duration<double, std::milli>(_options.clocks.monotonic->now() - from).count();
}

// ---------------------------------------------------------------------------------------------
// Layout

QWidget* KelvoroWindow::_build_market_tab_r4() {
    // Most widgets placed below are members that must exist before this runs: `chart`,
    // `market_days_input`, `provider_combo`, the text labels and the bars table are used without a
    // null test. The cards, and the buttons without a member of their own, are made here.
    QVBoxLayout* body = nullptr;
    QWidget* page = _page(body, 8, 8, 8, 8, 8);

    // The avatar and its attribution belong to the logo surface, which may have made them first.
    _ensure_logo_widgets();
    // `_ensure_logo_widgets` gives the avatar 80 px when it makes it; the Market hero overrides
    // that with 82, whoever made it first.
    market_symbol_avatar->setFixedSize(82, 82);
    market_logo_attribution->setAlignment(Qt::AlignCenter);
    market_watchlist_button = new QPushButton(QStringLiteral("+ Watchlist"));
    market_analyst_text = plain_label(QStringLiteral("Unavailable from configured provider"));
    market_analyst_text->setWordWrap(true);
    market_related_list = new QListWidget();
    market_related_list->setMaximumHeight(135);
    market_related_list->addItem(QStringLiteral("Add symbols to a watchlist for related context."));
    market_days_input->setSuffix(QStringLiteral(" days"));
    // The same 30 days as the range button checked below. `_request_active_history_refresh` and
    // the snapshot loader read this field, so the two have to start out equal.
    market_days_input->setValue(30);
    chart->setMinimumHeight(345);
    chart->set_display_mode(QStringLiteral("line"));
    metrics_text->setWordWrap(true);

    // Hero: logo, identity, the three range cards and the actions.
    auto [hero, hero_box] = _card(QString());
    hero->setObjectName(QStringLiteral("market_symbol_hero"));
    auto* logo = new QWidget();
    logo->setObjectName(QStringLiteral("surface_row"));
    auto* logo_box = new QVBoxLayout(logo);
    logo_box->setContentsMargins(0, 0, 0, 0);
    logo_box->setSpacing(2);
    logo_box->addWidget(market_symbol_avatar, 0, Qt::AlignCenter);
    logo_box->addWidget(market_logo_attribution, 0, Qt::AlignCenter);
    auto* identity = new QWidget();
    identity->setObjectName(QStringLiteral("surface_row"));
    auto* identity_box = new QVBoxLayout(identity);
    identity_box->setContentsMargins(0, 0, 0, 0);
    identity_box->setSpacing(4);
    identity_box->addWidget(market_company_text);
    // The change line sits under the price rather than beside it: beside the 21 pt price it
    // left no room for the range cards and the actions in a window of the minimum width.
    identity_box->addWidget(_hbox({price_text}));
    identity_box->addWidget(_hbox({market_change_text}));
    identity_box->addWidget(_hbox({market_status_text, last_updated_text}));
    // The long texts wrap instead of widening the hero.
    market_company_text->setWordWrap(true);
    for (QLabel* card : {market_range_text, market_volume_text, market_cap_text})
        card->setWordWrap(true);
    auto* compare = new QPushButton(QStringLiteral("Compare"));
    auto* alerts = new QPushButton(QStringLiteral("Alerts"));
    auto* notes = new QPushButton(QStringLiteral("Notes"));
    auto* quick = new QWidget();
    quick->setObjectName(QStringLiteral("surface_row"));
    auto* quick_grid = new QGridLayout(quick);
    quick_grid->setContentsMargins(0, 0, 0, 0);
    quick_grid->setSpacing(8);
    // Three columns of buttons with the provider selector across the whole column below them,
    // so the selector's entries read in full at the narrowest window.
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setProperty("primary", true);
    quick_grid->addWidget(market_watchlist_button, 0, 0);
    quick_grid->addWidget(compare, 0, 1);
    quick_grid->addWidget(alerts, 0, 2);
    quick_grid->addWidget(notes, 1, 0);
    quick_grid->addWidget(refresh, 1, 1);
    quick_grid->addWidget(provider_details_btn, 1, 2);
    // The selector's longest entry would otherwise set the column's width.
    provider_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    provider_combo->setMinimumContentsLength(8);
    quick_grid->addWidget(provider_combo, 2, 0, 1, 3);
    auto* hero_body = new QWidget();
    hero_body->setObjectName(QStringLiteral("surface_row"));
    market_hero_body = hero_body;
    // No pointer is kept: the arrangement makes `hero_body` its QObject parent and is deleted with
    // it. It also installs the layout of `hero_body`, so nothing else is added to that widget
    // here.
    new HeroArrangement(hero_body, hero, logo, identity, {market_range_text, market_volume_text, market_cap_text},
                        quick);
    hero_box->addWidget(hero_body);
    body->addWidget(hero);

    // Body: the chart card and the metrics column.
    auto* middle = new QHBoxLayout();
    middle->setSpacing(8);
    auto [chart_card, chart_box] =
        _card(QStringLiteral("Price Chart"), QStringLiteral("Closest supported provider window \u2022 Active Symbol"));
    auto* range_row = new QHBoxLayout();
    range_row->setSpacing(8);
    for (const auto& [days, title] : RANGE_BUTTONS) {
        auto* range = new QPushButton(QString::fromLatin1(title));
        range->setCheckable(true);
        range->setChecked(days == 30);
        market_range_buttons[days] = range;
        range_row->addWidget(range);
        connect(range, &QPushButton::clicked, this,
                guarded("market.range", [this, d = days](bool) { _on_market_range_selected(d); }));
    }
    // No action yet: they hold the places of the chart's overlays.
    range_row->addWidget(new QPushButton(QStringLiteral("Indicators")));
    range_row->addWidget(new QPushButton(QStringLiteral("Studies")));
    range_row->addStretch();
    range_row->addWidget(plain_label(QStringLiteral("Range")));
    range_row->addWidget(market_days_input);
    chart_box->addLayout(range_row);
    chart_box->addWidget(chart, 1);
    result_text->setWordWrap(true);
    chart_box->addWidget(result_text);
    chart_box->addWidget(provider_diagnostics_text);
    middle->addWidget(chart_card, 68);
    auto* side = new QVBoxLayout();
    side->setSpacing(8);
    auto [metrics_card, metrics_box] =
        _card(QStringLiteral("Key Metrics"), QStringLiteral("Provider and SEC-derived values only"));
    metrics_box->addWidget(metrics_text);
    metrics_box->addStretch();
    side->addWidget(metrics_card, 3);
    auto [performance_card, performance_box] =
        _card(QStringLiteral("Performance"), QStringLiteral("Selected historical window"));
    performance_box->addWidget(market_performance_text);
    performance_box->addStretch();
    side->addWidget(performance_card, 2);
    auto [analyst_card, analyst_box] = _card(QStringLiteral("Analyst Availability"),
                                             QStringLiteral("No unsupported analyst consensus is inferred"));
    analyst_box->addWidget(market_analyst_text);
    analyst_box->addStretch();
    side->addWidget(analyst_card, 2);
    middle->addLayout(side, 32);
    body->addLayout(middle, 1);

    // Lower row.
    auto* lower = new QHBoxLayout();
    lower->setSpacing(8);
    auto [related_card, related_box] = _card(QStringLiteral("Related & Watched"), QStringLiteral("Local watchlist context"));
    related_box->addWidget(market_related_list);
    lower->addWidget(related_card, 32);
    auto [insight_card, insight_box] = _card(QStringLiteral("Catalysts & News"),
                                             QStringLiteral("Official sources and calculated observations"));
    insight_list->setMaximumHeight(135);
    insight_box->addWidget(insight_list);
    lower->addWidget(insight_card, 40);
    auto [overview_card, overview_box] =
        _card(QStringLiteral("Market Overview"), QStringLiteral("No full-market coverage claim"));
    overview_box->addWidget(market_overview_text);
    overview_box->addStretch();
    lower->addWidget(overview_card, 28);
    body->addLayout(lower);

    auto [bars_card, bars_box] = _card(QStringLiteral("Recent Price History"), QStringLiteral("Traceable provider bars"));
    _configure_table(bars_table, 4);
    bars_table->setMaximumHeight(150);
    bars_box->addWidget(bars_table);
    body->addWidget(bars_card);

    connect(compare, &QPushButton::clicked, this, guarded("market.compare", [this](bool) { _show_page(2); }));
    connect(alerts, &QPushButton::clicked, this, guarded("market.alerts", [this](bool) { _show_page(5); }));
    connect(notes, &QPushButton::clicked, this, guarded("market.notes", [this](bool) { _show_page(6); }));
    connect(refresh, &QPushButton::clicked, this, guarded("market.refresh", [this](bool) { _on_refresh(); }));
    // "+ Watchlist" is connected by the Watchlists page, which owns the selected list.
    return page;
}

// ---------------------------------------------------------------------------------------------
// Symbol change and local snapshot

std::vector<charts::MiniLineChart*> KelvoroWindow::_symbol_charts() const {
    // The Live Trader, Research and Scanner charts join this list with their pages.
    std::vector<charts::MiniLineChart*> charts;
    // A chart not built yet is left out here, which lets the callers use each pointer without a
    // test; the list may be empty.
    if (chart)
        charts.push_back(chart);
    return charts;
}

// Runs the whole symbol change in an order that matters: stop work for the old symbol, blank what
// belonged to it, paint local data, then ask the network. Blanking after painting would wipe the
// local data, and painting before blanking would leave two symbols on screen for a moment. With
// automatic refresh off the quote, news and history requests are skipped.
void KelvoroWindow::_on_active_symbol_changed(const application::ActiveSymbolState& state) {
    const core::MonotonicTime began = _options.clocks.monotonic->now();
    // A new revision makes history answers still on their way fail the check in
    // `_on_active_history_finished`, and gives the next request a source of its own, so it is not
    // taken for a duplicate.
    ++_market_range_revision;
    // Read before the next lines stop the timer and withdraw queued tasks, as both would change
    // the answer. True means the symbol changed again before the previous quote work was over.
    const bool quote_work_pending =
        !_quote_tasks.empty() || (_quote_coalesce_timer && _quote_coalesce_timer->isActive());
    if (_quote_coalesce_timer)
        _quote_coalesce_timer->stop();
    _cancel_stale_quote_tasks();
    _clear_symbol_bound_surfaces(state.symbol);

    // A settings file that cannot be written keeps the list in memory; the change goes on.
    run_guarded("symbol_change.recent", [&] { _remember_recent_symbol(state.symbol); });

    const QString symbol = qs(state.symbol);
    // Setting the text just when it differs keeps the cursor and the selection in a field that
    // already shows the symbol.
    for (QLineEdit* field : {active_symbol_input, market_symbol_input})
        if (field && field->text() != symbol)
            field->setText(symbol);
    set_text(live_symbol_text, symbol);
    set_text(market_company_text, qs(market_company_line(state.symbol, state.name, state.asset_class)));
    _set_company_logo_placeholder(state.symbol);

    const application::LocalSymbolSnapshot snapshot = _load_local_symbol_snapshot(state.symbol);

    if (_auto_network_refresh) {
        // With earlier quote work pending and no instrument chosen, the request waits for the
        // coalescing timer, and each further change restarts it, so a quick run of changes does
        // not send a request for each. A state with an `instrument_id`, or a quiet pipeline, asks
        // at once. `began` is carried along either way, so that the deadline counts from the
        // selection and not from the dispatch.
        if (quote_work_pending && !state.instrument_id) {
            _pending_quote_selection_at = began;
            if (_quote_coalesce_timer)
                _quote_coalesce_timer->start();
        } else {
            _pending_quote_selection_at.reset();
            _request_active_quote_refresh("quote-instrument-selection", began);
        }
    }
    if (_auto_network_refresh)
        _request_active_news();
    // The logo is asked for also with automatic refresh off: a cached one costs no request.
    _request_company_logo(state.symbol, snapshot.identity.exchange);

    _catalyst_dispatch_started = _options.clocks.monotonic->now();
    if (runtime)
        runtime->set_symbols(state.symbol, _watchlist_symbols());
    _research_dirty = true;
    if (tabs && research_tab && tabs->currentWidget() == research_tab)
        _research_debounce_timer.start();
    // Notes are left alone while the editor is dirty, as a reload could replace the text being
    // written.
    if (!_note_editor_dirty)
        _on_reload_notes();
    _refresh_peer_symbols();
    _record_timing("identity_switch_ms", _ms_since(began));

    // Empty local bars force the request; with bars present `_request_active_history_refresh`
    // decides by the age of the last one. Offline, the empty case alone needs a text, as the
    // charts would otherwise go on saying they are loading.
    if (_auto_network_refresh)
        _request_active_history_refresh(snapshot.bars.empty());
    else if (snapshot.bars.empty())
        _set_chart_empty_state(QStringLiteral("Offline/local mode \u2014 no cached price history is available."));
}

// Replaces the previous symbol's values with loading texts and forgets the state behind them. The
// stored quote, bars and news go too, not just the labels: later painters read `current_bars` and
// the event lists, and would otherwise mix the old symbol into the new one.
void KelvoroWindow::_clear_symbol_bound_surfaces(const std::string& symbol_text) {
    const QString symbol = qs(symbol_text);
    current_quote.reset();
    current_bars.clear();
    for (charts::MiniLineChart* target : _symbol_charts()) {
        target->set_series({});
        target->set_empty_state(QStringLiteral("Loading %1 price history\u2026").arg(symbol));
    }
    if (bars_table)
        bars_table->setRowCount(0);
    const QString loading = QStringLiteral("Loading %1 quote\u2026").arg(symbol);
    set_text(price_text, QStringLiteral("\u2014 ") + loading);
    set_text(market_change_text, QStringLiteral("\u2014 Change loading"));
    set_text(extended_hours_text, QStringLiteral("Extended hours loading\u2026"));
    set_text(live_price_text, QStringLiteral("\u2014 Loading"));
    set_text(live_change_text, QStringLiteral("\u2014 Loading"));
    set_text(research_quote_text, QStringLiteral("\u2014 ") + loading);
    set_text(metrics_text, QStringLiteral("Loading %1 market data\u2026").arg(symbol));
    set_text(market_range_text, QStringLiteral("DAY RANGE\nLoading\u2026\n\n52-WEEK RANGE\nLoading\u2026"));
    set_text(market_volume_text, QStringLiteral("VOLUME\nLoading\u2026\n\nAVERAGE VOLUME\nLoading\u2026"));
    set_text(market_cap_text, QStringLiteral("MARKET CAP\nLoading\u2026\n\nSHARES\nLoading\u2026"));
    set_text(market_performance_text, QStringLiteral("Loading cached price history\u2026"));
    set_text(market_overview_text, QStringLiteral("Loading %1 provider context\u2026").arg(symbol));
    for (QLabel* label : {price_text, live_price_text, live_change_text, market_change_text})
        if (label)
            label->setStyleSheet(QString());
    if (price_text) {
        price_text->setProperty("priceDirection", QStringLiteral("loading"));
        repolish(price_text);
    }
    for (QListWidget* list : {catalyst_list, insight_list, research_overview_catalysts, research_catalyst_list}) {
        if (list) {
            list->clear();
            list->addItem(QStringLiteral("Loading %1 catalysts\u2026").arg(symbol));
        }
    }
    _official_catalyst_events.clear();
    _provider_news_events.clear();
    _news_status_message = "Checking configured eligible news sources\u2026";
    if (offline_banner)
        offline_banner->hide();
}

// Paints what is known locally, without asking for a quote or history, and returns it so that the
// caller can see whether bars exist. Three ways lead through: the memory cache, the database read
// by `local_snapshots().load`, and, if that read throws, a snapshot holding little more than the
// symbol. The last one is returned like the others, so a failed read does not stop the symbol
// change.
application::LocalSymbolSnapshot KelvoroWindow::_load_local_symbol_snapshot(const std::string& symbol) {
    const core::MonotonicTime began = _options.clocks.monotonic->now();
    if (const CachedSymbolSnapshot* cached = _symbol_snapshot_cache.find(symbol)) {
        const CachedSymbolSnapshot entry = *cached; // painting writes the cache again
        application::LocalSymbolSnapshot snapshot;
        snapshot.symbol = symbol;
        snapshot.identity.symbol = symbol;
        snapshot.identity.security_name = symbol;
        if (entry.quote) {
            const models::Instrument& instrument = entry.quote->instrument;
            if (!instrument.name.empty())
                snapshot.identity.security_name = instrument.name;
            snapshot.identity.asset_class = std::string(models::to_text(instrument.asset_type));
            snapshot.identity.exchange = instrument.identifier.exchange;
            snapshot.identity.currency = entry.quote->currency;
            snapshot.identity.country = instrument.country;
            snapshot.identity.sector = instrument.sector;
        }
        snapshot.quote = entry.quote;
        snapshot.quote_provider_id = _last_quote_provider_id;
        snapshot.quote_received_at = entry.cached_at;
        snapshot.loaded_at = entry.cached_at;
        snapshot.bars = entry.bars;
        // Has to come before `_apply_quote_success`, which derives the previous close from
        // `current_bars` and then stores them in the cache entry for this symbol. With the list
        // still empty from the clearing, that write would replace the cached bars with none.
        current_bars = entry.bars;
        if (entry.quote)
            _apply_quote_success(*entry.quote, true, entry.cached_at);
        if (!entry.bars.empty()) {
            _apply_bars_to_charts(entry.bars);
            // The cached bars are the stored ones: the history texts and the bars table show
            // them too, or they would keep their loading texts when no history request follows.
            _apply_history_presentation(entry.bars, LOCAL_CACHE_PROVIDER_NAME, true);
        }
        const double elapsed = _ms_since(began);
        // No database was touched on this path, so its time and its query count are recorded as 0;
        // otherwise the figures of the previous symbol would stay in the diagnostics.
        _record_timing("local_sqlite_snapshot_ms", 0.0);
        _record_timing("cached_render_ms", elapsed);
        _record_timing("time_to_first_meaningful_render_ms", elapsed);
        _record_timing("local_snapshot_query_count", 0.0);
        return snapshot;
    }

    application::LocalSymbolSnapshot snapshot;
    bool read = false;
    // `read` is set after the assignment, so a throw on the way leaves it false whatever the
    // exception was. Both handlers report and go on, because the caller still has requests to
    // send.
    try {
        snapshot = app->local_snapshots().load(symbol, market_days_input ? market_days_input->value() : 30);
        read = true;
    } catch (const std::exception& error) {
        report_handler_failure("local_snapshot.load", &error);
    } catch (...) {
        report_handler_failure("local_snapshot.load", nullptr);
    }
    if (!read) {
        // A busy or unreadable database: paint the symbol alone and let the requests run.
        snapshot = application::LocalSymbolSnapshot{};
        snapshot.symbol = symbol;
        snapshot.identity.symbol = symbol;
        snapshot.identity.security_name = symbol;
        snapshot.identity.currency = "USD";
        snapshot.loaded_at = _options.clocks.utc->now();
        set_text(result_text, QStringLiteral("Local data unavailable for %1.").arg(qs(symbol)));
    }
    const application::LocalCompanyIdentity& identity = snapshot.identity;
    const QString name = qs(identity.security_name);
    set_text(market_company_text,
             join({qs(identity.symbol), name, identity.sector ? qs(*identity.sector) : QStringLiteral("Sector N/A")},
                  QStringLiteral("  \u2022  ")));
    QStringList shell;
    for (const std::optional<std::string>& part :
         {std::optional<std::string>(identity.security_name), identity.exchange,
          std::optional<std::string>(identity.currency)})
        if (part && !part->empty())
            shell << qs(*part);
    set_text(shell_company_text, join(shell, QStringLiteral(" \u2022 ")));
    set_text(research_company_text, name + QStringLiteral("  \u2022  ") + qs(identity.symbol));
    set_text(research_profile_text,
             (identity.sector ? qs(*identity.sector) : QStringLiteral("Sector N/A")) + QStringLiteral(" / ") +
                 (identity.industry ? qs(*identity.industry) : QStringLiteral("Industry N/A")));
    // Set even when empty, and before the quote is painted, for the same reason as on the cached
    // path: `_apply_quote_success` reads the bars and writes them to the cache.
    current_bars = snapshot.bars;
    if (snapshot.quote) {
        _last_quote_provider_id = snapshot.quote_provider_id.value_or("local_cache");
        _apply_quote_success(*snapshot.quote, true, snapshot.quote_received_at.value_or(snapshot.loaded_at));
    }
    if (!snapshot.bars.empty()) {
        _apply_bars_to_charts(snapshot.bars);
        _apply_history_presentation(snapshot.bars, LOCAL_CACHE_PROVIDER_NAME, true);
    }
    const double elapsed = _ms_since(began);
    _record_timing("local_sqlite_snapshot_ms", snapshot.elapsed_ms);
    _record_timing("cached_render_ms", elapsed);
    // Written directly because this entry can hold no value: a snapshot with nothing meaningful to
    // show clears the figure instead of keeping the one of the last symbol.
    _performance_timings["time_to_first_meaningful_render_ms"] =
        snapshot.meaningful() ? std::optional<double>(elapsed) : std::nullopt;
    _record_timing("local_snapshot_query_count", static_cast<double>(snapshot.query_count));
    return snapshot;
}

// One payload is prepared and handed to each chart, so they show the same bars. An empty list
// leaves the charts untouched; clearing them is the work of `_clear_symbol_bound_surfaces`.
void KelvoroWindow::_apply_bars_to_charts(const std::vector<models::OhlcvBar>& bars) {
    if (bars.empty())
        return;
    const kelvoro::charts::ChartSeries payload = kelvoro::charts::prepare_chart_payload(bars);
    kelvoro::charts::ChartData data = kelvoro::charts::chart_data_from(payload);
    // Only the Live Trader chart draws candles; the others take no opens.
    data.opens.clear();
    for (charts::MiniLineChart* target : _symbol_charts())
        target->set_series(data);
}

void KelvoroWindow::_set_chart_empty_state(const QString& message) {
    for (charts::MiniLineChart* target : _symbol_charts())
        if (target->series().closes.empty())
            target->set_empty_state(message);
}

void KelvoroWindow::_refresh_peer_symbols() {
    const std::vector<std::string> peers = research::curated_peers(current_symbol());
    for (QListWidget* list : {peer_list, research_overview_peers}) {
        if (!list)
            continue;
        list->clear();
        if (peers.empty()) {
            list->addItem(QStringLiteral("No curated comparable symbols available."));
            continue;
        }
        for (const std::string& peer : peers) {
            // The list as parent puts the item in and makes the list its owner. The symbol goes
            // into `UserRole`, which `_on_peer_activate` reads; the "No curated" row has none, so
            // activating it does nothing.
            auto* item = new QListWidgetItem(qs(peer), list);
            item->setData(Qt::UserRole, qs(peer));
        }
    }
}

void KelvoroWindow::_on_peer_activate(QListWidgetItem* item) {
    if (!item)
        return;
    const QString symbol = item->data(Qt::UserRole).toString();
    if (!symbol.isEmpty())
        set_active_symbol(symbol, "peer");
}

// ---------------------------------------------------------------------------------------------
// Quote pipeline

QThreadPool* KelvoroWindow::_priority_quote_pool() {
    // Hands out a pool for quotes alone, made on first use, so that they do not queue behind logo,
    // news and history tasks in the global pool. If it cannot be made, the flag set below sends
    // this and later calls to the global pool.
    if (_quote_pool_is_global)
        return QThreadPool::globalInstance();
    if (!_quote_thread_pool) {
        try {
            auto pool = std::make_unique<QThreadPool>();
            // One thread runs quotes one after another. That is why `_cancel_stale_quote_tasks`
            // withdraws queued ones: a quote for an old symbol would hold up the new one. The
            // thread ends after 30 s without work.
            pool->setMaxThreadCount(1);
            pool->setExpiryTimeout(30000);
            _quote_thread_pool = std::move(pool);
        } catch (...) {
            _quote_pool_is_global = true;
            return QThreadPool::globalInstance();
        }
    }
    return _quote_thread_pool.get();
}

// Covers the private pool alone: if none was made, as when quotes run on the global pool, it
// returns true at once. A negative timeout waits without limit, as in `waitForDone`; false means
// tasks were still running when the time was up.
bool KelvoroWindow::wait_for_quote_pool(int timeout_ms) {
    return !_quote_thread_pool || _quote_thread_pool->waitForDone(timeout_ms);
}

// Starts at most one quote task per symbol generation; a second call while the first is listed
// does nothing. Four records belong to a request: the task and the dispatch time, by generation,
// and the selection time and the deadline timer, by request id. `_on_active_quote_finished` clears
// them, or `_cancel_stale_quote_tasks` does for a task that never began.
void KelvoroWindow::_request_active_quote_refresh(std::string_view source,
                                                  std::optional<core::MonotonicTime> selected_at) {
    const application::SymbolRequest request = active_symbol->request(source);
    if (_quote_tasks.count(request.generation))
        return;
    const core::MonotonicTime dispatched = _options.clocks.monotonic->now();
    // Without a selection time, as for an automatic refresh, the clock starts at the dispatch and
    // the recorded delay is 0.
    const core::MonotonicTime selection = selected_at.value_or(dispatched);
    _quote_dispatch_started[request.generation] = dispatched;
    _quote_selection_started[request.request_id] = selection;
    _record_timing("quote_dispatch_delay_ms",
                   std::chrono::duration<double, std::milli>(dispatched - selection).count());
    _performance_texts["quote_provider_dispatched"] = core::to_iso(request.requested_at);
    _performance_texts["quote_selection_timestamp"] = core::to_iso(request.requested_at);

    // The copy in the callback keeps the application alive as long as the task may still save its
    // quote.
    std::shared_ptr<application::KelvoroApplication> application = app;
    auto task = std::make_shared<_QuoteRefreshTask>(
        market_data,
        [application](const models::QuoteSnapshot& quote, std::string_view provider_id) {
            application->local_snapshots().save_quote(quote, provider_id);
        },
        request, this);
    _quote_tasks[request.generation] = task;
    connect(task->carrier.data(), &_QuoteRefreshSignals::finished, this,
            guarded("quote_finished", [this](const QuoteReport& report) { _on_active_quote_finished(report); }));

    const double spent = std::chrono::duration<double, std::milli>(dispatched - selection).count();
    // The deadline counts from the selection. With a timeout of 4000 ms and a dispatch 150 ms
    // after the choice the timer gets 3850 ms; if the wait used up more than the timeout, the
    // floor of 1 ms still gives a valid interval.
    const int interval = std::max(1, static_cast<int>(_options.timings.active_quote_timeout_ms - spent));
    auto* timer = new QTimer(_qt_window.get());
    timer->setSingleShot(true);
    timer->setInterval(clamp_timer_ms(static_cast<std::int64_t>(interval)));
    connect(timer, &QTimer::timeout, this,
            guarded("quote_deadline", [this, request] { _on_active_quote_deadline(request); }));
    _quote_timeout_timers[request.request_id] = timer;
    timer->start();

    QThreadPool* pool = _priority_quote_pool();
    // The task entry, the connection and the timer are in place before the start, since the worker
    // may finish at any moment after it. The raised priority is for the private pool; in the
    // shared one quotes take 0, the default, and do not overtake other work.
    task->start(*pool, _quote_pool_is_global ? 0 : QUOTE_TASK_PRIORITY);
}

void KelvoroWindow::_dispatch_coalesced_quote() {
    const std::optional<core::MonotonicTime> selected = _pending_quote_selection_at;
    _pending_quote_selection_at.reset();
    _request_active_quote_refresh("quote-symbol-selection", selected);
}

void KelvoroWindow::_forget_quote_timer(std::int64_t request_id) {
    const auto it = _quote_timeout_timers.find(request_id);
    if (it == _quote_timeout_timers.end())
        return;
    if (QTimer* timer = it->second) {
        timer->stop();
        // `deleteLater` instead of `delete`, because the deadline handler calls this from within
        // the timer's own timeout signal.
        timer->deleteLater();
    }
    _quote_timeout_timers.erase(it);
}

// Asks each listed task to cancel and drops its deadline. A task still in the queue is withdrawn
// and forgotten here; one already running stays listed, because it still reports, and
// `_on_active_quote_finished` then does the clean-up. Erasing it here would give up the reference
// that `_quote_tasks` holds while it runs.
void KelvoroWindow::_cancel_stale_quote_tasks() {
    for (auto it = _quote_tasks.begin(); it != _quote_tasks.end();) {
        const std::shared_ptr<_QuoteRefreshTask> task = it->second;
        task->cancel();
        _forget_quote_timer(task->request.request_id);
        if (task->withdraw()) {
            // Taken off the queue before it began: it never reports, so nothing waits for it.
            _quote_dispatch_started.erase(it->first);
            _quote_selection_started.erase(task->request.request_id);
            it = _quote_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

// Says that the quote is late, unless the request was overtaken: it must still be listed, with the
// same id, and belong to the active symbol. The task is told to cancel but stays in `_quote_tasks`
// until it reports. With a quote for the symbol at hand the old figures stay and a banner dates
// them; without one the price labels themselves show the timeout.
void KelvoroWindow::_on_active_quote_deadline(const application::SymbolRequest& request) {
    _forget_quote_timer(request.request_id);
    const auto it = _quote_tasks.find(request.generation);
    if (it == _quote_tasks.end() || it->second->request.request_id != request.request_id ||
        !active_symbol->accepts(request))
        return;
    it->second->cancel();
    // Remembered so that `_on_active_quote_finished` does not show the cancellation that follows
    // as a provider failure.
    _timed_out_quote_requests.insert(request.request_id);
    _performance_texts["quote_deadline_outcome"] = "timeout";
    const auto selection = _quote_selection_started.find(request.request_id);
    _performance_timings["quote_wall_clock_ms"] = selection != _quote_selection_started.end()
                                                      ? std::optional<double>(_ms_since(selection->second))
                                                      : std::nullopt;
    const QString symbol = qs(request.symbol);
    if (current_quote && current_quote->instrument.identifier.symbol == request.symbol) {
        set_text(offline_banner, QStringLiteral("Fresh quote timed out \u2014 showing cached data from ") +
                                     qs(presentation::clock_12h_text(current_quote->timestamp)));
        if (offline_banner)
            offline_banner->show();
        set_text(result_text,
                 QStringLiteral("No fresh %1 quote arrived within 4 seconds; showing cached data. Use Refresh to retry.")
                     .arg(symbol));
        return;
    }
    for (QLabel* label : {price_text, live_price_text, research_quote_text})
        set_text(label, QStringLiteral("\u2014 Quote timed out"));
    set_text(result_text,
             QStringLiteral("No fresh %1 quote arrived within 4 seconds. Quote timed out; use Refresh to retry.")
                 .arg(symbol));
}

// Runs for each task that reports. The records go first, also for an answer no longer wanted, or
// `_quote_tasks` would block the next request of that generation. After that `accepts` decides
// whether the answer may reach the screen. A quote that arrives after its deadline but still for
// the active symbol is painted.
void KelvoroWindow::_on_active_quote_finished(const QuoteReport& report) {
    const application::SymbolRequest& request = report.request;
    _forget_quote_timer(request.request_id);
    _quote_tasks.erase(request.generation);
    if (const auto it = _quote_dispatch_started.find(request.generation); it != _quote_dispatch_started.end()) {
        _record_timing("quote_latency_ms", _ms_since(it->second));
        _quote_dispatch_started.erase(it);
    }
    if (const auto it = _quote_selection_started.find(request.request_id); it != _quote_selection_started.end()) {
        _record_timing("quote_wall_clock_ms", _ms_since(it->second));
        _quote_selection_started.erase(it);
    }
    const bool timed_out = _timed_out_quote_requests.erase(request.request_id) > 0;

    // These timings are an extra: they are read under a guard, so that a failure here does not
    // keep the quote below from being painted. The figures come from the first attempt alone, and
    // entries that are missing or not numbers are skipped.
    run_guarded("quote_finished.router", [&] {
        const market_data::RouterDiagnostic diagnostic = app->market_data_router().diagnostics();
        const json::Value* attempts = diagnostic.find("attempts");
        if (!attempts || !attempts->is_array() || attempts->as_array().empty() ||
            !attempts->as_array().front().is_object())
            return;
        const json::Object& first = attempts->as_array().front().as_object();
        for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"executor_queue_wait_ms", "quote_executor_queue_wait_ms"},
                 {"gate_wait_ms", "quote_gate_wait_ms"},
                 {"adapter_network_ms", "quote_adapter_network_ms"}}) {
            const json::Value* value = first.find(from);
            if (value && value->is_number())
                _record_timing(to, value->as_number().to_double());
        }
    });
    _update_market_status();

    const bool accepted = active_symbol->accepts(request);
    const QString symbol = qs(request.symbol);
    if (report.error && accepted) {
        // The deadline already said what happened; the cancellation it caused adds nothing.
        if (timed_out && is_request_cancelled(report.error))
            return;
        if (current_quote && current_quote->instrument.identifier.symbol == request.symbol) {
            set_text(offline_banner, QStringLiteral("Offline \u2014 showing cached data from ") +
                                         qs(presentation::clock_12h_text(current_quote->timestamp)));
            if (offline_banner)
                offline_banner->show();
            set_text(result_text,
                     QStringLiteral("Provider unavailable; retaining the last successful %1 quote as cached data. "
                                    "Retry is available.")
                         .arg(symbol));
        } else {
            set_text(result_text, QStringLiteral("%1 quote unavailable. Use Refresh to retry.").arg(symbol));
        }
        return;
    }
    if (!report.quote || !accepted)
        return;
    _performance_texts["quote_deadline_outcome"] = "fresh";
    _last_quote_provider_id = report.provider_id;
    _performance_texts["quote_provider_winner"] = report.provider_id;
    _apply_quote_success(*report.quote);
    set_text(result_text, QStringLiteral("Updated %1 using %2; data classification: %3.")
                              .arg(symbol, qs(_fabric_provider_name(report.provider_id)),
                                   qs(models::to_text(report.quote->delay_label))));
    _record_fresh_completion_if_done();
}

// A fresh cycle begins with the Refresh button and is over when neither a quote nor a history task
// is listed. Both success paths call this, so when both succeed the one that ends last records the
// total; the reset makes it count once per click.
void KelvoroWindow::_record_fresh_completion_if_done() {
    if (!_fresh_cycle_began || !_quote_tasks.empty() || !_history_tasks.empty())
        return;
    _record_timing("total_fresh_completion_ms", _ms_since(*_fresh_cycle_began));
    _fresh_cycle_began.reset();
}

void KelvoroWindow::_on_live_refresh_tick() {
    _update_market_status();
    if (runtime)
        runtime->tick();
    _request_active_quote_refresh("quote-auto-refresh");
}

void KelvoroWindow::_on_refresh_interval_changed(int index) {
    if (!refresh_interval_combo || index < 0)
        return;
    const std::int64_t interval = refresh_interval_combo->itemData(index).toLongLong();
    const auto& allowed = configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS;
    if (std::find(allowed.begin(), allowed.end(), interval) == allowed.end())
        return;
    if (interval == app->settings()->live_refresh_interval_ms)
        return;
    _replace_settings([&](configuration::AppSettings& s) { s.live_refresh_interval_ms = interval; });
    if (live_refresh_timer)
        live_refresh_timer->setInterval(clamp_timer_ms(static_cast<std::int64_t>(interval)));
}

void KelvoroWindow::_on_refresh() {
    _update_market_status();
    const std::string symbol = text::strip(utf8(market_symbol_input->text().toUpper()));
    if (symbol.empty()) {
        set_text(result_text, QStringLiteral("Please enter a symbol, for example AAPL, then click Refresh."));
        return;
    }
    const std::string before = current_symbol();
    set_active_symbol(qs(symbol), "market-search");
    // A changed symbol gets its local paint from `_on_active_symbol_changed`; for one that stayed
    // the same it is done here.
    if (current_symbol() == before)
        _load_local_symbol_snapshot(current_symbol());
    set_text(result_text, QStringLiteral("Refreshing %1\u2026 cached/local data remains available.").arg(qs(symbol)));
    // Set before the two requests, because `_record_fresh_completion_if_done` measures from it. A
    // symbol change just above may already have started a quote; the request below then finds its
    // generation listed and returns.
    _fresh_cycle_began = _options.clocks.monotonic->now();
    _request_active_quote_refresh("quote-auto-refresh");
    _request_active_history_refresh(true);
}

// Cancelling comes first and gives a running task the chance to stop early. Timers left after that
// belong to no listed task and are removed one by one. `clear` then drops queued work; it does not
// wait for the task that is running, for which `wait_for_quote_pool` exists.
void KelvoroWindow::_stop_quote_work_for_shutdown() {
    _cancel_stale_quote_tasks();
    while (!_quote_timeout_timers.empty())
        _forget_quote_timer(_quote_timeout_timers.begin()->first);
    if (_quote_thread_pool)
        _quote_thread_pool->clear();
}

// ---------------------------------------------------------------------------------------------
// History pipeline

void KelvoroWindow::_request_active_history_refresh(bool force) {
    // The source carries the range revision, so it stands for symbol and range together: both a
    // symbol change and a range click raise it. If a task with the same source is listed, it is
    // already fetching this, and a second is not started, not even with `force`.
    const application::SymbolRequest request =
        active_symbol->request(HISTORY_SOURCE_PREFIX + std::to_string(_market_range_revision));
    for (const auto& [id, task] : _history_tasks)
        if (task->request.source == request.source)
            return;
    if (!force && !current_bars.empty()) {
        // Bars whose last day is at most four days old count as current: a Friday bar still passes
        // on Tuesday, which spans a weekend and a holiday Monday, and fails on Wednesday. `force`
        // skips this test.
        const core::Date today = core::utc_date(_options.clocks.utc->now());
        if (std::chrono::sys_days{current_bars.back().date} >= std::chrono::sys_days{today} - std::chrono::days{4})
            return;
    }
    auto task = std::make_shared<_HistoryRefreshTask>(market_data, app->store().path(), request,
                                                      market_days_input->value(), this, *_options.clocks.utc);
    _history_tasks[request.request_id] = task;
    _history_dispatch_started[request.request_id] = _options.clocks.monotonic->now();
    connect(task->carrier.data(), &_HistoryRefreshSignals::finished, this,
            guarded("history_finished", [this](const HistoryReport& report) { _on_active_history_finished(report); }));
    task->start(*QThreadPool::globalInstance());
}

// Cleans up first, then drops an answer for another symbol or an older range. A failure and an
// empty answer change texts alone: `current_bars` and the quote stay as they are. Bars that did
// arrive replace `current_bars` as a whole; they are not merged with the cached ones.
void KelvoroWindow::_on_active_history_finished(const HistoryReport& report) {
    const application::SymbolRequest& request = report.request;
    _history_tasks.erase(request.request_id);
    if (const auto it = _history_dispatch_started.find(request.request_id); it != _history_dispatch_started.end()) {
        _record_timing("history_refresh_latency_ms", _ms_since(it->second));
        _history_dispatch_started.erase(it);
    }
    if (!active_symbol->accepts(request) || revision_of(request.source) != _market_range_revision)
        return;
    const QString symbol = qs(request.symbol);
    if (report.error || !report.bars) {
        if (!current_bars.empty()) {
            set_text(result_text, QStringLiteral("History refresh unavailable; retaining %1 cached %2 bars.")
                                      .arg(current_bars.size())
                                      .arg(symbol));
        } else {
            _set_chart_empty_state(QStringLiteral("Price history unavailable from the configured provider."));
            set_text(result_text,
                     QStringLiteral("History unavailable for %1; quote refresh remains independent.").arg(symbol));
        }
        return;
    }
    if (report.bars->empty()) {
        _set_chart_empty_state(QStringLiteral("No price history was returned by the configured provider."));
        set_text(result_text,
                 QStringLiteral("No price history was returned for %1; quote refresh remains independent.").arg(symbol));
        return;
    }
    // The window is worked out again from the field's current value and the New York day, both
    // ends included, and bars outside it are dropped. A window of 30 days ending on 31 March
    // starts on 1 March and so spans 31 dates.
    const core::Date end = new_york_today(*_options.clocks.utc);
    const core::Date start = minus_days(end, market_days_input->value());
    std::vector<models::OhlcvBar> kept;
    for (const models::OhlcvBar& bar : *report.bars)
        if (bar.date >= start && bar.date <= end)
            kept.push_back(bar);
    current_bars = std::move(kept);
    _apply_bars_to_charts(current_bars);
    _apply_history_presentation(current_bars, report.provider_name.empty() ? report.provider_id : report.provider_name,
                                false);
    if (current_quote && current_quote->instrument.identifier.symbol == request.symbol) {
        // A copy, because `_apply_quote_success` assigns `current_quote` while still reading its
        // argument. The repaint is needed since the previous close, and with it the change, can
        // depend on the bars that just arrived. It runs after the history texts and so leaves
        // `metrics_text`, which both write, with the quote's figures.
        const models::QuoteSnapshot quote = *current_quote;
        _apply_quote_success(quote);
        _symbol_snapshot_cache.put(request.symbol, {quote, current_bars, _options.clocks.utc->now()});
    }
    _record_fresh_completion_if_done();
}

// Expects the bars from oldest to newest: `front` gives the opening and `back` the last close. The
// change runs from the first open to the last close, so 50 to 55 is 10%; a first open of zero
// gives 0 instead of a division by zero.
void KelvoroWindow::_apply_history_presentation(const std::vector<models::OhlcvBar>& bars,
                                                const std::string& provider_name, bool from_cache) {
    if (bars.empty())
        return;
    const core::Decimal hundred(100);
    const models::OhlcvBar& first = bars.front();
    const core::Decimal change =
        first.open.is_zero() ? core::Decimal(0) : (bars.back().close - first.open) / first.open * hundred;
    core::Decimal drawdown(0);
    core::Decimal peak = first.high;
    core::Decimal high = first.high;
    core::Decimal low = first.low;
    // The peak takes in the bar's own high before its low is measured, so a fall within one day
    // counts. Highs of 100 and 110 with lows of 95 and 88 give -5%, then (88 - 110) / 110 = -20%,
    // and the drawdown is -20. It starts at 0 and is replaced by smaller values alone, so it
    // cannot turn positive.
    for (const models::OhlcvBar& bar : bars) {
        if (bar.high > peak)
            peak = bar.high;
        if (!peak.is_zero()) {
            const core::Decimal fall = (bar.low - peak) / peak * hundred;
            if (fall < drawdown)
                drawdown = fall;
        }
        if (bar.high > high)
            high = bar.high;
        if (bar.low < low)
            low = bar.low;
    }
    const QString count = QString::number(bars.size());
    set_text(metrics_text, QStringLiteral("Loaded bars  %1\nPeriod high  %2\nPeriod low  %3\nChange  %4%\nMax drawdown  %5%")
                               .arg(count, fixed2(high), fixed2(low), fixed2(change), fixed2(drawdown)));
    set_text(market_performance_text,
             QStringLiteral("Window  %1 bars\nChange  %2%\nPeriod high  %3\nPeriod low  %4\nMax drawdown  %5%")
                 .arg(count, fixed2(change), fixed2(high), fixed2(low), fixed2(drawdown)));
    set_text(market_overview_text,
             QStringLiteral("Active Symbol  %1\nProvider  %2\nData state  %3\nCoverage  selected symbol and loaded "
                            "history only")
                 .arg(qs(current_symbol()), qs(provider_name),
                      from_cache ? QStringLiteral("cached/local") : QStringLiteral("fresh background result")));
    if (!bars_table)
        return;
    bars_table->setRowCount(0);
    // The last 15 bars, oldest on top: of 40 bars `from` is 25, and bar 25 lands in row 0. The
    // test before the subtraction is needed because sizes are unsigned, and 10 - 15 would wrap to
    // a huge number.
    const std::size_t from = bars.size() > BARS_TABLE_ROWS ? bars.size() - BARS_TABLE_ROWS : 0;
    bars_table->setRowCount(static_cast<int>(bars.size() - from));
    for (std::size_t i = from; i < bars.size(); ++i) {
        const models::OhlcvBar& bar = bars[i];
        const int row = static_cast<int>(i - from);
        const std::array<QString, 7> cells{qs(core::to_iso(bar.date)), fixed2(bar.open),  fixed2(bar.high),
                                           fixed2(bar.low),            fixed2(bar.close), QString::number(bar.volume),
                                           qs(bar.provider)};
        for (int column = 0; column < 7; ++column)
            bars_table->setItem(row, column, new QTableWidgetItem(cells[static_cast<std::size_t>(column)]));
    }
}

// Shows the stored bars for the new range at once and goes to the network if they do not cover it
// and automatic refresh is on. The raised revision makes a history answer for the previous range
// void.
void KelvoroWindow::_on_market_range_selected(int requested_days) {
    const int days = std::clamp(requested_days, 30, 1095);
    ++_market_range_revision;
    for (const auto& [button_days, button] : market_range_buttons) {
        // `setChecked` emits `toggled` when the state changes; the blocker, one per button and
        // pass, keeps this update from looking like a user's action.
        const QSignalBlocker blocker(button);
        button->setChecked(button_days == days);
    }
    market_days_input->setValue(days);
    const core::Date end = new_york_today(*_options.clocks.utc);
    const core::Date start = minus_days(end, days);
    const std::vector<models::OhlcvBar> bars = app->store().get_bars_any_provider_in_range(current_symbol(), start, end);
    if (!bars.empty()) {
        current_bars = bars;
        _apply_bars_to_charts(bars);
        const std::string& bars_provider = bars.back().provider;
        _apply_history_presentation(bars, bars_provider.empty() ? std::string("local cache") : bars_provider, true);
        set_text(result_text, QStringLiteral("Showing %1 cached %2 bars for the selected range.")
                                  .arg(bars.size())
                                  .arg(qs(current_symbol())));
    }
    // Seven days of slack at both ends allow for weekends and holidays. For a window from 1 to 31
    // March, bars from 3 to 28 March count as covering it, while a first bar on 12 March does not.
    // The test compares the two ends alone.
    const bool covered = !bars.empty() &&
                         std::chrono::sys_days{bars.front().date} <= std::chrono::sys_days{start} + std::chrono::days{7} &&
                         std::chrono::sys_days{bars.back().date} >= std::chrono::sys_days{end} - std::chrono::days{7};
    if (!covered && _auto_network_refresh)
        _request_active_history_refresh(true);
}

// ---------------------------------------------------------------------------------------------
// Quote presentation

std::string KelvoroWindow::_fabric_provider_name(const std::string& provider_id) const {
    // This is just a label, so an unknown id or a registry that throws gives back the id itself
    // instead of an error.
    try {
        if (const market_data::AdapterPtr adapter = app->fabric_registry().find(provider_id))
            return adapter->descriptor().display_name;
    } catch (...) {
    }
    return provider_id;
}

// Paints one quote on the Market, Live Trader, Research and shell labels and makes it
// `current_quote`. Fresh quotes, cached ones and the repaint after new history come through here;
// `from_cache` and `cached_at` change the footer alone. It reads `current_bars` and
// `_last_quote_provider_id`, so a caller with new values sets those first. Labels that do not
// exist yet are passed over.
void KelvoroWindow::_apply_quote_success(const models::QuoteSnapshot& quote, bool from_cache,
                                         std::optional<core::UtcTime> cached_at) {
    const bool dark = _effective_theme == theme::DARK;
    const QString neutral = dark ? QStringLiteral("#cbd5e1") : QStringLiteral("#475569");
    current_quote = quote;
    const market_data::FusedPreviousClose fused = market_data::previous_regular_close(quote, current_bars);
    // A previous close that is zero or not a number is no previous close.
    const std::optional<core::Decimal> previous =
        usable(fused.value) && !fused.value->is_zero() ? fused.value : std::nullopt;
    const presentation::DirectionalPrice shown = presentation::directional_price(quote.last, previous, quote.currency);
    const core::UtcTime now = _options.clocks.utc->now();
    const QString updated = qs(presentation::clock_24h_text(now));
    const QString symbol = qs(quote.instrument.identifier.symbol);
    const QString currency = qs(quote.currency);
    const QString last = exact(quote.last);
    const QString color = shown.color == presentation::COLOR_NEUTRAL ? neutral : qs(shown.color);

    set_text(price_text, qs(shown.text));
    if (price_text) {
        price_text->setProperty("priceDirection", qs(shown.direction));
        price_text->setStyleSheet(QStringLiteral("color: %1; font-size: 21pt; font-weight: 750;").arg(color));
        repolish(price_text);
    }
    set_text(last_updated_text, QStringLiteral("Last Updated: %1 ET").arg(updated));
    set_text(live_symbol_text, symbol);
    set_text(live_price_text, QStringLiteral("%1 %2 %3").arg(qs(shown.arrow), last, currency));
    const QString company = quote.instrument.name.empty() ? QStringLiteral("Company name N/A") : qs(quote.instrument.name);
    const QString sector = quote.instrument.sector ? qs(*quote.instrument.sector) : QStringLiteral("Sector N/A");
    set_text(market_company_text, join({symbol, company, sector}, QStringLiteral("  \u2022  ")));
    _request_company_logo(quote.instrument.identifier.symbol);

    QString change_text = QStringLiteral("\u2014 N/A");
    // `previous` is already known to be finite and not zero, so with a finite `last` the
    // subtraction and the division below have usable operands. With 103 against 100 the line reads
    // +3.00 and +3.00% behind the up arrow.
    const bool has_change = previous && quote.last.is_finite();
    if (has_change) {
        const core::Decimal delta = quote.last - *previous;
        const core::Decimal percent = delta / *previous * core::Decimal(100);
        const QString arrow = delta.is_zero()       ? qs(presentation::ARROW_NONE)
                              : delta.is_negative() ? qs(presentation::ARROW_DOWN)
                                                    : qs(presentation::ARROW_UP);
        change_text = QStringLiteral("%1 %2 \u2022 %3%").arg(arrow, signed2(delta), signed2(percent));
        set_text(live_change_text, QStringLiteral("%1 %2 / %3%").arg(arrow, signed2(delta), signed2(percent)));
        set_text(market_change_text, QStringLiteral("Regular session \u2022 previous close %1 %2 \u2022 %3")
                                         .arg(grouped2(*previous), currency, qs(fused.source)));
        if (market_change_text)
            market_change_text->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt; font-weight: 600;")
                                                  .arg(dark ? QStringLiteral("#94a3b8") : QStringLiteral("#64748b")));
        if (live_change_text)
            live_change_text->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(color));
    } else {
        set_text(live_change_text, QStringLiteral("-- / --"));
        set_text(market_change_text, QStringLiteral("Regular session \u2022 previous close unavailable"));
        if (market_change_text)
            market_change_text->setStyleSheet(
                QStringLiteral("color: %1; font-size: 12pt; font-weight: 700;").arg(neutral));
        if (live_change_text)
            live_change_text->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(neutral));
    }

    QStringList extended;
    // A session without a price adds nothing, even if a change came with it; the change and the
    // percent are each optional. A price of 101.5 with 1.5 and 1.5 reads "PRE-MARKET 101.5 USD
    // +1.50 (+1.50%)". If neither session has a price the label says "Extended hours N/A".
    auto session_part = [&](const char* title, const std::optional<core::Decimal>& price,
                            const std::optional<core::Decimal>& change, const std::optional<core::Decimal>& percent) {
        if (!price)
            return;
        QString part = QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(title), exact(*price), currency);
        if (usable(change))
            part += QStringLiteral(" ") + signed2(*change);
        if (usable(percent))
            part += QStringLiteral(" (%1%)").arg(signed2(*percent));
        extended << part;
    };
    session_part("PRE-MARKET", quote.pre_market_price, quote.pre_market_change, quote.pre_market_change_percent);
    session_part("AFTER HOURS", quote.after_hours_price, quote.after_hours_change, quote.after_hours_change_percent);
    set_text(extended_hours_text, extended.isEmpty() ? QStringLiteral("Extended hours N/A")
                                                     : join(extended, QStringLiteral(" \u2022 ")));

    set_text(live_trade_time_text,
             quote.provider_timestamp ? qs(core::to_iso(*quote.provider_timestamp)) : QStringLiteral("not supplied"));
    set_text(live_provider_text, provider ? qs(provider->provider_name()) : QString());
    set_text(live_last_update_text, updated + QStringLiteral(" ET"));
    set_text(research_quote_text, QStringLiteral("%1 %2 \u2022 %3").arg(last, currency, change_text));
    for (QLabel* label : {live_bid_text, live_ask_text, live_spread_text})
        set_text(label, QStringLiteral("Unavailable"));

    const QString day_range = range_text(quote.day_low, quote.day_high);
    const QString year_range = range_text(quote.fifty_two_week_low, quote.fifty_two_week_high);
    const QString volume = volume_text(quote.volume);
    const QString average_volume = volume_text(quote.average_volume);
    const QString market_cap = usable(quote.market_cap)
                                   ? qs(quote.market_cap->format_fixed(0, true)) + QStringLiteral(" ") + currency
                                   : QStringLiteral("N/A");
    set_text(market_range_text, QStringLiteral("DAY RANGE\n%1\n\n52-WEEK RANGE\n%2").arg(day_range, year_range));
    set_text(market_volume_text, QStringLiteral("VOLUME\n%1\n\nAVERAGE VOLUME\n%2").arg(volume, average_volume));
    set_text(market_cap_text, QStringLiteral("MARKET CAP\n%1\n\nSHARES\nN/A").arg(market_cap));
    const presentation::FormattedValue previous_text = presentation::format_financial_value(
        previous ? presentation::FinancialValue(*previous) : presentation::FinancialValue(), "money", quote.currency);
    set_text(metrics_text, QStringLiteral("Previous close  %1 (%2)\nDay range  %3\n52-week range  %4\nVolume  %5\n"
                                          "Average volume  %6\nMarket cap  %7")
                               .arg(qs(previous_text.text), qs(previous ? fused.source : std::string("unavailable")),
                                    day_range, year_range, volume, average_volume, market_cap));

    const application::ActiveSymbolState state = active_symbol->state();
    // The route is planned from the active symbol's state, not from the quote. It selects which
    // figures the Research page names: a fund's figure is called market value, and for a route
    // that is neither corporate nor fund the volume is shown and the market cap is marked as not
    // applicable.
    const research::ResearchPlan plan =
        research::plan_research(state.asset_class, state.subtype, state.issuer_type, state.security_role);
    QString research_metrics;
    if (plan.route == research::ResearchRoute::CORPORATE)
        research_metrics = QStringLiteral("Day range  %1\n52-week range  %2\nMarket cap  %3\nAverage volume  %4")
                               .arg(day_range, year_range, market_cap, average_volume);
    else if (plan.route == research::ResearchRoute::FUND)
        research_metrics = QStringLiteral("Day range  %1\n52-week range  %2\nFund market value  %3\nAverage volume  %4")
                               .arg(day_range, year_range, market_cap, average_volume);
    else
        research_metrics =
            QStringLiteral("Day range  %1\n52-week range  %2\nVolume  %3\nCorporate market cap  Not Applicable")
                .arg(day_range, year_range, volume);
    set_text(research_market_metrics_text, research_metrics);

    const QString provider_name = qs(_fabric_provider_name(_last_quote_provider_id));
    // A cached paint reads "Cached" however recent the quote is; otherwise `freshness_label`
    // judges it. The time beside it is the one the caller passed for the cached data, or else the
    // quote's own timestamp.
    const QString freshness =
        from_cache ? QStringLiteral("Cached")
                   : qs(presentation::freshness_label(quote.freshness, quote.delay_label, quote.timestamp, now));
    const core::UtcTime footer_time = cached_at.value_or(quote.timestamp);
    set_text(shell_freshness_text, QStringLiteral("%1 \u2022 %2 \u2022 updated %3 ET")
                                       .arg(freshness, provider_name, qs(presentation::clock_24h_text(footer_time))));
    if (offline_banner)
        offline_banner->hide();
    // The runtime gets the previous close as the quote carried it, not the value from
    // `previous_regular_close` that the labels above use.
    if (runtime)
        runtime->update_snapshot(quote.instrument.identifier.symbol, quote.last, quote.previous_close,
                                 quote.provider_timestamp.value_or(quote.timestamp));
    // Written after each paint, so that coming back to this symbol can be served from memory. The
    // bars saved with the quote are `current_bars`, which is why they have to belong to the same
    // symbol by now.
    _symbol_snapshot_cache.put(quote.instrument.identifier.symbol, {quote, current_bars, now});
}

void KelvoroWindow::_toggle_provider_details() {
    const market_data::RouterDiagnostic diagnostic = app->market_data_router().diagnostics();
    const std::map<std::string, std::optional<double>> timings = performance_diagnostics();
    if (!diagnostic.empty()) {
        // A missing key, null, an empty string and a value that is neither string nor number give
        // the fallback, so that no caption stands without a word after it.
        auto text_of = [&](const char* key, const QString& fallback) {
            const json::Value* value = diagnostic.find(key);
            if (!value || value->is_null())
                return fallback;
            if (value->is_string())
                return value->as_string().empty() ? fallback : qs(value->as_string());
            if (value->is_number())
                return qs(value->as_number().text);
            return fallback;
        };
        // A timing can be absent, or present without a value; both give the fallback, so quote and
        // history read "pending" until a first report has recorded their latency.
        auto timing_of = [&](const char* key, const QString& fallback) {
            const auto it = timings.find(key);
            return it != timings.end() && it->second ? shortest(*it->second) : fallback;
        };
        const QString na = QStringLiteral("N/A");
        const QStringList parts{
            QStringLiteral("winner ") + text_of("winning_provider", na),
            QStringLiteral("latency ") + text_of("latency_ms", na) + QStringLiteral(" ms"),
            QStringLiteral("provider time ") + text_of("provider_timestamp", na),
            QStringLiteral("cache ") + text_of("cache", na),
            QStringLiteral("circuit ") + text_of("circuit_state", na),
            QStringLiteral("rate limit ") + text_of("rate_limit_state", na),
            QStringLiteral("class ") + text_of("delay_class", na),
            QStringLiteral("fallback ") + text_of("fallback_reason", QStringLiteral("none")),
            QStringLiteral("local snapshot ") + timing_of("local_sqlite_snapshot_ms", na) + QStringLiteral(" ms"),
            QStringLiteral("cached render ") + timing_of("cached_render_ms", na) + QStringLiteral(" ms"),
            QStringLiteral("quote ") + timing_of("quote_latency_ms", QStringLiteral("pending")) + QStringLiteral(" ms"),
            QStringLiteral("history ") + timing_of("history_refresh_latency_ms", QStringLiteral("pending")) +
                QStringLiteral(" ms"),
        };
        set_text(provider_diagnostics_text, parts.join(QStringLiteral(" \u2022 ")));
    }
    // `isHidden` tells whether the label itself was hidden; `isVisible` would also be false while
    // a parent is not on screen, and the toggle would then go the wrong way.
    provider_diagnostics_text->setVisible(provider_diagnostics_text->isHidden());
}

} // namespace kelvoro::ui
