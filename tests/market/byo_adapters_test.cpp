/*
 * Exercises three market-data adapters, for Twelve Data, Alpha Vantage and FRED, with scripted
 * HTTP replies, a hand-moved clock and an in-memory key store, so no real service is called. A
 * typical test registers a route, builds an adapter through the fixture class, calls request or
 * search_instruments, then checks the result and the recorded HTTP request. The adapters share the
 * fixture's clock, client and store, so a change to one of these takes effect on the next call.
 * Failing calls go through fails, which keeps their messages so that TearDown can search them for
 * the key and the host names. A clock time that a reply body depends on has to be set before that
 * body is rendered.
 */
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/json_transport.h"
#include "app/market_data/providers/byo_free_tier.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpClient;
using fakes::FakeUtcClock;
using testsupport::InMemoryCredentialStore;

// Letters and digits only, so percent-encoding would leave the value unchanged and a plain
// substring search still finds it wherever it turns up.
constexpr const char* KEY = "SECRETKEYabc123XYZ";
// The three hosts differ, so a route belongs to one service, yet they share the ending
// .example.test, which lets TearDown look for any of them in a message with one search.
constexpr const char* TD_HOST = "td.example.test";
constexpr const char* AV_HOST = "av.example.test";
constexpr const char* FRED_HOST = "fred.example.test";

// Base addresses carry the scheme and host without a trailing slash. The paths the tests expect,
// such as /quote, begin with their own slash.
ByoServiceEndpoints test_endpoints() {
    ByoServiceEndpoints endpoints;
    endpoints.twelve_data_base_url = std::string("https://") + TD_HOST;
    endpoints.alpha_vantage_base_url = std::string("https://") + AV_HOST;
    endpoints.fred_base_url = std::string("https://") + FRED_HOST;
    return endpoints;
}

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. The pattern must not be empty: an empty one matches at every position and
// the loop would never end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A fixture from tests/data/byok with its times filled in from the injected clock.
std::string fixture(const std::string& name, const FakeUtcClock& clock) {
    std::ifstream in(std::string(KELVORO_TEST_DATA_DIR) + "/byok/" + name, std::ios::binary);
    // A non-fatal check, because the fatal ASSERT macros need a function returning void. With a
    // missing file the test goes on with empty text and fails again further down; the file name in
    // the output points to the cause.
    EXPECT_TRUE(in.good()) << name;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Placeholders are filled at the moment of the call, so moving the clock afterwards leaves the
    // body at the old time. TwelveDataQuote relies on this to get a provider time three seconds
    // before the receipt time.
    text = replace_all(text, "{{NOW_EPOCH}}", std::to_string(core::to_unix_seconds(clock.now())));
    text = replace_all(text, "{{TODAY}}", core::to_iso(core::utc_date(clock.now())));
    return text;
}

// The symbol goes in exactly as given, without trimming or a change of case: "aapl" as an equity
// gives the id "equity:aapl". That lets tests tell the caller's spelling apart from the one the
// adapter sends. Venue and interval keep their defaults unless a test sets them.
FabricRequest make_request(std::string symbol, AssetClass asset_class, Capability capability) {
    FabricRequest request;
    request.canonical_instrument_id = std::string(to_text(asset_class)) + ":" + symbol;
    request.canonical_symbol = symbol;
    request.asset_class = asset_class;
    request.capability = capability;
    return request;
}

// What a failing call threw: its kind and message.
struct Failure {
    // The value none means that nothing was thrown, which is also what a default-built Failure
    // says.
    enum class Kind { none, rate_limited, provider, invalid_argument, storage, other } kind = Kind::none;
    std::string message;
    // Filled for a rate limit only; the other kinds leave it empty.
    std::optional<double> retry_after;
};

// Turns an exception into a value, so a test can compare kind, text and waiting time separately.
// Handlers are tried from top to bottom, so std::exception has to stay last: placed first it would
// also take std::invalid_argument and report it as other. Something thrown that is not a
// std::exception and matches no earlier handler passes through to the test framework.
Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const RateLimited& error) {
        return {Failure::Kind::rate_limited, error.what(), error.retry_after_seconds()};
    } catch (const FabricProviderError& error) {
        return {Failure::Kind::provider, error.what(), std::nullopt};
    } catch (const std::invalid_argument& error) {
        return {Failure::Kind::invalid_argument, error.what(), std::nullopt};
    } catch (const security::CredentialStorageError& error) {
        return {Failure::Kind::storage, error.what(), std::nullopt};
    } catch (const std::exception& error) {
        return {Failure::Kind::other, error.what(), std::nullopt};
    }
    return {};
}

