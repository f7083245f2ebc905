/*
 * Checks, against scripted HTTP answers and a settable clock, how the Yahoo and Finnhub providers
 * behave once wrapped in LegacyProviderFabricAdapter. A typical test registers an answer for a
 * host and path, sends a FabricRequest through an adapter, then inspects the FabricResult and the
 * requests the HTTP fake recorded. The fixture hands the same clock, HTTP client and credential
 * store to the code under test, so a test can alter them between calls. The tests at the end
 * bypass the adapter and pass parsed rows straight to normalize_finnhub_news, pinning down which
 * rows survive, how ids are formed and how events are ordered.
 */
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/provider_bridge.h"
#include "app/models/errors.h"
#include "app/providers/finnhub_provider.h"
#include "app/providers/provider_registry.h"
#include "app/providers/yahoo_provider.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelvoro::market_data {
namespace {

using fakes::FakeHttpClient;
using fakes::FakeUtcClock;
using testsupport::InMemoryCredentialStore;

constexpr const char* YAHOO_HOST = "query1.finance.yahoo.com";
constexpr const char* FINNHUB_HOST = "finnhub.io";
// SetUp stores this text as the Finnhub api_key. It is distinctive enough that finding it in a
// URL, an event id or a failure message can only mean the key was copied there.
constexpr const char* SECRET = "fh-Zq9SECRETkey-7731";

// The parse result is dereferenced without a check, so callers must pass a literal that
// parse_iso_utc accepts.
core::UtcTime at(const char* iso) {
    return *core::parse_iso_utc(iso);
}

// Builds an equity request unless told otherwise. Symbols go in exactly as given, without trimming
// or uppercasing, so tests can watch the adapter do that work.
FabricRequest request_for(std::string symbol, Capability capability, AssetClass asset_class = AssetClass::EQUITY) {
    FabricRequest request;
    // The id must be built before the next statement, which moves symbol away. For an equity and
    // "AAPL" it gives "equity:AAPL", the value QuoteResult expects back.
    request.canonical_instrument_id = std::string(to_text(asset_class)) + ":" + symbol;
    request.canonical_symbol = std::move(symbol);
    request.asset_class = asset_class;
    request.capability = capability;
    request.venue = "XNAS";
    return request;
}

// Turns a thrown std::exception into its message so that a test can compare the exact text. A call
// that returns normally gives "no failure", which makes a comparison with an expected message fail
// visibly. Exceptions of other types are not caught here.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// Declaration order matters in this fixture: the clock, HTTP fake and store come first because the
// providers are built from them, and the adapters come last because they are built from the
// providers. GoogleTest makes a new fixture for each test, so routes, recorded requests and stored
// keys do not carry over.
class Bridge : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the Finnhub provider and its credential loader
    // already exist when the key is saved. The key must therefore be looked up later than
    // construction for the Finnhub tests to pass.
    void SetUp() override { store.save(security::ProviderCredentials("finnhub", {{"api_key", SECRET}})); }

    // The fixed start time gives the expected values elsewhere: the news window ends on
    // 2024-05-10, and a quote without its own time is stamped 15:00:00Z.
    FakeUtcClock clock{at("2024-05-10T15:00:00Z")};
    FakeHttpClient http;
    InMemoryCredentialStore store;
    std::shared_ptr<providers::YahooFinanceProvider> yahoo_provider =
        std::make_shared<providers::YahooFinanceProvider>(http, 12.0, std::nullopt, providers::YahooEndpoints{}, clock);
    std::shared_ptr<providers::FinnhubProvider> finnhub_provider = std::make_shared<providers::FinnhubProvider>(
        providers::store_credential_loader(store), http, 12.0, providers::FinnhubEndpoints{}, clock);
    LegacyProviderFabricAdapter yahoo{yahoo_provider, yahoo_descriptor(), clock};
    LegacyProviderFabricAdapter finnhub{finnhub_provider, finnhub_descriptor(), clock};
};

