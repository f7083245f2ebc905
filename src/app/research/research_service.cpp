/*
 * Turns a ticker symbol into a research snapshot built from SEC company data.
 * ResearchService::load finds the company, downloads its facts through a filter and passes the
 * documents to compose_research_snapshot. That step picks one reporting regime (taxonomy, period,
 * filing and currency), narrows the facts to it, selects a current value per metric, and looks for
 * year-earlier revenue and net income in the facts as they were before narrowing. The sections are
 * built last, from the finished values. The metric tables drive the filter, the regime choice, the
 * narrowing and the selection, so a change to them reaches all four.
 */
#include "app/research/research_service.h"
#include "app/research/json_text.h"

#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

namespace kelvoro::research {

namespace {

// Builds the metric list for one taxonomy; the concepts of a metric stand in order of preference.
// Revenue and Net income must stay the first two rows in both lists, because
// compose_research_snapshot reaches them as table[0] and table[1]. It also looks up several
// metrics by name with at(), which throws if a name is changed here alone.
std::vector<MetricSpec> make_table(bool ifrs) {
    const auto m = [](std::string_view name, UnitKind kind, bool instant, std::vector<std::string> concepts) {
        return MetricSpec{name, kind, instant, std::move(concepts)};
    };
    using K = UnitKind;
    if (!ifrs)
        return {
            m("Revenue", K::monetary, false,
              {"RevenueFromContractWithCustomerExcludingAssessedTax", "Revenues", "SalesRevenueNet"}),
            m("Net income", K::monetary, false, {"NetIncomeLoss", "ProfitLoss"}),
            m("Operating income", K::monetary, false, {"OperatingIncomeLoss"}),
            m("Cost of revenue", K::monetary, false, {"CostOfRevenue", "CostOfGoodsAndServicesSold"}),
            m("Gross profit", K::monetary, false, {"GrossProfit"}),
            m("Assets", K::monetary, true, {"Assets"}),
            m("Liabilities", K::monetary, true, {"Liabilities"}),
            m("Equity", K::monetary, true,
              {"StockholdersEquity",
               "StockholdersEquityIncludingPortionAttributableToNoncontrollingInterest"}),
            m("Cash", K::monetary, true,
              {"CashAndCashEquivalentsAtCarryingValue",
               "CashCashEquivalentsRestrictedCashAndRestrictedCashEquivalents"}),
            // Total long-term debt first: the current-portion concepts are a slice of it, and
            // taking them first would make "Net debt" and "Debt / equity" use short-term debt for
            // nearly every filer (ifrs-full takes the non-current borrowings). They stay as last
            // resorts for filers that report nothing else.
            m("Debt", K::monetary, true,
              {"LongTermDebt", "LongTermDebtAndFinanceLeaseObligationsCurrent", "LongTermDebtCurrent"}),
            m("Current assets", K::monetary, true, {"AssetsCurrent"}),
            m("Current liabilities", K::monetary, true, {"LiabilitiesCurrent"}),
            m("Inventory", K::monetary, true, {"InventoryNet"}),
            m("Operating cash flow", K::monetary, false, {"NetCashProvidedByUsedInOperatingActivities"}),
            m("Capital expenditures", K::monetary, false, {"PaymentsToAcquirePropertyPlantAndEquipment"}),
            m("Interest expense", K::monetary, false, {"InterestExpenseNonOperating", "InterestExpense"}),
            m("Diluted EPS", K::per_share, false, {"EarningsPerShareDiluted"}),
            m("Shares outstanding", K::shares, true,
              {"EntityCommonStockSharesOutstanding", "CommonStockSharesOutstanding"}),
        };
    return {
        m("Revenue", K::monetary, false, {"Revenue"}),
        m("Net income", K::monetary, false, {"ProfitLoss", "ProfitLossAttributableToOwnersOfParent"}),
        m("Operating income", K::monetary, false, {"OperatingProfitLoss"}),
        m("Cost of revenue", K::monetary, false, {"CostOfSales"}),
        m("Gross profit", K::monetary, false, {"GrossProfit"}),
        m("Assets", K::monetary, true, {"Assets"}),
        m("Liabilities", K::monetary, true, {"Liabilities"}),
        m("Equity", K::monetary, true, {"Equity", "EquityAttributableToOwnersOfParent"}),
        m("Cash", K::monetary, true, {"CashAndCashEquivalents"}),
        m("Debt", K::monetary, true, {"BorrowingsNoncurrent", "LongtermDebt"}),
        m("Current assets", K::monetary, true, {"CurrentAssets"}),
        m("Current liabilities", K::monetary, true, {"CurrentLiabilities"}),
        m("Inventory", K::monetary, true, {"Inventories"}),
        m("Operating cash flow", K::monetary, false, {"CashFlowsFromUsedInOperatingActivities"}),
        m("Capital expenditures", K::monetary, false,
          {"PurchaseOfPropertyPlantAndEquipment", "PaymentsToAcquirePropertyPlantAndEquipment"}),
        m("Interest expense", K::monetary, false, {"FinanceCosts"}),
        m("Diluted EPS", K::per_share, false, {"DilutedEarningsLossPerShare", "DilutedEarningsPerShare"}),
        m("Shares outstanding", K::shares, true, {"NumberOfSharesOutstanding"}),
    };
}

const std::set<std::string, std::less<>> US_GAAP_NATIVE = {"10-K", "10-Q", "10-K/A", "10-Q/A"};
const std::set<std::string, std::less<>> IFRS_NATIVE = {"20-F", "40-F", "20-F/A", "40-F/A"};

// Takes exactly three capital letters: "USD" passes, "USD/shares" and "SHARES" do not. The caller
// upper-cases the unit name first.
bool is_currency_code(std::string_view unit) {
    return unit.size() == 3 &&
           std::all_of(unit.begin(), unit.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Puts an amendment in the family of the form it amends: "10-K/A" and "10-K" both give "10-K".
std::string form_family(std::string_view form) {
    return std::string(form.ends_with("/A") ? form.substr(0, form.size() - 2) : form);
}

// Gives null both for a missing member and for one that is not an object, so callers need one
// test. The pointer reaches into `o` and lasts no longer than it.
const json::Object* object_member(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    return v ? v->if_object() : nullptr;
}

// The casts matter: isspace has undefined behaviour for a negative char. Text made only of spaces
// becomes empty.
std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

bool is_alnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// Both tables are built once, on the first call, and live until the program ends, so callers may
// keep references and views into them. Text other than "ifrs-full" gets the us-gaap table.
const std::vector<MetricSpec>& metric_table(std::string_view taxonomy) {
    static const std::vector<MetricSpec> us_gaap = make_table(false);
    static const std::vector<MetricSpec> ifrs = make_table(true);
    return taxonomy == "ifrs-full" ? ifrs : us_gaap;
}

// With the currency "USD", monetary metrics accept "USD" and per-share metrics "USD/shares".
// Without a currency both get an empty list, so no unit is guessed; share counts do not depend on
// it.
std::vector<std::string> accepted_units(UnitKind kind, const std::optional<std::string>& currency) {
    switch (kind) {
    case UnitKind::monetary:
        return currency ? std::vector<std::string>{*currency} : std::vector<std::string>{};
    case UnitKind::per_share:
        return currency ? std::vector<std::string>{*currency + "/shares"} : std::vector<std::string>{};
    case UnitKind::shares:
        return {"shares"};
    }
    return {};
}

// Gathers the monetary rows of both taxonomies into groups, one per taxonomy, period end, form and
// filing, and picks the highest-ranked group. Its currency is the one that covers the most
// metrics. Returns nullopt when no row has a currency unit, an accepted form and a usable
// candidate.
std::optional<ReportingRegime> choose_reporting_regime(const json::Object& root,
                                                       const std::set<std::string, std::less<>>& forms) {
    struct Group {
        std::string taxonomy;
        core::Date end{};
        std::string form;
        core::Date filed{};
        std::string accession;
        // Sets of names, not row counts: a metric found in several rows or concepts counts once.
        std::set<std::string_view> metrics;
        std::map<std::string, std::set<std::string_view>> by_currency;
    };
    std::vector<Group> groups;
    // Maps a group's key to its position in `groups`. Positions are stored, not pointers, because
    // push_back can move the groups.
    std::map<std::tuple<std::string, core::Date, std::string, std::string>, std::size_t> index;
    for (std::string_view taxonomy : {"us-gaap", "ifrs-full"}) {
        const json::Object* tax = object_member(root, taxonomy);
        if (tax == nullptr)
            continue;
        for (const MetricSpec& metric : metric_table(taxonomy)) {
            if (metric.kind != UnitKind::monetary)
                continue;
            for (const std::string& concept_name : metric.concepts) {
                const json::Object* concept_object = object_member(*tax, concept_name);
                const json::Object* units =
                    concept_object ? object_member(*concept_object, "units") : nullptr;
                if (units == nullptr)
                    continue;
                for (const auto& [unit_name, rows_value] : *units) {
                    const std::string currency = text::ascii_upper(unit_name);
                    const json::Array* rows = rows_value.if_array();
                    if (!is_currency_code(currency) || rows == nullptr)
                        continue;
                    for (const json::Value& row : *rows) {
                        const auto c = build_candidate(row, concept_name, currency);
                        if (!c || !forms.contains(c->form))
                            continue;
                        // Without an accession number the filing date takes its place, so rows
                        // filed on different days stay in separate groups.
                        std::string filing_key = c->accession.empty() ? core::to_iso(c->filed) : c->accession;
                        auto key =
                            std::make_tuple(std::string(taxonomy), c->end, c->form, std::move(filing_key));
                        auto [it, inserted] = index.try_emplace(std::move(key), groups.size());
                        if (inserted)
                            groups.push_back(
                                {std::string(taxonomy), c->end, c->form, c->filed, c->accession, {}, {}});
                        Group& g = groups[it->second];
                        g.filed = std::max(g.filed, c->filed);
                        g.metrics.insert(metric.name);
                        g.by_currency[currency].insert(metric.name);
                    }
                }
            }
        }
    }
    if (groups.empty())
        return std::nullopt;
    // The tuple is compared from left to right, so the metric count matters only when period end,
    // filing date, native form and amendment are all equal. A group with 3 metrics ending in March
    // beats one with 15 ending the December before.
    const auto rank = [](const Group& g) {
        const auto& native = g.taxonomy == "ifrs-full" ? IFRS_NATIVE : US_GAAP_NATIVE;
        return std::make_tuple(g.end, g.filed, native.contains(g.form), is_amended_form(g.form),
                               g.metrics.size(), g.taxonomy == "us-gaap");
    };
    const Group* best = &groups.front();
    for (const Group& g : groups)
        if (rank(g) > rank(*best))
            best = &g;
    // Most metrics; on a tie the code that sorts last (the map is in text order).
    std::string currency;
    std::size_t most = 0;
    for (const auto& [code, metrics] : best->by_currency)
        if (metrics.size() >= most) {
            // EUR with 9 metrics and USD with 9 gives USD; EUR with 10 and USD with 9 gives EUR.
            most = metrics.size();
            currency = code;
        }
    return ReportingRegime{
        best->taxonomy,         currency, best->end, best->filed, best->form, best->accession,
        form_family(best->form)};
}

// Copies out the rows that belong to the chosen regime, keeping the nesting of concept, units and
// rows so the selector can read the result like the full facts. A row stays if it ends on the
// regime's period, has an eligible form of the same family and was filed no later than the
// regime's filing. Concepts with no such row are left out.
json::Object narrow_to_regime(const json::Object& taxonomy_facts, const ReportingRegime& regime) {
    json::Object out;
    const std::string end_text = core::to_iso(regime.period);
    for (const MetricSpec& metric : metric_table(regime.taxonomy)) {
        for (const std::string& concept_name : metric.concepts) {
            const json::Object* concept_object = object_member(taxonomy_facts, concept_name);
            const json::Object* units = concept_object ? object_member(*concept_object, "units") : nullptr;
            if (units == nullptr)
                continue;
            json::Object kept_units;
            for (const std::string& unit : accepted_units(metric.kind, regime.currency)) {
                const json::Value* rows_value = units->find(unit);
                const json::Array* rows = rows_value ? rows_value->if_array() : nullptr;
                if (rows == nullptr)
                    continue;
                json::Array kept;
                for (const json::Value& row : *rows) {
                    const json::Object* r = row.if_object();
                    if (r == nullptr)
                        continue;
                    const json::Value* end = r->find("end");
                    const json::Value* form = r->find("form");
                    const json::Value* filed = r->find("filed");
                    if (end == nullptr || !end->is_string() || end->as_string() != end_text)
                        continue;
                    // The family test lets a 10-K/A row through for a 10-K regime and the other
                    // way round, while a 10-Q row for the same end date is dropped.
                    if (form == nullptr || !form->is_string() ||
                        !ELIGIBLE_FORMS.contains(form->as_string()) ||
                        form_family(form->as_string()) != regime.filing_family)
                        continue;
                    const auto filed_date =
                        filed && filed->is_string() ? core::parse_iso_date(filed->as_string()) : std::nullopt;
                    // A row without a readable filing date is dropped, because it cannot be shown
                    // to be no later than the regime's filing.
                    if (!filed_date || *filed_date > regime.filed)
                        continue;
                    kept.push_back(row);
                }
                if (!kept.empty())
                    kept_units.set(unit, json::Value(std::move(kept)));
            }
            if (kept_units.empty())
                continue;
            // For a concept listed under more than one metric, units already kept are left alone
            // and only new ones are added. Entries in `out` are created below with a "units"
            // object, which is why the lookup is not tested for null.
            if (json::Value* existing = out.find(concept_name)) {
                json::Object& existing_units = existing->as_object().find("units")->as_object();
                for (const auto& [unit, rows] : kept_units)
                    if (!existing_units.contains(unit))
                        existing_units.set(unit, rows);
                continue;
            }
            json::Object concept_entry;
            concept_entry.set("units", json::Value(std::move(kept_units)));
            out.set(concept_name, json::Value(std::move(concept_entry)));
        }
    }
    return out;
}

// Decides by depth which members of the companyfacts document to keep: facts, then taxonomy,
// concept and units. So facts/us-gaap/Assets/units passes, while facts/us-gaap/Assets/label and
// facts/dei do not. The name sets come from the metric tables, so a concept added there passes
// without a change here.
bool company_facts_member_wanted(std::span<const std::string_view> path) {
    // The set holds views into the strings of the static metric table. That table is completed
    // first and therefore destroyed after the set.
    static const std::unordered_set<std::string_view> us_gaap = [] {
        std::unordered_set<std::string_view> names;
        for (const MetricSpec& metric : metric_table("us-gaap"))
            names.insert(metric.concepts.begin(), metric.concepts.end());
        return names;
    }();
    static const std::unordered_set<std::string_view> ifrs = [] {
        std::unordered_set<std::string_view> names;
        for (const MetricSpec& metric : metric_table("ifrs-full"))
            names.insert(metric.concepts.begin(), metric.concepts.end());
        return names;
    }();
    if (path.empty())
        return true;
    // Outside "facts" only the top-level name is judged: entityName is kept because the profile
    // uses it. Longer paths are accepted without a test.
    if (path[0] != "facts")
        return path.size() > 1 || path[0] == "entityName";
    switch (path.size()) {
    case 1:
        return true;
    case 2:
        return path[1] == "us-gaap" || path[1] == "ifrs-full";
    case 3:
        return (path[1] == "us-gaap" ? us_gaap : ifrs).contains(path[2]);
    case 4:
        return path[3] == "units";
    default:
        return true;
    }
}

// Derives shorter symbols from one with a suffix, in the order load tries them. "ABC$D", "ABC-PD"
// and "ABC.A" each give "ABC". The symbol should already be upper-case, since only a capital P is
// recognised. The list is empty when no pattern fits.
std::vector<std::string> issuer_symbol_candidates(std::string_view symbol) {
    std::vector<std::string> out;
    // Drops an empty rest, as from "$A", and repeats: "ABC.P" fits both the second and the third
    // pattern but gives "ABC" once.
    const auto add = [&](std::string_view rest) {
        if (!rest.empty() && rest != symbol && std::find(out.begin(), out.end(), rest) == out.end())
            out.emplace_back(rest);
    };
    // "$" and one or more letters or digits at the end.
    if (const auto dollar = symbol.rfind('$');
        dollar != std::string_view::npos && dollar + 1 < symbol.size() &&
        std::all_of(symbol.begin() + static_cast<std::ptrdiff_t>(dollar) + 1, symbol.end(), is_alnum))
        add(symbol.substr(0, dollar));
    // "." or "-", "P", then letters or digits: the leftmost such tail.
    for (std::size_t i = 0; i + 1 < symbol.size(); ++i) {
        // The tail after P may be empty, so "ABC-P" fits too. A separator inside the tail fails
        // the test, so "A-P.PB" is cut at its second separator and gives "A-P".
        if ((symbol[i] == '.' || symbol[i] == '-') && symbol[i + 1] == 'P' &&
            std::all_of(symbol.begin() + static_cast<std::ptrdiff_t>(i) + 2, symbol.end(), is_alnum)) {
            add(symbol.substr(0, i));
            break;
        }
    }
    // "." and one letter.
    if (symbol.size() >= 2 && symbol[symbol.size() - 2] == '.' &&
        std::isalpha(static_cast<unsigned char>(symbol.back())))
        add(symbol.substr(0, symbol.size() - 2));
    return out;
}

namespace {

const std::string NO_LATEST =
    "A latest fact with explicit taxonomy, unit and duration semantics was not selected.";

// Finds the quarter and year a quarterly fact stands for, and which source they came from. A
// complete fiscal pair wins: "q2 " with year 2024 gives Q2 2024, "fiscal". The calendar frame is
// used only if both fiscal fields are absent or blank and the fact's own dates agree with the
// frame.
std::optional<QuarterlyIdentity> identity_by_alignment(const SecFactCandidate& c,
                                                       std::string_view semantics) {
    const std::string p = c.fiscal_period ? text::ascii_upper(trimmed(*c.fiscal_period)) : std::string();
    if (p.size() == 2 && p[0] == 'Q' && p[1] >= '1' && p[1] <= '4' && c.fiscal_year)
        return QuarterlyIdentity{p, *c.fiscal_year, "fiscal"};
    // Half an identity ends the search: a year without a quarter, or a period such as "FY", does
    // not fall through to the frame, so fiscal and calendar years are not mixed.
    if (!p.empty() || c.fiscal_year)
        return std::nullopt;
    const auto frame = c.frame ? parse_frame(*c.frame) : std::nullopt;
    if (!frame || !frame->quarter)
        return std::nullopt;
    bool aligned = false;
    // A balance needs an instant frame and a duration a quarter frame; a frame of another kind
    // leaves `aligned` false. A duration is checked against the nominal dates of three quarters,
    // not one.
    if (semantics == "instant") {
        aligned = frame->kind == FrameKind::instant && instant_aligned(c.end, frame->year, frame->quarter);
    } else if (frame->kind == FrameKind::quarter) {
        const auto q = neighbouring_quarters(frame->year, *frame->quarter);
        aligned = duration_aligned(c.start, c.end,
                                   {nominal_quarter(q[0].first, q[0].second),
                                    nominal_quarter(q[1].first, q[1].second),
                                    nominal_quarter(q[2].first, q[2].second)});
    }
    if (!aligned)
        return std::nullopt;
    return QuarterlyIdentity{"Q" + std::to_string(*frame->quarter), frame->year, "calendar_frame_fallback"};
}

// Looks for the year-earlier counterpart of the current value `l`. The facts handed to the
// selector hold only the concept and unit of `l`, and the options ask for an earlier end, the same
// period semantics and a comparable duration, so a switch of concept or unit cannot pass as a
// change in the figure. If `l` is not available or lacks a field this needs, the result is an
// unavailable value with the reason.
ResearchValue previous_value(const SecFactSelector& selector, const MetricSpec& metric,
                             const ResearchValue& l, const json::Object& taxonomy_facts,
                             const std::set<std::string, std::less<>>& forms, const std::string& source) {
    if (l.availability != Availability::AVAILABLE || !l.has_value() || !l.units || !l.end_date ||
        !l.concept_name || !l.period_semantics)
        return ResearchValue::unavailable(source, NO_LATEST);
    const json::Object* concept_object = object_member(taxonomy_facts, *l.concept_name);
    if (concept_object == nullptr)
        return ResearchValue::unavailable(source,
                                          "The selected current concept has no prior same-taxonomy facts.");
    json::Object unit_rows;
    if (const json::Object* units = object_member(*concept_object, "units"))
        if (const json::Value* rows = units->find(*l.units))
            unit_rows.set(*l.units, *rows);
    json::Object concept_entry;
    concept_entry.set("units", json::Value(std::move(unit_rows)));
    json::Object facts;
    facts.set(*l.concept_name, json::Value(std::move(concept_entry)));

    SelectOptions o;
    o.forms = forms;
    o.source = source;
    o.metric_type = metric.instant ? "instant" : "duration";
    o.period_mode = l.period_mode;
    o.taxonomy = l.taxonomy;
    o.before_end = l.end_date;
    o.required_period_semantics = l.period_semantics;
    o.comparable_duration_days = l.duration_days;

    SecFactCandidate c;
    c.start = l.start_date;
    c.end = *l.end_date;
    c.fiscal_year = l.fiscal_year;
    c.fiscal_period = l.fiscal_period;
    c.frame = l.frame;
    // Outside quarterly mode the fiscal period must be the same and, if a fiscal year can be told,
    // the year one less: 2024 looks for 2023. Otherwise no year is required and the basis text
    // claims only a prior comparable fact.
    if (l.period_mode != "quarterly") {
        o.required_fiscal_period = l.fiscal_period;
        const auto current_year = SecFactSelector::fiscal_year_identity(c);
        if (current_year) {
            o.required_fiscal_year = *current_year - 1;
            o.comparison_basis = "annual fiscal-year-over-year: fiscal year " +
                                 std::to_string(*current_year - 1) + " compared with fiscal year " +
                                 std::to_string(*current_year);
        } else {
            o.comparison_basis = "same-period prior comparable fact";
        }
    } else {
        const auto identity = identity_by_alignment(c, *l.period_semantics);
        if (!identity)
            return ResearchValue::unavailable(
                source,
                "Quarterly year-over-year comparison requires either a complete SEC fiscal fy/fp pair or a "
                "complete date-compatible SEC calendar frame; partial fiscal identity is not mixed with "
                "calendar-frame identity.");
        // The quarter is kept and the year goes back by one: Q1 2024 looks for Q1 2023. The basis
        // text tells fiscal from calendar years, so the reader knows which were compared.
        o.required_quarter_identity = identity->quarter;
        o.required_fiscal_year = identity->year - 1;
        const std::string prior = std::to_string(identity->year - 1);
        const std::string current = std::to_string(identity->year);
        if (identity->provenance == "fiscal")
            o.comparison_basis = "quarterly year-over-year: " + identity->quarter + " fiscal year " + prior +
                                 " compared with fiscal year " + current;
        else
            o.comparison_basis =
                "quarterly calendar year-over-year fallback: " + identity->quarter + " calendar year " +
                prior + " compared with calendar year " + current +
                "; coherent calendar fallback from SEC frame, not filer fiscal identity; quarter "
                "identity from SEC calendar frame; year identity from SEC calendar frame";
    }
    const std::vector<std::string> concepts = {*l.concept_name};
    const std::vector<std::string> units = {*l.units};
    return selector.select(facts, concepts, units, o);
}

} // namespace

// Gives the Overview section, empty, and no other; the single warning says why. `symbol` is copied
// into the snapshot before it is moved into the profile, and that order must stay.
ResearchSnapshot unmatched_symbol_snapshot(std::string symbol, std::int64_t generation,
                                           core::UtcTime retrieved_at) {
    ResearchSnapshot s;
    s.symbol = symbol;
    s.generation = generation;
    s.profile.symbol = std::move(symbol);
    s.sections.set(std::string(SECTION_OVERVIEW), ResearchSection{});
    s.retrieved_at = retrieved_at;
    s.warnings = {std::string(NO_TICKER_MATCH_WARNING)};
    return s;
}

// Builds the snapshot from documents already downloaded. Facts without an eligible regime lead to
// the us-gaap table and empty facts, so the same sections still come out. Current values are
// selected from the narrowed facts and so share one end date; the year-earlier values need the
// full taxonomy facts, because narrowing removed the older periods.
ResearchSnapshot compose_research_snapshot(const CompanyDocuments& docs, std::int64_t generation,
                                           std::string_view period_mode, core::UtcTime retrieved_at,
                                           const SecFactSelector& selector) {
    static const json::Object EMPTY;
    const json::Object* facts_doc = docs.companyfacts.if_object();
    const json::Object* root = facts_doc ? object_member(*facts_doc, "facts") : nullptr;
    if (root == nullptr)
        root = &EMPTY;
    // Any mode other than "quarterly" uses the annual forms.
    const auto& forms = period_mode == "quarterly" ? QUARTERLY_FORMS : ANNUAL_FORMS;
    const auto regime = choose_reporting_regime(*root, forms);
    const std::string taxonomy = regime ? regime->taxonomy : "us-gaap";
    const auto& table = metric_table(taxonomy);
    const json::Object* taxonomy_facts = object_member(*root, taxonomy);
    if (taxonomy_facts == nullptr)
        taxonomy_facts = &EMPTY;
    const std::optional<std::string> currency = regime ? std::optional(regime->currency) : std::nullopt;
    const json::Object current = regime ? narrow_to_regime(*taxonomy_facts, *regime) : json::Object{};
    const std::string source = taxonomy == "ifrs-full" ? "SEC companyfacts (ifrs-full)" : "SEC companyfacts";

    CompanyProfile profile;
    profile.symbol = docs.symbol;
    profile.cik = docs.cik;
    // The name in the facts document comes first and the ticker map's name is the fallback; with
    // neither, the profile's name stays absent.
    std::optional<std::string> name = facts_doc ? text_member(*facts_doc, "entityName") : std::nullopt;
    if (!name && !docs.map_name.empty())
        name = docs.map_name;
    profile.name = name;
    profile.submissions_available = !docs.submissions_failed;
    if (const json::Object* sub = docs.submissions.if_object()) {
        // Takes the first entry that is text and not blank, so [null, "", "X"] gives "X". The text
        // is stored untrimmed.
        if (const json::Value* exchanges = sub->find("exchanges"); exchanges && exchanges->is_array())
            for (const json::Value& e : exchanges->as_array())
                if (e.is_string() && !trimmed(e.as_string()).empty()) {
                    profile.exchange = e.as_string();
                    break;
                }
        profile.sic = text_member(*sub, "sic");
        profile.sic_description = text_member(*sub, "sicDescription");
    }

    SelectedValues values;
    std::set<std::string> accessions;
    for (const MetricSpec& metric : table) {
        SelectOptions o;
        o.forms = forms;
        o.source = source;
        o.metric_type = metric.instant ? "instant" : "duration";
        o.period_mode = std::string(period_mode);
        o.taxonomy = taxonomy;
        const std::vector<std::string> units = accepted_units(metric.kind, currency);
        ResearchValue v = selector.select(current, metric.concepts, units, o);
        // Only accessions behind available current values are collected. The year-earlier values
        // are added after this loop, so their filings do not set off the note about several
        // accessions.
        if (v.availability == Availability::AVAILABLE && v.accession)
            accessions.insert(*v.accession);
        values[std::string(metric.name)] = std::move(v);
    }
    // The positions rely on the row order in make_table. Both year-earlier entries must be in the
    // map before the section builders run, since those receive the whole map.
    values["Revenue previous"] =
        previous_value(selector, table[0], values.at("Revenue"), *taxonomy_facts, forms, source);
    values["Net income previous"] =
        previous_value(selector, table[1], values.at("Net income"), *taxonomy_facts, forms, source);

    // This text records how the figures were chosen, so a composed snapshot carries it even when
    // nothing went wrong.
    std::string warning =
        "SEC taxonomy: " + taxonomy + "; reporting currency: " + currency.value_or("not available");
    if (regime) {
        warning += "; current period: " + core::to_iso(regime->period) +
                   "; filing: " + core::to_iso(regime->filed) + " " + regime->form + "; accession: " +
                   (regime->accession.empty() ? std::string("not supplied") : regime->accession) +
                   "; filing family: " + regime->filing_family;
    } else {
        warning += "; no eligible current reporting regime";
    }
    // Narrowing keeps earlier filings of the same family, so metrics of one period can come from
    // several accessions, such as a 10-K and its 10-K/A. The set lists each once, in text order.
    if (accessions.size() >= 2) {
        std::string joined;
        for (const std::string& a : accessions)
            joined += (joined.empty() ? "" : ", ") + a;
        warning += "; metric-level current provenance spans accessions: " + joined;
    }
    warning += "; no currency conversion performed.";

    ResearchSnapshot s;
    s.symbol = docs.symbol;
    s.generation = generation;
    s.profile = std::move(profile);
    ResearchSection overview;
    for (const char* name_of : {"Revenue", "Net income", "Assets", "Equity", "Shares outstanding"})
        overview.set(name_of, values.at(name_of));
    // OrderedMap keeps insertion order, so the order of these calls is the order in which the
    // sections are shown; it follows SECTION_NAMES.
    s.sections.set(std::string(SECTION_OVERVIEW), std::move(overview));
    s.sections.set(std::string(SECTION_VALUATION), build_valuation(values));
    s.sections.set(std::string(SECTION_EARNINGS), build_earnings(values));
    s.sections.set(std::string(SECTION_GROWTH), build_growth(values));
    s.sections.set(std::string(SECTION_FINANCIALS), build_financials(values));
    s.sections.set(std::string(SECTION_FINANCIAL_HEALTH), build_financial_health(values));
    s.sections.set(std::string(SECTION_PERFORMANCE), build_performance(values));
    // Sections without data still get an entry, so all ten names are present.
    s.sections.set(std::string(SECTION_PEERS), ResearchSection{});
    ResearchSection analyst;
    analyst.set("Coverage", ResearchValue::unavailable(
                                "No licensed analyst source",
                                "Analyst estimates are not available from the configured public sources."));
    s.sections.set(std::string(SECTION_ANALYST_OUTLOOK), std::move(analyst));
    s.sections.set(std::string(SECTION_CATALYSTS_NEWS), ResearchSection{});
    s.retrieved_at = retrieved_at;
    s.warnings = {std::move(warning)};
    if (docs.submissions_failed)
        s.warnings.emplace_back(SUBMISSIONS_UNAVAILABLE_WARNING);
    return s;
}

// An unknown symbol gives a snapshot with a warning, not an exception. A failure of the ticker map
// or the facts request reaches the caller, as only the submissions request is guarded.
ResearchSnapshot ResearchService::load(std::string_view symbol_text, std::int64_t generation,
                                       std::string_view period_mode,
                                       const std::optional<std::string>& cik) const {
    const std::string symbol = text::ascii_upper(trimmed(symbol_text));
    const SecCompanyMap map = client.company_map();
    std::optional<SecCompanyEntry> company;
    // The SEC's ticker map spells a class share with a dash (BRK-B) where listings write a dot.
    std::string dashed = symbol;
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    // The first match wins: the exact symbol, its dashed spelling, the caller's CIK, then the
    // shorter symbols. Those are tried only without a CIK; then "ABC$D" can fall back to the entry
    // for "ABC".
    if (const auto it = map.find(symbol); it != map.end())
        company = it->second;
    else if (const auto dash = map.find(dashed); dash != map.end())
        company = dash->second;
    else if (cik)
        company = SecCompanyEntry{SecCompanyFactsClient::pad_cik(*cik), symbol};
    else
        for (const std::string& candidate : issuer_symbol_candidates(symbol))
            if (const auto found = map.find(candidate); found != map.end()) {
                company = found->second;
                break;
            }
    // Taken once, before the facts are requested, and used for both the unmatched and the composed
    // snapshot.
    const core::UtcTime retrieved_at = research_now();
    if (!company)
        return unmatched_symbol_snapshot(symbol, generation, retrieved_at);

    CompanyDocuments docs;
    docs.symbol = symbol;
    // A CIK from the caller overrides the one in the map even when the symbol matched; the name
    // still comes from the matched entry.
    docs.cik = SecCompanyFactsClient::pad_cik(cik ? *cik : company->cik);
    docs.map_name = company->name;
    docs.companyfacts = client.companyfacts(docs.cik, company_facts_member_wanted);
    // The facts are the figures; the submissions only add the exchange and the SIC code. A company
    // whose submissions answer 404 (or badly) while its facts answer still has figures to show.
    try {
        docs.submissions = client.submissions(docs.cik);
    } catch (const std::exception&) {
        // The flag makes compose_research_snapshot add the warning and mark the profile, so that
        // missing exchange and SIC fields are read as unknown.
        docs.submissions = json::Value{};
        docs.submissions_failed = true;
    }
    return compose_research_snapshot(docs, generation, period_mode, retrieved_at, _selector);
}

} // namespace kelvoro::research
