#include "app/ui/pages/market_page.h"

#include "app/presentation/provider_details.h"

#include "app/core/json.h"
#include "app/market_data/router.h"
#include "app/presentation/failure_texts.h"
#include "app/ui/guarded.h"
#include "app/ui/pipelines/company_logo_pipeline.h"
#include "app/ui/widgets/catalyst_list.h"
#include "app/ui/widgets/empty_state_table.h"
#include "app/ui/widgets/mini_line_chart.h"
#include "app/ui/widgets/logo_avatar.h"
#include "app/ui/widgets/number_boxes.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/roles.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <charconv>

namespace kelvoro::ui {

namespace {

constexpr std::array<std::pair<int, const char*>, 5> RANGE_BUTTONS{
    {{30, "1M"}, {90, "3M"}, {180, "6M"}, {365, "1Y"}, {1095, "3Y"}}};
constexpr int MARKET_AVATAR_PX = 72;

// Lays the hero out in one row while the card is wide enough for all of it with every line of the
// range cards whole, and otherwise in two: the logo, the identity and the actions above, the
// three range cards below the identity.
// The body's own width is ignored by the page, so a narrow window never widens the page past its
// viewport (whose horizontal bar is off): the hero gives way instead.
class HeroArrangement final : public QObject {
public:
    // `price` and `updated` are the identity's lines whose width grows when the quote arrives.
    HeroArrangement(QWidget* body, QFrame* card, QWidget* logo, QWidget* identity, QLabel* price, QLabel* updated,
                    std::array<QLabel*, 3> ranges, QWidget* actions)
        : QObject(body), _body(body), _card(card), _logo(logo), _identity(identity), _price(price),
          _updated(updated), _ranges(ranges), _actions(actions) {
        // Styled as a price is once it is in: the loading and failure lines are small text, so
        // the price label itself cannot tell how much room a price will need.
        _price_probe = new QLabel(QString::fromUtf8(PRICE_TEMPLATE), body);
        _price_probe->setObjectName(price->objectName());
        _price_probe->setProperty("priceDirection", QStringLiteral("up"));
        _price_probe->hide();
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
        // One row to begin with, unmeasured: before the window's sheet and layout the parts'
        // widths are those of another font and the body has no width yet, and the body's first
        // resize (which every show brings) arranges it for real.
        place(true);
        body->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A resize, or a longer text in one of the parts (its layout request), can change the
        // answer; the answer never depends on the arrangement itself, so this settles at once.
        if (watched == _body && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
            arrange();
        return false;
    }

    static constexpr const char* FIGURE_TEMPLATES[3] = {"00,000.00 \u2013 00,000.00", "000,000,000", "0,000,000,000,000 USD"};
    // A large price of its kind with its change, and the update time, as the quote writes them.
    static constexpr const char* PRICE_TEMPLATE = "\u25b2 0,000.00 USD  +000.00 (+00.00%)";
    static constexpr const char* UPDATED_TEMPLATE = "Last Updated: 00:00:00 ET";

private:
    static constexpr int SPACING = 14;

    static int min_width(const QWidget* widget) {
        return std::max(widget->minimumSizeHint().width(), widget->minimumWidth());
    }

    // A range card in one row shows each of its lines whole ("52-WEEK RANGE", "AVERAGE VOLUME"
    // and the figures under them); one that would have to break a caption goes to the second row.
    // Its own minimum width is left out: in one row that is this width itself (hold_lines_whole).
    // The figures are measured at least as wide as a large one of their kind ("Loading…" is
    // short), so that the figures arriving after the first paint do not move the cards.
    static int unbroken_width(const QLabel* label, const QString& figure_template = QString()) {
        const QFontMetrics metrics = label->fontMetrics();
        int widest = metrics.horizontalAdvance(figure_template);
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const QMargins margins = label->contentsMargins();
        return std::max(label->minimumSizeHint().width(),
                        widest + margins.left() + margins.right() + 2 * label->margin() + 2);
    }

    int one_row_width() const {
        int width = min_width(_logo) + min_width(_identity) + min_width(_actions) + 5 * SPACING;
        for (std::size_t i = 0; i < _ranges.size(); ++i)
            width += unbroken_width(_ranges[i], QString::fromUtf8(FIGURE_TEMPLATES[i]));
        return width;
    }

    // The page's width for the hero, as if its scroll bar were shown: the bar comes and goes with
    // the page's height, which the arrangement itself changes (two rows are taller), and the
    // arrangement must not follow it back and forth.
    int available_width() const {
        for (QWidget* w = _body->parentWidget(); w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                const QScrollBar* bar = scroll->verticalScrollBar();
                return _body->width() - (bar->isVisible() ? 0 : bar->sizeHint().width());
            }
        return _body->width();
    }

    // Only a change of the width decides afresh. The parts' texts change as the quote arrives:
    // a longer one that no longer fits in one row breaks it in two, but shorter ones never
    // bring the hero back to one row until the window is resized, so the arrangement of the
    // first paint is the one that stays.
    void arrange() {
        reserve_identity_lines();
        const int width = available_width();
        const bool fits = width >= one_row_width();
        if (width != _decided_width) {
            _decided_width = width;
            if (fits != _one_row)
                place(fits);
        } else if (_one_row && !fits) {
            place(false);
        }
        hold_lines_whole();
    }

    // The row's check adds up the cards' whole lines, but the layout shares the room by stretch
    // above the cards' own minimum, which for a wrapped label is its longest word: where the row
    // only just fits, a card got less than its longest line and broke it. In one row each card
    // is held to that width (the check made sure the row has it); in two rows it wraps freely.
    // Setting the same minimum again changes nothing, so the layout request it may bring settles.
    // The identity's lines are held from the first paint at the width their quote texts take, so
    // the identity (and with it the row's check) does not widen when the quote arrives. The
    // company name and the change line wrap instead. The same minimum again changes nothing.
    void reserve_identity_lines() {
        _price_probe->ensurePolished();
        _price->setMinimumWidth(_price_probe->minimumSizeHint().width());
        const QMargins margins = _updated->contentsMargins();
        _updated->setMinimumWidth(_updated->fontMetrics().horizontalAdvance(QString::fromUtf8(UPDATED_TEMPLATE)) +
                                  margins.left() + margins.right() + 2 * _updated->margin() + 2);
    }

    void hold_lines_whole() {
        for (std::size_t i = 0; i < _ranges.size(); ++i)
            _ranges[i]->setMinimumWidth(_one_row ? unbroken_width(_ranges[i], QString::fromUtf8(FIGURE_TEMPLATES[i])) : 0);
    }

    void place(bool one_row) {
        _one_row = one_row;
        for (QWidget* widget : {_logo, _identity, _actions}) {
            _top->removeWidget(widget);
            _bottom->removeWidget(widget);
        }
        for (QLabel* range : _ranges) {
            _top->removeWidget(range);
            _bottom->removeWidget(range);
        }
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
    QLabel* _price;
    QLabel* _updated;
    QLabel* _price_probe = nullptr;
    std::array<QLabel*, 3> _ranges;
    QWidget* _actions;
    QHBoxLayout* _top = nullptr;
    QHBoxLayout* _bottom = nullptr;
    bool _one_row = true;
    int _decided_width = -1;
};

void set_text(QLabel* label, const std::string& text) { set_plain_text(label, qs(text)); }

} // namespace

MarketPage::MarketPage(WindowContext& context, Actions actions, QWidget* parent)
    : QWidget(parent), _context(context), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("market_page"));
    Controls& c = _controls;
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body, 8, 8, 8, 8, 8);