// Pins the descriptors field by field, since callers see these values as data. A deliberate change
// to a descriptor has to be made here as well.
TEST_F(Bridge, Descriptors) {
    const ProviderDescriptor y = yahoo_descriptor();
    EXPECT_EQ(y.provider_id, "yahoo");
    EXPECT_EQ(y.display_name, "Yahoo Finance");
    EXPECT_EQ(y.asset_classes, (std::set<AssetClass>{AssetClass::EQUITY, AssetClass::ETF, AssetClass::CLOSED_END_FUND,
                                                     AssetClass::ETN, AssetClass::ADR, AssetClass::PREFERRED,
                                                     AssetClass::WARRANT, AssetClass::RIGHT, AssetClass::UNIT,
                                                     AssetClass::INDEX, AssetClass::OTC}));
    // CANDLES is listed beside HISTORICAL, and the adapter serves a CANDLES request with daily
    // bars, as the history test shows. NEWS is absent, which matches the refusal checked in
    // UnsupportedCapabilities.
    EXPECT_EQ(y.capabilities, (std::set<Capability>{Capability::QUOTE, Capability::HISTORICAL, Capability::CANDLES}));
    EXPECT_FALSE(y.requires_credentials);
    EXPECT_EQ(y.credential_kind, CredentialKind::NONE);
    EXPECT_EQ(y.delay_class, DelayClass::DELAYED);
    EXPECT_TRUE(y.enabled);
    EXPECT_EQ(y.max_concurrency, 2);
    EXPECT_DOUBLE_EQ(y.minimum_request_interval_seconds, 0.5);
    EXPECT_EQ(y.terms.reviewed_on, "2026-08-19");
    EXPECT_EQ(y.terms.automated_access, "Existing approved Kelvoro Yahoo chart transport.");
    EXPECT_EQ(y.terms.attribution, "Yahoo Finance");
    EXPECT_EQ(y.terms.caching, "Short-lived normalized application cache.");
    EXPECT_EQ(y.terms.redistribution, "User-directed in-application display only.");
    EXPECT_EQ(y.terms.decision, "enabled");
    EXPECT_EQ(y.terms.reason, "Preserved released Kelvoro production provider through a fabric bridge.");
    EXPECT_FALSE(y.terms.documentation_url.empty());

    const ProviderDescriptor f = finnhub_descriptor();
    EXPECT_EQ(f.provider_id, "finnhub");
    EXPECT_EQ(f.display_name, "Finnhub");
    EXPECT_EQ(f.asset_classes, (std::set<AssetClass>{AssetClass::EQUITY, AssetClass::ETF, AssetClass::ADR}));
    EXPECT_EQ(f.capabilities, (std::set<Capability>{Capability::QUOTE, Capability::NEWS}));
    EXPECT_TRUE(f.requires_credentials);
    EXPECT_EQ(f.credential_kind, CredentialKind::API_KEY);
    // This class, not the delay reported in a quote snapshot, is what Finnhub results carry.
    EXPECT_EQ(f.delay_class, DelayClass::REALTIME);
    EXPECT_EQ(f.max_concurrency, 1);
    EXPECT_DOUBLE_EQ(f.minimum_request_interval_seconds, 1.0);
    EXPECT_EQ(f.terms.automated_access, "Official BYO-key quote and company-news APIs.");
    EXPECT_EQ(f.terms.attribution, "Finnhub");
    EXPECT_EQ(f.terms.caching, "Short-lived quote cache.");
    EXPECT_EQ(f.terms.redistribution, "User plan terms apply.");
    EXPECT_EQ(f.terms.decision, "byo_enabled");
    EXPECT_EQ(f.terms.reason, "Preserved released BYO-key provider through a fabric bridge.");
}

// The adapter compares the descriptor's provider_id with the provider's own and refuses to be
// built when they differ, here "yahoo" against "finnhub". The first check fixes the message and
// the second the exception type, because failure_of keeps only the text.
TEST_F(Bridge, IdentityMismatchIsRefused) {
    EXPECT_EQ(failure_of([&] { LegacyProviderFabricAdapter adapter(finnhub_provider, yahoo_descriptor(), clock); }),
              "Bridge descriptor/provider identity mismatch.");
    EXPECT_THROW(LegacyProviderFabricAdapter adapter(finnhub_provider, yahoo_descriptor(), clock), std::invalid_argument);
}

