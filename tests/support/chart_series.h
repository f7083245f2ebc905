#pragma once
// A seeded random walk of daily bars for the price chart: gaps between days, intraday ranges and
// uneven volumes, so lines, ticks and candles run at every slope across the plot.
#include "app/charts/chart_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace kelvoro::testing {

inline charts::ChartData random_walk_series(int count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> move(0.0004, 0.016);
    std::normal_distribution<double> gap(0.0, 0.004);
    std::exponential_distribution<double> reach(180.0);
    std::lognormal_distribution<double> volume(std::log(55e6), 0.35);
    charts::ChartData data;
    double close = 42.0;
    for (int i = 0; i < count; ++i) {
        const double open = close * (1.0 + gap(random));
        close = open * (1.0 + move(random));
        data.opens.push_back(open);
        data.closes.push_back(close);
        data.highs.push_back(std::max(open, close) * (1.0 + reach(random)));
        data.lows.push_back(std::min(open, close) * (1.0 - reach(random)));
        data.volumes.push_back(std::round(volume(random)));
    }
    return data;
}

} // namespace kelvoro::testing
