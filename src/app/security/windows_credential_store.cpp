/*
 * Saves, fetches and deletes one encoded key set per provider through a CredentialBackend. Every
 * operation builds its target from the same prefix and the provider id, so load and remove find
 * what save wrote. The encoded text sits in a local string that ScopedWipe zeroes on return or
 * throw. Backend codes are interpreted here: 0 is success, not-found is an ordinary answer for
 * load and remove, and the rest become CredentialStorageError.
 */
#include "app/security/windows_credential_store.h"

#include "app/security/secure_memory.h"

#include <utility>

namespace kelvoro::security {
namespace {

[[noreturn]] void throw_manager_failure(std::string_view operation, std::uint32_t code) {
    throw CredentialStorageError("Windows Credential Manager could not " + std::string(operation) +
                                 " provider credentials (error " + std::to_string(code) + ").");
}

// Hands the platform's record back to CredFree on every way out of the read.
class ReleaseOnExit {
public:
    ReleaseOnExit(CredentialBackend& backend, const CredentialRecord& record)
        : _backend(backend), _record(record) {}
    ~ReleaseOnExit() { _backend.release(_record); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    CredentialBackend& _backend;
    const CredentialRecord& _record;
};

} // namespace

WindowsCredentialStore::WindowsCredentialStore(std::unique_ptr<CredentialBackend> backend,
                                               std::string_view target_prefix)
    : _backend(std::move(backend)), _target_prefix(target_prefix) {
    if (!_backend) {
        throw CredentialStorageError(std::string(STORAGE_UNAVAILABLE_MESSAGE));
    }
    // Keeps target_name to a single separator: "A/B//" becomes "A/B", and the id "x" then gives
    // "A/B/x".
    while (!_target_prefix.empty() && _target_prefix.back() == '/') {
        _target_prefix.pop_back();
    }
}

std::string WindowsCredentialStore::target_name(std::string_view provider_id) const {
    return _target_prefix + "/" + std::string(provider_id);
}

std::string credential_user_name(std::string_view provider_id) {
    return "Kelvoro:" + std::string(provider_id);
}

// Uses the id as the credentials carry it, while load and remove normalise theirs first; both
// spellings must agree for the targets to match.
void WindowsCredentialStore::save(const ProviderCredentials& credentials) {
    std::string blob = encode_credential_blob(credentials);
    // Set up before the size check so that both throws below also wipe the encoded keys.
    ScopedWipe wipe(blob);
    if (blob.size() > MAX_CREDENTIAL_BLOB_BYTES) {
        throw CredentialStorageError(std::string(STORAGE_LIMIT_MESSAGE));
    }
    const std::string target = target_name(credentials.provider_id());
    const std::string user = credential_user_name(credentials.provider_id());
    CredentialWrite credential;
    credential.type = CREDENTIAL_TYPE_GENERIC;
    credential.target_name = target;
    credential.user_name = user;
    credential.persist = CREDENTIAL_PERSIST_LOCAL_MACHINE;
    credential.blob = blob;
    if (const std::uint32_t code = _backend->write(credential); code != 0) {
        throw_manager_failure("save", code);
    }
}

std::optional<ProviderCredentials> WindowsCredentialStore::load(std::string_view provider_id) {
    const std::string id = require_credential_provider_id(provider_id);
    CredentialRecord record;
    const std::uint32_t code = _backend->read(target_name(id), CREDENTIAL_TYPE_GENERIC, record);
    // Both failure branches leave before ReleaseOnExit is built, so release is called only after a
    // successful read.
    if (code == CREDENTIAL_ERROR_NOT_FOUND) {
        return std::nullopt;
    }
    if (code != 0) {
        throw_manager_failure("read", code);
    }
    std::string blob;
    ScopedWipe wipe(blob);
    {
        // The bytes are copied because the record must not be used after release; the inner block
        // gives it back before decoding starts, even if the copy throws.
        ReleaseOnExit release(*_backend, record);
        // A null or empty blob leaves the string empty, and decode_credential_blob then judges the
        // empty text.
        if (record.blob != nullptr && record.blob_size != 0) {
            blob.assign(reinterpret_cast<const char*>(record.blob), record.blob_size);
        }
    }
    return decode_credential_blob(blob, id);
}

bool WindowsCredentialStore::remove(std::string_view provider_id) {
    const std::string id = require_credential_provider_id(provider_id);
    const std::uint32_t code = _backend->remove(target_name(id), CREDENTIAL_TYPE_GENERIC);
    if (code == 0) {
        return true;
    }
    if (code == CREDENTIAL_ERROR_NOT_FOUND) {
        return false;
    }
    throw_manager_failure("delete", code);
}

} // namespace kelvoro::security
