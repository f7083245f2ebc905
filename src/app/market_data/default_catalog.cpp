/*
 * Builds the application's set of provider adapters in one registry. default_fabric_registry wraps
 * the yahoo and finnhub providers of a provider registry as bridges, then passes the new registry
 * to the two other functions, which add the native adapters and the disabled candidates. The order
 * of these calls is the registration order.
 */
#include "app/market_data/default_catalog.h"

#include "app/market_data/json_transport.h"
#include "app/market_data/provider_bridge.h"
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
    // With no store the function ends here, after the public adapters; the code below dereferences
    // the pointer and needs this return.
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
    // Elements are taken by mutable reference so that each shared pointer can be moved into the
    // registry.
    for (std::shared_ptr<DisabledCandidateAdapter>& candidate : default_disabled_candidates()) {
        registry.register_adapter(std::move(candidate));
    }
}

std::unique_ptr<FabricRegistry> default_fabric_registry(net::HttpClient& http_client,
                                                        security::CredentialStore* credential_store,
                                                        std::shared_ptr<providers::ProviderRegistry> legacy_registry,
                                                        const CatalogEndpoints& endpoints,
                                                        const core::UtcClock& clock) {
    auto registry = std::make_unique<FabricRegistry>();
    // A registry made here is released on return; the bridges keep the providers they took from it
    // alive.
    if (!legacy_registry) {
        legacy_registry = providers::default_provider_registry(
            http_client, providers::DEFAULT_PROVIDER_TIMEOUT_SECONDS, credential_store, endpoints.providers, clock);
    }
    // The address given here reaches just the descriptor. A caller that supplies its own provider
    // registry should therefore pass endpoints matching the ones its providers use.
    if (providers::ProviderPtr yahoo = legacy_registry->find(providers::YAHOO_PROVIDER_ID)) {
        registry->register_adapter(std::make_shared<LegacyProviderFabricAdapter>(
            std::move(yahoo), yahoo_descriptor(endpoints.providers.yahoo), clock));
    }
    if (providers::ProviderPtr finnhub = legacy_registry->find(providers::FINNHUB_PROVIDER_ID)) {
        registry->register_adapter(std::make_shared<LegacyProviderFabricAdapter>(
            std::move(finnhub), finnhub_descriptor(endpoints.providers.finnhub), clock));
    }
    // A null store still yields a working catalog, without the keyed adapters.
    register_native_adapters(*registry, http_client, credential_store, endpoints.native, clock);
    register_disabled_candidates(*registry);
    return registry;
}

} // namespace kelvoro::market_data
