/*
 * Puts an icon with a two-entry menu in the system tray and turns a window close into a hide while
 * that tray is usable. install builds the parts through the backend and stores them only once they
 * all exist; intercept_close and show_message call it again when no icon is held, so a tray that
 * turns up late is still used. request_exit and prepare_for_application_exit set the same flag,
 * after which closes go through and restore and show_message do nothing.
 */
#include "app/ui/system_tray.h"

#include "app/ui/guarded.h"

#include <QAction>
#include <QMenu>

namespace kelvoro::ui {

SystemTrayController::SystemTrayController(QWidget* window, std::shared_ptr<TrayBackend> backend, QIcon icon,
                                           std::function<void()> on_exit)
    : _window(window), _backend(std::move(backend)), _icon(std::move(icon)), _on_exit(std::move(on_exit)) {}

bool SystemTrayController::available() const {
    if (!_tray_icon || !_backend)
        return false;
    return _backend->system_tray_available();
}

bool SystemTrayController::install() {
    if (_tray_icon)
        return available();
    if (!_backend || !_window || !_backend->system_tray_available())
        return false;
    // Each step runs only if the one before it gave something, so one failure leaves the later
    // pointers null.
    std::unique_ptr<TrayIcon> icon = _backend->make_icon(_icon, _window);
    QMenu* menu = icon ? _backend->make_menu(_window) : nullptr;
    QAction* open = menu ? _backend->make_action(QString::fromUtf8(TRAY_OPEN_TEXT), menu) : nullptr;
    QAction* exit = open ? _backend->make_action(QString::fromUtf8(TRAY_EXIT_TEXT), menu) : nullptr;
    if (!icon || !menu || !open || !exit) {
        // A missing factory: nothing of a half-built tray stays behind.
        delete menu;
        return false;
    }
    icon->set_tool_tip(QString::fromUtf8(TRAY_TOOL_TIP));
    QObject::connect(open, &QAction::triggered, menu, guarded("tray.open", [this](bool) { restore(); }));
    QObject::connect(exit, &QAction::triggered, menu, guarded("tray.exit", [this](bool) { request_exit(); }));
    menu->addAction(open);
    menu->addSeparator();
    menu->addAction(exit);
    icon->set_context_menu(menu);
    icon->on_activated(guarded("tray.activated", [this](TrayIcon::Activation reason) { _on_activated(reason); }));
    icon->show();
    // Stored last, so a non-null _tray_icon means a fully wired tray.
    _tray_icon = std::move(icon);
    _menu = menu;
    _open_action = open;
    _exit_action = exit;
    return true;
}

void SystemTrayController::_on_activated(TrayIcon::Activation reason) {
    if (reason == TrayIcon::Activation::trigger || reason == TrayIcon::Activation::double_click)
        restore();
}

bool SystemTrayController::intercept_close() {
    const bool closing = _backend && _backend->application_closing();
    if (!_window || !_window->isVisible())
        return false;
    const bool tray_available = available() || install();
    if (!_state.should_hide_on_close(tray_available, closing)) {
        // With no tray to reopen the window from, closing the last window may end the application
        // again.
        if (!tray_available && _backend)
            _backend->set_quit_on_last_window_closed(true);
        return false;
    }
    // _backend needs no test here: tray_available is true only if available() or install() found
    // one.
    _backend->set_quit_on_last_window_closed(false);
    if (_tray_icon)
        _tray_icon->show();
    _window->hide();
    if (!_state.close_notice_shown && _tray_icon) {
        _tray_icon->show_message(QString::fromUtf8(TRAY_CLOSE_NOTICE_TITLE), QString::fromUtf8(TRAY_CLOSE_NOTICE_TEXT));
        _state.close_notice_shown = true;
    }
    return true;
}

void SystemTrayController::restore() {
    if (_state.exit_requested || !_window)
        return;
    if (_window->isMinimized())
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->activateWindow();
}

bool SystemTrayController::show_message(const QString& title, const QString& message) {
    if (_state.exit_requested)
        return false;
    if (!_tray_icon && !install())
        return false;
    if (!available() || !_tray_icon)
        return false;
    _tray_icon->show_message(title, message);
    return true;
}

void SystemTrayController::request_exit() {
    if (_state.exit_requested)
        return;
    // The flag is set before _on_exit runs, so a close made by that callback is not turned into a
    // hide, and a nested request returns at once.
    _state.request_exit();
    if (_tray_icon)
        _tray_icon->hide();
    if (_on_exit)
        _on_exit();
}

// Like request_exit but without the callback; a later request_exit then returns early and does not
// call _on_exit.
void SystemTrayController::prepare_for_application_exit() {
    _state.request_exit();
    if (_tray_icon)
        _tray_icon->hide();
}

void SystemTrayController::dispose() {
    if (_tray_icon)
        _tray_icon->hide();
}

} // namespace kelvoro::ui
