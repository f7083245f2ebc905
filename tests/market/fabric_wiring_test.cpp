// The whole default catalog behind the market-data service, offline: the catalog the application
// builds (the Yahoo and Finnhub bridges in front of the native adapters and the candidates), one
// scripted HTTP client that answers every service by host, keys from an in-memory credential
// store, and the router racing the real adapters. What the window sees is checked through the
// service only.
//
// Races are ordered by the test, never by luck: the answer meant to win waits until every other
// racer has sent its request, and the answers meant to lose are held until the race is over. So
// who was asked, who won and what was ignored are exact.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/historical_store/historical_store.h"
#include "app/market_data/contracts.h"
#include "app/market_data/default_catalog.h"
#include "app/market_data/market_data_service.h"
#include "app/market_data/registry.h"
#include "app/market_data/router.h"
#include "app/models/catalyst_event.h"
#include "app/providers/provider_registry.h"
#include "app/security/credentials.h"
#include "support/fake_adapter.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using core::Decimal;

constexpr const char* KEY = "SECRETKEYabc123XYZ";
constexpr const char* YAHOO_HOST = "yahoo.wiring.test";
constexpr const char* FINNHUB_HOST = "finnhub.wiring.test";
constexpr const char* TD_HOST = "td.wiring.test";
constexpr const char* AV_HOST = "av.wiring.test";
constexpr const char* FRED_HOST = "fred.wiring.test";
constexpr const char* COINBASE_HOST = "coinbase.wiring.test";
constexpr const char* KRAKEN_HOST = "kraken.wiring.test";
constexpr const char* PAPRIKA_HOST = "paprika.wiring.test";

// Only a bound against a hang: every wait below ends as soon as the awaited request is sent.
constexpr std::chrono::seconds WAIT_LIMIT{30};

using Route = std::pair<std::string, std::string>; // host, path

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

CatalogEndpoints catalog_endpoints() {
    CatalogEndpoints endpoints;
    endpoints.providers.yahoo.base_url = https(YAHOO_HOST);
    endpoints.providers.finnhub.base_url = https(FINNHUB_HOST);
    endpoints.native.byo.twelve_data_base_url = https(TD_HOST);
    endpoints.native.byo.alpha_vantage_base_url = https(AV_HOST);
    endpoints.native.byo.fred_base_url = https(FRED_HOST);
    endpoints.native.crypto.coinbase_base_url = https(COINBASE_HOST);
    endpoints.native.crypto.kraken_base_url = https(KRAKEN_HOST) + "/0/public";
    endpoints.native.crypto.coinpaprika_base_url = https(PAPRIKA_HOST) + "/v1";
    return endpoints;
}

net::HttpResponse json_answer(int status, std::string body) {
    net::HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(body);
    return response;
}

class FabricWiring : public ::testing::Test {
protected:
    FabricWiring() {
        for (const char* id : {"twelve_data", "alpha_vantage", "fred", "finnhub"}) {
            store.save(security::ProviderCredentials(id, {{"api_key", KEY}}));
        }
    }

