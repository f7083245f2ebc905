/*
 * Checks how market-data results are accepted or refused, by building a request, echoing it into a
 * matching result and then spoiling one or two fields. The refusal is flattened into a single
 * string, so a table row can pin both its kind and its message. Rows with two faults pin the order
 * of the checks: identity, payload presence, freshness, then the numbers. Later tests call the
 * freshness helpers directly to fix their limits and dates, and the last ones cover reading a
 * price from a payload and comparing the prices of two results. Times are fixed instants rather
 * than the clock, because the rules depend on New York session days and holidays.
 */
#include "app/market_data/validation.h"

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "support/fake_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using json::Value;

// A string that does not parse is reported as a non-fatal failure and replaced by a default time,
// so the caller carries on and may fail again further down. Look at the first failure, which
// prints the text.
core::UtcTime at(const char* iso) {
    const auto t = core::parse_iso_utc(iso);
    EXPECT_TRUE(t) << iso;
    return t.value_or(core::UtcTime{});
}

// Monday 2026-12-14, 13:05 in New York: the regular session is open.
const core::UtcTime SESSION = at("2026-12-14T18:05:09+00:00");

// The descriptor lists quotes of equities, yet tests below also use it for history, news and macro
// requests. Validation takes just the request and the result, so this list plays no part in the
// verdicts.
ProviderDescriptor provider() {
    return fakes::make_descriptor("yahoo", {AssetClass::EQUITY}, {Capability::QUOTE});
}

// Because the result is echoed from the request, it passes validation until a test changes
// something. Any change to the request that should create a mismatch must therefore come after
// this call, or the result will simply copy it.
FabricResult answer(const FabricRequest& request, json::Object payload = fakes::default_fake_payload()) {
    return fakes::echo_result(request, provider(), SESSION, std::move(payload));
}

// The message and kind of the refusal, or "ok".
std::string verdict(const FabricRequest& request, const FabricResult& result) {
    // Only the validation error is turned into text. An exception of another type leaves this
    // function and fails the test, so it cannot pass for a refusal.
    try {
        validate_result(request, result);
    } catch (const ResultValidationError& e) {
        return e.kind() + ": " + e.what();
    }
    return "ok";
}

// ---------------------------------------------------------------------------------------------
// Identity and payload

