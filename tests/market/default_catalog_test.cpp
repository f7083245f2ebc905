/*
 * Pins down which market-data adapters end up in a registry, in what order, and which of them the
 * registry offers for a pair of asset class and capability. One fixture calls the native and
 * candidate registration functions on its own registry; the other builds the whole catalog through
 * default_fabric_registry, with the bridged legacy providers in front. Both take a flag that
 * decides whether a credential store is passed, because the adapters that need a key are
 * registered only when there is one. Expected lists are compared by provider id and position, so a
 * changed registration order fails here just as a missing adapter does.
 */
#include "app/market_data/contracts.h"
#include "app/market_data/default_catalog.h"
#include "app/market_data/provider_bridge.h"
#include "app/providers/provider_registry.h"
#include "app/market_data/providers/disabled_candidates.h"
#include "app/market_data/registry.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvoro::market_data {
namespace {

using fakes::FakeHttpClient;
using fakes::FakeUtcClock;
using testsupport::InMemoryCredentialStore;

// Reduces adapters to their provider ids in the order given, keeping duplicates, so one comparison
// covers membership, order and double registration.
std::vector<std::string> ids(const std::vector<AdapterPtr>& adapters) {
    std::vector<std::string> out;
    for (const AdapterPtr& adapter : adapters) {
        out.push_back(adapter->descriptor().provider_id);
    }
    return out;
}

class DefaultCatalog : public ::testing::Test {
protected:
    // The native part and the candidates, as the catalog registers them after the two bridges.
    void build(bool with_store) {
        // The null store pointer is what leaves out twelve_data, alpha_vantage and fred. The
        // endpoints are handed over in this call, so a test that wants other addresses has to
        // change them before build().
        register_native_adapters(registry, http, with_store ? &store : nullptr, endpoints, clock);
        register_disabled_candidates(registry);
    }