    void TearDown() override {
        // Held answers go first, so that joining the workers never waits on them.
        release.set();
        router.shutdown(true);

        // Whatever a test did, the key never leaves except as the keyed services' own query value
        // and Finnhub's token header.
        for (const fakes::RecordedRequest& sent : http.requests()) {
            EXPECT_EQ(sent.request.url.find(KEY), std::string::npos) << sent.request.url;
            for (const auto& [name, value] : sent.request.headers) {
                if (value.find(KEY) != std::string::npos) {
                    EXPECT_EQ(name, "X-Finnhub-Token");
                    EXPECT_EQ(sent.host, FINNHUB_HOST);
                }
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

    // ---- ordering a race

    // Answers only once each of `others` has been asked: every racer has started when this one wins.
    fakes::FakeHttpClient::Handler once_asked(std::vector<Route> others, net::HttpResponse response) {
        return [this, others = std::move(others),
                response = std::move(response)](const fakes::RecordedRequest&) {
            for (const auto& [host, path] : others) {
                EXPECT_TRUE(http.wait_for_requests(host, path, 1, WAIT_LIMIT)) << host << path;
            }
            return response;
        };
    }

    // Answers only once the test lets go (after the race was decided, or in TearDown).
    fakes::FakeHttpClient::Handler held(net::HttpResponse response) {
        return [this, response = std::move(response)](const fakes::RecordedRequest&) {
            EXPECT_TRUE(release.wait_for(WAIT_LIMIT));
            return response;
        };
    }

    // ---- fixtures

    std::string now_iso() const { return core::to_iso(clock.now()); }

    std::int64_t midnight(int days_back) const {
        return core::to_unix_seconds(core::utc_midnight(core::utc_date(clock.now()))) - days_back * 86400LL;
    }

    std::string yahoo_quote(std::string_view symbol, std::string_view price) const {
        return R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":")" + std::string(symbol) +
               R"(","regularMarketPrice":)" + std::string(price) +
               R"(,"previousClose":185.5,"regularMarketVolume":51234567,"regularMarketTime":)" +
               std::to_string(core::to_unix_seconds(clock.now()) - 60) + "}}],\"error\":null}}";
    }

    // Friday's and Monday's sessions (the fake clock stands on a Monday afternoon), opening at
    // 14:30 UTC.
    std::string yahoo_history() const {
        return R"({"chart":{"result":[{"meta":{"currency":"USD"},"timestamp":[)" +
               std::to_string(midnight(3) + 52200) + "," + std::to_string(midnight(0) + 52200) +
               R"(],"indicators":{"quote":[{"open":[441.5,444.0],"high":[445.2,448.9],"low":[440.1,443.3],)"
               R"("close":[444.8,447.1],"volume":[3210000,2980000]}]}}],"error":null}})";
    }

    static std::string alpha_vantage_daily() {
        return R"j({"Time Series (Daily)": {"2026-12-11": {"1. open": "187.0", "2. high": "190.12", )j"
               R"j("3. low": "186.5", "4. close": "189.98", "5. volume": "3456789"}, )j"
               R"j("2026-12-10": {"1. open": "185.0", "2. high": "187.5", "3. low": "184.0", )j"
               R"j("4. close": "186.9", "5. volume": "2345678"}}})j";
    }

    std::string coinbase_ticker(std::string_view price) const {
        return R"({"trade_id": 1, "price": ")" + std::string(price) +
               R"(", "size": "0.0015", "volume": "12345.6", "time": ")" + now_iso() + R"("})";
    }

    static std::string kraken_ticker(std::string_view price) {
        return R"({"error": [], "result": {"XXBTZUSD": {"c": [")" + std::string(price) +
               R"(", "0.0015"], "v": ["100.1", "2500.8"]}}})";
    }

    std::string paprika_ticker(std::string_view price) const {
        return R"({"id": "btc-bitcoin", "last_updated": ")" + now_iso() +
               R"(", "quotes": {"USD": {"price": )" + std::string(price) + R"(, "volume_24h": 1234567.5}}})";
    }

    // ---- diagnostics

    json::Object diagnostic_of(const providers::ProviderResult& result) const {
        return router.diagnostics(result.metadata.capabilities.at("fabric_request_id").as_string());
    }

    // A second quote of `symbol` answered from the cache: same provider and price, no attempt,
    // and no request beyond the one `host` already had.
    void expect_cache_hit(const std::string& symbol, const std::string& provider_id,
                          const models::QuoteSnapshot& quote, const char* host) {
        const providers::ProviderResult second = service.fetch_quote(symbol);
        EXPECT_EQ(second.metadata.provider_id, provider_id);
        EXPECT_EQ(std::get<models::QuoteSnapshot>(second.payload).last, quote.last);
        ASSERT_FALSE(second.warnings.empty());
        EXPECT_EQ(second.warnings.back(), "cache hit");
        const json::Object hit = diagnostic_of(second);
        EXPECT_EQ(hit.at("cache").as_string(), "hit");
        EXPECT_TRUE(hit.at("attempts").as_array().empty());
        EXPECT_EQ(http.request_count(host), 1u);
    }

    static std::set<std::string> attempted(const json::Object& diagnostic) {
        std::set<std::string> ids;
        for (const json::Value& attempt : diagnostic.at("attempts").as_array()) {
            ids.insert(attempt.as_object().at("provider_id").as_string());
        }
        return ids;
    }

    // Provider id to outcome; final once the router's workers were joined.
    static std::map<std::string, std::string> outcomes(const json::Object& diagnostic) {
        std::map<std::string, std::string> out;
        for (const json::Value& attempt : diagnostic.at("attempts").as_array()) {
            const json::Object& record = attempt.as_object();
            out[record.at("provider_id").as_string()] = record.at("outcome").as_string();
        }
        return out;
    }

    static std::string error_type_of(const json::Object& diagnostic, std::string_view provider_id) {
        for (const json::Value& attempt : diagnostic.at("attempts").as_array()) {
            const json::Object& record = attempt.as_object();
            if (record.at("provider_id").as_string() == provider_id) {
                const json::Value* type = record.find("error_type");
                return type != nullptr ? type->as_string() : std::string("<none>");
            }
        }
        return "<not attempted>";
    }

    fakes::FakeUtcClock clock{};
    fakes::FakeHttpClient http;
    testsupport::InMemoryCredentialStore store;
    std::shared_ptr<providers::ProviderRegistry> providers_registry = providers::default_provider_registry(
        http, providers::DEFAULT_PROVIDER_TIMEOUT_SECONDS, &store, catalog_endpoints().providers, clock);
    std::unique_ptr<FabricRegistry> registry =
        default_fabric_registry(http, &store, providers_registry, catalog_endpoints(), clock);
    // Declared before the router: workers held on it are joined by the router's destructor.
    fakes::ManualEvent release;
    MarketDataRouter router{*registry, RouterOptions{.utc_clock = &clock}};
    FabricMarketDataService service{router, "smart", clock};
};

