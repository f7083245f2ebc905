/*
 * Checks the two texts shown beside a quote: the price line with its direction, and the label
 * saying how old the data is. Both are tested mainly through tables whose rows hold the inputs and
 * the full expected result, run in one loop that names the failing row. Times are passed in as a
 * receipt time plus an age, so the labels do not depend on when the tests run; one test leaves the
 * current time out to cover the system clock.
 */
#include "app/presentation/quote_presentation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

using core::Decimal;
using models::DataDelay;
using models::DataFreshnessState;
using namespace std::chrono_literals;

// Goes from text to Decimal without passing through a double, so 12345.675 is an exact tie when
// rounded to two places.
std::optional<Decimal> dec(std::string_view text) {
    return Decimal::from_text(text);
}

struct PriceCase {
    const char* name;
    std::optional<Decimal> price;
    std::optional<Decimal> previous;
    std::string currency;
    // Compared as a whole: the text, the direction word, the arrow and the colour, in that order.
    DirectionalPrice expected;
};

TEST(DirectionalPrice, TableOfDirections) {
    // Amounts are rounded to two places, ties to the even digit: 100.125 shows as 100.12, and
    // 12345.675 as 12,345.68. The direction comes from the unrounded change, so 100.001 against
    // 100 is up although it prints +0.00. A previous close of zero allows no percentage, so the
    // change is N/A and the direction flat, just as with no previous close.
    const std::vector<PriceCase> cases{
        {"up", dec("101"), dec("100"), "USD", {"▲ 101.00 USD  +1.00 (+1.00%)", "up", "▲", "#22c55e"}},
        {"down", dec("99"), dec("100"), "USD", {"▼ 99.00 USD  -1.00 (-1.00%)", "down", "▼", "#f05252"}},
        {"equal", dec("100.00"), dec("100"), "USD", {"— 100.00 USD  0.00 (0.00%)", "flat", "—", "neutral"}},
        {"previous close zero",
         dec("100"),
         dec("0"),
         "USD",
         {"— 100.00 USD  Change N/A", "flat", "—", "neutral"}},
        {"no previous close",
         dec("100"),
         std::nullopt,
         "EUR",
         {"— 100.00 EUR  Change N/A", "flat", "—", "neutral"}},
        {"no price", std::nullopt, dec("100"), "USD", {"— Price unavailable", "unavailable", "—", "neutral"}},
        {"grouping on price and change, not on percent",
         dec("12345.675"),
         dec("1234.5"),
         "USD",
         {"▲ 12,345.68 USD  +11,111.18 (+900.05%)", "up", "▲", "#22c55e"}},
        {"half to even",
         dec("100.125"),
         dec("100"),
         "USD",
         {"▲ 100.12 USD  +0.12 (+0.12%)", "up", "▲", "#22c55e"}},
        {"a tiny rise is still up",
         dec("100.001"),
         dec("100"),
         "USD",
         {"▲ 100.00 USD  +0.00 (+0.00%)", "up", "▲", "#22c55e"}},
        {"NaN price",
         Decimal::nan(),
         dec("100"),
         "USD",
         {"— Price unavailable", "unavailable", "—", "neutral"}},
        {"infinite price",
         Decimal::infinity(),
         dec("100"),
         "USD",
         {"— Price unavailable", "unavailable", "—", "neutral"}},
        {"NaN previous close counts as none",
         dec("101"),
         Decimal::nan(),
         "USD",
         {"— 101.00 USD  Change N/A", "flat", "—", "neutral"}},
        {"infinite previous close counts as none",
         dec("101"),
         Decimal::infinity(true),
         "USD",
         {"— 101.00 USD  Change N/A", "flat", "—", "neutral"}},
    };
    for (const PriceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(directional_price(c.price, c.previous, c.currency), c.expected);
    }
}

TEST(DirectionalPrice, CurrencyDefaultsToUsd) {
    EXPECT_EQ(directional_price(dec("99.5"), dec("100")).text, "▼ 99.50 USD  -0.50 (-0.50%)");
}

