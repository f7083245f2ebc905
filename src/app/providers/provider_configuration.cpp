/*
 * Answers whether a provider's credentials are stored, writes or removes them, and tells
 * subscribers afterwards. Status is worked out afresh from the registry and the store on every
 * call, so there is no cached state to refresh. Changes run in a fixed order: check the id, change
 * the store, then notify, so a subscriber that asks for a status sees the new state. A caller that
 * writes the store itself takes the check and the announcement as separate steps around its write.
 */
#include "app/providers/provider_configuration.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace kelvoro::providers {

bool accepts_credentials(std::string_view provider_id) {
    return std::find(CREDENTIAL_PROVIDERS.begin(), CREDENTIAL_PROVIDERS.end(), provider_id) !=
           CREDENTIAL_PROVIDERS.end();
}

ProviderConfigurationService::ProviderConfigurationService(const ProviderRegistry& registry,
                                                           security::CredentialStore& credential_store)
    : _registry(&registry), _store(&credential_store) {}

ProviderConfigurationService::Unsubscribe ProviderConfigurationService::subscribe(Subscriber callback) {
    // Tokens count up and are not reused, so a second call of the returned function finds no entry
    // instead of removing a later subscriber.
    const std::uint64_t token = _next_token++;
    _subscribers.emplace_back(token, std::move(callback));
    return [this, token] {
        auto it = std::find_if(_subscribers.begin(), _subscribers.end(),
                               [token](const auto& entry) { return entry.first == token; });
        if (it != _subscribers.end()) {
            _subscribers.erase(it);
        }
    };
}

ProviderConfigurationStatus ProviderConfigurationService::status(std::string_view provider_id) const {
    // Throws for an unregistered id before the store is asked.
    const ProviderPtr provider = _registry->get(provider_id);
    ProviderConfigurationStatus status;
    status.provider_id = std::string(provider_id);
    status.display_name = provider->provider_name();
    status.requires_credentials = accepts_credentials(provider_id);
    if (!status.requires_credentials) {
        status.configured = true;
        status.configuration_text = std::string(NO_CREDENTIALS_REQUIRED_TEXT);
        status.connection_text = std::string(ON_DEMAND_CONNECTION_TEXT);
        return status;
    }
    // Only a storage error becomes a status; any other exception reaches the caller and would also
    // end list_statuses part-way.
    try {
        status.configured = _store->load(provider_id).has_value();
    } catch (const security::CredentialStorageError&) {
        status.configured = false;
        status.configuration_text = std::string(STORAGE_UNAVAILABLE_TEXT);
        status.connection_text = std::string(NOT_CONNECTED_TEXT);
        return status;
    }
    status.configuration_text =
        std::string(status.configured ? CONFIGURED_SECURELY_TEXT : CREDENTIALS_REQUIRED_TEXT);
    status.connection_text = std::string(CONNECTS_WHEN_USED_TEXT);
    return status;
}

std::vector<ProviderConfigurationStatus> ProviderConfigurationService::list_statuses() const {
    std::vector<ProviderConfigurationStatus> statuses;
    for (const std::string& id : _registry->list_available()) {
        statuses.push_back(status(id));
    }
    return statuses;
}

security::ProviderCredentials
ProviderConfigurationService::checked_credentials(const std::string& provider_id,
                                                  const security::CredentialValues& values) const {
    if (!accepts_credentials(provider_id)) {
        throw std::invalid_argument("Provider '" + provider_id + "' does not accept public credentials.");
    }
    return security::ProviderCredentials(provider_id, values);
}

void ProviderConfigurationService::save_credentials(const std::string& provider_id,
                                                    const security::CredentialValues& values) {
    // This check and the save may both throw, and either keeps the notification from going out:
    // bad values leave the store unwritten, a failed save leaves subscribers untold.
    const security::ProviderCredentials credentials = checked_credentials(provider_id, values);
    _store->save(credentials);
    _notify(provider_id, true);
}

void ProviderConfigurationService::announce(const std::string& provider_id, bool configured) {
    _notify(provider_id, configured);
}

bool ProviderConfigurationService::delete_credentials(const std::string& provider_id) {
    if (!accepts_credentials(provider_id)) {
        return false;
    }
    const bool removed = _store->remove(provider_id);
    // Not reached when remove throws, so subscribers do not hear of a deletion that failed.
    _notify(provider_id, false);
    return removed;
}

void ProviderConfigurationService::_notify(const std::string& provider_id, bool configured) {
    // A copy: a subscriber added or removed while we call them takes effect from the next time.
    const std::vector<std::pair<std::uint64_t, Subscriber>> subscribers = _subscribers;
    // Walking the member itself would break when a callback subscribes, because emplace_back may
    // move the entries. With the copy, a later callback removed by an earlier one is still called
    // in this round.
    for (const auto& entry : subscribers) {
        try {
            entry.second(provider_id, configured);
        } catch (...) {
            // One subscriber's failure must not keep the others from hearing of the change.
        }
    }
}

} // namespace kelvoro::providers
