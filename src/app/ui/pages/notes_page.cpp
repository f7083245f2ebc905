/*
 * Builds the notes page and carries a note through listing, opening, editing, saving and deleting
 * against the context's note store. An engaged _selected_note_id means the editor holds a stored
 * note; an empty one means the next save adds a new note. _note_editor_dirty marks unsaved edits,
 * and the handlers that would replace the editor's content ask through _confirm_note_transition
 * first, going on only when it returns true. The list is rebuilt from a fresh store reload,
 * filtered by the linked symbol and _active_note_category, so both must be set before
 * _on_reload_notes runs.
 */
#include "app/ui/pages/notes_page.h"

#include "app/core/text.h"
#include "app/notes/note_store.h"
#include "app/presentation/note_texts.h"
#include "app/security/redaction.h"
#include "app/ui/guarded.h"
#include "app/ui/widgets/page_layout.h"
#include "app/ui/widgets/roles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kelvoro::ui {

namespace {

// Holds the note's id on its list row. The prompt and "no notes" rows carry no data under this
// role, which is how _on_note_selected tells them from notes.
constexpr int NOTE_ID_ROLE = Qt::UserRole;

// Exception text ends up in the editor's mode line, so it passes through redact_secrets before it
// is shown.
std::string safe_message(const std::exception& error) { return security::redact_secrets(error.what()); }

} // namespace

