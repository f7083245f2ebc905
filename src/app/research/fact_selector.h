#pragma once
// Chooses one fact for one research metric out of one taxonomy of a company-facts document.
// Only facts whose period really is of the wanted kind survive (a quarter or a year-to-date
// figure never stands in for a year), and the survivors are ranked by a total order that does
// not depend on the order of rows in the document. Stateless: one instance serves all threads.
#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/research/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kelvoro::research {

inline const std::set<std::string, std::less<>> ELIGIBLE_FORMS = {"10-K",   "10-Q",   "20-F",   "40-F",
                                                                  "10-K/A", "10-Q/A", "20-F/A", "40-F/A"};
inline const std::set<std::string, std::less<>> ANNUAL_FORMS = {"10-K",   "20-F",   "40-F",
                                                                "10-K/A", "20-F/A", "40-F/A"};
inline const std::set<std::string, std::less<>> QUARTERLY_FORMS = {"10-Q", "10-Q/A"};

bool is_amended_form(std::string_view form);

// One parsed fact row.
struct SecFactCandidate {
    std::string concept_name; // "concept" is a keyword
    std::string unit;
    core::Decimal value;
    std::optional<core::Date> start;
    core::Date end{};
    core::Date filed{};
    std::string form;
    std::string accession; // empty when the row has none
    std::optional<std::int64_t> fiscal_year;
    std::optional<std::string> fiscal_period;
    std::optional<std::string> frame;

    bool operator==(const SecFactCandidate&) const = default;
};

// A fact row of `concept` under `unit`, or nullopt when the row is not usable (wrong shape,
// ineligible form, a figure that is not a finite number, missing or bad dates, start after end).
std::optional<SecFactCandidate> build_candidate(const json::Value& row, std::string_view concept_name,
                                                std::string_view unit);

enum class FrameKind { annual, quarter, year_to_date, instant };
struct FrameForm {
    FrameKind kind = FrameKind::annual;
    int year = 0;
    std::optional<int> quarter; // 1..4
    bool operator==(const FrameForm&) const = default;
};
// The form of an SEC calendar frame ("CY2023", "CY2023Q2", "CY2023Q2YTD", "CY2023Q4I"), matched
// as a whole text regardless of case; nullopt for any other text.
std::optional<FrameForm> parse_frame(std::string_view frame);

// Days from start to end, both counted.
std::int64_t duration_days(core::Date start, core::Date end);

struct NominalPeriod {
    core::Date start{};
    core::Date end{};
};
NominalPeriod nominal_quarter(int year, int quarter);
NominalPeriod nominal_year(int year);
NominalPeriod nominal_year_to_date(int year, int quarter);
// The quarter before, the quarter itself and the quarter after, as (year, quarter).
std::array<std::pair<int, int>, 3> neighbouring_quarters(int year, int quarter);

// The middle period must fit (start, end) strictly better than both neighbours.
bool duration_aligned(std::optional<core::Date> start, core::Date end,
                      const std::array<NominalPeriod, 3>& previous_supplied_following);
// The date must lie strictly nearest the year's (or the quarter's) last day among its neighbours.
bool instant_aligned(core::Date date, int year, std::optional<int> quarter);

struct PeriodSemantics {
    std::string word; // "instant", "duration_incompatible", "duration_unknown", "year_to_date",
                      // "quarterly", "annual", "annual_transition"
    std::optional<std::int64_t> duration_days;
    bool operator==(const PeriodSemantics&) const = default;
};

struct QuarterlyIdentity {
    std::string quarter; // "Q1".."Q4"
    std::int64_t year = 0;
    std::string provenance; // "fiscal" or "calendar_frame_fallback"
    bool operator==(const QuarterlyIdentity&) const = default;
};

struct SelectOptions {
    std::optional<std::set<std::string, std::less<>>> forms; // absent: every eligible form
    std::string source = "SEC companyfacts";
    std::string metric_type = "auto";       // "instant", "duration" or "auto"
    std::optional<std::string> period_mode; // "annual" or "quarterly"; absent: from `forms`
    std::optional<std::string> taxonomy;
    std::optional<core::Date> before_end;
    std::optional<std::string> required_fiscal_period;
    std::optional<std::string> required_period_semantics;
    std::optional<std::int64_t> comparable_duration_days;
    std::optional<std::string> required_quarter_identity;
    std::optional<std::int64_t> required_fiscal_year;
    std::optional<std::string> comparison_basis;
};

inline constexpr std::string_view NO_ELIGIBLE_FACT_REASON =
    "No eligible standard-taxonomy fact with an accepted unit.";

class SecFactSelector {
public:
    // `facts` maps a concept name to its concept object; `concepts` and `units` are priority
    // lists. Throws std::invalid_argument for an unknown metric type or a duration metric
    // without an annual or quarterly mode.
    ResearchValue select(const json::Object& facts, std::span<const std::string> concepts,
                         std::span<const std::string> units, const SelectOptions& options = {}) const;

    static PeriodSemantics period_semantics(const SecFactCandidate& candidate, std::string_view metric_type);
    static std::optional<std::string> quarter_identity(const SecFactCandidate& candidate);
    static std::optional<std::int64_t> fiscal_year_identity(const SecFactCandidate& candidate);
    static std::optional<QuarterlyIdentity> coherent_quarterly_identity(const SecFactCandidate& candidate,
                                                                        std::string_view semantics);
    static bool frame_matches_economic_period(const SecFactCandidate& candidate, std::string_view semantics);
    static int semantic_evidence(const SecFactCandidate& candidate, const PeriodSemantics& semantics);
};

} // namespace kelvoro::research
