#include "app/ui/pages/settings_page.h"

#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace kelvoro::ui {

SettingsPage::SettingsPage(WindowContext& context, Actions actions, QWidget* parent)
    : QWidget(parent), _context(context), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("settings_page"));
    Controls& c = _controls;
    const auto settings = _context.app->settings();
    c.data_providers_btn = new QPushButton(QStringLiteral("Open Data Providers && API Keys"));
    c.data_providers_btn->setObjectName(QStringLiteral("open_data_providers_button"));
    c.congress_configuration_text = plain_label(QString());
    c.theme_combo = new QComboBox();
    c.theme_combo->addItems({QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")});
    c.theme_combo->setCurrentText(qs(settings->theme));
    auto schedule_combo = [](configuration::CompanyUpdateSchedule saved) {
        auto* combo = new QComboBox();
        combo->addItem(QStringLiteral("Off"), QStringLiteral("off"));
        combo->addItem(QStringLiteral("Weekly"), QStringLiteral("weekly"));
        combo->addItem(QStringLiteral("Monthly"), QStringLiteral("monthly"));
        const int index = combo->findData(qs(configuration::to_text(saved)));
        combo->setCurrentIndex(index >= 0 ? index : 0);
        return combo;
    };
    c.company_update_schedule_combo = schedule_combo(settings->company_update_schedule);
    c.logo_refresh_schedule_combo = schedule_combo(settings->logo_refresh_schedule);
    c.update_company_database_btn = new QPushButton(QStringLiteral("Update Company Database"));
    c.refresh_company_logos_btn = new QPushButton(QStringLiteral("Refresh Logos"));
    c.check_local_database_btn = new QPushButton(QStringLiteral("Check Local Database"));
    c.export_preferences_btn = new QPushButton(QStringLiteral("Export Preferences"));
    c.import_preferences_btn = new QPushButton(QStringLiteral("Import Preferences"));
    c.clear_recent_symbols_btn = new QPushButton(QStringLiteral("Clear Recent Symbols"));
    c.company_database_status_text = layout::wrapped_label(QStringLiteral("Company database status pending"));
    c.database_health_text = layout::wrapped_label(QStringLiteral("Local database not checked"));
    c.refresh_interval_combo = _build_refresh_interval_combo();
    c.ticker_position_combo = new QComboBox();
    c.ticker_position_combo->addItem(QStringLiteral("Top"), QStringLiteral("top"));
    c.ticker_position_combo->addItem(QStringLiteral("Bottom"), QStringLiteral("bottom"));
    c.ticker_position_combo->addItem(QStringLiteral("Hidden"), QStringLiteral("hidden"));
    {
        const int index = c.ticker_position_combo->findData(qs(settings->ticker_position));
        c.ticker_position_combo->setCurrentIndex(index >= 0 ? index : 0);
    }

    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Settings"),
        QStringLiteral("Kelvoro preferences, providers, research sources, alerts, privacy, and local data")));
    auto* grid = new QGridLayout();
    grid->setSpacing(8);

    auto [general, general_box] =
        layout::card(QStringLiteral("General"), QStringLiteral("Snapshot refresh and ticker behavior"));
    QFormLayout* general_form = layout::form_layout();
    general_form->addRow(plain_label(QStringLiteral("Refresh interval")), c.refresh_interval_combo);
    general_form->addRow(plain_label(QStringLiteral("Ticker ribbon")), c.ticker_position_combo);
    general_form->addRow(plain_label(QStringLiteral("Theme")), c.theme_combo);
    general_box->addLayout(general_form);
    QLabel* polling = plain_label(QStringLiteral("Polling frequency does not guarantee exchange-tick latency."));
    polling->setWordWrap(true);
    general_box->addWidget(polling);
    grid->addWidget(general, 0, 0);

    auto [providers_card, providers_box] = layout::card(QStringLiteral("Data Providers"));
    providers_box->addWidget(c.data_providers_btn);
    providers_box->addWidget(c.congress_configuration_text);
    providers_box->addStretch();
    grid->addWidget(providers_card, 0, 1);

    auto [company, company_box] = layout::card(QStringLiteral("Company Database"));
    QFormLayout* schedules = layout::form_layout();
    schedules->addRow(plain_label(QStringLiteral("Company updates")), c.company_update_schedule_combo);
    schedules->addRow(plain_label(QStringLiteral("Logo refresh")), c.logo_refresh_schedule_combo);
    company_box->addLayout(schedules);
    company_box->addWidget(layout::hbox({c.update_company_database_btn, c.refresh_company_logos_btn}));
    company_box->addWidget(c.company_database_status_text);
    grid->addWidget(company, 1, 0);

    auto [local, local_box] = layout::card(QStringLiteral("Privacy & Local Data"));
    local_box->addWidget(layout::hbox({c.check_local_database_btn, c.clear_recent_symbols_btn}));
    local_box->addWidget(c.database_health_text);
    local_box->addWidget(layout::hbox({c.export_preferences_btn, c.import_preferences_btn}));
    local_box->addStretch();
    grid->addWidget(local, 1, 1);
    body->addLayout(grid);
    body->addStretch();

    auto index_handler = [this](QComboBox* combo, const char* where, void (SettingsPage::*handler)(int)) {
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                guarded(where, [this, handler](int index) { (this->*handler)(index); }));
    };
    auto click_handler = [this](QPushButton* target, const char* where, void (SettingsPage::*handler)()) {
        connect(target, &QPushButton::clicked, this, guarded(where, [this, handler](bool) { (this->*handler)(); }));
    };
    click_handler(c.data_providers_btn, "data_providers", &SettingsPage::_open_data_providers);
    click_handler(c.update_company_database_btn, "update_company_database", &SettingsPage::_on_update_company_database);
    click_handler(c.refresh_company_logos_btn, "refresh_company_logos", &SettingsPage::_on_refresh_company_logos);
    index_handler(c.company_update_schedule_combo, "company_schedule", &SettingsPage::_on_company_schedule_changed);
    index_handler(c.logo_refresh_schedule_combo, "logo_schedule", &SettingsPage::_on_company_schedule_changed);
    click_handler(c.check_local_database_btn, "check_local_database", &SettingsPage::_on_check_local_database);
    click_handler(c.export_preferences_btn, "export_preferences", &SettingsPage::_on_export_preferences);
    click_handler(c.import_preferences_btn, "import_preferences", &SettingsPage::_on_import_preferences);
    connect(c.clear_recent_symbols_btn, &QPushButton::clicked, this, guarded("clear_recent_symbols", [this](bool) {
                if (_actions.clear_recent_symbols)
                    _actions.clear_recent_symbols();
            }));
    connect(c.theme_combo, &QComboBox::currentTextChanged, this, guarded("theme_combo", [this](const QString& text) {
                if (_actions.apply_theme)
                    _actions.apply_theme(text);
            }));
    index_handler(c.refresh_interval_combo, "refresh_interval", &SettingsPage::_on_refresh_interval_changed);
    index_handler(c.ticker_position_combo, "ticker_position", &SettingsPage::_on_ticker_position_changed);

    _refresh_company_database_status();
}

