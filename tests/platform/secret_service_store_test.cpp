// These tests talk to a real Secret Service. scripts/with-secret-service provides one on a private
// session bus and sets KELVORO_SECRET_SERVICE_EXPECTED=1, which turns a missing service into a
// failure; elsewhere the tests that need the service are skipped with the reason printed.
#include "app/platform/credential_store_factory.h"
#include "app/platform/linux/secret_service_credential_store.h"
#include "app/security/windows_credential_store.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kelvoro::platform {
namespace {

using security::CredentialStorageError;
using security::CredentialValues;
using security::ProviderCredentials;

// The child's answers. They differ from 0 and 1, which the test runner itself returns, so a child
// that ran the tests by mistake is not taken for an answer.
constexpr int CHILD_UNAVAILABLE = 10;
constexpr int CHILD_SECRET_SERVICE = 11;
constexpr int CHILD_OTHER = 12;
constexpr const char* CHILD_MODE_VARIABLE = "KELVORO_DEFAULT_STORE_PROBE";

// In a child started by DefaultStoreInChildProcess, report which store default_credential_store()
// chose and leave before the test runner starts. This runs before main(), in a fresh process,
// so the probe sees the environment the parent prepared and no connection cached by a test.
const bool CHILD_PROBE = [] {
    const char* mode = std::getenv(CHILD_MODE_VARIABLE);
    // Without the variable this is the ordinary test program, and start-up goes on to main().
    if (mode == nullptr || *mode == '\0') {
        return false;
    }
    auto store = default_credential_store();
    int code = CHILD_OTHER;
    if (dynamic_cast<security::UnavailableCredentialStore*>(store.get()) != nullptr) {
        code = CHILD_UNAVAILABLE;
    } else if (dynamic_cast<SecretServiceCredentialStore*>(store.get()) != nullptr) {
        code = CHILD_SECRET_SERVICE;
    }
    // Ends the process without running static destructors or exit handlers, so nothing but the
    // choice of store affects the exit code.
    std::_Exit(code);
}();

bool secret_service_expected() {
    const char* value = std::getenv("KELVORO_SECRET_SERVICE_EXPECTED");
    return value != nullptr && std::string_view(value) == "1";
}

// Runs this test program again with the given variables replaced and returns its exit code.
int run_child(const std::vector<std::pair<std::string, std::string>>& overrides,
              const std::vector<std::string>& removed) {
    // Owns the text that envp points into below, so it must not grow or change once those pointers
    // are taken.
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // For "A=b=c" the name is "A"; an entry without "=" is taken whole as the name.
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = name == CHILD_MODE_VARIABLE;
        for (const auto& [key, value] : overrides) {
            // The old entry is dropped, not just followed by the new one, because a lookup in the
            // child could find the first of two entries with the same name.
            drop = drop || name == key;
        }
        for (const auto& key : removed) {
            drop = drop || name == key;
        }
        if (!drop) {
            entries.push_back(entry);
        }
    }
    for (const auto& [key, value] : overrides) {
        entries.push_back(key + "=" + value);
    }
    entries.push_back(std::string(CHILD_MODE_VARIABLE) + "=1");
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    // The list has no length of its own; posix_spawn reads up to this null pointer.
    envp.push_back(nullptr);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // argv wants writable characters, so it gets its own copy of the path.
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number, not -1, so anything but 0 is a failure.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    // A child ended by a signal has no exit code. It gives -1, which matches none of the child's
    // answers.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A socket file that nobody listens on any more: connecting to it is refused.
std::filesystem::path make_dead_socket() {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("kelvoro-dead-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "bus";
    // bind fails when the name already exists, even if it is only a leftover file.
    std::filesystem::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strncpy adds no terminator when it fills its whole count; the zeroed last byte supplies it.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file and closing the descriptor leaves it in place. With nobody
    // listening, a client is refused at once and does not have to wait for a time-out.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (!bound) {
        throw std::runtime_error("cannot create the dead socket");
    }
    return path;
}

TEST(DefaultCredentialStoreTest, WithoutASecretServiceTheStoreRefuses) {
    const std::filesystem::path dead = make_dead_socket();
    const int code = run_child({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dead.string()}},
                               {"DISPLAY", "WAYLAND_DISPLAY"});
    // The child has ended by now, so the folder can go before the answer is checked.
    std::filesystem::remove_all(dead.parent_path());
    EXPECT_EQ(code, CHILD_UNAVAILABLE);
}

