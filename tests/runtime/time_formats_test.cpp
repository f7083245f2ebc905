/*
 * Checks the functions that write a time as clock, date, note and alert text. They accept a wall
 * time, printed as it stands, or a UTC instant, which is first moved to New York time or to a zone
 * the caller names. The tests cover the edges of the 12-hour clock, cut-off fractions, daylight
 * saving and a foreign process locale.
 */
#include "app/presentation/time_formats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

using namespace std::chrono_literals;

// The day count is relabelled as local time without any zone conversion, so the table's times
// reach the formatters exactly as written.
core::LocalTime wall(core::Date day, std::chrono::seconds time_of_day) {
    return core::LocalTime{std::chrono::local_days{std::chrono::sys_days{day}.time_since_epoch()}} +
           time_of_day;
}

// The note and alert texts differ in padding: "Mar 5" and "9:05 AM" in a note, "Mar 05" and "09:05
// AM" in an alert.
struct WallCase {
    core::Date day;
    std::chrono::seconds time;
    std::string clock_12h;
    std::string clock_24h;
    std::string date_time;
    std::string note;
    std::string alert;
};

// Banner times and the edges of the 12-hour clock: midnight is 12 AM, noon 12 PM.
TEST(TimeFormats, TableOfWallTimes) {
    const std::vector<WallCase> cases{
        {2026y / 3 / 5, 9h + 5min, "9:05 AM", "09:05:00", "2026-03-05 09:05:00", "Mar 5, 2026 · 9:05 AM",
         "Mar 05, 09:05 AM"},
        {2026y / 1 / 1, 5min, "12:05 AM", "00:05:00", "2026-01-01 00:05:00", "Jan 1, 2026 · 12:05 AM",
         "Jan 01, 12:05 AM"},
        {2026y / 7 / 15, 12h, "12:00 PM", "12:00:00", "2026-07-15 12:00:00", "Jul 15, 2026 · 12:00 PM",
         "Jul 15, 12:00 PM"},
        {2026y / 12 / 31, 23h + 30min, "11:30 PM", "23:30:00", "2026-12-31 23:30:00",
         "Dec 31, 2026 · 11:30 PM", "Dec 31, 11:30 PM"},
        {2026y / 12 / 14, 14h + 3min + 7s, "2:03 PM", "14:03:07", "2026-12-14 14:03:07",
         "Dec 14, 2026 · 2:03 PM", "Dec 14, 02:03 PM"},
        {2026y / 2 / 28, 11h + 59min + 59s, "11:59 AM", "11:59:59", "2026-02-28 11:59:59",
         "Feb 28, 2026 · 11:59 AM", "Feb 28, 11:59 AM"},
    };
    for (const WallCase& c : cases) {
        SCOPED_TRACE(c.clock_24h + " " + core::to_iso(c.day));
        const core::LocalTime at = wall(c.day, c.time);
        EXPECT_EQ(clock_12h_text(at), c.clock_12h);
        EXPECT_EQ(clock_24h_text(at), c.clock_24h);
        EXPECT_EQ(date_time_text(at), c.date_time);
        EXPECT_EQ(note_time_text(at), c.note);
        EXPECT_EQ(alert_time_text(at), c.alert);
    }
}

TEST(TimeFormats, FractionsOfASecondAreCutOff) {
    // One microsecond short of 9:06:00; rounding instead of cutting would change both texts.
    const core::LocalTime at = wall(2026y / 3 / 5, 9h + 5min + 59s) + 999999us;
    EXPECT_EQ(clock_24h_text(at), "09:05:59");
    EXPECT_EQ(clock_12h_text(at), "9:05 AM");
}

// Instants are shown in New York time: 14:05 UTC in March after the change is 10:05 EDT, in
// January 09:05 EST.
TEST(TimeFormats, InstantsAreShownInNewYorkTime) {
    // Daylight saving starts on 8 March 2026, so this is the first full day at four hours behind
    // UTC.
    const core::UtcTime summer = core::utc_midnight(core::Date{2026y / 3 / 9}) + 14h + 5min;
    const core::UtcTime winter = core::utc_midnight(core::Date{2026y / 1 / 9}) + 14h + 5min;
    EXPECT_EQ(clock_12h_text(summer), "10:05 AM");
    EXPECT_EQ(clock_12h_text(winter), "9:05 AM");
    EXPECT_EQ(clock_24h_text(winter), "09:05:00");
    EXPECT_EQ(date_time_text(winter), "2026-01-09 09:05:00");
    // Just after midnight UTC it is still the evening before in New York.
    const core::UtcTime past_midnight = core::utc_midnight(core::Date{2026y / 1 / 10}) + 4h + 30min;
    // 04:30 UTC minus five hours is 23:30 on the 9th, so the date must be taken after the
    // conversion.
    EXPECT_EQ(note_time_text(past_midnight), "Jan 9, 2026 · 11:30 PM");
    EXPECT_EQ(alert_time_text(past_midnight), "Jan 09, 11:30 PM");
    // A zone passed by the caller replaces New York.
    EXPECT_EQ(clock_24h_text(past_midnight, core::utc_zone()), "04:30:00");
}

// The month names stay English whatever locale the process runs in.
TEST(TimeFormats, IndependentOfTheProcessLocale) {
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        // A locale that is not installed is skipped, so the number of locales tested depends on
        // the machine.
        if (std::setlocale(LC_ALL, locale) == nullptr)
            continue;
        SCOPED_TRACE(locale);
        EXPECT_EQ(note_time_text(wall(2026y / 3 / 5, 9h + 7min)), "Mar 5, 2026 · 9:07 AM");
        EXPECT_EQ(alert_time_text(wall(2026y / 5 / 5, 21h + 31min)), "May 05, 09:31 PM");
    }
    // The locale belongs to the whole process, and later tests would otherwise run in the last one
    // set.
    std::setlocale(LC_ALL, before.c_str());
}

} // namespace
} // namespace kelvoro::presentation
