/*
 * Drives the service that refreshes companies and logos, lets callers share a refresh that is
 * still running, and writes a row for a finished run. Discovery and logo lookup are replaced by
 * fakes: a test starts a refresh, completes or fails the promise by hand, and then reads the run
 * table with plain SQL. Company runs are recorded by whichever thread completes the discovery
 * future, while a logo batch works in the background and can be stopped at a gate. The last test
 * puts the real coordinator behind the service, with a download that fails.
 */
#include "app/company_data/company_maintenance.h"

#include "app/company_data/coordinator_refresher.h"
#include "app/discovery/coordinator.h"
#include "app/discovery/directory_source.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/fake_clock.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::company_data {
namespace {

namespace sqlite = historical_store::sqlite;

// Hands out the same promise's future until the test completes it, as the coordinator shares
// its running refresh.
class FakeDiscovery final : public DiscoveryRefresher {
public:
    // Returns the pending future if there is one and otherwise starts a new promise. Calls are
    // counted before the refusal, so a refused request counts as well.
    core::Future<CompanyRefreshReport> refresh_manual() override {
        std::lock_guard lock(mutex);
        ++calls;
        if (refuse)
            throw core::ExecutorShutdown("discovery pool is shut down");
        // A finished promise is normally replaced by a new one. With hand_out_done set it is
        // returned again, already completed.
        if (!current || (current->future().done() && !hand_out_done))
            current = std::make_shared<core::Promise<CompanyRefreshReport>>();
        return current->future();
    }
    // Needs an earlier refresh_manual(), because there is no promise before that. The promise is
    // completed with the mutex already released, so a callback that runs inside set_value can ask
    // this fake again without a deadlock.
    void complete(CompanyRefreshReport report) { promise()->set_value(std::move(report)); }
    void fail(std::exception_ptr error) { promise()->set_exception(std::move(error)); }
    std::shared_ptr<core::Promise<CompanyRefreshReport>> promise() {
        std::lock_guard lock(mutex);
        return current;
    }

    std::mutex mutex;
    std::shared_ptr<core::Promise<CompanyRefreshReport>> current;
    int calls = 0;
    bool refuse = false;
    // A refresh that ended just before it was asked for is still handed out.
    bool hand_out_done = false;
};

class FakeLogos final : public LogoResolver {
public:
    // Notes the request, signals entered, waits at the gate if hold is set, and only then throws
    // or answers. The result is true just for symbols listed in with_image.
    bool resolve_forced(std::string_view symbol, std::string_view exchange) override {
        {
            // The block releases the mutex before the gate, so a held lookup does not keep it
            // locked.
            std::lock_guard lock(mutex);
            seen.emplace_back(std::string(symbol), std::string(exchange));
        }
        // Set after the request is noted, so a test that has waited for entered finds it in seen.
        entered.set();
        if (hold)
            gate.wait();
        if (symbol == throw_on)
            throw std::runtime_error("logo state database is locked");
        return with_image.count(std::string(symbol)) > 0;
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;
    std::set<std::string> with_image;
    std::string throw_on;
    // To be set before the batch starts, because the lookup reads it on another thread.
    bool hold = false;
    core::CancellationEvent entered;
    core::CancellationEvent gate;
};

// The service is declared last and so destroyed first, while the repository and the fakes still
// exist. The clock precedes the repository that reads it.
class CompanyMaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override { historical_store::HistoricalStore store(path); }

    // Leaves is_active to the default of the column. The logo tests depend on these rows counting
    // as active and, with no logo stamps, as due.
    void add(const std::string& symbol, const std::string& venue = "NASDAQ") {
        sqlite::Connection(path).execute(
            "INSERT INTO kv_instruments (canonical_symbol, asset_class, primary_venue, first_seen_utc, "
            "last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, 'equity', ?2, 't', 't', 't', 't')",
            symbol, venue);
    }
    std::vector<sqlite::Row> runs() const {
        return sqlite::Connection(path).query("SELECT * FROM kv_company_update_runs ORDER BY update_run_id");
    }