TEST(ValidateResult, IdentityChecksInOrder) {
    struct Case {
        const char* name;
        std::function<void(FabricRequest&, FabricResult&)> change;
        const char* expected;
    };
    // Symbols and venues are compared without regard to case, and a venue counts as a mismatch
    // when both sides name one and they differ. In the rows with two faults, the expected text
    // belongs to the check that runs first.
    const std::vector<Case> cases = {
        {"unchanged", [](FabricRequest&, FabricResult&) {}, "ok"},
        {"another request", [](FabricRequest&, FabricResult& r) { r.request_id = new_request_id(); },
         "validation: Request identity mismatch."},
        {"another instrument",
         [](FabricRequest&, FabricResult& r) { r.canonical_instrument_id = "equity:MSFT"; },
         "validation: Instrument identity mismatch."},
        {"symbol in lower case", [](FabricRequest&, FabricResult& r) { r.canonical_symbol = "aapl"; }, "ok"},
        {"another symbol", [](FabricRequest&, FabricResult& r) { r.canonical_symbol = "AAPLX"; },
         "validation: Symbol identity mismatch."},
        {"another capability", [](FabricRequest&, FabricResult& r) { r.capability = Capability::BID_ASK; },
         "validation: Capability mismatch."},
        {"request without venue",
         [](FabricRequest& q, FabricResult& r) {
             q.venue.reset();
             r.venue = "NYSE";
         },
         "ok"},
        {"result without venue",
         [](FabricRequest& q, FabricResult& r) {
             q.venue = "NASDAQ";
             r.venue.reset();
         },
         "ok"},
        {"venue in another case",
         [](FabricRequest& q, FabricResult& r) {
             q.venue = "NASDAQ";
             r.venue = "nasdaq";
         },
         "ok"},
        {"another venue",
         [](FabricRequest& q, FabricResult& r) {
             q.venue = "NASDAQ";
             r.venue = "NYSE";
         },
         "validation: Venue mapping mismatch."},
        {"no payload", [](FabricRequest&, FabricResult& r) { r.payload = std::monostate{}; },
         "parse: Required payload is missing."},
        // Identity comes before the payload.
        {"no payload and another symbol",
         [](FabricRequest&, FabricResult& r) {
             // The empty alternative of the payload variant stands for an answer without data. The
             // symbol is spoiled as well, so a payload check that ran first would give the "parse"
             // text instead.
             r.payload = std::monostate{};
             r.canonical_symbol = "MSFT";
         },
         "validation: Symbol identity mismatch."},
        // Payload before freshness.
        {"no payload and stale",
         [](FabricRequest&, FabricResult& r) {
             r.payload = std::monostate{};
             r.provider_timestamp = SESSION - 1h;
         },
         "parse: Required payload is missing."},
        // Freshness before the numbers.
        {"stale and unreadable",
         [](FabricRequest&, FabricResult& r) {
             // The price would be refused as unreadable if it were reached, but the result is 60
             // minutes old against a 20-minute limit during the session, so staleness is reported.
             r.payload = json::Object{{"price", "abc"}};
             r.provider_timestamp = SESSION - 1h;
         },
         "stale: Provider result is stale or has an incompatible delay class."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FabricRequest request = fakes::make_request("AAPL");
        FabricResult result = answer(request);
        // Each row gets its own pair and alters it after the echo. Changing the request earlier
        // would put the same venue into both sides and hide the mismatch.
        c.change(request, result);
        EXPECT_EQ(verdict(request, result), c.expected);
    }
}

TEST(ValidateResult, CopyWithOverriddenSymbolKeepsTheIdentity) {
    const FabricRequest request = fakes::make_request("BRK.B");
    // The copy changes the symbol and keeps the other identity fields. The relabelled result below
    // proves it: once the symbol alone is put back, it is accepted for the original request.
    const FabricResult result = answer(request.with_canonical_symbol("BRK-B"));
    EXPECT_EQ(verdict(request, result), "validation: Symbol identity mismatch.");
    FabricResult relabelled = result;
    relabelled.canonical_symbol = request.canonical_symbol;
    EXPECT_EQ(verdict(request, relabelled), "ok");
}

TEST(ValidateResult, NumericInvariantsOfMappingPayloads) {
    struct Case {
        const char* name;
        json::Object payload;
        const char* expected;
    };
    // Text that is not a number gives a "parse" refusal; a number that is negative, NaN or
    // infinite gives "validation". Null counts as absent, so it is skipped, also in the comparison
    // of high and low. That comparison is by value: "9.0" and "9" are equal and pass, while 10
    // over 9 is refused. Only top-level price keys are examined, which is why bad values inside
    // "bars" or under "volume" and "change" go through.
    const std::vector<Case> cases = {
        {"price text", {{"price", "101.25"}}, "ok"},
        {"price number", {{"price", Value::raw_number("1e3")}}, "ok"},
        {"zero", {{"price", Value::raw_number("0")}}, "ok"},
        {"negative zero", {{"price", "-0"}}, "ok"},
        {"unreadable price", {{"price", "abc"}}, "parse: Invalid numeric field: price"},
        {"boolean price", {{"price", true}}, "parse: Invalid numeric field: price"},
        {"list price", {{"price", json::Array{Value(1)}}}, "parse: Invalid numeric field: price"},
        {"negative price",
         {{"price", Value::raw_number("-1")}},
         "validation: Invalid numeric invariant: price"},
        {"NaN price", {{"price", "NaN"}}, "validation: Invalid numeric invariant: price"},
        {"infinite price", {{"price", "Infinity"}}, "validation: Invalid numeric invariant: price"},
        {"negative infinity", {{"last", "-inf"}}, "validation: Invalid numeric invariant: last"},
        {"null price with last", {{"price", nullptr}, {"last", Value(5)}}, "ok"},
        // Keys are checked in a fixed order, whatever the payload's own order.
        {"order", {{"close", "abc"}, {"price", Value(-1)}}, "validation: Invalid numeric invariant: price"},
        {"open after last", {{"open", "x"}, {"last", "NaN"}}, "validation: Invalid numeric invariant: last"},
        {"high unreadable", {{"price", Value(5)}, {"high", "n/a"}}, "parse: Invalid numeric field: high"},
        {"low above high", {{"high", Value(9)}, {"low", Value(10)}}, "validation: Low exceeds high."},
        {"low equals high", {{"high", "9.0"}, {"low", "9"}}, "ok"},
        {"low without high", {{"low", Value(10)}}, "ok"},
        {"null high", {{"low", Value(10)}, {"high", nullptr}}, "ok"},
        {"nested bars", {{"bars", json::Array{Value(json::Object{{"open", "abc"}, {"low", "-1"}})}}}, "ok"},
        {"other keys", {{"volume", "lots"}, {"change", "-5"}}, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FabricRequest request = fakes::make_request("AAPL");
        // The payload is passed by value, so the row keeps its own copy while the result takes
        // another.
        EXPECT_EQ(verdict(request, answer(request, c.payload)), c.expected);
    }
}

TEST(ValidateResult, RecordPayloadsAreNotCheckedAsNumbers) {
    const FabricRequest request = fakes::make_request("AAPL");
    FabricResult result = answer(request);
    models::QuoteSnapshot snapshot;
    // The same -5 under a "last" key in a mapping payload would be refused as a broken invariant.
    snapshot.last = core::Decimal(-5);
    result.payload = snapshot;
    EXPECT_EQ(verdict(request, result), "ok");
    // An empty history record still counts as a present payload, so the "Required payload is
    // missing" refusal does not apply.
    result.payload = HistoryPayload{};
    EXPECT_EQ(verdict(request, result), "ok");
}

// ---------------------------------------------------------------------------------------------
// Freshness

struct FreshnessCase {
    const char* name;
    Capability capability;
    DelayClass delay;
    // Both times are ISO strings in UTC. The age under test is this one minus the source time, and
    // it is negative when the source lies in the future.
    const char* received;
    const char* source;
    std::optional<std::string> interval;
    bool accepted;
};

// GoogleTest finds this overload through the namespace of the type and prints the row's name on
// failure, instead of a dump of the struct's bytes.
void PrintTo(const FreshnessCase& c, std::ostream* os) {
    *os << c.name;
}

class Freshness : public ::testing::TestWithParam<FreshnessCase> {};

TEST_P(Freshness, ByCapabilityAndMarketState) {
    const FreshnessCase& c = GetParam();
    // The capability and the interval go into the request before the echo, so the identity checks
    // pass and freshness is what decides the verdict.
    FabricRequest request = fakes::make_request("AAPL", AssetClass::EQUITY, c.capability);
    request.interval = c.interval;
    FabricResult result = answer(request);
    result.delay_class = c.delay;
    result.received_at = at(c.received);
    result.provider_timestamp = at(c.source);
    // The predicate and the full validation are both checked, so a change that made them disagree
    // would show up here.
    EXPECT_EQ(freshness_accepted(request, result), c.accepted);
    EXPECT_EQ(verdict(request, result),
              c.accepted ? "ok" : "stale: Provider result is stale or has an incompatible delay class.");
}

constexpr auto Q = Capability::QUOTE;
constexpr auto H = Capability::HISTORICAL;
constexpr auto DLY = DelayClass::DELAYED;
constexpr auto RT = DelayClass::REALTIME;
constexpr auto EOD = DelayClass::END_OF_DAY;
constexpr auto REF = DelayClass::REFERENCE;
// Absent is not the same as empty: a missing interval is treated as daily for history and as 15
// minutes for intraday data, whereas an empty string is not daily.
const std::optional<std::string> NONE;

// Limits are inclusive: 18:05 minus 17:45 is 20 minutes and passes, one microsecond more fails.
// For "5m" the limit is 900 seconds, so 17:45:00 passes at 18:00:00 and 17:44:59 does not. Daily
// data is judged by date instead of age. The receipt time is turned into a New York date, but the
// source time counts by its UTC date: 2026-12-24T00:00:00Z is accepted as the 24th, although it
// was still the 23rd in New York, and one second earlier is refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, Freshness,
    ::testing::Values(
        // During the regular session (Monday 13:05 ET).
        FreshnessCase{"session 19 min", Q, DLY, "2026-12-14T18:05:00Z", "2026-12-14T17:46:00Z", NONE, true},
        FreshnessCase{"session 20 min", Q, DLY, "2026-12-14T18:05:00Z", "2026-12-14T17:45:00Z", NONE, true},
        FreshnessCase{"session 20 min 1 us", Q, DLY, "2026-12-14T18:05:00Z", "2026-12-14T17:44:59.999999Z",
                      NONE, false},
        FreshnessCase{"session 21 min", Q, DLY, "2026-12-14T18:05:00Z", "2026-12-14T17:44:00Z", NONE, false},
        FreshnessCase{"session realtime", Q, RT, "2026-12-14T18:05:00Z", "2026-12-14T18:04:00Z", NONE, true},
        FreshnessCase{"session reference", Q, REF, "2026-12-14T18:05:00Z", "2026-12-14T18:04:00Z", NONE,
                      false},
        // Saturday: the closed-market rule accepts the last session day (Friday).
        FreshnessCase{"saturday friday", Q, DLY, "2026-12-19T15:00:00Z", "2026-12-18T20:00:00Z", NONE, true},
        FreshnessCase{"saturday thursday", Q, DLY, "2026-12-19T15:00:00Z", "2026-12-17T20:00:00Z", NONE,
                      false},
        FreshnessCase{"saturday reference", Q, REF, "2026-12-19T15:00:00Z", "2026-12-18T20:00:00Z", NONE,
                      true},
        // Monday before the open: Friday is the newest acceptable date.
        FreshnessCase{"monday pre-open", Q, DLY, "2026-12-14T13:00:00Z", "2026-12-11T21:00:00Z", NONE, true},
        // End-of-day quotes: the previous session day at any hour.
        FreshnessCase{"eod previous day", Q, EOD, "2026-12-15T18:00:00Z", "2026-12-14T21:00:00Z", NONE, true},
        FreshnessCase{"eod two days back", Q, EOD, "2026-12-15T18:00:00Z", "2026-12-11T21:00:00Z", NONE,
                      false},
        FreshnessCase{"eod over weekend", Q, EOD, "2026-12-14T18:00:00Z", "2026-12-11T00:00:00Z", NONE, true},
        // Christmas (Friday 25th) is a holiday: on Monday the 28th the newest date is Thursday.
        FreshnessCase{"eod across holiday", Q, EOD, "2026-12-28T18:00:00Z", "2026-12-24T00:00:00Z", NONE,
                      true},
        FreshnessCase{"eod before holiday", Q, EOD, "2026-12-28T18:00:00Z", "2026-12-23T23:59:59Z", NONE,
                      false},
        // The New York date decides: 01:00 UTC Tuesday is still Monday evening in New York.
        FreshnessCase{"eod new york date", Q, EOD, "2026-12-15T01:00:00Z", "2026-12-11T12:00:00Z", NONE,
                      true},
        // Daily history.
        FreshnessCase{"history previous day", H, EOD, "2026-12-15T14:00:00Z", "2026-12-14T00:00:00Z", NONE,
                      true},
        FreshnessCase{"history two days back", H, EOD, "2026-12-15T14:00:00Z", "2026-12-11T00:00:00Z", NONE,
                      false},
        FreshnessCase{"history 1day", H, DLY, "2026-12-15T14:00:00Z", "2026-12-14T00:00:00Z", "1day", true},
        FreshnessCase{"history DAILY", H, DLY, "2026-12-15T14:00:00Z", "2026-12-14T00:00:00Z", " DAILY ",
                      true},
        FreshnessCase{"candles 86400", Capability::CANDLES, RT, "2026-12-15T14:00:00Z",
                      "2026-12-14T00:00:00Z", "86400", true},
        // Intraday intervals.
        FreshnessCase{"history 5m ok", H, DLY, "2026-12-14T18:00:00Z", "2026-12-14T17:45:00Z", "5m", true},
        FreshnessCase{"history 5m old", H, DLY, "2026-12-14T18:00:00Z", "2026-12-14T17:44:59Z", "5m", false},
        FreshnessCase{"history 5m eod", H, EOD, "2026-12-14T18:00:00Z", "2026-12-14T17:59:00Z", "5m", false},
        FreshnessCase{"intraday 1m", Capability::INTRADAY, DLY, "2026-12-14T18:00:00Z",
                      "2026-12-14T17:57:00Z", "1m", true},
        FreshnessCase{"intraday 1m old", Capability::INTRADAY, DLY, "2026-12-14T18:00:00Z",
                      "2026-12-14T17:56:59Z", "1m", false},
        FreshnessCase{"intraday default", Capability::INTRADAY, DLY, "2026-12-14T18:00:00Z",
                      "2026-12-14T17:45:00Z", NONE, true},
        // Macro series: 45 days, any delay class.
        FreshnessCase{"macro 44 days", Capability::MACRO_SERIES, REF, "2026-12-14T18:00:00Z",
                      "2026-10-31T18:00:00Z", NONE, true},
        FreshnessCase{"macro 46 days", Capability::MACRO_SERIES, REF, "2026-12-14T18:00:00Z",
                      "2026-10-29T18:00:00Z", NONE, false},
        FreshnessCase{"macro eod", Capability::MACRO_SERIES, EOD, "2026-12-14T18:00:00Z",
                      "2026-11-14T18:00:00Z", NONE, true},
        // News has no closed-market rule.
        FreshnessCase{"news 19 min", Capability::NEWS, DLY, "2026-12-19T15:00:00Z", "2026-12-19T14:41:00Z",
                      NONE, true},
        FreshnessCase{"news 21 min weekend", Capability::NEWS, DLY, "2026-12-19T15:00:00Z",
                      "2026-12-19T14:39:00Z", NONE, false},
        FreshnessCase{"news eod", Capability::NEWS, EOD, "2026-12-15T15:00:00Z", "2026-12-14T14:39:00Z", NONE,
                      true},
        // The future: 5 minutes of clock skew pass, 6 minutes never do.
        FreshnessCase{"quote +5 min", Q, DLY, "2026-12-14T18:00:00Z", "2026-12-14T18:05:00Z", NONE, true},
        FreshnessCase{"quote +6 min", Q, DLY, "2026-12-14T18:00:00Z", "2026-12-14T18:06:00Z", NONE, false},
        FreshnessCase{"closed quote +6 min", Q, DLY, "2026-12-19T18:00:00Z", "2026-12-19T18:06:00Z", NONE,
                      false},
        FreshnessCase{"eod +6 min", Q, EOD, "2026-12-14T18:00:00Z", "2026-12-14T18:06:00Z", NONE, false},
        FreshnessCase{"history +5 min", H, EOD, "2026-12-14T18:00:00Z", "2026-12-14T18:05:00Z", NONE, true},
        FreshnessCase{"history +6 min", H, EOD, "2026-12-14T18:00:00Z", "2026-12-14T18:06:00Z", NONE, false},
        FreshnessCase{"intraday +6 min", Capability::INTRADAY, DLY, "2026-12-14T18:00:00Z",
                      "2026-12-14T18:06:00Z", "1m", false},
        FreshnessCase{"macro +6 min", Capability::MACRO_SERIES, REF, "2026-12-14T18:00:00Z",
                      "2026-12-14T18:06:00Z", NONE, false},
        FreshnessCase{"news +6 min", Capability::NEWS, DLY, "2026-12-14T18:00:00Z", "2026-12-14T18:06:00Z",
                      NONE, false}),
    [](const ::testing::TestParamInfo<FreshnessCase>& case_info) {
        // GoogleTest accepts only letters, digits and underscores in these names and requires them
        // to be unique within the suite. "quote +5 min" becomes "quote__5_min", so two rows whose
        // names differ only in punctuation would collide.
        std::string name;
        for (const char* p = case_info.param.name; *p; ++p) {
            const char ch = *p;
            name +=
                ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) ? ch : '_';
        }
        return name;
    });

