// The global search box over a real store and the real application: local search per edit,
// provider discovery only for weak answers (held on a gate, so the order of reports is the
// test's), stale discovery reports, submitting, completer activation and the recent symbols.
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "app/instruments/match_rules.h"
#include "app/market_data/registry.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/stylesheets.h"
#include "app/ui/window/kelvoro_window.h"
#include "support/fake_adapter.h"
#include "ui_support/logo_fakes.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringListModel>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::ui {
namespace {

namespace sqlite = historical_store::sqlite;
using uitest::settle_global_pool;

// One row for kv_instruments. The members are borrowed string literals, and seed_reference copies
// each into a std::string before binding it.
struct Listing {
    const char* symbol;
    const char* name;
    const char* asset_class;
    const char* security_type;
    const char* venue;
};

// AAPL as an exact symbol, two "Alpha" companies that tie, an ETF and an index.
void seed_reference(const std::filesystem::path& database) {
    // This is a connection of its own to the file the built application uses. The immediate
    // transaction claims SQLite's write lock at its start, so a clash with another connection
    // shows here and not halfway through the inserts.
    sqlite::Connection connection(database);
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    const Listing listings[] = {
        {"AAPL", "Apple Inc. Common Stock", "equity", "COMMON STOCK", "XNAS"},
        {"ALPA", "Alpha Widgets Inc. Common Stock", "equity", "COMMON STOCK", "XNYS"},
        {"ALPB", "Alpha Gadgets Inc. Common Stock", "equity", "COMMON STOCK", "XNYS"},
        {"SPY", "SPDR S&P 500 ETF Trust", "etf", "ETF", "ARCX"},
        {"^RUT", "Russell 2000 Index", "index", "INDEX", "INDEX"},
    };
    for (const Listing& l : listings) {
        // A row that collides with a unique key is skipped, so an instrument already in the store
        // keeps its own values. The four time columns get the filler text 't'.
        connection.execute("INSERT OR IGNORE INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
                           "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, "
                           "updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, 'USD', 1, 't', 't', 't', 't')",
                           std::string(l.symbol), std::string(l.name), std::string(l.asset_class),
                           std::string(l.security_type), std::string(l.venue));
    }
    // Rebuilding on the same connection lets the index see the rows that are not committed yet.
    // The commit then publishes rows and index together, so no reader finds one without the other.
    historical_store::rebuild_instrument_search_index(connection);
    transaction.commit();
}

// Sets only the two values the sufficiency rule is tried with, so that the rule can be checked
// without a store or a window. The symbol is the same for all matches.
instruments::InstrumentMatch synthetic(std::string kind, std::int64_t score) {
    instruments::InstrumentMatch match;
    match.instrument.symbol = "SYN";
    match.match_kind = std::move(kind);
    match.score = score;
    return match;
}

// A local answer is enough only if its first hit has one of the four strong kinds and scores at
// least 900. For each kind 899 fails and 900 passes, while a name prefix fails even with 5000, so
// the score alone never decides here.
TEST(SymbolSearchRule, StrongKindsNeedAScoreOf900) {
    const std::string strong[] = {std::string(instruments::MATCH_EXACT_SYMBOL),
                                  std::string(instruments::MATCH_EXACT_ALIAS),
                                  std::string(instruments::MATCH_EXACT_NAME),
                                  std::string(instruments::MATCH_ISSUER_NAME)};
    for (const std::string& kind : strong) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(SymbolSearchBox::_local_search_is_sufficient({synthetic(kind, 899)}));
        EXPECT_TRUE(SymbolSearchBox::_local_search_is_sufficient({synthetic(kind, 900)}));
    }
    EXPECT_FALSE(SymbolSearchBox::_local_search_is_sufficient({}));
    EXPECT_FALSE(SymbolSearchBox::_local_search_is_sufficient(
        {synthetic(std::string(instruments::MATCH_NAME_PREFIX), 5000)}));
    // Only the first hit counts.
    EXPECT_FALSE(SymbolSearchBox::_local_search_is_sufficient(
        {synthetic(std::string(instruments::MATCH_NAME_PREFIX), 5000),
         synthetic(std::string(instruments::MATCH_EXACT_SYMBOL), 1000000)}));
}

