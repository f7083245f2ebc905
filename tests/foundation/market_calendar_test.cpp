/*
 * Checks the exchange calendar: whether the market is open at a moment, the next open or close,
 * the label built from it, and the holidays, early closes and New York offsets behind them.
 * Offsets come from two sources, the system zone database and a rule-based fallback, and the
 * parameterized tests run the same expectations against both. Small helpers build the expected
 * values from plain numbers and keep New York wall time and UTC instants apart as separate types.
 * Fixed tables cover the edge cases, and the last test sweeps eleven years to compare the two
 * zones with each other.
 */
#include "app/market_calendar/market_calendar.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::market_calendar {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

core::Date date(int y, unsigned m, unsigned d) {
    return core::Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The type carries no zone, and that matters to the overloads under test: a LocalTime passed to
// market_session_status is read as New York time, a UtcTime as an instant.
core::LocalTime wall(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    return core::LocalTime{std::chrono::local_days{date(y, m, d)}} + hours{hh} + minutes{mm} + seconds{ss};
}

core::UtcTime utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    return core::UtcTime{std::chrono::sys_days{date(y, m, d)}} + hours{hh} + minutes{mm} + seconds{ss};
}

// Takes the offset away from the wall time: 9:30 at -300 minutes becomes 14:30 UTC.
core::UtcTime utc_of(const core::ZonedTime& t) {
    return core::to_utc(t.wall, t.offset);
}

// Built at the first call and owned by the static until the program ends, so the raw pointer stays
// valid for each test. It is null when the system has no such zone, and callers must check for
// that before using it.
const NewYorkZone* zone_database() {
    static const std::unique_ptr<NewYorkZone> zone = make_zone_database_new_york();
    return zone.get();
}

const AmericaNewYorkFallback FALLBACK;

// Every behaviour of the calendar must hold with either zone.
class WithEachZone : public ::testing::TestWithParam<bool> {
protected:
    // A skip in SetUp keeps the test body from running, which is what lets zone() dereference the
    // database pointer without a check of its own.
    void SetUp() override {
        if (GetParam() && zone_database() == nullptr) {
            GTEST_SKIP() << "the system zone database has no America/New_York";
        }
    }
    const NewYorkZone& zone() const { return GetParam() ? *zone_database() : FALLBACK; }
};

// The parameter true selects the zone database, false the fallback. gtest wants these name
// suffixes unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Zones, WithEachZone, ::testing::Values(true, false), [](const auto& param_info) {
    return param_info.param ? "ZoneDatabase" : "Fallback";
});

// One row serves two calls, first as bare wall time and then converted to an instant. A time in
// the skipped March hour would not fit here, because no instant reads back as that wall time.
struct LabelCase {
    core::LocalTime at; // New York wall time
    bool is_open;
    const char* label;
};

