/*
 * Checks how one reported figure is chosen from SEC fact rows. A JSON row becomes a candidate or
 * is dropped; the candidate's dates, form, fiscal period and frame give it a word such as annual
 * or quarterly; candidates that do not fit the requested word, frame or comparison are rejected;
 * the rest are ranked by fixed tie-breakers. The tests follow that path, first each step by itself
 * and then the whole selection. Most selection tests build their rows through Row and facts_of, so
 * the data goes through the JSON parser as well. Reason texts are compared exactly, so a change of
 * wording in the selector must be made here too.
 */
#include "app/research/fact_selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

namespace kelvoro::research {
namespace {

using std::chrono::sys_days;

// A bad literal is reported with its text and the test goes on with a default date, so the failure
// names the date and not a later symptom.
core::Date d(std::string_view iso) {
    auto parsed = core::parse_iso_date(iso);
    EXPECT_TRUE(parsed.has_value()) << iso;
    return parsed.value_or(core::Date{});
}

core::Date plus_days(core::Date date, int days) {
    // The sum is made on a day count, so it crosses month ends, year ends and leap days correctly;
    // negative days go back.
    return core::Date{sys_days(date) + std::chrono::days{days}};
}

// One fact row as the SEC writes it; empty texts leave the member out.
struct Row {
    std::string form = "10-K";
    std::string start;
    std::string end{};
    std::string filed = "2024-02-01";
    // Goes into the JSON without quotes. A text value therefore brings its own quotes, as the NaN
    // case below does, and an empty val would make the document unparseable.
    std::string val = "100";
    std::string fp;
    std::string fy; // the JSON lexeme
    std::string frame;
    // Filled by default, so a row without an accession number has to pass an empty text
    // explicitly.
    std::string accn = "0000000000-24-000001";
};

// Nothing is escaped, so the text must hold no quote or backslash.
std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// The form, end, filed and val members are written even when their text is empty; leaving out
// applies to start, fp, fy, frame and accn.
std::string row_json(const Row& r) {
    std::string out = "{\"form\":" + quoted(r.form) + ",\"end\":" + quoted(r.end) +
                      ",\"filed\":" + quoted(r.filed) + ",\"val\":" + r.val;
    if (!r.start.empty())
        out += ",\"start\":" + quoted(r.start);
    if (!r.fp.empty())
        out += ",\"fp\":" + quoted(r.fp);
    if (!r.fy.empty())
        out += ",\"fy\":" + r.fy;
    if (!r.frame.empty())
        out += ",\"frame\":" + quoted(r.frame);
    if (!r.accn.empty())
        out += ",\"accn\":" + quoted(r.accn);
    return out + "}";
}

// Facts of one concept and one unit.
json::Value facts_of(const std::vector<Row>& rows, const std::string& concept_name = "Revenues",
                     const std::string& unit = "USD") {
    // Builds concept, then units, then unit, then the array of rows, the shape that select reads
    // below the taxonomy level. No rows give an empty array.
    std::string text = "{" + quoted(concept_name) + ":{\"units\":{" + quoted(unit) + ":[";
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += (i ? "," : "") + row_json(rows[i]);
    return json::parse(text + "]}}}");
}

// Concepts and units are lists in order of priority. One entry each keeps priority out of the
// tests that do not concern it.
const std::vector<std::string> REVENUE = {"Revenues"};
const std::vector<std::string> USD = {"USD"};

SelectOptions annual() {
    SelectOptions o;
    o.metric_type = "duration";
    o.period_mode = "annual";
    o.taxonomy = "us-gaap";
    return o;
}
SelectOptions quarterly() {
    SelectOptions o = annual();
    o.period_mode = "quarterly";
    return o;
}
// No period mode is set, since a point in time has no duration to be annual or quarterly.
SelectOptions instant() {
    SelectOptions o;
    o.metric_type = "instant";
    o.taxonomy = "us-gaap";
    return o;
}

std::string text_of(const ResearchValue& v) {
    const core::Decimal* n = v.number();
    return n ? n->to_string() : "";
}

// These three reasons mean that candidates existed but none had the right kind of period. When no
// row becomes a candidate at all, the selector gives NO_ELIGIBLE_FACT_REASON instead.
const std::string NO_ANNUAL =
    "No genuine annual-duration fact exists in the selected taxonomy, unit, form and "
    "reporting regime; duration-incompatible quarter/YTD facts were not substituted.";
const std::string NO_QUARTER =
    "No genuine quarterly-duration fact exists in the selected taxonomy, unit, form and "
    "reporting regime; duration-incompatible quarter/YTD facts were not substituted.";
const std::string NO_INSTANT =
    "No point-in-time fact exists in the selected taxonomy, unit, form and "
    "reporting regime; duration-incompatible quarter/YTD facts were not substituted.";

// ---- period semantics at every band edge ----

struct SemanticsCase {
    std::string form;
    std::string fp;
    std::string frame;
    int days;
    std::string word;
};

class PeriodSemanticsBands : public ::testing::TestWithParam<SemanticsCase> {};

TEST_P(PeriodSemanticsBands, WordAndDuration) {
    const SemanticsCase& c = GetParam();
    SecFactCandidate candidate;
    candidate.form = c.form;
    candidate.end = d("2023-12-31");
    // Durations count both end days, so the start lies days - 1 before the end. For 365 days and
    // an end of 2023-12-31 the start is 2023-01-01.
    candidate.start = plus_days(candidate.end, -(c.days - 1));
    if (!c.fp.empty())
        candidate.fiscal_period = c.fp;
    if (!c.frame.empty())
        candidate.frame = c.frame;
    const PeriodSemantics s = SecFactSelector::period_semantics(candidate, "duration");
    EXPECT_EQ(s.word, c.word);
    // The duration is reported for every case, also when the word is duration_unknown.
    EXPECT_EQ(s.duration_days, c.days);
}

// Neighbouring day counts fix both sides of a limit: with an annual frame 249 is a transition
// period, 250 and 430 are annual and 431 is unknown. All candidates end on 2023-12-31, so frames
// such as CY2023Q2YTD do not match the dates; the word comes from the form of the frame and the
// day count, and agreement with the calendar is a separate check. A change to a band must move
// both of its neighbours.
INSTANTIATE_TEST_SUITE_P(Bands, PeriodSemanticsBands,
                         ::testing::Values(
                             // year-to-date frames: 45 <= d < 360
                             SemanticsCase{"10-Q", "Q2", "CY2023Q2YTD", 44, "duration_unknown"},
                             SemanticsCase{"10-Q", "Q2", "CY2023Q2YTD", 45, "year_to_date"},
                             SemanticsCase{"10-Q", "Q3", "CY2023Q3YTD", 359, "year_to_date"},
                             SemanticsCase{"10-Q", "Q3", "CY2023Q3YTD", 360, "duration_unknown"},
                             // quarter frames: 45 <= d <= 140
                             SemanticsCase{"10-Q", "Q1", "CY2023Q4", 44, "duration_unknown"},
                             SemanticsCase{"10-Q", "Q1", "CY2023Q4", 45, "quarterly"},
                             SemanticsCase{"10-Q", "Q1", "cy2023q4", 140, "quarterly"},
                             SemanticsCase{"10-Q", "Q1", "CY2023Q4", 141, "duration_unknown"},
                             // a quarter marker inside another frame text
                             SemanticsCase{"10-K", "FY", "CY2023Q4X", 91, "quarterly"},
                             SemanticsCase{"10-K", "FY", "CY2023Q4X", 200, "year_to_date"},
                             // annual frames
                             SemanticsCase{"10-K", "FY", "CY2023", 249, "annual_transition"},
                             SemanticsCase{"10-K", "FY", "CY2023", 250, "annual"},
                             SemanticsCase{"10-K", "FY", "CY2023", 430, "annual"},
                             SemanticsCase{"10-K", "FY", "CY2023", 431, "duration_unknown"},
                             SemanticsCase{"10-K", "", "CY2023", 120, "annual_transition"},
                             SemanticsCase{"10-K", "FY", "CY2023", 119, "duration_unknown"},
                             SemanticsCase{"10-Q", "FY", "CY2023", 200, "duration_unknown"},
                             SemanticsCase{"10-K", "Q4", "CY2023", 200, "duration_unknown"},
                             // no frame: quarterly forms or quarter periods
                             SemanticsCase{"10-Q", "", "", 91, "quarterly"},
                             SemanticsCase{"10-Q", "Q2", "", 181, "year_to_date"},
                             SemanticsCase{"10-K", "Q4", "", 140, "quarterly"},
                             SemanticsCase{"10-K", "Q4", "", 44, "year_to_date"},
                             // no frame: annual forms with FY
                             SemanticsCase{"10-K", "FY", "", 364, "annual"},
                             SemanticsCase{"10-K", "FY", "", 180, "annual_transition"},
                             SemanticsCase{"20-F", "FY", "", 120, "annual_transition"},
                             SemanticsCase{"10-K", "FY", "", 119, "duration_unknown"},
                             SemanticsCase{"40-F", "FY", "", 431, "duration_unknown"},
                             SemanticsCase{"10-K", "", "", 365, "duration_unknown"}));

TEST(PeriodSemantics, InstantAndMissingStart) {
    SecFactCandidate c;
    c.form = "10-K";
    c.end = d("2023-12-31");
    // Without a start the fact is a point in time. The same candidate asked for as a duration has
    // no length and is unknown.
    EXPECT_EQ(SecFactSelector::period_semantics(c, "instant"), (PeriodSemantics{"instant", std::nullopt}));
    EXPECT_EQ(SecFactSelector::period_semantics(c, "duration"),
              (PeriodSemantics{"duration_unknown", std::nullopt}));
    c.start = d("2023-01-01");
    // A fact with a start is not an instant, but its 365 days are still returned next to the
    // incompatible word.
    EXPECT_EQ(SecFactSelector::period_semantics(c, "instant"),
              (PeriodSemantics{"duration_incompatible", 365}));
}

TEST(SemanticEvidence, AnnualFrameFourFiscalYearThree) {
    SecFactCandidate c;
    c.form = "10-K";
    c.start = d("2023-01-01");
    c.end = d("2023-12-31");
    c.fiscal_period = "FY";
    c.frame = "CY2023";
    PeriodSemantics s = SecFactSelector::period_semantics(c, "duration");
    EXPECT_EQ(s.word, "annual");
    // An agreeing annual frame gives 4. The same kind of year supported by the fiscal period alone
    // gives 3 below, and this difference later ranks candidates.
    EXPECT_EQ(SecFactSelector::semantic_evidence(c, s), 4);
    EXPECT_TRUE(SecFactSelector::frame_matches_economic_period(c, s.word));

    // A 52-week year ending on a Saturday, without a frame.
    c.start = d("2023-01-01");
    // From 2023-01-01 to 2023-12-30, both days counted, is 364 days, which is still within the
    // annual band.
    c.end = d("2023-12-30");
    c.frame.reset();
    // The semantics must be worked out again after the dates and frame change, since s describes
    // the earlier candidate.
    s = SecFactSelector::period_semantics(c, "duration");
    EXPECT_EQ(s, (PeriodSemantics{"annual", 364}));
    EXPECT_EQ(SecFactSelector::semantic_evidence(c, s), 3);
}

TEST(FrameAgreement, FiftyThreeWeekYearAgreesWithTheYearItMostlyCovers) {
    SecFactCandidate c;
    c.form = "10-K";
    // Seven of the 371 days lie in 2022 and 364 in 2023, so CY2023 agrees and CY2022 does not,
    // although the period starts in 2022.
    c.start = d("2022-12-25");
    c.end = d("2023-12-30");
    c.frame = "CY2023";
    ASSERT_EQ(duration_days(*c.start, c.end), 371);
    EXPECT_TRUE(SecFactSelector::frame_matches_economic_period(c, "annual"));
    c.frame = "CY2022";
    EXPECT_FALSE(SecFactSelector::frame_matches_economic_period(c, "annual"));
}

TEST(FrameAgreement, InstantNovemberFifteenTiesAndIsRejected) {
    SecFactCandidate c;
    c.form = "10-Q";
    c.frame = "CY2023Q4I";
    // November 15 is 46 days after September 30 and 46 days before December 31. With no nearest
    // quarter end the frame does not count as matching.
    c.end = d("2023-11-15");
    EXPECT_FALSE(SecFactSelector::frame_matches_economic_period(c, "instant"));
    c.end = d("2023-12-31");
    EXPECT_TRUE(SecFactSelector::frame_matches_economic_period(c, "instant"));
    c.frame = "CY2023I";
    EXPECT_TRUE(SecFactSelector::frame_matches_economic_period(c, "instant"));
    // An instant frame agrees with an instant only; the same candidate is refused when the word is
    // annual.
    EXPECT_FALSE(SecFactSelector::frame_matches_economic_period(c, "annual"));
}

TEST(FrameForms, WholeTextOnly) {
    EXPECT_EQ(parse_frame("CY2023"), (FrameForm{FrameKind::annual, 2023, std::nullopt}));
    // Lower case is accepted, but nothing is trimmed: the leading space in the list below makes a
    // frame invalid.
    EXPECT_EQ(parse_frame("cy2023q2"), (FrameForm{FrameKind::quarter, 2023, 2}));
    EXPECT_EQ(parse_frame("CY2023Q2YTD"), (FrameForm{FrameKind::year_to_date, 2023, 2}));
    EXPECT_EQ(parse_frame("CY2023Q4I"), (FrameForm{FrameKind::instant, 2023, 4}));
    // An instant frame may lack the quarter, and the quarter is then absent, not 4.
    EXPECT_EQ(parse_frame("CY2023I"), (FrameForm{FrameKind::instant, 2023, std::nullopt}));
    // Covers a quarter out of range, a short year, unknown letters, a wrong prefix, trailing text
    // and a year-to-date frame without its quarter.
    for (const char* bad :
         {"CY2023Q5", "CY202", "CY2023H1", "FY2023", "CY2023Q2YTDX", "CY2023YTD", " CY2023"})
        EXPECT_FALSE(parse_frame(bad).has_value()) << bad;
}

TEST(Alignment, NeighboursAndTies) {
    // The neighbours cross the year end: before Q1 of 2023 comes Q4 of 2022, and after Q4 of 2023
    // comes Q1 of 2024.
    EXPECT_EQ(neighbouring_quarters(2023, 1),
              (std::array<std::pair<int, int>, 3>{{{2022, 4}, {2023, 1}, {2023, 2}}}));
    EXPECT_EQ(neighbouring_quarters(2023, 4),
              (std::array<std::pair<int, int>, 3>{{{2023, 3}, {2023, 4}, {2024, 1}}}));
    EXPECT_EQ(nominal_quarter(2024, 1).end, d("2024-03-31"));
    // Both end days count: 31 + 28 + 31 = 90, and a leap year has 366.
    EXPECT_EQ(duration_days(d("2023-01-01"), d("2023-03-31")), 90);
    EXPECT_EQ(duration_days(d("2024-01-01"), d("2024-12-31")), 366);
    // A missing start cannot be aligned, even though the end is exactly the end of one of the
    // three quarters offered.
    EXPECT_FALSE(
        duration_aligned(std::nullopt, d("2023-03-31"),
                         {nominal_quarter(2022, 4), nominal_quarter(2023, 1), nominal_quarter(2023, 2)}));
}

TEST(Identities, QuarterAndFiscalYear) {
    SecFactCandidate c;
    c.form = "10-Q";
    c.start = d("2023-04-01");
    c.end = d("2023-06-30");
    c.frame = "CY2023Q2";
    // The candidate has no fiscal period or year yet, so both identities come from the frame
    // CY2023Q2 and the coherent identity is marked as a fallback.
    EXPECT_EQ(SecFactSelector::quarter_identity(c), "Q2");
    EXPECT_EQ(SecFactSelector::fiscal_year_identity(c), 2023);
    EXPECT_EQ(SecFactSelector::coherent_quarterly_identity(c, "quarterly"),
              (QuarterlyIdentity{"Q2", 2023, "calendar_frame_fallback"}));
    // The fiscal period is trimmed and upper-cased. Once period and year are both present they win
    // over the frame, so the result is Q3 of 2024 and not Q2 of 2023.
    c.fiscal_period = " q3 ";
    c.fiscal_year = 2024;
    EXPECT_EQ(SecFactSelector::coherent_quarterly_identity(c, "quarterly"),
              (QuarterlyIdentity{"Q3", 2024, "fiscal"}));
    // A partial fiscal identity is not completed from the frame.
    c.fiscal_year.reset();
    // The period alone is present now, and it even agrees with the frame, but half a fiscal
    // identity is refused. Mixing a fiscal period with a calendar year could name the wrong
    // quarter.
    c.fiscal_period = "Q2";
    EXPECT_FALSE(SecFactSelector::coherent_quarterly_identity(c, "quarterly").has_value());
}

// ---- candidates ----

TEST(Candidate, RowsThatGiveNone) {
    const auto row = [](const std::string& text) { return build_candidate(json::parse(text), "C", "USD"); };
    // The valid end and filed members that most rows share. The first row adds a good form and
    // value and is accepted, so each refusal after it comes from the one thing that row changes.
    const std::string ok = R"("end":"2023-12-31","filed":"2024-02-01")";
    EXPECT_TRUE(row(R"({"form":"10-K","val":5,)" + ok + "}").has_value());
    EXPECT_FALSE(row(R"({"form":"8-K","val":5,)" + ok + "}").has_value());
    // The form is compared with its case, unlike the frame and the quarter identity.
    EXPECT_FALSE(row(R"({"form":"10-k","val":5,)" + ok + "}").has_value());
    EXPECT_FALSE(row(R"({"form":"10-K","val":"NaN",)" + ok + "}").has_value());
    EXPECT_FALSE(row(R"({"form":"10-K","val":"Infinity",)" + ok + "}").has_value());
    EXPECT_FALSE(row(R"({"form":"10-K","val":"abc",)" + ok + "}").has_value());
    EXPECT_FALSE(row(R"({"form":"10-K","val":null,)" + ok + "}").has_value());
    EXPECT_FALSE(row(R"({"form":"10-K",)" + ok + "}").has_value());
    // Month 13 does not parse. The end and filed dates are required, so a bad or absent one drops
    // the row, while a bad start below does not.
    EXPECT_FALSE(row(R"({"form":"10-K","val":5,"end":"2023-13-31","filed":"2024-02-01"})").has_value());
    EXPECT_FALSE(row(R"({"form":"10-K","val":5,"end":"2023-12-31"})").has_value());
    // A start after the end drops the row, as its duration could not be positive.
    EXPECT_FALSE(row(R"({"form":"10-K","val":5,"start":"2024-01-01",)" + ok + "}").has_value());
    // An array in place of a row object gives no candidate and does not throw.
    EXPECT_FALSE(row(R"(["form","10-K"])").has_value());

    const auto text_val = row(R"({"form":"10-K","val":"12.50",)" + ok + "}");
    ASSERT_TRUE(text_val.has_value());
    // A number written as text is accepted and keeps its digits, so the trailing zero survives.
    EXPECT_EQ(text_val->value.to_string(), "12.50");

    // An unparseable start keeps the row as a point-in-time fact.
    const auto bad_start = row(R"({"form":"10-K","val":5,"start":"soon",)" + ok + "}");
    ASSERT_TRUE(bad_start.has_value());
    EXPECT_FALSE(bad_start->start.has_value());
}

TEST(Candidate, FiscalYearOnlyFromAWholeNumberLexeme) {
    // The object is left open after "fy": so that each line adds its own lexeme and the closing
    // brace.
    const std::string base = R"({"form":"10-K","val":5,"end":"2023-12-31","filed":"2024-02-01","fy":)";
    EXPECT_EQ(build_candidate(json::parse(base + "2023}"), "C", "USD")->fiscal_year, 2023);
    // Equal in value to 2023 but not written as a whole number, so it gives no year. A quoted year
    // gives none either.
    EXPECT_EQ(build_candidate(json::parse(base + "2023.0}"), "C", "USD")->fiscal_year, std::nullopt);
    EXPECT_EQ(build_candidate(json::parse(base + "\"2023\"}"), "C", "USD")->fiscal_year, std::nullopt);
    // A number too large for the year type is treated as absent. The candidate itself is still
    // made, as in the other lines.
    EXPECT_EQ(build_candidate(json::parse(base + "99999999999999999999999}"), "C", "USD")->fiscal_year,
              std::nullopt);
}

// ---- selection table ----

struct SelectCase {
    // Becomes the test's name after the other characters are replaced by underscores, so names
    // must stay distinct after that change.
    std::string name{};
    std::vector<Row> rows{};
    SelectOptions options{};
    std::string value{}; // empty: expect no value
    std::string end;     // winner's end
    std::string semantics{};
    std::string reason{}; // for not-available results
};

class SelectTable : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectTable, WinnerOrReason) {
    const SelectCase& c = GetParam();
    const json::Value facts = facts_of(c.rows);
    // The selector is a fresh object each time and is given the same concept and unit lists, so
    // only the rows and options decide the outcome.
    const ResearchValue v = SecFactSelector{}.select(facts.as_object(), REVENUE, USD, c.options);
    if (c.value.empty()) {
        EXPECT_FALSE(v.has_value());
        EXPECT_EQ(v.availability, Availability::NOT_AVAILABLE);
        EXPECT_EQ(v.selection_reason, c.reason);
        // The winner's fields are empty in these cases, and parsing the empty end date further
        // down would itself report a failure.
        return;
    }
    EXPECT_EQ(v.availability, Availability::AVAILABLE);
    EXPECT_EQ(text_of(v), c.value);
    EXPECT_EQ(v.end_date, d(c.end));
    EXPECT_EQ(v.period_semantics, c.semantics);
}

// Takes the options by value and hands back the changed copy, so a case can adjust a preset inside
// its initializer.
SelectOptions edited(SelectOptions o, auto edit) {
    edit(o);
    return o;
}

// Sets up the search for an earlier period: the length must be near the given days and the end
// must lie before the given date.
SelectOptions comparable(SelectOptions o, int days, const std::string& before) {
    o.comparable_duration_days = days;
    o.before_end = d(before);
    return o;
}

std::vector<SelectCase> select_cases() {
    std::vector<SelectCase> cases;
    // Members in order are form, start, end, filed, val, fp, fy and frame; the accession keeps its
    // default.
    const Row fy2023{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "300", "FY", "2023", "CY2023"};
    const Row fy2022{"10-K", "2022-01-01", "2022-12-31", "2023-02-01", "200", "FY", "2022", "CY2022"};
    cases.push_back({"latest annual wins", {fy2022, fy2023}, annual(), "300", "2023-12-31", "annual", ""});
    // From 2023-07-05 to 2023-12-31 is 180 days, too short for a year, but FY in a 10-K makes it a
    // transition period, which an annual search accepts.
    cases.push_back({"transition year can win",
                     {{"10-K", "2023-07-05", "2023-12-31", "2024-02-01", "150", "FY", "2023", ""}},
                     annual(),
                     "150",
                     "2023-12-31",
                     "annual_transition",
                     ""});
    // January to June is 181 days and so year to date. It must not be offered as a single quarter,
    // even though fp says Q2.
    cases.push_back({"six months in a 10-Q is never a quarter",
                     {{"10-Q", "2023-01-01", "2023-06-30", "2023-08-01", "80", "Q2", "2023", ""}},
                     quarterly(),
                     "",
                     "",
                     "",
                     NO_QUARTER});
    cases.push_back({"a quarter never stands in for a year",
                     {{"10-Q", "2023-04-01", "2023-06-30", "2023-08-01", "40", "Q2", "2023", "CY2023Q2"}},
                     annual(),
                     "",
                     "",
                     "",
                     NO_ANNUAL});
    // The dates are those of the third quarter while the frame names the second. The length alone
    // would pass, so the refusal comes from the frame.
    cases.push_back({"quarter frame fitting the next quarter better is rejected",
                     {{"10-Q", "2023-07-01", "2023-09-30", "2023-11-01", "40", "Q3", "2023", "CY2023Q2"}},
                     quarterly(),
                     "",
                     "",
                     "",
                     NO_QUARTER});
    // CY2023H2 is not a known frame form. The row is otherwise a full 365-day year, which shows
    // that an unreadable frame rejects a fact and is not simply ignored.
    cases.push_back({"frame of another form is never selected",
                     {{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "300", "FY", "2023", "CY2023H2"}},
                     annual(),
                     "",
                     "",
                     "",
                     NO_ANNUAL});
    // The rows share dates and filing day, so the form decides and 10-K/A goes before 10-K.
    cases.push_back({"amendment wins over the original",
                     {{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "300", "FY", "2023", ""},
                      {"10-K/A", "2023-01-01", "2023-12-31", "2024-02-01", "310", "FY", "2023", ""}},
                     annual(),
                     "310",
                     "2023-12-31",
                     "annual",
                     ""});
    // The filing date ranks before the amendment: the plain 10-K filed in March beats the 10-K/A
    // filed in February.
    cases.push_back({"later filing wins at the same end",
                     {{"10-K", "2023-01-01", "2023-12-31", "2024-03-01", "305", "FY", "2023", ""},
                      {"10-K/A", "2023-01-01", "2023-12-31", "2024-02-01", "310", "FY", "2023", ""}},
                     annual(),
                     "305",
                     "2023-12-31",
                     "annual",
                     ""});
    // The rows differ in value and frame. The framed one has evidence 4 against 3, so 2 is chosen.
    cases.push_back({"frame evidence beats fiscal evidence",
                     {{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "1", "FY", "2023", ""},
                      {"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "2", "FY", "2023", "CY2023"}},
                     annual(),
                     "2",
                     "2023-12-31",
                     "annual",
                     ""});
    // The first row covers 358 days and the second 366, which are 7 and 1 away from 365, so the
    // second wins.
    cases.push_back({"duration nearer 365 wins",
                     {{"10-K", "2023-01-08", "2023-12-31", "2024-02-01", "1", "FY", "2023", ""},
                      {"10-K", "2022-12-31", "2023-12-31", "2024-02-01", "2", "FY", "2023", ""}},
                     annual(),
                     "2",
                     "2023-12-31",
                     "annual",
                     ""});
    // Comparisons: the current annual duration is 365 days.
    const Row prior_320{"10-K", "2022-02-15", "2022-12-31", "2023-02-01", "7", "FY", "2022", ""};
    const Row prior_319{"10-K", "2022-02-16", "2022-12-31", "2023-02-01", "7", "FY", "2022", ""};
    // The prior period has 320 days, 45 fewer than 365, and the limit is inclusive. The 319 days
    // of the next case are 46 away and are dropped, although that length still counts as annual by
    // itself.
    cases.push_back({"annual tolerance 45 days kept",
                     {prior_320},
                     comparable(annual(), 365, "2023-12-31"),
                     "7",
                     "2022-12-31",
                     "annual",
                     ""});
    cases.push_back({"annual tolerance 46 days dropped",
                     {prior_319},
                     comparable(annual(), 365, "2023-12-31"),
                     "",
                     "",
                     "",
                     NO_ANNUAL});
    // From March 11 to June 30 is 112 days, 21 more than the 91 asked for; a start one day earlier
    // makes it 113. Both are quarterly by length, so the tolerance alone separates them.
    const Row q_112{"10-Q", "2023-03-11", "2023-06-30", "2023-08-01", "9", "Q2", "2023", ""};
    const Row q_113{"10-Q", "2023-03-10", "2023-06-30", "2023-08-01", "9", "Q2", "2023", ""};
    cases.push_back({"quarterly tolerance 21 days kept",
                     {q_112},
                     comparable(quarterly(), 91, "2023-09-30"),
                     "9",
                     "2023-06-30",
                     "quarterly",
                     ""});
    cases.push_back({"quarterly tolerance 22 days dropped",
                     {q_113},
                     comparable(quarterly(), 91, "2023-09-30"),
                     "",
                     "",
                     "",
                     NO_QUARTER});
    // The bound is strict. Otherwise a period could be chosen as its own predecessor and compared
    // with itself.
    cases.push_back({"before_end excludes the same end",
                     {fy2023},
                     edited(annual(), [](SelectOptions& o) { o.before_end = d("2023-12-31"); }),
                     "",
                     "",
                     "",
                     NO_ANNUAL});
    // The row has a fiscal quarter but neither a fiscal year nor a frame, so its year cannot be
    // established and the comparison refuses it.
    cases.push_back({"quarterly comparison needs a coherent identity",
                     {{"10-Q", "2022-04-01", "2022-06-30", "2022-08-01", "5", "Q2", "", ""}},
                     edited(quarterly(),
                            [](SelectOptions& o) {
                                o.required_quarter_identity = "Q2";
                                o.required_fiscal_year = 2022;
                            }),
                     "",
                     "",
                     "",
                     NO_QUARTER});
    // With both fiscal members absent, the frame CY2022Q2 supplies the quarter and the year, and
    // the same requirement as above is met.
    cases.push_back({"quarterly comparison by calendar frame fallback",
                     {{"10-Q", "2022-04-01", "2022-06-30", "2022-08-01", "5", "", "", "CY2022Q2"}},
                     edited(quarterly(),
                            [](SelectOptions& o) {
                                o.required_quarter_identity = "Q2";
                                o.required_fiscal_year = 2022;
                            }),
                     "5",
                     "2022-06-30",
                     "quarterly",
                     ""});
    // A lower-case fy does not satisfy the required FY: this comparison does not normalise case,
    // whereas quarter identities do.
    cases.push_back({"required fiscal period is exact",
                     {{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "300", "fy", "2023", ""}},
                     edited(annual(), [](SelectOptions& o) { o.required_fiscal_period = "FY"; }),
                     "",
                     "",
                     "",
                     NO_ANNUAL});
    // The unreadable start is dropped at the candidate step, and what is left fits an instant
    // metric.
    cases.push_back({"unparseable start is a point in time",
                     {{"10-K", "later", "2023-12-31", "2024-02-01", "55", "FY", "2023", ""}},
                     instant(),
                     "55",
                     "2023-12-31",
                     "instant",
                     ""});
    // The tied date tested above, now through the whole selection: the frame disagreement removes
    // the only row.
    cases.push_back({"instant framed Q4 on November 15 rejected",
                     {{"10-Q", "", "2023-11-15", "2024-02-01", "55", "Q3", "2023", "CY2023Q4I"}},
                     instant(),
                     "",
                     "",
                     "",
                     NO_INSTANT});
    cases.push_back({"instant framed Q4 on December 31 kept",
                     {{"10-K", "", "2023-12-31", "2024-02-01", "55", "FY", "2023", "CY2023Q4I"}},
                     instant(),
                     "55",
                     "2023-12-31",
                     "instant",
                     ""});
    // The form set removes the row before its period is looked at, so the general reason is given
    // and not the annual one.
    cases.push_back({"only forms outside the set",
                     {fy2023},
                     edited(annual(), [](SelectOptions& o) { o.forms = {{"20-F"}}; }),
                     "",
                     "",
                     "",
                     std::string(NO_ELIGIBLE_FACT_REASON)});
    // The value carries its own quotes, so the row is valid JSON with the text NaN and is dropped
    // when the candidate is built.
    cases.push_back({"non-finite figures give no candidate",
                     {{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "\"NaN\"", "FY", "2023", ""}},
                     annual(),
                     "",
                     "",
                     "",
                     std::string(NO_ELIGIBLE_FACT_REASON)});
    // The row is a good candidate but has a start, so the reason is about the point in time and
    // not about missing facts.
    cases.push_back({"durations do not fit an instant metric", {fy2023}, instant(), "", "", "", NO_INSTANT});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectTable, ::testing::ValuesIn(select_cases()),
                         [](const ::testing::TestParamInfo<SelectCase>& param_info) {
                             // The test framework accepts letters, digits and underscores in
                             // parameter names, so spaces and hyphens are replaced.
                             std::string name;
                             // The cast to unsigned char is needed because isalnum is undefined
                             // for negative char values.
                             for (char ch : param_info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(Select, NoConceptEntryAndMalformedShapes) {
    // Each concept asked for fails at a different level: Missing has no entry, Revenues has an
    // array for units, Cost has an object where the rows belong, and Tax is a number. They are
    // skipped without an exception, and the result still names its source.
    const json::Value facts = json::parse(R"({"Other":{"units":{"USD":[]}},"Revenues":{"units":[1]},
        "Cost":{"units":{"USD":{"a":1}}},"Tax":7})");
    const std::vector<std::string> concepts = {"Missing", "Revenues", "Cost", "Tax"};
    const ResearchValue v = SecFactSelector{}.select(facts.as_object(), concepts, USD, annual());
    EXPECT_EQ(v.availability, Availability::NOT_AVAILABLE);
    EXPECT_EQ(v.selection_reason, NO_ELIGIBLE_FACT_REASON);
    EXPECT_EQ(v.source, "SEC companyfacts");
}

TEST(Select, CallerErrors) {
    const json::Value facts =
        facts_of({{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "1", "FY", "2023", ""}});
    SelectOptions bad_type;
    bad_type.metric_type = "flow";
    try {
        SecFactSelector{}.select(facts.as_object(), REVENUE, USD, bad_type);
        // Reached only when select did not throw. The call is expected to stop with
        // invalid_argument, whose message is compared as a whole.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported SEC metric type: flow");
    }
    SelectOptions no_mode;
    // The automatic type leaves the selector to treat the metric as a duration here, and a
    // duration needs a mode that these options do not supply.
    no_mode.metric_type = "auto";
    try {
        SecFactSelector{}.select(facts.as_object(), REVENUE, USD, no_mode);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Duration fact selection requires annual or quarterly period mode.");
    }
    // The mode follows from a quarterly-only form set.
    SelectOptions from_forms;
    // Only annual forms are allowed and no mode is set, so the selector derives annual from the
    // forms.
    from_forms.forms = {{"10-K", "10-K/A"}};
    EXPECT_EQ(SecFactSelector{}.select(facts.as_object(), REVENUE, USD, from_forms).period_mode, "annual");
}

TEST(Select, ConceptAndUnitPriority) {
    // The document lists the lesser concept first and EUR before USD, the reverse of the requested
    // priorities. The values 1, 2 and 3 show which row was taken.
    const json::Value facts = json::parse(
        R"({"SalesRevenueNet":{"units":{"USD":[{"form":"10-K","start":"2023-01-01","end":"2023-12-31","filed":"2024-02-01","val":1,"fp":"FY","fy":2023}]}},
            "Revenues":{"units":{"EUR":[{"form":"10-K","start":"2023-01-01","end":"2023-12-31","filed":"2024-02-01","val":2,"fp":"FY","fy":2023}],
                                 "USD":[{"form":"10-K","start":"2023-01-01","end":"2023-12-31","filed":"2024-02-01","val":3,"fp":"FY","fy":2023}]}}})");
    const std::vector<std::string> concepts = {"Revenues", "SalesRevenueNet"};
    const std::vector<std::string> units = {"USD", "EUR"};
    const ResearchValue v = SecFactSelector{}.select(facts.as_object(), concepts, units, annual());
    // The rows are otherwise equal, so 3 proves that the caller's lists decide and not the order
    // in the document.
    EXPECT_EQ(text_of(v), "3");
    // Priorities are counted from 1 in the reason, so the first entry of each list reads as
    // priority 1.
    EXPECT_TRUE(v.selection_reason.ends_with(
        "; concept priority 1; unit priority 1; row-order-independent deterministic tie-breakers applied"));
}

TEST(Select, AnnualReasonAndProvenanceByteExact) {
    // Every optional member is filled in, so the reason has no "not supplied" part. The next test
    // covers the absent ones.
    const json::Value facts = facts_of({{"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "383285000000",
                                         "FY", "2023", "CY2023", "0000320193-23-000106"}});
    const ResearchValue v = SecFactSelector{}.select(facts.as_object(), REVENUE, USD, annual());
    EXPECT_EQ(
        v.selection_reason,
        "latest period end 2023-12-31; latest filing 2024-02-01; amendment/restatement precedence applied; "
        "period-aware annual selection; taxonomy us-gaap; concept Revenues; unit USD; form 10-K; accession "
        "0000320193-23-000106; filed 2024-02-01; start 2023-01-01; end 2023-12-31; duration 365 days; fiscal "
        "period FY; frame CY2023; comparison basis current-period selection; concept priority 1; unit "
        "priority 1; row-order-independent deterministic tie-breakers applied");
    EXPECT_EQ(v.period, "2023-12-31");
    EXPECT_EQ(v.units, "USD");
    EXPECT_EQ(v.filing_date, d("2024-02-01"));
    EXPECT_EQ(v.taxonomy, "us-gaap");
    EXPECT_EQ(v.concept_name, "Revenues");
    EXPECT_EQ(v.accession, "0000320193-23-000106");
    EXPECT_EQ(v.form, "10-K");
    EXPECT_EQ(v.start_date, d("2023-01-01"));
    EXPECT_EQ(v.fiscal_year, 2023);
    EXPECT_EQ(v.fiscal_period, "FY");
    EXPECT_EQ(v.frame, "CY2023");
    EXPECT_EQ(v.duration_days, 365);
    EXPECT_EQ(v.period_mode, "annual");
    EXPECT_EQ(v.comparability_result, "current fact selected with explicit duration semantics");
    // The value is taken from a filing as it stands, so it has no calculation time, in contrast to
    // derived values such as growth.
    EXPECT_FALSE(v.calculated_at.has_value());
}

TEST(Select, QuarterlyComparisonReasonByteExact) {
    // The fiscal period, fiscal year and accession are passed as empty and so are left out of the
    // JSON.
    const json::Value facts =
        facts_of({{"10-Q", "2022-04-01", "2022-06-30", "2022-08-01", "5", "", "", "CY2022Q2", ""}});
    SelectOptions o = comparable(quarterly(), 91, "2023-06-30");
    // Clearing the taxonomy makes the reason say "not supplied" for it, as it does for the
    // accession and the fiscal period.
    o.taxonomy.reset();
    o.required_quarter_identity = "Q2";
    o.required_fiscal_year = 2022;
    o.comparison_basis = "same fiscal quarter of the prior year";
    const ResearchValue v = SecFactSelector{}.select(facts.as_object(), REVENUE, USD, o);
    EXPECT_EQ(
        v.selection_reason,
        "latest period end 2022-06-30; latest filing 2022-08-01; amendment/restatement precedence applied; "
        "period-aware quarterly selection; taxonomy not supplied; concept Revenues; unit USD; form 10-Q; "
        "accession not supplied; filed 2022-08-01; start 2022-04-01; end 2022-06-30; duration 91 days; "
        "fiscal period not supplied; frame CY2022Q2; comparison basis same fiscal quarter of the prior year; "
        "concept priority 1; unit priority 1; row-order-independent deterministic tie-breakers applied");
    // The caller's comparison basis appears both inside the reason and as the whole comparability
    // result.
    EXPECT_EQ(v.comparability_result, "same fiscal quarter of the prior year");
    EXPECT_FALSE(v.accession.has_value());

    // Without a basis from the caller a standard sentence takes its place in the comparability
    // result.
    o.comparison_basis.reset();
    EXPECT_EQ(SecFactSelector{}.select(facts.as_object(), REVENUE, USD, o).comparability_result,
              "prior fact matches taxonomy, unit, fiscal period and duration semantics");
}

TEST(Select, InstantReasonSaysInstant) {
    const json::Value facts =
        facts_of({{"10-K", "", "2023-12-31", "2024-02-01", "9", "FY", "2023", "CY2023Q4I"}});
    const ResearchValue v = SecFactSelector{}.select(facts.as_object(), REVENUE, USD, instant());
    // The word instant stands where a start date and a day count would be, so the reason keeps the
    // same parts for both kinds of fact.
    EXPECT_NE(v.selection_reason.find("; start instant; end 2023-12-31; duration instant days;"),
              std::string::npos);
    // The mode and duration stay absent in the value itself; the word is used in the text only.
    EXPECT_EQ(v.period_mode, std::nullopt);
    EXPECT_EQ(v.duration_days, std::nullopt);
}

// Every order of the rows gives the same value and reason; rows that differ only in
// the fiscal year may swap.
TEST(Select, RowOrderDoesNotMatter) {
    // The rows overlap in end, filing date, form, evidence, length and accession so that many
    // tie-breakers are used. 302 wins as the amendment, although 300 and 301 have a matching
    // frame: the amendment ranks before the evidence. 305 loses by its earlier end.
    const std::vector<Row> rows = {
        {"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "300", "FY", "2023", "CY2023", "A"},
        {"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "301", "FY", "2023", "CY2023", "B"},
        {"10-K/A", "2023-01-01", "2023-12-31", "2024-02-01", "302", "FY", "2023", "", "A"},
        {"10-K", "2023-01-02", "2023-12-31", "2024-02-01", "303", "FY", "2023", "", "B"},
        {"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "304", "FY", "2023", "", "B"},
        {"10-K", "2022-01-01", "2022-12-31", "2024-02-01", "305", "FY", "2022", "CY2022", "C"},
    };
    std::vector<int> order(rows.size());
    // next_permutation stops after the last order in sequence, so starting from sorted indices is
    // what makes it visit all of them.
    std::iota(order.begin(), order.end(), 0);
    std::optional<ResearchValue> first;
    int permutations = 0;
    do {
        std::vector<Row> shuffled;
        for (int i : order)
            shuffled.push_back(rows[static_cast<std::size_t>(i)]);
        const json::Value facts = facts_of(shuffled);
        const ResearchValue v = SecFactSelector{}.select(facts.as_object(), REVENUE, USD, annual());
        // The first order sets the reference and is checked against the known winner; the later
        // ones are compared with it, reason included.
        if (!first) {
            first = v;
            EXPECT_EQ(text_of(v), "302");
        }
        EXPECT_EQ(text_of(v), text_of(*first));
        EXPECT_EQ(v.selection_reason, first->selection_reason);
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()));
    // Six rows have 6! = 720 orders. The count guards against a loop that ends early and would
    // still pass.
    EXPECT_EQ(permutations, 720);
}

TEST(Select, LaterTieBreakersDecideWithoutRowOrder) {
    // Same end, filing, form, evidence and duration: greater accession, then frame, fiscal
    // period and value text decide.
    std::vector<Row> rows = {
        {"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "1", "FY", "2023", "", "X-1"},
        {"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "9", "FY", "2023", "", "X-1"},
        {"10-K", "2023-01-01", "2023-12-31", "2024-02-01", "5", "FY", "2023", "", "X-0"},
    };
    for (int round = 0; round < 3; ++round) {
        // Rotating by one in three rounds puts each row first once, so neither a first-wins nor a
        // last-wins rule could pass.
        std::rotate(rows.begin(), rows.begin() + 1, rows.end());
        const json::Value facts = facts_of(rows);
        // X-0 loses by its accession although 5 is greater than 1. The two X-1 rows are equal up
        // to the value text, where 9 is greater than 1.
        EXPECT_EQ(text_of(SecFactSelector{}.select(facts.as_object(), REVENUE, USD, annual())), "9");
    }
}

} // namespace
} // namespace kelvoro::research