// Builds a window whose registry holds one fake search adapter, then seeds the store that window
// opened. A test types through type(), reads the list through shown() and counts the provider's
// queries on searcher.
class SymbolSearch : public ::testing::Test {
protected:
    void SetUp() override {
        auto fabric = std::make_shared<market_data::FabricRegistry>();
        // The descriptor offers symbol search for equities and nothing else, so the queries
        // recorded on this adapter are those of discovery.
        searcher = std::make_shared<fakes::FakeSearchAdapter>(fakes::make_descriptor(
            "twelve_data", {market_data::AssetClass::EQUITY}, {market_data::Capability::SYMBOL_SEARCH}));
        fabric->register_adapter(searcher);
        // The options are complete before build, which takes them by move. The fabric has to be in
        // them by then for discovery to reach the fake.
        auto o = harness.options();
        o.auto_refresh = false;
        o.application_options.fabric_registry = fabric;
        window = harness.build(std::move(o));
        // Seeding comes after build because the path is asked of the store that the built
        // application holds.
        seed_reference(window->app()->store().path());
    }
    void TearDown() override {
        // The gate opens before the wait: a discovery task still held on it could not finish, and
        // the pool would not settle. Tests that never call hold_discovery leave it null.
        if (gate)
            gate->set();
        settle_global_pool();
    }

    // What the user typing into the box does: the text changes and the edit signal fires.
    void type(const QString& text) {
        // Qt emits textEdited only for edits by the user, not for setText, so the signal is sent
        // by hand after the text is in place. Tests that want a silent change call setText alone.
        window->shell().controls().active_symbol_input->setText(text);
        emit window->shell().controls().active_symbol_input->textEdited(text);
    }
    // Reads the completer's model and not the popup, so it also works in tests that never show the
    // window.
    QStringList shown() const { return window->search_box().completer_model()->stringList(); }
    void hold_discovery() {
        // Call this before type(), so that the discovery started by the edit meets the gate. The
        // fixture shares the gate with the adapter, which lets a test or TearDown release it.
        gate = std::make_shared<fakes::ManualEvent>();
        searcher->hold(gate);
    }

    // Members are destroyed in reverse order, so the window goes first, while the gate, the
    // adapter and the harness it was built from still exist.
    uitest::WindowHarness harness;
    std::shared_ptr<fakes::FakeSearchAdapter> searcher;
    std::shared_ptr<fakes::ManualEvent> gate;
    std::unique_ptr<KelvoroWindow> window;
};

TEST_F(SymbolSearch, DatabaseAndDiscoveryPerTypedText) {
    struct Case {
        const char* text;
        bool queried;
        bool discovery;
    };
    // One character is too short for a search. "ap" is searched locally but gives no strong first
    // hit, so the provider is asked as well. "AAPL" is an exact symbol and stays local, and the
    // empty text runs neither search.
    const Case cases[] = {{"a", false, false}, {"ap", true, true}, {"AAPL", true, false}, {"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both counters run on through the loop, so each case compares the growth since its own
        // start and not the totals.
        const std::int64_t searches = window->search_box().local_search_count();
        const std::size_t asked = searcher->queries().size();
        type(QString::fromLatin1(c.text));
        // Discovery runs on the global pool. Counting the queries before the pool has settled
        // could miss one that is still on its way.
        ASSERT_TRUE(settle_global_pool());
        EXPECT_EQ(window->search_box().local_search_count() - searches, c.queried ? 1 : 0);
        EXPECT_EQ(searcher->queries().size() - asked, c.discovery ? 1u : 0u);
    }
    // The exact symbol that made "AAPL" strong.
    const auto hits = window->local_instrument_search().search("AAPL", 12);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().match_kind, instruments::MATCH_EXACT_SYMBOL);
    EXPECT_GE(hits.front().score, 900);
}

