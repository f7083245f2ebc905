#include "app/market_calendar/new_york_zone.h"

#include <date/tz.h>

#include <exception>

namespace kelvoro::market_calendar {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::local_days;
using std::chrono::minutes;

constexpr minutes EST_OFFSET{-5 * 60};
constexpr minutes EDT_OFFSET{-4 * 60};

struct DaylightRange {
    core::LocalTime start;
    core::LocalTime end;
};

// 02:00 on the second Sunday of March to 02:00 on the first Sunday of November, wall time.
DaylightRange daylight_range(std::chrono::year year) {
    using std::chrono::Sunday;
    const local_days second_sunday_march{year / std::chrono::March / Sunday[2]};
    const local_days first_sunday_november{year / std::chrono::November / Sunday[1]};
    return {core::LocalTime{second_sunday_march} + hours{2},
            core::LocalTime{first_sunday_november} + hours{2}};
}

std::chrono::year year_of(core::LocalTime wall) {
    return std::chrono::year_month_day{std::chrono::floor<days>(wall)}.year();
}

ZonedTime standard(core::LocalTime wall) {
    return {wall, EST_OFFSET, "EST"};
}
ZonedTime daylight(core::LocalTime wall) {
    return {wall, EDT_OFFSET, "EDT"};
}

class ZoneDatabaseNewYork final : public NewYorkZone {
public:
    explicit ZoneDatabaseNewYork(const date::time_zone* zone) : _zone(zone) {}

    bool uses_zone_database() const override { return true; }

    ZonedTime from_utc(core::UtcTime instant) const override {
        const auto info = _zone->get_info(std::chrono::floor<std::chrono::seconds>(instant));
        const auto offset = std::chrono::duration_cast<minutes>(info.offset);
        return {core::LocalTime{instant.time_since_epoch() + offset}, offset, info.abbrev};
    }

    ZonedTime at_wall(core::LocalTime wall) const override {
        const date::local_seconds local{std::chrono::floor<std::chrono::seconds>(wall.time_since_epoch())};
        // The earlier offset for a wall time in the repeated hour, the offset before the change
        // for one in the skipped hour: both are `first` (Python's fold=0).
        const auto info = _zone->get_info(local).first;
        return {wall, std::chrono::duration_cast<minutes>(info.offset), info.abbrev};
    }

private:
    const date::time_zone* _zone;
};

} // namespace

ZonedTime AmericaNewYorkFallback::from_utc(core::UtcTime instant) const {
    const core::LocalTime standard_wall{instant.time_since_epoch() + EST_OFFSET};
    const DaylightRange range = daylight_range(year_of(standard_wall));
    // The end test subtracts the hour because the end is a daylight wall time; the start test
    // does not, because 02:00 standard time is the first moment of daylight time.
    if (range.start <= standard_wall && standard_wall < range.end - hours{1}) {
        return daylight(standard_wall + hours{1});
    }
    return standard(standard_wall);
}

ZonedTime AmericaNewYorkFallback::at_wall(core::LocalTime wall) const {
    const DaylightRange range = daylight_range(year_of(wall));
    return range.start <= wall && wall < range.end ? daylight(wall) : standard(wall);
}

std::unique_ptr<NewYorkZone> make_zone_database_new_york() {
    try {
        const date::time_zone* zone = date::locate_zone(std::string(NEW_YORK_ZONE_KEY));
        // Loading happens lazily on the first lookup; do it now so a broken file fails here.
        (void)zone->get_info(date::sys_seconds{});
        return std::make_unique<ZoneDatabaseNewYork>(zone);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const NewYorkZone& new_york_zone() {
    static const std::unique_ptr<NewYorkZone> zone = [] {
        std::unique_ptr<NewYorkZone> chosen = make_zone_database_new_york();
        if (!chosen) {
            chosen = std::make_unique<AmericaNewYorkFallback>();
        }
        return chosen;
    }();
    return *zone;
}

const NewYorkZone& NEW_YORK = new_york_zone();

} // namespace kelvoro::market_calendar
