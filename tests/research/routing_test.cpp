/*
 * Checks how a symbol is sent to corporate research, fund research or neither, and what a snapshot
 * says when no figures can be loaded. A table drives the pure planning function. The route tests
 * then pass a stub corporate loader and a null fund client, so a call to the wrong source shows at
 * once. The last tests cover the fund side without a network: picking fund filings out of
 * submissions JSON and composing a snapshot from them.
 */
#include "app/research/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoro::research {
namespace {

// One row of the routing table. The first four fields are the inputs in the order plan_research
// takes them, the others are the expected plan. Only the number of visible sections is compared,
// and only the start of the message, so the rest of the wording may change freely.
struct PlanCase {
    std::string asset;
    std::string subtype;
    std::string issuer;
    std::string role;
    ResearchRoute route;
    bool sec;
    bool analyst;
    std::size_t sections;
    std::string message_start;
};

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, FirstMatchingRowDecides) {
    const PlanCase& c = GetParam();
    const ResearchPlan plan = plan_research(c.asset, c.subtype, c.issuer, c.role);
    EXPECT_EQ(plan.route, c.route);
    EXPECT_EQ(plan.sec_applicable, c.sec);
    EXPECT_EQ(plan.analyst_applicable, c.analyst);
    EXPECT_EQ(plan.visible_sections.size(), c.sections);
    EXPECT_TRUE(plan.message.starts_with(c.message_start)) << plan.message;
}

using R = ResearchRoute;
// The "unit" rows show how issuer and role override the asset class: the same asset ends as
// corporate, fund or market instrument. A preferred security of a closed-end fund is a fund as
// "stock" but a market instrument as "unit". Spellings vary on purpose in case, spaces and
// underscores. An empty asset class counts as corporate, while one that is not recognised, such as
// "common stock", falls through to market instrument.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlanTable,
    ::testing::Values(
        PlanCase{"unit", "", "Operating Partnership", "Primary Common", R::CORPORATE, true, true, 10,
                 "Issuer and SEC Research applies"},
        PlanCase{"unit", "", "operating_company", "preferred security", R::CORPORATE, true, false, 5,
                 "Issuer and SEC Research is shown"},
        PlanCase{"unit", "", "trust_vehicle", "primary_common", R::FUND, true, false, 4, "Research follows"},
        PlanCase{"unit", "", "closed_end_fund", "preferred_security", R::MARKET_INSTRUMENT, false, false, 3,
                 "This packaged or alternate unit"},
        PlanCase{"unit", "etf", "unknown", "primary_common", R::FUND, true, false, 4,
                 "Corporate analyst and operating-company tables do not apply to this fund structure."},
        PlanCase{"unit", "", "unknown", "primary_common", R::MARKET_INSTRUMENT, false, false, 3,
                 "SEC corporate"},
        PlanCase{"stock", "", "closed_end_fund", "preferred_security", R::FUND, true, false, 4,
                 "This preferred security retains"},
        PlanCase{"preferred", "", "closed_end_fund", "", R::FUND, true, false, 4,
                 "This preferred security retains"},
        PlanCase{"stock", "", "closed_end_fund", "primary_common", R::FUND, true, false, 4,
                 "Corporate analyst and operating-company tables do not apply to this closed-end fund."},
        PlanCase{"", "etf", "", "", R::FUND, true, false, 4, "Corporate analyst"},
        PlanCase{"Mutual_Fund", "", "", "", R::FUND, true, false, 4, "Corporate analyst"},
        PlanCase{"", "", "", "", R::CORPORATE, true, true, 10, "Corporate Research routed"},
        PlanCase{"ADR", "", "", "", R::CORPORATE, true, true, 10, "Corporate Research routed"},
        PlanCase{"common stock", "", "", "", R::MARKET_INSTRUMENT, false, false, 3, "SEC corporate"},
        PlanCase{"etn", "", "", "", R::MARKET_INSTRUMENT, false, false, 3, "SEC corporate"},
        PlanCase{"crypto_spot", "", "", "", R::MARKET_INSTRUMENT, false, false, 3, "SEC corporate"}));

