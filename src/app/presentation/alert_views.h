#pragma once
// What the Alerts page and the runtime alert lists show: the texts of manual rules and their
// evaluation, of the live alert switch, of each dispatched runtime alert, and the market notices
// by filter. Pure: no toolkit; times are shown in New York time.
#include "app/alerts/alert_dispatcher.h"
#include "app/alerts/alert_rules.h"
#include "app/models/records.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::presentation {

// A program that lives in the tray for days keeps only the newest lines of each alert list.
inline constexpr std::size_t ALERT_LIST_LIMIT = 500;

inline constexpr std::string_view NO_ALERT_RULES_LINE = "No active alerts configured.";
inline constexpr std::string_view NO_ALERT_HISTORY_LINE = "No alerts triggered in this session.";
inline constexpr std::string_view NO_ALERTS_TRIGGERED_LINE = "No alerts triggered.";
inline constexpr std::string_view EMPTY_SYMBOL_RULE_LINE = "Enter a symbol before creating an alert.";
inline constexpr std::string_view NO_MARKET_NOTICES_LINE = "No current market notices from the checked official sources.";
inline constexpr std::string_view NO_MATCHING_NOTICES_LINE =
    "No current market notices match this filter from the checked official sources.";
// While no official source can be reached nothing was checked: the lines say so instead.
inline constexpr std::string_view NO_MARKET_NOTICES_UNREACHABLE_LINE =
    "No current market notices; official sources could not be reached.";
inline constexpr std::string_view NO_MATCHING_NOTICES_UNREACHABLE_LINE =
    "No current market notices match this filter; official sources could not be reached.";
inline constexpr std::string_view TRADING_HALTS_CATEGORY = "Trading Halts";
inline constexpr std::string_view RESUMPTIONS_CATEGORY = "Resumptions";
inline constexpr std::array<std::string_view, 5> MARKET_ALERT_FILTERS = {"All", "Trading Halts", "Resumptions",
                                                                         "Regulatory", "Watchlist"};
inline constexpr std::array<std::string_view, 4> ALERT_RULE_MODES = {"percent_change", "relative_to_high",
                                                                     "drawdown", "stale_data"};
inline constexpr std::int64_t LIVE_ALERT_COOLDOWN_SECONDS = 60;

// The value with underscores as blanks and each word capitalised ("vwap_cross" gives
// "Vwap Cross"): the entries of the live alert type selector.
std::string alert_type_entry(alerts::AlertType type);

// The rule the editor makes: id "{mode}:{symbol}", the symbol trimmed and upper-cased, the
// threshold the exact decimal of the box's value in its shortest form (5 reads 5.0).
alerts::AlertRule manual_alert_rule(std::string_view symbol_text, std::string_view mode, double threshold);
// "Rule added: AAPL percent_change >= 5.0".
std::string rule_added_line(const alerts::AlertRule& rule);
// One line per event ("INFO AAPL: ..."), or "No alerts triggered." without one.
std::vector<std::string> evaluation_lines(const std::vector<models::AlertEvent>& events);

// The preferences "Enable Live Alert" sets: only `type` enabled, visual on, the 60 s cooldown.
alerts::AlertPreferences live_alert_preferences(alerts::AlertType type, bool sound, bool desktop);
// "Live runtime alert enabled: volume_spike | visual=on | sound=on | desktop=off | duplicate
// suppression=60s".
std::string live_alert_enabled_line(alerts::AlertType type, bool sound, bool desktop);

// A dispatched alert as the lists show it: "Trading Halted · AAPL · Halted · Mar 05, 09:31 AM ET"
// ("Market" without a symbol).
std::string runtime_alert_line(const alerts::AlertNotification& notification);
// Its tooltip: the alert's own title and message.
std::string runtime_alert_tooltip(const alerts::AlertNotification& notification);

// A trading halt or resumption as the market notices keep it.
struct MarketAlertRecord {
    std::string category{}; // TRADING_HALTS_CATEGORY or RESUMPTIONS_CATEGORY
    std::string symbol{};   // empty for a market-wide notice
    std::string text{};

    bool operator==(const MarketAlertRecord&) const = default;
};

// The record of a halt or resumption alert; none for any other type.
std::optional<MarketAlertRecord> market_alert_record(const alerts::AlertNotification& notification,
                                                     const std::string& line);
// The notices under `filter`, oldest first, or the no-match line (its unreachable form while
// no official source can be reached).
std::vector<std::string> market_alert_lines(const std::vector<MarketAlertRecord>& records, std::string_view filter,
                                            const std::vector<std::string>& watched_symbols,
                                            bool official_sources_unreachable = false);

} // namespace kelvoro::presentation
