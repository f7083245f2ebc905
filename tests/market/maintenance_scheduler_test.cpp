/*
 * Checks when the maintenance scheduler starts company and logo jobs, and how its background
 * thread behaves, without real time or a database. The fixture hands the scheduler a fake run
 * history, fake jobs, a settings function and a clock that moves when a test sets it. Most tests
 * call check_due or status directly with a chosen time, so no thread is involved. The thread tests
 * call start, wait until the loop is parked in its waiter, change the fakes, then release one
 * check with a tick. That order keeps the results free of races, and the fakes guard what both
 * threads touch.
 */
#include "app/company_data/maintenance_scheduler.h"

#include "app/company_data/company_database.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kelvoro::company_data {
namespace {

using namespace std::chrono_literals;
using configuration::CompanyUpdateSchedule;

// A malformed literal has no value, so value() throws and the test fails instead of running with a
// wrong time.
core::UtcTime at(const char* iso) {
    return core::parse_iso_utc(iso).value();
}

class FakeHistory final : public MaintenanceRunHistory {
public:
    // Runs when the last shared owner lets go, which may be on the loop thread. The promise behind
    // on_destroyed must therefore outlive the fake.
    ~FakeHistory() override {
        if (on_destroyed)
            on_destroyed->set_value();
    }
    std::optional<core::UtcTime> last_success(std::string_view kind) const override {
        // The hold comes before the lock is taken, so a reader parked at the gate does not block a
        // test that calls set or set_fail.
        if (hold.load()) {
            entered.set();
            gate->wait();
        }
        std::lock_guard lock(mutex);
        if (fail)
            throw std::runtime_error("database is locked");
        const auto it = successes.find(std::string(kind));
        // A kind that was never set and a kind set to nullopt read the same: no successful run
        // yet.
        return it == successes.end() ? std::nullopt : it->second;
    }
    void set(std::string_view kind, std::optional<core::UtcTime> t) {
        std::lock_guard lock(mutex);
        successes[std::string(kind)] = t;
    }
    void set_fail(bool value) {
        std::lock_guard lock(mutex);
        fail = value;
    }

    mutable std::mutex mutex;
    std::map<std::string, std::optional<core::UtcTime>> successes;
    bool fail = false;
    // Atomic because last_success reads it outside the mutex while the test thread may be
    // switching it on.
    std::atomic<bool> hold{false};
    mutable core::CancellationEvent entered;
    // Shared, so the test can open it while the fake is destroyed on the loop thread.
    std::shared_ptr<core::CancellationEvent> gate = std::make_shared<core::CancellationEvent>();
    // Not owned. Null means nobody is waiting to hear of the destruction.
    std::promise<void>* on_destroyed = nullptr;
};

// Each kind's job is a promise the test completes; a job still running is handed out again, as
// the maintenance service shares its running jobs.
class FakeJobs final : public MaintenanceJobs {
public:
    core::Future<CompanyRefreshReport> refresh_companies() override {
        std::lock_guard lock(mutex);
        // Counts requests, not distinct jobs: a call that gets the running job back is counted
        // too.
        ++company_calls;
        // A finished job is replaced by a fresh promise, so a test must fetch `company` after the
        // check that started the job it wants to complete.
        if (!company || company->future().done())
            company = std::make_shared<core::Promise<CompanyRefreshReport>>();
        return company->future();
    }
    core::Future<LogoBatchResult> refresh_logos(int limit) override {
        std::lock_guard lock(mutex);
        ++logo_calls;
        last_limit = limit;
        if (!logos || logos->future().done())
            logos = std::make_shared<core::Promise<LogoBatchResult>>();
        return logos->future();
    }
    int companies() {
        std::lock_guard lock(mutex);
        return company_calls;
    }
    int logo_jobs() {
        std::lock_guard lock(mutex);
        return logo_calls;
    }