    kelvoro::testing::TempFolder folder;
    std::filesystem::path path = folder / "history.sqlite";
    fakes::FakeUtcClock clock;
    std::shared_ptr<CompanyDatabaseRepository> repository =
        std::make_shared<CompanyDatabaseRepository>(path, clock);
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<FakeLogos> logos = std::make_shared<FakeLogos>();
    CompanyMaintenanceService service{repository, discovery, logos};
};

// Builds an import result whose numbers agree: 100 before, plus 4 added, minus 1 gone inactive,
// gives 103. Any other status than "complete" leaves the count at 100 and the changes at 0, as for
// an import that was not applied.
CompanyRefreshReport report(std::string status, std::vector<bool> validations = {true, true},
                            std::optional<std::string> error = std::nullopt) {
    CompanyRefreshReport r;
    r.source = "nasdaq_trader_us_listings";
    r.before_count = 100;
    r.after_count = status == "complete" ? 103 : 100;
    r.added = status == "complete" ? 4 : 0;
    r.changed = status == "complete" ? 2 : 0;
    r.removed_inactive = status == "complete" ? 1 : 0;
    // Moved only here because the lines above still compare status; moving it earlier would make
    // those comparisons read an emptied string.
    r.status = std::move(status);
    r.error_summary = std::move(error);
    // One validation per flag. All share the same source id, so only the number of incomplete ones
    // sets them apart.
    for (const bool complete : validations) {
        discovery::SourceCompleteness v;
        v.subsource_id = "nasdaqlisted";
        v.complete = complete;
        v.status = complete ? "complete" : "failed";
        r.source_validations.push_back(discovery::validation_to_object(v));
    }
    return r;
}

TEST_F(CompanyMaintenanceTest, RefreshesWhileOneRunsShareItsFutureAndRecordOnce) {
    const auto first = service.refresh_companies();
    const auto second = service.refresh_companies();
    // Equal states mean that both futures wait on the same refresh, not merely on equal results.
    // Discovery was asked just once for the two requests.
    EXPECT_EQ(first.state(), second.state());
    EXPECT_EQ(discovery->calls, 1);
    EXPECT_TRUE(service.status().company_update_running);
    discovery->complete(report("complete"));
    // The flag is already down and the row written when complete() returns, so no waiting is
    // needed here.
    EXPECT_FALSE(service.status().company_update_running);
    const auto rows = runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("update_kind"), "company_metadata");
    EXPECT_EQ(rows[0].text("status"), "complete");
    EXPECT_EQ(rows[0].integer("before_count"), 100);
    EXPECT_EQ(rows[0].integer("after_count"), 103);
    EXPECT_EQ(rows[0].integer("added_count"), 4);
    EXPECT_EQ(rows[0].integer("changed_count"), 2);
    EXPECT_EQ(rows[0].integer("inactive_count"), 1);
    EXPECT_EQ(rows[0].integer("source_failure_count"), 0);
    EXPECT_TRUE(rows[0].is_null("error_summary"));

    // After it ended, the next request starts a new refresh.
    const auto third = service.refresh_companies();
    EXPECT_NE(third.state(), first.state());
    EXPECT_EQ(discovery->calls, 2);
}

// The refresh was started past the service, which joins it and still records exactly one run for
// it.
TEST_F(CompanyMaintenanceTest, AttachesToADiscoveryTheUserStarted) {
    const auto users = discovery->refresh_manual();
    const auto ours = service.refresh_companies();
    EXPECT_EQ(users.state(), ours.state());
    discovery->complete(report("complete"));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].text("update_kind"), "company_metadata");
}

// Any status but "complete" is stored as "failed". The failure count is the number of incomplete
// validations, but at least 1 for a failed run: two bad files give 2, while no validations, or two
// sound ones stopped by the continuity check, give 1.
TEST_F(CompanyMaintenanceTest, OnlyACompleteImportIsRecordedAsComplete) {
    struct Case {
        const char* name;
        CompanyRefreshReport report;
        const char* status;
        std::int64_t source_failures;
        std::optional<std::string> error;
    };
    const std::string offline = "fetch_failed:DownloadFailed;fetch_failed:DownloadFailed";
    const Case cases[] = {
        {"complete", report("complete"), "complete", 0, std::nullopt},
        {"offline", report("failed", {false, false}, offline), "failed", 2, offline},
        {"one file incomplete", report("incomplete", {true, false}, "missing_official_footer"), "failed", 1,
         "missing_official_footer"},
        {"not proven without validations", report("incomplete", {}, "snapshot_completeness_not_proven"),
         "failed", 1, "snapshot_completeness_not_proven"},
        {"continuity gate with sound files",
         report("incomplete", {true, true}, "continuity_anomaly:x:missing=30"), "failed", 1,
         "continuity_anomaly:x:missing=30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the row of the previous case, so that rows[0] belongs to this one.
        sqlite::Connection(path).execute("DELETE FROM kv_company_update_runs");
        service.refresh_companies();
        discovery->complete(c.report);
        const auto rows = runs();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text("status"), c.status);
        EXPECT_EQ(rows[0].integer("source_failure_count"), c.source_failures);
        // An empty optional on the right stands for a NULL column.
        EXPECT_EQ(rows[0].text("error_summary"), c.error);
        EXPECT_EQ(rows[0].integer("before_count"), c.report.before_count);
        EXPECT_EQ(rows[0].integer("after_count"), c.report.after_count);
        EXPECT_EQ(rows[0].integer("added_count"), c.report.added);
    }
    // An offline start therefore does not count as the last success.
    EXPECT_FALSE(repository->last_success(KIND_COMPANY_METADATA));
}

