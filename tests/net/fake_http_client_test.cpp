/*
 * Exercises an HTTP client that answers from registered routes instead of a network: which route
 * wins, how queued answers are used up and which requests get recorded. The tests register
 * answers, send requests, then look at the bodies, the thrown errors or the record. Matched and
 * unmatched requests both land in that record, and a handler can block on it to order two threads.
 */
#include "support/fake_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvoro::fakes {
namespace {

net::HttpRequest get(std::string url, net::QueryList query = {}) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.query = std::move(query);
    return request;
}

TEST(FakeHttpClientTest, RoutesByHostPathAndQueryMostSpecificFirst) {
    FakeHttpClient fake;
    fake.add_json("api.example.com", "/v1/quote", 200, "general");
    fake.add_json("api.example.com", "/v1/quote", 200, "aapl", {{"symbol", "AAPL"}});
    fake.add_json("API.example.com:8443", "/v1/quote", 200, "port");

    EXPECT_EQ(fake.send(get("https://api.example.com/v1/quote", {{"symbol", "AAPL"}})).body, "aapl");
    EXPECT_EQ(fake.send(get("https://api.example.com/v1/quote?symbol=MSFT")).body, "general");
    // %50 is an encoded P, so the value decodes to AAPL and picks the route with the query, though
    // it stands in the URL rather than the query list.
    EXPECT_EQ(fake.send(get("https://api.example.com/v1/quote?symbol=AA%50L")).body, "aapl");
    EXPECT_EQ(fake.send(get("https://Api.Example.com:8443/v1/quote")).body, "port");
    EXPECT_THROW(fake.send(get("https://api.example.com/v2/quote")), net::HttpError);

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].query_value("symbol"), "AAPL");
    EXPECT_FALSE(requests[4].matched);
    EXPECT_EQ(fake.unmatched_requests().size(), 1u);
    // The three requests without a port and the one to port 8443 all count here; the /v2 request
    // does not.
    EXPECT_EQ(fake.request_count("api.example.com", "/v1/quote"), 4u);
}

TEST(FakeHttpClientTest, AnswersInOrderLastRepeatsAndErrorsAreThrown) {
    FakeHttpClient fake;
    // Answers for one route queue up: the timeout goes first, then 429, then 200, which also
    // serves the fourth request.
    fake.add_error("h.test", "/", net::HttpErrorKind::timeout, "Timed out.");
    fake.add_json("h.test", "/", 429, "slow down");
    fake.add_json("h.test", "/", 200, "ok");
    try {
        fake.send(get("https://h.test"));
        FAIL() << "expected a throw";
    } catch (const net::HttpError& e) {
        EXPECT_EQ(e.kind(), net::HttpErrorKind::timeout);
        EXPECT_STREQ(e.what(), "Timed out.");
    }
    EXPECT_EQ(fake.send(get("https://h.test/")).status, 429);
    EXPECT_EQ(fake.send(get("https://h.test/")).body, "ok");
    EXPECT_EQ(fake.send(get("https://h.test/")).body, "ok");
}

TEST(FakeHttpClientTest, HandlersSeeTheRecordedRequestAndTheBodyBoundHolds) {
    FakeHttpClient fake;
    fake.add_handler("h.test", "/echo", [](const RecordedRequest& r) {
        net::HttpResponse response;
        response.status = 200;
        response.body = r.header("x-token").value_or("none");
        return response;
    });
    net::HttpRequest request = get("https://h.test/echo");
    request.headers = {{"X-Token", "abc"}};
    EXPECT_EQ(fake.send(request).body, "abc");
    // The body has three bytes, one more than this bound.
    request.max_body_bytes = 2;
    try {
        fake.send(request);
        FAIL() << "expected a throw";
    } catch (const net::HttpError& e) {
        EXPECT_EQ(e.kind(), net::HttpErrorKind::too_large);
    }
}

TEST(FakeHttpClientTest, AHandlerCanWaitForTheOtherRequestsOfARace) {
    FakeHttpClient fake;
    fake.add_json("b.test", "/", 200, "b");
    // "a" answers only once "b" has been asked, whichever thread asks first.
    fake.add_handler("a.test", "/", [&fake](const RecordedRequest&) {
        net::HttpResponse response;
        // The fake has to go on accepting requests while this handler blocks. If b is not asked
        // within 30 seconds, the 504 fails the test instead of hanging it.
        response.status = fake.wait_for_requests("b.test", "/", 1, std::chrono::seconds{30}) ? 200 : 504;
        return response;
    });
    EXPECT_FALSE(fake.wait_for_requests("b.test", std::nullopt, 1, std::chrono::milliseconds{1}));
    std::thread first([&] { EXPECT_EQ(fake.send(get("https://a.test/")).status, 200); });
    // Sending to b waits until a has been recorded, so a is sure to be the first asked.
    EXPECT_TRUE(fake.wait_for_requests("A.test", "/", 1, std::chrono::seconds{30}));
    EXPECT_EQ(fake.send(get("https://b.test/")).status, 200);
    first.join();
    EXPECT_TRUE(fake.wait_for_requests("b.test", std::nullopt, 1, std::chrono::milliseconds{1}));
    EXPECT_FALSE(fake.wait_for_requests("b.test", "/", 2, std::chrono::milliseconds{1}));
}

} // namespace
} // namespace kelvoro::fakes
