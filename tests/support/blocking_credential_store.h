#pragma once
// A credential store whose writes wait, as a Secret Service does while its unlock prompt stays
// open: once `hold_writes` was called, every save and remove blocks its caller until `release`
// answers it (stored, or refused as a dismissed prompt is). Reads wait likewise once
// `hold_reads` was called, until `release_reads`, except on the thread named there (the GUI
// thread): a read there is counted and answered at once, so that a read the GUI thread should
// never make fails its test instead of hanging it. The test thread can wait for a call to arrive
// without sleeping.
#include "support/in_memory_credential_store.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace kelvoro::testsupport {

class BlockingCredentialStore final : public security::CredentialStore {
public:
    void save(const security::ProviderCredentials& credentials) override {
        _wait_for_answer();
        _inner.save(credentials);
    }
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override {
        {
            std::unique_lock lock(_mutex);
            if (_reads_held && std::this_thread::get_id() == _counted_thread) {
                ++_counted_reads;
            } else if (_reads_held) {
                ++_reading;
                _changed.notify_all();
                _changed.wait(lock, [this] { return !_reads_held; });
                --_reading;
            }
        }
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

    // Reads on other threads than `counted` wait from now until release_reads; reads on
    // `counted` are answered at once and counted.
    void hold_reads(std::thread::id counted) {
        std::lock_guard lock(_mutex);
        _reads_held = true;
        _counted_thread = counted;
    }
    void release_reads() {
        {
            std::lock_guard lock(_mutex);
            _reads_held = false;
        }
        _changed.notify_all();
    }
    // Blocks the caller until a read waits for its answer.
    void wait_until_reading() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _reading > 0; });
    }
    int reads_waiting() const {
        std::lock_guard lock(_mutex);
        return _reading;
    }
    // Reads made on the counted thread while reads were held.
    int counted_reads() const {
        std::lock_guard lock(_mutex);
        return _counted_reads;
    }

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
    bool _reads_held = false;
    std::thread::id _counted_thread;
    int _reading = 0;
    int _counted_reads = 0;
};

} // namespace kelvoro::testsupport
