/*
 * Tests the coordinator that refreshes a directory of listed instruments in the background, stores
 * the result in a SQLite file and answers status and search queries from it. A scripted source
 * supplies each fetch result; it signals when a fetch has begun and can then be held at a gate, so
 * that a test can act while a refresh is surely running. The cases cover sharing of a running
 * refresh, the difference between a failed report and a thrown error, search limits and shutdown.
 */
#include "app/discovery/coordinator.h"

#include "app/historical_store/historical_store.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace kelvoro::discovery {
namespace {

namespace sqlite = historical_store::sqlite;

// Symbol and name vary while venue and partition stay fixed; the partition matches the
// "otherlisted" validation that complete_snapshot() adds.
DiscoveredInstrument listing(const std::string& symbol, const std::string& name) {
    DiscoveredInstrumentFields f;
    f.canonical_symbol = symbol;
    f.security_name = name;
    f.primary_venue = "NYSE";
    f.source_partition = "otherlisted";
    return DiscoveredInstrument(f);
}

SourceCompleteness validation(const std::string& subsource, bool complete, std::int64_t rows = 0) {
    SourceCompleteness v;
    v.subsource_id = subsource;
    v.row_count = rows;
    v.complete = complete;
    v.status = complete ? "complete" : "failed";
    if (!complete) {
        v.reason = "fetch_failed:DirectoryDownloadError";
    }
    // Not a real digest, just text that differs with the part and the count, for example
    // "otherlisted2" for two rows.
    v.source_sha256 = subsource + std::to_string(rows);
    return v;
}

// Answers what the test queues; optionally held on a gate so a refresh stays running.
class FakeSource final : public DirectorySource {
public:
    DirectoryFetchResult fetch(const PreviousCounts& previous) override {
        {
            // Held for the bookkeeping only and released before the gate, so a test can take the
            // mutex while the fetch is waiting.
            std::lock_guard lock(mutex);
            ++calls;
            last_previous = previous;
        }
        // Set after the call was recorded, so a test that has waited for this event knows that the
        // fetch has begun and been counted.
        entered.set();
        // Read without the mutex, so tests set hold before they start the refresh. The wait has no
        // time limit: whoever sets hold must also set release, or the worker stays blocked. The
        // event stays set afterwards, so later fetches pass straight through.
        if (hold) {
            release.wait();
        }
        std::lock_guard lock(mutex);
        // A queued failure wins over the queued result, so a test has to reset it before a later
        // refresh can succeed.
        if (failure) {
            throw std::runtime_error(*failure);
        }
        return next;
    }

    std::mutex mutex;
    int calls = 0;
    PreviousCounts last_previous;
    DirectoryFetchResult next = OfficialDirectorySnapshot{};
    std::optional<std::string> failure;
    bool hold = false;
    core::CancellationEvent entered;
    core::CancellationEvent release;
};

class FixedClock final : public core::UtcClock {
public:
    // A constant time at midnight lets a test compare the stored success time as exact text.
    core::UtcTime now() const override {
        return core::UtcTime(std::chrono::sys_days(std::chrono::year{2026} / 12 / 1).time_since_epoch());
    }
};

class DiscoveryCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        { historical_store::HistoricalStore store(path); }
        source = std::make_shared<FakeSource>();
        DiscoveryCoordinatorOptions options;
        options.clock = &clock;
        coordinator = std::make_unique<DiscoveryCoordinator>(path, source, nullptr, options);
    }

    void complete_snapshot(std::vector<DiscoveredInstrument> records) {
        OfficialDirectorySnapshot s;
        // The count is taken here, before the records are moved away in the next statement;
        // afterwards the size would no longer be reliable.
        s.validations = {validation("otherlisted", true, static_cast<std::int64_t>(records.size()))};
        s.instruments = std::move(records);
        s.raw_source = "raw";
        std::lock_guard lock(source->mutex);
        source->next = s;
    }

    // Declaration order matters for teardown: the coordinator is last and is destroyed first,
    // while the source, the clock it points to and the folder with the database still exist.
    kelvoro::testing::TempFolder folder;
    std::filesystem::path path = folder / "history.sqlite";
    FixedClock clock;
    std::shared_ptr<FakeSource> source;
    std::unique_ptr<DiscoveryCoordinator> coordinator;
};

