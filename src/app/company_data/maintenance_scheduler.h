#pragma once
// The recurring schedule of company maintenance: from the settings' two schedules it decides when
// company metadata and logos are due, starts each due job once through the maintenance service,
// keeps a job from starting again while it runs or within a cool-down after its last attempt,
// and repeats the check on its own thread ("kelvoro-company-schedule") every interval.
//
// Threads: the GUI thread (start, check_due after a schedule change, status, shutdown), the
// schedule thread (the loop) and the workers that complete jobs (the completion step, which takes
// only this scheduler's lock). Lock order: this scheduler, then maintenance, then discovery; the
// lock is re-entrant because a job whose future is already done runs its completion step at once
// on the thread that holds it.
//
// Lifetime: the loop shares ownership of everything it calls (the state below, the repository,
// the maintenance service, the settings function, the clocks). A loop that does not end within
// the join limit at shutdown (a check blocked on a busy database, say) is detached; it may then
// finish its current call safely, and it starts no job once stopped.
#include "app/company_data/maintenance_jobs.h"
#include "app/configuration/schedule.h"
#include "app/configuration/settings.h"
#include "app/core/clock.h"
#include "app/core/executor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kelvoro::company_data {

// How the schedule thread waits between checks; tests replace it to run checks on demand.
class IntervalWaiter {
public:
    virtual ~IntervalWaiter() = default;
    // Waits up to `interval`, returning early when `stop` is set; true when stopped.
    virtual bool wait(const core::CancellationEvent& stop, std::chrono::nanoseconds interval) = 0;
};

class ConditionIntervalWaiter final : public IntervalWaiter {
public:
    bool wait(const core::CancellationEvent& stop, std::chrono::nanoseconds interval) override {
        return stop.wait_for(interval);
    }
};

// The jobs one check started.
struct StartedMaintenanceJobs {
    std::optional<core::Future<CompanyRefreshReport>> company_metadata;
    std::optional<core::Future<LogoBatchResult>> logos;

    bool empty() const { return !company_metadata && !logos; }
};

struct ScheduleKindStatus {
    std::string kind;
    // "off", "weekly" or "monthly".
    std::string schedule;
    std::optional<std::string> last_success_utc;
    // None when the schedule is off; the end of the cool-down while a failed job rests.
    std::optional<std::string> next_due_utc;
    bool running = false;

    bool operator==(const ScheduleKindStatus&) const = default;
};

struct MaintenanceScheduleStatus {
    ScheduleKindStatus company_metadata;
    ScheduleKindStatus logos;

    bool operator==(const MaintenanceScheduleStatus&) const = default;
};

struct MaintenanceSchedulerOptions {
    // The current UTC time; the system clock when null.
    std::shared_ptr<const core::UtcClock> now_fn;
    // Stored as at least 300 s.
    double check_interval_seconds = 3600.0;
    // Stored as at least 5 minutes.
    std::chrono::microseconds retry_cooldown = std::chrono::hours{1};
    // How long shutdown waits for the schedule thread before leaving it behind.
    std::chrono::milliseconds join_limit = std::chrono::seconds{5};
    // The system's timed wait when null.
    std::shared_ptr<IntervalWaiter> waiter;
};

class RecurringMaintenanceScheduler {
public:
    static constexpr const char* THREAD_NAME = "kelvoro-company-schedule";
    static constexpr double MIN_CHECK_INTERVAL_SECONDS = 300.0;
    static constexpr std::chrono::microseconds MIN_RETRY_COOLDOWN = std::chrono::minutes{5};

    using SettingsFn = std::function<configuration::AppSettings()>;

    RecurringMaintenanceScheduler(std::shared_ptr<const MaintenanceRunHistory> repository,
                                  std::shared_ptr<MaintenanceJobs> maintenance, SettingsFn settings_fn,
                                  MaintenanceSchedulerOptions options = {});
    // Runs shutdown().
    ~RecurringMaintenanceScheduler();
    RecurringMaintenanceScheduler(const RecurringMaintenanceScheduler&) = delete;
    RecurringMaintenanceScheduler& operator=(const RecurringMaintenanceScheduler&) = delete;

    // A check on the calling thread, then the schedule thread (when none runs). Returns the
    // company job this check started. A failing check propagates and starts no thread.
    std::optional<core::Future<CompanyRefreshReport>> start();
    // Starts each due kind's job; failures propagate (jobs already started keep running).
    StartedMaintenanceJobs check_due(std::optional<core::UtcTime> now = std::nullopt);
    MaintenanceScheduleStatus status(std::optional<core::UtcTime> now = std::nullopt) const;
    // Stops the loop and waits for it up to the join limit; a loop still busy then is left
    // behind. Jobs already started are not cancelled. True when no thread was left behind.
    bool shutdown();

    double check_interval_seconds() const;
    std::chrono::microseconds retry_cooldown() const;
    // True while a schedule thread started by this object is known to run.
    bool thread_running() const;

private:
    struct State;
    struct LoopThread;
    std::shared_ptr<State> _state;
    std::chrono::milliseconds _join_limit;
    mutable std::mutex _thread_mutex;
    std::shared_ptr<LoopThread> _loop;
    std::thread _thread;
};

} // namespace kelvoro::company_data
