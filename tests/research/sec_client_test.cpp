/*
 * Checks the SEC client from two sides. Tests over a loopback server send real HTTP through curl,
 * so content decoding, request headers, TLS and the size bound are exercised as they run. Tests
 * over scripted in-memory clients control what each request answers and how long it takes, which
 * makes request spacing, stamps, locking and cache use exact. Time is faked in both: the client
 * reads a fake monotonic clock and waits through a fake sleeper tied to that clock, so waits
 * appear as recorded durations. Answers must be routed or pushed before the client asks for them.
 */
#include "app/research/sec_client.h"

#include "app/net/curl_http_client.h"
#include "support/compressed_bodies.h"
#include "support/fake_clock.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::research {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;

// Has the shape the client's constructor demands: the application prefix followed by a contact. An
// agent without either part is refused at construction, as the last test shows, so no fixture here
// could be built with one.
const std::string USER_AGENT = "Kelvoro/1.3 Pellowan research-ops@example.com";
// The path carries the CIK padded to ten digits: 320193 has six, so four zeros go in front. Tests
// ask for "320193" and expect this path.
const std::string FACTS_PATH = "/api/xbrl/companyfacts/CIK0000320193.json";
const std::string DOCUMENT = R"({"cik":320193,"entityName":"Apple Inc.","facts":{"dei":{}}})";

using testsupport::gzip;
using testsupport::zlib_stream;
using testsupport::gzip_bomb;

// Without a bundle the client gets no extra CA, which is enough for plain HTTP. The environment
// proxy is turned off so that a proxy set on the test machine can't intercept requests meant for
// the local server.
net::CurlHttpClientOptions loopback_options(std::optional<std::string> ca_bundle = std::nullopt) {
    net::CurlHttpClientOptions options;
    options.ca_bundle_path = std::move(ca_bundle);
    options.use_environment_proxy = false;
    return options;
}

// Real curl transport against a local server, with fake time. Members are declared in dependency
// order: the cache takes the address of utc and the sleeper refers to monotonic, so both clocks
// must be constructed before them and destroyed after them.
class LoopbackSecTest : public ::testing::Test {
protected:
    testing::ScratchFolder folder;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeSleeper sleeper{monotonic};
    ResearchCache cache{folder / "research_cache", {.clock = &utc}};
    LoopbackHttpServer server;
    net::CurlHttpClient http{loopback_options()};

    // Both hosts point at the one server, so tests built on this can't tell which host a request
    // was meant for; SpacingTest uses two different names for that. Plain HTTP has to be allowed
    // explicitly because the server's base URL isn't https. The client is given pointers to the
    // fixture's clock and sleeper and must not outlive them.
    SecCompanyFactsClient make_client() {
        return SecCompanyFactsClient(
            cache, http,
            {.user_agent = USER_AGENT,
             .endpoints = {.main_host = server.base_url(), .data_host = server.base_url()},
             .monotonic = &monotonic,
             .sleeper = &sleeper,
             .allow_insecure_http = true});
    }
};

// The real SEC sites are the defaults, taken from the one official-sources configuration.
TEST(SecEndpointsTest, DefaultsAreTheConfiguredSecHosts) {
    // Each default is compared twice: with the literal address, which catches a change in the
    // configuration itself, and with the configured host, which catches a default that no longer
    // comes from it.
    const SecEndpoints endpoints;
    EXPECT_EQ(endpoints.main_host, "https://www.sec.gov");
    EXPECT_EQ(endpoints.data_host, "https://data.sec.gov");
    EXPECT_EQ(endpoints.main_host, configuration::https_origin(configuration::SEC_MAIN_HOST));
    EXPECT_EQ(endpoints.data_host, configuration::https_origin(configuration::SEC_DATA_HOST));
}

