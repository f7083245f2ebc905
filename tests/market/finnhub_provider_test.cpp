/*
 * Drives FinnhubProvider against a scripted HTTP client, an in-memory credential store and a fixed
 * clock, so that requests, results and error texts can be compared exactly. A test scripts a
 * route, calls the provider, then looks at the returned value or at the request the client
 * recorded. Together the cases fix the order inside a fetch: the symbol is checked first, then the
 * key is loaded, then the request goes out and its reply is decoded. Load and request counters
 * show how far a refused call got.
 */
#include "app/core/time.h"
#include "app/models/errors.h"
#include "app/providers/contract.h"
#include "app/providers/finnhub_provider.h"
#include "app/providers/provider_registry.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvoro::providers {
namespace {

using fakes::FakeHttpClient;
using fakes::FakeUtcClock;
using testsupport::InMemoryCredentialStore;

constexpr const char* HOST = "finnhub.io";
// Distinctive enough that finding it anywhere but the token header is a leak.
constexpr const char* SECRET = "fh-Zq9SECRETkey-7731";

// The parse result is dereferenced unchecked, so the argument must be a valid ISO instant; pass
// literals only.
core::UtcTime at(const char* iso) {
    return *core::parse_iso_utc(iso);
}

// The provider is declared last because it is built from the store, the client and the clock, and
// members are initialised in declaration order. GoogleTest builds a new fixture for each test, so
// the load and request counters start from zero.
class Finnhub : public ::testing::Test {
protected:
    void SetUp() override { store.save(security::ProviderCredentials("finnhub", {{"api_key", SECRET}})); }

    // Old routes are cleared first so that the body given here is the one served, which lets one
    // test call this repeatedly. The symbol goes in as lower case, so these calls pass through
    // normalisation too. A provider error propagates to the caller.
    models::QuoteSnapshot quote_of(const std::string& body) {
        http.clear_routes();
        http.add_json(HOST, "/api/v1/quote", 200, body);
        return std::get<models::QuoteSnapshot>(provider.fetch_quote("aapl").payload);
    }
    // Turns an expected exception into its text. A call that returns normally yields "no failure",
    // which makes the comparison at the call site fail with a readable message. The exception type
    // is lost, so tests that care about it use EXPECT_THROW.
    template <class F> std::string failure(F&& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }
    std::string quote_failure(const std::string& body, int status = 200) {
        http.clear_routes();
        http.add_json(HOST, "/api/v1/quote", status, body);
        return failure([&] { provider.fetch_quote("AAPL"); });
    }

