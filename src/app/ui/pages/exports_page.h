#pragma once
// The Exports page: recent exports and the comparison. The actions come with the exports issue.
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QWidget>

class QLabel;

namespace kelvoro::ui {

class ExportsPage final : public QWidget {
public:
    struct Controls {
        QLabel* export_result = nullptr;
        QLabel* comparison_result = nullptr;
    };

    explicit ExportsPage(WindowContext& context, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

private:
    WindowContext& _context;
    Controls _controls;
};

} // namespace kelvoro::ui