TEST_F(LoopbackSecTest, DecodesByContentEncoding) {
    // The first 20 characters end inside the key "entityName", so neither half is valid JSON
    // alone. In the case of two gzip members, a decoder that stopped after the first member would
    // therefore fail to parse instead of passing by luck.
    const std::string half = DOCUMENT.substr(0, 20);
    const std::string rest = DOCUMENT.substr(20);
    struct Case {
        std::string name;
        net::HeaderList headers;
        std::string body;
    };
    // Encoding names are matched without regard to case, hence "GZIP" and "Deflate". A missing
    // header and "identity" must both leave the body as it is.
    const Case cases[] = {
        {"gzip in capitals", {{"Content-Encoding", "GZIP"}}, gzip(DOCUMENT)},
        {"two gzip members", {{"Content-Encoding", "gzip"}}, gzip(half) + gzip(rest)},
        {"deflate as a zlib stream", {{"Content-Encoding", "Deflate"}}, zlib_stream(DOCUMENT)},
        {"identity", {{"Content-Encoding", "identity"}}, DOCUMENT},
        {"no encoding", {}, DOCUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own cache and server, so an entry stored by one case can't answer the
        // next one and hide a decoding failure.
        testing::ScratchFolder case_folder;
        ResearchCache case_cache(case_folder / "cache", {.clock = &utc});
        LoopbackHttpServer case_server;
        auto headers = c.headers;
        headers.emplace_back("Content-Type", "application/json");
        case_server.route(FACTS_PATH, LoopbackHttpServer::respond(200, headers, c.body));
        SecCompanyFactsClient client(
            case_cache, http,
            {.user_agent = USER_AGENT,
             .endpoints = {.main_host = case_server.base_url(), .data_host = case_server.base_url()},
             .monotonic = &monotonic,
             .sleeper = &sleeper,
             .allow_insecure_http = true});
        EXPECT_EQ(client.companyfacts("320193"), json::parse(DOCUMENT));
        // An assertion that ends the test, because front() on an empty request list would be
        // undefined behaviour.
        ASSERT_EQ(case_server.request_count(), 1u);
        const auto request = case_server.requests().front();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, FACTS_PATH);
        EXPECT_EQ(request.header("User-Agent"), USER_AGENT);
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate");
    }
}

// Four ways to fail, from transport to parsing: each must raise an error, send exactly one request
// and leave no cache entry. The cache is shared by all cases, so the final check covers them
// together.
TEST_F(LoopbackSecTest, FailuresCacheNothing) {
    struct Case {
        std::string name;
        LoopbackHttpServer::Handler handler;
        std::string message; // empty: any message
    };
    // A gzip member ends with an eight-byte trailer holding checksum and length. Cutting six bytes
    // leaves the compressed data whole and the trailer incomplete, so the decoder has to insist on
    // the end of the stream, not merely on having produced output.
    const std::string compressed = gzip(DOCUMENT);
    // The bomb is sized 1 MiB (1u << 20 bytes) beyond the client's bound while travelling
    // compressed, so the limit has to apply to decoded bytes. Where the wording belongs to a
    // decoder or parser, the expected message is left empty.
    const Case cases[] = {
        {"truncated gzip",
         LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}},
                                     compressed.substr(0, compressed.size() - 6)),
         ""},
        {"http error status", LoopbackHttpServer::respond(404, {}, R"({"message":"not found"})"),
         "SEC request failed with HTTP status 404."},
        {"not json", LoopbackHttpServer::respond(200, {}, "<html>busy</html>"), ""},
        {"bomb past the bound",
         LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}},
                                     gzip_bomb(SEC_MAX_RESPONSE_BYTES + (1u << 20))),
         std::string(SEC_RESPONSE_TOO_LARGE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer case_server;
        case_server.route(FACTS_PATH, c.handler);
        SecCompanyFactsClient client(
            cache, http,
            {.user_agent = USER_AGENT,
             .endpoints = {.main_host = case_server.base_url(), .data_host = case_server.base_url()},
             .monotonic = &monotonic,
             .sleeper = &sleeper,
             .allow_insecure_http = true});
        try {
            client.companyfacts("320193");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
        // One request per failure: the client doesn't retry by itself.
        EXPECT_EQ(case_server.request_count(), 1u);
        EXPECT_EQ(cache.get(client.companyfacts_url("320193")), std::nullopt);
    }
    // Each client here sends a single request, so there is no earlier one to keep a distance from.
    EXPECT_TRUE(sleeper.sleeps().empty());
    // Stronger than the lookups above: the cache folder itself was never created, so nothing at
    // all was written, under this URL or another.
    EXPECT_FALSE(std::filesystem::exists(cache.root()));
}

