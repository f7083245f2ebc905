/*
 * Judges a moment against the trading day it falls in and finds the next open or close. The
 * market_session_status overloads reduce their input to a New York ZonedTime through from_utc or
 * at_wall, and status_of decides from there. It asks _is_session_day, which rebuilds the holiday
 * list of that year on each call, and is_early_close_day for the closing hour. Holiday rules work
 * on plain dates; the zone comes in only to attach an offset to a wall time. Nothing is cached
 * between calls.
 */
#include "app/market_calendar/market_calendar.h"

#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kelvoro::market_calendar {

namespace {

using std::chrono::days;
using std::chrono::local_days;
using std::chrono::month;
using std::chrono::weekday;
using std::chrono::year;

// Indexed by weekday::c_encoding(), where Sunday is 0, so the order must stay Sunday first.
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> MONTH_NAMES{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The n is 1-based. A fifth weekday that the month lacks would roll into the next month, so
// callers here pass 1 to 4.
core::Date nth_weekday(int y, unsigned m, weekday wd, unsigned n) {
    return core::Date{std::chrono::sys_days{year{y} / month{m} / wd[n]}};
}

core::Date last_weekday(int y, unsigned m, weekday wd) {
    return core::Date{std::chrono::sys_days{year{y} / month{m} / wd[std::chrono::last]}};
}

weekday weekday_of(core::Date d) {
    return weekday{std::chrono::sys_days{d}};
}

// Going through sys_days makes the count cross month and year ends: December 31 plus 1 is January
// 1.
core::Date add_days(core::Date d, int n) {
    return core::Date{std::chrono::sys_days{d} + days{n}};
}

// Saturday moves to the Friday before, Sunday to the Monday after.
core::Date observed(core::Date d) {
    const weekday wd = weekday_of(d);
    if (wd == std::chrono::Saturday) {
        return add_days(d, -1);
    }
    if (wd == std::chrono::Sunday) {
        return add_days(d, 1);
    }
    return d;
}

core::Date make_date(int y, unsigned m, unsigned d) {
    return core::Date{year{y}, month{m}, std::chrono::day{d}};
}

// The fourth Thursday is not always the last: November 2023 had five, and the holiday was the
// 23rd, not the 30th.
core::Date thanksgiving(int y) {
    return nth_weekday(y, 11, std::chrono::Thursday, 4);
}

bool is_weekday(core::Date d) {
    const weekday wd = weekday_of(d);
    return wd != std::chrono::Saturday && wd != std::chrono::Sunday;
}

std::string two_digits(unsigned value) {
    std::string out(2, '0');
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out;
}

// The offset of the opening comes from its own date, not from the checked moment. Asked on Friday
// March 8, 2024 (EST) after the close, it reports Monday March 11 in EDT.
MarketSessionStatus closed_until(core::ZonedTime checked, core::LocalTime open, const NewYorkZone& zone) {
    return {
        .is_open = false,
        .label = "Market: CLOSED - Opens " + et_time_text(open),
        .checked_at_et = std::move(checked),
        .next_transition_et = zone.at_wall(open),
    };
}

// Session arithmetic in New York wall time: open and close are wall times of the moment's own
// date, so a change of offset during that day cannot shift them.
MarketSessionStatus status_of(core::ZonedTime checked, const NewYorkZone& zone) {
    const local_days day = std::chrono::floor<days>(checked.wall);
    const core::Date date{day};
    if (_is_session_day(date)) {
        const core::LocalTime open = core::LocalTime{day} + REGULAR_OPEN;
        const core::LocalTime close =
            core::LocalTime{day} + (is_early_close_day(date) ? EARLY_CLOSE : REGULAR_CLOSE);
        // The session is half-open: 09:30:00 counts as open, 16:00:00 already as closed.
        if (open <= checked.wall && checked.wall < close) {
            return {
                .is_open = true,
                .label = "Market: OPEN - Closes " + et_time_text(close),
                .checked_at_et = std::move(checked),
                .next_transition_et = zone.at_wall(close),
            };
        }
        if (checked.wall < open) {
            return closed_until(std::move(checked), open, zone);
        }
    }
    // Reached after the close or on a day without a session. After the close on Thursday March 28,
    // 2024, the loop passes Good Friday and the weekend and stops at Monday April 1.
    core::Date next = add_days(date, 1);
    while (!_is_session_day(next)) {
        next = add_days(next, 1);
    }
    const core::LocalTime next_open = core::LocalTime{local_days{next}} + REGULAR_OPEN;
    return closed_until(std::move(checked), next_open, zone);
}

} // namespace

// Integer division and remainders only. For 2024: a = 10, h = 4, l = 5, m = 0, and 4 + 5 + 114 =
// 123 gives month 123 / 31 = 3 and day 123 % 31 + 1 = 31, so March 31.
core::Date easter_sunday(int y) {
    const int a = y % 19;
    const int b = y / 100;
    const int c = y % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    // With h at most 29 and k at most 3, the constant 32 keeps the sum from going negative, which
    // % would carry into the result.
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int month_number = (h + l - 7 * m + 114) / 31;
    const int day_number = (h + l - 7 * m + 114) % 31 + 1;
    return make_date(y, static_cast<unsigned>(month_number), static_cast<unsigned>(day_number));
}

// Each date stays inside year y, so _is_session_day needs only the list of the day's own year.
std::vector<core::Date> exchange_holidays(int y) {
    std::vector<core::Date> holidays;
    holidays.reserve(10);
    const core::Date new_year = make_date(y, 1, 1);
    const weekday new_year_weekday = weekday_of(new_year);
    // A Saturday New Year is not observed on the Friday before, which belongs to the old year.
    if (new_year_weekday == std::chrono::Sunday) {
        holidays.push_back(make_date(y, 1, 2));
    } else if (new_year_weekday != std::chrono::Saturday) {
        holidays.push_back(new_year);
    }
    holidays.push_back(nth_weekday(y, 1, std::chrono::Monday, 3));
    holidays.push_back(nth_weekday(y, 2, std::chrono::Monday, 3));
    // Good Friday, two days before Easter Sunday.
    holidays.push_back(add_days(easter_sunday(y), -2));
    holidays.push_back(last_weekday(y, 5, std::chrono::Monday));
    // June 19 counts from 2022 on; that year it fell on a Sunday, so the list holds June 20.
    if (y >= 2022) {
        holidays.push_back(observed(make_date(y, 6, 19)));
    }
    holidays.push_back(observed(make_date(y, 7, 4)));
    holidays.push_back(nth_weekday(y, 9, std::chrono::Monday, 1));
    holidays.push_back(thanksgiving(y));
    holidays.push_back(observed(make_date(y, 12, 25)));
    // _is_session_day searches this list with binary_search, which requires ascending order.
    std::sort(holidays.begin(), holidays.end());
    return holidays;
}

bool _is_session_day(core::Date day) {
    if (!is_weekday(day)) {
        return false;
    }
    const std::vector<core::Date> holidays = exchange_holidays(static_cast<int>(day.year()));
    return !std::binary_search(holidays.begin(), holidays.end(), day);
}

bool is_early_close_day(core::Date day) {
    const int y = static_cast<int>(day.year());
    const bool candidate =
        day == add_days(thanksgiving(y), 1) || day == make_date(y, 7, 3) || day == make_date(y, 12, 24);
    // The session test drops candidates that are holidays themselves: July 3, 2026 is a Friday on
    // which July 4 is observed, so it is closed all day.
    return candidate && _is_session_day(day);
}

std::vector<core::Date> early_close_days(int y) {
    std::vector<core::Date> days_found;
    // The candidates are written in calendar order, so the result needs no sort. Keep them the
    // same as in is_early_close_day.
    for (const core::Date candidate :
         {make_date(y, 7, 3), add_days(thanksgiving(y), 1), make_date(y, 12, 24)}) {
        if (_is_session_day(candidate)) {
            days_found.push_back(candidate);
        }
    }
    return days_found;
}

std::string et_time_text(core::LocalTime new_york_wall) {
    const local_days day = std::chrono::floor<days>(new_york_wall);
    // Carries the day count over unchanged; no zone conversion happens, so the printed date is the
    // New York date.
    const std::chrono::sys_days sys_day{day.time_since_epoch()};
    const core::Date date{sys_day};
    const std::chrono::hh_mm_ss time_of_day{std::chrono::floor<std::chrono::minutes>(new_york_wall - day)};
    const auto hour = static_cast<unsigned>(time_of_day.hours().count());
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const unsigned hour12 = hour % 12 == 0 ? 12 : hour % 12;

    // strftime's "%a %b %d, %I:%M %p ET" with fixed English names (the C locale may be the
    // user's), then every blank followed by "0" becomes a blank.
    std::string text;
    text += WEEKDAY_NAMES[weekday{sys_day}.c_encoding()];
    text += ' ';
    text += MONTH_NAMES[static_cast<unsigned>(date.month()) - 1];
    text += ' ';
    text += two_digits(static_cast<unsigned>(date.day()));
    text += ", ";
    text += two_digits(hour12);
    text += ':';
    text += two_digits(static_cast<unsigned>(time_of_day.minutes().count()));
    text += hour < 12 ? " AM" : " PM";
    text += " ET";
    // Minutes follow a colon, not a blank, so they keep their zero: "Fri Jan 05, 09:05 AM ET"
    // becomes "Fri Jan 5, 9:05 AM ET". The local variable does not hide the namespace, since
    // lookup before :: ignores variables.
    return text::replace_all(text, " 0", " ");
}

MarketSessionStatus market_session_status(core::UtcTime at, const NewYorkZone& zone) {
    return status_of(zone.from_utc(at), zone);
}

MarketSessionStatus market_session_status(core::LocalTime new_york_wall, const NewYorkZone& zone) {
    return status_of(zone.at_wall(new_york_wall), zone);
}

MarketSessionStatus market_session_status(const core::ParsedDateTime& at, const NewYorkZone& zone) {
    // On a July day 13:30 with offset zero is 09:30 in New York, while 13:30 without an offset
    // stays 13:30 there.
    if (at.offset) {
        return market_session_status(core::to_utc(at.wall, *at.offset), zone);
    }
    return market_session_status(at.wall, zone);
}

MarketSessionStatus market_session_status(const core::UtcClock& clock, const NewYorkZone& zone) {
    return market_session_status(clock.now(), zone);
}

} // namespace kelvoro::market_calendar
