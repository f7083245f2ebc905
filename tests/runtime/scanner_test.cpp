/*
 * Exercises the scanner in three stages: choosing the symbols that may be scanned, turning
 * observations into rule hits, and merging, sorting and filtering scanner rows. Small builders
 * supply a symbol and a price, so each test sets just the fields that matter to it. Rule tests
 * compare whole hit lists, so a stray hit from another rule or a changed order fails them as well.
 * Row tests check chosen fields of the merged row or the order of the symbols returned.
 */
#include "app/scanner/scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvoro::scanner {
namespace {

using core::Decimal;

Decimal dec(std::string_view text) {
    return Decimal::from_text(text);
}
// Gives the optional fields a present value; the result is never empty, because from_text yields a
// plain Decimal that is wrapped here. A missing input is expressed by leaving the field unset.
std::optional<Decimal> opt(std::string_view text) {
    return Decimal::from_text(text);
}

// Leaves the other fields at their defaults. A price alone must not raise a hit, or the cases
// below that expect an empty list would fail.
ScannerObservation at_price(std::string symbol, std::string_view price) {
    ScannerObservation o;
    o.symbol = std::move(symbol);
    o.price = dec(price);
    return o;
}

// Allows the observation's own symbol, so the universe check cannot hide what a rule did.
std::vector<ScanHit> scan_one(const ScannerObservation& o) {
    return scan_observations({o}, {o.symbol});
}

TEST(PermittedScanUniverse, TrimsUpperCasesAndDropsBlanks) {
    // " aapl " and "AAPL" normalise to the same text and collapse in the set, while " " is blank
    // once trimmed and is dropped like "".
    EXPECT_EQ(permitted_scan_universe(" aapl ", {"msft", " "}, {"Nvda", "", "AAPL"}),
              (std::set<std::string>{"AAPL", "MSFT", "NVDA"}));
    EXPECT_EQ(permitted_scan_universe("", {}, {}), std::set<std::string>{});
}

TEST(ScanRules, EachRuleWithItsDetail) {
    struct Case {
        const char* name;
        ScannerObservation observation;
        std::vector<ScanHit> hits;
    };
    // Each case starts from a fresh AAPL observation at price 10 and alters its own copy, so the
    // thresholds in the table are to be read against 10 and no case leaks into the next.
    auto with = [](auto change) {
        ScannerObservation o = at_price("AAPL", "10");
        change(o);
        return o;
    };
    // The first cases fix the limits: RVOL fires at exactly 2 but not at 1.999, and a gap fires at
    // a size of 3 in either direction but not at 2.999. Details round to two places with ties to
    // the even digit, so 2.125 reads 2.12.
    const std::vector<Case> cases{
        {"rvol of 2", with([](auto& o) { o.rvol = opt("2"); }), {{"AAPL", "unusual_volume", "RVOL 2.00"}}},
        {"rvol below 2", with([](auto& o) { o.rvol = opt("1.999"); }), {}},
        {"rvol half-even", with([](auto& o) { o.rvol = opt("2.125"); }), {{"AAPL", "unusual_volume", "RVOL 2.12"}}},
        {"gap down 3", with([](auto& o) { o.gap_percent = opt("-3"); }), {{"AAPL", "gap", "Gap -3.00%"}}},
        {"gap up 3", with([](auto& o) { o.gap_percent = opt("3"); }), {{"AAPL", "gap", "Gap +3.00%"}}},
        {"gap 2.999", with([](auto& o) { o.gap_percent = opt("2.999"); }), {}},
        {"vwap crossed up",
         with([](auto& o) {
             // From 9.9 below the VWAP to a price of exactly 10: reaching the line already counts
             // as a cross.
             o.vwap = opt("10");
             o.previous_price = opt("9.9");
         }),
         {{"AAPL", "vwap_cross", "Price crossed VWAP 10"}}},
        {"vwap full text",
         with([](auto& o) {
             // A downward cross, from 10.5 to 10.1. The detail shows the VWAP with its full
             // digits, unlike the RVOL and gap details, which are rounded.
             o.vwap = opt("10.16666666666666666666666667");
             o.previous_price = opt("10.5");
             o.price = dec("10.1");
         }),
         {{"AAPL", "vwap_cross", "Price crossed VWAP 10.16666666666666666666666667"}}},
        {"price unchanged on the vwap",
         with([](auto& o) {
             // Previous price, price and VWAP are all 10, so equality on both sides must not count
             // as a cross.
             o.vwap = opt("10");
             o.previous_price = opt("10");
         }),
         {}},
        {"leaving the vwap it sat on",
         with([](auto& o) {
             // Starting on the line at 9.5 and moving to 10 does count, so equality is allowed on
             // one side provided the price moved.
             o.vwap = opt("9.5");
             o.previous_price = opt("9.5");
         }),
         {{"AAPL", "vwap_cross", "Price crossed VWAP 9.5"}}},
        {"no previous price", with([](auto& o) { o.vwap = opt("9.5"); }), {}},
        {"above and below the opening range at once",
         with([](auto& o) {
             // Price 10 is above a high of 9 and below a low of 11. Both conditions hold, yet one
             // hit is expected and the upper break takes precedence.
             o.opening_range_high = opt("9");
             o.opening_range_low = opt("11");
         }),
         {{"AAPL", "opening_range_break", "Above opening range"}}},
        {"below the opening range", with([](auto& o) { o.opening_range_low = opt("10.01"); }),
         {{"AAPL", "opening_range_break", "Below opening range"}}},
        {"day high equal to day low",
         with([](auto& o) {
             // Price 10 equals 10.00 numerically, so touching the extreme is enough and both rules
             // fire. The detail keeps the trailing zeros of the given value.
             o.day_high = opt("10.00");
             o.day_low = opt("10.00");
         }),
         {{"AAPL", "new_day_high", "Day high 10.00"}, {"AAPL", "new_day_low", "Day low 10.00"}}},
        {"volatility", with([](auto& o) { o.volatility_ratio = opt("2.5"); }),
         {{"AAPL", "volatility_spike", "Volatility 2.50x"}}},
        {"catalyst flags",
         with([](auto& o) {
             // The expected hits are ordered by rule name, not by the order in which the flags are
             // set.
             o.news_catalyst = o.sec_catalyst = o.government_catalyst = true;
         }),
         {{"AAPL", "government_catalyst", "Government catalyst"},
          {"AAPL", "news_catalyst", "Official/news catalyst"},
          {"AAPL", "sec_catalyst", "SEC filing catalyst"}}},
        {"halt", with([](auto& o) { o.halt_status = "HALTED"; }), {{"AAPL", "halt_resumption", "HALTED"}}},
        {"empty halt text", with([](auto& o) { o.halt_status = ""; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan_one(c.observation), c.hits);
    }
}

TEST(ScanRules, OnlyAllowedSymbolsMatchedInAnyCase) {
    // This observation would raise a halt hit if it were allowed, so its absence from the result
    // proves the universe check.
    ScannerObservation outside = at_price("TSLA", "10");
    outside.halt_status = "HALTED";
    ScannerObservation lower = at_price("msft", "10");
    lower.halt_status = "HALTED";
    // Matching ignores case, but the hit carries the symbol as the observation spelled it, "msft".
    EXPECT_EQ(scan_observations({outside, lower}, {"MSFT"}),
              (std::vector<ScanHit>{{"msft", "halt_resumption", "HALTED"}}));
    // The allowed set may be in mixed case too; both sides have to be normalised before comparing.
    EXPECT_EQ(scan_observations({lower}, {"Msft"}).size(), 1u);
}

TEST(ScanRules, HitsSortedBySymbolRuleAndDetail) {
    ScannerObservation b = at_price("B", "10");
    b.halt_status = "HALTED";
    ScannerObservation a = at_price("A", "10");
    a.rvol = opt("3");
    a.gap_percent = opt("5");
    a.day_high = opt("10");
    // B is passed first and A's fields are not set in rule order, so the expected list can only
    // come from sorting: symbol first, then rule name.
    EXPECT_EQ(scan_observations({b, a}, {"A", "B"}), (std::vector<ScanHit>{
                                                        {"A", "gap", "Gap +5.00%"},
                                                        {"A", "new_day_high", "Day high 10"},
                                                        {"A", "unusual_volume", "RVOL 3.00"},
                                                        {"B", "halt_resumption", "HALTED"},
                                                    }));
}

// Leaves updated_at unset, which the merge treats as older than any row with a time.
ScannerRow row(std::string symbol, std::string_view price) {
    ScannerRow r;
    r.symbol = std::move(symbol);
    r.price = dec(price);
    return r;
}

TEST(ScannerRows, NewerRowWinsWhereItHasAValue) {
    // The trailing blank and lower case must not keep this row apart from "AAPL"; both belong to
    // one merged row.
    ScannerRow older = row("aapl ", "100");
    older.volume = 5000;
    older.company = "Apple";
    older.breakout_state = "VWAP reclaim";
    older.updated_at = core::UtcTime{core::Microseconds{1'000'000}};
    older.sources = {"Finnhub"};
    ScannerRow newer = row("AAPL", "101");
    newer.updated_at = core::UtcTime{core::Microseconds{2'000'000}};
    // An empty text counts as no value, so the older "VWAP reclaim" must survive the merge.
    newer.breakout_state = "";
    newer.catalyst = true;
    newer.freshness = "Live";
    newer.sources = {"Yahoo Finance", "Finnhub"};
    // Both input orders must give the same fields, since updated_at decides which row is newer
    // here, not its position.
    for (const bool newer_first : {false, true}) {
        SCOPED_TRACE(newer_first ? "newer first" : "older first");
        const auto merged = newer_first ? aggregate_scanner_rows({newer, older}) : aggregate_scanner_rows({older, newer});
        ASSERT_EQ(merged.size(), 1u);
        const ScannerRow& m = merged[0];
        EXPECT_EQ(m.symbol, "AAPL");
        EXPECT_EQ(m.price, dec("101"));
        EXPECT_EQ(m.volume, 5000);
        EXPECT_EQ(m.company, "Apple");
        EXPECT_EQ(m.breakout_state, "VWAP reclaim");
        EXPECT_TRUE(m.catalyst);
        EXPECT_EQ(m.freshness, "Live");
        EXPECT_EQ(m.updated_at, newer.updated_at);
    }
    // Finnhub is named by both rows but listed once. This check covers the older-first order.
    EXPECT_EQ(aggregate_scanner_rows({older, newer})[0].sources, (std::vector<std::string>{"Finnhub", "Yahoo Finance"}));
}

TEST(ScannerRows, TimelessRowsAreOlderAndEqualTimesFavourTheLaterRow) {
    ScannerRow timed = row("A", "1");
    timed.updated_at = core::UtcTime{core::Microseconds{5}};
    const ScannerRow timeless = row("A", "2");
    // The timeless row comes last in the input and still loses to the timed one; position matters
    // only between rows of equal age, as the next two checks show.
    EXPECT_EQ(aggregate_scanner_rows({timed, timeless})[0].price, dec("1"));
    EXPECT_EQ(aggregate_scanner_rows({row("A", "1"), row("A", "2")})[0].price, dec("2"));
    ScannerRow same_time = row("A", "3");
    same_time.updated_at = timed.updated_at;
    EXPECT_EQ(aggregate_scanner_rows({timed, same_time})[0].price, dec("3"));
}

TEST(ScannerRows, SortedByChangePercentWithMissingLast) {
    std::vector<ScannerRow> rows;
    // "5" and "5.0" are equal as numbers, so the symbol breaks the tie and FIVEA precedes FIVEB
    // despite the input order. NONE has no change at all and must sort below even -2.
    for (const auto& [symbol, change] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"NONE", std::nullopt}, {"ZERO", "0"}, {"MINUS", "-2"}, {"FIVEB", "5"}, {"FIVEA", "5.0"}}) {
        ScannerRow r = row(symbol, "1");
        if (change) {
            r.change_percent = dec(*change);
        }
        rows.push_back(r);
    }
    std::vector<std::string> order;
    for (const ScannerRow& r : aggregate_scanner_rows(rows)) {
        order.push_back(r.symbol);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"FIVEA", "FIVEB", "ZERO", "MINUS", "NONE"}));
}