TEST_F(Bridge, DelayMapping) {
    EXPECT_EQ(delay_class_for(models::DataDelay::realtime), DelayClass::REALTIME);
    EXPECT_EQ(delay_class_for(models::DataDelay::delayed), DelayClass::DELAYED);
    EXPECT_EQ(delay_class_for(models::DataDelay::end_of_day), DelayClass::END_OF_DAY);
    // The fabric side has no separate outcome for offline data here: it is folded into DELAYED, so
    // two different inputs give the same class.
    EXPECT_EQ(delay_class_for(models::DataDelay::offline), DelayClass::DELAYED);
}

// Normalization differs by provider: Yahoo keeps the dash in "BRK-B", while Finnhub keeps the dot
// in "BRK.B" and rejects a slash.
TEST_F(Bridge, SymbolsUseTheProvidersRules) {
    EXPECT_EQ(yahoo.normalize_symbol("brk-b"), "BRK-B");
    EXPECT_EQ(finnhub.normalize_symbol(" brk.b "), "BRK.B");
    EXPECT_THROW(finnhub.normalize_symbol("BRK/B"), models::ValidationError);
    FabricRequest request = request_for("BRK/B", Capability::QUOTE);
    EXPECT_THROW(finnhub.request(request), models::ValidationError);
    // The bad symbol must be rejected before anything is sent. No route is registered either, so
    // the zero count shows that the ValidationError came from the symbol and not from a failed
    // call.
    EXPECT_EQ(http.request_count(), 0U);
}

TEST_F(Bridge, QuoteResult) {
    // The regularMarketTime 1715353200 is 2024-05-10T15:00:00Z, the same instant at which the
    // fixture clock starts.
    http.add_json(YAHOO_HOST, "/v8/finance/chart/AAPL", 200,
                  R"({"chart":{"result":[{"meta":{"regularMarketPrice":187.25,"currency":"USD","regularMarketTime":1715353200}}]}})");
    const FabricRequest request = request_for("AAPL", Capability::QUOTE);
    // Moves the clock to 15:00:01Z, one second past the market time in the answer. Without this
    // step provider_timestamp and received_at would be equal, and swapping them would go
    // unnoticed.
    clock.advance(std::chrono::seconds{1});
    const FabricResult result = yahoo.request(request);
    // The result repeats the identity of the request, so a caller can match an answer to its
    // question by request_id, instrument id and venue.
    EXPECT_EQ(result.request_id, request.request_id);
    EXPECT_EQ(result.provider_id, "yahoo");
    EXPECT_EQ(result.provider_symbol, "AAPL");
    EXPECT_EQ(result.canonical_instrument_id, "equity:AAPL");
    EXPECT_EQ(result.canonical_symbol, "AAPL");
    EXPECT_EQ(result.capability, Capability::QUOTE);
    EXPECT_EQ(result.venue, "XNAS");
    EXPECT_EQ(result.provider_timestamp, *core::from_unix_seconds(std::int64_t{1715353200}));
    EXPECT_EQ(result.received_at, clock.now());
    EXPECT_EQ(result.delay_class, DelayClass::DELAYED);
    EXPECT_EQ(result.currency, "USD");
    EXPECT_EQ(result.attribution, "Yahoo Finance");
    // Cache lifetimes depend on the capability: 15 seconds for a quote, against 300 for history
    // and 900 for news in the tests below.
    EXPECT_EQ(result.cache_ttl_seconds, 15);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(std::get<models::QuoteSnapshot>(result.payload).last.to_string(), "187.25");
}

TEST_F(Bridge, QuoteWithoutProviderTimeTakesTheReceiptTime) {
    // A "t" of 0 counts as no provider time, not as the start of 1970. The body names no currency
    // either, yet the result is expected to say USD.
    http.add_json(FINNHUB_HOST, "/api/v1/quote", 200, R"({"c":10,"t":0})");
    const FabricResult result = finnhub.request(request_for("AAPL", Capability::QUOTE));
    EXPECT_EQ(result.provider_timestamp, clock.now());
    // The snapshot says delayed; the fabric class comes from the metadata.
    EXPECT_EQ(result.delay_class, DelayClass::REALTIME);
    EXPECT_EQ(result.attribution, "Finnhub");
    EXPECT_EQ(result.currency, "USD");
}