TEST_F(FabricWiring, EquityQuoteRacesYahooAgainstTheKeyedQuotesThenHitsTheCache) {
    // Four adapters quote equities; the keyless bridge ranks first and the fan-out of three keeps
    // the first two keyed ones by id, so Twelve Data is never asked.
    http.add_handler(YAHOO_HOST, "/v8/finance/chart/AAPL",
                     once_asked({{AV_HOST, "/query"}, {FINNHUB_HOST, "/api/v1/quote"}},
                                json_answer(200, yahoo_quote("AAPL", "187.25"))));
    http.add_handler(AV_HOST, "/query", held(json_answer(500, "{}")));
    http.add_handler(FINNHUB_HOST, "/api/v1/quote", held(json_answer(500, "{}")));

    const providers::ProviderResult first = service.fetch_quote("AAPL");
    EXPECT_EQ(first.kind, "quote");
    EXPECT_EQ(first.metadata.provider_id, "yahoo");
    EXPECT_EQ(first.metadata.provider_name, "Yahoo Finance");
    EXPECT_EQ(first.metadata.delay_label, models::DataDelay::delayed);
    EXPECT_EQ(first.metadata.capabilities.at("provider_symbol").as_string(), "AAPL");
    EXPECT_EQ(first.metadata.capabilities.at("attribution").as_string(), "Yahoo Finance");
    const auto& quote = std::get<models::QuoteSnapshot>(first.payload);
    EXPECT_EQ(quote.instrument.identifier.symbol, "AAPL");
    EXPECT_EQ(quote.last, Decimal::from_text("187.25"));
    EXPECT_EQ(quote.previous_close, Decimal::from_text("185.5"));
    EXPECT_EQ(quote.volume, 51234567);
    EXPECT_EQ(quote.currency, "USD");
    expect_no_key(first);

    const json::Object race = diagnostic_of(first);
    EXPECT_EQ(race.at("cache").as_string(), "miss");
    EXPECT_EQ(race.at("winning_provider").as_string(), "yahoo");
    EXPECT_EQ(race.at("routing_mode").as_string(), "smart");
    // The other two had not answered when Yahoo won, so nothing was fallen back from.
    EXPECT_TRUE(race.at("fallback_reason").is_null());
    EXPECT_EQ(attempted(race), (std::set<std::string>{"yahoo", "alpha_vantage", "finnhub"}));
    EXPECT_EQ(http.request_count(TD_HOST), 0u);
    release.set();

    expect_cache_hit("AAPL", "yahoo", quote, YAHOO_HOST);

    // Once the workers are joined, the late answers are on record as the failures they were.
    router.shutdown(true);
    EXPECT_EQ(outcomes(diagnostic_of(first)),
              (std::map<std::string, std::string>{
                  {"yahoo", "success"}, {"alpha_vantage", "failed"}, {"finnhub", "failed"}}));
    // Finnhub was sent its key in its header only, with the quote client's name.
    const std::vector<fakes::RecordedRequest> sent = http.requests();
    for (const fakes::RecordedRequest& request : sent) {
        if (request.host == FINNHUB_HOST) {
            EXPECT_EQ(request.header("X-Finnhub-Token"), KEY);
            EXPECT_EQ(request.header("User-Agent"), "Kelvoro/1.3");
            EXPECT_EQ(request.query_value("symbol"), "AAPL");
        }
    }
}

