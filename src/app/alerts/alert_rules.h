#pragma once
// The user's own threshold rules over daily bar histories, evaluated on demand. Separate from
// the live services' runtime alerts: no store, no dispatch, no cooldown.
#include "app/core/clock.h"
#include "app/core/decimal.h"
#include "app/models/records.h"

#include <map>
#include <span>
#include <string>
#include <vector>

namespace kelvoro::alerts {

struct AlertRule {
    std::string id{};          // copied into the event the rule raises; need not be unique
    std::string symbol{};      // key of the rule's bars, compared exactly
    std::string mode{};        // "percent_change", "relative_to_high", "drawdown", "stale_data"; else inert
    core::Decimal threshold{}; // percent for the first three modes, days for "stale_data"

    bool operator==(const AlertRule&) const = default;
};

using BarsBySymbol = std::map<std::string, std::vector<models::OhlcvBar>, std::less<>>;

// One event at most per rule, in rule order, all stamped with one reading of `clock`. A
// calculation's DataQualityError is not caught: it ends the evaluation and no events are returned.
std::vector<models::AlertEvent> evaluate_alerts(std::span<const AlertRule> rules,
                                                const BarsBySymbol& bars_by_symbol,
                                                const core::UtcClock& clock);

} // namespace kelvoro::alerts
