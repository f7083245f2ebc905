/*
 * Runs the Coinbase, Kraken and CoinPaprika adapters against canned HTTP answers and a fixed
 * clock. A test registers routes on the fake client, sends a request through a newly built adapter
 * and checks both sides: the query that went out and the normalised result or failure that came
 * back. The shared fixture holds the clock, the client and the failure texts collected on the way,
 * and after each test it looks through those texts and the sent requests. Expected times are
 * worked out from the clock, which stands at 2026-12-14 18:05:09 UTC.
 */
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/json_transport.h"
#include "app/market_data/providers/public_crypto.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"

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

// The three hosts share the ending that TearDown searches for in failure texts, so a renamed host
// must keep it or that check finds nothing.
constexpr const char* COINBASE_HOST = "coinbase.example.test";
constexpr const char* KRAKEN_HOST = "kraken.example.test";
constexpr const char* PAPRIKA_HOST = "paprika.example.test";

// Kraken and CoinPaprika have a path prefix in their base address and Coinbase has none. Routes
// are registered with the full path, as in "/0/public/Ticker" or "/v1/coins".
PublicCryptoEndpoints test_endpoints() {
    PublicCryptoEndpoints endpoints;
    endpoints.coinbase_base_url = std::string("https://") + COINBASE_HOST;
    endpoints.kraken_base_url = std::string("https://") + KRAKEN_HOST + "/0/public";
    endpoints.coinpaprika_base_url = std::string("https://") + PAPRIKA_HOST + "/v1";
    return endpoints;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not replaced again. The pattern must not be empty, because an empty one matches at every
    // position and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Midnight UTC of the clock's day, minus `days` days, in Unix seconds.
std::int64_t day_seconds(const FakeUtcClock& clock, int days) {
    // With the clock on 2026-12-14, zero days gives 1797206400 and two days gives 1797033600. The
    // LL suffix makes the product 64 bits wide.
    return core::to_unix_seconds(core::utc_midnight(core::utc_date(clock.now()))) - days * 86400LL;
}

// A fixture from tests/data/crypto with {{TIME}} and the candle days {{DAY0}} (two days back) to
// {{DAY2}} (today) filled in from the injected clock.
std::string fixture(const std::string& name, const FakeUtcClock& clock, const std::string& time = "") {
    std::ifstream in(std::string(KELVORO_TEST_DATA_DIR) + "/crypto/" + name, std::ios::binary);
    // An ASSERT macro cannot be used in a function that returns a value, so a missing file is
    // recorded as a failure and the test goes on with empty text.
    EXPECT_TRUE(in.good()) << name;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // With the default argument the placeholder becomes an empty string, which is how a quote with
    // an empty time is made.
    text = replace_all(text, "{{TIME}}", time);
    for (int day = 0; day <= 2; ++day) {
        text = replace_all(text, "{{DAY" + std::to_string(day) + "}}",
                           std::to_string(day_seconds(clock, 2 - day)));
    }
    return text;
}

// The symbol is put in exactly as given, without trimming or upper-casing, so tests can tell what
// the adapter normalises from what it hands back unchanged. "btc" yields the instrument id
// "crypto_spot:btc".
FabricRequest make_request(std::string symbol, Capability capability = Capability::QUOTE) {
    FabricRequest request;
    request.canonical_instrument_id = "crypto_spot:" + symbol;
    request.canonical_symbol = symbol;
    request.asset_class = AssetClass::CRYPTO_SPOT;
    request.capability = capability;
    return request;
}

// What a call ended with, reduced to the exception's category and text so that it can be compared
// in tables. The kind `none` means the call returned normally.
struct Failure {
    enum class Kind { none, rate_limited, provider, invalid_argument, other } kind = Kind::none;
    std::string message;
};

// Runs the call and sorts its exception by type. The handlers go from specific to general:
// std::exception has to come last, as it would also catch invalid_argument, and RateLimited stands
// first so that it keeps its own kind.
Failure failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const RateLimited& error) {
        return {Failure::Kind::rate_limited, error.what()};
    } catch (const FabricProviderError& error) {
        return {Failure::Kind::provider, error.what()};
    } catch (const std::invalid_argument& error) {
        return {Failure::Kind::invalid_argument, error.what()};
    } catch (const std::exception& error) {
        return {Failure::Kind::other, error.what()};
    }
    return {};
}

const json::Object& payload_of(const FabricResult& result) {
    const json::Object* payload = payload_mapping(result);
    EXPECT_NE(payload, nullptr);
    // A static object gives the reference something to point at when there is no payload; the
    // check above has then already marked the test as failed.
    static const json::Object empty;
    return payload != nullptr ? *payload : empty;
}

const json::Array& bars_of(const FabricResult& result) {
    return payload_of(result).at("bars").as_array();
}

// Makes a JSON number from its written form. Expected payloads use it for values that leave the
// adapter as numbers, while plain quoted values stand for those that leave it as text, so the
// tables also pin down the JSON type.
json::Value num(const char* lexeme) {
    return json::Value::raw_number(lexeme);
}

// GoogleTest builds a new object of this class for each test, so routes, recorded requests and
// clock changes do not carry over from one test to the next.
class PublicCrypto : public ::testing::Test {
protected:
    // Applies two rules to all tests of the fixture without their having to ask: failure texts
    // must not reveal the service address, and requests must be GET over https. The first covers
    // only failures that went through fails(), because that is where the texts are collected.
    void TearDown() override {
        // No failure text carries an address.
        for (const std::string& message : messages) {
            EXPECT_EQ(message.find(".example.test"), std::string::npos) << message;
        }
        for (const auto& sent : http.requests()) {
            EXPECT_EQ(sent.request.method, "GET");
            EXPECT_EQ(sent.scheme, "https");
        }
    }

    // Expects the call to fail, and keeps the text for TearDown. If nothing is thrown the test is
    // marked as failed, but the caller still gets a Failure of kind `none` to compare.
    Failure fails(const std::function<void()>& call) {
        Failure failure = failure_of(call);
        EXPECT_NE(failure.kind, Failure::Kind::none) << "no failure";
        messages.push_back(failure.message);
        return failure;
    }

    // The three factories build a new adapter on each call, all on the fixture's client and clock.
    // Two calls to coinbase() therefore share the routes and the recorded requests, but not an
    // adapter's own state.
    CoinbaseExchangeAdapter coinbase() {
        return CoinbaseExchangeAdapter(JsonTransport(http), test_endpoints(), clock);
    }
    KrakenAdapter kraken() { return KrakenAdapter(JsonTransport(http), test_endpoints(), clock); }
    CoinPaprikaAdapter paprika() { return CoinPaprikaAdapter(JsonTransport(http), test_endpoints(), clock); }

