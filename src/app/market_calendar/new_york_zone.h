#pragma once
// The New York time zone in which the program judges market hours and shows "ET" times.
//
// new_york_zone() is the zone database's "America/New_York" when the system has it, else
// AmericaNewYorkFallback (fixed US Eastern rules in force since 2007). It is chosen once, on
// first use, and is immutable afterwards: every member may be called from any thread. Both are
// core::TimeZone, so core::to_zoned, core::to_utc and core::to_iso(ZonedTime) apply.
#include "app/core/time.h"

#include <memory>
#include <string>
#include <string_view>

namespace kelvoro::market_calendar {

inline constexpr std::string_view NEW_YORK_ZONE_KEY = "America/New_York";

class NewYorkZone : public core::TimeZone {
public:
    // "America/New_York" for both implementations.
    const std::string& name() const override;
    // True when the system zone database answers.
    virtual bool uses_zone_database() const = 0;

    // The New York wall time of an instant, with the offset chosen for it (in the repeated hour
    // of November the offset tells the two 01:30s apart).
    virtual core::ZonedTime from_utc(core::UtcTime instant) const;
    // A wall time given without offset, with the offset and abbreviation the zone gives it.
    virtual core::ZonedTime at_wall(core::LocalTime wall) const;
};

// The fixed US Eastern rules, used only when the zone database lacks America/New_York.
// Daylight time runs from 02:00 on the second Sunday of March to 02:00 on the first Sunday of
// November, New York wall time.
// - Wall time without offset: daylight (UTC-4, "EDT") when start <= wall < end of its year, else
//   UTC-5 ("EST"); wall times in the skipped March hour and the repeated November hour count as
//   daylight time.
// - From UTC: daylight when the standard wall time (UTC-5) lies in [start, end - 1h) of its year,
//   which is when the zone database switches too (07:00 UTC in March, 06:00 UTC in November).
class AmericaNewYorkFallback final : public NewYorkZone {
public:
    bool uses_zone_database() const override { return false; }
    std::chrono::minutes utc_offset(core::UtcTime t) const override;
    std::string abbreviation(core::UtcTime t) const override;
    std::chrono::minutes offset_for_local(core::LocalTime wall) const override;
    core::ZonedTime from_utc(core::UtcTime instant) const override;
    core::ZonedTime at_wall(core::LocalTime wall) const override;
};

// America/New_York from the system zone database (date/tz.h), or nullptr when the database or
// the zone is missing. Wall times resolve as Python's zoneinfo with fold=0: a repeated wall time
// takes the earlier (daylight) offset, a skipped one the offset before the change.
std::unique_ptr<NewYorkZone> make_zone_database_new_york();

// The program's New York zone, chosen on the first call (reading the system zone database's
// index of every zone: milliseconds of file system calls, so never bound at load time). Safe
// from static initialisers and any thread; a call during the first one waits for it.
const NewYorkZone& new_york_zone();

} // namespace kelvoro::market_calendar
