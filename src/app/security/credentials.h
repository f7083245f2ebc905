#pragma once
// Provider key sets and the store interface they are kept behind.
//
// A key never leaves this package in a message: the failure texts below are fixed, the text form
// of a key set shows "[REDACTED]", and buffers that held a key are wiped after use.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::security {

inline constexpr std::string_view UNSUPPORTED_PROVIDER_MESSAGE =
    "Credentials are not supported for this provider.";
inline constexpr std::string_view MISSING_FIELDS_MESSAGE =
    "All required provider credential fields must be supplied.";
inline constexpr std::string_view STORAGE_UNAVAILABLE_MESSAGE =
    "Secure credential storage is unavailable on this platform.";
inline constexpr std::string_view STORAGE_LIMIT_MESSAGE =
    "Provider credentials exceed the secure storage limit.";
inline constexpr std::string_view INVALID_STORED_RECORD_MESSAGE =
    "Stored provider credentials are invalid and must be replaced.";

// The encoded key set may not be longer than this (the Credential Manager's blob limit for a
// generic credential of this kind; the other stores keep the same limit).
inline constexpr std::size_t MAX_CREDENTIAL_BLOB_BYTES = 512;

// A failure of a credential store. Messages carry only the operation and, where the system
// reports one, an error code, so they may be shown to the user.
class CredentialStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The provider ids that can hold a key set, in table order.
inline constexpr std::array<std::string_view, 7> CREDENTIAL_PROVIDER_IDS = {
    "finnhub", "alpaca", "congress", "twelve_data", "alpha_vantage", "fred", "logo_dev"};

// The field names a provider's key set must have, sorted; empty for an unsupported id.
// `provider_id` must already be normalised.
std::span<const std::string_view> allowed_credential_fields(std::string_view provider_id);

// The id trimmed and lower-cased when it names a supported provider, else none.
std::optional<std::string> normalize_credential_provider_id(std::string_view provider_id);

// As above, but an unsupported id throws std::invalid_argument with UNSUPPORTED_PROVIDER_MESSAGE.
std::string require_credential_provider_id(std::string_view provider_id);

using CredentialValues = std::map<std::string, std::string, std::less<>>;

// One provider's key set, checked at construction and immutable afterwards. The values are
// wiped from memory when the object goes away.
class ProviderCredentials {
public:
    // The id is trimmed and lower-cased; field names and values are trimmed and fields whose
    // value is then empty are dropped. Throws std::invalid_argument with
    // UNSUPPORTED_PROVIDER_MESSAGE for an id outside the table, then with MISSING_FIELDS_MESSAGE
    // unless the remaining field names are exactly the provider's allowed set.
    ProviderCredentials(std::string_view provider_id, const CredentialValues& values);

    ProviderCredentials(const ProviderCredentials&) = default;
    ProviderCredentials(ProviderCredentials&&) noexcept = default;
    ProviderCredentials& operator=(const ProviderCredentials& other);
    ProviderCredentials& operator=(ProviderCredentials&& other) noexcept;
    ~ProviderCredentials();

    const std::string& provider_id() const { return _provider_id; }
    const CredentialValues& values() const { return _values; }
    // The value of one field, or nullptr when the key set has no such field.
    const std::string* value(std::string_view field) const;

    bool operator==(const ProviderCredentials&) const = default;

private:
    void _wipe() noexcept;

    std::string _provider_id;
    CredentialValues _values;
};

// "ProviderCredentials(provider_id='finnhub', values=[REDACTED])": never a value.
std::string to_string(const ProviderCredentials& credentials);
std::ostream& operator<<(std::ostream& out, const ProviderCredentials& credentials);

// The stored form: {"provider_id":...,"values":{...},"version":1} with sorted keys, no blanks
// and every non-ASCII character as a \u escape. The caller wipes the result after use.
std::string encode_credential_blob(const ProviderCredentials& credentials);

// The key set held by a stored blob for the normalised `provider_id`: the blob must be a UTF-8
// JSON object whose "provider_id" is exactly that id and whose "values" is an object of texts
// that passes the construction checks ("version" is ignored). Any failure throws
// CredentialStorageError with INVALID_STORED_RECORD_MESSAGE, never with the blob's content.
ProviderCredentials decode_credential_blob(std::string_view blob, std::string_view provider_id);

// Every store meets this. Implementations keep no mutable state and may be called from several
// threads at once; nothing is cached, so each load reads the storage again.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Stores the key set, replacing the provider's earlier record. CredentialStorageError on
    // failure.
    virtual void save(const ProviderCredentials& credentials) = 0;

    // The provider's key set, or none when nothing is stored. std::invalid_argument for an
    // unsupported id (before any storage access); CredentialStorageError when the storage
    // fails or the stored record is invalid.
    virtual std::optional<ProviderCredentials> load(std::string_view provider_id) = 0;

    // Deletes the provider's record: true when one was removed, false when none existed.
    // std::invalid_argument for an unsupported id; CredentialStorageError on other failures.
    virtual bool remove(std::string_view provider_id) = 0;

protected:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = default;
    CredentialStore& operator=(const CredentialStore&) = default;
};

// The store where no secure storage exists: it refuses to save and never has a record.
class UnavailableCredentialStore final : public CredentialStore {
public:
    void save(const ProviderCredentials& credentials) override;
    std::optional<ProviderCredentials> load(std::string_view provider_id) override;
    bool remove(std::string_view provider_id) override;
};

} // namespace kelvoro::security
