#pragma once
// Reviewed providers that have no approved machine-readable endpoint. They are listed in the
// catalog, disabled, only so that the user sees why they are not offered; the router never asks
// them, since it asks enabled adapters only.
#include "app/core/json.h"
#include "app/market_data/contracts.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::market_data {

inline constexpr std::string_view CANDIDATE_DISABLED_MESSAGE = "Provider candidate is disabled.";
inline constexpr std::string_view CANDIDATE_REVIEWED_ON = "2026-08-18";
inline constexpr std::string_view CANDIDATE_AUTOMATED_ACCESS =
    "No approved machine-readable production endpoint.";

// A disabled catalog entry: asset class unknown only, no capabilities, no key, delay class
// reference, terms decision "disabled", concurrency 0. Holds only its descriptor, so any thread may
// call it.
class DisabledCandidateAdapter final : public MarketDataAdapter {
public:
    DisabledCandidateAdapter(std::string provider_id, std::string display_name, std::string documentation_url,
                             std::string reason);

    const ProviderDescriptor& descriptor() const override { return _descriptor; }
    // Trimmed and upper-cased.
    std::string normalize_symbol(std::string_view symbol) const override;
    // std::runtime_error CANDIDATE_DISABLED_MESSAGE.
    std::string provider_symbol_for(const FabricRequest& request) const override;
    // std::runtime_error CANDIDATE_DISABLED_MESSAGE.
    FabricResult request(const FabricRequest& request) override;
    bool health_check() override { return false; }
    RateLimitState rate_limit_state() override { return {}; }
    std::vector<json::Object> list_instruments() override { return {}; }

private:
    ProviderDescriptor _descriptor;
};

// google_finance_candidate, msn_money_candidate and binance_us_candidate, in the order the catalog
// registers them (last of all).
std::vector<std::shared_ptr<DisabledCandidateAdapter>> default_disabled_candidates();

} // namespace kelvoro::market_data
