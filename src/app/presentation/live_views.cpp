/*
 * Builds the texts and series of the live surfaces from snapshots passed in by the caller. Prices
 * first pass a finiteness check, changes are computed in exact decimals, and rounding happens only
 * when text is made. For the ribbon, ticker_chip_order picks the symbols, ticker_values finds
 * figures for each one, and ticker_ribbon_view joins both into chips. The hero view and the ribbon
 * share the same sign and finiteness helpers, so a missing or zero previous close never reaches a
 * division in either.
 */
#include "app/presentation/live_views.h"

#include "app/analytics/risk.h"
#include "app/presentation/quote_presentation.h"
#include "app/presentation/time_formats.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace kelvoro::presentation {

namespace {

constexpr std::string_view NA = "N/A";
constexpr std::string_view UNAVAILABLE = "Unavailable";

// Folds NaN and the infinities into "no value", so callers need only one test before doing
// arithmetic.
std::optional<core::Decimal> finite(const std::optional<core::Decimal>& value) {
    if (value && value->is_finite())
        return value;
    return std::nullopt;
}

// Works on the finished text: anything without a leading minus gets a plus, so an unchanged price
// reads "+0.00".
std::string with_sign(std::string text) { return !text.empty() && text.front() == '-' ? text : "+" + text; }

std::string signed_fixed(const core::Decimal& value, int places) { return with_sign(value.format_fixed(places)); }

// For chart coordinates only; the texts stay in decimals.
double as_double(const core::Decimal& value) { return value.to_double(); }

} // namespace

// The comparison is exact and case-sensitive: any other present status, even an empty one, counts
// as a halt.
bool halt_in_force(const std::optional<std::string>& halt_status) {
    return halt_status.has_value() && *halt_status != HALT_RESUMED;
}

std::string halt_banner_text(std::string_view halt_status) { return "HALTED \u2014 " + std::string(halt_status); }

std::string indicator_line(const std::optional<analytics::IndicatorSnapshot>& indicators) {
    if (!indicators)
        return std::string(LIVE_INDICATORS_AWAITING_TEXT);
    const analytics::IndicatorSnapshot& i = *indicators;
    return "VWAP " + i.vwap.format_fixed(4) + " | EMA9 " + i.ema9.format_fixed(4) + " | EMA20 " +
           i.ema20.format_fixed(4) + " | RSI " + i.rsi.format_fixed(2) + " | MACD " + i.macd.format_fixed(4) +
           " | ATR " + i.atr.format_fixed(4) + " | RVOL " + i.rvol.format_fixed(2);
}

LiveStateView live_state_view(const application::LiveSymbolState& state,
                              std::optional<core::UtcTime> quote_received_at) {
    LiveStateView view;
    view.symbol = state.symbol;
    const std::optional<core::Decimal> price = finite(state.price);
    const std::optional<core::Decimal> previous = finite(state.previous_close);
    // Shown with all its digits, unlike the ribbon, which rounds the price to two decimals.
    view.price = price ? price->to_string() : std::string(NA);
    view.trade_time = state.last_trade_at ? date_time_text(*state.last_trade_at) + std::string(ET_SUFFIX)
                                          : std::string(UNAVAILABLE);
    std::optional<core::UtcTime> updated = state.last_trade_at;
    // A receipt time replaces the trade time only when strictly later: a trade at 13:05:08 and a
    // quote received at 13:05:10 give 13:05:10. With no trade, the receipt time stands alone.
    if (quote_received_at && (!updated || *quote_received_at > *updated))
        updated = quote_received_at;
    view.updated = updated ? clock_24h_text(*updated) + std::string(ET_SUFFIX) : std::string("--");
    // Division needs a previous close other than zero. Price 187.44 against 185.00 gives delta
    // 2.44 and 1.3189 percent, shown as "+2.44 / +1.32%".
    if (price && previous && !previous->is_zero()) {
        const core::Decimal delta = *price - *previous;
        const core::Decimal percent = delta / *previous * core::Decimal(100);
        view.change = signed_fixed(delta, 2) + " / " + signed_fixed(percent, 2) + "%";
    } else {
        view.change = "N/A / N/A";
    }
    view.bid_ask_spread = std::string(UNAVAILABLE);
    if (halt_in_force(state.halt_status))
        view.halt_banner = halt_banner_text(*state.halt_status);
    view.indicators = indicator_line(state.indicators);
    return view;
}

