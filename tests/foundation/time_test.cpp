/*
 * Checks the time helpers of kelvoro::core: writing and reading ISO texts, calendar dates, Unix
 * seconds, zone conversion, and the clocks. Instants are built from microsecond counts and mostly
 * compared as text, so a failure reads as a date. Expected values come from tables recorded from
 * Python, and one test sends thousands of generated texts to a live interpreter. A small zone with
 * two fixed changes exercises the gap and the overlap in local time. The last tests drive fake
 * clocks and a manual scheduler, where time moves only through explicit calls.
 */
#include "app/core/time.h"

#include "app/core/clock.h"
#include "foundation/python_oracle.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::core {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Wraps a count of microseconds since 1970-01-01T00:00Z; negative counts are earlier instants.
UtcTime utc_us(std::int64_t us) {
    return UtcTime{Microseconds{us}};
}

// Expected texts from Python's datetime (isoformat(), isoformat(" "), naive isoformat()).
struct WriteCase {
    // One count serves both readings: as an instant for iso and blank, and as a bare wall time for
    // naive.
    std::int64_t us;
    const char* iso;
    const char* blank;
    const char* naive;
};

// The fraction has six digits or is left out when zero: a remainder of 120000 microseconds prints
// as .120000. Negative counts need floor division, so -1 is the last microsecond of 1969 and not a
// negative fraction of 1970. The first of March in 1900 and 2000 pins the century leap rule, and
// the two large counts are the ends of years 1 and 9999.
constexpr WriteCase WRITE_CASES[] = {
    {0LL, "1970-01-01T00:00:00+00:00", "1970-01-01 00:00:00+00:00", "1970-01-01T00:00:00"},
    {1797271509120000LL, "2026-12-14T18:05:09.120000+00:00", "2026-12-14 18:05:09.120000+00:00",
     "2026-12-14T18:05:09.120000"},
    {1797271509000000LL, "2026-12-14T18:05:09+00:00", "2026-12-14 18:05:09+00:00", "2026-12-14T18:05:09"},
    {1LL, "1970-01-01T00:00:00.000001+00:00", "1970-01-01 00:00:00.000001+00:00",
     "1970-01-01T00:00:00.000001"},
    {-1LL, "1969-12-31T23:59:59.999999+00:00", "1969-12-31 23:59:59.999999+00:00",
     "1969-12-31T23:59:59.999999"},
    {-62135596800000000LL, "0001-01-01T00:00:00+00:00", "0001-01-01 00:00:00+00:00", "0001-01-01T00:00:00"},
    {253402300799999999LL, "9999-12-31T23:59:59.999999+00:00", "9999-12-31 23:59:59.999999+00:00",
     "9999-12-31T23:59:59.999999"},
    {1709164800000000LL, "2024-02-29T00:00:00+00:00", "2024-02-29 00:00:00+00:00", "2024-02-29T00:00:00"},
    {951868800000000LL, "2000-03-01T00:00:00+00:00", "2000-03-01 00:00:00+00:00", "2000-03-01T00:00:00"},
    {-2203891200000000LL, "1900-03-01T00:00:00+00:00", "1900-03-01 00:00:00+00:00", "1900-03-01T00:00:00"},
    {1797271509000001LL, "2026-12-14T18:05:09.000001+00:00", "2026-12-14 18:05:09.000001+00:00",
     "2026-12-14T18:05:09.000001"},
    {1797271509999999LL, "2026-12-14T18:05:09.999999+00:00", "2026-12-14 18:05:09.999999+00:00",
     "2026-12-14T18:05:09.999999"},
    {1797206400000000LL, "2026-12-14T00:00:00+00:00", "2026-12-14 00:00:00+00:00", "2026-12-14T00:00:00"},
};

TEST(IsoWrite, MatchesPythonIsoformat) {
    for (const auto& c : WRITE_CASES) {
        SCOPED_TRACE(c.iso);
        EXPECT_EQ(to_iso(utc_us(c.us)), c.iso);
        EXPECT_EQ(to_iso_blank(utc_us(c.us)), c.blank);
        // The same count taken as LocalTime prints the same digits but no offset, because a wall
        // time does not know its zone.
        EXPECT_EQ(to_iso(LocalTime{Microseconds{c.us}}), c.naive);
        // Reading restores the exact count from either separator, so writing loses nothing down to
        // the microsecond.
        EXPECT_EQ(parse_iso_utc(c.iso), utc_us(c.us));
        EXPECT_EQ(parse_iso_utc(c.blank), utc_us(c.us));
    }
}

