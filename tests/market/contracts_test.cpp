/*
 * Pins down the market data contracts that adapters and callers share: enum texts, request
 * identity, provider terms, rate-limit waits, freshness rules, result payloads and the optional
 * search interface. Most tests build a value, often through the fakes, and check its defaults and
 * edges; the larger rule sets are tables of cases. Times are measured against one fixed NOW, so no
 * result depends on the clock. Many expectations sit exactly on a limit or one microsecond past
 * it, so changing a comparison from inclusive to exclusive shows up here.
 */
#include "app/market_data/contracts.h"

#include "support/fake_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace md = kelvoro::market_data;
using kelvoro::core::Microseconds;
using kelvoro::core::UtcTime;
using namespace std::chrono_literals;

namespace {

// The functions under test take the current time as an argument, which lets a constant stand in
// for the clock.
constexpr UtcTime NOW{Microseconds{1'797'271'509'000'000LL}};

// Checks each member three ways: to text, back from text, and its numeric value against its
// position. A member added in the middle therefore fails here until the expected list is changed
// in the same place.
template <class E, std::size_t N>
void expect_round_trip(const std::array<E, N>& members, const std::vector<std::string>& texts,
                       E (*from_text)(std::string_view)) {
    // Guards the indexing of texts below. A failed ASSERT leaves only this helper, so the caller
    // goes on to its next enum.
    ASSERT_EQ(members.size(), texts.size());
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(md::to_text(members[i]), texts[i]);
        EXPECT_EQ(from_text(texts[i]), members[i]);
        EXPECT_EQ(static_cast<std::size_t>(members[i]), i); // declaration order is the documented order
    }
}

TEST(FabricEnums, TextsInDocumentedOrder) {
    expect_round_trip(md::ALL_ASSET_CLASSES,
                      {"equity",
                       "etf",
                       "etn",
                       "adr",
                       "closed_end_fund",
                       "preferred",
                       "warrant",
                       "right",
                       "unit",
                       "mutual_fund",
                       "otc",
                       "index",
                       "future",
                       "option",
                       "fx",
                       "crypto_spot",
                       "commodity_spot",
                       "crypto_perpetual",
                       "crypto_future",
                       "macro",
                       "unknown"},
                      &md::asset_class_from_text);
    expect_round_trip(md::ALL_CAPABILITIES,
                      {"quote", "bid_ask", "historical", "intraday", "streaming", "trades", "candles",
                       "fundamentals", "symbol_search", "universe", "corporate_actions", "market_status",
                       "macro_series", "news"},
                      &md::capability_from_text);
    expect_round_trip(md::ALL_CREDENTIAL_KINDS, {"none", "api_key", "token"}, &md::credential_kind_from_text);
    expect_round_trip(md::ALL_DELAY_CLASSES, {"realtime", "delayed", "end_of_day", "reference"},
                      &md::delay_class_from_text);
}

// Matching is exact: no case folding, no trimming, and no falling back to UNKNOWN. The plain
// functions throw where the try_ forms return nullopt.
TEST(FabricEnums, TextsThatNameNoMemberAreInvalidValues) {
    // "stock" is an application asset type, not a fabric asset class.
    for (const char* text : {"stock", "EQUITY", " equity", "", "Unknown"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(md::asset_class_from_text(text), std::invalid_argument);
        EXPECT_FALSE(md::try_asset_class_from_text(text).has_value());
    }
    // The text "unknown" names a real member, so it parses like the others, while "Unknown" above
    // does not.
    EXPECT_EQ(md::asset_class_from_text("unknown"), md::AssetClass::UNKNOWN);
    EXPECT_THROW(md::capability_from_text("Quote"), std::invalid_argument);
    EXPECT_THROW(md::credential_kind_from_text("password"), std::invalid_argument);
    EXPECT_THROW(md::delay_class_from_text("live"), std::invalid_argument);
    EXPECT_FALSE(md::try_delay_class_from_text("eod").has_value());
}

TEST(FabricEnums, OnlyQuoteIsInteractive) {
    // Walks the whole list instead of naming members, so a capability added later is expected not
    // to be interactive until this test says otherwise.
    for (md::Capability c : md::ALL_CAPABILITIES) {
        SCOPED_TRACE(std::string(md::to_text(c)));
        EXPECT_EQ(md::is_interactive(c), c == md::Capability::QUOTE);
    }
}

// Also true for an empty string, so the caller checks the length first.
bool is_lower_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The id is a version 4 UUID written as 32 hex digits without dashes. That puts the version at
// index 12 and the variant at index 16, where the bits 10xx leave only 8, 9, a or b.
TEST(FabricRequestId, EveryConstructionMintsAVersionFourId) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // request_id is left out on purpose: its default initialiser has to make a new id each
        // time round.
        md::FabricRequest r{.canonical_instrument_id = "equity:AAPL", .canonical_symbol = "AAPL"};
        ASSERT_EQ(r.request_id.size(), 32u);
        EXPECT_TRUE(is_lower_hex(r.request_id)) << r.request_id;
        EXPECT_EQ(r.request_id[12], '4');                                         // version nibble
        EXPECT_NE(std::string("89ab").find(r.request_id[16]), std::string::npos); // variant bits 10xx
        seen.insert(r.request_id);
    }
    // A set drops duplicates, so 200 entries mean that no id came up twice.
    EXPECT_EQ(seen.size(), 200u);
}

// Equality includes the id, so two requests built from the same values are unequal. Code that
// wants to know whether two requests ask for the same thing cannot use == for it.
TEST(FabricRequestId, TwoRequestsFromTheSameValuesDiffer) {
    const md::FabricRequest a = kelvoro::fakes::make_request("AAPL");
    const md::FabricRequest b = kelvoro::fakes::make_request("AAPL");
    EXPECT_NE(a.request_id, b.request_id);
    EXPECT_NE(a, b);
}

// Copying carries the id over instead of making a new one, so a request keeps its identity when it
// is relabelled with another symbol.
TEST(FabricRequestId, CopiesAndSymbolOverridesKeepTheId) {
    const md::FabricRequest original = kelvoro::fakes::make_request("BRK.B");
    const md::FabricRequest copy = original; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.request_id, original.request_id);

