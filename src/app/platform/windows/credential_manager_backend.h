#pragma once
// The Advapi32 Credential Manager behind the Windows credential store's seam.
#include "app/security/credential_backend.h"

#include <memory>

namespace kelvoro::platform::windows {

// The current user's Credential Manager (CredWriteW, CredReadW, CredDeleteW, CredFree).
// Only built on Windows.
std::unique_ptr<security::CredentialBackend> make_credential_manager_backend();

} // namespace kelvoro::platform::windows