// A refresh that ends in an exception is stored as one failed run with one source failure. Only
// the message is kept, without the type of the exception.
TEST_F(CompanyMaintenanceTest, AFailedRefreshRecordsItsMessage) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        // Empty when NULL is expected, which is the case for an empty message and for a thrown
        // value such as 42 that has no message.
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"message cut to 500", std::make_exception_ptr(std::runtime_error(std::string(700, 'm'))),
         std::string(500, 'm')},
        {"no type name", std::make_exception_ptr(std::invalid_argument("duplicate identities")),
         "duplicate identities"},
        {"empty message", std::make_exception_ptr(std::runtime_error("")), std::nullopt},
        {"not a std::exception", std::make_exception_ptr(42), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite::Connection(path).execute("DELETE FROM kv_company_update_runs");
        const auto future = service.refresh_companies();
        discovery->fail(c.error);
        // Recording the failure does not use it up: the caller still finds the exception in the
        // future.
        EXPECT_TRUE(future.exception());
        const auto rows = runs();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text("status"), "failed");
        EXPECT_EQ(rows[0].integer("source_failure_count"), 1);
        EXPECT_EQ(rows[0].text("error_summary"), c.stored);
    }
}

TEST_F(CompanyMaintenanceTest, RecordingRunsOnTheCompletingThreadOrAtOnce) {
    service.refresh_companies();
    std::thread worker([&] { discovery->complete(report("complete")); });
    // Joining first makes the worker's write finish before the table is read.
    worker.join();
    // The completing thread wrote the run before set_value returned.
    EXPECT_EQ(runs().size(), 1u);

    // A refresh whose future is already done is recorded before refresh_companies returns.
    discovery->current = std::make_shared<core::Promise<CompanyRefreshReport>>();
    discovery->current->set_value(report("complete"));
    // Without this flag the fake would swap the finished promise for a pending one, and no second
    // run would be recorded.
    discovery->hand_out_done = true;
    const auto done = service.refresh_companies();
    EXPECT_TRUE(done.done());
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(CompanyMaintenanceTest, ACancelledRefreshRecordsNothing) {
    const auto future = service.refresh_companies();
    // The future is const, so the cancel goes through a copy. Both refer to one state, and
    // cancelling it cancels the refresh the service is watching.
    auto copy = future;
    EXPECT_TRUE(copy.cancel());
    EXPECT_TRUE(runs().empty());
}

// A refusal is thrown by refresh_companies itself and does not arrive through a future. The first
// refresh is completed beforehand, as otherwise the service could hand out that one without asking
// discovery.
TEST_F(CompanyMaintenanceTest, ARefusedRefreshFailsAtOnceAndRecordsNothing) {
    const auto first = service.refresh_companies();
    discovery->complete(report("complete"));
    discovery->refuse = true;
    EXPECT_THROW(service.refresh_companies(), core::ExecutorShutdown);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_FALSE(service.status().company_update_running);
}

// The database vanishes, with its log and shared-memory files, while the refresh runs. Failing to
// write the run must not spoil the result that callers wait for.
TEST_F(CompanyMaintenanceTest, ADatabaseFailureWhileRecordingIsDropped) {
    const auto future = service.refresh_companies();
    std::filesystem::remove(path);
    std::filesystem::remove(folder / "history.sqlite-wal");
    std::filesystem::remove(folder / "history.sqlite-shm");
    discovery->complete(report("complete"));
    EXPECT_EQ(future.get().status, "complete");
}

// An empty batch is still a completed run and leaves a row with zero counts.
TEST_F(CompanyMaintenanceTest, LogoBatchWithNothingDue) {
    const auto result = service.refresh_logos().get();
    EXPECT_EQ(result, (LogoBatchResult{0, 0, 0}));
    const auto rows = runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("update_kind"), "logos");
    EXPECT_EQ(rows[0].text("status"), "complete");
    EXPECT_EQ(rows[0].integer("logo_success_count"), 0);
}

