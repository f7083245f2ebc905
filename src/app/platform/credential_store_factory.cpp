#include "app/platform/credential_store_factory.h"

#include "app/platform/deferred_credential_store.h"
#include "app/security/windows_credential_store.h"

#ifdef _WIN32
#include "app/platform/windows/credential_manager_backend.h"
#else
#include "app/platform/linux/secret_service_credential_store.h"
#endif

#include <mutex>
#include <utility>

namespace kelvoro::platform {
namespace {

#ifndef _WIN32
// One Secret Service session serves the store for the whole process: opening it is a
// Diffie-Hellman exchange, far costlier than any lookup.
std::unique_ptr<security::CredentialStore> secret_service_or_unavailable() {
    if (std::shared_ptr<SecretServiceSession> session = open_secret_service_session()) {
        return std::make_unique<SecretServiceCredentialStore>(security::DEFAULT_CREDENTIAL_TARGET_PREFIX,
                                                              std::move(session));
    }
    return std::make_unique<security::UnavailableCredentialStore>();
}

// The choice started at the program's start, waiting for the application to take it. Only the
// main thread uses it, before and while the application is built.
struct StartedProbe {
    std::mutex mutex;
    bool started = false;
    std::shared_ptr<PendingCredentialStore> pending;
};

StartedProbe& started_probe() {
    static StartedProbe probe;
    return probe;
}
#endif

} // namespace

std::unique_ptr<security::CredentialBackend> credential_manager_backend() {
#ifdef _WIN32
    return windows::make_credential_manager_backend();
#else
    return nullptr;
#endif
}

void start_default_credential_store_probe() {
#ifndef _WIN32
    StartedProbe& probe = started_probe();
    std::lock_guard lock(probe.mutex);
    if (probe.started) {
        return;
    }
    probe.started = true;
    probe.pending = PendingCredentialStore::start(&secret_service_or_unavailable, &run_on_detached_thread);
#endif
}

std::unique_ptr<security::CredentialStore> default_credential_store() {
#ifdef _WIN32
    return default_credential_store(nullptr);
#else
    std::shared_ptr<PendingCredentialStore> pending;
    {
        StartedProbe& probe = started_probe();
        std::lock_guard lock(probe.mutex);
        pending = std::move(probe.pending);
    }
    if (pending) {
        return std::make_unique<DeferredCredentialStore>(std::move(pending));
    }
    return secret_service_or_unavailable();
#endif
}

std::unique_ptr<security::CredentialStore>
default_credential_store([[maybe_unused]] const std::function<bool()>& probe) {
#ifdef _WIN32
    return std::make_unique<security::WindowsCredentialStore>(credential_manager_backend());
#else
    if (probe && probe()) {
        return std::make_unique<SecretServiceCredentialStore>();
    }
    return std::make_unique<security::UnavailableCredentialStore>();
#endif
}

} // namespace kelvoro::platform