TEST_F(Bridge, HistoryAsksRawDailyBarsWhateverTheInterval) {
    http.add_json(YAHOO_HOST, "/v8/finance/chart/AAPL", 200,
                  R"({"chart":{"result":[{"timestamp":[1715261400,1715347800],"indicators":{"quote":[{"open":[1,2],"high":[1,2],"low":[1,2],"close":[1,2],"volume":[5,6]}]}}]}})");
    // The interval and adjustment set below are deliberately at odds with what the bridge fetches.
    // The result must still hold unadjusted bars, and the query sent must ask for "1d" rather than
    // "1h".
    FabricRequest request = request_for("AAPL", Capability::CANDLES);
    request.interval = "1h";
    request.adjustment = "adjusted";
    const FabricResult result = yahoo.request(request);
    // A reference into result, so result has to outlive it. std::get throws if the payload holds
    // another alternative, which also fails the test.
    const auto& payload = std::get<HistoryPayload>(result.payload);
    ASSERT_EQ(payload.bars.size(), 2U);
    EXPECT_FALSE(payload.bars[0].adjusted);
    // The second and newer of the two bars supplies the result's time: 1715347800 is
    // 2024-05-10T13:30:00Z, one day after the first bar at 1715261400.
    EXPECT_EQ(result.provider_timestamp, *core::from_unix_seconds(std::int64_t{1715347800}));
    EXPECT_EQ(result.cache_ttl_seconds, 300);
    EXPECT_EQ(result.capability, Capability::CANDLES);
    EXPECT_EQ(http.requests().back().query_value("interval"), "1d");
}

// Separates three kinds of refusal: the adapter has no route for the capability, the wrapped
// provider itself refuses, or the descriptor offers news that the provider object cannot deliver.
// Each has its own message or exception type.
TEST_F(Bridge, UnsupportedCapabilities) {
    EXPECT_EQ(failure_of([&] { yahoo.request(request_for("AAPL", Capability::NEWS)); }),
              "Yahoo Finance does not support news through the fabric.");
    // Finnhub's own refusal of history passes through unchanged.
    EXPECT_THROW(finnhub.request(request_for("AAPL", Capability::HISTORICAL)), providers::ProviderUnavailable);
    EXPECT_EQ(failure_of([&] { finnhub.request(request_for("AAPL", Capability::MACRO_SERIES)); }),
              "Finnhub does not support macro_series through the fabric.");
    EXPECT_THROW(yahoo.request(request_for("AAPL", Capability::MACRO_SERIES)), FabricProviderError);
    // The Finnhub descriptor over a provider without company news.
    class PlainProvider final : public providers::MarketDataProvider {
    public:
        // Has to equal the descriptor's provider_id, or the adapter's constructor would throw
        // before the news check is reached.
        std::string provider_id() const override { return "finnhub"; }
        std::string provider_name() const override { return "Finnhub"; }
        providers::ProviderCapability capabilities() const override { return {}; }
        models::Instrument resolve_instrument(const std::string& symbol) override { return {{symbol}, symbol}; }
        providers::ProviderResult fetch_quote(const std::string&) override { return {}; }
        providers::ProviderResult fetch_historical(const models::InstrumentIdentifier&, std::optional<core::UtcTime>,
                                                   std::optional<core::UtcTime>, models::AdjustmentMode) override {
            return {};
        }
        std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier&) override { return {}; }
        models::ProviderMetadata capabilities_report() const override { return {}; }
    };
    LegacyProviderFabricAdapter plain(std::make_shared<PlainProvider>(), finnhub_descriptor(), clock);
    // The wording differs from "does not support": news is a capability Finnhub's descriptor
    // offers, but this object is not a FinnhubProvider and has no way to fetch it.
    EXPECT_EQ(failure_of([&] { plain.request(request_for("aapl", Capability::NEWS)); }),
              "Finnhub news capability is unavailable.");
    // PlainProvider defines no symbol rule of its own, so the trimming and uppercasing seen here
    // are the default behaviour.
    EXPECT_EQ(plain.normalize_symbol(" aapl "), "AAPL");
    // Keyed descriptor, no loader: healthy.
    EXPECT_TRUE(plain.health_check());
}