TEST_F(FabricWiring, EquityHistoryFallsBackFromAFailingYahoo) {
    http.add_json(YAHOO_HOST, "/v8/finance/chart/IBM", 500, "{}");
    http.add_json(TD_HOST, "/time_series", 500, "{}");
    http.add_handler(AV_HOST, "/query",
                     once_asked({{YAHOO_HOST, "/v8/finance/chart/IBM"}, {TD_HOST, "/time_series"}},
                                json_answer(200, alpha_vantage_daily())),
                     {{"function", "TIME_SERIES_DAILY"}});
    const providers::ProviderResult result = service.fetch_historical(
        models::InstrumentIdentifier{.symbol = "IBM"}, clock.now() - 96h, clock.now());
    EXPECT_EQ(result.kind, "historical");
    EXPECT_EQ(result.metadata.provider_id, "alpha_vantage");
    EXPECT_EQ(result.metadata.provider_name, "Alpha Vantage");
    const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].date, core::Date{std::chrono::year{2026} / 12 / 10});
    EXPECT_EQ(bars[1].date, core::Date{std::chrono::year{2026} / 12 / 11});
    EXPECT_EQ(bars[1].close, Decimal::from_text("189.98"));
    EXPECT_EQ(bars[1].volume, 3456789);
    EXPECT_EQ(bars[1].instrument.symbol, "IBM");
    expect_no_key(result);

    // The three daily series of the catalog raced, each asked exactly once.
    EXPECT_EQ(attempted(diagnostic_of(result)),
              (std::set<std::string>{"yahoo", "twelve_data", "alpha_vantage"}));
    EXPECT_EQ(http.request_count(YAHOO_HOST), 1u);
    EXPECT_EQ(http.request_count(TD_HOST), 1u);
    EXPECT_EQ(http.request_count(AV_HOST), 1u);
    router.shutdown(true);
    const json::Object race = diagnostic_of(result);
    EXPECT_EQ(outcomes(race),
              (std::map<std::string, std::string>{
                  {"yahoo", "failed"}, {"twelve_data", "failed"}, {"alpha_vantage", "success"}}));
    EXPECT_EQ(error_type_of(race, "yahoo"), "ProviderUnavailable");
}