    // Returns a changed copy. The original keeps "BRK.B", and the instrument id is the same in
    // both, since only the symbol's spelling differs.
    const md::FabricRequest relabelled = original.with_canonical_symbol("BRK-B");
    EXPECT_EQ(relabelled.request_id, original.request_id);
    EXPECT_EQ(relabelled.canonical_symbol, "BRK-B");
    EXPECT_EQ(relabelled.canonical_instrument_id, original.canonical_instrument_id);
    EXPECT_EQ(original.canonical_symbol, "BRK.B");
}

TEST(FabricRequest, Defaults) {
    const md::FabricRequest r;
    EXPECT_EQ(r.adjustment, "raw");
    EXPECT_EQ(r.caller_context, "application");
    // Unset is a state of its own: a default request names neither a venue nor a freshness policy.
    EXPECT_FALSE(r.venue.has_value());
    EXPECT_FALSE(r.freshness.has_value());
    EXPECT_TRUE(r.provider_symbol_overrides.empty());
}

TEST(FabricRequest, OverridesMatchOnlyTheExactProviderId) {
    md::FabricRequest r = kelvoro::fakes::make_request("BTC-USD", md::AssetClass::CRYPTO_SPOT);
    // The repeated "kraken" entry shows that the first match wins: "XBTUSD" is returned and
    // "later" is not reached.
    r.provider_symbol_overrides = {{"coinbase", "BTC-USDC"}, {"kraken", "XBTUSD"}, {"kraken", "later"}};
    // "coinbase" is only a prefix of this id, and a prefix is no match.
    EXPECT_FALSE(md::provider_symbol_override(r, "coinbase_exchange").has_value());
    EXPECT_FALSE(md::provider_symbol_override(r, "Kraken").has_value());
    EXPECT_EQ(md::provider_symbol_override(r, "coinbase"), "BTC-USDC");
    EXPECT_EQ(md::provider_symbol_override(r, "kraken"), "XBTUSD");
}

