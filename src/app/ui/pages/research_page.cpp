#include "app/ui/pages/research_page.h"

#include "app/research/derived_sections.h"
#include "app/ui/guarded.h"
#include "app/ui/pipelines/company_logo_pipeline.h"
#include "app/ui/widgets/logo_avatar.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/roles.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace kelvoro::ui {

namespace {

constexpr int RESEARCH_AVATAR_PX = 48;

} // namespace

ResearchPage::ResearchPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("research_page"));
    _research_debounce_timer.setSingleShot(true);
    _research_debounce_timer.setInterval(_context.timings.research_debounce_ms);
    connect(&_research_debounce_timer, &QTimer::timeout, this,
            guarded("research_debounce", [this] { _start_research_load(); }));
    Controls& c = _controls;
    c.research_period_combo = new QComboBox();
    c.research_period_combo->addItem(QStringLiteral("Annual"), QStringLiteral("annual"));
    c.research_period_combo->addItem(QStringLiteral("Quarterly"), QStringLiteral("quarterly"));
    const int period = c.research_period_combo->findData(qs(_context.app->settings()->research_period));
    if (period >= 0)
        c.research_period_combo->setCurrentIndex(period);
    connect(c.research_period_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            guarded("research_period", [this](int index) { _on_research_period_changed(index); }));
    c.research_status_text =
        layout::wrapped_label(QStringLiteral("Research loads automatically when this surface is opened."));
    c.research_symbol_avatar = plain_label(qs(_context.current_symbol()));
    c.research_symbol_avatar->setObjectName(QStringLiteral("symbol_avatar"));
    c.research_symbol_avatar->setAlignment(Qt::AlignCenter);
    c.research_symbol_avatar->setFixedSize(56, 56);
    c.research_logo_attribution = plain_label(QString());
    c.research_logo_attribution->setObjectName(QStringLiteral("logo_attribution"));
    c.research_logo_attribution->hide();
    c.research_company_text = plain_label(QStringLiteral("Company profile \u2022 N/A"));
    c.research_company_text->setObjectName(QStringLiteral("research_company"));
    c.research_quote_text = plain_label(QStringLiteral("Price N/A \u2022 Change N/A"));
    c.research_market_status_text = plain_label(QStringLiteral("MARKET CLOSED"));
    c.research_profile_text = plain_label(QStringLiteral("Sector / industry \u2022 N/A"));
    c.research_profile_detail_text = plain_label(QStringLiteral("Sector / industry \u2022 N/A"));
    c.research_about_text = layout::wrapped_label(
        QStringLiteral("Load official SEC Research to view a traceable company profile. No values are fabricated."));
    c.research_key_metrics_text =
        layout::wrapped_label(QStringLiteral("Revenue N/A\nNet income N/A\nAssets N/A\nEquity N/A"));
    c.research_market_metrics_text =
        layout::wrapped_label(QStringLiteral("Day range N/A\n52-week range N/A\nMarket cap N/A\nAverage volume N/A"));
    c.peer_list = new QListWidget(this);
    c.research_overview_peers = new QListWidget(this);
    for (QListWidget* peers : {c.peer_list, c.research_overview_peers}) {
        peers->hide();
        connect(peers, &QListWidget::itemDoubleClicked, this,
                guarded("peer_activate", [this](QListWidgetItem* item) { _on_peer_activate(item); }));
    }

    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body);
    auto* heading_row = new QHBoxLayout();
    heading_row->addWidget(layout::surface_heading(QStringLiteral("Research"),
                                                   QStringLiteral("Official SEC fundamentals, provider market data, "
                                                                  "and traceable calculations")),
                           1);
    heading_row->addStretch();
    heading_row->addWidget(c.research_period_combo);
    body->addLayout(heading_row);

    auto* header = new QFrame();
    header->setObjectName(QStringLiteral("research_header"));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(12, 10, 12, 10);
    header_row->setSpacing(12);
    auto* avatar_column = new QVBoxLayout();
    avatar_column->addWidget(c.research_symbol_avatar);
    avatar_column->addWidget(c.research_logo_attribution);
    header_row->addLayout(avatar_column);
    auto* identity = new QVBoxLayout();
    identity->addWidget(c.research_company_text);
    identity->addWidget(c.research_quote_text);
    identity->addWidget(c.research_market_status_text);
    header_row->addLayout(identity, 1);
    body->addWidget(header);
    body->addWidget(c.research_status_text);

    auto* cards = new QHBoxLayout();
    cards->setSpacing(8);
    auto [profile, profile_box] = layout::card(QStringLiteral("Company Profile"));
    for (QLabel* label : {c.research_profile_text, c.research_profile_detail_text, c.research_about_text})
        profile_box->addWidget(label);
    profile_box->addStretch();
    cards->addWidget(profile, 1);
    auto [metrics, metrics_box] = layout::card(QStringLiteral("Key Metrics"));
    metrics_box->addWidget(c.research_key_metrics_text);
    metrics_box->addWidget(c.research_market_metrics_text);
    metrics_box->addStretch();
    cards->addWidget(metrics, 1);
    body->addLayout(cards);
    body->addStretch();

    _refresh_peer_symbols();
}

void ResearchPage::show_quote(const presentation::QuoteView& view) {
    set_plain_text(_controls.research_quote_text, qs(view.research_quote));
    if (!view.research_market_metrics.empty())
        set_plain_text(_controls.research_market_metrics_text, qs(view.research_market_metrics));
}

void ResearchPage::show_identity(const presentation::IdentityView& view) {
    set_plain_text(_controls.research_company_text, qs(view.research_company));
    set_plain_text(_controls.research_profile_text, qs(view.research_profile));
}

void ResearchPage::show_logo(const LogoPicture& picture) {
    ui::show_logo(_controls.research_symbol_avatar, _controls.research_logo_attribution, picture, RESEARCH_AVATAR_PX);
}

void ResearchPage::show_market_status(const QString& text, const QString& state) {
    set_plain_text(_controls.research_market_status_text, text);
    set_role(_controls.research_market_status_text, "marketState", market_state_role(state));
}

QString ResearchPage::period_mode() const {
    const QString period = _controls.research_period_combo->currentData().toString();
    return period.isEmpty() ? QStringLiteral("annual") : period;
}

void ResearchPage::_on_active_symbol_changed(bool shown) {
    _research_dirty = true;
    if (shown)
        _research_debounce_timer.start();
    _refresh_peer_symbols();
}

void ResearchPage::stop_timers() { _research_debounce_timer.stop(); }

void ResearchPage::_refresh_peer_symbols() {
    const std::vector<std::string> peers = research::curated_peers(_context.current_symbol());
    for (QListWidget* list : {_controls.peer_list, _controls.research_overview_peers}) {
        list->clear();
        if (peers.empty()) {
            list->addItem(QStringLiteral("No curated comparable symbols available."));
            continue;
        }
        for (const std::string& peer : peers) {
            auto* item = new QListWidgetItem(qs(peer), list);
            item->setData(Qt::UserRole, qs(peer));
        }
    }
}

void ResearchPage::_on_peer_activate(QListWidgetItem* item) {
    if (!item)
        return;
    const QString symbol = item->data(Qt::UserRole).toString();
    if (!symbol.isEmpty())
        _context.set_active_symbol(symbol, "peer");
}

// Research loading, the period switch and the analyst availability come with the Research
// page's own issue; the window already calls them where they belong.
void ResearchPage::_on_research_refresh() {}
void ResearchPage::_on_research_period_changed(int) {}
void ResearchPage::_start_research_load() {}
void ResearchPage::_refresh_analyst_availability() {}

} // namespace kelvoro::ui
