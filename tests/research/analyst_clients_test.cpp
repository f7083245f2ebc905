/*
 * Checks the two analyst clients, which turn a provider's HTTP answer into a labelled payload or
 * into a failure with a state and a message. In the first group a helper registers one response
 * with a fake HTTP client and calls fetch, so the answer travels through the JSON transport into
 * the client under test. A table then tries the reader for estimate numbers by itself. The last
 * group goes through libcurl to a TLS server on the loopback interface, to meet statuses and query
 * text on a real connection. Where whole payloads are compared the clock is a fake one, because a
 * payload carries its time of retrieval.
 */
#include "app/research/analyst/analyst_clients.h"

#include "app/market_data/json_transport.h"
#include "app/net/curl_http_client.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::research::analyst {
namespace {

// The .test domain is reserved for testing, so these names do not belong to a public host. The TLS
// group maps them to the loopback server.
constexpr const char* FINNHUB_HOST = "finnhub.example.test";
constexpr const char* ALPHA_HOST = "alpha.example.test";
// Distinctive enough that finding it in a failure message can only mean the key was copied there.
constexpr const char* KEY = "ZZdistinctKEY9731qq";
// What the fake clock's time looks like in a payload's "Retrieved At".
constexpr const char* RETRIEVED = "2026-12-14T18:05:09+00:00";

struct Failure {
    AnalystState state;
    std::string message;
};

// An empty result means that the call returned normally. Catches the provider error alone; an
// exception of another type escapes and fails the test.
std::optional<Failure> failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const AnalystProviderError& error) {
        return Failure{error.state(), error.what()};
    }
    return std::nullopt;
}

// Builds a JSON number from its text. The distinction matters in the expected payloads: Finnhub
// counts are numbers, while Alpha Vantage estimates are strings.
json::Value number(const char* text) {
    return json::Value::raw_number(text);
}

// Members are built in the order written, so the clock and the HTTP client exist before the
// transport and the clients that use them, and outlive them. Routes are added to the HTTP client
// after the transport was built on it and still take effect.
class AnalystClientsTest : public ::testing::Test {
protected:
    // The route has to be registered before the fetch that uses it. Calling this twice in a test
    // adds a second response for the same path, so clear the routes in between.
    AnalystFetch fetch_finnhub(int status, const std::string& body) {
        http.add_json(FINNHUB_HOST, "/api/v1/stock/recommendation", status, body);
        return finnhub.fetch("AAPL", KEY);
    }
    AnalystFetch fetch_alpha(int status, const std::string& body) {
        http.add_json(ALPHA_HOST, "/query", status, body);
        return alpha.fetch("AAPL", KEY);
    }

    fakes::FakeUtcClock clock;
    fakes::FakeHttpClient http;
    market_data::JsonTransport transport{http};
    FinnhubRecommendationClient finnhub{
        transport, AnalystClientOptions{.base_url = std::string("https://") + FINNHUB_HOST, .clock = &clock}};
    // This base URL ends in a slash and Finnhub's does not. The request path is expected to be
    // "/query" all the same, without a doubled slash.
    AlphaVantageEarningsEstimatesClient alpha{
        transport, AnalystClientOptions{.base_url = std::string("https://") + ALPHA_HOST + "/", .clock = &clock}};
};

TEST_F(AnalystClientsTest, RequestsCarryTheQueryInOrder) {
    // Both answers hold just enough data for fetch to succeed; a failure would throw before the
    // requests are examined.
    fetch_finnhub(200, R"([{"hold":1}])");
    fetch_alpha(200, R"({"annualEarningsEstimates":[{"epsEstimateAverage":"1.5"}]})");
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].scheme, "https");
    EXPECT_EQ(requests[0].path, "/api/v1/stock/recommendation");
    // Compared as a list, so the order of the parameters counts as well as their values.
    EXPECT_EQ(requests[0].query, (net::QueryList{{"symbol", "AAPL"}, {"token", KEY}}));
    EXPECT_EQ(requests[1].path, "/query");
    EXPECT_EQ(requests[1].query,
              (net::QueryList{{"function", "EARNINGS_ESTIMATES"}, {"symbol", "AAPL"}, {"apikey", KEY}}));
    EXPECT_EQ(requests[0].header("User-Agent"), std::string(market_data::DEFAULT_USER_AGENT));
    EXPECT_EQ(finnhub.provider_id(), "finnhub");
    EXPECT_EQ(finnhub.dataset(), "recommendation_trends");
    EXPECT_EQ(alpha.provider_id(), "alpha_vantage");
    EXPECT_EQ(alpha.dataset(), "earnings_estimates");
}

