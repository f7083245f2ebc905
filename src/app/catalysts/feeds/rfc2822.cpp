/*
 * Turns the date text of a feed item into a UTC instant, or nullopt when any part does not fit.
 * The text is cut into words and commas, and a single index then walks them in fixed order:
 * optional day name, day, month, year, clock, optional zone. Each field is checked as it is read,
 * and the calendar check and the shift to UTC come last, once all fields are known. Nothing is
 * thrown for bad text and no state is kept between calls.
 */
#include "app/catalysts/feeds/rfc2822.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvoro::feeds {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Blank-separated words; "," ends a word too (and stays one of its own), so "Mon,01" splits.
std::vector<std::string_view> tokens(std::string_view s) {
    // The views point into the caller's text, so they last only as long as it does.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_space(s[i])) {
            ++i;
            continue;
        }
        if (s[i] == ',') {
            out.push_back(s.substr(i, 1));
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && !is_space(s[j]) && s[j] != ',')
            ++j;
        out.push_back(s.substr(i, j - i));
        i = j;
        // Stops at 17 words. The longest accepted date has 7 (day name, comma, four fields, zone),
        // so a cut list is still refused as too long.
        if (out.size() > 16)
            break;
    }
    return out;
}

// A number of one to `max_digits` ASCII digits.
std::optional<int> number(std::string_view s, std::size_t min_digits, std::size_t max_digits) {
    // The length bounds reject empty text and, with at most four digits asked for here, keep the
    // value far from int overflow.
    if (s.size() < min_digits || s.size() > max_digits)
        return std::nullopt;
    int value = 0;
    for (char c : s) {
        if (!is_digit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The order matters: a month's number is its index plus one.
constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> DAYS = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

struct NamedZone {
    std::string_view name;
    int hours;
};
constexpr std::array<NamedZone, 14> ZONES = {{{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},   {"est", -5},
                                              {"edt", -4}, {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6},
                                              {"pst", -8}, {"pdt", -7}, {"ast", -4}, {"adt", -3}}};

// Offset in minutes; nullopt for a malformed numeric zone. Unknown words are UTC.
std::optional<int> zone_minutes(std::string_view zone) {
    if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
        const auto digits = number(zone.substr(1), 4, 4);
        if (!digits)
            return std::nullopt;
        const int hh = *digits / 100;
        const int mm = *digits % 100;
        if (mm > 59)
            return std::nullopt;
        // The sign applies to hours and minutes together: "-0530" gives 5 * 60 + 30 = 330, then
        // -330.
        const int minutes = hh * 60 + mm;
        return zone[0] == '-' ? -minutes : minutes;
    }
    for (const auto& z : ZONES)
        if (equals_ci(zone, z.name))
            return z.hours * 60;
    return 0;
}

} // namespace

std::optional<core::UtcTime> parse_rfc2822(std::string_view text) {
    if (text.size() > 256)
        return std::nullopt;
    std::vector<std::string_view> t = tokens(text);
    std::size_t i = 0;
    // An optional day name, with or without its comma.
    if (i < t.size() && t[i].size() >= 3) {
        // Only the first three letters are compared, so "Tues" and "Monday" also count. The name
        // is skipped without being checked against the date.
        bool day = false;
        for (auto d : DAYS)
            day = day || equals_ci(t[i].substr(0, 3), d);
        if (day && !is_digit(t[i][0])) {
            ++i;
            if (i < t.size() && t[i] == ",")
                ++i;
        }
    }
    // Day, month, year and clock must all be present, which keeps the indexes up to i + 3 in
    // range. The zone may be absent.
    if (t.size() < i + 4)
        return std::nullopt;
    const auto day = number(t[i], 1, 2);
    if (!day)
        return std::nullopt;
    int month = 0;
    // Unlike day names, the whole word must match, so "June" is refused.
    for (std::size_t m = 0; m < MONTHS.size(); ++m)
        if (equals_ci(t[i + 1], MONTHS[m]))
            month = static_cast<int>(m) + 1;
    if (month == 0)
        return std::nullopt;
    auto year = number(t[i + 2], 2, 4);
    if (!year)
        return std::nullopt;
    // The written length decides, not the value: "68" becomes 2068, "69" 1969 and "099" 1999,
    // while "0068" stays 68.
    if (t[i + 2].size() == 2)
        *year += *year < 69 ? 2000 : 1900;
    else if (t[i + 2].size() == 3)
        *year += 1900;
    // HH:MM or HH:MM:SS.
    const std::string_view clock = t[i + 3];
    // Only ss starts at 0. hh and mm start empty, so a clock of any other shape, such as "9:30",
    // fails the check below.
    std::optional<int> hh, mm, ss = 0;
    if (clock.size() == 5 && clock[2] == ':') {
        hh = number(clock.substr(0, 2), 1, 2);
        mm = number(clock.substr(3, 2), 2, 2);
    } else if (clock.size() == 8 && clock[2] == ':' && clock[5] == ':') {
        hh = number(clock.substr(0, 2), 1, 2);
        mm = number(clock.substr(3, 2), 2, 2);
        ss = number(clock.substr(6, 2), 2, 2);
    }
    if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 59)
        return std::nullopt;
    int offset = 0;
    if (t.size() > i + 4) {
        const auto zone = zone_minutes(t[i + 4]);
        if (!zone)
            return std::nullopt;
        offset = *zone;
        // Words after the zone are refused, including a trailing "(EST)".
        if (t.size() > i + 5)
            return std::nullopt;
    }
    // Building the date accepts impossible days without complaint; ok() is what catches them, leap
    // years included.
    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *year < 1)
        return std::nullopt;
    const core::LocalTime wall{std::chrono::local_days{date}.time_since_epoch() + std::chrono::hours{*hh} +
                               std::chrono::minutes{*mm} + std::chrono::seconds{*ss}};
    const core::UtcTime instant = core::to_utc(wall, std::chrono::minutes{offset});
    // Tested after the conversion, because the offset can move the instant across the edge of the
    // range.
    if (!core::is_representable(instant))
        return std::nullopt;
    return instant;
}

} // namespace kelvoro::feeds