TEST(ProviderTermsAndDescriptor, Defaults) {
    // Use is refused by default; a provider has to be given "enabled" or "byo_enabled", in exactly
    // that spelling.
    const md::ProviderTerms terms;
    EXPECT_EQ(terms.decision, "disabled");
    EXPECT_FALSE(md::terms_allow_use(terms));
    EXPECT_TRUE(md::terms_allow_use(md::ProviderTerms{.decision = "enabled"}));
    EXPECT_TRUE(md::terms_allow_use(md::ProviderTerms{.decision = "byo_enabled"}));
    EXPECT_FALSE(md::terms_allow_use(md::ProviderTerms{.decision = "Enabled"}));

    // The descriptor has its own enabled flag, also off by default and separate from the decision
    // in the terms.
    const md::ProviderDescriptor d;
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.max_concurrency, 2);
    EXPECT_EQ(d.minimum_request_interval_seconds, 0.0);
}

TEST(ProviderDescriptor, ServesNeedsBothTheClassAndTheCapability) {
    const md::ProviderDescriptor d =
        kelvoro::fakes::make_descriptor("yahoo", {md::AssetClass::EQUITY, md::AssetClass::ETF},
                                        {md::Capability::QUOTE, md::Capability::HISTORICAL});
    EXPECT_TRUE(d.serves(md::AssetClass::ETF, md::Capability::HISTORICAL));
    // Each refusal misses just one half: FX fails on the class although QUOTE is offered, and
    // EQUITY with NEWS fails on the capability.
    EXPECT_FALSE(d.serves(md::AssetClass::FX, md::Capability::QUOTE));
    EXPECT_FALSE(d.serves(md::AssetClass::EQUITY, md::Capability::NEWS));
}

TEST(RateLimitedError, WithoutArgumentHasNoRetryAfterAndTheFixedMessage) {
    const md::RateLimited plain;
    EXPECT_FALSE(plain.retry_after_seconds().has_value());
    EXPECT_STREQ(plain.what(), "Provider rate limit reached.");

    // The wait travels only in retry_after_seconds(); the message is the same with or without it.
    const md::RateLimited with_wait(12.0);
    EXPECT_EQ(with_wait.retry_after_seconds(), 12.0);
    EXPECT_STREQ(with_wait.what(), "Provider rate limit reached.");
}

// The handler for the derived type has to stand first, since handlers are tried in order and the
// base one would also match. The second block shows that code knowing only the base type still
// gets the message.
TEST(RateLimitedError, IsAProviderErrorCaughtFirst) {
    std::string caught;
    try {
        throw md::RateLimited(1.0);
    } catch (const md::RateLimited&) {
        caught = "rate limited";
    } catch (const md::FabricProviderError&) {
        caught = "provider";
    }
    EXPECT_EQ(caught, "rate limited");
    try {
        throw md::RateLimited();
    } catch (const md::FabricProviderError& e) {
        EXPECT_STREQ(e.what(), "Provider rate limit reached.");
    }
}