// The five vectors run in parallel: one index is the same candle in each, so every candle must go
// through `add`. The completed list is dereferenced without a test, so the state must hold one,
// even if empty.
LiveCandleSeries live_candle_series(const application::LiveSymbolState& state) {
    LiveCandleSeries series;
    const std::size_t count = state.completed_candles->size() + (state.current_candle ? 1 : 0);
    series.opens.reserve(count);
    series.highs.reserve(count);
    series.lows.reserve(count);
    series.closes.reserve(count);
    series.volumes.reserve(count);
    auto add = [&](const streaming::LiveCandle& candle) {
        series.opens.push_back(as_double(candle.open));
        series.highs.push_back(as_double(candle.high));
        series.lows.push_back(as_double(candle.low));
        series.closes.push_back(as_double(candle.close));
        series.volumes.push_back(as_double(candle.volume));
    };
    for (const streaming::LiveCandle& candle : *state.completed_candles)
        add(candle);
    // Goes last to keep time order, with the candle still forming at the right end.
    if (state.current_candle)
        add(*state.current_candle);
    return series;
}

TickerValues ticker_values(std::string_view symbol, const application::LiveStates& states,
                           const std::optional<models::QuoteSnapshot>& current_quote) {
    std::optional<core::Decimal> price;
    std::optional<core::Decimal> previous;
    // Price and previous close are taken as a pair from one source. A live price without a
    // previous close does not borrow the quote's, since a change computed across two sources could
    // mix different moments. A live price that is not finite falls through to the quote.
    if (const application::LiveSymbolState* state = states.find(symbol); state && finite(state->price)) {
        price = state->price;
        previous = finite(state->previous_close);
    }
    if (!price && current_quote && current_quote->instrument.identifier.symbol == symbol &&
        current_quote->last.is_finite()) {
        price = current_quote->last;
        previous = finite(current_quote->previous_close);
    }
    // The empty direction separates "no price" from "flat"; ticker_ribbon_view turns it into the
    // unavailable state.
    if (!price)
        return {.price = std::string(NA), .movement = std::string(NA), .direction = {}};
    TickerValues values{.price = price->format_fixed(2), .movement = {}, .direction = {}};
    // The price is known but no change can be computed, so the chip keeps its price and reads as
    // flat.
    if (!previous || previous->is_zero()) {
        values.movement = std::string(ARROW_NONE) + " N/A";
        values.direction = std::string(DIRECTION_FLAT);
        return values;
    }
    const core::Decimal delta = *price - *previous;
    const core::Decimal percent = delta / *previous * core::Decimal(100);
    std::string_view arrow = ARROW_NONE;
    values.direction = std::string(DIRECTION_FLAT);
    // Direction follows the unrounded delta: 100.001 against 100 points up although its text reads
    // "+0.00 +0.00%".
    if (delta.is_negative()) {
        arrow = ARROW_DOWN;
        values.direction = std::string(DIRECTION_DOWN);
    } else if (!delta.is_zero()) {
        arrow = ARROW_UP;
        values.direction = std::string(DIRECTION_UP);
    }
    values.movement = std::string(arrow) + " " + signed_fixed(delta, 2) + " " + signed_fixed(percent, 2) + "%";
    return values;
}