    std::mutex mutex;
    std::shared_ptr<core::Promise<CompanyRefreshReport>> company;
    std::shared_ptr<core::Promise<LogoBatchResult>> logos;
    int company_calls = 0;
    int logo_calls = 0;
    int last_limit = 0;
};

// Lets the schedule thread run one check per tick instead of waiting an interval.
class StepWaiter final : public IntervalWaiter {
public:
    // Returns true to end the loop and false to run one check. The wait is counted before it
    // blocks, so once the count reaches n, the check that followed wait n-1 is over.
    bool wait(const core::CancellationEvent& stop, std::chrono::nanoseconds interval) override {
        {
            std::lock_guard lock(mutex);
            intervals.push_back(interval);
            ++waits;
        }
        cv.notify_all();
        for (;;) {
            // Stop is looked at before the ticks, so a tick left over at shutdown does not start
            // another check.
            if (stop.is_set())
                return true;
            {
                std::lock_guard lock(mutex);
                // Ticks are a counter, not a flag: a tick given before the loop gets here is kept,
                // and two ticks release two checks.
                if (ticks > 0) {
                    --ticks;
                    return false;
                }
            }
            // tick() signals nothing, so the loop polls for it every millisecond. The mutex is
            // free during this pause, which lets tick() in.
            stop.wait_for(1ms);
        }
    }
    void tick() {
        std::lock_guard lock(mutex);
        ++ticks;
    }
    // Blocks until the loop has come back to its wait `n` times in all.
    void await_waits(int n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return waits >= n; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::chrono::nanoseconds> intervals;
    int waits = 0;
    int ticks = 0;
};

struct Settings {
    std::mutex mutex;
    configuration::AppSettings value;

    // The function captures this object by pointer, so the settings must outlive any scheduler or
    // loop that still calls it. It returns a copy made under the lock, so both schedules come from
    // the same set().
    RecurringMaintenanceScheduler::SettingsFn fn() {
        return [this] {
            std::lock_guard lock(mutex);
            return value;
        };
    }
    void set(CompanyUpdateSchedule company, CompanyUpdateSchedule logos) {
        std::lock_guard lock(mutex);
        value.company_update_schedule = company;
        value.logo_refresh_schedule = logos;
    }
};

class MaintenanceSchedulerTest : public ::testing::Test {
protected:
    // Fills in the fake clock and the step waiter only where the test gave none, so a test can
    // bring a real waiter. History and jobs are passed as shared pointers, which the
    // stranded-thread test relies on.
    std::unique_ptr<RecurringMaintenanceScheduler> make(MaintenanceSchedulerOptions options = {}) {
        if (!options.now_fn)
            options.now_fn = clock;
        if (!options.waiter)
            options.waiter = waiter;
        return std::make_unique<RecurringMaintenanceScheduler>(history, jobs, settings.fn(),
                                                               std::move(options));
    }