    FakeUtcClock clock;
    FakeHttpClient http;
    std::vector<std::string> messages;
};

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST_F(PublicCrypto, Descriptors) {
    // Rows are filled by position, so the order of these fields must match the order in the table.
    struct Case {
        ProviderDescriptor descriptor;
        std::string id, display_name;
        std::set<Capability> capabilities;
        DelayClass delay_class;
        int concurrency;
        double interval;
        ProviderTerms terms;
        std::string venue, base_url;
    };
    // Shared by the two exchanges. CoinPaprika lists quote and universe only, which agrees with
    // its refusal of candle requests further down.
    const std::set<Capability> full{Capability::QUOTE, Capability::HISTORICAL, Capability::CANDLES,
                                    Capability::UNIVERSE};
    const Case cases[] = {
        {coinbase().descriptor(), "coinbase_exchange", "Coinbase Exchange", full, DelayClass::REALTIME, 2,
         0.1,
         ProviderTerms{"https://docs.cdp.coinbase.com/exchange/docs/welcome", "2026-08-18",
                       "Official public Exchange market-data REST API.", "Coinbase Exchange",
                       "Short-lived normalized cache only.", "Coinbase Market Data Terms apply.", "enabled",
                       "Official documentation explicitly classifies market-data APIs as public."},
         "Coinbase", std::string("https://") + COINBASE_HOST},
        {kraken().descriptor(), "kraken", "Kraken", full, DelayClass::REALTIME, 2, 0.2,
         ProviderTerms{"https://docs.kraken.com/api/", "2026-08-18",
                       "Official public Spot REST market-data endpoints.", "Kraken",
                       "Short-lived normalized cache only.", "Kraken API terms apply.", "enabled",
                       "Official structured public market-data endpoints."},
         "Kraken", std::string("https://") + KRAKEN_HOST + "/0/public"},
        {paprika().descriptor(),
         "coinpaprika",
         "CoinPaprika",
         {Capability::QUOTE, Capability::UNIVERSE},
         DelayClass::DELAYED,
         1,
         1.0,
         ProviderTerms{"https://api.coinpaprika.com/", "2026-08-18",
                       "Official no-key free REST base URL and endpoints.", "CoinPaprika",
                       "Bounded five-minute quote and daily metadata cache.",
                       "CoinPaprika Terms of Use apply.", "enabled",
                       "Official documentation provides free no-key endpoints."},
         "Aggregate",
         std::string("https://") + PAPRIKA_HOST + "/v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ProviderDescriptor& d = c.descriptor;
        EXPECT_EQ(d.provider_id, c.id);
        EXPECT_EQ(d.display_name, c.display_name);
        // Both sets are compared as a whole, so an extra asset class or capability fails just as a
        // missing one does.
        EXPECT_EQ(d.asset_classes, std::set<AssetClass>{AssetClass::CRYPTO_SPOT});
        EXPECT_EQ(d.capabilities, c.capabilities);
        EXPECT_FALSE(d.requires_credentials);
        EXPECT_EQ(d.credential_kind, CredentialKind::NONE);
        EXPECT_EQ(d.delay_class, c.delay_class);
        EXPECT_EQ(d.terms, c.terms);
        EXPECT_TRUE(d.enabled);
        EXPECT_EQ(d.max_concurrency, c.concurrency);
        EXPECT_DOUBLE_EQ(d.minimum_request_interval_seconds, c.interval);
    }
    EXPECT_EQ(coinbase().venue(), "Coinbase");
    EXPECT_EQ(kraken().venue(), "Kraken");
    EXPECT_EQ(paprika().venue(), "Aggregate");
    // The path prefix remains part of the base address.
    EXPECT_EQ(kraken().base_url(), cases[1].base_url);
    EXPECT_EQ(paprika().base_url(), cases[2].base_url);
    EXPECT_EQ(coinbase().transport().timeout_seconds(), DEFAULT_TRANSPORT_TIMEOUT_SECONDS);
    // An adapter that has sent nothing yet reports the default rate limit state.
    EXPECT_EQ(kraken().rate_limit_state(), RateLimitState{});
}

// Needs no fixture, since the default addresses are only read and nothing is sent to them.
TEST(PublicCryptoDefaults, DefaultAddressesArePublicServices) {
    const PublicCryptoEndpoints endpoints;
    EXPECT_EQ(endpoints.coinbase_base_url, "https://api.exchange.coinbase.com");
    EXPECT_EQ(endpoints.kraken_base_url, "https://api.kraken.com/0/public");
    EXPECT_EQ(endpoints.coinpaprika_base_url, "https://api.coinpaprika.com/v1");
}

// ---------------------------------------------------------------------------------------------
// Symbols and intervals

TEST_F(PublicCrypto, NormalizeSymbol) {
    // Blanks are trimmed, letters upper-cased, a slash is treated like a dash, and a lone asset is
    // quoted in USD, so " eth/eur " becomes ETH-EUR and "btc" becomes BTC-USD. A dot may appear in
    // the base ("brk.b-usd") but not in the quote ("BTC-US.D"), and a base that is just a dot is
    // refused. Both sides must be filled, and a third part is an error and is not ignored.
    const struct {
        const char* symbol;
        const char* expected; // nullptr: refused
    } cases[] = {
        {"btc", "BTC-USD"},
        {" eth/eur ", "ETH-EUR"},
        {"BTC-USD", "BTC-USD"},
        {"brk.b-usd", "BRK.B-USD"},
        {"sol", "SOL-USD"},
        {"BTC-USD-X", nullptr},
        {"-USD", nullptr},
        {"BTC-", nullptr},
        {".-USD", nullptr},
        {"B C-USD", nullptr},
        {"", nullptr},
        {"BTC-US.D", nullptr},
        {"BTC/USD/EUR", nullptr},
    };
    const CoinbaseExchangeAdapter adapter = coinbase();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        if (c.expected != nullptr) {
            EXPECT_EQ(adapter.normalize_symbol(c.symbol), c.expected);
        } else {
            const Failure failure = fails([&] { adapter.normalize_symbol(c.symbol); });
            // A malformed symbol is an invalid argument of the caller and not a provider failure,
            // unlike the refusals in the next test.
            EXPECT_EQ(failure.kind, Failure::Kind::invalid_argument);
            EXPECT_EQ(failure.message, INVALID_CRYPTO_SYMBOL_MESSAGE);
        }
    }
}

