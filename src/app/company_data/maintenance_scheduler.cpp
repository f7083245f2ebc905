/*
 * Decides when company metadata and logos are due and starts their jobs. Each check reads the
 * settings, then takes each kind through the same gates under one lock: schedule, job in flight,
 * cool-down and last recorded success. A started job is tracked by its future and attempt time
 * until its completion callback frees the slot. start() runs a first check on the caller's thread
 * and then launches a loop that waits, checks and repeats; shutdown() signals that loop and waits
 * a limited time. Loop and scheduler share one state object, so either may outlive the other.
 */
#include "app/company_data/maintenance_scheduler.h"

#include "app/company_data/company_database.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <stdexcept>

namespace kelvoro::company_data {

namespace {

using configuration::CompanyUpdateSchedule;

// Ties a run-log kind to the schedule handed to normalize_schedule as its default. The kind text
// lives as long as the program, so callbacks can keep a view of it.
struct KindRule {
    std::string_view kind;
    CompanyUpdateSchedule default_schedule;
};

constexpr KindRule COMPANY_RULE{KIND_COMPANY_METADATA, CompanyUpdateSchedule::weekly};
constexpr KindRule LOGO_RULE{KIND_LOGOS, CompanyUpdateSchedule::monthly};

std::optional<std::string> iso_or_none(const std::optional<core::UtcTime>& t) {
    if (!t)
        return std::nullopt;
    return core::to_iso(*t);
}

} // namespace

// Everything the loop and the completion steps touch; shared by the scheduler object, its loop
// thread and (weakly) the job callbacks.
struct RecurringMaintenanceScheduler::State {
    std::shared_ptr<const MaintenanceRunHistory> repository;
    std::shared_ptr<MaintenanceJobs> maintenance;
    SettingsFn settings_fn;
    std::shared_ptr<const core::UtcClock> clock;
    std::shared_ptr<IntervalWaiter> waiter;
    double check_interval_seconds = 3600.0;
    std::chrono::microseconds retry_cooldown{};

    // Guards the in-flight slots and attempt times below. The fields above are set in the
    // scheduler's constructor, before a loop exists, and only read afterwards, so they need no
    // lock.
    mutable std::recursive_mutex mutex;
    // In flight per kind; compared by identity in the completion step.
    std::shared_ptr<core::detail::FutureStateBase> company_in_flight;
    std::shared_ptr<core::detail::FutureStateBase> logo_in_flight;
    // Attempt times live in memory only: a new scheduler object starts without a cool-down and
    // relies on the run log alone.
    std::optional<core::UtcTime> company_last_attempt;
    std::optional<core::UtcTime> logo_last_attempt;

    // Every kind other than company metadata maps to the logo slot, here and in last_attempt, so a
    // third kind would need its own branch in both.
    std::shared_ptr<core::detail::FutureStateBase>& in_flight(std::string_view kind) {
        return kind == KIND_COMPANY_METADATA ? company_in_flight : logo_in_flight;
    }
    std::optional<core::UtcTime>& last_attempt(std::string_view kind) {
        return kind == KIND_COMPANY_METADATA ? company_last_attempt : logo_last_attempt;
    }

    core::UtcTime current(std::optional<core::UtcTime> now) const { return now ? *now : clock->now(); }

    static CompanyUpdateSchedule schedule_of(const configuration::AppSettings& settings,
                                             const KindRule& rule) {
        const auto value = rule.kind == KIND_COMPANY_METADATA ? settings.company_update_schedule
                                                              : settings.logo_refresh_schedule;
        return configuration::normalize_schedule(value, rule.default_schedule);
    }

    static void job_finished(const std::weak_ptr<State>& weak, std::string_view kind,
                             const std::shared_ptr<core::detail::FutureStateBase>& future) {
        // The job's future holds this callback and the state holds the future; a strong pointer
        // here would tie them in a cycle until the job ends. With the state gone there is no slot
        // to free.
        const auto state = weak.lock();
        if (!state)
            return;
        std::lock_guard lock(state->mutex);
        auto& slot = state->in_flight(kind);
        // A late callback of an earlier job may arrive after a newer one has taken the slot;
        // comparing identity keeps it from clearing the newer job.
        if (slot == future)
            slot.reset();
    }

    // True when the kind may start now (steps 1 to 4 of a check); with the lock held.
    bool may_start(const KindRule& rule, CompanyUpdateSchedule schedule, core::UtcTime current) {
        if (schedule == CompanyUpdateSchedule::off)
            return false;
        auto& flight = in_flight(rule.kind);
        if (flight) {
            if (!flight->done())
                return false;
            // The future can be done before its callback has run, so the slot is freed here as
            // well and the check need not wait for it.
            flight.reset();
        }
        const auto& attempt = last_attempt(rule.kind);
        // The end of the cool-down is inclusive: with an attempt at 10:00 and one hour of rest,
        // 10:59 is refused and 11:00 goes on to the due test.
        if (attempt && current < *attempt + retry_cooldown)
            return false;
        // Read afresh at each check, so a run recorded outside this schedule also moves the due
        // time. It comes after the cheaper tests, which spare the query when the kind cannot start
        // anyway.
        const auto last = repository->last_success(rule.kind);
        std::optional<configuration::ScheduleTime> last_time;
        if (last)
            last_time = configuration::ScheduleTime(*last);
        return configuration::is_update_due(last_time, schedule, configuration::ScheduleTime(current));
    }