// Widgets created here without a parent get one through the layouts they join; _controls just
// keeps raw pointers to them. The handlers are connected last, so filling in the initial texts and
// rows triggers none of them.
NotesPage::NotesPage(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("notes_page"));
    Controls& c = _controls;
    QVBoxLayout* body = nullptr;
    layout::scrolling_page(this, body, 8, 7, 8, 8, 8);
    body->addWidget(layout::surface_heading(
        QStringLiteral("Notes"),
        QStringLiteral("Local research notes and trade-journal organization linked to Active Symbol")));
    c.notes_file_notice = layout::wrapped_label(QString());
    c.notes_file_notice->setObjectName(QStringLiteral("notes_file_notice"));
    c.notes_file_notice->hide();
    body->addWidget(c.notes_file_notice);

    auto [hero, hero_box] = layout::card(QStringLiteral("Active Symbol Notes"),
                                         QStringLiteral("Local-only content; provider values remain separately sourced"));
    // The capped height leaves the remaining space to the row of cards below, which is added with
    // stretch 1.
    hero->setMaximumHeight(115);
    c.notes_hero_symbol = plain_label(QStringLiteral("AAPL"));
    c.notes_hero_symbol->setObjectName(QStringLiteral("company_identity"));
    c.notes_hero_price = plain_label(QStringLiteral("Price N/A • Change N/A"));
    c.notes_hero_price->setObjectName(QStringLiteral("hero_price"));
    c.notes_hero_market = plain_label(QStringLiteral("MARKET STATUS PENDING"));
    c.notes_hero_market->setObjectName(QStringLiteral("notes_hero_market"));
    auto* hero_row = new QHBoxLayout();
    hero_row->addWidget(c.notes_hero_symbol, 2);
    hero_row->addWidget(c.notes_hero_price, 3);
    hero_row->addWidget(c.notes_hero_market, 2);
    hero_row->addStretch(2);
    hero_box->addLayout(hero_row);
    body->addWidget(hero);

    auto* cards = new QHBoxLayout();
    cards->setSpacing(8);

    auto [categories, categories_box] =
        layout::card(QStringLiteral("Note Categories"), QStringLiteral("Local organization"));
    c.note_categories = new QListWidget();
    c.note_categories->setObjectName(QStringLiteral("note_categories"));
    for (std::string_view category : presentation::NOTE_CATEGORIES)
        c.note_categories->addItem(qs(category));
    categories_box->addWidget(c.note_categories);
    categories_box->addStretch();
    // The stretch factors 16, 22 and 62 add up to 100, so they read as percentages: of 1000 free
    // pixels the three cards get roughly 160, 220 and 620, as far as their minimum sizes allow.
    cards->addWidget(categories, 16);

    auto [listing, listing_box] =
        layout::card(QStringLiteral("Active Symbol Notes"), QStringLiteral("Newest local notes first"));
    c.notes_symbol_input = new QLineEdit(QStringLiteral("AAPL"));
    c.notes_symbol_input->setObjectName(QStringLiteral("notes_symbol_input"));
    c.notes_symbol_input->setPlaceholderText(QStringLiteral("AAPL"));
    auto* symbol_row = new QHBoxLayout();
    symbol_row->addWidget(plain_label(QStringLiteral("Linked symbol")));
    symbol_row->addWidget(c.notes_symbol_input, 1);
    listing_box->addLayout(symbol_row);
    c.notes_list = new QListWidget();
    c.notes_list->setObjectName(QStringLiteral("notes_list"));
    // Lines wrap to the card's width, whole: no sideways scrolling, nothing elided.
    layout::wrap_list_lines(c.notes_list);
    listing_box->addWidget(c.notes_list, 1);
    cards->addWidget(listing, 22);

    auto [editor, editor_box] = layout::card(QStringLiteral("Note Editor"),
                                             QStringLiteral("Capture thesis, levels, catalysts, and reminders"));
    c.note_editor_title = plain_label(QStringLiteral("Research note for AAPL"));
    c.note_editor_title->setObjectName(QStringLiteral("company_identity"));
    c.notes_text = new QPlainTextEdit();
    c.notes_text->setObjectName(QStringLiteral("notes_text"));
    c.notes_text->setPlaceholderText(QStringLiteral("Write a note to capture your idea, thesis, or reminder."));
    c.note_editor_mode = plain_label(qs(presentation::NEW_NOTE_TEXT));
    c.note_editor_mode->setObjectName(QStringLiteral("note_editor_mode"));
    c.new_note_btn = new QPushButton(QStringLiteral("New Note"));
    c.save_note_btn = new QPushButton(QStringLiteral("Save Note"));
    c.save_note_btn->setProperty("primary", true);
    c.delete_note_btn = new QPushButton(QStringLiteral("Delete Note"));
    c.reload_notes_btn = new QPushButton(QStringLiteral("Reload Notes"));
    editor_box->addWidget(c.note_editor_title);
    editor_box->addWidget(c.notes_text, 1);
    editor_box->addWidget(c.note_editor_mode);
    editor_box->addWidget(layout::hbox({c.new_note_btn, c.save_note_btn, c.delete_note_btn, c.reload_notes_btn}));
    cards->addWidget(editor, 62);
    body->addLayout(cards, 1);

    // Set before its handler is connected: building the page lists nothing.
    c.note_categories->setCurrentRow(1);

    // textChanged also fires when code replaces the text, so programmatic changes have to raise
    // _loading_note_editor first or they would count as user edits.
    connect(c.notes_text, &QPlainTextEdit::textChanged, this,
            guarded("notes.text_changed", [this] { _on_note_text_changed(); }));
    // textEdited fires for typing but not for setText. A typed symbol marks the note as unsaved
    // because it is stored with the note; the list keeps its rows until the next reload.
    connect(c.notes_symbol_input, &QLineEdit::textEdited, this,
            guarded("notes.symbol_edited", [this](const QString&) { _on_note_text_changed(); }));
    connect(c.new_note_btn, &QPushButton::clicked, this, guarded("notes.new", [this](bool) { _on_new_note(); }));
    connect(c.save_note_btn, &QPushButton::clicked, this, guarded("notes.save", [this](bool) { _on_save_note(); }));
    connect(c.delete_note_btn, &QPushButton::clicked, this,
            guarded("notes.delete", [this](bool) { _on_delete_note(); }));
    connect(c.reload_notes_btn, &QPushButton::clicked, this,
            guarded("notes.reload", [this](bool) { _on_reload_notes(); }));
    connect(c.note_categories, &QListWidget::currentTextChanged, this,
            guarded("notes.category", [this](const QString& category) { _on_note_category_changed(category); }));
    connect(c.notes_list, &QListWidget::itemClicked, this,
            guarded("notes.selected", [this](QListWidgetItem* item) { _on_note_selected(item); }));
}

// Normalizes the typed symbol for lookup, saving and titles: " aapl " becomes "AAPL", while the
// field keeps what was typed. A blank field gives an empty string, which saving refuses and
// listing answers with a prompt row.
QString NotesPage::_linked_symbol() const {
    return qs(text::upper(text::strip(utf8(_controls.notes_symbol_input->text()))));
}

