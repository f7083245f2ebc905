/*
 * Exercises the provider registry through fake adapters: registration, replacement, lookup,
 * removal, filtering and use from several threads. The tests make an adapter with a chosen id,
 * enabled flag, terms decision and offered classes, hand it to a registry of their own, and read
 * the result back through lookups or copied lists. Most list checks reduce adapters to their ids,
 * so a wrong order fails as well as a wrong set. No registry is shared between tests, so they can
 * run in any order.
 */
#include "app/market_data/registry.h"

#include "support/fake_adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace md = kelvoro::market_data;
using kelvoro::fakes::FakeAdapter;
using kelvoro::fakes::make_descriptor;

namespace {

// The defaults describe an adapter the registry accepts and finds eligible for equity quotes, so a
// test names just what it varies. The decision is written into the descriptor before the adapter
// is built from it.
std::shared_ptr<FakeAdapter> adapter(std::string id, bool enabled = true, std::string decision = "enabled",
                                     std::set<md::AssetClass> classes = {md::AssetClass::EQUITY},
                                     std::set<md::Capability> capabilities = {md::Capability::QUOTE}) {
    md::ProviderDescriptor d =
        make_descriptor(std::move(id), std::move(classes), std::move(capabilities), enabled);
    d.terms.decision = std::move(decision);
    return std::make_shared<FakeAdapter>(std::move(d));
}

// Keeps order and duplicates, which lets one comparison check membership and position together.
// The pointers are dereferenced unchecked, so the list must hold no null.
std::vector<std::string> ids(const std::vector<md::AdapterPtr>& adapters) {
    std::vector<std::string> out;
    for (const auto& a : adapters) {
        out.push_back(a->descriptor().provider_id);
    }
    return out;
}

TEST(FabricRegistry, TermsDecisionCheckAppliesOnlyToEnabledAdapters) {
    struct Case {
        bool enabled;
        const char* decision;
        bool accepted;
    };
    // The decision is compared exactly: "Enabled" with a capital and the empty text are refused
    // for an enabled adapter, while a disabled one passes even with "whatever".
    const Case cases[] = {
        {true, "enabled", true},   {true, "byo_enabled", true}, {true, "disabled", false},
        {true, "Enabled", false},  {true, "", false},           {false, "disabled", true},
        {false, "whatever", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enabled ? "enabled " : "disabled ") + c.decision);
        // A new registry for each case, otherwise an adapter accepted earlier would break the size
        // check after a refusal.
        md::FabricRegistry registry;
        if (c.accepted) {
            EXPECT_NO_THROW(registry.register_adapter(adapter("stooq", c.enabled, c.decision)));
            EXPECT_TRUE(registry.contains("stooq"));
            continue;
        }
        // Caught by hand because the message is compared too. The failure inside is not fatal, so
        // the remaining cases still run.
        try {
            registry.register_adapter(adapter("stooq", c.enabled, c.decision));
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Provider 'stooq' lacks an enabled terms decision.");
        }
        // A refusal must come before anything is stored.
        EXPECT_EQ(registry.size(), 0u);
    }
}

TEST(FabricRegistry, NullAdapterIsRefused) {
    md::FabricRegistry registry;
    EXPECT_THROW(registry.register_adapter(nullptr), std::invalid_argument);
}

TEST(FabricRegistry, ReplacingAnIdKeepsItsPosition) {
    md::FabricRegistry registry;
    registry.register_adapter(adapter("coinbase_exchange"));
    auto first_kraken = adapter("kraken");
    registry.register_adapter(first_kraken);
    registry.register_adapter(adapter("coinpaprika"));
    auto second_kraken = adapter("kraken");
    registry.register_adapter(second_kraken);

    EXPECT_EQ(ids(registry.snapshot()),
              (std::vector<std::string>{"coinbase_exchange", "kraken", "coinpaprika"}));
    // Pointers are compared because both adapters carry the same id; the list of ids alone could
    // not tell a replacement from an ignored second registration.
    EXPECT_EQ(registry.get("kraken"), second_kraken);
    EXPECT_NE(registry.get("kraken"), first_kraken);
}