    template <class T>
    void track(const std::shared_ptr<State>& self, const KindRule& rule, const core::Future<T>& future,
               core::UtcTime current) {
        last_attempt(rule.kind) = current;
        // Slot and attempt are stored before the callback is attached. A future that is already
        // done runs the callback at once, and the slot must be filled by then or the finished job
        // would be put in afterwards.
        in_flight(rule.kind) = future.state_base();
        std::weak_ptr<State> weak = self;
        const std::string_view kind = rule.kind;
        future.add_done_callback(
            [weak, kind](const core::Future<T>& done) { job_finished(weak, kind, done.state_base()); });
    }

    // `stop`, when given, is checked before each job start: a loop that was told to stop (and may
    // have been left behind by shutdown) starts nothing more.
    static StartedMaintenanceJobs check(const std::shared_ptr<State>& self, std::optional<core::UtcTime> now,
                                        const core::CancellationEvent* stop) {
        State& state = *self;
        const core::UtcTime current = state.current(now);
        // The settings function is called before the lock is taken, so foreign code does not run
        // under it here. Both kinds are judged by the same settings and the same time.
        const configuration::AppSettings settings = state.settings_fn();
        const auto company_schedule = schedule_of(settings, COMPANY_RULE);
        const auto logo_schedule = schedule_of(settings, LOGO_RULE);
        StartedMaintenanceJobs started;
        std::lock_guard lock(state.mutex);
        if (state.may_start(COMPANY_RULE, company_schedule, current)) {
            // Tested after may_start because the run-log query in there can block long enough for
            // a shutdown to begin meanwhile.
            if (stop != nullptr && stop->is_set())
                return started;
            // If this throws, track is not reached: no attempt is noted, so no cool-down applies
            // to the next check, and the logo kind is not looked at in this one.
            auto future = state.maintenance->refresh_companies();
            state.track(self, COMPANY_RULE, future, current);
            started.company_metadata = std::move(future);
        }
        if (state.may_start(LOGO_RULE, logo_schedule, current)) {
            if (stop != nullptr && stop->is_set())
                return started;
            auto future = state.maintenance->refresh_logos();
            state.track(self, LOGO_RULE, future, current);
            started.logos = std::move(future);
        }
        return started;
    }

    ScheduleKindStatus kind_status(const KindRule& rule, CompanyUpdateSchedule schedule,
                                   core::UtcTime current) {
        ScheduleKindStatus status;
        status.kind = std::string(rule.kind);
        status.schedule = std::string(configuration::to_text(schedule));
        // The query runs before the lock, so a status call does not hold up completion callbacks
        // while the database is read.
        const auto last = repository->last_success(rule.kind);
        std::optional<configuration::ScheduleTime> last_time;
        if (last)
            last_time = configuration::ScheduleTime(*last);
        auto due = configuration::next_update_at(last_time, schedule, configuration::ScheduleTime(current));
        std::lock_guard lock(mutex);
        const auto& attempt = last_attempt(rule.kind);
        // Only a date already reached is replaced by the end of the cool-down. Due at 09:00,
        // attempted at 09:30 with one hour of rest, a status at 10:00 shows 10:30; from 10:30 on
        // it shows 09:00 again.
        if (due && *due <= current && attempt) {
            const auto retry = *attempt + retry_cooldown;
            if (retry > current)
                due = retry;
        }
        const auto& flight = in_flight(rule.kind);
        status.last_success_utc = iso_or_none(last);
        status.next_due_utc = iso_or_none(due);
        status.running = flight && !flight->done();
        return status;
    }
};

// One schedule thread's own stop signal and end mark. A new thread gets a new one, so a loop
// left behind by shutdown never sees a later start clear its signal.
struct RecurringMaintenanceScheduler::LoopThread {
    core::CancellationEvent stop;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;

    // The flag is set under the mutex so that a waiter cannot miss it between its test and its
    // sleep. The loop thread holds a share of this object, which keeps the condition variable
    // alive through the notify.
    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ended_cv.notify_all();
    }
    bool has_ended() {
        std::lock_guard lock(mutex);
        return ended;
    }
    // The predicate covers spurious wake-ups and a loop that ended before the wait began; the
    // result is false only when the limit passes first.
    bool wait_ended(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return ended_cv.wait_for(lock, limit, [&] { return ended; });
    }
};

