/*
 * Checks the recent-symbol list through its seed order, its clamped limit and the newest-first
 * order after an add. Seeds arrive newest first, so an oversized seed is cut at its tail. The
 * numbered S1, S2, ... symbols let front and back show which end lost an entry.
 */
#include "app/application/recent_symbols.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelvoro::application {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> numbered(int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        out.push_back("S" + std::to_string(i));
    }
    return out;
}

TEST(RecentSymbols, SeedingKeepsTheGivenOrderAndTheNewestDuplicate) {
    EXPECT_THAT(RecentSymbols({"AAPL", "MSFT", "AAPL"}).values(), ElementsAre("AAPL", "MSFT"));
    EXPECT_THAT(RecentSymbols({" aapl ", "msft"}).values(), ElementsAre("AAPL", "MSFT"));
}

TEST(RecentSymbols, SeedingFifteenKeepsTheFirstTwelve) {
    const auto seeded = RecentSymbols(numbered(15)).values();
    ASSERT_EQ(seeded.size(), 12u);
    EXPECT_EQ(seeded.front(), "S1");
    EXPECT_EQ(seeded.back(), "S12");
}

TEST(RecentSymbols, LimitIsClamped) {
    const struct {
        int given;
        std::size_t expected;
    } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {12, 12}, {50, 50}, {51, 50}, {1000, 50}};
    // The limit runs from 1 to 50, so 0 and 51 sit just outside each end. Sixty distinct adds
    // overfill the largest limit, so the final size must equal the clamped value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        RecentSymbols recent({}, c.given);
        EXPECT_EQ(recent.limit(), c.expected);
        for (const auto& s : numbered(60)) {
            recent.add(s);
        }
        EXPECT_EQ(recent.values().size(), c.expected);
    }
}

TEST(RecentSymbols, AddTrimsUpperCasesMovesAndDrops) {
    RecentSymbols recent(numbered(12));
    EXPECT_EQ(recent.add("   "), recent.values());
    EXPECT_EQ(recent.values().size(), 12u);
    const auto moved = recent.add(" s5 ");
    EXPECT_EQ(moved.size(), 12u);
    EXPECT_EQ(moved.front(), "S5");
    // After the move the order is S5, S1 to S4, S6 to S12, so one more symbol pushes S12 off the
    // end.
    const auto grown = recent.add("NEW");
    EXPECT_EQ(grown.size(), 12u);
    EXPECT_EQ(grown.front(), "NEW");
    EXPECT_EQ(grown.back(), "S11"); // S12, the oldest, dropped
}

TEST(RecentSymbols, ValuesAreASnapshotAndClearEmpties) {
    RecentSymbols recent({"AAPL"});
    const auto before = recent.values();
    recent.add("MSFT");
    EXPECT_THAT(before, ElementsAre("AAPL"));
    recent.clear();
    EXPECT_TRUE(recent.values().empty());
}

} // namespace
} // namespace kelvoro::application
