#pragma once
// Key sets in the desktop's Secret Service (GNOME Keyring, KWallet and others) through libsecret:
// one item per provider id in the default collection, found by the same target name and user
// name the Windows store uses, holding the same encoded key set as its secret.
//
// libsecret is not linked: it is loaded with dlopen the first time it is needed (it pulls gio,
// gcrypt and more into the process, which the program's start should not wait for). Every call is
// a blocking D-Bus round trip (up to the bus's 25 s timeout when the service hangs); calls from
// several threads are independent.
#include "app/security/credentials.h"
#include "app/security/windows_credential_store.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::platform {

// The libsecret schema name of the items, stored as their "xdg:schema" attribute.
inline constexpr std::string_view SECRET_SERVICE_SCHEMA = "org.kelvoro.ProviderCredentials";

// The shared library the store's functions come from.
inline constexpr const char* LIBSECRET_LIBRARY = "libsecret-1.so.0";

// A connection to the Secret Service with its encrypted session already negotiated (a
// Diffie-Hellman exchange, the costly part of connecting). Stores that share one reuse it; it is
// closed when the last of them goes. Usable from any thread.
class SecretServiceSession;

// Connects to the Secret Service on the session bus with libsecret loaded from `library` (each
// library is loaded and its functions resolved once per process, and never unloaded). Null when
// the library or one of its functions is missing, or no Secret Service answers. Blocks for the
// D-Bus round trips of the connection and the session.
std::shared_ptr<SecretServiceSession> open_secret_service_session(const char* library = LIBSECRET_LIBRARY);

class SecretServiceCredentialStore final : public security::CredentialStore {
public:
    // Trailing slashes of `target_prefix` are dropped, as for the Windows store. Without a
    // session, the calls use libsecret's shared connection (made on first use).
    explicit SecretServiceCredentialStore(
        std::string_view target_prefix = security::DEFAULT_CREDENTIAL_TARGET_PREFIX,
        std::shared_ptr<const SecretServiceSession> session = nullptr);

    void save(const security::ProviderCredentials& credentials) override;
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override;
    bool remove(std::string_view provider_id) override;

    // "<prefix>/<id>" for a normalised id: the item's "target_name" attribute and its label.
    std::string target_name(std::string_view provider_id) const;

private:
    std::string _target_prefix;
    std::shared_ptr<const SecretServiceSession> _session;
};

// True when a Secret Service answers on the session bus (a session with it can be opened).
// Blocks for one D-Bus round trip; false when there is no bus, no service on it or no libsecret.
bool secret_service_answers();

} // namespace kelvoro::platform