// The session includes its first second and excludes its closing one: 9:30:00 is open, 16:00:00 is
// closed. The label names the next change, so a closed market looks ahead past weekends and
// holidays: from Dec 24 at 13:00 it passes over Friday the 25th and the weekend to Mon Dec 28.
TEST_P(WithEachZone, StatusTextsBeforeDuringAndAfterTheSession) {
    const NewYorkZone& z = zone();
    const LabelCase cases[] = {
        {wall(2026, 12, 14, 9, 29, 59), false, "Market: CLOSED - Opens Mon Dec 14, 9:30 AM ET"},
        {wall(2026, 12, 14, 9, 30, 0), true, "Market: OPEN - Closes Mon Dec 14, 4:00 PM ET"},
        {wall(2026, 12, 14, 15, 59, 59), true, "Market: OPEN - Closes Mon Dec 14, 4:00 PM ET"},
        {wall(2026, 12, 14, 16, 0, 0), false, "Market: CLOSED - Opens Tue Dec 15, 9:30 AM ET"},
        {wall(2026, 12, 14, 0, 0, 0), false, "Market: CLOSED - Opens Mon Dec 14, 9:30 AM ET"},
        // Early close, then the Christmas holiday and the weekend.
        {wall(2026, 12, 24, 12, 59), true, "Market: OPEN - Closes Thu Dec 24, 1:00 PM ET"},
        {wall(2026, 12, 24, 13, 0), false, "Market: CLOSED - Opens Mon Dec 28, 9:30 AM ET"},
        // New Year's Day on the Friday after.
        {wall(2026, 12, 31, 16, 30), false, "Market: CLOSED - Opens Mon Jan 4, 9:30 AM ET"},
        {wall(2027, 1, 2, 11, 0), false, "Market: CLOSED - Opens Mon Jan 4, 9:30 AM ET"},
        // Good Friday and the day after Thanksgiving.
        {wall(2026, 4, 2, 17, 0), false, "Market: CLOSED - Opens Mon Apr 6, 9:30 AM ET"},
        {wall(2026, 11, 27, 10, 0), true, "Market: OPEN - Closes Fri Nov 27, 1:00 PM ET"},
        {wall(2026, 11, 25, 18, 0), false, "Market: CLOSED - Opens Fri Nov 27, 9:30 AM ET"},
        // A Saturday New Year is no holiday: the last day of 2021 is a full session.
        {wall(2021, 12, 31, 10, 0), true, "Market: OPEN - Closes Fri Dec 31, 4:00 PM ET"},
        // July 4 on a Saturday: Friday July 3 is the holiday, not an early close.
        {wall(2026, 7, 2, 12, 0), true, "Market: OPEN - Closes Thu Jul 2, 4:00 PM ET"},
        {wall(2026, 7, 2, 16, 0), false, "Market: CLOSED - Opens Mon Jul 6, 9:30 AM ET"},
        // Days of the clock change.
        {wall(2026, 3, 6, 16, 0), false, "Market: CLOSED - Opens Mon Mar 9, 9:30 AM ET"},
        {wall(2026, 3, 8, 3, 30), false, "Market: CLOSED - Opens Mon Mar 9, 9:30 AM ET"},
        {wall(2026, 11, 1, 1, 30), false, "Market: CLOSED - Opens Mon Nov 2, 9:30 AM ET"},
        {wall(2026, 11, 2, 9, 30), true, "Market: OPEN - Closes Mon Nov 2, 4:00 PM ET"},
        // Twelve o'clock and leading zeros.
        {wall(2027, 1, 5, 9, 0), false, "Market: CLOSED - Opens Tue Jan 5, 9:30 AM ET"},
    };
    for (const auto& c : cases) {
        // The rows share the same expectations, so the trace tells which wall time failed.
        SCOPED_TRACE(core::to_iso(c.at));
        const MarketSessionStatus naive = market_session_status(c.at, z);
        EXPECT_EQ(naive.is_open, c.is_open);
        EXPECT_EQ(naive.label, c.label);
        EXPECT_EQ(naive.checked_at_et.wall, c.at);
        // The same moment as an instant gives the same answer.
        const MarketSessionStatus aware = market_session_status(core::to_utc(z, c.at), z);
        EXPECT_EQ(aware.is_open, c.is_open);
        EXPECT_EQ(aware.label, c.label);
    }
}

TEST_P(WithEachZone, TransitionsCarryTheirNewYorkOffset) {
    const NewYorkZone& z = zone();
    // 14:29:59 UTC less 300 minutes is 9:29:59, one second before the open.
    const MarketSessionStatus winter = market_session_status(utc(2026, 12, 14, 14, 29, 59), z);
    // The outer parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(winter.checked_at_et, (core::ZonedTime{wall(2026, 12, 14, 9, 29, 59), minutes{-300}, "EST"}));
    EXPECT_EQ(winter.next_transition_et, (core::ZonedTime{wall(2026, 12, 14, 9, 30), minutes{-300}, "EST"}));
    EXPECT_EQ(utc_of(winter.next_transition_et), utc(2026, 12, 14, 14, 30));

    // Closed over the March change: the next open is already in daylight time.
    const MarketSessionStatus spring = market_session_status(utc(2026, 3, 7, 12, 0), z);
    // Saturday 12:00 UTC is 7:00 EST, while Monday's open is in EDT. The transition needs the
    // offset of its own day: 9:30 at -240 is 13:30 UTC, whereas the offset of the checked moment
    // would give 14:30.
    EXPECT_EQ(spring.checked_at_et.offset, minutes{-300});
    EXPECT_EQ(spring.next_transition_et, (core::ZonedTime{wall(2026, 3, 9, 9, 30), minutes{-240}, "EDT"}));
    EXPECT_EQ(utc_of(spring.next_transition_et), utc(2026, 3, 9, 13, 30));

    // 19:59:59 UTC is 15:59:59 in daylight time, the last open second. With the winter offset the
    // market would also be open, so the transition at 20:00 UTC is the check that tells them
    // apart.
    const MarketSessionStatus summer = market_session_status(utc(2026, 7, 1, 19, 59, 59), z);
    EXPECT_TRUE(summer.is_open);
    EXPECT_EQ(utc_of(summer.next_transition_et), utc(2026, 7, 1, 20, 0));
}

