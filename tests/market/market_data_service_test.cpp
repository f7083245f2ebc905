/*
 * Tests how the market-data service turns a symbol into a routed request, and how it turns the
 * winning provider's answer into a quote, history bars or news. ServiceTest sends calls through a
 * real router to three fake adapters and then reads back the requests they recorded.
 * ConversionTest derives from it but hands made-up results straight to convert, so the payload
 * rules are tested without a race. NativeDailySeries puts the native adapters on a scripted HTTP
 * client behind a failing fake. One fake clock per fixture feeds adapters, router and service, and
 * the router's cache lasts across the calls of one test, so a test that repeats a request must
 * clear the cache or count on it.
 */
#include "app/market_data/market_data_service.h"

#include "app/core/executor.h"
#include "app/core/json.h"
#include "app/market_data/contracts.h"
#include "app/market_data/execution_gate.h"
#include "app/market_data/registry.h"
#include "app/market_data/router.h"
#include "app/models/errors.h"
#include "app/market_data/default_catalog.h"
#include "app/security/credentials.h"
#include "support/fake_adapter.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using core::Decimal;
using fakes::FakeAdapter;
using fakes::FakeStep;
using fakes::make_descriptor;
using providers::ProviderUnavailable;

// Midnight UTC of that day in seconds: 19723 days after the Unix epoch times 86400. It stands for
// a row time given as a plain number.
constexpr std::int64_t UNIX_2024_01_01 = 1704067200;

// The parse result is dereferenced unchecked, so the argument must be a well-formed literal; the
// same holds for date below.
core::UtcTime at(std::string_view iso) {
    return *core::parse_iso_utc(iso);
}

core::Date date(std::string_view iso) {
    return *core::parse_iso_date(iso);
}

// Runs the call and returns the text of the exception of type E, so one comparison checks both
// type and message. Another exception type comes back with a prefix and a call that does not throw
// gives a marker text, so either one fails the comparison and shows what happened. An exception
// derived from E counts as E.
template <class E> std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        // Reached only when the exception is not an E, because handlers are tried in the order
        // they are written.
        return std::string("<other exception> ") + e.what();
    }
    return "<no exception>";
}

// The display name is made different from the id ("Display yahoo" against "yahoo"), so a test can
// tell which of the two reached the metadata. The cache time of 60 seconds lets a repeated request
// be answered from the router's cache.
std::shared_ptr<FakeAdapter> adapter(const std::string& id, std::set<AssetClass> classes,
                                     std::set<Capability> capabilities, const core::UtcClock& clock,
                                     DelayClass delay = DelayClass::DELAYED) {
    ProviderDescriptor descriptor = make_descriptor(id, std::move(classes), std::move(capabilities));
    descriptor.display_name = "Display " + id;
    descriptor.delay_class = delay;
    auto fake = std::make_shared<FakeAdapter>(std::move(descriptor), clock);
    fake->set_cache_ttl_seconds(60);
    return fake;
}

// A router over fake adapters, all on one fake clock (a Monday during the New York session).
class ServiceTest : public ::testing::Test {
protected:
    // Equity quotes have two eligible adapters, "yahoo" and "finnhub", while equity history has
    // only "yahoo" and news only "finnhub". Crypto requests can go only to "kraken". The call
    // counts expected in the tests follow from this split.
    ServiceTest() {
        equities = adapter("yahoo", {AssetClass::EQUITY, AssetClass::INDEX, AssetClass::FX},
                           {Capability::QUOTE, Capability::HISTORICAL}, clock);
        news = adapter("finnhub", {AssetClass::EQUITY}, {Capability::QUOTE, Capability::NEWS}, clock,
                       DelayClass::REALTIME);
        crypto = adapter("kraken", {AssetClass::CRYPTO_SPOT}, {Capability::QUOTE, Capability::HISTORICAL}, clock);
        registry.register_adapter(equities);
        registry.register_adapter(news);
        registry.register_adapter(crypto);
        // Only the equity adapter answers quotes unless a test says otherwise, so the winner is known.
        news->set_default_step(FakeStep::fail(FabricProviderError("quote refused")));
    }

    // Builds an answer to the given request in the name of the given adapter, stamped with the
    // fake clock's present time. Tests then overwrite single fields, such as the provider time, to
    // make the case they need.
    FabricResult echo(const FabricRequest& request, const FakeAdapter& from, FabricPayload payload) const {
        FabricResult r = fakes::echo_result(request, from.descriptor(), clock.now(), std::move(payload), 60);
        return r;
    }

    // Members are initialised in the order they are declared, so the clock and the registry must
    // stay above the router and the service, which are built from them.
    fakes::FakeUtcClock clock{};
    FabricRegistry registry;
    std::shared_ptr<FakeAdapter> equities;
    std::shared_ptr<FakeAdapter> news;
    std::shared_ptr<FakeAdapter> crypto;
    MarketDataRouter router{registry, RouterOptions{.utc_clock = &clock}};
    FabricMarketDataService service{router, "smart", clock};
};

// ---------------------------------------------------------------------------------------------
// Inference and instruments

TEST(MarketDataServiceInference, ClassOfBareSymbols) {
    // The rows pin the order of the rules as well as the classes. The "=X" ending makes XAUUSD=X a
    // currency pair although XAU/USD is a commodity, but the ending alone is not enough, since
    // AAPL=X stays an equity. A crypto leg outranks a metal leg (XAU-BTC), three parts are no pair
    // (ABC-DEF-USD), and a dash before a share class (BRK-B) does not make a pair either. Case
    // does not matter, and empty text gives an equity.
    const struct {
        const char* symbol;
        AssetClass expected;
    } cases[] = {
        {"^GSPC", AssetClass::INDEX},
        {"EURUSD=X", AssetClass::FX},
        {"EUR/USD", AssetClass::FX},
        {"XAU/USD", AssetClass::COMMODITY_SPOT},
        {"XAUUSD=X", AssetClass::FX},
        {"BTC-USD", AssetClass::CRYPTO_SPOT},
        {"USD-BTC", AssetClass::CRYPTO_SPOT},
        {"ETH/EUR", AssetClass::CRYPTO_SPOT},
        {"btc-usd", AssetClass::CRYPTO_SPOT},
        {"BRK-B", AssetClass::EQUITY},
        {"BRK.B", AssetClass::EQUITY},
        {" aapl ", AssetClass::EQUITY},
        {"XAG-EUR", AssetClass::COMMODITY_SPOT},
        {"XAU-BTC", AssetClass::CRYPTO_SPOT},
        {"ABC-DEF-USD", AssetClass::EQUITY},
        {"AAPL=X", AssetClass::EQUITY},
        {"", AssetClass::EQUITY},
    };
    for (const auto& c : cases) {
        // Puts the row's symbol into a failure message. EXPECT rather than ASSERT lets the
        // remaining rows run after a failure.
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(infer_asset_class(c.symbol), c.expected);
        // The free function and the static member must give the same class, since callers may use
        // either.
        EXPECT_EQ(FabricMarketDataService::infer_asset_class(c.symbol), c.expected);
    }
}

TEST(MarketDataServiceInference, AssetTypesAndDelays) {
    using models::AssetType;
    // Several classes share one type: ADR and OTC shares count as stock. Classes without a
    // matching type, such as ETN or WARRANT, must give unknown rather than the nearest neighbour.
    const struct {
        AssetClass asset_class;
        AssetType expected;
    } cases[] = {
        {AssetClass::EQUITY, AssetType::stock},
        {AssetClass::ADR, AssetType::stock},
        {AssetClass::OTC, AssetType::stock},
        {AssetClass::PREFERRED, AssetType::preferred},
        {AssetClass::ETF, AssetType::etf},
        {AssetClass::CLOSED_END_FUND, AssetType::closed_end_fund},
        {AssetClass::INDEX, AssetType::index},
        {AssetClass::COMMODITY_SPOT, AssetType::commodity_spot},
        {AssetClass::FUTURE, AssetType::future},
        {AssetClass::FX, AssetType::forex},
        {AssetClass::CRYPTO_SPOT, AssetType::crypto},
        {AssetClass::ETN, AssetType::unknown},
        {AssetClass::WARRANT, AssetType::unknown},
        {AssetClass::CRYPTO_PERPETUAL, AssetType::unknown},
        {AssetClass::MACRO, AssetType::unknown},
        {AssetClass::UNKNOWN, AssetType::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_text(c.asset_class)));
        EXPECT_EQ(asset_type_of(c.asset_class), c.expected);
    }
    EXPECT_EQ(data_delay_of(DelayClass::REALTIME), models::DataDelay::realtime);
    EXPECT_EQ(data_delay_of(DelayClass::DELAYED), models::DataDelay::delayed);
    EXPECT_EQ(data_delay_of(DelayClass::END_OF_DAY), models::DataDelay::end_of_day);
    // Reference data shares the end-of-day label, so four delay classes map onto three labels
    // here.
    EXPECT_EQ(data_delay_of(DelayClass::REFERENCE), models::DataDelay::end_of_day);
}

