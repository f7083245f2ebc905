// The whole default catalog behind the market-data service, offline: one scripted HTTP client
// answers every service by host, keys come from an in-memory credential store, and the router
// races the real adapters. What the window sees is checked through the service only.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/historical_store/historical_store.h"
#include "app/market_data/contracts.h"
#include "app/market_data/default_catalog.h"
#include "app/market_data/market_data_service.h"
#include "app/market_data/registry.h"
#include "app/market_data/router.h"
#include "app/security/credentials.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <algorithm>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using core::Decimal;

constexpr const char* KEY = "SECRETKEYabc123XYZ";
constexpr const char* TD_HOST = "td.wiring.test";
constexpr const char* AV_HOST = "av.wiring.test";
constexpr const char* FRED_HOST = "fred.wiring.test";
constexpr const char* COINBASE_HOST = "coinbase.wiring.test";
constexpr const char* KRAKEN_HOST = "kraken.wiring.test";
constexpr const char* PAPRIKA_HOST = "paprika.wiring.test";

template <class E> std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception> ") + e.what();
    }
    return "<no exception>";
}

std::string https(const char* host) {
    return std::string("https://") + host;
}

class FabricWiring : public ::testing::Test {
protected:
    FabricWiring() {
        for (const char* id : {"twelve_data", "alpha_vantage", "fred"}) {
            store.save(security::ProviderCredentials(id, {{"api_key", KEY}}));
        }
        NativeAdapterEndpoints endpoints;
        endpoints.byo.twelve_data_base_url = https(TD_HOST);
        endpoints.byo.alpha_vantage_base_url = https(AV_HOST);
        endpoints.byo.fred_base_url = https(FRED_HOST);
        endpoints.crypto.coinbase_base_url = https(COINBASE_HOST);
        endpoints.crypto.kraken_base_url = https(KRAKEN_HOST) + "/0/public";
        endpoints.crypto.coinpaprika_base_url = https(PAPRIKA_HOST) + "/v1";
        register_native_adapters(registry, http, &store, endpoints, clock);
        register_disabled_candidates(registry);
    }

    // Whatever a test did, the key never leaves except as the keyed services' own query value.
    void TearDown() override {
        for (const fakes::RecordedRequest& sent : http.requests()) {
            EXPECT_EQ(sent.request.url.find(KEY), std::string::npos) << sent.request.url;
            for (const auto& [name, value] : sent.request.headers) {
                EXPECT_EQ(value.find(KEY), std::string::npos) << name;
            }
            for (const auto& [name, value] : sent.query) {
                if (value.find(KEY) != std::string::npos) {
                    EXPECT_TRUE(name == "apikey" || name == "api_key") << name;
                    EXPECT_TRUE(sent.host == TD_HOST || sent.host == AV_HOST || sent.host == FRED_HOST)
                        << sent.host;
                }
            }
        }
        EXPECT_EQ(json::dump(json::Value(router.diagnostics())).find(KEY), std::string::npos);
    }

    void expect_no_key(const providers::ProviderResult& result) const {
        EXPECT_EQ(json::dump(json::Value(result.metadata.capabilities)).find(KEY), std::string::npos);
        for (const std::string& warning : result.warnings) {
            EXPECT_EQ(warning.find(KEY), std::string::npos);
        }
    }

    std::string now_iso() const { return core::to_iso(clock.now()); }

    std::int64_t midnight(int days_back) const {
        return core::to_unix_seconds(core::utc_midnight(core::utc_date(clock.now()))) - days_back * 86400LL;
    }

