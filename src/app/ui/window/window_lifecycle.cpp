// How the main window ends: close to tray, the explicit exits, about-to-quit and the once-only
// shutdown.
#include "app/core/text.h"
#include "app/ui/guarded.h"
#include "app/ui/pages/research_page.h"
#include "app/ui/pages/watchlists_page.h"
#include "app/ui/pipelines/quote_pipeline.h"
#include "app/ui/shell/workstation_shell.h"
#include "app/ui/window/kelvoro_window.h"
#include "app/watchlists/watchlist_store.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

#include <utility>

namespace kelvoro::ui {

void KelvoroWindow::show() {
    _qt_window->show();
    // After the window is on screen, from the event loop: the box has a window to stand over.
    if (!std::exchange(_watchlist_notice_told, true) && _watchlist_store && _watchlist_store->load_notice())
        QTimer::singleShot(0, this, guarded("watchlists.load_notice", [this] { _tell_watchlist_load_notice(); }));
}

void KelvoroWindow::_configure_system_tray() {
    if (!_qt_application)
        return;
    _tray_controller = std::make_unique<SystemTrayController>(_qt_window.get(), _tray_backend, _qt_window->windowIcon(),
                                                              [this] { _exit_application(); });
    _tray_controller->install();
    connect(_qt_application, &QCoreApplication::aboutToQuit, this,
            guarded("about_to_quit", [this] { _on_application_about_to_quit(); }));
}

void KelvoroWindow::exit_application() {
    if (_tray_controller)
        _tray_controller->request_exit();
    else
        _exit_application();
}

void KelvoroWindow::bring_to_front() {
    if (_shutdown_complete || !_qt_window)
        return;
    if (_tray_controller) {
        _tray_controller->restore();
        return;
    }
    if (_qt_window->isMinimized())
        _qt_window->showNormal();
    else
        _qt_window->show();
    _qt_window->raise();
    _qt_window->activateWindow();
}

void KelvoroWindow::_exit_application() {
    _shutdown_runtime();
    // exit(0), not quit(): quit() asks the windows to close first, and a close interceptor could
    // refuse that; exit() ends the loop whatever the windows answer. aboutToQuit still follows.
    QCoreApplication::exit(0);
}

void KelvoroWindow::_on_application_about_to_quit() {
    if (_tray_controller)
        _tray_controller->prepare_for_application_exit();
    _shutdown_runtime();
}

bool KelvoroWindow::_intercept_window_close() {
    const std::optional<std::string> automation = _environment("KELVORO_AUTOMATION_EXIT_ON_CLOSE");
    if (automation && text::strip(*automation) == "1")
        return false;
    if (!_tray_controller)
        return false;
    return _tray_controller->intercept_close();
}

void KelvoroWindow::_shutdown_runtime() {
    if (_shutdown_complete)
        return;
    _shutdown_complete = true;
    // Each step under its own guard: a failing step (a settings file that cannot be written) must
    // not leave the timers running, the services unstopped or the program unable to quit.
    _step("shutdown.begin");
    // The state persisted next holds the recent symbols too; nothing may be written after it
    // (nor at all after a local-data deletion).
    run_guarded("shutdown.settings_timer", [&] {
        if (_settings_save_timer)
            _settings_save_timer->stop();
        _settings_write_pending = false;
    });
    if (_shell && !_local_data_deleted)
        run_guarded("shutdown.persist_ui_state", [&] { _persist_ui_state(); });
    _step("shutdown.persisted");
    run_guarded("shutdown.live_timer", [&] {
        if (_live_refresh_timer)
            _live_refresh_timer->stop();
    });
    run_guarded("shutdown.coalesce_timer", [&] {
        if (_quote_pipeline)
            _quote_pipeline->stop_coalescing();
    });
    run_guarded("shutdown.research_timer", [&] {
        if (auto* research = _built<ResearchPage>(PageId::research))
            research->stop_timers();
    });
    // Queued quote tasks are withdrawn and the private pool's queue cleared (a running task
    // finishes on its own); the global pool's history work is left to finish.
    run_guarded("shutdown.quote_work", [&] {
        if (_quote_pipeline)
            _quote_pipeline->_stop_quote_work_for_shutdown();
    });
    run_guarded("shutdown.runtime", [&] {
        if (_runtime)
            _runtime->shutdown();
    });
    _step("shutdown.runtime");
    run_guarded("shutdown.application", [&] {
        if (_context.app)
            _context.app->shutdown();
    });
    _step("shutdown.application");
    run_guarded("shutdown.tray", [&] {
        if (_tray_controller)
            _tray_controller->dispose();
    });
    _step("shutdown.end");
}

void KelvoroWindow::_persist_ui_state() {
    const QSize size = _qt_window->size();
    const QPoint position = _qt_window->frameGeometry().topLeft();
    const int current_page = _shell ? _shell->controls().tabs->currentIndex() : 0;
    const auto settings = _context.app->settings();
    // A page never built keeps what was saved for it.
    std::string period = settings->research_period.empty() ? std::string("annual") : settings->research_period;
    if (auto* research = _built<ResearchPage>(PageId::research))
        period = utf8(research->period_mode());
    std::string watchlist = settings->selected_watchlist;
    if (auto* watchlists = _built<WatchlistsPage>(PageId::watchlists))
        if (QLineEdit* field = watchlists->controls().watchlist_id_input)
            watchlist = text::strip(utf8(field->text()));
    const std::vector<std::string> recent = _recent_symbols ? _recent_symbols->values() : std::vector<std::string>{};
    _replace_settings([&](configuration::AppSettings& s) {
        s.window_width = std::max(MIN_WINDOW_WIDTH, size.width());
        s.window_height = std::max(MIN_WINDOW_HEIGHT, size.height());
        s.window_x = position.x();
        s.window_y = position.y();
        s.last_page = std::max(0, current_page);
        s.research_period = period;
        s.selected_watchlist = watchlist;
        s.recent_symbols = recent;
    });
}

} // namespace kelvoro::ui