TEST_F(SymbolSearch, OneCharacterEmptiesListAndMap) {
    // The list and the map are filled first, so their being empty after "a" proves a clearing and
    // not just the starting state.
    type("apple");
    EXPECT_FALSE(shown().isEmpty());
    EXPECT_FALSE(window->search_box().display_targets().empty());
    type("a");
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(window->search_box().display_targets().empty());
}

TEST_F(SymbolSearch, HitsShowTheirOwnDisplayTexts) {
    type("spdr");
    // The same query goes straight to the search service, so the comparison covers the order of
    // the hits as well as their texts.
    const auto hits = window->local_instrument_search().search("spdr", 12);
    ASSERT_FALSE(hits.empty());
    QStringList expected;
    for (const auto& hit : hits)
        expected << QString::fromStdString(hit.display_text());
    EXPECT_EQ(shown(), expected);
}

TEST_F(SymbolSearch, DiscoveryReportsCountOnlyForTheCurrentGenerationAndText) {
    // ALPZ is not among the seeded instruments, so wherever it turns up later, it came from this
    // provider answer.
    searcher->set_search_rows({json::Object{{"canonical_symbol", "ALPZ"},
                                            {"name", "Alpha Zeta Corporation"},
                                            {"venue", "XNYS"},
                                            {"asset_class", "equity"}}});
    hold_discovery();
    type("al");
    const std::int64_t first = window->search_box().discovery_generation();
    // Tasks are filed under the generation that started them. The gate keeps this one waiting
    // while the next edit starts another.
    ASSERT_EQ(window->search_box().discovery_tasks().count(first), 1u);
    type("alp");
    const std::int64_t second = window->search_box().discovery_generation();
    // An edit raises the generation even though the earlier search has not reported, which is what
    // makes that later report recognisable as stale.
    ASSERT_EQ(second, first + 1);
    const QStringList local = shown();

    // A report of the earlier generation is dropped, whatever it carries.
    instruments::InstrumentMatch stale = window->local_instrument_search().search("spdr", 1).front();
    // The report carries the hit for "spdr", which has no place in the list for "alp", so
    // accepting it would visibly change what is shown.
    window->search_box()._on_provider_discovery_finished(first, "al", std::vector{stale}, nullptr);
    EXPECT_EQ(shown(), local);
    // So is one whose text is no longer in the box.
    window->search_box()._on_provider_discovery_finished(second, "al", std::vector{stale}, nullptr);
    // Here the generation was the current one and only the text differed, "al" against "alp" in
    // the box. Both have to match for a report to count.
    EXPECT_EQ(shown(), local);

    // This releases both held searches, that of "al" as well as that of "alp". Settling then lets
    // their reports through, and only the second may touch the list.
    gate->set();
    ASSERT_TRUE(settle_global_pool());
    // The dropped search has to leave the bookkeeping too, not only the one whose result was used.
    EXPECT_TRUE(window->search_box().discovery_tasks_in_flight() == 0);
    // The current report replaced list and map with the local and the newly stored hits.
    const auto expected = window->local_instrument_search().search("alp", 12);
    QStringList texts;
    for (const auto& hit : expected)
        texts << QString::fromStdString(hit.display_text());
    EXPECT_EQ(shown(), texts);
    // This looks in the local search, not in the list: the provider's row was written to the
    // store, so later searches find it without asking again.
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const auto& m) { return m.symbol() == "ALPZ"; }));
    // The map has one target per display line, so two lines with equal text would show up here as
    // a smaller map.
    EXPECT_EQ(window->search_box().display_targets().size(), static_cast<std::size_t>(texts.size()));

    // A failing report leaves the list; an empty result empties it.
    window->search_box()._on_provider_discovery_finished(second, "alp", std::nullopt,
                                            std::make_exception_ptr(std::runtime_error("provider down")));
    // No result together with an exception means failure, and the list from the last good report
    // stays.
    EXPECT_EQ(shown(), texts);
    // An engaged but empty vector is a real answer with no hits, unlike the nullopt above, so it
    // clears both list and map.
    window->search_box()._on_provider_discovery_finished(second, "alp", std::vector<instruments::InstrumentMatch>{}, nullptr);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(window->search_box().display_targets().empty());
}