    FakeUtcClock clock{at("2024-05-10T15:00:00Z")};
    FakeHttpClient http;
    InMemoryCredentialStore store;
    FinnhubProvider provider{store_credential_loader(store), http, 12.0, {}, clock};
};

// Input is trimmed and upper-cased before it is judged. The length limit is 16: the accepted
// symbol ending in P has 16 characters and the refused one ending in Q has 17.
TEST_F(Finnhub, SymbolRule) {
    EXPECT_EQ(provider.normalize_symbol(" brk.b "), "BRK.B");
    EXPECT_EQ(provider.normalize_symbol("abcdefghijklmnop"), "ABCDEFGHIJKLMNOP");
    struct Case {
        const char* symbol;
        const char* message;
    };
    // Punctuation is accepted inside a symbol, as in BRK.B, but not as its first or last character
    // here. Blank input gets its own message, and since three spaces count as blank, trimming
    // comes before the emptiness check.
    for (const Case& c : std::vector<Case>{{"BRK/B", "Symbol format is invalid."},
                                           {"ABCDEFGHIJKLMNOPQ", "Symbol format is invalid."},
                                           {"-ABC", "Symbol format is invalid."},
                                           {"ABC.", "Symbol format is invalid."},
                                           {"ÄBC", "Symbol format is invalid."},
                                           {"   ", "Symbol is required."},
                                           {"", "Symbol is required."}}) {
        SCOPED_TRACE(c.symbol);
        try {
            provider.normalize_symbol(c.symbol);
            ADD_FAILURE();
        } catch (const models::ValidationError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_THROW(normalize_rest_symbol_value(json::Value(5)), models::ValidationError);
    // A JSON null is refused as a wrong type, not treated as a blank symbol.
    EXPECT_EQ(failure([] { normalize_rest_symbol_value(json::Value()); }), "Symbol must be a string.");
    EXPECT_EQ(normalize_rest_symbol_value(json::Value("msft")), "MSFT");
    const models::Instrument instrument = provider.resolve_instrument("msft");
    EXPECT_EQ(instrument.identifier.symbol, "MSFT");
    // The instrument's name is just the normalised symbol; no route is scripted in this test.
    EXPECT_EQ(instrument.name, "MSFT");
    EXPECT_EQ(instrument.provider, "finnhub");
    EXPECT_EQ(instrument.asset_type, models::AssetType::stock);
}

// Sends one full quote and checks both sides: what went out on the wire, then how the reply's
// fields were mapped.
TEST_F(Finnhub, QuoteRequestCarriesTheKeyOnlyInItsHeader) {
    const models::QuoteSnapshot quote = quote_of(R"({"c":187.5,"pc":185.25,"t":1700000000,"l":184,"h":"188.5"})");
    const fakes::RecordedRequest sent = http.requests().back();
    EXPECT_EQ(sent.request.url, "https://finnhub.io/api/v1/quote");
    EXPECT_EQ(sent.request.query, (net::QueryList{{"symbol", "AAPL"}}));
    EXPECT_EQ(sent.header("X-Finnhub-Token"), SECRET);
    EXPECT_EQ(sent.header("User-Agent"), "Kelvoro/1.3");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    // The provider is set to 12 s, but quotes are capped at 2.5 s, giving 2500 ms. Quotes also
    // carry that value as a total limit, which news requests do not.
    EXPECT_EQ(sent.request.timeout, std::chrono::milliseconds{2500});
    EXPECT_EQ(sent.request.total_timeout, std::chrono::milliseconds{2500});
    EXPECT_EQ(sent.request.max_body_bytes, 8U * 1024 * 1024);
    // Finding the key in the header does not rule out a second copy elsewhere, so the URL and the
    // query values are searched as well.
    EXPECT_EQ(sent.request.url.find(SECRET), std::string::npos);
    for (const auto& [name, value] : sent.query) {
        EXPECT_EQ(value.find(SECRET), std::string::npos) << name;
    }

    EXPECT_EQ(quote.last.to_string(), "187.5");
    EXPECT_EQ(quote.previous_close->to_string(), "185.25");
    // The provider's own time comes from "t", in Unix seconds: 1700000000 is 2023-11-14T22:13:20Z.
    // The separate timestamp field, checked below, is the moment of receipt from the injected
    // clock.
    EXPECT_EQ(quote.provider_timestamp, at("2023-11-14T22:13:20Z"));
    EXPECT_EQ(quote.day_low->to_string(), "184");
    // The high arrives as a JSON string and the low as a number; both forms are accepted.
    EXPECT_EQ(quote.day_high->to_string(), "188.5");
    EXPECT_FALSE(quote.volume.has_value());
    EXPECT_EQ(quote.timestamp, clock.now());
    EXPECT_EQ(quote.delay_label, models::DataDelay::delayed);
    EXPECT_FALSE(quote.delay_seconds.has_value());
    EXPECT_EQ(quote.currency, "USD");
    EXPECT_EQ(quote.source_timezone, "UTC");
    EXPECT_EQ(quote.instrument.identifier.symbol, "AAPL");
}

// A key changed in the store must take effect on the next call without rebuilding the provider.
// Two quotes give two loads; a cached key would show one load and the old header.
TEST_F(Finnhub, KeyIsReadAtEveryCall) {
    quote_of(R"({"c":1})");
    store.save(security::ProviderCredentials("finnhub", {{"api_key", "second-key"}}));
    quote_of(R"({"c":1})");
    EXPECT_EQ(http.requests().back().header("X-Finnhub-Token"), "second-key");
    EXPECT_EQ(store.loads(), 2);
}

TEST_F(Finnhub, QuoteResultAndMetadata) {
    http.add_json(HOST, "/api/v1/quote", 200, R"({"c":2})");
    const ProviderResult result = provider.fetch_quote("AAPL");
    EXPECT_EQ(result.kind, "quote");
    EXPECT_EQ(result.timestamp, clock.now());
    EXPECT_EQ(result.metadata.delay_label, models::DataDelay::realtime);
    EXPECT_TRUE(result.metadata.supports_real_time);
    EXPECT_FALSE(result.metadata.supports_adjusted);
    // The whole dumped text is compared, so key order and spacing matter along with the values.
    EXPECT_EQ(json::dump(json::Value(result.metadata.capabilities)),
              R"({"authentication": "BYO user API key in Windows Credential Manager", )"
              R"("quote_transport": "authenticated REST snapshot", "historical_free_tier": false, )"
              R"("streaming": "BYO-key WebSocket trade stream; one connection per API key", "network_required": true})");
    const ProviderCapability capability = provider.capabilities();
    EXPECT_TRUE(capability.can_lookup_symbol);
    EXPECT_TRUE(capability.can_fetch_quote);
    EXPECT_FALSE(capability.can_fetch_historical);
    EXPECT_FALSE(capability.can_fetch_actions);
    EXPECT_EQ(capability.delay, models::DataDelay::realtime);
    EXPECT_TRUE(capability.supports_realtime);
    EXPECT_FALSE(capability.supports_adjusted);
    EXPECT_FALSE(capability.supports_indices);
    EXPECT_TRUE(capability.supports_etf);
    EXPECT_TRUE(capability.supports_stock);
}

// An unusable optional field is left empty and the quote still succeeds. This differs from "c",
// the price itself, where bad input fails the call.
TEST_F(Finnhub, PricesAndTimes) {
    EXPECT_FALSE(quote_of(R"({"c":187.5,"pc":"n/a"})").previous_close.has_value());
    EXPECT_FALSE(quote_of(R"({"c":187.5,"pc":"NaN","l":"Infinity"})").previous_close.has_value());
    // A zero time means no time, not 1970.
    EXPECT_FALSE(quote_of(R"({"c":187.5,"t":0})").provider_timestamp.has_value());
    // Fractions are treated differently by type: the text "1.5" is refused, while the number
    // 1700000000.9 is cut down to whole seconds.
    EXPECT_FALSE(quote_of(R"({"c":187.5,"t":"1.5"})").provider_timestamp.has_value());
    EXPECT_EQ(quote_of(R"({"c":187.5,"t":"1700000000"})").provider_timestamp, at("2023-11-14T22:13:20Z"));
    EXPECT_EQ(quote_of(R"({"c":187.5,"t":1700000000.9})").provider_timestamp, at("2023-11-14T22:13:20Z"));
    EXPECT_EQ(quote_of(R"({"c":"0.5"})").last.to_string(), "0.5");
}

TEST_F(Finnhub, QuoteFailures) {
    const std::string no_quote = "Finnhub returned no valid quote for AAPL.";
    struct Case {
        std::string body;
        int status;
        std::string message;
    };
    // A zero, negative, missing, null or non-finite price gives the no-quote message. 1e999
    // overflows a double and is refused as bad JSON, whereas "n/a" is valid JSON and fails later
    // in the decimal parser, whose own text comes through. The bracket case nests 100001 arrays
    // and must end in an error rather than exhaust the stack. In the last body, byte c3 opens a
    // two-byte UTF-8 sequence that 28 cannot continue.
    const std::vector<Case> cases = {
        {R"({"c":0})", 200, no_quote},
        {R"({"c":-1.5})", 200, no_quote},
        {R"({"pc":1})", 200, no_quote},
        {R"({"c":null})", 200, no_quote},
        {R"({"c":"NaN"})", 200, no_quote},
        {R"({"c":"Infinity"})", 200, no_quote},
        {R"({"c":1e999})", 200, "Finnhub returned an invalid response."},
        {R"({"c":"n/a"})", 200, "invalid decimal text"},
        {"{}", 401, "Finnhub rejected the request (HTTP 401). Check credentials and provider access."},
        {"{}", 500, "Finnhub rejected the request (HTTP 500). Check credentials and provider access."},
        {"nope", 200, "Finnhub returned an invalid response."},
        {"[" + std::string(100000, '[') + std::string(100000, ']') + "]", 200, "Finnhub returned an invalid response."},
        {"[]", 200, "Finnhub returned an unexpected response."},
        {std::string("{\"c\":\"\xc3\x28\"}"), 200, "Finnhub request failed safely."},
    };
    for (const Case& c : cases) {
        // The nested body is 200002 characters long, so the trace shows only its start.
        SCOPED_TRACE(c.body.substr(0, 60));
        const std::string message = quote_failure(c.body, c.status);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(message.find(SECRET), std::string::npos);
    }
}

// Timeouts, failed connections and refused redirects tell the user to check the network; the other
// kinds get the generic message.
TEST_F(Finnhub, TransportFailures) {
    struct Case {
        net::HttpErrorKind kind;
        std::string message;
    };
    for (const Case& c :
         std::vector<Case>{{net::HttpErrorKind::timeout, "Finnhub is unavailable. Check the network connection and try again."},
                           {net::HttpErrorKind::connect, "Finnhub is unavailable. Check the network connection and try again."},
                           {net::HttpErrorKind::redirect_refused,
                            "Finnhub is unavailable. Check the network connection and try again."},
                           {net::HttpErrorKind::receive, "Finnhub request failed safely."},
                           {net::HttpErrorKind::too_large, "Finnhub request failed safely."}}) {
        http.clear_routes();
        http.add_error(HOST, "/api/v1/quote", c.kind);
        EXPECT_EQ(failure([&] { provider.fetch_quote("AAPL"); }), c.message);
    }
    http.clear_routes();
    // The body is valid JSON followed by padding: 7 characters plus 8 MiB of spaces, 7 bytes over
    // the cap. Only its size can make it fail.
    http.add_json(HOST, "/api/v1/quote", 200, R"({"c":1})" + std::string(8 * 1024 * 1024, ' '));
    EXPECT_EQ(failure([&] { provider.fetch_quote("AAPL"); }), "Finnhub request failed safely.");
}

TEST_F(Finnhub, WithoutAKeyNothingIsSent) {
    InMemoryCredentialStore empty;
    FinnhubProvider keyless(store_credential_loader(empty), http, 12.0, {}, clock);
    const std::string message =
        "Finnhub credentials are required. Configure them in Settings > Market Data Providers.";
    EXPECT_EQ(failure([&] { keyless.fetch_quote("AAPL"); }), message);
    EXPECT_EQ(failure([&] { keyless.fetch_company_news("AAPL", clock.now(), clock.now()); }), message);
    EXPECT_EQ(http.request_count(), 0U);
    // A bad symbol fails before the key is read.
    EXPECT_EQ(failure([&] { keyless.fetch_quote("BRK/B"); }), "Symbol format is invalid.");
    // Two loads for three calls: the quote and the news request each looked for a key, and the bad
    // symbol did not.
    EXPECT_EQ(empty.loads(), 2);
    // A failing store propagates its own error.
    empty.fail_with("Secret Service failed (code 3).");
    // A store that fails must stay distinguishable from a store that has no key.
    EXPECT_THROW(keyless.fetch_quote("AAPL"), security::CredentialStorageError);
}

// Runs with and without a key to show that the refusal does not depend on one: neither store is
// read and nothing is sent.
TEST_F(Finnhub, HistoryAndActionsAreRefused) {
    InMemoryCredentialStore empty;
    FinnhubProvider keyless(store_credential_loader(empty), http, 12.0, {}, clock);
    for (FinnhubProvider* p : {&provider, &keyless}) {
        EXPECT_EQ(failure([&] { p->fetch_historical({.symbol = "AAPL"}); }),
                  "Finnhub free credentials do not provide the historical-candle entitlement used by this view. "
                  "Select Yahoo for historical analysis.");
        // The text was checked above; this second call pins the exception type.
        EXPECT_THROW(p->fetch_historical({.symbol = "AAPL"}), ProviderUnavailable);
        EXPECT_EQ(failure([&] { p->fetch_actions({.symbol = "AAPL"}); }),
                  "Finnhub corporate-action retrieval is not supported in M1.");
    }
    EXPECT_EQ(store.loads(), 0);
    EXPECT_EQ(empty.loads(), 0);
    EXPECT_EQ(http.request_count(), 0U);
}

// Elements that are not objects are dropped without an error, and the rest keep their order: five
// elements give two rows.
TEST_F(Finnhub, CompanyNewsRequestAndRows) {
    http.add_json(HOST, "/api/v1/company-news", 200, R"([{"headline":"A"}, 3, "x", null, {"headline":"B"}])");
    const std::vector<json::Object> rows =
        provider.fetch_company_news("aapl", at("2024-05-01T00:00:00Z"), at("2024-05-08T00:00:00Z"));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].at("headline").as_string(), "A");
    EXPECT_EQ(rows[1].at("headline").as_string(), "B");
    const fakes::RecordedRequest sent = http.requests().back();
    EXPECT_EQ(sent.request.url, "https://finnhub.io/api/v1/company-news");
    // The range is sent as plain dates, so the time of day in the arguments is lost.
    EXPECT_EQ(sent.request.query, (net::QueryList{{"symbol", "AAPL"}, {"from", "2024-05-01"}, {"to", "2024-05-08"}}));
    EXPECT_EQ(sent.header("User-Agent"), "Kelvoro/1.6.2");
    EXPECT_EQ(sent.header("X-Finnhub-Token"), SECRET);
    // News gets the full 12 s setting, without the quote cap and without a total limit.
    EXPECT_EQ(sent.request.timeout, std::chrono::milliseconds{12000});
    EXPECT_FALSE(sent.request.total_timeout.has_value());

    http.clear_routes();
    // Stray elements are tolerated inside an array, but a top-level object is an error.
    http.add_json(HOST, "/api/v1/company-news", 200, R"({"error":"x"})");
    EXPECT_EQ(failure([&] { provider.fetch_company_news("AAPL", clock.now(), clock.now()); }),
              "Finnhub returned an unexpected response.");
}

// The quote timeout is the smaller of the setting and 2.5 s: 12 gives 2.5, and 2 stays 2.
TEST_F(Finnhub, TimeoutsFollowTheSetting) {
    EXPECT_DOUBLE_EQ(provider.timeout_seconds(), 12.0);
    EXPECT_DOUBLE_EQ(provider.quote_timeout_seconds(), 2.5);
    const FinnhubProvider two(store_credential_loader(store), http, 2.0);
    EXPECT_DOUBLE_EQ(two.timeout_seconds(), 2.0);
    EXPECT_DOUBLE_EQ(two.quote_timeout_seconds(), 2.0);
}

} // namespace
} // namespace kelvoro::providers
