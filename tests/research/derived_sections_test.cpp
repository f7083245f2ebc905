/*
 * Checks the figures calculated from already selected SEC facts and from daily price bars: growth,
 * ratios, the report sections made of them, and the peer lists. The fact tests start from values
 * that are comparable by default and change one property at a time, so a missing result points at
 * that property. The section builders take a map that must hold the names they look up, which is
 * why a full map of unavailable values is made first and then partly overwritten. Numbers are
 * compared as decimal text, so digits and trailing zeros count too. Price bars go in unsorted
 * where the order must not matter.
 */
#include "app/research/derived_sections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace kelvoro::research {
namespace {

using core::Decimal;

// Calling value() on a failed parse throws, so a mistyped date literal stops the test and does not
// turn into some other date.
core::Date d(std::string_view iso) {
    return core::parse_iso_date(iso).value();
}

// Two facts made with the defaults agree in unit, concept, taxonomy, mode, period and filing date.
// The mode goes into both period_semantics and period_mode, so a test that passes "quarterly"
// changes the two together.
ResearchValue fact(const std::string& value, const std::string& units = "USD",
                   const std::string& concept_name = "C", const std::string& mode = "annual",
                   const std::string& period = "2023-12-31") {
    ResearchValue v;
    v.value = Decimal::from_text(value);
    v.source = "SEC companyfacts";
    v.units = units;
    v.period = period;
    v.taxonomy = "us-gaap";
    v.concept_name = concept_name;
    v.period_semantics = mode;
    v.period_mode = mode;
    v.filing_date = d("2024-02-01");
    return v;
}

// The keys that all_unavailable fills. A builder that looks up a name absent from the map throws,
// so a builder that starts to read a new name needs it here too.
const char* const ALL_NAMES[] = {"Revenue",
                                 "Net income",
                                 "Operating income",
                                 "Cost of revenue",
                                 "Gross profit",
                                 "Assets",
                                 "Liabilities",
                                 "Equity",
                                 "Cash",
                                 "Debt",
                                 "Current assets",
                                 "Current liabilities",
                                 "Inventory",
                                 "Operating cash flow",
                                 "Capital expenditures",
                                 "Interest expense",
                                 "Diluted EPS",
                                 "Shares outstanding",
                                 "Revenue previous",
                                 "Net income previous"};

SelectedValues all_unavailable() {
    SelectedValues values;
    for (const char* name : ALL_NAMES)
        values[name] = ResearchValue::unavailable("SEC companyfacts", "none");
    return values;
}

// A value without a number becomes an empty text, so a wrongly missing result fails the comparison
// and does not dereference null.
std::string text(const ResearchValue& v) {
    return v.number() ? v.number()->to_string() : "";
}

TEST(Growth, SignFollowsTheChange) {
    EXPECT_EQ(text(growth_value(fact("110"), fact("100"), "revenue growth")), "10.0");
    // The change is divided by the size of the earlier value: (110 - (-100)) / 100 gives 210.0.
    // Dividing by -100 itself would report a rise as -210.
    EXPECT_EQ(text(growth_value(fact("110"), fact("-100"), "revenue growth")), "210.0");
    // The earlier period end differs here because the result's period is built from both ends;
    // with the defaults they would be the same day.
    const ResearchValue g =
        growth_value(fact("110"), fact("100", "USD", "C", "annual", "2022-12-31"), "revenue growth");
    EXPECT_EQ(g.period, "2022-12-31 to 2023-12-31");
    EXPECT_EQ(g.units, "percent");
    EXPECT_EQ(g.source, "Calculated from SEC companyfacts");
    EXPECT_TRUE(g.calculated_at.has_value());
    EXPECT_EQ(g.comparability_result, "compatible prior SEC period");
    EXPECT_EQ(
        g.selection_reason,
        "revenue growth uses compatible prior SEC period; same-taxonomy, same-concept, same-unit, same-mode "
        "and duration-compatible SEC filing periods are required.");
}

TEST(Growth, IncomparablePeriodsGiveNone) {
    const std::string reason = "Two same-unit compatible nonzero periods are required for revenue growth.";
    const ResearchValue current = fact("110");
    // Each entry breaks one condition against the current fact: mode, concept, unit, and a zero
    // that cannot be a divisor. They all give the same reason text.
    for (const ResearchValue& previous :
         {fact("100", "USD", "C", "quarterly"), fact("100", "USD", "Other"), fact("100", "EUR"), fact("0")}) {
        const ResearchValue g = growth_value(current, previous, "revenue growth");
        EXPECT_FALSE(g.has_value());
        EXPECT_EQ(g.availability, Availability::NOT_AVAILABLE);
        EXPECT_EQ(g.selection_reason, reason);
    }
    // Both taxonomies are absent here, so they are equal to each other, yet absent does not count
    // as the same taxonomy and no growth is given.
    ResearchValue no_taxonomy = fact("100");
    no_taxonomy.taxonomy.reset();
    ResearchValue current_no_taxonomy = current;
    current_no_taxonomy.taxonomy.reset();
    EXPECT_FALSE(growth_value(current_no_taxonomy, no_taxonomy, "revenue growth").has_value());
}

TEST(Ratio, TwentyEightDigitsHalfEven) {
    const ResearchValue r = ratio_value(fact("2"), fact("3"), "current ratio");
    // The quotient keeps 28 significant digits. The endless sixes round up to a final 7, while 1/3
    // below rounds down and ends in 3.
    EXPECT_EQ(text(r), "0.6666666666666666666666666667");
    EXPECT_EQ(r.units, "ratio");
    EXPECT_EQ(r.selection_reason, "current ratio uses selected SEC facts with compatible USD units.");
    EXPECT_EQ(text(ratio_value(fact("1"), fact("3"), "x")), "0.3333333333333333333333333333");
    // An exact quotient is not padded: 43/100 stays 0.43.
    EXPECT_EQ(text(ratio_value(fact("43"), fact("100"), "gross margin")), "0.43");
    // A zero denominator gives an empty value, not an exception, and so does a pair with different
    // units.
    EXPECT_FALSE(ratio_value(fact("1"), fact("0"), "x").has_value());
    EXPECT_FALSE(ratio_value(fact("1"), fact("2", "EUR"), "debt-to-equity").has_value());
}

TEST(Ratio, LaterFilingDateOfThoseGiven) {
    ResearchValue n = fact("1");
    ResearchValue den = fact("2");
    den.filing_date = d("2024-03-01");
    // The numerator still has the default 2024-02-01, so the denominator's date is the later one.
    // With both dates removed the result has none.
    EXPECT_EQ(ratio_value(n, den, "x").filing_date, d("2024-03-01"));
    n.filing_date.reset();
    den.filing_date.reset();
    EXPECT_EQ(ratio_value(n, den, "x").filing_date, std::nullopt);
}

TEST(FinancialHealth, QuickRatioNeedsInventory) {
    SelectedValues values = all_unavailable();
    values["Current assets"] = fact("300");
    values["Current liabilities"] = fact("150");
    values["Debt"] = fact("50");
    // Equity in EUR against debt in USD is what leaves debt / equity without a value, although
    // both numbers are present.
    values["Equity"] = fact("10", "EUR");
    values["Cash"] = fact("20");
    const ResearchSection s = build_financial_health(values);
    EXPECT_EQ(text(*s.find("Current ratio")), "2");
    // Missing inventory is not taken as zero; otherwise the quick ratio would equal the current
    // ratio of 300 / 150 = 2.
    EXPECT_FALSE(s.find("Quick ratio")->has_value());
    EXPECT_EQ(s.find("Quick ratio")->selection_reason,
              "Insufficient same-unit compatible facts for quick ratio.");
    EXPECT_FALSE(s.find("Debt / equity")->has_value());
    // Net debt is debt less cash, 50 - 20 = 30.
    EXPECT_EQ(text(*s.find("Net debt")), "30");
    EXPECT_EQ(s.find("Net debt")->selection_reason,
              "net debt subtracts deterministically selected compatible SEC facts.");

    values["Inventory"] = fact("60");
    // With inventory known the quick ratio is (300 - 60) / 150 = 1.6.
    EXPECT_EQ(text(*build_financial_health(values).find("Quick ratio")), "1.6");
}

TEST(Sections, NamesInOrder) {
    // With nothing available the sections still list their rows, so the names and their order do
    // not depend on the data.
    const SelectedValues values = all_unavailable();
    const auto names = [](const ResearchSection& s) {
        std::vector<std::string> out;
        for (const auto& [name, value] : s)
            out.push_back(name);
        return out;
    };
    EXPECT_EQ(names(build_earnings(values)),
              (std::vector<std::string>{"Revenue", "Operating income", "Net income", "Diluted EPS"}));
    EXPECT_EQ(
        names(build_financial_health(values)),
        (std::vector<std::string>{"Cash", "Debt", "Net debt", "Current ratio", "Quick ratio", "Debt / equity",
                                  "Liabilities / assets", "Operating cash flow", "Free cash flow",
                                  "Gross margin", "Operating margin", "Net margin", "Interest coverage"}));
    EXPECT_EQ(names(build_growth(values)), (std::vector<std::string>{"Revenue growth", "Earnings growth"}));
    EXPECT_EQ(names(build_performance(values)),
              (std::vector<std::string>{"Price performance", "Net margin", "Return on assets"}));
    EXPECT_EQ(names(build_valuation(values)),
              (std::vector<std::string>{"Diluted EPS", "Shares outstanding", "P/E", "Enterprise value"}));
    EXPECT_EQ(build_financials(values).size(), 15u);
    EXPECT_EQ(build_valuation(values).find("P/E")->source, "Calculated");
    // An empty map is a caller error and throws. It differs from a map that holds the names with
    // unavailable values.
    EXPECT_THROW(build_growth(SelectedValues{}), std::out_of_range);
}

models::OhlcvBar bar(const std::string& date, const std::string& close) {
    models::OhlcvBar b;
    b.instrument.symbol = "X";
    b.date = d(date);
    b.close = Decimal::from_text(close);
    // A flat bar: open, high and low equal the close, so the expected results can be worked out
    // from the closes alone.
    b.open = b.high = b.low = b.close;
    b.provider = "stooq";
    return b;
}

TEST(PricePerformance, NoBars) {
    const ResearchSection s = calculate_price_performance({});
    // No bars still gives one row that carries the reason, not an empty section.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.find("Price performance")->selection_reason, "No historical bars are loaded.");
    EXPECT_EQ(s.find("Price performance")->source, "Market history");
}

TEST(PricePerformance, DrawdownAndReturnsInAnyOrder) {
    // In date order the closes are 100, 120, 90, 130. Taken in the order given, Max would run from
    // 90 to 120 and the drawdown would be 130 to 120, so the expected figures prove the sorting.
    const std::vector<models::OhlcvBar> bars = {bar("2024-03-04", "90"), bar("2024-03-01", "100"),
                                                bar("2024-03-05", "130"), bar("2024-03-02", "120")};
    const ResearchSection s = calculate_price_performance(bars);
    std::vector<std::string> names;
    for (const auto& [name, value] : s)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"1M", "3M", "YTD", "1Y", "3Y", "5Y", "Max", "Maximum drawdown",
                                               "Annualized volatility", "Benchmark-relative performance"}));
    // The deepest fall is from the peak of 120 to 90, which is -30 / 120 = -25 percent. The later
    // high of 130 does not erase it.
    EXPECT_EQ(s.find("Maximum drawdown")->number()->to_string(), "-25.00");
    EXPECT_EQ(s.find("Maximum drawdown")->period, "2024-03-01 to 2024-03-05");
    EXPECT_EQ(text(*s.find("Max")), "30.0");
    EXPECT_EQ(s.find("Max")->selection_reason,
              "Close-to-close Max return from locally cached provider bars.");
    EXPECT_EQ(s.find("Max")->source, "stooq");
    // The history covers five days, so there is no bar old enough to start a one-month return.
    EXPECT_FALSE(s.find("1M")->has_value());
    EXPECT_EQ(s.find("1M")->selection_reason, "Insufficient history for 1M performance.");
    // No bar of the previous year.
    EXPECT_FALSE(s.find("YTD")->has_value());

    // Two-pass population standard deviation of the daily returns.
    std::vector<double> r = {0.2, -0.25, 40.0 / 90.0};
    // The mean is over three returns, taken from four closes, and the squares below are also
    // divided by 3 and not by 2.
    double mean = (r[0] + r[1] + r[2]) / 3;
    double sq = 0;
    for (double x : r)
        sq += (x - mean) * (x - mean);
    const double expected = std::sqrt(sq / 3) * 15.874507866387544 * 100;
    const double got = s.find("Annualized volatility")->number()->to_double();
    // The tolerance scales with the expected value, which leaves room for a different order of
    // floating-point operations but for little else.
    EXPECT_NEAR(got, expected, std::abs(expected) * 1e-14);
    // The decimal must be the shortest text that reads back as the same double, so no digits are
    // added or lost on conversion.
    EXPECT_EQ(*s.find("Annualized volatility")->number(), Decimal::from_double_shortest(got));
}