// Supplies what an adapter needs and checks after every test how the key was handled. The adapters
// are made as locals of the test body, so they are gone before the clock, client and store
// declared here are destroyed.
class ByoAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"twelve_data", "alpha_vantage", "fred"}) {
            // All three ids store their key under the same field, api_key. The query name used on
            // the wire is a separate matter and differs by service, as TearDown checks.
            store.save(security::ProviderCredentials(id, {{"api_key", KEY}}));
        }
    }

    // Runs after each test body, so a new test gets these checks without asking for them. They
    // cover the requests still recorded at that point; a test that sends a different key has to
    // clear the record first.
    void TearDown() override {
        // The key travels only as the service's own query value, never in the address, a header,
        // a message or any other query value.
        for (const auto& sent : http.requests()) {
            EXPECT_EQ(sent.request.url.find(KEY), std::string::npos) << sent.request.url;
            for (const auto& [name, value] : sent.request.headers) {
                EXPECT_EQ(value.find(KEY), std::string::npos) << name;
            }
            int carried = 0;
            for (const auto& [name, value] : sent.request.query) {
                if (value.find(KEY) != std::string::npos) {
                    ++carried;
                    // The FRED host expects the name api_key, the other two apikey. A key sent
                    // under the wrong name fails here even if the scripted route answered.
                    EXPECT_EQ(name, sent.host == FRED_HOST ? "api_key" : "apikey");
                    EXPECT_EQ(value, KEY);
                }
            }
            // Exactly one query value must hold the key, so a request sent without a key fails
            // just as one that repeats it does.
            EXPECT_EQ(carried, 1) << sent.path;
        }
        // Only messages collected by fails are seen here. A test that calls failure_of directly
        // would escape this check.
        for (const std::string& message : messages) {
            EXPECT_EQ(message.find(KEY), std::string::npos) << message;
            EXPECT_EQ(message.find(".example.test"), std::string::npos) << message;
        }
    }

    // Use this for calls that must throw. If the call returns normally, the test is marked as
    // failed but continues, and the returned kind is none. The message is stored before it is
    // returned, so it is checked in TearDown even when the caller looks only at the kind.
    Failure fails(const std::function<void()>& call) {
        Failure failure = failure_of(call);
        EXPECT_NE(failure.kind, Failure::Kind::none) << "no failure";
        messages.push_back(failure.message);
        return failure;
    }

    // Each call builds a new adapter with its own unspent quota. Loops with many cases depend on
    // that: the twelve bodies in TwelveDataQuoteClose would run past the default limit of 8 on a
    // single adapter, as the clock stands still there. A null quota selects the adapter's default;
    // a given one is handed over to the adapter.
    std::unique_ptr<TwelveDataAdapter> twelve_data(std::unique_ptr<LocalQuota> quota = nullptr) {
        return std::make_unique<TwelveDataAdapter>(store, JsonTransport(http), test_endpoints(),
                                                   std::move(quota), clock);
    }
    std::unique_ptr<AlphaVantageAdapter> alpha_vantage() {
        return std::make_unique<AlphaVantageAdapter>(store, JsonTransport(http), test_endpoints(), nullptr,
                                                     clock);
    }
    std::unique_ptr<FredAdapter> fred() {
        return std::make_unique<FredAdapter>(store, JsonTransport(http), test_endpoints(), nullptr, clock);
    }

    FakeUtcClock clock;
    FakeHttpClient http;
    InMemoryCredentialStore store;
    // Grows with each call to fails and is read once, in TearDown.
    std::vector<std::string> messages;
};

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST_F(ByoAdapters, Descriptors) {
    // Holds the expected descriptor and quota next to the adapter, which is kept through the
    // common base class so that one loop can check all three.
    struct Case {
        std::unique_ptr<ByoFreeTierAdapter> adapter;
        std::string id;
        std::string display_name;
        std::set<AssetClass> asset_classes;
        std::set<Capability> capabilities;
        DelayClass delay_class;
        double interval;
        ProviderTerms terms;
        std::int64_t quota_limit;
        std::int64_t quota_seconds;
    };
    // Filled with push_back because the unique_ptr member makes Case move-only, and a braced list
    // of elements would have to copy them. The order matters, since the search checks below
    // address the adapters by index.
    std::vector<Case> cases;
    // Here the request interval follows from the quota: 60 seconds divided by 8 requests is 7.5
    // seconds.
    cases.push_back(
        {twelve_data(),
         "twelve_data",
         "Twelve Data",
         {AssetClass::EQUITY, AssetClass::ETF, AssetClass::FX, AssetClass::CRYPTO_SPOT,
          AssetClass::COMMODITY_SPOT},
         {Capability::QUOTE, Capability::HISTORICAL, Capability::CANDLES, Capability::SYMBOL_SEARCH},
         DelayClass::DELAYED,
         7.5,
         ProviderTerms{
             "https://twelvedata.com/docs", "2026-08-22",
             "Official BYO-key API including symbol search and documented precious-metal spot pairs.",
             "Twelve Data", "Bounded by endpoint freshness.",
             "User plan terms apply; Basic is personal/internal non-display use.", "byo_enabled",
             "Official APIs document /symbol_search and XAU/USD quote/time-series coverage; local Basic-plan "
             "quota windows are enforced."},
         8,
         60});
    // The interval and the quota are separate limits here. Requests 12 seconds apart would use up
    // all 25 slots in under five minutes, after which the 86400-second window is what holds
    // further calls back.
    cases.push_back(
        {alpha_vantage(),
         "alpha_vantage",
         "Alpha Vantage",
         {AssetClass::EQUITY, AssetClass::ETF, AssetClass::FX, AssetClass::CRYPTO_SPOT},
         {Capability::QUOTE, Capability::HISTORICAL},
         DelayClass::END_OF_DAY,
         12.0,
         ProviderTerms{"https://www.alphavantage.co/documentation/", "2026-08-19", "Official BYO-key API.",
                       "Alpha Vantage", "Long low-frequency TTL.", "Terms and user plan apply.",
                       "byo_enabled",
                       "Official free allowance is 25 requests/day; never a high-frequency default."},
         25,
         86400});
    // One second between requests still allows only 5 in 60 seconds, so the quota is the tighter
    // limit for a burst.
    cases.push_back({fred(),
                     "fred",
                     "FRED",
                     {AssetClass::MACRO},
                     {Capability::MACRO_SERIES},
                     DelayClass::REFERENCE,
                     1.0,
                     ProviderTerms{"https://fred.stlouisfed.org/docs/api/fred/", "2026-08-19",
                                   "Official BYO-key FRED API.", "Federal Reserve Bank of St. Louis (FRED)",
                                   "Series-appropriate bounded TTL.", "FRED Terms of Use apply.",
                                   "byo_enabled", "Macro context only; never participates in quote racing."},
                     5,
                     60});
    for (Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ProviderDescriptor& d = c.adapter->descriptor();
        EXPECT_EQ(d.provider_id, c.id);
        EXPECT_EQ(c.adapter->credential_id(), c.id);
        EXPECT_EQ(d.display_name, c.display_name);
        EXPECT_EQ(d.asset_classes, c.asset_classes);
        EXPECT_EQ(d.capabilities, c.capabilities);
        EXPECT_TRUE(d.requires_credentials);
        EXPECT_EQ(d.credential_kind, CredentialKind::API_KEY);
        EXPECT_EQ(d.delay_class, c.delay_class);
        EXPECT_TRUE(d.enabled);
        EXPECT_EQ(d.max_concurrency, 1);
        EXPECT_EQ(d.minimum_request_interval_seconds, c.interval);
        EXPECT_EQ(d.terms, c.terms);
        EXPECT_EQ(c.adapter->quota().limit(), c.quota_limit);
        EXPECT_EQ(c.adapter->quota().window_seconds(), c.quota_seconds);
        // The adapters offer no fixed instrument list. Twelve Data finds instruments by search
        // instead, which the next checks cover.
        EXPECT_TRUE(c.adapter->list_instruments().empty());
        // This is the transport's general timeout. History requests use it as 6000 ms, while
        // quotes are sent with a shorter 2500 ms.
        EXPECT_EQ(c.adapter->transport().timeout_seconds(), 6.0);
    }
    // The search interface must agree with the declared capabilities: only the first adapter lists
    // SYMBOL_SEARCH, so only it yields a non-null pointer.
    EXPECT_NE(as_instrument_search(*cases[0].adapter), nullptr);
    EXPECT_EQ(as_instrument_search(*cases[1].adapter), nullptr);
    EXPECT_EQ(as_instrument_search(*cases[2].adapter), nullptr);
    // The real services by default.
    EXPECT_EQ(ByoServiceEndpoints{}.twelve_data_base_url, "https://api.twelvedata.com");
    EXPECT_EQ(ByoServiceEndpoints{}.alpha_vantage_base_url, "https://www.alphavantage.co");
    EXPECT_EQ(ByoServiceEndpoints{}.fred_base_url, "https://api.stlouisfed.org");
}

