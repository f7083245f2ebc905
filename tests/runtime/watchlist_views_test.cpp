/*
 * Pins the texts and rows that the watchlist presentation functions build from stored lists, a
 * quote and typed input. Each test calls those functions directly with values built in memory, so
 * no window, store or file takes part; the paths in the load notices are only formatted. Most
 * tests walk a table of cases and name the running case through SCOPED_TRACE. The expected strings
 * are compared whole, so a change of wording, spacing or rounding in the views has to be made here
 * too.
 */
#include "app/presentation/watchlist_views.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

using watchlists::WatchlistRecord;

// The order matters: "core" stands first because it is the fallback when no id matches. The id
// "a|b" contains the character that watchlist_line puts between its fields, and "empty" covers a
// list without symbols.
const std::vector<WatchlistRecord> LISTS{{"core", "Core", {"AAPL", "MSFT"}},
                                         {"a|b", "Piped", {"NVDA"}},
                                         {"empty", "Empty", {}}};

// Prices come in as text so that their written digits survive: "187.440" is expected back with its
// trailing zero. An absent volume stays distinct from a volume of 0.
models::QuoteSnapshot quote_of(std::string symbol, std::string_view last, std::optional<std::string_view> previous,
                               std::optional<std::int64_t> volume) {
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = std::move(symbol);
    quote.last = core::Decimal::from_text(last);
    if (previous)
        quote.previous_close = core::Decimal::from_text(*previous);
    quote.volume = volume;
    return quote;
}

TEST(WatchlistViews, TheSelectedListIsTheTrimmedIdElseTheFirst) {
    EXPECT_EQ(selected_watchlist(LISTS, " a|b ")->title, "Piped");
    EXPECT_EQ(selected_watchlist(LISTS, "missing")->id, "core");
    EXPECT_EQ(selected_watchlist(LISTS, "")->id, "core");
    // With no lists there is no first one to fall back on, so the result is null and a caller has
    // to check it before use.
    EXPECT_EQ(selected_watchlist({}, "core"), nullptr);
    EXPECT_EQ(watchlist_line(LISTS[0]), "core | Core | AAPL, MSFT");
    // The separator after the title stays even without symbols, so the trailing blank belongs to
    // the expected text.
    EXPECT_EQ(watchlist_line(LISTS[2]), "empty | Empty | ");
    // A symbol in two lists is handed on twice, in store order.
    const std::vector<WatchlistRecord> twice{{"a", "A", {"AAPL", "MSFT"}}, {"b", "B", {"AAPL"}}};
    EXPECT_EQ(all_watchlist_symbols(twice), (std::vector<std::string>{"AAPL", "MSFT", "AAPL"}));
}

TEST(WatchlistViews, RowsTakeTheQuoteOfTheirOwnSymbolOnly) {
    struct Case {
        const char* name;
        std::optional<models::QuoteSnapshot> quote;
        WatchlistRow aapl;
    };
    // In the rise, 187.440 - 185.12 = 2.32, and 2.32 / 185.12 is 1.253 %, shown as +1.25%. A
    // previous close of zero gives no base for a percentage, so the whole change reads N/A, while
    // a volume of 0 still prints as "0".
    const std::vector<Case> cases{
        {"no quote", std::nullopt, {"AAPL", "N/A", "N/A", "N/A", "Active", "N/A"}},
        {"another symbol's quote", quote_of("TSLA", "1", "1", 1), {"AAPL", "N/A", "N/A", "N/A", "Active", "N/A"}},
        {"a rise", quote_of("AAPL", "187.440", "185.12", 1234567),
         {"AAPL", "187.440", "+2.32 (+1.25%)", "1,234,567", "Active", "N/A"}},
        {"a fall", quote_of("AAPL", "99", "100", std::nullopt), {"AAPL", "99", "-1.00 (-1.00%)", "N/A", "Active", "N/A"}},
        {"a previous close of zero", quote_of("AAPL", "5", "0", 0), {"AAPL", "5", "N/A", "0", "Active", "N/A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the active symbol. It alone decides between "Active" and "Watched",
        // so AAPL stays active even with no quote or with one for TSLA.
        const std::vector<WatchlistRow> rows = watchlist_rows(LISTS[0], c.quote, "AAPL");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], c.aapl);
        // Expected unchanged in every case: a quote for AAPL must not leak into its neighbour's
        // row.
        EXPECT_EQ(rows[1], (WatchlistRow{"MSFT", "N/A", "N/A", "N/A", "Watched", "N/A"}));
    }
    EXPECT_EQ(plain_watchlist_rows(LISTS[0])[0], (WatchlistRow{"AAPL", "N/A", "N/A", "N/A", "Watched", "N/A"}));
}

TEST(WatchlistViews, RelatedLinesAreTheFirstEightOfTheChosenList) {
    // Twelve symbols, S0 to S11, are more than the limit, so the list has to be cut and S0 must
    // still lead.
    WatchlistRecord many{"many", "Many", {}};
    for (int i = 0; i < 12; ++i)
        many.symbols.push_back("S" + std::to_string(i));
    const std::vector<WatchlistRecord> records{many};
    const std::vector<std::string> lines = related_watchlist_lines(records, &records[0]);
    ASSERT_EQ(lines.size(), RELATED_LINE_LIMIT);
    EXPECT_EQ(lines[0], "S0  \u2022  watched  \u2022  click ticker for live context");
    // No chosen list gives one placeholder line; a chosen list that is empty gives no lines at
    // all.
    EXPECT_EQ(related_watchlist_lines({}, nullptr), std::vector<std::string>{std::string(NO_RELATED_LINE)});
    EXPECT_TRUE(related_watchlist_lines(LISTS, &LISTS[2]).empty());
}

