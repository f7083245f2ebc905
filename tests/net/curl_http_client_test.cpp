/*
 * Drives the curl-based client against loopback servers and compares what the server received with
 * what the caller gets back, or with the HttpErrorKind that send() throws. Most tests register
 * routes on the fixture's server, build a request with request() and pass it to failure_of(),
 * which keeps a successful response in `last` and turns an error into its kind after checking its
 * text. Derived fixtures add a second server for redirects and a parameter for body limits. The
 * TLS tests have a fixture of their own, with generated certificates and a client built per test.
 */
#include "app/net/curl_http_client.h"
#include "app/net/http_headers.h"

#include "net/compression.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <functional>

namespace kelvoro::net {
namespace {

using std::chrono::milliseconds;
using testsupport::LoopbackConnection;
using testsupport::LoopbackHttpServer;
using testsupport::ReceivedRequest;

// Travels in the query of requests from request() and get(), and in some headers, so that a leak
// into an error text can be found by a plain search.
constexpr const char* SECRET = "SECRETKEYabc123XYZ";

CurlHttpClientOptions loopback_options() {
    CurlHttpClientOptions options;
    // A proxy set in the environment of the machine could otherwise take the loopback requests
    // elsewhere.
    options.use_environment_proxy = false;
    return options;
}

// Every failure must carry only its fixed text: no address, port, key or body.
void expect_safe_message(const HttpError& error, std::uint16_t port) {
    const std::string message = error.what();
    EXPECT_EQ(message.find(SECRET), std::string::npos) << message;
    EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_EQ(message.find("localhost"), std::string::npos) << message;
    EXPECT_EQ(message.find(std::to_string(port)), std::string::npos) << message;
    EXPECT_FALSE(message.empty());
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    // Builds a request that succeeds or fails fast: plain HTTP is allowed because the fixture's
    // server speaks no TLS, and the 500 ms time-out keeps the stall tests short. Tests that must
    // not run into that time-out raise it.
    HttpRequest request(std::string path) const {
        HttpRequest r;
        r.url = server.base_url() + path;
        r.allow_insecure_http = true;
        r.timeout = milliseconds{500};
        // Carried by default so that the failures seen by failure_of() are checked with a key in
        // play. A test that assigns its own query drops this one.
        r.query = {{"apikey", SECRET}};
        return r;
    }

    // The kind of the HttpError `r` ends in (with its message checked), or nullopt on success.
    std::optional<HttpErrorKind> failure_of(const HttpRequest& r) {
        try {
            // Assigned only when send() returns. After a failure `last` still holds the response
            // before it, so read it only when nullopt came back.
            last = client.send(r);
        } catch (const HttpError& e) {
            expect_safe_message(e, server.port());
            return e.kind();
        }
        return std::nullopt;
    }

    // Declared before the client, so it is destroyed after it and outlives the client's use of it.
    LoopbackHttpServer server;
    CurlHttpClient client{loopback_options()};
    HttpResponse last;
};

TEST_F(CurlHttpClientTest, SendsTheCallersRequestAsIs) {
    server.route("/v1/quote", LoopbackHttpServer::respond(200, {{"Content-Type", "application/json"}}, "{}"));
    HttpRequest r = request("/v1/quote");
    r.query = {{"symbol", "BRK.B"}, {"events", "div,splits"}, {"q", "a b"}, {"apikey", SECRET}};
    r.headers = {{"User-Agent", "Kelvoro/1.3 (Pellowan; market-data client)"},
                 {"Accept", "application/json"},
                 {"X-Empty", ""}};
    const HttpResponse response = client.send(r);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{}");
    EXPECT_EQ(response.header("content-type"), "application/json");

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].path, "/v1/quote");
    // The parameters keep the caller's order. A comma becomes %2C and a space %20 rather than a
    // plus sign, while the dot in BRK.B stays as it is.
    EXPECT_EQ(received[0].query, std::string("symbol=BRK.B&events=div%2Csplits&q=a%20b&apikey=") + SECRET);
    EXPECT_EQ(received[0].header("User-Agent"), "Kelvoro/1.3 (Pellowan; market-data client)");
    EXPECT_EQ(received[0].header("Accept"), "application/json");
    // libcurl reads a header given as a name and a bare colon as an order to leave it out, so an
    // empty value needs a form of its own to arrive. Here "" means present without a value, and
    // nullopt below means absent.
    EXPECT_EQ(received[0].header("X-Empty"), "");
    EXPECT_EQ(received[0].header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(received[0].header("Expect"), std::nullopt);
    // final_url includes the encoded query, the key with it, even when no redirect took place.
    EXPECT_EQ(response.final_url, r.url + "?" + received[0].query);
}

TEST_F(CurlHttpClientTest, PostsTheBody) {
    server.route("/submit", LoopbackHttpServer::respond(201, {}, "made"));
    HttpRequest r = request("/submit");
    r.method = "POST";
    r.body = "a=1&b=2";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    EXPECT_EQ(client.send(r).status, 201);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].body, "a=1&b=2");
}

