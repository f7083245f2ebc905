/*
 * Converts between microsecond counts since 1970-01-01, calendar dates and ISO 8601 text, and
 * applies time zone offsets. Writing splits a count into a day number and the time within that
 * day, then appends the fields padded with zeros. Reading runs a Scanner over the text, checks the
 * ranges of the fields and adds them up to one count. Wall times and UTC instants are both such
 * counts and differ by the offset: local is UTC plus offset. The parsers that return a UTC instant
 * apply the offset first and check the supported range afterwards.
 */
#include "app/core/time.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace kelvoro::core {

namespace {

using std::chrono::days;
using std::chrono::minutes;

// Kept as int64_t so that products with int fields are worked out in 64 bits; a day is
// 86,400,000,000 microseconds, too many for 32.
constexpr std::int64_t US_PER_SECOND = 1'000'000;
constexpr std::int64_t US_PER_MINUTE = 60 * US_PER_SECOND;
constexpr std::int64_t US_PER_HOUR = 60 * US_PER_MINUTE;
constexpr std::int64_t US_PER_DAY = 24 * US_PER_HOUR;

// Rounds towards minus infinity where "/" rounds towards zero, so one microsecond before the epoch
// falls on day -1 and not on day 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Proleptic Gregorian day number since 1970-01-01 (H. Hinnant's algorithm), on 64 bits so that
// any microsecond count converts without overflow.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts a leap day at its very end; January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
    // 61 and so on.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and the epoch. For
    // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468
    // gives 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil, also working in years that start in March.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days gathered so far, so that dividing by 365 gives the year within the
    // era, 0 to 399. Day 0 has doe 135080, and (135080 - 92 + 3 - 0) / 365 gives 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so they get it back here: 369 + 1600
    // + 1 is 1970.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// m must be 1 to 12, as it indexes the table. 2000 is a leap year by the 400 rule, 1900 is not.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return DAYS[m - 1];
}

// width is a minimum and leaves out the sign: -5 at width 4 gives "-0005", and a longer number is
// written in full.
void append_padded(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out.push_back('-');
        // Negating INT64_MIN is impossible for the years a microsecond count can reach.
        value = -value;
    }
    // An int64_t has at most 19 digits, so to_chars cannot run out of room and its error code can
    // be ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    for (auto n = end - buf; n < width; ++n)
        out.push_back('0');
    out.append(buf, end);
}

void append_date(std::string& out, const Civil& c) {
    append_padded(out, c.year, 4);
    out.push_back('-');
    append_padded(out, c.month, 2);
    out.push_back('-');
    append_padded(out, c.day, 2);
}

// Date and time of a microsecond count since the epoch, with separator `sep`.
void append_date_time(std::string& out, std::int64_t us, char sep) {
    // Split without multiplying back, which would overflow at the ends of the range.
    std::int64_t day = us / US_PER_DAY;
    std::int64_t rem = us % US_PER_DAY;
    // The remainder takes the sign of us, so times before the epoch borrow a day: -1 becomes day
    // -1 with 86,399,999,999 left, written as 1969-12-31T23:59:59.999999.
    if (rem < 0) {
        rem += US_PER_DAY;
        --day;
    }
    append_date(out, civil_from_days(day));
    out.push_back(sep);
    append_padded(out, rem / US_PER_HOUR, 2);
    rem %= US_PER_HOUR;
    out.push_back(':');
    append_padded(out, rem / US_PER_MINUTE, 2);
    rem %= US_PER_MINUTE;
    out.push_back(':');
    append_padded(out, rem / US_PER_SECOND, 2);
    rem %= US_PER_SECOND;
    // Whole seconds get no fraction; otherwise all six digits are written, so half a second is
    // ".500000".
    if (rem != 0) {
        out.push_back('.');
        append_padded(out, rem, 6);
    }
}

