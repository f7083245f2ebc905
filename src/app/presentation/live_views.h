#pragma once
// What the live surfaces show of the live runtime's states: the Live Trader hero and indicator
// line, the ticker ribbon's chips and the position-risk line. Pure: no toolkit, no state; the
// current time is passed in.
#include "app/application/live_trading_runtime.h"
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/models/records.h"
#include "app/streaming/subscriptions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::presentation {

inline constexpr std::string_view LIVE_INDICATORS_START_TEXT =
    "Indicators: N/A \u2014 awaiting sufficient live candle history";
inline constexpr std::string_view LIVE_INDICATORS_AWAITING_TEXT =
    "Indicators: N/A \u2014 awaiting previous close and sufficient live candle history";
inline constexpr std::string_view RISK_START_TEXT = "Shares: -- | Actual risk: -- | Stop distance: --";
inline constexpr std::string_view HALT_RESUMED = "RESUMED";

// A halt banner is due while a halt status is present and is not "RESUMED".
bool halt_in_force(const std::optional<std::string>& halt_status);
// "HALTED — " and the status.
std::string halt_banner_text(std::string_view halt_status);

// The Live Trader hero texts of one state. A price or previous close that is not a finite
// number counts as none.
struct LiveStateView {
    std::string symbol{};
    std::string price{};
    std::string trade_time{};
    std::string updated{};
    std::string change{};
    std::string bid_ask_spread{};
    // Set while a halt is in force: the banner text.
    std::optional<std::string> halt_banner{};
    std::string indicators{};

    bool operator==(const LiveStateView&) const = default;
};

// `quote_received_at` is when the shown quote of this symbol was received, if one is shown. The
// trade time is written "2026-12-14 13:05:08 ET"; "updated" is the newer of the trade time and
// that receipt time ("--" with neither): when the shown price arrived, not when it was painted.
LiveStateView live_state_view(const application::LiveSymbolState& state,
                              std::optional<core::UtcTime> quote_received_at);
// "VWAP 187.1234 | EMA9 … | RVOL 1.30", or the awaiting text without indicators.
std::string indicator_line(const std::optional<analytics::IndicatorSnapshot>& indicators);

// The candles the live chart draws: the completed ones in order, then the current one.
struct LiveCandleSeries {
    std::vector<double> opens{};
    std::vector<double> highs{};
    std::vector<double> lows{};
    std::vector<double> closes{};
    std::vector<double> volumes{};
};
LiveCandleSeries live_candle_series(const application::LiveSymbolState& state);

// ---- Ticker ribbon. ----

struct TickerValues {
    std::string price{};
    std::string movement{};
    // "up", "down", "flat", or empty without a price.
    std::string direction{};

    bool operator==(const TickerValues&) const = default;
};

// One chip's price, movement and direction: the state's price and previous close, else the
// current quote's when it is of this symbol.
TickerValues ticker_values(std::string_view symbol, const application::LiveStates& states,
                           const std::optional<models::QuoteSnapshot>& current_quote);

// The most chips the ribbon builds: a chip is at least 72 pixels wide (2 between chips), so no
// screen up to 7680 pixels across shows more beside the selector and "+ Manage". Every chip is a
// widget rebuilt on each push, so a long watchlist must not make one per symbol.
inline constexpr std::size_t MAX_TICKER_CHIPS = 100;

// The chip symbols: the watched symbols the plan streams (with repeats), then the plan's other
// symbols, and the active symbol first when it is in neither; at most MAX_TICKER_CHIPS of them.
// An active symbol that would come after the last of those leads instead, so it always has its
// chip.
std::vector<std::string> ticker_chip_order(const std::vector<std::string>& watchlist_symbols,
                                           const streaming::TickerSubscriptionPlan& plan,
                                           std::string_view active_symbol);

struct TickerChipView {
    std::string symbol{};
    // Price, two blanks, movement.
    std::string value{};
    // The direction, or "unavailable".
    std::string direction{};
    bool checked = false;

    bool operator==(const TickerChipView&) const = default;
};

struct TickerRibbonView {
    // The first list's title, a blank and "⌄".
    std::string selector{};
    std::vector<TickerChipView> chips{};

    bool operator==(const TickerRibbonView&) const = default;
};

struct TickerRibbonInputs {
    std::string active_symbol{};
    std::string watchlist_title{};
    std::vector<std::string> watchlist_symbols{};
    const application::LiveStates* states = nullptr;
    const streaming::TickerSubscriptionPlan* plan = nullptr;
    const std::optional<models::QuoteSnapshot>* current_quote = nullptr;
};

// Only the first chip of the active symbol is checked (the chips are exclusive).
TickerRibbonView ticker_ribbon_view(const TickerRibbonInputs& inputs);

// ---- Position risk. ----

// "Shares: 200 | Actual risk: $100.00 | Stop distance: $0.5000", or the refusal's text.
std::string risk_result_text(double entry, double stop, double max_dollar_risk);

} // namespace kelvoro::presentation
