#include "app/platform/credential_store_factory.h"

#include "app/security/windows_credential_store.h"

#ifdef _WIN32
#include "app/platform/windows/credential_manager_backend.h"
#else
#include "app/platform/linux/secret_service_credential_store.h"
#endif

#include <utility>

namespace kelvoro::platform {
namespace {

#ifndef _WIN32
// One Secret Service session serves the store for the whole process: opening it is a
// Diffie-Hellman exchange, far costlier than any lookup.
std::unique_ptr<security::CredentialStore> secret_service_or_unavailable() {
    if (std::shared_ptr<SecretServiceSession> session = open_secret_service_session()) {
        return std::make_unique<SecretServiceCredentialStore>(security::DEFAULT_CREDENTIAL_TARGET_PREFIX,
                                                              std::move(session));
    }
    return std::make_unique<security::UnavailableCredentialStore>();
}
#endif

} // namespace

std::unique_ptr<security::CredentialBackend> credential_manager_backend() {
#ifdef _WIN32
    return windows::make_credential_manager_backend();
#else
    return nullptr;
#endif
}

std::unique_ptr<security::CredentialStore> default_credential_store() {
#ifdef _WIN32
    return default_credential_store(nullptr);
#else
    return secret_service_or_unavailable();
#endif
}

std::unique_ptr<security::CredentialStore>
default_credential_store([[maybe_unused]] const std::function<bool()>& probe) {
#ifdef _WIN32
    return std::make_unique<security::WindowsCredentialStore>(credential_manager_backend());
#else
    if (probe && probe()) {
        return std::make_unique<SecretServiceCredentialStore>();
    }
    return std::make_unique<security::UnavailableCredentialStore>();
#endif
}

} // namespace kelvoro::platform