// "[1,2,3]" parses as JSON but isn't an object, so it is refused with a fixed message after a
// successful HTTP exchange. The second attempt reaches the server again, which proves that the
// refused payload wasn't cached.
TEST_F(LoopbackSecTest, JsonArrayIsRefusedAndAskedAgain) {
    server.route(FACTS_PATH, LoopbackHttpServer::respond(200, {}, "[1,2,3]"));
    SecCompanyFactsClient client = make_client();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            client.companyfacts("320193");
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), SEC_NON_OBJECT_PAYLOAD);
        }
    }
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(cache.get(client.companyfacts_url("320193")), std::nullopt);
}

// The CIK is padded before the URL is built, and the URL is the cache key. "320193" and
// "0000320193" therefore meet in one entry, and the second call is answered without a request.
TEST_F(LoopbackSecTest, CikWithAndWithoutZerosShareOneRequestAndEntry) {
    server.route(FACTS_PATH, LoopbackHttpServer::respond(200, {}, DOCUMENT));
    SecCompanyFactsClient client = make_client();
    EXPECT_EQ(client.companyfacts("320193"), json::parse(DOCUMENT));
    EXPECT_EQ(client.companyfacts("0000320193"), json::parse(DOCUMENT));
    EXPECT_EQ(server.request_count(), 1u);
    // Counting directory entries catches a second file stored under the unpadded spelling, which
    // the request count alone would not reveal.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache.root()))
        ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(client.companyfacts_url("320193"), server.base_url() + FACTS_PATH);
    EXPECT_EQ(client.submissions_url("320193"), server.base_url() + "/submissions/CIK0000320193.json");
    EXPECT_EQ(client.company_tickers_url(), server.base_url() + "/files/company_tickers.json");
}

TEST(SecTlsTest, GzipOverTlsWithTheTestCa) {
    testing::ScratchFolder folder;
    const auto certificates = testsupport::make_test_certificates(folder.path());
    LoopbackHttpServer server(certificates.server);
    server.route("/submissions/CIK0000000042.json",
                 LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}}, gzip(DOCUMENT)));
    // The test CA is passed as the bundle so that the server's certificate, made for this run, can
    // be verified.
    net::CurlHttpClient http(loopback_options(certificates.ca_certificate.string()));
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeSleeper sleeper(monotonic);
    ResearchCache cache(folder / "cache", {.clock = &utc});
    const std::string base = server.base_url("localhost");
    // rfind with position 0 is a prefix test. It stops the test if the server fell back to plain
    // HTTP, where the rest would say nothing about TLS.
    ASSERT_EQ(base.rfind("https://", 0), 0u);
    // allow_insecure_http stays at its default here: https endpoints need no exception.
    SecCompanyFactsClient client(cache, http,
                                 {.user_agent = USER_AGENT,
                                  .endpoints = {.main_host = base, .data_host = base},
                                  .monotonic = &monotonic,
                                  .sleeper = &sleeper});
    EXPECT_EQ(client.submissions("42"), json::parse(DOCUMENT));
    EXPECT_EQ(server.request_count(), 1u);
}

// Scripted answers; each request takes `duration` on the fake monotonic clock.
class ScriptedHttp final : public net::HttpClient {
public:
    // A status that makes send() fail as the HTTP client does past the body bound.
    static constexpr int TOO_LARGE = -1;

