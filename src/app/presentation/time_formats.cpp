/*
 * Turns a New York wall time, or an instant with a time zone, into the short texts the window
 * shows. The instant forms convert to a wall time and hand it to the wall-time form of the same
 * name, so each layout is written down once. The wall-time forms split the time into plain
 * integers and print those through one small helper. Nothing is kept between calls, and the
 * results depend on the arguments alone.
 */
#include "app/presentation/time_formats.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace kelvoro::presentation {
namespace {

using std::chrono::days;
using std::chrono::local_days;

constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct WallFields {
    int year;
    unsigned month; // 1..12
    unsigned day;
    int hour;
    int minute;
    int second;
};

// Floors instead of truncating, so a wall time before 1970 still falls on its own day with a time
// of day that is not negative. The local day count is relabelled as sys_days just to build a
// calendar date; no zone shift happens here.
WallFields fields_of(core::LocalTime wall) {
    const local_days day = std::chrono::floor<days>(wall);
    const core::Date date{std::chrono::sys_days{day.time_since_epoch()}};
    const std::chrono::hh_mm_ss time_of_day{std::chrono::floor<std::chrono::seconds>(wall - day)};
    return {.year = static_cast<int>(date.year()),
            .month = static_cast<unsigned>(date.month()),
            .day = static_cast<unsigned>(date.day()),
            .hour = static_cast<int>(time_of_day.hours().count()),
            .minute = static_cast<int>(time_of_day.minutes().count()),
            .second = static_cast<int>(time_of_day.seconds().count())};
}

// Hours 0 and 12 both leave remainder 0 and read 12; hour 13 reads 1.
int hour_12(int hour) {
    const int h = hour % 12;
    return h == 0 ? 12 : h;
}

const char* meridiem(int hour) {
    return hour < 12 ? "AM" : "PM";
}

// snprintf with integer conversions only: no locale reaches these.
template <class... Args> std::string printed(const char* format, Args... args) {
    std::array<char, 64> buffer{};
    // The returned length is that of the full text even when the buffer cuts it, and the string is
    // built from it, so a format must stay within 63 characters. A negative result (a formatting
    // error) gives an empty string.
    const int length = std::snprintf(buffer.data(), buffer.size(), format, args...);
    return std::string(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

core::LocalTime wall_of(core::UtcTime at, const core::TimeZone& zone) {
    return core::to_local(zone, at);
}

} // namespace

std::string clock_12h_text(core::LocalTime new_york_wall) {
    const WallFields f = fields_of(new_york_wall);
    return printed("%d:%02d %s", hour_12(f.hour), f.minute, meridiem(f.hour));
}

std::string clock_24h_text(core::LocalTime new_york_wall) {
    const WallFields f = fields_of(new_york_wall);
    return printed("%02d:%02d:%02d", f.hour, f.minute, f.second);
}

std::string date_time_text(core::LocalTime new_york_wall) {
    const WallFields f = fields_of(new_york_wall);
    return printed("%04d-%02u-%02u %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string note_time_text(core::LocalTime new_york_wall) {
    const WallFields f = fields_of(new_york_wall);
    // The two escaped bytes are the UTF-8 form of the middle dot. The blank after them ends the
    // hex escape, which would otherwise take in a following hex digit.
    return printed("%s %u, %04d \xC2\xB7 %d:%02d %s", MONTHS[f.month - 1], f.day, f.year, hour_12(f.hour),
                   f.minute, meridiem(f.hour));
}

std::string alert_time_text(core::LocalTime new_york_wall) {
    const WallFields f = fields_of(new_york_wall);
    return printed("%s %02u, %02d:%02d %s", MONTHS[f.month - 1], f.day, hour_12(f.hour), f.minute,
                   meridiem(f.hour));
}

std::string clock_12h_text(core::UtcTime at, const core::TimeZone& zone) {
    return clock_12h_text(wall_of(at, zone));
}
std::string clock_24h_text(core::UtcTime at, const core::TimeZone& zone) {
    return clock_24h_text(wall_of(at, zone));
}
std::string date_time_text(core::UtcTime at, const core::TimeZone& zone) {
    return date_time_text(wall_of(at, zone));
}
std::string note_time_text(core::UtcTime at, const core::TimeZone& zone) {
    return note_time_text(wall_of(at, zone));
}
std::string alert_time_text(core::UtcTime at, const core::TimeZone& zone) {
    return alert_time_text(wall_of(at, zone));
}

} // namespace kelvoro::presentation
