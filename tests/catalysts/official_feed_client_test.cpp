/*
 * Runs the feed client against a scripted HTTP client and a hand-driven clock, so spacing,
 * decoding and failures are checked without a network or real waiting. Tests script an answer by
 * host and path, build a client through the fixture, call get or get_json, then look at the
 * returned text, the recorded requests or the recorded sleeps. Failures are compared by exact
 * message, because callers see one of a few fixed texts whatever went wrong underneath. The last
 * test exercises the cancellable sleeper by itself.
 */
#include "app/catalysts/feeds/official_feed_client.h"

#include "support/compressed_bodies.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvoro::feeds {
namespace {

using namespace std::chrono_literals;

const std::string USER_AGENT = "Kelvoro/1.3 Pellowan feeds-ops@example.com";
const std::string HOST = "feeds.example.test";
const std::string URL = "https://feeds.example.test/feed";

net::HttpResponse response(int status, std::string body, net::HeaderList headers = {}) {
    net::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// Owns what the client under test depends on. The options receive raw pointers to clock and
// sleeper, so the fixture must outlive every client it makes. The clock is declared before the
// sleeper because the sleeper is constructed from it.
struct ClientFixture {
    std::shared_ptr<fakes::FakeHttpClient> http = std::make_shared<fakes::FakeHttpClient>();
    fakes::FakeMonotonicClock clock;
    fakes::FakeSleeper sleeper{clock};

    // Overwrites the clock and sleeper in the given options and leaves the other settings as the
    // test set them. The interval is in seconds; the default of 0 keeps spacing out of tests that
    // are not about it.
    OfficialFeedClient make(double interval = 0.0, FeedClientOptions options = {}) {
        options.clock = &clock;
        options.sleeper = &sleeper;
        return OfficialFeedClient(http, USER_AGENT, interval, std::move(options));
    }
};

// Turns a failure into text that can be compared. A call that succeeds yields the marker, which
// matches none of the expected messages, and an exception of another type escapes and fails the
// test.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const FeedRequestError& e) {
        return e.what();
    }
    return "(no FeedRequestError)";
}

// The check belongs to the constructor, so a bad User-Agent surfaces at setup and not at the first
// fetch. FAIL returns from the test, which means the request count is looked at only after the
// expected exception.
TEST(OfficialFeedClient, UserAgentWithoutContactAddressIsRefusedBeforeAnyRequest) {
    auto http = std::make_shared<fakes::FakeHttpClient>();
    try {
        OfficialFeedClient client(http, "Kelvoro/1.3 Pellowan", 0.2);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Official-source User-Agent must include a contact email.");
    }
    EXPECT_EQ(http->request_count(), 0u);
}

TEST(OfficialFeedClient, SpacingRunsFromTheEndOfTheLastAttempt) {
    ClientFixture f;
    f.http->add_response(HOST, "/feed", response(200, "a"));
    f.http->add_response(HOST, "/fail", response(500, ""));
    // A request that itself takes 1 s ends 1 s later: the spacing counts from there.
    f.http->add_handler(HOST, "/slow", [&](const fakes::RecordedRequest&) {
        // Moves the clock inside the handler, so the time passes while the request is under way
        // and not before or after it.
        f.clock.advance(1s);
        return response(200, "slow");
    });
    OfficialFeedClient client = f.make(0.2);

    client.get(URL); // the first request never waits
    EXPECT_TRUE(f.sleeper.sleeps().empty());
    f.clock.advance(50ms);
    client.get(URL);
    ASSERT_EQ(f.sleeper.sleeps().size(), 1u);
    // The interval is 200 ms and 50 ms have passed since the first call ended, which leaves 150 ms
    // to wait.
    EXPECT_EQ(f.sleeper.sleeps()[0], 150ms);

    // This call follows the previous one with no clock step between, so it takes the second wait
    // itself. That is why the wait of the next call is found at index 2.
    EXPECT_EQ(message_of([&] { client.get("https://feeds.example.test/fail"); }), FEED_UNAVAILABLE);
    f.clock.advance(50ms); // measured from the failed attempt too
    client.get(URL);
    ASSERT_EQ(f.sleeper.sleeps().size(), 3u);
    EXPECT_EQ(f.sleeper.sleeps()[2], 150ms);

    client.get("https://feeds.example.test/slow");
    f.clock.advance(250ms); // past the interval: no wait
    client.get(URL);
    // The slow call took the fourth wait. The call after it comes 250 ms after the slow one ended,
    // more than the 200 ms interval, and adds none.
    EXPECT_EQ(f.sleeper.sleeps().size(), 4u);
}

TEST(OfficialFeedClient, NegativeIntervalBecomesZero) {
    ClientFixture f;
    f.http->add_response(HOST, "/feed", response(200, "a"));
    OfficialFeedClient client = f.make(-5.0);
    EXPECT_EQ(client.minimum_interval_seconds(), 0.0);
    client.get(URL);
    client.get(URL);
    EXPECT_TRUE(f.sleeper.sleeps().empty());
}