    // Keeps a reference, so the clock must outlive this object.
    explicit ScriptedHttp(fakes::FakeMonotonicClock& clock) : _clock(clock) {}
    // Queues one answer; send() consumes them in the order they were pushed, whatever URL is asked
    // for.
    void push(int status, std::string body, std::chrono::nanoseconds duration = 0ns) {
        std::lock_guard lock(_mutex);
        _answers.push_back({status, std::move(body), duration});
    }
    // Runs wholly under the lock, so URL, start time and answer of a request stay together when
    // several threads send. URL and time are recorded before the script is consulted, so an
    // unexpected request still shows up in urls().
    net::HttpResponse send(const net::HttpRequest& request) override {
        std::lock_guard lock(_mutex);
        _urls.push_back(request.url);
        _sent_at.push_back(_clock.now());
        if (_answers.empty())
            throw std::runtime_error("unexpected request");
        Answer answer = std::move(_answers.front());
        _answers.pop_front();
        // Time passes before the failure is thrown, so an oversized answer costs its duration just
        // as a successful one does.
        _clock.advance(answer.duration);
        if (answer.status == TOO_LARGE)
            throw net::HttpError(net::HttpErrorKind::too_large, "The response body is too large.");
        net::HttpResponse response;
        response.status = answer.status;
        response.body = std::move(answer.body);
        response.final_url = request.url;
        return response;
    }
    // Returns a copy taken under the lock, so the caller can inspect it while other threads may
    // still be sending.
    std::vector<std::string> urls() const {
        std::lock_guard lock(_mutex);
        return _urls;
    }
    std::vector<core::MonotonicTime> sent_at() const {
        std::lock_guard lock(_mutex);
        return _sent_at;
    }

private:
    struct Answer {
        int status;
        std::string body;
        std::chrono::nanoseconds duration;
    };
    fakes::FakeMonotonicClock& _clock;
    mutable std::mutex _mutex;
    std::deque<Answer> _answers;
    std::vector<std::string> _urls;
    std::vector<core::MonotonicTime> _sent_at;
};

// Scripted transport with separate names for the main and data hosts, so recorded URLs show which
// one was used. The client comes last because it is built from the members above it.
class SpacingTest : public ::testing::Test {
protected:
    testing::ScratchFolder folder;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeSleeper sleeper{monotonic};
    ResearchCache cache{folder / "cache", {.clock = &utc}};
    ScriptedHttp http{monotonic};
    SecCompanyFactsClient client{
        cache, http,
        SecClientOptions{.user_agent = USER_AGENT,
                         .endpoints = {.main_host = "https://sec.test", .data_host = "https://data.sec.test"},
                         .monotonic = &monotonic,
                         .sleeper = &sleeper}};
};

// The interval runs from the end of a request, not its start. Counting from 0: the first ends at
// 50 ms, the second waits 125 ms, is sent at 175 ms and ends at 185 ms. After another 30 ms the
// third needs only 125 - 30 = 95 ms. That third call asks for submissions, so the two kinds of
// document share one spacing.
TEST_F(SpacingTest, SecondRequestWaitsUntilTheIntervalAfterTheFirstFinished) {
    http.push(200, R"({"a":1})", 50ms);
    http.push(200, R"({"b":2})", 10ms);
    http.push(200, R"({"c":3})");
    client.companyfacts("1");
    EXPECT_TRUE(sleeper.sleeps().empty());
    const auto first_finished = monotonic.now();
    client.companyfacts("2");
    ASSERT_EQ(sleeper.sleeps().size(), 1u);
    EXPECT_EQ(sleeper.sleeps()[0], 125ms);
    EXPECT_EQ(http.sent_at()[1], first_finished + 125ms);
    monotonic.advance(30ms);
    client.submissions("3");
    ASSERT_EQ(sleeper.sleeps().size(), 2u);
    EXPECT_EQ(sleeper.sleeps()[1], 95ms);
}