    // Members are destroyed in reverse order, so the registry at the end goes first, while the
    // clock, HTTP client and store given to its adapters still exist. Keep it last.
    FakeUtcClock clock;
    FakeHttpClient http;
    InMemoryCredentialStore store;
    NativeAdapterEndpoints endpoints;
    FabricRegistry registry;
};

TEST_F(DefaultCatalog, RegistrationOrderWithAndWithoutAStore) {
    build(true);
    EXPECT_EQ(ids(registry.snapshot()),
              (std::vector<std::string>{"coinbase_exchange", "kraken", "coinpaprika", "twelve_data",
                                        "alpha_vantage", "fred", "google_finance_candidate",
                                        "msn_money_candidate", "binance_us_candidate"}));
    // A second registry is needed because build(true) has already filled the fixture's own one.
    // Nine ids shrink to six: the three that need a key drop out and the rest keep their relative
    // order.
    FabricRegistry keyless;
    register_native_adapters(keyless, http, nullptr, endpoints, clock);
    register_disabled_candidates(keyless);
    EXPECT_EQ(
        ids(keyless.snapshot()),
        (std::vector<std::string>{"coinbase_exchange", "kraken", "coinpaprika", "google_finance_candidate",
                                  "msn_money_candidate", "binance_us_candidate"}));
}

TEST_F(DefaultCatalog, NativeAdaptersAreEnabledWithTheirOwnDefaultTransport) {
    build(true);
    for (const AdapterPtr& adapter : registry.snapshot()) {
        const ProviderDescriptor& d = adapter->descriptor();
        SCOPED_TRACE(d.provider_id);
        // The id suffix is the test's one sign of a candidate, so a new disabled adapter has to
        // carry it or the enabled check below fails.
        const bool candidate = d.provider_id.ends_with("_candidate");
        EXPECT_EQ(d.enabled, !candidate);
        // The decision text follows from two flags: a candidate is "disabled", an adapter that
        // needs credentials is "byo_enabled", and the remaining ones are "enabled".
        EXPECT_EQ(d.terms.decision,
                  candidate ? "disabled" : (d.requires_credentials ? "byo_enabled" : "enabled"));
        // The limits sit on the concrete classes, so the casts pick the branch; a cast to the
        // wrong class gives null and falls through. An adapter of a new kind ends in the last
        // branch and fails there, which forces a decision about how to check it.
        if (const auto* crypto = dynamic_cast<const PublicCryptoAdapter*>(adapter.get())) {
            EXPECT_EQ(crypto->transport().timeout_seconds(), DEFAULT_TRANSPORT_TIMEOUT_SECONDS);
            EXPECT_EQ(crypto->transport().max_response_bytes(), DEFAULT_MAX_RESPONSE_BYTES);
        } else if (const auto* byo = dynamic_cast<const ByoFreeTierAdapter*>(adapter.get())) {
            EXPECT_EQ(byo->transport().timeout_seconds(), DEFAULT_TRANSPORT_TIMEOUT_SECONDS);
            EXPECT_TRUE(d.requires_credentials);
        } else {
            EXPECT_NE(dynamic_cast<const DisabledCandidateAdapter*>(adapter.get()), nullptr);
        }
    }
    // The result of get() is dereferenced, so this relies on build(true): without a store
    // twelve_data is not registered.
    EXPECT_NE(as_instrument_search(*registry.get("twelve_data")), nullptr);
}

// What the native part of the catalog can route; the bridged providers come in front of these.
TEST_F(DefaultCatalog, RoutingMatrix) {
    // The store is passed so that the adapters needing a key show up in the lists below.
    build(true);
    const struct {
        AssetClass asset_class;
        Capability capability;
        // Order counts: eligible() is expected to keep registration order, so a crypto quote lists
        // coinbase_exchange before kraken and alpha_vantage last. An empty list means that no
        // adapter qualifies, which must also hold for UNKNOWN, the class the disabled candidates
        // declare.
        std::vector<std::string> expected;
    } cases[] = {
        {AssetClass::CRYPTO_SPOT,
         Capability::QUOTE,
         {"coinbase_exchange", "kraken", "coinpaprika", "twelve_data", "alpha_vantage"}},
        {AssetClass::CRYPTO_SPOT,
         Capability::HISTORICAL,
         {"coinbase_exchange", "kraken", "twelve_data", "alpha_vantage"}},
        {AssetClass::CRYPTO_SPOT, Capability::CANDLES, {"coinbase_exchange", "kraken", "twelve_data"}},
        {AssetClass::CRYPTO_SPOT, Capability::UNIVERSE, {"coinbase_exchange", "kraken", "coinpaprika"}},
        {AssetClass::EQUITY, Capability::QUOTE, {"twelve_data", "alpha_vantage"}},
        {AssetClass::ETF, Capability::HISTORICAL, {"twelve_data", "alpha_vantage"}},
        {AssetClass::FX, Capability::QUOTE, {"twelve_data", "alpha_vantage"}},
        {AssetClass::FX, Capability::HISTORICAL, {"twelve_data", "alpha_vantage"}},
        {AssetClass::COMMODITY_SPOT, Capability::QUOTE, {"twelve_data"}},
        {AssetClass::COMMODITY_SPOT, Capability::HISTORICAL, {"twelve_data"}},
        {AssetClass::MACRO, Capability::MACRO_SERIES, {"fred"}},
        {AssetClass::ADR, Capability::QUOTE, {}},
        {AssetClass::MUTUAL_FUND, Capability::QUOTE, {}},
        {AssetClass::CRYPTO_PERPETUAL, Capability::QUOTE, {}},
        {AssetClass::CRYPTO_FUTURE, Capability::HISTORICAL, {}},
        {AssetClass::UNKNOWN, Capability::QUOTE, {}},
        {AssetClass::EQUITY, Capability::NEWS, {}},
    };
    for (const auto& c : cases) {
        // All rows share one assertion, so the trace is what tells which pair of class and
        // capability failed.
        SCOPED_TRACE(std::string(to_text(c.asset_class)) + " " + std::string(to_text(c.capability)));
        EXPECT_EQ(ids(registry.eligible(c.asset_class, c.capability)), c.expected);
    }
}

// The configured addresses reach the adapters.
TEST_F(DefaultCatalog, EndpointsAreConfiguration) {
    // These assignments must come before build(), which passes the endpoints on to the adapters.
    endpoints.crypto.coinbase_base_url = "https://cb.example.test";
    // A base address may carry a path. The ticker answer below is queued under "/0/public/Ticker",
    // so the adapter has to append to this path and not replace it; the "/v1" of coinpaprika works
    // the same way.
    endpoints.crypto.kraken_base_url = "https://kr.example.test/0/public";
    endpoints.crypto.coinpaprika_base_url = "https://cp.example.test/v1";
    endpoints.byo.twelve_data_base_url = "https://td.example.test";
    build(true);
    // The key is saved after the adapters were registered, yet twelve_data has to answer below. An
    // adapter that read its key once at registration would fail this test.
    store.save(security::ProviderCredentials("twelve_data", {{"api_key", "SECRETKEYabc123XYZ"}}));
    // Each host answers with a different price, 1 to 4, so a result shows which address was really
    // asked. Coinpaprika sends a JSON number and the other three send text.
    http.add_json("cb.example.test", "/products/BTC-USD/ticker", 200, R"({"price": "1"})");
    http.add_json("kr.example.test", "/0/public/Ticker", 200,
                  R"({"error": [], "result": {"X": {"c": ["2"]}}})");
    http.add_json("cp.example.test", "/v1/tickers/btc-bitcoin", 200, R"({"quotes": {"USD": {"price": 3}}})");
    http.add_json("td.example.test", "/quote", 200, R"({"close": "4", "currency": "USD"})");
    FabricRequest request;
    request.canonical_instrument_id = "crypto_spot:BTC-USD";
    request.canonical_symbol = "BTC-USD";
    request.asset_class = AssetClass::CRYPTO_SPOT;
    // Same order as the eligible adapters: coinbase_exchange, kraken, coinpaprika, twelve_data.
    // The values are strings, so the number 3 from coinpaprika must also come out as the text "3".
    const std::vector<std::string> prices{"1", "2", "3", "4"};
    const std::vector<AdapterPtr> racers = registry.eligible(AssetClass::CRYPTO_SPOT, Capability::QUOTE);
    // The loop is bounded by the four prices, not by the racers. The fifth racer, alpha_vantage,
    // has no answer queued here and is left out.
    for (std::size_t i = 0; i < prices.size(); ++i) {
        SCOPED_TRACE(racers[i]->descriptor().provider_id);
        const FabricResult result = racers[i]->request(request);
        EXPECT_EQ(payload_mapping(result)->at("price"), json::Value(prices[i]));
    }
    // A request that went to a default address would match no queued answer and would be listed
    // here.
    EXPECT_TRUE(http.unmatched_requests().empty());

    // The fixture's endpoints were changed above, so a fresh object is needed to see the defaults.
    const NativeAdapterEndpoints defaults;
    EXPECT_EQ(defaults.crypto, PublicCryptoEndpoints{});
    EXPECT_EQ(defaults.byo, ByoServiceEndpoints{});
}

// ---------------------------------------------------------------------------------------------
// The whole catalog, bridges included.

class FullCatalog : public ::testing::Test {
protected:
    // Each call returns a new registry, so one test can compare both variants. The legacy registry
    // is read at the time of the call, which lets a test swap it beforehand, and the empty braces
    // select the default endpoints.
    std::unique_ptr<FabricRegistry> build(bool with_store) {
        return default_fabric_registry(http, with_store ? &store : nullptr, legacy, {}, clock);
    }