void NotesPage::_set_mode(const QString& text) { set_plain_text(_controls.note_editor_mode, text); }

// Reads the state the store is in now, so it has to run after store.reload(). With both a file
// kept aside and a read problem the notice has two lines; with neither it is hidden.
void NotesPage::_show_file_notice() {
    const notes::NoteStore& store = *_context.note_store;
    // A new move aside is said once; the text stays for the session, beside any later problem.
    if (store.kept_aside() && store.kept_aside() != _told_kept_aside) {
        // Remembering the path makes the next call skip this block, while a different path later
        // replaces the stored text.
        _told_kept_aside = store.kept_aside();
        _kept_aside_text = qs(presentation::notes_kept_aside_text(store.kept_aside()->string()));
    }
    QString text = _kept_aside_text;
    // Unlike the kept-aside text, this part is rebuilt on each call, so it disappears once the
    // store reports no read problem.
    if (store.read_problem()) {
        if (!text.isEmpty())
            text += QStringLiteral("\n");
        text += qs(presentation::notes_read_problem_text(*store.read_problem()));
    }
    if (_controls.notes_file_notice->text() != text)
        set_plain_text(_controls.notes_file_notice, text);
    _controls.notes_file_notice->setVisible(!text.isEmpty());
}

// Loads a stored note without marking it as edited. It leaves _note_editor_dirty, the title and
// the mode line to the caller.
void NotesPage::_fill_editor(const QString& symbol, const QString& text) {
    _loading_note_editor = true;
    // The destructor lowers the flag on any way out, including an exception. A flag left raised
    // would make _on_note_text_changed ignore all later typing.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_loading_note_editor};
    _controls.notes_symbol_input->setText(symbol);
    _controls.notes_text->setPlainText(text);
}

void NotesPage::on_active_symbol_changed(const QString& symbol) {
    Controls& c = _controls;
    // setText is no user edit: the linked symbol follows without making the editor dirty.
    c.notes_symbol_input->setText(symbol);
    set_plain_text(c.note_editor_title, QStringLiteral("Research note for ") + symbol);
    set_plain_text(c.notes_hero_symbol, symbol + QStringLiteral("  •  Active Symbol"));
    // With unsaved edits the editor text and the list stay as they are, and the mode line reports
    // the situation instead of a question interrupting the symbol change.
    if (_note_editor_dirty) {
        _set_mode(qs(presentation::UNSAVED_EDITS_CONTEXT_TEXT));
        return;
    }
    _on_reload_notes();
}

void NotesPage::show_quote(const presentation::QuoteView& view) {
    set_plain_text(_controls.notes_hero_price,
                   qs(presentation::notes_hero_price_text(view.research_quote,
                                                          view.state == presentation::ViewState::ready)));
    // The Research page's line: sized and coloured as a price, a loading or failure line as small text.
    set_role(_controls.notes_hero_price, "priceDirection", qs(view.price_direction));
}

void NotesPage::show_market_status(const QString& text, const QString& state) {
    set_plain_text(_controls.notes_hero_market, text);
    set_role(_controls.notes_hero_market, "marketState", market_state_role(state));
}

void NotesPage::_on_note_text_changed() {
    if (_loading_note_editor)
        return;
    _note_editor_dirty = true;
    // The selection decides the base line, so the suffix is appended to a fresh text and does not
    // pile up with each keystroke.
    const std::string_view mode = _selected_note_id ? presentation::EDIT_EXISTING_NOTE_TEXT : presentation::NEW_NOTE_TEXT;
    _set_mode(qs(mode) + qs(presentation::UNSAVED_CHANGES_SUFFIX));
}

// Returns true when the caller may replace the editor's content. Without unsaved edits it returns
// at once, so callers that have already cleared the dirty flag raise no second question.
bool NotesPage::_confirm_note_transition() {
    if (!_note_editor_dirty)
        return true;
    const DialogService::Button answer = _context.dialogs->show(DialogService::Message{
        .parent = window(),
        .icon = DialogService::Icon::question,
        .title = qs(presentation::UNSAVED_NOTE_TITLE),
        .text = qs(presentation::UNSAVED_NOTE_QUESTION),
        .buttons = {DialogService::Button::yes, DialogService::Button::no, DialogService::Button::cancel},
        .default_button = DialogService::Button::cancel,
    });
    switch (answer) {
    case DialogService::Button::yes:
        // A failed or refused save returns false, which stops the transition and keeps the text in
        // the editor.
        return _on_save_note();
    case DialogService::Button::no:
        // Dropping the mark is all that happens here; opening or starting a note then replaces the
        // text itself.
        _note_editor_dirty = false;
        return true;
    default:
        // Cancel, or the box closed some other way.
        return false;
    }
}

