#pragma once
// Words for a quote's price against the previous regular close and for how fresh it is, the same
// on every page that shows a quote. Pure: no state; "now" is passed in or read once from the
// system clock.
#include "app/core/clock.h"
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/models/enums.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::presentation {

inline constexpr std::string_view DIRECTION_UP = "up";
inline constexpr std::string_view DIRECTION_DOWN = "down";
inline constexpr std::string_view DIRECTION_FLAT = "flat";
inline constexpr std::string_view DIRECTION_UNAVAILABLE = "unavailable";

inline constexpr std::string_view ARROW_UP = "▲";
inline constexpr std::string_view ARROW_DOWN = "▼";
inline constexpr std::string_view ARROW_NONE = "—";

inline constexpr std::string_view COLOR_UP = "#22c55e";
inline constexpr std::string_view COLOR_DOWN = "#f05252";
// The caller substitutes its theme's neutral colour.
inline constexpr std::string_view COLOR_NEUTRAL = "neutral";

inline constexpr std::string_view PRICE_UNAVAILABLE_TEXT = "— Price unavailable";

struct DirectionalPrice {
    std::string text{};
    std::string direction{};
    std::string arrow{};
    std::string color{};

    bool operator==(const DirectionalPrice&) const = default;
};

// "▲ 101.00 USD  +1.00 (+1.00%)", "▼ 99.00 USD  -1.00 (-1.00%)", "— 100.00 USD  0.00 (0.00%)";
// "— 100.00 USD  Change N/A" without a usable previous close (none, zero or not finite);
// "— Price unavailable" without a finite price. Price and change carry comma grouping, the
// percent does not; all round half to even.
DirectionalPrice directional_price(const std::optional<core::Decimal>& price,
                                   const std::optional<core::Decimal>& previous_regular_close,
                                   std::string_view currency = "USD");

// What freshness_label reads; freshness and delay are the enumeration texts (any letter case).
struct FreshnessQuery {
    std::string freshness{};
    std::string delay{};
    core::UtcTime received_at{};
    // The current UTC time; the system clock when absent.
    std::optional<core::UtcTime> now{};
};

// "Offline"; "Cached" or "Cached 5m" for a stale or cached quote; "Delayed" for delayed and
// end-of-day data; else "Live" below 2 s of age or "7s ago". The first rule that applies wins.
// The age is whole seconds (fractions cut off), 0 for a receipt time in the future.
std::string freshness_label(const FreshnessQuery& query);
std::string freshness_label(models::DataFreshnessState freshness, models::DataDelay delay,
                            core::UtcTime received_at, std::optional<core::UtcTime> now = std::nullopt);
// A receipt time given without a zone is UTC.
std::string freshness_label(models::DataFreshnessState freshness, models::DataDelay delay,
                            core::LocalTime received_at_utc, std::optional<core::UtcTime> now = std::nullopt);

} // namespace kelvoro::presentation
