// Corporate and fund research over the synthetic SEC documents of tests/data/sec, through the
// real SEC client and cache over a scripted HTTP client: the edge cases of the service and the
// routing, and whole snapshots against golden renderings.
#include "app/research/research_service.h"
#include "app/research/routing.h"

#include "research/snapshot_rendering.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoro::research {
namespace {

using testing_support::expect_matches_golden;

const std::string MAIN_HOST = "www.sec.test";
const std::string DATA_HOST = "data.sec.test";

std::string fixture(const std::string& name) {
    return testing_support::read_sec_fixture(name);
}

std::string facts_path(const std::string& cik10) {
    return "/api/xbrl/companyfacts/CIK" + cik10 + ".json";
}
std::string submissions_path(const std::string& cik10) {
    return "/submissions/CIK" + cik10 + ".json";
}

// The SEC as the fixtures describe it: EXI (CIK 101, also filed under BRK), ENVA (202, a 20-F
// filer in euros), DUO (303, two currencies), the fund FND (777777) and the quiet trust QT (4242).
class SecFixtureWorld : public ::testing::Test {
protected:
    testing::ScratchFolder folder;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeSleeper sleeper{monotonic};
    ResearchCache cache{folder / "research_cache", {.clock = &utc}};
    fakes::FakeHttpClient http;
    SecCompanyFactsClient client{cache, http,
                                 {.user_agent = "Kelvoro/1.3 Pellowan research@example.com",
                                  .endpoints = {.main_host = "https://" + MAIN_HOST,
                                                .data_host = "https://" + DATA_HOST},
                                  .monotonic = &monotonic,
                                  .sleeper = &sleeper}};
    ResearchService service{client};

    void SetUp() override {
        http.add_json(MAIN_HOST, "/files/company_tickers.json", 200, fixture("company_tickers.json"));
        const std::pair<const char*, const char*> companies[] = {
            {"0000000101", "exi"}, {"0000000202", "enva"}, {"0000000303", "duo"}};
        for (const auto& [cik, name] : companies) {
            http.add_json(DATA_HOST, facts_path(cik), 200, fixture(std::string("companyfacts_") + name + ".json"));
            http.add_json(DATA_HOST, submissions_path(cik), 200,
                          fixture(std::string("submissions_") + name + ".json"));
        }
        http.add_json(DATA_HOST, submissions_path("0000777777"), 200, fixture("submissions_fund.json"));
        http.add_json(DATA_HOST, submissions_path("0000004242"), 200, fixture("submissions_no_fund_filings.json"));
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : http.requests())
            out.push_back(r.path);
        return out;
    }
};

const ResearchValue& metric(const ResearchSnapshot& s, std::string_view section, std::string_view name) {
    const ResearchSection* found = s.sections.find(section);
    if (found == nullptr || found->find(name) == nullptr)
        throw std::runtime_error("no " + std::string(section) + " / " + std::string(name));
    return *found->find(name);
}

std::string figure(const ResearchValue& v) {
    return testing_support::figure_text(v);
}

TEST_F(SecFixtureWorld, TickerMapRules) {
    const SecCompanyMap map = client.company_map();
    std::vector<std::string> tickers;
    for (const auto& [ticker, entry] : map)
        tickers.push_back(ticker);
    // TXT (text cik_str), FLT (2020.0), BIG (eleven digits), the row without a ticker, the empty
    // ticker and the non-object member are all skipped.
    EXPECT_EQ(tickers, (std::vector<std::string>{"BRK", "DUO", "ENVA", "EXI", "FND", "NONAME", "QT"}));
    // The repeated ticker keeps its later row; a six-digit CIK gets four leading zeros.
    EXPECT_EQ(map.at("FND"), (SecCompanyEntry{"0000777777", "Example Closed-End Fund"}));
    EXPECT_EQ(map.at("ENVA").name, "Euronova SE");
    EXPECT_EQ(map.at("NONAME"), (SecCompanyEntry{"0000000909", ""}));
}

struct GoldenCase {
    const char* golden;
    const char* symbol;
    const char* period_mode;
};

class CorporateGolden : public SecFixtureWorld, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(CorporateGolden, SnapshotMatchesItsRendering) {
    const GoldenCase& c = GetParam();
    expect_matches_golden(service.load(c.symbol, 5, c.period_mode), c.golden);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CorporateGolden,
                         ::testing::Values(GoldenCase{"exi_annual", "EXI", "annual"},
                                           GoldenCase{"exi_quarterly", " exi ", "quarterly"},
                                           GoldenCase{"enva_annual", "ENVA", "annual"},
                                           GoldenCase{"duo_annual", "DUO", "annual"},
                                           GoldenCase{"duo_quarterly", "DUO", "quarterly"},
                                           GoldenCase{"unmatched", "ZZZZ", "annual"}),
                         [](const auto& case_info) { return std::string(case_info.param.golden); });

