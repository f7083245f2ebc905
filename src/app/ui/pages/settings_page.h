#pragma once
// The Settings page: general preferences (refresh interval, ticker ribbon, theme), the entry to
// the Data Providers dialog with the routing-mode summary, the official research sources with the
// Congress key status, streaming and alert notes, company-database maintenance, privacy and
// local data (database check, preferences export and import, recent symbols, Delete Local Data)
// and the About card.
//
// The page owns the Data Providers dialog (made on the first opening, kept for the window's
// life, parented to the main window so its style sheet applies). Work that reaches past the page
// (the bridge to the GUI thread, the deletion flow, the ribbon) comes in as actions.
//
// Threads: GUI thread only. Maintenance futures complete on their executors; their callbacks
// only post the status refresh through the window's bridge.
#include "app/ui/window/window_context.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace kelvoro::ui {

class DataProvidersDialog;

// Once `future` completes, on whatever thread, `on_gui` runs on the GUI thread through `post`
// (the bridge's post function); a future already done runs it at once.
template <class Future>
void run_on_gui_when_done(const Future& future, const std::function<void(std::function<void()>)>& post,
                          std::function<void()> on_gui) {
    if (!future.valid() || !post)
        return;
    future.add_done_callback([post, on_gui = std::move(on_gui)](const Future&) { post(on_gui); });
}

class SettingsPage final : public QWidget {
public:
    struct Actions {
        std::function<void(const QString& theme)> apply_theme;
        std::function<void(std::int64_t interval_ms)> live_refresh_interval_changed;
        std::function<void(const std::string& position)> ticker_position_changed;
        std::function<void()> clear_recent_symbols;
        // Asked on the GUI thread: a function that runs a callable on the GUI thread, callable from
        // any thread and safe after the window is gone (the bridge's post function).
        std::function<std::function<void(std::function<void()>)>()> gui_post_function;
        // The Delete Local Data flow, which stops the window's writers first.
        std::function<void()> delete_local_data;
        // Told once, when the Data Providers dialog has been made.
        std::function<void(DataProvidersDialog& dialog)> data_providers_dialog_created;
    };
    struct Controls {
        QComboBox* refresh_interval_combo = nullptr;
        QComboBox* ticker_position_combo = nullptr;
        QComboBox* theme_combo = nullptr;
        QPushButton* data_providers_btn = nullptr;
        QLabel* provider_mode_summary = nullptr;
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
        QPushButton* delete_local_data_btn = nullptr;
        QPushButton* verify_restart_btn = nullptr;
        QLabel* about_text = nullptr;
    };

    SettingsPage(WindowContext& context, Actions actions, QWidget* parent = nullptr);
    ~SettingsPage() override;
    const Controls& controls() const { return _controls; }
    // Null until the first opening.
    DataProvidersDialog* data_providers_dialog() const;

    // The routing-mode summary with a text of the caller's (the Market page's entry text).
    void set_provider_mode_summary(const QString& text);
    // The page's status line (database check, preferences file, local data).
    void set_status_text(const QString& text);
    // The theme selector shows `preference`, without applying it again (the theme was applied
    // elsewhere: the start-up theme of the process entry).
    void show_theme_preference(const QString& preference);

    void _on_refresh_interval_changed(int index);
    void _on_ticker_position_changed(int index);
    void _open_data_providers();
    void _provider_dialog_closed(int result);
    void _refresh_congress_configuration();
    void _on_update_company_database();
    void _on_refresh_company_logos();
    void _on_company_schedule_changed(int index);
    void _on_check_local_database();
    void _on_export_preferences();
    void _on_import_preferences();
    void _on_mark_restart();
    // Reads the status on a worker (over a large store the read takes longer than a frame) and
    // shows it when the read is back; a failed read leaves the label as it was. Without the
    // bridge (before the window has made it) nothing is read. One read at a time: a refresh
    // asked for meanwhile reads once more afterwards.
    void _refresh_company_database_status();

private:
    QComboBox* _build_refresh_interval_combo();
    QWidget* _build_provider_launch_panel();
    QWidget* _build_catalyst_source_settings_panel();
    // Posts the status refresh when `future` completes, on whatever thread that happens.
    template <class Future>
    void _refresh_status_when_done(const Future& future) {
        QPointer<SettingsPage> self(this);
        run_on_gui_when_done(future, _actions.gui_post_function ? _actions.gui_post_function() : nullptr, [self] {
            if (self)
                self->_refresh_company_database_status();
        });
    }
    // The read's outcome, on the GUI thread: the text, or none when the read failed.
    void _company_database_status_read(const std::optional<std::string>& text);
    // Where the preferences file dialogs open: the folder of the last export, else the user's
    // Documents folder when there is one, else the home folder.
    QString _preferences_folder() const;
    // True, with the restart text in the status line, once local data was deleted.
    bool _maintenance_stopped();

    WindowContext& _context;
    Actions _actions;
    Controls _controls;
    QPointer<DataProvidersDialog> _data_providers_dialog;
    // Raised by every Congress key read: only the latest answer is shown.
    std::uint64_t _congress_read_generation = 0;
    QString _last_preferences_folder;
    bool _status_read_running = false;
    bool _status_read_again = false;
};

} // namespace kelvoro::ui
