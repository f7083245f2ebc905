/*
 * Pins when company updates fall due. Text is first turned into a schedule, the schedule gives a
 * fixed interval or none, and the next time is the last run plus that interval. A missing last run
 * means due at once, unless the schedule is off. Times may come with or without a zone, and the
 * current time is used when none is passed.
 */
#include "app/configuration/schedule.h"

#include "app/core/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kelvoro::configuration {
namespace {

using namespace std::chrono_literals;
using core::UtcTime;

// Joins a calendar day and an offset from midnight into one instant; without an offset it is
// midnight UTC.
UtcTime utc(std::chrono::year_month_day day, std::chrono::microseconds time_of_day = {}) {
    return UtcTime(std::chrono::sys_days(day)) + time_of_day;
}

constexpr auto NEW_YEAR_2024 = std::chrono::year{2024} / std::chrono::January / 1;

TEST(Schedule, TextsNameTheMembers) {
    const std::pair<std::string_view, CompanyUpdateSchedule> cases[] = {
        {"off", CompanyUpdateSchedule::off},         {" Weekly ", CompanyUpdateSchedule::weekly},
        {"MONTHLY", CompanyUpdateSchedule::monthly}, {"daily", CompanyUpdateSchedule::monthly},
        {"", CompanyUpdateSchedule::monthly},        {"week ly", CompanyUpdateSchedule::monthly},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string(text));
        // The fallback is monthly, so " Weekly " can give weekly only by being trimmed and
        // lower-cased. "daily", empty text and "week ly" name no schedule and take the fallback.
        EXPECT_EQ(normalize_schedule(text, CompanyUpdateSchedule::monthly), expected);
    }
    // A value that is already a schedule passes through unchanged, so off is not mistaken for
    // something missing.
    EXPECT_EQ(normalize_schedule(CompanyUpdateSchedule::off, CompanyUpdateSchedule::weekly),
              CompanyUpdateSchedule::off);
    for (auto member :
         {CompanyUpdateSchedule::off, CompanyUpdateSchedule::weekly, CompanyUpdateSchedule::monthly}) {
        EXPECT_EQ(schedule_from_text(to_text(member)), member);
    }
    // This function is strict, unlike normalize_schedule: it takes the exact text and has no
    // fallback.
    EXPECT_EQ(schedule_from_text("Weekly"), std::nullopt);
}

TEST(Schedule, IntervalsAreFixedLengths) {
    EXPECT_EQ(schedule_interval(CompanyUpdateSchedule::weekly), std::chrono::days(7));
    EXPECT_EQ(schedule_interval(CompanyUpdateSchedule::monthly), std::chrono::days(30));
    // Off has no interval at all; a zero length would instead mean being due all the time.
    EXPECT_EQ(schedule_interval(CompanyUpdateSchedule::off), std::nullopt);
}

TEST(Schedule, WeeklyIsDueFromSevenDaysLaterThatInstantIncluded) {
    const UtcTime last = utc(NEW_YEAR_2024);
    const UtcTime due = utc(std::chrono::year{2024} / std::chrono::January / 8);
    EXPECT_EQ(next_update_at(last, CompanyUpdateSchedule::weekly, last), due);
    // One microsecond before the boundary is still too early, while the boundary itself counts as
    // due.
    EXPECT_FALSE(is_update_due(last, CompanyUpdateSchedule::weekly, due - 1us));
    EXPECT_TRUE(is_update_due(last, CompanyUpdateSchedule::weekly, due));
    EXPECT_TRUE(is_update_due(last, CompanyUpdateSchedule::weekly, due + 1us));
}