// Outer spaces are removed and letters are upper-cased, while dots and slashes stay. The length
// limits are tested on both sides: 64 characters pass and 65 fail, and a string of blanks counts
// as empty. provider_symbol_for applies the same rule to the symbol of a request.
TEST_F(ByoAdapters, SymbolRule) {
    auto adapter = twelve_data();
    EXPECT_EQ(adapter->normalize_symbol(" brk.b "), "BRK.B");
    EXPECT_EQ(adapter->normalize_symbol("eur/usd"), "EUR/USD");
    EXPECT_EQ(adapter->normalize_symbol(std::string(64, 'a')), std::string(64, 'A'));
    for (const std::string& bad : {std::string(), std::string("   "), std::string(65, 'A')}) {
        SCOPED_TRACE(bad);
        const Failure failure = fails([&] { adapter->normalize_symbol(bad); });
        EXPECT_EQ(failure.kind, Failure::Kind::invalid_argument);
        EXPECT_EQ(failure.message, "Invalid provider symbol.");
    }
    EXPECT_EQ(adapter->provider_symbol_for(make_request(" msft ", AssetClass::EQUITY, Capability::QUOTE)),
              "MSFT");
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST_F(ByoAdapters, MissingKeyFailsAfterSpendingASlot) {
    // With the key removed, the request takes a quota slot first and looks for the key second, so
    // 8 slots become 7 although nothing is sent. The health check before it costs no slot, or the
    // count would be lower still.
    store.remove("twelve_data");
    auto adapter = twelve_data();
    EXPECT_FALSE(adapter->health_check());
    const Failure failure =
        fails([&] { adapter->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE)); });
    EXPECT_EQ(failure.kind, Failure::Kind::provider);
    EXPECT_EQ(failure.message, "Provider credentials are required.");
    EXPECT_EQ(adapter->rate_limit_state().remaining, 7);
    EXPECT_EQ(http.request_count(), 0U);
}

// The slot is taken before the symbol is checked, so a blank symbol leaves 24 of 25. Moving the
// check ahead of the quota would change this count.
TEST_F(ByoAdapters, BadSymbolSpendsASlotToo) {
    auto adapter = alpha_vantage();
    const Failure failure =
        fails([&] { adapter->request(make_request("  ", AssetClass::EQUITY, Capability::QUOTE)); });
    EXPECT_EQ(failure.message, "Invalid provider symbol.");
    EXPECT_EQ(adapter->rate_limit_state().remaining, 24);
    EXPECT_EQ(http.request_count(), 0U);
}

TEST_F(ByoAdapters, FailingStorePropagatesUnchanged) {
    auto adapter = twelve_data();
    // A broken store is treated in two ways: the health check turns the error into false, while
    // request lets it out with its own type and text instead of rewording it as a provider error.
    store.fail_with("Secure credential storage is unavailable on this platform.");
    EXPECT_FALSE(adapter->health_check());
    const Failure failure =
        fails([&] { adapter->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE)); });
    EXPECT_EQ(failure.kind, Failure::Kind::storage);
    EXPECT_EQ(failure.message, "Secure credential storage is unavailable on this platform.");
}

TEST_F(ByoAdapters, KeyIsReadAtEveryRequest) {
    http.add_json(TD_HOST, "/quote", 200, fixture("twelve_data_quote.json", clock));
    auto adapter = twelve_data();
    EXPECT_TRUE(adapter->health_check());
    // The count is taken after the health check, which may read the store itself, so the
    // difference of one belongs to the request alone.
    const int loads = store.loads();
    adapter->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE));
    EXPECT_EQ(store.loads(), loads + 1);

    // A replaced key is used at once; a deleted one is missed at once.
    const std::string other_key = std::string(KEY) + "2";
    store.save(security::ProviderCredentials("twelve_data", {{"api_key", other_key}}));
    adapter->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE));
    // The same adapter object sends the new key, which shows that it holds on to no earlier copy
    // between requests.
    EXPECT_EQ(http.requests().back().query_value("apikey"), other_key);
    store.remove("twelve_data");
    EXPECT_FALSE(adapter->health_check());
    EXPECT_EQ(
        fails([&] { adapter->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE)); }).message,
        "Provider credentials are required.");
    // The checks of TearDown expect the one test key; the other one only differs by a suffix.
    http.clear_requests();
}

// ---------------------------------------------------------------------------------------------
// Twelve Data