TEST_F(SecFixtureWorld, FundGoldens) {
    FundResearchService funds(client);
    expect_matches_golden(funds.load(" fnd ", 2), "fund_fnd");
    expect_matches_golden(funds.load("QT", 2), "fund_quiet_trust");
    expect_matches_golden(funds.load("NOPE", 2), "fund_lookup_failed");
}

TEST_F(SecFixtureWorld, AnnualRegimeIsTheAmendmentAndNarrowsToItsFamily) {
    const ResearchSnapshot s = service.load("EXI");
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(s.warnings[0],
              "SEC taxonomy: us-gaap; reporting currency: USD; current period: 2023-12-31; filing: 2024-04-01 "
              "10-K/A; accession: 0000000101-24-000010; filing family: 10-K; metric-level current provenance "
              "spans accessions: 0000000101-24-000005, 0000000101-24-000010; no currency conversion performed.");
    // The restated figure of the amendment wins; the original 10-K row stays for the other metrics.
    EXPECT_EQ(figure(metric(s, "Overview", "Net income")), "150");
    EXPECT_EQ(metric(s, "Overview", "Net income").form, "10-K/A");
    EXPECT_EQ(figure(metric(s, "Overview", "Revenue")), "1100");
    // A shares row filed after the regime's filing is outside the regime.
    EXPECT_EQ(figure(metric(s, "Overview", "Shares outstanding")), "50000");
    // Rows that are not usable never win, although they carry the latest filing dates.
    for (const auto& [name, v] : *s.sections.find("Financials")) {
        if (const core::Decimal* number = v.number()) {
            EXPECT_NE(number->to_string(), "9999") << name;
        }
    }
}

TEST_F(SecFixtureWorld, MalformedRowsAndFields) {
    const ResearchSnapshot s = service.load("EXI");
    // A lower-case unit is not the reporting currency's unit.
    EXPECT_EQ(metric(s, "Financials", "Liabilities").selection_reason, NO_ELIGIBLE_FACT_REASON);
    // A frame of an unknown form keeps its (later) row out: the 10-K value stands.
    EXPECT_EQ(figure(metric(s, "Financials", "Gross profit")), "440");
    // An unparseable start leaves a point-in-time fact.
    const ResearchValue& cash = metric(s, "Financial Health", "Cash");
    EXPECT_EQ(figure(cash), "400");
    EXPECT_EQ(cash.period_semantics, "instant");
    EXPECT_FALSE(cash.start_date.has_value());
    // `fy` counts only as a whole-number lexeme in range.
    EXPECT_FALSE(metric(s, "Financials", "Operating income").fiscal_year.has_value()); // 2023.0
    EXPECT_FALSE(metric(s, "Financials", "Cost of revenue").fiscal_year.has_value()); // 20 digits
    EXPECT_EQ(metric(s, "Financials", "Revenue").fiscal_year, 2023);
}

TEST_F(SecFixtureWorld, DebtIsTheTotalLongTermDebtNotItsCurrentPortion) {
    const ResearchSnapshot s = service.load("EXI");
    const ResearchValue& debt = metric(s, "Financial Health", "Debt");
    EXPECT_EQ(figure(debt), "900"); // LongTermDebt, not LongTermDebtCurrent (100)
    EXPECT_EQ(debt.concept_name, "LongTermDebt");
    EXPECT_EQ(figure(metric(s, "Financial Health", "Net debt")), "500");
    EXPECT_EQ(figure(metric(s, "Financial Health", "Debt / equity")), "0.45");
}

TEST_F(SecFixtureWorld, AnnualPreviousNeedsThePriorFiscalYear) {
    const ResearchSnapshot s = service.load("EXI");
    // The 2022 figure repeated in the 2023 report (fy 2023, value 990) is never the previous value.
    const ResearchValue& growth = metric(s, "Growth", "Revenue growth");
    EXPECT_EQ(figure(growth), "10.0");
    EXPECT_EQ(growth.period, "2022-12-31 to 2023-12-31");
    EXPECT_EQ(growth.comparability_result,
              "annual fiscal-year-over-year: fiscal year 2022 compared with fiscal year 2023");
    EXPECT_EQ(figure(metric(s, "Growth", "Earnings growth")), "25.00");
}