TEST(MarketSessionStatus, AMomentWithoutZoneIsNewYorkWallTime) {
    // An empty offset marks text that named no zone. Both this form and a plain LocalTime are
    // taken as New York time.
    const core::ParsedDateTime naive{wall(2026, 12, 14, 10, 0), std::nullopt};
    EXPECT_TRUE(market_session_status(naive).is_open);
    EXPECT_TRUE(market_session_status(wall(2026, 12, 14, 10, 0)).is_open);

    // The same digits as UTC are 05:00 in New York: closed.
    const core::ParsedDateTime as_utc{wall(2026, 12, 14, 10, 0), minutes{0}};
    const MarketSessionStatus closed = market_session_status(as_utc);
    EXPECT_FALSE(closed.is_open);
    EXPECT_EQ(closed.label, "Market: CLOSED - Opens Mon Dec 14, 9:30 AM ET");
    EXPECT_EQ(closed.checked_at_et.wall, wall(2026, 12, 14, 5, 0));

    // Read as New York digits, 16:00 would be the moment of the close and so closed. An open
    // result shows that the +60 offset was applied.
    const core::ParsedDateTime other_offset{wall(2026, 12, 14, 16, 0), minutes{60}}; // 15:00Z, 10:00 ET
    EXPECT_TRUE(market_session_status(other_offset).is_open);
}

TEST(MarketSessionStatus, NowComesFromTheClock) {
    // A stopped clock keeps the expected label constant, whatever day the test runs on.
    struct FixedClock final : core::UtcClock {
        core::UtcTime now() const override { return utc(2025, 12, 15, 15, 0); } // a Monday, 10:00 ET
    } clock;
    const MarketSessionStatus status = market_session_status(clock, FALLBACK);
    EXPECT_TRUE(status.is_open);
    EXPECT_EQ(status.label, "Market: OPEN - Closes Mon Dec 15, 4:00 PM ET");
}

// A holiday on a Saturday moves to Friday and one on a Sunday to Monday, except that a Saturday
// New Year is dropped. Days with an early close still count as sessions, as Nov 27 and Dec 24,
// 2026 show.
TEST(ExchangeCalendar, KnownSessionDaysAndHolidays) {
    const std::pair<core::Date, bool> cases[] = {
        {date(2021, 12, 24), false},                             // Christmas on a Saturday: observed Friday
        {date(2021, 12, 31), true},                              // New Year 2022 on a Saturday: not observed
        {date(2022, 1, 3), true},    {date(2022, 1, 17), false}, // third Monday of January
        {date(2022, 6, 20), false},                              // Juneteenth observed on Monday
        {date(2021, 6, 18), true},                               // no Juneteenth before 2022
        {date(2021, 6, 21), true},   {date(2023, 1, 2), false},  // New Year on a Sunday: Monday
        {date(2023, 6, 19), false},  {date(2026, 1, 1), false},
        {date(2026, 1, 19), false},  {date(2026, 2, 16), false},
        {date(2026, 4, 3), false}, // Good Friday
        {date(2026, 4, 6), true},  // Easter Monday is a session
        {date(2026, 5, 25), false},  {date(2026, 6, 19), false},
        {date(2026, 7, 3), false}, // July 4 on a Saturday
        {date(2026, 9, 7), false},   {date(2026, 11, 26), false},
        {date(2026, 11, 27), true},  {date(2026, 12, 24), true},
        {date(2026, 12, 25), false}, {date(2026, 12, 26), false}, // Saturday
        {date(2026, 12, 27), false},                              // Sunday
        {date(2027, 6, 18), false},                               // Juneteenth on a Saturday: Friday
        {date(2027, 12, 24), false},                              // Christmas on a Saturday
        {date(2028, 12, 25), false},                              // Monday
        {date(2028, 1, 17), false},  {date(2026, 3, 9), true},
        {date(2026, 11, 2), true},
    };
    for (const auto& [day, session] : cases) {
        SCOPED_TRACE(core::to_iso(day));
        EXPECT_EQ(_is_session_day(day), session);
    }
}

