/*
 * Turns the rows of a company-facts document into dated candidates, drops those whose period is
 * not of the wanted kind, and returns the highest-ranked one with a text that explains the choice.
 * A row passes through build_candidate, is named by period_semantics from its length, frame, form
 * and fiscal period, and is then checked against its calendar frame by
 * frame_matches_economic_period. What survives the caller's options gets a sort key, and the
 * greatest key wins. No state outlives a call. Rows that cannot be used are skipped and an empty
 * result becomes an unavailable value, while an unsupported metric type or a missing duration mode
 * throws.
 */
#include "app/research/fact_selector.h"

#include "app/core/text.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace kelvoro::research {

namespace {

using std::chrono::sys_days;

// Counts days from 1970-01-01, which is day 0, so dates can be subtracted and ranked as plain
// integers; earlier dates are negative.
std::int64_t day_number(core::Date d) {
    return sys_days(d).time_since_epoch().count();
}

std::int64_t day_distance(core::Date a, core::Date b) {
    return std::llabs(day_number(a) - day_number(b));
}

// Does not check that the day exists. The callers here pass only the first day of a quarter's
// first month, 1 January or 31 December.
core::Date make_date(int year, unsigned month, unsigned day) {
    return core::Date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
}

// The chrono type works out the month's length, so no table of lengths is needed.
core::Date last_day_of_month(int year, unsigned month) {
    const std::chrono::year_month_day_last last{std::chrono::year{year},
                                                std::chrono::month_day_last{std::chrono::month{month}}};
    return core::Date{last};
}

std::string ascii_trim(std::string_view s) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// Expects upper case: "q2" is refused, so the callers convert the text first.
bool is_quarter_label(std::string_view p) {
    return p.size() == 2 && p[0] == 'Q' && p[1] >= '1' && p[1] <= '4';
}

// Looks anywhere in the text, so it also finds the quarter in "CY2023Q2I" or in a frame that
// parse_frame cannot read. Writing the bound as i + 1 < size keeps an empty text from
// underflowing.
bool contains_quarter_marker(std::string_view f) {
    for (std::size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 'Q' && f[i + 1] >= '1' && f[i + 1] <= '4')
            return true;
    return false;
}

// Absent text becomes an empty string, which matches no quarter label, "FY" or frame, so callers
// need no separate check.
std::string upper_or_empty(const std::optional<std::string>& s) {
    return s ? text::ascii_upper(*s) : std::string();
}

std::optional<core::Date> date_member(const json::Object& row, std::string_view key) {
    const json::Value* v = row.find(key);
    if (v == nullptr || !v->is_string())
        return std::nullopt;
    return core::parse_iso_date(v->as_string());
}

// Treats an empty string like a missing member, so a filled optional always holds some text.
std::optional<std::string> nonempty_text(const json::Object& row, std::string_view key) {
    const json::Value* v = row.find(key);
    if (v == nullptr || !v->is_string() || v->as_string().empty())
        return std::nullopt;
    return v->as_string();
}

bool is_annual_frame(const std::optional<FrameForm>& f) {
    return f && f->kind == FrameKind::annual;
}
bool is_quarter_frame(const std::optional<FrameForm>& f) {
    return f && f->kind == FrameKind::quarter;
}

// An absent frame and an unreadable one both give nullopt here. Code that must tell them apart has
// to look at c.frame itself, as frame_matches_economic_period does.
std::optional<FrameForm> candidate_frame(const SecFactCandidate& c) {
    return c.frame ? parse_frame(*c.frame) : std::nullopt;
}

} // namespace

bool is_amended_form(std::string_view form) {
    return form.ends_with("/A");
}