// The first request ends at 0, the second waits until 125 ms and fails at 165 ms. Had the failure
// set the stamp, the third would have slept another 125 ms.
TEST_F(SpacingTest, FailureLeavesTheStampOfTheLastSuccess) {
    http.push(200, R"({"a":1})");
    http.push(503, "busy", 40ms);
    http.push(200, R"({"c":3})");
    client.companyfacts("1");
    EXPECT_THROW(client.companyfacts("2"), SecHttpStatusError);
    ASSERT_EQ(sleeper.sleeps().size(), 1u); // the failed request waited on the success
    // 125 ms + 40 ms since the success: no wait for the failed request.
    client.companyfacts("3");
    EXPECT_EQ(sleeper.sleeps().size(), 1u);
}

// The transport reports the overflow in its own words; the client keeps the error kind and
// substitutes its own message. The failure ends 125 + 200 = 325 ms after the last success, so the
// third request doesn't wait.
TEST_F(SpacingTest, OversizedAnswerFailsWithTheSafetyMessageAndKeepsTheStamp) {
    http.push(200, R"({"a":1})");
    http.push(ScriptedHttp::TOO_LARGE, "", 200ms);
    http.push(200, R"({"c":3})");
    client.companyfacts("1");
    try {
        client.companyfacts("2");
        ADD_FAILURE() << "no error";
    } catch (const net::HttpError& error) {
        EXPECT_EQ(error.kind(), net::HttpErrorKind::too_large);
        EXPECT_EQ(std::string(error.what()), SEC_RESPONSE_TOO_LARGE);
    }
    EXPECT_EQ(cache.get(client.companyfacts_url("2")), std::nullopt);
    client.companyfacts("3");
    EXPECT_EQ(sleeper.sleeps().size(), 1u);
}

// The client must hold its lock over both the wait and the request, otherwise two threads could
// measure from the same stamp. Distinct CIKs rule out cache hits, and identical answers make the
// thread order irrelevant. Requests start at 0, 130, 260 and 390 ms.
TEST_F(SpacingTest, SpacingHoldsAcrossThreads) {
    constexpr int THREADS = 4;
    for (int i = 0; i < THREADS; ++i)
        http.push(200, R"({"a":1})", 5ms);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([this, i] { client.companyfacts(std::to_string(i + 1)); });
    for (auto& thread : threads)
        thread.join();
    const auto sent = http.sent_at();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(THREADS));
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i] - sent[i - 1], 5ms + 125ms) << i;
}

// The stamp follows the HTTP result, not the payload check: a 200 with an array counts as a
// completed request although the caller gets an exception. Compare the 503 case, which leaves the
// stamp alone.
TEST_F(SpacingTest, NonObjectAnswerStillStampsTheRequest) {
    http.push(200, "[]");
    http.push(200, R"({"a":1})");
    EXPECT_THROW(client.companyfacts("1"), std::invalid_argument);
    client.companyfacts("1");
    ASSERT_EQ(sleeper.sleeps().size(), 1u);
    EXPECT_EQ(sleeper.sleeps()[0], 125ms);
}

// The clock stands still after the first call, so a second request would have had to sleep the
// full 125 ms. The empty sleep list shows that the cache is consulted before the spacing.
TEST_F(SpacingTest, CacheHitNeitherAsksNorWaits) {
    http.push(200, R"({"a":1})");
    client.companyfacts("1");
    EXPECT_EQ(client.companyfacts("0000000001"), json::parse(R"({"a":1})"));
    EXPECT_EQ(http.urls().size(), 1u);
    EXPECT_TRUE(sleeper.sleeps().empty());
    EXPECT_EQ(http.urls()[0], "https://data.sec.test/api/xbrl/companyfacts/CIK0000000001.json");
}

