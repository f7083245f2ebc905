/*
 * Copies each daily bar into parallel lists, so that one index describes the same bar in all of
 * them, then has the range analytics pick the period's high and low, which become the two markers.
 */
#include "app/charts/chart_payload.h"

#include "app/analytics/range_analytics.h"
#include "app/core/time.h"

namespace kelvoro::charts {

ChartSeries prepare_chart_payload(std::span<const models::OhlcvBar> bars) {
    ChartSeries series;
    if (bars.empty()) {
        return series;
    }
    series.dates.reserve(bars.size());
    series.closes.reserve(bars.size());
    series.volumes.reserve(bars.size());
    series.opens.reserve(bars.size());
    series.highs.reserve(bars.size());
    series.lows.reserve(bars.size());
    for (const auto& bar : bars) {
        series.dates.push_back(core::to_iso(bar.date));
        series.closes.push_back(bar.close.to_double());
        series.volumes.push_back(bar.volume);
        series.opens.push_back(bar.open.to_double());
        series.highs.push_back(bar.high.to_double());
        series.lows.push_back(bar.low.to_double());
    }
    // Reached only with at least one bar, as the early return has dealt with an empty span. An
    // empty input therefore gives a series without markers.
    const auto [high, high_date] = analytics::period_high(bars);
    const auto [low, low_date] = analytics::period_low(bars);
    series.markers.emplace(PERIOD_HIGH_MARKER, ChartMarker{high.to_double(), core::to_iso(high_date)});
    series.markers.emplace(PERIOD_LOW_MARKER, ChartMarker{low.to_double(), core::to_iso(low_date)});
    return series;
}

} // namespace kelvoro::charts