TEST(Schedule, MonthlyIsThirtyDaysNotACalendarMonth) {
    const UtcTime last = utc(std::chrono::year{2024} / std::chrono::January / 31, 10h);
    // 2024 is a leap year: 29 days after 31 January is 29 February, so 30 days is 1 March. The
    // hour is carried along unchanged.
    const UtcTime expected = utc(std::chrono::year{2024} / std::chrono::March / 1, 10h);
    EXPECT_EQ(next_update_at(last, CompanyUpdateSchedule::monthly, last), expected);
    EXPECT_FALSE(
        is_update_due(last, CompanyUpdateSchedule::monthly, utc(std::chrono::year{2024} / 2 / 29, 10h)));
    EXPECT_TRUE(is_update_due(last, CompanyUpdateSchedule::monthly, expected));
}

TEST(Schedule, OffIsNeverDueAndHasNoNextTime) {
    const UtcTime now = utc(NEW_YEAR_2024);
    // Off is decided before the missing last run is looked at, otherwise this would return now.
    EXPECT_EQ(next_update_at(std::nullopt, CompanyUpdateSchedule::off, now), std::nullopt);
    EXPECT_EQ(next_update_at(utc(std::chrono::year{2000} / 1 / 1), CompanyUpdateSchedule::off, now),
              std::nullopt);
    EXPECT_FALSE(is_update_due(std::nullopt, CompanyUpdateSchedule::off, now));
    EXPECT_FALSE(is_update_due(utc(std::chrono::year{2000} / 1 / 1), CompanyUpdateSchedule::off, now));
}

TEST(Schedule, NeverRunIsDueAtOnce) {
    const UtcTime now = utc(NEW_YEAR_2024, 5h);
    // With no last run the result is now itself, not now plus seven days.
    EXPECT_EQ(next_update_at(std::nullopt, CompanyUpdateSchedule::weekly, now), now);
    EXPECT_TRUE(is_update_due(std::nullopt, CompanyUpdateSchedule::monthly, now));
}

TEST(Schedule, ATimeWithoutZoneCountsAsUtc) {
    // The same clock reading as midnight UTC on 1 January, but typed as a time without a zone.
    const core::LocalTime naive_last{std::chrono::local_days(NEW_YEAR_2024).time_since_epoch()};
    const UtcTime due = utc(std::chrono::year{2024} / 1 / 8);
    EXPECT_EQ(next_update_at(naive_last, CompanyUpdateSchedule::weekly, due), due);
    EXPECT_TRUE(is_update_due(naive_last, CompanyUpdateSchedule::weekly, due));
    const core::LocalTime naive_now{
        std::chrono::local_days(std::chrono::year{2024} / 1 / 8).time_since_epoch()};
    EXPECT_TRUE(is_update_due(utc(NEW_YEAR_2024), CompanyUpdateSchedule::weekly, naive_now));
    // The boundary is equally sharp when both times lack a zone.
    EXPECT_FALSE(is_update_due(naive_last, CompanyUpdateSchedule::weekly, naive_now - 1us));
    // The zoneless now comes back as a UTC instant with the same reading.
    EXPECT_EQ(next_update_at(std::nullopt, CompanyUpdateSchedule::weekly, naive_now), due);
}

TEST(Schedule, WithoutNowTheCurrentTimeIsUsed) {
    // The clock cannot be fixed here, so two readings enclose the call and the result must lie
    // between them.
    const UtcTime before = core::system_utc_clock().now();
    const auto next = next_update_at(std::nullopt, CompanyUpdateSchedule::weekly);
    const UtcTime after = core::system_utc_clock().now();
    // Stops the test before an empty result would be dereferenced below.
    ASSERT_TRUE(next.has_value());
    EXPECT_LE(before, *next);
    EXPECT_LE(*next, after);
    EXPECT_TRUE(is_update_due(utc(NEW_YEAR_2024), CompanyUpdateSchedule::weekly));
    // A last run lying a day ahead puts the next one eight days away, so nothing is due.
    EXPECT_FALSE(is_update_due(after + std::chrono::hours(24), CompanyUpdateSchedule::weekly));
}

} // namespace
} // namespace kelvoro::configuration