    c.market_symbol_avatar = plain_label(QStringLiteral("AAPL"));
    c.market_symbol_avatar->setObjectName(QStringLiteral("symbol_avatar"));
    c.market_symbol_avatar->setAlignment(Qt::AlignCenter);
    c.market_symbol_avatar->setFixedSize(82, 82);
    c.market_logo_attribution = plain_label(QString());
    c.market_logo_attribution->setObjectName(QStringLiteral("logo_attribution"));
    c.market_logo_attribution->setAlignment(Qt::AlignCenter);
    c.market_logo_attribution->hide();
    c.market_watchlist_button = new QPushButton(QStringLiteral("+ Watchlist"));
    c.market_analyst_text = plain_label(QStringLiteral("Unavailable from configured provider"));
    c.market_analyst_text->setWordWrap(true);
    c.market_related_list = new QListWidget();
    c.market_related_list->setMaximumHeight(135);
    layout::wrap_list_lines(c.market_related_list);
    c.market_related_list->addItem(QStringLiteral("Add symbols to a watchlist for related context."));
    // The symbol field of the Refresh action; the header's search box is the visible one.
    c.market_symbol_input = new QLineEdit(QStringLiteral("AAPL"), this);
    c.market_symbol_input->setPlaceholderText(QStringLiteral("AAPL"));
    c.market_symbol_input->hide();
    c.market_days_input = new QSpinBox();
    use_fixed_number_form(c.market_days_input);
    c.market_days_input->setRange(30, 3650);
    c.market_days_input->setSuffix(QStringLiteral(" days"));
    c.market_days_input->setValue(_context.market_days);
    connect(c.market_days_input, qOverload<int>(&QSpinBox::valueChanged), this,
            guarded("market.days", [this](int days) { _context.market_days = days; }));
    c.result_text = plain_label(QStringLiteral("Ready. Enter a symbol and click Refresh."));
    c.result_text->setWordWrap(true);
    c.price_text = plain_label(QStringLiteral("Price: --"));
    c.price_text->setObjectName(QStringLiteral("hero_price"));
    c.metrics_text = plain_label(QStringLiteral("Metrics: --"));
    c.metrics_text->setWordWrap(true);
    c.provider_diagnostics_text = layout::wrapped_label(QStringLiteral("No provider request details yet."));
    c.provider_diagnostics_text->hide();
    c.provider_details_btn = new QPushButton(QStringLiteral("Details"));
    c.market_status_text = plain_label(QStringLiteral("Market: CLOSED"));
    c.last_updated_text = plain_label(QStringLiteral("Last Updated: -- ET"));
    c.market_company_text = plain_label(QStringLiteral("AAPL  \u2022  Company profile pending"));
    c.market_company_text->setObjectName(QStringLiteral("company_identity"));
    c.market_company_text->setWordWrap(true);
    c.market_change_text = plain_label(QStringLiteral("Change N/A"));
    c.market_change_text->setObjectName(QStringLiteral("market_change"));
    // Wrapped: the change line names the previous close's source, whose length the hero's
    // arrangement cannot know before the quote.
    c.market_change_text->setWordWrap(true);
    c.extended_hours_text = plain_label(QStringLiteral("Extended hours N/A"), this);
    c.extended_hours_text->hide();
    c.market_range_text = plain_label(QStringLiteral("Day range N/A\n52-week range N/A"));
    c.market_volume_text = plain_label(QStringLiteral("Volume N/A\nAverage volume N/A"));
    c.market_cap_text = plain_label(QStringLiteral("Market cap N/A\nShares N/A"));
    for (QLabel* card : {c.market_range_text, c.market_volume_text, c.market_cap_text})
        card->setWordWrap(true);
    c.market_performance_text = plain_label(QStringLiteral("Period performance N/A\nDrawdown N/A"));
    c.market_overview_text = layout::wrapped_label(
        QStringLiteral("Market context is provider-dependent.\nUnavailable values remain N/A."));
    c.chart = new charts::MiniLineChart();
    c.chart->setObjectName(QStringLiteral("kelvoro_chart"));
    c.chart->setMinimumHeight(345);
    c.chart->set_display_mode(QStringLiteral("line"));
    c.chart->set_theme(qs(_context.effective_theme));
    auto* bars_table = new EmptyStateTable(0, 7);
    bars_table->set_empty_text(qs(presentation::history_table_waiting_text(_context.current_symbol())));
    c.bars_table = bars_table;
    c.bars_table->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Open"), QStringLiteral("High"),
                                             QStringLiteral("Low"), QStringLiteral("Close"), QStringLiteral("Volume"),
                                             QStringLiteral("Provider")});
    c.insight_list = new CatalystList(_context.open_catalyst);
    c.insight_list->show_listing(first_catalyst_listing());
    c.provider_combo = _build_provider_combo();
    connect(c.provider_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded("provider_combo", [this](int index) {
                if (_actions.provider_mode_changed)
                    _actions.provider_mode_changed(index);
            }));

    // Hero: logo, identity, the three range cards and the actions.
    auto [hero, hero_box] = layout::card(QString());
    hero->setObjectName(QStringLiteral("market_symbol_hero"));
    auto* logo = new QWidget();
    logo->setObjectName(QStringLiteral("surface_row"));
    auto* logo_box = new QVBoxLayout(logo);
    logo_box->setContentsMargins(0, 0, 0, 0);
    logo_box->setSpacing(2);
    logo_box->addWidget(c.market_symbol_avatar, 0, Qt::AlignCenter);
    logo_box->addWidget(c.market_logo_attribution, 0, Qt::AlignCenter);
    auto* identity = new QWidget();
    identity->setObjectName(QStringLiteral("surface_row"));
    auto* identity_box = new QVBoxLayout(identity);
    identity_box->setContentsMargins(0, 0, 0, 0);
    identity_box->setSpacing(4);
    identity_box->addWidget(c.market_company_text);
    // The change line sits under the price rather than beside it: beside the 21 pt price it
    // left no room for the range cards and the actions in a window of the minimum width.
    identity_box->addWidget(layout::hbox({c.price_text}));
    identity_box->addWidget(layout::hbox({c.market_change_text}));
    identity_box->addWidget(layout::hbox({c.market_status_text, c.last_updated_text}));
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
    c.refresh_button = new QPushButton(QStringLiteral("Refresh"));
    c.refresh_button->setProperty("primary", true);
    quick_grid->addWidget(c.market_watchlist_button, 0, 0);
    quick_grid->addWidget(compare, 0, 1);
    quick_grid->addWidget(alerts, 0, 2);
    quick_grid->addWidget(notes, 1, 0);
    quick_grid->addWidget(c.refresh_button, 1, 1);
    quick_grid->addWidget(c.provider_details_btn, 1, 2);
    // The selector's longest entry would otherwise set the column's width.
    c.provider_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c.provider_combo->setMinimumContentsLength(8);
    quick_grid->addWidget(c.provider_combo, 2, 0, 1, 3);
    auto* hero_body = new QWidget();
    hero_body->setObjectName(QStringLiteral("surface_row"));
    c.market_hero_body = hero_body;
    new HeroArrangement(hero_body, hero, logo, identity, c.price_text, c.last_updated_text,
                        {c.market_range_text, c.market_volume_text, c.market_cap_text}, quick);
    hero_box->addWidget(hero_body);
    body->addWidget(hero);

    // Body: the chart card and the metrics column.
    auto* middle = new QHBoxLayout();
    middle->setSpacing(8);
    auto [chart_card, chart_box] = layout::card(QStringLiteral("Price Chart"),
                                                QStringLiteral("Closest supported provider window \u2022 Active Symbol"));
    auto* range_row = new QHBoxLayout();
    range_row->setSpacing(8);
    for (const auto& [days, title] : RANGE_BUTTONS) {
        auto* range = new QPushButton(QString::fromLatin1(title));
        range->setCheckable(true);
        range->setChecked(days == _context.market_days);
        c.market_range_buttons[days] = range;
        range_row->addWidget(range);
        connect(range, &QPushButton::clicked, this,
                guarded("market.range", [this, d = days](bool) { _on_market_range_selected(d); }));
    }
    // No action yet: they hold the places of the chart's overlays.
    range_row->addWidget(new QPushButton(QStringLiteral("Indicators")));
    range_row->addWidget(new QPushButton(QStringLiteral("Studies")));
    range_row->addStretch();
    range_row->addWidget(plain_label(QStringLiteral("Range")));
    range_row->addWidget(c.market_days_input);
    chart_box->addLayout(range_row);
    chart_box->addWidget(c.chart, 1);
    chart_box->addWidget(c.result_text);
    chart_box->addWidget(c.provider_diagnostics_text);
    middle->addWidget(chart_card, 68);
    auto* side = new QVBoxLayout();
    side->setSpacing(8);
    auto [metrics_card, metrics_box] =
        layout::card(QStringLiteral("Key Metrics"), QStringLiteral("Provider and SEC-derived values only"));
    metrics_box->addWidget(c.metrics_text);
    metrics_box->addStretch();
    side->addWidget(metrics_card, 3);
    auto [performance_card, performance_box] =
        layout::card(QStringLiteral("Performance"), QStringLiteral("Selected historical window"));
    performance_box->addWidget(c.market_performance_text);
    performance_box->addStretch();
    side->addWidget(performance_card, 2);
    auto [analyst_card, analyst_box] = layout::card(QStringLiteral("Analyst Availability"),
                                                    QStringLiteral("No unsupported analyst consensus is inferred"));
    analyst_box->addWidget(c.market_analyst_text);
    analyst_box->addStretch();
    side->addWidget(analyst_card, 2);
    middle->addLayout(side, 32);
    body->addLayout(middle, 1);

    // Lower row.
    auto* lower = new QHBoxLayout();
    lower->setSpacing(8);
    auto [related_card, related_box] =
        layout::card(QStringLiteral("Related & Watched"), QStringLiteral("Local watchlist context"));
    related_box->addWidget(c.market_related_list);
    lower->addWidget(related_card, 32);
    auto [insight_card, insight_box] = layout::card(QStringLiteral("Catalysts & News"),
                                                    QStringLiteral("Official sources and calculated observations"));
    c.insight_list->setMaximumHeight(135);
    insight_box->addWidget(c.insight_list);
    lower->addWidget(insight_card, 40);
    auto [overview_card, overview_box] =
        layout::card(QStringLiteral("Market Overview"), QStringLiteral("No full-market coverage claim"));
    overview_box->addWidget(c.market_overview_text);
    overview_box->addStretch();
    lower->addWidget(overview_card, 28);
    body->addLayout(lower);

    auto [bars_card, bars_box] =
        layout::card(QStringLiteral("Recent Price History"), QStringLiteral("Traceable provider bars"));
    layout::configure_table(c.bars_table, 4);
    c.bars_table->setMaximumHeight(150);
    bars_box->addWidget(c.bars_table);
    body->addWidget(bars_card);

    connect(compare, &QPushButton::clicked, this,
            guarded("market.compare", [this](bool) { _context.show_page(page_index(PageId::research)); }));
    connect(alerts, &QPushButton::clicked, this,
            guarded("market.alerts", [this](bool) { _context.show_page(page_index(PageId::alerts)); }));
    connect(notes, &QPushButton::clicked, this,
            guarded("market.notes", [this](bool) { _context.show_page(page_index(PageId::notes)); }));
    connect(c.refresh_button, &QPushButton::clicked, this, guarded("market.refresh", [this](bool) {
                if (_actions.refresh)
                    _actions.refresh();
            }));
    connect(c.provider_details_btn, &QPushButton::clicked, this,
            guarded("provider_details", [this](bool) { _toggle_provider_details(); }));
    connect(c.market_watchlist_button, &QPushButton::clicked, this, guarded("market.add_to_watchlist", [this](bool) {
                if (_actions.add_to_watchlist)
                    _actions.add_to_watchlist();
            }));
    // Which keyed providers have their key: the answer fills the selector's entries.
    refresh_provider_choices();
}

