#pragma once
// How a symbol did against a benchmark over each list's own span (the lists are not aligned
// by date).
#include "app/core/decimal.h"
#include "app/models/records.h"

#include <span>
#include <string>

namespace kelvoro::comparisons {

struct ComparisonResult {
    std::string symbol{};
    std::string benchmark{};
    core::Decimal symbol_change_pct{};
    core::Decimal benchmark_change_pct{};
    core::Decimal relative_outperformance_pct{}; // percentage points; negative when the symbol trailed

    bool operator==(const ComparisonResult&) const = default;
};

// The symbol's list is evaluated first; a DataQualityError of either change is not caught.
ComparisonResult compare_symbols(std::span<const models::OhlcvBar> symbol_bars,
                                 std::span<const models::OhlcvBar> benchmark_bars, std::string symbol,
                                 std::string benchmark);

} // namespace kelvoro::comparisons