TEST_F(CurlHttpClientTest, AnyStatusIsAResponseAndBytesPassUnchanged) {
    // The explicit length of 5 is needed because the third byte is NUL; built from the literal
    // alone, the string would stop after two bytes.
    const std::string bytes("\xff\xfe\x00\xc3(", 5);
    server.route("/bytes", LoopbackHttpServer::respond(500, {}, bytes));
    server.route("/retry", LoopbackHttpServer::respond(429, {{"Retry-After", "12"}}, ""));
    server.route("/retry-date",
                 LoopbackHttpServer::respond(429, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, ""));
    // Written raw so that the header is present but has nothing after its colon.
    server.route("/retry-empty",
                 LoopbackHttpServer::respond_raw("HTTP/1.1 429 Too Many Requests\r\nRetry-After:\r\n"
                                                 "Content-Length: 0\r\n\r\n"));
    const HttpResponse failed = client.send(request("/bytes"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, bytes);

    const struct {
        const char* path;
        // Only the plain number of seconds gives a value: "12" becomes 12.0, while the date form
        // and the empty value both give nullopt.
        std::optional<double> retry_after;
    } cases[] = {{"/retry", 12.0}, {"/retry-date", std::nullopt}, {"/retry-empty", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = client.send(request(c.path));
        EXPECT_EQ(response.status, 429);
        EXPECT_EQ(parse_retry_after(response.header("Retry-After")), c.retry_after);
    }
    // The parser gives nullopt for an empty value, but the header itself must still read as
    // present.
    EXPECT_EQ(client.send(request("/retry-empty")).header("Retry-After"), "");
}

// Frames a body in HTTP chunks of at most `piece` bytes, each led by its size in hex. A body of
// 1000 with pieces of 300 gives sizes 12c, 12c, 12c and 64, and then the zero chunk that ends the
// body. `piece` must not be 0, or the loop would never advance.
std::string chunked(const std::string& body, std::size_t piece) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); i += piece) {
        const std::string part = body.substr(i, piece);
        char size[32];
        const auto end = std::to_chars(size, size + sizeof size, part.size(), 16).ptr;
        // to_chars writes no terminating NUL, so the string is built from the two pointers.
        out += std::string(size, end) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// One raw server answer and what the client must make of it under a given cap. body_size is
// compared only when no failure is expected, so failing cases leave it at 0.
struct BodyCase {
    const char* name;
    std::size_t cap;
    // A function rather than a string, so the bodies of 8 MiB are built only when their test runs.
    std::function<std::string()> response; // raw bytes the server sends, then it closes
    std::optional<HttpErrorKind> failure;
    std::size_t body_size = 0;
};

class BodyBoundTest : public CurlHttpClientTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyBoundTest, BoundsTheBody) {
    const BodyCase& c = GetParam();
    server.route("/body", LoopbackHttpServer::respond_raw(c.response()));
    HttpRequest r = request("/body");
    r.max_body_bytes = c.cap;
    // Ten times the fixture's time-out, so that moving 8 MiB on a slow machine does not end in a
    // time-out instead of the expected result.
    r.timeout = milliseconds{5000};
    EXPECT_EQ(failure_of(r), c.failure);
    if (!c.failure) {
        EXPECT_EQ(last.body.size(), c.body_size);
    }
}

// Just the status line: each case adds its own headers and the blank line that ends them.
const std::string HEAD_ONLY = "HTTP/1.1 200 OK\r\n";
constexpr std::size_t DEFAULT_CAP = 8 * 1024 * 1024;

