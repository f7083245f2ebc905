#pragma once
// Points in time and calendar dates, and their ISO 8601 texts.
// Every stored timestamp is UTC and written with the offset "+00:00"; naive texts read from
// outside are taken as UTC unless a caller asks otherwise (the market calendar reads naive
// moments as New York wall time: see market_calendar). "Now" comes from an injected UtcClock
// (app/core/clock.h).
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
// "2026-12-14T09:30:00-05:00": a wall time with its offset (Python isoformat() of an aware time).
std::string to_iso(LocalTime wall, std::chrono::minutes offset);
// Years outside 1 to 9999 never come out of the readers below; the writers still give a
// well-defined text for them (a sign and more digits) rather than undefined behaviour.

// One ISO 8601 date-time as read: the wall time and, when the text had one, its UTC offset.
struct ParsedDateTime {
    LocalTime wall;
    std::optional<std::chrono::minutes> offset; // "Z" is +00:00

    bool operator==(const ParsedDateTime&) const = default;
};

// Reads "YYYY-MM-DD", optionally followed by "T" or a blank and HH:MM[:SS[.fraction]] (one or
// more fraction digits, truncated to microseconds past six as Python does), then optionally "Z",
// "±HH:MM" or "±HHMM" (offsets below 24 hours). A date alone is midnight and takes no offset.
// nullopt for anything else, including out-of-range fields (year 0, hour 24, second 60, 30
// February). Every field has a fixed number of digits, so no text can overflow.
// Python's fromisoformat also takes forms that our writers and providers never send; they are
// refused here: basic forms ("20261214", "T1805"), an hour alone, a fraction after the minutes
// ("18:05.5"), "," before the fraction, a "." without digits, any separator other than "T" or a
// blank, a lower-case "z", offsets of hours alone ("+05"), with seconds ("+05:30:15") or with 60
// minutes or more ("+05:60").
std::optional<ParsedDateTime> parse_iso_datetime(std::string_view text);
// parse_iso_datetime, then to UTC; a text without offset is taken as UTC. nullopt also when the
// instant falls outside years 1 to 9999 ("0001-01-01T00:00:00+01:00"), as Python overflows there.
std::optional<UtcTime> parse_iso_utc(std::string_view text);
// parse_iso_datetime, then to UTC; nullopt when the text has no offset.
std::optional<UtcTime> parse_iso_aware(std::string_view text);
// Exactly "YYYY-MM-DD" with a valid calendar day.
std::optional<Date> parse_iso_date(std::string_view text);

// The instant of wall time `wall` at fixed offset `offset`.
UtcTime to_utc(LocalTime wall, std::chrono::minutes offset);
// The wall time of instant `t` at fixed offset `offset`.
LocalTime to_local(UtcTime t, std::chrono::minutes offset);
// The UTC calendar date of an instant.
Date utc_date(UtcTime t);
// Midnight UTC of a date.
UtcTime utc_midnight(Date d);

// Unix seconds to UtcTime; nullopt outside years 1 to 9999 (never overflows).
std::optional<UtcTime> from_unix_seconds(std::int64_t seconds);
// As Python's datetime.fromtimestamp(seconds, timezone.utc): the fraction is rounded to the
// nearest microsecond, ties to even. nullopt for NaN, infinities and anything outside years 1 to
// 9999 (no conversion of an out-of-range double to an integer ever happens).
std::optional<UtcTime> from_unix_seconds(double seconds);
// Whole seconds since 1970, rounded down (a moment before 1970 with a fraction goes to the
// earlier second).
std::int64_t to_unix_seconds(UtcTime t);

inline constexpr std::int64_t MIN_UNIX_SECONDS = -62135596800LL; // 0001-01-01T00:00:00Z
inline constexpr std::int64_t MAX_UNIX_SECONDS = 253402300799LL; // 9999-12-31T23:59:59Z
// The first and last representable instants (years 1 to 9999, as Python's datetime).
inline constexpr UtcTime MIN_UTC_TIME{Microseconds{MIN_UNIX_SECONDS * 1'000'000LL}};
inline constexpr UtcTime MAX_UTC_TIME{Microseconds{MAX_UNIX_SECONDS * 1'000'000LL + 999'999LL}};
// True for instants in years 1 to 9999.
bool is_representable(UtcTime t);

// Other integer types (int, unsigned, long long), which would otherwise be ambiguous between
// the two overloads above.
template <class I>
concept OtherInteger = std::integral<I> && !std::same_as<I, std::int64_t> && !std::same_as<I, bool>;

template <OtherInteger I> std::optional<UtcTime> from_unix_seconds(I seconds) {
    if (std::cmp_less(seconds, MIN_UNIX_SECONDS) || std::cmp_greater(seconds, MAX_UNIX_SECONDS))
        return std::nullopt;
    return from_unix_seconds(static_cast<std::int64_t>(seconds));
}

// A time zone's rules: the offset from UTC in force at each instant. Implementations are
// immutable and safe to share between threads. The New York zone (tz database with built-in
// fallback rules) lives in market_calendar; tests and UTC callers use FixedOffsetZone.
class TimeZone {
public:
    virtual ~TimeZone() = default;
    // "America/New_York", "UTC".
    virtual const std::string& name() const = 0;
    virtual std::chrono::minutes utc_offset(UtcTime t) const = 0;
    // "EST", "EDT", "UTC".
    virtual std::string abbreviation(UtcTime t) const = 0;
    // The offset that applies to a wall time. The default is Python zoneinfo's with fold=0: a
    // repeated wall time takes the earlier instant, a skipped one the offset before the change.
    // Zones with their own rule for such times override it.
    virtual std::chrono::minutes offset_for_local(LocalTime wall) const;
};

// Fixed offset, no daylight saving ("UTC" at +00:00 unless named otherwise).
class FixedOffsetZone final : public TimeZone {
public:
    explicit FixedOffsetZone(std::chrono::minutes offset = std::chrono::minutes{0}, std::string name = "UTC",
                             std::string abbreviation = "UTC");
    const std::string& name() const override { return _name; }
    std::chrono::minutes utc_offset(UtcTime) const override { return _offset; }
    std::string abbreviation(UtcTime) const override { return _abbreviation; }
    std::chrono::minutes offset_for_local(LocalTime) const override { return _offset; }

private:
    std::chrono::minutes _offset;
    std::string _name;
    std::string _abbreviation;
};

const TimeZone& utc_zone();

// One instant seen in a zone.
struct ZonedTime {
    LocalTime wall;
    std::chrono::minutes offset{0};
    std::string abbreviation;

    bool operator==(const ZonedTime&) const = default;
};

ZonedTime to_zoned(const TimeZone& zone, UtcTime t);
LocalTime to_local(const TimeZone& zone, UtcTime t);
// The instant of a wall time in `zone`, by zone.offset_for_local(wall).
UtcTime to_utc(const TimeZone& zone, LocalTime wall);
// "2026-12-14T09:30:00-05:00".
std::string to_iso(const ZonedTime& t);

} // namespace kelvoro::core