TEST_F(FabricWiring, FinnhubCompanyNewsArrivesAsCatalystEvents) {
    const std::int64_t now = core::to_unix_seconds(clock.now());
    const std::string rows =
        R"([{"headline": "Apple opens a new campus", "url": "https://news.example/apple-campus", "datetime": )" +
        std::to_string(now - 2 * 86400) + R"(, "id": 101, "source": "Reuters"},
            {"headline": "Apple results beat estimates", "url": "https://news.example/apple-results", "datetime": )" +
        std::to_string(now - 3 * 3600) + R"(, "id": 102, "source": "  "},
            {"headline": "APPLE RESULTS BEAT ESTIMATES", "url": "https://news.example/apple-results", "datetime": )" +
        std::to_string(now - 3600) + R"(, "id": 103, "source": "Wire"},
            {"headline": "A plain link", "url": "http://news.example/plain", "datetime": )" +
        std::to_string(now - 3600) + R"(, "id": 104},
            {"headline": "  ", "url": "https://news.example/blank", "datetime": )" +
        std::to_string(now - 3600) + R"(, "id": 105},
            {"headline": "Supplier update", "url": "https://news.example/supplier", "datetime": )" +
        std::to_string(now - 86400) + "}]";
    http.add_json(FINNHUB_HOST, "/api/v1/company-news", 200, rows);

    const providers::ProviderResult result = service.fetch_news("aapl");
    EXPECT_EQ(result.kind, "news");
    EXPECT_EQ(result.metadata.provider_id, "finnhub");
    EXPECT_EQ(result.metadata.provider_name, "Finnhub");
    const auto& events = std::get<std::vector<models::CatalystEvent>>(result.payload);
    // Newest first; the repeat (same link, headline equal under case folding), the plain-http link
    // and the blank headline are dropped. The newest item is hours old and still taken: a week of
    // news was asked for.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].title, "Apple results beat estimates");
    EXPECT_EQ(events[0].event_id, "finnhub-news:102");
    EXPECT_EQ(events[0].source, "Finnhub");
    EXPECT_EQ(events[0].source_url, "https://news.example/apple-results");
    EXPECT_EQ(events[0].published_at, *core::from_unix_seconds(now - 3 * 3600));
    EXPECT_EQ(events[1].title, "Supplier update");
    // Without an id: symbol, publication second and the event's position as read.
    EXPECT_EQ(events[1].event_id, "finnhub-news:AAPL:" + std::to_string(now - 86400) + ":2");
    EXPECT_EQ(events[2].title, "Apple opens a new campus");
    EXPECT_EQ(events[2].event_id, "finnhub-news:101");
    EXPECT_EQ(events[2].source, "Reuters");
    for (const models::CatalystEvent& event : events) {
        EXPECT_EQ(event.symbols, std::vector<std::string>{"AAPL"});
        EXPECT_EQ(event.category, "news");
        EXPECT_EQ(event.relevance, models::Relevance::medium);
        EXPECT_EQ(event.received_at, clock.now());
        EXPECT_EQ(event.metadata.at("provider"), "finnhub");
        EXPECT_EQ(event.event_id.find(KEY), std::string::npos);
    }
    expect_no_key(result);

    ASSERT_EQ(http.request_count(), 1u);
    const fakes::RecordedRequest sent = http.requests().front();
    EXPECT_EQ(sent.path, "/api/v1/company-news");
    EXPECT_EQ(sent.query_value("symbol"), "AAPL");
    EXPECT_EQ(sent.query_value("from"), "2026-12-07");
    EXPECT_EQ(sent.query_value("to"), "2026-12-14");
    EXPECT_EQ(sent.header("X-Finnhub-Token"), KEY);
    EXPECT_EQ(sent.header("User-Agent"), "Kelvoro/1.6.2");
    EXPECT_EQ(attempted(diagnostic_of(result)), std::set<std::string>{"finnhub"});
}