TEST(PricePerformance, YearToDateStartsAtThePreviousYearsLastBar) {
    const std::vector<models::OhlcvBar> bars = {bar("2023-12-29", "50"), bar("2024-01-02", "55"),
                                                bar("2024-01-31", "60")};
    const ResearchSection s = calculate_price_performance(bars);
    // The start is the close of 50 on 2023-12-29, giving 20.0. Starting at the first bar of 2024
    // would give 60 / 55, about 9.09.
    EXPECT_EQ(text(*s.find("YTD")), "20.0");
    EXPECT_EQ(s.find("YTD")->period, "2023-12-29 to 2024-01-31");
    // as_of moves the cut-offs; the newest bar still ends the return.
    const ResearchSection later = calculate_price_performance(bars, d("2024-02-05"));
    // Counted from 2024-02-05, one month back falls in early January, where the last bar is the 55
    // of 2024-01-02. The end is still 60, so the return is 5 / 55.
    EXPECT_EQ(text(*later.find("1M")), "9.090909090909090909090909091");
}

TEST(PricePerformance, SingleBar) {
    const std::vector<models::OhlcvBar> bars = {bar("2024-03-01", "100")};
    const ResearchSection s = calculate_price_performance(bars);
    for (const char* label : {"1M", "3M", "YTD", "1Y", "3Y", "5Y"})
        EXPECT_FALSE(s.find(label)->has_value()) << label;
    // With one bar the start and end of Max are the same close, so it is a real zero, while the
    // labelled periods have no start and stay empty. Volatility needs two returns and so three
    // closes.
    EXPECT_TRUE(s.find("Max")->number()->is_zero());
    EXPECT_TRUE(s.find("Maximum drawdown")->number()->is_zero());
    EXPECT_EQ(s.find("Annualized volatility")->selection_reason,
              "At least three closes are required for volatility.");
}

TEST(CuratedPeers, TrimmedUpperCased) {
    // The spaces and lower case are removed before the lookup. A symbol without an entry gives an
    // empty list.
    EXPECT_EQ(curated_peers("  aapl "), (std::vector<std::string>{"MSFT", "GOOGL", "META", "AMZN"}));
    EXPECT_EQ(curated_peers("BA"), (std::vector<std::string>{"LMT", "GD", "NOC", "RTX"}));
    EXPECT_TRUE(curated_peers("IBM").empty());
}

} // namespace
} // namespace kelvoro::research