TEST_F(ByoAdapters, TwelveDataQuote) {
    // The body is rendered before the clock moves, so its timestamp stays at the default fake time
    // while the receipt time becomes three seconds later. Were both steps swapped, the two times
    // would coincide and the test could not tell them apart.
    http.add_json(TD_HOST, "/quote", 200, fixture("twelve_data_quote.json", clock));
    auto adapter = twelve_data();
    FabricRequest request = make_request("aapl", AssetClass::EQUITY, Capability::QUOTE);
    request.venue = "NASDAQ";
    clock.advance(3s); // receipt after the provider's own time
    const FabricResult result = adapter->request(request);

    EXPECT_EQ(result.request_id, request.request_id);
    EXPECT_EQ(result.provider_id, "twelve_data");
    // The upper-cased symbol is what goes to the service; the canonical id and symbol below keep
    // the caller's lower-case spelling, so the result still matches the request.
    EXPECT_EQ(result.provider_symbol, "AAPL");
    EXPECT_EQ(result.canonical_instrument_id, "equity:aapl");
    EXPECT_EQ(result.canonical_symbol, "aapl");
    EXPECT_EQ(result.capability, Capability::QUOTE);
    EXPECT_EQ(result.provider_timestamp, fakes::DEFAULT_FAKE_UTC);
    EXPECT_EQ(result.received_at, fakes::DEFAULT_FAKE_UTC + 3s);
    EXPECT_EQ(result.delay_class, DelayClass::DELAYED);
    EXPECT_EQ(result.currency, "USD");
    EXPECT_EQ(result.venue, "NASDAQ");
    EXPECT_EQ(result.attribution, "Twelve Data");
    EXPECT_EQ(result.cache_ttl_seconds, 60);
    EXPECT_TRUE(result.warnings.empty());
    // Price and volume stay text, so digits reach the caller unrounded.
    EXPECT_EQ(result.payload, FabricPayload(json::Object{{"price", "187.44"}, {"volume", "51234567"}}));

    const auto sent = http.requests().at(0);
    EXPECT_EQ(sent.scheme, "https");
    EXPECT_EQ(sent.path, "/quote");
    // The comparison covers the order of the parameters as well as their values, with the key in
    // last place.
    EXPECT_EQ(sent.query, (net::QueryList{{"symbol", "AAPL"}, {"apikey", KEY}}));
    // A quote sets both limits to 2500 ms, so the request as a whole is bounded too. The history
    // test expects no total limit.
    EXPECT_EQ(sent.request.timeout, 2500ms);
    EXPECT_EQ(sent.request.total_timeout, 2500ms);
    EXPECT_EQ(sent.header("User-Agent"), std::string(DEFAULT_USER_AGENT));
}

TEST_F(ByoAdapters, TwelveDataQuoteClose) {
    struct Case {
        const char* body;
        // The expected price is always text, even where the body has a number: 187.5 becomes
        // "187.5".
        std::optional<json::Value> price; // none: refused
    };
    // What counts is whether close holds a value, not whether the price makes sense. The text
    // "0.00" is not empty and passes, while the number 0, false, null and empty text are refused.
    // An error status overrides a usable close, and a top level that is not an object is refused
    // with the same message.
    const std::vector<Case> cases = {
        {R"({"close": "0.00"})", json::Value("0.00")},
        {R"({"close": 187.5})", json::Value("187.5")},
        {R"({"close": "187.44", "status": "ok"})", json::Value("187.44")},
        {R"({"volume": "1"})", std::nullopt},
        {R"({"close": null})", std::nullopt},
        {R"({"close": ""})", std::nullopt},
        {R"({"close": 0})", std::nullopt},
        {R"({"close": 0.0})", std::nullopt},
        {R"({"close": false})", std::nullopt},
        {R"({"close": "187.44", "status": "error", "code": 400, "message": "plan"})", std::nullopt},
        {R"([{"close": "187.44"}])", std::nullopt},
        {R"("187.44")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Earlier routes are dropped so that only the body of this case can answer.
        http.clear_routes();
        http.add_json(TD_HOST, "/quote", 200, c.body);
        auto adapter = twelve_data();
        const FabricRequest request = make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE);
        if (c.price) {
            const FabricResult result = adapter->request(request);
            EXPECT_EQ(payload_mapping(result)->at("price"), *c.price);
            // None of the accepted bodies has a volume, and the payload then leaves the member out
            // instead of adding an empty one.
            EXPECT_FALSE(payload_mapping(result)->contains("volume"));
            EXPECT_EQ(result.provider_timestamp, clock.now()); // no timestamp: now
            continue;
        }
        const Failure failure = fails([&] { adapter->request(request); });
        EXPECT_EQ(failure.kind, Failure::Kind::provider);
        EXPECT_EQ(failure.message, "Twelve Data quote is unavailable for this symbol or plan.");
    }
    // The error arrives with HTTP status 200, so it has to be recognised from the body; the status
    // code alone would let it through.
    http.clear_routes();
    http.add_json(TD_HOST, "/quote", 200, fixture("twelve_data_quote_error.json", clock));
    EXPECT_EQ(fails([&] {
                  twelve_data()->request(make_request("ZZZZ", AssetClass::EQUITY, Capability::QUOTE));
              }).message,
              "Twelve Data quote is unavailable for this symbol or plan.");
}

TEST_F(ByoAdapters, TwelveDataQuoteTimestampAndCurrency) {
    const std::int64_t now = core::to_unix_seconds(clock.now());
    struct Case {
        // Text added after the close member, which is why each non-empty entry begins with a
        // comma.
        std::string members;
        std::optional<core::UtcTime> time; // none: the request fails
        std::string currency;
    };
    // A number loses its fraction, so now - 60 with .999 added still gives now - 60. Text must be
    // a whole number: "1.5" is refused. A missing timestamp means the current time, but an
    // explicit null is an error, and 0 is a real time, the epoch. 1e20 is beyond a 64-bit integer,
    // whose maximum is about 9.2e18, and must fail rather than wrap. Currency is more lenient:
    // missing and null both give USD.
    const std::vector<Case> cases = {
        {", \"timestamp\": " + std::to_string(now - 60) + ".999", clock.now() - 60s, "USD"},
        {", \"timestamp\": \"" + std::to_string(now - 5) + "\"", clock.now() - 5s, "USD"},
        {", \"timestamp\": 0", core::UtcTime{}, "USD"},
        {"", clock.now(), "USD"},
        {", \"currency\": null", clock.now(), "USD"},
        {", \"currency\": \"EUR\"", clock.now(), "EUR"},
        {", \"timestamp\": \"abc\"", std::nullopt, ""},
        {", \"timestamp\": \"1.5\"", std::nullopt, ""},
        {", \"timestamp\": null", std::nullopt, ""},
        {", \"timestamp\": 1e20", std::nullopt, ""},
        {", \"timestamp\": 99999999999999999999999", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        http.clear_routes();
        http.add_json(TD_HOST, "/quote", 200, "{\"close\": \"10\"" + c.members + "}");
        auto adapter = twelve_data();
        const FabricRequest request = make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE);
        if (!c.time) {
            const Failure failure = fails([&] { adapter->request(request); });
            // An unreadable time surfaces as std::invalid_argument, not as a provider error, so
            // callers that handle only provider errors will not catch it.
            EXPECT_EQ(failure.kind, Failure::Kind::invalid_argument);
            continue;
        }
        const FabricResult result = adapter->request(request);
        EXPECT_EQ(result.provider_timestamp, *c.time);
        EXPECT_EQ(result.currency, c.currency);
    }
}