struct FreshnessCase {
    const char* name;
    std::string freshness;
    std::string delay;
    // Time from receipt to now; a negative age means the data was received after now.
    std::chrono::microseconds age;
    std::string expected;
};

TEST(FreshnessLabel, TableOfRules) {
    // The rows also fix which rule wins. Offline beats everything, then cached or stale, then a
    // delayed feed, and only then does the age of live data count. Live lasts below 2 s, and after
    // that whole seconds are cut, not rounded: 7999 ms gives 7s. Cached data shows whole minutes,
    // so 5 min 59 s gives 5m, and no number at 59 s.
    const std::vector<FreshnessCase> cases{
        {"live at 1.9 s", "live", "realtime", 1900ms, "Live"},
        {"live at 2.0 s", "live", "realtime", 2000ms, "2s ago"},
        {"seconds cut off", "live", "realtime", 7999ms, "7s ago"},
        {"received in the future", "live", "realtime", -5s, "Live"},
        {"cached at 59 s", "cached", "realtime", 59s, "Cached"},
        {"cached at 61 s", "cached", "realtime", 61s, "Cached 1m"},
        {"stale at five minutes", "stale", "realtime", 5min + 59s, "Cached 5m"},
        {"cached wins over delayed", "cached", "delayed", 10s, "Cached"},
        {"offline whatever its age", "offline", "realtime", 0s, "Offline"},
        {"offline when old", "offline", "delayed", 48h, "Offline"},
        {"delayed", "live", "delayed", 500s, "Delayed"},
        {"end of day", "live", "end_of_day", 0s, "Delayed"},
        {"texts compared lower-cased", "CACHED", "REALTIME", 120s, "Cached 2m"},
        {"delay in upper case", "Live", "DELAYED", 1s, "Delayed"},
    };
    // The date is arbitrary, since only the distance between receipt and now affects the label.
    const core::UtcTime received = core::utc_midnight(core::Date{2026y / 3 / 5}) + 14h;
    for (const FreshnessCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(freshness_label({.freshness = c.freshness,
                                   .delay = c.delay,
                                   .received_at = received,
                                   .now = received + c.age}),
                  c.expected);
    }
}

// The enumeration form must follow the same rules as the text form: stale at 61 s reads Cached 1m,
// and end-of-day data reads Delayed even at age zero.
TEST(FreshnessLabel, EnumerationMembersUseTheirValues) {
    const core::UtcTime received = core::utc_midnight(core::Date{2026y / 3 / 5});
    EXPECT_EQ(freshness_label(DataFreshnessState::stale, DataDelay::realtime, received, received + 61s),
              "Cached 1m");
    EXPECT_EQ(freshness_label(DataFreshnessState::live, DataDelay::end_of_day, received, received),
              "Delayed");
    EXPECT_EQ(freshness_label(DataFreshnessState::offline, DataDelay::realtime, received, received),
              "Offline");
}

TEST(FreshnessLabel, ReceiptTimeWithoutZoneIsUtc) {
    const core::UtcTime received = core::utc_midnight(core::Date{2026y / 3 / 5}) + 14h;
    // Carries the same clock reading without a zone. Taken as UTC it is 3 s old; shifting it by a
    // local offset would change the age and so the label.
    const core::LocalTime naive{received.time_since_epoch()};
    EXPECT_EQ(freshness_label(DataFreshnessState::live, DataDelay::realtime, naive, received + 3s), "3s ago");
}

TEST(FreshnessLabel, NowDefaultsToTheSystemClock) {
    const core::UtcTime long_ago = core::utc_midnight(core::Date{2000y / 1 / 1});
    // The exact number depends on when the test runs, so only the ending is checked. It also shows
    // that live data stays in seconds however old it is.
    const std::string label = freshness_label(DataFreshnessState::live, DataDelay::realtime, long_ago);
    EXPECT_TRUE(label.ends_with("s ago")) << label;
    // A receipt time far ahead of the system clock gives a negative age, which counts as fresh, so
    // no minutes are added.
    EXPECT_EQ(freshness_label(DataFreshnessState::cached, DataDelay::realtime, core::MAX_UTC_TIME), "Cached");
}

} // namespace
} // namespace kelvoro::presentation