TEST_F(DiscoveryCoordinatorTest, StatusBeforeAnyImport) {
    const auto status = coordinator->status();
    std::vector<std::string> keys;
    for (const auto& [key, value] : status) {
        keys.push_back(key);
    }
    // The order is not alphabetical, so status() must return its keys in this fixed order; a map
    // that sorts its keys would fail.
    const std::vector<std::string> expected = {"source_id",     "display_name",   "official_url",  "running",
                                               "last_error",    "last_success_utc", "next_due_utc", "source_sha256",
                                               "added",         "removed_inactive", "changed",      "parse_errors",
                                               "last_run_status", "last_run_error", "subsources"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(status.at("source_id"), json::Value("nasdaq_trader_us_listings"));
    EXPECT_EQ(status.at("running"), json::Value(false));
    // Before the first import, text and time values are null while counters are zero, so a reader
    // can tell "not yet run" from "ran and found nothing".
    for (const char* key : {"last_error", "last_success_utc", "next_due_utc", "source_sha256", "last_run_status",
                            "last_run_error"}) {
        EXPECT_TRUE(status.at(key).is_null()) << key;
    }
    for (const char* key : {"added", "removed_inactive", "changed", "parse_errors"}) {
        EXPECT_EQ(status.at(key), json::Value(0)) << key;
    }
    EXPECT_EQ(status.at("subsources"), json::Value(json::Array{}));
}

TEST_F(DiscoveryCoordinatorTest, ARunningRefreshIsSharedAndTheNextOneIsNew) {
    complete_snapshot({listing("AAA", "Aaa Corp")});
    source->hold = true;
    auto first = coordinator->refresh_manual();
    // Without this wait the second call might come before the fetch has begun. The limit makes a
    // refresh that does not start fail the test instead of hanging it.
    ASSERT_TRUE(source->entered.wait_for(std::chrono::seconds(10)));
    auto second = coordinator->refresh_manual();
    // Equal states mean that both callers hold the same running job, not merely two jobs with
    // equal results.
    EXPECT_EQ(first.state(), second.state());
    EXPECT_EQ(coordinator->status().at("running"), json::Value(true));
    source->release.set();
    EXPECT_EQ(first.get().status, "complete");
    // get() may be called repeatedly on the same future; the report is not moved out by the first
    // call.
    EXPECT_EQ(first.get().added, 1);
    EXPECT_EQ(coordinator->status().at("running"), json::Value(false));

    auto third = coordinator->refresh_manual();
    // Once a refresh is done it is no longer shared, so the next call starts a new one.
    EXPECT_NE(third.state(), first.state());
    third.get();
    std::lock_guard lock(source->mutex);
    // Three calls to refresh_manual() but two fetches, since the second call joined the first.
    EXPECT_EQ(source->calls, 2);
    // The second refresh was given the first one's complete count.
    EXPECT_EQ(source->last_previous, (PreviousCounts{{"otherlisted", 1}}));
}

TEST_F(DiscoveryCoordinatorTest, OfflineRefreshIsAReportNotAFailure) {
    OfficialDirectorySnapshot offline;
    offline.raw_source = "SOURCE=a\n\nSOURCE=b\n\n";
    offline.validations = {validation("nasdaqlisted", false), validation("otherlisted", false)};
    // Written without the mutex, which is fine here because no refresh has been started yet.
    source->next = offline;
    const auto report = coordinator->refresh_manual().get();
    EXPECT_EQ(report.status, "failed");
    const auto status = coordinator->status();
    // last_error is kept for refreshes that throw. A fetch that could not download still yields a
    // report, so its trouble shows up in the last_run fields instead.
    EXPECT_TRUE(status.at("last_error").is_null());
    EXPECT_EQ(status.at("last_run_status"), json::Value("failed"));
    // The reasons of the parts are joined with a semicolon; both parts failed the same way, so the
    // text appears twice.
    EXPECT_EQ(status.at("last_run_error"),
              json::Value("fetch_failed:DirectoryDownloadError;fetch_failed:DirectoryDownloadError"));
    EXPECT_EQ(status.at("subsources").as_array().size(), 2u);
    EXPECT_EQ(status.at("subsources").as_array()[0].find("subsource_id")->as_string(), "nasdaqlisted");
}

TEST_F(DiscoveryCoordinatorTest, CountsComeFromTheNewestCompleteRun) {
    complete_snapshot({listing("AAA", "Aaa Corp"), listing("BBB", "Bbb Corp")});
    coordinator->refresh_manual().get();
    // This form of result carries records, raw text and an error count but no validations, so
    // completeness cannot be proven and the run counts as incomplete.
    source->next = DirectoryTriple{{listing("AAA", "Aaa Corp")}, "plain", 3};
    const auto report = coordinator->refresh_manual().get();
    EXPECT_EQ(report.status, "incomplete");
    EXPECT_EQ(report.error_summary, std::optional<std::string>("snapshot_completeness_not_proven"));
    const auto status = coordinator->status();
    // Two sources are mixed in one status: the count of 2 and the success time come from the
    // first, complete run, while last_run_status describes the newest one.
    EXPECT_EQ(status.at("added"), json::Value(2));
    EXPECT_EQ(status.at("last_run_status"), json::Value("incomplete"));
    EXPECT_EQ(status.at("last_success_utc"), json::Value("2026-12-01T00:00:00+00:00"));
    EXPECT_FALSE(status.at("source_sha256").is_null());
}

TEST_F(DiscoveryCoordinatorTest, FailuresSetTheLastErrorUntilTheNextReport) {
    source->failure = "source broke";
    auto failed = coordinator->refresh_manual();
    // The exception thrown in the worker reaches the caller through the future, not through
    // refresh_manual() itself.
    EXPECT_THROW(failed.get(), std::runtime_error);
    // The stored text starts with a fixed name for the kind of exception: std::runtime_error
    // appears as RuntimeError, and std::invalid_argument further down as ValueError.
    EXPECT_EQ(coordinator->last_error(), std::optional<std::string>("RuntimeError: source broke"));
    EXPECT_EQ(coordinator->status().at("last_error"), json::Value("RuntimeError: source broke"));

    source->failure.reset();
    // Symbols are compared without regard to case, so "AAA" and "aaa" are one identity and the
    // whole snapshot is refused.
    complete_snapshot({listing("AAA", "One"), listing("aaa", "Two")});
    EXPECT_THROW(coordinator->refresh_manual().get(), std::invalid_argument);
    EXPECT_EQ(coordinator->last_error(),
              std::optional<std::string>("ValueError: Discovery snapshot contains duplicate canonical identities."));

    complete_snapshot({listing("AAA", "One")});
    coordinator->refresh_manual().get();
    // A refresh that ends in a report clears the error left by the one before.
    EXPECT_EQ(coordinator->last_error(), std::nullopt);
}

TEST_F(DiscoveryCoordinatorTest, SearchLimitsAndBlankQuery) {
    std::vector<DiscoveredInstrument> records;
    // Gives S1000 to S1119, so "s1" matches all 120 records, more than the largest limit, and the
    // caps below really take effect.
    for (int i = 0; i < 120; ++i) {
        records.push_back(listing("S" + std::to_string(1000 + i), "Search Corp " + std::to_string(i)));
    }
    complete_snapshot(records);
    coordinator->refresh_manual().get();
    // A query of blanks finds nothing rather than everything.
    EXPECT_TRUE(coordinator->search("   ").empty());
    // Limits are clamped, not refused: 0 is raised to 1, and 500 is lowered to 100.
    EXPECT_EQ(coordinator->search("s1", 0).size(), 1u);
    EXPECT_EQ(coordinator->search("s1", 500).size(), 100u);
    const auto by_name = coordinator->search("corp 11", 25);
    ASSERT_FALSE(by_name.empty());
    // The names containing "corp 11" are number 11 and numbers 110 to 119, eleven in all and below
    // the limit of 25. Their symbols are S1011 and S1110 to S1119, and S1011 has to come first.
    EXPECT_EQ(by_name.front().at("canonical_symbol"), json::Value("S1011"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : by_name.front()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"instrument_id", "canonical_symbol", "security_name", "asset_class",
                                               "primary_venue"}));
}

