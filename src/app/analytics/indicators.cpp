/*
 * Computes intraday indicators by folding candles one at a time into an IndicatorFold, then
 * deriving a snapshot in finish. add updates the running sums, averages, extremes and two rings,
 * while finish changes nothing. calculate_indicators folds a whole span; IncrementalIndicators
 * keeps a fold of the completed candles and adds the current one to a copy. Candles must arrive
 * oldest first, because the averages, the previous close and the opening ranges depend on order.
 */
#include "app/analytics/indicators.h"

#include "app/market_calendar/new_york_zone.h"
#include "app/models/errors.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace kelvoro::analytics {
namespace {

using core::Decimal;
using streaming::LiveCandle;

struct Smoothing {
    Decimal alpha;
    Decimal keep; // 1 − alpha
};

// Period 9 gives alpha 2 / 10 = 0.2 and keep 0.8.
Smoothing smoothing_for(int period) {
    const Decimal alpha = Decimal(2) / Decimal(period + 1);
    return {alpha, Decimal(1) - alpha};
}

// Accepts only 9, 12, 20 and 26: any other period would fall to the default and get the factors of
// 26, so exponential_average tests the period before calling.
const Smoothing& smoothing(int period) {
    static const Smoothing p9 = smoothing_for(9);
    static const Smoothing p12 = smoothing_for(12);
    static const Smoothing p20 = smoothing_for(20);
    static const Smoothing p26 = smoothing_for(26);
    switch (period) {
    case 9:
        return p9;
    case 12:
        return p12;
    case 20:
        return p20;
    default:
        return p26;
    }
}

// Both products are rounded before the sum. An algebraically equal form, such as previous + alpha
// × (value − previous), could change the last digits.
Decimal ema_step(const Decimal& value, const Decimal& previous, const Smoothing& s) {
    return value * s.alpha + previous * s.keep;
}

enum class Session { early, premarket, regular };

// The zone conversion follows daylight saving: 13:30 UTC is 09:30 in summer, so regular, but 08:30
// in winter, so premarket. There is no closing bound, so a candle at 18:00 still counts as
// regular.
Session session_of(core::UtcTime start) {
    using namespace std::chrono;
    const core::LocalTime wall = core::to_local(market_calendar::new_york_zone(), start);
    const auto time_of_day = wall - floor<days>(wall);
    if (time_of_day < hours{4}) {
        return Session::early;
    }
    if (time_of_day < hours{9} + minutes{30}) {
        return Session::premarket;
    }
    return Session::regular;
}

constexpr std::array<std::int64_t, 3> OPENING_RANGE_SECONDS{60, 300, 900};

// The first of equal extremes stays, as a scan for the highest keeps the first one met.
void raise_to(Decimal& high, const Decimal& value) {
    if (value > high) {
        high = value;
    }
}
void lower_to(Decimal& low, const Decimal& value) {
    if (value < low) {
        low = value;
    }
}

} // namespace

Decimal exponential_average(std::span<const Decimal> values, int period) {
    if (values.empty()) {
        throw models::DataQualityError(std::string(EMA_EMPTY_MESSAGE));
    }
    const Smoothing s = (period == 9 || period == 12 || period == 20 || period == 26) ? smoothing(period)
                                                                                       : smoothing_for(period);
    Decimal result = values.front();
    for (std::size_t i = 1; i < values.size(); ++i) {
        result = ema_step(values[i], result, s);
    }
    return result;
}

