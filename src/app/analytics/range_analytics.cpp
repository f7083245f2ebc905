/*
 * Computes change, extremes, range position and drawdown over a span of daily bars, and builds a
 * UTC date window ending today. The bar functions keep no state and expect the oldest bar first.
 * They throw DataQualityError for too few bars or a zero base before reading or dividing.
 */
#include "app/analytics/range_analytics.h"

#include "app/models/errors.h"

#include <chrono>
#include <stdexcept>

namespace kelvoro::analytics {
namespace {

using core::Decimal;
using models::DataQualityError;

const Decimal HUNDRED{100};

} // namespace

Decimal percentage_change(std::span<const models::OhlcvBar> bars) {
    if (bars.empty()) {
        throw DataQualityError("No bars to calculate percentage change.");
    }
    const Decimal& first_open = bars.front().open;
    if (first_open.is_zero()) {
        throw DataQualityError("Cannot compute percentage change from zero.");
    }
    // Measured from the first open, not the first close: open 80 and last close 100 give 25.
    return (bars.back().close - first_open) / first_open * HUNDRED;
}

std::pair<Decimal, core::Date> period_high(std::span<const models::OhlcvBar> bars) {
    if (bars.empty()) {
        throw DataQualityError("No bars for period high.");
    }
    const models::OhlcvBar* best = &bars.front();
    for (const auto& bar : bars) {
        // Strictly greater, so the earliest of equal highs stays.
        if (bar.high > best->high) {
            best = &bar;
        }
    }
    return {best->high, best->date};
}

std::pair<Decimal, core::Date> period_low(std::span<const models::OhlcvBar> bars) {
    if (bars.empty()) {
        throw DataQualityError("No bars for period low.");
    }
    const models::OhlcvBar* best = &bars.front();
    for (const auto& bar : bars) {
        // Strictly less, so the earliest of equal lows stays.
        if (bar.low < best->low) {
            best = &bar;
        }
    }
    return {best->low, best->date};
}

Decimal cumulative_range_position(std::span<const models::OhlcvBar> bars) {
    if (bars.size() < 2) {
        throw DataQualityError("Need at least two bars for range position.");
    }
    const Decimal high = period_high(bars).first;
    const Decimal low = period_low(bars).first;
    // A flat range would divide by zero below, so it counts as the top. Otherwise low 10, high 20
    // and last close 18 give 80.
    if (high == low) {
        return HUNDRED;
    }
    return (bars.back().close - low) / (high - low) * HUNDRED;
}

std::pair<Decimal, core::Date> drawdown_current(std::span<const models::OhlcvBar> bars) {
    if (bars.empty()) {
        throw DataQualityError("No bars for current drawdown.");
    }
    // The peak is taken over closes, not highs, and includes the latest bar, so a new highest
    // close gives a drawdown of 0. With a peak of 50 and a latest close of 45 the result is -10.
    const Decimal* peak = &bars.front().close;
    for (const auto& bar : bars) {
        if (bar.close > *peak) {
            peak = &bar.close;
        }
    }
    if (peak->is_zero()) {
        throw DataQualityError("Cannot compute drawdown from zero peak.");
    }
    const auto& latest = bars.back();
    // The date is that of the latest bar, not of the peak.
    return {(latest.close - *peak) / *peak * HUNDRED, latest.date};
}

std::pair<core::UtcTime, core::UtcTime> default_range_window(const core::UtcClock& clock, std::int64_t days) {
    using std::chrono::sys_days;
    const core::Date today = core::utc_date(clock.now());
    // Dates become day numbers so that the limits can be compared as plain 64-bit integers.
    const std::int64_t today_number = sys_days{today}.time_since_epoch().count();
    const std::int64_t first_number =
        sys_days{std::chrono::year{1} / std::chrono::January / 1}.time_since_epoch().count();
    const std::int64_t last_number =
        sys_days{std::chrono::year{9999} / std::chrono::December / 31}.time_since_epoch().count();
    // Checked before subtracting, so no count (however large) can wrap into a valid date.
    if (days > today_number - first_number || days < today_number - last_number) {
        throw std::out_of_range("The date window falls outside the supported calendar.");
    }
    // A count of 7 on 10 March gives midnight on 3 March to midnight on 10 March. A count of 0
    // gives two equal ends, and a negative one puts the start after today.
    const core::Date start{sys_days{std::chrono::days{today_number - days}}};
    return {core::utc_midnight(start), core::utc_midnight(today)};
}

} // namespace kelvoro::analytics