TEST_F(SymbolSearch, SubmittingATieOrAnUnknownSymbolChangesNothing) {
    // The popup can only be visible under a shown window, and its visibility is checked below.
    window->qt_window()->show();
    window->shell().controls().active_symbol_input->setText("alpha");
    // Both Alpha companies match equally well, so no single instrument can be chosen. If the seed
    // ever broke the tie, the message expected below would not appear.
    ASSERT_FALSE(window->local_instrument_search().resolve_unique("alpha"));
    window->search_box()._on_global_symbol_submitted();
    EXPECT_EQ(window->market_page().controls().result_text->text(),
              "Multiple local matches for 'alpha'. Choose a symbol from the ranked list.");
    // setText ran no search, so these entries were put there by the submission itself.
    EXPECT_GE(shown().size(), 2);
    EXPECT_TRUE(window->search_box().completer()->popup()->isVisible());
    EXPECT_EQ(window->current_symbol(), "AAPL");

    // Nothing in the store matches this text, so the other refusal is reached. In both cases the
    // active symbol stays at AAPL.
    window->shell().controls().active_symbol_input->setText("ZZZQ");
    window->search_box()._on_global_symbol_submitted();
    EXPECT_EQ(window->market_page().controls().result_text->text(), "No matching instrument found");
    EXPECT_EQ(window->current_symbol(), "AAPL");
}

TEST_F(SymbolSearch, SubmittingAUniqueMatchOpensIt) {
    window->shell().controls().active_symbol_input->setText("spy");
    // This goes through the signal of the Enter key and not straight to the slot, so the
    // connection is covered too. The lower-case "spy" resolves to SPY.
    emit window->shell().controls().active_symbol_input->returnPressed();
    EXPECT_EQ(window->current_symbol(), "SPY");
    EXPECT_EQ(window->active_symbol().state().source, "instrument-search");
    // The id shows that the symbol was opened as a stored instrument and not merely as the typed
    // text.
    EXPECT_TRUE(window->active_symbol().state().instrument_id.has_value());
}

TEST_F(SymbolSearch, MouseAndKeyboardChoicesMakeOneChange) {
    int changes = 0;
    window->active_symbol().subscribe([&](const application::ActiveSymbolState&) { ++changes; });
    type("spdr");
    // The display line is also the key in the map of targets, so it is what the completer has to
    // hand back for the entry to be found.
    const QString display = shown().front();
    // A click on an entry.
    emit window->search_box().completer()->activated(display);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(window->current_symbol(), "SPY");

    // The keyboard: Down then Return in the open list; the box also sees the Return.
    window->qt_window()->show();
    // The box needs the focus so that the Return can concern it as well as the open list, which is
    // the case being counted.
    window->shell().controls().active_symbol_input->setFocus();
    type("apple");
    QAbstractItemView* popup = window->search_box().completer()->popup();
    ASSERT_TRUE(popup->isVisible());
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // While the list is open the keys go to the popup, where the completer filters them. Sending
    // them to the box would bypass that path.
    QCoreApplication::sendEvent(popup, &down);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(popup, &enter);
    // The count went from 1 to 2. Handling the same Return once for the list and again as a
    // submission would have risked a third change.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(window->current_symbol(), "AAPL");
}