TEST(FabricRegistry, UnknownIdLookupFailsAndUnregisterIgnoresIt) {
    md::FabricRegistry registry;
    registry.register_adapter(adapter("yahoo"));
    try {
        (void)registry.get("alpaca");
        ADD_FAILURE() << "found";
    } catch (const md::ProviderNotRegistered& e) {
        EXPECT_STREQ(e.what(), "Provider 'alpaca' is not registered.");
    }
    // The same error must also be catchable as std::out_of_range, for callers that do not know the
    // registry's own type.
    EXPECT_THROW((void)registry.get("alpaca"), std::out_of_range);
    EXPECT_EQ(registry.find("alpaca"), nullptr);
    // Removing an id that was not registered changes nothing and does not throw.
    registry.unregister("alpaca");
    EXPECT_EQ(ids(registry.snapshot()), std::vector<std::string>{"yahoo"});
    registry.unregister("yahoo");
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_THROW((void)registry.get("yahoo"), md::ProviderNotRegistered);
}

TEST(FabricRegistry, EligibleKeepsEnabledAdaptersServingBothInRegistrationOrder) {
    using AC = md::AssetClass;
    using C = md::Capability;
    md::FabricRegistry registry;
    registry.register_adapter(
        adapter("yahoo", true, "enabled", {AC::EQUITY, AC::ETF}, {C::QUOTE, C::HISTORICAL}));
    registry.register_adapter(adapter("finnhub", true, "byo_enabled", {AC::EQUITY}, {C::QUOTE, C::NEWS}));
    registry.register_adapter(adapter("kraken", true, "enabled", {AC::CRYPTO_SPOT}, {C::QUOTE}));
    registry.register_adapter(
        adapter("candidate_a", false, "disabled", {AC::UNKNOWN, AC::EQUITY}, {C::QUOTE}));
    registry.register_adapter(adapter("twelve_data", true, "byo_enabled", {AC::EQUITY, AC::FX}, {C::QUOTE}));

    // Kraken drops out for its asset class and candidate_a for being disabled, although it lists
    // equity quotes.
    EXPECT_EQ(ids(registry.eligible(AC::EQUITY, C::QUOTE)),
              (std::vector<std::string>{"yahoo", "finnhub", "twelve_data"}));
    EXPECT_EQ(ids(registry.eligible(AC::EQUITY, C::NEWS)), std::vector<std::string>{"finnhub"});
    EXPECT_EQ(ids(registry.eligible(AC::ETF, C::HISTORICAL)), std::vector<std::string>{"yahoo"});
    // Only the disabled candidate lists "unknown".
    EXPECT_TRUE(registry.eligible(AC::UNKNOWN, C::QUOTE).empty());
    // FX comes from twelve_data and news from finnhub; one adapter must offer both, so the result
    // is empty.
    EXPECT_TRUE(registry.eligible(AC::FX, C::NEWS).empty());
    // The snapshot holds disabled adapters as well.
    EXPECT_EQ(ids(registry.snapshot()),
              (std::vector<std::string>{"yahoo", "finnhub", "kraken", "candidate_a", "twelve_data"}));
}

TEST(FabricRegistry, ReturnedListsAreCopies) {
    md::FabricRegistry registry;
    registry.register_adapter(adapter("yahoo"));
    const std::vector<md::AdapterPtr> before = registry.snapshot();
    const std::vector<md::AdapterPtr> eligible_before =
        registry.eligible(md::AssetClass::EQUITY, md::Capability::QUOTE);
    // The changes follow the two reads, so a list that was a live view would now show finnhub.
    registry.unregister("yahoo");
    registry.register_adapter(adapter("finnhub"));
    EXPECT_EQ(ids(before), std::vector<std::string>{"yahoo"});
    EXPECT_EQ(ids(eligible_before), std::vector<std::string>{"yahoo"});
    // The unregistered adapter stays alive for whoever still holds it.
    EXPECT_EQ(before.front()->descriptor().provider_id, "yahoo");
}

TEST(FabricRegistry, ConcurrentReadersWhileReplacing) {
    md::FabricRegistry registry;
    registry.register_adapter(adapter("yahoo"));
    registry.register_adapter(adapter("finnhub"));
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&registry] {
            for (int i = 0; i < 500; ++i) {
                // Two adapters must be seen at every moment. A replacement done as a removal
                // followed by an insertion, visible in between, would give 1 here.
                EXPECT_EQ(registry.eligible(md::AssetClass::EQUITY, md::Capability::QUOTE).size(), 2u);
                EXPECT_EQ(registry.get("yahoo")->descriptor().provider_id, "yahoo");
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        registry.register_adapter(adapter("yahoo"));
    }
    // The readers hold a reference to the registry, so they must end before it is destroyed.
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(ids(registry.snapshot()), (std::vector<std::string>{"yahoo", "finnhub"}));
}

} // namespace
