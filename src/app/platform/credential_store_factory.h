#pragma once
// The credential store the application uses, chosen for the system it runs on.
#include "app/security/credential_backend.h"
#include "app/security/credentials.h"

#include <functional>
#include <memory>

namespace kelvoro::platform {

// The Windows Credential Manager backend on Windows; none elsewhere (so a WindowsCredentialStore
// built from it refuses with "Secure credential storage is unavailable on this platform.").
std::unique_ptr<security::CredentialBackend> credential_manager_backend();

// Windows: the Credential Manager store. Elsewhere: the Secret Service store when a Secret
// Service answers on the session bus, else the UnavailableCredentialStore.
std::unique_ptr<security::CredentialStore> default_credential_store();

// As above with the Secret Service probe given (ignored on Windows).
std::unique_ptr<security::CredentialStore> default_credential_store(const std::function<bool()>& probe);

} // namespace kelvoro::platform