TEST_F(AnalystClientsTest, EveryRecognisedFailure) {
    const std::string finnhub_unavailable = "Finnhub recommendation data is unavailable.";
    const std::string finnhub_plan = "Finnhub recommendations are not available on the configured plan.";
    const std::string alpha_unavailable = "Alpha Vantage earnings estimates are unavailable.";
    const std::string alpha_quota = "Alpha Vantage earnings estimates are unavailable for the configured quota or plan.";
    const std::string alpha_rejected = "Alpha Vantage rejected the earnings-estimates request.";
    struct Case {
        const char* name;
        bool is_finnhub;
        int status;
        std::string body;
        AnalystState state;
        std::string message;
    };
    // State and message are chosen separately, so both are listed. A 401 from Finnhub gives the
    // general text, while an "Invalid API key" body under status 200 gives a text of its own. The
    // two Alpha Vantage quota cases share one text and differ in state alone. Status 403 means a
    // missing entitlement for Finnhub but plain unavailability for Alpha Vantage.
    const std::vector<Case> cases = {
        {"finnhub 429", true, 429, "{}", AnalystState::RATE_LIMITED, "Finnhub recommendation data is rate limited."},
        {"finnhub 401", true, 401, "{}", AnalystState::UNAUTHORIZED, finnhub_unavailable},
        {"finnhub 403", true, 403, "{}", AnalystState::ENTITLEMENT_UNAVAILABLE, finnhub_unavailable},
        {"finnhub 500", true, 500, "{}", AnalystState::UNAVAILABLE, finnhub_unavailable},
        {"finnhub malformed JSON", true, 200, "[{", AnalystState::UNAVAILABLE, finnhub_unavailable},
        {"finnhub empty array", true, 200, "[]", AnalystState::ENTITLEMENT_UNAVAILABLE, finnhub_plan},
        {"finnhub not an array", true, 200, "\"x\"", AnalystState::ENTITLEMENT_UNAVAILABLE, finnhub_plan},
        {"finnhub access error", true, 200, R"({"error":"You don't have ACCESS to this resource."})",
         AnalystState::ENTITLEMENT_UNAVAILABLE, finnhub_plan},
        {"finnhub premium message", true, 200, R"({"message":"Premium plan required"})",
         AnalystState::ENTITLEMENT_UNAVAILABLE, finnhub_plan},
        {"finnhub invalid key", true, 200, R"({"error":"Invalid API key"})", AnalystState::UNAUTHORIZED,
         "The configured Finnhub key was not authorized."},
        {"finnhub empty error falls to message", true, 200, R"({"error":"","message":"bad token"})",
         AnalystState::UNAUTHORIZED, "The configured Finnhub key was not authorized."},
        {"finnhub neither member", true, 200, "{}", AnalystState::UNAVAILABLE, finnhub_unavailable},
        {"finnhub no object element", true, 200, R"([1,"x",null])", AnalystState::UNAVAILABLE,
         "Finnhub returned malformed recommendation data."},
        {"finnhub no counts", true, 200, R"([{"period":"2026-12-01","buy":-1,"hold":"3"}])",
         AnalystState::UNAVAILABLE, "Finnhub returned no recommendation counts."},
        {"alpha 429", false, 429, "{}", AnalystState::RATE_LIMITED,
         "Alpha Vantage earnings estimates are rate limited."},
        {"alpha 401", false, 401, "{}", AnalystState::UNAUTHORIZED, alpha_unavailable},
        {"alpha 403 not singled out", false, 403, "{}", AnalystState::UNAVAILABLE, alpha_unavailable},
        {"alpha 500", false, 500, "{}", AnalystState::UNAVAILABLE, alpha_unavailable},
        {"alpha not an object", false, 200, "[]", AnalystState::UNAVAILABLE,
         "Alpha Vantage returned malformed earnings estimates."},
        {"alpha frequency note", false, 200,
         R"({"Note":"Thank you for using Alpha Vantage! Our standard API call frequency is 5 calls per minute."})",
         AnalystState::RATE_LIMITED, alpha_quota},
        {"alpha premium information", false, 200, R"({"Information":"This is a premium endpoint."})",
         AnalystState::ENTITLEMENT_UNAVAILABLE, alpha_quota},
        {"alpha invalid key", false, 200, R"({"Error Message":"Invalid API KEY given."})", AnalystState::UNAUTHORIZED,
         alpha_rejected},
        {"alpha other error", false, 200, R"({"Error Message":"Invalid call."})", AnalystState::UNAVAILABLE,
         alpha_rejected},
        {"alpha no rows", false, 200, "{}", AnalystState::UNAVAILABLE,
         "Alpha Vantage returned no supported estimate fields."},
        {"alpha rows without known fields", false, 200,
         R"({"annualEarningsEstimates":[{"horizon":"current fiscal year","other":"1"}],"quarterlyEarningsEstimates":[{}]})",
         AnalystState::UNAVAILABLE, "Alpha Vantage returned no supported estimate fields."},
        {"alpha only placeholders", false, 200,
         R"({"annualEarningsEstimates":[{"epsEstimateAverage":"N/A","fiscalDateEnding":"  "}]})",
         AnalystState::UNAVAILABLE, "Alpha Vantage returned no supported estimate fields."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves this case's response as the one route; an earlier case uses the same host and
        // path.
        http.clear_routes();
        const auto failure = failure_of([&] {
            if (c.is_finnhub)
                fetch_finnhub(c.status, c.body);
            else
                fetch_alpha(c.status, c.body);
        });
        // Stops the test when nothing was thrown, because the lines below dereference the result.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->state, c.state);
        EXPECT_EQ(failure->message, c.message);
        // The key is part of every request's query, so a message that quoted the request would
        // leak it.
        EXPECT_EQ(failure->message.find(KEY), std::string::npos);
    }
}

TEST_F(AnalystClientsTest, OtherTransportErrorsPassThrough) {
    // A Content-Length that is no number is the transport's invalid-argument error, not a
    // provider failure.
    net::HttpResponse response;
    response.status = 200;
    response.headers = {{"Content-Length", "ten"}};
    response.body = "[]";
    http.add_response(FINNHUB_HOST, "/api/v1/stock/recommendation", response);
    // Contrast with the malformed JSON case above, which the client does turn into an UNAVAILABLE
    // provider failure.
    EXPECT_THROW(finnhub.fetch("AAPL", KEY), std::invalid_argument);
}

TEST_F(AnalystClientsTest, FinnhubCountsAndPeriod) {
    // A count must be a JSON number that is not negative: -1, true and the string "2" are left
    // out, and 2.9 is cut to 2. The total adds what remains, 5 + 2 = 7. The second element's 99
    // appears nowhere, since one element is read and not the sum of them.
    const auto fetched = fetch_finnhub(
        200, R"([{"strongBuy":-1,"buy":true,"hold":5,"sell":"2","strongSell":2.9,"period":" 2026-12-01 "},)"
             R"({"hold":99}])");
    AnalystPayload expected{{"Hold", number("5")},
                            {"Strong Sell", number("2")},
                            {"Total Analysts", number("7")},
                            {"Recommendation Period", json::Value("2026-12-01")},
                            {"Retrieved At", json::Value(RETRIEVED)}};
    EXPECT_EQ(fetched.payload, expected);
    EXPECT_EQ(fetched.period, "2026-12-01");
}

TEST_F(AnalystClientsTest, FinnhubOnlyHold) {
    // The first element is no object and is passed over, so the entry is read from the second. An
    // empty period gives neither a payload member nor a period in the result.
    const auto fetched = fetch_finnhub(200, R"(["skip",{"hold":5,"period":""}])");
    AnalystPayload expected{
        {"Hold", number("5")}, {"Total Analysts", number("5")}, {"Retrieved At", json::Value(RETRIEVED)}};
    EXPECT_EQ(fetched.payload, expected);
    EXPECT_FALSE(fetched.period.has_value());
}

TEST_F(AnalystClientsTest, FinnhubCountsAreCutFromTheirTextAtAnySize) {
    // Beyond every fixed-width integer: cut toward zero from the text and summed exactly.
    const auto fetched = fetch_finnhub(
        200, R"([{"strongBuy":123456789012345678901234567890,"buy":1e20,"hold":9.99e18,"sell":0.5,"strongSell":-0}])");
    // The texts are compared because a double could not hold these 30 digits exactly.
    EXPECT_EQ(fetched.payload.find("Strong Buy")->as_number().text, "123456789012345678901234567890");
    EXPECT_EQ(fetched.payload.find("Buy")->as_number().text, "100000000000000000000");
    EXPECT_EQ(fetched.payload.find("Hold")->as_number().text, "9990000000000000000");
    EXPECT_EQ(fetched.payload.find("Sell")->as_number().text, "0");
    // Minus zero is not below zero, so it counts as 0 instead of being dropped like -1.
    EXPECT_EQ(fetched.payload.find("Strong Sell")->as_number().text, "0");
    // 123456789012345678901234567890 plus 100000000000000000000 plus 9990000000000000000; the two
    // zero counts add nothing.
    EXPECT_EQ(fetched.payload.find("Total Analysts")->as_number().text, "123456789122335678901234567890");
}

TEST_F(AnalystClientsTest, AlphaVantageFullAnswer) {
    clock.set(clock.now());
    // The annual rows come in reverse order, so they must be matched by their horizon text and not
    // by position. Member names appear in camel case and with underscores, and both spellings have
    // to be found. "N/A", "-", "NaN" and "Infinity" stand for no value and leave their labels out.
    const auto fetched = fetch_alpha(200, R"({
      "symbol": "AAPL",
      "annualEarningsEstimates": [
        {"horizon": "next fiscal year", "epsEstimateAverage": "8.10", "fiscalDateEnding": "2027-09-30",
         "revenueEstimateAverage": "450,000,000,000.00", "epsEstimateAnalystCount": "30"},
        {"horizon": "current fiscal year", "eps_estimate_average": "7.25", "fiscal_date_ending": " 2026-09-30 ",
         "revenue_estimate_average": "N/A", "number_of_analysts": 31,
         "eps_estimate_revision_up_trailing_30_days": "4", "epsEstimateRevisionDownTrailing30Days": "-"}
      ],
      "quarterly_earnings_estimates": [
        {"estimate_period": "Current Quarter", "averageEstimate": "1.90", "date": "2026-12-31",
         "epsEstimateRevisionUpTrailing30Days": "NaN", "epsEstimateRevisionDownTrailing30Days": "Infinity",
         "revenueEstimateAverage": "100"}
      ]
    })");
    // The numbers are strings here: 8.10 keeps its last zero, the revenue loses its commas, and
    // the JSON number 31 becomes "31". The quarterly row's revenue of "100" has no label in the
    // result.
    AnalystPayload expected{
        {"Current-year EPS Estimate", json::Value("7.25")},
        {"Current-year Analyst Count", json::Value("31")},
        {"Current-year Revisions Up (30d)", json::Value("4")},
        {"Current-year Period", json::Value("2026-09-30")},
        {"Next-year EPS Estimate", json::Value("8.10")},
        {"Next-year Analyst Count", json::Value("30")},
        {"Next-year Revenue Estimate", json::Value("450000000000.00")},
        {"Next-year Period", json::Value("2027-09-30")},
        {"Current-quarter EPS Estimate", json::Value("1.90")},
        {"Current-quarter Period", json::Value("2026-12-31")},
        {"Retrieved At", json::Value(RETRIEVED)},
    };
    EXPECT_EQ(fetched.payload, expected);
    // The first horizon in order with a period gives the service's period.
    EXPECT_EQ(fetched.period, "2026-09-30");
}