std::optional<SecFactCandidate> build_candidate(const json::Value& row_value, std::string_view concept_name,
                                                std::string_view unit) {
    const json::Object* row = row_value.if_object();
    if (row == nullptr)
        return std::nullopt;
    const json::Value* form = row->find("form");
    if (form == nullptr || !form->is_string() || !ELIGIBLE_FORMS.contains(form->as_string()))
        return std::nullopt;

    const json::Value* val = row->find("val");
    if (val == nullptr)
        return std::nullopt;
    // The figure may be written as a JSON number or as a string. Both are read from their text, so
    // a decimal fraction does not pass through binary floating point.
    std::optional<core::Decimal> value;
    if (const json::Number* n = val->if_number())
        value = core::Decimal::try_from_text(n->text);
    else if (const std::string* s = val->if_string())
        value = core::Decimal::try_from_text(*s);
    // "NaN" and "Infinity" read as decimals but have no place in a ranking or a ratio.
    if (!value || !value->is_finite())
        return std::nullopt;

    // Both dates are required because they are the first two keys of the ranking in select.
    const auto end = date_member(*row, "end");
    const auto filed = date_member(*row, "filed");
    if (!end || !filed)
        return std::nullopt;

    std::optional<core::Date> start;
    if (const auto start_text = nonempty_text(*row, "start"))
        start = core::parse_iso_date(*start_text);
    // Equal dates are allowed and count as a period of one day.
    if (start && *start > *end)
        return std::nullopt;

    SecFactCandidate c;
    c.concept_name = std::string(concept_name);
    c.unit = std::string(unit);
    c.value = *value;
    c.start = start;
    c.end = *end;
    c.filed = *filed;
    c.form = form->as_string();
    // The accession number is optional; without one the field stays empty and select leaves it out
    // of its result.
    if (const json::Value* accn = row->find("accn"); accn != nullptr && accn->is_string())
        c.accession = accn->as_string();
    // Read from the lexeme itself: "2020.0" is not a whole number, and a lexeme beyond 64 bits
    // is treated as absent rather than wrapped.
    if (const json::Value* fy = row->find("fy");
        fy != nullptr && fy->is_number() && fy->as_number().is_integer_lexeme())
        c.fiscal_year = fy->as_number().to_int64();
    c.fiscal_period = nonempty_text(*row, "fp");
    c.frame = nonempty_text(*row, "frame");
    return c;
}

std::optional<FrameForm> parse_frame(std::string_view frame_text) {
    // Example: "cy2023q2ytd" becomes "CY2023Q2YTD", gives year 2023 and quarter 2, and the
    // remaining "YTD" makes it year_to_date. Leftover text that fits no form rejects the whole
    // frame.
    const std::string f = text::ascii_upper(frame_text);
    if (f.size() < 6 || f[0] != 'C' || f[1] != 'Y')
        return std::nullopt;
    for (std::size_t i = 2; i < 6; ++i)
        if (f[i] < '0' || f[i] > '9')
            return std::nullopt;
    FrameForm out;
    out.year = (f[2] - '0') * 1000 + (f[3] - '0') * 100 + (f[4] - '0') * 10 + (f[5] - '0');
    // This view points into the local string f, so f must stay unchanged until the function
    // returns.
    std::string_view rest = std::string_view(f).substr(6);
    if (rest.empty()) {
        out.kind = FrameKind::annual;
        return out;
    }
    // An instant without a quarter, such as "CY2023I", leaves quarter empty; instant_aligned then
    // compares year ends instead of quarter ends.
    if (rest == "I") {
        out.kind = FrameKind::instant;
        return out;
    }
    if (rest.size() < 2 || rest[0] != 'Q' || rest[1] < '1' || rest[1] > '4')
        return std::nullopt;
    // Set before the suffix is read, so quarter and year_to_date frames always carry a quarter.
    // frame_matches_economic_period dereferences it without a check because of this.
    out.quarter = rest[1] - '0';
    rest.remove_prefix(2);
    if (rest.empty())
        out.kind = FrameKind::quarter;
    else if (rest == "YTD")
        out.kind = FrameKind::year_to_date;
    else if (rest == "I")
        out.kind = FrameKind::instant;
    else
        return std::nullopt;
    return out;
}