TEST(IsoWrite, DatesAndOffsets) {
    using namespace std::chrono;
    EXPECT_EQ(to_iso(Date{year{2026}, month{12}, day{14}}), "2026-12-14");
    // Years are padded to four digits, which keeps the date part ten characters wide.
    EXPECT_EQ(to_iso(Date{year{1}, month{1}, day{1}}), "0001-01-01");
    const LocalTime wall = LocalTime{Microseconds{1797240600000000LL}}; // 2026-12-14T09:30
    // The offset is only appended; the wall time is printed as given and not shifted. -300 minutes
    // becomes -05:00, and 330 becomes +05:30.
    EXPECT_EQ(to_iso(wall, minutes{-300}), "2026-12-14T09:30:00-05:00");
    EXPECT_EQ(to_iso(wall, minutes{330}), "2026-12-14T09:30:00+05:30");
    EXPECT_EQ(to_iso(wall, minutes{0}), "2026-12-14T09:30:00+00:00");
    // The offset is printed but the abbreviation is not, so "EDT" cannot be recovered from the
    // text.
    EXPECT_EQ(to_iso(ZonedTime{wall + Microseconds{250000}, minutes{-240}, "EDT"}),
              "2026-12-14T09:30:00.250000-04:00");
}

TEST(IsoWrite, InstantsBeyondPythonsRangeStillGiveText) {
    // Not reachable through the readers; what matters is defined behaviour at the extremes.
    EXPECT_EQ(to_iso(utc_us(-62135596800000001LL)), "0000-12-31T23:59:59.999999+00:00");
    EXPECT_EQ(to_iso(utc_us(253402300800000000LL)), "10000-01-01T00:00:00+00:00");
    // The exact text at the limits is left open; what is fixed is that something is written and
    // that a year before 0 starts with a minus sign.
    EXPECT_FALSE(to_iso(UtcTime::max()).empty());
    EXPECT_FALSE(to_iso(UtcTime::min()).empty());
    EXPECT_EQ(to_iso(UtcTime::min()).front(), '-');
    // The round trip ends at year 9999: a longer year can be written but is not read back.
    EXPECT_FALSE(parse_iso_utc(to_iso(UtcTime::max())));
}

// Accepted texts with the values Python's fromisoformat gives: wall time, offset in minutes,
// and the UTC text ("" where Python overflows converting to UTC).
struct ReadCase {
    const char* text;
    const char* wall;
    // Empty means the text named no offset, which is not the same as 0, the value for "Z" and
    // "+00:00".
    std::optional<int> offset_minutes;
    const char* utc;
};

// UTC is the wall time minus the offset: 18:05:09.5 at +05:30 gives 12:35:09.5, and 18:05 at
// -23:59 lands on the next day. Fraction digits past the sixth are cut off, not rounded, so
// .1234567 reads as .123456.
const ReadCase READ_CASES[] = {
    {"2026-12-14", "2026-12-14T00:00:00", std::nullopt, "2026-12-14T00:00:00+00:00"},
    {"2026-12-14T18:05", "2026-12-14T18:05:00", std::nullopt, "2026-12-14T18:05:00+00:00"},
    {"2026-12-14 18:05", "2026-12-14T18:05:00", std::nullopt, "2026-12-14T18:05:00+00:00"},
    {"2026-12-14T18:05:09", "2026-12-14T18:05:09", std::nullopt, "2026-12-14T18:05:09+00:00"},
    {"2026-12-14T18:05:09.1", "2026-12-14T18:05:09.100000", std::nullopt, "2026-12-14T18:05:09.100000+00:00"},
    {"2026-12-14T18:05:09.12", "2026-12-14T18:05:09.120000", std::nullopt,
     "2026-12-14T18:05:09.120000+00:00"},
    {"2026-12-14T18:05:09.123456", "2026-12-14T18:05:09.123456", std::nullopt,
     "2026-12-14T18:05:09.123456+00:00"},
    {"2026-12-14T18:05:09.1234567", "2026-12-14T18:05:09.123456", std::nullopt,
     "2026-12-14T18:05:09.123456+00:00"},
    {"2026-12-14T18:05:09.123456789", "2026-12-14T18:05:09.123456", std::nullopt,
     "2026-12-14T18:05:09.123456+00:00"},
    {"2026-12-14T18:05:09.123456789012345678901234567890", "2026-12-14T18:05:09.123456", std::nullopt,
     "2026-12-14T18:05:09.123456+00:00"},
    {"2026-12-14T18:05:09Z", "2026-12-14T18:05:09", 0, "2026-12-14T18:05:09+00:00"},
    {"2026-12-14T18:05Z", "2026-12-14T18:05:00", 0, "2026-12-14T18:05:00+00:00"},
    {"2026-12-14T18:05:09+00:00", "2026-12-14T18:05:09", 0, "2026-12-14T18:05:09+00:00"},
    {"2026-12-14T18:05:09-00:00", "2026-12-14T18:05:09", 0, "2026-12-14T18:05:09+00:00"},
    {"2026-12-14T18:05:09.5+05:30", "2026-12-14T18:05:09.500000", 330, "2026-12-14T12:35:09.500000+00:00"},
    {"2026-12-14T18:05:09+0530", "2026-12-14T18:05:09", 330, "2026-12-14T12:35:09+00:00"},
    {"2026-12-14T18:05:09-0500", "2026-12-14T18:05:09", -300, "2026-12-14T23:05:09+00:00"},
    {"2026-12-14T09:30:00-05:00", "2026-12-14T09:30:00", -300, "2026-12-14T14:30:00+00:00"},
    {"2026-12-14T18:05-23:59", "2026-12-14T18:05:00", -1439, "2026-12-15T18:04:00+00:00"},
    {"2026-12-14T18:05+23:59", "2026-12-14T18:05:00", 1439, "2026-12-13T18:06:00+00:00"},
    {"2024-02-29T23:59:59.999999", "2024-02-29T23:59:59.999999", std::nullopt,
     "2024-02-29T23:59:59.999999+00:00"},
    {"0001-01-01T00:00:00", "0001-01-01T00:00:00", std::nullopt, "0001-01-01T00:00:00+00:00"},
    {"9999-12-31T23:59:59.999999", "9999-12-31T23:59:59.999999", std::nullopt,
     "9999-12-31T23:59:59.999999+00:00"},
    {"0001-01-01T00:00:00+01:00", "0001-01-01T00:00:00", 60, ""},
    {"9999-12-31T23:59:59-01:00", "9999-12-31T23:59:59", -60, ""},
    {"2026-12-31T23:30:00-01:00", "2026-12-31T23:30:00", -60, "2027-01-01T00:30:00+00:00"},
    {"2026-01-01T00:30:00+01:00", "2026-01-01T00:30:00", 60, "2025-12-31T23:30:00+00:00"},
};