TEST_F(ByoAdapters, TwelveDataHistory) {
    http.add_json(TD_HOST, "/time_series", 200, fixture("twelve_data_time_series.json", clock));
    auto adapter = twelve_data();
    // Both capabilities lead to the same endpoint and the same rows; the result differs only in
    // the capability it reports.
    for (Capability capability : {Capability::HISTORICAL, Capability::CANDLES}) {
        SCOPED_TRACE(std::string(to_text(capability)));
        const FabricResult result = adapter->request(make_request("AAPL", AssetClass::EQUITY, capability));
        // The rows pass exactly as delivered, unparseable one included.
        const json::Value document = json::parse(fixture("twelve_data_time_series.json", clock));
        EXPECT_EQ(payload_mapping(result)->at("bars"), *document.find("values"));
        EXPECT_EQ(payload_mapping(result)->size(), 1U);
        EXPECT_EQ(result.provider_timestamp, *core::parse_iso_utc("2026-12-14T15:30:00+00:00"));
        EXPECT_EQ(result.cache_ttl_seconds, 300);
        EXPECT_EQ(result.currency, "USD");
        EXPECT_EQ(result.capability, capability);
    }
    // The first request set no interval, which is sent as 1day. The row count of 500 is fixed in
    // the query.
    const auto sent = http.requests().at(0);
    EXPECT_EQ(
        sent.query,
        (net::QueryList{{"symbol", "AAPL"}, {"interval", "1day"}, {"outputsize", "500"}, {"apikey", KEY}}));
    EXPECT_EQ(sent.request.timeout, 6000ms);
    // History has no total limit, unlike quotes, which set one equal to their timeout.
    EXPECT_FALSE(sent.request.total_timeout.has_value());

    FabricRequest weekly = make_request("AAPL", AssetClass::EQUITY, Capability::HISTORICAL);
    // An interval given by the caller goes into the query unchanged.
    weekly.interval = "1week";
    adapter->request(weekly);
    EXPECT_EQ(http.requests().back().query_value("interval"), "1week");
}

TEST_F(ByoAdapters, TwelveDataHistoryFailures) {
    struct Case {
        std::string body;
        const char* expected;
    };
    // Two messages separate two situations. If values is missing or is not a list, the history is
    // unavailable. If there is a list but no row with a readable date, the source timestamps are
    // missing, and an empty list falls into this second group.
    const std::vector<Case> cases = {
        {fixture("twelve_data_time_series_undated.json", clock),
         "Twelve Data history has no source timestamps."},
        {R"({"values": []})", "Twelve Data history has no source timestamps."},
        {R"({"status": "error", "code": 400})",
         "Twelve Data history is unavailable for this symbol or plan."},
        {R"({"values": {"2026-12-11": {}}})", "Twelve Data history is unavailable for this symbol or plan."},
        {R"([])", "Twelve Data history is unavailable for this symbol or plan."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        http.clear_routes();
        http.add_json(TD_HOST, "/time_series", 200, c.body);
        const Failure failure = fails([&] {
            twelve_data()->request(make_request("AAPL", AssetClass::EQUITY, Capability::HISTORICAL));
        });
        EXPECT_EQ(failure.kind, Failure::Kind::provider);
        EXPECT_EQ(failure.message, c.expected);
    }
}

TEST_F(ByoAdapters, TwelveDataOtherCapabilitiesAfterTheSlot) {
    auto adapter = twelve_data();
    // SYMBOL_SEARCH is refused here although the descriptor lists it, because search has its own
    // method, search_instruments, and does not go through request.
    for (Capability capability : {Capability::SYMBOL_SEARCH, Capability::NEWS, Capability::INTRADAY}) {
        SCOPED_TRACE(std::string(to_text(capability)));
        EXPECT_EQ(
            fails([&] { adapter->request(make_request("AAPL", AssetClass::EQUITY, capability)); }).message,
            "Unsupported Twelve Data capability.");
    }
    // Three refused calls cost three slots, 8 - 3 = 5, since the quota is charged before the
    // capability is looked at. FRED does this the other way round.
    EXPECT_EQ(adapter->rate_limit_state().remaining, 5);
    EXPECT_EQ(http.request_count(), 0U);
}

TEST_F(ByoAdapters, TwelveDataQuotaRefusesBeforeAnyRequest) {
    http.add_json(TD_HOST, "/quote", 200, R"({"close": "1"})");
    // A limit of one makes the second request the one that is refused, without having to spend the
    // default eight slots.
    auto adapter = twelve_data(std::make_unique<LocalQuota>(1, 60, clock));
    adapter->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE));
    clock.advance(15s);
    EXPECT_TRUE(adapter->rate_limit_state().limited);
    const Failure failure =
        fails([&] { adapter->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE)); });
    EXPECT_EQ(failure.kind, Failure::Kind::rate_limited);
    // The slot was taken at second 0 and the window lasts 60 seconds, so after 15 seconds 45
    // remain. The request count stays at 1, which shows that the refusal comes before any HTTP
    // call.
    EXPECT_EQ(failure.retry_after, 45.0);
    EXPECT_EQ(http.request_count(), 1U);
}