void append_offset(std::string& out, minutes offset) {
    std::int64_t m = offset.count();
    // The sign is written before the split, because the hour part may be zero: -30 minutes must
    // give "-00:30".
    out.push_back(m < 0 ? '-' : '+');
    m = std::llabs(m);
    append_padded(out, m / 60, 2);
    out.push_back(':');
    append_padded(out, m % 60, 2);
}

// A cursor over the text; every numeric field has a fixed width.
class Scanner {
public:
    explicit Scanner(std::string_view text) : _text(text) {}

    bool at_end() const { return _pos == _text.size(); }
    // False at the end of the text, so callers need no bounds check of their own.
    bool peek(char c) const { return _pos < _text.size() && _text[_pos] == c; }
    bool accept(char c) {
        if (!peek(c))
            return false;
        ++_pos;
        return true;
    }
    bool peek_digit() const { return _pos < _text.size() && is_digit(_text[_pos]); }
    // Exactly `width` ASCII digits.
    bool digits(int width, int& out) {
        // _pos never exceeds the text's size, so this subtraction cannot wrap. On failure neither
        // the cursor nor out changes.
        if (_text.size() - _pos < static_cast<std::size_t>(width))
            return false;
        int v = 0;
        for (int k = 0; k < width; ++k) {
            const char c = _text[_pos + static_cast<std::size_t>(k)];
            if (!is_digit(c))
                return false;
            v = v * 10 + (c - '0');
        }
        _pos += static_cast<std::size_t>(width);
        out = v;
        return true;
    }
    // Does not check for the end; call it only after peek_digit has returned true.
    char next() { return _text[_pos++]; }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

private:
    std::string_view _text;
    std::size_t _pos = 0;
};

bool valid_date(int y, int m, int d) {
    // The month must be tested before days_in_month, which uses it as an index.
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 &&
           static_cast<unsigned>(d) <= days_in_month(y, static_cast<unsigned>(m));
}

// Leaves the cursor just after the day, where a time may follow, and sets day_number only on
// success.
bool read_date(Scanner& in, std::int64_t& day_number) {
    int y = 0, m = 0, d = 0;
    if (!in.digits(4, y) || !in.accept('-') || !in.digits(2, m) || !in.accept('-') || !in.digits(2, d))
        return false;
    if (!valid_date(y, m, d))
        return false;
    day_number = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

double round_half_even(double x) {
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff > 0.5)
        return lower + 1;
    if (diff < 0.5)
        return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1;
}

} // namespace

std::string to_iso(UtcTime t) {
    std::string out;
    out.reserve(32);
    append_date_time(out, t.time_since_epoch().count(), 'T');
    out += "+00:00";
    return out;
}

std::string to_iso_blank(UtcTime t) {
    std::string out;
    out.reserve(32);
    append_date_time(out, t.time_since_epoch().count(), ' ');
    out += "+00:00";
    return out;
}

std::string to_iso(LocalTime t) {
    std::string out;
    out.reserve(26);
    append_date_time(out, t.time_since_epoch().count(), 'T');
    return out;
}

std::string to_iso(Date d) {
    std::string out;
    out.reserve(10);
    append_date(
        out, {static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())});
    return out;
}

std::string to_iso(LocalTime wall, minutes offset) {
    // The wall time is written as given and the offset is only appended, so the caller must pass a
    // wall time that is already shifted.
    std::string out = to_iso(wall);
    append_offset(out, offset);
    return out;
}

std::string to_iso(const ZonedTime& t) {
    return to_iso(t.wall, t.offset);
}

