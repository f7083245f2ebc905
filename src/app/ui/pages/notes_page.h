#pragma once
// The Notes page: local research notes and the trade journal of the active symbol. The editor
// comes with the Notes page's issue.
//
// Threads: GUI thread only.
#include "app/ui/window/window_context.h"

#include <QWidget>

#include <optional>
#include <string>

namespace kelvoro::ui {

class NotesPage final : public QWidget {
public:
    explicit NotesPage(WindowContext& context, QWidget* parent = nullptr);

    // True while the editor holds changes not yet saved: a symbol change then keeps them.
    bool editor_dirty() const { return _note_editor_dirty; }
    void _on_reload_notes();

private:
    WindowContext& _context;
    std::string _active_note_category = "Research Notes";
    std::optional<std::string> _selected_note_id;
    bool _note_editor_dirty = false;
    bool _loading_note_editor = false;
};

} // namespace kelvoro::ui
