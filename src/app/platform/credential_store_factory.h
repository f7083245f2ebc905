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

// Starts choosing the default store on a background thread (elsewhere than Windows: loading
// libsecret and asking the session bus for a Secret Service), so that the answer is ready by the
// time the application uses it. Called once, early in the program; later calls do nothing.
// A choice still running when the process leaves neither delays nor disturbs the exit.
void start_default_credential_store_probe();

// Windows: the Credential Manager store. Elsewhere: the Secret Service store when a Secret
// Service answers on the session bus, else the UnavailableCredentialStore.
//
// The first call after start_default_credential_store_probe() returns at once a
// DeferredCredentialStore over the background choice (its first use waits for the answer). Any
// other call chooses here, blocking for the D-Bus round trips, and returns the chosen store itself.
std::unique_ptr<security::CredentialStore> default_credential_store();

// As above with the Secret Service probe given (ignored on Windows); always chooses here.
std::unique_ptr<security::CredentialStore> default_credential_store(const std::function<bool()>& probe);

} // namespace kelvoro::platform
