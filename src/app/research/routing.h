#pragma once
// Which research an instrument gets (corporate, fund or none), carrying the decision out, and
// the fund snapshot from SEC investment-company submissions.
#include "app/application/active_symbol.h"
#include "app/research/records.h"
#include "app/research/research_service.h"
#include "app/research/sec_client.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::research {

enum class ResearchRoute { CORPORATE, FUND, MARKET_INSTRUMENT };
std::string_view research_route_text(ResearchRoute route);

struct ResearchPlan {
    ResearchRoute route = ResearchRoute::CORPORATE;
    bool sec_applicable = false;
    bool analyst_applicable = false;
    std::vector<std::string> visible_sections{};
    Availability state = Availability::AVAILABLE;
    std::string message{};

    bool operator==(const ResearchPlan&) const = default;
};

// Never fails; texts are normalised (lower case, blanks to "_" except in the asset class).
ResearchPlan plan_research(std::string_view asset_class, std::string_view subtype = {},
                           std::string_view issuer_type = {}, std::string_view security_role = {});

ResearchSnapshot unavailable_snapshot(const application::SymbolRequest& request, const ResearchPlan& plan);

// A corporate load: symbol, generation, period mode, CIK (absent when the request has none).
using CorporateLoad = std::function<ResearchSnapshot(std::string_view, std::int64_t, std::string_view,
                                                     const std::optional<std::string>&)>;

// `fund_client` may be null: fund plans then report that the submissions client is missing.
ResearchSnapshot route_snapshot(const CorporateLoad& corporate, SecCompanyFactsClient* fund_client,
                                const application::SymbolRequest& request, std::string_view period_mode);
ResearchSnapshot route_snapshot(const ResearchService& service, const application::SymbolRequest& request,
                                std::string_view period_mode);

struct FundFiling {
    std::string form; // upper case
    std::string filing_date;
    std::string accession;
    bool operator==(const FundFiling&) const = default;
};

bool is_fund_filing_form(std::string_view form);
// The recognised fund filings of a submissions document, newest first.
std::vector<FundFiling> fund_filings(const json::Value& submissions);

class FundResearchService {
public:
    explicit FundResearchService(SecCompanyFactsClient& sec_client) : client(sec_client) {}
    // The period mode has no effect; the request's CIK is not used.
    ResearchSnapshot load(std::string_view symbol, std::int64_t generation = 0,
                          std::string_view period_mode = "annual") const;

    // The snapshot once the documents are at hand (no company: `company` absent).
    static ResearchSnapshot compose(const std::string& symbol, std::int64_t generation,
                                    const std::optional<SecCompanyEntry>& company,
                                    const json::Value& submissions, core::UtcTime retrieved_at);

    SecCompanyFactsClient& client;
};

} // namespace kelvoro::research
