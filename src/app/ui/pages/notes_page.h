#pragma once
// The Notes page: local research notes and the trade journal, listed for one linked symbol and
// one category, newest first, with one note open in the editor (a new one or an existing one).
//
// The editor is in one of four states: new or open, clean or dirty. Edits make it dirty; Save,
// No in the unsaved-changes question and every fill by the page make it clean. Only that
// question leads out of a dirty state; the active-symbol change never asks and never discards.
//
// Threads: GUI thread only.
#include "app/presentation/symbol_views.h"
#include "app/ui/window/window_context.h"

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

namespace kelvoro::ui {

class NotesPage final : public QWidget {
public:
    struct Controls {
        QLabel* notes_hero_symbol = nullptr;
        QLabel* notes_hero_price = nullptr;
        QLabel* notes_hero_market = nullptr;
        QListWidget* note_categories = nullptr;
        QLineEdit* notes_symbol_input = nullptr;
        QListWidget* notes_list = nullptr;
        QLabel* note_editor_title = nullptr;
        QPlainTextEdit* notes_text = nullptr;
        QLabel* note_editor_mode = nullptr;
        QPushButton* new_note_btn = nullptr;
        QPushButton* save_note_btn = nullptr;
        QPushButton* delete_note_btn = nullptr;
        QPushButton* reload_notes_btn = nullptr;
        // Hidden unless notes.json could not be used: where a damaged file went, or why the file
        // is left alone and saving is refused.
        QLabel* notes_file_notice = nullptr;
    };

    explicit NotesPage(WindowContext& context, QWidget* parent = nullptr);
    const Controls& controls() const { return _controls; }

    // True while the editor holds changes not yet saved: a symbol change then keeps them.
    bool editor_dirty() const { return _note_editor_dirty; }
    const std::optional<std::string>& selected_note_id() const { return _selected_note_id; }
    const std::string& active_note_category() const { return _active_note_category; }

    // The window's side: the active symbol, its quote and the market status.
    void on_active_symbol_changed(const QString& symbol);
    void show_quote(const presentation::QuoteView& view);
    void show_market_status(const QString& text, const QString& state);

    void _on_note_text_changed();
    void _on_new_note();
    bool _on_save_note();
    void _on_delete_note();
    void _on_reload_notes(bool keep_selection = false, bool skip_question = false);
    void _on_note_category_changed(const QString& category);
    void _on_note_selected(QListWidgetItem* item);
    bool _confirm_note_transition();

private:
    QString _linked_symbol() const;
    void _set_mode(const QString& text);
    void _fill_editor(const QString& symbol, const QString& text);
    // After each read of the store: shows what it found wrong with notes.json.
    void _show_file_notice();

    WindowContext& _context;
    Controls _controls;
    std::string _active_note_category = "Research Notes";
    std::optional<std::string> _selected_note_id;
    bool _note_editor_dirty = false;
    bool _loading_note_editor = false;
    // The kept path already told, so that a later listing does not say it again.
    std::optional<std::filesystem::path> _told_kept_aside;
    QString _kept_aside_text;
};

} // namespace kelvoro::ui