// For example, watchlist A, B, A, C with plan B, A, D gives A, B, A, D: C is not streamed, and D
// comes from the plan. With X active the result is X, A, B, A, D.
std::vector<std::string> ticker_chip_order(const std::vector<std::string>& watchlist_symbols,
                                           const streaming::TickerSubscriptionPlan& plan,
                                           std::string_view active_symbol) {
    const std::unordered_set<std::string> subscribed(plan.subscribed.begin(), plan.subscribed.end());
    std::vector<std::string> order;
    std::unordered_set<std::string> placed;
    // Stops once the bound is reached, but goes on marking what is placed: the active symbol's
    // place is decided as it would be in the whole order.
    bool active_shown = false;
    const auto place = [&](const std::string& symbol) {
        placed.insert(symbol);
        if (order.size() < MAX_TICKER_CHIPS) {
            active_shown = active_shown || symbol == active_symbol;
            order.push_back(symbol);
        }
    };
    // Does not consult `placed`, which is why a symbol repeated in the watchlist keeps each of its
    // places.
    for (const std::string& symbol : watchlist_symbols) {
        if (subscribed.contains(symbol))
            place(symbol);
    }
    // Checks `placed` for every symbol, so repeats inside the plan collapse into one chip.
    for (const std::string& symbol : plan.subscribed) {
        if (!placed.contains(symbol))
            place(symbol);
    }
    if (!active_shown) {
        // Makes room before the insertion: 100 chips drop to 99, and the active symbol brings them
        // back to 100. Inserting without this would exceed the bound.
        if (order.size() == MAX_TICKER_CHIPS)
            order.pop_back();
        order.insert(order.begin(), std::string(active_symbol));
    }
    return order;
}

TickerRibbonView ticker_ribbon_view(const TickerRibbonInputs& inputs) {
    static const application::LiveStates NO_STATES{};
    static const streaming::TickerSubscriptionPlan NO_PLAN{};
    static const std::optional<models::QuoteSnapshot> NO_QUOTE{};
    const application::LiveStates& states = inputs.states ? *inputs.states : NO_STATES;
    const streaming::TickerSubscriptionPlan& plan = inputs.plan ? *inputs.plan : NO_PLAN;
    const std::optional<models::QuoteSnapshot>& quote = inputs.current_quote ? *inputs.current_quote : NO_QUOTE;

    TickerRibbonView view;
    view.selector = inputs.watchlist_title + " \u2304";
    bool checked_one = false;
    // The returned vector lives until the loop ends, and the non-const reference allows each
    // symbol to be moved out.
    for (std::string& symbol : ticker_chip_order(inputs.watchlist_symbols, plan, inputs.active_symbol)) {
        const TickerValues values = ticker_values(symbol, states, quote);
        TickerChipView chip;
        chip.value = values.price + "  " + values.movement;
        chip.direction = values.direction.empty() ? std::string(DIRECTION_UNAVAILABLE) : values.direction;
        // A repeated active symbol may have several chips; `checked_one` lets only the first be
        // checked.
        chip.checked = !checked_one && symbol == inputs.active_symbol;
        checked_one = checked_one || chip.checked;
        // The move must follow the value lookup and the comparison above, since both still read
        // the symbol.
        chip.symbol = std::move(symbol);
        view.chips.push_back(std::move(chip));
    }
    return view;
}

std::string risk_result_text(double entry, double stop, double max_dollar_risk) {
    // The conversions from double sit inside the try as well, so an exception from them or from
    // the calculation becomes the displayed line instead of reaching the caller. Only types
    // derived from std::exception are caught.
    try {
        const analytics::RiskResult result = analytics::calculate_risk(core::Decimal::from_double_shortest(entry),
                                                                       core::Decimal::from_double_shortest(stop),
                                                                       core::Decimal::from_double_shortest(max_dollar_risk));
        return "Shares: " + result.share_count.to_string() + " | Actual risk: $" + result.actual_risk.format_fixed(2) +
               " | Stop distance: $" + result.distance_to_stop.format_fixed(4);
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace kelvoro::presentation
