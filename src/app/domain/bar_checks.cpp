/*
 * Tests daily price bars against one set of rules, singly or as a whole history. bar_problem
 * returns the first fault as text ending in the bar's date, or nothing. normalize_bar throws that
 * text, while normalize_histories stores it as a warning, drops the bar and goes on.
 */
#include "app/domain/bar_checks.h"

#include "app/models/errors.h"

#include <algorithm>

namespace kelvoro::domain {

namespace {

bool positive_and_finite(const core::Decimal& price) {
    // NaN would make the ordering test throw and Infinity would pass it; neither is a price.
    return price.is_finite() && !price.is_zero() && !price.is_signed();
}

std::string with_date(std::string_view message, const models::OhlcvBar& bar) {
    std::string text(message);
    text += core::to_iso(bar.date);
    return text;
}

} // namespace

std::optional<std::string> bar_problem(const models::OhlcvBar& bar) {
    // Zero volume passes.
    if (bar.volume < 0) {
        return with_date("Negative volume in bar ", bar);
    }
    if (!positive_and_finite(bar.open) || !positive_and_finite(bar.high) || !positive_and_finite(bar.low) ||
        !positive_and_finite(bar.close)) {
        return with_date("Non-positive OHLC value in bar ", bar);
    }
    // low <= high needs no test of its own, as it follows through open.
    const bool ordered =
        bar.low <= bar.open && bar.open <= bar.high && bar.low <= bar.close && bar.close <= bar.high;
    if (!ordered) {
        return with_date("Inconsistent OHLC ordering in bar ", bar);
    }
    return std::nullopt;
}

models::OhlcvBar normalize_bar(const models::OhlcvBar& bar) {
    if (auto problem = bar_problem(bar)) {
        throw models::DataQualityError(*problem);
    }
    return bar;
}

std::pair<std::vector<models::OhlcvBar>, ValidationResult>
normalize_histories(std::vector<models::OhlcvBar> bars) {
    // Stable, so bars of one day keep their input order and the first sound one wins.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const models::OhlcvBar& a, const models::OhlcvBar& b) { return a.date < b.date; });

    ValidationResult result;
    result.warnings.emplace();
    std::vector<models::OhlcvBar> kept;
    kept.reserve(bars.size());
    for (auto& bar : bars) {
        // Comes before the duplicate test so a rejected bar cannot claim its day: with volumes -5
        // then 100 on one date, removed becomes 1, the second bar is kept and duplicates stays 0.
        if (auto problem = bar_problem(bar)) {
            result.warnings->push_back(std::move(*problem));
            ++result.removed;
            continue;
        }
        // Sorted input: a kept bar of the same day can only be the last one kept.
        if (!kept.empty() && kept.back().date == bar.date) {
            ++result.duplicates;
            continue;
        }
        kept.push_back(std::move(bar));
    }
    // False for empty input or when no bar passes; dropped bars alone leave it true.
    result.valid = !kept.empty();
    return {std::move(kept), std::move(result)};
}

} // namespace kelvoro::domain