// The cases lie on both sides of the cap. An announced length decides before any body byte: 1025
// against 1024 fails though nothing follows, and so does a length too big for 64 bits. A length of
// 10 cuts the 500 bytes sent down to 10, and a length of 100 with 10 sent ends in a receive
// failure when the connection closes. With no length the close itself ends the body, so only
// counting the received bytes can enforce the cap. The last argument takes each test's name from
// its case, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyBoundTest,
    ::testing::Values(
        BodyCase{"huge_announced_length", 1024,
                 [] { return HEAD_ONLY + "Content-Length: 99999999999999999999999\r\n\r\n"; },
                 HttpErrorKind::too_large},
        BodyCase{"announced_over_cap_before_body", 1024,
                 [] { return HEAD_ONLY + "Content-Length: 1025\r\n\r\n"; }, HttpErrorKind::too_large},
        BodyCase{"announced_exactly_cap", 1024,
                 [] { return HEAD_ONLY + "Content-Length: 1024\r\n\r\n" + std::string(1024, 'a'); },
                 std::nullopt, 1024},
        BodyCase{"no_length_exactly_cap", DEFAULT_CAP,
                 [] { return HEAD_ONLY + "Connection: close\r\n\r\n" + std::string(DEFAULT_CAP, 'a'); },
                 std::nullopt, DEFAULT_CAP},
        BodyCase{"no_length_cap_plus_one", DEFAULT_CAP,
                 [] { return HEAD_ONLY + "Connection: close\r\n\r\n" + std::string(DEFAULT_CAP + 1, 'a'); },
                 HttpErrorKind::too_large},
        BodyCase{"lying_short_length_understated", 1024,
                 [] { return HEAD_ONLY + "Content-Length: 10\r\n\r\n" + std::string(500, 'a'); },
                 std::nullopt, 10},
        BodyCase{"lying_length_overstated", 1024,
                 [] { return HEAD_ONLY + "Content-Length: 100\r\n\r\n" + std::string(10, 'a'); },
                 HttpErrorKind::receive},
        BodyCase{"chunked_exactly_cap", 1000,
                 [] {
                     // The size lines and line ends put more than 1000 bytes on the wire, yet the
                     // case must pass: the cap covers the body alone.
                     return HEAD_ONLY + "Transfer-Encoding: chunked\r\n\r\n" +
                            chunked(std::string(1000, 'c'), 300);
                 },
                 std::nullopt, 1000},
        BodyCase{"chunked_cap_plus_one", 1000,
                 [] {
                     // The chunks hold 300, 300, 300 and 101 bytes. No single chunk is over the
                     // cap, so only the running total shows that the body is.
                     return HEAD_ONLY + "Transfer-Encoding: chunked\r\n\r\n" +
                            chunked(std::string(1001, 'c'), 300);
                 },
                 HttpErrorKind::too_large},
        BodyCase{"bad_chunking", 1000,
                 [] { return HEAD_ONLY + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"; },
                 HttpErrorKind::receive},
        BodyCase{"malformed_length", 1024, [] { return HEAD_ONLY + "Content-Length: abc\r\n\r\nabc"; },
                 HttpErrorKind::receive},
        BodyCase{"no_status_line", 1024, [] { return std::string("garbage\r\n\r\n"); },
                 HttpErrorKind::receive},
        BodyCase{"nothing_at_all", 1024, [] { return std::string(); }, HttpErrorKind::receive}),
    [](const ::testing::TestParamInfo<BodyCase>& param) { return std::string(param.param.name); });

TEST_F(CurlHttpClientTest, CloseOrResetMidBodyIsAReceiveFailure) {
    server.route("/close", [](const ReceivedRequest&, LoopbackConnection& c) {
        // Sends 100 of the 1000 bytes announced and returns, which closes the connection. The
        // client must not pass off the short body as complete.
        c.write(HEAD_ONLY + "Content-Length: 1000\r\n\r\n" + std::string(100, 'a'));
    });
    server.route("/reset", [](const ReceivedRequest&, LoopbackConnection& c) {
        c.write(HEAD_ONLY + "Content-Length: 1000\r\n\r\n" + std::string(100, 'a'));
        // Here the connection ends in a reset instead of an orderly close, and the kind must be
        // the same.
        c.reset_on_close();
    });
    EXPECT_EQ(failure_of(request("/close")), HttpErrorKind::receive);
    EXPECT_EQ(failure_of(request("/reset")), HttpErrorKind::receive);
}