// Covers a provider that succeeds but delivers no bars. There is then no last bar to take a
// timestamp from, so the adapter must raise its own failure instead of returning an empty result.
TEST_F(Bridge, EmptyHistoryFromAProviderIsAFabricFailure) {
    class EmptyHistory final : public providers::MarketDataProvider {
    public:
        std::string provider_id() const override { return "yahoo"; }
        std::string provider_name() const override { return "Yahoo Finance"; }
        providers::ProviderCapability capabilities() const override { return {}; }
        models::Instrument resolve_instrument(const std::string& symbol) override { return {{symbol}, symbol}; }
        providers::ProviderResult fetch_quote(const std::string&) override { return {}; }
        providers::ProviderResult fetch_historical(const models::InstrumentIdentifier&, std::optional<core::UtcTime>,
                                                   std::optional<core::UtcTime>, models::AdjustmentMode) override {
            // A well-formed historical payload with zero bars. The real Yahoo provider throws
            // DataQualityError on an empty answer, so a stub is needed to reach the adapter's own
            // check.
            return {"historical", providers::HistoricalPayload{}, {}, {}, {}};
        }
        std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier&) override { return {}; }
        models::ProviderMetadata capabilities_report() const override { return {}; }
    };
    LegacyProviderFabricAdapter bridge(std::make_shared<EmptyHistory>(), yahoo_descriptor(), clock);
    EXPECT_EQ(failure_of([&] { bridge.request(request_for("AAPL", Capability::HISTORICAL)); }),
              "Yahoo Finance returned no historical bars.");
}

// The adapter must not wrap or translate what a provider throws, so callers can still tell an HTTP
// 500, reported as ProviderUnavailable, from an answer without data, reported as DataQualityError.
TEST_F(Bridge, ProviderFailuresPassThroughUnchanged) {
    http.add_json(YAHOO_HOST, "/v8/finance/chart/AAPL", 500, "{}");
    EXPECT_THROW(yahoo.request(request_for("AAPL", Capability::QUOTE)), providers::ProviderUnavailable);
    // Drops the 500 answer so that the next request to the same path gets the empty chart.
    http.clear_routes();
    http.add_json(YAHOO_HOST, "/v8/finance/chart/AAPL", 200, R"({"chart":{"result":[]}})");
    EXPECT_THROW(yahoo.request(request_for("AAPL", Capability::HISTORICAL)), models::DataQualityError);
}

TEST_F(Bridge, NewsWindowDefaultsToTheLastSevenDays) {
    http.add_json(FINNHUB_HOST, "/api/v1/company-news", 200, "[]");
    // No start or end is set, so the window is worked out from the clock: 2024-05-10 less seven
    // days gives from=2024-05-03. The lower-case symbol is uppercased before it is sent.
    const FabricResult result = finnhub.request(request_for("aapl", Capability::NEWS));
    // Taken by value, so this record stays intact when the ranged request further down adds to the
    // log.
    const fakes::RecordedRequest sent = http.requests().back();
    EXPECT_EQ(sent.query_value("symbol"), "AAPL");
    EXPECT_EQ(sent.query_value("from"), "2024-05-03");
    EXPECT_EQ(sent.query_value("to"), "2024-05-10");
    EXPECT_TRUE(std::get<NewsPayload>(result.payload).empty());
    // An empty news list is a valid result, unlike empty history. With no publication time to use,
    // the timestamp falls back to the clock.
    EXPECT_EQ(result.provider_timestamp, clock.now());
    EXPECT_EQ(result.delay_class, DelayClass::REALTIME);
    EXPECT_EQ(result.cache_ttl_seconds, 900);
    EXPECT_TRUE(result.warnings.empty());

    FabricRequest ranged = request_for("AAPL", Capability::NEWS);
    ranged.start = at("2024-04-01T00:00:00Z");
    // Only the calendar date reaches the query: 23:00 on 8 April is sent as 2024-04-08, with no
    // rounding up to the next day.
    ranged.end = at("2024-04-08T23:00:00Z");
    finnhub.request(ranged);
    EXPECT_EQ(http.requests().back().query_value("from"), "2024-04-01");
    EXPECT_EQ(http.requests().back().query_value("to"), "2024-04-08");
}

