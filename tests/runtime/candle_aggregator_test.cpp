/*
 * Checks how single trades are grouped into candles of a fixed length for each symbol. A trade
 * first passes the duplicate check against a bounded memory of identities, then its time bucket is
 * compared with the symbol's open candle. It either updates that candle, closes it and starts the
 * next, or is refused with a reason. Candles and remembered identities are state of the
 * aggregator, so the order of the process calls matters in these tests.
 */
#include "app/streaming/candle_aggregator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelvoro::streaming {
namespace {

using core::Decimal;

// An unreadable time throws, so a typing mistake in a test shows up as a failure instead of as a
// wrong time.
core::UtcTime at(const char* iso) {
    const auto t = core::parse_iso_utc(iso);
    if (!t) {
        throw std::invalid_argument(iso);
    }
    return *t;
}

// No event id is set, so the identity of these trades is built from their time, price and size.
// Two calls with the same arguments therefore count as duplicates.
TradeEvent trade(const char* iso, const char* price, const char* size = "100", const char* symbol = "AAPL") {
    TradeEvent t;
    t.provider = "finnhub";
    t.symbol = symbol;
    t.price = Decimal::from_text(price);
    t.size = Decimal::from_text(size);
    t.timestamp = at(iso);
    return t;
}

// Compares the text because decimals such as 10.0 and 10.00 are equal in value but print
// differently.
void expect_decimal_text(const Decimal& value, const char* text) {
    EXPECT_EQ(value.to_string(), text);
}

TEST(CandleAggregator, UnsupportedIntervalsFail) {
    // Positive lengths such as 2, 10 or 120 are refused too: the interval must be one of the
    // supported values, not just above zero.
    for (int interval : {0, 2, 10, 45, 120, 600, -1}) {
        SCOPED_TRACE(interval);
        try {
            CandleAggregator aggregator(interval);
            FAIL() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported candle interval.");
        }
        // A refused change must leave the aggregator as it was, here at the default of one second.
        CandleAggregator aggregator;
        EXPECT_THROW(aggregator.set_interval(interval), std::invalid_argument);
        EXPECT_EQ(aggregator.interval_seconds(), 1);
    }
    for (int interval : SUPPORTED_INTERVALS_SECONDS) {
        EXPECT_EQ(CandleAggregator(interval).interval_seconds(), interval);
    }
}

TEST(CandleAggregator, MinuteBucketsShareACandleUntilTheNextMinute) {
    CandleAggregator aggregator(60);
    const auto first = aggregator.process(trade("2026-12-14T14:30:05+00:00", "10"));
    ASSERT_TRUE(first.accepted);
    EXPECT_EQ(first.current.started_at, at("2026-12-14T14:30:00+00:00"));
    EXPECT_EQ(first.current.ended_at, at("2026-12-14T14:31:00+00:00"));
    EXPECT_EQ(first.current.trade_count, 1);
    EXPECT_FALSE(first.current.complete);

    // The last microsecond of the minute still belongs to the open candle.
    const auto second = aggregator.process(trade("2026-12-14T14:30:59.999999+00:00", "11"));
    EXPECT_TRUE(second.accepted);
    EXPECT_FALSE(second.completed);
    EXPECT_EQ(second.current.started_at, at("2026-12-14T14:30:00+00:00"));
    EXPECT_EQ(second.current.trade_count, 2);

    // A bucket includes its start but not its end, so 14:31:00 exactly opens the next candle. The
    // finished one is handed out in the same update, with 100 + 100 = 200 as its volume; the third
    // trade is not in it.
    const auto third = aggregator.process(trade("2026-12-14T14:31:00+00:00", "12"));
    ASSERT_TRUE(third.completed);
    EXPECT_TRUE(third.completed->complete);
    EXPECT_EQ(third.completed->started_at, at("2026-12-14T14:30:00+00:00"));
    expect_decimal_text(third.completed->open, "10");
    expect_decimal_text(third.completed->close, "11");
    expect_decimal_text(third.completed->volume, "200");
    EXPECT_EQ(third.current.started_at, at("2026-12-14T14:31:00+00:00"));
    EXPECT_FALSE(third.current.complete);
    EXPECT_EQ(third.current.trade_count, 1);
}

TEST(CandleAggregator, BucketsAreAlignedToTheEpoch) {
    // Bucket starts are multiples of the interval counted from 1970. With 300 seconds 14:33:07
    // falls back to 14:30:00, and the same moment written with a -05:00 offset gives the same
    // start. Before 1970, -1.5 s is cut to -1 and gives 23:59:59, while -2 s in steps of 5 goes
    // down to -5 and gives 23:59:55.
    const struct {
        const char* time;
        int interval;
        const char* start;
    } cases[] = {
        {"2026-12-14T14:33:07.5+00:00", 1, "2026-12-14T14:33:07+00:00"},
        {"2026-12-14T14:33:07+00:00", 5, "2026-12-14T14:33:05+00:00"},
        {"2026-12-14T14:33:07+00:00", 15, "2026-12-14T14:33:00+00:00"},
        {"2026-12-14T14:33:47+00:00", 30, "2026-12-14T14:33:30+00:00"},
        {"2026-12-14T14:33:07+00:00", 300, "2026-12-14T14:30:00+00:00"},
        {"2026-12-14T14:34:59.999999+00:00", 300, "2026-12-14T14:30:00+00:00"},
        {"2026-12-14T09:33:07-05:00", 300, "2026-12-14T14:30:00+00:00"},
        // Before 1970 the fraction goes toward zero first, then the step floors.
        {"1969-12-31T23:59:59.5+00:00", 1, "1970-01-01T00:00:00+00:00"},
        {"1969-12-31T23:59:58.5+00:00", 1, "1969-12-31T23:59:59+00:00"},
        {"1969-12-31T23:59:58+00:00", 5, "1969-12-31T23:59:55+00:00"},
        {"0001-01-01T00:00:00+00:00", 300, "0001-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(bucket_start(at(c.time), c.interval), at(c.start));
    }
}

TEST(CandleAggregator, DuplicateIsRefusedUntilTheWindowRolls) {
    CandleAggregator aggregator; // default window, 10000
    // All the trades in this test share one time, so none can be refused for belonging to a closed
    // bucket.
    const auto original = trade("2026-12-14T14:30:00+00:00", "187.5");
    const auto first = aggregator.process(original);
    ASSERT_TRUE(first.accepted);

    const auto again = aggregator.process(original);
    EXPECT_FALSE(again.accepted);
    EXPECT_EQ(again.reason, "duplicate");
    // A refusal still reports the open candle, unchanged by the duplicate.
    EXPECT_EQ(again.current, first.current);
    EXPECT_FALSE(again.completed);

    // 9,999 distinct trades keep it remembered; the 10,000th pushes it out.
    for (int i = 1; i < 10000; ++i) {
        auto other = original;
        // The size makes each trade distinct: 100001 to 109999, none equal to the original's 100.
        other.size = Decimal(100000 + i);
        ASSERT_TRUE(aggregator.process(other).accepted);
    }
    EXPECT_EQ(aggregator.remembered_count(), 10000u);
    // This refused duplicate does not renew the original's place. It is still the oldest entry, so
    // the next new trade pushes it out.
    EXPECT_EQ(aggregator.process(original).reason, "duplicate");
    auto last = original;
    last.size = Decimal(10000);
    ASSERT_TRUE(aggregator.process(last).accepted);
    // One identity entered and one left, so the count stays at the window size.
    EXPECT_EQ(aggregator.remembered_count(), 10000u);
    const auto accepted_again = aggregator.process(original);
    EXPECT_TRUE(accepted_again.accepted);
    EXPECT_EQ(accepted_again.reason, std::nullopt);
}

TEST(CandleAggregator, IdentityComparesDecimalTextsNotValues) {
    CandleAggregator aggregator;
    ASSERT_TRUE(aggregator.process(trade("2026-12-14T14:30:00+00:00", "187.5")).accepted);
    // Same value, another text: a different trade.
    const auto other_text = aggregator.process(trade("2026-12-14T14:30:00+00:00", "187.50"));
    EXPECT_TRUE(other_text.accepted);
    EXPECT_EQ(other_text.current.trade_count, 2);
    const auto other_size_text = aggregator.process(trade("2026-12-14T14:30:00+00:00", "187.5", "100.0"));
    EXPECT_TRUE(other_size_text.accepted);
    // Refused because this exact text was seen two calls earlier, although its size text differs
    // from that of the trade just before.
    EXPECT_EQ(aggregator.process(trade("2026-12-14T14:30:00+00:00", "187.50")).reason, "duplicate");
}

TEST(CandleAggregator, IdentityTexts) {
    auto plain = trade("2023-11-14T22:13:20+00:00", "187.5");
    // A whole second is written without a fraction; 120 microseconds below appear as six digits,
    // ".000120".
    EXPECT_EQ(trade_identity(plain), "finnhub|AAPL|2023-11-14T22:13:20+00:00|187.5|100");
    plain.timestamp += std::chrono::microseconds{120};
    EXPECT_EQ(trade_identity(plain), "finnhub|AAPL|2023-11-14T22:13:20.000120+00:00|187.5|100");
    auto with_id = plain;
    with_id.event_id = "T-77";
    // The id replaces time, price and size, while provider and symbol stay in front of it.
    EXPECT_EQ(trade_identity(with_id), "finnhub|AAPL|id:T-77");

    // With an id, price and time do not matter.
    CandleAggregator aggregator;
    ASSERT_TRUE(aggregator.process(with_id).accepted);
    auto same_id = with_id;
    same_id.price = Decimal(999);
    EXPECT_EQ(aggregator.process(same_id).reason, "duplicate");
}

TEST(CandleAggregator, ClosedBucketIsRefusedAndStaysRemembered) {
    CandleAggregator aggregator(60);
    const auto current = aggregator.process(trade("2026-12-14T14:30:10+00:00", "10")).current;
    // 14:29:58 belongs to the 14:29 bucket, which lies before the open 14:30 candle.
    const auto late = trade("2026-12-14T14:29:58+00:00", "9");
    const auto refused = aggregator.process(late);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.reason, "out_of_order_closed_bucket");
    EXPECT_EQ(refused.current, current);
    EXPECT_FALSE(refused.completed);
    // Remembered: the same late trade now counts as a duplicate.
    EXPECT_EQ(aggregator.process(late).reason, "duplicate");
}

// Trades may arrive out of order within a bucket. The open belongs to the earliest trade time and
// the close to the latest, whatever the order of arrival. At equal times the newcomer wins the
// close but not the open.
TEST(CandleAggregator, OpenAndCloseFollowTradeTimesWithinTheBucket) {
    CandleAggregator aggregator(60);
    aggregator.process(trade("2026-12-14T14:30:20+00:00", "10"));
    // Earlier than every trade so far: new open, close kept.
    auto update = aggregator.process(trade("2026-12-14T14:30:10+00:00", "9"));
    expect_decimal_text(update.current.open, "9");
    expect_decimal_text(update.current.close, "10");
    EXPECT_EQ(update.current.first_trade_at, at("2026-12-14T14:30:10+00:00"));
    EXPECT_EQ(update.current.last_trade_at, at("2026-12-14T14:30:20+00:00"));
    // Later than all: new close.
    update = aggregator.process(trade("2026-12-14T14:30:30+00:00", "12"));
    expect_decimal_text(update.current.open, "9");
    expect_decimal_text(update.current.close, "12");
    // Exactly the latest time: sets the close.
    update = aggregator.process(trade("2026-12-14T14:30:30+00:00", "11.5"));
    expect_decimal_text(update.current.close, "11.5");
    // Exactly the earliest time: the open stays; in between: neither moves.
    update = aggregator.process(trade("2026-12-14T14:30:10+00:00", "8"));
    expect_decimal_text(update.current.open, "9");
    update = aggregator.process(trade("2026-12-14T14:30:15+00:00", "13"));
    expect_decimal_text(update.current.open, "9");
    expect_decimal_text(update.current.close, "11.5");
    // The high comes from the trade at 14:30:15, which moved neither open nor close: high and low
    // ignore the times.
    expect_decimal_text(update.current.high, "13");
    expect_decimal_text(update.current.low, "8");
    EXPECT_EQ(update.current.trade_count, 6);
    // Six trades of the default size 100.
    expect_decimal_text(update.current.volume, "600");
}

TEST(CandleAggregator, EqualValuesKeepTheFirstText) {
    CandleAggregator aggregator(60);
    aggregator.process(trade("2026-12-14T14:30:00+00:00", "10.0"));
    const auto update = aggregator.process(trade("2026-12-14T14:30:01+00:00", "10.00"));
    // High and low change only for a strictly greater or smaller value, so they keep the text
    // "10.0". The close takes over each later trade, and with it the text "10.00".
    expect_decimal_text(update.current.high, "10.0");
    expect_decimal_text(update.current.low, "10.0");
    expect_decimal_text(update.current.close, "10.00");
}

TEST(CandleAggregator, SizeZeroMovesPricesNotVolume) {
    CandleAggregator aggregator(60);
    aggregator.process(trade("2026-12-14T14:30:00+00:00", "10", "5"));
    // A trade of size zero is accepted and counted. It sets high and close, while the volume stays
    // at 5.
    const auto update = aggregator.process(trade("2026-12-14T14:30:01+00:00", "14", "0"));
    ASSERT_TRUE(update.accepted);
    EXPECT_EQ(update.current.trade_count, 2);
    expect_decimal_text(update.current.volume, "5");
    expect_decimal_text(update.current.high, "14");
    expect_decimal_text(update.current.close, "14");
}

TEST(CandleAggregator, SymbolsHaveTheirOwnCandles) {
    CandleAggregator aggregator(60);
    aggregator.process(trade("2026-12-14T14:30:00+00:00", "10", "1", "AAPL"));
    // The MSFT trade is a minute later, yet it must not close the AAPL candle: each symbol
    // advances by its own trades.
    const auto msft = aggregator.process(trade("2026-12-14T14:31:00+00:00", "300", "1", "MSFT"));
    EXPECT_FALSE(msft.completed);
    // An AAPL trade of the 14:30 bucket is still open for AAPL.
    const auto aapl = aggregator.process(trade("2026-12-14T14:30:30+00:00", "11", "1", "AAPL"));
    EXPECT_TRUE(aapl.accepted);
    EXPECT_EQ(aapl.current.trade_count, 2);
    EXPECT_EQ(aggregator.symbol_count(), 2u);
}

TEST(CandleAggregator, GapBucketsProduceNoCandles) {
    CandleAggregator aggregator(60);
    aggregator.process(trade("2026-12-14T14:30:00+00:00", "10"));
    // The trade skips the buckets from 14:31 to 14:34. The update closes the old candle and opens
    // the one at 14:35, with no empty candles between them.
    const auto update = aggregator.process(trade("2026-12-14T14:35:00+00:00", "11"));
    ASSERT_TRUE(update.completed);
    EXPECT_EQ(update.completed->started_at, at("2026-12-14T14:30:00+00:00"));
    EXPECT_EQ(update.current.started_at, at("2026-12-14T14:35:00+00:00"));
}

TEST(CandleAggregator, WindowBelowOneHundredIsRaised) {
    // A window below 100 is raised to 100 and not rejected, even when it is 0. Larger values are
    // taken as given.
    EXPECT_EQ(CandleAggregator(1, 50).duplicate_window(), 100u);
    EXPECT_EQ(CandleAggregator(1, 0).duplicate_window(), 100u);
    EXPECT_EQ(CandleAggregator(1, 250).duplicate_window(), 250u);

    CandleAggregator aggregator(1, 50);
    const auto original = trade("2026-12-14T14:30:00+00:00", "1");
    aggregator.process(original);
    // The original and these 99 trades fill the raised window of 100 exactly.
    for (int i = 1; i < 100; ++i) {
        auto other = original;
        other.size = Decimal(i + 1000);
        aggregator.process(other);
    }
    EXPECT_EQ(aggregator.process(original).reason, "duplicate"); // 99 others: still held
    auto hundredth = original;
    // Lies outside the loop's sizes of 1001 to 1099, so this is a new trade that pushes out the
    // original.
    hundredth.size = Decimal(5000);
    aggregator.process(hundredth);
    EXPECT_TRUE(aggregator.process(original).accepted);
}

TEST(CandleAggregator, IntervalSwitchForgetsCandlesAndIdentities) {
    CandleAggregator aggregator(1);
    const auto original = trade("2026-12-14T14:30:00+00:00", "10");
    aggregator.process(original);
    // Setting the interval already in use must not clear the state, or the duplicate would be
    // accepted again.
    aggregator.set_interval(1); // the same interval: nothing changes
    EXPECT_EQ(aggregator.process(original).reason, "duplicate");

    // A real change drops the candles and the identities together. If the identities stayed,
    // trades sent again to rebuild the candles would be refused as duplicates.
    aggregator.set_interval(5);
    EXPECT_EQ(aggregator.symbol_count(), 0u);
    EXPECT_EQ(aggregator.remembered_count(), 0u);
    const auto again = aggregator.process(original);
    EXPECT_TRUE(again.accepted);
    EXPECT_EQ(again.current.interval_seconds, 5);
    EXPECT_EQ(again.current.trade_count, 1);
}

} // namespace
} // namespace kelvoro::streaming
