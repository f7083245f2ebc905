/*
 * Checks provider key sets against a fixed table of ids and field names, and converts them to and
 * from the JSON blob that a store keeps. Construction is the single gate: decoding rebuilds a key
 * set through the same constructor that callers use, so a stored record meets the same field rules
 * as typed input. Encoding starts from an already checked object. Temporary JSON trees and value
 * maps are wiped once they have served, and problems in a stored record surface as one fixed
 * message.
 */
#include "app/security/credentials.h"

#include "app/core/json.h"
#include "app/core/text.h"
#include "app/security/secure_memory.h"

#include <algorithm>
#include <utility>

namespace kelvoro::security {
namespace {

// The span does not own its names, so it must point at arrays that outlive the table, as the
// constexpr ones below do.
struct ProviderFields {
    std::string_view provider_id;
    std::span<const std::string_view> fields;
};

constexpr std::array<std::string_view, 1> API_KEY = {"api_key"};
constexpr std::array<std::string_view, 2> ALPACA_KEYS = {"key_id", "secret_key"};
constexpr std::array<std::string_view, 1> PUBLISHABLE_KEY = {"publishable_key"};

// Lookup compares ids exactly, so they must be lower case here. The header's
// CREDENTIAL_PROVIDER_IDS repeats them in the same order; change both together.
constexpr std::array<ProviderFields, 7> PROVIDER_FIELDS = {{
    {"finnhub", API_KEY},
    {"alpaca", ALPACA_KEYS},
    {"congress", API_KEY},
    {"twelve_data", API_KEY},
    {"alpha_vantage", API_KEY},
    {"fred", API_KEY},
    {"logo_dev", PUBLISHABLE_KEY},
}};

const ProviderFields* find_provider(std::string_view normalised_id) {
    for (const auto& entry : PROVIDER_FIELDS) {
        if (entry.provider_id == normalised_id) {
            return &entry;
        }
    }
    return nullptr;
}

// Zeros every text in a JSON tree this code built or parsed. The tree is never a const object,
// so writing through the const views the Value API hands out is sound.
void wipe_json_texts(const json::Value& value) {
    // Only string values are overwritten; containers are walked down to them, while member names
    // and other types are left alone.
    switch (value.type()) {
    case json::Value::Type::string:
        secure_wipe(const_cast<std::string&>(value.as_string()));
        break;
    case json::Value::Type::array:
        for (const auto& item : value.as_array()) {
            wipe_json_texts(item);
        }
        break;
    case json::Value::Type::object:
        for (const auto& member : value.as_object().members()) {
            wipe_json_texts(member.second);
        }
        break;
    default:
        break;
    }
}

// Wipes on every way out of the scope, exceptions included. It keeps a reference, so declare it
// after the value: locals are destroyed in reverse order, and the texts must still exist when the
// wipe runs.
class ScopedJsonWipe {
public:
    explicit ScopedJsonWipe(const json::Value& value) : _value(value) {}
    ~ScopedJsonWipe() { wipe_json_texts(_value); }
    ScopedJsonWipe(const ScopedJsonWipe&) = delete;
    ScopedJsonWipe& operator=(const ScopedJsonWipe&) = delete;

private:
    const json::Value& _value;
};

[[noreturn]] void throw_invalid_record() {
    throw CredentialStorageError(std::string(INVALID_STORED_RECORD_MESSAGE));
}

} // namespace

std::span<const std::string_view> allowed_credential_fields(std::string_view provider_id) {
    const ProviderFields* entry = find_provider(provider_id);
    if (entry == nullptr) {
        return {};
    }
    return entry->fields;
}

// Trimming and lower-casing come before the lookup, so " Alpaca " gives "alpaca", while "alpaca2"
// gives none.
std::optional<std::string> normalize_credential_provider_id(std::string_view provider_id) {
    std::string normalised = text::lower(text::strip(provider_id));
    if (find_provider(normalised) == nullptr) {
        return std::nullopt;
    }
    return normalised;
}

std::string require_credential_provider_id(std::string_view provider_id) {
    std::optional<std::string> normalised = normalize_credential_provider_id(provider_id);
    if (!normalised) {
        throw std::invalid_argument(std::string(UNSUPPORTED_PROVIDER_MESSAGE));
    }
    return std::move(*normalised);
}

// The id is resolved before the body runs, so an unsupported provider is rejected before any value
// has been copied.
ProviderCredentials::ProviderCredentials(std::string_view provider_id, const CredentialValues& values)
    : _provider_id(require_credential_provider_id(provider_id)) {
    try {
        for (const auto& [name, value] : values) {
            std::string trimmed_value = text::strip(value);
            if (trimmed_value.empty()) {
                continue;
            }
            std::string trimmed_name = text::strip(name);
            // Two names can become equal once trimmed. The map yields " api_key" before "api_key",
            // so the latter's value wins, and the earlier one is wiped before being replaced.
            auto [it, inserted] = _values.try_emplace(std::move(trimmed_name));
            if (!inserted) {
                secure_wipe(it->second);
            }
            it->second = std::move(trimmed_value);
            // A short value lives in the string object itself and survives the move.
            secure_wipe(trimmed_value);
        }
        const auto allowed = allowed_credential_fields(_provider_id);
        // Equal counts plus every allowed name present means exactly the allowed set. For alpaca,
        // key_id alone fails on 1 against 2; key_id with an unknown name passes the count but
        // fails the search for secret_key.
        const bool exact = _values.size() == allowed.size() &&
                           std::all_of(allowed.begin(), allowed.end(), [this](std::string_view f) {
                               return _values.find(f) != _values.end();
                           });
        if (!exact) {
            throw std::invalid_argument(std::string(MISSING_FIELDS_MESSAGE));
        }
    } catch (...) {
        // The destructor does not run for a half-built object.
        _wipe();
        throw;
    }
}

ProviderCredentials& ProviderCredentials::operator=(const ProviderCredentials& other) {
    if (this != &other) {
        // Copying the values first means that a failed allocation here leaves the current key set
        // untouched.
        CredentialValues copy = other._values;
        _wipe();
        _provider_id = other._provider_id;
        _values = std::move(copy);
    }
    return *this;
}

ProviderCredentials& ProviderCredentials::operator=(ProviderCredentials&& other) noexcept {
    if (this != &other) {
        // The old values must be wiped before the map assignment below frees their storage.
        _wipe();
        _provider_id = std::move(other._provider_id);
        _values = std::move(other._values);
    }
    return *this;
}

ProviderCredentials::~ProviderCredentials() {
    _wipe();
}

void ProviderCredentials::_wipe() noexcept {
    for (auto& entry : _values) {
        secure_wipe(entry.second);
    }
    _values.clear();
}

// The map's transparent comparator allows lookup by view without building a string. The pointer is
// valid only until this object is assigned to or destroyed.
const std::string* ProviderCredentials::value(std::string_view field) const {
    auto it = _values.find(field);
    return it == _values.end() ? nullptr : &it->second;
}

std::string to_string(const ProviderCredentials& credentials) {
    return "ProviderCredentials(provider_id='" + credentials.provider_id() + "', values=[REDACTED])";
}

std::ostream& operator<<(std::ostream& out, const ProviderCredentials& credentials) {
    return out << to_string(credentials);
}

std::string encode_credential_blob(const ProviderCredentials& credentials) {
    // Built by moves only: a copy (an initializer list's, say) would leave unwiped values behind.
    json::Object values;
    for (const auto& [name, value] : credentials.values()) {
        values.push_back(name, json::Value(value));
    }
    json::Object fields;
    fields.push_back("provider_id", json::Value(credentials.provider_id()));
    fields.push_back("values", json::Value(std::move(values)));
    fields.push_back("version", json::Value(1));
    const json::Value record(std::move(fields));
    ScopedJsonWipe wipe(record);
    json::DumpOptions options;
    // With these options a fred key "abc" becomes
    // {"provider_id":"fred","values":{"api_key":"abc"},"version":1}, 61 bytes. Escaping can make
    // the blob longer than the key's own bytes: é takes six.
    options.sort_keys = true;
    options.separators = std::pair<std::string, std::string>(",", ":");
    options.ensure_ascii = true;
    return json::dump(record, options);
}

ProviderCredentials decode_credential_blob(std::string_view blob, std::string_view provider_id) {
    json::Value record;
    // Set up while the record is still empty; because it refers to the variable, it covers
    // whatever the parse assigns later.
    ScopedJsonWipe wipe(record);
    try {
        record = json::parse(blob);
    } catch (const std::exception&) {
        // Replaces the parser's exception, whose text could quote part of the blob.
        throw_invalid_record();
    }
    const json::Value* stored_id = record.find("provider_id");
    const json::Value* stored_values = record.find("values");
    // The order matters, as each null test guards the dereference after it. The id is compared
    // without normalising, so a record holding "alpaca" is refused when "fred" is asked for.
    if (stored_id == nullptr || stored_id->if_string() == nullptr || *stored_id->if_string() != provider_id ||
        stored_values == nullptr || !stored_values->is_object()) {
        throw_invalid_record();
    }
    CredentialValues values;
    try {
        for (const auto& [name, value] : stored_values->as_object()) {
            const std::string* text_value = value.if_string();
            if (text_value == nullptr) {
                // This throw lands in the catch below, which wipes the values gathered so far and
                // raises the same error again.
                throw_invalid_record();
            }
            values.insert_or_assign(name, *text_value);
        }
        // The constructor makes its own trimmed copies, so the local map can be wiped afterwards.
        // Its std::invalid_argument for wrong fields turns into the storage error in the catch.
        ProviderCredentials credentials(provider_id, values);
        for (auto& entry : values) {
            secure_wipe(entry.second);
        }
        return credentials;
    } catch (const std::exception&) {
        for (auto& entry : values) {
            secure_wipe(entry.second);
        }
        throw_invalid_record();
    }
}

void UnavailableCredentialStore::save(const ProviderCredentials&) {
    throw CredentialStorageError(std::string(STORAGE_UNAVAILABLE_MESSAGE));
}

std::optional<ProviderCredentials> UnavailableCredentialStore::load(std::string_view provider_id) {
    // Called only for its check: an unsupported id must throw, as the store interface demands,
    // rather than look like an absent record.
    require_credential_provider_id(provider_id);
    return std::nullopt;
}

bool UnavailableCredentialStore::remove(std::string_view provider_id) {
    require_credential_provider_id(provider_id);
    return false;
}

} // namespace kelvoro::security
