#pragma once
// Points in time and calendar dates, and their ISO 8601 texts.
// Every stored timestamp is UTC and written with the offset "+00:00"; naive texts read from
// outside are taken as UTC unless a caller asks otherwise (the market calendar reads naive
// moments as New York wall time: see market_calendar).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::core {

using Microseconds = std::chrono::microseconds;
// A UTC instant with microsecond resolution (Python's aware datetime).
using UtcTime = std::chrono::sys_time<Microseconds>;
// A wall-clock time without zone (Python's naive datetime).
using LocalTime = std::chrono::local_time<Microseconds>;
using Date = std::chrono::year_month_day;

// "2026-12-14T18:05:09.120000+00:00"; the fraction (always six digits) only when non-zero.
// Python datetime.isoformat() of an aware UTC datetime.
std::string to_iso(UtcTime t);
// As to_iso, with blank instead of "T" (Python str(datetime)).
std::string to_iso_blank(UtcTime t);
// "2026-12-14T18:05:09.120000" (no offset), for naive wall times.
std::string to_iso(LocalTime t);
// "2026-12-14".
std::string to_iso(Date d);

// One ISO 8601 date-time as read: the wall time and, when the text had one, its UTC offset.
struct ParsedDateTime {
    LocalTime wall;
    std::optional<std::chrono::minutes> offset; // "Z" is +00:00

    bool operator==(const ParsedDateTime&) const = default;
};

// Reads "YYYY-MM-DD", optionally followed by "T" or a blank and HH:MM[:SS[.fraction]] (1 to 9
// fraction digits, truncated to microseconds past six), then optionally "Z", "±HH:MM" or
// "±HHMM". A date alone is midnight. nullopt for anything else (including out-of-range fields).
std::optional<ParsedDateTime> parse_iso_datetime(std::string_view text);
// parse_iso_datetime, then to UTC; a text without offset is taken as UTC.
std::optional<UtcTime> parse_iso_utc(std::string_view text);
// parse_iso_datetime, then to UTC; nullopt when the text has no offset.
std::optional<UtcTime> parse_iso_aware(std::string_view text);
// Exactly "YYYY-MM-DD" with a valid calendar day.
std::optional<Date> parse_iso_date(std::string_view text);

// The instant of wall time `wall` at fixed offset `offset`.
UtcTime to_utc(LocalTime wall, std::chrono::minutes offset);
// The UTC calendar date of an instant.
Date utc_date(UtcTime t);
// Midnight UTC of a date.
UtcTime utc_midnight(Date d);

// Unix seconds to UtcTime; nullopt outside years 1 to 9999 (never overflows).
std::optional<UtcTime> from_unix_seconds(std::int64_t seconds);
std::optional<UtcTime> from_unix_seconds(double seconds);
std::int64_t to_unix_seconds(UtcTime t);

inline constexpr std::int64_t MIN_UNIX_SECONDS = -62135596800LL; // 0001-01-01T00:00:00Z
inline constexpr std::int64_t MAX_UNIX_SECONDS = 253402300799LL; // 9999-12-31T23:59:59Z

} // namespace kelvoro::core
