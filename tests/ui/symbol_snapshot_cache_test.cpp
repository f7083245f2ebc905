/*
 * Checks a bounded cache of snapshots per symbol, and the label texts that go with it. The cache
 * evicts by first insertion and not by last use: putting a held symbol again or replacing its
 * quote leaves its place in the order unchanged. Both cache tests fill it to the bound, change the
 * oldest entry and then add a symbol to see which one goes.
 */
#include "app/ui/symbol_snapshot_cache.h"
#include "support/daily_bars.h"

#include <gtest/gtest.h>

namespace kelvoro::ui {
namespace {

TEST(SymbolSnapshotCache, TheTwentyFifthSymbolEvictsTheFirstEvenWhenRepainted) {
    SymbolSnapshotCache cache;
    // S0 to S23 fill the default bound of 24 exactly, with nothing evicted yet.
    for (int i = 0; i < 24; ++i) cache.put("S" + std::to_string(i), {});
    CachedSymbolSnapshot repainted;
    repainted.bars.push_back(fakes::flat_bar("2026-12-01", "5", "S0"));
    cache.put("S0", repainted); // replaced in place, keeps its first-insertion slot
    ASSERT_NE(cache.find("S0"), nullptr);
    EXPECT_EQ(cache.find("S0")->bars.size(), 1u);
    EXPECT_EQ(cache.size(), 24u);
    cache.put("S24", {});
    EXPECT_EQ(cache.size(), 24u);
    EXPECT_FALSE(cache.contains("S0"));
    EXPECT_TRUE(cache.contains("S1"));
    EXPECT_TRUE(cache.contains("S24"));
    cache.put("S25", {});
    EXPECT_FALSE(cache.contains("S1"));
}

TEST(SymbolSnapshotCache, ReplacingTheQuoteKeepsTheBarsAndThePlaceAndAddsNoSymbol) {
    SymbolSnapshotCache cache(2);
    CachedSymbolSnapshot first;
    first.bars = {fakes::flat_bar("2026-12-01", "5", "S0"), fakes::flat_bar("2026-12-02", "6", "S0")};
    first.cached_at = core::UtcTime{core::Microseconds{1}};
    cache.put("S0", first);
    cache.put("S1", {});

    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = "S0";
    quote.last = core::Decimal::from_text("7");
    // The stamp moves from 1 to 2 microseconds with the quote, while the bars stay as they were.
    EXPECT_TRUE(cache.replace_quote("S0", quote, core::UtcTime{core::Microseconds{2}}));
    const CachedSymbolSnapshot* held = cache.find("S0");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->bars, first.bars);
    ASSERT_TRUE(held->quote.has_value());
    EXPECT_EQ(held->quote->last, quote.last);
    EXPECT_EQ(held->cached_at, core::UtcTime{core::Microseconds{2}});

    // An unknown symbol is refused with false and not inserted, so a late quote cannot push a held
    // symbol out of a full cache.
    EXPECT_FALSE(cache.replace_quote("S9", quote, core::UtcTime{}));
    EXPECT_FALSE(cache.contains("S9"));
    EXPECT_EQ(cache.size(), 2u);
    // S0 kept its first-insertion slot: the next symbol still evicts it first.
    cache.put("S2", {});
    EXPECT_FALSE(cache.contains("S0"));
    EXPECT_TRUE(cache.contains("S1"));
}

TEST(SymbolSnapshotCache, AssetClassLabelsAndTheCompanyLine) {
    // Underscores become spaces and each word gets one capital, with the rest in lower case, so
    // "EQUITY" gives "Equity". An empty class reads as "Unknown".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"closed_end_fund", "Closed End Fund"}, {"", "Unknown"}, {"unknown", "Unknown"},
        {"etf", "Etf"}, {"mutual_fund", "Mutual Fund"}, {"EQUITY", "Equity"}};
    for (const auto& [text, label] : cases) EXPECT_EQ(asset_class_label(text), label) << text;
    EXPECT_EQ(market_company_line("AAPL", "Apple Inc.", "equity"), "AAPL  \u2022  Apple Inc.  \u2022  Equity");
    EXPECT_EQ(market_company_line("MSFT", "", "unknown"),
              "MSFT  \u2022  Instrument profile pending  \u2022  Unknown");
}

} // namespace
} // namespace kelvoro::ui
