#pragma once
// The Alerts page: the user's local rules. Their editor and the runtime's notices come with the
// live surfaces.
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QWidget>

class QListWidget;

namespace kelvoro::ui {

class AlertsPage final : public QWidget {
public:
    struct Controls {
        QListWidget* alert_list = nullptr;
    };

    explicit AlertsPage(WindowContext& context, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

private:
    WindowContext& _context;
    Controls _controls;
};

} // namespace kelvoro::ui
