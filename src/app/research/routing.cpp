/*
 * Decides which kind of research a security gets and produces the matching snapshot. The request's
 * classification texts become a plan; from that plan the code either returns a snapshot holding
 * just the verdict, hands the request to the corporate loader, or builds a fund snapshot from SEC
 * submissions. The fund path looks the symbol up in the ticker map, fetches that company's
 * submissions, picks out the recognized fund filings and composes the sections. Nothing here
 * catches exceptions, so a failed request reaches the caller. No state is kept between calls.
 */
#include "app/research/routing.h"
#include "app/research/json_text.h"

#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace kelvoro::research {

namespace {

// The cast to unsigned char matters: std::tolower has undefined behaviour for a negative char,
// which any non-ASCII byte can be.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Puts free text into the form the routing rules compare with: "Closed End Fund" becomes
// "closed_end_fund". Each whitespace character gives its own underscore, so two spaces give two,
// and hyphens stay as they are.
std::string lower_underscored(std::string_view s) {
    std::string out = lower(s);
    for (char& c : out)
        if (std::isspace(static_cast<unsigned char>(c)))
            c = '_';
    return out;
}

// Whole-string, case-sensitive match, so the text has to be normalized before it gets here.
bool one_of(const std::string& s, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), s) != options.end();
}

// The range constructor is needed because a std::string is built from a string_view only
// explicitly.
std::vector<std::string> names(std::initializer_list<std::string_view> list) {
    return {list.begin(), list.end()};
}

std::vector<std::string> all_sections() {
    return {std::begin(SECTION_NAMES), std::end(SECTION_NAMES)};
}
std::vector<std::string> preferred_unit_sections() {
    return names({SECTION_OVERVIEW, SECTION_FINANCIALS, SECTION_FINANCIAL_HEALTH, SECTION_PERFORMANCE,
                  SECTION_CATALYSTS_NEWS});
}
// FundResearchService::compose fills these same four sections by hand for a matched fund, so a
// change to this list needs the same change there.
std::vector<std::string> fund_sections() {
    return names({SECTION_OVERVIEW, SECTION_FINANCIALS, SECTION_PERFORMANCE, SECTION_CATALYSTS_NEWS});
}
std::vector<std::string> market_sections() {
    return names({SECTION_OVERVIEW, SECTION_PERFORMANCE, SECTION_CATALYSTS_NEWS});
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

constexpr std::string_view FUND_SOURCE = "SEC investment-company submissions";

} // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a new
// route without a text. The last return only serves a value outside the enumerators.
std::string_view research_route_text(ResearchRoute route) {
    switch (route) {
    case ResearchRoute::CORPORATE:
        return "corporate";
    case ResearchRoute::FUND:
        return "fund";
    case ResearchRoute::MARKET_INSTRUMENT:
        return "market_instrument";
    }
    return "corporate";
}