// Plants an array in the cache behind the client's back. It is treated as a miss, and the fetched
// object replaces it, so the bad entry costs one request rather than one per call.
TEST_F(SpacingTest, CachedNonObjectIsIgnored) {
    cache.put(client.submissions_url("7"), json::Value(json::Array{}));
    http.push(200, R"({"filings":{}})");
    EXPECT_EQ(client.submissions("7"), json::parse(R"({"filings":{}})"));
    EXPECT_EQ(http.urls().size(), 1u);
    EXPECT_EQ(cache.get(client.submissions_url("7")), json::parse(R"({"filings":{}})"));
}

// Rows are judged singly, and a bad one is skipped without failing the map. cik_str must be a
// whole, non-negative JSON number of at most ten digits, so the text "789019", 2020.0 and the
// eleven-digit value drop out. Row 4 exceeds 64 bits and must not wrap into a plausible CIK. A
// blank ticker or a non-object member is skipped too.
TEST_F(SpacingTest, TickerMapRows) {
    http.push(200, R"({
        "0": {"cik_str": 320193, "ticker": " aapl ", "title": " Apple Inc. "},
        "1": {"cik_str": "789019", "ticker": "MSFT", "title": "Microsoft"},
        "2": {"cik_str": 2020.0, "ticker": "FLT", "title": "Float"},
        "3": {"cik_str": 12345678901, "ticker": "BIG", "title": "Eleven digits"},
        "4": {"cik_str": 123456789012345678901234567890, "ticker": "HUGE", "title": "Overflow"},
        "5": {"cik_str": -5, "ticker": "NEG", "title": "Negative"},
        "6": {"cik_str": 1, "ticker": "  ", "title": "Blank"},
        "7": {"cik_str": 1067983, "ticker": "BRK-B", "title": "Old name"},
        "8": "not a row",
        "9": {"cik_str": 1067983, "ticker": "brk-b", "title": "Berkshire Hathaway"},
        "10": {"cik_str": 9999999999, "ticker": "MAX"},
        "11": {"cik_str": 123456, "ticker": "SIX", "title": "Six digits"}
    })");
    const SecCompanyMap map = client.company_map();
    // Tickers are trimmed and upper-cased before they become keys, so "BRK-B" and "brk-b" collide
    // and the later row wins. A missing title gives an empty name, and 9999999999 is the largest
    // CIK that fits.
    const SecCompanyMap expected{
        {"AAPL", {.cik = "0000320193", .name = "Apple Inc."}},
        {"BRK-B", {.cik = "0001067983", .name = "Berkshire Hathaway"}},
        {"MAX", {.cik = "9999999999", .name = ""}},
        {"SIX", {.cik = "0000123456", .name = "Six digits"}},
    };
    EXPECT_EQ(map, expected);
    EXPECT_EQ(http.urls(), std::vector<std::string>{"https://sec.test/files/company_tickers.json"});
}

// The CIK becomes part of the URL path, so it is checked before a URL is built: digits only, one
// to ten of them, with no trimming of blanks. No answer is scripted, so a request that slipped
// through would raise a different exception type.
TEST_F(SpacingTest, MalformedCikIsRefusedBeforeAnyRequest) {
    for (std::string_view cik : {"", "12a", "../../x", "12345678901", " 42"}) {
        SCOPED_TRACE(cik);
        EXPECT_THROW(client.companyfacts(cik), std::invalid_argument);
    }
    EXPECT_TRUE(http.urls().empty());
}

