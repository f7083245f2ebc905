/*
 * Checks how a raw feed item becomes a CatalystEvent: texts are cleaned, times are brought to UTC,
 * an identity digest is formed, and summary and body are kept or dropped by the retention value.
 * Unusable input is refused with std::invalid_argument carrying NORMALIZE_REFUSED. Small helpers
 * build times from calendar parts and turn a refusal into a comparable string. The receipt time
 * comes from the options or from a clock given there, which lets the tests fix it. The last tests
 * exercise clean_text directly, since the blank rules seen in the events are easiest to pin down
 * there.
 */
#include "app/catalysts/normalizer.h"

#include "app/core/text.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace kelvoro::catalysts {
namespace {

using namespace std::chrono_literals;
using core::LocalTime;
using core::ParsedDateTime;
using core::UtcTime;

// This address is part of the identity text behind several digests below, so changing it means
// computing those digests again.
constexpr std::string_view FILING_URL = "https://www.sec.gov/Archives/edgar/data/320193/000032019326000001/";

// Builds a time without any zone. The last argument counts microseconds, not seconds; whole
// seconds are added by the caller where a test needs them.
LocalTime wall(int year, unsigned month, unsigned day, int hour, int minute, long long micros = 0) {
    return core::LocalTime{std::chrono::local_days{std::chrono::year{year} / month / day}} + std::chrono::hours{hour} +
           std::chrono::minutes{minute} + core::Microseconds{micros};
}

// Reads the same calendar parts at offset zero, which gives an instant instead of a wall time.
UtcTime utc(int year, unsigned month, unsigned day, int hour, int minute, long long micros = 0) {
    return core::to_utc(wall(year, month, day, hour, minute, micros), 0min);
}

// 09:30 in New York winter time.
ParsedDateTime at_0930_minus_5() {
    // In UTC this is 14:30 on the same day, the time that the expected values below show.
    return ParsedDateTime{wall(2026, 12, 14, 9, 30), -300min};
}

// Runs the call and returns the message of std::invalid_argument, or "accepted" if nothing was
// thrown, so that a missing refusal shows up as an unequal string. An exception of another type is
// not caught here and fails the test.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "accepted";
}

