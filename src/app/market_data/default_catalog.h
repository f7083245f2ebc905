#pragma once
// The one catalog of adapters the application uses: the two bridged providers (yahoo, finnhub),
// the three public crypto adapters, the three keyed free-tier adapters when a credential store is
// given, and the three disabled candidates, registered in that order.
//
// Lifetime: every adapter borrows the HTTP client (each through a JSON transport of its own), the
// credential store and the clock; all three must outlive the registry and any worker still inside
// an adapter. The bridges share ownership of their providers, so a provider registry may go away
// before the fabric registry.
#include "app/core/clock.h"
#include "app/market_data/providers/byo_free_tier.h"
#include "app/market_data/providers/public_crypto.h"
#include "app/market_data/registry.h"
#include "app/net/http_client.h"
#include "app/providers/provider_registry.h"
#include "app/security/credentials.h"

#include <memory>

namespace kelvoro::market_data {

// Every service address of the fabric's own adapters, in one place; the defaults are the public
// services' real addresses.
struct NativeAdapterEndpoints {
    PublicCryptoEndpoints crypto{};
    ByoServiceEndpoints byo{};

    bool operator==(const NativeAdapterEndpoints&) const = default;
};

// coinbase_exchange, kraken and coinpaprika always; twelve_data, alpha_vantage and fred (reading
// keys from the store at each request) only when `credential_store` is not null.
void register_native_adapters(FabricRegistry& registry, net::HttpClient& http_client,
                              security::CredentialStore* credential_store,
                              const NativeAdapterEndpoints& endpoints = {},
                              const core::UtcClock& clock = core::system_utc_clock());

// Every address of the catalog: the bridged providers' and the native adapters'.
struct CatalogEndpoints {
    providers::ProviderEndpoints providers{};
    NativeAdapterEndpoints native{};

    bool operator==(const CatalogEndpoints&) const = default;
};

// The catalog. `legacy_registry` absent: default_provider_registry with the default time-out and
// `credential_store` (the platform's default store when that is absent too). A given registry
// that lacks "yahoo" or "finnhub" gets no bridge for the missing id; the other adapters are
// registered all the same.
std::unique_ptr<FabricRegistry>
default_fabric_registry(net::HttpClient& http_client, security::CredentialStore* credential_store = nullptr,
                        std::shared_ptr<providers::ProviderRegistry> legacy_registry = nullptr,
                        const CatalogEndpoints& endpoints = {},
                        const core::UtcClock& clock = core::system_utc_clock());

// google_finance_candidate, msn_money_candidate and binance_us_candidate, disabled; the catalog
// registers them last.
void register_disabled_candidates(FabricRegistry& registry);

} // namespace kelvoro::market_data
