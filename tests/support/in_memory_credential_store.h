#pragma once
// A CredentialStore double for the tests of the store's users: key sets kept in memory, ids
// checked and normalised as the real stores do, and failures on demand.
#include "app/security/credentials.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::testsupport {

class InMemoryCredentialStore final : public security::CredentialStore {
public:
    void save(const security::ProviderCredentials& credentials) override {
        std::lock_guard lock(_mutex);
        _fail_if_asked();
        ++_saves;
        _records.insert_or_assign(credentials.provider_id(), credentials);
    }

    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override {
        const std::string id = security::require_credential_provider_id(provider_id);
        std::lock_guard lock(_mutex);
        _fail_if_asked();
        ++_loads;
        auto it = _records.find(id);
        if (it == _records.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    bool remove(std::string_view provider_id) override {
        const std::string id = security::require_credential_provider_id(provider_id);
        std::lock_guard lock(_mutex);
        _fail_if_asked();
        return _records.erase(id) > 0;
    }

    // Every later call throws CredentialStorageError with this message; none restores the store.
    void fail_with(std::optional<std::string> message) {
        std::lock_guard lock(_mutex);
        _failure = std::move(message);
    }

    int loads() const {
        std::lock_guard lock(_mutex);
        return _loads;
    }
    int saves() const {
        std::lock_guard lock(_mutex);
        return _saves;
    }

private:
    void _fail_if_asked() const {
        if (_failure) {
            throw security::CredentialStorageError(*_failure);
        }
    }

    mutable std::mutex _mutex;
    std::map<std::string, security::ProviderCredentials> _records;
    std::optional<std::string> _failure;
    int _loads = 0;
    int _saves = 0;
};

} // namespace kelvoro::testsupport