TEST(DefaultCredentialStoreTest, ProbeDecidesTheStore) {
    auto refused = default_credential_store([] { return false; });
    EXPECT_NE(dynamic_cast<security::UnavailableCredentialStore*>(refused.get()), nullptr);
    // This test also runs where no Secret Service answers, so building the store must not need
    // one; only the probe's answer counts.
    auto secret_service = default_credential_store([] { return true; });
    EXPECT_NE(dynamic_cast<SecretServiceCredentialStore*>(secret_service.get()), nullptr);
    // An empty function cannot be asked, and that counts as a refusal.
    auto without_probe = default_credential_store(std::function<bool()>());
    EXPECT_NE(dynamic_cast<security::UnavailableCredentialStore*>(without_probe.get()), nullptr);
}

TEST(DefaultCredentialStoreTest, NoCredentialManagerOffWindows) {
    EXPECT_EQ(credential_manager_backend(), nullptr);
    try {
        // Off Windows the backend is null, and the constructor must throw instead of giving a
        // store that fails later.
        security::WindowsCredentialStore store(credential_manager_backend());
        ADD_FAILURE() << "constructed a Windows credential store off Windows";
    } catch (const CredentialStorageError& error) {
        EXPECT_STREQ(error.what(), "Secure credential storage is unavailable on this platform.");
    }
}

class SecretServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Failing or skipping here keeps the test body from running, so the tests below can rely
        // on `store` being set.
        if (!secret_service_answers()) {
            if (secret_service_expected()) {
                FAIL()
                    << "KELVORO_SECRET_SERVICE_EXPECTED=1 but no Secret Service answers on the session bus";
            }
            GTEST_SKIP() << "no Secret Service answers on the session bus; run under "
                            "scripts/with-secret-service to exercise the store";
        }
        // Tests run in parallel against one keyring: each keeps its items under its own prefix.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // For process 4321 the delete test gets "KelvoroTest/4321/DeleteRemovesOnlyThatProvider/".
        prefix = "KelvoroTest/" + std::to_string(::getpid()) + "/" + info->name() + "/";
        store = std::make_unique<SecretServiceCredentialStore>(prefix);
    }

    void TearDown() override {
        // TearDown runs even after SetUp failed or skipped, and then there is no store to clean.
        if (!store) {
            return;
        }
        // Goes through the supported ids instead of what the test saved, so planted items are
        // removed too. An error on one id must not keep the others from being cleaned.
        for (std::string_view id : security::CREDENTIAL_PROVIDER_IDS) {
            try {
                store->remove(id);
            } catch (const std::exception&) {
            }
        }
    }

    // Writes an item with the store's attributes but arbitrary content, as another program might.
    void plant(const std::string& provider_id, const std::string& secret) {
        const std::string target = store->target_name(provider_id);
        // The attributes must equal those the store searches by, or load would find nothing
        // instead of the bad content. The user name for "finnhub" is "Kelvoro:finnhub". Single
        // quotes keep each value one shell word, so the values must not contain one.
        const std::string command = "secret-tool store --label=planted xdg:schema " +
                                    std::string(SECRET_SERVICE_SCHEMA) + " target_name '" + target +
                                    "' user_name 'Kelvoro:" + provider_id + "'";
        FILE* pipe = ::popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        // The secret goes in through standard input exactly as given, with no newline added.
        std::fwrite(secret.data(), 1, secret.size(), pipe);
        // pclose waits for the tool to end, so the item is in place when this returns. A failed
        // assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(::pclose(pipe), 0) << command;
    }

    std::string prefix;
    std::unique_ptr<SecretServiceCredentialStore> store;
};

TEST_F(SecretServiceStoreTest, SaveThenLoadReturnsTheKeySet) {
    // The quotes and the non-ASCII letter must survive being encoded for storage and decoded
    // again.
    const ProviderCredentials alpaca("alpaca", {{"key_id", "AKID-1"}, {"secret_key", "s\u00e9cret \"key\""}});
    store->save(alpaca);
    const auto loaded = store->load(" Alpaca ");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, alpaca);
}

TEST_F(SecretServiceStoreTest, SavingAgainReplacesTheItem) {
    store->save(ProviderCredentials("finnhub", {{"api_key", "first-key"}}));
    store->save(ProviderCredentials("finnhub", {{"api_key", "second-key"}}));
    const auto loaded = store->load("finnhub");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded->value("api_key"), "second-key");
    // One item only: the first delete removes it, the second finds nothing.
    EXPECT_TRUE(store->remove("finnhub"));
    EXPECT_FALSE(store->remove("finnhub"));
}

TEST_F(SecretServiceStoreTest, DeleteRemovesOnlyThatProvider) {
    store->save(ProviderCredentials("fred", {{"api_key", "fred-key"}}));
    store->save(ProviderCredentials("congress", {{"api_key", "congress-key"}}));
    EXPECT_TRUE(store->remove("FRED"));
    EXPECT_EQ(store->load("fred"), std::nullopt);
    const auto other = store->load("congress");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other->value("api_key"), "congress-key");
}

