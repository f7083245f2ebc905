/*
 * Checks how company facts and submissions become a research snapshot, using in-memory JSON in
 * place of a server or cache. Small builders assemble one us-gaap and one ifrs-full facts document
 * row by row, and a wrapper pairs them with fixed submissions. The tests first exercise symbol
 * handling and the choice of reporting regime alone, then run the whole composition for annual and
 * quarterly views and read single metrics back by section and name. Numbers are compared as exact
 * decimal text, so a change of rounding or scale fails as well as a wrong figure.
 */
#include "app/research/research_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoro::research {
namespace {

core::Date d(std::string_view iso) {
    return core::parse_iso_date(iso).value();
}

// Builds one fact row as JSON text by plain concatenation. Nothing is escaped, so arguments must
// not contain quotes or backslashes. Here val and fy go in without quotes and become JSON numbers,
// which is why they are passed as text: "1.25" reaches the parser exactly as written.
std::string row(const std::string& form, const std::string& start, const std::string& end,
                const std::string& filed, const std::string& val, const std::string& fp,
                const std::string& fy, const std::string& accn, const std::string& frame = "") {
    std::string out = "{\"form\":\"" + form + "\",\"end\":\"" + end + "\",\"filed\":\"" + filed +
                      "\",\"val\":" + val + ",\"fp\":\"" + fp + "\",\"accn\":\"" + accn + "\"";
    // An empty start leaves the key out, which makes the row a balance at one date instead of a
    // figure over a period. The Assets rows are built this way.
    if (!start.empty())
        out += ",\"start\":\"" + start + "\"";
    if (!fy.empty())
        out += ",\"fy\":" + fy;
    if (!frame.empty())
        out += ",\"frame\":\"" + frame + "\"";
    return out + "}";
}

// A small us-gaap filer: two 10-K years, a 10-K/A of the latest year, a 10-Q quarter and its
// year-to-date row, balance-sheet instants, EPS, and a malformed row of each kind.
std::string us_gaap_facts() {
    // Rows that share an accession number belong to the same report. The original k23 and the
    // amendment ka23 both end on 2023-12-31, so their filing dates, 2024-02-10 and 2024-03-01,
    // decide which is later.
    const std::string k23 = "0000000001-24-000010";
    const std::string k22 = "0000000001-23-000010";
    const std::string ka23 = "0000000001-24-000020";
    const std::string q24 = "0000000001-24-000030";
    // Several entries are here to be passed over: a val that is a string, an end that is not a
    // date, a row that is not an object, a concept that is a string and a units member that is an
    // array. The lower-case "usd" unit is well formed but must not count as USD. Changing a value
    // here changes the ratios and growth figures expected further down.
    return R"({"entityName":"Example Corp","facts":{"us-gaap":{
      "Revenues":{"units":{"USD":[)" +
           row("10-K", "2022-01-01", "2022-12-31", "2023-02-10", "100", "FY", "2022", k22, "CY2022") + "," +
           row("10-K", "2023-01-01", "2023-12-31", "2024-02-10", "110", "FY", "2023", k23) + "," +
           // The prior year's figure repeated in the 2023 report carries fy 2023: never the previous value.
           row("10-K", "2022-01-01", "2022-12-31", "2024-02-10", "99", "FY", "2023", k23) + "," +
           row("10-Q", "2024-04-01", "2024-06-30", "2024-08-01", "30", "Q2", "2024", q24) + "," +
           row("10-Q", "2024-01-01", "2024-06-30", "2024-08-01", "58", "Q2", "2024", q24) + "," +
           row("10-Q", "2023-04-01", "2023-06-30", "2023-08-01", "27", "Q2", "2023", "0000000001-23-000030") +
           "," +
           R"({"form":"10-K","end":"2023-12-31","filed":"2024-02-10","val":"NaN"},)"
           R"({"form":"10-K","end":"bad","filed":"2024-02-10","val":1},)"
           R"("not a row"]}},
      "NetIncomeLoss":{"units":{"USD":[)" +
           row("10-K", "2023-01-01", "2023-12-31", "2024-02-10", "20", "FY", "2023", k23) + "," +
           row("10-K/A", "2023-01-01", "2023-12-31", "2024-03-01", "21", "FY", "2023", ka23) + "," +
           row("10-K", "2022-01-01", "2022-12-31", "2023-02-10", "-10", "FY", "2022", k22) + R"(]}},
      "Assets":{"units":{"USD":[)" +
           row("10-K", "", "2023-12-31", "2024-02-10", "500", "FY", "2023", k23) + R"(]}},
      "AssetsCurrent":{"units":{"USD":[)" +
           row("10-K", "", "2023-12-31", "2024-02-10", "300", "FY", "2023", k23) + R"(]}},
      "LiabilitiesCurrent":{"units":{"USD":[)" +
           row("10-K", "", "2023-12-31", "2024-02-10", "150", "FY", "2023", k23) + R"(]}},
      "EarningsPerShareDiluted":{"units":{"USD/shares":[)" +
           row("10-K", "2023-01-01", "2023-12-31", "2024-02-10", "1.25", "FY", "2023", k23) + R"(]}},
      "Liabilities":{"units":{"usd":[)" +
           row("10-K", "", "2023-12-31", "2024-02-10", "7", "FY", "2023", k23) + R"(]}},
      "GrossProfit":"malformed","CostOfRevenue":{"units":[]}
    }}})";
}

// A foreign filer with two 20-F years in euros and no dollar figure at all, so a dollar assumption
// in the code under test would leave its metrics empty. Earnings per share carry the compound unit
// EUR/shares.
std::string ifrs_facts() {
    return R"({"entityName":"Euro SE","facts":{"ifrs-full":{
      "Revenue":{"units":{"EUR":[)" +
           row("20-F", "2023-01-01", "2023-12-31", "2024-03-20", "900", "FY", "2023",
               "0000000002-24-000001") +
           "," +
           row("20-F", "2022-01-01", "2022-12-31", "2023-03-20", "800", "FY", "2022",
               "0000000002-23-000001") +
           R"(]}},
      "DilutedEarningsLossPerShare":{"units":{"EUR/shares":[)" +
           row("20-F", "2023-01-01", "2023-12-31", "2024-03-20", "2.5", "FY", "2023",
               "0000000002-24-000001") +
           R"(]}}}}})";
}

// Wraps a facts document with fixed identity and submissions. The map name differs from the
// entityName in the facts so that a test can tell which source supplied the profile name. The
// exchange list starts with null and a blank string, so "Nasdaq" is only found if unusable entries
// are skipped.
CompanyDocuments docs(const std::string& facts) {
    CompanyDocuments out;
    out.symbol = "EXM";
    out.cik = "0000000001";
    out.map_name = "Example Corp (map)";
    out.companyfacts = json::parse(facts);
    out.submissions = json::parse(
        R"({"exchanges":[null,"  ","Nasdaq"],"sic":"3571","sicDescription":"Electronic Computers"})");
    return out;
}

// Both lookups are dereferenced unchecked, so the section and the metric must exist. A metric
// without a figure still has an entry that gives the reason. The reference is only good while the
// snapshot lives.
const ResearchValue& metric(const ResearchSnapshot& s, std::string_view section, std::string_view name) {
    return *s.sections.find(section)->find(name);
}

// An empty string stands for a value without a number, so comparing a missing figure fails as a
// plain mismatch. Trailing zeros count: "10" and "10.0" are different here.
std::string text(const ResearchValue& v) {
    return v.number() ? v.number()->to_string() : "";
}

// A suffix after a dot, a dash or a dollar sign is cut off to give the issuer's symbol. The list
// is empty when there is no suffix to cut, and also when nothing would be left in front of it, as
// with ".B".
TEST(IssuerSymbols, SuffixesRemoved) {
    EXPECT_EQ(issuer_symbol_candidates("BRK.B"), (std::vector<std::string>{"BRK"}));
    EXPECT_EQ(issuer_symbol_candidates("PSA-PH"), (std::vector<std::string>{"PSA"}));
    EXPECT_EQ(issuer_symbol_candidates("ABC.PA"), (std::vector<std::string>{"ABC"}));
    EXPECT_EQ(issuer_symbol_candidates("XYZ$C"), (std::vector<std::string>{"XYZ"}));
    EXPECT_TRUE(issuer_symbol_candidates("AAPL").empty());
    EXPECT_TRUE(issuer_symbol_candidates(".B").empty());
}

TEST(Regime, LatestFilingAndItsCurrency) {
    const json::Value facts = json::parse(us_gaap_facts());
    // The form list limits which rows compete. The 10-Q rows end on 2024-06-30, later than any
    // annual row, yet the annual choice stays at 2023-12-31.
    const auto regime = choose_reporting_regime(facts.as_object().find("facts")->as_object(), ANNUAL_FORMS);
    ASSERT_TRUE(regime.has_value());
    // The 10-K/A filed later for the same period end wins.
    EXPECT_EQ(*regime, (ReportingRegime{"us-gaap", "USD", d("2023-12-31"), d("2024-03-01"), "10-K/A",
                                        "0000000001-24-000020", "10-K"}));
    // The same facts with the quarterly forms move the current period on to the 10-Q.
    const auto quarterly =
        choose_reporting_regime(facts.as_object().find("facts")->as_object(), QUARTERLY_FORMS);
    ASSERT_TRUE(quarterly.has_value());
    EXPECT_EQ(quarterly->period, d("2024-06-30"));
    EXPECT_EQ(quarterly->form, "10-Q");
}

// The two rows agree in form, period, filing date and accession, so only the currency can separate
// them. USD sorts after EUR and wins, which keeps the choice independent of the order of the
// concepts.
TEST(Regime, CurrencyTieGoesToTheCodeThatSortsLast) {
    const std::string accn = "0000000003-24-000001";
    // This text is the inner taxonomy object itself, without the "facts" wrapper, so it is passed
    // on directly.
    const json::Value facts = json::parse(
        R"({"us-gaap":{"Revenues":{"units":{"EUR":[)" +
        row("10-K", "2023-01-01", "2023-12-31", "2024-02-01", "1", "FY", "2023", accn) +
        R"(]}},"NetIncomeLoss":{"units":{"USD":[)" +
        row("10-K", "2023-01-01", "2023-12-31", "2024-02-01", "1", "FY", "2023", accn) + R"(]}}}})");
    EXPECT_EQ(choose_reporting_regime(facts.as_object(), ANNUAL_FORMS)->currency, "USD");
}

TEST(Snapshot, AnnualUsGaap) {
    const ResearchSnapshot s = compose_research_snapshot(docs(us_gaap_facts()), 7, "annual", core::UtcTime{});
    EXPECT_EQ(s.generation, 7);
    EXPECT_EQ(s.profile.name, "Example Corp");
    EXPECT_EQ(s.profile.exchange, "Nasdaq");
    EXPECT_EQ(s.profile.sic, "3571");
    std::vector<std::string> sections;
    for (const auto& [name, section] : s.sections)
        sections.push_back(name);
    // The sequence is compared as a whole, so the order of the sections is fixed as well as their
    // names. Peers must be listed although it holds no metric.
    EXPECT_EQ(sections, (std::vector<std::string>{"Overview", "Valuation", "Earnings", "Growth", "Financials",
                                                  "Financial Health", "Performance", "Peers",
                                                  "Analyst Outlook", "Catalysts & News"}));
    // Narrowed to the 10-K family of 2023-12-31 filed up to the amendment.
    EXPECT_EQ(text(metric(s, "Overview", "Revenue")), "110");
    // Net income comes from the amendment, which replaces 20 with 21. Revenue stays at 110 from
    // the original 10-K, because the amendment has no revenue row. Accepting only the accession of
    // the chosen regime would lose it.
    EXPECT_EQ(text(metric(s, "Overview", "Net income")), "21");
    EXPECT_EQ(text(metric(s, "Earnings", "Diluted EPS")), "1.25");
    EXPECT_EQ(metric(s, "Earnings", "Diluted EPS").units, "USD/shares");
    // A lower-case unit is not the reporting currency's exact text.
    EXPECT_FALSE(metric(s, "Financials", "Liabilities").has_value());
    // Current assets of 300 over current liabilities of 150 give 2. The facts hold nothing finer
    // about current assets, so the quick ratio stays without a value.
    EXPECT_EQ(text(metric(s, "Financial Health", "Current ratio")), "2");
    EXPECT_FALSE(metric(s, "Financial Health", "Quick ratio").has_value());
    // Prior fiscal year 2022 only: the repeated 2022 figure tagged fy 2023 is not taken.
    EXPECT_EQ(text(metric(s, "Growth", "Revenue growth")), "10.0");
    EXPECT_EQ(metric(s, "Growth", "Revenue growth").comparability_result,
              "annual fiscal-year-over-year: fiscal year 2022 compared with fiscal year 2023");
    // The prior year was a loss, so the change is divided by its absolute value: (21 - -10) / 10
    // is 3.1, or 310.0 percent. Dividing by -10 would report the recovery as a decline.
    EXPECT_EQ(text(metric(s, "Growth", "Earnings growth")), "310.0");
    // One warning carries the whole provenance. It names two accessions because the current
    // figures come from both the original report and its amendment.
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(
        s.warnings[0],
        "SEC taxonomy: us-gaap; reporting currency: USD; current period: 2023-12-31; filing: 2024-03-01 "
        "10-K/A; accession: 0000000001-24-000020; filing family: 10-K; metric-level current provenance spans "
        "accessions: 0000000001-24-000010, 0000000001-24-000020; no currency conversion performed.");
    EXPECT_EQ(metric(s, "Analyst Outlook", "Coverage").source, "No licensed analyst source");
    EXPECT_TRUE(s.sections.find("Peers")->empty());
}

// Two rows end on 2024-06-30 and both are tagged Q2: 30 for the three months and 58 for the half
// year. Only the start date tells them apart, and the quarterly view must take 30.
TEST(Snapshot, QuarterlyComparesTheSameFiscalQuarter) {
    const ResearchSnapshot s =
        compose_research_snapshot(docs(us_gaap_facts()), 0, "quarterly", core::UtcTime{});
    EXPECT_EQ(text(metric(s, "Overview", "Revenue")), "30");
    EXPECT_EQ(metric(s, "Overview", "Revenue").period_semantics, "quarterly");
    // Against 27 in Q2 of 2023 the growth is 3 / 27, a repeating fraction, so the expected text
    // also fixes the precision of the decimal division.
    EXPECT_EQ(text(metric(s, "Growth", "Revenue growth")), "11.11111111111111111111111111");
    EXPECT_EQ(metric(s, "Growth", "Revenue growth").comparability_result,
              "quarterly year-over-year: Q2 fiscal year 2023 compared with fiscal year 2024");
}

TEST(Snapshot, IfrsFilerInEuros) {
    const ResearchSnapshot s = compose_research_snapshot(docs(ifrs_facts()), 0, "annual", core::UtcTime{});
    EXPECT_EQ(metric(s, "Overview", "Revenue").source, "SEC companyfacts (ifrs-full)");
    EXPECT_EQ(metric(s, "Overview", "Revenue").taxonomy, "ifrs-full");
    EXPECT_EQ(metric(s, "Earnings", "Diluted EPS").units, "EUR/shares");
    // (900 - 800) / 800 is 0.125. Scaling it to a percentage keeps the three decimal places, hence
    // "12.500".
    EXPECT_EQ(text(metric(s, "Growth", "Revenue growth")), "12.500");
    EXPECT_TRUE(s.warnings[0].starts_with("SEC taxonomy: ifrs-full; reporting currency: EUR;"));
}

// An array where the facts object belongs is treated as no facts, not as an error. Metrics keep
// their entries and explain the gap, and the name falls back to the ticker map because this
// document has no entityName.
TEST(Snapshot, NoFactsNoRegime) {
    const ResearchSnapshot s =
        compose_research_snapshot(docs(R"({"facts":[]})"), 0, "annual", core::UtcTime{});
    EXPECT_EQ(metric(s, "Overview", "Revenue").selection_reason, NO_ELIGIBLE_FACT_REASON);
    EXPECT_EQ(metric(s, "Growth", "Revenue growth").selection_reason,
              "Two same-unit compatible nonzero periods are required for revenue growth.");
    EXPECT_EQ(s.profile.name, "Example Corp (map)");
    // The warning still names us-gaap although no regime was chosen, so the taxonomy in this text
    // does not prove that a fact was found.
    EXPECT_EQ(s.warnings[0], "SEC taxonomy: us-gaap; reporting currency: not available; no eligible current "
                             "reporting regime; no currency conversion performed.");
}

// A symbol without a match still gives a snapshot that can be shown: one empty Overview section, a
// warning and no CIK, instead of an exception.
TEST(Snapshot, UnmatchedSymbol) {
    const ResearchSnapshot s = unmatched_symbol_snapshot("ZZZZ", 3, core::UtcTime{});
    EXPECT_EQ(s.sections.size(), 1u);
    EXPECT_TRUE(s.sections.find("Overview")->empty());
    EXPECT_EQ(s.warnings, (std::vector<std::string>{"No official SEC ticker-to-CIK match was found."}));
    EXPECT_EQ(s.profile.source, "SEC submissions");
    EXPECT_FALSE(s.profile.cik.has_value());
}

} // namespace
} // namespace kelvoro::research