// Resolving builds the instrument from the text alone: the symbol is trimmed and upper-cased, the
// name repeats the symbol, the currency is USD and the provider is the service's own id. A given
// class replaces the inferred one, as SPY shows, which becomes an ETF.
TEST_F(ServiceTest, ResolvesInstrumentsWithoutTheRouter) {
    const models::Instrument aapl = service.resolve_instrument(" aapl ");
    EXPECT_EQ(aapl.identifier, (models::InstrumentIdentifier{.symbol = "AAPL"}));
    EXPECT_EQ(aapl.name, "AAPL");
    EXPECT_EQ(aapl.asset_type, models::AssetType::stock);
    EXPECT_EQ(aapl.currency, "USD");
    EXPECT_EQ(aapl.provider, "fabric");

    const models::Instrument btc = service.resolve_instrument("btc-usd", std::nullopt, "COINBASE");
    EXPECT_EQ(btc.identifier, (models::InstrumentIdentifier{.symbol = "BTC-USD", .exchange = "COINBASE"}));
    EXPECT_EQ(btc.asset_type, models::AssetType::crypto);
    EXPECT_EQ(service.resolve_instrument("SPY", AssetClass::ETF).asset_type, models::AssetType::etf);

    // Tabs and newlines count as blank too. All four entry points must refuse blank text with the
    // same message, so the check has to come after trimming.
    for (const char* empty : {"", "   ", "\t\n"}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(message_of<models::ValidationError>([&] { service.resolve_instrument(empty); }),
                  "Symbol is required.");
        EXPECT_EQ(message_of<models::ValidationError>([&] { service.fetch_quote(empty); }), "Symbol is required.");
        EXPECT_EQ(message_of<models::ValidationError>([&] { service.fetch_news(empty); }), "Symbol is required.");
        EXPECT_EQ(message_of<models::ValidationError>(
                      [&] { service.fetch_historical(models::InstrumentIdentifier{.symbol = empty}); }),
                  "Symbol is required.");
    }
    // No adapter call means the symbol is checked before anything is routed.
    EXPECT_EQ(equities->calls(), 0u);
}

TEST_F(ServiceTest, FixedAttributesAndReport) {
    EXPECT_EQ(service.provider_id(), "fabric");
    EXPECT_EQ(service.provider_name(), "Kelvoro Provider Fabric");
    const providers::ProviderCapability caps = service.capabilities();
    EXPECT_TRUE(caps.can_lookup_symbol);
    EXPECT_TRUE(caps.can_fetch_quote);
    EXPECT_TRUE(caps.can_fetch_historical);
    EXPECT_FALSE(caps.can_fetch_actions);
    // The service as a whole is labelled delayed although it can also carry real-time answers. The
    // exact label belongs to each converted result, where it follows that result's delay class.
    EXPECT_EQ(caps.delay, models::DataDelay::delayed);
    EXPECT_TRUE(caps.supports_realtime);
    EXPECT_FALSE(caps.supports_adjusted);
    EXPECT_TRUE(caps.supports_indices && caps.supports_etf && caps.supports_stock);

    const models::ProviderMetadata report = service.capabilities_report();
    EXPECT_EQ(report.provider_id, "fabric");
    EXPECT_EQ(report.provider_name, "Kelvoro Provider Fabric");
    EXPECT_TRUE(report.supports_real_time);
    EXPECT_FALSE(report.supports_adjusted);
    EXPECT_EQ(report.delay_label, models::DataDelay::delayed);
    // The dump is compared as text, so the order of the keys matters as well as their values.
    EXPECT_EQ(json::dump(json::Value(report.capabilities)),
              R"({"routing": "validated multi-provider race", "network_required": true})");

    // Matches can_fetch_actions being false above: the call throws for a valid symbol instead of
    // returning an empty list.
    EXPECT_EQ(message_of<ProviderUnavailable>(
                  [&] { service.fetch_actions(models::InstrumentIdentifier{.symbol = "AAPL"}); }),
              "Corporate actions are unavailable through the production fabric.");
}

// ---------------------------------------------------------------------------------------------
// Requests, budgets and modes

TEST_F(ServiceTest, QuoteRequestFromABareSymbol) {
    const providers::ProviderResult result = service.fetch_quote(" msft ");
    // ASSERT stops the test when nothing was recorded, because front() on an empty list is
    // undefined behaviour.
    ASSERT_EQ(equities->calls(), 1u);
    const FabricRequest sent = equities->requests().front();
    // Without a local id the service builds one from the inferred class and the cleaned symbol, so
    // " msft " gives equity:MSFT.
    EXPECT_EQ(sent.canonical_instrument_id, "equity:MSFT");
    EXPECT_EQ(sent.canonical_symbol, "MSFT");
    EXPECT_EQ(sent.asset_class, AssetClass::EQUITY);
    EXPECT_EQ(sent.capability, Capability::QUOTE);
    EXPECT_EQ(sent.caller_context, "production-ui");
    EXPECT_FALSE(sent.venue);
    EXPECT_FALSE(sent.start || sent.end || sent.interval);
    EXPECT_TRUE(sent.provider_symbol_overrides.empty());

    EXPECT_EQ(result.kind, "quote");
    const auto& quote = std::get<models::QuoteSnapshot>(result.payload);
    EXPECT_EQ(quote.last, Decimal::from_text("100.00"));
    EXPECT_EQ(quote.instrument.identifier.symbol, "MSFT");
    // The metadata names the adapter that won the race, not the service, whose own id is "fabric".
    EXPECT_EQ(result.metadata.provider_id, "yahoo");
    EXPECT_EQ(result.metadata.provider_name, "Display yahoo");
    // The request id travels from the routed request into the result's metadata, so an answer can
    // be matched with the request that led to it.
    EXPECT_EQ(result.metadata.capabilities.at("fabric_request_id").as_string(), sent.request_id);
}

// The caller can pass its own id and per-provider symbols. The override list here names the same
// provider twice on purpose, to pin what a duplicate does.
TEST_F(ServiceTest, QuoteRequestFromTheLocalIdentity) {
    service.fetch_quote("BRK.B", QuoteFetchOptions{.asset_class = AssetClass::EQUITY,
                                                   .canonical_instrument_id = "instrument:42",
                                                   .provider_symbols = {{"yahoo", "BRK-B"}, {"yahoo", "X"}}});
    // An empty canonical id is no id.
    service.fetch_quote("IBM", QuoteFetchOptions{.canonical_instrument_id = ""});
    ASSERT_EQ(equities->calls(), 2u);
    const FabricRequest first = equities->requests()[0];
    EXPECT_EQ(first.canonical_instrument_id, "instrument:42");
    // The router sends the override to exactly that provider.
    EXPECT_EQ(first.canonical_symbol, "BRK-B");
    // Both entries arrive in the order given, yet the symbol sent was BRK-B, so the first entry
    // for a provider wins and a later duplicate does not replace it.
    EXPECT_EQ(first.provider_symbol_overrides,
              (std::vector<std::pair<std::string, std::string>>{{"yahoo", "BRK-B"}, {"yahoo", "X"}}));
    EXPECT_EQ(equities->requests()[1].canonical_instrument_id, "equity:IBM");
}

