// The Watchlists page over the real window and a real WatchlistStore: the editor, the list of
// lists and its table, the Market page's related list and "+ Watchlist" mark, the live
// subscriptions, and what the page shows when watchlists.json cannot be written.
#include "app/core/decimal.h"
#include "app/ui/guarded.h"
#include "support/fake_clock.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kelvoro::ui {
namespace {

// Name, volume, both prices and the time are set here, but no change figure, so what the table
// shows as the change has to be derived from last and previous close. The prices come in as text
// because their decimals matter: "187.440" is expected on screen with its trailing zero.
models::QuoteSnapshot quote_of(const std::string& symbol, std::string_view last, std::string_view previous) {
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = symbol;
    quote.instrument.name = symbol + " Corp";
    quote.last = core::Decimal::from_text(last);
    quote.previous_close = core::Decimal::from_text(previous);
    quote.volume = 1234567;
    quote.timestamp = fakes::DEFAULT_FAKE_UTC;
    quote.delay_label = models::DataDelay::delayed;
    return quote;
}

QStringList lines_of(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// Drives the page through its own widgets and then checks the widgets, the store and the file. The
// id field carries state between calls: save() leaves the id in it, and add() and remove() act on
// the list it names. A test that wants another list must set the field first.
class WatchlistsPageTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    // Also called in the middle of a test to stand for a new run. The old window is destroyed
    // first, and the new one reads the same data directory because the harness stays.
    void build() {
        window.reset();
        auto options = harness.options();
        options.auto_refresh = false;
        // With idle building off, a page comes into being only when something asks for it, so the
        // tests control when that happens.
        options.build_pages_when_idle = false;
        options.clocks = WindowClocks{&utc, &monotonic};
        window = harness.build(std::move(options));
    }

    // Asking for the page builds it if needed. c() goes through here on each call, so after
    // build() it reaches the controls of the new window.
    WatchlistsPage& page() { return window->watchlists_page(); }
    const WatchlistsPage::Controls& c() { return page().controls(); }
    const MarketPage::Controls& market() { return window->market_page().controls(); }
    std::filesystem::path file() const { return harness.data_dir() / "watchlists.json"; }

    // Both fields are overwritten, so leaving out the title saves an empty one, for which the
    // store uses the id.
    void save(const QString& id, const QString& title = {}) {
        c().watchlist_id_input->setText(id);
        c().watchlist_title_input->setText(title);
        c().save_button->click();
    }
    void add(const QString& symbol) {
        c().watchlist_symbol_input->setText(symbol);
        c().add_symbol_button->click();
    }
    void remove(const QString& symbol) {
        c().watchlist_symbol_input->setText(symbol);
        c().remove_symbol_button->click();
    }
    // Each table row as "SYMBOL Price Change Volume Status Alerts".
    QStringList table() {
        QStringList rows;
        const QTableWidget* t = c().watchlist_symbol_table;
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            // Every cell must hold an item, since item() gives null for a cell that was never set.
            // A row reads like "MSFT|N/A|N/A|N/A|Watched|N/A".
            for (int column = 0; column < t->columnCount(); ++column)
                cells << t->item(r, column)->text();
            rows << cells.join(QStringLiteral("|"));
        }
        return rows;
    }
    // Compares the id stored with the line, not its text: the text joins its parts with " | " and
    // an id may itself contain a bar. Gives null when no line has the id.
    QListWidgetItem* line_of(const QString& id) {
        for (int i = 0; i < c().watchlist_widget->count(); ++i)
            if (c().watchlist_widget->item(i)->data(WatchlistsPage::WATCHLIST_ID_ROLE).toString() == id)
                return c().watchlist_widget->item(i);
        return nullptr;
    }

