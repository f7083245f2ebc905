#include "app/platform/linux/secret_service_credential_store.h"

#include "app/security/secure_memory.h"
#include "app/security/windows_credential_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>

namespace kelvoro::platform {
namespace {

const SecretSchema& provider_schema() {
    static const SecretSchema schema = [] {
        SecretSchema built;
        std::memset(&built, 0, sizeof built);
        built.name = SECRET_SERVICE_SCHEMA.data();
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {"target_name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"user_name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// The attributes that identify one provider's item. The table borrows the two texts.
std::unique_ptr<GHashTable, HashTableUnref> item_attributes(const std::string& target,
                                                            const std::string& user) {
    std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("target_name"), const_cast<char*>(target.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("user_name"), const_cast<char*>(user.c_str()));
    return table;
}

// The GError's own text may name bus addresses or object paths; only its code is passed on.
[[noreturn]] void throw_service_failure(std::string_view operation, const GError* error) {
    std::string message = "Secret Service could not " + std::string(operation) + " provider credentials";
    if (error != nullptr) {
        message += " (error " + std::to_string(error->code) + ")";
    }
    message += ".";
    throw security::CredentialStorageError(message);
}

} // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string_view target_prefix)
    : _target_prefix(target_prefix) {
    while (!_target_prefix.empty() && _target_prefix.back() == '/') {
        _target_prefix.pop_back();
    }
}

std::string SecretServiceCredentialStore::target_name(std::string_view provider_id) const {
    return _target_prefix + "/" + std::string(provider_id);
}

void SecretServiceCredentialStore::save(const security::ProviderCredentials& credentials) {
    std::string blob = security::encode_credential_blob(credentials);
    security::ScopedWipe wipe(blob);
    if (blob.size() > security::MAX_CREDENTIAL_BLOB_BYTES) {
        throw security::CredentialStorageError(std::string(security::STORAGE_LIMIT_MESSAGE));
    }
    const std::string target = target_name(credentials.provider_id());
    const std::string user = security::credential_user_name(credentials.provider_id());
    auto attributes = item_attributes(target, user);
    GError* raw_error = nullptr;
    // Storing with the same attributes replaces the provider's earlier item.
    const gboolean stored =
        secret_password_storev_sync(&provider_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                    target.c_str(), blob.c_str(), nullptr, &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!stored || error) {
        throw_service_failure("save", error.get());
    }
}

std::optional<security::ProviderCredentials>
SecretServiceCredentialStore::load(std::string_view provider_id) {
    const std::string id = security::require_credential_provider_id(provider_id);
    const std::string target = target_name(id);
    const std::string user = security::credential_user_name(id);
    auto attributes = item_attributes(target, user);
    GError* raw_error = nullptr;
    gchar* secret =
        secret_password_lookupv_nonpageable_sync(&provider_schema(), attributes.get(), nullptr, &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    std::string blob;
    security::ScopedWipe wipe(blob);
    if (secret != nullptr) {
        try {
            blob.assign(secret);
        } catch (...) {
            secret_password_free(secret);
            throw;
        }
        // Zeros the secret before freeing it.
        secret_password_free(secret);
    }
    if (error) {
        throw_service_failure("read", error.get());
    }
    if (secret == nullptr) {
        return std::nullopt;
    }
    return security::decode_credential_blob(blob, id);
}

bool SecretServiceCredentialStore::remove(std::string_view provider_id) {
    const std::string id = security::require_credential_provider_id(provider_id);
    const std::string target = target_name(id);
    const std::string user = security::credential_user_name(id);
    auto attributes = item_attributes(target, user);
    GError* raw_error = nullptr;
    const gboolean removed =
        secret_password_clearv_sync(&provider_schema(), attributes.get(), nullptr, &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (error) {
        throw_service_failure("delete", error.get());
    }
    return removed != FALSE;
}

bool secret_service_answers() {
    GError* raw_error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (service == nullptr) {
        return false;
    }
    g_object_unref(service);
    return !error;
}

} // namespace kelvoro::platform
