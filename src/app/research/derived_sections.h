#pragma once
// Sections derived from the selected SEC values, and the price-history figures of the
// Performance table. Derived figures come only from truly comparable inputs; anything else is a
// not-available value that says why, never an exception.
#include "app/core/time.h"
#include "app/models/records.h"
#include "app/research/records.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::research {

// The selected values by metric name: the 18 metrics and "Revenue previous", "Net income
// previous". Builders look every name up and treat a missing one as a caller's error.
using SelectedValues = std::map<std::string, ResearchValue, std::less<>>;

inline constexpr std::string_view CALCULATED_SOURCE = "Calculated from SEC companyfacts";

ResearchValue ratio_value(const ResearchValue& numerator, const ResearchValue& denominator,
                          std::string_view label);
ResearchValue difference_value(const ResearchValue& left, const ResearchValue& right, std::string_view label);
ResearchValue growth_value(const ResearchValue& current, const ResearchValue& previous,
                           std::string_view label);

ResearchSection build_earnings(const SelectedValues& values);
ResearchSection build_financials(const SelectedValues& values);
ResearchSection build_financial_health(const SelectedValues& values);
ResearchSection build_growth(const SelectedValues& values);
ResearchSection build_performance(const SelectedValues& values);
ResearchSection build_valuation(const SelectedValues& values);

// Returns, drawdown and volatility of daily bars given in any order. The reference date for the
// cut-offs is `as_of`, else the newest bar's date; the newest bar ends every return.
ResearchSection calculate_price_performance(std::span<const models::OhlcvBar> bars,
                                            std::optional<core::Date> as_of = std::nullopt);

// The fixed comparable symbols of a few well-known companies; empty for any other symbol.
std::vector<std::string> curated_peers(std::string_view symbol);

} // namespace kelvoro::research
