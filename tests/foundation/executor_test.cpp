/*
 * Exercises a thread pool together with its futures, promises, first-of-many wait and cancellation
 * event, through public calls and what the kernel reports about threads. Tests that need a task
 * held in mid-run block it on a Gate: wait_started() proves the task occupies a worker, so later
 * submissions stay queued behind it until open(). Latches line threads up where a race is wanted,
 * and futures or promises carry results back to the test thread. Long time-outs turn a lost
 * wake-up into a failure and are not meant to elapse.
 */
#include "app/core/executor.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::core {
namespace {

using namespace std::chrono_literals;

// Upper bound for waits that normally end within microseconds; never a synchronisation device.
constexpr auto GENEROUS = 30s;

// Linux thread names take at most 16 bytes with the terminator, so the buffer is large enough. It
// starts zeroed, which yields an empty string if the call fails, since its result is not checked.
std::string os_name_of_this_thread() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

// Blocks a worker until the test opens it; started() says the task is running.
class Gate {
public:
    // May be called once per gate: a second set_value() on the same promise throws
    // std::future_error.
    void open() { _open.set_value(); }
    // Announces the task first and blocks second; in the other order wait_started() could not
    // return until the gate was open. The latch starts at 1, so a gate serves one passing task,
    // and several tasks need a gate each.
    void pass() {
        _started.count_down();
        _opened.wait();
    }
    void wait_started() { _started.wait(); }

private:
    // Must stay declared before _opened, whose initialiser takes the future from this promise;
    // members are initialised in declaration order.
    std::promise<void> _open;
    std::shared_future<void> _opened = _open.get_future().share();
    std::latch _started{1};
};

// "kelvoro-disc_10" is exactly 15 bytes and stays whole. The non-ASCII name is eight two-byte
// characters, 16 bytes; cutting at 15 would split the eighth, so the expected result keeps seven
// characters, 14 bytes.
TEST(Executor, OsThreadNamesAreCutTo15BytesOnCharacterBoundaries) {
    const struct {
        const char* logical;
        const char* os;
    } cases[] = {
        {"KelvoroFeeds_1", "KelvoroFeeds_1"},
        {"kelvoro-disc_10", "kelvoro-disc_10"},
        {"kelvoro-provider-quote_0", "kelvoro-provide"},
        {"kelvoro-company-maintenance_0", "kelvoro-company"},
        {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4",
         "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logical);
        EXPECT_EQ(Executor::os_thread_name(c.logical), c.os);
    }
}

TEST(Executor, WorkersCarryTheirFullLogicalNameAndTheCutOsName) {
    Executor executor("kelvoro-provider-quote", 2);
    EXPECT_EQ(executor.name_prefix(), "kelvoro-provider-quote");
    EXPECT_EQ(executor.workers(), 2);
    // The test thread belongs to no pool, so its logical name is empty. Later tests use this to
    // tell callbacks run here from callbacks run on a worker.
    EXPECT_EQ(current_thread_name(), "");
    EXPECT_FALSE(executor.is_worker_thread());
    // Both tasks must be running at once to pass the latch, so they run on the two workers.
    std::latch both(2);
    auto task = [&] {
        both.arrive_and_wait();
        return std::make_pair(current_thread_name(), os_name_of_this_thread());
    };
    auto a = executor.submit(task);
    auto b = executor.submit(task);
    // Which worker takes which task is left open, so the names are compared as a set. get() is
    // called again on the same futures below: reading a result does not consume it, unlike with
    // std::future.
    const std::set<std::string> logical = {a.get().first, b.get().first};
    EXPECT_EQ(logical, (std::set<std::string>{"kelvoro-provider-quote_0", "kelvoro-provider-quote_1"}));
    // The cut at 15 bytes drops the "_0" and "_1" suffixes, so both workers show the same OS name
    // and only the logical name tells them apart.
    EXPECT_EQ(a.get().second, "kelvoro-provide");
    EXPECT_EQ(b.get().second, "kelvoro-provide");
    EXPECT_TRUE(executor.submit([&] { return executor.is_worker_thread(); }).get());
}

// The threads of this process whose OS name is `name`.
int threads_named(const std::string& name) {
    // Matches against the kernel's shortened name, so a name over 15 bytes would never be found.
    // The pool names counted by the tests, such as "lazy-start_0" with 12 bytes, fit with their
    // suffix.
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may exit between being listed and being opened here; the read then fails and
        // the entry is not counted.
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// Pools are built at start and most wait for work that comes later: a worker is started only
// for a task that no idle worker takes, up to the pool's size.
TEST(Executor, WorkersStartAsWorkArrives) {
    Executor pool("lazy-start", 3);
    EXPECT_EQ(threads_named("lazy-start_0"), 0);
    // get() returns only after the task has run, so the worker surely exists when its thread is
    // counted next.
    EXPECT_EQ(pool.submit([] { return current_thread_name(); }).get(), "lazy-start_0");
    EXPECT_EQ(threads_named("lazy-start_0"), 1);
    EXPECT_EQ(threads_named("lazy-start_1"), 0);
    // Four tasks that each need a worker of their own while the others block: three start, the
    // fourth waits for the first to be let go.
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<Future<std::string>> blocked;
    for (int n = 0; n < 4; ++n) {
        // Held by pointer because a Gate cannot be moved (it contains a latch) and because the
        // tasks keep its address while the vector grows.
        gates.push_back(std::make_unique<Gate>());
        Gate* gate = gates.back().get();
        blocked.push_back(pool.submit([gate] {
            gate->pass();
            return current_thread_name();
        }));
    }
    // Waits for the first three only. The fourth task cannot start while they hold all three
    // workers, so waiting for its gate here would hang.
    for (int n = 0; n < 3; ++n)
        gates[static_cast<std::size_t>(n)]->wait_started();
    // pending() counts tasks that are queued but not started: four submitted less three running
    // leaves one.
    EXPECT_EQ(pool.pending(), 1u);
    EXPECT_EQ(threads_named("lazy-start_0") + threads_named("lazy-start_1") + threads_named("lazy-start_2"), 3);
    EXPECT_EQ(threads_named("lazy-start_3"), 0);
    for (auto& gate : gates)
        gate->open();
    // Four results collapse to three names, because the fourth task ran on a worker that had
    // already finished another one.
    std::set<std::string> names;
    for (auto& f : blocked)
        names.insert(f.get());
    EXPECT_EQ(names, (std::set<std::string>{"lazy-start_0", "lazy-start_1", "lazy-start_2"}));
}

// A pool shut down before any work started no thread and has none to wait for.
TEST(Executor, APoolShutDownUnusedStartedNoThread) {
    Executor pool("never-used", 2);
    pool.shutdown(true);
    EXPECT_EQ(threads_named("never-used_0"), 0);
    // The refusal is thrown to the caller of submit() itself, not stored in a returned future.
    EXPECT_THROW(pool.submit([] { return 1; }), ExecutorShutdown);
}

TEST(Executor, RejectsAPoolWithoutWorkers) {
    // Zero and negative sizes must both be refused in the constructor, before a pool object
    // exists.
    EXPECT_THROW(Executor("none", 0), std::invalid_argument);
    EXPECT_THROW(Executor("none", -3), std::invalid_argument);
}

TEST(Executor, ResultsExceptionsAndMoveOnlyTasks) {
    Executor executor("results", 3);
    auto answer = executor.submit([] { return 42; });
    EXPECT_EQ(answer.get(), 42);
    EXPECT_TRUE(answer.done());
    EXPECT_FALSE(answer.cancelled());
    EXPECT_EQ(answer.exception(), nullptr);

    // The void case: get() has no value to return but still waits for the task, so the store to
    // side is visible afterwards.
    std::atomic<int> side{0};
    auto nothing = executor.submit([&] { side = 7; });
    nothing.get();
    EXPECT_EQ(side.load(), 7);

    auto failing = executor.submit([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    // exception() hands back the stored exception without throwing it, and a failed task does not
    // count as cancelled.
    EXPECT_NE(failing.exception(), nullptr);
    EXPECT_FALSE(failing.cancelled());

    auto owned = std::make_unique<int>(5);
    // The captured unique_ptr makes the lambda move-only, so submit() must accept tasks that
    // cannot be copied. The explicit std::move is needed because p is a capture, not a local
    // variable, and would otherwise be copied, which does not compile.
    auto moved = executor.submit([p = std::move(owned)]() mutable { return std::move(p); });
    ASSERT_NE(moved.get(), nullptr);
    // The second get() must still see the pointer: the result stays in the future's state and is
    // not moved out by the first call.
    EXPECT_EQ(*moved.get(), 5);

    // Three workers may finish the tasks in any order; each future must still deliver its own
    // task's value, for example 49 at index 7.
    std::vector<Future<int>> many;
    for (int k = 0; k < 500; ++k)
        many.push_back(executor.submit([k] { return k * k; }));
    for (int k = 0; k < 500; ++k)
        ASSERT_EQ(many[static_cast<std::size_t>(k)].get(), k * k);
}

TEST(Executor, OneWorkerRunsTasksInSubmissionOrder) {
    Executor executor("fifo", 1);
    // Needs no lock: the single worker is the only writer, and the test reads it after the last
    // future is done.
    std::vector<int> order;
    std::vector<Future<void>> futures;
    for (int k = 0; k < 50; ++k)
        futures.push_back(executor.submit([&order, k] { order.push_back(k); }));
    // Waiting for the last task is enough, since one worker running in order has finished the
    // other 49 by then.
    futures.back().get();
    std::vector<int> expected(50);
    for (int k = 0; k < 50; ++k)
        expected[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(order, expected);
}

TEST(Executor, CallbacksRunOnceOnTheCompletingThreadOrAtOnceWhenDone) {
    Executor executor("callbacks", 1);
    Gate gate;
    auto future = executor.submit([&] {
        gate.pass();
        return 1;
    });
    // With the task held at the gate, the callbacks below are certain to be registered before
    // completion and so must run on the worker.
    gate.wait_started();

    std::atomic<int> before{0};
    std::string before_thread;
    future.add_done_callback([&](const Future<int>& f) {
        before_thread = current_thread_name();
        EXPECT_TRUE(f.done());
        EXPECT_EQ(f.get(), 1);
        ++before;
    });
    // A throwing callback neither stops the other callbacks nor kills the worker.
    future.add_done_callback([](const Future<int>&) { throw std::runtime_error("ignored"); });
    std::promise<void> later_ran;
    // Registered last and used as the signal that the earlier callbacks are over, which relies on
    // callbacks running in registration order. It also makes the plain string before_thread
    // readable here without a race.
    future.add_done_callback([&](const Future<int>&) { later_ran.set_value(); });
    gate.open();
    ASSERT_EQ(later_ran.get_future().wait_for(GENEROUS), std::future_status::ready);
    EXPECT_EQ(before.load(), 1);
    EXPECT_EQ(before_thread, "callbacks_0");

    // A plain int will do: the future is already done, so the callback runs inside
    // add_done_callback() on this thread.
    int after = 0;
    std::string after_thread = "unset";
    future.add_done_callback([&](const Future<int>&) {
        after_thread = current_thread_name();
        ++after;
    });
    EXPECT_EQ(after, 1); // ran synchronously on this thread
    EXPECT_EQ(after_thread, "");
    // The same single worker must still serve tasks after the callback that threw.
    EXPECT_EQ(executor.submit([] { return 2; }).get(), 2);
    EXPECT_EQ(before.load(), 1);
}

// Idle workers spin briefly before sleeping and an enqueue may skip the wake-up when a spinner
// will take the item. Tasks that can only finish together show a skipped wake-up as a task
// left queued while a worker sleeps.
TEST(Executor, TasksThatNeedEachOtherAllStartRightAfterTheWorkersWentIdle) {
    constexpr int WORKERS = 3;
    Executor pool("kelvoro-test-spin", WORKERS);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Every worker has just finished something: all of them are spinning or going to sleep.
        std::vector<Future<int>> warm;
        for (int n = 0; n < WORKERS; ++n)
            warm.push_back(pool.submit([n] { return n; }));
        for (auto& f : warm)
            ASSERT_TRUE(f.wait_for(GENEROUS));
        // Covers rounds 1, 4, 7 and so on, with pauses that sweep through the spin-to-sleep
        // transition: round 199 waits 199 microseconds, round 202 starts again at 2. The other
        // rounds submit at once, while workers may still be spinning.
        if (round % 3 == 1) {
            // Some rounds let the spinners give up and sleep first.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 200);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        // Shared with the tasks by value, so the latch outlives an early return from a failed
        // assertion while a task still polls it.
        auto together = std::make_shared<std::latch>(WORKERS);
        std::vector<Future<bool>> meeting;
        for (int n = 0; n < WORKERS; ++n)
            meeting.push_back(pool.submit([together] {
                together->count_down();
                // Bounded, so a lost wake-up fails the test instead of hanging it.
                const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
                // The latch opens only when all three tasks have started. If one stayed queued,
                // the others would poll until the deadline and return false. try_wait() may also
                // fail spuriously, which the loop absorbs.
                while (!together->try_wait())
                    if (std::chrono::steady_clock::now() > deadline)
                        return false;
                return true;
            }));
        for (auto& f : meeting) {
            ASSERT_TRUE(f.wait_for(GENEROUS));
            EXPECT_TRUE(f.get());
        }
    }
}

TEST(Executor, CancelSucceedsOnlyWhilePending) {
    Executor executor("cancel", 1);
    Gate gate;
    auto running = executor.submit([&] {
        gate.pass();
        return 1;
    });
    gate.wait_started();
    auto queued = executor.submit([] { return 2; });
    auto kept = executor.submit([] { return 3; });
    EXPECT_EQ(executor.pending(), 2u);

    EXPECT_TRUE(running.running());
    // A running task is not interrupted: cancel() reports false and the task later delivers its
    // value as usual.
    EXPECT_FALSE(running.cancel());
    int cancelled_callbacks = 0;
    std::string cancel_thread = "unset";
    queued.add_done_callback([&](const Future<int>& f) {
        EXPECT_TRUE(f.cancelled());
        cancel_thread = current_thread_name();
        ++cancelled_callbacks;
    });
    // Callbacks run before cancel() returns, so the plain counter can be checked on the next line.
    EXPECT_TRUE(queued.cancel());
    EXPECT_EQ(cancelled_callbacks, 1);
    EXPECT_EQ(cancel_thread, ""); // on the cancelling thread
    EXPECT_FALSE(queued.cancel());
    EXPECT_TRUE(queued.cancelled());
    EXPECT_TRUE(queued.done());
    // Cancellation is not reported as a stored exception: exception() is null here although get()
    // throws FutureCancelled.
    EXPECT_EQ(queued.exception(), nullptr);
    EXPECT_THROW(queued.get(), FutureCancelled);
    // A cancelled task leaves the count at once, although the worker is still blocked and has not
    // touched the queue: of the two waiting tasks only kept remains.
    EXPECT_EQ(executor.pending(), 1u);

    gate.open();
    EXPECT_EQ(running.get(), 1);
    EXPECT_EQ(kept.get(), 3);
    EXPECT_FALSE(kept.cancel());
    EXPECT_FALSE(kept.cancelled());
    EXPECT_EQ(cancelled_callbacks, 1);
}

TEST(Executor, ShutdownWithoutCancelStillRunsQueuedTasks) {
    Executor executor("drain", 1);
    Gate gate;
    auto first = executor.submit([&] { gate.pass(); });
    gate.wait_started();
    auto second = executor.submit([] { return 2; });
    // The first flag asks to wait for the workers, the second to cancel queued tasks. Waiting here
    // would deadlock, because this same thread opens the gate further down.
    executor.shutdown(false, false);
    EXPECT_TRUE(executor.is_shutdown());
    EXPECT_THROW(executor.submit([] {}), ExecutorShutdown);
    gate.open();
    EXPECT_EQ(second.get(), 2);
    // A later call may still wait even though the earlier one did not.
    executor.shutdown(true, false);
    first.get();
}

TEST(Executor, ShutdownCancelsPendingAndWaitsForRunningTasks) {
    Executor executor("stop", 1);
    Gate gate;
    std::atomic<bool> finished{false};
    auto running = executor.submit([&] {
        gate.pass();
        finished = true;
        return 1;
    });
    gate.wait_started();
    std::vector<Future<int>> queued;
    std::atomic<int> cancel_callbacks{0};
    for (int k = 0; k < 5; ++k) {
        queued.push_back(executor.submit([k] { return k; }));
        queued.back().add_done_callback([&](const Future<int>& f) {
            if (f.cancelled())
                ++cancel_callbacks;
        });
    }
    std::promise<void> returned;
    // shutdown() with waiting blocks until the gate opens, so it needs a thread of its own while
    // the test inspects the state in between.
    std::thread stopper([&] {
        executor.shutdown(true, true);
        // Waiting means the running task is over by now.
        EXPECT_TRUE(finished.load());
        returned.set_value();
    });
    // The queued tasks are cancelled before the stopper waits for the running one.
    for (auto& f : queued)
        EXPECT_TRUE(f.wait_for(GENEROUS));
    for (auto& f : queued)
        EXPECT_TRUE(f.cancelled());
    EXPECT_EQ(executor.pending(), 0u);
    // The running task is still held, which proves the queued ones were cancelled before it ended
    // and not after.
    EXPECT_FALSE(running.done());
    gate.open();
    EXPECT_EQ(returned.get_future().wait_for(GENEROUS), std::future_status::ready);
    // A waiter may wake before the callbacks have run; by the time shutdown returns they have.
    EXPECT_EQ(cancel_callbacks.load(), 5);
    stopper.join();
    EXPECT_EQ(running.get(), 1);
}

TEST(Executor, ShutdownIsIdempotentAndSafeFromManyThreads) {
    Executor executor("many-stop", 4);
    std::vector<Future<int>> futures;
    for (int k = 0; k < 100; ++k)
        futures.push_back(executor.submit([k] { return k; }));
    // Counts the four stoppers plus the test thread, so five shutdown calls start together.
    std::latch go(5);
    std::vector<std::thread> stoppers;
    for (int k = 0; k < 4; ++k)
        stoppers.emplace_back([&, k] {
            go.arrive_and_wait();
            // Gives each thread a different pair of flags: k=0 waits and cancels, k=1 does
            // neither, k=2 only waits, k=3 only cancels.
            executor.shutdown(k % 2 == 0, k % 3 == 0);
        });
    go.arrive_and_wait();
    executor.shutdown(true, false);
    for (auto& t : stoppers)
        t.join();
    executor.shutdown(true, true);
    // The race decides whether a task ran or was cancelled, so both outcomes are accepted; after a
    // waiting shutdown none may be left unfinished.
    for (auto& f : futures) {
        ASSERT_TRUE(f.done());
        if (!f.cancelled())
            (void)f.get();
    }
}

TEST(Executor, ShutdownWithWaitFromOwnWorkerReturnsWithoutWaiting) {
    Executor executor("self-stop", 2);
    auto f = executor.submit([&] {
        // Waiting for all workers would include the one making this call, which cannot end until
        // the call returns.
        executor.shutdown(true, true);
        return executor.is_shutdown();
    });
    EXPECT_TRUE(f.get());
    EXPECT_THROW(executor.submit([] {}), ExecutorShutdown);
}

TEST(Executor, DestroyedOnItsOwnWorker) {
    // The last owner lets go inside a task: the destructor runs on the worker and must neither
    // join that thread nor leave the remaining worker loop with a dead queue.
    std::promise<void> destroyed;
    struct LastOwner {
        std::shared_ptr<Executor> executor;
        std::promise<void>* destroyed;
        LastOwner(std::shared_ptr<Executor> e, std::promise<void>* d)
            : executor(std::move(e)), destroyed(d) {}
        LastOwner(LastOwner&&) = default;
        ~LastOwner() {
            if (destroyed == nullptr)
                return;
            // Releases the pool before signalling, so the promise is set only once this reference
            // is gone and any destructor it triggered has returned.
            executor.reset();
            destroyed->set_value();
        }
    };
    auto executor = std::make_shared<Executor>("self-destroy", 2);
    auto owner = std::make_shared<LastOwner>(executor, &destroyed);
    // The task owns its own copy of owner. If the two resets below come first, that copy is the
    // last one, and dropping it runs the pool's destructor on the worker.
    Future<void> f = executor->submit([owner]() mutable { owner.reset(); });
    owner.reset();
    executor.reset();
    EXPECT_EQ(destroyed.get_future().wait_for(GENEROUS), std::future_status::ready);
    // The task ends after the pool object is gone, so completing and reading its future must not
    // depend on the Executor.
    f.get();
}

TEST(Executor, DestructorCancelsPendingWork) {
    // Gate, futures and counter are declared outside the block because the tasks and the opener
    // thread use them while the pool is being destroyed.
    Gate gate;
    Future<int> running;
    Future<int> queued;
    std::atomic<int> cancelled_callbacks{0};
    std::thread opener;
    {
        Executor executor("dtor", 1);
        running = executor.submit([&] {
            gate.pass();
            return 1;
        });
        gate.wait_started();
        queued = executor.submit([] { return 2; });
        queued.add_done_callback([&](const Future<int>& f) { cancelled_callbacks += f.cancelled() ? 1 : 0; });
        // The destructor cancels the queued task first, then waits for the running one.
        opener = std::thread([&] {
            // With the only worker held at the gate, queued can finish only by cancellation. A
            // destructor that waited before cancelling would therefore never see the gate open.
            queued.wait();
            gate.open();
        });
    }
    opener.join();
    EXPECT_TRUE(queued.cancelled());
    EXPECT_EQ(cancelled_callbacks.load(), 1);
    EXPECT_EQ(running.get(), 1);
}

TEST(Promise, OnlyTheFirstCompletionCounts) {
    Promise<int> p;
    auto f = p.future();
    EXPECT_FALSE(f.done());
    EXPECT_FALSE(f.wait_for(0ms));
    EXPECT_FALSE(f.wait_for(-1s));
    p.set_value(1);
    // Late completions are ignored without an error, whereas std::promise would throw on the
    // second one.
    p.set_value(2);
    p.set_exception(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(f.get(), 1);
    EXPECT_EQ(f.exception(), nullptr);
    EXPECT_FALSE(f.cancel());
    // Adding the largest duration to the current time would overflow, and so would converting the
    // largest hour count to nanoseconds; both must be accepted as time-outs.
    EXPECT_TRUE(f.wait_for(std::chrono::nanoseconds::max()));
    EXPECT_TRUE(f.wait_for(std::chrono::hours::max()));

    Promise<void> q;
    auto g = q.future();
    // A promise with no task behind it stays cancellable until it is completed; the set_value()
    // that follows is then dropped.
    EXPECT_TRUE(g.cancel());
    q.set_value();
    EXPECT_TRUE(g.cancelled());
    EXPECT_THROW(g.get(), FutureCancelled);

    Promise<std::string> r;
    r.set_exception(std::make_exception_ptr(std::invalid_argument("bad")));
    EXPECT_THROW(r.future().get(), std::invalid_argument);
    EXPECT_NE(r.future().exception(), nullptr);
}

TEST(Promise, CallbacksRunExactlyOnceUnderRacingCompletion) {
    for (int round = 0; round < 200; ++round) {
        Promise<int> p;
        auto f = p.future();
        std::atomic<int> calls{0};
        std::atomic<bool> cancel_won{false};
        // Releases the setter, the canceller and the adder together, so that completion can fall
        // before, between or after the ten registrations.
        std::latch go(3);
        std::thread setter([&] {
            go.arrive_and_wait();
            p.set_value(round);
        });
        std::thread canceller([&] {
            go.arrive_and_wait();
            cancel_won = f.cancel();
        });
        std::thread adder([&] {
            go.arrive_and_wait();
            for (int k = 0; k < 10; ++k)
                f.add_done_callback([&](const Future<int>&) { ++calls; });
        });
        setter.join();
        canceller.join();
        adder.join();
        // A callback added before completion is run by the completing thread, one added later by
        // the adder itself. With all three threads joined, fewer than ten calls means one was
        // lost, more means one ran twice.
        ASSERT_EQ(calls.load(), 10);
        ASSERT_TRUE(f.done());
        // The return value of cancel() must agree with the final state, whichever thread won.
        ASSERT_EQ(f.cancelled(), cancel_won.load());
        if (!cancel_won) {
            ASSERT_EQ(f.get(), round);
        }
    }
}

TEST(Promise, NeverCompletedFutureWithCallbackDoesNotLeak) {
    // Run under LeakSanitizer: a callback must not keep its own future alive.
    Promise<int> p;
    // The callback receives its future as an argument and so has no need to capture it; a captured
    // copy would form an ownership cycle.
    p.future().add_done_callback([](const Future<int>&) {});
}

TEST(WaitFirst, ReturnsAtOnceForDoneFuturesAndEmptyLists) {
    Promise<int> a;
    Promise<int> b;
    Promise<int> c;
    b.set_value(2);
    c.set_value(3);
    const std::vector<Future<int>> futures = {a.future(), b.future(), c.future()};
    // Both b and c are done, and the lower index wins: 1, not 2.
    EXPECT_EQ(wait_first(futures, 1h), 1u);
    EXPECT_EQ(wait_first(futures, 0ns), 1u);
    // With nothing to wait for, the answer comes at once instead of after the hour.
    EXPECT_EQ(wait_first(std::vector<Future<int>>{}, 1h), std::nullopt);
    EXPECT_EQ(wait_first(std::vector<Future<int>>{a.future()}, 0ns), std::nullopt);
    EXPECT_EQ(wait_first(std::vector<Future<int>>{a.future()}, -5s), std::nullopt);
    // A cancelled future counts as done; null entries never do.
    Promise<int> d;
    d.future().cancel();
    // A null entry is skipped but keeps its place, so the cancelled future is still reported at
    // index 1.
    EXPECT_EQ(
        wait_first(std::vector<std::shared_ptr<detail::FutureStateBase>>{nullptr, d.future().state_base()},
                   1h),
        1u);
}

TEST(WaitFirst, TimesOutWhenNothingCompletes) {
    Promise<int> a;
    Promise<int> b;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_first(std::vector<Future<int>>{a.future(), b.future()}, 20ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(WaitFirst, WakesAsSoonAsOneCompletes) {
    Executor executor("race", 3);
    Promise<int> never;
    Gate gate;
    auto slow = executor.submit([&] {
        gate.pass();
        return 1;
    });
    auto fast = executor.submit([] {
        std::this_thread::sleep_for(1ms); // the work being raced, not synchronisation
        return 2;
    });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Future<int>> futures = {never.future(), slow, fast};
    // never stays incomplete and slow is held at the gate, so only fast, at index 2, can end the
    // wait.
    EXPECT_EQ(wait_first(futures, std::chrono::minutes{10}), 2u);
    // Woken by the completion, not by the ten-minute time-out nor by a polling interval.
    EXPECT_LT(std::chrono::steady_clock::now() - start, GENEROUS);
    gate.open();
    EXPECT_EQ(slow.get(), 1);
    // Infinite time-out is accepted (no overflow computing the deadline).
    EXPECT_EQ(wait_first(std::vector<Future<int>>{slow}, std::chrono::nanoseconds::max()), 0u);
    EXPECT_EQ(wait_first(std::vector<Future<int>>{slow}, std::chrono::hours::max()), 0u);
}

TEST(WaitFirst, ManyWaitersOnSharedFutures) {
    Executor executor("waiters", 2);
    Promise<int> p;
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    // Eight waiters plus the test thread. The value may arrive before or after a given waiter goes
    // to sleep, and both cases must end with index 0.
    std::latch ready(9);
    for (int k = 0; k < 8; ++k)
        waiters.emplace_back([&] {
            ready.arrive_and_wait();
            // A time-out yields an empty optional, which never equals 0u, so only real wake-ups
            // are counted.
            if (wait_first(std::vector<Future<int>>{p.future()}, std::chrono::minutes{10}) == 0u)
                ++woken;
        });
    ready.arrive_and_wait();
    executor.submit([&] { p.set_value(1); }).get();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 8);
}

TEST(CancellationEvent, SetFromAnyThreadWakesWaiters) {
    CancellationEvent event;
    EXPECT_FALSE(event.is_set());
    EXPECT_FALSE(event.wait_for(0ns));
    EXPECT_FALSE(event.wait_for(-1s));
    EXPECT_FALSE(event.wait_for(5ms));

    std::thread setter([&] { event.set(); });
    // The setter may run before or after this wait begins; the event stays set, so the result is
    // true either way.
    EXPECT_TRUE(event.wait_for(std::chrono::minutes{10}));
    setter.join();
    EXPECT_TRUE(event.is_set());
    event.wait();
    EXPECT_TRUE(event.wait_for(std::chrono::nanoseconds::max()));
    event.set();
    EXPECT_TRUE(event.is_set());
    // Re-arms the event for a second round; without this the waiter below would return true
    // whether or not set() was called again.
    event.clear();
    EXPECT_FALSE(event.is_set());

    // Declared after the event, so the pool is destroyed first and no worker can outlive the event
    // it waits on.
    Executor executor("events", 2);
    auto waiter = executor.submit([&] { return event.wait_for(std::chrono::minutes{10}); });
    event.set();
    EXPECT_TRUE(waiter.get());
}

} // namespace
} // namespace kelvoro::core
