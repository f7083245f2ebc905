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

bool fallback_daylight_at(core::UtcTime instant) {
    const core::LocalTime standard_wall = core::to_local(instant, EST_OFFSET);
    const DaylightRange range = daylight_range(year_of(standard_wall));
    // The end test subtracts the hour because the end is a daylight wall time; the start test
    // does not, because 02:00 standard time is the first moment of daylight time.
    return range.start <= standard_wall && standard_wall < range.end - hours{1};
}

bool fallback_daylight_wall(core::LocalTime wall) {
    const DaylightRange range = daylight_range(year_of(wall));
    return range.start <= wall && wall < range.end;
}

core::ZonedTime eastern(core::LocalTime wall, bool daylight) {
    return daylight ? core::ZonedTime{wall, EDT_OFFSET, "EDT"} : core::ZonedTime{wall, EST_OFFSET, "EST"};
}

class ZoneDatabaseNewYork final : public NewYorkZone {
public:
    explicit ZoneDatabaseNewYork(const date::time_zone* zone) : _zone(zone) {}

    bool uses_zone_database() const override { return true; }

    minutes utc_offset(core::UtcTime t) const override {
        return std::chrono::duration_cast<minutes>(info_at(t).offset);
    }

    std::string abbreviation(core::UtcTime t) const override { return info_at(t).abbrev; }

    minutes offset_for_local(core::LocalTime wall) const override {
        return std::chrono::duration_cast<minutes>(info_for_wall(wall).offset);
    }

    core::ZonedTime from_utc(core::UtcTime instant) const override {
        const date::sys_info info = info_at(instant);
        const auto offset = std::chrono::duration_cast<minutes>(info.offset);
        return {core::to_local(instant, offset), offset, info.abbrev};
    }

    core::ZonedTime at_wall(core::LocalTime wall) const override {
        const date::sys_info info = info_for_wall(wall);
        return {wall, std::chrono::duration_cast<minutes>(info.offset), info.abbrev};
    }

private:
    date::sys_info info_at(core::UtcTime t) const {
        return _zone->get_info(std::chrono::floor<std::chrono::seconds>(t));
    }

    // `first` is the earlier offset in a repeated hour and the offset before the change in a
    // skipped one (Python's fold=0).
    date::sys_info info_for_wall(core::LocalTime wall) const {
        const date::local_seconds local{std::chrono::floor<std::chrono::seconds>(wall.time_since_epoch())};
        return _zone->get_info(local).first;
    }

    const date::time_zone* _zone;
};

} // namespace

const std::string& NewYorkZone::name() const {
    static const std::string key(NEW_YORK_ZONE_KEY);
    return key;
}

core::ZonedTime NewYorkZone::from_utc(core::UtcTime instant) const {
    return core::to_zoned(*this, instant);
}

core::ZonedTime NewYorkZone::at_wall(core::LocalTime wall) const {
    const minutes offset = offset_for_local(wall);
    return {wall, offset, abbreviation(core::to_utc(wall, offset))};
}

minutes AmericaNewYorkFallback::utc_offset(core::UtcTime t) const {
    return fallback_daylight_at(t) ? EDT_OFFSET : EST_OFFSET;
}

std::string AmericaNewYorkFallback::abbreviation(core::UtcTime t) const {
    return fallback_daylight_at(t) ? "EDT" : "EST";
}

minutes AmericaNewYorkFallback::offset_for_local(core::LocalTime wall) const {
    return fallback_daylight_wall(wall) ? EDT_OFFSET : EST_OFFSET;
}

core::ZonedTime AmericaNewYorkFallback::from_utc(core::UtcTime instant) const {
    const bool daylight = fallback_daylight_at(instant);
    return eastern(core::to_local(instant, daylight ? EDT_OFFSET : EST_OFFSET), daylight);
}

core::ZonedTime AmericaNewYorkFallback::at_wall(core::LocalTime wall) const {
    // The wall rule names the offset too: 02:30 on the March change day is "EDT".
    return eastern(wall, fallback_daylight_wall(wall));
}

std::unique_ptr<NewYorkZone> make_zone_database_new_york() {
    try {
        const date::time_zone* zone = date::locate_zone(std::string(NEW_YORK_ZONE_KEY));
        // The zone's file is read on the first lookup; do it now so a broken file fails here.
        (void)zone->get_info(date::sys_seconds{});
        return std::make_unique<ZoneDatabaseNewYork>(zone);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const NewYorkZone& new_york_zone() {
    // Never destroyed: a worker that formats a time while the process exits must not meet a zone
    // that static destruction already took down.
    static const NewYorkZone* const zone = [] {
        std::unique_ptr<NewYorkZone> chosen = make_zone_database_new_york();
        if (!chosen) {
            chosen = std::make_unique<AmericaNewYorkFallback>();
        }
        return chosen.release();
    }();
    return *zone;
}

} // namespace kelvoro::market_calendar