TEST_F(ByoAdapters, TwelveDataSearch) {
    http.add_json(TD_HOST, "/symbol_search", 200, fixture("twelve_data_symbol_search.json", clock));
    auto adapter = twelve_data();
    // The time has a fraction on purpose: every row carries it as verified_at_utc, and the text
    // has to keep all six decimals.
    clock.set(*core::parse_iso_utc("2026-12-14T18:05:09.120000+00:00"));
    const std::vector<ProviderDiscoveryRow> rows = adapter->search_instruments("  apple  ", 20);

    const auto sent = http.requests().at(0);
    EXPECT_EQ(sent.path, "/symbol_search");
    EXPECT_EQ(
        sent.query,
        (net::QueryList{{"symbol", "apple"}, {"outputsize", "20"}, {"show_plan", "true"}, {"apikey", KEY}}));

    const std::string at = "2026-12-14T18:05:09.120000+00:00";
    // Builds an expected row. Canonical and provider symbol get the same text because the search
    // passes the provider's symbol through for both.
    auto row = [&](const char* symbol, const char* name, const char* venue, const char* currency,
                   const char* type, const char* subtype, const char* asset_class) {
        return ProviderDiscoveryRow{{"canonical_symbol", symbol},
                                    {"provider_symbol", symbol},
                                    {"name", name},
                                    {"venue", venue},
                                    {"currency", currency},
                                    {"instrument_type", type},
                                    {"subtype", subtype},
                                    {"asset_class", asset_class},
                                    {"verified_at_utc", at}};
    };
    // The subtype is the instrument type in lower case with spaces and hyphens turned into
    // underscores: "Exchange-Traded Fund" gives exchange_traded_fund. A type without a known
    // class, here the depositary receipt, is kept and marked unknown instead of being dropped.
    const std::vector<ProviderDiscoveryRow> expected = {
        row("AAPL", "Apple Inc", "NASDAQ", "USD", "Common Stock", "common_stock", "equity"),
        row("SPY", "SPDR S&P 500 ETF Trust", "NYSE", "USD", "Exchange-Traded Fund", "exchange_traded_fund",
            "etf"),
        row("EUR/USD", "Euro / US Dollar", "", "USD", "Physical Currency", "physical_currency", "fx"),
        row("BTC/USD", "BTC/USD", "COINBASE PRO", "USD", "Digital Currency", "digital_currency",
            "crypto_spot"),
        row("XAG/USD", "Silver Spot / US Dollar", "", "USD", "Precious Metal", "precious_metal",
            "commodity_spot"),
        row("XAU-USD", "Gold Spot / US Dollar", "FOREX", "USD", "Metal Spot", "metal_spot", "commodity_spot"),
        row("VOD", "Vodafone Group plc", "XLON", "GBP", "Depositary Receipt", "depositary_receipt",
            "unknown"),
    };
    // A fatal check, because the loop indexes expected by the position in rows and would read past
    // its end if there were more rows.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Comparing the serialized text lets a mismatch print both rows in readable form.
        EXPECT_EQ(json::dump(rows[i]), json::dump(expected[i]));
    }
}

TEST_F(ByoAdapters, TwelveDataSearchBounds) {
    http.add_json(TD_HOST, "/symbol_search", 200, R"({"data": []})");
    auto adapter = twelve_data();
    // Out-of-range queries cost nothing.
    for (const std::string& query : {std::string(), std::string(" a "), std::string(121, 'x')}) {
        // The length is traced instead of the query, as one of the queries is 121 characters long.
        // " a " has three characters but only one after trimming, which is too short; the
        // 120-character query further down is still accepted.
        SCOPED_TRACE(query.size());
        EXPECT_TRUE(adapter->search_instruments(query, 20).empty());
    }
    EXPECT_EQ(http.request_count(), 0U);
    EXPECT_EQ(adapter->rate_limit_state().remaining, 8);

    struct Case {
        int limit;
        const char* asked;
    };
    // The limit is clamped to the range 1 to 50 and never refused: 500 is sent as 50, and both 0
    // and -3 as 1.
    for (const Case& c : {Case{500, "50"}, Case{0, "1"}, Case{-3, "1"}, Case{50, "50"}, Case{7, "7"}}) {
        SCOPED_TRACE(c.limit);
        EXPECT_TRUE(adapter->search_instruments(std::string(120, 'x'), c.limit).empty());
        EXPECT_EQ(http.requests().back().query_value("outputsize"), c.asked);
        // Moves a full quota window ahead, so a slot spent on one case does not count against the
        // next.
        clock.advance(60s);
    }

    http.clear_routes();
    http.add_json(TD_HOST, "/symbol_search", 200, R"({"status": "error"})");
    // An error reply throws, whereas an unsuitable query or an empty data list gives an empty
    // result. Callers can thus tell a failed search from one without hits.
    const Failure failure = fails([&] { adapter->search_instruments("apple", 20); });
    EXPECT_EQ(failure.kind, Failure::Kind::provider);
    EXPECT_EQ(failure.message, "Twelve Data symbol discovery is unavailable.");
}

