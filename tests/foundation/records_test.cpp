/*
 * Pins the plain records of the model layer: their defaults, equality, hashing, text forms and the
 * error family. Records are built from their leading fields, and the tests then read what the
 * omitted ones hold. Enum texts are run in both directions, and catalyst events are reduced
 * according to their retention class and compared with the original. The tests share no state
 * beyond the small time helper.
 */
#include "app/models/catalyst_event.h"
#include "app/models/enums.h"
#include "app/models/errors.h"
#include "app/models/records.h"
#include "app/product.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kelvoro::models {
namespace {

// Builds a time from whole seconds since the epoch, so tests can use small, easily told apart
// values.
core::UtcTime at_seconds(std::int64_t seconds) {
    return core::UtcTime{std::chrono::seconds{seconds}};
}

TEST(ProductIdentity, HoldsTheReleaseIdentity) {
    EXPECT_EQ(PRODUCT.name, "Kelvoro");
    EXPECT_EQ(PRODUCT.company, "Pellowan");
    EXPECT_EQ(PRODUCT.version, "1.6.2");
    // The version text occurs again inside the build identity, so a release has to change both
    // expectations together.
    EXPECT_EQ(PRODUCT.build_identity, "kv-v1.6.2-sec-best-alignment-r18");
    EXPECT_EQ(PRODUCT.publisher, "Pellowan");
}

TEST(QuoteSnapshot, BuiltFromItsRequiredFieldsHasTheDocumentedDefaults) {
    // The values are positional, so moving a field in the record shifts their meaning here.
    // Everything after the eighth value is left to its default.
    const QuoteSnapshot quote{
        Instrument{InstrumentIdentifier{"AAPL"}, "Apple Inc.", AssetType::stock},
        core::Decimal::from_text("187.44"),
        std::nullopt,
        std::nullopt,
        at_seconds(1'700'000'000),
        std::nullopt,
        DataDelay::delayed,
        std::nullopt,
    };
    EXPECT_EQ(quote.source_timezone, "UTC");
    EXPECT_EQ(quote.currency, "USD");
    EXPECT_EQ(quote.freshness, DataFreshnessState::live);
    EXPECT_EQ(quote.instrument.currency, "USD");
    EXPECT_EQ(quote.instrument.provider, "unspecified");
    EXPECT_FALSE(quote.instrument.country);
    EXPECT_FALSE(quote.instrument.sector);
    // The list holds pointers, so the fields are examined in place, and they must share one type
    // for the braced list to compile.
    for (const auto* field :
         {&quote.day_low, &quote.day_high, &quote.fifty_two_week_low, &quote.fifty_two_week_high,
          &quote.market_cap, &quote.dividend_rate, &quote.dividend_yield, &quote.pre_market_price,
          &quote.pre_market_change, &quote.pre_market_change_percent, &quote.after_hours_price,
          &quote.after_hours_change, &quote.after_hours_change_percent}) {
        EXPECT_FALSE(field->has_value());
    }
    EXPECT_FALSE(quote.average_volume);
}

TEST(Records, OtherDefaults) {
    const ProviderMetadata metadata{"yahoo", "Yahoo Finance"};
    EXPECT_FALSE(metadata.supports_real_time);
    EXPECT_FALSE(metadata.supports_adjusted);
    EXPECT_EQ(metadata.delay_label, DataDelay::delayed);
    EXPECT_TRUE(metadata.capabilities.empty());

    // Fields not named here take their defaults, which is what the checks below read.
    const OhlcvBar bar{.instrument = {"MSFT"}, .provider = "yahoo"};
    EXPECT_FALSE(bar.adjusted);
    EXPECT_FALSE(bar.source);
    EXPECT_FALSE(bar.provider_timestamp);
    EXPECT_EQ(bar.source_timezone, "UTC");

    const AlertEvent alert{"a1", {"MSFT"}, "Price above 400", at_seconds(0)};
    EXPECT_EQ(alert.severity, "info");
}

TEST(Records, EqualityComparesPricesByValueAndEveryField) {
    OhlcvBar a{.instrument = {"MSFT"},
               .date = std::chrono::year{2024} / 1 / 31,
               .open = core::Decimal::from_text("1.0"),
               .high = core::Decimal::from_text("2"),
               .low = core::Decimal::from_text("1"),
               .close = core::Decimal::from_text("1.5"),
               .volume = 10,
               .provider = "yahoo"};
    // The copy starts out equal, so each later difference comes from the one field changed after
    // it.
    OhlcvBar b = a;
    // 1.0 and 1.00 differ in written scale but not in value, and equality must follow the value.
    b.open = core::Decimal::from_text("1.00");
    EXPECT_EQ(a, b);
    // The bars were equal just before this line, so the time zone alone makes them differ.
    b.source_timezone = "America/New_York";
    EXPECT_NE(a, b);

    ProviderMetadata m1{"fabric", "Fabric"};
    ProviderMetadata m2 = m1;
    // One added capability is enough to make the records unequal, so equality has to look inside
    // the JSON object.
    m2.capabilities.set("network_required", json::Value(true));
    EXPECT_NE(m1, m2);
}

TEST(InstrumentIdentifier, IsAMapKeyOverItsFourFields) {
    const InstrumentIdentifier plain{"AAPL"};
    // Spelling out the three empty optionals must give the same key as leaving them off, in
    // equality and in hash.
    const InstrumentIdentifier same{"AAPL", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(plain, same);
    EXPECT_EQ(std::hash<InstrumentIdentifier>{}(plain), std::hash<InstrumentIdentifier>{}(same));

    std::unordered_map<InstrumentIdentifier, int> map;
    map[plain] = 1;
    EXPECT_EQ(map.count(same), 1u);

    // Each variant differs from the plain key in a single field. The entry with "" as exchange
    // shows that an empty text is not the same as an absent one.
    const InstrumentIdentifier variants[] = {
        {"AAPL", "XNAS"},
        {"AAPL", std::nullopt, "US0378331005"},
        {"AAPL", std::nullopt, std::nullopt, "BBG000B9XRY4"},
        {"AAPL", ""},
        {"MSFT"},
    };
    // Starts with the hash of the plain key, so the final count covers it together with the
    // variants.
    std::unordered_set<std::size_t> hashes{std::hash<InstrumentIdentifier>{}(plain)};
    for (const auto& other : variants) {
        // Absent fields print as "-", which keeps an empty exchange distinguishable from a missing
        // one in a failure message.
        SCOPED_TRACE(other.symbol + "/" + other.exchange.value_or("-") + "/" + other.isin.value_or("-") +
                     "/" + other.figi.value_or("-"));
        EXPECT_NE(other, plain);
        EXPECT_EQ(map.count(other), 0u);
        hashes.insert(std::hash<InstrumentIdentifier>{}(other));
    }
    // The same text in another field must not collide by construction.
    EXPECT_NE(std::hash<InstrumentIdentifier>{}({"AAPL", "X"}),
              std::hash<InstrumentIdentifier>{}({"AAPL", std::nullopt, "X"}));
    // Five variants and the plain key must give 6 different hashes. This asks more than a hash
    // must promise in general, so a change to the hash function can fail here even when lookups
    // still work.
    EXPECT_EQ(hashes.size(), std::size(variants) + 1);
}

// Checks both directions for a hand-written list of pairs. E has to be named by the caller because
// it cannot be deduced from nested braces. A new enum member is not covered until it is added to
// its list below.
template <class E> void expect_round_trip(std::initializer_list<std::pair<E, std::string_view>> members) {
    for (const auto& [member, text] : members) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(to_text(member), text);
        // from_text gives an optional, so unknown text compares unequal to the member and is
        // reported as a failure without being dereferenced.
        EXPECT_EQ(from_text<E>(text), member);
    }
}

TEST(Enumerations, EveryMemberEqualsItsText) {
    expect_round_trip<DataDelay>({{DataDelay::realtime, "realtime"},
                                  {DataDelay::delayed, "delayed"},
                                  {DataDelay::end_of_day, "end_of_day"},
                                  {DataDelay::offline, "offline"}});
    expect_round_trip<DataFreshnessState>({{DataFreshnessState::live, "live"},
                                           {DataFreshnessState::cached, "cached"},
                                           {DataFreshnessState::stale, "stale"},
                                           {DataFreshnessState::offline, "offline"}});
    expect_round_trip<AdjustmentMode>({{AdjustmentMode::raw, "raw"},
                                       {AdjustmentMode::adjusted, "adjusted"},
                                       {AdjustmentMode::total_return, "total_return"}});
    expect_round_trip<AssetType>({{AssetType::stock, "stock"},
                                  {AssetType::preferred, "preferred"},
                                  {AssetType::etf, "etf"},
                                  {AssetType::closed_end_fund, "closed_end_fund"},
                                  {AssetType::index, "index"},
                                  {AssetType::commodity_spot, "commodity_spot"},
                                  {AssetType::future, "future"},
                                  {AssetType::forex, "forex"},
                                  {AssetType::crypto, "crypto"},
                                  {AssetType::unknown, "unknown"}});
    // These texts are upper case, unlike those of the other enums, which is why "low" is refused
    // in the next test.
    expect_round_trip<Relevance>(
        {{Relevance::high, "HIGH"}, {Relevance::medium, "MEDIUM"}, {Relevance::low, "LOW"}});
}

TEST(Enumerations, UnknownTextIsNoMember) {
    // Matching is exact: neither case nor a leading blank is forgiven, and empty text yields no
    // value instead of a default.
    EXPECT_FALSE(from_text<DataDelay>("END_OF_DAY"));
    EXPECT_FALSE(from_text<DataDelay>(" delayed"));
    EXPECT_FALSE(from_text<DataDelay>(""));
    EXPECT_FALSE(from_text<AssetType>("equity"));
    EXPECT_FALSE(from_text<Relevance>("low"));
    EXPECT_FALSE(from_text<DataFreshnessState>("fresh"));
    EXPECT_FALSE(from_text<AdjustmentMode>("split"));
}

// One row of the retention table. A missing expected value means the reduced event must not carry
// that text, whether it was removed or was never there.
struct RetentionCase {
    std::string retention;
    std::optional<std::string> summary;
    std::optional<std::string> body;
    std::optional<std::string> expected_summary;
    std::optional<std::string> expected_body;
};

TEST(CatalystEvent, WithoutRestrictedContentFollowsTheRetentionClassExactly) {
    // Full text keeps both fields, the summary class drops the body, and every other text here
    // drops both. The class is compared exactly, so "Summary_Allowed" or a trailing blank falls to
    // the strictest treatment. A missing summary stays missing and is not made up from the body.
    const RetentionCase cases[] = {
        {"full_text_allowed", "s", "b", "s", "b"},
        {"full_text_allowed", std::nullopt, "b", std::nullopt, "b"},
        {"summary_allowed", "s", "b", "s", std::nullopt},
        {"summary_allowed", std::nullopt, "b", std::nullopt, std::nullopt},
        {"Summary_Allowed", "s", "b", std::nullopt, std::nullopt},
        {"FULL_TEXT_ALLOWED", "s", "b", std::nullopt, std::nullopt},
        {"metadata_only", "s", "b", std::nullopt, std::nullopt},
        {"", "s", "b", std::nullopt, std::nullopt},
        {"summary_allowed ", "s", "b", std::nullopt, std::nullopt},
        {"archive", "s", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes make the trailing blank and the empty class visible in a failure message.
        SCOPED_TRACE("retention '" + c.retention + "'");
        // The two times differ, 10 and 20 seconds, so mixing them up in the reduced copy would
        // show in the comparison below.
        CatalystEvent event{"id-1",         "SEC",          "https://example.test/item",
                            at_seconds(10), at_seconds(20), "Title",
                            c.summary,      c.body};
        // Fields that are empty by default get values here, otherwise losing them would go
        // unnoticed.
        event.symbols = {"AAPL"};
        event.metadata = {{"form", "8-K"}};
        event.retention = c.retention;
        const CatalystEvent reduced = event.without_restricted_content();
        EXPECT_EQ(reduced.summary, c.expected_summary);
        EXPECT_EQ(reduced.body, c.expected_body);
        // Everything else travels unchanged.
        CatalystEvent rest = reduced;
        // Putting back the two fields that may be removed lets one comparison cover the rest of
        // the record.
        rest.summary = event.summary;
        rest.body = event.body;
        EXPECT_EQ(rest, event);
    }
}

TEST(CatalystEvent, Defaults) {
    const CatalystEvent event{"id", "src", "url", at_seconds(0), at_seconds(0), "t"};
    EXPECT_EQ(event.category, "other");
    EXPECT_EQ(event.relevance, Relevance::low);
    EXPECT_EQ(event.urgency, "normal");
    EXPECT_EQ(event.direction, "unclear");
    // By the table above this class drops both summary and body, so an event whose class was not
    // set gives up its text when reduced.
    EXPECT_EQ(event.retention, "metadata_only");
    EXPECT_TRUE(event.metadata.empty());
    EXPECT_TRUE(event.company_names.empty() && event.symbols.empty() && event.sectors.empty());
}

TEST(Errors, TheFamilyIsCaughtAsKelvoroErrorWithItsMessage) {
    // Runs a callable that throws and returns the caught message. Catching the base by reference
    // avoids slicing and shows that the derived type belongs to the family.
    const auto message_of = [](auto thrower) -> std::string {
        try {
            thrower();
        } catch (const KelvoroError& e) {
            return e.what();
        }
        // Reached when the callable returns without throwing. An exception from outside the family
        // is not caught here and leaves the lambda, which fails the test.
        return "not a KelvoroError";
    };
    EXPECT_EQ(message_of([] { throw DataRootError("root"); }), "root");
    EXPECT_EQ(message_of([] { throw LocalDataDeletionError("deletion"); }), "deletion");
    EXPECT_EQ(message_of([] { throw ValidationError("validation"); }), "validation");
    EXPECT_EQ(message_of([] { throw DataQualityError("quality"); }), "quality");
    // Code that handles std::runtime_error therefore catches the whole family too.
    static_assert(std::is_base_of_v<std::runtime_error, KelvoroError>);
    // A handler for KelvoroError lets std::invalid_argument through, so callers that expect both
    // need two handlers.
    static_assert(!std::is_base_of_v<KelvoroError, std::invalid_argument>);
}

} // namespace
} // namespace kelvoro::models