void IndicatorFold::add(const LiveCandle& candle) {
    const Decimal typical = (candle.high + candle.low + candle.close) / Decimal(3);
    _typical_volume_sum = _typical_volume_sum + typical * candle.volume;
    // Taken before this candle's volume is added, so finish can compare the last volume with the
    // mean of the earlier ones.
    _volume_sum_before_last = _volume_sum;
    _volume_sum = _volume_sum + candle.volume;
    _last_volume = candle.volume;

    // True range against the previous close; the first candle's previous close is its own.
    const Decimal& previous_close = _count == 0 ? candle.close : _last_close;
    // The largest of three distances, so a gap counts: after a close of 10, a candle from 12 to 13
    // has a range of 1 but a true range of 3.
    Decimal true_range = candle.high - candle.low;
    raise_to(true_range, (candle.high - previous_close).abs());
    raise_to(true_range, (candle.low - previous_close).abs());

    if (_count == 0) {
        _first_open = candle.open;
        // The first close seeds all four averages, so the MACD and its signal both start at zero.
        _ema9 = _ema12 = _ema20 = _ema26 = candle.close;
        _signal = _ema12 - _ema26;
        _day_high = candle.high;
        _day_low = candle.low;
    } else {
        _ema9 = ema_step(candle.close, _ema9, smoothing(9));
        _ema12 = ema_step(candle.close, _ema12, smoothing(12));
        _ema20 = ema_step(candle.close, _ema20, smoothing(20));
        _ema26 = ema_step(candle.close, _ema26, smoothing(26));
        // Must follow the updates of _ema12 and _ema26, since the signal averages their new
        // difference.
        _signal = ema_step(_ema12 - _ema26, _signal, smoothing(9));
        raise_to(_day_high, candle.high);
        lower_to(_day_low, candle.low);
    }
    // Set only now, because previous_close above can refer to _last_close and the true range needs
    // the old value.
    _last_close = candle.close;

    switch (session_of(candle.started_at)) {
    case Session::early:
        break;
    case Session::premarket:
        // High and low are set together, so testing the high covers both.
        if (_premarket_high) {
            raise_to(*_premarket_high, candle.high);
            lower_to(*_premarket_low, candle.low);
        } else {
            _premarket_high = candle.high;
            _premarket_low = candle.low;
        }
        break;
    case Session::regular: {
        if (!_first_regular_start) {
            // The opening ranges count from the first regular candle, not from 09:30. If that one
            // starts at 09:42, a candle at 09:43 is 60 seconds later: outside the 1-minute range
            // but inside the other two.
            _first_regular_start = candle.started_at;
        }
        const auto after_first = candle.started_at - *_first_regular_start;
        for (std::size_t i = 0; i < OPENING_RANGE_SECONDS.size(); ++i) {
            if (after_first >= std::chrono::seconds{OPENING_RANGE_SECONDS[i]}) {
                continue;
            }
            auto& range = _opening_ranges[i];
            if (range) {
                raise_to(range->first, candle.high);
                lower_to(range->second, candle.low);
            } else {
                range = PriceRange{candle.high, candle.low};
            }
        }
        break;
    }
    }

    // While the ring fills, the start stays at 0 and closes are appended. Once full, the oldest
    // slot is overwritten and the start moves on: the 16th close lands in slot 0 and the oldest is
    // then in slot 1. The true ranges work the same way with 14 slots.
    if (_closes_size < _closes.size()) {
        _closes[(_closes_start + _closes_size++) % _closes.size()] = candle.close;
    } else {
        _closes[_closes_start] = candle.close;
        _closes_start = (_closes_start + 1) % _closes.size();
    }
    if (_ranges_size < _true_ranges.size()) {
        _true_ranges[(_ranges_start + _ranges_size++) % _true_ranges.size()] = true_range;
    } else {
        _true_ranges[_ranges_start] = true_range;
        _ranges_start = (_ranges_start + 1) % _true_ranges.size();
    }
    // Raised last, because the steps above recognise the first candle by a count of zero.
    ++_count;
}

