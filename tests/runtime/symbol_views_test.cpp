/*
 * Checks the functions that turn a quote, price bars or a stored identity into the finished
 * strings and tone words a screen shows. Small builders make the model objects from text literals,
 * one builder call produces a whole view, and the tests compare its fields with exact strings. A
 * quote view has a loading, a failed and a ready form, and the tests look for text of one form, or
 * of another symbol, left over in the next. Times go in as UTC and are expected as New York clock
 * times. The drawdown figure is also compared with a plain second calculation kept here.
 */
#include "app/presentation/symbol_views.h"

#include "app/core/time.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

using core::Decimal;

// A malformed literal makes value() throw, so a typing mistake in a test's time stops that test
// instead of giving it a wrong instant.
core::UtcTime at(std::string_view text) { return core::parse_iso_aware(text).value(); }

// The receipt time 19:03:07 UTC is 14:03:07 in New York in December, the clock time several tests
// expect. Without the second argument previous_close stays unset, which lets a test supply it
// through the bars or leave it out altogether.
models::QuoteSnapshot quote(std::string_view last, std::optional<std::string_view> previous = std::nullopt) {
    models::QuoteSnapshot q;
    q.instrument.identifier.symbol = "MSFT";
    q.instrument.name = "Microsoft";
    q.currency = "USD";
    q.last = Decimal::from_text(last);
    if (previous)
        q.previous_close = Decimal::from_text(*previous);
    q.timestamp = at("2026-12-14T19:03:07+00:00");
    q.delay_label = models::DataDelay::delayed;
    return q;
}

// Prices are passed as text so that each Decimal is exact and keeps its spelling: the drawdown
// table needs "5.0" and "5.00" as two different inputs. Volume and provider are fixed because the
// row check further down expects them.
models::OhlcvBar bar(std::string_view date, std::string_view open, std::string_view high, std::string_view low,
                     std::string_view close) {
    models::OhlcvBar b;
    b.date = core::parse_iso_date(date).value();
    b.open = Decimal::from_text(open);
    b.high = Decimal::from_text(high);
    b.low = Decimal::from_text(low);
    b.close = Decimal::from_text(close);
    b.volume = 1000;
    b.provider = "yahoo";
    return b;
}

// Every text a quote placeholder shows: the three forms must each fill all of them.
std::vector<std::string> quote_texts(const QuoteView& v) {
    // The list is kept by hand: a new placeholder is covered by the loading and failed checks once
    // it is added here.
    return {v.price, v.change, v.extended_hours, v.range_card, v.volume_card, v.cap_card, v.metrics,
            v.live_price, v.live_change, v.research_quote};
}

TEST(SymbolViews, LoadingAndUnavailableFormsCoverEveryQuotePlaceholder) {
    const QuoteView loading = quote_loading_view("AAPL");
    EXPECT_EQ(loading.state, ViewState::loading);
    EXPECT_EQ(loading.price, "\u2014 Loading AAPL quote\u2026");
    EXPECT_EQ(loading.price_direction, "loading");
    EXPECT_EQ(loading.range_card, "DAY RANGE\nLoading\u2026\n\n52-WEEK RANGE\nLoading\u2026");
    EXPECT_EQ(loading.metrics, "Loading AAPL market data\u2026");
    EXPECT_EQ(loading.live_symbol, "AAPL");
    for (const std::string& text : quote_texts(loading)) {
        SCOPED_TRACE(text);
        // Leaving off the first letter matches both "Loading" at the start of a text and "loading"
        // inside one.
        EXPECT_NE(text.find("oading"), std::string::npos);
    }
    // A plain failure and a timeout differ in state and wording; the checks after the first three
    // hold for both.
    struct Case {
        bool timed_out;
        ViewState state;
        const char* price;
    };
    for (const Case& c : {Case{false, ViewState::unavailable, "\u2014 Quote unavailable"},
                          Case{true, ViewState::timed_out, "\u2014 Quote timed out"}}) {
        SCOPED_TRACE(c.price);
        const QuoteView failed = quote_unavailable_view("AAPL", c.timed_out);
        EXPECT_EQ(failed.state, c.state);
        EXPECT_EQ(failed.price, c.price);
        // The research page repeats the price line word for word, so the two must change together.
        EXPECT_EQ(failed.research_quote, c.price);
        EXPECT_EQ(failed.price_direction, "missing");
        EXPECT_EQ(failed.cap_card, "MARKET CAP\nN/A\n\nSHARES\nN/A");
        EXPECT_EQ(failed.overview, "Provider context unavailable for AAPL.");
        for (const std::string& text : quote_texts(failed)) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(text.empty());
            // A loading text surviving here would leave the user waiting for a request that has
            // already ended.
            EXPECT_EQ(text.find("oading"), std::string::npos);
        }
    }
    const HistoryView history_loading = history_loading_view("AAPL");
    EXPECT_EQ(history_loading.performance, "Loading cached price history\u2026");
    const HistoryView history_failed = history_unavailable_view("AAPL");
    EXPECT_EQ(history_failed.state, ViewState::unavailable);
    EXPECT_EQ(history_failed.performance, "Period performance N/A\nDrawdown N/A");
    // The failed form empties the table as well, so no bars stand beside the N/A figures.
    EXPECT_TRUE(history_failed.rows.empty());
}

