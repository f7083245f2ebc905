/*
 * Checks how JsonTransport turns one HTTP exchange into either a parsed JSON value or an error
 * whose text leaves out the key, the host and the symbol. A typical case scripts one answer in a
 * fresh FakeHttpClient, calls get_json, then looks at the value, the error or the recorded
 * request. The fixture at the end repeats the main outcomes through net::CurlHttpClient against a
 * local TLS server, which can stall, cut a body short or send too much.
 */
#include "app/market_data/json_transport.h"

#include "app/market_data/contracts.h"
#include "app/net/curl_http_client.h"
#include "support/fake_http_client.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::market_data {
namespace {

using fakes::FakeHttpClient;

constexpr const char* HOST = "api.example.test";
constexpr const char* PATH = "/data";
constexpr const char* KEY = "SECRETKEYabc123XYZ";

std::string url() {
    return std::string("https://") + HOST + PATH;
}

// Puts the key and the symbol into the query, so that an error text quoting the request would trip
// expect_no_secret.
JsonRequest keyed_request() {
    return JsonRequest{.url = url(), .query = {{"symbol", "AAPL"}, {"apikey", KEY}}};
}

net::HttpResponse response(int status, std::string body, net::HeaderList headers = {}) {
    net::HttpResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// The message of the FabricProviderError a call throws; fails the test when it throws nothing
// or another kind.
template <class Call> std::string provider_error_message(Call&& call) {
    try {
        call();
    } catch (const RateLimited& error) {
        // ADD_FAILURE does not stop the function, so the text is still returned and the caller's
        // comparison runs too. Tests that expect a 429 therefore catch RateLimited themselves.
        ADD_FAILURE() << "unexpected RateLimited";
        return error.what();
    } catch (const FabricProviderError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

void expect_no_secret(const std::string& message) {
    EXPECT_EQ(message.find(KEY), std::string::npos) << message;
    EXPECT_EQ(message.find(HOST), std::string::npos) << message;
    EXPECT_EQ(message.find("AAPL"), std::string::npos) << message;
}

TEST(JsonTransport, DefaultsAndTheRequestItSends) {
    FakeHttpClient http;
    http.add_json(HOST, PATH, 200, "{}");
    const JsonTransport transport(http);
    // By default the transport waits 6 seconds and takes up to 8 * 1024 * 1024 = 8388608 bytes.
    // The request below has to carry both limits, the time as 6000 milliseconds.
    EXPECT_EQ(transport.timeout_seconds(), 6.0);
    EXPECT_EQ(transport.max_response_bytes(), 8388608U);

    EXPECT_EQ(transport.get_json(keyed_request()), json::Value(json::Object{}));

    const auto sent = http.requests().at(0);
    EXPECT_EQ(sent.request.method, "GET");
    EXPECT_EQ(sent.request.timeout, std::chrono::milliseconds{6000});
    EXPECT_FALSE(sent.request.total_timeout.has_value());
    EXPECT_EQ(sent.request.max_body_bytes, 8388608U);
    EXPECT_TRUE(sent.request.follow_redirects);
    // With decoding off the client is not asked to unpack a compressed body; over TLS the request
    // then arrives without Accept-Encoding.
    EXPECT_FALSE(sent.request.decode_content);
    EXPECT_EQ(sent.request.query, (net::QueryList{{"symbol", "AAPL"}, {"apikey", KEY}}));
    EXPECT_EQ(sent.request.headers,
              (net::HeaderList{{"User-Agent", "Kelvoro/1.3 (Pellowan; market-data client)"}}));
}

// A per-call value, when present, is used in place of the constructor's, and the result is held
// between 500 and 120000 milliseconds. Values that are not finite become 6000 instead, so infinity
// does not turn into the ceiling.
TEST(JsonTransport, TimeOutsPerCallAndClamped) {
    struct Case {
        const char* name;
        double construction;
        std::optional<double> per_call;
        std::optional<double> total;
        std::chrono::milliseconds expected;
        std::optional<std::chrono::milliseconds> expected_total;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An explicit per-call 0.0 counts as given, not as missing: it is raised to 500 although the
    // constructor said 6.0. The overall limit is separate: left empty it stays empty, while 2.5
    // gives 2500 and infinity gives 6000.
    const std::vector<Case> cases = {
        {"per-call replaces the default", 6.0, 2.5, 2.5, std::chrono::milliseconds{2500},
         std::chrono::milliseconds{2500}},
        {"construction value", 12.0, std::nullopt, std::nullopt, std::chrono::milliseconds{12000},
         std::nullopt},
        {"zero is never passed on", 6.0, 0.0, std::nullopt, std::chrono::milliseconds{500}, std::nullopt},
        {"negative is raised", -3.0, std::nullopt, std::nullopt, std::chrono::milliseconds{500},
         std::nullopt},
        {"NaN falls back", nan, nan, std::nullopt, std::chrono::milliseconds{6000}, std::nullopt},
        {"infinite falls back", inf, inf, inf, std::chrono::milliseconds{6000},
         std::chrono::milliseconds{6000}},
        {"above the ceiling", 6.0, 1e9, std::nullopt, std::chrono::milliseconds{120000}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient http;
        http.add_json(HOST, PATH, 200, "1");
        const JsonTransport transport(http, c.construction);
        JsonRequest request{.url = url(), .timeout_seconds = c.per_call, .total_timeout_seconds = c.total};
        transport.get_json(request);
        const auto sent = http.requests().at(0).request;
        EXPECT_EQ(sent.timeout, c.expected);
        EXPECT_EQ(sent.total_timeout, c.expected_total);
    }
}

// Header names are matched without regard to case. A caller's header takes the place of the
// default with the same name, in the caller's spelling, and the others follow in the order given.
TEST(JsonTransport, HeadersLaidOverTheDefaultUserAgent) {
    FakeHttpClient http;
    http.add_json(HOST, PATH, 200, "{}");
    const JsonTransport transport(http);
    transport.get_json(url(),
                       {{"Accept", "application/json"}, {"user-agent", "Caller/2.0"}, {"X-Other", "1"}});
    EXPECT_EQ(
        http.requests().at(0).request.headers,
        (net::HeaderList{{"user-agent", "Caller/2.0"}, {"Accept", "application/json"}, {"X-Other", "1"}}));

    // The same rule holds among the caller's own headers: X-A with 1 followed by x-a with 2 leaves
    // a single x-a with 2.
    EXPECT_EQ(JsonTransport::effective_headers({{"X-A", "1"}, {"x-a", "2"}}),
              (net::HeaderList{{"User-Agent", std::string(DEFAULT_USER_AGENT)}, {"x-a", "2"}}));
}

// The top level need not be an object or array: scalars and null are answers too, and spaces
// around the value are ignored. The expected number is built from its text, not from a double.
TEST(JsonTransport, ReturnsAnyJsonValue) {
    struct Case {
        const char* body;
        json::Value expected;
    };
    const std::vector<Case> cases = {
        {"[]", json::Value(json::Array{})},
        {"null", json::Value(nullptr)},
        {"true", json::Value(true)},
        {" \"text\" ", json::Value("text")},
        {"187.440", json::Value::raw_number("187.440")},
        {"{\"b\":1,\"a\":2}", json::Value(json::Object{{"b", 1}, {"a", 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        FakeHttpClient http;
        http.add_json(HOST, PATH, 200, c.body);
        EXPECT_EQ(JsonTransport(http).get_json(url()), c.expected);
    }
}

TEST(JsonTransport, MalformedBodies) {
    // Covers an empty body, a cut-off object, text after a complete value, bytes that are not
    // UTF-8, a literal that JSON does not have, and nesting one level too deep. One fixed text
    // serves them all, so nothing of the body reaches the message.
    const std::vector<std::string> bodies = {
        "",
        "{",
        "{\"a\":1} trailing",
        std::string("\"\xff\xfe\""),
        std::string("\xEF\xBB\xBF{}"), // byte-order mark
        "NaN",
        std::string(257, '[') + std::string(257, ']'),
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 20));
        FakeHttpClient http;
        http.add_json(HOST, PATH, 200, body);
        const std::string message =
            provider_error_message([&] { JsonTransport(http).get_json(keyed_request()); });
        EXPECT_EQ(message, "Provider returned malformed JSON.");
        expect_no_secret(message);
    }
    // The accepted side of the nesting limit: 256 open arrays still parse, the 257 above do not.
    FakeHttpClient http;
    http.add_json(HOST, PATH, 200, std::string(256, '[') + std::string(256, ']'));
    EXPECT_TRUE(JsonTransport(http).get_json(url()).is_array());
}

TEST(JsonTransport, ErrorStatuses) {
    struct Case {
        int status;
        const char* expected;
    };
    // The neighbours of the accepted range, 199 and 300, are refused like the plain errors, and
    // only the number varies in the text. 429 is left out because it raises RateLimited instead.
    const std::vector<Case> cases = {
        {401, "Provider HTTP request failed with status 401."},
        {403, "Provider HTTP request failed with status 403."},
        {404, "Provider HTTP request failed with status 404."},
        {500, "Provider HTTP request failed with status 500."},
        {304, "Provider HTTP request failed with status 304."}, // a redirect the client did not follow
        {302, "Provider HTTP request failed with status 302."},
        {199, "Provider HTTP request failed with status 199."},
        {300, "Provider HTTP request failed with status 300."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FakeHttpClient http;
        // The body repeats the key, as a provider's error answer might, so a message that quoted
        // the body would fail expect_no_secret.
        http.add_json(HOST, PATH, c.status, std::string("{\"echo\":\"") + KEY + "\"}");
        const std::string message =
            provider_error_message([&] { JsonTransport(http).get_json(keyed_request()); });
        EXPECT_EQ(message, c.expected);
        expect_no_secret(message);
    }
    for (int status : {200, 204, 299}) {
        SCOPED_TRACE(status);
        FakeHttpClient http;
        http.add_json(HOST, PATH, status, "[1]");
        EXPECT_TRUE(JsonTransport(http).get_json(url()).is_array());
    }
}

TEST(JsonTransport, RateLimitWithRetryAfter) {
    struct Case {
        std::optional<std::string> header;
        std::optional<double> expected;
    };
    // Plain seconds are read with surrounding spaces dropped. A date, an empty header, inf and nan
    // leave the wait unknown without changing the kind of error, whereas 1e300 is a finite number
    // and is cut to MAX_RETRY_AFTER_SECONDS.
    const std::vector<Case> cases = {
        {"12", 12.0},
        {" 2.5 ", 2.5},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e300", MAX_RETRY_AFTER_SECONDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("<absent>"));
        FakeHttpClient http;
        net::HeaderList headers;
        if (c.header) {
            headers.emplace_back("retry-after", *c.header);
        }
        // The body is deliberately not JSON: the 429 must be acted on before parsing, or the
        // malformed-JSON error would come out instead.
        http.add_response(HOST, PATH, response(429, "not json", headers));
        try {
            JsonTransport(http).get_json(keyed_request());
            ADD_FAILURE() << "no error";
        } catch (const RateLimited& error) {
            EXPECT_EQ(std::string(error.what()), "Provider rate limit reached.");
            EXPECT_EQ(error.retry_after_seconds(), c.expected);
        }
    }
}

TEST(JsonTransport, TransportFailuresNeverNameTheRequest) {
    struct Case {
        net::HttpErrorKind kind;
        const char* expected;
    };
    // Apart from too_large the kinds listed share one text, so the message does not tell a failed
    // lookup from a timeout. too_large gets the text of the transport's own size check.
    const std::vector<Case> cases = {
        {net::HttpErrorKind::invalid_url, "Provider network request failed."},
        {net::HttpErrorKind::resolve, "Provider network request failed."},
        {net::HttpErrorKind::connect, "Provider network request failed."},
        {net::HttpErrorKind::connect_timeout, "Provider network request failed."},
        {net::HttpErrorKind::timeout, "Provider network request failed."},
        {net::HttpErrorKind::tls, "Provider network request failed."},
        {net::HttpErrorKind::send, "Provider network request failed."},
        {net::HttpErrorKind::receive, "Provider network request failed."},
        {net::HttpErrorKind::redirect_refused, "Provider network request failed."},
        {net::HttpErrorKind::decode, "Provider network request failed."},
        {net::HttpErrorKind::cancelled, "Provider network request failed."},
        {net::HttpErrorKind::too_large, "Provider response exceeds the configured safety limit."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        FakeHttpClient http;
        // A client that (wrongly) put the address in its own text must not leak it through us.
        http.add_error(HOST, PATH, c.kind, url() + "?apikey=" + KEY);
        const std::string message =
            provider_error_message([&] { JsonTransport(http).get_json(keyed_request()); });
        EXPECT_EQ(message, c.expected);
        expect_no_secret(message);
    }
}

TEST(JsonTransport, BodyCap) {
    const std::size_t cap = DEFAULT_MAX_RESPONSE_BYTES;
    // Two quotes plus cap - 2 letters make exactly cap bytes, 8388606 letters for 8388608 bytes,
    // so the cap itself is still allowed.
    const std::string exactly_cap = "\"" + std::string(cap - 2, 'a') + "\"";
    {
        FakeHttpClient http;
        http.add_json(HOST, PATH, 200, exactly_cap);
        EXPECT_EQ(JsonTransport(http).get_json(url()).as_string().size(), cap - 2);
    }
    {
        FakeHttpClient http;
        // The added space is legal JSON after the value, so only the size can be the reason for
        // the refusal.
        http.add_json(HOST, PATH, 200, exactly_cap + " ");
        EXPECT_EQ(provider_error_message([&] { JsonTransport(http).get_json(url()); }),
                  "Provider response exceeds the configured safety limit.");
    }
    // A smaller cap is enforced the same way, whatever the client does with the body.
    {
        FakeHttpClient http;
        http.add_json(HOST, PATH, 200, "[1,2]");
        EXPECT_EQ(provider_error_message([&] { JsonTransport(http, 6.0, 4).get_json(url()); }),
                  "Provider response exceeds the configured safety limit.");
        EXPECT_EQ(http.requests().at(0).request.max_body_bytes, 4U);
    }
}

TEST(JsonTransport, AnnouncedContentLength) {
    struct Case {
        const char* length;
        const char* expected; // nullptr: accepted
    };
    // The announced number is judged on its own: 8388609 is refused though the body has two bytes,
    // and 8388608 is accepted. A number too long for 64 bits counts as over the cap, not as
    // malformed, and an empty header as no announcement.
    const std::vector<Case> cases = {
        {"8388609", "Provider response exceeds the configured safety limit."},
        {"99999999999999999999999999", "Provider response exceeds the configured safety limit."},
        {"8388608", nullptr},
        {" 2 ", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        FakeHttpClient http;
        http.add_response(HOST, PATH, response(200, "[]", {{"Content-Length", c.length}}));
        if (c.expected == nullptr) {
            EXPECT_TRUE(JsonTransport(http).get_json(url()).is_array());
        } else {
            EXPECT_EQ(provider_error_message([&] { JsonTransport(http).get_json(url()); }), c.expected);
        }
    }
    // Letters, a sign, a fraction or a hex prefix raise std::invalid_argument, so this loop does
    // not go through provider_error_message.
    for (const char* bad : {"abc", "-1", "1.5", "0x10"}) {
        SCOPED_TRACE(bad);
        FakeHttpClient http;
        http.add_response(HOST, PATH, response(200, "[]", {{"Content-Length", bad}}));
        EXPECT_THROW(JsonTransport(http).get_json(url()), std::invalid_argument);
    }
    // The length of an error answer is never read: the status decides.
    FakeHttpClient http;
    http.add_response(HOST, PATH, response(500, "", {{"Content-Length", "999999999"}}));
    EXPECT_EQ(provider_error_message([&] { JsonTransport(http).get_json(url()); }),
              "Provider HTTP request failed with status 500.");
}

// The same transport over the real client and a TLS loopback server that can misbehave.
class JsonTransportOverTls : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the certificates are made a single time and
    // shared. They are issued for HOST because the URLs name it and not the loopback address.
    static void SetUpTestSuite() {
        folder = new testing::ScratchFolder("kelvoro-transport-");
        certificates = testsupport::make_test_certificates(folder->path(), {HOST});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    net::CurlHttpClient client() const {
        net::CurlHttpClientOptions options;
        options.ca_bundle_path = certificates.ca_certificate.string();
        options.connect_to = {std::string(HOST) + ":443:127.0.0.1:" + std::to_string(server.port())};
        options.use_environment_proxy = false;
        return net::CurlHttpClient(options);
    }

    static inline testing::ScratchFolder* folder = nullptr;
    static inline testsupport::TestCertificates certificates;
    // GoogleTest makes a new fixture for each test, after SetUpTestSuite has filled certificates,
    // so every test here gets its own server.
    testsupport::LoopbackHttpServer server{certificates.server};
};

TEST_F(JsonTransportOverTls, SendsTheDefaultUserAgentAndTheEncodedQuery) {
    server.route(PATH,
                 testsupport::LoopbackHttpServer::respond(200, {{"Content-Type", "application/json"}}, "[]"));
    net::CurlHttpClient http = client();
    JsonRequest request = keyed_request();
    // The space and the ampersand need escaping: a bare & would reach the server as the start of
    // another parameter.
    request.query.emplace_back("q", "a b&c");
    EXPECT_EQ(JsonTransport(http).get_json(request), json::Value(json::Array{}));
    const auto received = server.requests().at(0);
    EXPECT_EQ(received.header("User-Agent"), std::string(DEFAULT_USER_AGENT));
    EXPECT_FALSE(received.header("Accept-Encoding").has_value());
    EXPECT_EQ(received.query, std::string("symbol=AAPL&apikey=") + KEY + "&q=a%20b%26c");
}

TEST_F(JsonTransportOverTls, Failures) {
    using testsupport::LoopbackConnection;
    using testsupport::LoopbackHttpServer;
    using testsupport::ReceivedRequest;
    struct Case {
        const char* name;
        LoopbackHttpServer::Handler handler;
        const char* expected;
    };
    // One byte more than the cap, 8388609 spaces. The streaming handler holds a reference to it,
    // so it must outlive that request.
    const std::string over_cap(DEFAULT_MAX_RESPONSE_BYTES + 1, ' ');
    // In the mid-body row 3 of 10 promised bytes arrive, which counts as a network failure and not
    // as malformed JSON. In the UTF-8 row 0xC3 opens a two-byte sequence that 0x28 cannot
    // complete.
    const std::vector<Case> cases = {
        {"announced length over the cap, no body sent",
         [](const ReceivedRequest&, LoopbackConnection& connection) {
             // Announces 9 * 1048576 = 9437184 bytes and sends none. The header alone has to bring
             // the refusal; waiting for the body would end in a timeout and the network message.
             connection.write(LoopbackHttpServer::head(200, {{"Content-Length", "9437184"}}));
             connection.wait_until_closed();
         },
         "Provider response exceeds the configured safety limit."},
        {"streamed body one byte over the cap",
         [&](const ReceivedRequest&, LoopbackConnection& connection) {
             // Without a Content-Length the body ends when the connection closes, so its size
             // shows only by counting bytes as they arrive.
             connection.write(LoopbackHttpServer::head(200, {{"Connection", "close"}}));
             connection.write(over_cap);
         },
         "Provider response exceeds the configured safety limit."},
        {"stall after the headers",
         [](const ReceivedRequest&, LoopbackConnection& connection) {
             connection.write(LoopbackHttpServer::head(200, {{"Content-Length", "10"}}));
             connection.wait_until_closed();
         },
         "Provider network request failed."},
        {"closed mid-body",
         LoopbackHttpServer::respond_raw(LoopbackHttpServer::head(200, {{"Content-Length", "10"}}) + "[1,"),
         "Provider network request failed."},
        {"not UTF-8", LoopbackHttpServer::respond(200, {}, "\"\xc3\x28\""),
         "Provider returned malformed JSON."},
        {"status", LoopbackHttpServer::respond(403, {}, std::string("{\"key\":\"") + KEY + "\"}"),
         "Provider HTTP request failed with status 403."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The server keeps the first route of a path, so each case has its own.
        const std::string path = "/case" + std::to_string(i);
        server.route(path, c.handler);
        net::CurlHttpClient http = client();
        const std::string message = provider_error_message([&] {
            JsonTransport(http).get_json(JsonRequest{.url = std::string("https://") + HOST + path,
                                                     .query = {{"apikey", KEY}},
                                                     .timeout_seconds = 2.0});
        });
        EXPECT_EQ(message, c.expected);
        expect_no_secret(message);
    }
}

TEST_F(JsonTransportOverTls, RateLimitAndExactCap) {
    server.route("/limited", testsupport::LoopbackHttpServer::respond(429, {{"Retry-After", "12"}}, ""));
    server.route(PATH, testsupport::LoopbackHttpServer::respond_raw(
                           testsupport::LoopbackHttpServer::head(200, {{"Connection", "close"}}) + "\"" +
                           std::string(DEFAULT_MAX_RESPONSE_BYTES - 2, 'a') + "\""));
    net::CurlHttpClient http = client();
    // One transport serves both calls: a 429 reports its wait of 12 seconds but does not hold back
    // the next request.
    const JsonTransport transport(http);
    try {
        transport.get_json(std::string("https://") + HOST + "/limited");
        ADD_FAILURE() << "no error";
    } catch (const RateLimited& error) {
        EXPECT_EQ(error.retry_after_seconds(), 12.0);
    }
    EXPECT_EQ(transport.get_json(url()).as_string().size(), DEFAULT_MAX_RESPONSE_BYTES - 2);
}

} // namespace
} // namespace kelvoro::market_data