// Digests computed once with python3's hashlib over the identity text the comment shows.
TEST(NormalizeEvent, IdentityMatchesTheDigestOfItsFourParts) {
    struct Case {
        const char* name;
        std::string source;
        std::string url;
        EventTime published;
        std::string title;
        const char* digest;
    };
    const Case cases[] = {
        // sec|<url>|2026-12-14T14:30:00+00:00|apple inc. filed 4
        {"offset converted", "  SEC ", std::string(FILING_URL), at_0930_minus_5(), "Apple  Inc.\nfiled 4",
         "114e68dec4b8ec16b23182fe807bb81d9a19c01918810884407a4e9ecea455c6"},
        // sec|<url>|2026-12-14T09:30:00+00:00|apple inc. filed 4
        {"naive taken as UTC", "SEC", std::string(FILING_URL), wall(2026, 12, 14, 9, 30), "Apple Inc. filed 4",
         "5f49ec1bdf2720c31276748cf56c29b6d47f291ac9ec579fe2a7ee3e3c0da8ad"},
        // the trailing blank of the address is no part of the identity
        {"instant, trailing blank", "SEC", std::string(FILING_URL) + " ", utc(2026, 12, 14, 9, 30),
         "Apple Inc. filed 4", "5f49ec1bdf2720c31276748cf56c29b6d47f291ac9ec579fe2a7ee3e3c0da8ad"},
        // nasdaq trader|<url>|2026-12-14T14:30:00.000123+00:00|halted — acme
        {"microseconds", "Nasdaq\xc2\xa0Trader", "https://www.nasdaqtrader.com/trader.aspx?id=TradeHalts",
         ParsedDateTime{wall(2026, 12, 14, 9, 30, 123), -300min}, "HALTED \xe2\x80\x94 ACME",
         "21dd222a240c2ba9e017716d7d3ca907a53eb7c3bb48774e3027b3c0e0a4b13e"},
        // white house|<url>|2026-01-02T03:04:05+00:00|straße i̇stanbul été (full lower-case mapping)
        {"full case mapping", "White House", "https://www.whitehouse.gov/briefing-room/",
         ParsedDateTime{wall(2026, 1, 2, 3, 4) + 5s, 0min}, "Stra\xc3\x9f" "e \xc4\xb0stanbul \xc3\x89T\xc3\x89",
         "c3655f7d5160a61f773310e137f18d9ddc0b1bcaf524065ad8a2c3b144bfb121"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NormalizeOptions options;
        options.received_at = utc(2026, 12, 14, 15, 0);
        const models::CatalystEvent event = normalize_event(c.source, c.url, c.published, c.title, options);
        EXPECT_EQ(event.event_id, c.digest);
        EXPECT_EQ(event.event_id.size(), 64u);
    }
}

TEST(NormalizeEvent, CleansTextsAndBringsTimesToUtc) {
    NormalizeOptions options;
    // 10:00 at -05:00, hence 15:00 UTC: a receipt time goes through the same conversion as a
    // published one.
    options.received_at = ParsedDateTime{wall(2026, 12, 14, 10, 0), -300min};
    const models::CatalystEvent event =
        normalize_event("  SEC ", std::string(FILING_URL) + " \t", at_0930_minus_5(), "Apple  Inc.\nfiled 4", options);
    // The event keeps the capitals of source and title; lower case is used for the identity alone.
    EXPECT_EQ(event.source, "SEC");
    EXPECT_EQ(event.title, "Apple Inc. filed 4");
    EXPECT_EQ(event.source_url, FILING_URL);
    EXPECT_EQ(core::to_iso(event.published_at), "2026-12-14T14:30:00+00:00");
    EXPECT_EQ(core::to_iso(event.received_at), "2026-12-14T15:00:00+00:00");
    // Nothing else is decided here: the feed sets symbols, category and urgency on copies.
    EXPECT_EQ(event.category, "other");
    EXPECT_EQ(event.relevance, models::Relevance::low);
    EXPECT_EQ(event.urgency, "normal");
    EXPECT_EQ(event.direction, "unclear");
    EXPECT_TRUE(event.symbols.empty());
    EXPECT_TRUE(event.company_names.empty());
    EXPECT_TRUE(event.sectors.empty());
    EXPECT_EQ(event.retention, "metadata_only");
}

TEST(NormalizeEvent, WithoutAReceiptTimeTheClockGivesIt) {
    // The final 42 is microseconds, so the clock stands at 18:05:00.000042 and the comparison also
    // shows that the fraction survives.
    fakes::FakeUtcClock clock(utc(2026, 12, 14, 18, 5, 42));
    NormalizeOptions options;
    // The options hold only a pointer, so the clock has to live until the call returns.
    options.clock = &clock;
    EXPECT_EQ(normalize_event("SEC", FILING_URL, at_0930_minus_5(), "t", options).received_at, clock.now());
}

TEST(NormalizeEvent, SummaryBodyReceiptRetentionAndMetadataLeaveTheIdentityAlone) {
    NormalizeOptions first;
    first.received_at = utc(2026, 12, 14, 15, 0);
    NormalizeOptions second;
    second.received_at = utc(2027, 1, 1, 0, 0);
    second.summary = "a different summary";
    second.body = "a body";
    second.retention = "full_text_allowed";
    second.metadata = {{"form", "4"}};
    // Source and title also differ here in capitals and blanks, which cleaning and lower-casing
    // remove before the digest is formed. An item fetched again later, with other extras, thus
    // keeps its event_id.
    EXPECT_EQ(normalize_event("SEC", FILING_URL, at_0930_minus_5(), "Apple Inc. filed 4", first).event_id,
              normalize_event("sec", FILING_URL, at_0930_minus_5(), "APPLE INC.  FILED 4", second).event_id);
}

TEST(NormalizeEvent, RefusesWhatLacksASourceATitleOrAWebAddress) {
    struct Case {
        const char* name;
        std::string source;
        std::string url;
        std::string title;
    };
    // Source and title are judged after cleaning, so a lone no-break or ideographic space counts
    // as empty. The address is stricter: a trailing blank is dropped elsewhere in these tests, but
    // a leading one is refused, and the scheme must be written in lower case with both slashes.
    const Case cases[] = {
        {"blank source", "  \xc2\xa0", std::string(FILING_URL), "t"},
        {"empty title", "SEC", std::string(FILING_URL), ""},
        {"blank title", "SEC", std::string(FILING_URL), "\n\t\xe3\x80\x80"},
        {"leading blank address", "SEC", " " + std::string(FILING_URL), "t"},
        {"capital scheme", "SEC", "HTTPS://www.sec.gov/", "t"},
        {"other scheme", "SEC", "ftp://www.sec.gov/", "t"},
        {"relative address", "SEC", "/Archives/edgar/", "t"},
        {"scheme without slashes", "SEC", "https:www.sec.gov", "t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { normalize_event(c.source, c.url, at_0930_minus_5(), c.title); }), NORMALIZE_REFUSED);
    }
    // Plain http passes this test; the display helpers decide later what may be opened.
    EXPECT_NO_THROW(normalize_event("SEC", "http://www.sec.gov/", at_0930_minus_5(), "t"));
}

// A time that leaves the representable years once in UTC fails like a malformed item (the feed
// then fails as a whole) instead of wrapping into another era.
TEST(NormalizeEvent, ATimeOutsideYearsOneTo9999IsRefused) {
    // 00:30 at +01:00 is 23:30 UTC on the day before year 1 begins.
    const ParsedDateTime too_early{wall(1, 1, 1, 0, 30), 60min};
    // 23:30 at -01:00 is 00:30 UTC on the first day of year 10000.
    const ParsedDateTime too_late{wall(9999, 12, 31, 23, 30), -60min};
    // Each time is tried both as the published and as the receipt time, because either one can
    // leave the range.
    for (const ParsedDateTime& time : {too_early, too_late}) {
        EXPECT_EQ(refusal([&] { normalize_event("SEC", FILING_URL, time, "t"); }), NORMALIZE_REFUSED);
        NormalizeOptions options;
        options.received_at = time;
        EXPECT_EQ(refusal([&] { normalize_event("SEC", FILING_URL, at_0930_minus_5(), "t", options); }),
                  NORMALIZE_REFUSED);
    }
    // The edges themselves are fine.
    EXPECT_NO_THROW(normalize_event("SEC", FILING_URL, ParsedDateTime{wall(1, 1, 1, 0, 30), 30min}, "t"));
    // The call above lands exactly on 0001-01-01T00:00 UTC, as 00:30 less its offset of 30
    // minutes; this one tries the upper end.
    EXPECT_NO_THROW(normalize_event("SEC", FILING_URL, core::MAX_UTC_TIME, "t"));
}

TEST(NormalizeEvent, RetentionReducesSummaryAndBody) {
    struct Case {
        const char* retention;
        bool summary_kept;
        bool body_kept;
    };
    // Summary needs one of the two permissive values and body needs the fuller one. A value that
    // is not recognised keeps neither, so a misspelling loses text instead of storing too much.
    const Case cases[] = {
        {"full_text_allowed", true, true},
        {"summary_allowed", true, false},
        {"metadata_only", false, false},
        {"Full_Text_Allowed", false, false}, // compared exactly
        {"anything else", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retention);
        NormalizeOptions options;
        options.summary = "  the   summary ";
        options.body = "the\nbody";
        options.retention = c.retention;
        const models::CatalystEvent event = normalize_event("SEC", FILING_URL, at_0930_minus_5(), "t", options);
        // The retention value itself is stored as given, even when it is not a recognised one.
        EXPECT_EQ(event.retention, c.retention);
        EXPECT_EQ(event.summary, c.summary_kept ? std::optional<std::string>("the summary") : std::nullopt);
        EXPECT_EQ(event.body, c.body_kept ? std::optional<std::string>("the body") : std::nullopt);
    }
    // Text that is blank after cleaning becomes an absent value, not an empty string, even where
    // retention would allow it.
    NormalizeOptions blank;
    blank.summary = " \xc2\xa0 ";
    blank.body = "";
    blank.retention = "full_text_allowed";
    const models::CatalystEvent event = normalize_event("SEC", FILING_URL, at_0930_minus_5(), "t", blank);
    EXPECT_EQ(event.summary, std::nullopt);
    EXPECT_EQ(event.body, std::nullopt);
}

TEST(NormalizeEvent, ALongSummaryIsCutToItsBound) {
    const std::size_t bound = MAX_SUMMARY_CODE_POINTS;
    // With two bytes to each code point, a limit counted in bytes would already cut the text that
    // is exactly at the bound.
    const std::string e_acute = "\xc3\xa9"; // two bytes, one code point
    std::string at_bound;
    for (std::size_t i = 0; i < bound; ++i)
        at_bound += e_acute;
    struct Case {
        const char* name;
        std::string summary;
        std::string expected;
    };
    // The ellipsis counts towards the bound, so one code point too many leaves bound - 1 of the
    // original plus the ellipsis. In the third row the cleaned text has bound + 10 code points;
    // its first bound - 1 end in a blank, which is dropped, and the result is one shorter than the
    // bound. The last row is far too long as given but cleans to three code points and is not cut.
    const Case cases[] = {
        {"at the bound", at_bound, at_bound},
        {"one past it", at_bound + "x", at_bound.substr(0, (bound - 1) * e_acute.size()) + "\xe2\x80\xa6"},
        // The cut never leaves a blank before the ellipsis; the bound counts the cleaned text.
        {"a blank at the cut", std::string(bound - 2, 'a') + "   b" + std::string(10, 'c'),
         std::string(bound - 2, 'a') + "\xe2\x80\xa6"},
        {"blanks collapsed first", "a" + std::string(3 * bound, ' ') + "b", "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NormalizeOptions options;
        options.summary = c.summary;
        options.retention = "summary_allowed";
        const auto event = normalize_event("SEC", FILING_URL, at_0930_minus_5(), "t", options);
        EXPECT_EQ(event.summary, std::optional<std::string>(c.expected));
        EXPECT_LE(text::code_point_length(*event.summary), bound);
    }
}

TEST(NormalizeEvent, MetadataIsCopied) {
    NormalizeOptions options;
    options.metadata = {{"form", "4"}, {"cik", "0000320193"}};
    // Comparing the whole container also catches an entry that was added or lost on the way.
    EXPECT_EQ(normalize_event("SEC", FILING_URL, at_0930_minus_5(), "t", options).metadata, options.metadata);
}

TEST(CleanText, WhiteSpaceIsUnicodeWhiteSpaceAndTheFileSeparators) {
    struct Case {
        const char* name;
        const char* separator;
        bool splits;
    };
    // U+001C to U+001F do not have the Unicode White_Space property but separate words here all
    // the same. The rows marked false look blank or invisible yet are ordinary characters to
    // clean_text.
    const Case cases[] = {
        {"tab", "\t", true},
        {"line feed", "\n", true},
        {"U+001C", "\x1c", true},
        {"U+001D", "\x1d", true},
        {"U+001E", "\x1e", true},
        {"U+001F", "\x1f", true},
        {"U+0085", "\xc2\x85", true},
        {"no-break space", "\xc2\xa0", true},
        {"U+1680", "\xe1\x9a\x80", true},
        {"en quad U+2000", "\xe2\x80\x80", true},
        {"U+2005", "\xe2\x80\x85", true},
        {"hair space U+200A", "\xe2\x80\x8a", true},
        {"U+2028", "\xe2\x80\xa8", true},
        {"U+2029", "\xe2\x80\xa9", true},
        {"U+202F", "\xe2\x80\xaf", true},
        {"U+205F", "\xe2\x81\x9f", true},
        {"ideographic space U+3000", "\xe3\x80\x80", true},
        {"zero width space U+200B", "\xe2\x80\x8b", false},
        {"word joiner U+2060", "\xe2\x81\xa0", false},
        {"U+180E", "\xe1\xa0\x8e", false},
        {"byte order mark U+FEFF", "\xef\xbb\xbf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The separator stands at both ends and doubled in the middle, so one string tests
        // trimming and collapsing together. A character that does not separate must leave the text
        // byte for byte as it was.
        const std::string raw = std::string(c.separator) + "a" + c.separator + c.separator + "b" + c.separator;
        EXPECT_EQ(clean_text(raw), c.splits ? std::string("a b") : raw);
    }
}

TEST(CleanText, IllFormedBytesBecomeReplacementCharacters) {
    // The bad byte is replaced by U+FFFD, not dropped, and the blanks after it are still
    // collapsed.
    EXPECT_EQ(clean_text("a\xff  b"), "a\xef\xbf\xbd b");
    // C3 lacks its continuation byte and E2 82 stops one byte short. Only the validity of the
    // result is required, not how many replacement characters it holds.
    EXPECT_TRUE(text::is_valid_utf8(clean_text("\xc3\x28\xe2\x82")));
    EXPECT_EQ(clean_text(""), "");
}

} // namespace
} // namespace kelvoro::catalysts
