#pragma once
// The Exports page: the bar CSV export of the loaded bars, the entry points of the research CSV
// export, the presets, the history of this session's exports and the packaging card. The history
// and the result line live in the window context, so a page built late shows every export
// already made (the research export may run before this page exists).
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvoro::ui {

inline constexpr std::string_view NO_EXPORTS_PLACEHOLDER = "No exports in this session.";

class ExportsPage final : public QWidget {
public:
    struct Controls {
        QPushButton* export_current_button = nullptr;
        QPushButton* export_research_button = nullptr;
        // Current Symbol CSV, Price History CSV, Research Snapshot CSV, Fundamentals CSV.
        std::vector<QPushButton*> preset_buttons;
        QListWidget* export_history_list = nullptr;
        QLabel* export_result = nullptr;
    };

    explicit ExportsPage(WindowContext& context, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    // Shows the context's history and result line.
    void show_exports();
    // Writes <home>/Documents/KelvoroExports/<safe symbol>.csv from the loaded bars.
    void _on_export_csv();

private:
    WindowContext& _context;
    Controls _controls;
};

} // namespace kelvoro::ui
