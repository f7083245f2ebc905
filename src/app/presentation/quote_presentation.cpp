/*
 * Puts a quote into words in two independent ways. directional_price first rules out inputs it
 * cannot calculate with, then compares the price with the previous close and returns text,
 * direction, arrow and colour together, so the four agree. The freshness_label overloads convert
 * their arguments step by step into a FreshnessQuery, and the rules themselves stand in one place,
 * the overload that takes that query.
 */
#include "app/presentation/quote_presentation.h"

#include "app/core/number_text.h"
#include "app/core/text.h"

#include <algorithm>
#include <chrono>

namespace kelvoro::presentation {

DirectionalPrice directional_price(const std::optional<core::Decimal>& price,
                                   const std::optional<core::Decimal>& previous_regular_close,
                                   std::string_view currency) {
    if (!price || !price->is_finite()) {
        return {.text = std::string(PRICE_UNAVAILABLE_TEXT),
                .direction = std::string(DIRECTION_UNAVAILABLE),
                .arrow = std::string(ARROW_NONE),
                .color = std::string(COLOR_NEUTRAL)};
    }
    // Shared by all the branches below. The two blanks at the end set the price apart from the
    // change: 1234.5 gives "1,234.50 USD  ".
    const std::string price_part = price->format_fixed(2, true) + " " + std::string(currency) + "  ";
    // Zero is excluded because the previous close is the divisor of the percentage. The presence
    // test must stay first, since the others read the value.
    const bool usable_previous =
        previous_regular_close && previous_regular_close->is_finite() && !previous_regular_close->is_zero();
    if (!usable_previous) {
        return {.text = std::string(ARROW_NONE) + " " + price_part + "Change N/A",
                .direction = std::string(DIRECTION_FLAT),
                .arrow = std::string(ARROW_NONE),
                .color = std::string(COLOR_NEUTRAL)};
    }
    const core::Decimal& previous = *previous_regular_close;
    const core::Decimal change = *price - previous;
    const core::Decimal percent = change / previous * core::Decimal(100);
    // The direction comes from the unrounded values, so 100.001 against 100 is "up" although its
    // change reads "+0.00".
    const int order = price->compare(previous);
    if (order > 0) {
        // The plus signs are written by hand; in the falling branch the minus comes from the
        // formatted numbers themselves. A price of 101 against 100 gives a change of 1 and 1 / 100
        // * 100 = 1 percent.
        return {.text = std::string(ARROW_UP) + " " + price_part + "+" + change.format_fixed(2, true) +
                        " (+" + percent.format_fixed(2) + "%)",
                .direction = std::string(DIRECTION_UP),
                .arrow = std::string(ARROW_UP),
                .color = std::string(COLOR_UP)};
    }
    if (order < 0) {
        return {.text = std::string(ARROW_DOWN) + " " + price_part + change.format_fixed(2, true) + " (" +
                        percent.format_fixed(2) + "%)",
                .direction = std::string(DIRECTION_DOWN),
                .arrow = std::string(ARROW_DOWN),
                .color = std::string(COLOR_DOWN)};
    }
    return {.text = std::string(ARROW_NONE) + " " + price_part + "0.00 (0.00%)",
            .direction = std::string(DIRECTION_FLAT),
            .arrow = std::string(ARROW_NONE),
            .color = std::string(COLOR_NEUTRAL)};
}

std::string freshness_label(const FreshnessQuery& query) {
    // Passing "now" makes the result repeatable; the system clock is read only when it is absent.
    const core::UtcTime now = query.now ? *query.now : core::system_utc_clock().now();
    // duration_cast truncates toward zero: 1.9 s of age is 1 s.
    const std::int64_t age = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(now - query.received_at).count());
    // Lowered once here, so the comparisons below can use plain lower-case words.
    const std::string freshness = text::ascii_lower(query.freshness);
    const std::string delay = text::ascii_lower(query.delay);
    if (freshness == "offline")
        return "Offline";
    // Whole minutes, cut off: 59 s reads "Cached", 60 s "Cached 1m" and 150 s "Cached 2m". This
    // stands before the delay rule, so a cached quote that is also delayed reads "Cached".
    if (freshness == "stale" || freshness == "cached")
        return age < 60 ? std::string("Cached") : "Cached " + core::format_int(age / 60) + "m";
    if (delay == "delayed" || delay == "end_of_day")
        return "Delayed";
    // An age of 0 or 1 s is "Live" and 2 s is "2s ago". Ages here stay in seconds: 300 s reads
    // "300s ago".
    return age < 2 ? std::string("Live") : core::format_int(age) + "s ago";
}

std::string freshness_label(models::DataFreshnessState freshness, models::DataDelay delay,
                            core::UtcTime received_at, std::optional<core::UtcTime> now) {
    // The enumerations become texts so that both forms of call go through the same rules.
    return freshness_label(FreshnessQuery{.freshness = std::string(models::to_text(freshness)),
                                          .delay = std::string(models::to_text(delay)),
                                          .received_at = received_at,
                                          .now = now});
}

std::string freshness_label(models::DataFreshnessState freshness, models::DataDelay delay,
                            core::LocalTime received_at_utc, std::optional<core::UtcTime> now) {
    // The zero offset marks the time as UTC. The converted time then selects the UtcTime overload,
    // so this does not call itself.
    return freshness_label(freshness, delay, core::to_utc(received_at_utc, std::chrono::minutes{0}), now);
}

} // namespace kelvoro::presentation