TEST_F(FabricWiring, CryptoQuoteRacesTheCryptoAdaptersThenHitsTheCache) {
    // Coinbase answers once Kraken and CoinPaprika were asked; their answers come only after the
    // race, and are ignored.
    http.add_handler(
        COINBASE_HOST, "/products/BTC-USD/ticker",
        once_asked({{KRAKEN_HOST, "/0/public/Ticker"}, {PAPRIKA_HOST, "/v1/tickers/btc-bitcoin"}},
                   json_answer(200, coinbase_ticker("64250.12"))));
    http.add_handler(KRAKEN_HOST, "/0/public/Ticker", held(json_answer(200, kraken_ticker("64251.10000"))));
    http.add_handler(PAPRIKA_HOST, "/v1/tickers/btc-bitcoin",
                     held(json_answer(200, paprika_ticker("64249.5"))));

    const providers::ProviderResult first = service.fetch_quote("BTC-USD");
    EXPECT_EQ(first.metadata.provider_id, "coinbase_exchange");
    const auto& quote = std::get<models::QuoteSnapshot>(first.payload);
    EXPECT_EQ(quote.instrument.identifier.symbol, "BTC-USD");
    EXPECT_EQ(quote.instrument.asset_type, models::AssetType::crypto);
    EXPECT_EQ(quote.last, Decimal::from_text("64250.12"));
    expect_no_key(first);

    const json::Object race = diagnostic_of(first);
    EXPECT_EQ(race.at("cache").as_string(), "miss");
    EXPECT_EQ(race.at("winning_provider").as_string(), "coinbase_exchange");
    EXPECT_TRUE(race.at("fallback_reason").is_null());
    // Only the three keyless crypto quote adapters race; the keyed ones rank behind them.
    EXPECT_EQ(attempted(race), (std::set<std::string>{"coinbase_exchange", "kraken", "coinpaprika"}));
    EXPECT_EQ(http.request_count(TD_HOST), 0u);
    EXPECT_EQ(http.request_count(AV_HOST), 0u);
    release.set();

    expect_cache_hit("BTC-USD", "coinbase_exchange", quote, COINBASE_HOST);
}

TEST_F(FabricWiring, OverriddenHistoryIsRelabelledStoredAndReadBack) {
    http.add_json(YAHOO_HOST, "/v8/finance/chart/BRK-B", 200, yahoo_history());
    http.add_json(TD_HOST, "/time_series", 500, "{}");
    http.add_json(AV_HOST, "/query", 500, "{}");
    const providers::ProviderResult result = service.fetch_historical(
        models::InstrumentIdentifier{.symbol = "BRK.B"}, clock.now() - 96h, clock.now(),
        models::AdjustmentMode::raw, HistoryFetchOptions{.provider_symbols = {{"yahoo", "BRK-B"}}});
    EXPECT_EQ(result.metadata.provider_id, "yahoo");
    // The bridge asked Yahoo for its own spelling, and only for it.
    EXPECT_EQ(http.request_count(YAHOO_HOST, "/v8/finance/chart/BRK-B"), 1u);
    EXPECT_EQ(http.request_count(YAHOO_HOST), 1u);
    EXPECT_EQ(result.metadata.capabilities.at("provider_symbol").as_string(), "BRK-B");
    const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
    ASSERT_EQ(bars.size(), 2u);
    for (const models::OhlcvBar& bar : bars) {
        EXPECT_EQ(bar.instrument.symbol, "BRK.B");
    }
    EXPECT_EQ(bars[0].date, core::Date{std::chrono::year{2026} / 12 / 11});
    EXPECT_EQ(bars[1].date, core::Date{std::chrono::year{2026} / 12 / 14});
    EXPECT_EQ(bars[1].close, Decimal::from_text("447.1"));

    // Stored as the window stores them, they read back under the application's symbol, and
    // nothing is filed under the provider's.
    testing::ScratchFolder folder;
    historical_store::HistoricalStore history(folder.path() / "history.sqlite");
    history.upsert_bars(bars, result.metadata.provider_id);
    const std::vector<models::OhlcvBar> stored =
        history.get_bars(models::InstrumentIdentifier{.symbol = "BRK.B"}, "yahoo");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].date, bars[1].date);
    // The store keeps prices as doubles.
    EXPECT_EQ(stored[1].close, Decimal::from_double(447.1));
    EXPECT_EQ(stored[1].volume, 2980000);
    EXPECT_TRUE(history.get_bars(models::InstrumentIdentifier{.symbol = "BRK-B"}, "yahoo").empty());
}