TEST(FreshnessPolicyOfRequest, AloneDecides) {
    FabricRequest request = fakes::make_request("AAPL");
    FabricResult result = answer(request);
    // An hour-old quote during the session passes a two-hour policy...
    request.freshness = FreshnessPolicy{.max_age = 2h};
    // The age is 60 minutes, within the two hours of the policy but far beyond the 20 minutes that
    // apply without one. The pass shows that the policy replaces the built-in rule rather than
    // adding to it.
    result.provider_timestamp = SESSION - 1h;
    EXPECT_EQ(verdict(request, result), "ok");
    // ...and a one-minute policy refuses a two-minute-old quote on a weekend, where the
    // closed-market rule would take it.
    request.freshness = FreshnessPolicy{.max_age = 1min};
    // Saturday. Without a policy, a quote from the last session day would do here, so the refusal
    // can come only from the age: 2 minutes against 1.
    result.received_at = at("2026-12-19T15:00:00Z");
    result.provider_timestamp = result.received_at - 2min;
    EXPECT_EQ(verdict(request, result),
              "stale: Provider result is stale or has an incompatible delay class.");
    // An end-of-day result passes only when the policy allows it.
    request.freshness = FreshnessPolicy{.max_age = 1h, .allow_end_of_day = true};
    // The times from the previous step still stand, so the age is 2 minutes and well inside the
    // hour. The delay class is the new condition being tried.
    result.delay_class = DelayClass::END_OF_DAY;
    EXPECT_EQ(verdict(request, result), "ok");
}

