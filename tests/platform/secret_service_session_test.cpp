// The Secret Service connection the default store keeps for the whole process, and the choice the
// program starts in the background. Nothing here needs a keyring: where one answers (under
// scripts/with-secret-service) the cases that use it run, elsewhere they check the refusal.
#include "app/platform/credential_store_factory.h"
#include "app/platform/deferred_credential_store.h"
#include "app/platform/linux/secret_service_credential_store.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kelvoro::platform {
namespace {

using security::ProviderCredentials;

constexpr int CHILD_LEFT = 21;
constexpr const char* CHILD_MODE_VARIABLE = "KELVORO_EXIT_DURING_PROBE";

// In a child started by TheProgramLeavesWhileTheProbeIsWaiting: start the probe, take the store
// and leave at once through the ordinary exit (static destructors and all), the probe still
// loading libsecret or waiting on a bus that never answers.
const bool CHILD_EXIT = [] {
    const char* mode = std::getenv(CHILD_MODE_VARIABLE);
    if (mode == nullptr || *mode == '\0') {
        return false;
    }
    start_default_credential_store_probe();
    auto store = default_credential_store();
    std::exit(dynamic_cast<DeferredCredentialStore*>(store.get()) != nullptr ? CHILD_LEFT : 1);
}();

TEST(SecretServiceLibraryTest, AMissingOrForeignLibraryMeansNoSecretService) {
    for (const char* library : {"libkelvoro-absent-secret.so.0", "libm.so.6"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(open_secret_service_session(library), nullptr);
        // Asked again, the answer is the one already found.
        EXPECT_EQ(open_secret_service_session(library), nullptr);
    }
}

TEST(SecretServiceSessionTest, AStoreOnTheSessionKeepsItsItems) {
    std::shared_ptr<SecretServiceSession> session = open_secret_service_session();
    if (!session) {
        EXPECT_FALSE(secret_service_answers());
        GTEST_SKIP() << "no Secret Service answers on the session bus";
    }
    const std::string prefix = "KelvoroTest/" + std::to_string(::getpid()) + "/session/";
    SecretServiceCredentialStore store(prefix, session);
    // The session outlives the caller's reference for as long as a store holds it.
    session.reset();
    const ProviderCredentials fred("fred", {{"api_key", "fred-key"}});
    store.save(fred);
    EXPECT_EQ(store.load("FRED"), fred);
    // Items are the same as those of a store on libsecret's own connection.
    EXPECT_EQ(SecretServiceCredentialStore(prefix).load("fred"), fred);
    EXPECT_TRUE(store.remove("fred"));
    EXPECT_EQ(store.load("fred"), std::nullopt);
    EXPECT_FALSE(store.remove("fred"));
}

TEST(DefaultCredentialStoreTest, TheStartedProbeIsHandedToTheFirstCallerOnly) {
    start_default_credential_store_probe();
    start_default_credential_store_probe();
    auto first = default_credential_store();
    auto* deferred = dynamic_cast<DeferredCredentialStore*>(first.get());
    ASSERT_NE(deferred, nullptr);
    security::CredentialStore& chosen = deferred->chosen();
    if (secret_service_answers()) {
        EXPECT_NE(dynamic_cast<SecretServiceCredentialStore*>(&chosen), nullptr);
    } else {
        EXPECT_NE(dynamic_cast<security::UnavailableCredentialStore*>(&chosen), nullptr);
    }
    EXPECT_EQ(first->load("finnhub"), chosen.load("finnhub"));
    // Later callers choose for themselves, as without a probe started.
    auto second = default_credential_store();
    EXPECT_EQ(dynamic_cast<DeferredCredentialStore*>(second.get()), nullptr);
    EXPECT_EQ(typeid(*second), typeid(chosen));
}

TEST(DefaultCredentialStoreTest, TheProgramLeavesWhileTheProbeIsWaiting) {
    // A bus that takes the connection and never says a word: the probe waits for the bus's own
    // time-out, far longer than the child takes to leave.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("kelvoro-silent-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path socket_path = dir / "bus";
    std::filesystem::remove(socket_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !entry.starts_with(CHILD_MODE_VARIABLE)) {
            entries.emplace_back(entry);
        }
    }
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket_path.string());
    entries.push_back(std::string(CHILD_MODE_VARIABLE) + "=1");
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    const bool waited = ::waitpid(pid, &status, 0) == pid;
    ::close(listener);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(waited);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), CHILD_LEFT);
}

} // namespace
} // namespace kelvoro::platform
