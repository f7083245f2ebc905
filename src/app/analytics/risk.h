#pragma once
// The position size of the risk panel: how many whole shares keep the loss at the stop within
// the allowed dollar risk. Long (stop below entry) and short (stop above) alike: only the
// distance matters.
#include "app/core/decimal.h"

#include <string_view>

namespace kelvoro::analytics {

inline constexpr std::string_view RISK_INPUT_MESSAGE =
    "Entry, stop, and max risk must be positive and entry must differ from stop.";

struct RiskResult {
    // Whole shares as an integral decimal with exponent 0: never a fixed-width integer, so no
    // allowed risk can overflow it.
    core::Decimal share_count;
    core::Decimal actual_risk;      // distance_to_stop × share_count
    core::Decimal distance_to_stop; // |entry − stop|

    bool operator==(const RiskResult&) const = default;
};

// models::DataQualityError RISK_INPUT_MESSAGE when entry, stop or max_dollar_risk is 0 or less
// (or not a finite number) or entry equals stop. 0 shares when the risk is below one distance.
RiskResult calculate_risk(const core::Decimal& entry, const core::Decimal& stop, const core::Decimal& max_dollar_risk);

} // namespace kelvoro::analytics
