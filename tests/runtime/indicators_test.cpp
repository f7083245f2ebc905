/*
 * Checks the indicator calculation in three ways: small cases worked by hand, golden vectors read
 * from a file, and a long random run. The small cases build candles with live_candle or
 * closes_from and look at single fields. The golden and random tests turn a whole snapshot into
 * named texts with fields_of, so a difference in trailing zeros fails as well as one in value. The
 * random run feeds the same candles to calculate_indicators and to one IncrementalIndicators
 * object kept over all steps, and expects equal texts or equal errors.
 */
#include "app/analytics/indicators.h"

#include "app/models/errors.h"
#include "support/live_candles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kelvoro::analytics {
namespace {

using core::Decimal;
using fakes::live_candle;
using fakes::utc;
using streaming::LiveCandle;
using Candles = std::vector<LiveCandle>;

Decimal dec(std::string_view text) {
    return Decimal::from_text(text);
}

// An absent value becomes the word "none", so absence is compared like any other text; golden rows
// for an absent value must use the same word.
std::vector<std::string> texts_of(const std::optional<Decimal>& value) {
    return value ? std::vector<std::string>{value->to_string()} : std::vector<std::string>{"none"};
}
// A range gives two texts, the high first and the low second.
std::vector<std::string> texts_of(const std::optional<PriceRange>& value) {
    return value ? std::vector<std::string>{value->first.to_string(), value->second.to_string()}
                 : std::vector<std::string>{"none"};
}

// Field name and its texts, in the record's order (the golden file's order too).
std::vector<std::pair<std::string, std::vector<std::string>>> fields_of(const IndicatorSnapshot& s) {
    // Names and texts are compared by position with the expect rows, so a field added or moved
    // here must be added or moved in the golden file too.
    return {
        {"vwap", {s.vwap.to_string()}},
        {"ema9", {s.ema9.to_string()}},
        {"ema20", {s.ema20.to_string()}},
        {"rsi", {s.rsi.to_string()}},
        {"macd", {s.macd.to_string()}},
        {"macd_signal", {s.macd_signal.to_string()}},
        {"atr", {s.atr.to_string()}},
        {"rvol", {s.rvol.to_string()}},
        {"volume_spike", {s.volume_spike ? "true" : "false"}},
        {"gap_percent", {s.gap_percent.to_string()}},
        {"day_high", {s.day_high.to_string()}},
        {"day_low", {s.day_low.to_string()}},
        {"premarket_high", texts_of(s.premarket_high)},
        {"premarket_low", texts_of(s.premarket_low)},
        {"opening_range_1m", texts_of(s.opening_range_1m)},
        {"opening_range_5m", texts_of(s.opening_range_5m)},
        {"opening_range_15m", texts_of(s.opening_range_15m)},
        {"distance_from_vwap", {s.distance_from_vwap.to_string()}},
        {"distance_from_day_high", {s.distance_from_day_high.to_string()}},
        {"distance_from_day_low", {s.distance_from_day_low.to_string()}},
    };
}

// Candles one minute apart from `start` with the given closes, volume 100 each.
Candles closes_from(core::UtcTime start, const std::vector<std::string>& closes) {
    // Open, high, low and close are equal, so a candle has no range of its own and the true range
    // comes from the step between closes alone: 10 followed by 11 gives 1.
    Candles out;
    for (const std::string& close : closes) {
        out.push_back(live_candle(start, close, close, close, close, "100"));
        start += std::chrono::minutes{1};
    }
    return out;
}

// New York is five hours behind UTC in January and four in July, so the same 09:30 falls on two
// UTC times. With a fixed five hours the summer open would read as 08:30 and count as pre-market,
// and the session tests would fail for it.
const core::UtcTime WINTER_OPEN = utc("2026-01-15T14:30:00+00:00"); // 09:30 EST
const core::UtcTime SUMMER_OPEN = utc("2026-07-15T13:30:00+00:00"); // 09:30 EDT

// The typical price is (11 + 9 + 10.5) / 3 = 10.1666..., which is also the VWAP of a single
// candle. The averages start at the close, 10.5, so MACD and its signal are zero; with no price
// change RSI is the neutral 50, and the ATR is the candle's range, 11 - 9 = 2.
TEST(Indicators, OneCandleGivesTheDocumentedValues) {
    const Candles one{live_candle(WINTER_OPEN, "10", "11", "9", "10.5", "100")};
    const IndicatorSnapshot s = calculate_indicators(one, dec("10"));
    EXPECT_EQ(s.vwap.to_string(), "10.16666666666666666666666667");
    EXPECT_EQ(s.ema9.to_string(), "10.5");
    EXPECT_EQ(s.ema20.to_string(), "10.5");
    // Zeros are compared by value here, so a zero with decimals such as 0.0 is accepted.
    EXPECT_EQ(s.macd, Decimal(0));
    EXPECT_EQ(s.macd_signal, Decimal(0));
    EXPECT_EQ(s.rsi.to_string(), "50");
    EXPECT_EQ(s.atr.to_string(), "2");
    EXPECT_EQ(s.rvol.to_string(), "1");
    EXPECT_FALSE(s.volume_spike);
    // The gap uses the open, 10 against a previous close of 10; the close of 10.5 would give 5
    // percent.
    EXPECT_EQ(s.gap_percent, Decimal(0));
    EXPECT_EQ(s.day_high.to_string(), "11");
    EXPECT_EQ(s.day_low.to_string(), "9");
    EXPECT_EQ(s.distance_from_vwap.to_string(), "0.33333333333333333333333333");
    EXPECT_EQ(s.distance_from_day_high.to_string(), "-0.5");
    EXPECT_EQ(s.distance_from_day_low.to_string(), "1.5");
}

// The edge cases of the gain and loss averages: without losses the ratio has no divisor and RSI is
// 100, without gains it is 0, and with neither, as for flat prices or a single close, it is 50.
TEST(Indicators, RsiOfRisingFlatAndFallingCloses) {
    const struct {
        const char* name;
        std::vector<std::string> closes;
        const char* rsi;
    } cases[] = {
        {"rising", {"10", "11", "12", "13"}, "100"},
        {"flat", {"10", "10", "10"}, "50"},
        {"falling", {"13", "12", "11", "10"}, "0"},
        {"one close", {"10"}, "50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calculate_indicators(closes_from(WINTER_OPEN, c.closes), dec("10")).rsi.to_string(), c.rsi);
    }
}

TEST(Indicators, RsiAndAtrUseOnlyTheLastFourteenChanges) {
    // A large early drop outside the window leaves only gains inside it.
    std::vector<std::string> closes{"100", "50"};
    // Adds 51 to 64, which makes 15 changes: one of -50 and then fourteen of +1. Only the last
    // fourteen may count. If the drop were included, RSI would fall below 100 and the mean true
    // range would be (50 + 14) / 15, about 4.27, instead of 1.
    for (int i = 0; i < 14; ++i) {
        closes.push_back(std::to_string(51 + i));
    }
    const IndicatorSnapshot s = calculate_indicators(closes_from(WINTER_OPEN, closes), dec("100"));
    EXPECT_EQ(s.rsi.to_string(), "100");
    EXPECT_EQ(s.atr.to_string(), "1");
}

TEST(Indicators, RelativeVolumeAgainstTheMeanOfEarlierCandles) {
    Candles candles = closes_from(WINTER_OPEN, {"10", "10", "10", "10"});
    // The earlier three candles average 100, so the ratio is 450 / 100 = 4.5. If the last candle
    // were part of its own mean, the mean would be 187.5 and the ratio 2.4.
    candles.back().volume = Decimal(450);
    const IndicatorSnapshot s = calculate_indicators(candles, dec("10"));
    EXPECT_EQ(s.rvol.to_string(), "4.5");
    EXPECT_TRUE(s.volume_spike);

    candles = closes_from(WINTER_OPEN, {"10", "10"});
    // The mean of the earlier candles is now zero and cannot be a divisor, so the result is 0. The
    // last candle still has volume 100, which keeps the no-volume error out of this case.
    candles.front().volume = Decimal(0);
    EXPECT_EQ(calculate_indicators(candles, dec("10")).rvol.to_string(), "0");
}

TEST(Indicators, GapAgainstThePreviousCloseAndZeroWithoutOne) {
    const Candles one{live_candle(WINTER_OPEN, "103", "104", "102", "103", "10")};
    EXPECT_EQ(calculate_indicators(one, dec("100")).gap_percent.to_string(), "3.00");
    // A previous close of zero stands for none: the gap is 0 instead of a division by zero.
    EXPECT_EQ(calculate_indicators(one, dec("0")).gap_percent.to_string(), "0");
}

TEST(Indicators, ErrorsOfTheCalculation) {
    const struct {
        const char* name;
        Candles candles;
        std::string_view message;
    } cases[] = {
        {"no candles", {}, NO_CANDLES_MESSAGE},
        {"all volumes zero",
         {live_candle(WINTER_OPEN, "1", "1", "1", "1", "0"), live_candle(WINTER_OPEN, "1", "1", "1", "1", "0")},
         NO_VOLUME_MESSAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is caught by hand so that its message can be checked. ADD_FAILURE, unlike
        // FAIL, lets the remaining rows run.
        try {
            calculate_indicators(c.candles, dec("1"));
            ADD_FAILURE() << "no error";
        } catch (const models::DataQualityError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Called directly because calculate_indicators refuses an empty candle list with its own
    // message, so this one cannot be seen through it.
    try {
        exponential_average({}, 9);
        ADD_FAILURE() << "no error";
    } catch (const models::DataQualityError& e) {
        EXPECT_EQ(e.what(), EMA_EMPTY_MESSAGE);
    }
}

// The weight for period 9 is 2 / (9 + 1) = 0.2, so 10 followed by 20 gives 10 + 0.2 * 10 = 12.0. A
// single value is its own average whatever the period.
TEST(Indicators, ExponentialAverageSeedsWithTheFirstValue) {
    const std::vector<Decimal> values{dec("10"), dec("20")};
    EXPECT_EQ(exponential_average(values, 9).to_string(), "12.0");
    EXPECT_EQ(exponential_average(std::span(values).first(1), 20).to_string(), "10");
}

// Opening ranges and pre-market by New York time of day, in standard and daylight time.
class NewYorkSessions : public ::testing::TestWithParam<core::UtcTime> {};

// Each candle is wider than the one before, so one counted in too short a range changes the
// result. The candles lie at minutes 0, 1 and 6: the first alone is in the one-minute range, two
// are in the five-minute range and all three in the fifteen-minute range.
TEST_P(NewYorkSessions, OpeningRangesOverOneFiveAndFifteenMinutes) {
    const core::UtcTime open = GetParam();
    const Candles candles{
        live_candle(open, "10", "11", "9", "10", "100"),
        live_candle(open + std::chrono::minutes{1}, "10", "12", "8", "10", "100"),
        live_candle(open + std::chrono::minutes{6}, "10", "13", "7", "10", "100"),
    };
    const IndicatorSnapshot s = calculate_indicators(candles, dec("10"));
    EXPECT_EQ(texts_of(s.opening_range_1m), (std::vector<std::string>{"11", "9"}));
    EXPECT_EQ(texts_of(s.opening_range_5m), (std::vector<std::string>{"12", "8"}));
    EXPECT_EQ(texts_of(s.opening_range_15m), (std::vector<std::string>{"13", "7"}));
    EXPECT_FALSE(s.premarket_high);
    EXPECT_FALSE(s.premarket_low);
}

TEST_P(NewYorkSessions, PreMarketFromFourUntilHalfPastNine) {
    const core::UtcTime open = GetParam();
    const Candles before_four{live_candle(open - std::chrono::minutes{331}, "5", "6", "4", "5", "10")}; // 03:59
    const IndicatorSnapshot early = calculate_indicators(before_four, dec("5"));
    EXPECT_FALSE(early.premarket_high);
    EXPECT_FALSE(early.opening_range_1m);

    // Both ends of the session are covered: 04:00 belongs to it and 09:29 is its last minute. The
    // low of 4 comes from the first candle and the high of 7 from the second, so losing either one
    // fails.
    const Candles premarket{
        live_candle(open - std::chrono::minutes{330}, "5", "6", "4", "5", "10"), // 04:00
        live_candle(open - std::chrono::minutes{1}, "5", "7", "4.5", "5", "10"), // 09:29
    };
    const IndicatorSnapshot s = calculate_indicators(premarket, dec("5"));
    EXPECT_EQ(texts_of(s.premarket_high), std::vector<std::string>{"7"});
    EXPECT_EQ(texts_of(s.premarket_low), std::vector<std::string>{"4"});
    EXPECT_FALSE(s.opening_range_1m);
    EXPECT_FALSE(s.opening_range_15m);
}

// The only candle starts seven hours after the open and still fills the one-minute range, so that
// range is not tied to 09:30 on the clock.
TEST_P(NewYorkSessions, CandlesAfterTheCloseStillCountAsRegular) {
    const core::UtcTime after_close = GetParam() + std::chrono::hours{7}; // 16:30
    const Candles late{live_candle(after_close, "5", "6", "4", "5", "10")};
    const IndicatorSnapshot s = calculate_indicators(late, dec("5"));
    EXPECT_EQ(texts_of(s.opening_range_1m), (std::vector<std::string>{"6", "4"}));
    EXPECT_FALSE(s.premarket_high);
}

INSTANTIATE_TEST_SUITE_P(WinterAndSummer, NewYorkSessions, ::testing::Values(WINTER_OPEN, SUMMER_OPEN));

// One case of the golden file. When error is set, the calculation must throw that message and
// expected is not looked at.
struct GoldenCase {
    std::string name;
    Decimal previous_close;
    Candles candles;
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    std::optional<std::string> error;
};

// An empty line gives an empty list, which read_golden skips. Two tabs in a row keep an empty
// field between them, but a tab at the end of the line adds none.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, '\t')) {
        out.push_back(part);
    }
    return out;
}

// The first field names the kind of row. A case row opens a case, and the rows after it add to the
// last one opened, so a case row must come before any other kind. A row that is too short throws
// from at(). A file that cannot be opened gives no cases, which the count check in the test
// reports.
std::vector<GoldenCase> read_golden() {
    std::ifstream in(std::string(KELVORO_TEST_DATA_DIR) + "/indicators/indicator_golden.tsv");
    std::vector<GoldenCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split_tabs(line);
        if (f.empty()) {
            continue;
        }
        if (f[0] == "case") {
            cases.push_back({f.at(1), dec(f.at(2)), {}, {}, std::nullopt});
        } else if (f[0] == "candle") {
            const auto start = *core::from_unix_seconds(std::stoll(f.at(1)));
            // The columns are not in live_candle's order: field 2 is passed last, after the prices
            // and the volume in fields 3 to 7.
            cases.back().candles.push_back(
                live_candle(start, f.at(3), f.at(4), f.at(5), f.at(6), f.at(7), std::stoi(f.at(2))));
        } else if (f[0] == "expect") {
            // Everything after the field name is kept, since a range has two texts where other
            // fields have one.
            cases.back().expected.emplace_back(f.at(1), std::vector<std::string>(f.begin() + 2, f.end()));
        } else if (f[0] == "error") {
            cases.back().error = f.at(1);
        }
    }
    return cases;
}

TEST(Indicators, MatchThePythonDecimalGoldenVectorsAsText) {
    const std::vector<GoldenCase> cases = read_golden();
    // Without this count a missing or shortened file would leave fewer comparisons, or none, and
    // the test would still pass.
    ASSERT_EQ(cases.size(), 150u);
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            try {
                calculate_indicators(c.candles, c.previous_close);
                ADD_FAILURE() << "no error";
            } catch (const models::DataQualityError& e) {
                EXPECT_EQ(e.what(), *c.error);
            }
            continue;
        }
        EXPECT_EQ(fields_of(calculate_indicators(c.candles, c.previous_close)), c.expected);
    }
}