std::int64_t duration_days(core::Date start, core::Date end) {
    // The added day counts both ends: 2023-01-01 to 2023-03-31 is 89 days apart but lasts 90. The
    // day limits used below are all on this inclusive count.
    return day_number(end) - day_number(start) + 1;
}

NominalPeriod nominal_quarter(int year, int quarter) {
    // Quarter 3 gives first month 7 and, two months on, last month 9. The quarter must be 1 to 4,
    // otherwise the month is out of range.
    const auto first_month = static_cast<unsigned>(3 * (quarter - 1) + 1);
    return {make_date(year, first_month, 1), last_day_of_month(year, first_month + 2)};
}

NominalPeriod nominal_year(int year) {
    return {make_date(year, 1, 1), make_date(year, 12, 31)};
}

NominalPeriod nominal_year_to_date(int year, int quarter) {
    return {make_date(year, 1, 1), nominal_quarter(year, quarter).end};
}

std::array<std::pair<int, int>, 3> neighbouring_quarters(int year, int quarter) {
    // The year changes at both edges: the neighbours of 2023 Q1 are 2022 Q4 and 2023 Q2.
    const std::pair<int, int> previous = quarter == 1 ? std::pair{year - 1, 4} : std::pair{year, quarter - 1};
    const std::pair<int, int> following =
        quarter == 4 ? std::pair{year + 1, 1} : std::pair{year, quarter + 1};
    return {previous, std::pair{year, quarter}, following};
}

namespace {

// True when the score at index 1 is the unique minimum.
bool middle_is_unique_best(const std::array<std::int64_t, 3>& scores) {
    // Both comparisons are strict, so a period that lies equally near two candidates is refused
    // rather than assigned to one.
    return scores[1] < scores[0] && scores[1] < scores[2];
}

} // namespace

bool duration_aligned(std::optional<core::Date> start, core::Date end,
                      const std::array<NominalPeriod, 3>& periods) {
    if (!start || end < *start)
        return false;
    // Each score adds the distance between the starts to the distance between the ends. For
    // 2023-01-29 to 2023-04-29, the first quarter scores 28 + 29 = 57, the second 62 + 62 = 124
    // and the previous fourth 120 + 119 = 239, so a shifted fiscal quarter still fits frame 2023
    // Q1.
    std::array<std::int64_t, 3> scores{};
    for (std::size_t i = 0; i < 3; ++i)
        scores[i] = day_distance(*start, periods[i].start) + day_distance(end, periods[i].end);
    return middle_is_unique_best(scores);
}

bool instant_aligned(core::Date date, int year, std::optional<int> quarter) {
    std::array<core::Date, 3> boundaries{};
    // Without a quarter the year ends compete: 2023-09-30 is 92 days from the end of 2023 but 273
    // from the end of 2022 and 458 from that of 2024, so it belongs to 2023.
    if (!quarter) {
        boundaries = {make_date(year - 1, 12, 31), make_date(year, 12, 31), make_date(year + 1, 12, 31)};
    } else {
        const auto q = neighbouring_quarters(year, *quarter);
        for (std::size_t i = 0; i < 3; ++i)
            boundaries[i] = nominal_quarter(q[i].first, q[i].second).end;
    }
    std::array<std::int64_t, 3> scores{};
    for (std::size_t i = 0; i < 3; ++i)
        scores[i] = day_distance(date, boundaries[i]);
    return middle_is_unique_best(scores);
}