TEST(OfficialFeedClient, CallerHeadersReplaceDefaultsByNameInAnyCase) {
    ClientFixture f;
    f.http->add_response(HOST, "/feed", response(200, "a"));
    OfficialFeedClient client = f.make();
    // The replaced default leaves its place in the list, and the caller's entry follows the
    // remaining defaults with its own spelling. The second call passes no headers and gets both
    // defaults back, so a replacement lasts for one request.
    client.get(URL, {{"user-agent", "Other/1 ops@example.com"}, {"X-Api-Key", "k"}});
    client.get(URL);
    const auto requests = f.http->requests();
    ASSERT_EQ(requests.size(), 2u);
    const net::HeaderList expected_replaced = {
        {"Accept-Encoding", "gzip, deflate"}, {"user-agent", "Other/1 ops@example.com"}, {"X-Api-Key", "k"}};
    EXPECT_EQ(requests[0].request.headers, expected_replaced);
    const net::HeaderList expected_defaults = {{"User-Agent", USER_AGENT}, {"Accept-Encoding", "gzip, deflate"}};
    EXPECT_EQ(requests[1].request.headers, expected_defaults);

    // Decoded here, bounded raw at 32 MiB, 15 s waits, redirects followed by the shared policy.
    const net::HttpRequest& sent = requests[1].request;
    // The transport hands over the raw bytes, and the client decodes them itself. The 32 MiB limit
    // below therefore counts bytes as transferred, while max_decoded_bytes limits the result of
    // decoding.
    EXPECT_FALSE(sent.decode_content);
    EXPECT_EQ(sent.max_body_bytes, 32u * 1024 * 1024);
    EXPECT_EQ(sent.timeout, 15s);
    EXPECT_TRUE(sent.follow_redirects);
    EXPECT_EQ(sent.max_redirects, 5);
    EXPECT_FALSE(sent.allow_insecure_http);
}

struct DecodingCase {
    const char* name;
    // Without a value no Content-Encoding header is sent at all, which is a different case from a
    // header with an unknown coding.
    std::optional<std::string> encoding;
    std::string body;
    std::optional<std::string> expected; // nullopt: temporarily unavailable
};

