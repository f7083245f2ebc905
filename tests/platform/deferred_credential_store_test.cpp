/*
 * Tests a credential store whose backing store is picked by a background task. A hand-run queue
 * takes the place of the background, so a test decides when the pick happens: starting the probe
 * queues the task, run_all runs it on the test's own thread, and calls through the deferred store
 * then reach what was picked. The fixture shares a counter of picks and a raw pointer to the
 * picked store with its tests. Calls that need the store come after run_all, or from another
 * thread, because the test thread would otherwise wait for a pick that it has to make itself.
 */
#include "app/platform/deferred_credential_store.h"

#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::platform {
namespace {

using security::CredentialStorageError;
using security::ProviderCredentials;
using testsupport::InMemoryCredentialStore;

// Keeps the background tasks until the test runs them.
class ManualBackground {
public:
    PendingCredentialStore::RunInBackground runner() {
        // The runner points back at this object, so the object must outlive the runner and be
        // there when a task is handed over.
        return [this](std::function<void()> task) { _tasks.push_back(std::move(task)); };
    }
    std::size_t queued() const { return _tasks.size(); }
    void run_all() {
        // The list is moved out first, so a task that queues another does not change the vector
        // being walked. The new task waits for the next run_all.
        std::vector<std::function<void()>> tasks = std::move(_tasks);
        // A moved-from vector has no promised content; clearing it makes queued() report 0 from
        // here on.
        _tasks.clear();
        for (auto& task : tasks) {
            task();
        }
    }

private:
    std::vector<std::function<void()>> _tasks;
};

// Tells the test when the store it stands for is released.
class ObservedStore final : public security::CredentialStore {
public:
    explicit ObservedStore(bool& released) : _released(released) {}
    ~ObservedStore() override { _released = true; }
    void save(const ProviderCredentials&) override {}
    std::optional<ProviderCredentials> load(std::string_view) override { return std::nullopt; }
    bool remove(std::string_view) override { return false; }

private:
    // Written by the destructor, so the flag must be declared before the store and outlive it.
    bool& _released;
};

class DeferredCredentialStoreTest : public ::testing::Test {
protected:
    // A probe that chooses a fresh in-memory store, already holding `held` when given.
    std::shared_ptr<PendingCredentialStore>
    start_in_memory(std::optional<ProviderCredentials> held = std::nullopt) {
        // `held` is captured by value because the task runs after this function has returned.
        // `this` is captured too, so the fixture must still exist when the task runs.
        return PendingCredentialStore::start(
            [this, held] {
                ++choices;
                auto store = std::make_unique<InMemoryCredentialStore>();
                if (held) {
                    store->save(*held);
                }
                // Taken before ownership passes to the caller. The pointer is usable only while
                // the pending or deferred store keeps the chosen store alive.
                chosen = store.get();
                return store;
            },
            background.runner());
    }