void NotesPage::_on_new_note() {
    if (!_confirm_note_transition())
        return;
    // Reset after the question, not before: a yes saves the open note, which needs the old id to
    // update it, and saving a new one sets an id that must not stay attached to the blank editor.
    _selected_note_id.reset();
    _loading_note_editor = true;
    _controls.notes_text->clear();
    _loading_note_editor = false;
    _note_editor_dirty = false;
    _set_mode(qs(presentation::NEW_NOTE_TEXT));
    set_plain_text(_controls.note_editor_title,
                   qs(presentation::note_title(_active_note_category, utf8(_linked_symbol()))));
    _controls.notes_list->clearSelection();
    // Clearing the selection leaves the current item in place, so that is removed separately.
    _controls.notes_list->setCurrentItem(nullptr);
}

// Returns true once the note is stored. On each failure the text and any dirty mark remain, so the
// user can try again. The mode line tells the outcome.
bool NotesPage::_on_save_note() {
    notes::NoteStore& store = *_context.note_store;
    const std::string symbol = utf8(_linked_symbol());
    // Text made of whitespace alone strips to nothing and is refused like an empty note.
    const std::string body = text::strip(utf8(_controls.notes_text->toPlainText()));
    if (symbol.empty() || body.empty()) {
        _set_mode(qs(presentation::NOTE_NEEDS_SYMBOL_AND_TEXT));
        return false;
    }
    try {
        if (_selected_note_id) {
            store.update(*_selected_note_id, symbol, body, _active_note_category);
        } else {
            // Keeping the new id turns the next save into an update; without it, saving twice
            // would add two notes.
            _selected_note_id = store.add(symbol, body, _active_note_category).id;
        }
    } catch (const notes::NoteNotFoundError&) {
        // Gone from the store since it was opened: saving again adds it as a new note.
        _selected_note_id.reset();
        _set_mode(qs(presentation::NOTE_VANISHED_TEXT));
        return false;
    } catch (const std::exception& error) {
        // The store changes memory before it writes: what failed to reach the file is dropped
        // again, so a retry stores the note once, not twice.
        const std::optional<std::string> open = _selected_note_id;
        run_guarded("notes.reload_after_failure", [&] { store.reload(); });
        // If the reloaded store no longer has the open note, its id is dropped and the next save
        // adds the text as a new note. A failed add had no id to begin with and stays a new note.
        if (open && !store.get(*open))
            _selected_note_id.reset();
        _set_mode(qs(presentation::note_save_failed_text(safe_message(error))));
        return false;
    }
    _note_editor_dirty = false;
    // The question is skipped because the edits have just been stored, and keeping the selection
    // makes the saved note's row current in the rebuilt list.
    _on_reload_notes(true, true);
    _set_mode(qs(presentation::SAVED_LOCALLY_TEXT));
    return true;
}

void NotesPage::_on_delete_note() {
    if (!_selected_note_id)
        return;
    if (_note_editor_dirty && !_confirm_note_transition())
        return;
    // The question may have run a save, and saving can clear the id, so it is tested again right
    // before it is dereferenced.
    if (!_selected_note_id)
        return;
    notes::NoteStore& store = *_context.note_store;
    try {
        store.remove(*_selected_note_id);
    } catch (const std::exception& error) {
        // Brings memory back in line with the file after the failed removal. The selection and the
        // editor stay, so the deletion can be repeated.
        run_guarded("notes.reload_after_failure", [&] { store.reload(); });
        _set_mode(QStringLiteral("Note could not be deleted: ") + qs(safe_message(error)));
        return;
    }
    _selected_note_id.reset();
    _note_editor_dirty = false;
    _on_reload_notes(false, true);
    // The dirty flag is already down, so this empties the editor without asking.
    _on_new_note();
}