TEST(RetryAfterClamp, UntrustedWaitsAreBoundedBeforeTheyMeetATimePoint) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The longest wait accepted, 604800 seconds.
    constexpr double week = 7.0 * 24 * 3600;
    struct Case {
        std::optional<double> in;
        std::optional<double> out;
    };
    // NaN becomes absent, because it says nothing about a wait, while negative values become 0 and
    // large or infinite ones a week. The ordinary value 12.0 passes unchanged.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {std::nan(""), std::nullopt},
        {12.0, 12.0},
        {0.0, 0.0},
        {-5.0, 0.0},
        {1e300, week},
        {inf, week},
        {-inf, 0.0},
        {week, week},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in ? std::to_string(*c.in) : "absent");
        EXPECT_EQ(md::clamp_retry_after_seconds(c.in), c.out);
        // The constructor clamps too, so a handler reading the wait from the exception gets the
        // bounded value.
        EXPECT_EQ(md::RateLimited(c.in).retry_after_seconds(), c.out);
    }
    EXPECT_EQ(md::retry_after_duration(1e300),
              std::chrono::duration_cast<Microseconds>(std::chrono::days{7}));
    // Fractions survive the conversion: 0.25 seconds are 250,000 microseconds.
    EXPECT_EQ(md::retry_after_duration(0.25), Microseconds{250'000});
    // A duration has no absent state, so NaN turns into no wait here.
    EXPECT_EQ(md::retry_after_duration(std::nan("")), Microseconds{0});
    // Adding the clamped wait to the latest representable "now" must not overflow.
    const UtcTime late = kelvoro::core::MAX_UTC_TIME;
    // With now at the latest time there is no room for another week, so the result has to stay at
    // or below that limit.
    EXPECT_LE(md::clamp_reset_at(late + std::chrono::hours{1}, late), late);
    // 30 days ahead is cut to 7, while the 30 seconds in the next check are kept as they are.
    EXPECT_EQ(md::clamp_reset_at(NOW + std::chrono::days{30}, NOW), NOW + std::chrono::days{7});
    EXPECT_EQ(md::clamp_reset_at(NOW + 30s, NOW), NOW + 30s);
}

struct FreshnessCase {
    const char* name;
    md::FreshnessPolicy policy;
    Microseconds age; // how long before NOW the source time lies (negative: in the future)
    md::DelayClass delay;
    bool accepted;
};

class FreshnessAccepts : public testing::TestWithParam<FreshnessCase> {};

TEST_P(FreshnessAccepts, Boundaries) {
    const FreshnessCase& c = GetParam();
    // Age is subtracted, so -5min gives a source time five minutes after NOW.
    EXPECT_EQ(c.policy.accepts(NOW - c.age, c.delay, NOW), c.accepted);
}

// Leaves the two allow flags at their defaults, which accept delayed data and refuse end-of-day
// data.
const md::FreshnessPolicy TWENTY_MIN{.max_age = 20min};

// Both limits are inclusive. With a maximum age of 20 minutes, data 20 minutes old passes and one
// microsecond more fails; a source time up to 5 minutes ahead of NOW passes as well. The flag
// allow_end_of_day governs REFERENCE as well as END_OF_DAY.
INSTANTIATE_TEST_SUITE_P(
    Table, FreshnessAccepts,
    testing::Values(
        FreshnessCase{"realtime_exactly_max_age", TWENTY_MIN, 20min, md::DelayClass::REALTIME, true},
        FreshnessCase{"delayed_exactly_max_age", TWENTY_MIN, 20min, md::DelayClass::DELAYED, true},
        FreshnessCase{"realtime_one_us_too_old", TWENTY_MIN, 20min + 1us, md::DelayClass::REALTIME, false},
        FreshnessCase{"delayed_one_us_too_old", TWENTY_MIN, 20min + 1us, md::DelayClass::DELAYED, false},
        FreshnessCase{"exactly_five_minutes_ahead", TWENTY_MIN, -5min, md::DelayClass::REALTIME, true},
        FreshnessCase{"five_minutes_and_one_us_ahead", TWENTY_MIN, -(5min + 1us), md::DelayClass::REALTIME,
                      false},
        FreshnessCase{"equal_to_now", TWENTY_MIN, 0us, md::DelayClass::REALTIME, true},
        FreshnessCase{"delayed_refused_when_not_allowed",
                      md::FreshnessPolicy{.max_age = 20min, .allow_delayed = false}, 0us,
                      md::DelayClass::DELAYED, false},
        FreshnessCase{"end_of_day_refused_by_default", TWENTY_MIN, 0us, md::DelayClass::END_OF_DAY, false},
        FreshnessCase{"reference_refused_by_default", TWENTY_MIN, 0us, md::DelayClass::REFERENCE, false},
        FreshnessCase{"end_of_day_allowed", md::FreshnessPolicy{.max_age = 20min, .allow_end_of_day = true},
                      1min, md::DelayClass::END_OF_DAY, true},
        FreshnessCase{"reference_allowed", md::FreshnessPolicy{.max_age = 20min, .allow_end_of_day = true},
                      1min, md::DelayClass::REFERENCE, true},
        FreshnessCase{"zero_max_age_accepts_now_only", md::FreshnessPolicy{.max_age = 0us}, 1us,
                      md::DelayClass::REALTIME, false}),
    [](const testing::TestParamInfo<FreshnessCase>& param_info) {
        // GoogleTest needs these names to be unique and free of blanks and punctuation, hence the
        // underscores in the table.
        return std::string(param_info.param.name);
    });

TEST(FreshnessPolicy, NaiveTimestampIsReadAsUtc) {
    // Holds the same microsecond count as NOW but no zone. Reading it in any zone other than UTC
    // would shift its age by hours.
    const kelvoro::core::LocalTime naive_now{NOW.time_since_epoch()};
    EXPECT_TRUE(TWENTY_MIN.accepts(naive_now, md::DelayClass::REALTIME, NOW));
    EXPECT_FALSE(TWENTY_MIN.accepts(naive_now - 21min, md::DelayClass::REALTIME, NOW));
}

// Subtracting the smallest 64-bit count from NOW would overflow, which is undefined for signed
// integers, so such times have to be refused before an age is computed.
TEST(FreshnessPolicy, UnrepresentableSourceTimesAreRefusedWithoutOverflow) {
    const UtcTime far_past{Microseconds{std::numeric_limits<std::int64_t>::min()}};
    const UtcTime far_future{Microseconds{std::numeric_limits<std::int64_t>::max()}};
    // The largest possible maximum age, so a refusal below cannot come from the data being too
    // old.
    const md::FreshnessPolicy forever{.max_age = Microseconds{std::numeric_limits<std::int64_t>::max()}};
    EXPECT_FALSE(forever.accepts(far_past, md::DelayClass::REALTIME, NOW));
    EXPECT_FALSE(forever.accepts(far_future, md::DelayClass::REALTIME, NOW));
    // The earliest supported time still passes, which shows that the refusals come from the range
    // check.
    EXPECT_TRUE(forever.accepts(kelvoro::core::MIN_UTC_TIME, md::DelayClass::REALTIME, NOW));
}

// The payload holds one of several forms, and payload_mapping returns null for the empty and the
// history form. Callers have to test the pointer before using it.
TEST(FabricResult, PayloadMappingOnlyForTheMappingForm) {
    md::FabricResult r;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.payload));
    EXPECT_EQ(md::payload_mapping(r), nullptr);
    r.payload = kelvoro::fakes::default_fake_payload();
    ASSERT_NE(md::payload_mapping(r), nullptr);
    EXPECT_TRUE(md::payload_mapping(r)->contains("price"));
    r.payload = md::HistoryPayload{};
    EXPECT_EQ(md::payload_mapping(r), nullptr);
}

