/*
 * Builds UTC times and one-trade candles from literal text, so tests can state exact decimal
 * prices without going through floating point.
 */
#pragma once
// Hand-made live candles for the indicator, scanner and runtime tests.
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/streaming/candle_aggregator.h"

#include <chrono>
#include <string>
#include <string_view>

namespace kelvoro::fakes {

// The text must be one that core::parse_iso_utc accepts, because its result is dereferenced
// directly.
inline core::UtcTime utc(std::string_view iso) {
    return *core::parse_iso_utc(iso);
}

inline streaming::LiveCandle live_candle(core::UtcTime start, std::string_view open, std::string_view high,
                                         std::string_view low, std::string_view close, std::string_view volume,
                                         int interval_seconds = 60, std::string symbol = "AAPL") {
    streaming::LiveCandle c;
    c.symbol = std::move(symbol);
    c.interval_seconds = interval_seconds;
    c.started_at = start;
    // The end follows from the interval: 60 seconds from 10:00:00 gives 10:01:00.
    c.ended_at = start + std::chrono::seconds{interval_seconds};
    c.open = core::Decimal::from_text(open);
    c.high = core::Decimal::from_text(high);
    c.low = core::Decimal::from_text(low);
    c.close = core::Decimal::from_text(close);
    c.volume = core::Decimal::from_text(volume);
    c.trade_count = 1;
    // The single trade sits at the start of the candle.
    c.first_trade_at = start;
    c.last_trade_at = start;
    return c;
}

} // namespace kelvoro::fakes