// Applies an ordered list of rules in which the first match wins, so moving a rule can change the
// result for securities that fit several. Empty asset, issuer and role texts become "unknown"
// first; an empty subtype stays empty and matches no rule. With all four texts empty the asset is
// "unknown" and the plan is corporate.
ResearchPlan plan_research(std::string_view asset_class_text, std::string_view subtype_text,
                           std::string_view issuer_text, std::string_view role_text) {
    std::string asset = lower(asset_class_text);
    if (asset.empty())
        asset = "unknown";
    const std::string subtype = lower_underscored(subtype_text);
    std::string issuer = lower_underscored(issuer_text);
    if (issuer.empty())
        issuer = "unknown";
    std::string role = lower_underscored(role_text);
    if (role.empty())
        role = "unknown";
    using R = ResearchRoute;
    using A = Availability;
    const bool operating = one_of(issuer, {"operating_company", "operating_partnership"});
    // The operating-issuer rules come before the general unit rules: a preferred unit of an
    // operating partnership would otherwise be taken by the rule for units that are not primary
    // common, and lose its corporate route.
    if (asset == "unit" && role == "primary_common" && operating)
        return {R::CORPORATE,
                true,
                true,
                all_sections(),
                A::AVAILABLE,
                "Issuer and SEC Research applies to this primary operating-partnership common unit."};
    if (asset == "unit" && role == "preferred_security" && operating)
        return {R::CORPORATE,
                true,
                false,
                preferred_unit_sections(),
                A::AVAILABLE,
                "Issuer and SEC Research is shown in operating-partnership context for this preferred unit."};
    // Has to precede the next unit rule, which looks at the role alone and would send a trust unit
    // with an unknown role to the market-instrument route.
    if (asset == "unit" && one_of(issuer, {"fund_vehicle", "trust_vehicle"}))
        return {R::FUND,
                true,
                false,
                fund_sections(),
                A::NOT_APPLICABLE,
                "Research follows the SEC-reporting trust or fund issuer context for this unit."};
    // An unknown role counts as not primary common. A primary common unit whose issuer is neither
    // operating nor a fund or trust passes this rule and, unless a closed-end or fund rule below
    // takes it, ends in the final market-instrument plan.
    if (asset == "unit" && role != "primary_common")
        return {R::MARKET_INSTRUMENT,
                false,
                false,
                market_sections(),
                A::NOT_APPLICABLE,
                "This packaged or alternate unit retains market-instrument Research context."};
    // Differs from the next rule only in its message, so it must come first to be reached. Both
    // must stay above the corporate rule, which accepts "preferred" and "stock" whatever the
    // issuer is.
    if (issuer == "closed_end_fund" && (role == "preferred_security" || asset == "preferred"))
        return {R::FUND,
                true,
                false,
                fund_sections(),
                A::NOT_APPLICABLE,
                "This preferred security retains its own Quote/History identity while Research uses its "
                "closed-end-fund issuer context. Ordinary-company earnings and analyst tables do not apply."};
    if (issuer == "closed_end_fund")
        return {R::FUND,
                true,
                false,
                fund_sections(),
                A::NOT_APPLICABLE,
                "Corporate analyst and operating-company tables do not apply to this closed-end fund."};
    // Either text is enough: asset "stock" with subtype "etf" becomes a fund here instead of
    // reaching the corporate rule below.
    if (one_of(subtype, {"etf", "mutual_fund", "closed_end_fund"}) ||
        one_of(asset, {"etf", "mutual_fund", "closed_end_fund"}))
        return {R::FUND,
                true,
                false,
                fund_sections(),
                A::NOT_APPLICABLE,
                "Corporate analyst and operating-company tables do not apply to this fund structure."};
    // "unknown" is listed on purpose, so an unclassified security gets corporate research rather
    // than the market-instrument fallback.
    if (one_of(asset, {"adr", "otc", "stock", "equity", "preferred", "unknown"}))
        return {R::CORPORATE,   true,         true,
                all_sections(), A::AVAILABLE, "Corporate Research routed to eligible configured sources."};
    return {R::MARKET_INSTRUMENT,
            false,
            false,
            market_sections(),
            A::NOT_APPLICABLE,
            "SEC corporate fundamentals and analyst estimates do not apply to this instrument type."};
}

// Builds a snapshot without any request: one verdict with the plan's state and message is copied
// into each visible section, and the message is repeated as the warning. The name is the symbol
// itself because no registrant is looked up.
ResearchSnapshot unavailable_snapshot(const application::SymbolRequest& request, const ResearchPlan& plan) {
    ResearchSnapshot s;
    s.symbol = request.symbol;
    s.generation = request.generation;
    s.profile.symbol = request.symbol;
    s.profile.name = request.symbol;
    if (!request.venue.empty())
        s.profile.exchange = request.venue;
    s.profile.source = "Kelvoro canonical instrument catalog";
    ResearchValue verdict;
    verdict.source = "Kelvoro capability router";
    verdict.availability = plan.state;
    verdict.selection_reason = plan.message;
    for (const std::string& section : plan.visible_sections) {
        ResearchSection values;
        values.set(std::string(DATA_STATE_METRIC), verdict);
        s.sections.set(section, std::move(values));
    }
    s.retrieved_at = research_now();
    s.warnings = {plan.message};
    return s;
}