TEST_F(AnalystClientsTest, AlphaVantageRowsWithoutHorizonTexts) {
    // Without horizon texts position decides: the first row is the current year and the second the
    // next. When both spellings of the list are present the camel-case one is used, so the "9" is
    // ignored.
    auto fetched = fetch_alpha(200, R"({"annualEarningsEstimates":[{"epsEstimateAverage":"1"},{"epsEstimateAverage":"2"}],)"
                                    R"("annual_earnings_estimates":[{"epsEstimateAverage":"9"}]})");
    EXPECT_EQ(fetched.payload.find("Current-year EPS Estimate")->as_string(), "1");
    EXPECT_EQ(fetched.payload.find("Next-year EPS Estimate")->as_string(), "2");
    EXPECT_FALSE(fetched.period.has_value());

    http.clear_routes();
    // A camel-case member that is not an array does not count as present, and the other spelling
    // is read instead. Its single row fills the current year by position and leaves the next year
    // without an estimate.
    fetched = fetch_alpha(200, R"({"annualEarningsEstimates":"none","annual_earnings_estimates":[{"epsEstimateAverage":"3"}]})");
    EXPECT_EQ(fetched.payload.find("Current-year EPS Estimate")->as_string(), "3");
    EXPECT_EQ(fetched.payload.find("Next-year EPS Estimate"), nullptr);
}