TEST_F(PublicCrypto, ProviderSymbols) {
    const CoinbaseExchangeAdapter cb = coinbase();
    const KrakenAdapter kr = kraken();
    const CoinPaprikaAdapter cp = paprika();
    // One application symbol takes three forms. Coinbase gets the normalised pair with its dash.
    // Kraken gets it without the dash and with BTC written as XBT, whatever the quote currency.
    // CoinPaprika gets a coin id, for which the quote side has to be USD.
    EXPECT_EQ(cb.provider_symbol_for(make_request("btc/usd")), "BTC-USD");
    EXPECT_EQ(kr.provider_symbol_for(make_request("BTC-USD")), "XBTUSD");
    EXPECT_EQ(kr.provider_symbol_for(make_request("ETH-USD")), "ETHUSD");
    EXPECT_EQ(kr.provider_symbol_for(make_request("btc/eur")), "XBTEUR");
    EXPECT_EQ(cp.provider_symbol_for(make_request("SOL-USD")), "sol-solana");
    EXPECT_EQ(cp.provider_symbol_for(make_request("doge")), "doge-dogecoin");

    const Failure eur = fails([&] { cp.provider_symbol_for(make_request("SOL-EUR")); });
    EXPECT_EQ(eur.kind, Failure::Kind::provider);
    EXPECT_EQ(eur.message, "CoinPaprika free quote adapter supports USD normalization only.");
    // PEPE-USD is well formed, so this is not a symbol error: the adapter has no id for the coin
    // and does not build one from the ticker.
    const Failure unlisted = fails([&] { cp.provider_symbol_for(make_request("PEPE-USD")); });
    EXPECT_EQ(unlisted.kind, Failure::Kind::provider);
    EXPECT_EQ(unlisted.message, "CoinPaprika coin ID must be resolved through discovery before quoting.");
}

// The router puts a Kraken override in place of the canonical symbol. One in pair form is the pair
// itself; without the override the same text is an application symbol quoted in USD.
TEST_F(PublicCrypto, KrakenOverridesInPairForm) {
    const KrakenAdapter kr = kraken();
    // The pair form is a run of letters without a separator, upper-cased and then sent as it is.
    // "BTC-USD" and "ETH/EUR" have a separator and take the normal route, giving XBTUSD and
    // ETHEUR. "XBT" is too short to be a pair, so it is read as an asset and gets USD appended.
    const struct {
        const char* override_symbol;
        const char* expected_pair;
    } cases[] = {
        {"XBTUSD", "XBTUSD"},
        {"xbteur", "XBTEUR"},
        {"XXBTZUSD", "XXBTZUSD"},
        {"BTC-USD", "XBTUSD"},
        {"ETH/EUR", "ETHEUR"},
        {"XBT", "XBTUSD"},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQUSD"}, // 17 characters: not a pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override_symbol);
        FabricRequest original = make_request("BTC-USD");
        // The entry for Coinbase shows that the adapter picks out its own id. It must be the same
        // text as the canonical symbol set on the next line for the pair form to apply.
        original.provider_symbol_overrides = {{"coinbase", "IGNORED"}, {"kraken", c.override_symbol}};
        // Does what the router does, so the adapter sees the override both in the canonical symbol
        // and in the override table.
        const FabricRequest routed = original.with_canonical_symbol(c.override_symbol);
        EXPECT_EQ(kr.provider_symbol_for(routed), c.expected_pair);
    }
    // The same text as an application symbol, without an override.
    EXPECT_EQ(kr.provider_symbol_for(make_request("XBTUSD")), "XBTUSDUSD");
    // An override for another provider does not count.
    FabricRequest other = make_request("XBTUSD");
    // The key must equal the provider id in full; "kraken_futures" merely begins with it.
    other.provider_symbol_overrides = {{"kraken_futures", "XBTUSD"}};
    EXPECT_EQ(kr.provider_symbol_for(other), "XBTUSDUSD");
}

TEST(PublicCryptoIntervals, DailySpellingsMapToEachService) {
    // Both functions know the same daily spellings, including the other service's number: "1440"
    // gives Coinbase 86400, and "86400" gives Kraken 1440. A missing interval also means daily.
    // Anything else passes through unchanged, without a conversion between seconds and minutes, so
    // "3600" stays "3600" for both.
    const struct {
        std::optional<std::string> interval;
        const char* coinbase;
        const char* kraken;
    } cases[] = {
        {std::nullopt, "86400", "1440"}, {"1day", "86400", "1440"},
        {"1d", "86400", "1440"},         {"day", "86400", "1440"},
        {"daily", "86400", "1440"},      {"1440", "86400", "1440"},
        {"86400", "86400", "1440"},      {" 1DAY ", "86400", "1440"},
        {"3600", "3600", "3600"},        {"60", "60", "60"},
        {"1week", "1week", "1week"},
    };
    for (const auto& c : cases) {
        // The optional has to be turned into text for the trace, as the first case holds no value.
        SCOPED_TRACE(c.interval.value_or("<none>"));
        EXPECT_EQ(coinbase_granularity(c.interval), c.coinbase);
        EXPECT_EQ(kraken_interval(c.interval), c.kraken);
    }
}

// ---------------------------------------------------------------------------------------------
// Coinbase

