#pragma once
// The bridge that lets the fabric reach the two providers of the provider layer ("yahoo" and
// "finnhub"), so that their execution still goes through the router, execution gate, health,
// validation and cache. It also turns Finnhub company news into catalyst events.
//
// Threading: a bridge holds nothing but its provider, descriptor and borrowed clock, so the
// router's workers may call it concurrently. The clock must outlive the bridge.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/models/catalyst_event.h"
#include "app/models/enums.h"
#include "app/providers/contract.h"
#include "app/providers/finnhub_provider.h"
#include "app/providers/yahoo_provider.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::market_data {

inline constexpr std::string_view BRIDGE_IDENTITY_MISMATCH_MESSAGE = "Bridge descriptor/provider identity mismatch.";
inline constexpr std::string_view FINNHUB_NEWS_UNAVAILABLE_MESSAGE = "Finnhub news capability is unavailable.";
inline constexpr std::string_view BRIDGE_REVIEWED_ON = "2026-08-19";
inline constexpr std::int64_t BRIDGE_QUOTE_TTL_SECONDS = 15;
inline constexpr std::int64_t BRIDGE_HISTORY_TTL_SECONDS = 300;
inline constexpr std::int64_t BRIDGE_NEWS_TTL_SECONDS = 900;
inline constexpr std::string_view FINNHUB_NEWS_EVENT_PREFIX = "finnhub-news:";

// New on each call.
ProviderDescriptor yahoo_descriptor(const providers::YahooEndpoints& endpoints = {});
ProviderDescriptor finnhub_descriptor(const providers::FinnhubEndpoints& endpoints = {});

// realtime, delayed and end_of_day keep their names; anything else (offline) is delayed.
DelayClass delay_class_for(models::DataDelay delay);

// Finnhub company-news rows as catalyst events for `symbol` (trimmed and upper-cased), newest
// first; rows that fail a check are dropped one by one.
std::vector<models::CatalystEvent> normalize_finnhub_news(const std::vector<json::Object>& rows,
                                                          std::string_view symbol, core::UtcTime received_at);

class LegacyProviderFabricAdapter final : public MarketDataAdapter {
public:
    // std::invalid_argument BRIDGE_IDENTITY_MISMATCH_MESSAGE when the ids differ.
    LegacyProviderFabricAdapter(std::shared_ptr<providers::MarketDataProvider> provider,
                                ProviderDescriptor descriptor,
                                const core::UtcClock& clock = core::system_utc_clock());

    const ProviderDescriptor& descriptor() const override { return _descriptor; }
    const std::shared_ptr<providers::MarketDataProvider>& provider() const { return _provider; }

    // The provider's own rule (its models::ValidationError passes through), else trimmed and
    // upper-cased.
    std::string normalize_symbol(std::string_view symbol) const override;
    std::string provider_symbol_for(const FabricRequest& request) const override;
    FabricResult request(const FabricRequest& request) override;
    // Keyless: true. Keyed with a credential loader: whether a record is stored (a failing loader
    // gives false). Keyed without a loader: true.
    bool health_check() override;
    RateLimitState rate_limit_state() override { return {}; }
    std::vector<json::Object> list_instruments() override { return {}; }

private:
    FabricResult _request(const FabricRequest& request);
    [[noreturn]] void _fail_unsupported(Capability capability) const;

    std::shared_ptr<providers::MarketDataProvider> _provider;
    ProviderDescriptor _descriptor;
    const core::UtcClock* _clock;
};

} // namespace kelvoro::market_data
