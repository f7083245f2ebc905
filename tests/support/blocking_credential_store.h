#pragma once
// A credential store whose writes wait, as a Secret Service does while its unlock prompt stays
// open: once `hold_writes` was called, every save and remove blocks its caller until `release`
// answers it (stored, or refused as a dismissed prompt is). Reads never wait. The test thread
// can wait for a write to arrive without sleeping.
#include "support/in_memory_credential_store.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

namespace kelvoro::testsupport {

class BlockingCredentialStore final : public security::CredentialStore {
public:
    void save(const security::ProviderCredentials& credentials) override {
        _wait_for_answer();
        _inner.save(credentials);
    }
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override {
        return _inner.load(provider_id);
    }
    bool remove(std::string_view provider_id) override {
        _wait_for_answer();
        return _inner.remove(provider_id);
    }

    void hold_writes() {
        std::lock_guard lock(_mutex);
        _holding = true;
    }
    // Blocks the caller until a write waits for its answer.
    void wait_until_waiting() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _waiting > 0; });
    }
    bool write_waiting() const {
        std::lock_guard lock(_mutex);
        return _waiting > 0;
    }
    // Answers the waiting write (and every later one): stored, or refused.
    void release(bool store) {
        {
            std::lock_guard lock(_mutex);
            _holding = false;
            _refuse = !store;
        }
        _changed.notify_all();
    }
    InMemoryCredentialStore& inner() { return _inner; }

private:
    void _wait_for_answer() {
        std::unique_lock lock(_mutex);
        ++_waiting;
        _changed.notify_all();
        _changed.wait(lock, [this] { return !_holding; });
        --_waiting;
        if (_refuse)
            throw security::CredentialStorageError("Secret Service could not save provider credentials.");
    }

    InMemoryCredentialStore _inner;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _holding = false;
    bool _refuse = false;
    int _waiting = 0;
};

} // namespace kelvoro::testsupport