TEST_F(PublicCrypto, CoinbaseQuote) {
    // Digits beyond microseconds are cut off, so .123456789 and .123456 give the same instant. A
    // time without a zone is taken as UTC, and an offset is applied: 19:05:08+01:00 is 18:05:08
    // UTC, one second before the clock. An empty time falls back to the clock.
    const struct {
        const char* time;
        core::UtcTime expected;
    } cases[] = {
        {"2026-12-14T18:05:08.123456789Z", clock.now() - 1s + 123456us},
        {"2026-12-14T18:05:08.123456Z", clock.now() - 1s + 123456us},
        {"2026-12-14T18:05:08", clock.now() - 1s},
        {"2026-12-14T19:05:08+01:00", clock.now() - 1s},
        {"", clock.now()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // Routes are dropped on each pass so that the answer comes from this case's body and not
        // from the one before.
        http.clear_routes();
        http.add_json(COINBASE_HOST, "/products/BTC-USD/ticker", 200,
                      fixture("coinbase_ticker.json", clock, c.time));
        CoinbaseExchangeAdapter adapter = coinbase();
        FabricRequest request = make_request("btc");
        const FabricResult result = adapter.request(request);
        EXPECT_EQ(result.request_id, request.request_id);
        EXPECT_EQ(result.provider_id, "coinbase_exchange");
        EXPECT_EQ(result.provider_symbol, "BTC-USD");
        EXPECT_EQ(result.canonical_instrument_id, "crypto_spot:btc");
        // The canonical symbol and instrument id come back as they were requested, in lower case;
        // only provider_symbol holds the normalised pair.
        EXPECT_EQ(result.canonical_symbol, "btc");
        EXPECT_EQ(result.capability, Capability::QUOTE);
        EXPECT_EQ(result.provider_timestamp, c.expected);
        EXPECT_EQ(result.received_at, clock.now());
        EXPECT_EQ(result.delay_class, DelayClass::REALTIME);
        EXPECT_EQ(result.currency, "USD");
        EXPECT_EQ(result.venue, "Coinbase");
        EXPECT_EQ(result.attribution, "Coinbase Exchange");
        // Quotes may be cached for two seconds, against 60 for candles.
        EXPECT_EQ(result.cache_ttl_seconds, 2);
        EXPECT_TRUE(result.warnings.empty());
        // Price and volume leave as text, which keeps all their digits, while the trade id stays a
        // number.
        const json::Object expected{
            {"price", "64250.12"}, {"volume", "12345.67890123"}, {"trade_id", num("86326522")}};
        EXPECT_EQ(payload_of(result), expected);
    }
    const fakes::RecordedRequest sent = http.requests().back();
    // The product is named in the path, so a ticker request has no query at all.
    EXPECT_TRUE(sent.query.empty());
}

// The clock moves while the answer is being made, so the test can tell the time before the request
// from the time after it. Both timestamps must be the earlier one; an adapter that read the clock
// on arrival would be 750 ms off.
TEST_F(PublicCrypto, CoinbaseQuoteWithoutTimeUsesTheInstantTheRequestBegan) {
    const core::UtcTime began = clock.now();
    http.add_handler(COINBASE_HOST, "/products/ETH-EUR/ticker", [&](const fakes::RecordedRequest&) {
        clock.advance(750ms); // the answer takes its time
        net::HttpResponse response;
        response.status = 200;
        response.body = R"({"price": 3120.5})";
        return response;
    });
    const FabricResult result = coinbase().request(make_request("ETH-EUR"));
    EXPECT_EQ(result.received_at, began);
    EXPECT_EQ(result.provider_timestamp, began);
    EXPECT_EQ(result.currency, "EUR");
    // A price sent as a number comes out as text. Fields missing from the answer are still in the
    // payload, with null, so readers find the same keys each time.
    const json::Object expected{{"price", "3120.5"}, {"volume", nullptr}, {"trade_id", nullptr}};
    EXPECT_EQ(payload_of(result), expected);
}

TEST_F(PublicCrypto, CoinbaseFailures) {
    // A body of the wrong shape is a provider failure, while a value that cannot be read as a time
    // is an invalid argument. A time given as a number is refused for quotes, although 1797271509
    // is the clock's own instant, because only text is accepted there. Candle times are whole
    // seconds: "soon" is no number, and 1e20 is beyond the range of a 64-bit integer, which ends
    // near 9.2e18.
    const struct {
        const char* body;
        Capability capability;
        Failure::Kind kind;
        const char* message;
    } cases[] = {
        {R"({"volume": "1", "time": "2026-12-14T18:05:08Z"})", Capability::QUOTE, Failure::Kind::provider,
         "Coinbase quote response is incomplete."},
        {R"([{"price": "1"}])", Capability::QUOTE, Failure::Kind::provider,
         "Coinbase quote response is incomplete."},
        {R"({"price": "1", "time": "yesterday"})", Capability::QUOTE, Failure::Kind::invalid_argument,
         "Provider timestamp is not a valid ISO 8601 time."},
        {R"({"price": "1", "time": 1797271509})", Capability::QUOTE, Failure::Kind::invalid_argument,
         "Provider timestamp is not a valid ISO 8601 time."},
        {R"({"message": "NotFound"})", Capability::CANDLES, Failure::Kind::provider,
         "Coinbase candle response is incomplete."},
        {R"([["soon", 1, 2, 3, 4, 5]])", Capability::HISTORICAL, Failure::Kind::invalid_argument,
         "Candle time is not a whole number of seconds."},
        {R"([[1e20, 1, 2, 3, 4, 5]])", Capability::HISTORICAL, Failure::Kind::invalid_argument,
         "Candle time is not a whole number of seconds."},
        {"not json", Capability::QUOTE, Failure::Kind::provider, "Provider returned malformed JSON."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http.clear_routes();
        // The same body is served on both paths, so the capability alone decides which parser
        // meets it.
        http.add_json(COINBASE_HOST, "/products/BTC-USD/ticker", 200, c.body);
        http.add_json(COINBASE_HOST, "/products/BTC-USD/candles", 200, c.body);
        CoinbaseExchangeAdapter adapter = coinbase();
        const Failure failure = fails([&] { adapter.request(make_request("BTC-USD", c.capability)); });
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
    }
}

TEST_F(PublicCrypto, TransportFailuresPassThrough) {
    // Each service fails in a different way: a server error, a rate limit and a time-out. The
    // adapters must let the transport's error through, with status 429 keeping its own type so
    // that callers can tell it from other failures.
    http.add_json(COINBASE_HOST, "/products/BTC-USD/ticker", 500, "{}");
    http.add_json(KRAKEN_HOST, "/0/public/Ticker", 429, "{}");
    http.add_error(PAPRIKA_HOST, "/v1/tickers/btc-bitcoin", net::HttpErrorKind::timeout);
    EXPECT_EQ(fails([&] { coinbase().request(make_request("BTC-USD")); }).message,
              "Provider HTTP request failed with status 500.");
    EXPECT_EQ(fails([&] { kraken().request(make_request("BTC-USD")); }).kind, Failure::Kind::rate_limited);
    EXPECT_EQ(fails([&] { paprika().request(make_request("BTC-USD")); }).message,
              "Provider network request failed.");
}

TEST_F(PublicCrypto, CoinbaseCandles) {
    http.add_json(COINBASE_HOST, "/products/BTC-USD/candles", 200, fixture("coinbase_candles.json", clock));
    FabricRequest request = make_request("BTC-USD", Capability::HISTORICAL);
    request.interval = "1day";
    request.start = clock.now() - 48h;
    request.end = clock.now();
    const FabricResult result = coinbase().request(request);

    const fakes::RecordedRequest sent = http.requests().back();
    // The query is compared as a list, so the order of the parameters counts as well as their
    // values.
    const net::QueryList expected_query{{"granularity", "86400"},
                                        {"start", core::to_iso(*request.start)},
                                        {"end", core::to_iso(*request.end)}};
    EXPECT_EQ(sent.request.query, expected_query);
    // Spelled out as a literal because the expected query is built with to_iso itself and would
    // follow any change in that format. The offset is written +00:00 and not Z.
    EXPECT_EQ(sent.request.query[1].second, "2026-12-12T18:05:09+00:00");

    // Rows are time, low, high, open, close, volume; the short row is skipped.
    const json::Array expected{
        json::Object{{"timestamp", day_seconds(clock, 0)},
                     {"open", num("63500")},
                     {"high", num("64990.25")},
                     {"low", num("63010.5")},
                     {"close", "64250.12"},
                     {"volume", num("1502.75")}},
        json::Object{{"timestamp", day_seconds(clock, 1)},
                     {"open", num("62100.5")},
                     {"high", num("63800.5")},
                     {"low", num("62000.0")},
                     {"close", num("63500")},
                     {"volume", num("1320.5")}},
    };
    // The columns are rearranged from the service's order into named fields. The bars stay newest
    // first, as received, and values are not forced into one type: the first close is text among
    // numbers.
    EXPECT_EQ(bars_of(result), expected);
    // The result is dated by its newest candle, here midnight of the current day, and not by the
    // clock.
    EXPECT_EQ(result.provider_timestamp, *core::from_unix_seconds(day_seconds(clock, 0)));
    EXPECT_EQ(result.received_at, clock.now());
    EXPECT_EQ(result.cache_ttl_seconds, 60);
    EXPECT_EQ(result.capability, Capability::HISTORICAL);
}

TEST_F(PublicCrypto, CoinbaseCandlesWithoutRangeOrInterval) {
    http.add_json(COINBASE_HOST, "/products/BTC-USD/candles", 200, "[]");
    FabricRequest request = make_request("BTC-USD", Capability::CANDLES);
    const FabricResult result = coinbase().request(request);
    // With no interval the daily one is sent, and with no start or end those parameters are left
    // out instead of being sent empty. The extra parentheses protect the commas of the list from
    // the macro.
    EXPECT_EQ(http.requests().back().request.query, (net::QueryList{{"granularity", "86400"}}));
    EXPECT_TRUE(bars_of(result).empty());
    // With no candle to take a time from, the receipt time stands in.
    EXPECT_EQ(result.provider_timestamp, result.received_at);

    request.interval = "3600";
    // 18:05:09.25 less two hours gives 16:05:09.250000. No end is set, so a start can be sent
    // alone.
    request.start = clock.now() - 2h + 250ms; // microseconds only when not zero
    coinbase().request(request);
    EXPECT_EQ(http.requests().back().request.query,
              (net::QueryList{{"granularity", "3600"}, {"start", "2026-12-14T16:05:09.250000+00:00"}}));
}

// A range of more than 300 candles is asked in pages, newest first; each page covers 299 candle
// lengths and starts where the next older one ends, and the candle on a shared edge is kept once.
TEST_F(PublicCrypto, CoinbaseLongRangesArePaged) {
    // Midnight puts the page edges on candle boundaries, so candles on a shared edge carry the
    // same timestamp.
    const core::UtcTime end = core::utc_midnight(core::utc_date(clock.now()));
    const core::Microseconds page = 299 * 24h;
    // Answers from the page that was asked for, with its newest candle first, like the service.
    // Both edges are included, so two neighbouring pages each return the candle between them, and
    // dropping the duplicate is left to the adapter.
    http.add_handler(COINBASE_HOST, "/products/BTC-USD/candles", [&](const fakes::RecordedRequest& sent) {
        // One candle at each end of the page.
        const core::UtcTime from = *core::parse_iso_utc(*sent.query_value("start"));
        const core::UtcTime to = *core::parse_iso_utc(*sent.query_value("end"));
        net::HttpResponse response;
        response.status = 200;
        response.body = "[[" + std::to_string(core::to_unix_seconds(to)) + ",1,2,3,4,5],[" +
                        std::to_string(core::to_unix_seconds(from)) + ",1,2,3,4,5]]";
        return response;
    });
    FabricRequest request = make_request("BTC-USD", Capability::HISTORICAL);
    request.interval = "1day";
    request.end = end;
    // 400 days make two pages: the newest covers 299 days and the second the remaining 101, ending
    // at the requested start and not at a full page length.
    request.start = end - 400 * 24h;
    const FabricResult result = coinbase().request(request);
    ASSERT_EQ(http.request_count(), 2u);
    const auto sent = http.requests();
    EXPECT_EQ(*sent[0].query_value("end"), core::to_iso(end));
    EXPECT_EQ(*sent[0].query_value("start"), core::to_iso(end - page));
    EXPECT_EQ(*sent[1].query_value("end"), core::to_iso(end - page));
    EXPECT_EQ(*sent[1].query_value("start"), core::to_iso(*request.start));
    // Two pages of two candles make four, less the one at end - page that both contain. The order
    // across pages remains newest first.
    ASSERT_EQ(bars_of(result).size(), 3u); // the shared edge once
    EXPECT_EQ(bars_of(result)[0].find("timestamp")->as_number().text,
              std::to_string(core::to_unix_seconds(end)));
    EXPECT_EQ(bars_of(result)[2].find("timestamp")->as_number().text,
              std::to_string(core::to_unix_seconds(*request.start)));
    EXPECT_EQ(result.provider_timestamp, end);

    // A range since 1970 stops after the last page and moves the start forward.
    http.clear_requests();
    // From 1970 to the clock's day is 20801 days, which would take 70 pages of 299 days, so the
    // page limit must come into play. The oldest part is then left out and no error is raised.
    request.start = *core::from_unix_seconds(std::int64_t{0});
    coinbase().request(request);
    ASSERT_EQ(http.request_count(), static_cast<std::size_t>(COINBASE_MAX_CANDLE_PAGES));
    EXPECT_EQ(*http.requests().back().query_value("start"),
              core::to_iso(end - page * COINBASE_MAX_CANDLE_PAGES));

    // Exactly one page's span is one request with the range as given.
    http.clear_requests();
    // The edge of the paging rule: a range as long as one page must not lead to a second, empty
    // page.
    request.start = end - page;
    coinbase().request(request);
    ASSERT_EQ(http.request_count(), 1u);
    EXPECT_EQ(*http.requests()[0].query_value("start"), core::to_iso(*request.start));
}

TEST_F(PublicCrypto, OtherCapabilitiesAreRefusedBeforeAnyRequest) {
    const Failure cb = fails([&] { coinbase().request(make_request("BTC-USD", Capability::NEWS)); });
    EXPECT_EQ(cb.message, "Coinbase capability is not implemented by this adapter method.");
    const Failure kr = fails([&] { kraken().request(make_request("BTC-USD", Capability::UNIVERSE)); });
    EXPECT_EQ(kr.message, "Kraken capability is not implemented by this adapter method.");
    for (const Capability capability : {Capability::HISTORICAL, Capability::CANDLES, Capability::UNIVERSE}) {
        // SOL-EUR is a symbol the adapter refuses with a different message, so getting the
        // capability message shows that the capability is checked before the symbol is resolved.
        const Failure cp = fails([&] { paprika().request(make_request("SOL-EUR", capability)); });
        EXPECT_EQ(cp.kind, Failure::Kind::provider);
        EXPECT_EQ(cp.message, "CoinPaprika free adapter exposes quote/universe capabilities only.");
    }
    // None of the calls above may have reached the client: a refusal must not use up the service's
    // rate limit.
    EXPECT_EQ(http.request_count(), 0u);
}

TEST_F(PublicCrypto, ProductIdsArePercentEncodedInThePath) {
    http.add_json(COINBASE_HOST, "/products/BRK.B-USD/ticker", 200, R"({"price": "1"})");
    // The lower-case ä is upper-cased to Ä first, and its two UTF-8 bytes C3 84 are then escaped
    // separately. The dot in BRK.B needs no escape. The different prices show which route
    // answered.
    http.add_json(COINBASE_HOST, "/products/%C3%84BC-USD/ticker", 200, R"({"price": "2"})");
    EXPECT_EQ(payload_of(coinbase().request(make_request("brk.b"))).at("price"), json::Value("1"));
    EXPECT_EQ(payload_of(coinbase().request(make_request("äbc"))).at("price"), json::Value("2"));
}

// A quote is held to the transport's time-out as a whole, so a slow drip cannot keep a quote
// worker; other requests get the client's own ceiling.
TEST_F(PublicCrypto, QuotesCarryAnOverallCeiling) {
    http.add_json(COINBASE_HOST, "/products/BTC-USD/ticker", 200, R"({"price": "1"})");
    http.add_json(COINBASE_HOST, "/products/BTC-USD/candles", 200, "[]");
    http.add_json(KRAKEN_HOST, "/0/public/Ticker", 200, R"({"error": [], "result": {"X": {"c": ["2"]}}})");
    http.add_json(PAPRIKA_HOST, "/v1/tickers/btc-bitcoin", 200, R"({"quotes": {"USD": {"price": 3}}})");
    coinbase().request(make_request("BTC-USD"));
    kraken().request(make_request("BTC-USD"));
    paprika().request(make_request("BTC-USD"));
    coinbase().request(make_request("BTC-USD", Capability::HISTORICAL));
    const auto sent = http.requests();
    ASSERT_EQ(sent.size(), 4u);
    // The first three requests are the quotes, in the order sent above. They carry the same limit
    // twice: `timeout`, and `total_timeout` for the request as a whole.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].request.timeout, 6000ms);
        EXPECT_EQ(sent[i].request.total_timeout, std::optional<std::chrono::milliseconds>(6000ms));
    }
    EXPECT_EQ(sent[3].request.timeout, 6000ms);
    // The candle request sets no overall limit, which is different from a limit of zero.
    EXPECT_EQ(sent[3].request.total_timeout, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Kraken

TEST_F(PublicCrypto, KrakenQuote) {
    http.add_json(KRAKEN_HOST, "/0/public/Ticker", 200, fixture("kraken_ticker.json", clock),
                  {{"pair", "XBTUSD"}});
    const FabricRequest request = make_request("BTC-USD");
    const FabricResult result = kraken().request(request);
    EXPECT_EQ(http.requests().back().request.query, (net::QueryList{{"pair", "XBTUSD"}}));
    EXPECT_EQ(result.provider_symbol, "XBTUSD");
    EXPECT_EQ(result.provider_id, "kraken");
    EXPECT_EQ(result.venue, "Kraken");
    EXPECT_EQ(result.currency, "USD");
    EXPECT_EQ(result.cache_ttl_seconds, 2);
    EXPECT_EQ(result.provider_timestamp, clock.now());
    EXPECT_EQ(result.received_at, clock.now());
    // Kraken's ticker has no time, so the receipt time is used and a warning says so; without it a
    // reader would take the timestamp for the exchange's own.
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"Provider quote has no source timestamp; receipt time is used."});
    const json::Object expected{{"price", "64250.10000"}, {"volume", "2500.87654321"}};
    EXPECT_EQ(payload_of(result), expected);
}

TEST_F(PublicCrypto, KrakenQuoteWithoutVolumeAndNumbersAsText) {
    // The answer's key, XETHZEUR, differs from the requested ETHEUR, so the adapter cannot look
    // the pair up by the name it sent. The price is the first entry of "c"; a number there becomes
    // text, and without "v" the volume is null.
    http.add_json(KRAKEN_HOST, "/0/public/Ticker", 200,
                  R"({"error": [], "result": {"XETHZEUR": {"c": [3120.5]}}})");
    const FabricResult result = kraken().request(make_request("ETH/EUR"));
    // The currency comes from the requested pair, as nothing in this answer states it in a
    // separate field.
    EXPECT_EQ(result.currency, "EUR");
    const json::Object expected{{"price", "3120.5"}, {"volume", nullptr}};
    EXPECT_EQ(payload_of(result), expected);
}

TEST_F(PublicCrypto, KrakenFailures) {
    // A filled error list wins even when a usable result stands beside it, as in the first case. A
    // body that is not an object counts as a provider error too. A result that is missing or not
    // an object gets the general message, and a pair without a last price gets the ticker message,
    // an empty "c" list included.
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"error": ["EQuery:Unknown asset pair"], "result": {"XXBTZUSD": {"c": ["1", "1"]}}})",
         "Kraken returned a provider error."},
        {R"(["not", "an", "object"])", "Kraken returned a provider error."},
        {R"({"error": []})", "Kraken response is incomplete."},
        {R"({"error": [], "result": ["XXBTZUSD"]})", "Kraken response is incomplete."},
        {R"({"error": [], "result": {}})", "Kraken ticker response is incomplete."},
        {R"({"error": [], "result": {"XXBTZUSD": {"v": ["1", "2"]}}})",
         "Kraken ticker response is incomplete."},
        {R"({"error": [], "result": {"XXBTZUSD": {"c": []}}})", "Kraken ticker response is incomplete."},
        {R"({"error": [], "result": {"XXBTZUSD": ["c"]}})", "Kraken ticker response is incomplete."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http.clear_routes();
        http.add_json(KRAKEN_HOST, "/0/public/Ticker", 200, c.body);
        KrakenAdapter adapter = kraken();
        const Failure failure = fails([&] { adapter.request(make_request("BTC-USD")); });
        EXPECT_EQ(failure.kind, Failure::Kind::provider);
        EXPECT_EQ(failure.message, c.message);
    }
}

