// Reading only what research uses out of a company-facts document: the filtered parse keeps the
// checks of the whole parse, and the snapshot from the filtered document is the snapshot from
// the whole one.
#include "app/core/json_filter.h"
#include "app/research/research_cache.h"
#include "app/research/research_service.h"

#include "research/snapshot_rendering.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoro::research {
namespace {

using testing_support::read_sec_fixture;
using testing_support::render_snapshot;

// Both sides of a comparison go through this helper, so symbol, CIK, map name and submissions are
// equal and any difference between two snapshots comes from the facts value alone.
CompanyDocuments documents(json::Value facts) {
    CompanyDocuments docs;
    docs.symbol = "EXI";
    docs.cik = "0000000101";
    docs.map_name = "Example (map)";
    docs.companyfacts = std::move(facts);
    docs.submissions = json::parse(read_sec_fixture("submissions_exi.json"));
    return docs;
}

TEST(CompanyFactsFilter, SameSnapshotAsTheWholeDocument) {
    for (const char* file : {"companyfacts_exi.json", "companyfacts_enva.json", "companyfacts_duo.json"}) {
        for (const char* mode : {"annual", "quarterly"}) {
            SCOPED_TRACE(std::string(file) + " " + mode);
            const std::string bytes = read_sec_fixture(file);
            const auto whole = compose_research_snapshot(documents(json::parse(bytes)), 1, mode, core::UtcTime{});
            // The version number and the default UtcTime are the same fixed arguments for both
            // calls, so no clock reading can make the renderings differ.
            const auto filtered = compose_research_snapshot(
                documents(json::parse_filtered(bytes, company_facts_member_wanted)), 1, mode, core::UtcTime{});
            EXPECT_EQ(render_snapshot(filtered), render_snapshot(whole));
        }
    }
}

TEST(CompanyFactsFilter, KeepsOnlyTheNameAndTheMetricConcepts) {
    const json::Value v =
        json::parse_filtered(read_sec_fixture("companyfacts_exi.json"), company_facts_member_wanted);
    std::vector<std::string> top;
    for (const auto& [key, member] : v.as_object())
        top.push_back(key);
    // The comparison is on an ordered list, so it checks the order of the kept members as well as
    // the dropping of the rest.
    EXPECT_EQ(top, (std::vector<std::string>{"entityName", "facts"}));
    const json::Object& facts = v.find("facts")->as_object();
    ASSERT_EQ(facts.size(), 1u); // "dei" dropped
    const json::Object& us_gaap = facts.find("us-gaap")->as_object();
    EXPECT_NE(us_gaap.find("RevenueFromContractWithCustomerExcludingAssessedTax"), nullptr);
    EXPECT_NE(us_gaap.find("LongTermDebtCurrent"), nullptr);
    const json::Object& revenue = us_gaap.find("RevenueFromContractWithCustomerExcludingAssessedTax")->as_object();
    EXPECT_EQ(revenue.size(), 1u); // "label" dropped, "units" kept whole
    EXPECT_EQ(revenue.find("units")->find("USD")->as_array().size(), 21u);
}

TEST(ParseFiltered, RefusesWhatTheWholeParseRefusesInsideDroppedMembers) {
    // Looks at the first path element only, so whatever lies below "a" is kept and "b" and "e" go,
    // however deep their content is.
    const json::MemberFilter keep_a = [](std::span<const std::string_view> path) { return path[0] == "a"; };
    EXPECT_EQ(json::parse_filtered(R"({"a":1,"b":{"c":[1,2,{"d":null}]},"e":"x"})", keep_a),
              json::parse(R"({"a":1})"));
    std::string deep = "{\"a\":1,\"b\":";
    // The arrays alone nest one level past the limit, inside the dropped "b". The depth must
    // therefore be counted in skipped content too.
    for (std::size_t i = 0; i < json::MAX_DEPTH + 1; ++i)
        deep += "[";
    for (std::size_t i = 0; i < json::MAX_DEPTH + 1; ++i)
        deep += "]";
    deep += "}";
    // In each text with a "b", "a" is well formed and the bad part sits in "b", which the filter
    // drops; the byte-order mark stands before the document. The text with the NUL passes its
    // length of 16, since a plain literal would end at the NUL.
    const std::string refused[] = {
        R"({"a":1,"b":[1,})",          // syntax
        "{\"a\":1,\"b\":\"\xC3\x28\"}", // invalid UTF-8
        "\xEF\xBB\xBF{\"a\":1}",        // byte-order mark
        std::string("{\"a\":1,\"b\":\"x\0\"}", 16), // NUL
        R"({"a":1,"b":NaN})",           // non-finite literal
        deep,
    };
    // The whole parse is checked first, which proves that the text really is refused before the
    // filtered parse is held to the same rule.
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_THROW(json::parse(text), json::JsonParseError);
        EXPECT_THROW(json::parse_filtered(text, keep_a), json::JsonParseError);
    }
}

TEST(CompanyFactsFilter, CacheReadsTheFilteredValueOfTheWholeEntry) {
    testing::ScratchFolder folder;
    fakes::FakeUtcClock utc;
    ResearchCache cache(folder / "cache", {.clock = &utc});
    const json::Value whole = json::parse(read_sec_fixture("companyfacts_exi.json"));
    // The entry is stored whole and the filter is applied when reading, so one entry serves both
    // kinds of get.
    cache.put("facts", whole);
    EXPECT_EQ(cache.get("facts"), whole);
    const auto filtered = cache.get("facts", company_facts_member_wanted);
    ASSERT_TRUE(filtered.has_value());
    EXPECT_EQ(*filtered, json::parse_filtered(read_sec_fixture("companyfacts_exi.json"), company_facts_member_wanted));
    // A key that was not put gives an empty result with a filter as well, not an exception.
    EXPECT_EQ(cache.get("other", company_facts_member_wanted), std::nullopt);
}

} // namespace
} // namespace kelvoro::research
