#pragma once
// Deterministic calculations over one symbol's daily bars, and the default date window of
// history requests. The bars are taken as given (ascending dates, as the store returns them):
// "first" is the first element and "latest" the last; nothing is sorted or checked for order.
// Every failure is a models::DataQualityError with a fixed message.
#include "app/core/clock.h"
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/models/records.h"

#include <cstdint>
#include <span>
#include <utility>

namespace kelvoro::analytics {

// (latest close - first open) / first open * 100.
core::Decimal percentage_change(std::span<const models::OhlcvBar> bars);
// The highest high and its bar's date; of equal highs, the earliest bar.
std::pair<core::Decimal, core::Date> period_high(std::span<const models::OhlcvBar> bars);
// The lowest low and its bar's date; of equal lows, the earliest bar.
std::pair<core::Decimal, core::Date> period_low(std::span<const models::OhlcvBar> bars);
// Where the latest close sits in the period's high-low band, in percent; exactly 100 for a flat
// band. Needs at least two bars.
core::Decimal cumulative_range_position(std::span<const models::OhlcvBar> bars);
// (latest close - highest close) / highest close * 100, with the latest bar's date.
std::pair<core::Decimal, core::Date> drawdown_current(std::span<const models::OhlcvBar> bars);

inline constexpr std::int64_t DEFAULT_RANGE_DAYS = 365;

// (start, end): end is 00:00 UTC of today's UTC date, start 00:00 UTC of the date `days`
// calendar days earlier (later for a negative count). Throws std::out_of_range when the start
// date would fall outside years 1 to 9999.
std::pair<core::UtcTime, core::UtcTime> default_range_window(const core::UtcClock& clock,
                                                             std::int64_t days = DEFAULT_RANGE_DAYS);

} // namespace kelvoro::analytics