// Asset class and subtype steer the route. The other fields are fixed, recognisable values that
// the tests look for in the resulting profile or in the arguments of the loader.
application::SymbolRequest request(const std::string& asset, const std::string& subtype = {}) {
    application::SymbolRequest r;
    r.symbol = "XYZ";
    r.generation = 4;
    r.venue = "NYSE";
    r.asset_class = asset;
    r.subtype = subtype;
    r.cik = "320193";
    return r;
}

// The loader only counts its calls, and the count must stay at zero: a warrant is answered from
// the request alone. The null fund client shows that this route does not need one either.
TEST(Route, MarketInstrumentStatesTheVerdictInEverySection) {
    int loads = 0;
    const CorporateLoad load = [&](std::string_view, std::int64_t, std::string_view,
                                   const std::optional<std::string>&) {
        ++loads;
        return ResearchSnapshot{};
    };
    const ResearchSnapshot s = route_snapshot(load, nullptr, request("warrant"), "annual");
    EXPECT_EQ(loads, 0);
    ASSERT_EQ(s.sections.size(), 3u);
    for (const auto& [name, section] : s.sections) {
        // Each visible section holds a single "Data state" entry without a value, so no section is
        // left blank without a reason.
        ASSERT_EQ(section.size(), 1u);
        const ResearchValue& v = *section.find("Data state");
        EXPECT_EQ(v.availability, Availability::NOT_APPLICABLE);
        EXPECT_EQ(v.source, "Kelvoro capability router");
        EXPECT_FALSE(v.has_value());
    }
    // With no SEC document loaded, the profile is filled from the request: the venue becomes the
    // exchange and the symbol stands in for the name.
    EXPECT_EQ(s.profile.exchange, "NYSE");
    EXPECT_EQ(s.profile.name, "XYZ");
    EXPECT_EQ(s.profile.source, "Kelvoro canonical instrument catalog");
    EXPECT_EQ(s.generation, 4);
}

TEST(Route, FundWithoutClientIsNotSupported) {
    // The return type is spelled out because a lambda cannot deduce one from a braced empty
    // return. Reaching the body fails the test, since a fund must not fall back to company facts.
    const CorporateLoad load = [](std::string_view, std::int64_t, std::string_view,
                                  const std::optional<std::string>&) -> ResearchSnapshot {
        ADD_FAILURE() << "corporate load for a fund";
        return {};
    };
    const ResearchSnapshot s = route_snapshot(load, nullptr, request("", "etf"), "annual");
    // The fund layout keeps its four sections even though nothing could be loaded.
    EXPECT_EQ(s.sections.size(), 4u);
    const ResearchValue& v = *s.sections.find("Overview")->find("Data state");
    EXPECT_EQ(v.availability, Availability::PROVIDER_NOT_SUPPORTED);
    EXPECT_EQ(
        v.selection_reason,
        "Fund Research requires the approved SEC submissions client; corporate companyfacts was not used.");
}

TEST(Route, CorporatePassesTheCik) {
    std::optional<std::string> seen;
    const CorporateLoad load = [&](std::string_view, std::int64_t, std::string_view,
                                   const std::optional<std::string>& cik) {
        seen = cik;
        return ResearchSnapshot{};
    };
    route_snapshot(load, nullptr, request("stock"), "quarterly");
    EXPECT_EQ(seen, "320193");
    // An empty CIK must arrive as no value, not as an empty string. The first call left "320193"
    // in seen, so this check also proves that the loader ran again.
    auto no_cik = request("stock");
    no_cik.cik.clear();
    route_snapshot(load, nullptr, no_cik, "annual");
    EXPECT_EQ(seen, std::nullopt);
}