    void script_crypto_quotes() {
        http.add_json(COINBASE_HOST, "/products/BTC-USD/ticker", 200,
                      R"({"trade_id": 1, "price": "64250.12", "size": "0.0015", "volume": "12345.6", "time": ")" +
                          now_iso() + R"("})");
        http.add_json(KRAKEN_HOST, "/0/public/Ticker", 200,
                      R"({"error": [], "result": {"XXBTZUSD": {"c": ["64250.10000", "0.0015"], )"
                      R"("v": ["100.1", "2500.8"]}}})");
        http.add_json(PAPRIKA_HOST, "/v1/tickers/btc-bitcoin", 200,
                      R"({"id": "btc-bitcoin", "last_updated": ")" + now_iso() +
                          R"(", "quotes": {"USD": {"price": 64249.5, "volume_24h": 1234567.5}}})");
    }

    json::Object diagnostic_of(const providers::ProviderResult& result) const {
        return router.diagnostics(result.metadata.capabilities.at("fabric_request_id").as_string());
    }

    static std::set<std::string> attempted(const json::Object& diagnostic) {
        std::set<std::string> ids;
        for (const json::Value& attempt : diagnostic.at("attempts").as_array()) {
            ids.insert(attempt.as_object().at("provider_id").as_string());
        }
        return ids;
    }

    fakes::FakeUtcClock clock{};
    fakes::FakeHttpClient http;
    testsupport::InMemoryCredentialStore store;
    FabricRegistry registry;
    MarketDataRouter router{registry, RouterOptions{.utc_clock = &clock}};
    FabricMarketDataService service{router, "smart", clock};
};

TEST_F(FabricWiring, CryptoQuoteRacesTheCryptoAdaptersThenHitsTheCache) {
    script_crypto_quotes();
    const providers::ProviderResult first = service.fetch_quote("BTC-USD");
    const std::set<std::string> crypto{"coinbase_exchange", "kraken", "coinpaprika"};
    EXPECT_TRUE(crypto.count(first.metadata.provider_id)) << first.metadata.provider_id;
    const auto& quote = std::get<models::QuoteSnapshot>(first.payload);
    EXPECT_EQ(quote.instrument.identifier.symbol, "BTC-USD");
    EXPECT_EQ(quote.instrument.asset_type, models::AssetType::crypto);
    EXPECT_TRUE(quote.last.is_finite());
    expect_no_key(first);

    const json::Object race = diagnostic_of(first);
    EXPECT_EQ(race.at("cache").as_string(), "miss");
    EXPECT_EQ(race.at("winning_provider").as_string(), first.metadata.provider_id);
    // Only the crypto quote adapters of the catalog take part. The fake answers at once, so on a
    // loaded machine the winner can finish before the other two were started.
    const std::set<std::string> tried = attempted(race);
    EXPECT_TRUE(tried.count(first.metadata.provider_id));
    EXPECT_TRUE(std::includes(crypto.begin(), crypto.end(), tried.begin(), tried.end()));

    const providers::ProviderResult second = service.fetch_quote("BTC-USD");
    EXPECT_EQ(second.metadata.provider_id, first.metadata.provider_id);
    EXPECT_EQ(std::get<models::QuoteSnapshot>(second.payload).last, quote.last);
    EXPECT_EQ(second.warnings.back(), "cache hit");
    const json::Object hit = diagnostic_of(second);
    EXPECT_EQ(hit.at("cache").as_string(), "hit");
    EXPECT_TRUE(hit.at("attempts").as_array().empty());
}

TEST_F(FabricWiring, EquityHistoryFallsBackToAlphaVantage) {
    http.add_json(TD_HOST, "/time_series", 500, "{}");
    http.add_json(AV_HOST, "/query", 200,
                  R"j({"Time Series (Daily)": {"2026-12-11": {"1. open": "187.0", "2. high": "190.12", )j"
                  R"j("3. low": "186.5", "4. close": "189.98", "5. volume": "3456789"}, )j"
                  R"j("2026-12-10": {"1. open": "185.0", "2. high": "187.5", "3. low": "184.0", )j"
                  R"j("4. close": "186.9", "5. volume": "2345678"}}})j",
                  {{"function", "TIME_SERIES_DAILY"}});
    const providers::ProviderResult result =
        service.fetch_historical(models::InstrumentIdentifier{.symbol = "IBM"}, clock.now() - 72h, clock.now());
    EXPECT_EQ(result.metadata.provider_id, "alpha_vantage");
    const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[1].close, Decimal::from_text("189.98"));
    EXPECT_EQ(bars[1].volume, 3456789);
    // Both keyed daily series race; the fake answers at once, so Twelve Data may not have been
    // asked before Alpha Vantage won.
    EXPECT_LE(http.request_count(TD_HOST, "/time_series"), 1u);
    const std::set<std::string> tried = attempted(diagnostic_of(result));
    EXPECT_TRUE(tried.count("alpha_vantage"));
    expect_no_key(result);
}