PeriodSemantics SecFactSelector::period_semantics(const SecFactCandidate& c, std::string_view metric_type) {
    // A point-in-time metric takes only facts without a start. One that has a start gets a word
    // that select does not accept, but keeps its length.
    if (metric_type == "instant") {
        if (!c.start)
            return {"instant", std::nullopt};
        return {"duration_incompatible", duration_days(*c.start, c.end)};
    }
    if (!c.start)
        return {"duration_unknown", std::nullopt};
    const std::int64_t d = duration_days(*c.start, c.end);
    const std::string f = upper_or_empty(c.frame);
    const std::string p = upper_or_empty(c.fiscal_period);
    const auto frame = parse_frame(f);
    const bool annual_form = ANNUAL_FORMS.contains(c.form);
    const bool quarterly_form = QUARTERLY_FORMS.contains(c.form);
    // The order of tests decides. The frame comes before form and fiscal period, so a 92-day row
    // framed "CY2023Q4" is quarterly even in a 10-K marked "FY". "YTD" is tested first because
    // such a frame also contains a quarter marker.
    const auto word = [&]() -> std::string {
        if (f.find("YTD") != std::string::npos)
            return 45 <= d && d < 360 ? "year_to_date" : "duration_unknown";
        if (is_quarter_frame(frame))
            return 45 <= d && d <= 140 ? "quarterly" : "duration_unknown";
        // Reached by frames that name a quarter but are neither a plain quarter nor marked "YTD".
        if (contains_quarter_marker(f))
            return 45 <= d && d <= 140 ? "quarterly" : "year_to_date";
        if (is_annual_frame(frame)) {
            if (250 <= d && d <= 430)
                return "annual";
            // A shortened fiscal year, such as the 184 days from 1 July to 31 December, is kept
            // apart from a full year under its own word. It needs an annual form and no fiscal
            // period other than "FY".
            if (annual_form && (p.empty() || p == "FY") && 120 <= d && d < 250)
                return "annual_transition";
            return "duration_unknown";
        }
        // Length separates the two figures a quarterly report can carry for one quarter: 1 April
        // to 30 June is 91 days and quarterly, 1 January to 30 June 2023 is 181 days and
        // year_to_date.
        if (quarterly_form || is_quarter_label(p))
            return 45 <= d && d <= 140 ? "quarterly" : "year_to_date";
        // With no usable frame, length alone does not make a year: a 365-day row of an annual form
        // without "FY" stays duration_unknown.
        if (annual_form && p == "FY") {
            if (250 <= d && d <= 430)
                return "annual";
            if (120 <= d && d < 250)
                return "annual_transition";
            return "duration_unknown";
        }
        return "duration_unknown";
    }();
    return {word, d};
}

// The fiscal label wins over the frame, which matters when the fiscal year is not the calendar
// year. A row marked "FY" with frame "CY2023Q4" yields "Q4".
std::optional<std::string> SecFactSelector::quarter_identity(const SecFactCandidate& c) {
    const std::string p = upper_or_empty(c.fiscal_period);
    if (is_quarter_label(p))
        return p;
    const auto frame = candidate_frame(c);
    if (is_quarter_frame(frame))
        return "Q" + std::to_string(*frame->quarter);
    return std::nullopt;
}

std::optional<std::int64_t> SecFactSelector::fiscal_year_identity(const SecFactCandidate& c) {
    if (c.fiscal_year)
        return c.fiscal_year;
    const auto frame = candidate_frame(c);
    // Only plain quarter and year frames supply a year; instant and year-to-date frames do not.
    if (is_quarter_frame(frame) || is_annual_frame(frame))
        return frame->year;
    return std::nullopt;
}

