/*
 * Checks the records that carry research results: availability states and their texts, single
 * figures with source and state, company profiles, and snapshots that group figures into named
 * sections. Where a test uses designated initialisers, the members it leaves out show their
 * defaults. Retrieval times are taken as a figure is built, so tests bracket them or set them by
 * hand.
 */
#include "app/research/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvoro::research {
namespace {

using namespace std::chrono_literals;

TEST(AvailabilityTest, TextsRoundTrip) {
    const std::pair<Availability, std::string_view> cases[] = {
        {Availability::AVAILABLE, "available"},
        {Availability::NOT_AVAILABLE, "not_available"},
        {Availability::STALE, "stale"},
        {Availability::NOT_APPLICABLE, "not_applicable"},
        {Availability::UNAVAILABLE, "unavailable"},
        {Availability::PROVIDER_NOT_SUPPORTED, "provider_not_supported"},
        {Availability::LOOKUP_FAILED, "lookup_failed"},
        {Availability::ERROR, "error"},
    };
    for (const auto& [member, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(availability_text(member), text);
        EXPECT_EQ(availability_from_text(text), member);
    }
    // Matching is case-sensitive, and a text that names no state gives nullopt rather than a
    // fallback state.
    EXPECT_EQ(availability_from_text("Available"), std::nullopt);
}

// Figure and state are independent: monostate makes has_value() false while availability stays
// AVAILABLE, so code that reads a figure has to check has_value() itself.
TEST(ResearchValueTest, DefaultAvailabilityIsAvailableEvenWithoutFigure) {
    const ResearchValue value{.value = std::monostate{}, .source = "SEC investment-company submissions"};
    EXPECT_EQ(value.availability, Availability::AVAILABLE);
    EXPECT_FALSE(value.has_value());
    EXPECT_TRUE(value.selection_reason.empty());
}

TEST(ResearchValueTest, UnavailableSetsOnlySourceStateAndReason) {
    // The two readings bracket the call, so retrieved_at can be checked as a range without knowing
    // its exact value.
    const auto before = research_now();
    const ResearchValue value = ResearchValue::unavailable("SEC companyfacts", "No eligible fact.");
    const auto after = research_now();
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(value.source, "SEC companyfacts");
    EXPECT_EQ(value.availability, Availability::NOT_AVAILABLE);
    EXPECT_EQ(value.selection_reason, "No eligible fact.");
    EXPECT_EQ(value.period, std::nullopt);
    EXPECT_EQ(value.units, std::nullopt);
    EXPECT_EQ(value.filing_date, std::nullopt);
    EXPECT_EQ(value.calculated_at, std::nullopt);
    EXPECT_GE(value.retrieved_at, before);
    EXPECT_LE(value.retrieved_at, after);
    ResearchValue same_fields = value;
    same_fields.retrieved_at = value.retrieved_at;
    EXPECT_EQ(same_fields, value);
}

TEST(ResearchValueTest, ValuesBuiltAtDifferentMomentsDiffer) {
    const ResearchValue first{.value = core::Decimal(5), .source = "Market history"};
    ResearchValue second{.value = core::Decimal(5), .source = "Market history"};
    // Equality includes retrieved_at, so one microsecond makes otherwise equal figures differ.
    // Deriving the time from first keeps the result independent of how quickly the two were built.
    second.retrieved_at = first.retrieved_at + 1us;
    EXPECT_NE(first, second);
    second.retrieved_at = first.retrieved_at;
    EXPECT_EQ(first, second);
}

TEST(ResearchValueTest, FigureKinds) {
    const ResearchValue number{.value = core::Decimal::from_text("1.50"), .source = "s"};
    const ResearchValue label{.value = std::string("10-K"), .source = "s"};
    // number() and text() return null for a figure of the other kind, so the test must stop here
    // before the dereference below.
    ASSERT_NE(number.number(), nullptr);
    EXPECT_EQ(number.number()->to_string(), "1.50");
    EXPECT_EQ(number.text(), nullptr);
    ASSERT_NE(label.text(), nullptr);
    EXPECT_EQ(*label.text(), "10-K");
}

TEST(CompanyProfileTest, DefaultSource) {
    const CompanyProfile profile{.symbol = "AAPL", .cik = "0000320193"};
    EXPECT_EQ(profile.source, "SEC submissions");
    EXPECT_EQ(profile.name, std::nullopt);
}

TEST(ResearchSnapshotTest, SectionsKeepInsertionOrderAndEmptySections) {
    ResearchSnapshot snapshot{.symbol = "MSFT", .generation = 3, .profile = {.symbol = "MSFT"}};
    // Indexing by an unseen name inserts an empty section, which fixes the order before any figure
    // is set.
    for (std::string_view name : SECTION_NAMES)
        snapshot.sections[std::string(name)];
    snapshot.sections[std::string(SECTION_VALUATION)].set("P/E", ResearchValue::unavailable("s", "r"));
    snapshot.sections[std::string(SECTION_VALUATION)].set("Market cap", ResearchValue::unavailable("s", "r"));
    // Setting an existing name replaces the figure in place: P/E stays at index 0 with the new
    // reason, and the section holds two entries, not three.
    snapshot.sections[std::string(SECTION_VALUATION)].set("P/E", ResearchValue::unavailable("s", "again"));

    ASSERT_EQ(snapshot.sections.size(), 10u);
    std::size_t index = 0;
    for (const auto& [name, section] : snapshot.sections)
        EXPECT_EQ(name, SECTION_NAMES[index++]);
    const auto* peers = snapshot.sections.find(SECTION_PEERS);
    // A non-null result for an empty section lets callers tell it from an absent one.
    ASSERT_NE(peers, nullptr);
    EXPECT_TRUE(peers->empty());
    const auto& valuation = *snapshot.sections.find(SECTION_VALUATION);
    ASSERT_EQ(valuation.size(), 2u);
    EXPECT_EQ(valuation.entries()[0].first, "P/E");
    EXPECT_EQ(valuation.entries()[0].second.selection_reason, "again");
    EXPECT_EQ(valuation.entries()[1].first, "Market cap");
    EXPECT_TRUE(snapshot.warnings.empty());
}

} // namespace
} // namespace kelvoro::research
