#pragma once
// Sanity checks of daily bars and cleaning of a bar history before it enters the bar cache.
#include "app/models/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvoro::domain {

// Outcome of one cleaning run (a plain mutable record).
struct ValidationResult {
    bool valid{false};            // at least one bar was kept
    std::int64_t removed{0};      // bars dropped by the sanity check
    std::int64_t duplicates{0};   // bars dropped because their day was already kept
    std::int64_t out_of_order{0}; // stays 0: the input is sorted before the scan
    // The message of every dropped impossible bar, in scan order; a cleaning run always fills it.
    std::optional<std::vector<std::string>> warnings{};

    bool operator==(const ValidationResult&) const = default;
};

// The message of the first failed test, or nullopt when the bar passes. Tests, in order:
// "Negative volume in bar {date}", "Non-positive OHLC value in bar {date}" (a price at or below
// zero, or not finite: NaN or Infinity), "Inconsistent OHLC ordering in bar {date}" (unless
// low <= open <= high and low <= close <= high, compared as exact decimals).
std::optional<std::string> bar_problem(const models::OhlcvBar& bar);

// The bar itself when it passes; otherwise throws models::DataQualityError with the message.
models::OhlcvBar normalize_bar(const models::OhlcvBar& bar);

// Sorts by day (stable), drops impossible bars (each message into warnings) and every later bar
// of a day already kept; the first passing bar of a day in input order wins. Never throws on
// bad bars.
std::pair<std::vector<models::OhlcvBar>, ValidationResult>
normalize_histories(std::vector<models::OhlcvBar> bars);

} // namespace kelvoro::domain