    FakeUtcClock clock;
    FakeHttpClient http;
    InMemoryCredentialStore store;
    // Initialised from http and store, and members are initialised in declaration order, so it has
    // to stay below both.
    std::shared_ptr<providers::ProviderRegistry> legacy = providers::default_provider_registry(http, 12.0, &store);
};

TEST_F(FullCatalog, ElevenAdaptersWithAStoreEightWithout) {
    // The temporary registry lives until the end of the full expression, and ids() returns copies
    // of the strings, so nothing refers to it afterwards.
    EXPECT_EQ(ids(build(true)->snapshot()),
              (std::vector<std::string>{"yahoo", "finnhub", "coinbase_exchange", "kraken", "coinpaprika", "twelve_data",
                                        "alpha_vantage", "fred", "google_finance_candidate", "msn_money_candidate",
                                        "binance_us_candidate"}));
    // Finnhub stays in the list without a store: the flag affects the adapters that take the store
    // directly, while the bridges follow what the legacy registry holds, and that registry is the
    // same in both builds.
    EXPECT_EQ(ids(build(false)->snapshot()),
              (std::vector<std::string>{"yahoo", "finnhub", "coinbase_exchange", "kraken", "coinpaprika",
                                        "google_finance_candidate", "msn_money_candidate", "binance_us_candidate"}));
}

TEST_F(FullCatalog, BridgesWrapTheLegacyRegistrysProviders) {
    // Held in a local variable because the raw pointers taken below are valid only as long as the
    // registry keeps the adapters.
    const std::unique_ptr<FabricRegistry> registry = build(true);
    const auto* yahoo = dynamic_cast<const LegacyProviderFabricAdapter*>(registry->get("yahoo").get());
    const auto* finnhub = dynamic_cast<const LegacyProviderFabricAdapter*>(registry->get("finnhub").get());
    // ASSERT rather than EXPECT, since both pointers are dereferenced right after.
    ASSERT_NE(yahoo, nullptr);
    ASSERT_NE(finnhub, nullptr);
    // The bridge has to expose the provider that the legacy registry returns for the id, not one
    // it built for itself.
    EXPECT_EQ(yahoo->provider(), legacy->get("yahoo"));
    EXPECT_EQ(finnhub->provider(), legacy->get("finnhub"));
    EXPECT_EQ(yahoo->descriptor(), yahoo_descriptor());
    EXPECT_EQ(finnhub->descriptor(), finnhub_descriptor());
    for (const AdapterPtr& adapter : registry->snapshot()) {
        const ProviderDescriptor& d = adapter->descriptor();
        EXPECT_EQ(d.enabled, !d.provider_id.ends_with("_candidate")) << d.provider_id;
    }
}

TEST_F(FullCatalog, ALegacyRegistryWithoutAnIdGetsNoBridgeForIt) {
    // Replaced before build(), so the new catalog sees a legacy registry with Yahoo alone. The
    // missing finnhub entry is skipped without an error, and the adapters after it move up one
    // place.
    legacy = std::make_shared<providers::ProviderRegistry>();
    legacy->register_provider(std::make_shared<providers::YahooFinanceProvider>(http));
    EXPECT_EQ(ids(build(false)->snapshot()),
              (std::vector<std::string>{"yahoo", "coinbase_exchange", "kraken", "coinpaprika",
                                        "google_finance_candidate", "msn_money_candidate", "binance_us_candidate"}));
}

TEST_F(FullCatalog, RoutingMatrix) {
    const std::unique_ptr<FabricRegistry> registry = build(true);
    using S = std::vector<std::string>;
    // Bridged providers are registered first and therefore lead. Finnhub takes part in equity
    // quotes but not in equity history, hence two lists.
    const S equity_quote{"yahoo", "finnhub", "twelve_data", "alpha_vantage"};
    const S equity_history{"yahoo", "twelve_data", "alpha_vantage"};
    const struct {
        AssetClass asset_class;
        Capability capability;
        // The crypto, FX and commodity rows equal those of the native matrix above, because the
        // bridges add nothing there. The ADR rows show the opposite case, where the bridges are
        // the sole source.
        S expected;
    } cases[] = {
        {AssetClass::EQUITY, Capability::QUOTE, equity_quote},
        {AssetClass::ETF, Capability::QUOTE, equity_quote},
        {AssetClass::ADR, Capability::QUOTE, {"yahoo", "finnhub"}},
        {AssetClass::EQUITY, Capability::HISTORICAL, equity_history},
        {AssetClass::ETF, Capability::HISTORICAL, equity_history},
        {AssetClass::ADR, Capability::HISTORICAL, {"yahoo"}},
        {AssetClass::CLOSED_END_FUND, Capability::QUOTE, {"yahoo"}},
        {AssetClass::ETN, Capability::HISTORICAL, {"yahoo"}},
        {AssetClass::PREFERRED, Capability::QUOTE, {"yahoo"}},
        {AssetClass::WARRANT, Capability::HISTORICAL, {"yahoo"}},
        {AssetClass::RIGHT, Capability::QUOTE, {"yahoo"}},
        {AssetClass::UNIT, Capability::HISTORICAL, {"yahoo"}},
        {AssetClass::INDEX, Capability::QUOTE, {"yahoo"}},
        {AssetClass::OTC, Capability::HISTORICAL, {"yahoo"}},
        {AssetClass::CRYPTO_SPOT, Capability::QUOTE, {"coinbase_exchange", "kraken", "coinpaprika", "twelve_data", "alpha_vantage"}},
        {AssetClass::CRYPTO_SPOT, Capability::HISTORICAL, {"coinbase_exchange", "kraken", "twelve_data", "alpha_vantage"}},
        {AssetClass::FX, Capability::QUOTE, {"twelve_data", "alpha_vantage"}},
        {AssetClass::FX, Capability::HISTORICAL, {"twelve_data", "alpha_vantage"}},
        {AssetClass::COMMODITY_SPOT, Capability::QUOTE, {"twelve_data"}},
        {AssetClass::COMMODITY_SPOT, Capability::HISTORICAL, {"twelve_data"}},
        {AssetClass::EQUITY, Capability::NEWS, {"finnhub"}},
        {AssetClass::MACRO, Capability::MACRO_SERIES, {"fred"}},
        {AssetClass::MUTUAL_FUND, Capability::QUOTE, {}},
        {AssetClass::FUTURE, Capability::HISTORICAL, {}},
        {AssetClass::OPTION, Capability::QUOTE, {}},
        {AssetClass::CRYPTO_PERPETUAL, Capability::QUOTE, {}},
        {AssetClass::CRYPTO_FUTURE, Capability::HISTORICAL, {}},
        {AssetClass::UNKNOWN, Capability::QUOTE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_text(c.asset_class)) + " " + std::string(to_text(c.capability)));
        EXPECT_EQ(ids(registry->eligible(c.asset_class, c.capability)), c.expected);
    }
}

} // namespace
} // namespace kelvoro::market_data