TEST_F(FabricWiring, OverriddenQuoteIsRelabelled) {
    http.add_json(YAHOO_HOST, "/v8/finance/chart/BRK-B", 200, yahoo_quote("BRK-B", "447.1"));
    http.add_json(AV_HOST, "/query", 500, "{}");
    http.add_json(FINNHUB_HOST, "/api/v1/quote", 500, "{}");
    const providers::ProviderResult result =
        service.fetch_quote("BRK.B", QuoteFetchOptions{.provider_symbols = {{"yahoo", "BRK-B"}}});
    EXPECT_EQ(result.metadata.provider_id, "yahoo");
    EXPECT_EQ(http.request_count(YAHOO_HOST, "/v8/finance/chart/BRK-B"), 1u);
    EXPECT_EQ(result.metadata.capabilities.at("provider_symbol").as_string(), "BRK-B");
    const auto& quote = std::get<models::QuoteSnapshot>(result.payload);
    EXPECT_EQ(quote.instrument.identifier.symbol, "BRK.B");
    // The provider named the instrument after the symbol it was sent; so does the window, after its own.
    EXPECT_EQ(quote.instrument.name, "BRK.B");
    EXPECT_EQ(quote.last, Decimal::from_text("447.1"));
}

TEST_F(FabricWiring, CryptoHistoryFromKrakenOverItsPairOverride) {
    http.add_json(COINBASE_HOST, "/products/BTC-USD/candles", 500, "{}");
    http.add_json(TD_HOST, "/time_series", 500, "{}");
    http.add_json(
        KRAKEN_HOST, "/0/public/OHLC", 200,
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
         [](FabricMarketDataService& s) {
             s.fetch_historical(models::InstrumentIdentifier{.symbol = "BTC-USD"});
         },
         "Coinpaprika is unavailable or unsupported for this request. Choose another provider or switch to "
         "Smart Search."},
        {"finnhub",
         [](FabricMarketDataService& s) {
             s.fetch_historical(models::InstrumentIdentifier{.symbol = "AAPL"});
         },
         "Finnhub is unavailable or unsupported for this request. Choose another provider or switch to Smart "
         "Search."},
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
    for (const char* id : {"twelve_data", "alpha_vantage", "fred", "finnhub"}) {
        store.remove(id);
    }
    // Only keyed adapters serve currency pairs.
    EXPECT_EQ(message_of<NoEligibleProvider>(
                  [&] { service.fetch_historical(models::InstrumentIdentifier{.symbol = "EURUSD=X"}); }),
              "No authorized healthy provider can satisfy the request.");
    EXPECT_EQ(http.request_count(), 0u);

    // An equity quote is left to the keyless bridge alone.
    http.add_json(YAHOO_HOST, "/v8/finance/chart/AAPL", 500, "{}");
    EXPECT_EQ(message_of<NoEligibleProvider>([&] { service.fetch_quote("AAPL"); }),
              "All eligible providers failed validation: yahoo: ProviderUnavailable");
    ASSERT_EQ(http.request_count(), 1u);
    EXPECT_EQ(http.requests().front().host, YAHOO_HOST);
}

} // namespace
} // namespace kelvoro::market_data
