/*
 * Builds one fixed company snapshot for tests, in which only the symbol and the generation come
 * from the caller. Filed figures go through a small helper that attaches the same source, filing
 * date and selection reason to each number, while figures that cannot be given are stored with a
 * reason instead. Some sections are created with no values. The numbers are literals and none is
 * computed from another, so related ones have to be changed together.
 */
#include "ui_support/research_fakes.h"

namespace kelvoro::uitest {

namespace {

research::ResearchValue sec_value(const char* number, const char* units, const char* period = "FY2025") {
    research::ResearchValue value;
    // The number arrives as text, so no floating-point literal rounds a value such as 0.4621 on
    // the way.
    value.value = core::Decimal::from_text(number);
    value.source = "SEC companyfacts";
    value.units = units;
    value.period = period;
    value.filing_date = core::parse_iso_date("2025-11-01");
    value.selection_reason = "Latest annual 10-K value.";
    return value;
}

} // namespace

research::ResearchSnapshot sample_research_snapshot(const std::string& symbol, std::int64_t generation) {
    research::ResearchSnapshot snapshot;
    snapshot.symbol = symbol;
    snapshot.generation = generation;
    snapshot.profile.symbol = symbol;
    snapshot.profile.name = "Apple Inc.";
    snapshot.profile.cik = "0000320193";
    snapshot.profile.exchange = "Nasdaq";
    snapshot.profile.sic = "3571";
    snapshot.profile.sic_description = "Electronic Computers";
    // The parse result is dereferenced unchecked, so this literal must stay a valid UTC timestamp.
    snapshot.retrieved_at = *core::parse_iso_utc("2026-12-14T14:30:05+00:00");
    // Indexing creates the section. Each such reference is finished with before the next section
    // is added, so nothing here depends on references surviving an insert.
    auto& overview = snapshot.sections[std::string(research::SECTION_OVERVIEW)];
    overview.set("Revenue", sec_value("391035000000", "USD"));
    overview.set("Net income", sec_value("93736000000", "USD"));
    overview.set("Assets", sec_value("364980000000", "USD"));
    overview.set("Equity", sec_value("56950000000", "USD"));
    overview.set("Shares outstanding", sec_value("15115823000", "shares"));
    auto& valuation = snapshot.sections[std::string(research::SECTION_VALUATION)];
    valuation.set("Diluted EPS", sec_value("6.08", "USD/shares"));
    valuation.set("Shares outstanding", sec_value("15115823000", "shares"));
    // An unavailable value keeps its key and carries a reason, which differs from leaving the key
    // out.
    valuation.set("P/E",
                  research::ResearchValue::unavailable("SEC companyfacts", "P/E needs a market price."));
    valuation.set("Enterprise value", research::ResearchValue::unavailable(
                                          "SEC companyfacts", "Enterprise value is not reported."));
    auto& earnings = snapshot.sections[std::string(research::SECTION_EARNINGS)];
    earnings.set("Revenue", sec_value("391035000000", "USD"));
    earnings.set("Operating income", sec_value("123216000000", "USD"));
    earnings.set("Net income", sec_value("93736000000", "USD"));
    earnings.set("Diluted EPS", sec_value("6.08", "USD/shares"));
    auto& growth = snapshot.sections[std::string(research::SECTION_GROWTH)];
    growth.set("Revenue growth", sec_value("2.02", "percent"));
    auto& financials = snapshot.sections[std::string(research::SECTION_FINANCIALS)];
    financials.set("Operating cash flow", sec_value("118254000000", "USD"));
    financials.set("Total debt", sec_value("-106629000000", "USD"));
    auto& health = snapshot.sections[std::string(research::SECTION_FINANCIAL_HEALTH)];
    health.set("Gross margin", sec_value("0.4621", "ratio"));
    // Margins are fractions, unlike the growth figure in percent: 93736000000 / 391035000000 gives
    // 0.2397, not 23.97.
    health.set("Net margin", sec_value("0.2397", "ratio"));
    health.set("Current ratio", sec_value("0.87", "ratio"));
    // Indexing without setting anything leaves the section present but empty.
    snapshot.sections[std::string(research::SECTION_PERFORMANCE)];
    snapshot.sections[std::string(research::SECTION_PEERS)];
    snapshot.sections[std::string(research::SECTION_ANALYST_OUTLOOK)].set(
        "Coverage",
        research::ResearchValue::unavailable("Kelvoro capability router", "No analyst coverage."));
    snapshot.sections[std::string(research::SECTION_CATALYSTS_NEWS)];
    return snapshot;
}

} // namespace kelvoro::uitest
