#pragma once
// How the live services read a stored key when a read may block: a system keyring that must ask
// the user holds the call for as long as its prompt stays open, so the read runs where waiting
// is harmless and its answer comes back on the owner's thread.
#include "app/security/credentials.h"

#include <functional>
#include <optional>
#include <string>

namespace kelvoro::application {

struct CredentialAnswer {
    std::optional<security::ProviderCredentials> credentials{};
    // The store failed (no key is known either way).
    bool storage_failed = false;
};

// Reads `provider_id`'s key off the caller's thread and calls `answer` exactly once on the
// owner's thread, or never when the owner is gone. Unset where a reader is optional: the owner
// reads in place.
using CredentialReader =
    std::function<void(std::string provider_id, std::function<void(CredentialAnswer answer)> answer)>;

} // namespace kelvoro::application
