// The live surfaces' texts: the Live Trader hero of a state, the ribbon's chips and their order,
// the risk line and the scanner's rows, lines and detail.
#include "app/presentation/live_views.h"
#include "app/presentation/scanner_views.h"

#include "support/live_candles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

using core::Decimal;

// Absence and bad text stay apart: nullopt comes back as nullopt, while text such as "NaN" still
// goes through the parser. The tables below need both kinds of input.
std::optional<Decimal> dec(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    return Decimal::from_text(*text);
}

// Sets only the symbol and the two prices. Every other field keeps its default, so a test that
// then fills one field sees the effect of that field alone.
application::LiveSymbolState state_of(std::string symbol, std::optional<std::string_view> price,
                                      std::optional<std::string_view> previous_close = std::nullopt) {
    application::LiveSymbolState s;
    s.symbol = std::move(symbol);
    s.price = dec(price);
    s.previous_close = dec(previous_close);
    return s;
}

// In December Eastern time is five hours behind UTC, so 19:03:07 UTC has to show as 14:03:07 ET.
const core::UtcTime NOW = fakes::utc("2026-12-14T19:03:07+00:00");

TEST(LiveStateView, TextsOfStates) {
    struct Case {
        const char* name;
        std::optional<std::string_view> price;
        std::optional<std::string_view> previous;
        const char* price_text;
        const char* change_text;
    };
    // The price keeps the digits it came with (187.440 keeps its last zero), while change and
    // percent are rounded to two places: 187.44 - 185 = 2.44, and 2.44 / 185 = 1.319%, shown as
    // 1.32%. A previous close of zero blanks the change as well as the percent. In the tie, 0.125
    // goes to the even 0.12, where rounding half up would give 0.13.
    const std::vector<Case> cases{
        {"priced up", "187.440", "185", "187.440", "+2.44 / +1.32%"},
        {"priced down", "99", "100", "99", "-1.00 / -1.00%"},
        {"previous close zero", "10", "0", "10", "N/A / N/A"},
        {"no previous close", "10", std::nullopt, "10", "N/A / N/A"},
        {"no price", std::nullopt, "10", "N/A", "N/A / N/A"},
        {"price not a number", "NaN", "10", "N/A", "N/A / N/A"},
        {"previous close not a number", "10", "NaN", "10", "N/A / N/A"},
        {"tie goes to even", "10.125", "10", "10.125", "+0.12 / +1.25%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These states hold no trade time, so the UPDATED text can only come from the quote time
        // passed as the second argument.
        const LiveStateView view = live_state_view(state_of("AAPL", c.price, c.previous), NOW);
        EXPECT_EQ(view.symbol, "AAPL");
        EXPECT_EQ(view.price, c.price_text);
        EXPECT_EQ(view.change, c.change_text);
        EXPECT_EQ(view.bid_ask_spread, "Unavailable");
        EXPECT_EQ(view.updated, "14:03:07 ET");
    }
}

TEST(LiveStateView, TradeTimesHaltsAndIndicators) {
    application::LiveSymbolState s = state_of("AAPL", "10");
    // The quote time passed in does not stand in for a trade time: without a trade the field reads
    // Unavailable.
    EXPECT_EQ(live_state_view(s, NOW).trade_time, "Unavailable");
    s.last_trade_at = fakes::utc("2026-12-14T19:03:07+00:00");
    EXPECT_EQ(live_state_view(s, NOW).trade_time, "2026-12-14 14:03:07 ET");
    // A fraction of a second is cut from the text, so this trade reads the same as the one on the
    // whole second.
    s.last_trade_at = fakes::utc("2026-12-14T19:03:07.250000+00:00");
    EXPECT_EQ(live_state_view(s, NOW).trade_time, "2026-12-14 14:03:07 ET");

    EXPECT_FALSE(live_state_view(s, NOW).halt_banner);
    // A halt status alone does not raise the banner, since RESUMED gives none. RESUMPTION PENDING
    // below still counts as halted, and the banner repeats the status text after the dash.
    s.halt_status = "RESUMED";
    EXPECT_FALSE(live_state_view(s, NOW).halt_banner);
    s.halt_status = "HALTED";
    EXPECT_EQ(live_state_view(s, NOW).halt_banner, "HALTED \u2014 HALTED");
    s.halt_status = "RESUMPTION PENDING";
    EXPECT_EQ(live_state_view(s, NOW).halt_banner, "HALTED \u2014 RESUMPTION PENDING");

    EXPECT_EQ(live_state_view(s, NOW).indicators, LIVE_INDICATORS_AWAITING_TEXT);
    // Guards the check above: if the two constants held the same text, that check could not tell
    // the awaiting message from the start message.
    EXPECT_NE(LIVE_INDICATORS_AWAITING_TEXT, LIVE_INDICATORS_START_TEXT);
    analytics::IndicatorSnapshot i;
    // The inputs have different numbers of decimals to show the fixed widths: RSI and RVOL take
    // two places, the others four. So 187.05 is padded to 187.0500 and 55.2 to 55.20.
    i.vwap = Decimal::from_text("187.1234");
    i.ema9 = Decimal::from_text("187.05");
    i.ema20 = Decimal::from_text("186.9");
    i.rsi = Decimal::from_text("55.2");
    i.macd = Decimal::from_text("0.12");
    i.atr = Decimal::from_text("0.45");
    i.rvol = Decimal::from_text("1.3");
    s.indicators = i;
    EXPECT_EQ(live_state_view(s, NOW).indicators,
              "VWAP 187.1234 | EMA9 187.0500 | EMA20 186.9000 | RSI 55.20 | MACD 0.1200 | ATR 0.4500 | RVOL 1.30");
}

// UPDATED is when the shown price arrived: the newer of the last trade and the shown quote's
// receipt, never the time the state was published again.
TEST(LiveStateView, UpdatedIsTheNewerOfTheTradeAndTheShownQuote) {
    struct Case {
        const char* name;
        std::optional<std::string_view> trade;
        std::optional<std::string_view> quote;
        const char* updated;
    };
    // The last two rows swap which side is newer, so an answer that prefers one source whatever
    // its time would fail one of them. With neither time the text is two dashes, not Unavailable.
    const std::vector<Case> cases{
        {"neither", std::nullopt, std::nullopt, "--"},
        {"trade only", "2026-12-14T19:03:07+00:00", std::nullopt, "14:03:07 ET"},
        {"quote only", std::nullopt, "2026-12-14T19:01:00+00:00", "14:01:00 ET"},
        {"quote newer", "2026-12-14T19:00:59+00:00", "2026-12-14T19:01:00+00:00", "14:01:00 ET"},
        {"trade newer", "2026-12-14T19:03:07+00:00", "2026-12-14T19:01:00+00:00", "14:03:07 ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        application::LiveSymbolState s = state_of("AAPL", "10");
        if (c.trade)
            s.last_trade_at = fakes::utc(*c.trade);
        // The explicit optional is needed because a time and nullopt have no common type for the
        // conditional operator.
        const std::optional<core::UtcTime> quote =
            c.quote ? std::optional<core::UtcTime>(fakes::utc(*c.quote)) : std::nullopt;
        EXPECT_EQ(live_state_view(s, quote).updated, c.updated);
    }
}

TEST(LiveStateView, CandlesAreTheCompletedOnesThenTheCurrent) {
    application::LiveSymbolState s = state_of("AAPL", "11");
    // A state without completed candles and without a current one must give empty series. The
    // completed list is a shared pointer that is still unset here, so the code has to cope with
    // that.
    EXPECT_TRUE(live_candle_series(s).closes.empty());
    const core::UtcTime t = fakes::utc("2026-12-14T19:00:00+00:00");
    // The helper takes open, high, low, close and volume in that order. Each of the five numbers
    // differs within a candle, so series that were mixed up would show.
    s.completed_candles = std::make_shared<const std::vector<streaming::LiveCandle>>(
        std::vector{fakes::live_candle(t, "10", "11", "9", "10.5", "100")});
    // The current candle starts one minute after the completed one and must come last in each
    // series, which keeps the points in time order.
    s.current_candle = fakes::live_candle(t + std::chrono::minutes(1), "10.5", "12", "10", "11", "50");
    const LiveCandleSeries series = live_candle_series(s);
    EXPECT_EQ(series.closes, (std::vector<double>{10.5, 11}));
    EXPECT_EQ(series.opens, (std::vector<double>{10, 10.5}));
    EXPECT_EQ(series.highs, (std::vector<double>{11, 12}));
    EXPECT_EQ(series.lows, (std::vector<double>{9, 10}));
    EXPECT_EQ(series.volumes, (std::vector<double>{100, 50}));
}

TEST(TickerRibbonView, ChipValues) {
    application::LiveStates states;
    // Each symbol stands for one price situation, so the table below can look it up by name.
    // QUOTED and UNKNOWN are left out on purpose: the first is found only in the quote, the second
    // nowhere.
    states.items = {state_of("UP", "10.5", "10"), state_of("DOWN", "9.5", "10"), state_of("FLAT", "10", "10"),
                    state_of("NOPREV", "10.5"), state_of("ZEROPREV", "10.5", "0"), state_of("NOPRICE", std::nullopt, "10"),
                    state_of("NANPRICE", "NaN", "10")};
    std::optional<models::QuoteSnapshot> quote = models::QuoteSnapshot{};
    quote->instrument.identifier.symbol = "QUOTED";
    // Three decimals make the rounding visible: 201.456 shows as 201.46, the change 2.256 as 2.26,
    // and 2.256 / 199.2 = 1.1325% as 1.13%.
    quote->last = Decimal::from_text("201.456");
    quote->previous_close = Decimal::from_text("199.2");
    struct Case {
        const char* symbol;
        TickerValues values;
    };
    // Chips show prices with two decimals, unlike the hero, which keeps the digits given. A price
    // without a usable previous close is still shown and counts as flat; without a usable price
    // both texts are N/A and the direction is empty.
    const std::vector<Case> cases{
        {"UP", {"10.50", "\u25b2 +0.50 +5.00%", "up"}},
        {"DOWN", {"9.50", "\u25bc -0.50 -5.00%", "down"}},
        {"FLAT", {"10.00", "\u2014 +0.00 +0.00%", "flat"}},
        {"NOPREV", {"10.50", "\u2014 N/A", "flat"}},
        {"ZEROPREV", {"10.50", "\u2014 N/A", "flat"}},
        {"NOPRICE", {"N/A", "N/A", ""}},
        {"NANPRICE", {"N/A", "N/A", ""}},
        {"QUOTED", {"201.46", "\u25b2 +2.26 +1.13%", "up"}},
        {"UNKNOWN", {"N/A", "N/A", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        // The quote is passed for each symbol, so UNKNOWN also proves that a quote for another
        // symbol is not borrowed.
        EXPECT_EQ(ticker_values(c.symbol, states, quote), c.values);
    }
}

TEST(TickerRibbonView, ChipOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> watched;
        std::vector<std::string> subscribed;
        std::string active;
        std::vector<std::string> chips;
    };
    // Watched symbols come first, in their own order and with repeats kept, but only if they are
    // in the subscribed list. Subscribed symbols not watched follow. An active symbol outside the
    // subscribed list, such as BRK/B, is put in front instead of being dropped, while a merely
    // watched BRK/B gets no chip.
    const std::vector<Case> cases{
        {"no lists: the active symbol alone", {}, {"AAPL"}, "AAPL", {"AAPL"}},
        {"watched order with repeats", {"MSFT", "AAPL", "MSFT"}, {"AAPL", "MSFT"}, "AAPL", {"MSFT", "AAPL", "MSFT"}},
        {"subscribed extras follow the watched chips", {"MSFT"}, {"TSLA", "MSFT"}, "TSLA", {"MSFT", "TSLA"}},
        {"a watched symbol outside the plan gets no chip", {"BRK/B", "MSFT"}, {"AAPL", "MSFT"}, "AAPL", {"MSFT", "AAPL"}},
        {"an active non-stream symbol leads", {"MSFT"}, {"MSFT"}, "BRK/B", {"BRK/B", "MSFT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streaming::TickerSubscriptionPlan plan;
        plan.subscribed = c.subscribed;
        EXPECT_EQ(ticker_chip_order(c.watched, plan, c.active), c.chips);
    }
}

TEST(TickerRibbonView, ALongWatchlistGivesNoMoreChipsThanFit) {
    std::vector<std::string> watched;
    for (int i = 0; i < 50000; ++i)
        watched.push_back("S" + std::to_string(i));
    // The plan comes from the real planner here, so the chip bound is checked together with
    // whatever subscription list the planner makes of 50000 names.
    const streaming::TickerSubscriptionPlan plan = streaming::plan_ticker_subscriptions(watched, std::nullopt);
    struct Case {
        const char* name;
        std::string active;
        std::string first;
        std::string last;
    };
    // The expected ends follow from a bound of 100 chips. With S5 active the row is S0 to S99. An
    // active symbol from further back takes the first place, which leaves 99 places, S0 to S98.
    const std::vector<Case> cases{
        {"active among the first chips keeps its place", "S5", "S0", "S99"},
        {"active watched beyond the bound leads", "S40000", "S40000", "S98"},
        {"active outside every list leads", "BRK/B", "BRK/B", "S98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> chips = ticker_chip_order(watched, plan, c.active);
        ASSERT_EQ(chips.size(), MAX_TICKER_CHIPS);
        EXPECT_EQ(chips.front(), c.first);
        EXPECT_EQ(chips.back(), c.last);
        // An active symbol moved to the front must not turn up a second time at its own place in
        // the list.
        EXPECT_EQ(std::count(chips.begin(), chips.end(), c.active), 1);
        // The full view has to keep the same bound as the order function, here with no states and
        // no quote given.
        const TickerRibbonView view = ticker_ribbon_view(
            {.active_symbol = c.active, .watchlist_title = "Big", .watchlist_symbols = watched, .plan = &plan});
        EXPECT_EQ(view.chips.size(), MAX_TICKER_CHIPS);
    }
}

TEST(TickerRibbonView, OnlyTheFirstChipOfTheActiveSymbolIsChecked) {
    streaming::TickerSubscriptionPlan plan;
    plan.subscribed = {"AAPL", "MSFT"};
    const application::LiveStates states;
    // AAPL is both active and listed twice. Both chips stay, but a second checked chip would make
    // the selection ambiguous, so only the one at index 1 is marked.
    const TickerRibbonView view = ticker_ribbon_view({.active_symbol = "AAPL",
                                                      .watchlist_title = "Core",
                                                      .watchlist_symbols = {"MSFT", "AAPL", "AAPL"},
                                                      .states = &states,
                                                      .plan = &plan,
                                                      .current_quote = nullptr});
    EXPECT_EQ(view.selector, "Core \u2304");
    ASSERT_EQ(view.chips.size(), 3u);
    EXPECT_FALSE(view.chips[0].checked);
    EXPECT_TRUE(view.chips[1].checked);
    EXPECT_FALSE(view.chips[2].checked);
    // With empty states and no quote, the two N/A texts are joined by two spaces. The empty
    // direction that ticker_values gives becomes the word "unavailable" in the chip.
    EXPECT_EQ(view.chips[1].value, "N/A  N/A");
    EXPECT_EQ(view.chips[1].direction, "unavailable");
}

TEST(RiskResultText, SharesOrTheRefusal) {
    // Shares are the risk divided by the stop distance: 100 / (10 - 9.5) = 200, and 200 shares
    // times 0.5 give back the actual risk of 100.
    EXPECT_EQ(risk_result_text(10.0, 9.5, 100.0), "Shares: 200 | Actual risk: $100.00 | Stop distance: $0.5000");
    // An entry equal to the stop would make the distance zero and the division meaningless, so it
    // gets the same refusal text as a value that is not positive.
    EXPECT_EQ(risk_result_text(10.0, 10.0, 100.0),
              "Entry, stop, and max risk must be positive and entry must differ from stop.");
    EXPECT_EQ(risk_result_text(0.0, 9.5, 100.0),
              "Entry, stop, and max risk must be positive and entry must differ from stop.");
}

// The change and percent are set as given and not derived from the price, so a test may choose
// pairs that do not agree.
scanner::ScannerRow row_of(std::string symbol, std::string_view price, std::optional<std::string_view> change,
                           std::optional<std::string_view> percent) {
    scanner::ScannerRow row;
    row.symbol = std::move(symbol);
    row.company = "Company";
    row.price = Decimal::from_text(price);
    row.change = dec(change);
    row.change_percent = dec(percent);
    return row;
}

TEST(ScannerViews, RowsFromStatesAndQuotes) {
    // The symbol has blanks and small letters and must come out as NVDA. The previous close of
    // zero cannot serve as a base, so the change is taken from previous_price: 110 - 100 = 10,
    // which is also 10%.
    application::LiveSymbolState s = state_of(" nvda ", "110", "0");
    s.previous_price = Decimal::from_text("100");
    // Volume and day high are read from this candle. The volume 1234.9 loses its fraction and
    // gives 1234, not 1235.
    s.current_candle = fakes::live_candle(NOW, "100", "112", "99", "110", "1234.9", 1, "NVDA");
    s.feed_state = "CONNECTED";
    s.halt_status = "HALTED";
    const auto row = scanner_row_from_state(s, "", "Finnhub");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->symbol, "NVDA");
    EXPECT_EQ(row->company, COMPANY_UNAVAILABLE);
    EXPECT_EQ(row->change, Decimal(10));
    EXPECT_EQ(row->change_percent, Decimal(10));
    EXPECT_EQ(row->volume, 1234);
    EXPECT_EQ(row->day_high, Decimal(112));
    EXPECT_EQ(row->halt_state, "HALTED");
    EXPECT_EQ(row->freshness, "Connected");
    EXPECT_EQ(row->sources, std::vector<std::string>{"Finnhub"});
    // Without a usable price there is no row at all, in contrast to the hero and the chips, which
    // show N/A.
    EXPECT_FALSE(scanner_row_from_state(state_of("NVDA", std::nullopt), "", "Finnhub"));
    EXPECT_FALSE(scanner_row_from_state(state_of("NVDA", "NaN"), "", "Finnhub"));

    models::QuoteSnapshot q;
    q.instrument.identifier.symbol = "AAPL";
    // The quote has no previous close, so the row keeps its change empty instead of zero, and the
    // movement and detail texts read N/A.
    q.last = Decimal::from_text("10");
    q.volume = 1'234'567;
    const scanner::ScannerRow quoted = scanner_row_from_quote(q, Decimal(0), "Live", "Yahoo Finance");
    EXPECT_EQ(quoted.company, COMPANY_UNAVAILABLE);
    EXPECT_FALSE(quoted.change);
    EXPECT_EQ(scanner_movement(quoted), "N/A");
    EXPECT_EQ(scanner_detail_text(quoted),
              "Company  Company name unavailable\nPrice  10.00\nChange  N/A\nVolume  1,234,567\nSources  Yahoo "
              "Finance\nFreshness  Live");
}

TEST(ScannerViews, LinesStatusAndHits) {
    // The line prints the row's own change and percent: 1.255 on 1234.5 is about 0.1%, yet 0.84%
    // is expected. Both values are ties that go up to an even digit, 1.26 and 0.84.
    scanner::ScannerRow row = row_of("NVDA", "1234.5", "1.255", "0.835");
    row.volume = 5'000'000;
    row.freshness = "Live";
    row.sources = {"Yahoo Finance", "Finnhub"};
    // The second hit spells the symbol in small letters with a trailing blank. Grouping must bring
    // it under NVDA, or the result line would lose that rule.
    const std::vector<scanner::ScanHit> hits{{"NVDA", "new_day_high", "Day high 187.44"},
                                             {"nvda ", "vwap_cross", "Price crossed above VWAP"}};
    const ScanHitsBySymbol grouped = group_scan_hits(hits);
    ASSERT_EQ(grouped.at("NVDA").size(), 2u);
    const std::string base = "NVDA \u00b7 Company \u00b7 1,234.50 \u00b7 +1.26 (+0.84%) \u00b7 Volume 5,000,000 \u00b7 "
                             "Live \u00b7 Yahoo Finance, Finnhub";
    EXPECT_EQ(scanner_result_line(row, nullptr), base);
    // A rule id is shown as a title with the raw id in brackets, and several hits are joined by
    // semicolons in the order they came.
    EXPECT_EQ(scanner_result_line(row, &grouped.at("NVDA")),
              base + " \u00b7 Rules New Day High (new_day_high): Day high 187.44; Vwap Cross (vwap_cross): Price "
                     "crossed above VWAP");
    // The status line sorts the sources, so Finnhub comes first, while the result line above keeps
    // the row's order. With no rows the sources read local/cache.
    EXPECT_EQ(scanner_status_line(SCANNER_STATE_LIVE, {row}),
              "All Live \u2022 1 eligible rows \u2022 Finnhub, Yahoo Finance \u2022 progressive enrichment");
    EXPECT_EQ(scanner_status_line(SCANNER_STATE_LATEST, {}),
              "Latest Available \u2022 0 eligible rows \u2022 local/cache \u2022 progressive enrichment");
    EXPECT_EQ(live_hit_line(hits.front()), "NVDA | New Day High | Day high 187.44");
}

TEST(ScannerViews, MergeKeepsOneRowPerSymbol) {
    // AAPL is in both lists with different prices. The row from the second list wins, so the
    // merged price is 11, and MSFT is added as a row of its own.
    const auto merged = merge_scanner_rows({row_of("AAPL", "10", "1", "10")}, {row_of("AAPL", "11", "2", "20"),
                                                                              row_of("MSFT", "5", "-1", "-20")});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].symbol, "AAPL");
    EXPECT_EQ(merged[0].price, Decimal(11));
    EXPECT_EQ(merged[1].symbol, "MSFT");
}

} // namespace
} // namespace kelvoro::presentation