// Keys as the user presses them: to the focused box, or to the open list, which the completer
// watches.
void press(QWidget* target, int key, const QString& text = QString(), Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // sendEvent delivers at once, so whatever the key sets off directly has happened when this
    // call returns, with no event loop needed.
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &up);
}

void type_keys(QWidget* target, const QString& text) {
    // For letters Qt's key code equals the upper-case character code, so 'a' is sent as Key_A
    // (0x41) with the text "a". The text keeps the case as typed, and a space passes unchanged.
    for (const QChar ch : text)
        press(target, ch.toUpper().unicode(), QString(ch));
}

void click(QWidget* target, QPoint at) {
    // The two button arguments differ in meaning: the first is the button that caused the event,
    // the second those held afterwards. That is why the release below names the left button but
    // holds none.
    QMouseEvent press_event(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press_event);
    QMouseEvent release_event(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release_event);
}

TEST_F(SymbolSearch, OneEnterOrOneClickOpensTheEntryAndLeavesItsSymbolInTheBox) {
    struct Case {
        const char* name;
        const char* typed;
        bool by_click;
        const char* symbol;
    };
    // The three symbols differ, and each differs from the one before it, AAPL at the start
    // included. So every choice has to cause exactly one change.
    const Case cases[] = {
        {"Down and one Enter", "spdr", false, "SPY"},
        {"one click", "russell", true, "^RUT"},
        {"one Enter after another choice", "alpha widgets", false, "ALPA"},
    };
    window->qt_window()->show();
    QLineEdit* box = window->shell().controls().active_symbol_input;
    QAbstractItemView* popup = window->search_box().completer()->popup();
    int changes = 0;
    window->active_symbol().subscribe([&](const application::ActiveSymbolState&) { ++changes; });
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string before = window->current_symbol();
        box->setFocus();
        // The box still holds the symbol of the previous case. Selecting it makes the first typed
        // key replace it instead of adding to it.
        box->selectAll();
        type_keys(box, QString::fromLatin1(test.typed));
        ASSERT_TRUE(popup->isVisible());
        const QString display = shown().front();
        // The first entry must be the wanted one and must be longer than its symbol, as in "SPY  ·
        // ...". Otherwise the later check of the box text could not tell the symbol from the
        // display line.
        ASSERT_TRUE(display.startsWith(QString::fromLatin1(test.symbol) + QStringLiteral("  \u00b7  ")))
            << display.toStdString();
        // Reset after the typing, so that only changes caused by the choice itself are counted.
        changes = 0;
        if (test.by_click) {
            const QModelIndex first = popup->model()->index(0, 0);
            // An item view takes mouse input on its viewport, and visualRect gives viewport
            // coordinates, so the point needs no conversion.
            click(popup->viewport(), popup->visualRect(first).center());
        } else {
            // Down moves to the first row, which the single Return then activates.
            press(popup, Qt::Key_Down);
            press(popup, Qt::Key_Return);
        }
        // Had the symbol been active already, the change count below would say nothing about the
        // choice.
        EXPECT_NE(before, test.symbol);
        EXPECT_EQ(window->current_symbol(), test.symbol);
        EXPECT_EQ(changes, 1) << "one choice, one change";
        EXPECT_EQ(box->text(), QString::fromLatin1(test.symbol)) << "the symbol, not the display line";
        EXPECT_FALSE(popup->isVisible());
        // "Multiple " is nine characters with its space, the start of the message for an ambiguous
        // submission. "alpha widgets" could meet that path if Enter also submitted the text.
        EXPECT_NE(window->market_page().controls().result_text->text().left(9), "Multiple ")
            << "the entry was opened, not the typed text submitted";
    }
}

