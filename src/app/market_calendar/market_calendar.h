#pragma once
// Regular-session calendar of the primary US equities exchanges, computed from rules and
// without any network: 09:30 to 16:00 New York time, 13:00 on early-close days, exchange
// holidays. It knows nothing of pre-market or after-hours trading and lists no special closures.
//
// Holds no state; every function may run on any thread at once.
#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/market_calendar/new_york_zone.h"

#include <chrono>
#include <string>
#include <vector>

namespace kelvoro::market_calendar {

// Times of day in New York.
inline constexpr std::chrono::minutes REGULAR_OPEN{9 * 60 + 30};
inline constexpr std::chrono::minutes REGULAR_CLOSE{16 * 60};
inline constexpr std::chrono::minutes EARLY_CLOSE{13 * 60};

struct MarketSessionStatus {
    bool is_open{false};
    // "Market: OPEN - Closes <time>" or "Market: CLOSED - Opens <time>"; the state word and the
    // detail are separated by the first " - ".
    std::string label{};
    core::ZonedTime checked_at_et{};      // the moment judged
    core::ZonedTime next_transition_et{}; // the close of the running session, or the next open

    bool operator==(const MarketSessionStatus&) const = default;
};

// Status at an instant (converted to New York time).
MarketSessionStatus market_session_status(core::UtcTime at, const NewYorkZone& zone = new_york_zone());
// Status at a moment given without a time zone: read as New York wall-clock time, not UTC.
MarketSessionStatus market_session_status(core::LocalTime new_york_wall,
                                          const NewYorkZone& zone = new_york_zone());
// A parsed ISO moment: with an offset it is an instant; without one, New York wall time.
MarketSessionStatus market_session_status(const core::ParsedDateTime& at,
                                          const NewYorkZone& zone = new_york_zone());
// Status now.
MarketSessionStatus market_session_status(const core::UtcClock& clock = core::system_utc_clock(),
                                          const NewYorkZone& zone = new_york_zone());

// Monday to Friday and not an exchange holiday of its year.
bool _is_session_day(core::Date day);
// A session day that closes at 13:00: the day after the fourth Thursday of November, July 3
// and December 24, each only when it is a session day.
bool is_early_close_day(core::Date day);

// The exchange holidays of a year, ascending (weekdays only: observed dates).
std::vector<core::Date> exchange_holidays(int year);
// The early-close days of a year, ascending.
std::vector<core::Date> early_close_days(int year);
// Easter Sunday (Gregorian) by the anonymous Gregorian algorithm.
core::Date easter_sunday(int year);

// "Mon Jan 5, 9:30 AM ET": English abbreviations, no leading zero on the day or the hour.
std::string et_time_text(core::LocalTime new_york_wall);

} // namespace kelvoro::market_calendar