TEST_F(CurlHttpClientTest, StallsAndDripsTimeOut) {
    server.route("/stall-before-headers",
                 [](const ReceivedRequest&, LoopbackConnection& c) { c.wait_until_closed(); });
    server.route("/stall-after-headers", [](const ReceivedRequest&, LoopbackConnection& c) {
        // The status and three body bytes have arrived by the time of the stall, so this covers a
        // wait in the middle of a body, unlike the route above, which sends nothing.
        c.write(HEAD_ONLY + "Content-Length: 100\r\n\r\nabc");
        c.wait_until_closed();
    });
    // One byte every 100 ms never leaves the connection idle for the 500 ms time-out, so only
    // the overall ceiling can end it.
    server.route("/drip", [](const ReceivedRequest&, LoopbackConnection& c) {
        c.write(HEAD_ONLY + "Content-Length: 1000\r\n\r\n");
        c.drip(std::string(1000, 'd'), milliseconds{100});
    });
    EXPECT_EQ(failure_of(request("/stall-before-headers")), HttpErrorKind::timeout);
    EXPECT_EQ(failure_of(request("/stall-after-headers")), HttpErrorKind::timeout);
    HttpRequest drip = request("/drip");
    // The whole drip would take about 1000 × 100 ms = 100 s, so the 800 ms ceiling ends it after
    // some eight bytes.
    drip.total_timeout = milliseconds{800};
    EXPECT_EQ(failure_of(drip), HttpErrorKind::timeout);
}

TEST_F(CurlHttpClientTest, AHandshakeThatNeverCompletesIsAConnectTimeout) {
    // A plain server waits for a request line that a TLS client never sends.
    server.set_fallback([](const ReceivedRequest&, LoopbackConnection& c) { c.wait_until_closed(); });
    HttpRequest r = request("/");
    // The TCP connection succeeds and only the TLS handshake hangs. That must still count as
    // connecting, because reach_of() takes connect_timeout as unreachable but timeout as reached.
    r.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(failure_of(r), HttpErrorKind::connect_timeout);
}

TEST_F(CurlHttpClientTest, ARefusedConnectionIsAConnectFailure) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind() picks a free one and getsockname() reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd); // bound, never listening: the port refuses
    HttpRequest r = request("/");
    // sin_port is in network byte order, so it needs ntohs() before it goes into the URL.
    r.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // The refusal comes at once, which sets this kind apart from connect_timeout, where no answer
    // comes at all.
    EXPECT_EQ(failure_of(r), HttpErrorKind::connect);
}