TEST(FreshnessRange, InstantsOutsideTheCalendarRangeAreStale) {
    // Half of the 64-bit limit is about 146,000 years from 1970, beyond the years that std::chrono
    // can express as a calendar date. Taking half also leaves room to subtract the two times: with
    // the full minimum, the age itself would overflow.
    const core::UtcTime far_past{core::Microseconds{std::numeric_limits<std::int64_t>::min() / 2}};
    const core::UtcTime far_future{core::Microseconds{std::numeric_limits<std::int64_t>::max() / 2}};
    // The three capabilities go through different rules: the closed-day rule for end-of-day
    // quotes, the daily rule for history and the 45-day age for macro series. Each has to cope
    // with such instants.
    for (const Capability capability :
         {Capability::QUOTE, Capability::HISTORICAL, Capability::MACRO_SERIES}) {
        SCOPED_TRACE(std::string(to_text(capability)));
        const FabricRequest request = fakes::make_request("AAPL", AssetClass::EQUITY, capability);
        FabricResult result = answer(request);
        result.delay_class = DelayClass::END_OF_DAY;
        result.provider_timestamp = far_past;
        EXPECT_FALSE(freshness_accepted(request, result));
        // Restored so that the receipt time is now the one instant out of range.
        result.provider_timestamp = SESSION;
        result.received_at = far_future;
        EXPECT_FALSE(freshness_accepted(request, result));
    }
}

