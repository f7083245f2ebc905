/*
 * Turns schedule settings into intervals and decides whether an update is due. Text settings are
 * normalized to a schedule, the schedule gives a number of days, and the due check compares the
 * current time with the last success plus that interval.
 */
#include "app/configuration/schedule.h"

#include "app/core/clock.h"
#include "app/core/text.h"

namespace kelvoro::configuration {

std::string_view to_text(CompanyUpdateSchedule schedule) {
    switch (schedule) {
    case CompanyUpdateSchedule::off:
        return "off";
    case CompanyUpdateSchedule::weekly:
        return "weekly";
    case CompanyUpdateSchedule::monthly:
        return "monthly";
    }
    return "off";
}

std::optional<CompanyUpdateSchedule> schedule_from_text(std::string_view text) {
    for (auto member :
         {CompanyUpdateSchedule::off, CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::monthly}) {
        if (to_text(member) == text) {
            return member;
        }
    }
    return std::nullopt;
}

// A typed value is already valid, so the default goes unused; this overload lets callers treat
// both forms alike.
CompanyUpdateSchedule normalize_schedule(CompanyUpdateSchedule value, CompanyUpdateSchedule) {
    return value;
}

CompanyUpdateSchedule normalize_schedule(std::string_view value, CompanyUpdateSchedule default_value) {
    // " Weekly " becomes weekly, while "daily" or empty text yields the default.
    return schedule_from_text(text::lower(text::strip(value))).value_or(default_value);
}

std::optional<std::chrono::days> schedule_interval(CompanyUpdateSchedule schedule) {
    switch (schedule) {
    case CompanyUpdateSchedule::weekly:
        return std::chrono::days(7);
    case CompanyUpdateSchedule::monthly:
        // A month is a fixed 30 days, so a success on 31 January in a common year leads to 2
        // March.
        return std::chrono::days(30);
    case CompanyUpdateSchedule::off:
        break;
    }
    return std::nullopt;
}

namespace {

core::UtcTime resolve_now(const std::optional<ScheduleTime>& now) {
    return now ? now->utc : core::system_utc_clock().now();
}

} // namespace

std::optional<core::UtcTime> next_update_at(std::optional<ScheduleTime> last_success,
                                            CompanyUpdateSchedule schedule, std::optional<ScheduleTime> now) {
    const auto interval = schedule_interval(schedule);
    if (!interval) {
        return std::nullopt;
    }
    // Without an earlier success the next update is now, which makes a first run due at once.
    if (!last_success) {
        return resolve_now(now);
    }
    return last_success->utc + *interval;
}

bool is_update_due(std::optional<ScheduleTime> last_success, CompanyUpdateSchedule schedule,
                   std::optional<ScheduleTime> now) {
    if (schedule == CompanyUpdateSchedule::off) {
        return false;
    }
    const core::UtcTime current = resolve_now(now);
    // The instant already resolved is passed on, so the clock is read once. A second, later
    // reading would put a first run's next time after current and make it look not yet due.
    const auto next = next_update_at(last_success, schedule, ScheduleTime(current));
    return next && current >= *next;
}

} // namespace kelvoro::configuration
