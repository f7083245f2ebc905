#include "app/analytics/risk.h"

#include "app/models/errors.h"

#include <string>

namespace kelvoro::analytics {
namespace {

bool positive(const core::Decimal& value) {
    return value.is_finite() && value > core::Decimal(0);
}

// The whole-number part written with exponent 0, as an integer count is: 1E+3 shares are 1000,
// so the actual risk keeps the distance's exponent. A quotient too large to spell out (beyond a
// thousand digits, which no real order reaches) keeps its exponent; the value is exact either way.
core::Decimal whole_shares(const core::Decimal& quotient) {
    const core::Decimal whole = quotient.to_integral(core::Rounding::down);
    if (whole.exponent() <= 0 || whole.exponent() > 1000) {
        return whole;
    }
    core::Decimal::Coefficient coefficient = whole.coefficient();
    coefficient *= boost::multiprecision::pow(core::Decimal::Coefficient(10), static_cast<unsigned>(whole.exponent()));
    return core::Decimal::from_parts(false, coefficient, 0);
}

} // namespace

RiskResult calculate_risk(const core::Decimal& entry, const core::Decimal& stop, const core::Decimal& max_dollar_risk) {
    if (!positive(entry) || !positive(stop) || !positive(max_dollar_risk)) {
        throw models::DataQualityError(std::string(RISK_INPUT_MESSAGE));
    }
    const core::Decimal distance = (entry - stop).abs();
    if (distance == core::Decimal(0)) {
        throw models::DataQualityError(std::string(RISK_INPUT_MESSAGE));
    }
    const core::Decimal shares = whole_shares(max_dollar_risk / distance);
    return RiskResult{shares, distance * shares, distance};
}

} // namespace kelvoro::analytics