// Form names match regardless of case and with the /A of an amendment, but a longer name that
// merely starts with a known form does not match.
TEST(FundFilings, RecognisedFormsNewestFirst) {
    EXPECT_TRUE(is_fund_filing_form("N-CSR/A"));
    EXPECT_TRUE(is_fund_filing_form("n-port"));
    EXPECT_FALSE(is_fund_filing_form("N-CSRX"));
    EXPECT_FALSE(is_fund_filing_form("10-K"));
    // The three arrays are read by index and differ in length: six forms and accessions but five
    // dates. The last form, N-2, has no date and is left out, and the 10-K is no fund form, so
    // four filings remain.
    const json::Value sub = json::parse(R"({"filings":{"recent":{
        "form":["N-CSR/A","N-PORT","10-K","N-CEN","N-CEN","N-2"],
        "filingDate":["2024-01-05","2024-02-01","2024-03-01","2023-06-01","2023-06-01"],
        "accessionNumber":["a","b","c","x-1","x-2","z"]}}})");
    const auto filings = fund_filings(sub);
    ASSERT_EQ(filings.size(), 4u);
    EXPECT_EQ(filings[0], (FundFiling{"N-PORT", "2024-02-01", "b"}));
    EXPECT_EQ(filings[1].form, "N-CSR/A");
    // Both N-CEN filings carry the date 2023-06-01, so the accession breaks the tie, with the
    // higher one first.
    EXPECT_EQ(filings[2].accession, "x-2");
    EXPECT_EQ(filings[3].accession, "x-1");
    // A string where the array of forms belongs gives an empty list and does not throw.
    EXPECT_TRUE(fund_filings(json::parse(R"({"filings":{"recent":{"form":"N-2"}}})")).empty());
}

TEST(FundSnapshot, LookupFailedAndFilings) {
    // No ticker entry means the identity lookup failed, which is reported apart from a known fund
    // that has no filings.
    const ResearchSnapshot missing = FundResearchService::compose("FND", 1, std::nullopt, json::Value{}, {});
    EXPECT_EQ(missing.sections.find("Overview")->find("Data state")->availability,
              Availability::LOOKUP_FAILED);
    EXPECT_EQ(missing.warnings,
              (std::vector<std::string>{"Fund identity lookup was not found in the approved SEC source."}));

    // The name in the submissions is empty, so the profile must take "Fund Trust" from the ticker
    // entry.
    const json::Value sub = json::parse(R"({"name":"","exchanges":["NYSE"],"filings":{"recent":{
        "form":["N-PORT"],"filingDate":["2024-02-01"],"accessionNumber":["b"]}}})");
    const ResearchSnapshot s =
        FundResearchService::compose("FND", 1, SecCompanyEntry{"0000000009", "Fund Trust"}, sub, {});
    EXPECT_EQ(s.profile.name, "Fund Trust");
    const ResearchSection& overview = *s.sections.find("Overview");
    EXPECT_EQ(*overview.find("Fund filing count")->text(), "1");
    EXPECT_EQ(*overview.find("Latest fund filing")->text(), "N-PORT");
    EXPECT_EQ(overview.find("Latest fund filing")->period, "2024-02-01");
    // The whole value is compared, including its period and source, so the two sections cannot
    // drift apart.
    EXPECT_EQ(*s.sections.find("Catalysts & News")->find("Latest official fund filing"),
              *overview.find("Latest fund filing"));

    // A known CIK with empty submissions and no name from either source. The missing filing is
    // UNAVAILABLE, not LOOKUP_FAILED.
    const ResearchSnapshot none =
        FundResearchService::compose("FND", 1, SecCompanyEntry{"0000000009", ""}, json::parse("{}"), {});
    EXPECT_EQ(none.sections.find("Overview")->find("Latest fund filing")->availability,
              Availability::UNAVAILABLE);
    // The registrant is AVAILABLE and yet has no value, so code that reads a metric must check
    // has_value as well as the availability.
    const ResearchValue& registrant = *none.sections.find("Overview")->find("SEC registrant");
    EXPECT_EQ(registrant.availability, Availability::AVAILABLE);
    EXPECT_FALSE(registrant.has_value());
}

} // namespace
} // namespace kelvoro::research