// The pair's rows sit under a key of Kraken's choosing beside the "last" cursor, before or after it.
TEST_F(PublicCrypto, KrakenOhlcReadsTheFirstKeyThatIsNotLast) {
    // The two files differ in where the cursor stands, so taking the first key without looking at
    // its name would fail on one of them.
    for (const char* name : {"kraken_ohlc.json", "kraken_ohlc_last_first.json"}) {
        SCOPED_TRACE(name);
        http.clear_routes();
        http.add_json(KRAKEN_HOST, "/0/public/OHLC", 200, fixture(name, clock));
        FabricRequest request = make_request("BTC-USD", Capability::HISTORICAL);
        request.interval = "1day";
        request.start = clock.now() - 48h; // Kraken takes no range
        const FabricResult result = kraken().request(request);
        EXPECT_EQ(http.requests().back().request.query,
                  (net::QueryList{{"pair", "XBTUSD"}, {"interval", "1440"}}));
        // Rows are time, open, high, low, close, vwap, volume, count; the short row is skipped.
        const json::Array expected{
            json::Object{{"timestamp", day_seconds(clock, 1)},
                         {"open", "62100.5"},
                         {"high", "63800.5"},
                         {"low", "62000.0"},
                         {"close", "63500.0"},
                         {"volume", "1320.50000000"}},
            json::Object{{"timestamp", day_seconds(clock, 0)},
                         {"open", "63500.0"},
                         {"high", "64990.2"},
                         {"low", "63010.5"},
                         {"close", "64250.1"},
                         {"volume", "1502.75000000"}},
        };
        // Kraken's rows run oldest first and are left that way, so the newest bar is the last one
        // here, while it is the first for Coinbase. The result's time is that of the newest bar in
        // both cases.
        EXPECT_EQ(bars_of(result), expected);
        EXPECT_EQ(result.provider_timestamp, *core::from_unix_seconds(day_seconds(clock, 0)));
        EXPECT_EQ(result.cache_ttl_seconds, 60);
        // Candles bring their own times, so the warning given for Kraken quotes must not appear
        // here.
        EXPECT_TRUE(result.warnings.empty());
    }
}