    uitest::WindowHarness harness;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    // Declared last so that it is destroyed first: it was given pointers to the two clocks above,
    // and they have to outlive it.
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(WatchlistsPageTest, FirstStartShowsNoListsAndWritesNoFile) {
    EXPECT_EQ(lines_of(c().watchlist_widget), QStringList{QStringLiteral("No watchlists yet. Create one to get started.")});
    EXPECT_EQ(c().watchlist_symbol_table->rowCount(), 0);
    EXPECT_EQ(c().watchlist_symbol_table->columnCount(), 6);
    EXPECT_EQ(c().watchlist_id_input->placeholderText(), QStringLiteral("watchlist-id"));
    EXPECT_EQ(lines_of(market().market_related_list),
              QStringList{QStringLiteral("Add symbols to a watchlist for related context.")});
    EXPECT_EQ(c().watchlist_detail_metrics->text(),
              QStringLiteral("Day range N/A\n52-week range N/A\nVolume N/A\nMarket cap N/A"));
    EXPECT_EQ(lines_of(c().watchlist_context_list),
              QStringList{QStringLiteral("No current context for the Active Symbol.")});
    // Building the window and the page only reads; the file must not appear until something is
    // saved.
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Selecting the placeholder line does nothing.
    c().watchlist_widget->setCurrentRow(0);
    EXPECT_TRUE(c().watchlist_id_input->text().isEmpty());
}

TEST_F(WatchlistsPageTest, NewSaveCreatesThenRenamesInPlace) {
    // An empty id is ignored: no file is written, and the check for boxes further down covers this
    // click too.
    save(QString());
    EXPECT_FALSE(std::filesystem::exists(file()));

    save(QStringLiteral("tech"));
    save(QStringLiteral("funds"), QStringLiteral("Funds"));
    ASSERT_EQ(window->watchlist_store().list().size(), 2u);
    EXPECT_EQ(window->watchlist_store().list()[0].title, "tech"); // an empty title is the id
    // The id field still says "funds" after the last save; without this line MSFT would go into
    // that list.
    c().watchlist_id_input->setText(QStringLiteral("tech"));
    add(QStringLiteral("msft"));
    // A successful add empties the symbol field, while a refused or unsaved one leaves the text
    // there.
    EXPECT_TRUE(c().watchlist_symbol_input->text().isEmpty());

    // Saving an id that exists changes only its title. The list keeps its symbol and its place, so
    // "tech" still comes before "funds", whose line ends in a bar because it has no symbols.
    save(QStringLiteral("tech"), QStringLiteral("Technology"));
    EXPECT_EQ(lines_of(c().watchlist_widget),
              (QStringList{QStringLiteral("tech | Technology | MSFT"), QStringLiteral("funds | Funds | ")}));
    EXPECT_TRUE(harness.dialogs->shown.empty());
    EXPECT_EQ(c().watchlist_id_input->text(), QStringLiteral("tech"));
    // The live subscriptions and the catalyst context follow every change.
    EXPECT_EQ(window->runtime()->catalysts().watchlist().count("MSFT"), 1u);
}

// The list "a" is a decoy. Cutting the line "a|b | Piped | NVDA, TSLA" at its first bar would give
// "a" and fill in the wrong title and symbols.
TEST_F(WatchlistsPageTest, SelectingALineFillsTheFieldsFromItsIdEvenWithABar) {
    save(QStringLiteral("a"), QStringLiteral("Plain"));
    add(QStringLiteral("AAPL"));
    save(QStringLiteral("a|b"), QStringLiteral("Piped"));
    add(QStringLiteral("NVDA"));
    add(QStringLiteral("TSLA"));

    c().watchlist_widget->setCurrentItem(line_of(QStringLiteral("a|b")));
    EXPECT_EQ(c().watchlist_id_input->text(), QStringLiteral("a|b"));
    EXPECT_EQ(c().watchlist_title_input->text(), QStringLiteral("Piped"));
    // The symbols are in the table, not joined into the symbol field.
    EXPECT_TRUE(c().watchlist_symbol_input->text().isEmpty());
    // Both rows say Watched because the active symbol at the start is AAPL, and N/A because no
    // quote has been applied.
    EXPECT_EQ(table(), (QStringList{QStringLiteral("NVDA|N/A|N/A|N/A|Watched|N/A"),
                                    QStringLiteral("TSLA|N/A|N/A|N/A|Watched|N/A")}));

    // Add Symbol right after the selection adds nothing.
    c().add_symbol_button->click();
    EXPECT_EQ(window->watchlist_store().list()[1].symbols, (std::vector<std::string>{"NVDA", "TSLA"}));
    EXPECT_TRUE(harness.dialogs->shown.empty());
}

// Typed symbols follow the symbol rules: one or several separated by commas or blanks are each
// added; an entry holding anything else stores nothing and says why.
TEST_F(WatchlistsPageTest, AddSymbolTakesEachSymbolOfTheEntryAndRefusesAnythingElse) {
    const struct Case {
        const char* name;
        const char* typed;
        // What the store must hold: the symbols in typed order, upper-cased and without repeats.
        // One bad part refuses the whole entry, so "MSFT; NVDA" stores nothing, not even NVDA.
        std::vector<std::string> stored;
        // The box lists each bad part. The long one in the table has 26 letters and 10 digits, 36
        // characters against a limit of 32. An entry of separators alone also stores nothing, but
        // without a box.
        const char* refusal; // nullptr: no box
    } cases[] = {
        {"one, trimmed and upper-cased", "  msft ", {"MSFT"}, nullptr},
        {"the joined list of a selection", "MSFT, NVDA, BRK.B", {"MSFT", "NVDA", "BRK.B"}, nullptr},
        {"blanks and commas, repeats once", "aapl  nvda,,aapl\tbrk.b", {"AAPL", "NVDA", "BRK.B"}, nullptr},
        {"every allowed character", "^GSPC BTC/USD BF-B $TICK", {"^GSPC", "BTC/USD", "BF-B", "$TICK"}, nullptr},
        {"a semicolon", "MSFT; NVDA", {},
         "Not a symbol: MSFT;. A symbol has 1 to 32 letters, digits or the characters $ - . / ^; separate several "
         "symbols with commas or blanks."},
        {"quotes and too long", "\"AAPL\" ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", {},
         "Not a symbol: \"AAPL\", ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789. A symbol has 1 to 32 letters, digits or the "
         "characters $ - . / ^; separate several symbols with commas or blanks."},
        {"only separators", " , ,", {}, nullptr},
    };
    // The name has an underscore because a plain c would hide the fixture's c(), which the loop
    // body calls.
    for (const Case& c_ : cases) {
        SCOPED_TRACE(c_.name);
        // The file goes before the rebuild; otherwise the new window would load "tech" with the
        // symbols of the previous case.
        std::filesystem::remove(file());
        build();
        save(QStringLiteral("tech"), QStringLiteral("Tech"));
        add(QString::fromUtf8(c_.typed));
        EXPECT_EQ(window->watchlist_store().list()[0].symbols, c_.stored);
        if (c_.refusal) {
            // An assertion, because the next lines index the first message. A failure here ends
            // the whole test, so the remaining cases do not run.
            ASSERT_EQ(harness.dialogs->shown.size(), 1u);
            EXPECT_EQ(harness.dialogs->shown[0].title, QStringLiteral("Watchlist"));
            EXPECT_EQ(harness.dialogs->shown[0].text, QString::fromUtf8(c_.refusal));
            // The text stays for mending.
            EXPECT_EQ(c().watchlist_symbol_input->text(), QString::fromUtf8(c_.typed));
        } else {
            EXPECT_TRUE(harness.dialogs->shown.empty());
        }
        // The messages belong to the harness and survive build(), so they would be counted again
        // in the next case.
        harness.dialogs->shown.clear();
    }
}

// Remove Symbol takes an entry the same way, and a row stored whole by an earlier version
// ("MSFT, NVDA, BRK.B") goes by its own text.
TEST_F(WatchlistsPageTest, RemoveSymbolTakesEachSymbolAndAnOldJunkRowByItsText) {
    // An output stream does not create folders, and nothing has been saved yet that would have
    // made this one.
    std::filesystem::create_directories(file().parent_path());
    {
        // The enclosing block closes the stream, so the bytes are in the file before build() reads
        // it.
        std::ofstream out(file(), std::ios::binary);
        out << R"({"watchlists": [{"id": "tech", "title": "Tech", "symbols": ["MSFT, NVDA, BRK.B", "AAPL", "NVDA", "IBM"]}]})";
    }
    // The window made by SetUp started without this file; a new one has to load it.
    build();
    c().watchlist_id_input->setText(QStringLiteral("tech"));
    // The whole entry is matched against the rows before it is split, ignoring case. Only the
    // joined row goes; had the entry been split first, the separate "NVDA" row would have gone
    // too.
    remove(QStringLiteral("msft, nvda, brk.b"));
    EXPECT_EQ(window->watchlist_store().list()[0].symbols, (std::vector<std::string>{"AAPL", "NVDA", "IBM"}));
    // No row has this text as a whole, so it is split at the blank and both AAPL and IBM are
    // removed.
    remove(QStringLiteral("aapl ibm"));
    EXPECT_EQ(window->watchlist_store().list()[0].symbols, (std::vector<std::string>{"NVDA"}));
    // The semicolon makes the entry invalid, so NVDA stays. The single box counted below also
    // shows that the two earlier removals were silent.
    remove(QStringLiteral("NVDA;"));
    EXPECT_EQ(window->watchlist_store().list()[0].symbols, (std::vector<std::string>{"NVDA"}));
    ASSERT_EQ(harness.dialogs->shown.size(), 1u);
    EXPECT_EQ(harness.dialogs->shown[0].title, QStringLiteral("Watchlist"));
}

TEST_F(WatchlistsPageTest, DeletingTheSelectedListShowsTheFirstOne) {
    save(QStringLiteral("first"));
    add(QStringLiteral("AAPL"));
    save(QStringLiteral("second"));
    add(QStringLiteral("MSFT"));
    c().delete_button->click();
    // The id field keeps the deleted id while the table already shows the remaining list. That is
    // what lets the second click ask for an id that is no longer stored.
    EXPECT_EQ(c().watchlist_id_input->text(), QStringLiteral("second"));
    // The row says Active because AAPL is the active symbol from the start.
    EXPECT_EQ(table(), QStringList{QStringLiteral("AAPL|N/A|N/A|N/A|Active|N/A")});
    EXPECT_EQ(c().watchlist_symbol_table->selectionModel()->selectedRows().size(), 1);
    // Deleting an id that is not stored is silent and redraws.
    c().delete_button->click();
    EXPECT_TRUE(harness.dialogs->shown.empty());
}

TEST_F(WatchlistsPageTest, TheTableShowsTheCurrentQuoteAndTheRelatedListAtMostEight) {
    save(QStringLiteral("big"));
    // Ten symbols, so that nine are left after the removal below, still more than the eight the
    // related list may show. AAPL comes first because it is the active symbol and gets the quote.
    for (const char* symbol : {"AAPL", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9"})
        add(QString::fromLatin1(symbol));
    window->_apply_quote_success(quote_of("AAPL", "187.440", "185.12"));
    // Painting a quote leaves the table as the last refresh made it.
    EXPECT_EQ(table().front(), QStringLiteral("AAPL|N/A|N/A|N/A|Active|N/A"));
    // Any change to the list refreshes the table, and only then does the quote applied above
    // appear in its row.
    remove(QStringLiteral("S9"));
    // The change is 187.440 - 185.12 = 2.32, and 2.32 / 185.12 is 0.01253, shown as +1.25%. The
    // price keeps its three decimals.
    EXPECT_EQ(table().front(), QStringLiteral("AAPL|187.440|+2.32 (+1.25%)|1,234,567|Active|N/A"));
    EXPECT_EQ(market().market_related_list->count(), 8);
    EXPECT_EQ(market().market_related_list->item(0)->text(),
              QStringLiteral("AAPL  \u2022  watched  \u2022  click ticker for live context"));
    EXPECT_EQ(c().watchlist_detail_symbol->text(), QStringLiteral("AAPL"));
    // Two spaces follow each label here, but only one in the text shown at first start, so the two
    // strings cannot be shared.
    EXPECT_EQ(c().watchlist_detail_metrics->text(),
              QStringLiteral("Day range  N/A\n52-week range  N/A\nVolume  1,234,567\nMarket cap  N/A"));
}

TEST_F(WatchlistsPageTest, AddToWatchlistCreatesTheDefaultListAndSavesTheSelection) {
    QPushButton* button = market().market_watchlist_button;
    button->click();
    ASSERT_EQ(window->watchlist_store().list().size(), 1u);
    const watchlists::WatchlistRecord& list = window->watchlist_store().list()[0];
    EXPECT_EQ(list.id, "my-watchlist");
    EXPECT_EQ(list.title, "My Watchlist");
    // The symbol comes from the active symbol, which is AAPL at the start; nothing was typed.
    EXPECT_EQ(list.symbols, std::vector<std::string>{"AAPL"});
    EXPECT_EQ(harness.saved_settings()->selected_watchlist, "my-watchlist");
    EXPECT_EQ(button->text(), QStringLiteral("\u2713 Watchlisted"));
    EXPECT_EQ(button->toolTip(), plain_tooltip(QStringLiteral("Added AAPL to My Watchlist")));
    EXPECT_TRUE(page().controls().watchlist_id_input->text().isEmpty()); // the field is not changed

    // A second click finds the symbol there and writes nothing.
    std::filesystem::remove(file());
    button->click();
    EXPECT_EQ(button->toolTip(), plain_tooltip(QStringLiteral("AAPL is already in My Watchlist")));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// The button on the Market page and the Status column have to change both when only the active
// symbol moves and when only the list does.
TEST_F(WatchlistsPageTest, MarksFollowTheActiveSymbolAndEveryListChange) {
    market().market_watchlist_button->click(); // AAPL into my-watchlist
    QPushButton* button = market().market_watchlist_button;

    window->set_active_symbol(QStringLiteral("MSFT"), "watchlist");
    EXPECT_EQ(button->text(), QStringLiteral("+ Watchlist"));
    EXPECT_EQ(button->toolTip(), plain_tooltip(QStringLiteral("Add MSFT to My Watchlist")));
    // The list itself is unchanged; its row turns from Active to Watched because MSFT is active
    // now.
    EXPECT_EQ(table(), QStringList{QStringLiteral("AAPL|N/A|N/A|N/A|Watched|N/A")});
    EXPECT_EQ(c().watchlist_detail_symbol->text(), QStringLiteral("MSFT"));

    window->set_active_symbol(QStringLiteral("AAPL"), "watchlist");
    EXPECT_EQ(button->text(), QStringLiteral("\u2713 Watchlisted"));
    // The "Added" wording belongs to the click that added the symbol. Coming back to AAPL gives
    // the standing text instead.
    EXPECT_EQ(button->toolTip(), plain_tooltip(QStringLiteral("AAPL is already in My Watchlist")));
    EXPECT_EQ(table(), QStringList{QStringLiteral("AAPL|N/A|N/A|N/A|Active|N/A")});

    // Adding through the Market page leaves the id field empty, so the list has to be named before
    // remove() can act on it.
    c().watchlist_id_input->setText(QStringLiteral("my-watchlist"));
    remove(QStringLiteral("AAPL"));
    EXPECT_EQ(button->text(), QStringLiteral("+ Watchlist"));
    EXPECT_TRUE(table().isEmpty());
}

TEST_F(WatchlistsPageTest, ActivationsMakeTheFirstOrTheRowSymbolActive) {
    save(QStringLiteral("l"));
    add(QStringLiteral("NVDA"));
    // The page refuses such a symbol; a file written by hand (or by an earlier version) can hold one.
    window->watchlist_store().add_symbol("l", "bad symbol!");
    // The symbol went straight into the store, past the page's own handlers, so the page must be
    // redrawn before row 1 exists.
    page()._refresh_watchlists_widget();
    // Activating a list makes its first symbol active, here moving from AAPL to NVDA.
    page()._on_watchlist_activate(line_of(QStringLiteral("l")));
    EXPECT_EQ(window->current_symbol(), "NVDA");
    // Row 1 is the second symbol, "bad symbol!". Column 3 is the Volume cell, so the symbol has to
    // be found from the row and not from the cell activated. The refusal leaves NVDA active and
    // shows no box.
    page()._on_watchlist_symbol_activate(1, 3); // a symbol the active-symbol rules refuse
    EXPECT_EQ(window->current_symbol(), "NVDA");
    EXPECT_TRUE(harness.dialogs->shown.empty());
}

TEST_F(WatchlistsPageTest, AFailedWriteIsShownAndTheScreenFollowsTheStore) {
    save(QStringLiteral("core"), QStringLiteral("Core"));
    // A folder where the file goes: the rename over it fails (also for root).
    std::filesystem::remove(file());
    // The saved file had to be removed first, since a folder cannot be created under a name that a
    // file holds.
    std::filesystem::create_directory(file());

    add(QStringLiteral("MSFT"));
    ASSERT_EQ(harness.dialogs->shown.size(), 1u);
    // Refers into the list of messages, so it is read before the next click adds another one.
    const DialogService::Message& box = harness.dialogs->shown[0];
    EXPECT_EQ(box.title, QStringLiteral("Watchlist"));
    EXPECT_EQ(box.icon, DialogService::Icon::warning);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("The watchlists could not be saved (Could not write the file")))
        << box.text.toStdString();
    // The message gives the reason but must not show the path of the data directory.
    EXPECT_FALSE(box.text.contains(QString::fromStdString(harness.data_dir().string())));
    // The store kept the symbol in memory; the page says what the store holds.
    EXPECT_EQ(window->watchlist_store().list()[0].symbols, std::vector<std::string>{"MSFT"});
    EXPECT_EQ(lines_of(c().watchlist_widget), QStringList{QStringLiteral("core | Core | MSFT")});
    // After a failed write the typed text stays in the field, although the symbol is already in
    // the list in memory.
    EXPECT_EQ(c().watchlist_symbol_input->text(), QStringLiteral("MSFT"));
    EXPECT_EQ(window->runtime()->catalysts().watchlist().count("MSFT"), 1u);

    // AAPL joins "core", the list in use, instead of a new default list. The write fails again,
    // which gives the second box, and memory again keeps the symbol.
    market().market_watchlist_button->click();
    EXPECT_EQ(harness.dialogs->shown.size(), 2u);
    EXPECT_EQ(lines_of(c().watchlist_widget), QStringList{QStringLiteral("core | Core | MSFT, AAPL")});

    // Not-found refusals stay silent.
    c().watchlist_id_input->setText(QStringLiteral("missing"));
    add(QStringLiteral("TSLA"));
    // Still two: adding to an id that is not stored gives no message.
    EXPECT_EQ(harness.dialogs->shown.size(), 2u);
}

TEST_F(WatchlistsPageTest, APageBuiltLateShowsTheStoreAndTheSavedSelection) {
    save(QStringLiteral("one"));
    add(QStringLiteral("AAPL"));
    save(QStringLiteral("two"));
    add(QStringLiteral("MSFT"));
    // Saves which list is selected, here "two". The lists themselves are already in
    // watchlists.json from the clicks above.
    window->_persist_ui_state();
    build(); // a new run: the Watchlists page is not built until asked for
    // Must come before the first use of c(), which would build the page.
    EXPECT_FALSE(window->page_built(page_index(PageId::watchlists)));
    // The Market page takes the selected list from the store, without the Watchlists page. Only
    // MSFT shows, as AAPL is in "one".
    EXPECT_EQ(lines_of(market().market_related_list),
              QStringList{QStringLiteral("MSFT  \u2022  watched  \u2022  click ticker for live context")});
    EXPECT_EQ(c().watchlist_id_input->text(), QStringLiteral("two"));
    EXPECT_EQ(table(), QStringList{QStringLiteral("MSFT|N/A|N/A|N/A|Watched|N/A")});
    EXPECT_EQ(c().watchlist_widget->count(), 2);
}

// A watchlists.json the store cannot use never stops the start: the window comes up with no
// lists and, once it is on screen, one box says what happened and where the file went.
TEST(WatchlistFileAtStart, EachDamagedFileIsKeptAsideAndToldOnceInABox) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        // A part of the box text that tells the reasons apart; the rest of the text is not
        // compared word for word.
        std::string says;
        // When true, the notice must name a path that exists and the box must show it. The link
        // case skips those checks.
        bool kept_aside;
    };
    // The stream is a temporary, closed at the end of the statement, so the bytes are written
    // before the window starts.
    const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    const std::vector<Case> cases{
        {"truncated", [&](const auto& path) { write(path, R"({"watchlists": [{"id": "core", "title": "Co)"); },
         "could not be used", true},
        {"empty", [&](const auto& path) { write(path, ""); }, "could not be used", true},
        {"wrong shape", [&](const auto& path) { write(path, R"(["AAPL"])"); }, "the top level is not an object", true},
        {"wrong member types", [&](const auto& path) { write(path, R"({"watchlists": [{"id": 1, "title": "T"}]})"); },
         "not text", true},
        {"a folder", [](const auto& path) { std::filesystem::create_directory(path); }, "is not a file", true},
        {"a link",
         [&](const auto& path) {
             // The target is a valid, empty watchlist file, so the refusal can only come from the
             // path being a link.
             write(path.parent_path() / "outside.json", R"({"watchlists": []})");
             std::filesystem::create_symlink(path.parent_path() / "outside.json", path);
         },
         "is a link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A harness for each case, so neither files nor messages carry over to the next one.
        uitest::WindowHarness harness;
        std::filesystem::create_directories(harness.data_dir());
        const std::filesystem::path file = harness.data_dir() / "watchlists.json";
        // The file has to be in place before the window is built, because the store loads it then.
        c.plant(file);
        auto options = harness.options();
        options.auto_refresh = false;
        options.build_pages_when_idle = false;
        std::unique_ptr<KelvoroWindow> window = harness.build(std::move(options));
        EXPECT_TRUE(window->watchlist_store().list().empty());
        EXPECT_TRUE(harness.dialogs->shown.empty()) << "not before the window is up";
        window->show();
        // The box is not shown until the events queued behind show() are run.
        QCoreApplication::processEvents();
        ASSERT_EQ(harness.dialogs->shown.size(), 1u);
        const DialogService::Message& box = harness.dialogs->shown.front();
        EXPECT_EQ(box.title, "Watchlists");
        EXPECT_EQ(box.icon, DialogService::Icon::warning);
        EXPECT_EQ(box.parent, window->qt_window());
        EXPECT_TRUE(box.text.startsWith("Kelvoro started with no watchlists")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QString::fromStdString(c.says))) << box.text.toStdString();
        if (c.kept_aside) {
            const auto kept = window->watchlist_store().load_notice()->kept;
            ASSERT_TRUE(kept);
            EXPECT_TRUE(std::filesystem::exists(*kept));
            EXPECT_TRUE(box.text.contains(QString::fromStdString(kept->string()))) << box.text.toStdString();
        }
        // Said once.
        window->show();
        // Events are run again so that a second box, if one were queued by showing the window
        // twice, would be counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(harness.dialogs->shown.size(), 1u);
        window.reset();
    }
}

// The counterpart of the damaged files. It shows the window and runs the events in the same way,
// so a box that comes late would be caught too.
TEST(WatchlistFileAtStart, AGoodFileShowsNoBox) {
    uitest::WindowHarness harness;
    std::filesystem::create_directories(harness.data_dir());
    std::ofstream(harness.data_dir() / "watchlists.json")
        << R"({"watchlists": [{"id": "core", "title": "Core", "symbols": ["MSFT"]}]})";
    auto options = harness.options();
    options.auto_refresh = false;
    options.build_pages_when_idle = false;
    std::unique_ptr<KelvoroWindow> window = harness.build(std::move(options));
    window->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(harness.dialogs->shown.empty());
    EXPECT_EQ(window->watchlist_store().list().size(), 1u);
}

} // namespace
} // namespace kelvoro::ui