// Quarter and year must come from the same source. A row marked Q1 of fiscal 2024 with frame
// "CY2023Q2" gives Q1 2024; mixing the two could name a quarter that does not exist in either
// calendar.
std::optional<QuarterlyIdentity> SecFactSelector::coherent_quarterly_identity(const SecFactCandidate& c,
                                                                              std::string_view semantics) {
    const std::string p = c.fiscal_period ? text::ascii_upper(ascii_trim(*c.fiscal_period)) : std::string();
    if (is_quarter_label(p) && c.fiscal_year)
        return QuarterlyIdentity{p, *c.fiscal_year, "fiscal"};
    // A partial fiscal identity is never completed from the calendar frame.
    if (!p.empty() || c.fiscal_year)
        return std::nullopt;
    const auto frame = candidate_frame(c);
    if (!frame)
        return std::nullopt;
    // The frame must be of the same kind as the fact. An instant also needs a quarter in its
    // frame, so "CY2023I" gives no quarterly identity.
    if (semantics == "instant") {
        if (frame->kind != FrameKind::instant || !frame->quarter)
            return std::nullopt;
    } else if (frame->kind != FrameKind::quarter) {
        return std::nullopt;
    }
    // The frame is now the only evidence, so the row's own dates must confirm it.
    if (!frame_matches_economic_period(c, semantics))
        return std::nullopt;
    return QuarterlyIdentity{"Q" + std::to_string(*frame->quarter), frame->year, "calendar_frame_fallback"};
}

bool SecFactSelector::frame_matches_economic_period(const SecFactCandidate& c, std::string_view semantics) {
    // A missing frame contradicts nothing and passes, but a frame that is present and unreadable
    // fails.
    if (!c.frame)
        return true;
    const auto frame = parse_frame(*c.frame);
    if (!frame)
        return false;
    const std::optional<std::int64_t> d =
        c.start ? std::optional<std::int64_t>(duration_days(*c.start, c.end)) : std::nullopt;
    const std::string p = c.fiscal_period ? text::ascii_upper(ascii_trim(*c.fiscal_period)) : std::string();
    switch (frame->kind) {
    case FrameKind::quarter: {
        if (semantics != "quarterly" || !c.start)
            return false;
        // With a full fiscal identity the 45 to 140 days already required by the word "quarterly"
        // are enough. Without one the length must lie within 30 days of 91. The dates must fit the
        // frame's quarter in both cases.
        const bool fiscal_identity = c.fiscal_year && is_quarter_label(p);
        if (!fiscal_identity && !(61 <= *d && *d <= 121))
            return false;
        const auto q = neighbouring_quarters(frame->year, *frame->quarter);
        return duration_aligned(c.start, c.end,
                                {nominal_quarter(q[0].first, q[0].second),
                                 nominal_quarter(q[1].first, q[1].second),
                                 nominal_quarter(q[2].first, q[2].second)});
    }
    case FrameKind::annual: {
        if ((semantics != "annual" && semantics != "annual_transition") || !c.start)
            return false;
        // The same rule for years: without a fiscal year and "FY", the length must be within 30
        // days of 365. A shortened year therefore passes only with its fiscal identity.
        const bool fiscal_identity = c.fiscal_year && p == "FY";
        if (!fiscal_identity && !(335 <= *d && *d <= 395))
            return false;
        return duration_aligned(
            c.start, c.end,
            {nominal_year(frame->year - 1), nominal_year(frame->year), nominal_year(frame->year + 1)});
    }
    case FrameKind::year_to_date: {
        if (semantics != "year_to_date")
            return false;
        // All three periods start on 1 January, so for Q2 to Q4 the end date decides. For Q1 the
        // previous period is the whole of the year before.
        const auto q = neighbouring_quarters(frame->year, *frame->quarter);
        return duration_aligned(c.start, c.end,
                                {nominal_year_to_date(q[0].first, q[0].second),
                                 nominal_year_to_date(q[1].first, q[1].second),
                                 nominal_year_to_date(q[2].first, q[2].second)});
    }
    case FrameKind::instant:
        return semantics == "instant" && instant_aligned(c.end, frame->year, frame->quarter);
    }
    return false;
}

