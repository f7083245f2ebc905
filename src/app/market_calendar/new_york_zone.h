#pragma once
// The New York time zone in which the program judges market hours and shows "ET" times.
//
// new_york_zone() is the zone database's "America/New_York" when the system has it, else
// AmericaNewYorkFallback (fixed US Eastern rules in force since 2007). It is chosen once, on
// first use, and is immutable afterwards: every member may be called from any thread.
#include "app/core/time.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace kelvoro::market_calendar {

inline constexpr std::string_view NEW_YORK_ZONE_KEY = "America/New_York";

// A wall-clock time in New York together with the UTC offset that applies to it.
struct ZonedTime {
    core::LocalTime wall{};
    std::chrono::minutes offset{0}; // wall minus UTC: -300 for EST, -240 for EDT
    std::string abbreviation{};     // "EST" or "EDT"

    core::UtcTime utc() const { return core::UtcTime{wall.time_since_epoch() - offset}; }

    bool operator==(const ZonedTime&) const = default;
};

class NewYorkZone {
public:
    virtual ~NewYorkZone() = default;

    // "America/New_York" for both implementations.
    std::string_view key() const { return NEW_YORK_ZONE_KEY; }
    // True when the system zone database answers.
    virtual bool uses_zone_database() const = 0;

    // The New York wall time of an instant, with the offset chosen for it (in the repeated hour
    // of November the offset tells the two 01:30s apart).
    virtual ZonedTime from_utc(core::UtcTime instant) const = 0;
    // A wall time given without offset, with the offset the zone assigns to it.
    virtual ZonedTime at_wall(core::LocalTime wall) const = 0;

    core::UtcTime to_utc(core::LocalTime wall) const { return at_wall(wall).utc(); }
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
    ZonedTime from_utc(core::UtcTime instant) const override;
    ZonedTime at_wall(core::LocalTime wall) const override;
};

// America/New_York from the system zone database (date/tz.h), or nullptr when the database or
// the zone is missing.
std::unique_ptr<NewYorkZone> make_zone_database_new_york();

// The program's New York zone, chosen once. Safe from static initialisers and any thread.
const NewYorkZone& new_york_zone();

// The same zone as new_york_zone(); from other static initialisers use the function instead,
// since this reference is bound during this library's own static initialisation.
extern const NewYorkZone& NEW_YORK;

} // namespace kelvoro::market_calendar