TEST_F(SymbolSearch, EmptyingTheBoxWithBackspaceShowsTheRecentSymbols) {
    window->qt_window()->show();
    // The later symbol goes to the front, so the list expected below is SPY and then MSFT.
    window->search_box()._remember_recent_symbol("MSFT");
    window->search_box()._remember_recent_symbol("SPY");
    QLineEdit* box = window->shell().controls().active_symbol_input;
    QAbstractItemView* popup = window->search_box().completer()->popup();
    box->setFocus();
    box->selectAll();
    type_keys(box, QStringLiteral("sp"));
    ASSERT_EQ(box->text(), "sp");
    // The target is chosen anew for each key, since the popup receives the keys only while it is
    // open. The first Backspace leaves "s", a single character that empties the list, so the
    // second may have to go to the box.
    press(popup->isVisible() ? static_cast<QWidget*>(popup) : box, Qt::Key_Backspace);
    press(popup->isVisible() ? static_cast<QWidget*>(popup) : box, Qt::Key_Backspace);
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_TRUE(popup->isVisible()) << "as Ctrl+K shows them";
    EXPECT_EQ(shown(), (QStringList{"SPY", "MSFT"}));
    // One Enter on a recent symbol opens it.
    press(popup, Qt::Key_Down);
    press(popup, Qt::Key_Return);
    EXPECT_EQ(window->current_symbol(), "SPY");
    EXPECT_EQ(box->text(), "SPY");
}

TEST_F(SymbolSearch, RecentSymbolsAreBoundedSavedAndShownForAnEmptyBox) {
    // Thirteen symbols, S0 to S12, exceed the bound of twelve by one. S0 is the oldest and drops
    // out, leaving S12 down to S1.
    for (int i = 0; i < 13; ++i)
        window->search_box()._remember_recent_symbol("S" + std::to_string(i));
    std::vector<std::string> expected;
    for (int i = 12; i >= 1; --i)
        expected.push_back("S" + std::to_string(i));
    EXPECT_EQ(window->recent_symbols().values(), expected);
    // Writes the waiting change now, so the file can be compared without waiting for the save
    // timer.
    window->_save_pending_settings();
    EXPECT_EQ(harness.saved_settings()->recent_symbols, expected);
    // Again at the front, not twice.
    window->search_box()._remember_recent_symbol("s5");
    // "s5" is stored in upper case and so recognised as the S5 already held. It moves to the front
    // and the count stays at twelve.
    EXPECT_EQ(window->recent_symbols().values().front(), "S5");
    EXPECT_EQ(window->recent_symbols().values().size(), 12u);

    // Typing something first makes the empty text a real edit that has to replace the search state
    // with the recent symbols.
    type("ap");
    type("");
    QStringList newest_first;
    for (const std::string& s : window->recent_symbols().values())
        newest_first << QString::fromStdString(s);
    EXPECT_EQ(shown(), newest_first);
    ASSERT_EQ(window->search_box().display_targets().size(), 12u);
    // A target is a variant. A recent symbol is held as a plain QString, so nothing had to be
    // looked up in the store to list it.
    EXPECT_EQ(std::get<QString>(window->search_box().display_targets().at("S5")), "S5");

    window->search_box()._on_clear_recent_symbols();
    EXPECT_TRUE(window->recent_symbols().values().empty());
    EXPECT_TRUE(shown().isEmpty());
    // Nothing called _save_pending_settings since the clearing, so clearing reaches the disk by
    // itself.
    EXPECT_TRUE(harness.saved_settings()->recent_symbols.empty());
}