// UNKNOWN given by the caller is a value, not a missing one. It is passed on as it is, and no
// adapter in this fixture covers it, so the request ends before any call. The same symbol without
// a class is inferred as an equity and succeeds.
TEST_F(ServiceTest, AnExplicitUnknownClassIsNotInferred) {
    EXPECT_EQ(message_of<NoEligibleProvider>(
                  [&] { service.fetch_quote("AAPL", QuoteFetchOptions{.asset_class = AssetClass::UNKNOWN}); }),
              "No authorized healthy provider can satisfy the request.");
    EXPECT_EQ(equities->calls(), 0u);
    EXPECT_NO_THROW(service.fetch_quote("AAPL"));
    EXPECT_EQ(equities->calls(), 1u);
}

TEST_F(ServiceTest, HistoryRequestCarriesRangeVenueAndAdjustment) {
    equities->set_default_payload(HistoryPayload{});
    // The lambda captures the fixture by reference, so each bar takes the date of the fake clock
    // at the time of the call. The bar carries the symbol from the request, as the override case
    // differs from the symbol asked for.
    equities->set_default_step(FakeStep::answer_with([&](const FabricRequest& r) {
        models::OhlcvBar bar{.instrument = {.symbol = r.canonical_symbol},
                             .date = core::utc_date(clock.now()),
                             .open = 1,
                             .high = 2,
                             .low = 1,
                             .close = 2,
                             .provider = "yahoo"};
        return echo(r, *equities, HistoryPayload{.bars = {bar}});
    }));
    const auto start = at("2026-11-01T00:00:00Z");
    const auto end = at("2026-12-14T00:00:00Z");
    const providers::ProviderResult result =
        service.fetch_historical(models::InstrumentIdentifier{.symbol = "spy", .exchange = "ARCX"}, start, end,
                                 models::AdjustmentMode::adjusted,
                                 HistoryFetchOptions{.canonical_instrument_id = "instrument:7",
                                                     .provider_symbols = {{"kraken", "XBTUSD"}},
                                                     .interval = "1day"});
    // Only "yahoo" offers equity history in this fixture, so exactly one call is expected even in
    // smart mode.
    ASSERT_EQ(equities->calls(), 1u);
    const FabricRequest sent = equities->requests().front();
    EXPECT_EQ(sent.canonical_instrument_id, "instrument:7");
    // The override names "kraken", which is not the adapter asked, so the symbol stays the
    // caller's own, upper-cased.
    EXPECT_EQ(sent.canonical_symbol, "SPY");
    EXPECT_EQ(sent.asset_class, AssetClass::EQUITY);
    EXPECT_EQ(sent.capability, Capability::HISTORICAL);
    EXPECT_EQ(sent.venue, "ARCX");
    EXPECT_EQ(sent.start, start);
    EXPECT_EQ(sent.end, end);
    EXPECT_EQ(sent.interval, "1day");
    // The adjustment mode crosses to the router as text. The same value later decides the adjusted
    // flags of the converted history.
    EXPECT_EQ(sent.adjustment, "adjusted");
    EXPECT_EQ(sent.caller_context, "production-ui");
    EXPECT_EQ(result.kind, "historical");
    EXPECT_TRUE(result.metadata.supports_adjusted);
    EXPECT_EQ(std::get<providers::HistoricalPayload>(result.payload).bars.size(), 1u);

    // Without options: inferred class, "<class>:<SYMBOL>", the daily interval, raw prices.
    service.fetch_historical(models::InstrumentIdentifier{.symbol = "^gspc"});
    const FabricRequest bare = equities->requests().back();
    // The class is inferred from the caret after upper-casing, and the id keeps the caret as part
    // of the symbol.
    EXPECT_EQ(bare.canonical_instrument_id, "index:^GSPC");
    EXPECT_EQ(bare.asset_class, AssetClass::INDEX);
    EXPECT_EQ(bare.interval, "1day");
    EXPECT_EQ(bare.adjustment, "raw");
    EXPECT_FALSE(bare.venue);
}