    std::shared_ptr<fakes::FakeUtcClock> clock =
        std::make_shared<fakes::FakeUtcClock>(at("2026-12-14T10:00:00+00:00"));
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<FakeJobs> jobs = std::make_shared<FakeJobs>();
    std::shared_ptr<StepWaiter> waiter = std::make_shared<StepWaiter>();
    Settings settings;
};

TEST_F(MaintenanceSchedulerTest, IntervalAndCooldownAreClamped) {
    struct Case {
        double interval;
        std::chrono::microseconds cooldown;
        double stored_interval;
        std::chrono::microseconds stored_cooldown;
    };
    // Both values have a floor of five minutes: 60 s becomes 300 s and a negative cool-down
    // becomes 5 min, while exactly 300 s and anything longer here stay as given.
    const Case cases[] = {
        {60.0, 1min, 300.0, 5min},
        {3600.0, 1h, 3600.0, 1h},
        {300.0, 5min, 300.0, 5min},
        {-1.0, -1h, 300.0, 5min},
    };
    for (const auto& c : cases) {
        MaintenanceSchedulerOptions options;
        options.check_interval_seconds = c.interval;
        options.retry_cooldown = c.cooldown;
        const auto scheduler = make(options);
        EXPECT_EQ(scheduler->check_interval_seconds(), c.stored_interval);
        EXPECT_EQ(scheduler->retry_cooldown(), c.stored_cooldown);
    }
    EXPECT_EQ(make()->check_interval_seconds(), 3600.0);
}

// With no successful run on record both kinds are due at once. No tick is given, so the loop
// thread adds no calls and the counts of 1 come from start() alone.
TEST_F(MaintenanceSchedulerTest, StartWithNoRunsStartsBothAndReturnsTheCompanyJob) {
    const auto scheduler = make();
    const auto company = scheduler->start();
    ASSERT_TRUE(company);
    EXPECT_EQ(jobs->companies(), 1);
    EXPECT_EQ(jobs->logo_jobs(), 1);
    EXPECT_EQ(jobs->last_limit, 25);
    // Equal states mean the caller got the very job the fake handed out, not another future with
    // the same outcome.
    EXPECT_EQ(company->state(), jobs->company->future().state());
    EXPECT_TRUE(scheduler->thread_running());
    const auto status = scheduler->status();
    EXPECT_TRUE(status.company_metadata.running);
    EXPECT_TRUE(status.logos.running);
    EXPECT_EQ(status.company_metadata.schedule, "weekly");
    EXPECT_EQ(status.logos.schedule, "monthly");
    EXPECT_TRUE(scheduler->shutdown());
    EXPECT_FALSE(scheduler->thread_running());
}

// Without a stored success a kind would normally be due now, so it is the off setting alone that
// holds the company job back here.
TEST_F(MaintenanceSchedulerTest, AnOffScheduleStartsNothingAndHasNoDueTime) {
    settings.set(CompanyUpdateSchedule::off, CompanyUpdateSchedule::monthly);
    const auto scheduler = make();
    const auto started = scheduler->check_due();
    EXPECT_FALSE(started.company_metadata);
    EXPECT_TRUE(started.logos);
    EXPECT_EQ(jobs->companies(), 0);
    const auto status = scheduler->status();
    EXPECT_EQ(status.company_metadata.schedule, "off");
    EXPECT_FALSE(status.company_metadata.next_due_utc);
    EXPECT_FALSE(status.company_metadata.last_success_utc);
    EXPECT_EQ(status.logos.kind, "logos");
}

// Uses the default cool-down of one hour. The 10:00 attempt fails, so 10:30 and a microsecond
// before 11:00 start nothing, and 11:00 exactly starts the second job.
TEST_F(MaintenanceSchedulerTest, AFailedJobRestsForTheCooldown) {
    settings.set(CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::off);
    const auto scheduler = make();
    ASSERT_TRUE(scheduler->check_due(at("2026-12-14T10:00:00+00:00")).company_metadata);
    jobs->company->set_exception(std::make_exception_ptr(std::runtime_error("offline")));

    EXPECT_TRUE(scheduler->check_due(at("2026-12-14T10:30:00+00:00")).empty());
    const auto status = scheduler->status(at("2026-12-14T10:30:00+00:00"));
    EXPECT_EQ(status.company_metadata.next_due_utc, "2026-12-14T11:00:00+00:00");
    EXPECT_FALSE(status.company_metadata.running);
    EXPECT_TRUE(scheduler->check_due(at("2026-12-14T10:59:59.999999+00:00")).empty());
    EXPECT_TRUE(scheduler->check_due(at("2026-12-14T11:00:00+00:00")).company_metadata);
    EXPECT_EQ(jobs->companies(), 2);
    // Past the cool-down the due time is the plain schedule's again (due now, never succeeded).
    EXPECT_EQ(scheduler->status(at("2026-12-14T12:30:00+00:00")).company_metadata.next_due_utc,
              "2026-12-14T12:30:00+00:00");
}

// At 13:00 the cool-down from 10:00 is long over and no success is stored, so only the unfinished
// jobs prevent a new start.
TEST_F(MaintenanceSchedulerTest, ARunningJobIsNotStartedTwice) {
    const auto scheduler = make();
    scheduler->check_due(at("2026-12-14T10:00:00+00:00"));
    EXPECT_TRUE(scheduler->check_due(at("2026-12-14T13:00:00+00:00")).empty());
    EXPECT_EQ(jobs->companies(), 1);
    EXPECT_EQ(jobs->logo_jobs(), 1);
    // Finishing the job does not write a success to the fake history, so logos are still due and
    // the next check starts them again.
    jobs->logos->set_value(LogoBatchResult{1, 1, 0});
    const auto started = scheduler->check_due(at("2026-12-14T13:00:00+00:00"));
    EXPECT_FALSE(started.company_metadata);
    EXPECT_TRUE(started.logos);
}

// The check still asks for a refresh, and the jobs object answers with the one already running.
// The scheduler follows that shared job, so its status turns to not running when the user's job
// completes.
TEST_F(MaintenanceSchedulerTest, ACompanyRefreshTheUserStartedIsTrackedAsInFlight) {
    settings.set(CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::off);
    const auto users = jobs->refresh_companies();
    const auto scheduler = make();
    const auto started = scheduler->check_due();
    ASSERT_TRUE(started.company_metadata);
    EXPECT_EQ(started.company_metadata->state(), users.state());
    EXPECT_TRUE(scheduler->status().company_metadata.running);
    jobs->company->set_value(CompanyRefreshReport{});
    EXPECT_FALSE(scheduler->status().company_metadata.running);
}

// The period counts from the time of the success, not from midnight: 1 December 09:15 plus seven
// days is 8 December 09:15. One microsecond earlier is too soon, the exact moment is due.
TEST_F(MaintenanceSchedulerTest, AWeeklySuccessHoldsUntilTheSameTimeSevenDaysLater) {
    settings.set(CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::off);
    history->set(KIND_COMPANY_METADATA, at("2026-12-01T09:15:00+00:00"));
    const auto scheduler = make();
    for (const char* when :
         {"2026-12-01T09:15:00+00:00", "2026-12-04T00:00:00+00:00", "2026-12-08T09:14:59.999999+00:00"}) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(scheduler->check_due(at(when)).empty());
    }
    EXPECT_EQ(scheduler->status(at("2026-12-02T00:00:00+00:00")).company_metadata.next_due_utc,
              "2026-12-08T09:15:00+00:00");
    EXPECT_TRUE(scheduler->check_due(at("2026-12-08T09:15:00+00:00")).company_metadata);
}

// 14 November plus 30 days is 14 December at the same hour. The company kind has no success, so
// its due time is simply the time asked about.
TEST_F(MaintenanceSchedulerTest, MonthlyLogoStatusIsThirtyDaysAfterTheLastSuccess) {
    history->set(KIND_LOGOS, at("2026-11-14T10:00:00+00:00"));
    const auto scheduler = make();
    const auto status = scheduler->status(at("2026-12-14T10:00:00+00:00"));
    EXPECT_EQ(status.logos.last_success_utc, "2026-11-14T10:00:00+00:00");
    EXPECT_EQ(status.logos.next_due_utc, "2026-12-14T10:00:00+00:00");
    EXPECT_EQ(status.company_metadata.next_due_utc, "2026-12-14T10:00:00+00:00");
}

// check_due without an argument reads the injected clock. The success of 7 December 10:00 falls
// due on the 14th at 10:00, one second after the first check.
TEST_F(MaintenanceSchedulerTest, TheClockGivesTheCheckTime) {
    settings.set(CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::off);
    history->set(KIND_COMPANY_METADATA, at("2026-12-07T10:00:00+00:00"));
    const auto scheduler = make();
    clock->set(at("2026-12-14T09:59:59+00:00"));
    EXPECT_TRUE(scheduler->check_due().empty());
    clock->set(at("2026-12-14T10:00:00+00:00"));
    EXPECT_TRUE(scheduler->check_due().company_metadata);
}

// start() makes its first check on the caller's thread before it creates the loop, so a history
// error reaches the caller and leaves nothing running.
TEST_F(MaintenanceSchedulerTest, AFailingDirectCheckPropagatesAndStartsNoThread) {
    history->set_fail(true);
    const auto scheduler = make();
    EXPECT_THROW(scheduler->start(), std::runtime_error);
    EXPECT_FALSE(scheduler->thread_running());
}

TEST_F(MaintenanceSchedulerTest, TheLoopChecksEachIntervalAndIgnoresFailures) {
    settings.set(CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::off);
    history->set(KIND_COMPANY_METADATA, at("2026-12-14T09:00:00+00:00"));
    MaintenanceSchedulerOptions options;
    options.check_interval_seconds = 60;
    const auto scheduler = make(options);
    // The success is one hour old, so the first check starts nothing and start() has no company
    // job to return.
    EXPECT_FALSE(scheduler->start());
    waiter->await_waits(1);

    history->set_fail(true);
    waiter->tick();
    // A second wait proves that the loop survived the exception from the failing check and came
    // back for more.
    waiter->await_waits(2);
    EXPECT_TRUE(scheduler->thread_running());

    history->set_fail(false);
    // Seven days after the stored success. The clock and the history must be changed before the
    // tick, or the check could still see the old values.
    clock->set(at("2026-12-21T09:00:00+00:00"));
    waiter->tick();
    waiter->await_waits(3);
    EXPECT_EQ(jobs->companies(), 1);
    EXPECT_TRUE(scheduler->shutdown());
    // The requested 60 s was raised to the 300 s floor, and the loop passes that raised value to
    // its waiter.
    std::lock_guard lock(waiter->mutex);
    for (const auto interval : waiter->intervals)
        EXPECT_EQ(interval, 300s);
}

// Uses the real waiter with the default interval of an hour. If shutdown did not wake it, the test
// would hang instead of passing late.
TEST_F(MaintenanceSchedulerTest, ShutdownWakesTheSleepingThreadAtOnce) {
    MaintenanceSchedulerOptions options;
    options.waiter = std::make_shared<ConditionIntervalWaiter>();
    // Far longer than any test run: only the stop signal can end the wait in time.
    options.join_limit = std::chrono::hours{1};
    const auto scheduler = make(options);
    scheduler->start();
    EXPECT_TRUE(scheduler->shutdown());
    EXPECT_FALSE(scheduler->thread_running());
    // A later start begins a new thread.
    scheduler->start();
    EXPECT_TRUE(scheduler->thread_running());
    EXPECT_TRUE(scheduler->shutdown());
}

// Shows that shutdown gives up after the join limit and that a loop still inside a check keeps
// what it needs alive until it returns.
TEST_F(MaintenanceSchedulerTest, AThreadStuckInACheckIsLeftBehindSafely) {
    settings.set(CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::off);
    history->set(KIND_COMPANY_METADATA, at("2026-12-14T09:00:00+00:00"));
    std::promise<void> destroyed;
    history->on_destroyed = &destroyed;
    MaintenanceSchedulerOptions options;
    options.join_limit = 50ms;
    auto scheduler = make(options);
    scheduler->start();
    // The hold may be switched on only after start() has returned, because its first check runs on
    // this thread and would block the test itself.
    waiter->await_waits(1);

    // The next check blocks inside the repository; a success far in the past would make it due.
    history->set(KIND_COMPANY_METADATA, std::nullopt);
    history->hold = true;
    waiter->tick();
    // Makes sure the loop is really inside last_success before shutdown begins. Otherwise it could
    // stop in its waiter and join in time.
    history->entered.wait();
    // False means the 50 ms ran out with the thread still blocked. The scheduler then no longer
    // counts that thread as its own.
    EXPECT_FALSE(scheduler->shutdown());
    EXPECT_FALSE(scheduler->thread_running());

    // Everything the stranded loop uses outlives the scheduler object.
    const auto gate = history->gate;
    std::weak_ptr<FakeHistory> weak = history;
    // Drops the fixture's reference and then the scheduler's. The weak pointer is still alive
    // afterwards, so the stranded loop must be holding the history.
    history.reset();
    scheduler.reset();
    ASSERT_FALSE(weak.expired());
    // The released read reports no success, which would make the company job due, but stop has
    // already been requested.
    gate->set();
    // The history dies when the loop lets go of it, so this wait comes before the job count is
    // read.
    destroyed.get_future().wait();
    // Once stopped, the loop started nothing.
    EXPECT_EQ(jobs->companies(), 0);
}

} // namespace
} // namespace kelvoro::company_data