// The result reads as three logos tried, one with an image and two without. A lookup that returns
// false is a failure in the counts but does not stop the batch.
TEST_F(CompanyMaintenanceTest, LogoBatchCountsImagesAsSuccesses) {
    add("MSFT");
    add("AAPL");
    add("BRK.B", "NYSE");
    logos->with_image = {"AAPL"};
    const auto result = service.refresh_logos().get();
    EXPECT_EQ(result, (LogoBatchResult{3, 1, 2}));
    // None of the three was ever checked, so they come in symbol order and not in the order they
    // were added. Reading seen is fine here because get() has waited for the batch.
    EXPECT_EQ(logos->seen, (std::vector<std::pair<std::string, std::string>>{
                               {"AAPL", "NASDAQ"}, {"BRK.B", "NYSE"}, {"MSFT", "NASDAQ"}}));
    const auto rows = runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integer("logo_success_count"), 1);
    EXPECT_EQ(rows[0].integer("logo_failure_count"), 2);
    EXPECT_EQ(service.status().database.logo_successes, 1);

    logos->seen.clear();
    // The fake stores no logo results, so all three are still due and it is the limit that reduces
    // the batch to two.
    service.refresh_logos(2).get();
    EXPECT_EQ(logos->seen.size(), 2u);
}

// An exception differs from a plain miss: it ends the batch, reaches the caller through the future
// and leaves no run. AAPL comes first in symbol order, so the very first lookup throws.
TEST_F(CompanyMaintenanceTest, AResolverFailureEndsTheBatchWithoutARun) {
    add("AAPL");
    add("MSFT");
    logos->throw_on = "AAPL";
    const auto future = service.refresh_logos();
    EXPECT_THROW(future.get(), std::runtime_error);
    EXPECT_TRUE(runs().empty());
}

TEST_F(CompanyMaintenanceTest, ASecondLogoRefreshWhileABatchRunsSharesIt) {
    add("AAPL");
    logos->hold = true;
    const auto first = service.refresh_logos();
    // Makes sure the batch is inside a lookup before the second request is made, so the two really
    // overlap.
    logos->entered.wait();
    const auto second = service.refresh_logos();
    EXPECT_EQ(first.state(), second.state());
    EXPECT_TRUE(service.status().logo_update_running);
    // Has to come before the wait below, which would otherwise never end.
    logos->gate.set();
    first.wait();
    EXPECT_FALSE(service.status().logo_update_running);
    // A single lookup for the single symbol shows that the second request started no batch of its
    // own.
    EXPECT_EQ(logos->seen.size(), 1u);
}

// After shutdown the call throws straight away, even though a logo is due, and neither a lookup
// nor a run follows.
TEST_F(CompanyMaintenanceTest, NoLogoRefreshAfterShutdown) {
    add("AAPL");
    service.shutdown();
    EXPECT_THROW(service.refresh_logos(), core::ExecutorShutdown);
    EXPECT_TRUE(logos->seen.empty());
    EXPECT_TRUE(runs().empty());
}

// The due symbols are read on the calling thread before any batch starts, so the database error
// comes out of refresh_logos directly and not out of a future.
TEST_F(CompanyMaintenanceTest, ADueQueryFailurePropagatesAndStartsNothing) {
    std::filesystem::remove(path);
    std::filesystem::remove(folder / "history.sqlite-wal");
    std::filesystem::remove(folder / "history.sqlite-shm");
    EXPECT_THROW(service.refresh_logos(), historical_store::sqlite::SqliteError);
    EXPECT_TRUE(logos->seen.empty());
}

TEST_F(CompanyMaintenanceTest, AnOfflineStartThroughTheCoordinatorIsAFailedRun) {
    auto source = std::make_shared<discovery::OfficialNasdaqDirectorySource>(
        [](const std::string&) -> std::string { throw std::runtime_error("network is unreachable"); });
    auto coordinator = std::make_shared<discovery::DiscoveryCoordinator>(path, source);
    CompanyMaintenanceService real(repository, std::make_shared<CoordinatorDiscoveryRefresher>(coordinator),
                                   logos);
    const auto future = real.refresh_companies();
    // A download that throws does not become an exception here: the coordinator turns it into a
    // report with the status "failed".
    const auto& outcome = future.get();
    EXPECT_EQ(outcome.status, "failed");
    // The run is written on the coordinator's side when the refresh completes, so the coordinator
    // is shut down before the table is read.
    coordinator->shutdown(true);
    const auto rows = runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("update_kind"), "company_metadata");
    EXPECT_EQ(rows[0].text("status"), "failed");
    EXPECT_EQ(rows[0].integer("source_failure_count"), 2);
    EXPECT_EQ(rows[0].text("error_summary"), outcome.error_summary);
    // Nothing was imported, so the instrument count is the same before and after.
    EXPECT_EQ(rows[0].integer("before_count"), rows[0].integer("after_count"));
    EXPECT_FALSE(repository->last_success(KIND_COMPANY_METADATA));
    // The coordinator refuses work after its shutdown, and so does the company refresh.
    EXPECT_THROW(real.refresh_companies(), core::ExecutorShutdown);
    // The refused refresh added no second row.
    EXPECT_EQ(runs().size(), 1u);
}

} // namespace
} // namespace kelvoro::company_data