TEST_F(CurlHttpClientTest, AFullListenQueueIsAConnectTimeout) {
    // A listener that never accepts, its queue filled: the kernel drops further SYNs, so the
    // client's connection attempt never completes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the queue as short as the kernel allows, so a few connections are
    // enough to fill it.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so connect() returns at once even for those that find the queue full; a
        // blocking one would hang the test itself.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    HttpRequest r = request("/");
    r.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    EXPECT_EQ(failure_of(r), HttpErrorKind::connect_timeout);
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

TEST_F(CurlHttpClientTest, TheCancelCheckEndsAWait) {
    // Atomic because the server's handler sets it while the client's cancel check reads it from
    // another thread.
    std::atomic<bool> waiting{false};
    server.route("/slow", [&](const ReceivedRequest&, LoopbackConnection& c) {
        waiting = true;
        c.wait_until_closed();
    });
    HttpRequest r = request("/slow");
    // Far above the time the test needs, so that the cancel check ends the wait and not the
    // time-out.
    r.timeout = milliseconds{20'000};
    // Turns true only once the server holds the request, so the cancellation strikes a wait in
    // progress rather than a request not yet sent.
    r.cancel_check = [&] { return waiting.load(); };
    EXPECT_EQ(failure_of(r), HttpErrorKind::cancelled);
}

TEST_F(CurlHttpClientTest, RefusesBadAddressesAndHeadersBeforeSending) {
    HttpRequest plain = request("/");
    // Plain HTTP needs the flag that request() sets; without it the same address is refused.
    plain.allow_insecure_http = false;
    HttpRequest ftp = request("/");
    ftp.url = "ftp://127.0.0.1/";
    HttpRequest relative = request("/");
    relative.url = "/relative";
    HttpRequest injected = request("/");
    // The line break would end this header and start another one, so the value has to be refused
    // as a whole.
    injected.headers = {{"X-Token", std::string("a\r\nX-Evil: 1")}};
    HttpRequest bad_name = request("/");
    // A header name may not contain a space.
    bad_name.headers = {{"Bad Name", "x"}};
    for (const HttpRequest* r : {&plain, &ftp, &relative, &injected, &bad_name}) {
        SCOPED_TRACE(r->url);
        // Bad headers share the kind of bad addresses, which reach_of() leaves without a verdict
        // on the network.
        EXPECT_EQ(failure_of(*r), HttpErrorKind::invalid_url);
    }
    // Counts connections rather than requests: the refusal must come before a connection is even
    // opened.
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(CurlHttpClientTest, DecodesWhenAskedWithTheBoundOnTheDecodedSize) {
    const std::string text(5000, 'k');
    // Two gzip members in a row form one valid gzip body. A decoder that stops at the end of the
    // first would return just "first ".
    server.route("/gzip", LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}},
                                                      nettest::gzip("first ") + nettest::gzip(text)));
    server.route("/deflate", LoopbackHttpServer::respond(200, {{"Content-Encoding", "deflate"}},
                                                         nettest::zlib_stream(text)));
    server.route("/plain", LoopbackHttpServer::respond(200, {}, text));
    // This encoding is not among those the client offers, so the answer cannot be decoded whatever
    // its bytes are.
    server.route("/brotli", LoopbackHttpServer::respond(200, {{"Content-Encoding", "br"}}, "xx"));
    server.route("/broken",
                 LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}}, "not gzip at all"));

    HttpRequest r = request("/gzip");
    r.decode_content = true;
    // One request object is reused from here on with a new URL each time, so a setting changed for
    // one case stays for the next until it is set back.
    EXPECT_EQ(failure_of(r), std::nullopt);
    EXPECT_EQ(last.body, "first " + text);
    EXPECT_EQ(server.requests().back().header("Accept-Encoding"), "gzip, deflate");

    r.url = server.base_url() + "/deflate";
    EXPECT_EQ(failure_of(r), std::nullopt);
    EXPECT_EQ(last.body, text);
    r.url = server.base_url() + "/plain";
    EXPECT_EQ(failure_of(r), std::nullopt);
    // A body without Content-Encoding passes through as it is even when decoding is on.
    EXPECT_EQ(last.body, text);

    r.url = server.base_url() + "/deflate";
    // The cap is 4999 for a text of 5000. One repeated letter compresses to a small fraction of
    // that, so only a count of the decoded bytes can reach the limit.
    r.max_body_bytes = text.size() - 1; // the compressed body is far smaller
    EXPECT_EQ(failure_of(r), HttpErrorKind::too_large);
    // Put back so that the next two cases fail because of their encoding and not their size.
    r.max_body_bytes = DEFAULT_CAP;
    r.url = server.base_url() + "/brotli";
    EXPECT_EQ(failure_of(r), HttpErrorKind::decode);
    r.url = server.base_url() + "/broken";
    EXPECT_EQ(failure_of(r), HttpErrorKind::decode);

    // Without decode_content the bytes arrive as sent.
    HttpRequest raw = request("/deflate");
    EXPECT_EQ(failure_of(raw), std::nullopt);
    EXPECT_EQ(last.body, nettest::zlib_stream(text));
}

class RedirectTest : public CurlHttpClientTest {
protected:
    // A second server on the same address but another port, which is enough for the client to
    // treat it as a different place.
    LoopbackHttpServer other;
};

TEST_F(RedirectTest, FollowsSameHostHopsWithTheCallersHeaders) {
    server.route("/a", LoopbackHttpServer::redirect(301, "/b?x=1"));
    // The first hop has a relative target and this one an absolute one, so both forms are covered.
    server.route("/b", LoopbackHttpServer::redirect(302, server.base_url() + "/c"));
    server.route("/c", LoopbackHttpServer::respond(200, {}, "done"));
    std::vector<RedirectHop> hops;
    HttpRequest r = request("/a");
    r.headers = {{"X-Finnhub-Token", SECRET}, {"User-Agent", "Kelvoro/1.3"}};
    // Serves as a recorder here: returning true lets the hop go on, and false would refuse it.
    r.redirect_veto = [&](const RedirectHop& hop) {
        hops.push_back(hop);
        return true;
    };
    EXPECT_EQ(failure_of(r), std::nullopt);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, "done");
    // The apikey parameter belongs to the first URL only. Each hop takes the target's own query,
    // so neither this URL nor the /b hop carries the key.
    EXPECT_EQ(last.final_url, server.base_url() + "/c");
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[0].status, 301);
    EXPECT_EQ(hops[0].to_url, server.base_url() + "/b?x=1");
    EXPECT_EQ(hops[1].from_url, server.base_url() + "/b?x=1");
    const auto received = server.requests();
    // The first request and two hops. The loop then checks that none of the three lost a header on
    // the way.
    ASSERT_EQ(received.size(), 3u);
    for (const auto& request_seen : received) {
        SCOPED_TRACE(request_seen.target);
        EXPECT_EQ(request_seen.header("X-Finnhub-Token"), SECRET);
        EXPECT_EQ(request_seen.header("User-Agent"), "Kelvoro/1.3");
    }
}