TEST(IntradayAgeLimit, Spellings) {
    struct Case {
        std::optional<std::string> interval;
        core::Microseconds limit;
    };
    // The limit is three times the interval, with a floor of 120 seconds: "5m" gives 3 x 300 =
    // 900, while "15s" gives 45 and is raised to 120. Bare digits are seconds, so "3600" gives
    // three hours. Spaces around the text and letter case are ignored. Spellings that are not
    // understood, "1h" among them, fall back to the floor, and an absent interval counts as "5m".
    // The huge row is held at 3 x 10^18 microseconds, which still fits in 64 bits.
    const Case cases[] = {
        {"1m", 180s},
        {"5m", 900s},
        {std::nullopt, 900s},
        {"15s", 120s},
        {"60s", 180s},
        {"3600", 3h},
        {"1h", 120s},
        {" 2M ", 360s},
        {"m", 120s},
        {"", 120s},
        {"-5m", 120s},
        {"1.5m", 120s},
        // Absurd digit runs are held at a bound instead of overflowing.
        {"99999999999999999999999m", core::Microseconds{3'000'000'000'000'000'000LL}},
    };
    for (const Case& c : cases) {
        // The placeholder keeps the absent interval apart from the empty string in failure output;
        // the two have different limits.
        SCOPED_TRACE(c.interval.value_or("<absent>"));
        EXPECT_EQ(intraday_age_limit(c.interval), c.limit);
    }
}