TEST_F(PublicCrypto, KrakenOhlcWithoutRows) {
    // No rows is a valid, empty answer and not a failure. The third body has an object under the
    // first pair key, followed by a proper list under another. The adapter must not go on to the
    // second key, or it would return candles of a different pair.
    for (const char* body :
         {R"({"error": [], "result": {"last": 1}})", R"({"error": [], "result": {"XXBTZUSD": []}})",
          R"({"error": [], "result": {"XXBTZUSD": {"x": 1}, "XETHZUSD": [[1,2,3,4,5,6,7]]}})"}) {
        SCOPED_TRACE(body);
        http.clear_routes();
        http.add_json(KRAKEN_HOST, "/0/public/OHLC", 200, body);
        const FabricResult result = kraken().request(make_request("BTC-USD", Capability::CANDLES));
        EXPECT_TRUE(bars_of(result).empty());
        EXPECT_EQ(result.provider_timestamp, clock.now());
    }
}

TEST_F(PublicCrypto, KrakenPairFormOverrideReachesTheService) {
    http.add_json(KRAKEN_HOST, "/0/public/Ticker", 200, fixture("kraken_ticker.json", clock));
    FabricRequest request = make_request("BTC-EUR");
    // The request starts as BTC-EUR and reaches the adapter with the canonical symbol replaced by
    // the override, as the router would send it.
    request.provider_symbol_overrides = {{"kraken", "XBTEUR"}};
    const FabricResult result = kraken().request(request.with_canonical_symbol("XBTEUR"));
    EXPECT_EQ(http.requests().back().request.query, (net::QueryList{{"pair", "XBTEUR"}}));
    EXPECT_EQ(result.provider_symbol, "XBTEUR");
    // The quote currency is found although XBTEUR has no separator; falling back to USD here would
    // mislabel the price.
    EXPECT_EQ(result.currency, "EUR");
    // The copy with the replaced symbol keeps the request id, so the result can still be matched
    // with the original request.
    EXPECT_EQ(result.request_id, request.request_id);
}