TEST_F(FabricWiring, CryptoHistoryFromKrakenOverItsPairOverride) {
    http.add_json(COINBASE_HOST, "/products/BTC-USD/candles", 500, "{}");
    http.add_json(TD_HOST, "/time_series", 500, "{}");
    http.add_json(KRAKEN_HOST, "/0/public/OHLC", 200,
                  R"({"error": [], "result": {"XXBTZUSD": [[)" + std::to_string(midnight(1)) +
                      R"(, "62100.5", "63800.5", "62000.0", "63500.0", "62900.1", "1320.5", 15234], [)" +
                      std::to_string(midnight(0)) +
                      R"(, "63500.0", "64990.2", "63010.5", "64250.1", "64000.0", "1502.75", 16001]], "last": 1}})");
    service.set_provider_mode("kraken");
    const providers::ProviderResult result = service.fetch_historical(
        models::InstrumentIdentifier{.symbol = "BTC-USD"}, clock.now() - 48h, clock.now(),
        models::AdjustmentMode::raw, HistoryFetchOptions{.provider_symbols = {{"kraken", "XBTUSD"}}});
    EXPECT_EQ(result.metadata.provider_id, "kraken");
    EXPECT_EQ(http.requests().back().query_value("pair"), "XBTUSD");
    EXPECT_EQ(http.request_count(COINBASE_HOST), 0u);
    const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
    ASSERT_EQ(bars.size(), 2u);
    for (const models::OhlcvBar& bar : bars) {
        EXPECT_EQ(bar.instrument.symbol, "BTC-USD");
    }
    EXPECT_EQ(result.metadata.capabilities.at("provider_symbol").as_string(), "XBTUSD");

    // Stored as the window stores them, they read back under the application's symbol.
    testing::ScratchFolder folder;
    historical_store::HistoricalStore history(folder.path() / "history.sqlite");
    history.upsert_bars(bars, result.metadata.provider_id);
    EXPECT_EQ(history.get_bars(models::InstrumentIdentifier{.symbol = "BTC-USD"}, "kraken").size(), 2u);
}

TEST_F(FabricWiring, ForcedModesRefuseWithoutFallingBack) {
    http.add_json(COINBASE_HOST, "/products/BTC-USD/ticker", 500, "{}");
    const struct {
        const char* mode;
        std::function<void(FabricMarketDataService&)> call;
        const char* message;
    } cases[] = {
        {"kraken", [](FabricMarketDataService& s) { s.fetch_quote("AAPL"); },
         "Kraken is unavailable or unsupported for this request. Choose another provider or switch to Smart "
         "Search."},
        {"coinpaprika",
         [](FabricMarketDataService& s) { s.fetch_historical(models::InstrumentIdentifier{.symbol = "BTC-USD"}); },
         "Coinpaprika is unavailable or unsupported for this request. Choose another provider or switch to "
         "Smart Search."},
        {"coinbase_exchange", [](FabricMarketDataService& s) { s.fetch_quote("BTC-USD"); },
         "Coinbase Exchange failed this request. Kelvoro did not fall back because forced-provider mode is "
         "active."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(service.set_provider_mode(c.mode), c.mode);
        EXPECT_EQ(message_of<NoEligibleProvider>([&] { c.call(service); }), c.message);
    }
    // Only the forced provider was asked.
    for (const fakes::RecordedRequest& sent : http.requests()) {
        EXPECT_EQ(sent.host, COINBASE_HOST);
    }
}

TEST_F(FabricWiring, KeyedAdaptersWithoutAKeyAreNotAsked) {
    for (const char* id : {"twelve_data", "alpha_vantage", "fred"}) {
        store.remove(id);
    }
    EXPECT_EQ(message_of<NoEligibleProvider>(
                  [&] { service.fetch_historical(models::InstrumentIdentifier{.symbol = "IBM"}); }),
              "No authorized healthy provider can satisfy the request.");
    EXPECT_EQ(http.request_count(), 0u);
}

} // namespace
} // namespace kelvoro::market_data
