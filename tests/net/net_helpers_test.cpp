/*
 * Checks the helpers around an HTTP exchange: building queries and paths, judging URLs and
 * redirects, reading status lines and headers, clamping timeouts, hashing, and unpacking
 * compressed bodies. Many tests walk a table of inputs and expected results, with a trace that
 * names the failing row. Malformed text is expected to give false or an empty optional, whereas
 * damaged or oversized compressed data throws an HttpError whose kind is checked.
 * HeaderBlockParser and BoundedDecoder keep state between calls, so their input must be fed in
 * order.
 */
#include "app/net/content_decoding.h"
#include "app/net/curl_http_client.h"
#include "app/net/http_headers.h"
#include "app/net/sha256.h"
#include "app/net/url.h"

#include "net/compression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvoro::net {
namespace {

using std::chrono::milliseconds;

TEST(FormEncodeTest, KeepsOrderAndEncodesEverythingButUnreserved) {
    EXPECT_EQ(form_encode({}), "");
    EXPECT_EQ(form_encode({{"symbol", "BRK.B"}, {"events", "div,splits"}, {"a", ""}}),
              "symbol=BRK.B&events=div%2Csplits&a=");
    // A space becomes %20, not a plus sign; a literal plus becomes %2B, so the two stay distinct.
    EXPECT_EQ(form_encode({{"q", "a b+c&d=e/f~_-"}}), "q=a%20b%2Bc%26d%3De%2Ff~_-");
    EXPECT_EQ(form_encode({{"z", "1"}, {"a", "2"}}), "z=1&a=2");
    // Encoding works on bytes: ü is C3 BC in UTF-8, hence two escapes.
    EXPECT_EQ(form_encode({{"name", "Zürich"}}), "name=Z%C3%BCrich");
}

TEST(PathSegmentTest, KeepsExactlyTheGivenCharacters) {
    const struct {
        std::string_view segment;
        // Lists the punctuation left as it is. With a tilde missing from it, "a/b c~" ends in %7E;
        // with one present the tilde stays. The slash becomes %2F, so one segment cannot turn into
        // two, and a lone percent sign becomes %25.
        std::string_view keep;
        std::string_view expected;
    } cases[] = {
        {"^GSPC", "^=._-", "^GSPC"},
        {"EURUSD=X", "^=._-", "EURUSD=X"},
        {"BRK-B.A_1", "^=._-", "BRK-B.A_1"},
        {"a/b c~", "^=._-", "a%2Fb%20c%7E"},
        {"a/b c~", ".-_~", "a%2Fb%20c~"},
        {"BTC-USD", ".-", "BTC-USD"},
        {"%", "", "%25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(encode_path_segment(c.segment, c.keep), c.expected);
    }
}

TEST(AppendQueryTest, JoinsWithTheRightSeparator) {
    EXPECT_EQ(append_query("https://h.test/p", {}), "https://h.test/p");
    EXPECT_EQ(append_query("https://h.test/p", {{"a", "1"}}), "https://h.test/p?a=1");
    EXPECT_EQ(append_query("https://h.test/p?x=y", {{"a", "1"}}), "https://h.test/p?x=y&a=1");
    EXPECT_EQ(append_query("https://h.test/p?", {{"a", "1"}}), "https://h.test/p?a=1");
}

TEST(HttpsUrlTest, NeedsHttpsAndAHost) {
    const struct {
        // The last row passes its length of 20, because a literal alone would end at the NUL byte
        // and be read as a valid URL. Letter case of the scheme does not matter, but a missing
        // host or a space in the host does.
        std::string_view url;
        bool expected;
    } cases[] = {
        {"https://example.com/x", true},
        {"HTTPS://Example.com", true},
        {"https://example.com:8443/", true},
        {"http://example.com/", false},
        {"https:///path", false},
        {"https://", false},
        {"ftp://example.com/", false},
        {"/relative/path", false},
        {"", false},
        {"javascript:alert(1)", false},
        {"https://exa mple.com/", false},
        {"example.com", false},
        {std::string_view("https://a.test\0.evil", 20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url));
        EXPECT_EQ(is_https_url_with_host(c.url), c.expected);
    }
}

TEST(UrlOriginTest, FillsTheDefaultPortAndLowersTheHost) {
    EXPECT_EQ(url_origin("https://API.Example.com/x"), (UrlOrigin{"https", "api.example.com", 443}));
    EXPECT_EQ(url_origin("http://127.0.0.1:8080/"), (UrlOrigin{"http", "127.0.0.1", 8080}));
    EXPECT_EQ(url_origin("file:///etc/passwd"), std::nullopt);
}

TEST(ResolveRedirectTest, ResolvesAgainstTheSender) {
    const std::string base = "https://a.test/v1/quote?symbol=X";
    const struct {
        // Relative locations follow the base: next?page=2 replaces the last path segment and the
        // old query, giving /v1/next?page=2, and a leading // keeps just the scheme. Outer spaces
        // are trimmed, inner ones become %20 and a fragment is dropped. An empty location, an ftp
        // or javascript scheme, or a line break inside gives no result.
        std::string_view location;
        std::optional<std::string> expected;
    } cases[] = {
        {"/v2/quote", "https://a.test/v2/quote"},
        {"next?page=2", "https://a.test/v1/next?page=2"},
        {"https://b.test:8443/p", "https://b.test:8443/p"},
        {"//c.test/p", "https://c.test/p"},
        {"  /spaced  ", "https://a.test/spaced"},
        {"/with space", "https://a.test/with%20space"},
        {"/frag#part", "https://a.test/frag"},
        {"http://a.test/", "http://a.test/"}, // resolution only; the client refuses the downgrade
        {"", std::nullopt},
        {"ftp://a.test/", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"/a\r\nSet-Cookie: x", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.location));
        EXPECT_EQ(resolve_redirect(base, c.location), c.expected);
    }
    EXPECT_EQ(resolve_redirect("not a url", "/x"), std::nullopt);
}

TEST(StatusLineTest, ReadsOnlyWellFormedLines) {
    const struct {
        // The code must be three digits not starting with zero, so 20, 2000 and 099 fail; the
        // reason text and the line ending may be absent.
        std::string_view line;
        std::optional<int> expected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},      {"HTTP/2 404\r\n", 404},
        {"HTTP/1.0 302 Found", 302},       {"HTTP/1.1 20 OK", std::nullopt},
        {"HTTP/1.1 2000", std::nullopt},   {"HTTP/1.1 099 x", std::nullopt},
        {"HTTX/1.1 200 OK", std::nullopt}, {"HTTP/ 200", std::nullopt},
        {"HTTP/1.1 abc", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(parse_status_line(c.line), c.expected);
    }
}

TEST(HeaderBlockParserTest, KeepsOnlyTheFinalBlockAndFoldsContinuations) {
    HeaderBlockParser parser;
    EXPECT_FALSE(parser.feed_line("HTTP/1.1 100 Continue\r\n"));
    EXPECT_FALSE(parser.feed_line("X-Interim: 1\r\n"));
    // The blank line ends the block, but after a 1xx status more is to come, so the response is
    // not complete and X-Interim is missing from the final headers.
    EXPECT_TRUE(parser.feed_line("\r\n"));
    EXPECT_FALSE(parser.final_block_complete());
    parser.feed_line("HTTP/1.1 200 OK\r\n");
    parser.feed_line("Content-Type:  application/json \r\n");
    parser.feed_line("X-Long: first\r\n");
    // Leading white space continues the previous header; the parts are joined with one space,
    // giving "first second".
    parser.feed_line("   second\r\n");
    parser.feed_line("no colon here\r\n");
    parser.feed_line("Bad Name: x\r\n");
    EXPECT_TRUE(parser.feed_line("\r\n"));
    EXPECT_TRUE(parser.final_block_complete());
    EXPECT_TRUE(parser.ok());
    EXPECT_EQ(parser.status(), 200);
    const HeaderList expected = {{"Content-Type", "application/json"}, {"X-Long", "first second"}};
    EXPECT_EQ(parser.headers(), expected);
}

TEST(HeaderBlockParserTest, RefusesAnEndlessBlock) {
    HeaderBlockParser parser;
    parser.feed_line("HTTP/1.1 200 OK\r\n");
    // Feeds at most one line past the maximum, so the parser has to refuse by then, and the loop
    // ends even if it does not.
    for (std::size_t i = 0; i <= HeaderBlockParser::MAX_HEADER_COUNT && parser.ok(); ++i) {
        parser.feed_line("X-A: b\r\n");
    }
    EXPECT_FALSE(parser.ok());
}

TEST(ContentLengthTest, AgreesOnOneValueOrGivesNone) {
    const struct {
        // Repeats are fine when they agree, within one value or across headers; 42 and 43 together
        // give none. A number too big for 64 bits gives the largest value instead of none, so it
        // still counts as over a limit.
        HeaderList headers;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {{}, std::nullopt},
        {{{"content-length", "42"}}, 42},
        {{{"Content-Length", "42, 42"}}, 42},
        {{{"Content-Length", "42"}, {"Content-Length", "42"}}, 42},
        {{{"Content-Length", "42"}, {"Content-Length", "43"}}, std::nullopt},
        {{{"Content-Length", "-1"}}, std::nullopt},
        {{{"Content-Length", "4 2"}}, std::nullopt},
        {{{"Content-Length", ""}}, std::nullopt},
        {{{"Content-Length", "99999999999999999999999"}}, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? std::string("none") : c.headers.front().second);
        EXPECT_EQ(announced_content_length(c.headers), c.expected);
    }
}

TEST(RetryAfterTest, SecondsOnlyClampedToSevenDays) {
    const struct {
        // Seven days are 604800 seconds, so 604801 and 1e300 both come down to the maximum, and -3
        // comes up to zero. nan and inf are refused although C's number parsing accepts them, and
        // a date gives no value.
        std::optional<std::string_view> value;
        std::optional<double> expected;
    } cases[] = {
        {"12", 12.0},
        {" 12 ", 12.0},
        {"1.5", 1.5},
        {"0", 0.0},
        {"-3", 0.0},
        {"1e300", RETRY_AFTER_MAX_SECONDS},
        {"604801", RETRY_AFTER_MAX_SECONDS},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"12s", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value.value_or("<missing>")));
        EXPECT_EQ(parse_retry_after(c.value), c.expected);
    }
}