// A mode is trimmed and lower-cased before it is stored, and set_provider_mode returns the stored
// value. A forced mode binds quotes and history but not news.
TEST_F(ServiceTest, ModesAreNormalisedAndForceQuotesAndHistoryOnly) {
    EXPECT_EQ(service.provider_mode(), "smart");
    EXPECT_EQ(service.set_provider_mode("  Kraken "), "kraken");
    EXPECT_EQ(service.provider_mode(), "kraken");
    // The "kraken" adapter covers crypto only, so an equity request is refused up front. The text
    // says "unavailable or unsupported", unlike the text for a forced provider that was asked and
    // failed.
    EXPECT_EQ(message_of<NoEligibleProvider>([&] { service.fetch_quote("AAPL"); }),
              "Kraken is unavailable or unsupported for this request. Choose another provider or switch to "
              "Smart Search.");
    EXPECT_EQ(message_of<NoEligibleProvider>(
                  [&] { service.fetch_historical(models::InstrumentIdentifier{.symbol = "AAPL"}); }),
              "Kraken is unavailable or unsupported for this request. Choose another provider or switch to "
              "Smart Search.");
    // The equity adapter could have answered both requests, so a count of zero shows that a forced
    // mode does not reach for it.
    EXPECT_EQ(equities->calls(), 0u);

    // News races in smart mode whatever the mode.
    news->set_default_step(FakeStep::answer_with([&](const FabricRequest& r) {
        // This step replaces the adapter's default refusal, so quotes must still be refused here.
        // Otherwise the smart-mode AAPL quote further down would be offered a news payload.
        if (r.capability != Capability::NEWS) {
            throw FabricProviderError("quote refused");
        }
        return echo(r, *news, NewsPayload{});
    }));
    const providers::ProviderResult answer = service.fetch_news("AAPL");
    EXPECT_EQ(answer.kind, "news");
    EXPECT_EQ(answer.metadata.provider_id, "finnhub");

    // The mode is still "kraken" and the symbol is inferred as crypto, so the forced provider can
    // serve it. A count of one also shows that the two equity requests never reached it.
    EXPECT_NO_THROW(service.fetch_quote("BTC-USD"));
    EXPECT_EQ(crypto->calls(), 1u);

    // A name that is no mode resets the service to smart instead of keeping the former mode.
    // "SMART" becomes smart by lower-casing, and the service's own id "fabric" is not a mode.
    for (const char* other : {"bloomberg", "", "SMART", "fabric"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(service.set_provider_mode(other), "smart");
    }
    EXPECT_NO_THROW(service.fetch_quote("AAPL"));
    // The constructor cleans its mode argument by the same rules as the setter.
    EXPECT_EQ(FabricMarketDataService(router, "Yahoo").provider_mode(), "yahoo");
    EXPECT_EQ(FabricMarketDataService(router, "nonsense").provider_mode(), "smart");
}

// Here the forced adapter does cover equity quotes, so it is called once and refuses. The error
// then says that it failed, and the able equity adapter is left alone.
TEST_F(ServiceTest, ForcedModeFailureDoesNotFallBack) {
    service.set_provider_mode("finnhub");
    EXPECT_EQ(message_of<NoEligibleProvider>([&] { service.fetch_quote("AAPL"); }),
              "Finnhub failed this request. Kelvoro did not fall back because forced-provider mode is active.");
    EXPECT_EQ(news->calls(), 1u);
    EXPECT_EQ(equities->calls(), 0u);
}

TEST_F(ServiceTest, NewsWindowAndFreshness) {
    std::vector<FabricRequest> seen;
    // The step reads this through a reference, so changing it later in the test changes the age of
    // the next answer without installing a new step.
    core::Microseconds newest_age = 20h;
    news->set_default_step(FakeStep::answer_with([&](const FabricRequest& r) {
        FabricResult result = echo(r, *news, NewsPayload{});
        // The newest item is most of a day old: a good answer for a quiet company.
        result.provider_timestamp = clock.now() - newest_age;
        return result;
    }));
    // The window is clamped to 1 to 30 days: 0 and -5 become 1, 90 becomes 30. An item 20 hours
    // old fits even the smallest window.
    const struct {
        int days;
        int expected_days;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {30, 30}, {90, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        // The clock does not move, so the first three rows ask for the same one-day window.
        // Without clearing, a cached answer could satisfy the later ones, and requests().back()
        // would show an older request.
        router.cache().clear();
        EXPECT_NO_THROW(service.fetch_news("btc-usd", c.days));
        const FabricRequest sent = news->requests().back();
        // News requests do not infer a class: btc-usd, which inference calls crypto, goes out as
        // an equity, the one class the news adapter covers.
        EXPECT_EQ(sent.canonical_instrument_id, "equity:BTC-USD");
        EXPECT_EQ(sent.canonical_symbol, "BTC-USD");
        EXPECT_EQ(sent.asset_class, AssetClass::EQUITY);
        EXPECT_EQ(sent.capability, Capability::NEWS);
        EXPECT_EQ(sent.caller_context, "progressive-news-enrichment");
        EXPECT_TRUE(sent.provider_symbol_overrides.empty());
        EXPECT_EQ(sent.end, clock.now());
        EXPECT_EQ(sent.start, clock.now() - std::chrono::days{c.expected_days});
        // ASSERT guards the two lines below, which dereference the optional.
        ASSERT_TRUE(sent.freshness);
        // The allowed age equals the clamped window. A request for 7 days accepts an answer whose
        // newest item is up to 7 days old, so a company with little news is not treated as a
        // failed provider.
        EXPECT_EQ(sent.freshness->max_age, core::Microseconds{std::chrono::days{c.expected_days}});
        EXPECT_TRUE(sent.freshness->allow_delayed);
    }
    // The default window is a week; an answer older than the window asked for is still refused.
    router.cache().clear();
    EXPECT_NO_THROW(service.fetch_news("AAPL"));
    EXPECT_EQ(news->requests().back().start, clock.now() - std::chrono::days{7});
    router.cache().clear();
    // 48 hours exceed the one-day window, so the next request is refused as stale; the last
    // request allows 3 days, or 72 hours, and accepts an answer of the same age.
    newest_age = 48h;
    EXPECT_EQ(message_of<NoEligibleProvider>([&] { service.fetch_news("AAPL", 1); }),
              "All eligible providers failed validation: finnhub: Provider result is stale or has an "
              "incompatible delay class.");
    EXPECT_NO_THROW(service.fetch_news("AAPL", 3));
}

// The event is set before the call, so the request must end with RequestCancelled and without an
// adapter call, rather than after a race has started.
TEST_F(ServiceTest, ACancelledQuoteIsNotRouted) {
    core::CancellationEvent cancelled;
    cancelled.set();
    EXPECT_THROW(service.fetch_quote("AAPL", QuoteFetchOptions{.cancellation_event = &cancelled}), RequestCancelled);
    EXPECT_EQ(equities->calls(), 0u);
}

// The router's own error passes through the service with its text unchanged. The handler for
// std::runtime_error also accepts derived types, so it is the text that identifies the error.
TEST_F(ServiceTest, RouterShutDownReachesTheCaller) {
    router.shutdown(true);
    EXPECT_EQ(message_of<std::runtime_error>([&] { service.fetch_quote("AAPL"); }),
              "Market-data router is shut down.");
}

// Workers read the mode while the GUI thread replaces it: under ThreadSanitizer this is the
// data-race check. Every request must see one whole mode, never a torn text.
TEST_F(ServiceTest, ModeChangesWhileWorkersFetch) {
    constexpr int ROUNDS = 200;
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> workers;
    // Several workers share one service, so reads of the mode overlap with each other as well as
    // with the writes below.
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            while (!done.load()) {
                // Only NoEligibleProvider is caught, because a fetch may meet the forced "kraken"
                // mode, which cannot serve AAPL. An exception of another type would leave the
                // thread function and end the whole process.
                try {
                    service.fetch_quote("AAPL");
                } catch (const NoEligibleProvider& e) {
                    // The provider's name in the text shows that the failure came from the forced
                    // mode. A failure without it would mean that a smart-mode request failed or
                    // that the mode was read wrongly.
                    if (std::string(e.what()).find("Kraken") == std::string::npos) {
                        ++unexpected;
                    }
                }
                // A later read than the one made inside fetch_quote, so the two may differ. Each
                // must be a valid mode on its own; they need not agree.
                const std::string mode = service.provider_mode();
                if (mode != "smart" && mode != "kraken") {
                    ++unexpected;
                }
            }
        });
    }
    for (int i = 0; i < ROUNDS; ++i) {
        // Even rounds force the provider and odd rounds restore smart, so the last round, 199,
        // leaves the service in smart mode.
        service.set_provider_mode(i % 2 == 0 ? "kraken" : "smart");
    }
    // Must come before the joins: the workers loop until they see it, and join would wait for ever
    // otherwise.
    done = true;
    for (std::thread& t : workers) {
        t.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Conversion

class ConversionTest : public ServiceTest {
protected:
    // These requests go straight to convert, so neither the router's validation nor its cache
    // takes part in the conversion tests.
    FabricRequest quote_request(std::string symbol = "AAPL") const {
        FabricRequest r = fakes::make_request(std::move(symbol));
        r.caller_context = "production-ui";
        return r;
    }
    // The venue set here is expected again as the exchange of each bar that is built from plain
    // rows.
    FabricRequest history_request(std::string symbol = "AAPL") const {
        FabricRequest r = fakes::make_request(std::move(symbol), AssetClass::EQUITY, Capability::HISTORICAL);
        r.venue = "XNAS";
        return r;
    }
    // Replaces the values that came from the clock and the adapter with fixed ones. The two times
    // differ by 69 seconds and the currency is not USD, so a swapped time or a default currency
    // would show up in a test.
    FabricResult result_for(const FabricRequest& r, FabricPayload payload) const {
        FabricResult result = echo(r, *equities, std::move(payload));
        result.received_at = at("2026-12-14T18:05:09Z");
        result.provider_timestamp = at("2026-12-14T18:04:00Z");
        result.currency = "EUR";
        result.request_id = "req-1";
        result.attribution = "Data from yahoo";
        result.warnings = {"cache hit"};
        return result;
    }
    // Wraps the rows under "bars", as a provider's mapping has them, and returns the converted
    // bars. std::get throws if the result holds anything but a history.
    std::vector<models::OhlcvBar> bars_of(const json::Value& bars) const {
        const FabricRequest r = history_request();
        const providers::ProviderResult converted =
            service.convert(r, result_for(r, json::Object{{"bars", bars}}));
        return std::get<providers::HistoricalPayload>(converted.payload).bars;
    }
    // Returns the refusal text for a payload. If the conversion succeeds, the marker from
    // message_of comes back and the comparison fails.
    std::string history_failure(FabricPayload payload) const {
        const FabricRequest r = history_request();
        return message_of<ProviderUnavailable>([&] { service.convert(r, result_for(r, std::move(payload))); });
    }
};

// Makes a JSON number from its written form. This allows literals such as 1e400, which no double
// can hold.
json::Value number(const char* lexeme) {
    return json::Value::raw_number(lexeme);
}

TEST_F(ConversionTest, QuoteFromAMapping) {
    const FabricRequest r = quote_request();
    // A price may be text or a number, and "price" is read before "last". The volume is cut toward
    // zero, so 12.7 gives 12 and -0.9 gives 0. A volume that is null, unreadable, boolean, NaN or
    // too large for 64 bits is left empty and does not spoil the quote.
    const struct {
        const char* name;
        json::Object payload;
        std::optional<const char*> last;
        std::optional<std::int64_t> volume;
    } cases[] = {
        {"text price and volume", {{"price", "640.5"}, {"volume", "12.7"}}, "640.5", 12},
        {"only last", {{"last", number("5")}}, "5", std::nullopt},
        {"number price", {{"price", number("187.44")}, {"volume", number("1000")}}, "187.44", 1000},
        {"negative fractional volume truncates to zero", {{"price", "1"}, {"volume", "-0.9"}}, "1", 0},
        {"null volume", {{"price", "1"}, {"volume", nullptr}}, "1", std::nullopt},
        {"empty volume", {{"price", "1"}, {"volume", ""}}, "1", std::nullopt},
        {"unreadable volume", {{"price", "1"}, {"volume", "lots"}}, "1", std::nullopt},
        {"boolean volume", {{"price", "1"}, {"volume", true}}, "1", std::nullopt},
        {"NaN volume", {{"price", "1"}, {"volume", "NaN"}}, "1", std::nullopt},
        {"volume beyond int64", {{"price", "1"}, {"volume", number("1e30")}}, "1", std::nullopt},
        {"price wins over last", {{"price", "2"}, {"last", "3"}}, "2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const providers::ProviderResult converted = service.convert(r, result_for(r, c.payload));
        const auto& quote = std::get<models::QuoteSnapshot>(converted.payload);
        // Plain equality ignores trailing zeros, as the fake's quote equals both 100.00 and 100 in
        // other tests. The stricter call checks that the digits arrive as they were written.
        EXPECT_TRUE(quote.last.same_representation(Decimal::from_text(*c.last)));
        EXPECT_EQ(quote.volume, c.volume);
    }
}

TEST_F(ConversionTest, QuoteRecordFieldsFromTheResult) {
    FabricRequest r = quote_request("EURUSD=X");
    r.asset_class = AssetClass::FX;
    r.venue = "CCY";
    FabricResult result = result_for(r, json::Object{{"price", "1.0842"}});
    // The adapter itself is registered as delayed. The expected real-time label therefore has to
    // come from the result and not from the adapter's description.
    result.delay_class = DelayClass::REALTIME;
    const providers::ProviderResult converted = service.convert(r, result);
    const auto& quote = std::get<models::QuoteSnapshot>(converted.payload);
    EXPECT_EQ(quote.instrument, (models::Instrument{.identifier = {.symbol = "EURUSD=X", .exchange = "CCY"},
                                                    .name = "EURUSD=X",
                                                    .asset_type = models::AssetType::forex,
                                                    .currency = "EUR",
                                                    .provider = "yahoo"}));
    // A mapping with only a price leaves the other figures empty rather than zero, so a caller can
    // tell an unknown figure from a real zero.
    EXPECT_FALSE(quote.previous_close);
    // The record's timestamp is the time the answer was received; the provider's own time is kept
    // beside it. The previous-close logic reads this first one to find the day of a quote.
    EXPECT_EQ(quote.timestamp, at("2026-12-14T18:05:09Z"));
    EXPECT_EQ(quote.provider_timestamp, at("2026-12-14T18:04:00Z"));
    EXPECT_EQ(quote.delay_label, models::DataDelay::realtime);
    EXPECT_FALSE(quote.delay_seconds);
    EXPECT_EQ(quote.currency, "EUR");
    EXPECT_FALSE(quote.day_low || quote.day_high || quote.market_cap || quote.average_volume);

    EXPECT_EQ(converted.kind, "quote");
    EXPECT_EQ(converted.timestamp, at("2026-12-14T18:05:09Z"));
    EXPECT_EQ(converted.warnings, std::vector<std::string>{"cache hit"});
    EXPECT_EQ(converted.metadata.provider_id, "yahoo");
    EXPECT_EQ(converted.metadata.provider_name, "Display yahoo");
    EXPECT_TRUE(converted.metadata.supports_real_time);
    EXPECT_FALSE(converted.metadata.supports_adjusted);
    EXPECT_EQ(converted.metadata.delay_label, models::DataDelay::realtime);
    EXPECT_EQ(json::dump(json::Value(converted.metadata.capabilities)),
              R"({"fabric_request_id": "req-1", "provider_symbol": "EURUSD=X", )"
              R"("attribution": "Data from yahoo", "warnings": ["cache hit"]})");
}

TEST_F(ConversionTest, MetadataNameFallsBackToTheId) {
    const FabricRequest r = quote_request();
    FabricResult result = result_for(r, json::Object{{"price", "1"}});
    // No adapter with this id is registered, so no display name can be looked up and the id has to
    // serve as the name.
    result.provider_id = "gone_provider";
    result.delay_class = DelayClass::REFERENCE;
    const providers::ProviderResult converted = service.convert(r, result);
    EXPECT_EQ(converted.metadata.provider_name, "gone_provider");
    EXPECT_FALSE(converted.metadata.supports_real_time);
    EXPECT_EQ(converted.metadata.delay_label, models::DataDelay::end_of_day);
}

TEST_F(ConversionTest, QuotesThatCannotBeConverted) {
    const FabricRequest r = quote_request();
    // Two kinds of failure have two texts. A payload that is neither a mapping nor a quote record
    // has an unsupported shape; one of the right shape without a finite price has no usable price.
    // Unlike a bad volume, a bad price refuses the whole quote. Once the key "price" is present it
    // decides, so a null there is not rescued by "last".
    const struct {
        const char* name;
        FabricPayload payload;
        const char* message;
    } cases[] = {
        {"no payload", std::monostate{}, "yahoo returned an unsupported quote shape."},
        {"history records", HistoryPayload{}, "yahoo returned an unsupported quote shape."},
        {"news records", NewsPayload{}, "yahoo returned an unsupported quote shape."},
        {"null price does not fall back", json::Object{{"price", nullptr}, {"last", "5"}},
         "yahoo returned no usable quote price."},
        {"no price", json::Object{{"volume", "5"}}, "yahoo returned no usable quote price."},
        {"NaN text", json::Object{{"price", "NaN"}}, "yahoo returned no usable quote price."},
        {"Infinity text", json::Object{{"last", "-Infinity"}}, "yahoo returned no usable quote price."},
        {"unreadable text", json::Object{{"price", "n/a"}}, "yahoo returned no usable quote price."},
        {"a list", json::Object{{"price", json::Array{number("1")}}}, "yahoo returned no usable quote price."},
        {"non-finite record", models::QuoteSnapshot{.last = Decimal::nan()}, "yahoo returned no usable quote price."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of<ProviderUnavailable>([&] { service.convert(r, result_for(r, c.payload)); }), c.message);
    }
}

TEST_F(ConversionTest, HistoryRowsToBars) {
    // Five rows give three bars: the second is dropped for its unreadable open, the last because
    // it is not an object. The time is accepted under "timestamp", "datetime" or "date", as a
    // number of seconds or as text.
    const std::vector<models::OhlcvBar> bars = bars_of(json::Array{
        json::Object{{"timestamp", UNIX_2024_01_01},
                     {"open", number("1")},
                     {"high", number("2")},
                     {"low", number("0.5")},
                     {"close", number("1.5")}},
        json::Object{{"datetime", "2023-12-29"}, {"open", "n/a"}, {"high", "2"}, {"low", "1"}, {"close", "1"}},
        json::Object{{"date", "2023-12-28T23:30:00-05:00"},
                     {"open", "3"},
                     {"high", "4"},
                     {"low", "2"},
                     {"close", "3.5"},
                     {"volume", "12.9"}},
        json::Object{{"date", "2023-12-28"}, {"open", "5"}, {"high", "6"}, {"low", "4"}, {"close", "5"},
                     {"volume", nullptr}},
        number("7"),
    });
    ASSERT_EQ(bars.size(), 3u);
    // Oldest first; the two rows of 2023-12-28 keep their order; the offset row keeps its own day.
    EXPECT_EQ(bars[0].date, date("2023-12-28"));
    EXPECT_EQ(bars[0].close, Decimal(Decimal::from_text("3.5")));
    EXPECT_EQ(bars[0].volume, 12);
    // 23:30 at five hours behind UTC is 04:30 UTC on the 29th. The instant is stored in UTC, while
    // the bar's date stays the 28th as the provider wrote it.
    EXPECT_EQ(bars[0].provider_timestamp, at("2023-12-29T04:30:00Z"));
    EXPECT_EQ(bars[1].date, date("2023-12-28"));
    // A null volume becomes 0 in a bar, whereas in a quote it stays empty. A missing volume is
    // treated the same way, as the last bar shows.
    EXPECT_EQ(bars[1].volume, 0);
    // This instant is earlier than that of the bar before it. The sort therefore goes by date
    // alone and leaves rows of the same date in input order; sorting by time would swap the two.
    EXPECT_EQ(bars[1].provider_timestamp, at("2023-12-28T00:00:00Z"));
    const models::OhlcvBar& first = bars[2];
    // The rows name no instrument, so symbol and exchange are taken from the request.
    EXPECT_EQ(first.instrument, (models::InstrumentIdentifier{.symbol = "AAPL", .exchange = "XNAS"}));
    EXPECT_EQ(first.date, date("2024-01-01"));
    EXPECT_EQ(first.open, Decimal(1));
    EXPECT_EQ(first.high, Decimal(2));
    EXPECT_EQ(first.low, Decimal::from_text("0.5"));
    EXPECT_EQ(first.close, Decimal::from_text("1.5"));
    EXPECT_EQ(first.volume, 0);
    EXPECT_EQ(first.provider, "yahoo");
    EXPECT_EQ(first.source, "yahoo");
    EXPECT_FALSE(first.adjusted);
    EXPECT_EQ(first.provider_timestamp, at("2024-01-01T00:00:00Z"));
}

TEST_F(ConversionTest, HistoryRowsThatAreSkipped) {
    const json::Object good{{"date", "2024-01-02"}, {"open", "1"}, {"high", "2"}, {"low", "1"}, {"close", "2"}};
    // Returns a copy of the good row with one value replaced, or added in the case of "volume", so
    // each case differs from a valid row in one point only.
    const auto with = [&](std::string_view key, json::Value value) {
        json::Object row = good;
        row.set(std::string(key), std::move(value));
        return row;
    };
    const auto without = [&](std::string_view key) {
        json::Object row = good;
        row.erase(key);
        return row;
    };
    // Bad values drop the row instead of being repaired. 9.3e18 is just above the largest 64-bit
    // signed integer, about 9.22e18. An unreadable volume costs the whole row here, although a
    // null one counts as 0 and a quote would merely lose its volume.
    const struct {
        const char* name;
        json::Object row;
    } cases[] = {
        {"no close", without("close")},
        {"null open", with("open", nullptr)},
        {"NaN high", with("high", "NaN")},
        {"infinite low", with("low", "Infinity")},
        {"boolean close", with("close", false)},
        {"unreadable volume", with("volume", "many")},
        {"volume beyond int64", with("volume", number("9.3e18"))},
        {"no time", without("date")},
        {"null time", with("date", nullptr)},
        {"unreadable time", with("date", "yesterday")},
        {"time beyond year 9999", with("date", number("1e20"))},
        {"NaN-like time", with("date", number("1e400"))},
        {"time as a list", with("date", json::Array{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad row comes first, so one surviving bar shows that a dropped row does not stop the
        // reading of later ones.
        const std::vector<models::OhlcvBar> bars = bars_of(json::Array{c.row, good});
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0].close, Decimal(2));
        // When no row survives, the conversion fails rather than returning an empty history.
        EXPECT_EQ(history_failure(json::Object{{"bars", json::Array{c.row}}}),
                  "yahoo returned no valid historical bars.");
    }
}

TEST_F(ConversionTest, HistoryFromADatedMapping) {
    // One dated entry per bar; the key stands for the row's time, whatever the row holds.
    const std::vector<models::OhlcvBar> bars = bars_of(json::Object{
        {"2024-01-03", json::Object{{"open", "3"}, {"high", "3"}, {"low", "3"}, {"close", "3"}, {"volume", "30"}}},
        {"2024-01-02",
         json::Object{{"datetime", "1999-01-01"}, {"open", "2"}, {"high", "2"}, {"low", "2"}, {"close", "2"}}},
        {"2024-01-04", "not a row"},
    });
    ASSERT_EQ(bars.size(), 2u);
    // The row inside this entry claims a day in 1999. If its own field were used, that day would
    // be expected here. The entries were given newest first, so the order also shows that a
    // mapping is sorted by date.
    EXPECT_EQ(bars[0].date, date("2024-01-02"));
    EXPECT_EQ(bars[1].date, date("2024-01-03"));
    EXPECT_EQ(bars[1].volume, 30);
}

TEST_F(ConversionTest, HistoryThatCannotBeConverted) {
    // The three texts tell how far the reading got: the payload was no mapping or history record,
    // "bars" was missing or was neither a list nor a mapping, or it was a proper container but
    // gave no valid row.
    const struct {
        const char* name;
        FabricPayload payload;
        const char* message;
    } cases[] = {
        {"no payload", std::monostate{}, "yahoo returned an unsupported history shape."},
        {"a quote record", models::QuoteSnapshot{}, "yahoo returned an unsupported history shape."},
        {"no bars", json::Object{{"values", json::Array{}}}, "yahoo returned no usable historical bars."},
        {"bars as text", json::Object{{"bars", "none"}}, "yahoo returned no usable historical bars."},
        {"null bars", json::Object{{"bars", nullptr}}, "yahoo returned no usable historical bars."},
        {"empty list", json::Object{{"bars", json::Array{}}}, "yahoo returned no valid historical bars."},
        {"empty mapping", json::Object{{"bars", json::Object{}}}, "yahoo returned no valid historical bars."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(history_failure(c.payload), c.message);
    }
}

TEST_F(ConversionTest, AdjustedRequestMarksBars) {
    FabricRequest r = history_request();
    // The adjusted flags follow the request, not the data: the row below says nothing about
    // adjustment, yet both the bar and the metadata are marked.
    r.adjustment = "adjusted";
    const json::Object row{{"date", "2024-01-02"}, {"open", "1"}, {"high", "2"}, {"low", "1"}, {"close", "2"}};
    const providers::ProviderResult converted =
        service.convert(r, result_for(r, json::Object{{"bars", json::Array{row}}}));
    EXPECT_TRUE(std::get<providers::HistoricalPayload>(converted.payload).bars.at(0).adjusted);
    EXPECT_TRUE(converted.metadata.supports_adjusted);
}

// A provider reached through an override files its records under the symbol it was sent; the
// application reads them back under its own symbol, so the service files them there.
TEST_F(ConversionTest, RecordsSentUnderAnOverrideAreRelabelled) {
    FabricRequest q = quote_request("BRK.B");
    FabricResult quote_result = result_for(
        q, models::QuoteSnapshot{.instrument = {.identifier = {.symbol = "BRK-B", .exchange = "NYSE"}, .name = "BRK-B"},
                                 .last = Decimal::from_text("480.10")});
    // Makes the result look like one reached through an override: the request says BRK.B, while
    // the provider was sent BRK-B.
    quote_result.provider_symbol = "BRK-B";
    const providers::ProviderResult quote = service.convert(q, quote_result);
    const auto& snapshot = std::get<models::QuoteSnapshot>(quote.payload);
    // Only the symbol is rewritten. The exchange from the provider's record stays.
    EXPECT_EQ(snapshot.instrument.identifier, (models::InstrumentIdentifier{.symbol = "BRK.B", .exchange = "NYSE"}));
    // A name that merely repeats the symbol sent is a placeholder, so it is changed along with the
    // symbol.
    EXPECT_EQ(snapshot.instrument.name, "BRK.B");
    // The metadata keeps the symbol that was really sent, since the records no longer show it.
    EXPECT_EQ(quote.metadata.capabilities.at("provider_symbol").as_string(), "BRK-B");

    // A real name stays.
    quote_result.payload = models::QuoteSnapshot{
        .instrument = {.identifier = {.symbol = "BRK-B"}, .name = "Berkshire Hathaway Inc."}, .last = 1};
    EXPECT_EQ(std::get<models::QuoteSnapshot>(service.convert(q, quote_result).payload).instrument.name,
              "Berkshire Hathaway Inc.");

    FabricRequest h = history_request("BRK.B");
    models::OhlcvBar bar{.instrument = {.symbol = "BRK-B"}, .date = date("2024-01-02"), .open = 1, .high = 1,
                         .low = 1, .close = 1, .provider = "yahoo"};
    // Two bars, so that relabelling only the first one would be noticed.
    FabricResult history_result = result_for(h, HistoryPayload{.bars = {bar, bar}});
    history_result.provider_symbol = "BRK-B";
    const providers::ProviderResult history = service.convert(h, history_result);
    for (const models::OhlcvBar& b : std::get<providers::HistoricalPayload>(history.payload).bars) {
        EXPECT_EQ(b.instrument.symbol, "BRK.B");
    }
    EXPECT_EQ(history.metadata.capabilities.at("provider_symbol").as_string(), "BRK-B");
}

TEST_F(ConversionTest, NonFiniteRecordBarsAreDropped) {
    const FabricRequest h = history_request();
    models::OhlcvBar good{.instrument = {.symbol = "AAPL"}, .date = date("2024-01-02"), .open = 1, .high = 2,
                          .low = 1, .close = 2, .provider = "yahoo"};
    models::OhlcvBar bad = good;
    bad.close = Decimal::nan();
    // The bad bar comes first and must vanish without affecting the good one, which is compared as
    // a whole and so must arrive unchanged.
    const providers::ProviderResult converted = service.convert(h, result_for(h, HistoryPayload{.bars = {bad, good}}));
    EXPECT_EQ(std::get<providers::HistoricalPayload>(converted.payload).bars, std::vector<models::OhlcvBar>{good});
    // A history that becomes empty because its bars were dropped is an error. That differs from
    // one that was already empty when the provider sent it, checked next.
    EXPECT_EQ(history_failure(HistoryPayload{.bars = {bad}}), "yahoo returned no valid historical bars.");
    // An empty record history is the provider's own answer ("no bars in that range"), kept.
    EXPECT_TRUE(std::get<providers::HistoricalPayload>(service.convert(h, result_for(h, HistoryPayload{})).payload)
                    .bars.empty());
}

TEST_F(ConversionTest, NewsRecordsPassThrough) {
    FabricRequest r = fakes::make_request("AAPL", AssetClass::EQUITY, Capability::NEWS);
    models::CatalystEvent event;
    event.event_id = "evt-1";
    const providers::ProviderResult converted = service.convert(r, result_for(r, NewsPayload{event}));
    EXPECT_EQ(converted.kind, "news");
    EXPECT_EQ(std::get<std::vector<models::CatalystEvent>>(converted.payload), NewsPayload{event});
    // News has no conversion from a mapping; only typed records are accepted, even though quotes
    // and history take both.
    EXPECT_EQ(message_of<ProviderUnavailable>([&] { service.convert(r, result_for(r, json::Object{})); }),
              "yahoo returned an unsupported news shape.");
}

// ---------------------------------------------------------------------------------------------
// A winner that cannot be converted

TEST_F(ServiceTest, AnUnconvertibleWinnerIsNotReplayedFromTheCache) {
    // Validation lets a null price through (nothing to check); conversion refuses it.
    equities->push(FakeStep::answer_with(
        [&](const FabricRequest& r) { return echo(r, *equities, json::Object{{"price", nullptr}}); }));
    EXPECT_EQ(message_of<ProviderUnavailable>([&] { service.fetch_quote("AAPL"); }),
              "yahoo returned no usable quote price.");
    // The unusable answer must not remain in the cache. Otherwise each repeat of the request would
    // get the same null price back until the entry expired, without asking a provider again.
    EXPECT_EQ(router.cache().size(), 0u);

    const providers::ProviderResult second = service.fetch_quote("AAPL");
    // The second call reached the adapter, which proves that it was not answered from the cache.
    EXPECT_EQ(equities->calls(), 2u);
    EXPECT_EQ(std::get<models::QuoteSnapshot>(second.payload).last, Decimal(100));
    EXPECT_EQ(router.cache().size(), 1u);

    // The good answer is now served from the cache.
    const providers::ProviderResult third = service.fetch_quote("AAPL");
    EXPECT_EQ(equities->calls(), 2u);
    // The router's note about the cache is passed on twice: in the result's own warnings and in
    // the metadata.
    EXPECT_EQ(third.warnings, std::vector<std::string>{"cache hit"});
    EXPECT_EQ(third.metadata.capabilities.at("warnings").as_array(), json::Array{json::Value("cache hit")});
}

// ---------------------------------------------------------------------------------------------
// The fabric's own daily series meet the history request

constexpr const char* TD_HOST = "td.example.test";
// The .test ending is reserved for testing, so these names belong to no live service.
constexpr const char* AV_HOST = "av.example.test";
constexpr const char* COINBASE_HOST = "coinbase.example.test";
constexpr const char* KRAKEN_HOST = "kraken.example.test";

// Reads a whole file in binary mode, so the bytes arrive unchanged. If the file cannot be opened,
// the failure is recorded under its name and the text is empty. ASSERT would not compile here,
// since it returns without a value from a function that must return a string.
std::string data_file(const std::string& name) {
    std::ifstream in(std::string(KELVORO_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A failing "yahoo" in front of the native adapters over a scripted client; Twelve Data answers 500.
class NativeDailySeries : public ::testing::Test {
protected:
    NativeDailySeries() {
        yahoo->set_default_step(FakeStep::fail(FabricProviderError("Live provider returned an invalid response.")));
        registry.register_adapter(yahoo);
        // Both key-based providers used in these tests get a stored key. The tests later search
        // the recorded traffic and the metadata for exactly this text.
        for (const char* id : {"twelve_data", "alpha_vantage"}) {
            store.save(security::ProviderCredentials(id, {{"api_key", "SECRETKEYabc123XYZ"}}));
        }
        // Each base address is pointed at a test host, so the native adapters' requests match the
        // routes scripted on the fake client. The path prefix given for Kraken returns in its
        // route below.
        NativeAdapterEndpoints endpoints;
        endpoints.byo.twelve_data_base_url = std::string("https://") + TD_HOST;
        endpoints.byo.alpha_vantage_base_url = std::string("https://") + AV_HOST;
        endpoints.byo.fred_base_url = "https://fred.example.test";
        endpoints.crypto.coinbase_base_url = std::string("https://") + COINBASE_HOST;
        endpoints.crypto.kraken_base_url = std::string("https://") + KRAKEN_HOST + "/0/public";
        endpoints.crypto.coinpaprika_base_url = "https://paprika.example.test/v1";
        register_native_adapters(registry, http, &store, endpoints, clock);
        http.add_json(TD_HOST, "/time_series", 500, "{}");
    }

    // Seconds of UTC midnight, counted back from the fake clock's day. UTC days have no
    // daylight-saving shift, so each is 86400 seconds: on 2024-01-02, midnight(1) would be
    // 1704153600 - 86400 = 1704067200. The long long factor keeps the product in 64 bits.
    std::int64_t midnight(int days_back) const {
        return core::to_unix_seconds(core::utc_midnight(core::utc_date(clock.now()))) - days_back * 86400LL;
    }

    // Asks for the three days up to the fake clock's present time, without a class, so the symbol
    // alone decides which adapters are eligible.
    providers::ProviderResult history(const std::string& symbol) {
        return service.fetch_historical(models::InstrumentIdentifier{.symbol = symbol}, clock.now() - 72h,
                                        clock.now());
    }

    // Members are destroyed in reverse order, so the service, router and registry go before the
    // HTTP client, the credential store and the clock that were handed to the adapters. Keep those
    // three at the top.
    fakes::FakeUtcClock clock{};
    fakes::FakeHttpClient http;
    testsupport::InMemoryCredentialStore store;
    std::shared_ptr<FakeAdapter> yahoo = adapter("yahoo", {AssetClass::EQUITY, AssetClass::CRYPTO_SPOT},
                                                 {Capability::QUOTE, Capability::HISTORICAL}, clock);
    FabricRegistry registry;
    MarketDataRouter router{registry, RouterOptions{.utc_clock = &clock}};
    FabricMarketDataService service{router, "smart", clock};
};

TEST_F(NativeDailySeries, EquityHistoryFallsBackToAlphaVantage) {
    // Alpha Vantage answers only once the failing "yahoo" and Twelve Data were both asked, so each
    // of the three is known to have raced.
    net::HttpResponse daily;
    daily.status = 200;
    daily.headers = {{"Content-Type", "application/json"}};
    daily.body = data_file("byok/alpha_vantage_daily.json");
    http.add_handler(
        AV_HOST, "/query",
        [this, daily](const fakes::RecordedRequest&) {
            // The waits have a limit of 30 seconds. If another provider is never asked, the test
            // records a failure instead of hanging.
            EXPECT_TRUE(yahoo->wait_for_calls(1, std::chrono::seconds{30}));
            EXPECT_TRUE(http.wait_for_requests(TD_HOST, "/time_series", 1, std::chrono::seconds{30}));
            return daily;
        },
        {{"function", "TIME_SERIES_DAILY"}});
    const providers::ProviderResult result = history("IBM");
    EXPECT_EQ(result.metadata.provider_id, "alpha_vantage");
    EXPECT_EQ(result.metadata.provider_name, "Alpha Vantage");
    const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
    // The numbered field names are read as the plain ones; the undated "latest" entry is skipped.
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].date, date("2026-12-10"));
    EXPECT_EQ(bars[1].date, date("2026-12-11"));
    EXPECT_EQ(bars[1].open, Decimal::from_text("187.0000"));
    EXPECT_EQ(bars[1].high, Decimal::from_text("190.1200"));
    EXPECT_EQ(bars[1].low, Decimal::from_text("186.5000"));
    EXPECT_EQ(bars[1].close, Decimal::from_text("189.9800"));
    EXPECT_EQ(bars[1].volume, 3456789);
    EXPECT_EQ(bars[1].instrument.symbol, "IBM");
    EXPECT_EQ(bars[1].provider, "alpha_vantage");
    // One call each shows that a failed provider is not tried again within the same request.
    EXPECT_EQ(yahoo->calls(), 1u);
    EXPECT_EQ(http.request_count(TD_HOST, "/time_series"), 1u);
    EXPECT_EQ(http.request_count(AV_HOST), 1u);
    // The stored key must not appear in a recorded address, nor in the metadata checked after the
    // loop, which is handed to callers along with the result.
    for (const fakes::RecordedRequest& sent : http.requests()) {
        EXPECT_EQ(sent.request.url.find("SECRETKEYabc123XYZ"), std::string::npos);
    }
    EXPECT_EQ(json::dump(json::Value(result.metadata.capabilities)).find("SECRETKEYabc123XYZ"), std::string::npos);
}

TEST_F(NativeDailySeries, CryptoHistoryFallsBackToCoinbaseOrKraken) {
    // The first provider's rows come newest first, the second's oldest first, so the same expected
    // order below needs a sort. The close is the fifth value in both, but the open, high and low
    // stand in different places. Some numbers are quoted and some are not, so both forms must be
    // read.
    const std::string candles = "[[" + std::to_string(midnight(0)) + R"(, 63010.5, 64990.25, 63500, "64250.12", 1502.75], [)" +
                                std::to_string(midnight(1)) + ", 62000.0, 63800.5, 62100.5, 63500, 1320.5]]";
    const std::string ohlc = R"({"error": [], "result": {"XXBTZUSD": [[)" + std::to_string(midnight(1)) +
                             R"(, "62100.5", "63800.5", "62000.0", "63500.0", "62900.1", "1320.5", 15234], [)" +
                             std::to_string(midnight(0)) +
                             R"(, "63500.0", "64990.2", "63010.5", "64250.1", "64000.0", "1502.75", 16001]], "last": 1}})";
    // The two closes differ in the last digit, 64250.12 against 64250.1, so the value shows whose
    // data was used and not only whose name is on the result.
    const struct {
        const char* winner;
        const char* close;
    } cases[] = {
        {"coinbase_exchange", "64250.12"},
        {"kraken", "64250.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winner);
        // Clearing also removes the Twelve Data route set by the constructor, which is why it is
        // added again below. The cache has to go as well, because the clock stands still and the
        // second round would get the first winner's answer.
        http.clear_routes();
        router.cache().clear();
        http.add_json(TD_HOST, "/time_series", 500, "{}");
        const bool coinbase_wins = std::string_view(c.winner) == "coinbase_exchange";
        // In each round one of the two exchanges answers and the other returns 500, so the winner
        // does not depend on the timing of the race.
        http.add_json(COINBASE_HOST, "/products/BTC-USD/candles", coinbase_wins ? 200 : 500,
                      coinbase_wins ? candles : "{}");
        http.add_json(KRAKEN_HOST, "/0/public/OHLC", coinbase_wins ? 500 : 200, coinbase_wins ? "{}" : ohlc);
        const providers::ProviderResult result = history("BTC-USD");
        EXPECT_EQ(result.metadata.provider_id, c.winner);
        const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
        ASSERT_EQ(bars.size(), 2u);
        EXPECT_EQ(bars[0].date, core::utc_date(clock.now() - 24h));
        EXPECT_EQ(bars[1].date, core::utc_date(clock.now()));
        EXPECT_EQ(bars[1].close, Decimal::from_text(c.close));
        EXPECT_EQ(bars[1].instrument.symbol, "BTC-USD");
    }
}

// ---------------------------------------------------------------------------------------------
// Previous close

models::OhlcvBar bar_on(std::string_view day, int close) {
    // All four prices equal the close, so a single small number identifies the bar in the table
    // below.
    return models::OhlcvBar{.instrument = {.symbol = "AAPL"}, .date = date(day), .open = close, .high = close,
                            .low = close, .close = close, .provider = "yahoo"};
}

// The time given is the moment the quote was received, and its day decides which bars count as
// earlier. The last price plays no part in these cases.
models::QuoteSnapshot quote_received(std::string_view iso, std::optional<Decimal> previous_close) {
    return models::QuoteSnapshot{.last = 1, .previous_close = std::move(previous_close), .timestamp = at(iso)};
}

TEST(MarketDataServicePreviousClose, FusesQuoteAndHistory) {
    // Mon 2024-01-08 (close 1), Tue (2), Wed (3), given out of order.
    const std::vector<models::OhlcvBar> week{bar_on("2024-01-10", 3), bar_on("2024-01-08", 1), bar_on("2024-01-09", 2)};
    // The quote's own close wins unless it is missing or zero. Otherwise the latest bar before the
    // quote's day is used: received on Wednesday, that is Tuesday's 2; received on Thursday,
    // Wednesday's 3. If no bar is earlier, the second newest is taken (2), or the only one if
    // there is just one. Without a quote the newest bar counts, and without bars the source is
    // "unavailable". 15:00 UTC falls on the same day in New York.
    const struct {
        const char* name;
        std::optional<models::QuoteSnapshot> quote;
        std::vector<models::OhlcvBar> bars;
        std::optional<int> value;
        std::string_view source;
    } cases[] = {
        {"quote's own close", quote_received("2024-01-10T15:00:00Z", Decimal(7)), week, 7, "quote"},
        {"zero close, received Wed", quote_received("2024-01-10T15:00:00Z", Decimal(0)), week, 2,
         "completed regular-session history"},
        {"no close, received Thu", quote_received("2024-01-11T15:00:00Z", std::nullopt), week, 3,
         "completed regular-session history"},
        {"received before every bar", quote_received("2024-01-01T15:00:00Z", std::nullopt), week, 2,
         "completed regular-session history"},
        {"one bar on the quote day", quote_received("2024-01-10T15:00:00Z", std::nullopt), {bar_on("2024-01-10", 3)}, 3,
         "completed regular-session history"},
        {"no quote", std::nullopt, week, 3, "completed regular-session history"},
        {"no bars", quote_received("2024-01-10T15:00:00Z", Decimal(0)), {}, std::nullopt, "unavailable"},
        {"nothing", std::nullopt, {}, std::nullopt, "unavailable"},
        {"quote close beats missing bars", quote_received("2024-01-10T15:00:00Z", Decimal(5)), {}, 5, "quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FusedPreviousClose fused = previous_regular_close(c.quote, c.bars);
        EXPECT_EQ(fused.source, c.source);
        if (c.value) {
            // A null value in the table means that no close may be returned at all; zero would be
            // read as a price.
            EXPECT_EQ(fused.value, Decimal(*c.value));
        } else {
            EXPECT_FALSE(fused.value);
        }
    }
}

// Bars of the same date keep their input order when sorted, so without a quote the one given last
// is the newest and its close, 2, is returned.
TEST(MarketDataServicePreviousClose, EqualDatesKeepTheirOrder) {
    models::OhlcvBar first = bar_on("2024-01-09", 1);
    models::OhlcvBar second = bar_on("2024-01-09", 2);
    EXPECT_EQ(previous_regular_close(std::nullopt, {first, second}).value, Decimal(2));
}

} // namespace
} // namespace kelvoro::market_data
