#pragma once
// Turns daily bars into the plain series the chart widgets draw. This is where exact decimal
// prices become doubles: drawing is the one place binary floating point is used.
#include "app/models/records.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kelvoro::charts {

struct ChartMarker {
    double value{0.0};
    std::string date{}; // "YYYY-MM-DD"

    bool operator==(const ChartMarker&) const = default;
};

inline constexpr const char* PERIOD_HIGH_MARKER = "period_high";
inline constexpr const char* PERIOD_LOW_MARKER = "period_low";

struct ChartSeries {
    std::vector<std::string> dates{}; // "YYYY-MM-DD"
    std::vector<double> closes{};
    std::vector<std::int64_t> volumes{};
    std::vector<double> opens{};
    std::vector<double> highs{};
    std::vector<double> lows{};
    // "period_high" then "period_low" (key order is also the map's order); empty without bars.
    std::map<std::string, ChartMarker> markers{};

    bool operator==(const ChartSeries&) const = default;
};

// One entry per bar in every list, in input order; each double is the one nearest the exact
// decimal. Of equal extremes the earliest bar supplies the marker's date.
ChartSeries prepare_chart_payload(std::span<const models::OhlcvBar> bars);

} // namespace kelvoro::charts
