// SEC company facts, submissions and ticker map: the input is up to three documents separated by
// NUL bytes (which JSON text never holds), in that order. Any bytes either fail with a typed
// parse error or give a corporate snapshot (annual and quarterly) and a fund snapshot whose
// shape holds: ten sections in order, one warning, every figure finite, every available SEC
// selection carrying its unit, period end and concept.
#include "app/core/json.h"
#include "app/research/research_service.h"
#include "app/research/routing.h"
#include "app/research/sec_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace kelvoro;

// Cuts at the first two NUL bytes only, so the third part keeps whatever follows, further NULs
// included: "A\0B\0C\0D" gives "A", "B" and "C\0D". The views point into the fuzzer's buffer and
// are valid only while it is.
std::vector<std::string_view> split_documents(std::string_view input) {
    std::vector<std::string_view> parts;
    while (parts.size() < 2) {
        const auto nul = input.find('\0');
        if (nul == std::string_view::npos)
            break;
        parts.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    parts.push_back(input);
    // Pads with empty views, so the caller can index parts 0 to 2 on any input: "A" alone gives
    // "A", "" and "".
    parts.resize(3);
    return parts;
}

// Turns only JsonParseError into an empty result. Any other exception leaves the target and ends
// the run as a finding.
std::optional<json::Value> parse_or_none(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::JsonParseError&) {
        return std::nullopt;
    }
}

void check_value(const research::ResearchValue& v) {
    if (const core::Decimal* number = v.number(); number != nullptr && !number->is_finite())
        std::abort();
    // A value marked unavailable must not carry a figure or anything else that counts as a value.
    if (v.availability == research::Availability::NOT_AVAILABLE && v.has_value())
        std::abort();
    // The source prefix limits this rule to figures taken from company facts; values from other
    // sources may lack a unit, period or concept.
    if (v.source.starts_with("SEC companyfacts") && v.availability == research::Availability::AVAILABLE &&
        (!v.number() || !v.units || !v.end_date || !v.concept_name || !v.period_semantics))
        std::abort();
}

void check_corporate(const research::ResearchSnapshot& s) {
    if (s.sections.size() != std::size(research::SECTION_NAMES) || s.warnings.size() != 1)
        std::abort();
    // The size check above keeps this index inside SECTION_NAMES while the loop compares names
    // position by position.
    std::size_t i = 0;
    for (const auto& [name, section] : s.sections) {
        if (name != research::SECTION_NAMES[i++])
            std::abort();
        for (const auto& [metric, value] : section)
            check_value(value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = split_documents(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto facts = parse_or_none(parts[0]);
    const auto submissions = parse_or_none(parts[1]);
    const auto tickers = parse_or_none(parts[2]);

    research::SecCompanyMap map;
    if (tickers)
        map = research::SecCompanyFactsClient::parse_company_map(*tickers);
    std::optional<research::SecCompanyEntry> company;
    // The first map entry stands for the company. docs.symbol below reads the same entry, so
    // symbol, CIK and name belong together.
    if (!map.empty())
        company = map.begin()->second;
    // Each candidate has to be a real alternative spelling, neither empty nor the ticker itself.
    for (const auto& [ticker, entry] : map)
        for (const std::string& candidate : research::issuer_symbol_candidates(ticker))
            if (candidate.empty() || candidate == ticker)
                std::abort();

    // Facts alone are enough for the corporate path: a missing ticker map falls back to fixed
    // identifiers, and missing submissions to a default JSON value.
    if (facts) {
        research::CompanyDocuments docs;
        docs.symbol = map.empty() ? "FUZZ" : map.begin()->first;
        docs.cik = company ? company->cik : "0000000001";
        docs.map_name = company ? company->name : "";
        docs.companyfacts = *facts;
        docs.submissions = submissions ? *submissions : json::Value{};
        for (const char* mode : {"annual", "quarterly"})
            check_corporate(research::compose_research_snapshot(docs, 0, mode, core::UtcTime{}));
    }
    // Runs independently of the facts, so submissions are exercised even when the first document
    // fails to parse.
    if (submissions) {
        const auto fund = research::FundResearchService::compose(
            "FUZZ", 0, company ? company : research::SecCompanyEntry{"0000000001", ""}, *submissions,
            core::UtcTime{});
        for (const auto& [name, section] : fund.sections)
            for (const auto& [metric, value] : section)
                check_value(value);
        for (const auto& filing : research::fund_filings(*submissions))
            if (!research::is_fund_filing_form(filing.form))
                std::abort();
    }
    return 0;
}