TEST_F(Bridge, NewsResultCarriesNewestPublicationTime) {
    // The older row comes first in the answer, so the checks below prove that events are reordered
    // and that the timestamp is the newest one, not merely that of the first row received.
    http.add_json(FINNHUB_HOST, "/api/v1/company-news", 200,
                  R"([{"headline":"Old","url":"https://news.example/1","datetime":1715000000,"id":11},
                      {"headline":"New","url":"https://news.example/2","datetime":1715300000,"id":12}])");
    const FabricResult result = finnhub.request(request_for("AAPL", Capability::NEWS));
    const NewsPayload& events = std::get<NewsPayload>(result.payload);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].title, "New");
    EXPECT_EQ(result.provider_timestamp, *core::from_unix_seconds(std::int64_t{1715300000}));
}

// Health for a keyed provider means that a key can be read at the time of asking. A removed key
// and a store that throws both give false, with no exception reaching the caller. Yahoo needs no
// key and stays healthy throughout.
TEST_F(Bridge, HealthFollowsTheStoredKey) {
    EXPECT_TRUE(yahoo.health_check());
    EXPECT_TRUE(finnhub.health_check());
    store.remove("finnhub");
    EXPECT_FALSE(finnhub.health_check());
    store.fail_with("Secret Service failed.");
    EXPECT_FALSE(finnhub.health_check());
    EXPECT_TRUE(yahoo.health_check());
    // The adapter reports a default RateLimitState and an empty instrument list.
    EXPECT_EQ(yahoo.rate_limit_state(), RateLimitState{});
    EXPECT_TRUE(yahoo.list_instruments().empty());
}

