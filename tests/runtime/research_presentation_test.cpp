// What the Research page shows and exports of a snapshot, without the toolkit: the semantic of
// each figure (margins as percentages of their fractions), the table cells, the quote and derived
// valuation rows on exact decimals, the analyst texts and the research CSV (golden file).
#include "app/presentation/research_presentation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kelvoro::presentation {
namespace {

using core::Decimal;
using research::ResearchValue;

// Figures enter as text so that no binary rounding can reach the exact comparisons below.
Decimal dec(std::string_view text) {
    return Decimal::from_text(text);
}

// Builds a figure with no period, filing date or selection reason, so a test that checks one of
// those must set it. Its availability stays at the default, which research_row prints as
// "available".
ResearchValue number(std::string_view text, std::optional<std::string> units) {
    ResearchValue value;
    value.value = dec(text);
    value.units = std::move(units);
    value.source = "SEC companyfacts";
    return value;
}

TEST(ResearchSemantic, FirstMatchingRuleWins) {
    struct Case {
        const char* metric;
        std::optional<std::string> units;
        const char* value;
        std::string semantic;
        std::string text;
    };
    // The metric name is weighed along with the units: "P/E" stays a ratio although its units say
    // USD, and a margin in ratio units is multiplied by 100, so 0.25 becomes 25.00%. Money without
    // units falls back to the dollar sign, and -5 keeps two decimals where 1500 shows none. A
    // fiscal year is text so that it isn't grouped as 2,025.
    const Case cases[] = {
        {"Gross margin", "ratio", "0.25", "percent", "25.00%"},
        {"Operating margin", "ratio", "-0.0312", "percent", "-3.12%"},
        {"Net margin", "percent", "25", "percent", "25.00%"},         // already a percentage: not scaled
        {"Margin of safety", "ratio", "1.5", "ratio", "1.50×"},       // does not end in margin
        {"Revenue growth", "percent", "12.345", "percent", "12.34%"}, // half to even,
        {"Earnings yield", std::nullopt, "4.5", "percent", "4.50%"},
        {"Current ratio", std::nullopt, "0.87", "ratio", "0.87×"},
        {"P/E", "USD", "30", "ratio", "30.00×"},
        {"Price to book", std::nullopt, "3.4", "ratio", "3.40×"},
        {"Diluted EPS", "USD/shares", "6.08", "eps", "$6.08"},
        {"Revenue", "USD", "391035000000", "money", "$391,035,000,000"},
        {"Total debt", std::nullopt, "-5", "money", "$-5.00"},
        {"Cash", "EUR", "1500", "money", "EUR 1,500"},
        {"Fiscal year", std::nullopt, "2025", "text", "2025"},
        {"Shares outstanding", "shares", "15115823000", "number", "15,115,823,000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metric);
        // The semantic is asked for with the units passed directly, while the formatter takes them
        // from the value itself, so each case checks that both paths choose the same rule.
        EXPECT_EQ(research_semantic(c.metric, c.units).semantic, c.semantic);
        EXPECT_EQ(format_research_value(c.metric, number(c.value, c.units)).text, c.text);
    }
    // The currency is the part before the slash, upper-cased. A bare "shares" names no currency,
    // so it gives nullopt just as absent units do.
    EXPECT_EQ(units_currency(std::string("usd/shares")), "USD");
    EXPECT_EQ(units_currency(std::string("shares")), std::nullopt);
    EXPECT_EQ(units_currency(std::nullopt), std::nullopt);
}

TEST(ResearchRow, CellsAndTextValues) {
    ResearchValue value = number("0.25", "ratio");
    value.period = "FY2025";
    value.filing_date = core::parse_iso_date("2025-11-01");
    value.selection_reason = "Latest annual value.";
    // The whole row is compared at once: value, period with units, source with filing date,
    // availability with reason, and the right-alignment flag, which is true for a number.
    EXPECT_EQ(research_row("Gross margin", value),
              (ResearchRow{"Gross margin", "25.00%", "FY2025 \u2022 ratio",
                           "SEC companyfacts \u2022 filed 2025-11-01",
                           "available \u2022 Latest annual value.", true}));

    // An unavailable value still yields a full row. Value, period and units each read N/A, a
    // missing filing date is spelled out, and the reason given to unavailable() fills the place of
    // the selection reason.
    const ResearchValue missing = ResearchValue::unavailable("SEC companyfacts", "Not reported.");
    const ResearchRow gap = research_row("Enterprise value", missing);
    EXPECT_EQ(gap.value, "N/A");
    EXPECT_EQ(gap.period_units, "N/A \u2022 N/A");
    EXPECT_EQ(gap.source_filed, "SEC companyfacts \u2022 filed not supplied");
    EXPECT_EQ(gap.availability_selection, "not_available \u2022 Not reported.");

    // An accession number is held as a string, so its leading zeros and hyphens come through
    // unchanged and the cell isn't right-aligned like a figure.
    ResearchValue accession;
    accession.value = std::string("0000320193-25-000079");
    EXPECT_FALSE(research_row("Latest accession", accession).value_right_aligned);
    EXPECT_EQ(research_row("Latest accession", accession).value, "0000320193-25-000079");
}

// Sets the last price, currency, provider and time, and leaves the previous close, day range,
// dividend and market cap unset, so each test adds just the fields whose rows it wants filled. The
// timestamp is dereferenced directly because the literal is a valid time.
models::QuoteSnapshot quote(std::string_view last) {
    models::QuoteSnapshot q;
    q.instrument.identifier.symbol = "AAPL";
    q.instrument.provider = "yahoo";
    q.last = dec(last);
    q.currency = "USD";
    q.timestamp = *core::parse_iso_utc("2026-12-14T15:00:00+00:00");
    return q;
}

TEST(MarketResearchValues, NineRowsWithReasonsForGaps) {
    // The last price of 110 against a close of 100 gives a change of 10 and 10 / 100 = 10 percent.
    // The 52-week range, average volume and market cap stay unset, yet their rows must still
    // appear in the list of nine.
    models::QuoteSnapshot q = quote("110");
    q.previous_close = dec("100");
    q.day_low = dec("99.5");
    q.day_high = dec("111.25");
    q.dividend_rate = dec("0.96");
    const research::ResearchSection rows = market_research_values(q);
    std::vector<std::string> metrics;
    for (const auto& [metric, value] : rows)
        metrics.push_back(metric);
    EXPECT_EQ(metrics, (std::vector<std::string>{
                           "Current price", "Dollar change", "Percent change", "Previous close", "Day range",
                           "52-week range", "Average volume", "Market capitalization", "Dividend / yield"}));
    EXPECT_EQ(*rows.find("Dollar change")->number(), dec("10"));
    // Comparing the text pins the number of decimals as well as the value, so 10 or 10.00 would
    // fail here.
    EXPECT_EQ(rows.find("Percent change")->number()->to_string(), "10.0");
    EXPECT_EQ(*rows.find("Day range")->text(), "99.5 \u2013 111.25");
    // One half of the dividend pair is enough for a value, with N/A standing in for the other
    // half. The row turns into a gap when both are missing, as the bare quote below shows.
    EXPECT_EQ(*rows.find("Dividend / yield")->text(), "0.96 / N/A");
    EXPECT_EQ(rows.find("Current price")->source, "yahoo");
    EXPECT_EQ(rows.find("Current price")->selection_reason, "Current provider quote metadata.");
    // A gap is a present row without a value: it carries NOT_AVAILABLE and a reason that names the
    // metric, so the page can explain the hole instead of dropping the row.
    const ResearchValue& gap = *rows.find("52-week range");
    EXPECT_FALSE(gap.has_value());
    EXPECT_EQ(gap.availability, research::Availability::NOT_AVAILABLE);
    EXPECT_EQ(gap.selection_reason, "52-week range unavailable from the selected provider.");

    // Without a previous close the percent change has nothing to divide by and states that as its
    // reason. The provider id "unspecified" is replaced by a general label instead of being shown
    // as a source.
    models::QuoteSnapshot no_close = quote("10");
    no_close.instrument.provider = "unspecified";
    const research::ResearchSection bare = market_research_values(no_close);
    EXPECT_EQ(bare.find("Percent change")->selection_reason, "Previous close unavailable.");
    EXPECT_EQ(bare.find("Current price")->source, "market provider");
    EXPECT_EQ(bare.find("Dividend / yield")->selection_reason,
              "Dividend metadata unavailable from the selected provider.");
}

// Passing nullopt leaves that figure out of the snapshot altogether, which differs from passing
// "0". The two periods differ on purpose: FY2025 on the earnings and Q3 2025 on the shares show
// which input a derived row took its period from. Revenue of 400 is the divisor for price to
// sales.
research::ResearchSnapshot valuation_snapshot(std::optional<std::string_view> eps,
                                              std::optional<std::string_view> shares) {
    research::ResearchSnapshot snapshot;
    snapshot.symbol = "AAPL";
    if (eps) {
        ResearchValue value = number(*eps, "USD/shares");
        value.period = "FY2025";
        snapshot.sections["Earnings"].set("Diluted EPS", value);
    }
    if (shares) {
        ResearchValue value = number(*shares, "shares");
        value.period = "Q3 2025";
        snapshot.sections["Valuation"].set("Shares outstanding", value);
    }
    snapshot.sections["Overview"].set("Revenue", number("400", "USD"));
    snapshot.sections["Overview"].set("Equity", number("0", "USD"));
    return snapshot;
}

// Keeps the section's own order, so comparing the result checks which rows exist, which are absent
// and the sequence they are shown in.
std::vector<std::string> metric_names(const research::ResearchSection& rows) {
    std::vector<std::string> names;
    for (const auto& [metric, value] : rows)
        names.push_back(metric);
    return names;
}

TEST(DerivedValuation, ExactDecimalsAndTheirConditions) {
    const core::UtcTime now = *core::parse_iso_utc("2026-12-14T15:00:00+00:00");
    // With a price of 100, EPS of 4, 10 shares and revenue of 400, the rows are 100 / 4 = 25, 4 /
    // 100 = 4 percent, 100 × 10 = 1000 and 1000 / 400 = 2.5.
    const research::ResearchSection full =
        derived_valuation_values(valuation_snapshot("4", "10"), quote("100"), now);
    EXPECT_EQ(metric_names(full),
              (std::vector<std::string>{"Price / earnings", "Earnings yield",
                                        "Calculated market capitalization", "Price / sales"}));
    EXPECT_EQ(full.find("Price / earnings")->number()->to_string(), "25");
    EXPECT_EQ(full.find("Earnings yield")->number()->to_string(), "4");
    EXPECT_EQ(*full.find("Calculated market capitalization")->number(), dec("1000"));
    // The market capitalization is dated by the share count and the price to earnings by the EPS,
    // so each derived row keeps the period of the reported figure behind it.
    EXPECT_EQ(full.find("Calculated market capitalization")->period, "Q3 2025");
    EXPECT_EQ(full.find("Price / sales")->number()->to_string(), "2.5");
    EXPECT_EQ(full.find("Price / earnings")->source, DERIVED_VALUATION_SOURCE);
    EXPECT_EQ(full.find("Price / earnings")->period, "FY2025");
    EXPECT_EQ(full.find("Price / earnings")->calculated_at, now);

    struct Case {
        const char* name;
        std::optional<std::string_view> eps;
        std::optional<std::string_view> shares;
        const char* last;
        std::vector<std::string> metrics;
    };
    // A zero EPS removes both earnings rows, since the price can't be divided by it. A zero price
    // removes just the yield, where it is the divisor, while 0 / 4 and 0 × 10 are still valid
    // rows. Without shares or a provider cap there is no capitalization, and price to sales goes
    // with it.
    const Case cases[] = {
        {"zero EPS", "0", "10", "100", {"Calculated market capitalization", "Price / sales"}},
        {"zero last price",
         "4",
         "10",
         "0",
         {"Price / earnings", "Calculated market capitalization", "Price / sales"}},
        {"no market cap and no shares", "4", std::nullopt, "100", {"Price / earnings", "Earnings yield"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            metric_names(derived_valuation_values(valuation_snapshot(c.eps, c.shares), quote(c.last), now)),
            c.metrics);
    }
    // The provider's market cap wins over the product, keeping the shares figure's period.
    models::QuoteSnapshot with_cap = quote("100");
    with_cap.market_cap = dec("2000");
    const research::ResearchSection provider =
        derived_valuation_values(valuation_snapshot("4", "10"), with_cap, now);
    EXPECT_EQ(*provider.find("Calculated market capitalization")->number(), dec("2000"));
    EXPECT_EQ(provider.find("Calculated market capitalization")->period, "Q3 2025");
    // Each derived row needs a price, so without a quote the section comes back empty, not filled
    // with gaps.
    EXPECT_TRUE(derived_valuation_values(valuation_snapshot("4", "10"), std::nullopt, now).empty());
}

TEST(ResearchTexts, ProfileStatusAndRoutes) {
    research::ResearchSnapshot snapshot;
    snapshot.symbol = "AAPL";
    // The retrieval time is stored in UTC and shown in New York time: in December that is five
    // hours behind, so 14:30:05 becomes 09:30:05 ET.
    snapshot.retrieved_at = *core::parse_iso_utc("2026-12-14T14:30:05+00:00");
    EXPECT_EQ(research_loaded_status(snapshot), "SEC: AAPL \u2022 Company profile unavailable \u2022 CIK N/A "
                                                "\u2022 retrieved 2026-12-14 09:30:05 ET");
    EXPECT_EQ(research_profile_line(snapshot.profile), "Sector / industry \u2022 N/A");
    // The description goes before the code. With both fields unset, the line above falls back to
    // N/A.
    snapshot.profile.sic = "3571";
    snapshot.profile.sic_description = "Electronic Computers";
    EXPECT_EQ(research_profile_line(snapshot.profile),
              "Sector / industry \u2022 Electronic Computers \u2022 SIC 3571");
    // The instrument type is printed with its underscore turned into a space, in lower case inside
    // this sentence and in title case in the metric lists below. The missing company name is
    // replaced by the same fallback text as in the status line.
    EXPECT_EQ(
        research_about_text(snapshot, research::ResearchRoute::MARKET_INSTRUMENT, "index_fund"),
        "Company profile unavailable (AAPL) is a index fund instrument. Only Research applicable to this "
        "canonical instrument type is shown.");
    // Just one of the four corporate metrics is filled; the other three must keep their lines with
    // N/A so that the card's layout doesn't shift.
    snapshot.sections["Overview"].set("Revenue", number("12.5", "USD"));
    EXPECT_EQ(research_key_metrics_text(snapshot, research::ResearchRoute::CORPORATE, "stock"),
              "Revenue  $12.50\nNet income  N/A\nAssets  N/A\nEquity  N/A");
    // The same snapshot still holds a revenue figure, but on the market-instrument route the texts
    // come from the route and type, so the figure must not appear.
    EXPECT_EQ(
        research_key_metrics_text(snapshot, research::ResearchRoute::MARKET_INSTRUMENT, "index"),
        "Instrument type  Index\nCorporate fundamentals  Not Applicable\nAnalyst estimates  Not Applicable");
    EXPECT_EQ(research_card_titles(research::ResearchRoute::FUND).profile_title, "FUND PROFILE");
    // The loading text is built from the route and type alone, before any snapshot exists, and its
    // last line says "Analyst outlook" where the loaded text says "Analyst estimates".
    EXPECT_EQ(
        research_loading_texts(research::ResearchRoute::MARKET_INSTRUMENT, "crypto_currency").key_metrics,
        "Instrument type  Crypto Currency\nCorporate fundamentals  Not Applicable\nAnalyst outlook  Not "
        "Applicable");
}

// Company facts answered, submissions did not: the figures stand, the profile parts that come
// from the submissions say they are unavailable instead of claiming the SEC has none.
TEST(ResearchTexts, ProfileWithoutSubmissions) {
    research::ResearchSnapshot snapshot;
    snapshot.symbol = "EXI";
    snapshot.profile.name = "Example Industries Inc.";
    snapshot.profile.cik = "0000000101";
    // This flag alone separates "not read" from "not reported". While it is false, an empty
    // industry or exchange gives the reason instead of N/A.
    snapshot.profile.submissions_available = false;
    snapshot.sections["Overview"].set("Revenue", number("12.5", "USD"));
    EXPECT_EQ(research_profile_line(snapshot.profile),
              "Sector / industry \u2022 unavailable (SEC submissions could not be read)");
    EXPECT_EQ(research_about_text(snapshot, research::ResearchRoute::CORPORATE, "stock"),
              "Example Industries Inc. (EXI) is identified by SEC CIK 0000000101 and exchange unavailable (SEC "
              "submissions could not be read). Detailed narrative description is N/A from the approved source.");
    // The key metrics are read from the sections, not from the profile, so the missing submissions
    // leave this text the same as in the test before.
    EXPECT_EQ(research_key_metrics_text(snapshot, research::ResearchRoute::CORPORATE, "stock"),
              "Revenue  $12.50\nNet income  N/A\nAssets  N/A\nEquity  N/A");
}

TEST(AnalystTexts, StatesMessagesAndAvailability) {
    research::analyst::AnalystResult result;
    // The providers are listed in the order they were set, which here isn't alphabetical. The
    // summary writes their states in lower case, the empty title in title case, and the messages
    // are joined with a space.
    result.provider_states.set("finnhub", research::analyst::AnalystState::NOT_CONFIGURED);
    result.provider_states.set("alpha_vantage", research::analyst::AnalystState::STALE_CACHED);
    result.messages = {"One.", "Two."};
    const AnalystPresentation shown = analyst_presentation(result);
    EXPECT_EQ(shown.summary, "Finnhub: not configured, Alpha Vantage: stale cached");
    EXPECT_EQ(shown.empty_title, "Finnhub: Not Configured, Alpha Vantage: Stale Cached");
    EXPECT_EQ(shown.empty_detail, "One. Two.");
    EXPECT_EQ(shown.status_line,
              "Analyst Outlook: Finnhub: not configured, Alpha Vantage: stale cached \u2022 One. Two.");

    // With no provider states and no messages, the title, detail and status line each have a fixed
    // fallback, so none of them comes out blank.
    const AnalystPresentation empty = analyst_presentation({});
    EXPECT_EQ(empty.empty_title, "Analyst Data Unavailable");
    EXPECT_EQ(empty.empty_detail,
              "Configure an optional supported provider key, or use a cached entitled dataset.");
    EXPECT_EQ(empty.status_line, "Analyst Outlook: unavailable");

    // Without a result the two flags decide the wording, Finnhub's first and Alpha Vantage's
    // second: a key that is present reads as a pending refresh, an absent one as missing.
    EXPECT_EQ(analyst_availability_text(true, false, nullptr),
              "Finnhub\n  Status: Configured \u2014 recommendation trends refresh pending\n  Capability: "
              "Recommendation Trends\n\nAlpha Vantage\n  Status: Missing API key \u2014 earnings estimates "
              "unavailable\n  Capability: Earnings Estimates");
    // Once a result is there its states take over from the flags. Both flags are false here, yet
    // Alpha Vantage reads Stale Cached.
    EXPECT_EQ(
        analyst_availability_text(false, false, &result),
        "Finnhub\n  Status: Not Configured\n  Capability: Recommendation Trends\n\nAlpha Vantage\n  Status: "
        "Stale Cached\n  Capability: Earnings Estimates");
}

// Binary mode keeps line endings as they are on disk, so the comparison is byte for byte. A file
// that can't be opened gives an empty string, which then shows up as a mismatch, not as an error
// here.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ResearchCsv, GoldenFileWithGuardedTextAndExactNumbers) {
    research::ResearchSnapshot snapshot;
    snapshot.symbol = "BRK/B";
    snapshot.profile.name = "=HYPERLINK(\"http://x\")"; // the profile is not written
    // This value starts with a minus sign as a number, while the texts below start with =, +, @ or
    // - as strings, so the golden file shows how each kind is written. The trailing zeros check
    // that the exact decimal text is kept.
    ResearchValue revenue = number("-1234.5000", "USD");
    revenue.period = "FY2025";
    revenue.filing_date = core::parse_iso_date("2025-11-01");
    // The comma here, the line break in the peer's reason and the quotes in the news reason are
    // the characters that need quoting in a CSV field.
    revenue.selection_reason = "Latest annual value, restated";
    revenue.source = "=HYPERLINK(\"http://evil.example\",\"SEC\")";
    snapshot.sections["Overview"].set("Revenue", revenue);
    ResearchValue form;
    form.value = std::string("+10-K");
    form.source = "SEC submissions";
    form.availability = research::Availability::STALE;
    snapshot.sections["Overview"].set("Latest filing", form);
    // Indexing creates the section with no rows, so the export also meets an empty section between
    // two filled ones.
    snapshot.sections["Valuation"];
    ResearchValue peer;
    peer.value = std::string("MSFT");
    peer.source = "Curated comparables";
    peer.availability = research::Availability::NOT_APPLICABLE;
    peer.selection_reason = "Line one\nline two";
    snapshot.sections["Peers"].set("Peer 1", peer);
    snapshot.sections["Analyst Outlook"].set(
        "Coverage", ResearchValue::unavailable("Kelvoro capability router", "@no coverage"));
    snapshot.sections["Catalysts & News"].set("Latest event",
                                              ResearchValue::unavailable("SEC", "-1 events \"seen\""));

    const std::string bytes = research_csv_bytes(snapshot);
    EXPECT_EQ(bytes,
              read_file(std::string(KELVORO_TEST_DATA_DIR) + "/research/research_csv_formula_guard.csv"));
    // Searching backwards from position 0 can match just at the very start, so this checks that
    // the bytes don't open with a UTF-8 byte order mark.
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), std::string::npos);
    EXPECT_EQ(research_csv_file_name("BRK/B"), "BRK_B-research.csv");
    // The outer spaces are trimmed and the slash becomes an underscore, while the dots stay, which
    // leaves a single file name with no folder part.
    EXPECT_EQ(research_csv_file_name(" ../etc "), ".._etc-research.csv");
}

} // namespace
} // namespace kelvoro::presentation
