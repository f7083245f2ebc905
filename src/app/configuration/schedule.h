#pragma once
// How often company data and logos are refreshed, and when the next run is due.
#include "app/core/time.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace kelvoro::configuration {

enum class CompanyUpdateSchedule { off, weekly, monthly };

// "off", "weekly", "monthly".
std::string_view to_text(CompanyUpdateSchedule schedule);
// Exact member text only.
std::optional<CompanyUpdateSchedule> schedule_from_text(std::string_view text);

// A member passes unchanged.
CompanyUpdateSchedule normalize_schedule(CompanyUpdateSchedule value, CompanyUpdateSchedule default_value);
// The text trimmed and lower-cased names the member; anything else gives `default_value`.
CompanyUpdateSchedule normalize_schedule(std::string_view value, CompanyUpdateSchedule default_value);

// "weekly" 7 days, "monthly" a fixed 30 days (not a calendar month), "off" none.
std::optional<std::chrono::days> schedule_interval(CompanyUpdateSchedule schedule);

// A moment given to the schedule rules. A time without zone (LocalTime) is taken as UTC.
struct ScheduleTime {
    ScheduleTime(core::UtcTime aware) : utc(aware) {}
    ScheduleTime(core::LocalTime naive) : utc(core::UtcTime(naive.time_since_epoch())) {}
    core::UtcTime utc;
};

// "off": none. Never run: `now` (the current UTC time when not given), so it is due at once.
// Otherwise the last success plus the interval.
std::optional<core::UtcTime> next_update_at(std::optional<ScheduleTime> last_success,
                                            CompanyUpdateSchedule schedule,
                                            std::optional<ScheduleTime> now = std::nullopt);

// False for "off"; otherwise whether `now` is at or after next_update_at.
bool is_update_due(std::optional<ScheduleTime> last_success, CompanyUpdateSchedule schedule,
                   std::optional<ScheduleTime> now = std::nullopt);

} // namespace kelvoro::configuration