TEST_F(SecFixtureWorld, QuarterlyRegimeNeverComesFromAnnualReport) {
    const ResearchSnapshot s = service.load("EXI", 0, "quarterly");
    // The fourth quarter filed only in the 10-K (ending later) does not make the regime.
    EXPECT_TRUE(s.warnings.at(0).find("current period: 2023-09-30; filing: 2023-11-02 10-Q;") !=
                std::string::npos)
        << s.warnings.at(0);
    const ResearchValue& revenue = metric(s, "Overview", "Revenue");
    EXPECT_EQ(figure(revenue), "280"); // the quarter, not the year-to-date 810
    EXPECT_EQ(revenue.period_semantics, "quarterly");
    EXPECT_EQ(metric(s, "Growth", "Revenue growth").comparability_result,
              "quarterly year-over-year: Q3 fiscal year 2022 compared with fiscal year 2023");
    // Net income rows carry no fy/fp: the calendar frame gives the identity.
    const ResearchValue& earnings = metric(s, "Growth", "Earnings growth");
    EXPECT_EQ(figure(earnings), "16.66666666666666666666666667");
    EXPECT_TRUE(earnings.comparability_result->starts_with(
        "quarterly calendar year-over-year fallback: Q3 calendar year 2022 compared with calendar year 2023; "))
        << *earnings.comparability_result;
}

TEST_F(SecFixtureWorld, IfrsFilerInEurosKeepsItsTaxonomy) {
    const ResearchSnapshot s = service.load("ENVA");
    const ResearchValue& revenue = metric(s, "Overview", "Revenue");
    EXPECT_EQ(revenue.taxonomy, "ifrs-full");
    EXPECT_EQ(revenue.source, "SEC companyfacts (ifrs-full)");
    EXPECT_EQ(revenue.units, "EUR");
    EXPECT_EQ(metric(s, "Earnings", "Diluted EPS").units, "EUR/shares");
    EXPECT_TRUE(s.warnings.at(0).starts_with("SEC taxonomy: ifrs-full; reporting currency: EUR; "));
    // Name from the facts, exchange not a list, empty SIC: absent.
    EXPECT_EQ(s.profile.name, "Euronova SE");
    EXPECT_FALSE(s.profile.exchange.has_value());
    EXPECT_FALSE(s.profile.sic.has_value());
}

TEST_F(SecFixtureWorld, CurrencyWithMoreMetricsWinsAndUsdBreaksATie) {
    const ResearchSnapshot annual = service.load("DUO");
    EXPECT_TRUE(annual.warnings.at(0).starts_with("SEC taxonomy: us-gaap; reporting currency: EUR; "));
    EXPECT_EQ(figure(metric(annual, "Overview", "Revenue")), "700");
    EXPECT_EQ(figure(metric(annual, "Earnings", "Diluted EPS")), "0.35");
    const ResearchSnapshot quarterly = service.load("DUO", 0, "quarterly");
    EXPECT_TRUE(quarterly.warnings.at(0).starts_with("SEC taxonomy: us-gaap; reporting currency: USD; "));
    EXPECT_EQ(figure(metric(quarterly, "Overview", "Revenue")), "195");
}

TEST_F(SecFixtureWorld, IssuerSymbolCandidatesFindTheBaseTicker) {
    for (const char* symbol : {"BRK.B", "EXI-PA", "EXI.PB", "EXI$C"}) {
        SCOPED_TRACE(symbol);
        const ResearchSnapshot s = service.load(symbol);
        EXPECT_EQ(s.symbol, symbol);
        EXPECT_EQ(s.profile.cik, "0000000101");
    }
    // One company's documents, fetched once and then read from the cache.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/files/company_tickers.json", facts_path("0000000101"),
                                                 submissions_path("0000000101")}));
}

// The SEC's ticker map spells class shares with a dash (BRK-B) where the directories and the
// window write a dot (BRK.B); HEI has only its base ticker in the map.
TEST_F(SecFixtureWorld, ClassSharesFindTheirDashedTickerBeforeTheBase) {
    http.clear_routes();
    http.add_json(MAIN_HOST, "/files/company_tickers.json", 200, fixture("company_tickers_class_shares_dashed.json"));
    for (const auto& [cik, name] : {std::pair{"0000000101", "exi"}, {"0000000202", "enva"}, {"0000000303", "duo"}}) {
        http.add_json(DATA_HOST, facts_path(cik), 200, fixture(std::string("companyfacts_") + name + ".json"));
        http.add_json(DATA_HOST, submissions_path(cik), 200, fixture(std::string("submissions_") + name + ".json"));
    }
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"BRK.B", "0000000101"}, {" brk.b ", "0000000101"}, {"BRK-B", "0000000101"}, {"BF.B", "0000000202"},
        {"HEI.A", "0000000303"}, {"HEI", "0000000303"},
        // Neither BRK-A nor BRK is in this map.
        {"BRK.A", std::nullopt},
    };
    for (const auto& [symbol, cik] : cases) {
        SCOPED_TRACE(symbol);
        const ResearchSnapshot s = service.load(symbol);
        EXPECT_EQ(s.profile.cik, cik);
        if (!cik) {
            EXPECT_EQ(s.warnings, (std::vector<std::string>{std::string(NO_TICKER_MATCH_WARNING)}));
        }
    }
}

