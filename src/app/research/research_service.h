#pragma once
// The corporate research snapshot from a company's SEC documents: the current reporting regime
// (taxonomy, period end, filing, currency), the facts narrowed to it, one selection per metric,
// the comparable prior values and the ten sections. No currency is converted and no taxonomy is
// mixed into another.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/research/derived_sections.h"
#include "app/research/fact_selector.h"
#include "app/research/records.h"
#include "app/research/sec_client.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::research {

enum class UnitKind { monetary, per_share, shares };

struct MetricSpec {
    std::string_view name;
    UnitKind kind = UnitKind::monetary;
    bool instant = false;
    std::vector<std::string> concepts;
};

// The 18 metrics of a taxonomy ("us-gaap" or "ifrs-full") in section order; an unknown taxonomy
// gets the us-gaap table.
const std::vector<MetricSpec>& metric_table(std::string_view taxonomy);

// The units a metric of this kind accepts under the reporting currency; none for money and per-
// share figures without a currency.
std::vector<std::string> accepted_units(UnitKind kind, const std::optional<std::string>& currency);

struct ReportingRegime {
    std::string taxonomy;
    std::string currency;
    core::Date period{};
    core::Date filed{};
    std::string form;
    std::string accession; // empty when none
    std::string filing_family;

    bool operator==(const ReportingRegime&) const = default;
};

// The latest filing among the monetary facts of the form set, over both taxonomies.
std::optional<ReportingRegime> choose_reporting_regime(const json::Object& facts_root,
                                                       const std::set<std::string, std::less<>>& forms);

// The taxonomy facts with only the rows of the regime's period end, filing family and filings up
// to the regime's; same shape as the taxonomy member.
json::Object narrow_to_regime(const json::Object& taxonomy_facts, const ReportingRegime& regime);

// The members of a company-facts document that a load reads: "entityName" and, under "facts",
// the concepts of the metric tables in "us-gaap" and "ifrs-full" with their "units". Everything
// else (other taxonomies and concepts, labels, descriptions) is never looked at, so a document
// parsed with this filter gives the same snapshot as the whole document.
bool company_facts_member_wanted(std::span<const std::string_view> path);

// Shorter symbols a share class or preferred line may be filed under ("BRK.B" -> "BRK").
std::vector<std::string> issuer_symbol_candidates(std::string_view symbol);

// The documents of one company as fetched by the SEC client.
struct CompanyDocuments {
    std::string symbol; // trimmed, upper-cased
    std::string cik;    // ten digits
    std::string map_name;
    json::Value companyfacts;
    // Null when the submissions request failed: the facts are still shown.
    json::Value submissions;
    bool submissions_failed = false;
};

// Everything of a load after the fetches: regime, selections, warning and sections.
ResearchSnapshot compose_research_snapshot(const CompanyDocuments& documents, std::int64_t generation,
                                           std::string_view period_mode, core::UtcTime retrieved_at,
                                           const SecFactSelector& selector = {});

// The snapshot of a symbol that the ticker map does not know.
ResearchSnapshot unmatched_symbol_snapshot(std::string symbol, std::int64_t generation,
                                           core::UtcTime retrieved_at);

inline constexpr std::string_view NO_TICKER_MATCH_WARNING = "No official SEC ticker-to-CIK match was found.";
inline constexpr std::string_view SUBMISSIONS_UNAVAILABLE_WARNING =
    "SEC submissions unavailable; exchange and SIC classification are not shown.";

// Loads corporate snapshots through the shared SEC client. Holds no state of its own beyond the
// borrowed client and the stateless selector, so one instance serves several worker threads.
class ResearchService {
public:
    explicit ResearchService(SecCompanyFactsClient& sec_client) : client(sec_client) {}

    // Client failures (network, status, time-out, decoding, JSON) of the ticker map and the
    // company facts reach the caller. A failed submissions request does not: the facts are
    // shown, the profile says its submissions part is unavailable and a warning names it. A CIK
    // that is not one to ten digits is refused with std::invalid_argument before any request.
    ResearchSnapshot load(std::string_view symbol, std::int64_t generation = 0,
                          std::string_view period_mode = "annual",
                          const std::optional<std::string>& cik = std::nullopt) const;

    SecCompanyFactsClient& client;

private:
    SecFactSelector _selector;
};

} // namespace kelvoro::research