TEST_F(AnalystClientsTest, AlphaVantageOneRowMayServeTwoHorizons) {
    // The only quarterly row says "next": it is Next-quarter by its text and Current-quarter by
    // position.
    const auto fetched = fetch_alpha(200, R"({"quarterlyEarningsEstimates":[{"horizon":"next fiscal quarter","epsEstimateAverage":"2"}]})");
    EXPECT_EQ(fetched.payload.find("Current-quarter EPS Estimate")->as_string(), "2");
    // A single row without a horizon text would not reach this label, as the test before this one
    // shows for years; here the word "next" brings it in.
    EXPECT_EQ(fetched.payload.find("Next-quarter EPS Estimate")->as_string(), "2");
}

TEST(AnalystEstimateNumbers, ReadingTable) {
    struct Case {
        json::Value value;
        std::optional<std::string> expected;
    };
    // A number is kept as decimal text and not passed through a double: "1,234.50" loses its comma
    // but not its last zero, and "1e3" becomes "1E+3" rather than 1000. Placeholders, infinities,
    // booleans and null all read as no value.
    const std::vector<Case> cases = {
        {json::Value("1,234.50"), "1234.50"},
        {json::Value(" 2.10 "), "2.10"},
        {json::Value::raw_number("3.000"), "3.000"},
        {json::Value("1e3"), "1E+3"},
        {json::Value("-0.5"), "-0.5"},
        {json::Value(""), std::nullopt},
        {json::Value("None"), std::nullopt},
        {json::Value("null"), std::nullopt},
        {json::Value("N/A"), std::nullopt},
        {json::Value("-"), std::nullopt},
        {json::Value("NaN"), std::nullopt},
        {json::Value("-Infinity"), std::nullopt},
        {json::Value("inf"), std::nullopt},
        {json::Value("abc"), std::nullopt},
        {json::Value(true), std::nullopt},
        {json::Value(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump(c.value));
        EXPECT_EQ(read_estimate_number(&c.value), c.expected);
    }
    // A null pointer stands for a member that is absent, and reads the same as one without a
    // usable number.
    EXPECT_EQ(read_estimate_number(nullptr), std::nullopt);
}

// The clients over the real libcurl transport and a TLS loopback server.
class AnalystClientsOverTls : public ::testing::Test {
protected:
    // Runs once before the first test of this group, so the certificates are made a single time
    // and shared. They name both hosts, which lets one server answer for either provider.
    static void SetUpTestSuite() {
        folder = new testing::ScratchFolder("kelvoro-analyst-");
        certificates = testsupport::make_test_certificates(folder->path(), {FINNHUB_HOST, ALPHA_HOST});
    }
    // The certificate files lie in this folder, so it may go only after the last test; hence a
    // pointer with an explicit delete instead of a fixture member.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    // Gives a client that reaches the loopback server under the providers' own names. The URLs
    // keep their host and port 443, so the certificate is checked against the real host name.
    net::CurlHttpClient client() const {
        net::CurlHttpClientOptions options;
        // The test certificates are signed by their own authority, which libcurl would not accept
        // without this bundle.
        options.ca_bundle_path = certificates.ca_certificate.string();
        const std::string port = std::to_string(server.port());
        // libcurl's form is host, port, target host, target port: a connection meant for the first
        // pair is opened to the second. The server's port is known only at run time.
        options.connect_to = {std::string(FINNHUB_HOST) + ":443:127.0.0.1:" + port,
                              std::string(ALPHA_HOST) + ":443:127.0.0.1:" + port};
        // A proxy set in the environment could otherwise take the requests away from the loopback
        // server.
        options.use_environment_proxy = false;
        return net::CurlHttpClient(options);
    }

    static inline testing::ScratchFolder* folder = nullptr;
    static inline testsupport::TestCertificates certificates;
    // Built anew for each test, after SetUpTestSuite has filled the certificates, so the recorded
    // requests belong to one test.
    testsupport::LoopbackHttpServer server{certificates.server};
};

TEST_F(AnalystClientsOverTls, RateLimitAndUnauthorizedStatuses) {
    using testsupport::LoopbackHttpServer;
    server.route("/api/v1/stock/recommendation",
                 LoopbackHttpServer::respond(429, {{"Retry-After", "30"}}, R"({"error":"API limit reached"})"));
    // The answer repeats the key in its body, so a client that passed the provider's text on would
    // expose it in the failure message.
    server.route("/query", LoopbackHttpServer::respond(401, {{"Content-Type", "application/json"}},
                                                      std::string(R"({"Error Message":"bad key )") + KEY + "\"}"));
    // Declared before the transport and the clients that use it, so it is destroyed after them.
    net::CurlHttpClient http = client();
    const market_data::JsonTransport transport(http);
    const FinnhubRecommendationClient finnhub(transport,
                                              AnalystClientOptions{.base_url = std::string("https://") + FINNHUB_HOST});
    const AlphaVantageEarningsEstimatesClient alpha(
        transport, AnalystClientOptions{.base_url = std::string("https://") + ALPHA_HOST});

    const auto limited = failure_of([&] { finnhub.fetch("AAPL", KEY); });
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->state, AnalystState::RATE_LIMITED);
    EXPECT_EQ(limited->message, "Finnhub recommendation data is rate limited.");

    const auto refused = failure_of([&] { alpha.fetch("MSFT", KEY); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->state, AnalystState::UNAUTHORIZED);
    // The general text for the status, although the body has an error message of its own: with a
    // 401 the body does not decide the wording.
    EXPECT_EQ(refused->message, "Alpha Vantage earnings estimates are unavailable.");
    EXPECT_EQ(refused->message.find(KEY), std::string::npos);

    const auto received = server.requests();
    // Two calls, two requests: the 429 is reported at once and not tried again, even though the
    // server sent a Retry-After header.
    ASSERT_EQ(received.size(), 2U);
    // The query as the server received it, which confirms on the wire the parameter order checked
    // above with the fake client.
    EXPECT_EQ(received[0].query, std::string("symbol=AAPL&token=") + KEY);
    EXPECT_EQ(received[1].query, std::string("function=EARNINGS_ESTIMATES&symbol=MSFT&apikey=") + KEY);
}

} // namespace
} // namespace kelvoro::research::analyst
