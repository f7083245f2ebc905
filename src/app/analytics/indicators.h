#pragma once
// The intraday indicator set of one symbol, computed from its live candles and its previous
// close. Every operation is carried out in the program's decimal context (28 digits, ties to
// even) in one fixed order: the results are rounding-visible, so the order below is part of
// the contract and the incremental form reproduces it exactly.
//
// Threading: pure functions and a per-symbol cache owned by one thread (the GUI thread).
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/streaming/candle_aggregator.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::analytics {

inline constexpr std::string_view NO_CANDLES_MESSAGE = "At least one candle is required.";
inline constexpr std::string_view NO_VOLUME_MESSAGE = "Positive volume is required for VWAP.";
inline constexpr std::string_view EMA_EMPTY_MESSAGE = "EMA requires values.";

// (high, low).
using PriceRange = std::pair<core::Decimal, core::Decimal>;

struct IndicatorSnapshot {
    core::Decimal vwap;
    core::Decimal ema9;
    core::Decimal ema20;
    core::Decimal rsi;
    core::Decimal macd;
    core::Decimal macd_signal;
    core::Decimal atr;
    core::Decimal rvol;
    bool volume_spike = false;
    core::Decimal gap_percent;
    core::Decimal day_high;
    core::Decimal day_low;
    std::optional<core::Decimal> premarket_high;
    std::optional<core::Decimal> premarket_low;
    std::optional<PriceRange> opening_range_1m;
    std::optional<PriceRange> opening_range_5m;
    std::optional<PriceRange> opening_range_15m;
    core::Decimal distance_from_vwap;
    core::Decimal distance_from_day_high;
    core::Decimal distance_from_day_low;

    bool operator==(const IndicatorSnapshot&) const = default;
};

// The exponential average's last output: alpha = 2 / (period + 1), the first output is the
// first value, each later one value × alpha + previous × (1 − alpha). models::DataQualityError
// EMA_EMPTY_MESSAGE for no values.
core::Decimal exponential_average(std::span<const core::Decimal> values, int period);

// The full computation over `candles`, oldest first. models::DataQualityError NO_CANDLES_MESSAGE
// or NO_VOLUME_MESSAGE. Time-of-day rules use New York time (pre-market 04:00 to 09:30, regular
// from 09:30, the calendar date ignored). Extremes of equal value keep the first one met.
IndicatorSnapshot calculate_indicators(std::span<const streaming::LiveCandle> candles,
                                       const core::Decimal& previous_close);

// Everything the indicators need of a candle sequence, folded oldest first: sums in their
// left-to-right order, the last outputs of the averages, the extremes and the short windows of
// RSI and ATR. Folding a copy one candle further gives exactly what folding the whole sequence
// would, which is what makes the incremental form exact.
class IndicatorFold {
public:
    static constexpr std::size_t WINDOW = 14;

    void add(const streaming::LiveCandle& candle);
    std::size_t count() const { return _count; }
    IndicatorSnapshot finish(const core::Decimal& previous_close) const;

private:
    std::size_t _count = 0;
    core::Decimal _typical_volume_sum;
    core::Decimal _volume_sum;
    core::Decimal _volume_sum_before_last;
    core::Decimal _last_volume;
    core::Decimal _first_open;
    core::Decimal _last_close;
    core::Decimal _ema9, _ema12, _ema20, _ema26, _signal;
    core::Decimal _day_high, _day_low;
    std::optional<core::Decimal> _premarket_high, _premarket_low;
    std::optional<core::UtcTime> _first_regular_start;
    std::array<std::optional<PriceRange>, 3> _opening_ranges;
    // The last WINDOW + 1 closes and the last WINDOW true ranges, as rings (oldest at _*_start).
    std::array<core::Decimal, WINDOW + 1> _closes;
    std::size_t _closes_size = 0, _closes_start = 0;
    std::array<core::Decimal, WINDOW> _true_ranges;
    std::size_t _ranges_size = 0, _ranges_start = 0;
};

// One symbol's indicators computed incrementally: the fold over its completed candles is kept
// while the runtime hands in the same completed ring (compared by pointer: rings are immutable),
// extended by one candle when the new ring is the old one with one candle appended, and rebuilt
// otherwise; each call then folds only the current candle. Equal, value and text, to
// calculate_indicators over the completed candles followed by the current one.
class IncrementalIndicators {
public:
    using Ring = std::shared_ptr<const std::vector<streaming::LiveCandle>>;

    IndicatorSnapshot calculate(const Ring& completed, const std::optional<streaming::LiveCandle>& current,
                                const core::Decimal& previous_close);
    // Full rebuilds and one-candle extensions so far (for tests and benchmarks).
    std::size_t rebuilds() const { return _rebuilds; }
    std::size_t extensions() const { return _extensions; }

private:
    Ring _ring;
    IndicatorFold _fold;
    std::size_t _rebuilds = 0;
    std::size_t _extensions = 0;
};

} // namespace kelvoro::analytics