TEST_F(DiscoveryCoordinatorTest, RefreshAfterShutdownFailsAtOnce) {
    complete_snapshot({listing("AAA", "Aaa Corp")});
    coordinator->refresh_manual().get();
    coordinator->shutdown(true);
    // The call itself throws; no future is handed out that would fail later.
    EXPECT_THROW(coordinator->refresh_manual(), core::ExecutorShutdown);
}

TEST_F(DiscoveryCoordinatorTest, ShutdownWaitsForTheRunningRefresh) {
    complete_snapshot({listing("AAA", "Aaa Corp")});
    source->hold = true;
    auto running = coordinator->refresh_manual();
    ASSERT_TRUE(source->entered.wait_for(std::chrono::seconds(10)));
    // shutdown(true) blocks this thread until the refresh ends, so another thread has to open the
    // gate.
    std::thread releaser([&] { source->release.set(); });
    coordinator->shutdown(true);
    // Checked before any get(), which would itself wait and hide a shutdown that returned too
    // early.
    EXPECT_TRUE(running.done());
    releaser.join();
    EXPECT_EQ(running.get().status, "complete");
}

TEST_F(DiscoveryCoordinatorTest, ConcurrentCallersShareOneRefresh) {
    complete_snapshot({listing("AAA", "Aaa Corp")});
    source->hold = true;
    auto first = coordinator->refresh_manual();
    ASSERT_TRUE(source->entered.wait_for(std::chrono::seconds(10)));
    std::vector<std::thread> callers;
    // Sized before the threads start, so the vector does not move its elements, and each thread
    // writes to its own slot; no lock is needed.
    std::vector<core::Future<DiscoveryReport>> futures(4);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes i while the threads run.
        callers.emplace_back([&, i] {
            futures[static_cast<std::size_t>(i)] = coordinator->refresh_manual();
            coordinator->status();
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    // Opened after all callers have joined, so every one of the four calls surely fell within the
    // running refresh.
    source->release.set();
    for (const auto& f : futures) {
        EXPECT_EQ(f.state(), first.state());
    }
    first.get();
    std::lock_guard lock(source->mutex);
    EXPECT_EQ(source->calls, 1);
}

TEST(DiscoverySchedulerTest, WorkerThreadsAreNamed) {
    DiscoveryScheduler scheduler;
    auto future = scheduler.refresh_nonblocking([] {
        DiscoveryReport r;
        // The job runs on the worker thread, so this reads that thread's name; the source field
        // merely carries it back to the test.
        r.source = core::current_thread_name();
        return r;
    });
    EXPECT_EQ(future.get().source.rfind("kelvoro-discovery", 0), 0u);
    scheduler.shutdown(true);
    EXPECT_THROW(scheduler.refresh_nonblocking([] { return DiscoveryReport{}; }), core::ExecutorShutdown);
}

} // namespace
} // namespace kelvoro::discovery
