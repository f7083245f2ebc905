/*
 * Checks the helpers that turn catalyst data into what a user reads and opens: an age in words, an
 * event title, a link address and the label on that link. Where a test walks a table of inputs and
 * expected results, SCOPED_TRACE names the failing row and the remaining rows still run. The tests
 * share only NOW, a fixed instant that keeps the expected ages independent of the machine's clock,
 * so they can run in any order. Addresses are checked both as a whole decision on a link and
 * separately in the URL split and the IPv6 grammar.
 */
#include "app/catalysts/display.h"

#include "app/configuration/official_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvoro::catalysts {
namespace {

using namespace std::chrono_literals;

// 2026-12-14T18:05:09 UTC in microseconds since 1970, a resolution fine enough for the rows that
// sit one microsecond from a limit.
const core::UtcTime NOW{core::Microseconds{1'797'271'509'000'000LL}};

TEST(HumanDuration, AgesInWords) {
    struct Case {
        std::chrono::microseconds age;
        const char* text;
    };
    // The rows stand on both sides of each change of unit, at 10 s, 60 s, 3600 s and 86400 s. The
    // count is cut, not rounded: 119 s is 1.98 minutes and reads as 1, and 86399 s stays at 23
    // hours. A time after NOW gives no negative number but the same words as a fresh one.
    const Case cases[] = {
        {0s, "just now"},
        {9s, "just now"},
        {9999999us, "just now"}, // 9.999999 s is cut to 9
        {10s, "10 seconds ago"},
        {42s, "42 seconds ago"},
        {59s, "59 seconds ago"},
        {60s, "1 minute ago"},
        {119s, "1 minute ago"},
        {120s, "2 minutes ago"},
        {3599s, "59 minutes ago"},
        {3600s, "1 hour ago"},
        {7200s, "2 hours ago"},
        {86399s, "23 hours ago"},
        {86400s, "1 day ago"},
        {172800s, "2 days ago"},
        {-300s, "just now"}, // five minutes in the future
        {-1us, "just now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(human_duration(NOW - c.age, NOW), c.text);
    }
}

TEST(HumanDuration, NaiveTimesAreUtcAndOffsetsCount) {
    const core::LocalTime naive{(NOW - 90s).time_since_epoch()};
    EXPECT_EQ(human_duration(naive, NOW), "1 minute ago");
    // The same wall time at -05:00 is five hours earlier.
    EXPECT_EQ(human_duration(core::ParsedDateTime{naive, -300min}, NOW), "just now");
    // The offset is subtracted from the wall time to reach UTC, so +05:00 puts the instant 5 h 1
    // min 30 s before NOW, which is cut to 5 hours.
    EXPECT_EQ(human_duration(core::ParsedDateTime{naive, 300min}, NOW), "5 hours ago");
}

TEST(HumanEventTitle, FormCodesGainFormAndUnderscoresBecomeBlanks) {
    struct Case {
        const char* title;
        const char* expected;
    };
    // A match rewrites the word and the blanks after it to "filed Form ", whatever their case or
    // number, while the code keeps its spelling. "filed Form 4" stays as it is because "Form" is
    // no code, so a second pass adds nothing there. Underscores must become blanks before the ends
    // are trimmed, or "_padded_" would keep a blank on each side. Literals are split after some \x
    // escapes because a hex digit that follows, such as the 1 of "14A", would be read as part of
    // the escape.
    const Case cases[] = {
        {"Apple Inc. filed 4", "Apple Inc. filed Form 4"},
        {"ACME FILED 8-K/A", "ACME filed Form 8-K/A"},
        {"ACME Filed  10-K", "ACME filed Form 10-K"},
        {"ACME filed\t10-Q", "ACME filed Form 10-Q"},
        {"ACME filed 424B2", "ACME filed 424B2"},   // no word boundary after "4"
        {"ACME filed 10-K405", "ACME filed 10-K405"}, // nor after "10-K"
        {"ACME filed S-1", "ACME filed Form S-1"},
        {"ACME filed s-3", "ACME filed Form s-3"}, // the code stays as written
        {"ACME filed DEF 14A", "ACME filed Form DEF 14A"},
        {"ACME filed DEF\xc2\xa0" "14A", "ACME filed Form DEF\xc2\xa0" "14A"}, // a Unicode blank inside
        {"ACME filed\xe3\x80\x80" "4", "ACME filed Form 4"},                    // and after filed
        {"ACME refiled 4", "ACME refiled 4"},
        {"\xc3\xa9" "filed 4", "\xc3\xa9" "filed 4"}, // a letter before filed is no word boundary
        {"ACME filed 4\xc3\xa9", "ACME filed 4\xc3\xa9"}, // nor one after the code
        {"ACME filed Form 4", "ACME filed Form 4"},
        {"ACME filed 4 and filed 8-K", "ACME filed Form 4 and filed Form 8-K"},
        {"QUARTERLY_REPORT", "QUARTERLY REPORT"},
        {"  _padded_ ", "padded"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(human_event_title(c.title), c.expected);
    }
}

TEST(SafeSourceUrl, WhatMayBeShownAndOpened) {
    struct Case {
        const char* name;
        // A std::string and not a plain pointer, because one row holds a NUL byte. That row passes
        // its length of 31, since a string built from the literal alone would end at the NUL.
        std::string url;
        // Empty means the link is refused; otherwise it is the exact text to show, which may
        // differ from the input.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain https", "https://www.sec.gov/x", "https://www.sec.gov/x"},
        {"http refused", "http://www.sec.gov/", std::nullopt},
        {"capitals", "HTTPS://WWW.SEC.GOV/Archives?q=1#f", "https://WWW.SEC.GOV/Archives?q=1#f"},
        {"mixed-case scheme", "HtTpS://www.sec.gov/", "https://www.sec.gov/"},
        {"controls at the ends, inner tab and line breaks", std::string("  \x00https://www.sec.gov/a\tb\r\nc \x1f", 31),
         "https://www.sec.gov/abc"},
        {"tab inside the host", "https://www.s\tec.gov/", "https://www.sec.gov/"},
        {"user", "https://user@www.sec.gov/", std::nullopt},
        {"user and password", "https://user:pw@www.sec.gov/", std::nullopt},
        {"password only", "https://:pw@www.sec.gov/", std::nullopt},
        {"empty user information", "https://@www.sec.gov/", std::nullopt},
        {"a host hidden behind user information", "https://www.sec.gov@evil.example/", std::nullopt},
        {"ipv6 host", "https://[::1]:8443/x", "https://[::1]:8443/x"},
        {"ipv6 with zone", "https://[fe80::1%25eth0]/", "https://[fe80::1%25eth0]/"},
        {"unbalanced open bracket", "https://[::1/x", std::nullopt},
        {"unbalanced close bracket", "https://::1]/x", std::nullopt},
        {"brackets the wrong way", "https://]x[/", std::nullopt},
        {"ipv4 in brackets", "https://[1.2.3.4]/", std::nullopt},
        {"not an address in brackets", "https://[www.sec.gov]/", std::nullopt},
        {"future address form", "https://[v1.fe]/", std::nullopt},
        {"no host", "https:///path", std::nullopt},
        {"no slashes", "https:www.sec.gov", std::nullopt},
        {"port only", "https://:443/", std::nullopt},
        {"port kept", "https://www.sec.gov:8443/x", "https://www.sec.gov:8443/x"},
        {"empty query and fragment kept as written", "https://www.sec.gov/?#", "https://www.sec.gov/?#"},
        {"percent escapes as written", "https://www.sec.gov/a%20b?x=%2F", "https://www.sec.gov/a%20b?x=%2F"},
        {"fullwidth delimiters", "https://www.sec.gov\xef\xbc\x8fx", std::nullopt},
        {"other scheme", "javascript://www.sec.gov/%0Aalert(1)", std::nullopt},
        {"relative", "/Archives/edgar", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_source_url(c.url), c.expected);
    }
}

TEST(SafeSourceUrl, OfficialOnlyKeepsToTheOfficialHosts) {
    SafeUrlOptions official;
    official.official_only = true;
    struct Case {
        const char* url;
        bool kept;
    };
    const Case cases[] = {
        {"https://www.sec.gov/Archives/", true},
        {"https://SEC.GOV/", true},
        {"HTTPS://WWW.WHITEHOUSE.GOV/briefing-room/", true},
        {"https://whitehouse.gov/", true},
        {"https://www.nasdaqtrader.com/trader.aspx", true},
        {"https://NasdaqTrader.com/", true},
        {"https://congress.gov/", true},
        {"https://www.congress.gov/bill/119th-congress/house-bill/1", true},
        {"https://api.congress.gov/v3/bill", true},
        {"https://data.sec.gov/submissions/", false},
        {"https://www.sec.gov.evil.example/", false},
        {"https://evil.example/www.sec.gov", false},
        {"https://news.example.com/", false},
        {"http://www.sec.gov/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(safe_source_url(c.url, official).has_value(), c.kept);
        // Without the official limit the same https addresses all pass, which shows that the
        // refusals above come from the host list and not from another rule.
        EXPECT_TRUE(safe_source_url(c.url).has_value() || std::string_view(c.url).starts_with("http:"));
    }
    // The list is configuration: another one can be given.
    const std::string_view mirror[] = {"mirror.example"};
    official.official_hosts = mirror;
    EXPECT_TRUE(safe_source_url("https://MIRROR.example/x", official).has_value());
    EXPECT_FALSE(safe_source_url("https://www.sec.gov/", official).has_value());
}

TEST(SplitUrl, PartsAsTheUsualSplitGivesThem) {
    // The netloc keeps its capitals, user part and port, while hostname is the bare host in lower
    // case. The first # ends the query, so the ? after it belongs to the fragment.
    const auto split = split_url("HTTPS://User:Pw@WWW.Example.com:8443/a/b?q=1&r#frag?x");
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->scheme, "https");
    EXPECT_EQ(split->netloc, "User:Pw@WWW.Example.com:8443");
    EXPECT_EQ(split->path, "/a/b");
    EXPECT_EQ(split->query, "q=1&r");
    EXPECT_EQ(split->fragment, "frag?x");
    EXPECT_EQ(split->hostname, "www.example.com");
    EXPECT_TRUE(split->has_user_info);

    // A text without a valid scheme still splits successfully, so a caller has to look at scheme
    // and hostname and not just at whether a result came back.
    const auto bare = split_url("1https://x");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->scheme, ""); // a scheme begins with a letter
    EXPECT_EQ(bare->hostname, std::nullopt);
}

TEST(Ipv6Address, TheStandardGrammar) {
    for (const char* valid : {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "1::8", "fe80::1%eth0", "::ffff:1.2.3.4",
                              "1:2:3:4:5:6:1.2.3.4", "ABCD:ef01::", "0:0:0:0:0:0:0:0"}) {
        EXPECT_TRUE(is_ipv6_address(valid)) << valid;
    }
    // Among the refusals are a double colon with eight groups already written, a second double
    // colon, seven groups before an IPv4 tail (nine in effect), an empty zone or one with another
    // %, and IPv4 parts above 255 or with a leading zero.
    for (const char* invalid : {"", ":", ":::", "1", "1:2", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "1::2::3",
                                ":1::2", "1::2:", "12345::", "g::1", "::1%", "::1%a%b", "::256.1.1.1", "::01.1.1.1",
                                "1:2:3:4:5:6:7:1.2.3.4", "1.2.3.4", "::1.2.3", "v1.fe"}) {
        EXPECT_FALSE(is_ipv6_address(invalid)) << invalid;
    }
}

TEST(SourceLinkLabel, FirstRuleThatApplies) {
    struct Case {
        std::string source;
        const char* label;
    };
    // Names are matched without regard to case, and a name that no rule knows, the empty one
    // included, gets the article label. The Congress name comes from the configuration, so this
    // row follows a change made there.
    const Case cases[] = {
        {"SEC", "Open SEC filing"},
        {"Securities Daily", "Open SEC filing"}, // a provider name that happens to contain sec
        {"Nasdaq Trader", "Open official notice"},
        {std::string(configuration::CONGRESS_SOURCE_LABEL), "Open official source"},
        {"WHITE HOUSE", "Open official source"},
        {"Reuters", "Open article"},
        {"", "Open article"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(source_link_label(c.source), c.label);
    }
}

} // namespace
} // namespace kelvoro::catalysts