// The runtime's pattern: a ring of completed candles that grows, then slides, and a current
// candle that changes with every trade. Each step's incremental result must equal, as text, the
// full computation over the ring followed by the current candle.
TEST(IncrementalIndicators, EqualTheFullComputationOverTenThousandRandomSteps) {
    // A fixed seed makes the run repeatable, so the step number in a failure message leads back to
    // the same candles.
    std::mt19937_64 rng(61062026);
    // About one step in eight completes a candle, some 1250 in all, so the ring fills early and
    // then slides for the rest of the run.
    constexpr std::size_t RING_LIMIT = 24;
    auto ring = std::make_shared<const Candles>();
    core::UtcTime start = utc("2026-07-15T13:20:00+00:00"); // 09:20 EDT: pre-market into the open
    // The part after the point has one or two digits, such as 120.5 or 120.37, so the scales vary
    // and the text comparison has different decimal places to get right.
    auto random_price = [&] { return std::to_string(100 + rng() % 50) + "." + std::to_string(rng() % 100); };
    auto fresh_candle = [&] {
        const std::string p = random_price();
        // About a third of new candles start with no volume, which reaches the no-volume error and
        // means of zero.
        return live_candle(start, p, p, p, p, std::to_string(rng() % 3 == 0 ? 0 : rng() % 500));
    };
    LiveCandle current = fresh_candle();
    IncrementalIndicators incremental;
    const Decimal previous_close = dec("120.5");
    int checked = 0;
    for (int step = 0; step < 10000; ++step) {
        if (rng() % 8 == 0) {
            // The ring is copied and replaced, never changed in place: the shared candles are
            // const, and each new content arrives under a new pointer.
            auto next = std::make_shared<Candles>(*ring);
            current.complete = true;
            next->push_back(current);
            // The oldest candle is dropped after the new one is added, so the ring stays at 24
            // once it is full.
            if (next->size() > RING_LIMIT) {
                next->erase(next->begin());
            }
            ring = std::move(next);
            start += std::chrono::seconds{60};
            current = fresh_candle();
        } else {
            // A trade moves the close and widens high or low when it passes them, so low <= close
            // <= high holds at every step.
            const Decimal trade = dec(random_price());
            current.close = trade;
            if (trade > current.high) {
                current.high = trade;
            }
            if (trade < current.low) {
                current.low = trade;
            }
            current.volume = current.volume + Decimal(static_cast<std::int64_t>(rng() % 40));
        }
        // The reference input is rebuilt from scratch at each step, with the current candle last,
        // so it carries nothing over from earlier steps.
        Candles all = *ring;
        all.push_back(current);
        std::optional<IndicatorSnapshot> expected;
        std::optional<std::string> expected_error;
        try {
            expected = calculate_indicators(all, previous_close);
        } catch (const models::DataQualityError& e) {
            expected_error = e.what();
        }
        try {
            const IndicatorSnapshot got = incremental.calculate(ring, current, previous_close);
            // The incremental result is only valid where the full computation also gave one. In
            // the other direction, an error from incremental alone meets an empty expected_error
            // in the catch block and fails there.
            ASSERT_TRUE(expected) << "step " << step;
            ASSERT_EQ(fields_of(got), fields_of(*expected)) << "step " << step;
            ++checked;
        } catch (const models::DataQualityError& e) {
            ASSERT_EQ(expected_error, std::optional<std::string>(e.what())) << "step " << step;
        }
    }
    // These limits keep the test meaningful: the bulk of the steps must compare real snapshots,
    // not errors, and both the extending and the rebuilding path must have run.
    EXPECT_GT(checked, 9000);
    EXPECT_GT(incremental.extensions(), 10u);
    EXPECT_GT(incremental.rebuilds(), 10u);
}

TEST(IncrementalIndicators, WithoutACurrentCandleUsesTheRingAlone) {
    auto ring = std::make_shared<const Candles>(closes_from(WINTER_OPEN, {"10", "11", "12"}));
    IncrementalIndicators incremental;
    EXPECT_EQ(fields_of(incremental.calculate(ring, std::nullopt, dec("10"))),
              fields_of(calculate_indicators(*ring, dec("10"))));
}

} // namespace
} // namespace kelvoro::analytics
