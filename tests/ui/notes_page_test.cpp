// The Notes page over the real note store and notes.json: the editor's four states and the
// unsaved-changes question, every action, the active-symbol change, and the two failure cases
// (a note that vanished, a write that failed and was retried).
#include "app/presentation/note_texts.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <fstream>

namespace kelvoro::ui {
namespace {

namespace fs = std::filesystem;
using Button = DialogService::Button;

// Each test drives a real window from the harness and reads the page through its own widgets.
// SetUp can be called again inside a test for a fresh window over the same data directory, so
// notes.json written by one window is what the next one finds.
class NotesPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // On the first call the pointer is null and this does nothing. When a test calls SetUp
        // again, the old window is gone before its successor opens the same data directory.
        window.reset();
        KelvoroWindowOptions options = harness.options();
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        window = harness.build(std::move(options));
        page = &window->notes_page();
    }

    const NotesPage::Controls& c() const { return page->controls(); }
    QString mode() const { return c().note_editor_mode->text(); }
    // setPlainText replaces the whole text and emits textChanged, so the page sees an edit:
    // type("draft") over a saved "first" leaves "draft", not "firstdraft".
    void type(const QString& text) { c().notes_text->setPlainText(text); }
    // Returns the rows in display order. The "no notes yet" message is a row too, so an empty list
    // gives one line here, not zero.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int i = 0; i < c().notes_list->count(); ++i)
            out.push_back(c().notes_list->item(i)->text().toStdString());
        return out;
    }
    // Finds a row by the note id kept under Qt::UserRole, or gives nullptr when the note is not
    // listed. The list owns its items, so look the row up again after anything that may refill the
    // list instead of keeping the pointer.
    QListWidgetItem* line_of(const std::string& id) const {
        for (int i = 0; i < c().notes_list->count(); ++i)
            if (c().notes_list->item(i)->data(Qt::UserRole).toString().toStdString() == id)
                return c().notes_list->item(i);
        return nullptr;
    }
    // The name must match a category exactly, because front() on an empty result is undefined.
    // Moving the current row makes the page run its category change, including the question when
    // the editor is dirty.
    void pick_category(const char* name) {
        c().note_categories->setCurrentItem(
            c().note_categories->findItems(QString::fromUtf8(name), Qt::MatchExactly).front());
    }
    // Counts notes in the store and not rows in the list, since the list shows a message row even
    // when the store is empty.
    std::size_t stored() const { return window->note_store().notes().size(); }

    // Members are destroyed in reverse order, so the window goes before the harness that supplied
    // its options and data directory.
    uitest::WindowHarness harness;
    std::unique_ptr<KelvoroWindow> window;
    // Borrowed from the window: it dangles after window.reset() until SetUp assigns it again.
    NotesPage* page = nullptr;
};

TEST_F(NotesPageTest, StartsAsANewCleanNote) {
    EXPECT_EQ(lines(), (std::vector<std::string>{"No research notes yet for AAPL. Choose New Note to create one."}));
    EXPECT_EQ(mode(), "New Note");
    EXPECT_EQ(c().note_editor_title->text(), "Research note for AAPL");
    EXPECT_EQ(c().note_categories->currentItem()->text(), "Research Notes");
    EXPECT_FALSE(page->editor_dirty());
    // Opening the page writes nothing; the file must not appear before a first save.
    EXPECT_FALSE(fs::exists(harness.data_dir() / "notes.json"));
}