// Grades how well the row supports its word: 4 for a matching frame, 3 for an instant or a
// matching fiscal period, 1 for a known length only, 0 for nothing. It is used only to rank facts
// with equal end, filing date and amendment status.
int SecFactSelector::semantic_evidence(const SecFactCandidate& c, const PeriodSemantics& s) {
    const auto frame = candidate_frame(c);
    const bool annual = s.word == "annual" || s.word == "annual_transition";
    const bool quarterly = s.word == "quarterly";
    const std::string p = upper_or_empty(c.fiscal_period);
    if (s.word == "instant")
        return 3;
    if (annual && is_annual_frame(frame))
        return 4;
    if (quarterly && is_quarter_frame(frame))
        return 4;
    if (annual && p == "FY")
        return 3;
    if (quarterly && is_quarter_label(p))
        return 3;
    if (s.duration_days)
        return 1;
    return 0;
}

namespace {

// The pointer and the text views in the key refer to a candidate held in select's gathered list,
// so that list must outlive the survivors and stay unchanged.
struct Survivor {
    const SecFactCandidate* candidate = nullptr;
    PeriodSemantics semantics;
    std::size_t concept_index = 0;
    std::size_t unit_index = 0;
    // Greater wins, key by key; built once per survivor.
    std::tuple<std::int64_t, std::int64_t, bool, int, std::int64_t, std::int64_t, std::int64_t,
               std::string_view, std::int64_t, std::string_view, std::string_view, std::string>
        key;
};

// Keeps a candidate with the positions of its concept and unit in the caller's lists, where a
// lower index means higher priority.
struct Gathered {
    SecFactCandidate candidate;
    std::size_t concept_index = 0;
    std::size_t unit_index = 0;
};

std::string iso_or(const std::optional<core::Date>& d, std::string_view fallback) {
    return d ? core::to_iso(*d) : std::string(fallback);
}

} // namespace

