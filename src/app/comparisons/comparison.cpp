/*
 * Computes the percentage change of each bar list on its own and takes the difference in
 * percentage points.
 */
#include "app/comparisons/comparison.h"

#include "app/analytics/range_analytics.h"

namespace kelvoro::comparisons {

ComparisonResult compare_symbols(std::span<const models::OhlcvBar> symbol_bars,
                                 std::span<const models::OhlcvBar> benchmark_bars, std::string symbol,
                                 std::string benchmark) {
    core::Decimal symbol_change = analytics::percentage_change(symbol_bars);
    core::Decimal benchmark_change = analytics::percentage_change(benchmark_bars);
    // A symbol up 12 % against a benchmark up 5 % gives 7; down 3 % against up 2 % gives -5. This
    // must come before the return, which moves both operands away.
    core::Decimal outperformance = symbol_change - benchmark_change;
    return ComparisonResult{.symbol = std::move(symbol),
                            .benchmark = std::move(benchmark),
                            .symbol_change_pct = std::move(symbol_change),
                            .benchmark_change_pct = std::move(benchmark_change),
                            .relative_outperformance_pct = std::move(outperformance)};
}

} // namespace kelvoro::comparisons
