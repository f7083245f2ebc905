/*
 * Pins the plain value types of the stream: the number and text of each StreamState, the fixed
 * message of StreamingError, and the defaults and equality of TradeEvent and StreamStatus. The
 * tests build values directly and share no state, so no connection or fake is involved.
 */
#include "app/streaming/stream_events.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvoro::streaming {
namespace {

TEST(StreamState, TextsAreTheLowerCaseNamesInOrder) {
    const struct {
        StreamState state;
        const char* text;
    } cases[] = {
        {StreamState::disconnected, "disconnected"},
        {StreamState::connecting, "connecting"},
        {StreamState::authenticating, "authenticating"},
        {StreamState::connected, "connected"},
        {StreamState::reconnecting, "reconnecting"},
        {StreamState::stale, "stale"},
        {StreamState::error, "error"},
        {StreamState::stopping, "stopping"},
    };
    int position = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // position starts at 0 and rises once a row, so the rows must stand in enumerator order. A
        // state inserted in the middle shifts the number of each one after it.
        EXPECT_EQ(static_cast<int>(c.state), position++);
        EXPECT_EQ(to_text(c.state), c.text);
        EXPECT_EQ(stream_state_from_text(c.text), c.state);
    }
    // The lookup is case-sensitive and has no fallback state, so unknown text gives nullopt.
    EXPECT_EQ(stream_state_from_text("CONNECTED"), std::nullopt);
    EXPECT_EQ(stream_state_from_text(""), std::nullopt);
}

TEST(StreamingError, CarriesTheSafeMessageOnly) {
    const StreamingError error;
    EXPECT_STREQ(error.what(), "Provider stream send failed safely.");
    // Reading through the base reference shows that a handler for std::runtime_error gets the same
    // text.
    const std::runtime_error& general = error;
    EXPECT_STREQ(general.what(), "Provider stream send failed safely.");
}

TEST(TradeEvent, DefaultsAndValueEquality) {
    TradeEvent trade;
    trade.provider = "finnhub";
    trade.symbol = "AAPL";
    trade.price = core::Decimal::from_text("187.5");
    EXPECT_FALSE(trade.event_id);
    EXPECT_TRUE(trade.conditions.empty());
    EXPECT_FALSE(trade.received_at);
    TradeEvent same_value = trade;
    same_value.price = core::Decimal::from_text("187.50");
    EXPECT_EQ(trade, same_value); // records compare by value; the aggregator compares texts
}

TEST(StreamStatus, AttemptIsZeroByDefault) {
    const StreamStatus status{"finnhub", StreamState::error, "x", core::UtcTime{}};
    EXPECT_EQ(status.attempt, 0);
}

} // namespace
} // namespace kelvoro::streaming