std::optional<ParsedDateTime> parse_iso_datetime(std::string_view text) {
    Scanner in(text);
    std::int64_t day = 0;
    if (!read_date(in, day))
        return std::nullopt;
    ParsedDateTime result;
    // A date alone means midnight, with no offset set.
    if (in.at_end()) {
        result.wall = LocalTime{Microseconds{day * US_PER_DAY}};
        return result;
    }
    if (!in.accept('T') && !in.accept(' '))
        return std::nullopt;
    int h = 0, mi = 0, s = 0;
    std::int64_t fraction_us = 0;
    if (!in.digits(2, h) || !in.accept(':') || !in.digits(2, mi))
        return std::nullopt;
    // Seconds may be left out, and a fraction is accepted only after them.
    if (in.accept(':')) {
        if (!in.digits(2, s))
            return std::nullopt;
        if (in.accept('.')) {
            if (!in.peek_digit())
                return std::nullopt;
            // Six digits count; the rest are dropped, so any number of digits is safe.
            std::int64_t scale = 100'000;
            // ".5" gives 500000 and ".1234567" gives 123456: by the seventh digit, scale has
            // reached 0 and adds nothing.
            while (in.peek_digit()) {
                const int digit = in.next() - '0';
                fraction_us += digit * scale;
                scale /= 10;
            }
        }
    }
    // Neither hour 24 nor a leap second of 60 is accepted.
    if (h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    result.wall = LocalTime{Microseconds{day * US_PER_DAY + h * US_PER_HOUR + mi * US_PER_MINUTE +
                                         s * US_PER_SECOND + fraction_us}};
    // The offset stays empty here, and callers differ on it: parse_iso_utc takes the time as UTC,
    // parse_iso_aware refuses it.
    if (in.at_end())
        return result;
    if (in.accept('Z')) {
        if (!in.at_end())
            return std::nullopt;
        result.offset = minutes{0};
        return result;
    }
    // Noted before accept moves past the sign.
    const bool negative = in.peek('-');
    if (!in.accept('+') && !in.accept('-'))
        return std::nullopt;
    int oh = 0, om = 0;
    if (!in.digits(2, oh))
        return std::nullopt;
    // The colon is optional, so "+05:30" and "+0530" both give 330 minutes.
    in.accept(':');
    if (!in.digits(2, om) || !in.at_end())
        return std::nullopt;
    if (oh > 23 || om > 59)
        return std::nullopt;
    const minutes offset{oh * 60 + om};
    // The sign covers hours and minutes together: "-01:30" is -90.
    result.offset = negative ? -offset : offset;
    return result;
}

std::optional<UtcTime> parse_iso_utc(std::string_view text) {
    auto parsed = parse_iso_datetime(text);
    if (!parsed)
        return std::nullopt;
    const UtcTime t = to_utc(parsed->wall, parsed->offset.value_or(minutes{0}));
    // Tested after the shift, since an offset can carry a time near either end out of range.
    if (!is_representable(t))
        return std::nullopt;
    return t;
}

std::optional<UtcTime> parse_iso_aware(std::string_view text) {
    auto parsed = parse_iso_datetime(text);
    if (!parsed || !parsed->offset)
        return std::nullopt;
    const UtcTime t = to_utc(parsed->wall, *parsed->offset);
    if (!is_representable(t))
        return std::nullopt;
    return t;
}

// The whole text must be the date; a time after it gives nullopt.
std::optional<Date> parse_iso_date(std::string_view text) {
    Scanner in(text);
    int y = 0, m = 0, d = 0;
    if (!in.digits(4, y) || !in.accept('-') || !in.digits(2, m) || !in.accept('-') || !in.digits(2, d) ||
        !in.at_end())
        return std::nullopt;
    if (!valid_date(y, m, d))
        return std::nullopt;
    return Date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                std::chrono::day{static_cast<unsigned>(d)}};
}

UtcTime to_utc(LocalTime wall, minutes offset) {
    // 12:00 at an offset of 120 minutes is 10:00 UTC.
    return UtcTime{wall.time_since_epoch() - offset};
}

LocalTime to_local(UtcTime t, minutes offset) {
    return LocalTime{t.time_since_epoch() + offset};
}

Date utc_date(UtcTime t) {
    // Floors, so that instants before the epoch fall on the day they belong to.
    const Civil c = civil_from_days(floor_div(t.time_since_epoch().count(), US_PER_DAY));
    return Date{std::chrono::year{static_cast<int>(c.year)}, std::chrono::month{c.month},
                std::chrono::day{c.day}};
}