TEST(DailyInterval, Spellings) {
    // A day is accepted as 1440 minutes or as 86400 seconds, both written as bare digits. Outer
    // spaces and letter case do not matter.
    for (const char* daily : {"1d", "day", "1440", "1day", "86400", "daily", " 1D ", "Daily"}) {
        SCOPED_TRACE(daily);
        EXPECT_TRUE(is_daily_interval(std::string(daily)));
    }
    EXPECT_TRUE(is_daily_interval(std::nullopt));
    // A space inside the text is not removed, so "1 day" is refused although "1day" is accepted.
    // The empty string is not daily either, unlike the absent interval above.
    for (const char* other : {"1wk", "5m", "d", "1 day", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(is_daily_interval(std::string(other)));
    }
}

TEST(OldestDailyDate, StepsBackOverWeekendsAndHolidays) {
    using std::chrono::December;
    using std::chrono::January;
    struct Case {
        const char* received;
        core::Date expected;
    };
    // The search starts from the day before the New York date of receipt, even when that date is
    // itself a session day. From Monday 4 January 2027 it passes Sunday, Saturday and the Friday
    // holiday and ends on 31 December. 04:00 UTC on the 5th is 23:00 on Monday in New York, so the
    // answer stays the same; by 06:00 UTC it is Tuesday there and Monday becomes the answer.
    const Case cases[] = {
        {"2026-12-15T18:00:00Z", core::Date{std::chrono::year{2026}, December, std::chrono::day{14}}},
        {"2026-12-14T18:00:00Z", core::Date{std::chrono::year{2026}, December, std::chrono::day{11}}},
        {"2026-12-28T18:00:00Z", core::Date{std::chrono::year{2026}, December, std::chrono::day{24}}},
        // New Year's Day 2027 is a Friday.
        {"2027-01-04T15:00:00Z", core::Date{std::chrono::year{2026}, December, std::chrono::day{31}}},
        {"2027-01-05T04:00:00Z", core::Date{std::chrono::year{2026}, December, std::chrono::day{31}}},
        {"2027-01-05T06:00:00Z", core::Date{std::chrono::year{2027}, January, std::chrono::day{4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(oldest_daily_date(at(c.received)), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Prices and reconciliation

TEST(QuotePrice, FromMappingPayloads) {
    struct Case {
        const char* name;
        json::Object payload;
        std::optional<std::string> price;
    };
    // "last" is used when the "price" key is missing, not when it is null: a null price with a
    // last of 5 gives no price. Unreadable and non-finite values also give none here, where
    // validation would throw. The text is compared as well as the value, so "640.50" must keep its
    // trailing zero.
    const std::vector<Case> cases = {
        {"price text keeps its scale", {{"price", "640.50"}}, "640.50"},
        {"price number", {{"price", Value::raw_number("187.44")}, {"last", Value(1)}}, "187.44"},
        {"last when price is missing", {{"last", Value(5)}}, "5"},
        {"null price", {{"price", nullptr}, {"last", Value(5)}}, std::nullopt},
        {"unreadable", {{"price", "abc"}}, std::nullopt},
        {"NaN is no price", {{"price", "NaN"}}, std::nullopt},
        {"infinity is no price", {{"last", "Infinity"}}, std::nullopt},
        {"neither", {{"close", Value(3)}}, std::nullopt},
    };
    const FabricRequest request = fakes::make_request("AAPL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<core::Decimal> price = quote_price(answer(request, c.payload));
        // Fatal on purpose of the lines below: they dereference the expected price, which would be
        // undefined if it were absent. A mismatch therefore ends the whole test and the later rows
        // do not run.
        ASSERT_EQ(price.has_value(), c.price.has_value());
        if (price) {
            EXPECT_EQ(price->to_string(), *c.price);
        }
    }
    FabricResult record = answer(request);
    // A record with nothing filled in must give no price, not a price of zero.
    record.payload = models::QuoteSnapshot{};
    EXPECT_FALSE(quote_price(record));
}

TEST(DiscrepancyWarning, Cases) {
    struct Case {
        const char* name;
        const char* primary;
        const char* comparison;
        // In percent, not as a fraction: 1.0 means one hundredth of the primary price.
        double tolerance;
        std::function<void(FabricResult&, FabricResult&)> change;
        std::optional<std::string> warning;
    };
    const auto same = [](FabricResult&, FabricResult&) {};
    const std::string not_comparable =
        "Cross-provider observations are not directly comparable (currency or delay class differs).";
    const auto disagree = [](const char* d) {
        return "Provider observations disagree by " + std::string(d) + "%; fastest value was not averaged.";
    };
    // The difference is |comparison - primary| / |primary| x 100, and a warning needs more than
    // the tolerance. The test is made before rounding: 98.995 against 100 is 1.005 percent, which
    // exceeds 1 and is then printed as "1.00". Ties round to the even digit, so 1.015 prints as
    // "1.02". A negative primary counts by its size: 10 / 200 gives 5.00. With a primary of zero
    // there is nothing to divide by, and no warning is given.
    const std::vector<Case> cases = {
        {"1.5 percent", "100.00", "101.50", 1.0, same, disagree("1.50")},
        {"exactly 1 percent", "100.00", "101.00", 1.0, same, std::nullopt},
        {"below", "100.00", "99.50", 1.0, same, std::nullopt},
        {"lower comparison", "100.00", "98.50", 1.0, same, disagree("1.50")},
        {"half to even down", "100", "98.995", 1.0, same, disagree("1.00")},
        {"half to even up", "100", "101.015", 1.0, same, disagree("1.02")},
        {"negative primary", "-200", "-190", 1.0, same, disagree("5.00")},
        {"wider tolerance", "100.00", "101.50", 2.0, same, std::nullopt},
        {"zero primary", "0", "5", 1.0, same, std::nullopt},
        {"no comparison price", "100", "abc", 1.0, same, std::nullopt},
        {"currency", "100", "100", 1.0, [](FabricResult&, FabricResult& b) { b.currency = "EUR"; },
         not_comparable},
        {"delay class", "100", "100", 1.0,
         [](FabricResult&, FabricResult& b) { b.delay_class = DelayClass::REALTIME; }, not_comparable},
        {"venues", "100", "100", 1.0,
         [](FabricResult& a, FabricResult& b) {
             // These differ only in case and still count as different venues, although validation
             // of a single result accepts such a pair. Both prices are 100, so the warning does
             // not depend on a price gap. When just one side has a venue, the prices are compared
             // as usual.
             a.venue = "NASDAQ";
             b.venue = "nasdaq";
         },
         "Cross-provider observations refer to different venues."},
        {"one venue", "100.00", "101.50", 1.0, [](FabricResult& a, FabricResult&) { a.venue = "NASDAQ"; },
         disagree("1.50")},
    };
    const FabricRequest request = fakes::make_request("AAPL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides come from one request and start out alike except for the price; the row's
        // change is applied last. Neither goes through validation, which would refuse the negative
        // prices.
        FabricResult a = answer(request, json::Object{{"price", c.primary}});
        FabricResult b = answer(request, json::Object{{"price", c.comparison}});
        c.change(a, b);
        EXPECT_EQ(discrepancy_warning(a, b, c.tolerance), c.warning);
    }
}

TEST(DiscrepancyWarning, DefaultToleranceIsOnePercent) {
    const FabricRequest request = fakes::make_request("AAPL");
    const FabricResult a = answer(request, json::Object{{"price", "100.00"}});
    // With no tolerance given, 1.00 percent is still accepted and 1.01 percent is not, which
    // places the default at one percent and keeps the boundary inclusive.
    EXPECT_FALSE(discrepancy_warning(a, answer(request, json::Object{{"price", "101.00"}})));
    EXPECT_TRUE(discrepancy_warning(a, answer(request, json::Object{{"price", "101.01"}})));
}

TEST(ResultValidationErrorKind, DefaultsToValidation) {
    const ResultValidationError e("Low exceeds high.");
    EXPECT_EQ(e.kind(), "validation");
    EXPECT_STREQ(e.what(), "Low exceeds high.");
    // Binding this reference compiles only while the error derives publicly from
    // std::invalid_argument. Handlers written for that type therefore also catch refusals, with
    // the same message but without the kind.
    const std::invalid_argument& base = e;
    EXPECT_STREQ(base.what(), "Low exceeds high.");
}

} // namespace
} // namespace kelvoro::market_data
