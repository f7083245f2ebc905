/*
 * Turns alert rules, events and notifications into the lines the alert lists show, and builds the
 * rule and preference values behind the editor. A dispatched notification first becomes a line
 * through runtime_alert_line; market_alert_record can keep such a line with its category and
 * symbol, and market_alert_lines later picks from those records by filter. No function here keeps
 * state, so each result depends on its arguments alone.
 */
#include "app/presentation/alert_views.h"

#include "app/alerts/alert_labels.h"
#include "app/core/decimal.h"
#include "app/core/text.h"
#include "app/presentation/time_formats.h"

#include <algorithm>

namespace kelvoro::presentation {

namespace {

constexpr std::string_view SEPARATOR = " \u00b7 ";

std::string on_off(bool on) { return on ? "on" : "off"; }

} // namespace

std::string alert_type_entry(alerts::AlertType type) {
    std::string out;
    bool word_start = true;
    for (const char c : alerts::to_text(type)) {
        if (c == '_') {
            out.push_back(' ');
            word_start = true;
            continue;
        }
        // Only the first letter of a word is changed, the others stay as they are: "volume_spike"
        // gives "Volume Spike". The cast to unsigned char is needed because std::toupper is
        // undefined for negative values.
        out.push_back(word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        word_start = false;
    }
    return out;
}

alerts::AlertRule manual_alert_rule(std::string_view symbol_text, std::string_view mode, double threshold) {
    const std::string symbol = text::upper(text::strip(symbol_text));
    // The id leaves out the threshold, so two rules with the same mode and symbol share one id: "
    // aapl " with "drawdown" gives "drawdown:AAPL" at any threshold. A blank symbol is not
    // rejected here; the caller has to check for it first.
    return {.id = std::string(mode) + ":" + symbol,
            .symbol = symbol,
            .mode = std::string(mode),
            .threshold = core::Decimal::from_double_shortest(threshold)};
}

std::string rule_added_line(const alerts::AlertRule& rule) {
    return "Rule added: " + rule.symbol + " " + rule.mode + " >= " + rule.threshold.to_string();
}

std::vector<std::string> evaluation_lines(const std::vector<models::AlertEvent>& events) {
    // The result holds at least one line, so a list filled from it does not appear blank.
    if (events.empty())
        return {std::string(NO_ALERTS_TRIGGERED_LINE)};
    std::vector<std::string> lines;
    lines.reserve(events.size());
    for (const models::AlertEvent& event : events)
        lines.push_back(text::upper(event.severity) + " " + event.instrument.symbol + ": " + event.message);
    return lines;
}

alerts::AlertPreferences live_alert_preferences(alerts::AlertType type, bool sound, bool desktop) {
    return {.enabled = {type},
            .visual = true,
            .sound = sound,
            .desktop = desktop,
            .duplicate_cooldown_seconds = LIVE_ALERT_COOLDOWN_SECONDS};
}

std::string live_alert_enabled_line(alerts::AlertType type, bool sound, bool desktop) {
    // The 60s is literal text, not taken from LIVE_ALERT_COOLDOWN_SECONDS, so a change to that
    // constant has to be repeated here.
    return "Live runtime alert enabled: " + std::string(alerts::to_text(type)) + " | visual=on | sound=" +
           on_off(sound) + " | desktop=" + on_off(desktop) + " | duplicate suppression=60s";
}

std::string runtime_alert_line(const alerts::AlertNotification& notification) {
    std::string line = alerts::humanize_event_code(alerts::to_text(notification.alert_type));
    line += SEPARATOR;
    // A missing symbol and an empty one both read "Market".
    line += notification.symbol && !notification.symbol->empty() ? *notification.symbol : std::string("Market");
    line += SEPARATOR;
    line += alerts::humanize_status_text(notification.message);
    line += SEPARATOR;
    line += alert_time_text(notification.occurred_at);
    line += ET_SUFFIX;
    return line;
}

std::string runtime_alert_tooltip(const alerts::AlertNotification& notification) {
    // The line break is added only between two texts that both exist, so a tooltip neither starts
    // nor ends with a blank line. With both empty the result is empty.
    if (notification.title.empty())
        return notification.message;
    if (notification.message.empty())
        return notification.title;
    return notification.title + "\n" + notification.message;
}

std::optional<MarketAlertRecord> market_alert_record(const alerts::AlertNotification& notification,
                                                     const std::string& line) {
    std::string_view category;
    // The category is compared with the chosen filter as text, so these constants must stay equal
    // to their entries in MARKET_ALERT_FILTERS.
    if (notification.alert_type == alerts::AlertType::TRADE_HALT)
        category = TRADING_HALTS_CATEGORY;
    else if (notification.alert_type == alerts::AlertType::TRADE_RESUME)
        category = RESUMPTIONS_CATEGORY;
    else
        return std::nullopt;
    // A missing symbol is stored as an empty string, which market_alert_lines takes as
    // market-wide. `line` is kept as given, so the notice reads like the line it came from.
    return MarketAlertRecord{std::string(category), notification.symbol.value_or(std::string()), line};
}

std::vector<std::string> market_alert_lines(const std::vector<MarketAlertRecord>& records, std::string_view filter,
                                            const std::vector<std::string>& watched_symbols,
                                            bool official_sources_unreachable) {
    std::vector<std::string> lines;
    for (const MarketAlertRecord& record : records) {
        // A market-wide notice does not count as watched, even if the watched list holds an empty
        // entry. Symbols are compared exactly, including case, so both sides must be in the same
        // form.
        const bool watched = filter == "Watchlist" && !record.symbol.empty() &&
                             std::find(watched_symbols.begin(), watched_symbols.end(), record.symbol) !=
                                 watched_symbols.end();
        // Records keep their incoming order. A filter that is neither "All", "Watchlist" nor a
        // stored category matches nothing and ends in the fallback line below.
        if (filter == "All" || record.category == filter || watched)
            lines.push_back(record.text);
    }
    if (lines.empty())
        lines.emplace_back(official_sources_unreachable ? NO_MATCHING_NOTICES_UNREACHABLE_LINE
                                                        : NO_MATCHING_NOTICES_LINE);
    return lines;
}

} // namespace kelvoro::presentation