TEST(IsoRead, AcceptsWhatPythonReads) {
    for (const auto& c : READ_CASES) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_iso_datetime(c.text);
        // ASSERT is needed because the lines below dereference the result.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(to_iso(parsed->wall), c.wall);
        if (c.offset_minutes)
            EXPECT_EQ(parsed->offset, minutes{*c.offset_minutes});
        else
            EXPECT_EQ(parsed->offset, std::nullopt);

        // These two differ only in texts without an offset: parse_iso_utc takes them as UTC,
        // parse_iso_aware refuses them.
        const auto utc = parse_iso_utc(c.text);
        const auto aware = parse_iso_aware(c.text);
        // 0001-01-01T00:00 at +01:00 is well formed, so parse_iso_datetime accepts it, but its
        // instant lies an hour before year 1. Both functions that return an instant have to refuse
        // it.
        if (std::string(c.utc).empty()) {
            EXPECT_EQ(utc, std::nullopt);
            EXPECT_EQ(aware, std::nullopt);
            continue;
        }
        ASSERT_TRUE(utc.has_value());
        EXPECT_EQ(to_iso(*utc), c.utc);
        if (c.offset_minutes)
            EXPECT_EQ(aware, utc);
        else
            EXPECT_EQ(aware, std::nullopt);
    }
}

TEST(IsoRead, RefusesMalformedAndOutOfRangeText) {
    // Python refuses these as well.
    const char* const refused[] = {
        "", "2026", "2026-12", "2026-12-1", "2026-1-14", "26-12-14", "2026/12/14", "0000-01-01", "2026-00-10",
        "2026-13-01", "2026-12-00", "2026-12-32", "2026-02-29", "2100-02-29", "2026-04-31", " 2026-12-14",
        "2026-12-14 ", "2026-12-14Z", "2026-12-14T", "2026-12-14T18:", "2026-12-14T18:5",
        "2026-12-14T18:05:", "2026-12-14T18:05:9", "2026-12-14T18:05:09.", "2026-12-14T24:00",
        "2026-12-14T23:60", "2026-12-14T23:59:60", "2026-12-14T18:05:09z", "2026-12-14T18:05:09+",
        "2026-12-14T18:05:09+5:30", "2026-12-14T18:05:09+05:3", "2026-12-14T18:05:09+24:00",
        "2026-12-14T18:05:09Z ", "2026-12-14T18:05:09ZZ", "2026-12-14T18:05:09+05:30x",
        "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x96-12-14", "2026-12-14T18:05:09.12a", "+2026-12-14",
        "-2026-12-14", "2026-12-14T18:05:09++05:00", "2026-12-14T-1:05", "99999-12-14",
        "2026-12-14T18:05:09+99999",
        // Python reads these; no writer of ours or of our providers produces them.
        "20261214", "2026-12-14T1805", "2026-12-14t18:05", "2026-12-14x18:05", "2026-12-14T18",
        "2026-12-14T18:05:09,5", "2026-12-14T18:05:09+05:30:15", "2026-12-14T18:05:09+05",
        "2026-12-14T18:05:09+05:60", "2026-12-14T18:05:09.+00:00"};
    // The three readers must refuse alike; a default such as taking a missing offset as UTC may
    // not rescue a malformed text.
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_iso_datetime(text), std::nullopt);
        EXPECT_EQ(parse_iso_utc(text), std::nullopt);
        EXPECT_EQ(parse_iso_aware(text), std::nullopt);
    }
    // The explicit length of 11 takes in the NUL byte. Passed as a plain C string, the text would
    // end at the NUL and read as a valid date.
    EXPECT_EQ(parse_iso_datetime(std::string_view("2026-12-14\0", 11)), std::nullopt);
}