TEST_F(SecretServiceStoreTest, MissingItemIsNoneAndFalse) {
    // A missing item is an ordinary answer and does not throw.
    EXPECT_EQ(store->load("logo_dev"), std::nullopt);
    EXPECT_FALSE(store->remove("logo_dev"));
}

TEST_F(SecretServiceStoreTest, PrefixesKeepStoresApart) {
    store->save(ProviderCredentials("twelve_data", {{"api_key", "mine"}}));
    // This prefix begins with the first store's whole prefix, so the test also shows that items
    // are matched by their full name and not by how it starts.
    SecretServiceCredentialStore other(prefix + "other");
    EXPECT_EQ(other.load("twelve_data"), std::nullopt);
}

TEST_F(SecretServiceStoreTest, UnsupportedIdIsRefusedFirst) {
    // The error type tells a wrong id from a storage failure, which is a CredentialStorageError.
    EXPECT_THROW(store->load("yahoo"), std::invalid_argument);
    EXPECT_THROW(store->remove("yahoo"), std::invalid_argument);
}

TEST_F(SecretServiceStoreTest, OversizedKeySetIsNotStored) {
    try {
        store->save(ProviderCredentials("finnhub", {{"api_key", std::string(600, 'k')}}));
        ADD_FAILURE() << "an oversized key set was stored";
    } catch (const CredentialStorageError& error) {
        EXPECT_STREQ(error.what(), "Provider credentials exceed the secure storage limit.");
    }
    // The refusal comes before anything is written, so not even a shortened key set is left
    // behind.
    EXPECT_EQ(store->load("finnhub"), std::nullopt);
}

TEST_F(SecretServiceStoreTest, ForeignContentIsInvalidAndStaysUntilReplaced) {
    // Not JSON at all, so it cannot be read as a key set.
    plant("finnhub", "api_key=planted-secret-value");
    try {
        store->load("finnhub");
        ADD_FAILURE() << "an invalid item was accepted";
    } catch (const CredentialStorageError& error) {
        // The exact text also shows that the planted secret is not repeated in the message.
        EXPECT_STREQ(error.what(), "Stored provider credentials are invalid and must be replaced.");
    }
    // Well-formed, but the content names "fred" while the item belongs to "alpha_vantage". A key
    // set must match the id it is stored under.
    plant("alpha_vantage", R"({"provider_id":"fred","values":{"api_key":"abc"},"version":1})");
    EXPECT_THROW(store->load("alpha_vantage"), CredentialStorageError);
    // Saving must work although the item in place cannot be read, since that is how a user gets
    // out of this state.
    store->save(ProviderCredentials("finnhub", {{"api_key", "good-key"}}));
    EXPECT_EQ(*store->load("finnhub")->value("api_key"), "good-key");
}

// One store serves the GUI thread and worker threads at once.
TEST_F(SecretServiceStoreTest, ConcurrentCallsFromSeveralThreads) {
    // Each thread has a provider of its own. On a shared one, another thread's save could rightly
    // come between a save and its load.
    const std::string_view ids[] = {"finnhub", "congress", "twelve_data", "fred"};
    // One slot for each thread: separate elements of a vector<int> can be written at the same time
    // without a lock.
    std::vector<int> failures(std::size(ids), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::size(ids); ++t) {
        // `t` is copied because the loop changes it while threads run. The rest is used by
        // reference and lives until the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                const std::string key = std::string(ids[t]) + "-key-" + std::to_string(round);
                try {
                    store->save(ProviderCredentials(ids[t], {{"api_key", key}}));
                    const auto loaded = store->load(ids[t]);
                    // The key carries the round, such as "fred-key-3", so a value left from an
                    // earlier round counts as a failure too.
                    if (!loaded || *loaded->value("api_key") != key) {
                        ++failures[t];
                    }
                } catch (const std::exception&) {
                    // An exception leaving a thread would end the whole program, so it is counted
                    // instead.
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Comparing the whole vector shows in the output which provider failed and in how many of its
    // five rounds.
    EXPECT_EQ(failures, std::vector<int>(std::size(ids), 0));
}

TEST_F(SecretServiceStoreTest, DefaultStoreInAFreshProcessIsTheSecretService) {
    // The child keeps the parent's environment, and SetUp has already found a service answering
    // there, so any other code means the default choice itself went wrong.
    EXPECT_EQ(run_child({}, {}), CHILD_SECRET_SERVICE);
}

} // namespace
} // namespace kelvoro::platform