// Vectors compare element by element, so the lists must come in date order and without duplicates.
TEST(ExchangeCalendar, HolidayAndEarlyCloseListsOfWholeYears) {
    EXPECT_EQ(
        exchange_holidays(2026),
        (std::vector<core::Date>{date(2026, 1, 1), date(2026, 1, 19), date(2026, 2, 16), date(2026, 4, 3),
                                 date(2026, 5, 25), date(2026, 6, 19), date(2026, 7, 3), date(2026, 9, 7),
                                 date(2026, 11, 26), date(2026, 12, 25)}));
    // Just two in 2026: July 3 is itself the holiday, and the Thursday before it keeps its full
    // hours.
    EXPECT_EQ(early_close_days(2026), (std::vector<core::Date>{date(2026, 11, 27), date(2026, 12, 24)}));

    // New Year on a Saturday leaves 2022 without a January 1 holiday.
    EXPECT_EQ(exchange_holidays(2022),
              (std::vector<core::Date>{date(2022, 1, 17), date(2022, 2, 21), date(2022, 4, 15),
                                       date(2022, 5, 30), date(2022, 6, 20), date(2022, 7, 4),
                                       date(2022, 9, 5), date(2022, 11, 24), date(2022, 12, 26)}));
    // Nine days: Juneteenth is not yet among them, July 4 falls on a Sunday and moves to the 5th,
    // and the Saturday New Year of 2022 adds no Dec 31.
    EXPECT_EQ(exchange_holidays(2021),
              (std::vector<core::Date>{date(2021, 1, 1), date(2021, 1, 18), date(2021, 2, 15),
                                       date(2021, 4, 2), date(2021, 5, 31), date(2021, 7, 5),
                                       date(2021, 9, 6), date(2021, 11, 25), date(2021, 12, 24)}));
    // Dec 24, 2021 is the observed Christmas and July 3 a Saturday, which leaves the day after
    // Thanksgiving alone.
    EXPECT_EQ(early_close_days(2021), (std::vector<core::Date>{date(2021, 11, 26)}));
    EXPECT_EQ(early_close_days(2024),
              (std::vector<core::Date>{date(2024, 7, 3), date(2024, 11, 29), date(2024, 12, 24)}));
    EXPECT_EQ(exchange_holidays(2023).front(), date(2023, 1, 2));

    // The single-day question must agree with the lists above, and a day without a session is no
    // early close either.
    EXPECT_TRUE(is_early_close_day(date(2024, 7, 3)));
    EXPECT_FALSE(is_early_close_day(date(2026, 7, 3)));   // the observed holiday
    EXPECT_FALSE(is_early_close_day(date(2027, 12, 24))); // the observed Christmas
    EXPECT_FALSE(is_early_close_day(date(2022, 12, 24))); // a Saturday
}

// The years include both ends of the range Easter can take, March 22 (2285) and April 25 (2038).
// Good Friday lies two days earlier: April 5, 2026 goes with the April 3 holiday above.
TEST(ExchangeCalendar, EasterSunday) {
    const std::pair<int, core::Date> cases[] = {
        {2008, date(2008, 3, 23)}, {2011, date(2011, 4, 24)}, {2019, date(2019, 4, 21)},
        {2024, date(2024, 3, 31)}, {2025, date(2025, 4, 20)}, {2026, date(2026, 4, 5)},
        {2038, date(2038, 4, 25)}, {2285, date(2285, 3, 22)},
    };
    for (const auto& [year, easter] : cases) {
        SCOPED_TRACE(year);
        EXPECT_EQ(easter_sunday(year), easter);
    }
}