QComboBox* SettingsPage::_build_refresh_interval_combo() {
    auto* combo = new QComboBox();
    static constexpr std::array<const char*, 4> LABELS{"0.5 seconds", "1 second", "10 seconds", "30 seconds"};
    for (std::size_t i = 0; i < configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS.size(); ++i)
        combo->addItem(QString::fromLatin1(LABELS[i]),
                       static_cast<qlonglong>(configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS[i]));
    int index = combo->findData(static_cast<qlonglong>(_context.app->settings()->live_refresh_interval_ms));
    if (index < 0)
        index = combo->findData(static_cast<qlonglong>(configuration::DEFAULT_LIVE_REFRESH_INTERVAL_MS));
    combo->setCurrentIndex(index);
    return combo;
}

void SettingsPage::_on_refresh_interval_changed(int index) {
    if (index < 0)
        return;
    const std::int64_t interval = _controls.refresh_interval_combo->itemData(index).toLongLong();
    const auto& allowed = configuration::ALLOWED_LIVE_REFRESH_INTERVALS_MS;
    if (std::find(allowed.begin(), allowed.end(), interval) == allowed.end())
        return;
    if (interval == _context.app->settings()->live_refresh_interval_ms)
        return;
    _context.replace_settings([&](configuration::AppSettings& s) { s.live_refresh_interval_ms = interval; }, true);
    if (_actions.live_refresh_interval_changed)
        _actions.live_refresh_interval_changed(interval);
}

void SettingsPage::_on_ticker_position_changed(int index) {
    if (index < 0)
        return;
    const std::string position = utf8(_controls.ticker_position_combo->itemData(index).toString());
    if (_actions.ticker_position_changed)
        _actions.ticker_position_changed(position);
}

// These come with the Settings page's issue.
void SettingsPage::_open_data_providers() {}
void SettingsPage::_on_update_company_database() {}
void SettingsPage::_on_refresh_company_logos() {}
void SettingsPage::_on_company_schedule_changed(int) {}
void SettingsPage::_on_check_local_database() {}
void SettingsPage::_on_export_preferences() {}
void SettingsPage::_on_import_preferences() {}
void SettingsPage::_refresh_company_database_status() {}

} // namespace kelvoro::ui