TEST_F(NotesPageTest, QuestionDecidesEveryTransitionOutOfADirtyEditor) {
    // One row of the table: open saves a note first, dirty types over it or into the new note, and
    // the rest is what must follow from the answer to the question. In every row asked equals
    // dirty.
    struct Case {
        const char* name;
        bool open;
        bool dirty;
        Button answer;
        bool asked;
        bool moved; // the category change went on
        // Yes on a new note takes the count from 0 to 1, while Yes on an open note leaves it at 1
        // and changes only the text.
        std::size_t notes_after;
        const char* stored_text; // of the first note, when any
    };
    // Clean rows carry the answer Cancel on purpose: if the page asked there by mistake, the move
    // would be refused and the row would fail on that as well.
    const std::vector<Case> cases{
        {"new clean", false, false, Button::cancel, false, true, 0, nullptr},
        {"new dirty, Yes", false, true, Button::yes, true, true, 1, "draft"},
        {"new dirty, No", false, true, Button::no, true, true, 0, nullptr},
        {"new dirty, Cancel", false, true, Button::cancel, true, false, 0, nullptr},
        {"new dirty, closed", false, true, Button::none, true, false, 0, nullptr},
        {"open clean", true, false, Button::cancel, false, true, 1, "first"},
        {"open dirty, Yes", true, true, Button::yes, true, true, 1, "draft"},
        {"open dirty, No", true, true, Button::no, true, true, 1, "first"},
        {"open dirty, Cancel", true, true, Button::cancel, true, false, 1, "first"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The framework has already run SetUp once; running it per row gives each one a new
        // window, and the removal at the end of the loop gives it an empty store.
        SetUp();
        if (item.open) {
            type(QStringLiteral("first"));
            // Saving leaves the note open in the editor, which is how an "open" row gets its
            // selected id.
            ASSERT_TRUE(page->_on_save_note());
        }
        if (item.dirty)
            type(QStringLiteral("draft"));
        EXPECT_EQ(page->editor_dirty(), item.dirty);
        EXPECT_EQ(page->selected_note_id().has_value(), item.open);
        // The harness outlives each window, so its dialog record still holds earlier questions.
        // Clearing it makes the size below count only what the category change asks.
        harness.dialogs->shown.clear();
        harness.dialogs->answer = item.answer;
        pick_category("Trade Journal");
        EXPECT_EQ(harness.dialogs->shown.size(), item.asked ? 1u : 0u);
        if (item.asked) {
            EXPECT_EQ(harness.dialogs->shown[0].title, "Unsaved Note Changes");
            EXPECT_EQ(harness.dialogs->shown[0].default_button, Button::cancel);
            EXPECT_EQ(harness.dialogs->shown[0].buttons, (std::vector<Button>{Button::yes, Button::no, Button::cancel}));
        }
        EXPECT_EQ(page->active_note_category(), item.moved ? "Trade Journal" : "Research Notes");
        // The selection has already moved when the question appears, so after Cancel the page must
        // set the list back to the old category. This catches a list and a page that disagree.
        EXPECT_EQ(c().note_categories->currentItem()->text().toStdString(), page->active_note_category());
        if (item.moved) {
            // Every move ends in an empty new note, even after Yes: the saved draft is in the
            // store but is not kept open under the new category.
            EXPECT_FALSE(page->editor_dirty());
            EXPECT_FALSE(page->selected_note_id());
            EXPECT_TRUE(c().notes_text->toPlainText().isEmpty());
            EXPECT_EQ(mode(), "New Note");
            EXPECT_EQ(c().note_editor_title->text(), "Trade Journal Entry for AAPL");
        } else {
            EXPECT_TRUE(page->editor_dirty());
            EXPECT_EQ(c().notes_text->toPlainText(), "draft") << "Cancel keeps the text";
        }
        EXPECT_EQ(stored(), item.notes_after);
        // A null text marks the rows that expect no stored note, where front() must not be called.
        if (item.stored_text) {
            EXPECT_EQ(window->note_store().notes().front().text, item.stored_text);
        }
        // The window is closed before its file is deleted, so the next SetUp starts from a
        // directory without notes.json.
        window.reset();
        fs::remove(harness.data_dir() / "notes.json");
    }
}

TEST_F(NotesPageTest, TypingMarksTheModeAndSavingListsTheNoteFirst) {
    type(QStringLiteral("older"));
    EXPECT_EQ(mode(), "New Note • Unsaved changes");
    ASSERT_TRUE(page->_on_save_note());
    // Without this step the first note would stay open and the second save would overwrite it,
    // leaving one note instead of two. The editor is clean here, so no question comes up.
    page->_on_new_note();
    type(QStringLiteral("newest thesis"));
    ASSERT_TRUE(page->_on_save_note());
    EXPECT_EQ(mode(), "Edit Existing Note • Saved locally");
    ASSERT_EQ(lines().size(), 2u);
    // The search text begins with a newline because the row has something before it, which is left
    // unchecked. Finding "newest thesis" in row 0 shows that the later note is listed first.
    EXPECT_NE(lines()[0].find("\nResearch Note · AAPL\nnewest thesis"), std::string::npos) << lines()[0];
    EXPECT_EQ(c().notes_list->currentItem(), line_of(*page->selected_note_id()));
    type(QStringLiteral("newest thesis, revised"));
    EXPECT_EQ(mode(), "Edit Existing Note • Unsaved changes");
    ASSERT_TRUE(page->_on_save_note());
    EXPECT_EQ(stored(), 2u) << "saved again in place";
    EXPECT_NE(lines()[0].find("revised"), std::string::npos);
}

TEST_F(NotesPageTest, SaveNeedsASymbolAndText) {
    // The two conditions are tested one at a time: first blanks as the symbol with good text, then
    // a good symbol with text made only of whitespace. Blanks count as empty in both fields.
    c().notes_symbol_input->setText(QStringLiteral("  "));
    type(QStringLiteral("text"));
    EXPECT_FALSE(page->_on_save_note());
    EXPECT_EQ(mode(), "Enter a linked symbol and note text before saving");
    c().notes_symbol_input->setText(QStringLiteral("aapl"));
    type(QStringLiteral("   \n "));
    EXPECT_FALSE(page->_on_save_note());
    EXPECT_EQ(stored(), 0u);
}

TEST_F(NotesPageTest, DeleteNeedsAnOpenNoteAndReturnsToANewOne) {
    // No note is open yet, so this click must change nothing.
    c().delete_note_btn->click();
    EXPECT_EQ(stored(), 0u);
    type(QStringLiteral("to delete"));
    ASSERT_TRUE(page->_on_save_note());
    harness.dialogs->shown.clear();
    c().delete_note_btn->click();
    EXPECT_TRUE(harness.dialogs->shown.empty()) << "a clean open note is deleted without a question";
    EXPECT_EQ(stored(), 0u);
    EXPECT_FALSE(page->selected_note_id());
    EXPECT_EQ(mode(), "New Note");
    EXPECT_TRUE(c().notes_text->toPlainText().isEmpty());
}

TEST_F(NotesPageTest, OpeningATradeJournalNoteMakesItsCategoryCurrent) {
    // Added straight to the store, so the note has never been in the editor and its text can only
    // get there by being opened from the list.
    const notes::Note note = window->note_store().add("MSFT", "bought the dip", "Trade Journal");
    c().notes_symbol_input->setText(QStringLiteral("MSFT"));
    pick_category("Trade Journal");
    ASSERT_NE(line_of(note.id), nullptr);
    pick_category("Research Notes");
    page->_on_reload_notes();
    c().notes_symbol_input->setText(QStringLiteral("MSFT"));
    pick_category("Trade Journal");
    // The row is looked up afresh, because the reload and category changes since the first lookup
    // may have replaced the items.
    page->_on_note_selected(line_of(note.id));
    EXPECT_EQ(page->selected_note_id(), note.id);
    EXPECT_EQ(c().note_categories->currentItem()->text(), "Trade Journal");
    EXPECT_EQ(c().note_editor_title->text(), "Trade Journal Entry for MSFT");
    EXPECT_EQ(mode(), "Edit Existing Note");
    EXPECT_EQ(c().notes_text->toPlainText(), "bought the dip");
    EXPECT_FALSE(page->editor_dirty()) << "a fill by the page is no edit";
}

TEST_F(NotesPageTest, SymbolChangeWhileDirtyKeepsListAndTextAndSaveUsesTheNewSymbol) {
    type(QStringLiteral("keep me"));
    // Taken while AAPL is active. The dirty editor holds the list back, so it must still show
    // these same rows after the symbol field says NVDA.
    const auto before = lines();
    window->set_active_symbol(QStringLiteral("NVDA"), "test");
    EXPECT_EQ(c().notes_symbol_input->text(), "NVDA");
    EXPECT_EQ(c().note_editor_title->text(), "Research note for NVDA");
    EXPECT_EQ(c().notes_hero_symbol->text(), "NVDA  •  Active Symbol");
    EXPECT_EQ(mode(), "Unsaved edits — save or discard before changing note context");
    EXPECT_EQ(lines(), before);
    EXPECT_EQ(c().notes_text->toPlainText(), "keep me");
    EXPECT_TRUE(harness.dialogs->shown.empty()) << "the symbol change never asks";
    // The note is stored under the symbol in the field at the time of saving, not the one that was
    // active when typing began.
    ASSERT_TRUE(page->_on_save_note());
    EXPECT_EQ(window->note_store().notes().front().symbol, "NVDA");

    // The save left the editor clean, so this second change reaches the list, unlike the one to
    // NVDA.
    window->set_active_symbol(QStringLiteral("AMD"), "test");
    EXPECT_EQ(lines(), (std::vector<std::string>{"No research notes yet for AMD. Choose New Note to create one."}))
        << "a clean editor reloads";
}

TEST_F(NotesPageTest, ReloadWithNoKeepsTheTextButCountsItClean) {
    type(QStringLiteral("unsaved"));
    harness.dialogs->answer = Button::no;
    c().reload_notes_btn->click();
    EXPECT_EQ(harness.dialogs->shown.size(), 1u);
    EXPECT_EQ(c().notes_text->toPlainText(), "unsaved");
    // Answering No gives up the claim to be unsaved but not the text, so only further typing makes
    // the editor dirty again.
    EXPECT_FALSE(page->editor_dirty());
}

TEST_F(NotesPageTest, ANoteThatVanishedIsSavedAgainAsANewNote) {
    type(QStringLiteral("first"));
    ASSERT_TRUE(page->_on_save_note());
    type(QStringLiteral("edited"));
    // Removed from the file behind the page's back; Reload with No reads the file again.
    {
        // The inner block closes the stream, and so flushes it, before the reload reads the file.
        std::ofstream out(harness.data_dir() / "notes.json", std::ios::trunc);
        out << R"({"notes": []})";
    }
    harness.dialogs->answer = Button::no;
    c().reload_notes_btn->click();
    // The reload counted the text as clean; typing again makes it dirty while the page still holds
    // the id of the removed note.
    type(QStringLiteral("edited again"));
    // The first save looks for the old id, finds no such note and fails, dropping the id but
    // keeping the text dirty. The second save then has no id and adds a new note.
    EXPECT_FALSE(page->_on_save_note());
    EXPECT_EQ(mode(), "Note no longer exists — Save stores it as a new note");
    EXPECT_FALSE(page->selected_note_id());
    EXPECT_TRUE(page->editor_dirty());
    ASSERT_TRUE(page->_on_save_note());
    ASSERT_EQ(stored(), 1u);
    EXPECT_EQ(window->note_store().notes().front().text, "edited again");
}

TEST_F(NotesPageTest, AFailedWriteRetriedStoresTheNoteOnce) {
    const fs::path target = harness.data_dir() / "notes.json";
    // A directory with an entry inside now sits where the file belongs, so the write cannot put a
    // file in its place.
    fs::create_directories(target / "blocker");
    type(QStringLiteral("important"));
    EXPECT_FALSE(page->_on_save_note());
    EXPECT_TRUE(mode().startsWith("Note could not be saved: ")) << mode().toStdString();
    EXPECT_TRUE(page->editor_dirty());
    EXPECT_FALSE(page->selected_note_id());
    EXPECT_EQ(stored(), 0u) << "the failed change does not stay in memory";
    // remove_all is needed because a plain remove fails on a directory that is not empty.
    fs::remove_all(target);
    ASSERT_TRUE(page->_on_save_note());
    EXPECT_EQ(stored(), 1u);
    // Reading the file again shows that the retry wrote the note once on disk too, not just in
    // memory.
    window->note_store().reload();
    EXPECT_EQ(window->note_store().notes().size(), 1u);
}

TEST_F(NotesPageTest, PageBuiltLateShowsTheActiveSymbol) {
    // SetUp has already built the page, so a new window is needed in which the symbol changes
    // before its page is asked for.
    window.reset();
    KelvoroWindowOptions options = harness.options();
    options.auto_refresh = false;
    options.build_pages_when_idle = false;
    window = harness.build(std::move(options));
    window->set_active_symbol(QStringLiteral("TSLA"), "test");
    // Asked for only after the change to TSLA, so the page has to take up the current symbol when
    // it is built instead of hearing of the change.
    NotesPage& late = window->notes_page();
    EXPECT_EQ(late.controls().notes_symbol_input->text(), "TSLA");
    EXPECT_EQ(late.controls().notes_hero_symbol->text(), "TSLA  •  Active Symbol");
    EXPECT_FALSE(late.controls().notes_hero_market->text().isEmpty());
}

TEST_F(NotesPageTest, AFileInGoodOrderShowsNoFileNotice) {
    // isHidden reports the widget's own state, so the result does not depend on whether the window
    // itself is on screen.
    EXPECT_TRUE(c().notes_file_notice->isHidden());
    EXPECT_TRUE(c().notes_file_notice->text().isEmpty());
}

// What the page says about a notes.json it cannot use, and that the user's notes survive it.
TEST_F(NotesPageTest, ADamagedOrLinkedFileIsSaidOnThePageAndNoNoteIsLost) {
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case& kase : {Case{"truncated", false}, Case{"a link", true}}) {
        SCOPED_TRACE(kase.name);
        // The file is exchanged while no window is open; the SetUp below then meets it as a new
        // start would.
        window.reset();
        const fs::path file = harness.data_dir() / "notes.json";
        const fs::path outside = harness.data_dir() / "outside.json";
        // Clears what the previous pass saved. For a link this removes the link itself and not its
        // target.
        fs::remove_all(file);
        // The text stops before the closing "]}". The truncated case writes it as it is; the link
        // case adds the ending, so its target is valid JSON and only the link can be the reason
        // for the notice.
        const std::string earlier = "{\"notes\": [{\"id\": \"a\", \"symbol\": \"AAPL\", \"text\": \"years of work\"}";
        if (kase.link) {
            std::ofstream(outside, std::ios::binary) << earlier << "]}";
            fs::create_symlink(outside, file);
        } else {
            std::ofstream(file, std::ios::binary) << earlier;
        }
        SetUp();
        const QString notice = c().notes_file_notice->text();
        EXPECT_FALSE(c().notes_file_notice->isHidden());
        if (kase.link) {
            EXPECT_TRUE(notice.contains("is a link")) << notice.toStdString();
            type("new note");
            EXPECT_FALSE(page->_on_save_note());
            EXPECT_TRUE(mode().startsWith("Note could not be saved: ")) << mode().toStdString();
            EXPECT_TRUE(mode().contains("is a link")) << mode().toStdString();
            // The refused save must neither replace the link with a plain file nor touch the
            // target, which is compared byte for byte below.
            EXPECT_TRUE(fs::is_symlink(file));
            std::ifstream in(outside, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier + "]}");
        } else {
            // Stops the test here if no copy was kept, since the next line dereferences the
            // optional path.
            ASSERT_TRUE(window->note_store().kept_aside());
            const fs::path kept = *window->note_store().kept_aside();
            EXPECT_TRUE(notice.contains(QString::fromStdString(kept.string()))) << notice.toStdString();
            type("new note");
            EXPECT_TRUE(page->_on_save_note());
            std::ifstream in(kept, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
            // Only the new note is counted: the damaged content was not read into the store but
            // stays unchanged in the kept file.
            EXPECT_EQ(stored(), 1u);
        }
        // In the truncated case this file was never made; remove then just returns false.
        fs::remove(outside);
    }
}

} // namespace
} // namespace kelvoro::ui
