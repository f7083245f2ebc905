/*
 * Checks position sizing from an entry, a stop and a risk budget, passed as decimal text so that
 * results compare to the last digit. One test follows accepted inputs to shares, actual risk and
 * stop distance; the other expects one fixed message for each refused input.
 */
#include "app/analytics/risk.h"

#include "app/models/errors.h"

#include <gtest/gtest.h>

namespace kelvoro::analytics {
namespace {

using core::Decimal;

TEST(Risk, PositionSizesAsText) {
    // For example, 250 / 1.5 = 166.67 is cut to 166 shares, and 166 × 1.5 = 249.0, so the actual
    // risk stays within the budget.
    const struct {
        const char *entry, *stop, *risk, *shares, *actual, *distance;
    } cases[] = {
        {"100", "95", "500", "100", "500", "5"},
        {"100", "98.5", "250", "166", "249.0", "1.5"},
        {"50", "52", "100", "50", "100", "2"},        // a short: stop above the entry
        {"100", "95", "4", "0", "0", "5"},            // risk below one distance
        {"10", "9", "1E+3", "1000", "1000", "1"},     // whole shares carry exponent 0
        {"1", "0.5", "1E+40", "20000000000000000000000000000000000000000", "1.000000000000000000000000000E+40",
         "0.5"}, // no fixed-width count to overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + "/" + c.stop + "/" + c.risk);
        const RiskResult r =
            calculate_risk(Decimal::from_text(c.entry), Decimal::from_text(c.stop), Decimal::from_text(c.risk));
        EXPECT_EQ(r.share_count.to_string(), c.shares);
        EXPECT_EQ(r.actual_risk.to_string(), c.actual);
        EXPECT_EQ(r.distance_to_stop.to_string(), c.distance);
    }
}

TEST(Risk, RefusedInputs) {
    // 100.0 and 100 count as the same price, so entry and stop are compared by value, not by text.
    const struct {
        const char *entry, *stop, *risk;
    } cases[] = {
        {"100", "100", "500"}, {"100.0", "100", "500"}, {"0", "95", "500"}, {"100", "-1", "500"},
        {"100", "95", "0"},    {"NaN", "95", "500"},    {"100", "95", "Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + "/" + c.stop + "/" + c.risk);
        try {
            calculate_risk(Decimal::from_text(c.entry), Decimal::from_text(c.stop), Decimal::from_text(c.risk));
            // Reached when no exception was thrown; without it an accepted input would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const models::DataQualityError& e) {
            EXPECT_EQ(e.what(), RISK_INPUT_MESSAGE);
        }
    }
}

} // namespace
} // namespace kelvoro::analytics
