#include "app/market_data/default_catalog.h"

#include "app/market_data/json_transport.h"
#include "app/market_data/providers/disabled_candidates.h"

#include <memory>
#include <utility>

namespace kelvoro::market_data {

void register_native_adapters(FabricRegistry& registry, net::HttpClient& http_client,
                              security::CredentialStore* credential_store,
                              const NativeAdapterEndpoints& endpoints, const core::UtcClock& clock) {
    registry.register_adapter(
        std::make_shared<CoinbaseExchangeAdapter>(JsonTransport(http_client), endpoints.crypto, clock));
    registry.register_adapter(
        std::make_shared<KrakenAdapter>(JsonTransport(http_client), endpoints.crypto, clock));
    registry.register_adapter(
        std::make_shared<CoinPaprikaAdapter>(JsonTransport(http_client), endpoints.crypto, clock));
    if (credential_store == nullptr) {
        return;
    }
    registry.register_adapter(std::make_shared<TwelveDataAdapter>(
        *credential_store, JsonTransport(http_client), endpoints.byo, nullptr, clock));
    registry.register_adapter(std::make_shared<AlphaVantageAdapter>(
        *credential_store, JsonTransport(http_client), endpoints.byo, nullptr, clock));
    registry.register_adapter(std::make_shared<FredAdapter>(*credential_store, JsonTransport(http_client),
                                                            endpoints.byo, nullptr, clock));
}

void register_disabled_candidates(FabricRegistry& registry) {
    for (std::shared_ptr<DisabledCandidateAdapter>& candidate : default_disabled_candidates()) {
        registry.register_adapter(std::move(candidate));
    }
}

} // namespace kelvoro::market_data
