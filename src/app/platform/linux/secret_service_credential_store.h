#pragma once
// Key sets in the desktop's Secret Service (GNOME Keyring, KWallet and others) through libsecret:
// one item per provider id in the default collection, found by the same target name and user
// name the Windows store uses, holding the same encoded key set as its secret.
//
// Every call is a blocking D-Bus round trip (up to the bus's 25 s timeout when the service hangs);
// calls from several threads are independent.
#include "app/security/credentials.h"
#include "app/security/windows_credential_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::platform {

// The libsecret schema name of the items, stored as their "xdg:schema" attribute.
inline constexpr std::string_view SECRET_SERVICE_SCHEMA = "org.kelvoro.ProviderCredentials";

class SecretServiceCredentialStore final : public security::CredentialStore {
public:
    // Trailing slashes of `target_prefix` are dropped, as for the Windows store.
    explicit SecretServiceCredentialStore(
        std::string_view target_prefix = security::DEFAULT_CREDENTIAL_TARGET_PREFIX);

    void save(const security::ProviderCredentials& credentials) override;
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override;
    bool remove(std::string_view provider_id) override;

    // "<prefix>/<id>" for a normalised id: the item's "target_name" attribute and its label.
    std::string target_name(std::string_view provider_id) const;

private:
    std::string _target_prefix;
};

// True when a Secret Service answers on the session bus (a session with it can be opened).
// Blocks for one D-Bus round trip; false when there is no bus or no service on it.
bool secret_service_answers();

} // namespace kelvoro::platform
