#pragma once
// The fabric's own adapters in the default catalog: the three public crypto adapters, the three
// keyed free-tier adapters when a credential store is given, and the three disabled candidates.
// The catalog registers, in this order: the two bridged providers (yahoo, finnhub), then
// register_native_adapters, then register_disabled_candidates.
//
// Lifetime: every adapter borrows the HTTP client (each through a JSON transport of its own), the
// credential store and the clock; all three must outlive the registry and any worker still inside
// an adapter.
#include "app/core/clock.h"
#include "app/market_data/providers/byo_free_tier.h"
#include "app/market_data/providers/public_crypto.h"
#include "app/market_data/registry.h"
#include "app/net/http_client.h"
#include "app/security/credentials.h"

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

// google_finance_candidate, msn_money_candidate and binance_us_candidate, disabled; the catalog
// registers them last.
void register_disabled_candidates(FabricRegistry& registry);

} // namespace kelvoro::market_data