TEST(IsoRead, RoundTripsEveryWrittenInstant) {
    // A spread of instants over the whole range, with and without fractions.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto span = static_cast<std::uint64_t>(MAX_UTC_TIME.time_since_epoch().count() -
                                                 MIN_UTC_TIME.time_since_epoch().count());
    for (int k = 0; k < 5000; ++k) {
        // Unsigned overflow wraps by definition; the generator relies on that.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 63 bits, and the remainder is below span, so us stays at or above the
        // minimum and short of the maximum.
        auto us = MIN_UTC_TIME.time_since_epoch().count() + static_cast<std::int64_t>((state >> 1) % span);
        // Each third instant loses its fraction, to cover the shorter text. Before 1970 the
        // remainder is zero or negative, so this moves toward 1970 and stays in range: -1500000
        // becomes -1000000.
        if (k % 3 == 0)
            us -= us % 1'000'000;
        const UtcTime t = utc_us(us);
        const std::string text = to_iso(t);
        SCOPED_TRACE(text);
        ASSERT_EQ(parse_iso_utc(text), t);
        ASSERT_EQ(parse_iso_aware(text), t);
        ASSERT_EQ(parse_iso_utc(to_iso_blank(t)), t);
        // The first ten characters are the date, since years in this range have four digits. It
        // checks utc_date against the writer, also for instants before 1970.
        ASSERT_EQ(to_iso(utc_date(t)), text.substr(0, 10));
    }
}

// Near-valid texts with random fields and one random edit, read by Python's fromisoformat and by
// us: whatever we accept Python accepts with the same wall time and offset, and whatever Python
// refuses we refuse (we also refuse some forms Python takes; see time.h).
constexpr std::string_view ISO_ORACLE_SCRIPT = R"PY(
import sys
from datetime import datetime, timezone
out = []
for line in open(sys.argv[1]).read().split("\n"):
    try:
        d = datetime.fromisoformat(line)
    except Exception:
        out.append("ERR")
        continue
    off = d.utcoffset()
    if off is not None and off.seconds % 60 == 0 and off.microseconds == 0:
        o = str(int(off.total_seconds()) // 60)
    elif off is not None:
        o = "sec"
    else:
        o = "-"
    out.append(d.replace(tzinfo=None).isoformat() + " " + o)
open(sys.argv[2], "w").write("\n".join(out))
)PY";

std::vector<std::string> near_valid_iso_texts(std::size_t count) {
    std::uint64_t state = 42;
    // Returns a value from 0 to n - 1 and advances the shared state, so adding or removing a call
    // changes the texts that follow. n must not be zero.
    const auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    };
    // Two digits with a leading zero, from 00 to limit - 1. Limits sit just past the valid range:
    // two(14) can give months 00 and 13, which have to be refused.
    const auto two = [&](std::uint64_t limit) {
        const auto v = next(limit);
        return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    // Holds no line break, which the comparison depends on: texts go to Python one per line, and a
    // break inside one would shift the answers after it.
    const std::string alphabet = "0123456789:-+.TZtz ,x";
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < count; ++k) {
        // Years run from 1000 to 9999, and about one in eight loses its first digit, giving a
        // three-digit year.
        std::string t = std::to_string(1000 + next(9000)).substr(next(8) == 0 ? 1 : 0);
        // Now and then the year is 0000 or 0001, the two sides of the lowest year allowed.
        if (next(20) == 0)
            t = "000" + std::to_string(next(2));
        t += "-" + two(14) + "-" + two(33);
        if (next(5) != 0) {
            // Picks an index into the four separators. Three times in four it is a blank or T,
            // which our reader takes; otherwise it is T, t or x, the last two being forms that
            // only Python takes.
            t += " Ttx"[next(4) == 0 ? 1 + next(3) : (next(2) == 0 ? 1 : 0)];
            t += two(26) + ":" + two(62);
            if (next(3) != 0)
                t += ":" + two(62);
            // Zero to twelve digits, so a bare dot and fractions longer than six digits both
            // occur. As the seconds are optional, a fraction can also follow the minutes directly.
            if (next(3) == 0) {
                t += ".";
                for (auto n = next(13); n > 0; --n)
                    t += static_cast<char>('0' + next(10));
            }
            // Cases 0 to 3 give Z, an offset with a colon, one without, and hours alone; the other
            // two values leave the text without an offset.
            switch (next(6)) {
            case 0:
                t += "Z";
                break;
            case 1:
                t += "+" + two(26) + ":" + two(62);
                break;
            case 2:
                t += "-" + two(26) + two(62);
                break;
            case 3:
                t += "+" + two(26);
                break;
            default:
                break;
            }
        }
        if (next(3) == 0) {
            // The position may be one past the end, so an insertion can append. Replacing and
            // erasing need an existing character, hence their bounds checks; there the text stays
            // unedited.
            const auto at = next(t.size() + 1);
            const char c = alphabet[next(alphabet.size())];
            switch (next(3)) {
            case 0:
                t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            case 1:
                if (at < t.size())
                    t[at] = c;
                break;
            default:
                if (at < t.size())
                    t.erase(at, 1);
                break;
            }
        }
        texts.push_back(t);
    }
    return texts;
}

