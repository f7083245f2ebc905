/*
 * Checks the user's threshold rules against daily bars and returns the events that fired.
 * evaluate_alerts reads the clock once, looks up each rule's bars and hands both to evaluate_one,
 * which picks the calculation by the mode text and builds the event through make_event. Nothing is
 * kept between calls, so a condition that still holds raises its event again next time.
 */
#include "app/alerts/alert_rules.h"

#include "app/analytics/range_analytics.h"
#include "app/core/time.h"

#include <chrono>
#include <optional>

namespace kelvoro::alerts {
namespace {

using core::Decimal;

models::AlertEvent make_event(const AlertRule& rule, models::InstrumentIdentifier instrument,
                              std::string message, core::UtcTime now, const char* severity) {
    return models::AlertEvent{.alert_id = rule.id,
                              .instrument = std::move(instrument),
                              .message = std::move(message),
                              .triggered_at = now,
                              .severity = severity};
}

// Expects bars oldest first, as the calculations read the last one as the latest. An empty result
// means either that the threshold was not met or that the mode matches no branch.
std::optional<models::AlertEvent> evaluate_one(const AlertRule& rule, std::span<const models::OhlcvBar> bars,
                                               core::UtcTime now) {
    // Must come before bars.front(), and keeps an empty history from reaching calculations that
    // throw on it.
    if (bars.empty()) {
        if (rule.mode == "stale_data") {
            return make_event(rule, models::InstrumentIdentifier{.symbol = rule.symbol},
                              rule.symbol + " has no data for stale-data alert.", now, "warn");
        }
        return std::nullopt;
    }
    const models::InstrumentIdentifier& instrument = bars.front().instrument;
    if (rule.mode == "percent_change") {
        const Decimal pct = analytics::percentage_change(bars);
        // Moves in both directions count and the limit is inclusive: a change of -6 fires at
        // threshold 5, and the message keeps the sign.
        if (pct.abs() >= rule.threshold) {
            return make_event(rule, instrument,
                              rule.symbol + " percent change " + pct.format_fixed(2) + "% vs threshold " +
                                  rule.threshold.to_string() + "%.",
                              now, "info");
        }
    } else if (rule.mode == "relative_to_high") {
        const Decimal pos = analytics::cumulative_range_position(bars);
        if (pos >= rule.threshold) {
            return make_event(rule, instrument,
                              rule.symbol + " is " + pos.format_fixed(2) + "% within high-low range.", now,
                              "info");
        }
    } else if (rule.mode == "drawdown") {
        const Decimal dd = analytics::drawdown_current(bars).first;
        // The drawdown is zero or negative for a positive peak, hence abs(): -10 fires at
        // threshold 10.
        if (dd.abs() >= rule.threshold) {
            return make_event(rule, instrument,
                              rule.symbol + " drawdown " + dd.format_fixed(2) + "% threshold " +
                                  rule.threshold.to_string() + "%.",
                              now, "info");
        }
    } else if (rule.mode == "stale_data") {
        using std::chrono::sys_days;
        // Whole UTC calendar days, weekends included: a Friday bar is 3 days old on Monday, which
        // fires at threshold 2.75 but not at 3.
        const auto days = (sys_days{core::utc_date(now)} - sys_days{bars.back().date}).count();
        // Compared as decimals: a threshold of any size is fine, and 2.75 days counts as 2.
        if (Decimal{static_cast<std::int64_t>(days)} > rule.threshold.to_integral(core::Rounding::down)) {
            return make_event(rule, instrument, rule.symbol + " stale by " + std::to_string(days) + " days.",
                              now, "warn");
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<models::AlertEvent> evaluate_alerts(std::span<const AlertRule> rules,
                                                const BarsBySymbol& bars_by_symbol,
                                                const core::UtcClock& clock) {
    const core::UtcTime now = clock.now();
    std::vector<models::AlertEvent> events;
    for (const auto& rule : rules) {
        // Stays empty when the symbol has no entry, so a missing symbol and an empty history are
        // treated alike.
        std::span<const models::OhlcvBar> bars;
        if (const auto found = bars_by_symbol.find(rule.symbol); found != bars_by_symbol.end()) {
            bars = found->second;
        }
        if (auto event = evaluate_one(rule, bars, now)) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

} // namespace kelvoro::alerts
