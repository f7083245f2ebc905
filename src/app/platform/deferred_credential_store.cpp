/*
 * Lets callers hold a credential store before the slow choice of it has been made. start() gives
 * the runner a task that calls `choose` and passes the result to _finish(), which sets _store
 * under _mutex and wakes the waiters. Every call on a DeferredCredentialStore goes through wait(),
 * which blocks until _store is set. Nothing resets _store afterwards, so the reference wait()
 * returns stays usable once the lock is released.
 */
#include "app/platform/deferred_credential_store.h"

#include <system_error>
#include <thread>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

namespace kelvoro::platform {

std::shared_ptr<PendingCredentialStore>
PendingCredentialStore::start(Choose choose, const RunInBackground& run_in_background) {
    std::shared_ptr<PendingCredentialStore> pending(new PendingCredentialStore());
    run_in_background([pending, chooser = std::move(choose)] {
        std::unique_ptr<security::CredentialStore> store;
        try {
            if (chooser) {
                store = chooser();
            }
        } catch (...) {
            // A probe that fails is a system without secure storage, as when it says no.
            store.reset();
        }
        // Reached with an empty chooser, a null result or an exception alike; a path that skipped
        // it would leave wait() blocked for good.
        pending->_finish(std::move(store));
    });
    return pending;
}

void PendingCredentialStore::_finish(std::unique_ptr<security::CredentialStore> store) {
    // Null in _store means "not chosen yet" to wait() and ready(), so a null result has to be
    // replaced before it is stored.
    if (!store) {
        store = std::make_unique<security::UnavailableCredentialStore>();
    }
    {
        std::lock_guard lock(_mutex);
        _store = std::move(store);
    }
    _chosen.notify_all();
}

security::CredentialStore& PendingCredentialStore::wait() {
    std::unique_lock lock(_mutex);
    _chosen.wait(lock, [this] { return _store != nullptr; });
    return *_store;
}

bool PendingCredentialStore::ready() const {
    std::lock_guard lock(_mutex);
    return _store != nullptr;
}

DeferredCredentialStore::DeferredCredentialStore(std::shared_ptr<PendingCredentialStore> pending)
    : _pending(std::move(pending)) {}

void DeferredCredentialStore::save(const security::ProviderCredentials& credentials) {
    _pending->wait().save(credentials);
}

std::optional<security::ProviderCredentials> DeferredCredentialStore::load(std::string_view provider_id) {
    return _pending->wait().load(provider_id);
}

bool DeferredCredentialStore::remove(std::string_view provider_id) {
    return _pending->wait().remove(provider_id);
}

security::CredentialStore& DeferredCredentialStore::chosen() {
    return _pending->wait();
}

void run_on_detached_thread(std::function<void()> task) {
    // Shared so that the task is still here to run inline when the thread cannot be started.
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    try {
        std::thread([shared] {
#ifdef __linux__
            // Linux allows 15 characters and a terminator here; this name has exactly 15, and a
            // longer one would be refused.
            pthread_setname_np(pthread_self(), "kelvoro-keyring");
#endif
            (*shared)();
        }).detach();
    } catch (const std::system_error&) {
        (*shared)();
    }
}

} // namespace kelvoro::platform