TEST(IsoRead, DifferentialAgainstPythonFromisoformat) {
    if (!kelvoro::testing::python3_available())
        GTEST_SKIP() << "python3 is not on PATH";
    const std::vector<std::string> texts = near_valid_iso_texts(20000);
    std::string input;
    for (const auto& t : texts)
        input += t + "\n";
    // Drops the last line break. The script splits on line breaks, so keeping it would add an
    // empty text and one answer too many.
    input.pop_back();
    const auto output = kelvoro::testing::run_python3(ISO_ORACLE_SCRIPT, input);
    ASSERT_TRUE(output.has_value());
    std::vector<std::string_view> answers;
    std::string_view rest = *output;
    // The last answer has no line break after it, so the loop leaves only after storing the piece
    // where none was found.
    for (;;) {
        const std::size_t end = rest.find('\n');
        answers.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // Texts and answers are paired by index, so the counts have to match before the loop below.
    ASSERT_EQ(answers.size(), texts.size());
    std::size_t accepted = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(texts[k]);
        const auto ours = parse_iso_datetime(texts[k]);
        // The check runs one way: what Python refuses we must refuse, while a text that only
        // Python accepts is passed over below.
        if (answers[k] == "ERR") {
            ASSERT_EQ(ours, std::nullopt);
            continue;
        }
        if (!ours)
            continue;
        ++accepted;
        // Built in the script's format, such as "2026-12-14T18:05:09.500000 330", or "-" for no
        // offset. The script writes "sec" for offsets that are not whole minutes, which can never
        // equal this text, so accepting one would fail.
        std::string expected =
            to_iso(ours->wall) + " " + (ours->offset ? std::to_string(ours->offset->count()) : "-");
        ASSERT_EQ(answers[k], expected);
    }
    // Without this a reader that refused everything would pass, since refusals of valid texts are
    // skipped.
    EXPECT_GT(accepted, 1000u);
}

TEST(IsoDate, ReadsExactCalendarDates) {
    using namespace std::chrono;
    EXPECT_EQ(parse_iso_date("2026-12-14"), (Date{year{2026}, month{12}, day{14}}));
    EXPECT_EQ(parse_iso_date("2024-02-29"), (Date{year{2024}, month{2}, day{29}}));
    EXPECT_EQ(parse_iso_date("2000-02-29"), (Date{year{2000}, month{2}, day{29}}));
    EXPECT_EQ(parse_iso_date("0001-01-01"), (Date{year{1}, month{1}, day{1}}));
    EXPECT_EQ(parse_iso_date("9999-12-31"), (Date{year{9999}, month{12}, day{31}}));
    // A time part is refused even at midnight, although parse_iso_datetime takes a bare date. 1900
    // is no leap year while 2000 above is, being divisible by 400.
    for (const char* text : {"2026-12-14T00:00:00", "2026-12-14 ", "2026-02-29", "1900-02-29", "0000-01-01",
                             "2026-12-1", "20261214", "2026-12-14Z", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_iso_date(text), std::nullopt);
    }
}

TEST(Dates, UtcDateAndMidnight) {
    using namespace std::chrono;
    const Date d{year{2026}, month{12}, day{14}};
    EXPECT_EQ(to_iso(utc_midnight(d)), "2026-12-14T00:00:00+00:00");
    EXPECT_EQ(utc_date(utc_midnight(d)), d);
    // A day runs up to but not including the next midnight, so its last microsecond still belongs
    // to d.
    EXPECT_EQ(utc_date(utc_midnight(d) + hours{24} - Microseconds{1}), d);
    // The day has to be floored: rounding toward zero would place -1 microsecond on 1970-01-01.
    EXPECT_EQ(utc_date(utc_us(-1)), (Date{year{1969}, month{12}, day{31}}));
    EXPECT_EQ(utc_date(MIN_UTC_TIME), (Date{year{1}, month{1}, day{1}}));
    EXPECT_EQ(utc_date(MAX_UTC_TIME), (Date{year{9999}, month{12}, day{31}}));
    // An offset is local minus UTC, so to_utc subtracts it and to_local adds it. Midnight at -300
    // minutes is 05:00 UTC, and midnight UTC is 19:00 the day before.
    EXPECT_EQ(to_utc(LocalTime{Microseconds{0}}, minutes{-300}), utc_us(5LL * 3600 * 1'000'000));
    EXPECT_EQ(to_local(utc_us(0), minutes{-300}), LocalTime{Microseconds{-5LL * 3600 * 1'000'000}});
}