TEST(TimeoutClampTest, NeverPassesZeroNegativeOrNonFinite) {
    // Zero or less means the default of 12 seconds, not the 500 ms minimum that a small positive
    // value such as 1 ms is raised to.
    EXPECT_EQ(clamp_timeout(milliseconds{0}), milliseconds{12'000});
    EXPECT_EQ(clamp_timeout(milliseconds{-5}), milliseconds{12'000});
    EXPECT_EQ(clamp_timeout(milliseconds{1}), milliseconds{500});
    EXPECT_EQ(clamp_timeout(milliseconds{2500}), milliseconds{2500});
    EXPECT_EQ(clamp_timeout(milliseconds{10'000'000}), milliseconds{120'000});
    EXPECT_EQ(clamp_timeout_seconds(std::nan("")), milliseconds{12'000});
    EXPECT_EQ(clamp_timeout_seconds(std::numeric_limits<double>::infinity()), milliseconds{12'000});
    EXPECT_EQ(clamp_timeout_seconds(-1.0), milliseconds{12'000});
    EXPECT_EQ(clamp_timeout_seconds(0.0), milliseconds{12'000});
    EXPECT_EQ(clamp_timeout_seconds(0.1), milliseconds{500});
    EXPECT_EQ(clamp_timeout_seconds(2.5), milliseconds{2500});
    // 1e300 seconds does not fit in integer milliseconds, so the limit has to be applied before
    // the conversion.
    EXPECT_EQ(clamp_timeout_seconds(1e300), milliseconds{120'000});
}

TEST(TimeoutClampTest, CeilingIsTwiceTheTimeoutAtMostSixtySecondsUnlessGiven) {
    HttpRequest request;
    request.timeout = milliseconds{6000};
    EXPECT_EQ(overall_ceiling(request), milliseconds{12'000});
    request.timeout = milliseconds{45'000};
    EXPECT_EQ(overall_ceiling(request), milliseconds{60'000});
    request.timeout = milliseconds{0};
    // The zero timeout is replaced by 12 s before doubling, hence 24 s.
    EXPECT_EQ(overall_ceiling(request), milliseconds{24'000});
    request.total_timeout = milliseconds{2500};
    EXPECT_EQ(overall_ceiling(request), milliseconds{2500});
    request.total_timeout = milliseconds{0};
    // An explicit zero total is clamped like a timeout: it gives the default of 12 s, neither no
    // limit nor the 24 s derived above.
    EXPECT_EQ(overall_ceiling(request), milliseconds{12'000});
}

TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha256_hex(std::string_view("\0\xff", 2)),
              "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

// Every length around the block and the padding boundaries (the length field fitting in the
// last block or taking one more), over bytes of every value; digests from Python's hashlib.
TEST(Sha256Test, LengthsAroundTheBlockBoundaries) {
    // Padding adds one marker byte and an eight-byte length. 55 + 9 is exactly one 64-byte block,
    // while 56 bytes need a second; 119 and 120 are the same edge one block later.
    const struct {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {1, "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {57, "35df609437dcfea3279283ab79fd554e2bf78f8f7ae2de532d8ee300b09e8f73"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
        {1000, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string bytes(c.length, '\0');
        // The digests belong to this exact pattern. It runs 3, 10, 17 and so on, and as 7 is odd
        // it meets all 256 values before repeating, which only the 1000-byte row is long enough to
        // see.
        for (std::size_t i = 0; i < c.length; ++i)
            bytes[i] = static_cast<char>((i * 7 + 3) % 256);
        EXPECT_EQ(sha256_hex(bytes), c.digest);
    }
}

// Runs the action and returns the kind of the HttpError it throws; other exceptions pass through
// and fail the test.
HttpErrorKind decode_failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const HttpError& e) {
        return e.kind();
    }
    // ADD_FAILURE is used because FAIL returns without a value. The kind returned afterwards is
    // just a filler that no caller here expects.
    ADD_FAILURE() << "expected an HttpError";
    return HttpErrorKind::cancelled;
}

TEST(ContentDecodingTest, GzipMembersAndZlibStreamsDecode) {
    const std::string text = "The quick brown fox. The quick brown fox. The quick brown fox.";
    EXPECT_EQ(decode_gzip(nettest::gzip(text), 1000), text);
    EXPECT_EQ(decode_gzip(nettest::gzip("first ") + nettest::gzip("second"), 1000), "first second");
    EXPECT_EQ(decode_deflate(nettest::zlib_stream(text), 1000), text);
    // Zero is a real bound: an empty result still fits.
    EXPECT_EQ(decode_gzip(nettest::gzip(""), 0), "");
}

TEST(ContentDecodingTest, PieceByPieceFeedingMatchesWholeDecoding) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += std::to_string(i * 7919 % 1000) + ",";
    }
    const std::string packed = nettest::gzip(text) + nettest::gzip(text);
    // The bound is exactly the size of both members together, so it covers the whole output and a
    // result of that size must pass.
    BoundedDecoder decoder(ContentCoding::gzip, text.size() * 2);
    std::string out;
    for (std::size_t i = 0; i < packed.size(); i += 7) {
        decoder.feed(std::string_view(packed).substr(i, 7), out);
    }
    decoder.finish();
    EXPECT_EQ(out, text + text);
}

TEST(ContentDecodingTest, TheBoundAppliesToTheDecodedSize) {
    const std::string zeros(1 << 20, '\0');
    const std::string bomb = nettest::gzip(zeros);
    // Shows that the input is tiny: one MiB of zeros packs into under 4 KiB, so a bound on packed
    // bytes would miss it.
    ASSERT_LT(bomb.size(), 4096u);
    EXPECT_EQ(decode_gzip(bomb, zeros.size()).size(), zeros.size());
    EXPECT_EQ(decode_failure([&] { decode_gzip(bomb, zeros.size() - 1); }), HttpErrorKind::too_large);
    EXPECT_EQ(decode_failure([&] { decode_deflate(nettest::zlib_stream(zeros), 1000); }),
              HttpErrorKind::too_large);
}

TEST(ContentDecodingTest, DamagedStreamsFail) {
    const std::string packed = nettest::gzip("hello hello hello");
    const struct {
        const char* name;
        // The first row removes the last four bytes, the length field of the gzip trailer, so the
        // data is whole but its end is not. Extra bytes fail in both formats: gzip allows further
        // members but these are none, and a zlib stream may not be followed by anything.
        std::function<void()> action;
    } cases[] = {
        {"truncated gzip", [&] { decode_gzip(packed.substr(0, packed.size() - 4), 100); }},
        {"not gzip", [&] { decode_gzip("plain text", 100); }},
        {"gzip then garbage", [&] { decode_gzip(packed + "garbage!", 100); }},
        {"zlib as gzip", [&] { decode_gzip(nettest::zlib_stream("x"), 100); }},
        {"gzip as deflate", [&] { decode_deflate(packed, 100); }},
        {"deflate then more", [&] { decode_deflate(nettest::zlib_stream("x") + "y", 100); }},
        {"empty deflate", [&] { decode_deflate("", 100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_failure(c.action), HttpErrorKind::decode);
    }
}

TEST(ContentDecodingTest, ContentEncodingNames) {
    ContentCoding coding = ContentCoding::identity;
    EXPECT_TRUE(content_coding_from_header("GZIP", coding));
    EXPECT_EQ(coding, ContentCoding::gzip);
    EXPECT_TRUE(content_coding_from_header("x-gzip", coding));
    EXPECT_EQ(coding, ContentCoding::gzip);
    EXPECT_TRUE(content_coding_from_header(" deflate ", coding));
    EXPECT_EQ(coding, ContentCoding::deflate);
    // The coding was deflate before this call, so an empty header has to set identity and not
    // leave the old value.
    EXPECT_TRUE(content_coding_from_header("", coding));
    EXPECT_EQ(coding, ContentCoding::identity);
    EXPECT_FALSE(content_coding_from_header("br", coding));
    // A list is refused even if it starts with a known coding.
    EXPECT_FALSE(content_coding_from_header("gzip, br", coding));
}

} // namespace
} // namespace kelvoro::net