QComboBox* MarketPage::_build_provider_combo() {
    auto* combo = new QComboBox();
    combo->setObjectName(QStringLiteral("market_provider_mode_selector"));
    _fill_provider_combo(combo, std::nullopt);
    return combo;
}

void MarketPage::_fill_provider_combo(QComboBox* combo, const std::optional<std::map<std::string, bool>>& stored) {
    combo->clear();
    combo->addItem(QStringLiteral("Smart Search (Recommended)"), QStringLiteral("smart"));
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    // The providers as the registry describes them: no stored key is looked at here.
    for (const application::FabricProviderStatus& status : _context.app->fabric_provider_statuses(false)) {
        const bool quotes = std::find(status.capabilities.begin(), status.capabilities.end(), "quote") !=
                            status.capabilities.end();
        if (!status.enabled || !quotes)
            continue;
        QString text = qs(status.display_name);
        bool usable = true;
        if (status.requires_credentials) {
            bool configured = false;
            if (stored) {
                const auto found = stored->find(status.provider_id);
                configured = found != stored->end() && found->second;
            }
            usable = configured;
            if (!stored)
                text += QStringLiteral(" \u2014 Checking key\u2026");
            else if (!configured)
                text += QStringLiteral(" \u2014 Missing API key");
        }
        combo->addItem(text, qs(status.provider_id));
        if (model && !usable)
            if (QStandardItem* item = model->item(combo->count() - 1))
                item->setEnabled(false);
    }
    const int index = combo->findData(qs(_context.app->settings()->provider_mode));
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

void MarketPage::refresh_provider_choices() {
    std::vector<std::string> keyed;
    for (const application::FabricProviderStatus& status : _context.app->fabric_provider_statuses(false))
        if (status.requires_credentials)
            keyed.push_back(status.provider_id);
    const std::uint64_t read = ++_provider_keys_read;
    QPointer<MarketPage> self(this);
    auto show = [self, read](const std::map<std::string, bool>& stored) {
        if (!self || read != self->_provider_keys_read)
            return;
        // The same choice stays selected; filling the list is no choice of the user's.
        const QSignalBlocker blocker(self->_controls.provider_combo);
        self->_fill_provider_combo(self->_controls.provider_combo, stored);
    };
    if (_context.read_stored_keys)
        _context.read_stored_keys(std::move(keyed), std::move(show));
}

void MarketPage::show_quote(const presentation::QuoteView& view) {
    const Controls& c = _controls;
    set_text(c.price_text, view.price);
    set_role(c.price_text, "priceDirection", qs(view.price_direction));
    set_text(c.market_change_text, view.change);
    set_role(c.market_change_text, "tone", qs(view.change_tone));
    set_text(c.extended_hours_text, view.extended_hours);
    if (!view.updated.empty())
        set_text(c.last_updated_text, view.updated);
    set_text(c.market_range_text, view.range_card);
    set_text(c.market_volume_text, view.volume_card);
    set_text(c.market_cap_text, view.cap_card);
    if (!view.overview.empty())
        set_text(c.market_overview_text, view.overview);
}

void MarketPage::show_history(const presentation::HistoryView& view) {
    const Controls& c = _controls;
    set_text(c.market_performance_text, view.performance);
    if (!view.overview.empty())
        set_text(c.market_overview_text, view.overview);
    if (view.state != presentation::ViewState::ready) {
        c.bars_table->setRowCount(0);
        set_table_empty_text(c.bars_table, qs(view.empty_table));
        return;
    }
    c.bars_table->setRowCount(0);
    c.bars_table->setRowCount(static_cast<int>(view.rows.size()));
    for (std::size_t row = 0; row < view.rows.size(); ++row) {
        const std::vector<std::string>& cells = view.rows[row];
        for (std::size_t column = 0; column < cells.size(); ++column)
            c.bars_table->setItem(static_cast<int>(row), static_cast<int>(column),
                                  new QTableWidgetItem(qs(cells[column])));
    }
}

void MarketPage::show_company(const QString& text) { set_plain_text(_controls.market_company_text, text); }

void MarketPage::show_metrics(const QString& text) { set_plain_text(_controls.metrics_text, text); }

void MarketPage::show_status(const QString& text) { set_plain_text(_controls.result_text, text); }

void MarketPage::show_chart(const kelvoro::charts::ChartData& series, const QString& empty_message) {
    _controls.chart->set_series(series);
    if (!empty_message.isEmpty())
        _controls.chart->set_empty_state(empty_message);
}

void MarketPage::show_logo(const LogoPicture& picture) {
    ui::show_logo(_controls.market_symbol_avatar, _controls.market_logo_attribution, picture, MARKET_AVATAR_PX);
}

void MarketPage::show_market_status(const QString& text, const QString& state) {
    set_plain_text(_controls.market_status_text, text);
    set_role(_controls.market_status_text, "marketState", market_state_role(state));
}

void MarketPage::show_catalysts(const CatalystListing& listing) { _controls.insight_list->show_listing(listing); }

void MarketPage::show_analyst_availability(const QString& text) {
    set_plain_text(_controls.market_analyst_text, text);
}

void MarketPage::show_symbol(const QString& symbol) {
    if (_controls.market_symbol_input->text() != symbol)
        _controls.market_symbol_input->setText(symbol);
}

void MarketPage::show_related(const std::vector<std::string>& lines) {
    QListWidget* list = _controls.market_related_list;
    list->clear();
    for (const std::string& line : lines)
        list->addItem(qs(line));
}

void MarketPage::show_watchlist_mark(const QString& text, const QString& tooltip) {
    _controls.market_watchlist_button->setText(text);
    _controls.market_watchlist_button->setToolTip(plain_tooltip(tooltip));
}

void MarketPage::show_range(int days) {
    for (const auto& [button_days, button] : _controls.market_range_buttons) {
        const QSignalBlocker blocker(button);
        button->setChecked(button_days == days);
    }
    const QSignalBlocker blocker(_controls.market_days_input);
    _controls.market_days_input->setValue(days);
}

void MarketPage::set_theme(const QString& theme) { _controls.chart->set_theme(theme); }

QString MarketPage::symbol_text() const { return _controls.market_symbol_input->text(); }

void MarketPage::_on_market_range_selected(int requested_days) {
    const int days = std::clamp(requested_days, 30, 1095);
    show_range(days);
    if (_actions.select_range)
        _actions.select_range(days);
}

void MarketPage::show_provider_details() {
    // The active symbol's own record (the window keeps it): never another symbol's request.
    set_plain_text(_controls.provider_diagnostics_text,
                   qs(presentation::provider_details_text({.diagnostic = &_context.provider_details_record,
                                                           .timings = _context.provider_details_timings})));
}

void MarketPage::_toggle_provider_details() {
    show_provider_details();
    _controls.provider_diagnostics_text->setVisible(_controls.provider_diagnostics_text->isHidden());
}

} // namespace kelvoro::ui
