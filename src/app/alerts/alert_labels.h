#pragma once
// Readable labels for the upper-case codes and status phrases the live services produce
// ("TRADE_HALT", "HALTED — AAPL", "SNAPSHOT MODE"). Pure functions for the window.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvoro::alerts {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> EVENT_LABELS = {{
    {"TRADE_HALT", "Trading Halted"},
    {"RESUMPTION_PENDING", "Resumption Pending"},
    {"TRADING_RESUMED", "Trading Resumed"},
    {"NEWS_PENDING", "News Pending"},
    {"VOLATILITY_PAUSE", "Volatility Pause"},
    {"REGULATORY_HALT", "Regulatory Halt"},
}};

inline constexpr std::string_view MARKET_EVENT_LABEL = "Market Event";

// Trimmed and upper-cased, runs of anything but A-Z and 0-9 made one "_", "_" trimmed; then the
// fixed label, or "Market Event" when nothing is left, or the words title-cased ("vwap_cross"
// gives "Vwap Cross"). None counts as empty text.
std::string humanize_event_code(std::optional<std::string_view> value);

// The phrase with an upper-case code at its head replaced by its label. The head ends at the
// first separator of blanks, "-" or "—", blanks ("HALTED — AAPL" gives "Halted — AAPL");
// without one the whole phrase is the head ("SNAPSHOT MODE" gives "Snapshot Mode"). A head that
// is not all upper case, or holds no letter, is left as it is.
std::string humanize_status_text(std::string_view value);

} // namespace kelvoro::alerts