// The quote's own name wins when it says more than the ticker. The comparison ignores case and
// surrounding blanks, as " msft " shows, and then the stored name is used. If both hold just the
// ticker, the ticker is shown as the name; if both are empty, the line says that the name is not
// available.
TEST(SymbolViews, ABareTickerNeverHidesTheStoredCompanyName) {
    struct Case {
        const char* label;
        const char* quote_name;
        const char* stored_name;
        const char* company;
    };
    const Case cases[] = {
        {"the provider names the company", "Microsoft Corporation", "Microsoft Corporation - Common Stock",
         "MSFT  \u2022  Microsoft Corporation  \u2022  Sector N/A"},
        {"the provider gives only the ticker", "MSFT", "Microsoft Corporation - Common Stock",
         "MSFT  \u2022  Microsoft Corporation - Common Stock  \u2022  Sector N/A"},
        {"the ticker in another case", " msft ", "Microsoft Corporation - Common Stock",
         "MSFT  \u2022  Microsoft Corporation - Common Stock  \u2022  Sector N/A"},
        {"no quote name", "", "Microsoft Corporation - Common Stock",
         "MSFT  \u2022  Microsoft Corporation - Common Stock  \u2022  Sector N/A"},
        {"the store knows only the ticker too", "MSFT", "MSFT", "MSFT  \u2022  MSFT  \u2022  Sector N/A"},
        {"nothing known", "", "", "MSFT  \u2022  Company name N/A  \u2022  Sector N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Price and times are the same for each row, so a differing company line can come only
        // from the two names set below.
        QuoteInputs in{.quote = quote("187.44"), .now = at("2026-12-14T19:05:00+00:00")};
        in.quote.instrument.name = c.quote_name;
        in.stored_name = c.stored_name;
        EXPECT_EQ(quote_ready_view(in).company, c.company);
    }
}

TEST(SymbolViews, ReadyQuoteTextsTonesAndTheResearchRoute) {
    // The bars' last close before the quote's day is the previous close: 185 to 187.44.
    const std::vector<models::OhlcvBar> bars{bar("2026-12-10", "1", "1", "1", "180.00"),
                                             bar("2026-12-11", "1", "1", "1", "185.00")};
    // The view inputs hold the bars by pointer, so the vector has to outlive each quote_ready_view
    // call. The same object is changed step by step through the test, and later checks depend on
    // what earlier steps left in it.
    QuoteInputs in{.quote = quote("187.44"),
                   .bars = &bars,
                   .from_cache = false,
                   .cached_at = std::nullopt,
                   .now = at("2026-12-14T19:05:00+00:00"),
                   .provider_name = "Yahoo Finance",
                   .live_provider_name = "Yahoo Finance",
                   .route = research::ResearchRoute::CORPORATE};
    // Both figures are needed by the route table further down: two routes print the market cap,
    // the third prints the volume.
    in.quote.market_cap = Decimal::from_text("2950000000000");
    in.quote.volume = 51200000;
    const QuoteView up = quote_ready_view(in);
    EXPECT_EQ(up.state, ViewState::ready);
    EXPECT_EQ(up.price_direction, "up");
    // A rise colours the price and the live change, while the main change line stays muted.
    EXPECT_EQ(up.change_tone, "muted");
    EXPECT_EQ(up.live_change_tone, "up");
    // 187.44 - 185.00 = 2.44, and 2.44 / 185.00 = 1.3189 %, shown with two decimals, an explicit
    // sign and an arrow.
    EXPECT_EQ(up.live_change, "\u25b2 +2.44 / +1.32%");
    EXPECT_EQ(up.research_quote, "187.44 USD \u2022 \u25b2 +2.44 \u2022 +1.32%");
    EXPECT_EQ(up.company, "MSFT  \u2022  Microsoft  \u2022  Sector N/A");
    EXPECT_EQ(up.cap_card, "MARKET CAP\n2,950,000,000,000 USD\n\nSHARES\nN/A");
    // Received 14:03:07, painted 14:05:00: every "updated" text shows when it was received.
    EXPECT_EQ(up.updated, "Last Updated: 14:03:07 ET");
    EXPECT_EQ(up.live_updated, "14:03:07 ET");
    // The quote carries a receipt time but no provider time, and the trade time must not borrow
    // the former.
    EXPECT_EQ(up.live_trade_time, "not supplied");
    EXPECT_TRUE(up.freshness.find("Yahoo Finance \u2022 updated 14:03:07 ET") != std::string::npos) << up.freshness;

    // Against the same previous close of 185.00 this is a fall of 5.00, enough to turn both tones.
    in.quote.last = Decimal::from_text("180.00");
    const QuoteView down = quote_ready_view(in);
    EXPECT_EQ(down.price_direction, "down");
    EXPECT_EQ(down.live_change_tone, "down");

    // No previous close at all: neutral tones and the unavailable change line.
    in.bars = nullptr;
    // The quote has no previous_close of its own and the bars are gone, so there is nothing to
    // measure a change from. The last price of 180.00 is still set, which shows that a price alone
    // gives no direction.
    const QuoteView flat = quote_ready_view(in);
    EXPECT_EQ(flat.change, "Regular session \u2022 previous close unavailable");
    EXPECT_EQ(flat.change_tone, "neutral");
    EXPECT_EQ(flat.live_change, "-- / --");

    // One quote is shown under three routes; the route alone decides which figure the line carries
    // and what it is called.
    struct Route {
        research::ResearchRoute route;
        const char* third_line;
    };
    for (const Route& r : {Route{research::ResearchRoute::CORPORATE, "Market cap  2,950,000,000,000 USD"},
                           Route{research::ResearchRoute::FUND, "Fund market value  2,950,000,000,000 USD"},
                           Route{research::ResearchRoute::MARKET_INSTRUMENT, "Volume  51,200,000"}}) {
        SCOPED_TRACE(r.third_line);
        in.route = r.route;
        // A search instead of a full comparison, because the metrics text holds other lines that
        // do not depend on the route.
        EXPECT_NE(quote_ready_view(in).research_market_metrics.find(r.third_line), std::string::npos);
    }
    in.from_cache = true;
    // 20:00 UTC is 15:00 in New York. The cache time takes the place of the receipt time 14:03:07,
    // and it is shown as given even though it lies after the now of 19:05 UTC.
    in.cached_at = at("2026-12-14T20:00:00+00:00");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(quote_ready_view(in).freshness.rfind("Cached", 0), 0u);
    EXPECT_NE(quote_ready_view(in).freshness.find("updated 15:00:00 ET"), std::string::npos);
}

// Every text of the quote record that belongs to a symbol has a blank form naming the new
// symbol only; the failed form keeps none of the loading texts and none of the old figures.
TEST(SymbolViews, TheBlankTableFillsTheLoadingFormAndTheFailedFormEndsEveryLoadingText) {
    // A ready view of another symbol, with a real change of 187.44 against 185.00. Its texts are
    // what a user would still see if a blank were missing after a switch to the new symbol.
    const QuoteView old = quote_ready_view({.quote = quote("187.44", "185.00"),
                                            .now = at("2026-12-14T19:05:00+00:00"),
                                            .provider_name = "Yahoo Finance",
                                            .live_provider_name = "Yahoo Finance"});
    // Each entry ties a field name to a member pointer and its blank text, so the loop can read
    // the same member from the old, loading and failed views without naming it.
    const std::vector<QuoteBlank> blanks = quote_blanks("ZZZQ");
    const QuoteView loading = quote_loading_view("ZZZQ");
    const QuoteView failed = quote_unavailable_view("ZZZQ");
    // The set stores views rather than copies; the names they point to have to stay alive, and
    // blanks does so to the end of the test.
    std::set<std::string_view> fields;
    for (const QuoteBlank& blank : blanks) {
        SCOPED_TRACE(std::string(blank.field));
        // insert reports false for a name already present, which catches two entries for one
        // field.
        EXPECT_TRUE(fields.insert(blank.field).second) << "listed twice";
        EXPECT_FALSE(blank.text.empty());
        EXPECT_EQ(loading.*blank.member, blank.text);
        EXPECT_EQ((loading.*blank.member).find("MSFT"), std::string::npos);
        EXPECT_EQ((loading.*blank.member).find("187.44"), std::string::npos);
        // The old symbol's ready form wrote something else there (or kept the label as it was).
        EXPECT_NE(old.*blank.member, blank.text);
        // The failed form may leave a field empty, as it does with the footer identity, but it may
        // not keep a loading text.
        EXPECT_EQ((failed.*blank.member).find("oading"), std::string::npos);
    }
    // The loop above sees just the entries that exist. These five names are asked for separately
    // so that dropping one from the table is noticed.
    for (std::string_view field : {"last_updated_text", "live_trade_time_text", "live_last_update_text",
                                   "shell_freshness_text", "shell_company_text"})
        EXPECT_TRUE(fields.count(field)) << field;
    EXPECT_EQ(loading.updated, "Last Updated: -- ET");
    EXPECT_EQ(loading.footer_identity, "ZZZQ");
    EXPECT_EQ(failed.freshness, "Quote unavailable \u2022 ZZZQ");
    // The reason for the failure reaches the freshness line too, not just the price.
    EXPECT_EQ(quote_unavailable_view("ZZZQ", true).freshness, "Quote timed out \u2022 ZZZQ");
    // The failed form leaves the identity the local read painted.
    EXPECT_TRUE(failed.footer_identity.empty());
}

// "Last Updated", Live Trader's UPDATED and the footer carry when the shown data was received:
// the cache's time for a cached paint, else the quote's receipt time, else its provider time;
// never the time of painting. The trade time is New York time with its date.
TEST(SymbolViews, UpdatedTextsCarryWhenTheDataWasReceived) {
    // The optional times are inputs, and an absent one stays unset in the quote or the view
    // inputs. The field updated holds the bare clock time, because the two texts built from it add
    // different words around it.
    struct Case {
        const char* name;
        std::optional<std::string_view> received;
        std::optional<std::string_view> provider;
        bool from_cache;
        std::optional<std::string_view> cached_at;
        const char* updated;
        const char* footer_end;
        const char* trade_time;
    };
    // December is five hours behind UTC, so 08:57:01 becomes 03:57:01. The last row has neither
    // receipt nor cache time and falls back to the provider's 21:00:00, shown as 16:00:00; the
    // trade time comes from the provider time in each row that has one.
    const std::vector<Case> cases{
        {"fresh", "2026-12-14T19:03:07+00:00", std::nullopt, false, std::nullopt, "14:03:07", "updated 14:03:07 ET",
         "not supplied"},
        {"fresh with provider time", "2026-12-14T19:03:07+00:00", "2026-12-14T19:02:59+00:00", false, std::nullopt,
         "14:03:07", "updated 14:03:07 ET", "2026-12-14 14:02:59 ET"},
        {"cached", "2026-12-14T19:03:07+00:00", std::nullopt, true, "2026-12-14T08:57:01+00:00", "03:57:01",
         "updated 03:57:01 ET", "not supplied"},
        {"read back without a receipt time", std::nullopt, "2026-12-13T21:00:00+00:00", true, std::nullopt,
         "16:00:00", "updated 16:00:00 ET", "2026-12-13 16:00:00 ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::QuoteSnapshot q = quote("187.44", "185.00");
        // A default time stands for "no receipt time". It has to be treated as absent, not printed
        // as a clock time.
        q.timestamp = c.received ? at(*c.received) : core::UtcTime{};
        if (c.provider)
            q.provider_timestamp = at(*c.provider);
        // The painting time is 16:00:07 in New York, which matches none of the expected texts, not
        // even the last row's 16:00:00. A builder that used now by mistake would fail each row.
        const QuoteView view = quote_ready_view(
            {.quote = q,
             .from_cache = c.from_cache,
             .cached_at = c.cached_at ? std::optional<core::UtcTime>(at(*c.cached_at)) : std::nullopt,
             .now = at("2026-12-14T21:00:07+00:00"),
             .provider_name = "Yahoo Finance"});
        EXPECT_EQ(view.updated, std::string("Last Updated: ") + c.updated + " ET");
        EXPECT_EQ(view.live_updated, std::string(c.updated) + " ET");
        // Only the end is compared, since the beginning depends on the provider and on whether the
        // data is cached.
        EXPECT_TRUE(view.freshness.ends_with(c.footer_end)) << view.freshness;
        EXPECT_EQ(view.live_trade_time, c.trade_time);
    }
}

TEST(SymbolViews, HistoryFiguresAndTheLastFifteenRows) {
    // First open 0: change 0; peak 10 then 12, lows 8 and 6: drawdown (6 - 12) / 12.
    const HistoryView two = history_ready_view("MSFT",
                                               {bar("2026-12-10", "0", "10", "8", "9"),
                                                bar("2026-12-11", "9", "12", "6", "11")},
                                               "Yahoo Finance", false);
    // The close of 11 has no percentage change from an open of 0, so the builder gives 0.00%
    // instead of dividing. High and low are taken over both bars, not from the last one.
    EXPECT_EQ(two.metrics, "Loaded bars  2\nPeriod high  12.00\nPeriod low  6.00\nChange  0.00%\nMax drawdown  -50.00%");
    // The last argument of the call, false here, selects the data state words; true gives
    // "cached/local" below.
    EXPECT_EQ(two.overview, "Active Symbol  MSFT\nProvider  Yahoo Finance\nData state  fresh background result\n"
                            "Coverage  selected symbol and loaded history only");
    ASSERT_EQ(two.rows.size(), 2u);
    // Prices get two decimals, but the volume stays a plain "1000" without the thousands
    // separators used in the quote texts.
    EXPECT_EQ(two.rows[1], (std::vector<std::string>{"2026-12-11", "9.00", "12.00", "6.00", "11.00", "1000", "yahoo"}));

    // Five bars more than the table holds, dated one day apart so that the first and last row tell
    // which ones were kept.
    std::vector<models::OhlcvBar> twenty;
    for (int day = 1; day <= 20; ++day)
        twenty.push_back(bar("2026-11-" + std::string(day < 10 ? "0" : "") + std::to_string(day), "100", "110", "90",
                             "105"));
    const HistoryView table = history_ready_view("MSFT", twenty, "Local SQLite cache", true);
    // Of days 1 to 20 the first five are dropped, leaving 6 to 20. The rows keep the order of the
    // bars, oldest first.
    ASSERT_EQ(table.rows.size(), HISTORY_TABLE_ROWS);
    EXPECT_EQ(table.rows.front().front(), "2026-11-06");
    EXPECT_EQ(table.rows.back().front(), "2026-11-20");
    EXPECT_NE(table.overview.find("cached/local"), std::string::npos);
    // Without bars there is nothing to compute a figure from, so the ready builder itself returns
    // the unavailable state and callers need no check of their own.
    EXPECT_EQ(history_ready_view("MSFT", {}, "x", false).state, ViewState::unavailable);
}

// The figure as one division per bar gives it.
Decimal drawdown_bar_by_bar(const std::vector<models::OhlcvBar>& bars) {
    const Decimal hundred(100);
    Decimal drawdown(0);
    // Reads the first bar, so the list must not be empty; the empty case is checked against a
    // plain 0 in the test below.
    Decimal peak = bars.front().high;
    for (const models::OhlcvBar& b : bars) {
        // The peak is raised before the fall is measured, so a bar is also compared with its own
        // high: after a high of 10, a bar of high 40 and low 10 gives (10 - 40) / 40 = -75 %.
        if (b.high > peak)
            peak = b.high;
        // Only a zero peak is left out, as it cannot be divided by. A negative peak turns the sign
        // round: a low of -2 under a peak of -10 gives 8 / -10 = -80 %, while a low of -12 gives
        // +20 %.
        if (!peak.is_zero()) {
            const Decimal fall = (b.low - peak) / peak * hundred;
            if (fall < drawdown)
                drawdown = fall;
        }
    }
    return drawdown;
}

// Each row is compared with a written value and with the bar-by-bar calculation, so a mistake
// shared by both calculations would still show. The equality is exact, which means that a quicker
// method must also round like one division per bar.
TEST(SymbolViews, MaxDrawdownIsTheLargestFallBelowTheRunningPeak) {
    // (high, low) per day.
    using Days = std::vector<std::pair<const char*, const char*>>;
    // In the row from a negative to a positive peak, the first bar gives +10 %, the second (1 - 5)
    // / 5 = -80 % and the third (2 - 5) / 5 = -60 %, so -80 stays. The 28-digit row divides first
    // and multiplies by 100 afterwards.
    const struct {
        const char* label;
        Days days;
        const char* drawdown;
    } cases[] = {
        {"one bar", {{"10", "8"}}, "-20"},
        {"no fall", {{"10", "10"}, {"11", "11"}, {"12", "12"}}, "0"},
        {"the lowest low under the first peak", {{"10", "9"}, {"9", "5"}, {"8", "7"}}, "-50"},
        {"a later peak's smaller fall does not win", {{"10", "5"}, {"20", "18"}}, "-50"},
        {"a later peak's larger fall wins", {{"10", "9"}, {"20", "4"}}, "-80"},
        {"the bar that sets a peak falls from it", {{"10", "10"}, {"40", "10"}}, "-75"},
        {"an equal high is no new peak", {{"10", "6"}, {"10", "5"}}, "-50"},
        {"a fall rounded to 28 digits", {{"3", "2"}}, "-33.33333333333333333333333333"},
        {"falls of one value in two spellings", {{"10", "5.0"}, {"10", "5.00"}}, "-50"},
        {"a zero peak counts nothing", {{"0", "-5"}, {"0", "-9"}}, "0"},
        {"a negative peak: lows below it are no fall", {{"-10", "-12"}, {"-8", "-20"}}, "0"},
        {"a negative peak: the highest low falls most", {{"-10", "-5"}, {"-10", "-2"}, {"-10", "-9"}}, "-80"},
        {"from a negative to a positive peak", {{"-10", "-11"}, {"5", "1"}, {"4", "2"}}, "-80"},
        {"a zero peak then a positive one", {{"0", "-1"}, {"2", "1"}}, "-50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The bars share one date on purpose: the running peak follows their order in the list,
        // not their dates.
        std::vector<models::OhlcvBar> bars;
        for (const auto& [high, low] : c.days)
            bars.push_back(bar("2026-12-01", "1", high, low, "1"));
        const Decimal got = max_drawdown_percent(bars);
        EXPECT_EQ(got, Decimal::from_text(c.drawdown)) << got.to_string();
        EXPECT_EQ(got, drawdown_bar_by_bar(bars)) << drawdown_bar_by_bar(bars).to_string();
    }
    EXPECT_EQ(max_drawdown_percent({}), Decimal(0));

    // Price walks with repeated peaks and lows, prices of up to four decimals.
    std::mt19937 random(7);
    // The seed is fixed and the generator's raw numbers are used, so a failing walk can be
    // repeated by its number.
    for (int walk = 0; walk < 200; ++walk) {
        std::vector<models::OhlcvBar> bars;
        // The unit is a ten-thousandth, as the exponent -4 below shows: walks start between
        // 40.0000 and 49.9999. At most 1000 is lost per day over 300 days, so the value stays at
        // or above 100000 and the lows remain positive.
        long cents = 400000 + static_cast<long>(random() % 100000);
        for (int day = 0; day < 300; ++day) {
            // A step from -1000 to +1000. The cast comes before the subtraction because the
            // generator's numbers are unsigned and would wrap below zero.
            cents += static_cast<long>(random() % 2001) - 1000;
            const long high = cents + static_cast<long>(random() % 500);
            const long low = cents - static_cast<long>(random() % 500);
            // 412345 with exponent -4 is 41.2345; it goes through text because bar takes its
            // prices that way.
            bars.push_back(bar("2026-12-01", "1", Decimal::from_parts(false, high, -4).to_string(),
                               Decimal::from_parts(false, low, -4).to_string(), "1"));
        }
        SCOPED_TRACE(walk);
        EXPECT_EQ(max_drawdown_percent(bars), drawdown_bar_by_bar(bars));
    }
}

TEST(SymbolViews, IdentityLinesLeaveOutWhatTheStoreDoesNotKnow) {
    const IdentityView full = identity_view({.symbol = "AAPL",
                                             .security_name = "Apple Inc.",
                                             .exchange = "NASDAQ",
                                             .currency = "USD",
                                             .sector = "Technology",
                                             .industry = "Consumer Electronics"});
    EXPECT_EQ(full.market_company, "AAPL  \u2022  Apple Inc.  \u2022  Technology");
    EXPECT_EQ(full.shell_company, "Apple Inc. \u2022 NASDAQ \u2022 USD");
    EXPECT_EQ(full.research_company, "Apple Inc.  \u2022  AAPL");
    EXPECT_EQ(full.research_profile, "Technology / Consumer Electronics");
    // An absent value and an empty string both count as unknown: the currency is "" here while the
    // exchange is not set at all.
    const IdentityView bare = identity_view({.symbol = "ZZZQ", .security_name = "ZZZQ", .exchange = std::nullopt,
                                             .currency = "", .sector = std::nullopt, .industry = std::nullopt});
    // This line has fixed places, so an unknown sector is spelled out. The shell line below drops
    // unknown parts together with their separators.
    EXPECT_EQ(bare.market_company, "ZZZQ  \u2022  ZZZQ  \u2022  Sector N/A");
    EXPECT_EQ(bare.shell_company, "ZZZQ");
    EXPECT_EQ(bare.research_profile, "Sector N/A / Industry N/A");
}

// The symbol is trimmed, upper-cased and cut to four characters, then trailing signs are removed:
// "BRK.B" becomes "BRK." and then "BRK". A leading sign stays, as in "^GSP", and a dash stands in
// when nothing is left. The cut counts characters, not bytes: the accented row needs five bytes
// and would be split at four.
TEST(SymbolViews, TickerMonogramEndsAtALetterOrDigit) {
    const struct {
        const char* symbol;
        const char* monogram;
    } cases[] = {
        {"BRK.B", "BRK"},   {"brk.a", "BRK"},  {"AAPL", "AAPL"},  {"GOOGL", "GOOG"},   {" x ", "X"},
        {"BF-B", "BF-B"},   {"A.B.", "A.B"},   {"^GSPC", "^GSP"}, {"BTC/USD", "BTC"},  {"..", "\u2014"},
        {"", "\u2014"},     {"   ", "\u2014"}, {"\u00e9t\u00e9", "\u00c9T\u00c9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(ticker_monogram(c.symbol), c.monogram);
    }
}

} // namespace
} // namespace kelvoro::presentation