// keep_selection makes the open note's row current again after the rebuild; skip_question is for
// callers that have already asked or settled the unsaved edits. The editor's text is not touched
// here.
void NotesPage::_on_reload_notes(bool keep_selection, bool skip_question) {
    if (!skip_question && !_confirm_note_transition())
        return;
    notes::NoteStore& store = *_context.note_store;
    store.reload();
    _show_file_notice();
    QListWidget* list = _controls.notes_list;
    list->clear();
    const std::string symbol = utf8(_linked_symbol());
    if (symbol.empty()) {
        list->addItem(qs(presentation::ENTER_SYMBOL_FOR_NOTES_TEXT));
        return;
    }
    for (const notes::Note& note : store.list_for(symbol, _active_note_category)) {
        // A missing or empty modification time falls back to the creation time, so a note that was
        // never changed still shows a date.
        const std::string& stamp = note.modified_at && !note.modified_at->empty() ? *note.modified_at : note.created_at;
        const std::string line = presentation::human_note_time(stamp) + "\n" +
                                 presentation::without_trailing_s(note.category) + " · " + note.symbol + "\n" +
                                 presentation::note_preview(note.text);
        auto* item = new QListWidgetItem(qs(line));
        item->setData(NOTE_ID_ROLE, qs(note.id));
        list->addItem(item);
        // Making a row current does not emit itemClicked, so the note is not opened a second time.
        if (keep_selection && _selected_note_id && note.id == *_selected_note_id)
            list->setCurrentItem(item);
    }
    if (list->count() == 0)
        list->addItem(qs(presentation::no_notes_text(_active_note_category, symbol)));
}

void NotesPage::_on_note_category_changed(const QString& category) {
    const std::string next = utf8(category);
    // Qt reports an empty text when no row is current, and choosing the active category again
    // needs no work.
    if (next.empty() || next == _active_note_category)
        return;
    if (!_confirm_note_transition()) {
        // The list shows the category that is still active, not the one that was refused.
        const QList<QListWidgetItem*> active =
            _controls.note_categories->findItems(qs(_active_note_category), Qt::MatchExactly);
        // Putting the old row back is not a new choice, so the list's signals are held while it
        // happens.
        const QSignalBlocker blocker(_controls.note_categories);
        _controls.note_categories->setCurrentItem(active.isEmpty() ? nullptr : active.front());
        return;
    }
    // Assigned after the question, so a yes there saves the note under the category it was edited
    // in. It comes before the reload and the new title because both read it.
    _active_note_category = next;
    _selected_note_id.reset();
    _on_reload_notes(false, true);
    _on_new_note();
}

void NotesPage::_on_note_selected(QListWidgetItem* item) {
    if (!item)
        return;
    const QVariant note_id = item->data(NOTE_ID_ROLE);
    if (!note_id.isValid())
        return;
    // Copied before the question: a yes there saves and rebuilds the list, which deletes the row
    // that item points to.
    const std::string id = utf8(note_id.toString());
    // Clicking the note that is already open leaves its unsaved edits alone and asks nothing.
    if (_selected_note_id && *_selected_note_id == id)
        return;
    if (!_confirm_note_transition())
        return;
    notes::NoteStore& store = *_context.note_store;
    const std::optional<notes::Note> note = store.get(id);
    // The row can be older than the store, for example when a reload during the question dropped
    // the note; the list is then rebuilt and nothing is opened.
    if (!note) {
        _on_reload_notes(false, true);
        return;
    }
    _selected_note_id = note->id;
    _active_note_category = note->category;
    const QList<QListWidgetItem*> matches = _controls.note_categories->findItems(qs(note->category), Qt::MatchExactly);
    // A category that is not among the rows leaves the highlighted row as it was, though the
    // note's own category is still the active one.
    if (!matches.isEmpty()) {
        const QSignalBlocker blocker(_controls.note_categories);
        _controls.note_categories->setCurrentItem(matches.front());
    }
    _fill_editor(qs(note->symbol), qs(note->text));
    _note_editor_dirty = false;
    set_plain_text(_controls.note_editor_title, qs(presentation::note_title(note->category, note->symbol)));
    _set_mode(qs(presentation::EDIT_EXISTING_NOTE_TEXT));
}

} // namespace kelvoro::ui