IndicatorSnapshot IndicatorFold::finish(const Decimal& previous_close) const {
    if (_count == 0) {
        throw models::DataQualityError(std::string(NO_CANDLES_MESSAGE));
    }
    // Guards the VWAP division below.
    if (_volume_sum <= Decimal(0)) {
        throw models::DataQualityError(std::string(NO_VOLUME_MESSAGE));
    }
    IndicatorSnapshot out;
    out.vwap = _typical_volume_sum / _volume_sum;
    out.ema9 = _ema9;
    out.ema20 = _ema20;
    out.macd = _ema12 - _ema26;
    out.macd_signal = _signal;

    // Plain means over the last 14 changes of the close.
    if (_closes_size < 2) {
        // A single close has no change to measure, so the neutral 50 is given.
        out.rsi = Decimal(50);
    } else {
        Decimal gains;
        Decimal losses;
        const std::size_t changes = _closes_size - 1;
        for (std::size_t i = 1; i < _closes_size; ++i) {
            const Decimal& before = _closes[(_closes_start + i - 1) % _closes.size()];
            const Decimal& after = _closes[(_closes_start + i) % _closes.size()];
            const Decimal change = after - before;
            if (change > Decimal(0)) {
                gains = gains + change;
            } else if (change < Decimal(0)) {
                losses = losses + change.abs();
            }
        }
        // Divides by the changes actually held, which are fewer than 14 until 15 closes have been
        // folded.
        const Decimal kept(static_cast<std::int64_t>(changes));
        const Decimal average_gain = gains / kept;
        const Decimal average_loss = losses / kept;
        if (average_loss == Decimal(0)) {
            // Without losses the ratio below would divide by zero: gains alone give 100, a flat
            // run gives 50.
            out.rsi = average_gain > Decimal(0) ? Decimal(100) : Decimal(50);
        } else {
            // An average gain of 3 against an average loss of 1 gives 100 − 100 / 4 = 75.
            out.rsi = Decimal(100) - Decimal(100) / (Decimal(1) + average_gain / average_loss);
        }
    }

    Decimal range_sum;
    for (std::size_t i = 0; i < _ranges_size; ++i) {
        range_sum = range_sum + _true_ranges[(_ranges_start + i) % _true_ranges.size()];
    }
    // The divisor is at least 1, as each add stores a true range and a count of zero has already
    // thrown.
    out.atr = range_sum / Decimal(static_cast<std::int64_t>(_ranges_size));

    if (_count == 1) {
        out.rvol = Decimal(1);
    } else {
        // The last candle is left out of the mean: volumes 100, 300 and 500 give 500 / 200 = 2.5,
        // a spike. If the earlier candles had no volume, the result is 0 and no spike is reported.
        const Decimal mean = _volume_sum_before_last / Decimal(static_cast<std::int64_t>(_count - 1));
        out.rvol = mean == Decimal(0) ? Decimal(0) : _last_volume / mean;
    }
    out.volume_spike = out.rvol >= Decimal(2);

    out.gap_percent = previous_close == Decimal(0)
                          ? Decimal(0)
                          : (_first_open - previous_close) / previous_close * Decimal(100);
    out.day_high = _day_high;
    out.day_low = _day_low;
    out.premarket_high = _premarket_high;
    out.premarket_low = _premarket_low;
    out.opening_range_1m = _opening_ranges[0];
    out.opening_range_5m = _opening_ranges[1];
    out.opening_range_15m = _opening_ranges[2];
    out.distance_from_vwap = _last_close - out.vwap;
    out.distance_from_day_high = _last_close - _day_high;
    out.distance_from_day_low = _last_close - _day_low;
    return out;
}

IndicatorSnapshot calculate_indicators(std::span<const LiveCandle> candles, const Decimal& previous_close) {
    IndicatorFold fold;
    for (const LiveCandle& candle : candles) {
        fold.add(candle);
    }
    return fold.finish(previous_close);
}

IndicatorSnapshot IncrementalIndicators::calculate(const Ring& completed, const std::optional<LiveCandle>& current,
                                                   const Decimal& previous_close) {
    // A null ring means no completed candles. On a first call with null the pointers already match
    // and the empty fold is used as it is.
    if (completed != _ring) {
        // The size test comes first so that std::equal stays within the new ring. A ring that
        // drops its oldest candle while gaining one fails this test and is rebuilt, since a fold
        // cannot take a candle back out.
        const bool extends = _ring && completed && completed->size() == _ring->size() + 1 &&
                             std::equal(_ring->begin(), _ring->end(), completed->begin());
        if (extends) {
            _fold.add(completed->back());
            ++_extensions;
        } else {
            _fold = IndicatorFold{};
            if (completed) {
                for (const LiveCandle& candle : *completed) {
                    _fold.add(candle);
                }
            }
            ++_rebuilds;
        }
        // Holding the ring also keeps its memory in use, so a later ring cannot appear at the same
        // address and be mistaken for this one.
        _ring = completed;
    }
    if (!current) {
        return _fold.finish(previous_close);
    }
    // The current candle goes into a copy: added to _fold, it would be counted again on the next
    // call.
    IndicatorFold with_current = _fold;
    with_current.add(*current);
    return with_current.finish(previous_close);
}

} // namespace kelvoro::analytics