TEST_F(SymbolSearch, SwitchesSaveTheRecentSymbolsOnceAMomentLaterAndAtShutdown) {
    // Earlier steps may have written already, so later counts are compared with this starting
    // value.
    const int writes = window->settings_writes();
    for (const char* symbol : {"MSFT", "IBM", "SPY"})
        window->set_active_symbol(QString::fromLatin1(symbol), "watchlist");
    // In memory at once; on disk not yet, and one write will hold all three.
    EXPECT_EQ(window->app()->settings()->recent_symbols.front(), "SPY");
    EXPECT_EQ(window->settings_writes(), writes);
    EXPECT_TRUE(window->settings_write_pending());
    EXPECT_TRUE(window->settings_save_timer()->isActive());
    EXPECT_TRUE(window->settings_save_timer()->isSingleShot());
    EXPECT_EQ(window->settings_save_timer()->interval(), harness.timings.settings_save_delay_ms);
    // The timer is stopped and the save called directly, which keeps the result independent of
    // real time and rules out a second write by the timer.
    window->settings_save_timer()->stop();
    window->_save_pending_settings();
    EXPECT_EQ(window->settings_writes(), writes + 1);
    EXPECT_FALSE(window->settings_write_pending());
    EXPECT_EQ(harness.saved_settings()->recent_symbols, window->recent_symbols().values());
    // Without a pending change the call must not write, so the count stays one above the start.
    window->_save_pending_settings();
    EXPECT_EQ(window->settings_writes(), writes + 1) << "nothing waits any more";

    // A write made at once for another change takes the waiting symbols along.
    window->set_active_symbol("QQQ", "watchlist");
    // The theme change writes the whole settings at once. It must also clear the pending mark and
    // stop the timer, or the same content would be written again later.
    window->_apply_theme("light");
    EXPECT_FALSE(window->settings_write_pending());
    EXPECT_FALSE(window->settings_save_timer()->isActive());
    EXPECT_EQ(harness.saved_settings()->recent_symbols.front(), "QQQ");

    // Shutdown saves what still waits, and nothing is written after it.
    window->set_active_symbol("DIA", "watchlist");
    // Shutdown cannot wait for the timer, so it has to write DIA itself and leave no timer
    // running.
    window->_shutdown_runtime();
    EXPECT_FALSE(window->settings_write_pending());
    EXPECT_FALSE(window->settings_save_timer()->isActive());
    EXPECT_EQ(harness.saved_settings()->recent_symbols.front(), "DIA");
}

TEST_F(SymbolSearch, FocusSelectsTheTextOrOpensTheRecentSymbols) {
    window->qt_window()->show();
    window->shell().controls().active_symbol_input->setText("AAPL");
    window->_focus_symbol_search();
    EXPECT_EQ(window->shell().controls().active_symbol_input->selectedText(), "AAPL");
    EXPECT_FALSE(window->search_box().completer()->popup()->isVisible());

    window->search_box()._remember_recent_symbol("MSFT");
    window->search_box()._remember_recent_symbol("AAPL");
    // An empty text set this way opens nothing by itself, so the visible list below is the work of
    // _focus_symbol_search.
    window->shell().controls().active_symbol_input->setText("");
    window->_focus_symbol_search();
    EXPECT_TRUE(window->search_box().completer()->popup()->isVisible());
    EXPECT_EQ(shown(), (QStringList{"AAPL", "MSFT"}));
}

TEST_F(SymbolSearch, AProgrammaticTextRunsNoSearch) {
    // The generation is recorded along with the search count, because a new generation alone would
    // already make a running discovery stale.
    const std::int64_t searches = window->search_box().local_search_count();
    const std::int64_t generation = window->search_box().discovery_generation();
    window->shell().controls().active_symbol_input->setText("apple");
    window->shell().controls().active_symbol_input->setText("");
    EXPECT_EQ(window->search_box().local_search_count(), searches);
    EXPECT_EQ(window->search_box().discovery_generation(), generation);
    // A query started by mistake would come from the pool, so the check for none has to wait until
    // the pool has settled.
    ASSERT_TRUE(settle_global_pool());
    EXPECT_TRUE(searcher->queries().empty());
}

