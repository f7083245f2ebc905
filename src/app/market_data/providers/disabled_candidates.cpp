/*
 * Builds catalog entries that can be shown but not queried. The constructor fills a descriptor in
 * which the ids, documentation address and reason come from its caller, while the remaining fields
 * get fixed values that switch the entry off. default_disabled_candidates makes the standard set,
 * and the two methods on the way to a fetch throw without touching the network.
 */
#include "app/market_data/providers/disabled_candidates.h"

#include "app/core/text.h"

#include <stdexcept>
#include <utility>

namespace kelvoro::market_data {

DisabledCandidateAdapter::DisabledCandidateAdapter(std::string provider_id, std::string display_name,
                                                   std::string documentation_url, std::string reason) {
    _descriptor.provider_id = std::move(provider_id);
    _descriptor.display_name = std::move(display_name);
    _descriptor.asset_classes = {AssetClass::UNKNOWN};
    // The empty capability set, the cleared enabled flag and the zero concurrency agree with each
    // other. Turning an entry on would take more than the flag, since request throws whatever the
    // descriptor says.
    _descriptor.capabilities = {};
    _descriptor.requires_credentials = false;
    _descriptor.credential_kind = CredentialKind::NONE;
    _descriptor.delay_class = DelayClass::REFERENCE;
    _descriptor.terms = ProviderTerms{
        .documentation_url = std::move(documentation_url),
        .reviewed_on = std::string(CANDIDATE_REVIEWED_ON),
        .automated_access = std::string(CANDIDATE_AUTOMATED_ACCESS),
        .decision = std::string(TERMS_DECISION_DISABLED),
        .reason = std::move(reason),
    };
    _descriptor.enabled = false;
    _descriptor.max_concurrency = 0;
}

std::string DisabledCandidateAdapter::normalize_symbol(std::string_view symbol) const {
    return text::upper(text::strip(symbol));
}

// Throws instead of returning an empty symbol, so a caller that passes over the enabled flag stops
// here.
std::string DisabledCandidateAdapter::provider_symbol_for(const FabricRequest&) const {
    throw std::runtime_error(std::string(CANDIDATE_DISABLED_MESSAGE));
}

FabricResult DisabledCandidateAdapter::request(const FabricRequest&) {
    throw std::runtime_error(std::string(CANDIDATE_DISABLED_MESSAGE));
}

std::vector<std::shared_ptr<DisabledCandidateAdapter>> default_disabled_candidates() {
    // Each call makes new adapters; nothing is cached between calls.
    return {
        std::make_shared<DisabledCandidateAdapter>(
            "google_finance_candidate", "Google Finance (unsupported candidate)",
            "https://www.google.com/finance/",
            "No current official general market-data developer API; consumer-page scraping is prohibited."),
        std::make_shared<DisabledCandidateAdapter>(
            "msn_money_candidate", "MSN Money (unsupported candidate)", "https://www.msn.com/en-us/money",
            "No current official general public market-data API; consumer-page scraping is prohibited."),
        std::make_shared<DisabledCandidateAdapter>(
            "binance_us_candidate", "Binance.US (review required)", "https://docs.binance.us/",
            "Exact current public endpoint authorization was not established; global Binance docs are "
            "insufficient."),
    };
}

} // namespace kelvoro::market_data
