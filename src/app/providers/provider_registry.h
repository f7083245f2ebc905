#pragma once
// The providers a user may select (the keyless chart provider and the keyed REST provider), under
// the public allow-list. Filled once during start-up on the GUI thread and only read afterwards,
// so it needs no lock.
#include "app/net/http_client.h"
#include "app/providers/contract.h"
#include "app/providers/finnhub_provider.h"
#include "app/providers/yahoo_provider.h"
#include "app/security/credentials.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::providers {

using ProviderPtr = std::shared_ptr<MarketDataProvider>;

class ProviderRegistry {
public:
    // Absent or empty: no allow-list (every id is accepted).
    explicit ProviderRegistry(std::optional<std::vector<std::string>> allowed_provider_ids = std::nullopt);

    // (`register` in the provider layer's own words; the name is a C++ keyword.)
    // std::invalid_argument "Provider '<id>' is not available in this public build." for an id
    // outside the allow-list; registering an id again replaces the provider and keeps its place.
    void register_provider(ProviderPtr provider);
    // market_data::ProviderNotRegistered "Provider '<id>' is not registered." (the one look-up error
    // of both registries).
    ProviderPtr get(std::string_view provider_id) const;
    // nullptr for an id that is not registered.
    ProviderPtr find(std::string_view provider_id) const;
    // The registered ids, in registration order.
    std::vector<std::string> list_available() const;

private:
    std::set<std::string, std::less<>> _allowed;
    std::vector<std::pair<std::string, ProviderPtr>> _providers;
};

// Service addresses of the two providers.
struct ProviderEndpoints {
    YahooEndpoints yahoo{};
    FinnhubEndpoints finnhub{};

    bool operator==(const ProviderEndpoints&) const = default;
};

// A loader over the store's load; the store must outlive every provider using the loader.
CredentialLoader store_credential_loader(security::CredentialStore& store);

// "yahoo", then "finnhub" (whose loader is `credential_store`'s load), under PUBLIC_PROVIDER_IDS.
// No store given: the platform's default store, owned by the Finnhub provider's loader.
std::shared_ptr<ProviderRegistry>
default_provider_registry(net::HttpClient& http_client, double timeout_seconds = DEFAULT_PROVIDER_TIMEOUT_SECONDS,
                          security::CredentialStore* credential_store = nullptr,
                          const ProviderEndpoints& endpoints = {},
                          const core::UtcClock& clock = core::system_utc_clock());

} // namespace kelvoro::providers