// Follows the key through the places where it could be copied: result metadata, event ids, request
// URLs and error text. The one place it must appear is the X-Finnhub-Token header.
TEST_F(Bridge, TheKeyNeverLeavesItsHeader) {
    http.add_json(FINNHUB_HOST, "/api/v1/quote", 200, R"({"c":10})");
    http.add_json(FINNHUB_HOST, "/api/v1/company-news", 200,
                  R"([{"headline":"H","url":"https://news.example/1","datetime":1715300000}])");
    const FabricResult quote = finnhub.request(request_for("AAPL", Capability::QUOTE));
    const FabricResult news = finnhub.request(request_for("AAPL", Capability::NEWS));
    const std::string metadata = json::dump(json::Value(std::get<models::QuoteSnapshot>(quote.payload).instrument.name)) +
                                 json::dump(json::Value(finnhub_provider->capabilities_report().capabilities));
    EXPECT_EQ(metadata.find(SECRET), std::string::npos);
    for (const auto& event : std::get<NewsPayload>(news.payload)) {
        EXPECT_EQ(event.event_id.find(SECRET), std::string::npos);
        EXPECT_EQ(event.metadata.at("provider"), "finnhub");
    }
    for (const fakes::RecordedRequest& sent : http.requests()) {
        EXPECT_EQ(sent.request.url.find(SECRET), std::string::npos);
        // The positive half of the check: it shows that the key really was used, so its absence
        // from the URL is not just the result of sending no key.
        EXPECT_EQ(sent.header("X-Finnhub-Token"), SECRET);
    }
    http.clear_routes();
    // The answer body repeats the key, so a failure message that quoted the body would contain it.
    http.add_json(FINNHUB_HOST, "/api/v1/quote", 403, "{\"error\":\"" + std::string(SECRET) + "\"}");
    const std::string message = failure_of([&] { finnhub.request(request_for("AAPL", Capability::QUOTE)); });
    EXPECT_EQ(message.find(SECRET), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// News rows

json::Object row(const std::string& text) {
    // Returned by value, so the object remains usable after the parsed temporary is gone. The text
    // must hold a JSON object.
    return json::parse(text).as_object();
}

// Feeds rows one at a time, so that duplicate detection cannot affect the outcome and the size is
// simply 1 or 0.
TEST(FinnhubNews, RowFilters) {
    const core::UtcTime received = at("2024-05-10T15:00:00Z");
    const std::int64_t now_s = core::to_unix_seconds(received);
    struct Case {
        std::string row;
        bool kept;
    };
    // The kept rows mark the limits. 946684800 is exactly 2000-01-01T00:00:00Z and passes, while
    // 945000000 falls in December 1999 and does not. A row 240 seconds ahead of receipt is
    // tolerated but one 360 seconds ahead is dropped. The https scheme matches in any letter case,
    // and a time given as digits in a string is accepted although "soon" is not.
    const std::vector<Case> cases = {
        {R"({"headline":"Plain http","url":"http://news.example/a","datetime":1715300000})", false},
        {R"({"headline":"No host","url":"https:///path","datetime":1715300000})", false},
        {R"({"headline":"No URL","datetime":1715300000})", false},
        {R"({"headline":"Not a URL","url":"news.example/a","datetime":1715300000})", false},
        {R"({"headline":"  ","url":"https://news.example/b","datetime":1715300000})", false},
        {R"({"url":"https://news.example/c","datetime":1715300000})", false},
        {R"({"headline":"Zero time","url":"https://news.example/d","datetime":0})", false},
        {R"({"headline":"No time","url":"https://news.example/d2"})", false},
        {R"({"headline":"Dec 1999","url":"https://news.example/e","datetime":945000000})", false},
        {R"({"headline":"Text time","url":"https://news.example/f","datetime":"soon"})", false},
        {R"({"headline":"Far future","url":"https://news.example/g","datetime":1e300})", false},
        {R"({"headline":"Plus six","url":"https://news.example/h","datetime":)" + std::to_string(now_s + 360) + "}",
         false},
        {R"({"headline":"Plus four","url":"https://news.example/i","datetime":)" + std::to_string(now_s + 240) + "}",
         true},
        {R"({"headline":"Year 2000","url":"https://news.example/j","datetime":946684800})", true},
        {R"({"headline":"Upper scheme","url":"HTTPS://News.Example/k","datetime":"1715300000"})", true},
    };
    for (const Case& c : cases) {
        // Prints the row text with a failure, since the expectation line is the same for the whole
        // table.
        SCOPED_TRACE(c.row);
        EXPECT_EQ(normalize_finnhub_news({row(c.row)}, "AAPL", received).size(), c.kept ? 1U : 0U);
    }
}

TEST(FinnhubNews, EventFields) {
    const core::UtcTime received = at("2024-05-10T15:00:00Z");
    // The input is padded and slightly irregular on purpose: headline, URL, source and symbol are
    // expected back trimmed, the fraction in 1715300000.7 is cut off, and the numeric id 12345
    // becomes text.
    const std::vector<models::CatalystEvent> events = normalize_finnhub_news(
        {row(R"({"headline":"  Apple beats  ","url":" https://news.example/a ","datetime":1715300000.7,
                 "source":" Reuters ","id":12345,"summary":"ignored"})")},
        " aapl ", received);
    ASSERT_EQ(events.size(), 1U);
    const models::CatalystEvent& event = events[0];
    EXPECT_EQ(event.event_id, "finnhub-news:12345");
    EXPECT_EQ(event.source, "Reuters");
    EXPECT_EQ(event.source_url, "https://news.example/a");
    EXPECT_EQ(event.published_at, *core::from_unix_seconds(std::int64_t{1715300000}));
    EXPECT_EQ(event.received_at, received);
    EXPECT_EQ(event.title, "Apple beats");
    // The row does have a summary, but it must not be carried over, in line with the
    // "metadata_only" retention checked below.
    EXPECT_FALSE(event.summary.has_value());
    EXPECT_FALSE(event.body.has_value());
    EXPECT_TRUE(event.company_names.empty());
    EXPECT_TRUE(event.sectors.empty());
    EXPECT_EQ(event.symbols, std::vector<std::string>{"AAPL"});
    EXPECT_EQ(event.category, "news");
    EXPECT_EQ(event.relevance, models::Relevance::medium);
    EXPECT_EQ(event.urgency, "normal");
    EXPECT_EQ(event.direction, "unclear");
    EXPECT_EQ(event.retention, "metadata_only");
    EXPECT_EQ(event.metadata, (std::map<std::string, std::string>{{"provider", "finnhub"}}));
}

TEST(FinnhubNews, IdentifiersAndSources) {
    const core::UtcTime received = at("2024-05-10T15:00:00Z");
    // An id of "", 0 or false counts as missing. The replacement is built from symbol, time and
    // the row's zero-based position in the input: row C is third in, so it ends in ":2" although
    // it is sorted first. A missing, null or empty source becomes "Finnhub".
    const std::vector<models::CatalystEvent> events = normalize_finnhub_news(
        {row(R"({"headline":"A","url":"https://n.example/1","datetime":1600000000,"id":"x-1"})"),
         row(R"({"headline":"B","url":"https://n.example/2","datetime":1600000001,"id":"","source":null})"),
         row(R"({"headline":"C","url":"https://n.example/3","datetime":1700000000,"id":0,"source":""})"),
         row(R"({"headline":"D","url":"https://n.example/4","datetime":1600000002,"id":false})")},
        "aapl", received);
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[0].event_id, "finnhub-news:AAPL:1700000000:2");
    EXPECT_EQ(events[0].source, "Finnhub");
    EXPECT_EQ(events[1].event_id, "finnhub-news:AAPL:1600000002:3");
    EXPECT_EQ(events[2].event_id, "finnhub-news:AAPL:1600000001:1");
    EXPECT_EQ(events[2].source, "Finnhub");
    EXPECT_EQ(events[3].event_id, "finnhub-news:x-1");
}

// Two rows are duplicates only when both the case-folded headline and the URL agree. A different
// publication time does not make them distinct, but a different URL does.
TEST(FinnhubNews, DuplicatesByFoldedHeadlineAndUrl) {
    const core::UtcTime received = at("2024-05-10T15:00:00Z");
    EXPECT_EQ(normalize_finnhub_news({row(R"({"headline":"Apple Beats","url":"https://n.example/1","datetime":1700000000})"),
                                      row(R"({"headline":"APPLE beats","url":"https://n.example/1","datetime":1700000001})")},
                                     "AAPL", received)
                  .size(),
              1U);
    EXPECT_EQ(normalize_finnhub_news({row(R"({"headline":"Apple Beats","url":"https://n.example/1","datetime":1700000000})"),
                                      row(R"({"headline":"APPLE beats","url":"https://n.example/2","datetime":1700000001})")},
                                     "AAPL", received)
                  .size(),
              2U);
    // Full case folding: "STRASSE" and "straße" fold alike.
    EXPECT_EQ(normalize_finnhub_news({row(R"({"headline":"STRASSE","url":"https://n.example/1","datetime":1700000000})"),
                                      row(R"({"headline":"straße","url":"https://n.example/1","datetime":1700000001})")},
                                     "AAPL", received)
                  .size(),
              1U);
    // The key is taken before the time checks: the repeat of a dropped row is dropped too.
    EXPECT_TRUE(normalize_finnhub_news({row(R"({"headline":"Early","url":"https://n.example/1","datetime":0})"),
                                        row(R"({"headline":"early","url":"https://n.example/1","datetime":1700000000})")},
                                       "AAPL", received)
                    .empty());
}

TEST(FinnhubNews, NewestFirstWithStableTies) {
    const core::UtcTime received = at("2024-05-10T15:00:00Z");
    // A and C share one time, B and D a later one. Sorting by time alone leaves the order within
    // each pair open, so the expected 2, 4, 1, 3 requires ties to keep their input order.
    const std::vector<models::CatalystEvent> events = normalize_finnhub_news(
        {row(R"({"headline":"A","url":"https://n.example/1","datetime":1600000000,"id":1})"),
         row(R"({"headline":"B","url":"https://n.example/2","datetime":1700000000,"id":2})"),
         row(R"({"headline":"C","url":"https://n.example/3","datetime":1600000000,"id":3})"),
         row(R"({"headline":"D","url":"https://n.example/4","datetime":1700000000,"id":4})")},
        "AAPL", received);
    std::vector<std::string> ids;
    for (const auto& event : events) {
        ids.push_back(event.event_id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"finnhub-news:2", "finnhub-news:4", "finnhub-news:1", "finnhub-news:3"}));
}

} // namespace
} // namespace kelvoro::market_data