// Plans first and loads second, so a security outside SEC research costs no request. A null
// fund_client is allowed and matters only on the fund route; the corporate route goes through the
// given callable alone.
ResearchSnapshot route_snapshot(const CorporateLoad& corporate, SecCompanyFactsClient* fund_client,
                                const application::SymbolRequest& request, std::string_view period_mode) {
    const ResearchPlan plan =
        plan_research(request.asset_class, request.subtype, request.issuer_type, request.security_role);
    if (!plan.sec_applicable)
        return unavailable_snapshot(request, plan);
    if (plan.route == ResearchRoute::FUND) {
        if (fund_client == nullptr) {
            // Keeps the fund's sections but replaces state and message, so the reader sees that
            // the provider is absent. Falling through to the corporate loader would show company
            // facts for a fund.
            ResearchPlan missing{
                ResearchRoute::FUND,
                false,
                false,
                plan.visible_sections,
                Availability::PROVIDER_NOT_SUPPORTED,
                "Fund Research requires the approved SEC submissions client; corporate companyfacts "
                "was not used."};
            return unavailable_snapshot(request, missing);
        }
        // The fund loader resolves the symbol through the ticker map; request.cik is passed on
        // only by the corporate route below.
        return FundResearchService(*fund_client).load(request.symbol, request.generation, period_mode);
    }
    // An empty text means no CIK was given. It must become nullopt, because the corporate load is
    // declared to refuse a CIK that is not one to ten digits.
    const std::optional<std::string> cik = request.cik.empty() ? std::nullopt : std::optional(request.cik);
    return corporate(request.symbol, request.generation, period_mode, cik);
}

// Adapts a ResearchService to the callable form and lends its client to the fund route, so both
// routes share one client. The lambda holds the service by reference, which is enough because it
// is used only during this call.
ResearchSnapshot route_snapshot(const ResearchService& service, const application::SymbolRequest& request,
                                std::string_view period_mode) {
    const CorporateLoad load = [&service](std::string_view symbol, std::int64_t generation,
                                          std::string_view mode, const std::optional<std::string>& cik) {
        return service.load(symbol, generation, mode, cik);
    };
    return route_snapshot(load, &service.client, request, period_mode);
}

// Accepts a listed form by itself or followed by a slash, in any letter case: "n-csr/a" passes
// through "N-CSR". A bare prefix is not enough, so "N-23C-2" does not pass as "N-2". The size test
// comes before the index, so the character after the base exists when it is read.
bool is_fund_filing_form(std::string_view form_text) {
    const std::string form = text::ascii_upper(form_text);
    for (std::string_view base : {"N-PORT", "N-CSR", "N-CSRS", "N-CSRA", "N-CEN", "N-2", "N-14", "24F-2NT"})
        if (form == base || (form.size() > base.size() && form.starts_with(base) && form[base.size()] == '/'))
            return true;
    return false;
}