TEST(WatchlistViews, TheMarkFollowsTheTargetListAndTheActiveSymbol) {
    struct Case {
        const char* name;
        std::vector<WatchlistRecord> records;
        const char* selected;
        const char* symbol;
        WatchlistMark mark;
    };
    // Only the target list counts: AAPL is in Core, yet with "a|b" saved the mark still offers to
    // add it to Piped. An empty saved id falls back to the first list, and with no lists the text
    // names My Watchlist.
    const std::vector<Case> cases{
        {"no list", {}, "", "AAPL", {"+ Watchlist", "Add AAPL to My Watchlist"}},
        {"held by the saved list", LISTS, "a|b", "NVDA", {"\u2713 Watchlisted", "NVDA is already in Piped"}},
        {"held by another list only", LISTS, "a|b", "AAPL", {"+ Watchlist", "Add AAPL to Piped"}},
        {"no saved list: the first", LISTS, "", "MSFT", {"\u2713 Watchlisted", "MSFT is already in Core"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(watchlist_mark(c.records, c.selected, c.symbol), c.mark);
    }
    // The flag tells whether the symbol was there before; it changes the second text but not the
    // label.
    EXPECT_EQ(watchlist_added_mark("AAPL", "My Watchlist", false),
              (WatchlistMark{"\u2713 Watchlisted", "Added AAPL to My Watchlist"}));
    EXPECT_EQ(watchlist_added_mark("AAPL", "My Watchlist", true),
              (WatchlistMark{"\u2713 Watchlisted", "AAPL is already in My Watchlist"}));
}

TEST(WatchlistViews, AnEntryIsSymbolsSeparatedByCommasOrBlanks) {
    // An entry holds the accepted symbols, upper-cased and without repeats, then the refused
    // pieces as typed. A semicolon does not separate, so "MSFT; NVDA" refuses "MSFT;" and still
    // accepts NVDA. The two long inputs sit on either side of the length limit: 33 characters are
    // refused, 32 accepted.
    const struct Case {
        const char* typed;
        WatchlistEntry entry;
    } cases[] = {
        {"msft", {{"MSFT"}, {}}},
        {"MSFT, NVDA, BRK.B", {{"MSFT", "NVDA", "BRK.B"}, {}}},
        {" aapl\u00a0nvda\n,aapl ", {{"AAPL", "NVDA"}, {}}},
        {"^gspc,btc/usd,bf-b,$x", {{"^GSPC", "BTC/USD", "BF-B", "$X"}, {}}},
        {"MSFT; NVDA", {{"NVDA"}, {"MSFT;"}}},
        {"AAPL*", {{}, {"AAPL*"}}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", {{}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}, {}}},
        {"", {{}, {}}},
        {" ,, ", {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(watchlist_entry(c.typed), c.entry);
    }
    EXPECT_EQ(watchlist_entry_refusal_text({"MSFT;", "A*"}),
              "Not a symbol: MSFT;, A*. A symbol has 1 to 32 letters, digits or the characters $ - . / ^; separate "
              "several symbols with commas or blanks.");
}

TEST(WatchlistViews, TheLoadNoticeSaysWhatHappenedAndWhere) {
    using Kind = watchlists::WatchlistLoadNotice::Kind;
    const std::filesystem::path file = "/home/u/.local/share/kelvoro/watchlists.json";
    const std::filesystem::path kept = "/home/u/.local/share/kelvoro/watchlists.json.unreadable-20261217T110000Z";
    struct Case {
        watchlists::WatchlistLoadNotice notice;
        std::string text;
    };
    // The kind picks the wording and which fields appear. A link's detail is already a full
    // sentence and is used as it stands, whereas the unreadable reason goes in brackets. Only the
    // over-bound notice reports that lists were loaded, and its empty detail leaves no trace in
    // the text.
    const std::vector<Case> cases{
        {{Kind::kept_aside, file, kept, "the top level is not an object"},
         "Kelvoro started with no watchlists, because " + file.string() +
             " could not be used: the top level is not an object.\n\nThe file was kept unchanged as " +
             kept.string() + ". New watchlists are saved to a new file."},
        {{Kind::unreadable, file, std::nullopt, "Permission denied"},
         "Kelvoro started with no watchlists, because " + file.string() +
             " could not be read (Permission denied).\n\nThe file was left as it is, and changes to watchlists are "
             "not saved until it can be read and Kelvoro is started again."},
        {{Kind::link, file, std::nullopt, "watchlists.json in the data folder is a link (" + file.string() + ")."},
         "Kelvoro started with no watchlists. watchlists.json in the data folder is a link (" + file.string() +
             ").\n\nChanges to watchlists are not saved while it is a link."},
        {{Kind::over_bound, file, std::filesystem::path("/k/watchlists.json.oversized-20261217T110000Z"), ""},
         file.string() + " holds more than Kelvoro loads (at most 200 watchlists of 5,000 symbols each). The first "
                         "watchlists and the first symbols of each were loaded.\n\nThe whole file was kept as "
                         "/k/watchlists.json.oversized-20261217T110000Z."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(watchlist_load_notice_text(c.notice), c.text);
    }
}

TEST(WatchlistViews, ARefusedChangeIsNotPromisedALaterSave) {
    // The exception's type selects the wording: a refused write says that the change was not made.
    EXPECT_EQ(watchlist_write_failure_text(watchlists::WatchlistWritesRefused("watchlists.json could not be read.")),
              "The change was not made: watchlists.json could not be read.");
    // Compares the two overloads with each other, so any other exception must read the same as its
    // bare message, whatever the wording is.
    EXPECT_EQ(watchlist_write_failure_text(std::runtime_error("disk full")),
              watchlist_write_failure_text(std::string_view("disk full")));
}

} // namespace
} // namespace kelvoro::presentation