TEST_F(RedirectTest, AHopToAnotherPortCarriesNoCallerHeader) {
    // The chain leaves the first server and returns to it: /a, then /landing on the other port,
    // then /back.
    server.route("/a", LoopbackHttpServer::redirect(302, other.base_url() + "/landing"));
    other.route("/landing", LoopbackHttpServer::redirect(302, server.base_url() + "/back"));
    server.route("/back", LoopbackHttpServer::respond(200, {}, "back"));
    HttpRequest r = request("/a");
    r.headers = {{"X-Finnhub-Token", SECRET}, {"User-Agent", "Kelvoro/1.3"}};
    EXPECT_EQ(failure_of(r), std::nullopt);
    EXPECT_EQ(last.body, "back");
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_EQ(other.requests()[0].header("X-Finnhub-Token"), std::nullopt);
    EXPECT_EQ(other.requests()[0].header("User-Agent"), std::nullopt);
    // Back on the first host, the chain still carries none: it has been elsewhere.
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.requests()[1].header("X-Finnhub-Token"), std::nullopt);
}

TEST_F(RedirectTest, RefusesLoopsVetoesAndBadTargets) {
    server.route("/loop", LoopbackHttpServer::redirect(302, "/loop"));
    server.route("/nowhere", LoopbackHttpServer::redirect(301, "ftp://127.0.0.1/x"));
    server.route("/empty", LoopbackHttpServer::redirect(302, ""));
    server.route("/ok", LoopbackHttpServer::respond(200, {}, "ok"));
    server.route("/to-ok", LoopbackHttpServer::redirect(302, "/ok"));

    EXPECT_EQ(failure_of(request("/loop")), HttpErrorKind::redirect_refused);
    // With the default limit the sixth answer, again a redirect, is the one refused.
    EXPECT_EQ(server.request_count(), 6u); // the first request and five hops
    EXPECT_EQ(failure_of(request("/nowhere")), HttpErrorKind::redirect_refused);
    // An empty Location names no target to follow.
    EXPECT_EQ(failure_of(request("/empty")), HttpErrorKind::redirect_refused);

    HttpRequest vetoed = request("/to-ok");
    vetoed.redirect_veto = [](const RedirectHop&) { return false; };
    EXPECT_EQ(failure_of(vetoed), HttpErrorKind::redirect_refused);

    HttpRequest limited = request("/to-ok");
    // A limit of 0 still treats the redirect as an error, unlike follow_redirects = false below,
    // which hands the 302 itself to the caller as a normal response.
    limited.max_redirects = 0;
    EXPECT_EQ(failure_of(limited), HttpErrorKind::redirect_refused);

    HttpRequest unfollowed = request("/to-ok");
    unfollowed.follow_redirects = false;
    EXPECT_EQ(failure_of(unfollowed), std::nullopt);
    EXPECT_EQ(last.status, 302);
    EXPECT_EQ(last.header("Location"), "/ok");
}

