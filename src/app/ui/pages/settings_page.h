#pragma once
// The Settings page: general preferences (refresh interval, ticker ribbon, theme), the data
// providers, the company database and privacy and local data. The refresh interval is saved
// here; the rest of its handlers come with the Settings page's issue.
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QWidget>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace kelvoro::ui {

class SettingsPage final : public QWidget {
public:
    struct Actions {
        std::function<void(const QString& theme)> apply_theme;
        std::function<void(std::int64_t interval_ms)> live_refresh_interval_changed;
        std::function<void(const std::string& position)> ticker_position_changed;
        std::function<void()> clear_recent_symbols;
    };
    struct Controls {
        QComboBox* refresh_interval_combo = nullptr;
        QComboBox* ticker_position_combo = nullptr;
        QComboBox* theme_combo = nullptr;
        QPushButton* data_providers_btn = nullptr;
        QLabel* congress_configuration_text = nullptr;
        QComboBox* company_update_schedule_combo = nullptr;
        QComboBox* logo_refresh_schedule_combo = nullptr;
        QPushButton* update_company_database_btn = nullptr;
        QPushButton* refresh_company_logos_btn = nullptr;
        QLabel* company_database_status_text = nullptr;
        QPushButton* check_local_database_btn = nullptr;
        QPushButton* clear_recent_symbols_btn = nullptr;
        QLabel* database_health_text = nullptr;
        QPushButton* export_preferences_btn = nullptr;
        QPushButton* import_preferences_btn = nullptr;
    };

    SettingsPage(WindowContext& context, Actions actions, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    void _on_refresh_interval_changed(int index);
    void _on_ticker_position_changed(int index);
    void _open_data_providers();
    void _on_update_company_database();
    void _on_refresh_company_logos();
    void _on_company_schedule_changed(int index);
    void _on_check_local_database();
    void _on_export_preferences();
    void _on_import_preferences();
    void _refresh_company_database_status();

private:
    QComboBox* _build_refresh_interval_combo();

    WindowContext& _context;
    Actions _actions;
    Controls _controls;
};

} // namespace kelvoro::ui
