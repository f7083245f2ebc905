#pragma once
// The one place through which the user's keys are saved and deleted, and which turns the state of
// a provider's credentials into the status texts the settings screens show. Every key goes only
// to the credential store; the service keeps none, and no key stands in any text it produces.
//
// Used from the GUI thread only: the subscriber list has no lock, and subscribers run
// synchronously on the thread that saved or deleted, after the store has changed.
#include "app/providers/provider_registry.h"
#include "app/security/credentials.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::providers {

struct ProviderConfigurationStatus {
    std::string provider_id{};
    std::string display_name{};
    bool requires_credentials{false};
    bool configured{false};
    std::string configuration_text{};
    std::string connection_text{};

    bool operator==(const ProviderConfigurationStatus&) const = default;
};

// The ids that accept user credentials, compared exactly (no trimming or case change).
inline constexpr std::array<std::string_view, 6> CREDENTIAL_PROVIDERS = {
    "finnhub", "fred", "congress", "logo_dev", "twelve_data", "alpha_vantage"};
bool accepts_credentials(std::string_view provider_id);

inline constexpr std::string_view NO_CREDENTIALS_REQUIRED_TEXT = "No credentials required";
inline constexpr std::string_view ON_DEMAND_CONNECTION_TEXT = "Network provider available; connection is on demand";
inline constexpr std::string_view STORAGE_UNAVAILABLE_TEXT = "Secure credential storage unavailable";
inline constexpr std::string_view NOT_CONNECTED_TEXT = "Not connected";
inline constexpr std::string_view CONFIGURED_SECURELY_TEXT = "Configured securely";
inline constexpr std::string_view CREDENTIALS_REQUIRED_TEXT = "Credentials required";
inline constexpr std::string_view CONNECTS_WHEN_USED_TEXT =
    "Not connected; connection occurs only when the provider is used";

class ProviderConfigurationService {
public:
    using Subscriber = std::function<void(const std::string& provider_id, bool configured)>;
    using Unsubscribe = std::function<void()>;

    // Both are borrowed and must outlive the service.
    ProviderConfigurationService(const ProviderRegistry& registry, security::CredentialStore& credential_store);

    // Appends the callback; the returned function removes this subscription once (later calls do
    // nothing). It must not be called after the service is gone.
    Unsubscribe subscribe(Subscriber callback);
    // The registry's look-up error for an id that is not registered.
    ProviderConfigurationStatus status(std::string_view provider_id) const;
    std::vector<ProviderConfigurationStatus> list_statuses() const;
    // std::invalid_argument "Provider '<id>' does not accept public credentials." for an id outside
    // CREDENTIAL_PROVIDERS; the record's own error for values without exactly its fields; the
    // store's CredentialStorageError. Subscribers hear (id, true) only after a successful save.
    void save_credentials(const std::string& provider_id, const security::CredentialValues& values);
    // False at once for an id outside CREDENTIAL_PROVIDERS; otherwise the store's answer, after
    // which subscribers hear (id, false), also when nothing was stored.
    bool delete_credentials(const std::string& provider_id);

    // The checks save_credentials makes before it writes, without touching the store: the key
    // set to write, or the same errors. For a caller that writes the store on another thread
    // (a keyring that prompts holds its call for as long as the prompt stays open) and then
    // announces the change.
    security::ProviderCredentials checked_credentials(const std::string& provider_id,
                                                      const security::CredentialValues& values) const;
    // Tells every subscriber of a change the caller made to the store itself, as a save or a
    // delete through this service would. On the subscribers' thread.
    void announce(const std::string& provider_id, bool configured);

private:
    void _notify(const std::string& provider_id, bool configured);

    const ProviderRegistry* _registry;
    security::CredentialStore* _store;
    std::vector<std::pair<std::uint64_t, Subscriber>> _subscribers;
    std::uint64_t _next_token{1};
};

} // namespace kelvoro::providers