// ---------------------------------------------------------------------------------------------
// CoinPaprika

TEST_F(PublicCrypto, CoinPaprikaQuote) {
    http.add_json(PAPRIKA_HOST, "/v1/tickers/sol-solana", 200,
                  fixture("coinpaprika_ticker.json", clock, "2026-12-14T18:04:00Z"));
    const FabricRequest request = make_request("sol");
    const FabricResult result = paprika().request(request);
    EXPECT_EQ(result.provider_symbol, "sol-solana");
    EXPECT_EQ(result.provider_id, "coinpaprika");
    EXPECT_EQ(result.venue, "Aggregate");
    EXPECT_EQ(result.currency, "USD");
    EXPECT_EQ(result.delay_class, DelayClass::DELAYED);
    // Five minutes, as the descriptor's terms state for quotes; the exchanges' quotes get two
    // seconds.
    EXPECT_EQ(result.cache_ttl_seconds, 300);
    // The fixture's time is 18:04:00 and the clock stands at 18:05:09, which makes 69 seconds.
    EXPECT_EQ(result.provider_timestamp, clock.now() - 69s);
    // The price is turned into text, while volume and market cap stay numbers. Market cap is a
    // field that the exchange adapters' quotes do not have.
    const json::Object expected{
        {"price", "142.53817"}, {"volume", num("1234567890.5")}, {"market_cap", num("65432109876")}};
    EXPECT_EQ(payload_of(result), expected);
    EXPECT_TRUE(http.requests().back().query.empty());
}

TEST_F(PublicCrypto, CoinPaprikaFailures) {
    // Two messages separate two causes. If "quotes" is missing or not an object, the answer as a
    // whole is incomplete. If it is an object but has no USD entry with a price in it, the USD
    // quote is unavailable, even when another currency is there.
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"id": "sol-solana"})", "CoinPaprika ticker response is incomplete."},
        {R"({"quotes": []})", "CoinPaprika ticker response is incomplete."},
        {R"([1, 2])", "CoinPaprika ticker response is incomplete."},
        {R"({"quotes": {"EUR": {"price": 1}}})", "CoinPaprika USD quote is unavailable."},
        {R"({"quotes": {"USD": {"volume_24h": 1}}})", "CoinPaprika USD quote is unavailable."},
        {R"({"quotes": {"USD": 5}})", "CoinPaprika USD quote is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http.clear_routes();
        http.add_json(PAPRIKA_HOST, "/v1/tickers/sol-solana", 200, c.body);
        CoinPaprikaAdapter adapter = paprika();
        const Failure failure = fails([&] { adapter.request(make_request("SOL-USD")); });
        EXPECT_EQ(failure.kind, Failure::Kind::provider);
        EXPECT_EQ(failure.message, c.message);
    }
    // Without a time the quote carries the receipt time.
    http.clear_routes();
    // A price that is already text is accepted as well as a number, and the missing time is no
    // error.
    http.add_json(PAPRIKA_HOST, "/v1/tickers/sol-solana", 200, R"({"quotes": {"USD": {"price": "1.5"}}})");
    EXPECT_EQ(paprika().request(make_request("SOL-USD")).provider_timestamp, clock.now());
}

