/*
 * Checks the registry that hands out market data providers by id, first on its own and then as
 * default_provider_registry builds it. The first tests register stub providers that differ only in
 * id and read the outcome back through list_available, find and get. The later ones build the
 * default registry on a fake HTTP client and an in-memory credential store, and cast what it
 * returns to concrete types to reach the credential loader and the time-outs. No provider is asked
 * for market data here.
 */
#include "app/market_data/contracts.h"
#include "app/providers/finnhub_provider.h"
#include "app/providers/provider_registry.h"
#include "app/providers/yahoo_provider.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvoro::providers {
namespace {

using fakes::FakeHttpClient;
using testsupport::InMemoryCredentialStore;

// A provider that only answers to its id.
class NamedProvider final : public MarketDataProvider {
public:
    explicit NamedProvider(std::string id) : _id(std::move(id)) {}
    std::string provider_id() const override { return _id; }
    std::string provider_name() const override { return _id; }
    ProviderCapability capabilities() const override { return {}; }
    models::Instrument resolve_instrument(const std::string& symbol) override { return {{symbol}, symbol}; }
    ProviderResult fetch_quote(const std::string&) override { return {}; }
    ProviderResult fetch_historical(const models::InstrumentIdentifier&, std::optional<core::UtcTime>,
                                    std::optional<core::UtcTime>, models::AdjustmentMode) override {
        return {};
    }
    std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier&) override { return {}; }
    models::ProviderMetadata capabilities_report() const override { return {}; }

private:
    std::string _id;
};

TEST(ProviderRegistryTest, AllowListRefusesOtherIds) {
    ProviderRegistry registry(std::vector<std::string>{"yahoo", "finnhub"});
    registry.register_provider(std::make_shared<NamedProvider>("yahoo"));
    try {
        registry.register_provider(std::make_shared<NamedProvider>("alpaca"));
        // Reached only when register_provider does not throw, so a missing refusal cannot pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Provider 'alpaca' is not available in this public build.");
    }
    // A refused registration leaves no trace: the earlier entry stays, and find answers null for
    // the refused id where get would throw.
    EXPECT_EQ(registry.list_available(), std::vector<std::string>{"yahoo"});
    EXPECT_EQ(registry.find("alpaca"), nullptr);
}

TEST(ProviderRegistryTest, EmptyOrAbsentAllowListAcceptsAnyId) {
    // An empty list means no restriction, not that nothing is allowed; it must behave like the
    // default constructor below.
    ProviderRegistry empty(std::vector<std::string>{});
    empty.register_provider(std::make_shared<NamedProvider>("alpaca"));
    ProviderRegistry absent;
    absent.register_provider(std::make_shared<NamedProvider>("anything"));
    EXPECT_EQ(empty.list_available(), std::vector<std::string>{"alpaca"});
    EXPECT_EQ(absent.list_available(), std::vector<std::string>{"anything"});
}

TEST(ProviderRegistryTest, RegisteringAgainReplacesInPlace) {
    ProviderRegistry registry;
    const auto first = std::make_shared<NamedProvider>("yahoo");
    const auto second = std::make_shared<NamedProvider>("yahoo");
    registry.register_provider(first);
    registry.register_provider(std::make_shared<NamedProvider>("finnhub"));
    registry.register_provider(second);
    // The inner parentheses keep the commas of the braced list from splitting the macro's
    // arguments. The order shows that the second "yahoo" took the first one's slot and did not
    // move behind "finnhub".
    EXPECT_EQ(registry.list_available(), (std::vector<std::string>{"yahoo", "finnhub"}));
    // Both stubs report the same id, so only comparing the shared pointers tells the replacement
    // from the original.
    EXPECT_EQ(registry.get("yahoo"), second);
}

TEST(ProviderRegistryTest, LookupErrorNamesTheId) {
    FakeHttpClient http;
    InMemoryCredentialStore store;
    const auto registry = default_provider_registry(http, 12.0, &store);
    try {
        registry->get("fabric");
        ADD_FAILURE();
    } catch (const market_data::ProviderNotRegistered& error) {
        EXPECT_STREQ(error.what(), "Provider 'fabric' is not registered.");
    }
    // Ids are matched with case, so "Yahoo" does not find "yahoo". The error can also be caught as
    // the standard out_of_range type.
    EXPECT_THROW(registry->get("Yahoo"), std::out_of_range);
}

TEST(ProviderRegistryTest, DefaultRegistryHoldsYahooThenFinnhub) {
    FakeHttpClient http;
    InMemoryCredentialStore store;
    const auto registry = default_provider_registry(http, 12.0, &store);
    EXPECT_EQ(registry->list_available(), (std::vector<std::string>{"yahoo", "finnhub"}));
    EXPECT_EQ(registry->get("yahoo")->provider_name(), "Yahoo Finance");
    EXPECT_EQ(registry->get("finnhub")->capabilities().delay, models::DataDelay::realtime);
    // The default registry carries an allow-list of its own, so it cannot be extended with other
    // ids after it is built.
    EXPECT_THROW(registry->register_provider(std::make_shared<NamedProvider>("alpaca")), std::invalid_argument);

    // The Finnhub provider's loader is the store's load.
    store.save(security::ProviderCredentials("finnhub", {{"api_key", "k"}}));
    const auto* keyed = dynamic_cast<const CredentialedSource*>(registry->get("finnhub").get());
    // Stops the test here, since the next line would dereference a null pointer if the provider
    // had no credential source.
    ASSERT_NE(keyed, nullptr);
    EXPECT_TRUE(keyed->credential_loader()("finnhub").has_value());
    // A count of one means that neither building the registry nor looking providers up reads the
    // store; the load happens when the loader is called.
    EXPECT_EQ(store.loads(), 1);
}

TEST(ProviderRegistryTest, DefaultRegistryTimeouts) {
    FakeHttpClient http;
    InMemoryCredentialStore store;
    struct Case {
        double setting;
        double general;
        double quote;
    };
    // The setting is used unchanged for general requests, while quotes are capped at 2.5 seconds:
    // 2.0 stays 2.0 for both, and 12.0 gives 12.0 and 2.5.
    for (const Case& c : std::vector<Case>{{2.0, 2.0, 2.0}, {12.0, 12.0, 2.5}}) {
        SCOPED_TRACE(c.setting);
        const auto registry = default_provider_registry(http, c.setting, &store);
        // A cast to a reference throws std::bad_cast on a wrong type, so no null check is needed
        // before the time-outs are read.
        const auto& yahoo = dynamic_cast<const YahooFinanceProvider&>(*registry->get("yahoo"));
        const auto& finnhub = dynamic_cast<const FinnhubProvider&>(*registry->get("finnhub"));
        EXPECT_DOUBLE_EQ(yahoo.timeout_seconds(), c.general);
        EXPECT_DOUBLE_EQ(yahoo.quote_timeout_seconds(), c.quote);
        EXPECT_DOUBLE_EQ(finnhub.timeout_seconds(), c.general);
        EXPECT_DOUBLE_EQ(finnhub.quote_timeout_seconds(), c.quote);
    }
}

} // namespace
} // namespace kelvoro::providers