// Reads the "recent" block, which stores filings as parallel arrays: entry i of form, filingDate
// and accessionNumber together describe one filing. A missing or wrongly typed level gives an
// empty list rather than an error. The result is newest first, and compose relies on that when it
// takes the front element.
std::vector<FundFiling> fund_filings(const json::Value& submissions) {
    std::vector<FundFiling> out;
    const json::Object* sub = submissions.if_object();
    const json::Value* filings = sub ? sub->find("filings") : nullptr;
    const json::Value* recent = filings && filings->is_object() ? filings->find("recent") : nullptr;
    if (recent == nullptr || !recent->is_object())
        return out;
    const json::Value* forms = recent->find("form");
    const json::Value* dates = recent->find("filingDate");
    const json::Value* accessions = recent->find("accessionNumber");
    if (!forms || !dates || !accessions || !forms->is_array() || !dates->is_array() ||
        !accessions->is_array())
        return out;
    // The shortest array sets the limit, so arrays of unequal length never lead to a read past the
    // end; entries beyond it are dropped.
    const std::size_t n =
        std::min({forms->as_array().size(), dates->as_array().size(), accessions->as_array().size()});
    // A value that is neither text nor number becomes an empty string. An empty form is then
    // skipped, while an empty date or accession is kept and sorts behind filled ones.
    const auto as_text = [](const json::Value& v) {
        if (v.is_string())
            return v.as_string();
        if (v.is_number())
            return v.as_number().text;
        return std::string();
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::string form = as_text(forms->as_array()[i]);
        if (!is_fund_filing_form(form))
            continue;
        out.push_back(
            {text::ascii_upper(form), as_text(dates->as_array()[i]), as_text(accessions->as_array()[i])});
    }
    std::stable_sort(out.begin(), out.end(), [](const FundFiling& a, const FundFiling& b) {
        // Swapping nothing but the comparison sign gives descending order. Dates compare as text,
        // which is chronological for the year-month-day form SEC uses: "2024-03-01" comes before
        // "2024-02-28". Equal dates are ordered by accession, higher first.
        return std::tie(a.filing_date, a.accession) > std::tie(b.filing_date, b.accession);
    });
    return out;
}

// Fetches, then leaves the rest to compose. The unnamed last parameter is the period mode, which
// has no effect on a fund. The time is taken before the first request, so it is never later than
// the data's arrival.
ResearchSnapshot FundResearchService::load(std::string_view symbol_text, std::int64_t generation,
                                           std::string_view) const {
    const std::string symbol = text::ascii_upper(trimmed(symbol_text));
    const core::UtcTime retrieved_at = research_now();
    const SecCompanyMap map = client.company_map();
    const auto it = map.find(symbol);
    // The missing company, not the null document, is what tells compose that the lookup failed. No
    // submissions request is made in this case.
    if (it == map.end())
        return compose(symbol, generation, std::nullopt, json::Value{}, retrieved_at);
    const json::Value submissions = client.submissions(it->second.cik);
    return compose(symbol, generation, it->second, submissions, retrieved_at);
}