// ---------------------------------------------------------------------------------------------
// Instrument lists and health

TEST_F(PublicCrypto, CoinbaseProducts) {
    http.add_json(COINBASE_HOST, "/products", 200, fixture("coinbase_products.json", clock));
    CoinbaseExchangeAdapter adapter = coinbase();
    // A delisted product stays in the list with its status, so it is up to the reader to filter by
    // status.
    const std::vector<json::Object> expected{
        {{"provider_product_id", "BTC-USD"},
         {"base_asset", "BTC"},
         {"quote_asset", "USD"},
         {"status", "online"},
         {"venue", "Coinbase"},
         {"product_type", "spot"}},
        {{"provider_product_id", "ETH-EUR"},
         {"base_asset", "ETH"},
         {"quote_asset", "EUR"},
         {"status", "delisted"},
         {"venue", "Coinbase"},
         {"product_type", "spot"}},
    };
    EXPECT_EQ(adapter.list_instruments(), expected);
    EXPECT_TRUE(adapter.health_check());
}

TEST_F(PublicCrypto, KrakenAssetPairs) {
    http.add_json(KRAKEN_HOST, "/0/public/AssetPairs", 200, fixture("kraken_asset_pairs.json", clock));
    KrakenAdapter adapter = kraken();
    // The ids and assets are Kraken's own names, such as XXBTZUSD and XXBT, and are not translated
    // back to BTC. Precisions are numbers, while the minimum size is text and so keeps its exact
    // decimals. A missing status is filled in as "online".
    const std::vector<json::Object> expected{
        {{"provider_product_id", "XXBTZUSD"},
         {"base_asset", "XXBT"},
         {"quote_asset", "ZUSD"},
         {"status", "online"},
         {"venue", "Kraken"},
         {"product_type", "spot"},
         {"price_precision", 1},
         {"size_precision", 8},
         {"minimum_size", "0.00005"}},
        {{"provider_product_id", "XETHZEUR"},
         {"base_asset", "XETH"},
         {"quote_asset", "ZEUR"},
         {"status", "online"}, // absent: online
         {"venue", "Kraken"},
         {"product_type", "spot"},
         {"price_precision", 2},
         {"size_precision", 8},
         {"minimum_size", "0.002"}},
    };
    EXPECT_EQ(adapter.list_instruments(), expected);
    EXPECT_TRUE(adapter.health_check());
}

TEST_F(PublicCrypto, CoinPaprikaCoins) {
    http.add_json(PAPRIKA_HOST, "/v1/coins", 200, fixture("coinpaprika_coins.json", clock));
    CoinPaprikaAdapter adapter = paprika();
    // CoinPaprika lists coins and not pairs, so each row is given USD as its quote asset, in line
    // with the adapter's USD-only quotes. Inactive coins are kept and marked by their status.
    const std::vector<json::Object> expected{
        {{"provider_product_id", "btc-bitcoin"},
         {"base_asset", "BTC"},
         {"quote_asset", "USD"},
         {"status", "active"},
         {"venue", "Aggregate"},
         {"product_type", "spot"},
         {"name", "Bitcoin"}},
        {{"provider_product_id", "dead-deadcoin"},
         {"base_asset", "DEAD"},
         {"quote_asset", "USD"},
         {"status", "inactive"},
         {"venue", "Aggregate"},
         {"product_type", "spot"},
         {"name", "Deadcoin"}},
    };
    EXPECT_EQ(adapter.list_instruments(), expected);
    EXPECT_TRUE(adapter.health_check());
}

TEST_F(PublicCrypto, InstrumentListFailuresAndHealth) {
    // An empty list and a list whose rows lack needed fields both give no rows without an error,
    // whereas a body of the wrong shape is a failure. `path` includes the prefix of the service's
    // base address.
    const struct {
        const char* host;
        const char* path;
        const char* body;
        const char* message; // nullptr: no rows, no failure
    } cases[] = {
        {COINBASE_HOST, "/products", R"({"message": "x"})", "Coinbase products response is incomplete."},
        {COINBASE_HOST, "/products", "[]", nullptr},
        {KRAKEN_HOST, "/0/public/AssetPairs", R"({"error": ["EGeneral:Busy"], "result": {}})",
         "Kraken returned a provider error."},
        {KRAKEN_HOST, "/0/public/AssetPairs", R"({"error": [], "result": {}})", nullptr},
        {PAPRIKA_HOST, "/v1/coins", R"({"coins": []})", "CoinPaprika coins response is incomplete."},
        {PAPRIKA_HOST, "/v1/coins", R"([{"id": "x"}])", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        http.clear_routes();
        http.add_json(c.host, c.path, 200, c.body);
        // The base class pointer lets one loop body test all three adapters through their common
        // interface.
        std::unique_ptr<PublicCryptoAdapter> adapter;
        // The string_view makes this a comparison of characters; comparing the two const char
        // pointers would depend on where the literals are stored.
        if (std::string_view(c.host) == COINBASE_HOST) {
            adapter = std::make_unique<CoinbaseExchangeAdapter>(coinbase());
        } else if (std::string_view(c.host) == KRAKEN_HOST) {
            adapter = std::make_unique<KrakenAdapter>(kraken());
        } else {
            adapter = std::make_unique<CoinPaprikaAdapter>(paprika());
        }
        if (c.message != nullptr) {
            const Failure failure = fails([&] { adapter->list_instruments(); });
            EXPECT_EQ(failure.kind, Failure::Kind::provider);
            EXPECT_EQ(failure.message, c.message);
        } else {
            EXPECT_TRUE(adapter->list_instruments().empty());
        }
        // Health needs at least one listed instrument. It is false for an empty list as well as
        // for a failed one, and in the failing cases the exception that list_instruments throws
        // does not get out.
        EXPECT_FALSE(adapter->health_check());
    }
    http.clear_routes();
    // The same holds when no connection is made at all: the check answers false and does not
    // throw.
    http.add_error(COINBASE_HOST, "/products", net::HttpErrorKind::connect);
    EXPECT_FALSE(coinbase().health_check());
}

} // namespace
} // namespace kelvoro::market_data