// Both fakes share a descriptor that lists SYMBOL_SEARCH, yet only one can be searched. What
// counts is the interface the object implements, not the capability it declares.
TEST(MarketDataAdapter, SearchIsASecondInterface) {
    const auto d = kelvoro::fakes::make_descriptor("twelve_data", {md::AssetClass::EQUITY},
                                                   {md::Capability::QUOTE, md::Capability::SYMBOL_SEARCH});
    kelvoro::fakes::FakeAdapter plain(d);
    kelvoro::fakes::FakeSearchAdapter searching(d);
    EXPECT_EQ(md::as_instrument_search(plain), nullptr);
    md::MarketDataAdapter& as_adapter = searching;
    md::InstrumentSearchAdapter* search = md::as_instrument_search(as_adapter);
    ASSERT_NE(search, nullptr);
    // Set after the search pointer was taken; both names refer to one object, so the search sees
    // these rows. Two match the setup, and the limit of 1 cuts the result to one.
    searching.set_search_rows({kelvoro::json::Object{{"canonical_symbol", "AAPL"}},
                               kelvoro::json::Object{{"canonical_symbol", "AAPB"}}});
    EXPECT_EQ(search->search_instruments("aap", 1).size(), 1u);
    EXPECT_EQ(md::adapter_type_name(plain), "FakeAdapter");
    // The reference has the base type, but the name comes from the object behind it, without its
    // namespace.
    EXPECT_EQ(md::adapter_type_name(as_adapter), "FakeSearchAdapter");
}

TEST(ProviderNotRegisteredError, NamesTheId) {
    const md::ProviderNotRegistered e("alpaca");
    EXPECT_STREQ(e.what(), "Provider 'alpaca' is not registered.");
    EXPECT_EQ(e.provider_id(), "alpaca");
    // Also a std::out_of_range, so code that handles failed lookups in general can catch it
    // without knowing this type.
    const std::out_of_range& as_lookup = e;
    EXPECT_STREQ(as_lookup.what(), "Provider 'alpaca' is not registered.");
}

} // namespace