    ManualBackground background;
    int choices = 0;
    InMemoryCredentialStore* chosen = nullptr;
};

TEST_F(DeferredCredentialStoreTest, TheChoiceStartsAtOnceAndIsMadeOnce) {
    auto pending = start_in_memory();
    EXPECT_EQ(background.queued(), 1u);
    // One task is queued but no choice is made yet: start hands the probe to the runner and does
    // not call it itself.
    EXPECT_EQ(choices, 0);
    EXPECT_FALSE(pending->ready());
    DeferredCredentialStore store(pending);
    background.run_all();
    EXPECT_TRUE(pending->ready());
    EXPECT_EQ(store.load("finnhub"), std::nullopt);
    store.save(ProviderCredentials("finnhub", {{"api_key", "k"}}));
    EXPECT_TRUE(store.remove("finnhub"));
    EXPECT_EQ(choices, 1);
    // The load, save and remove above reused the first choice; none of them queued a second probe.
    EXPECT_EQ(background.queued(), 0u);
}

TEST_F(DeferredCredentialStoreTest, ForwardsEveryCallToTheChosenStore) {
    DeferredCredentialStore store(start_in_memory());
    background.run_all();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(&store.chosen(), chosen);

    const ProviderCredentials finnhub("finnhub", {{"api_key", "finnhub-key"}});
    store.save(finnhub);
    EXPECT_EQ(chosen->saves(), 1);
    EXPECT_EQ(chosen->load("finnhub"), finnhub);
    // Spaces and capitals in an id do not matter: this finds the item saved as "finnhub".
    EXPECT_EQ(store.load(" FinnHub "), finnhub);
    EXPECT_EQ(store.load("fred"), std::nullopt);
    // The direct load, the load of " FinnHub " and the load of "fred" make three; a load that
    // finds nothing counts as well.
    EXPECT_EQ(chosen->loads(), 3);
    EXPECT_TRUE(store.remove("finnhub"));
    EXPECT_FALSE(store.remove("finnhub"));
    EXPECT_EQ(chosen->load("finnhub"), std::nullopt);
    EXPECT_THROW(store.load("yahoo"), std::invalid_argument);

    // The chosen store's failures reach the caller as they are.
    chosen->fail_with("Secret Service could not read provider credentials (error 2).");
    try {
        store.load("finnhub");
        ADD_FAILURE() << "the failure of the chosen store was swallowed";
    } catch (const CredentialStorageError& error) {
        EXPECT_STREQ(error.what(), "Secret Service could not read provider credentials (error 2).");
    }
}

TEST_F(DeferredCredentialStoreTest, FirstUseWaitsForTheChoice) {
    const ProviderCredentials congress("congress", {{"api_key", "congress-key"}});
    auto pending = start_in_memory(congress);
    DeferredCredentialStore store(pending);
    std::optional<ProviderCredentials> loaded;
    // The load may begin before or after the probe runs, and both orders must give the same
    // result. It needs its own thread because this one has to run the probe.
    std::thread user([&] { loaded = store.load("congress"); });
    // Nothing is chosen until the probe runs: the value the user thread gets can only come from
    // the store the probe makes below.
    EXPECT_FALSE(pending->ready());
    background.run_all();
    // Joining also makes the user thread's write to `loaded` visible before it is read below.
    user.join();
    EXPECT_EQ(loaded, congress);
    EXPECT_EQ(choices, 1);
}

struct UnansweredCase {
    const char* name;
    PendingCredentialStore::Choose choose;
};

class UnansweredProbeTest : public ::testing::TestWithParam<UnansweredCase> {};

// Each way a probe can fail to give a usable store, including an empty function and a thrown int,
// must end in the same unavailable store instead of an exception for the caller.
TEST_P(UnansweredProbeTest, TheStoreIsUnavailable) {
    ManualBackground background;
    DeferredCredentialStore store(PendingCredentialStore::start(GetParam().choose, background.runner()));
    background.run_all();
    EXPECT_NE(dynamic_cast<security::UnavailableCredentialStore*>(&store.chosen()), nullptr);
    try {
        store.save(ProviderCredentials("finnhub", {{"api_key", "k"}}));
        ADD_FAILURE() << "an unavailable store saved";
    } catch (const CredentialStorageError& error) {
        EXPECT_EQ(std::string(error.what()), security::STORAGE_UNAVAILABLE_MESSAGE);
    }
    // Only saving is refused. Loading and removing answer as an empty store would, while an
    // unsupported id is still an argument error.
    EXPECT_EQ(store.load("finnhub"), std::nullopt);
    EXPECT_FALSE(store.remove("finnhub"));
    EXPECT_THROW(store.load("yahoo"), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, UnansweredProbeTest,
    ::testing::Values(
        UnansweredCase{"SaysNo", [] { return std::make_unique<security::UnavailableCredentialStore>(); }},
        UnansweredCase{"ChoosesNothing", [] { return std::unique_ptr<security::CredentialStore>(); }},
        UnansweredCase{"ThrowsAStorageError",
                       []() -> std::unique_ptr<security::CredentialStore> {
                           throw CredentialStorageError(
                               "Secret Service could not read provider credentials.");
                       }},
        UnansweredCase{
            "ThrowsAnotherError",
            []() -> std::unique_ptr<security::CredentialStore> { throw std::runtime_error("no bus"); }},
        UnansweredCase{"ThrowsANonException",
                       []() -> std::unique_ptr<security::CredentialStore> { throw 42; }},
        UnansweredCase{"IsMissing", PendingCredentialStore::Choose()}),
    [](const ::testing::TestParamInfo<UnansweredCase>& case_info) {
        // The name becomes part of the test's name, so it must be unique in the list and free of
        // spaces and punctuation.
        return std::string(case_info.param.name);
    });

// As when the program leaves while the probe is still waiting on the bus.
TEST(DeferredCredentialStoreLifetimeTest, AChoiceFinishingAfterTheStoreIsGoneIsReleased) {
    ManualBackground background;
    bool released = false;
    auto store = std::make_unique<DeferredCredentialStore>(PendingCredentialStore::start(
        [&released] { return std::make_unique<ObservedStore>(released); }, background.runner()));
    // The deferred store goes while its task is still queued. When the task then runs, nobody is
    // left to use the result, so the new store must be destroyed at once, which sets the flag.
    store.reset();
    background.run_all();
    EXPECT_TRUE(released);
}

TEST(RunOnDetachedThreadTest, RunsTheTaskOnItsOwnNamedThread) {
    // Owned by the task: the detached thread may still be leaving set_value when get returns.
    auto ran = std::make_shared<std::promise<std::pair<std::thread::id, std::string>>>();
    auto answer = ran->get_future();
    run_on_detached_thread([ran] {
        // Linux limits a thread name to 16 bytes with its terminator; "kelvoro-keyring" has 15
        // characters and just fits.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        ran->set_value({std::this_thread::get_id(), name});
    });
    const auto [id, name] = answer.get();
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(name, "kelvoro-keyring");
}

} // namespace
} // namespace kelvoro::platform
