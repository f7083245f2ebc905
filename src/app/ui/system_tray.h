#pragma once
// One persistent tray icon with Open and Exit, and the close-to-tray lifecycle: while a usable
// tray exists, closing the main window only hides it; the first such hide shows a one-time
// balloon; Exit (and the window's explicit exit) go through request_exit, once. GUI thread only.
#include "app/ui/seams.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace kelvoro::ui {

inline constexpr const char* TRAY_TOOL_TIP = "Kelvoro";
inline constexpr const char* TRAY_OPEN_TEXT = "Open Kelvoro";
inline constexpr const char* TRAY_EXIT_TEXT = "Exit Kelvoro";
inline constexpr const char* TRAY_CLOSE_NOTICE_TITLE = "Kelvoro is still running";
inline constexpr const char* TRAY_CLOSE_NOTICE_TEXT = "Use the tray icon to reopen Kelvoro or choose Exit Kelvoro.";

// Plain record of the controller's decisions.
struct TrayLifecycleState {
    bool exit_requested = false;
    bool close_notice_shown = false;

    bool should_hide_on_close(bool tray_available, bool application_closing = false) const {
        return tray_available && !exit_requested && !application_closing;
    }
    void request_exit() { exit_requested = true; }

    bool operator==(const TrayLifecycleState&) const = default;
};

class SystemTrayController {
public:
    // `window` is borrowed (it owns the icon and menu); `backend` is shared with the window.
    SystemTrayController(QWidget* window, std::shared_ptr<TrayBackend> backend, QIcon icon,
                         std::function<void()> on_exit);
    SystemTrayController(const SystemTrayController&) = delete;
    SystemTrayController& operator=(const SystemTrayController&) = delete;

    const TrayLifecycleState& state() const { return _state; }
    TrayIcon* tray_icon() const { return _tray_icon.get(); }
    bool available() const;
    QAction* open_action() const { return _open_action; }
    QAction* exit_action() const { return _exit_action; }

    bool install();
    bool intercept_close();
    void restore();
    bool show_message(const QString& title, const QString& message);
    void request_exit();
    void prepare_for_application_exit();
    void dispose();

private:
    void _on_activated(TrayIcon::Activation reason);

    QPointer<QWidget> _window;
    std::shared_ptr<TrayBackend> _backend;
    QIcon _icon;
    std::function<void()> _on_exit;
    TrayLifecycleState _state;
    std::unique_ptr<TrayIcon> _tray_icon;
    QPointer<QMenu> _menu;
    QPointer<QAction> _open_action;
    QPointer<QAction> _exit_action;
};

} // namespace kelvoro::ui