TEST(ScannerFilters, NamedFilters) {
    ScannerRow gainer = row("GAIN", "1");
    // The smallest gain next to a flat 0 shows that Top Gainers needs a change strictly above
    // zero.
    gainer.change_percent = dec("0.01");
    ScannerRow flat = row("FLAT", "1");
    flat.change_percent = dec("0");
    ScannerRow volume = row("VOL", "1");
    volume.relative_volume = dec("2");
    ScannerRow opening = row("OPEN", "1");
    // The capitals check that the Opening Range filter looks for its words without regard to case.
    opening.breakout_state = "Above OPENING range";
    ScannerRow vwap = row("vwap", "1");
    vwap.breakout_state = "VWAP cross";
    ScannerRow news = row("NEWS", "1");
    news.catalyst = true;
    const std::vector<ScannerRow> rows{gainer, flat, volume, opening, vwap, news};
    // Collects the symbols in the order the filter returns them, so the comparisons below also
    // check that rows keep their input order.
    auto symbols = [&](std::string_view name, std::optional<std::set<std::string>> watchlist = std::nullopt) {
        std::vector<std::string> out;
        for (const ScannerRow& r : filter_scanner_rows(rows, name, watchlist)) {
            out.push_back(r.symbol);
        }
        return out;
    };
    using V = std::vector<std::string>;
    const V all{"GAIN", "FLAT", "VOL", "OPEN", "vwap", "NEWS"};
    EXPECT_EQ(symbols("All Live"), all);
    // An empty or unknown name does not filter; it returns every row instead of none.
    EXPECT_EQ(symbols(""), all);
    EXPECT_EQ(symbols("Something Else"), all);
    EXPECT_EQ(symbols("top gainers"), all); // names compare exactly
    EXPECT_EQ(symbols("Top Gainers"), V{"GAIN"});
    EXPECT_EQ(symbols("Relative Volume"), V{"VOL"});
    EXPECT_EQ(symbols("Breakout"), (V{"OPEN", "vwap"}));
    EXPECT_EQ(symbols("Opening Range"), V{"OPEN"});
    EXPECT_EQ(symbols("VWAP Cross"), V{"vwap"});
    EXPECT_EQ(symbols("News Catalyst"), V{"NEWS"});
    // Without a watchlist this filter yields nothing, unlike an unknown name. With one, entries
    // are trimmed and compared without case, so " Vwap " finds "vwap".
    EXPECT_EQ(symbols("Watchlist Only"), V{});
    EXPECT_EQ(symbols("Watchlist Only", std::set<std::string>{" Vwap ", "news"}), (V{"vwap", "NEWS"}));
}

} // namespace
} // namespace kelvoro::scanner