UtcTime utc_midnight(Date d) {
    const std::int64_t day = days_from_civil(static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                                             static_cast<unsigned>(d.day()));
    return UtcTime{Microseconds{day * US_PER_DAY}};
}

bool is_representable(UtcTime t) {
    return t >= MIN_UTC_TIME && t <= MAX_UTC_TIME;
}

std::optional<UtcTime> from_unix_seconds(std::int64_t seconds) {
    // Checked before the multiplication, which could overflow on a huge count.
    if (seconds < MIN_UNIX_SECONDS || seconds > MAX_UNIX_SECONDS)
        return std::nullopt;
    return UtcTime{Microseconds{seconds * US_PER_SECOND}};
}

std::optional<UtcTime> from_unix_seconds(double seconds) {
    if (!std::isfinite(seconds))
        return std::nullopt;
    double whole = 0;
    // Both parts carry the sign of seconds: -1.25 splits into -1 and -0.25.
    const double fraction = std::modf(seconds, &whole);
    // Checked while still a double: converting an out-of-range double to an integer is undefined.
    if (whole < static_cast<double>(MIN_UNIX_SECONDS) - 1.0 ||
        whole > static_cast<double>(MAX_UNIX_SECONDS) + 1.0)
        return std::nullopt;
    auto s = static_cast<std::int64_t>(whole);
    auto us = static_cast<std::int64_t>(round_half_even(fraction * 1e6));
    // Brings us back into 0 to 999,999. A fraction of 0.9999999 rounds to 1,000,000 and becomes
    // the next second, while -1.25 ends as second -2 plus 750,000.
    if (us >= US_PER_SECOND) {
        us -= US_PER_SECOND;
        ++s;
    } else if (us < 0) {
        us += US_PER_SECOND;
        --s;
    }
    if (s < MIN_UNIX_SECONDS || s > MAX_UNIX_SECONDS)
        return std::nullopt;
    return UtcTime{Microseconds{s * US_PER_SECOND + us}};
}

std::int64_t to_unix_seconds(UtcTime t) {
    return floor_div(t.time_since_epoch().count(), US_PER_SECOND);
}

minutes TimeZone::offset_for_local(LocalTime wall) const {
    // Treats the wall time as if it were UTC, just to have an instant for the look-ups.
    const UtcTime as_utc{wall.time_since_epoch()};
    // Transitions are months apart, so the offsets a day either side are the two candidates.
    const minutes before = utc_offset(as_utc - days{1});
    const minutes after = utc_offset(as_utc + days{1});
    // An offset fits if the instant it leads to really has that offset. When clocks go back both
    // fit, and the earlier pass wins. When they go forward neither fits and `before` is used:
    // 02:30 skipped between +60 and +120 becomes 01:30 UTC, which reads 03:30 locally.
    if (utc_offset(to_utc(wall, before)) == before)
        return before;
    if (utc_offset(to_utc(wall, after)) == after)
        return after;
    return before;
}

FixedOffsetZone::FixedOffsetZone(minutes offset, std::string name, std::string abbreviation)
    : _offset(offset), _name(std::move(name)), _abbreviation(std::move(abbreviation)) {}

const TimeZone& utc_zone() {
    // Built on the first call, which C++ makes thread-safe, and shared by all callers.
    static const FixedOffsetZone zone;
    return zone;
}

ZonedTime to_zoned(const TimeZone& zone, UtcTime t) {
    // Looked up once, so the wall time and the stored offset agree.
    const minutes offset = zone.utc_offset(t);
    return {to_local(t, offset), offset, zone.abbreviation(t)};
}

LocalTime to_local(const TimeZone& zone, UtcTime t) {
    return to_local(t, zone.utc_offset(t));
}

// In an hour that occurs twice this gives the first pass, so a time from the second does not
// survive a round trip through to_local.
UtcTime to_utc(const TimeZone& zone, LocalTime wall) {
    return to_utc(wall, zone.offset_for_local(wall));
}

} // namespace kelvoro::core
