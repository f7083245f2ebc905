/*
 * Holds the selectable providers in registration order and builds the default pair. An allow-list
 * fixed at construction is checked when a provider is added, so look-ups need not check it again.
 * Providers are shared pointers, so one handed out stays alive even if its id is registered again.
 * The Finnhub provider is given a function that loads credentials rather than the credentials
 * themselves.
 */
#include "app/providers/provider_registry.h"

#include "app/market_data/contracts.h"
#include "app/platform/credential_store_factory.h"
#include "app/providers/public_policy/public_policy.h"

#include <algorithm>
#include <stdexcept>

namespace kelvoro::providers {

ProviderRegistry::ProviderRegistry(std::optional<std::vector<std::string>> allowed_provider_ids) {
    if (allowed_provider_ids) {
        _allowed.insert(allowed_provider_ids->begin(), allowed_provider_ids->end());
    }
}

void ProviderRegistry::register_provider(ProviderPtr provider) {
    if (!provider) {
        throw std::invalid_argument("Provider must not be null.");
    }
    // Taken before the moves below, which leave provider empty.
    const std::string id = provider->provider_id();
    if (!_allowed.empty() && !_allowed.contains(id)) {
        throw std::invalid_argument("Provider '" + id + "' is not available in this public build.");
    }
    // A linear search over a vector keeps the order a sorted map would lose: registering yahoo,
    // finnhub, then yahoo again still lists yahoo first.
    auto same = std::find_if(_providers.begin(), _providers.end(), [&](const auto& entry) { return entry.first == id; });
    if (same != _providers.end()) {
        same->second = std::move(provider);
    } else {
        _providers.emplace_back(id, std::move(provider));
    }
}

ProviderPtr ProviderRegistry::find(std::string_view provider_id) const {
    for (const auto& [id, provider] : _providers) {
        if (id == provider_id) {
            return provider;
        }
    }
    return nullptr;
}

ProviderPtr ProviderRegistry::get(std::string_view provider_id) const {
    ProviderPtr provider = find(provider_id);
    // A stored provider is not null, because register_provider refuses null, so null here means an
    // unknown id.
    if (!provider) {
        throw market_data::ProviderNotRegistered(std::string(provider_id));
    }
    return provider;
}

std::vector<std::string> ProviderRegistry::list_available() const {
    std::vector<std::string> ids;
    ids.reserve(_providers.size());
    for (const auto& entry : _providers) {
        ids.push_back(entry.first);
    }
    return ids;
}

CredentialLoader store_credential_loader(security::CredentialStore& store) {
    // Captures a reference, so copying the loader does not extend the store's life.
    return [&store](std::string_view provider_id) { return store.load(provider_id); };
}

std::shared_ptr<ProviderRegistry> default_provider_registry(net::HttpClient& http_client, double timeout_seconds,
                                                            security::CredentialStore* credential_store,
                                                            const ProviderEndpoints& endpoints,
                                                            const core::UtcClock& clock) {
    std::vector<std::string> allowed(public_policy::PUBLIC_PROVIDER_IDS.begin(), public_policy::PUBLIC_PROVIDER_IDS.end());
    auto registry = std::make_shared<ProviderRegistry>(std::move(allowed));
    CredentialLoader loader;
    if (credential_store != nullptr) {
        loader = store_credential_loader(*credential_store);
    } else {
        // The lambda's copy of this pointer keeps the store alive after the function returns;
        // captured by reference, it would dangle.
        std::shared_ptr<security::CredentialStore> owned = platform::default_credential_store();
        loader = [owned](std::string_view provider_id) { return owned->load(provider_id); };
    }
    // Registration order is the order list_available returns, so yahoo comes first.
    registry->register_provider(
        std::make_shared<YahooFinanceProvider>(http_client, timeout_seconds, std::nullopt, endpoints.yahoo, clock));
    registry->register_provider(
        std::make_shared<FinnhubProvider>(std::move(loader), http_client, timeout_seconds, endpoints.finnhub, clock));
    return registry;
}

} // namespace kelvoro::providers