RecurringMaintenanceScheduler::RecurringMaintenanceScheduler(
    std::shared_ptr<const MaintenanceRunHistory> repository, std::shared_ptr<MaintenanceJobs> maintenance,
    SettingsFn settings_fn, MaintenanceSchedulerOptions options)
    : _state(std::make_shared<State>()), _join_limit(options.join_limit) {
    if (!repository || !maintenance || !settings_fn)
        throw std::invalid_argument(
            "RecurringMaintenanceScheduler needs a repository, maintenance and settings");
    _state->repository = std::move(repository);
    _state->maintenance = std::move(maintenance);
    _state->settings_fn = std::move(settings_fn);
    // The system clock is a process-wide object: shared without ownership.
    _state->clock = options.now_fn ? std::move(options.now_fn)
                                   : std::shared_ptr<const core::UtcClock>(std::shared_ptr<void>(),
                                                                           &core::system_utc_clock());
    _state->waiter = options.waiter ? std::move(options.waiter) : std::make_shared<ConditionIntervalWaiter>();
    // Values below the minimum are raised to it: 60 seconds is stored as 300, while 3600 stays.
    _state->check_interval_seconds = std::max(MIN_CHECK_INTERVAL_SECONDS, options.check_interval_seconds);
    _state->retry_cooldown = std::max(MIN_RETRY_COOLDOWN, options.retry_cooldown);
}

RecurringMaintenanceScheduler::~RecurringMaintenanceScheduler() {
    // Needed before the members go: destroying a std::thread that is still joinable ends the
    // program.
    shutdown();
}

double RecurringMaintenanceScheduler::check_interval_seconds() const {
    return _state->check_interval_seconds;
}

std::chrono::microseconds RecurringMaintenanceScheduler::retry_cooldown() const {
    return _state->retry_cooldown;
}

StartedMaintenanceJobs RecurringMaintenanceScheduler::check_due(std::optional<core::UtcTime> now) {
    return State::check(_state, now, nullptr);
}

std::optional<core::Future<CompanyRefreshReport>> RecurringMaintenanceScheduler::start() {
    // Runs before the thread lock is taken, so a slow first check does not block thread_running or
    // shutdown. It also runs when a loop already exists.
    auto started = check_due();
    std::lock_guard lock(_thread_mutex);
    if (!_loop || _loop->has_ended()) {
        // A loop that ended by itself leaves its thread joinable, and assigning over a joinable
        // std::thread ends the program.
        if (_thread.joinable())
            _thread.join();
        auto loop = std::make_shared<LoopThread>();
        const auto interval = core::detail::saturating_nanoseconds(
            std::chrono::duration<double>(_state->check_interval_seconds));
        _thread = std::thread([state = _state, loop, interval] {
            const auto os_name = core::Executor::os_thread_name(THREAD_NAME);
            pthread_setname_np(pthread_self(), os_name.c_str());
            // The wait comes first because start() has just made a check. The lambda holds the
            // state and its own loop object but not the scheduler, which may be destroyed while a
            // detached loop finishes.
            while (!state->waiter->wait(loop->stop, interval)) {
                try {
                    State::check(state, std::nullopt, &loop->stop);
                } catch (...) {
                    // A failing check (busy database, refused work) waits for the next interval.
                }
            }
            loop->mark_ended();
        });
        // Stored only once the thread exists; if creating it throws, no loop is reported that
        // never ran.
        _loop = std::move(loop);
    }
    return std::move(started.company_metadata);
}

bool RecurringMaintenanceScheduler::shutdown() {
    std::lock_guard lock(_thread_mutex);
    if (!_loop)
        return true;
    // The signal is set before the wait, so an idle loop leaves its interval wait early. The
    // thread lock is held throughout, so a start() that has reached it waits until this loop is
    // dealt with.
    _loop->stop.set();
    const bool ended = _loop->wait_ended(_join_limit);
    if (ended) {
        // The end mark is the loop's last statement, so this join is short; joining without it
        // could block far beyond the limit.
        if (_thread.joinable())
            _thread.join();
    } else if (_thread.joinable()) {
        // It holds its own share of everything it uses, and starts nothing once stopped.
        _thread.detach();
    }
    _loop.reset();
    return ended;
}

bool RecurringMaintenanceScheduler::thread_running() const {
    std::lock_guard lock(_thread_mutex);
    return _loop && !_loop->has_ended();
}

MaintenanceScheduleStatus RecurringMaintenanceScheduler::status(std::optional<core::UtcTime> now) const {
    const core::UtcTime current = _state->current(now);
    const configuration::AppSettings settings = _state->settings_fn();
    MaintenanceScheduleStatus status;
    // Each kind takes the state lock separately, so a job may start or end between the two halves
    // of the status.
    status.company_metadata =
        _state->kind_status(COMPANY_RULE, State::schedule_of(settings, COMPANY_RULE), current);
    status.logos = _state->kind_status(LOGO_RULE, State::schedule_of(settings, LOGO_RULE), current);
    return status;
}

} // namespace kelvoro::company_data
