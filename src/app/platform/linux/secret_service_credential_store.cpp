#include "app/platform/linux/secret_service_credential_store.h"

#include "app/core/shared_library.h"
#include "app/security/secure_memory.h"
#include "app/security/windows_credential_store.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::platform {

// The libsecret functions the store calls. Only their types come from the headers: the
// addresses are looked up in the library loaded at run time.
struct LibsecretFunctions {
    decltype(&::secret_service_get_sync) service_get_sync = nullptr;
    decltype(&::secret_service_store_sync) service_store_sync = nullptr;
    decltype(&::secret_service_lookup_sync) service_lookup_sync = nullptr;
    decltype(&::secret_service_clear_sync) service_clear_sync = nullptr;
    decltype(&::secret_value_new) value_new = nullptr;
    decltype(&::secret_value_unref) value_unref = nullptr;
    decltype(&::secret_value_unref_to_password) value_unref_to_password = nullptr;
    decltype(&::secret_password_free) password_free = nullptr;
    // GObject comes with libsecret: the program itself does not link it, so that its start does
    // not load it (and libffi behind it).
    decltype(&::g_object_unref) object_unref = nullptr;
};

class SecretServiceSession {
public:
    // Takes over the caller's reference to `service`.
    SecretServiceSession(const LibsecretFunctions& functions_, SecretService* service_)
        : functions(functions_), service(service_) {}
    ~SecretServiceSession() { functions.object_unref(service); }
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    const LibsecretFunctions& functions;
    SecretService* const service;
};

namespace {

std::optional<LibsecretFunctions> load_functions(const char* library) {
    // Never closed: libsecret and gio register GLib types that cannot be unregistered.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return std::nullopt;
    }
    LibsecretFunctions functions;
    const bool complete =
        core::resolve_function(handle, "secret_service_get_sync", functions.service_get_sync) &&
        core::resolve_function(handle, "secret_service_store_sync", functions.service_store_sync) &&
        core::resolve_function(handle, "secret_service_lookup_sync", functions.service_lookup_sync) &&
        core::resolve_function(handle, "secret_service_clear_sync", functions.service_clear_sync) &&
        core::resolve_function(handle, "secret_value_new", functions.value_new) &&
        core::resolve_function(handle, "secret_value_unref", functions.value_unref) &&
        core::resolve_function(handle, "secret_value_unref_to_password", functions.value_unref_to_password) &&
        core::resolve_function(handle, "secret_password_free", functions.password_free) &&
        core::resolve_function(handle, "g_object_unref", functions.object_unref);
    if (!complete) {
        return std::nullopt;
    }
    return functions;
}

// Null when `library` cannot be loaded or lacks a function. Each library is tried once; the
// answers are kept for the whole process and never destroyed, because a probe thread may still be
// using them while the process runs its exit handlers.
const LibsecretFunctions* libsecret_functions(const char* library) {
    struct Loaded {
        std::mutex mutex;
        std::map<std::string, std::optional<LibsecretFunctions>, std::less<>> by_library;
    };
    static Loaded* const loaded = new Loaded();
    std::lock_guard lock(loaded->mutex);
    auto found = loaded->by_library.find(std::string_view(library));
    if (found == loaded->by_library.end()) {
        found = loaded->by_library.emplace(library, load_functions(library)).first;
    }
    return found->second ? &*found->second : nullptr;
}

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

// What one call goes through: the store's session, else libsecret's shared connection (a null
// service, which libsecret connects on first use).
struct Connection {
    const LibsecretFunctions& functions;
    SecretService* service = nullptr;
};

Connection connection_for(const std::shared_ptr<const SecretServiceSession>& session,
                          std::string_view operation) {
    if (session) {
        return {session->functions, session->service};
    }
    const LibsecretFunctions* functions = libsecret_functions(LIBSECRET_LIBRARY);
    if (functions == nullptr) {
        throw_service_failure(operation, nullptr);
    }
    return {*functions, nullptr};
}

} // namespace

std::shared_ptr<SecretServiceSession> open_secret_service_session(const char* library) {
    const LibsecretFunctions* functions = libsecret_functions(library);
    if (functions == nullptr) {
        return nullptr;
    }
    GError* raw_error = nullptr;
    SecretService* service = functions->service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (service == nullptr) {
        return nullptr;
    }
    auto session = std::make_shared<SecretServiceSession>(*functions, service);
    if (error) {
        return nullptr;
    }
    return session;
}

bool secret_service_answers() {
    return open_secret_service_session() != nullptr;
}

SecretServiceCredentialStore::SecretServiceCredentialStore(
    std::string_view target_prefix, std::shared_ptr<const SecretServiceSession> session)
    : _target_prefix(target_prefix), _session(std::move(session)) {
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
    const Connection connection = connection_for(_session, "save");
    const std::string target = target_name(credentials.provider_id());
    const std::string user = security::credential_user_name(credentials.provider_id());
    auto attributes = item_attributes(target, user);
    // The value keeps its copy of the secret in non-pageable memory and zeros it when released.
    SecretValue* value = connection.functions.value_new(blob.c_str(), -1, "text/plain");
    GError* raw_error = nullptr;
    // Storing with the same attributes replaces the provider's earlier item.
    const gboolean stored = connection.functions.service_store_sync(
        connection.service, &provider_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, target.c_str(),
        value, nullptr, &raw_error);
    connection.functions.value_unref(value);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!stored || error) {
        throw_service_failure("save", error.get());
    }
}

std::optional<security::ProviderCredentials>
SecretServiceCredentialStore::load(std::string_view provider_id) {
    const std::string id = security::require_credential_provider_id(provider_id);
    const Connection connection = connection_for(_session, "read");
    const std::string target = target_name(id);
    const std::string user = security::credential_user_name(id);
    auto attributes = item_attributes(target, user);
    GError* raw_error = nullptr;
    SecretValue* value = connection.functions.service_lookup_sync(connection.service, &provider_schema(),
                                                                  attributes.get(), nullptr, &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    gsize length = 0;
    // Null for a value that is not text; the text stays in non-pageable memory.
    gchar* secret = value != nullptr ? connection.functions.value_unref_to_password(value, &length) : nullptr;
    std::string blob;
    security::ScopedWipe wipe(blob);
    if (secret != nullptr) {
        try {
            blob.assign(secret);
        } catch (...) {
            connection.functions.password_free(secret);
            throw;
        }
        // Zeros the secret before freeing it.
        connection.functions.password_free(secret);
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
    const Connection connection = connection_for(_session, "delete");
    const std::string target = target_name(id);
    const std::string user = security::credential_user_name(id);
    auto attributes = item_attributes(target, user);
    GError* raw_error = nullptr;
    const gboolean removed = connection.functions.service_clear_sync(connection.service, &provider_schema(),
                                                                     attributes.get(), nullptr, &raw_error);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (error) {
        throw_service_failure("delete", error.get());
    }
    return removed != FALSE;
}

} // namespace kelvoro::platform