// Hour 0 and hour 12 both print as 12, with AM and PM to tell them apart. Minutes keep two digits,
// and seconds are cut off rather than rounded: 10:10:59 gives 10:10.
TEST(EtTimeText, TwelveHourClockWithoutLeadingZeros) {
    const std::pair<core::LocalTime, const char*> cases[] = {
        {wall(2026, 1, 5, 9, 30), "Mon Jan 5, 9:30 AM ET"},
        {wall(2026, 12, 24, 13, 0), "Thu Dec 24, 1:00 PM ET"},
        {wall(2026, 12, 14, 0, 5), "Mon Dec 14, 12:05 AM ET"},
        {wall(2026, 12, 14, 12, 0), "Mon Dec 14, 12:00 PM ET"},
        {wall(2026, 10, 10, 10, 10, 59), "Sat Oct 10, 10:10 AM ET"},
        {wall(2026, 2, 1, 23, 59), "Sun Feb 1, 11:59 PM ET"},
    };
    for (const auto& [at, text] : cases) {
        EXPECT_EQ(et_time_text(at), text);
    }
}

struct ConversionCase {
    core::UtcTime instant;
    core::ZonedTime expected;
};

// In 2026 the offset changes at 07:00 UTC on March 8 and at 06:00 UTC on November 1. In November
// 05:30 and 06:30 UTC both read 1:30 on the wall, and just the offset and abbreviation differ.
// Rows near midnight cross into the previous New York day, month or year.
TEST(NewYorkFallback, ConvertsUtcByTheEasternRules) {
    const ConversionCase cases[] = {
        {utc(2026, 3, 8, 6, 59, 59), {wall(2026, 3, 8, 1, 59, 59), minutes{-300}, "EST"}},
        // Mended: 06:00-06:59 UTC on the March change day is still standard time; 02:xx EDT
        // does not exist.
        {utc(2026, 3, 8, 6, 0), {wall(2026, 3, 8, 1, 0), minutes{-300}, "EST"}},
        {utc(2026, 3, 8, 6, 30), {wall(2026, 3, 8, 1, 30), minutes{-300}, "EST"}},
        {utc(2026, 3, 8, 7, 0), {wall(2026, 3, 8, 3, 0), minutes{-240}, "EDT"}},
        {utc(2026, 11, 1, 5, 30), {wall(2026, 11, 1, 1, 30), minutes{-240}, "EDT"}},
        {utc(2026, 11, 1, 5, 59, 59), {wall(2026, 11, 1, 1, 59, 59), minutes{-240}, "EDT"}},
        {utc(2026, 11, 1, 6, 0), {wall(2026, 11, 1, 1, 0), minutes{-300}, "EST"}},
        {utc(2026, 11, 1, 6, 30), {wall(2026, 11, 1, 1, 30), minutes{-300}, "EST"}},
        {utc(2026, 11, 1, 7, 0), {wall(2026, 11, 1, 2, 0), minutes{-300}, "EST"}},
        {utc(2026, 1, 1, 4, 59), {wall(2025, 12, 31, 23, 59), minutes{-300}, "EST"}},
        {utc(2026, 7, 1, 3, 0), {wall(2026, 6, 30, 23, 0), minutes{-240}, "EDT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(core::to_iso(c.instant));
        const core::ZonedTime got = FALLBACK.from_utc(c.instant);
        EXPECT_EQ(got, c.expected);
        // The way back must work even in the repeated hour, because the result carries its offset:
        // 1:30 at -300 is 06:30 UTC, not 05:30.
        EXPECT_EQ(utc_of(got), c.instant);
        // The same answer through the general zone interface.
        EXPECT_EQ(core::to_zoned(FALLBACK, c.instant), c.expected);
    }
}

// In the skipped hour the fallback differs from the zone database: it gives 2:30 on March 8 the
// offset -240, where the database test below expects -300. The sweep at the end starts from UTC
// instants, which never produce a skipped wall time, so it does not meet this difference.
TEST(NewYorkFallback, WallTimesInTheSkippedAndRepeatedHoursCountAsDaylight) {
    const std::pair<core::LocalTime, minutes> cases[] = {
        {wall(2026, 3, 8, 1, 59), minutes{-300}}, {wall(2026, 3, 8, 2, 0), minutes{-240}},
        {wall(2026, 3, 8, 2, 30), minutes{-240}}, {wall(2026, 11, 1, 1, 30), minutes{-240}},
        {wall(2026, 11, 1, 2, 0), minutes{-300}}, {wall(2026, 12, 14, 9, 30), minutes{-300}},
    };
    for (const auto& [at, offset] : cases) {
        SCOPED_TRACE(core::to_iso(at));
        EXPECT_EQ(FALLBACK.at_wall(at).offset, offset);
        EXPECT_EQ(FALLBACK.at_wall(at).abbreviation, offset == minutes{-240} ? "EDT" : "EST");
    }
}

TEST(NewYorkZoneDatabase, WallTimesResolveToTheEarlierOffset) {
    const NewYorkZone* z = zone_database();
    // The skip also returns from the test, so z is not null below.
    if (z == nullptr) {
        GTEST_SKIP() << "the system zone database has no America/New_York";
    }
    EXPECT_TRUE(z->uses_zone_database());
    EXPECT_EQ(z->name(), "America/New_York");
    // Skipped hour: the offset before the change; repeated hour: the first (daylight) one.
    EXPECT_EQ(z->at_wall(wall(2026, 3, 8, 2, 30)),
              (core::ZonedTime{wall(2026, 3, 8, 2, 30), minutes{-300}, "EST"}));
    EXPECT_EQ(z->at_wall(wall(2026, 11, 1, 1, 30)),
              (core::ZonedTime{wall(2026, 11, 1, 1, 30), minutes{-240}, "EDT"}));
    EXPECT_EQ(core::to_utc(*z, wall(2026, 12, 14, 9, 30)), utc(2026, 12, 14, 14, 30));
}

TEST(NewYorkZone, TheProgramZoneIsChosenOnce) {
    // From several threads at once, as the start-up's warm-up thread and the GUI thread may ask.
    std::array<const NewYorkZone*, 4> seen{};
    {
        // Each thread writes its own slot, so no lock is needed. The jthreads join when the vector
        // leaves this block, before the slots are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &new_york_zone(); });
    }
    // Equal addresses mean that each caller got the same object, not merely an equal one.
    for (const NewYorkZone* zone : seen)
        EXPECT_EQ(zone, &new_york_zone());
    EXPECT_EQ(new_york_zone().name(), "America/New_York");
    // The program zone uses the database exactly when one can be built here; the name above is the
    // same in both cases.
    EXPECT_EQ(new_york_zone().uses_zone_database(), zone_database() != nullptr);
}

// The fallback must agree with the zone database at every half hour of 2020-2030, both in the
// conversion and in every status text derived from it.
TEST(NewYorkFallback, AgreesWithTheZoneDatabaseEveryHalfHourOf2020To2030) {
    const NewYorkZone* z = zone_database();
    if (z == nullptr) {
        GTEST_SKIP() << "the system zone database has no America/New_York";
    }
    const core::UtcTime end = utc(2031, 1, 1, 0, 0);
    // The sweep makes nearly 193,000 steps, so it stops after five mismatches rather than flood
    // the log when a rule is broken.
    int mismatches = 0;
    // Half-hour steps land exactly on the clock changes, which fall on full UTC hours. The end is
    // exclusive.
    for (core::UtcTime t = utc(2020, 1, 1, 0, 0); t < end && mismatches < 5; t += minutes{30}) {
        const core::ZonedTime expected = z->from_utc(t);
        const core::ZonedTime got = FALLBACK.from_utc(t);
        if (got != expected) {
            ++mismatches;
            ADD_FAILURE() << core::to_iso(t) << ": fallback " << core::to_iso(got.wall) << " "
                          << got.abbreviation << ", zone database " << core::to_iso(expected.wall) << " "
                          << expected.abbreviation;
            // A wrong conversion would likely spoil the status as well, so the moment is counted
            // once.
            continue;
        }
        const MarketSessionStatus a = market_session_status(t, *z);
        const MarketSessionStatus b = market_session_status(t, FALLBACK);
        // The whole status is compared, while the message prints the labels alone; two equal
        // labels in a failure mean that another field differs.
        if (a != b) {
            ++mismatches;
            ADD_FAILURE() << core::to_iso(t) << ": " << a.label << " vs " << b.label;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace kelvoro::market_calendar