// Makes no request and depends only on its arguments, so the same documents give the same
// snapshot. Without a company it returns early with just an overview section marked LOOKUP_FAILED.
// With a company but submissions that are not an object, it still fills the sections, with a
// filing count of 0.
ResearchSnapshot FundResearchService::compose(const std::string& symbol, std::int64_t generation,
                                              const std::optional<SecCompanyEntry>& company,
                                              const json::Value& submissions, core::UtcTime retrieved_at) {
    ResearchSnapshot s;
    s.symbol = symbol;
    s.generation = generation;
    s.retrieved_at = retrieved_at;
    s.profile.symbol = symbol;
    s.profile.source = std::string(FUND_SOURCE);
    if (!company) {
        ResearchValue state;
        state.source = std::string(FUND_SOURCE);
        state.availability = Availability::LOOKUP_FAILED;
        state.selection_reason = "No official SEC ticker-to-CIK match was found for this fund.";
        ResearchSection overview;
        overview.set(std::string(DATA_STATE_METRIC), std::move(state));
        s.sections.set(std::string(SECTION_OVERVIEW), std::move(overview));
        s.warnings = {"Fund identity lookup was not found in the approved SEC source."};
        return s;
    }
    s.profile.cik = company->cik;
    const json::Object* sub = submissions.if_object();
    // The name in the submissions wins over the one in the ticker map; if both are missing the
    // profile name stays unset.
    std::optional<std::string> name = sub ? text_member(*sub, "name") : std::nullopt;
    if (!name && !company->name.empty())
        name = company->name;
    s.profile.name = name;
    if (sub) {
        if (const json::Value* exchanges = sub->find("exchanges"); exchanges && exchanges->is_array())
            for (const json::Value& e : exchanges->as_array())
                if (e.is_string() && !trimmed(e.as_string()).empty()) {
                    s.profile.exchange = e.as_string();
                    break;
                }
        s.profile.sic = text_member(*sub, "sic");
        s.profile.sic_description = text_member(*sub, "sicDescription");
    }

    const std::vector<FundFiling> filings = fund_filings(submissions);
    // Sets no availability, so these figures keep the default of ResearchValue.
    const auto value = [](ResearchFigure figure, std::string reason) {
        ResearchValue v;
        v.value = std::move(figure);
        v.source = std::string(FUND_SOURCE);
        v.selection_reason = std::move(reason);
        return v;
    };
    // Built once and shown in two sections, the overview and the catalysts, so it is copied into
    // both and must not be moved from.
    ResearchValue latest;
    latest.source = std::string(FUND_SOURCE);
    if (!filings.empty()) {
        latest.value = filings.front().form;
        latest.period = filings.front().filing_date;
        latest.availability = Availability::AVAILABLE;
        latest.selection_reason = "Latest recognized investment-company filing from SEC submissions.";
    } else {
        latest.availability = Availability::UNAVAILABLE;
        latest.selection_reason =
            "No recognized N-PORT/N-CSR/N-CEN/N-2 fund filing was present in recent SEC submissions.";
    }

    ResearchSection overview;
    ResearchValue structure = value(std::string("Fund / closed-end fund"),
                                    "Routed by canonical asset class and official listing metadata.");
    structure.source = "Kelvoro canonical instrument catalog";
    overview.set("Instrument structure", std::move(structure));
    // An unknown registrant is stored as monostate, an empty figure, rather than as an empty text.
    overview.set("SEC registrant",
                 value(name ? ResearchFigure(*name) : ResearchFigure(std::monostate{}), std::string()));
    overview.set("Fund filing count", value(std::to_string(filings.size()), std::string()));
    overview.set("Latest fund filing", latest);
    s.sections.set(std::string(SECTION_OVERVIEW), std::move(overview));

    ResearchSection financials;
    // These rows carry a state and a reason but no number, so the reader sees that the figures are
    // unsupported instead of finding the rows absent.
    for (const char* metric :
         {"NAV / premium-discount", "Distributions / leverage / expenses", "Portfolio holdings / exposure"}) {
        ResearchValue v;
        v.source = "Configured fund-data providers";
        v.availability = Availability::PROVIDER_NOT_SUPPORTED;
        v.selection_reason = "NAV, premium/discount, leverage, expenses and holdings are not supplied by a "
                             "configured approved "
                             "provider.";
        financials.set(metric, std::move(v));
    }
    s.sections.set(std::string(SECTION_FINANCIALS), std::move(financials));

    ResearchSection performance;
    ResearchValue perf;
    perf.source = std::string(FUND_SOURCE);
    perf.availability = Availability::UNAVAILABLE;
    perf.selection_reason =
        "Market-price performance requires eligible quote/history data for this canonical instrument.";
    performance.set("Fund performance state", std::move(perf));
    s.sections.set(std::string(SECTION_PERFORMANCE), std::move(performance));

    ResearchSection catalysts;
    catalysts.set("Latest official fund filing", latest);
    s.sections.set(std::string(SECTION_CATALYSTS_NEWS), std::move(catalysts));
    // Added for each matched fund, even when filings were found; it describes the limits of the
    // source and does not signal a failure.
    s.warnings = {
        "Fund Research uses official SEC investment-company submissions; unsupported fund metrics were not "
        "fabricated."};
    return s;
}

} // namespace kelvoro::research