TEST(UnixSeconds, WholeSecondsWithinPythonsRange) {
    EXPECT_EQ(from_unix_seconds(std::int64_t{0}), utc_us(0));
    EXPECT_EQ(to_iso(*from_unix_seconds(std::int64_t{1700000000})), "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(to_iso(*from_unix_seconds(MIN_UNIX_SECONDS)), "0001-01-01T00:00:00+00:00");
    EXPECT_EQ(to_iso(*from_unix_seconds(MAX_UNIX_SECONDS)), "9999-12-31T23:59:59+00:00");
    EXPECT_EQ(from_unix_seconds(MIN_UNIX_SECONDS - 1), std::nullopt);
    EXPECT_EQ(from_unix_seconds(MAX_UNIX_SECONDS + 1), std::nullopt);
    // Multiplying such values by a million would overflow, so the range has to be checked in
    // seconds before the conversion.
    EXPECT_EQ(from_unix_seconds(std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(from_unix_seconds(std::numeric_limits<std::int64_t>::min()), std::nullopt);
    // Calls with int, unsigned and long long must also compile without an ambiguous overload and
    // agree with the 64-bit form.
    EXPECT_EQ(from_unix_seconds(1700000000), from_unix_seconds(std::int64_t{1700000000}));
    EXPECT_EQ(from_unix_seconds(1700000000u), from_unix_seconds(std::int64_t{1700000000}));
    EXPECT_EQ(from_unix_seconds(-1LL), utc_us(-1'000'000));
    // Cast to a signed type this value would become -1, a valid second in 1969. It has to be
    // refused by its unsigned value.
    EXPECT_EQ(from_unix_seconds(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
    // A float keeps its fraction; 1.5 is exact in binary, so the result is exact too.
    EXPECT_EQ(from_unix_seconds(1.5f), utc_us(1'500'000));

    EXPECT_EQ(to_unix_seconds(utc_us(1'700'000'000'500'000LL)), 1700000000);
    // Seconds are floored, so -1 microsecond belongs to second -1. Cutting toward zero would give
    // 0 and place it after the epoch.
    EXPECT_EQ(to_unix_seconds(utc_us(-1)), -1);
    EXPECT_EQ(to_unix_seconds(MIN_UTC_TIME), MIN_UNIX_SECONDS);
    EXPECT_EQ(to_unix_seconds(MAX_UTC_TIME), MAX_UNIX_SECONDS);
}

// Expected texts from datetime.fromtimestamp(seconds, timezone.utc).isoformat() ("" = refused).
struct DoubleCase {
    double seconds;
    const char* iso;
};

const DoubleCase DOUBLE_CASES[] = {
    {0.0, "1970-01-01T00:00:00+00:00"},
    {1700000000.123456789, "2023-11-14T22:13:20.123457+00:00"},
    {-1700000000.7, "1916-02-18T01:46:39.300000+00:00"},
    {0.5e-6, "1970-01-01T00:00:00+00:00"}, // tie to even: 0
    {1.5e-6, "1970-01-01T00:00:00.000002+00:00"},
    {2.5e-6, "1970-01-01T00:00:00.000002+00:00"},
    {-1.5e-6, "1969-12-31T23:59:59.999998+00:00"},
    {-2.5e-6, "1969-12-31T23:59:59.999998+00:00"},
    {-62135596800.0, "0001-01-01T00:00:00+00:00"},
    {253402300799.0, "9999-12-31T23:59:59+00:00"},
    {253402300799.999999, ""}, // the double rounds up into year 10000
    {-62135596800.5, ""},
    {1e300, ""},
    {-1e300, ""},
    {9.3e18, ""},
    {-9.3e18, ""},
    {std::numeric_limits<double>::infinity(), ""},
    {-std::numeric_limits<double>::infinity(), ""},
    {std::numeric_limits<double>::quiet_NaN(), ""},
    {std::numeric_limits<double>::max(), ""},
    {std::numeric_limits<double>::denorm_min(), "1970-01-01T00:00:00+00:00"},
};

TEST(UnixSeconds, DoublesAsPythonFromTimestamp) {
    for (const auto& c : DOUBLE_CASES) {
        SCOPED_TRACE(c.seconds);
        const auto t = from_unix_seconds(c.seconds);
        if (std::string(c.iso).empty()) {
            EXPECT_EQ(t, std::nullopt);
        } else {
            ASSERT_TRUE(t.has_value());
            EXPECT_EQ(to_iso(*t), c.iso);
        }
    }
}

// New York's 2026 rules as a test zone: EDT from 2026-03-08T07:00Z to 2026-11-01T06:00Z.
class TestEastern final : public TimeZone {
public:
    // Returns a reference to the member, so it is valid for as long as the zone object lives.
    const std::string& name() const override { return _name; }
    minutes utc_offset(UtcTime t) const override { return is_dst(t) ? hours{-4} : hours{-5}; }
    std::string abbreviation(UtcTime t) const override { return is_dst(t) ? "EDT" : "EST"; }

private:
    // The start is included and the end is not: 07:00Z on the March day is already EDT, and 06:00Z
    // on the November day is already EST. The limits are instants, so a wall time has to be turned
    // into UTC before it can be asked about.
    static bool is_dst(UtcTime t) {
        return t >= *parse_iso_utc("2026-03-08T07:00:00Z") && t < *parse_iso_utc("2026-11-01T06:00:00Z");
    }
    std::string _name = "Test/Eastern";
};

TEST(TimeZoneRules, LocalToUtcFollowsZoneinfoFoldZero) {
    // Expected instants from Python: datetime(..., tzinfo=ZoneInfo("America/New_York")).astimezone(utc).
    const TestEastern zone;
    // The zone answers by instant only, so to_utc has to find an instant whose offset fits the
    // wall time. 02:30 in March does not exist; with -5 hours it gives 07:30Z, the same instant as
    // 03:30. 01:30 in November fits both 05:30Z and 06:30Z, and the first is taken.
    const struct {
        const char* wall;
        const char* utc;
    } cases[] = {
        {"2026-03-08T01:30:00", "2026-03-08T06:30:00+00:00"}, // before the gap
        {"2026-03-08T02:30:00", "2026-03-08T07:30:00+00:00"}, // skipped: offset before the change
        {"2026-03-08T03:30:00", "2026-03-08T07:30:00+00:00"},
        {"2026-11-01T00:30:00", "2026-11-01T04:30:00+00:00"},
        {"2026-11-01T01:30:00", "2026-11-01T05:30:00+00:00"}, // repeated: the earlier instant
        {"2026-11-01T02:30:00", "2026-11-01T07:30:00+00:00"},
        {"2026-12-14T09:30:00", "2026-12-14T14:30:00+00:00"},
        {"2026-07-01T12:00:00", "2026-07-01T16:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wall);
        const LocalTime wall = parse_iso_datetime(c.wall)->wall;
        EXPECT_EQ(to_iso(to_utc(zone, wall)), c.utc);
    }
    // Offset and abbreviation are both taken at the instant given, so a December time carries
    // -05:00 and EST together.
    const ZonedTime z = to_zoned(zone, *parse_iso_utc("2026-12-14T14:30:00Z"));
    EXPECT_EQ(to_iso(z), "2026-12-14T09:30:00-05:00");
    EXPECT_EQ(z.abbreviation, "EST");
    EXPECT_EQ(to_iso(to_local(zone, *parse_iso_utc("2026-07-01T16:00:00Z"))), "2026-07-01T12:00:00");
}

TEST(TimeZoneRules, FixedOffsetAndUtc) {
    EXPECT_EQ(utc_zone().name(), "UTC");
    const UtcTime t = *parse_iso_utc("2026-12-14T18:05:09Z");
    EXPECT_EQ(to_iso(to_zoned(utc_zone(), t)), "2026-12-14T18:05:09+00:00");
    const FixedOffsetZone india{minutes{330}, "Asia/Kolkata", "IST"};
    EXPECT_EQ(to_iso(to_zoned(india, t)), "2026-12-14T23:35:09+05:30");
    // With a constant offset there is no gap or overlap, so going to local time and back returns
    // the same instant.
    EXPECT_EQ(to_utc(india, to_local(india, t)), t);
}

TEST(Clocks, SystemClocksAreMicrosecondUtcAndMonotonic) {
    const UtcTime a = system_utc_clock().now();
    EXPECT_TRUE(is_representable(a));
    // A coarse lower bound that would catch a clock counting in the wrong unit or from another
    // epoch.
    EXPECT_GT(a, *parse_iso_utc("2024-01-01T00:00:00Z"));
    const MonotonicTime m1 = system_monotonic_clock().now();
    const MonotonicTime m2 = system_monotonic_clock().now();
    // Two readings may be equal when the clock does not tick in between, so the check allows
    // equality.
    EXPECT_LE(m1, m2);
    system_sleeper().sleep_for(std::chrono::nanoseconds{-5}); // returns at once
}

TEST(Clocks, FakesMoveOnlyWhenTold) {
    fakes::FakeUtcClock utc;
    EXPECT_EQ(to_iso(utc.now()), "2026-12-14T18:05:09+00:00");
    // The clock holds whole microseconds, so the 999 nanoseconds are dropped and not rounded up to
    // another microsecond.
    utc.advance(std::chrono::milliseconds{120} + std::chrono::nanoseconds{999});
    EXPECT_EQ(to_iso(utc.now()), "2026-12-14T18:05:09.120000+00:00");
    // Setting the fake UTC clock may move it backwards, as a wall clock can.
    utc.set(MIN_UTC_TIME);
    EXPECT_EQ(utc.now(), MIN_UTC_TIME);

    fakes::FakeMonotonicClock mono;
    const MonotonicTime start = mono.now();
    // The fake does not start at zero, so a default-constructed MonotonicTime cannot be mistaken
    // for its first reading.
    EXPECT_NE(start, MonotonicTime{});
    fakes::FakeUtcClock wall;
    // Sleeping advances both clocks together, so elapsed time and wall time stay in step. The
    // sleeper refers to these objects, which have to outlive it.
    fakes::FakeSleeper sleeper(mono, &wall);
    sleeper.sleep_for(std::chrono::milliseconds{25});
    // A negative sleep is recorded but moves nothing and adds nothing to the total: 25 + 2000 =
    // 2025 milliseconds.
    sleeper.sleep_for(std::chrono::nanoseconds{-1});
    sleeper.sleep_for(std::chrono::seconds{2});
    EXPECT_EQ(mono.now() - start, std::chrono::milliseconds{2025});
    EXPECT_EQ(wall.now(), fakes::DEFAULT_FAKE_UTC + std::chrono::milliseconds{2025});
    EXPECT_EQ(sleeper.sleeps(),
              (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds{25},
                                                     std::chrono::nanoseconds{-1}, std::chrono::seconds{2}}));
    EXPECT_EQ(sleeper.total(), std::chrono::milliseconds{2025});
}

TEST(Clocks, ManualSchedulerRunsCallbacksInDueOrderAsTimeAdvances) {
    using std::chrono::milliseconds;
    fakes::FakeMonotonicClock clock;
    fakes::ManualScheduler scheduler(&clock);
    const MonotonicTime start = clock.now();
    std::vector<std::string> log;
    // The callbacks capture this by reference to schedule further work, so it has to live until
    // the last of them has run.
    const ScheduleFn schedule = scheduler.schedule_fn();
    schedule(milliseconds{100},
             [&] { log.push_back("b@" + std::to_string((clock.now() - start) / milliseconds{1})); });
    // The clock stands at the callback's own due time while it runs, not at the end of the
    // advance. The nested delay therefore counts from 50, and c falls due at 80.
    schedule(milliseconds{50}, [&] {
        log.push_back("a@" + std::to_string((clock.now() - start) / milliseconds{1}));
        // Falls due inside the same advance.
        schedule(milliseconds{30},
                 [&] { log.push_back("c@" + std::to_string((clock.now() - start) / milliseconds{1})); });
    });
    // Due at the same time as b; the one scheduled first runs first, so d follows b in the log.
    schedule(milliseconds{100}, [&] { log.push_back("d@100"); });
    schedule(milliseconds{500}, [&] { log.push_back("late"); });

    EXPECT_EQ(scheduler.advance(milliseconds{49}), 0u);
    // The clock reaches 49 + 51 = 100, and work due exactly then is included. The count covers a,
    // b, d and the nested c.
    EXPECT_EQ(scheduler.advance(milliseconds{51}), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"a@50", "c@80", "b@100", "d@100"}));
    EXPECT_EQ(clock.now() - start, milliseconds{100});
    EXPECT_EQ(scheduler.scheduled_count(), 1u);
    // Jumps the clock to the next due time and runs what is waiting there; with nothing left it
    // returns 0.
    EXPECT_EQ(scheduler.run_next(), 1u);
    EXPECT_EQ(clock.now() - start, milliseconds{500});
    EXPECT_EQ(scheduler.run_next(), 0u);
    // Lists delays in the order of the calls, not by due time, and keeps them after the callbacks
    // have run. The nested 30 comes last because it was requested during the advance.
    EXPECT_EQ(scheduler.requested_delays(),
              (std::vector<milliseconds>{milliseconds{100}, milliseconds{50}, milliseconds{100},
                                         milliseconds{500}, milliseconds{30}}));

    const PostFn post = scheduler.post_fn();
    int posted = 0;
    // Posting only queues the callback, which is why one is counted before anything has run.
    post([&] {
        ++posted;
        post([&] { ++posted; });
    });
    EXPECT_EQ(scheduler.posted_count(), 1u);
    // Work posted by a running callback is handled in the same call, so the queue is drained and
    // both are counted.
    EXPECT_EQ(scheduler.run_posted(), 2u);
    EXPECT_EQ(posted, 2);
}

} // namespace
} // namespace kelvoro::core