TEST(OfficialFeedClient, DecodesByTheLowerCasedContentEncoding) {
    const std::string doc = R"({"ok": true})";
    const std::string gz = testsupport::gzip(doc);
    // Negative window bits make zlib write bare deflate data, without the zlib header and
    // checksum.
    const std::string raw_deflate = testsupport::compress(doc, -15);
    // Known codings must decode completely or the call fails; unknown ones return the body byte
    // for byte. The two-member case splits the document across two gzip streams, so a decoder that
    // stopped after the first would return half of it. An empty body labelled gzip is a failure,
    // not an empty document.
    const std::vector<DecodingCase> cases = {
        {"none", std::nullopt, doc, doc},
        {"gzip in capitals", "GZIP", gz, doc},
        {"gzip, two members", "gzip", testsupport::gzip("{\"ok\": ") + testsupport::gzip("true}"), doc},
        {"zlib deflate", "Deflate", testsupport::zlib_stream(doc), doc},
        {"raw deflate is not the zlib form", "deflate", raw_deflate, std::nullopt},
        {"br passes undecoded", "br", "\x0b\x02\x80" + doc, "\x0b\x02\x80" + doc},
        {"x-gzip passes undecoded", "x-gzip", gz, gz},
        {"corrupt gzip", "gzip", gz.substr(0, gz.size() / 2), std::nullopt},
        {"gzip of an empty body", "gzip", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        net::HeaderList headers;
        if (c.encoding)
            headers.emplace_back("Content-Encoding", *c.encoding);
        f.http->add_response(HOST, "/feed", response(200, c.body, headers));
        OfficialFeedClient client = f.make();
        if (c.expected)
            EXPECT_EQ(client.get(URL), *c.expected);
        else
            EXPECT_EQ(message_of([&] { client.get(URL); }), FEED_UNAVAILABLE);
    }
}

TEST(OfficialFeedClient, DecodedBodyIsBounded) {
    ClientFixture f;
    f.http->add_response(HOST, "/feed",
                         response(200, testsupport::gzip(std::string(4096, 'x')), {{"Content-Encoding", "gzip"}}));
    FeedClientOptions options;
    // One byte less than the 4096 the body expands to. The gzip form of a single repeated letter
    // is tiny, so it is the decoded size that trips the limit.
    options.max_decoded_bytes = 4095;
    OfficialFeedClient client = f.make(0.0, options);
    EXPECT_EQ(message_of([&] { client.get(URL); }), FEED_UNAVAILABLE);
}

TEST(OfficialFeedClient, StatusesOutside2xxAndTransportFailuresAreTemporarilyUnavailable) {
    for (int status : {301, 304, 404, 429, 500, 503, 199}) {
        SCOPED_TRACE(status);
        ClientFixture f;
        // The body is valid JSON for get_json, so a refusal here can come only from the status.
        f.http->add_response(HOST, "/feed", response(status, "{}"));
        OfficialFeedClient client = f.make();
        EXPECT_EQ(message_of([&] { client.get_json(URL); }), FEED_UNAVAILABLE);
    }
    for (auto kind : {net::HttpErrorKind::timeout, net::HttpErrorKind::resolve, net::HttpErrorKind::tls,
                      net::HttpErrorKind::too_large, net::HttpErrorKind::redirect_refused}) {
        ClientFixture f;
        // The transport's message holds an address with a key in its query. Comparing the whole
        // message with the fixed text shows that none of it reaches the caller.
        f.http->add_error(HOST, "/feed", kind, "secret https://feeds.example.test/feed?key=abc");
        OfficialFeedClient client = f.make();
        EXPECT_EQ(message_of([&] { client.get(URL); }), FEED_UNAVAILABLE);
    }
    ClientFixture f;
    f.http->add_response(HOST, "/feed", response(204, ""));
    // A 204 lies within 2xx, so its empty body is a result and not a failure.
    EXPECT_EQ(f.make().get(URL), "");
}

TEST(OfficialFeedClient, GetJsonRefusesWhatIsNotAStrictUtf8Object) {
    struct Case {
        const char* name;
        std::string body;
        std::string_view message;
    };
    // Two messages are told apart: bytes that are not strict UTF-8 JSON are invalid, while sound
    // JSON whose top level is not an object is unexpected. A byte-order mark is refused, not
    // skipped.
    const std::vector<Case> cases = {
        {"byte-order mark", "\xef\xbb\xbf{}", FEED_INVALID_RESPONSE},
        {"bad UTF-8", "{\"a\": \"\xff\"}", FEED_INVALID_RESPONSE},
        {"not JSON", "<html>", FEED_INVALID_RESPONSE},
        {"empty", "", FEED_INVALID_RESPONSE},
        {"an array", "[1, 2]", FEED_UNEXPECTED_RESPONSE},
        {"a text", "\"x\"", FEED_UNEXPECTED_RESPONSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.http->add_response(HOST, "/feed", response(200, c.body));
        OfficialFeedClient client = f.make();
        EXPECT_EQ(message_of([&] { client.get_json(URL); }), c.message);
    }
    ClientFixture f;
    f.http->add_response(HOST, "/feed", response(200, R"({"b": [1], "a": "x"})"));
    const json::Object object = f.make().get_json(URL);
    EXPECT_EQ(object.size(), 2u);
    // A br body is not decoded, so get_json reads compressed bytes.
    ClientFixture g;
    g.http->add_response(HOST, "/feed", response(200, testsupport::gzip("{}"), {{"Content-Encoding", "br"}}));
    EXPECT_EQ(message_of([&] { g.make().get_json(URL); }), FEED_INVALID_RESPONSE);
}

TEST(OfficialFeedClient, CancellationStopsTheSleepAndTheTransfer) {
    // The event is shared by the test, the handler and the client's options, so setting it inside
    // the handler imitates a cancel that arrives in mid-transfer.
    auto event = std::make_shared<core::CancellationEvent>();
    ClientFixture f;
    bool saw_cancel_check = false;
    f.http->add_handler(HOST, "/feed", [&](const fakes::RecordedRequest& r) {
        // Recorded before the event is set: the client must have supplied a check, and that check
        // must still answer false.
        saw_cancel_check = static_cast<bool>(r.request.cancel_check) && !r.request.cancel_check();
        event->set();
        // The shared client polls the check while the transfer runs and gives up.
        if (r.request.cancel_check())
            throw net::HttpError(net::HttpErrorKind::cancelled, "cancelled");
        return response(200, "late");
    });
    FeedClientOptions options;
    options.cancellation = event;
    // The 60 s interval does not hold up the first call, which has nothing to be spaced from. The
    // second call would have to wait, but the event is set by then, so it fails without sending
    // anything.
    OfficialFeedClient client = f.make(60.0, options);
    EXPECT_EQ(message_of([&] { client.get(URL); }), FEED_UNAVAILABLE);
    EXPECT_TRUE(saw_cancel_check);
    // Once set, no further request is sent.
    EXPECT_EQ(message_of([&] { client.get(URL); }), FEED_UNAVAILABLE);
    EXPECT_EQ(f.http->request_count(), 1u);
}

TEST(CancellableSleeper, ReturnsOnceTheEventIsSet) {
    auto event = std::make_shared<core::CancellationEvent>();
    // Set before the sleep begins, so the sleeper has to notice an event that is already set and
    // not just one that arrives while it waits.
    event->set();
    CancellableSleeper sleeper(event);
    sleeper.sleep_for(std::chrono::hours(1)); // returns at once; a hang would fail the suite
    SUCCEED();
}

} // namespace
} // namespace kelvoro::feeds
