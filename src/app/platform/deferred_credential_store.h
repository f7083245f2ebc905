#pragma once
// A credential store whose choice is made on another thread: the program starts asking whether
// the system's secure storage answers before its window exists, and the store it hands to the
// application waits for that answer only when first used.
#include "app/security/credentials.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace kelvoro::platform {

// The store a background choice settles on, set once and then read by any thread.
//
// Lifetime: the background task holds its own reference, so the task may finish after every
// DeferredCredentialStore is gone (a choice still running at exit neither blocks nor crashes it).
class PendingCredentialStore {
public:
    // Makes the store to use; may block (it is run off the caller's thread). A null result or an
    // exception means no secure storage: the UnavailableCredentialStore is used instead.
    using Choose = std::function<std::unique_ptr<security::CredentialStore>()>;
    // Runs the task once, later or on another thread. It must run it eventually: waiting on the
    // pending store blocks until it has.
    using RunInBackground = std::function<void(std::function<void()> task)>;

    // Hands `choose` to `run_in_background` before returning.
    static std::shared_ptr<PendingCredentialStore> start(Choose choose,
                                                         const RunInBackground& run_in_background);

    // The chosen store, waiting for the choice when it is still being made. Lives as long as this.
    security::CredentialStore& wait();
    bool ready() const;

private:
    PendingCredentialStore() = default;
    void _finish(std::unique_ptr<security::CredentialStore> store);

    mutable std::mutex _mutex;
    std::condition_variable _chosen;
    std::unique_ptr<security::CredentialStore> _store;
};

// Forwards every call to the store the pending choice settles on. The first call waits for it;
// its behaviour and messages are then the chosen store's own.
class DeferredCredentialStore final : public security::CredentialStore {
public:
    explicit DeferredCredentialStore(std::shared_ptr<PendingCredentialStore> pending);

    void save(const security::ProviderCredentials& credentials) override;
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override;
    bool remove(std::string_view provider_id) override;

    // The store chosen, for callers that tell the kinds of store apart; waits like the calls.
    security::CredentialStore& chosen();

private:
    std::shared_ptr<PendingCredentialStore> _pending;
};

// Runs the task on a new detached thread named "kelvoro-keyring" (on the calling thread when no
// thread can be started). Nothing joins it, so the process may leave while the task is blocked.
void run_on_detached_thread(std::function<void()> task);

} // namespace kelvoro::platform