// Answers the ticker map once the test opens the gate; records whether each request carried a
// cancel check.
class GatedTickerHttp final : public net::HttpClient {
public:
    // Announces the request first and then blocks until open(), so the test knows that the caller
    // is inside send() and holding the client's lock.
    net::HttpResponse send(const net::HttpRequest& request) override {
        std::unique_lock lock(_mutex);
        ++_requests;
        _with_cancel_check += request.cancel_check ? 1 : 0;
        _changed.notify_all();
        // One condition variable serves both directions, the arrival of requests and the opening
        // of the gate, so each waiter needs its own predicate and notify_all is used.
        _changed.wait(lock, [this] { return _open; });
        net::HttpResponse response;
        response.status = 200;
        response.body = R"({"0":{"cik_str":320193,"ticker":"AAPL","title":"Apple Inc."}})";
        response.final_url = request.url;
        return response;
    }
    void wait_for_requests(int count) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _requests >= count; });
    }
    // The gate stays open afterwards; later requests pass without waiting.
    void open() {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    int requests() {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    int with_cancel_check() {
        std::lock_guard lock(_mutex);
        return _with_cancel_check;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
    int _requests = 0;
    int _with_cancel_check = 0;
};

// The ticker-map document for another reader goes through the same lock, spacing and cache: a
// caller that may be cancelled gives up waiting behind another request, and once the map is in
// the cache every reader takes it from there.
TEST(SecTickerDocumentTest, SharedThroughTheCacheAndCancellableWhileWaiting) {
    testing::ScratchFolder folder;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeSleeper sleeper{monotonic};
    ResearchCache cache{folder / "cache", {.clock = &utc}};
    GatedTickerHttp http;
    SecCompanyFactsClient client{cache, http,
                                 SecClientOptions{.user_agent = USER_AGENT,
                                                  .endpoints = {.main_host = "https://sec.test",
                                                                .data_host = "https://data.sec.test"},
                                                  .monotonic = &monotonic,
                                                  .sleeper = &sleeper}};
    // Written by the research thread and read only after join(), so it needs no lock.
    SecCompanyMap map;
    std::thread research([&] { map = client.company_map(); });
    http.wait_for_requests(1); // research holds the client for its request
    try {
        // The cancel check answers true at once while the other thread holds the client, so this
        // call must give up in the queue instead of waiting for a gate that isn't open yet.
        client.company_tickers_document([] { return true; });
        ADD_FAILURE() << "no error";
    } catch (const net::HttpError& error) {
        EXPECT_EQ(error.kind(), net::HttpErrorKind::cancelled);
    }
    // Has to come before join(): the research thread is still blocked inside send() and would
    // never finish.
    http.open();
    research.join();
    EXPECT_TRUE(map.contains("AAPL"));
    const json::Value document = client.company_tickers_document([] { return false; });
    ASSERT_TRUE(document.is_object());
    EXPECT_NE(document.find("0"), nullptr);
    EXPECT_EQ(http.requests(), 1);
    // The one request came from company_map(), which passes no cancel check. The cancelled reader
    // never reached the HTTP client, and the later one was served from the cache.
    EXPECT_EQ(http.with_cancel_check(), 0);
}

TEST(SecUserAgentTest, RefusedBeforeAnyRequest) {
    testing::ScratchFolder folder;
    fakes::FakeMonotonicClock monotonic;
    ScriptedHttp http(monotonic);
    ResearchCache cache(folder / "cache");
    EXPECT_EQ(sec_user_agent("ops@example.com"), "Kelvoro/1.3 Pellowan ops@example.com");
    // Refused in turn: the prefix without a contact, a contact behind a foreign prefix, an empty
    // agent, and the builder's result for an empty contact. sec_user_agent() doesn't validate; the
    // client's constructor does.
    for (std::string agent : {std::string("Kelvoro/1.3 Pellowan"), std::string("Mozilla/5.0 ops@example.com"),
                              std::string(""), sec_user_agent("")}) {
        SCOPED_TRACE(agent);
        try {
            SecCompanyFactsClient client(cache, http, {.user_agent = agent});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), SEC_USER_AGENT_REFUSED);
        }
    }
    EXPECT_NO_THROW(SecCompanyFactsClient(cache, http, {.user_agent = sec_user_agent("ops@example.com")}));
    // Also covers the accepted agent: constructing a client sends nothing.
    EXPECT_TRUE(http.urls().empty());
}

} // namespace
} // namespace kelvoro::research