ResearchValue SecFactSelector::select(const json::Object& facts, std::span<const std::string> concepts,
                                      std::span<const std::string> units,
                                      const SelectOptions& options) const {
    std::vector<Gathered> gathered;
    for (std::size_t ci = 0; ci < concepts.size(); ++ci) {
        const json::Value* concept_value = facts.find(concepts[ci]);
        const json::Object* concept_object = concept_value ? concept_value->if_object() : nullptr;
        const json::Value* units_value = concept_object ? concept_object->find("units") : nullptr;
        const json::Object* unit_map = units_value ? units_value->if_object() : nullptr;
        // A concept that is missing or has another shape is skipped, so the lower-priority ones
        // still get their turn.
        if (unit_map == nullptr)
            continue;
        for (std::size_t ui = 0; ui < units.size(); ++ui) {
            const json::Value* rows_value = unit_map->find(units[ui]);
            const json::Array* rows = rows_value ? rows_value->if_array() : nullptr;
            if (rows == nullptr)
                continue;
            for (const json::Value& row : *rows) {
                auto candidate = build_candidate(row, concepts[ci], units[ui]);
                if (!candidate)
                    continue;
                // An absent set lets every eligible form through, whereas a present but empty set
                // refuses all rows.
                if (options.forms && !options.forms->contains(candidate->form))
                    continue;
                gathered.push_back({std::move(*candidate), ci, ui});
            }
        }
    }
    // This return comes before the checks of metric type and period mode, so those throw only when
    // at least one row was gathered.
    if (gathered.empty())
        return ResearchValue::unavailable(options.source, std::string(NO_ELIGIBLE_FACT_REASON));

    std::string metric_type = options.metric_type;
    if (metric_type == "auto") {
        // A single row with a start makes the whole selection a duration; rows without a start
        // then become duration_unknown and drop out.
        const bool any_start = std::any_of(gathered.begin(), gathered.end(),
                                           [](const Gathered& g) { return g.candidate.start.has_value(); });
        metric_type = any_start ? "duration" : "instant";
    }
    if (metric_type != "instant" && metric_type != "duration")
        throw std::invalid_argument("Unsupported SEC metric type: " + metric_type);

    // An explicit mode wins. Otherwise it follows from the forms only if they are all quarterly or
    // all annual; a mix such as 10-K and 10-Q leaves it unset.
    std::optional<std::string> mode = options.period_mode;
    if (!mode && options.forms && !options.forms->empty()) {
        const auto within = [&](const std::set<std::string, std::less<>>& allowed) {
            return std::all_of(options.forms->begin(), options.forms->end(),
                               [&](const std::string& f) { return allowed.contains(f); });
        };
        if (within(QUARTERLY_FORMS))
            mode = "quarterly";
        else if (within(ANNUAL_FORMS))
            mode = "annual";
    }
    const bool instant = metric_type == "instant";
    // An unset mode differs from both words and so throws too. Instants need no mode.
    if (!instant && mode != "annual" && mode != "quarterly")
        throw std::invalid_argument("Duration fact selection requires annual or quarterly period mode.");
    const bool annual_mode = mode == "annual";
    const bool quarterly_mode = mode == "quarterly";
    // The target serves only the ranking and the tolerance only the comparable-duration test.
    const std::int64_t target_days = annual_mode ? 365 : 91;
    const std::int64_t tolerance = annual_mode ? 45 : 21;

    std::vector<Survivor> survivors;
    for (const Gathered& g : gathered) {
        const SecFactCandidate& c = g.candidate;
        // A fact that ends exactly on before_end is dropped as well, so a search for the previous
        // period cannot return the current one.
        if (options.before_end && c.end >= *options.before_end)
            continue;
        PeriodSemantics semantics = period_semantics(c, metric_type);
        if (!frame_matches_economic_period(c, semantics.word))
            continue;
        if (instant) {
            if (semantics.word != "instant")
                continue;
        } else if (annual_mode) {
            if (semantics.word != "annual" && semantics.word != "annual_transition")
                continue;
        } else if (semantics.word != "quarterly") {
            continue;
        }
        if (options.required_period_semantics && *options.required_period_semantics != semantics.word)
            continue;
        // Compared as written, including case; a row without a fiscal period never matches a
        // required one.
        if (options.required_fiscal_period && c.fiscal_period != options.required_fiscal_period)
            continue;
        // In quarterly mode the required quarter and year are tested against one coherent
        // identity. In the other branch each is looked up on its own, and one may come from the
        // fiscal fields while the other comes from the frame.
        if (quarterly_mode && (options.required_quarter_identity || options.required_fiscal_year)) {
            const auto identity = coherent_quarterly_identity(c, semantics.word);
            if (!identity)
                continue;
            if (options.required_quarter_identity && identity->quarter != *options.required_quarter_identity)
                continue;
            if (options.required_fiscal_year && identity->year != *options.required_fiscal_year)
                continue;
        } else {
            if (options.required_quarter_identity && quarter_identity(c) != options.required_quarter_identity)
                continue;
            if (options.required_fiscal_year && fiscal_year_identity(c) != options.required_fiscal_year)
                continue;
        }
        // With 91 days wanted and a tolerance of 21 in quarterly mode, a 98-day quarter passes and
        // a 182-day period fails. Facts without a length, instants included, never pass once this
        // option is set.
        if (options.comparable_duration_days &&
            (!semantics.duration_days ||
             std::llabs(*semantics.duration_days - *options.comparable_duration_days) > tolerance))
            continue;

        Survivor s;
        s.candidate = &c;
        s.concept_index = g.concept_index;
        s.unit_index = g.unit_index;
        const std::int64_t distance =
            semantics.duration_days ? std::llabs(*semantics.duration_days - target_days) : 0;
        // Earlier keys outweigh all later ones. The latest period end wins first, then the latest
        // filing, so a figure repeated in the next year's report replaces the first one. Concept
        // and unit priority count only after that: a lower-priority concept with a newer period
        // end wins. Distances and indexes are negated because greater wins; in annual mode 364
        // days gives -1 and beats 371 days with -6. The value is compared as text, merely to
        // settle the order.
        s.key = {day_number(c.end),
                 day_number(c.filed),
                 is_amended_form(c.form),
                 semantic_evidence(c, semantics),
                 -distance,
                 -static_cast<std::int64_t>(g.concept_index),
                 -static_cast<std::int64_t>(g.unit_index),
                 std::string_view(c.accession),
                 c.start ? day_number(*c.start) : std::numeric_limits<std::int64_t>::min(),
                 c.frame ? std::string_view(*c.frame) : std::string_view(),
                 c.fiscal_period ? std::string_view(*c.fiscal_period) : std::string_view(),
                 c.value.to_string()};
        // Moved only now, because the distance and the evidence grade above still read it.
        s.semantics = std::move(semantics);
        survivors.push_back(std::move(s));
    }

    if (survivors.empty()) {
        // The mode can be dereferenced here because a duration without one has already thrown.
        const std::string target = instant ? "point-in-time" : "genuine " + *mode + "-duration";
        return ResearchValue::unavailable(
            options.source, "No " + target +
                                " fact exists in the selected taxonomy, unit, form and reporting regime; "
                                "duration-incompatible quarter/YTD facts were not substituted.");
    }

    // Strictly greater replaces, so among full ties the first gathered stays.
    const Survivor* best = &survivors.front();
    for (const Survivor& s : survivors)
        if (s.key > best->key)
            best = &s;
    const SecFactCandidate& w = *best->candidate;
    const std::string end_text = core::to_iso(w.end);
    const std::string filed_text = core::to_iso(w.filed);
    const auto& d = best->semantics.duration_days;

    // Records every property of the winner so that the choice can be traced. Missing optional
    // parts are written out as "not supplied" or "instant", and priorities are counted from 1.
    std::string reason;
    reason += "latest period end " + end_text;
    reason += "; latest filing " + filed_text;
    reason += "; amendment/restatement precedence applied; period-aware " + best->semantics.word;
    reason += " selection; taxonomy " + options.taxonomy.value_or("not supplied");
    reason += "; concept " + w.concept_name;
    reason += "; unit " + w.unit;
    reason += "; form " + w.form;
    reason += "; accession " + (w.accession.empty() ? std::string("not supplied") : w.accession);
    reason += "; filed " + filed_text;
    reason += "; start " + iso_or(w.start, "instant");
    reason += "; end " + end_text;
    reason += "; duration " + (d ? std::to_string(*d) : std::string("instant"));
    reason += " days; fiscal period " + w.fiscal_period.value_or("not supplied");
    reason += "; frame " + w.frame.value_or("not supplied");
    reason += "; comparison basis " + options.comparison_basis.value_or("current-period selection");
    reason += "; concept priority " + std::to_string(best->concept_index + 1);
    reason += "; unit priority " + std::to_string(best->unit_index + 1);
    reason += "; row-order-independent deterministic tie-breakers applied";

    ResearchValue out;
    out.value = w.value;
    out.source = options.source;
    out.period = end_text;
    out.units = w.unit;
    out.filing_date = w.filed;
    out.availability = Availability::AVAILABLE;
    out.selection_reason = std::move(reason);
    out.taxonomy = options.taxonomy;
    out.concept_name = w.concept_name;
    if (!w.accession.empty())
        out.accession = w.accession;
    out.form = w.form;
    out.start_date = w.start;
    out.end_date = w.end;
    out.fiscal_year = w.fiscal_year;
    out.fiscal_period = w.fiscal_period;
    out.frame = w.frame;
    out.duration_days = d;
    out.period_semantics = best->semantics.word;
    out.period_mode = mode;
    // A set before_end marks a search for an earlier fact, and then the caller's comparison basis,
    // if given, replaces the default wording.
    if (!options.before_end)
        out.comparability_result = "current fact selected with explicit duration semantics";
    else
        out.comparability_result = options.comparison_basis.value_or(
            "prior fact matches taxonomy, unit, fiscal period and duration semantics");
    return out;
}

} // namespace kelvoro::research