TEST_F(RedirectTest, PlainHttpHopsNeedTheTestFlagAndSeeOtherBecomesGet) {
    // Status 303 asks for the result to be fetched with GET, so the method changes and the payload
    // must not travel on to the other server.
    server.route("/post", LoopbackHttpServer::redirect(303, other.base_url() + "/result"));
    other.route("/result", LoopbackHttpServer::respond(200, {}, "result"));
    // request() sets allow_insecure_http, which the hop needs as well, since its target is plain
    // HTTP too.
    HttpRequest r = request("/post");
    r.method = "POST";
    r.body = "payload";
    EXPECT_EQ(failure_of(r), std::nullopt);
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_EQ(other.requests()[0].method, "GET");
    EXPECT_EQ(other.requests()[0].body, "");
}

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must stay in place until the last test has run, since the certificate paths point into
        // it.
        folder = new testing::ScratchFolder("kelvoro-tls-");
        certificates = testsupport::make_test_certificates(folder->path(), {"api.example.test"});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    CurlHttpClientOptions trusting() const {
        CurlHttpClientOptions options = loopback_options();
        options.ca_bundle_path = certificates.ca_certificate.string();
        // The form is host, port, then the address and port to dial instead. Just the dialled end
        // changes: the URL's name still goes into the Host header and the certificate check.
        options.connect_to = {"api.example.test:443:127.0.0.1:" + std::to_string(server.port())};
        return options;
    }

    // Nothing here waits for a time-out to pass: every answer, the refused handshakes included,
    // comes as soon as the peers have spoken. The connect time-out also covers the handshake and,
    // for the client without the override, the loading of the system's whole CA store, which
    // under the sanitizers on a loaded machine took longer than two seconds and turned the
    // expected TLS failure into a connect time-out. So the limit is one a stalled test would
    // hit, not one a slow machine can.
    static HttpRequest get(std::string url) {
        HttpRequest r;
        r.url = std::move(url);
        r.timeout = milliseconds{60'000};
        r.query = {{"token", SECRET}};
        return r;
    }

    static inline testing::ScratchFolder* folder = nullptr;
    static inline testsupport::TestCertificates certificates;
    // Built anew for each test, after SetUpTestSuite() has filled in the certificates it needs.
    LoopbackHttpServer server{certificates.server};
};

TEST_F(TlsTest, TrustsTheTestCaOnlyThroughTheOverride) {
    server.route("/v1/quote", LoopbackHttpServer::respond(200, {}, "secure"));
    CurlHttpClient trusted(trusting());
    const HttpResponse response = trusted.send(get("https://api.example.test/v1/quote"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "secure");
    ASSERT_EQ(server.request_count(), 1u);
    // No port appears because the URL uses the default 443, although the server listens on
    // another.
    EXPECT_EQ(server.requests()[0].header("Host"), "api.example.test");

    CurlHttpClientOptions untrusted_options = trusting();
    // Everything else stays as in the trusted client, so the missing test CA is the only reason
    // left for the failure.
    untrusted_options.ca_bundle_path.reset();
    CurlHttpClient untrusted(untrusted_options);
    try {
        untrusted.send(get("https://api.example.test/v1/quote"));
        FAIL() << "verification should fail without the test CA";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::tls);
        expect_safe_message(e, server.port());
    }
    // Still one: the handshake failed before the second request could be sent.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(TlsTest, TheNameMustMatchTheCertificate) {
    CurlHttpClientOptions options = trusting();
    // The other name leads to the same server and the same trusted CA, so the mismatch with the
    // certificate alone must cause the failure.
    options.connect_to = {"other.example.test:443:127.0.0.1:" + std::to_string(server.port())};
    CurlHttpClient client(options);
    try {
        client.send(get("https://other.example.test/"));
        FAIL() << "a name outside the certificate must fail";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::tls);
    }
}

TEST_F(TlsTest, NeverDowngradesToHttp) {
    LoopbackHttpServer plain;
    plain.route("/x", LoopbackHttpServer::respond(200, {}, "plain"));
    server.route("/down", LoopbackHttpServer::redirect(301, plain.base_url() + "/x"));
    server.route("/up", LoopbackHttpServer::redirect(302, "https://api.example.test/final"));
    server.route("/final", LoopbackHttpServer::respond(200, {}, "final"));
    CurlHttpClient client(trusting());
    HttpRequest down = get("https://api.example.test/down");
    down.allow_insecure_http = true; // even the test flag allows no downgrade
    try {
        client.send(down);
        FAIL() << "the downgrade must be refused";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::redirect_refused);
    }
    // The refusal must come before the hop, so the plain server sees no request.
    EXPECT_EQ(plain.request_count(), 0u);
    // An HTTPS hop through the same client succeeds, which shows that the scheme was refused above
    // and not redirects as such.
    EXPECT_EQ(client.send(get("https://api.example.test/up")).body, "final");
}

} // namespace
} // namespace kelvoro::net