// The list of hits is a window of its own: it takes the window's sheet in both themes (in the
// dark theme it was a white list), shows whole rows (its body a whole number of rows tall, no
// sideways bar over the last one), and follows a theme change while it exists.
TEST_F(SymbolSearch, CompletionListIsThemedAndShowsWholeRows) {
    window->qt_window()->show();
    // More recent symbols than the list shows at once.
    for (int i = 0; i < 10; ++i)
        window->search_box()._remember_recent_symbol("S" + std::to_string(i));
    // Going to light and back to dark checks the change in both directions on a list that already
    // exists.
    for (const char* theme : {"dark", "light", "dark"}) {
        SCOPED_TRACE(theme);
        const bool dark = std::string_view(theme) == "dark";
        window->settings_page().controls().theme_combo->setCurrentText(QString::fromLatin1(theme));
        for (const char* query : {"al", "a", "apple", ""}) {
            SCOPED_TRACE(query);
            type(QString::fromLatin1(query));
            QAbstractItemView* popup = window->search_box().completer_popup();
            // The one-character query leaves nothing to show, so there is no open list to measure.
            if (shown().isEmpty())
                continue;
            ASSERT_TRUE(popup->isVisible());
            EXPECT_EQ(popup->objectName(), "search_completer_popup");
            EXPECT_EQ(popup->styleSheet(), workstation_stylesheet(dark));
            EXPECT_EQ(popup->palette().color(QPalette::Base).name(), dark ? "#0a1726" : "#ffffff");
            const int row = popup->sizeHintForRow(0);
            ASSERT_GT(row, 0);
            // At most seven rows are shown. The empty text lists all ten recent symbols and so
            // gets a body of seven rows, while a shorter list gets just its own number.
            const int rows = std::min<int>(static_cast<int>(shown().size()), 7);
            EXPECT_EQ(popup->viewport()->height(), rows * row);
            EXPECT_FALSE(popup->horizontalScrollBar()->isVisible());
            // Hidden again so that the next query has to open and size the list anew.
            popup->hide();
        }
    }
}

// The list's own sheet is parsed after the first frame, not while the window is built; a list
// opened before that frame (a search asked for by the program) still opens under the sheet.
TEST_F(SymbolSearch, CompletionListTakesItsSheetBeforeItFirstOpens) {
    // The window is built but never shown in this test, so no first frame can have supplied the
    // sheet before the typing does.
    const QString sheet = workstation_stylesheet(window->context().effective_theme == "dark");
    QAbstractItemView* popup = window->search_box().completer_popup();
    EXPECT_TRUE(popup->styleSheet().isEmpty()) << "parsed while the window was built";
    type(QStringLiteral("al"));
    ASSERT_FALSE(shown().isEmpty());
    EXPECT_EQ(popup->styleSheet(), sheet);
    popup->hide();
}

TEST(SymbolSearchFirstFrame, CompletionListTakesItsSheetAtTheFirstFrame) {
    uitest::WindowHarness harness;
    std::vector<std::string> steps;
    auto o = harness.options();
    o.auto_refresh = false;
    // The callback holds a reference to steps, which is declared before the window and therefore
    // outlives it.
    o.on_step = [&steps](std::string_view step) { steps.emplace_back(step); };
    auto window = harness.build(std::move(o));
    QAbstractItemView* popup = window->search_box().completer_popup();
    EXPECT_TRUE(popup->styleSheet().isEmpty());
    window->show();
    // Bounded: the offscreen platform exposes a shown window at once.
    for (int i = 0; i < 500 && std::find(steps.begin(), steps.end(), "first_paint") == steps.end(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Tells a loop that saw the step from one that used up its 500 rounds. Without the step, the
    // sheet below would have no reason to be set.
    ASSERT_NE(std::find(steps.begin(), steps.end(), "first_paint"), steps.end());
    EXPECT_EQ(popup->styleSheet(), workstation_stylesheet(window->context().effective_theme == "dark"));
    // The sheet has arrived without the list being opened, so here the first frame and not an
    // opening set it.
    EXPECT_FALSE(popup->isVisible());
    settle_global_pool();
}

} // namespace
} // namespace kelvoro::ui