// Tests a free function, so it needs neither the fixture class nor its key checks.
TEST(TwelveDataAssetClass, Table) {
    struct Case {
        const char* type;
        const char* symbol;
        const char* expected;
    };
    // The type is matched without regard to case or outer spaces, as " preferred stock " shows.
    // With an empty type the symbol decides, so XPD/USD becomes commodity_spot. XAUUSD, which has
    // no separator, does not turn a depositary receipt into a metal. Types without a match give
    // unknown rather than an error.
    const std::vector<Case> cases = {
        {"Common Stock", "AAPL", "equity"},
        {" preferred stock ", "BAC-PL", "preferred"},
        {"Closed-end Fund", "PDI", "closed_end_fund"},
        {"ETF", "SPY", "etf"},
        {"Exchange-Traded Fund", "SPY", "etf"},
        {"Exchange-Traded Note", "VXX", "etn"},
        {"Physical Currency", "EUR/USD", "fx"},
        {"Digital Currency", "BTC/USD", "crypto_spot"},
        {"Commodity", "WTI/USD", "commodity_spot"},
        {"Precious Metal", "XAU/USD", "commodity_spot"},
        {"Index", "SPX", "index"},
        {"Future", "ES", "future"},
        {"Mutual Fund", "VFIAX", "mutual_fund"},
        {"Metal Spot", "xau-usd", "commodity_spot"},
        {"", "XPD/USD", "commodity_spot"},
        {"Spot", "XPT-EUR", "commodity_spot"},
        {"Depositary Receipt", "XAUUSD", "unknown"},
        {"Warrant", "ABC", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(twelve_data_asset_class(c.type, c.symbol), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Alpha Vantage

TEST_F(ByoAdapters, AlphaVantageQuote) {
    // Set before the fixture is rendered, so a date filled in from the clock is that of this day.
    clock.set(*core::parse_iso_utc("2026-12-14T21:30:00+00:00"));
    // The tests reach quotes and daily series through the one path /query, so the route is tied to
    // the function parameter as well. A call with the wrong function finds no match.
    http.add_json(AV_HOST, "/query", 200, fixture("alpha_vantage_global_quote.json", clock),
                  {{"function", "GLOBAL_QUOTE"}});
    auto adapter = alpha_vantage();
    const FabricResult result = adapter->request(make_request("ibm", AssetClass::EQUITY, Capability::QUOTE));
    EXPECT_EQ(result.payload, FabricPayload(json::Object{{"price", "189.9800"}, {"volume", "3456789"}}));
    // The service gives a trading day without a time, which is read as midnight UTC. The result is
    // therefore 21.5 hours before the clock's time, not the time of receipt.
    EXPECT_EQ(result.provider_timestamp, *core::parse_iso_utc("2026-12-14T00:00:00+00:00"));
    EXPECT_EQ(result.delay_class, DelayClass::END_OF_DAY);
    EXPECT_EQ(result.cache_ttl_seconds, 3600);
    EXPECT_EQ(result.attribution, "Alpha Vantage");
    EXPECT_EQ(result.provider_symbol, "IBM");
    const auto sent = http.requests().at(0);
    EXPECT_EQ(sent.query, (net::QueryList{{"function", "GLOBAL_QUOTE"}, {"symbol", "IBM"}, {"apikey", KEY}}));
    EXPECT_EQ(sent.request.timeout, 2500ms);
}

TEST_F(ByoAdapters, AlphaVantageQuoteShapes) {
    struct Case {
        std::string body;
        Failure::Kind kind;
        // Null means that the text is not compared; only the kind matters then.
        const char* message;
        // Needed just for the cases that succeed, where it is dereferenced without a check.
        std::optional<core::UtcTime> time;
    };
    // All bodies arrive with status 200, so the outcome depends on their shape alone. The note,
    // the information reply and a top-level list count as a rate limit; a missing, empty or
    // non-object quote is a provider error. A trading day that is missing or empty falls back to
    // the current time, an unreadable one throws, and a date and time without an offset is taken
    // as UTC.
    const std::vector<Case> cases = {
        {fixture("alpha_vantage_note.json", clock), Failure::Kind::rate_limited,
         "Provider rate limit reached.", std::nullopt},
        {fixture("alpha_vantage_information.json", clock), Failure::Kind::rate_limited,
         "Provider rate limit reached.", std::nullopt},
        {R"([{"Global Quote": {"05. price": "1"}}])", Failure::Kind::rate_limited,
         "Provider rate limit reached.", std::nullopt},
        {R"({"Global Quote": {}})", Failure::Kind::provider, "Alpha Vantage quote is unavailable.",
         std::nullopt},
        {R"({"Global Quote": {"05. price": ""}})", Failure::Kind::provider,
         "Alpha Vantage quote is unavailable.", std::nullopt},
        {R"({"Global Quote": {"05. price": null}})", Failure::Kind::provider,
         "Alpha Vantage quote is unavailable.", std::nullopt},
        {R"({"Global Quote": "IBM"})", Failure::Kind::provider, "Alpha Vantage quote is unavailable.",
         std::nullopt},
        {R"({"Error Message": "Invalid API call."})", Failure::Kind::provider,
         "Alpha Vantage quote is unavailable.", std::nullopt},
        {R"({"Global Quote": {"05. price": "1", "07. latest trading day": "last friday"}})",
         Failure::Kind::invalid_argument, nullptr, std::nullopt},
        {R"({"Global Quote": {"05. price": "1", "07. latest trading day": ""}})", Failure::Kind::none,
         nullptr, clock.now()},
        {R"({"Global Quote": {"05. price": "1"}})", Failure::Kind::none, nullptr, clock.now()},
        {R"({"Global Quote": {"05. price": "1", "07. latest trading day": "2026-12-11T16:00:00"}})",
         Failure::Kind::none, nullptr, *core::parse_iso_utc("2026-12-11T16:00:00+00:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        http.clear_routes();
        http.add_json(AV_HOST, "/query", 200, c.body);
        auto adapter = alpha_vantage();
        const FabricRequest request = make_request("IBM", AssetClass::EQUITY, Capability::QUOTE);
        if (c.kind == Failure::Kind::none) {
            EXPECT_EQ(adapter->request(request).provider_timestamp, *c.time);
            continue;
        }
        const Failure failure = fails([&] { adapter->request(request); });
        EXPECT_EQ(failure.kind, c.kind);
        if (c.message != nullptr) {
            EXPECT_EQ(failure.message, c.message);
        }
        if (c.kind == Failure::Kind::rate_limited) {
            // The waiting time is one full day, the same length as this adapter's quota window.
            EXPECT_EQ(failure.retry_after, 86400.0);
        }
    }
}

TEST_F(ByoAdapters, AlphaVantageDailySeriesWithPlainFieldNames) {
    http.add_json(AV_HOST, "/query", 200, fixture("alpha_vantage_daily.json", clock),
                  {{"function", "TIME_SERIES_DAILY"}});
    auto adapter = alpha_vantage();
    const FabricResult result =
        adapter->request(make_request("IBM", AssetClass::EQUITY, Capability::HISTORICAL));
    // The expected names have lost the service's numbering, such as "1. open", while the values
    // keep their text with all four decimals.
    const json::Object day = {{"open", "187.0000"},
                              {"high", "190.1200"},
                              {"low", "186.5000"},
                              {"close", "189.9800"},
                              {"volume", "3456789"}};
    // A reference into result, so result must outlive it. Unlike the Twelve Data rows, these bars
    // are an object keyed by date, and the order of delivery is kept.
    const json::Object& bars = payload_mapping(result)->at("bars").as_object();
    // Fatal, because the third member is accessed by index below.
    ASSERT_EQ(bars.size(), 3U);
    EXPECT_EQ(bars.at("2026-12-11"), json::Value(day));
    EXPECT_EQ(bars.members()[1].first, "2026-12-10");
    EXPECT_EQ(bars.members()[2].first, "latest"); // kept; only its date is unreadable
    EXPECT_EQ(result.provider_timestamp, *core::parse_iso_utc("2026-12-11T00:00:00+00:00"));
    // A daily series is kept for a day, the quote for just an hour.
    EXPECT_EQ(result.cache_ttl_seconds, 86400);
    EXPECT_EQ(http.requests().at(0).query,
              (net::QueryList{{"function", "TIME_SERIES_DAILY"}, {"symbol", "IBM"}, {"apikey", KEY}}));
    EXPECT_EQ(http.requests().at(0).request.timeout, 6000ms);
}

TEST_F(ByoAdapters, AlphaVantageHistoryFailures) {
    struct Case {
        const char* body;
        const char* expected;
    };
    // Three bodies use the delimiter j because the text (Daily)" contains a closing parenthesis
    // followed by a quote, which would end an ordinary raw string early. On the meaning: a series
    // that is missing or is a list counts as unavailable, while an empty object or one without a
    // readable date lacks source timestamps.
    const std::vector<Case> cases = {
        {R"({"Meta Data": {}})", "Alpha Vantage history is unavailable."},
        {R"j({"Time Series (Daily)": []})j", "Alpha Vantage history is unavailable."},
        {R"j({"Time Series (Daily)": {}})j", "Alpha Vantage history has no source timestamps."},
        {R"j({"Time Series (Daily)": {"latest": {"1. open": "1"}}})j",
         "Alpha Vantage history has no source timestamps."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        http.clear_routes();
        http.add_json(AV_HOST, "/query", 200, c.body);
        EXPECT_EQ(fails([&] {
                      alpha_vantage()->request(
                          make_request("IBM", AssetClass::EQUITY, Capability::HISTORICAL));
                  }).message,
                  c.expected);
    }
}

TEST(AlphaVantageFields, PlainNames) {
    struct Case {
        const char* field;
        const char* expected;
    };
    // The prefix is removed only if it consists of digits followed by a dot; spaces after the dot
    // go with it, however many. "10.  split" becomes split and "1.open" becomes open, but ". open"
    // has no digit and "1 open" no dot, so both stay. Names without a prefix come back unchanged.
    const std::vector<Case> cases = {
        {"1. open", "open"},     {"2. high", "high"},     {"3. low", "low"}, {"4. close", "close"},
        {"5. volume", "volume"}, {"10.  split", "split"}, {"open", "open"},  {"1.open", "open"},
        {". open", ". open"},    {"1 open", "1 open"},    {"12", "12"},      {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(plain_alpha_vantage_field(c.field), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// FRED

TEST_F(ByoAdapters, FredSeries) {
    http.add_json(FRED_HOST, "/fred/series/observations", 200, fixture("fred_observations.json", clock));
    auto adapter = fred();
    const FabricResult result =
        adapter->request(make_request("dgs10", AssetClass::MACRO, Capability::MACRO_SERIES));
    const json::Value document = json::parse(fixture("fred_observations.json", clock));
    // Compared with the parsed fixture as a whole, so a row that the adapter dropped or rewrote
    // would show.
    EXPECT_EQ(payload_mapping(result)->at("observations"), *document.find("observations"));
    EXPECT_EQ(result.provider_timestamp, *core::parse_iso_utc("2026-11-01T00:00:00+00:00"));
    EXPECT_EQ(result.delay_class, DelayClass::REFERENCE);
    EXPECT_EQ(result.cache_ttl_seconds, 86400);
    EXPECT_EQ(result.attribution, "Federal Reserve Bank of St. Louis (FRED)");
    // The symbol is sent as series_id in upper case. The key stands in the middle here, not at the
    // end as with the other two services.
    EXPECT_EQ(http.requests().at(0).query,
              (net::QueryList{{"series_id", "DGS10"}, {"api_key", KEY}, {"file_type", "json"}}));
}

TEST_F(ByoAdapters, FredRefusesMarketCapabilitiesBeforeTheQuota) {
    auto adapter = fred();
    for (Capability capability : {Capability::QUOTE, Capability::HISTORICAL, Capability::NEWS}) {
        SCOPED_TRACE(std::string(to_text(capability)));
        const Failure failure =
            fails([&] { adapter->request(make_request("DGS10", AssetClass::MACRO, capability)); });
        EXPECT_EQ(failure.kind, Failure::Kind::provider);
        EXPECT_EQ(failure.message, "FRED is a macro-series provider, not a market quote provider.");
    }
    // The full quota of 5 is left, because this adapter checks the capability before it takes a
    // slot. Twelve Data charges for such a call.
    EXPECT_EQ(adapter->rate_limit_state().remaining, 5);
    EXPECT_EQ(http.request_count(), 0U);
}

TEST_F(ByoAdapters, FredFailures) {
    struct Case {
        const char* body;
        const char* expected;
    };
    // The last body holds three unusable entries: a date that is just a dot, an object without a
    // date, and a bare number. Each has to be passed over without an exception, and only when no
    // date is left does the call fail. A missing list, or an object in its place, is reported as
    // unavailable.
    const std::vector<Case> cases = {
        {R"({"error_code": 400})", "FRED series is unavailable."},
        {R"({"observations": {}})", "FRED series is unavailable."},
        {R"({"observations": [{"date": "."}, {"value": "1"}, 3]})",
         "FRED observations have no source timestamps."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        http.clear_routes();
        http.add_json(FRED_HOST, "/fred/series/observations", 200, c.body);
        EXPECT_EQ(fails([&] {
                      fred()->request(make_request("DGS10", AssetClass::MACRO, Capability::MACRO_SERIES));
                  }).message,
                  c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Transport failures reach the caller with the transport's texts

TEST_F(ByoAdapters, TransportFailuresPassThrough) {
    struct Case {
        const char* name;
        // Stored as a function and run inside the loop, so that each route is registered after the
        // previous one was cleared. Registering while the table is built would put all of them on
        // /quote at once.
        std::function<void()> script;
        Failure::Kind kind;
        const char* expected;
    };
    // The 401 reply and the malformed one both contain the key, so an error text that quoted the
    // body would fail in TearDown. The malformed body lacks its closing quote and brace. The deep
    // one is balanced and thus valid syntax: 300 nested lists are refused for their depth, with
    // the same message.
    const std::vector<Case> cases = {
        {"status", [&] { http.add_json(TD_HOST, "/quote", 401, std::string("{\"key\":\"") + KEY + "\"}"); },
         Failure::Kind::provider, "Provider HTTP request failed with status 401."},
        {"rate limit",
         [&] {
             // Built by hand because this reply needs a header, Retry-After, next to its status.
             net::HttpResponse r;
             r.status = 429;
             r.headers = {{"Retry-After", "12"}};
             http.add_response(TD_HOST, "/quote", r);
         },
         Failure::Kind::rate_limited, "Provider rate limit reached."},
        {"network", [&] { http.add_error(TD_HOST, "/quote", net::HttpErrorKind::timeout); },
         Failure::Kind::provider, "Provider network request failed."},
        {"malformed", [&] { http.add_json(TD_HOST, "/quote", 200, std::string("{\"close\": \"") + KEY); },
         Failure::Kind::provider, "Provider returned malformed JSON."},
        {"deep",
         [&] { http.add_json(TD_HOST, "/quote", 200, std::string(300, '[') + std::string(300, ']')); },
         Failure::Kind::provider, "Provider returned malformed JSON."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.clear_routes();
        c.script();
        // A new adapter for each case keeps the quota out of play, so a rate limit seen here comes
        // from the reply with status 429 and not from the local count.
        const Failure failure = fails(
            [&] { twelve_data()->request(make_request("AAPL", AssetClass::EQUITY, Capability::QUOTE)); });
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.expected);
    }
}

} // namespace
} // namespace kelvoro::market_data
