#pragma once
// Key sets in the current user's Windows Credential Manager: one generic credential per provider
// id, target "<prefix>/<id>", user name "Kelvoro:<id>", persisted for the local machine, the
// encoded key set as its blob.
#include "app/security/credential_backend.h"
#include "app/security/credentials.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::security {

inline constexpr std::string_view DEFAULT_CREDENTIAL_TARGET_PREFIX = "Kelvoro/MarketDataProvider";

class WindowsCredentialStore final : public CredentialStore {
public:
    // `backend` is the platform's Credential Manager (kelvoro::platform builds it on Windows;
    // elsewhere there is none): without one the constructor throws CredentialStorageError
    // with STORAGE_UNAVAILABLE_MESSAGE. Trailing slashes of `target_prefix` are dropped.
    explicit WindowsCredentialStore(std::unique_ptr<CredentialBackend> backend,
                                    std::string_view target_prefix = DEFAULT_CREDENTIAL_TARGET_PREFIX);

    void save(const ProviderCredentials& credentials) override;
    std::optional<ProviderCredentials> load(std::string_view provider_id) override;
    bool remove(std::string_view provider_id) override;

    const std::string& target_prefix() const { return _target_prefix; }
    // "<prefix>/<id>" for a normalised id.
    std::string target_name(std::string_view provider_id) const;

private:
    std::unique_ptr<CredentialBackend> _backend;
    std::string _target_prefix;
};

// "Kelvoro:<id>" for a normalised id.
std::string credential_user_name(std::string_view provider_id);

} // namespace kelvoro::security