TEST_F(SecFixtureWorld, GivenCikOverridesTheMap) {
    const ResearchSnapshot s = service.load("EXI", 0, "annual", std::string("303"));
    EXPECT_EQ(s.profile.cik, "0000000303");
    EXPECT_EQ(s.profile.name, "Duo Currency Corp");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/files/company_tickers.json", facts_path("0000000303"),
                                                 submissions_path("0000000303")}));
    // A symbol the map does not know is loaded by its CIK, the symbol standing in for the name.
    const ResearchSnapshot unknown = service.load("NEWCO", 0, "annual", std::string("0000000202"));
    EXPECT_EQ(unknown.profile.cik, "0000000202");
    EXPECT_EQ(unknown.profile.name, "Euronova SE");
}

TEST_F(SecFixtureWorld, UnmatchedSymbolFetchesNothingElse) {
    for (const char* symbol : {"ZZZZ", "TXT", "FLT", "BIG"}) {
        SCOPED_TRACE(symbol);
        http.clear_requests();
        const ResearchSnapshot s = service.load(symbol);
        EXPECT_EQ(s.warnings, (std::vector<std::string>{std::string(NO_TICKER_MATCH_WARNING)}));
        EXPECT_EQ(s.sections.size(), 1u);
        // The ticker map comes from the cache after the first load.
        EXPECT_LE(http.request_count(), 1u);
        EXPECT_EQ(http.request_count(DATA_HOST), 0u);
    }
}

TEST_F(SecFixtureWorld, FundFilingsOrderAndRaggedLists) {
    const ResearchSnapshot s = FundResearchService(client).load("FND");
    const ResearchSection& overview = *s.sections.find("Overview");
    // N-14 lies beyond the shortest list; 10-K and N-CSRX are not fund forms.
    EXPECT_EQ(*overview.find("Fund filing count")->text(), "6");
    const ResearchValue& latest = *overview.find("Latest fund filing");
    EXPECT_EQ(*latest.text(), "N-PORT");
    EXPECT_EQ(latest.period, "2024-05-30");
    const auto filings = fund_filings(json::parse(fixture("submissions_fund.json")));
    ASSERT_EQ(filings.size(), 6u);
    // Same date: the greater accession first; the amended N-CSR filed earlier comes after.
    EXPECT_EQ(filings[0], (FundFiling{"N-PORT", "2024-05-30", "0000777777-24-000009"}));
    EXPECT_EQ(filings[1], (FundFiling{"N-PORT", "2024-05-30", "0000777777-24-000007"}));
    EXPECT_EQ(filings[2].form, "N-CSR/A");
    // Only the submissions document of the map's CIK is fetched.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/files/company_tickers.json", submissions_path("0000777777")}));
}

application::SymbolRequest request(std::string symbol, std::string asset, std::string subtype = {},
                                   std::string issuer = {}, std::string role = {}) {
    application::SymbolRequest r;
    r.symbol = std::move(symbol);
    r.generation = 9;
    r.venue = "NYSE";
    r.asset_class = std::move(asset);
    r.subtype = std::move(subtype);
    r.issuer_type = std::move(issuer);
    r.security_role = std::move(role);
    return r;
}

TEST_F(SecFixtureWorld, RoutingOverTheRealService) {
    // An ETF by subtype with an empty asset class is a fund: submissions only, no company facts.
    const ResearchSnapshot fund = route_snapshot(service, request("FND", "", "etf"), "annual");
    EXPECT_EQ(fund.generation, 9);
    EXPECT_EQ(fund.profile.source, "SEC investment-company submissions");
    EXPECT_EQ(http.request_count(DATA_HOST, facts_path("0000777777")), 0u);
    EXPECT_EQ(http.request_count(DATA_HOST, submissions_path("0000777777")), 1u);

    // A closed-end fund's preferred line and its common shares take the fund route too.
    const ResearchSnapshot preferred =
        route_snapshot(service, request("FND", "preferred", "", "closed_end_fund"), "annual");
    EXPECT_EQ(testing_support::render_snapshot(preferred), testing_support::render_snapshot(fund));

    // An operating partnership's primary unit written with capitals and blanks is corporate.
    const ResearchSnapshot unit =
        route_snapshot(service, request("EXI", "unit", "", "Operating Partnership", "Primary Common"), "annual");
    EXPECT_EQ(unit.sections.size(), 10u);
    EXPECT_EQ(unit.profile.cik, "0000000101");

    // A warrant: the verdict only, nothing fetched.
    http.clear_requests();
    const ResearchSnapshot warrant = route_snapshot(service, request("EXI.WS", "warrant"), "annual");
    EXPECT_EQ(http.request_count(), 0u);
    EXPECT_EQ(warrant.sections.size(), 3u);
    expect_matches_golden(warrant, "route_warrant");
}

} // namespace
} // namespace kelvoro::research
