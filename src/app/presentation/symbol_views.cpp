/*
 * Builds the texts for a symbol's quote, price history, identity and monogram. A quote view starts
 * as a set of loading texts, which a failed request partly overwrites, while a ready quote fills a
 * fresh view. The ready quote takes its price direction, change and percent from one checked
 * previous close, and its update times from one received time, so that the panels agree with each
 * other. History figures are worked out from the loaded bars alone, and a ready request without
 * bars falls back to the unavailable view.
 */
#include "app/presentation/symbol_views.h"

#include "app/core/text.h"
#include "app/market_data/market_data_service.h"
#include "app/presentation/formatting.h"
#include "app/presentation/quote_presentation.h"
#include "app/presentation/time_formats.h"

#include <algorithm>

namespace kelvoro::presentation {

namespace {

constexpr std::string_view BULLET = "  \u2022  ";
constexpr std::string_view DOT = " \u2022 ";
constexpr std::string_view NA = "N/A";
constexpr const char* WATCHLIST_METRICS_NA = "Day range N/A\n52-week range N/A\nVolume N/A\nMarket cap N/A";

// Zero is accepted here, since a change of zero is a real figure. The one value used as a divisor,
// the previous close, is tested for zero separately in quote_ready_view.
bool usable(const std::optional<core::Decimal>& value) { return value && value->is_finite(); }

std::string fixed2(const core::Decimal& value) { return value.format_fixed(2, false); }
std::string grouped2(const core::Decimal& value) { return value.format_fixed(2, true); }
// Zero takes a plus sign too; only text that already starts with a minus is left alone.
std::string signed2(const core::Decimal& value) {
    const std::string text = value.format_fixed(2, false);
    return !text.empty() && text.front() == '-' ? text : "+" + text;
}

// A range needs both ends: with only a low or only a high it reads N/A, not half a range.
std::string range_text(const std::optional<core::Decimal>& low, const std::optional<core::Decimal>& high) {
    if (!usable(low) || !usable(high))
        return std::string(NA);
    return grouped2(*low) + " \u2013 " + grouped2(*high);
}

std::string volume_text(const std::optional<std::int64_t>& volume) {
    return volume ? core::Decimal(*volume).format_fixed(0, true) : std::string(NA);
}

// The three card builders serve the loading, unavailable and ready views alike, so the headings
// and line breaks stay in place while only the values change.
std::string range_card(std::string_view day, std::string_view year) {
    return "DAY RANGE\n" + std::string(day) + "\n\n52-WEEK RANGE\n" + std::string(year);
}
std::string volume_card(std::string_view volume, std::string_view average) {
    return "VOLUME\n" + std::string(volume) + "\n\nAVERAGE VOLUME\n" + std::string(average);
}
std::string cap_card(std::string_view cap, std::string_view shares) {
    return "MARKET CAP\n" + std::string(cap) + "\n\nSHARES\n" + std::string(shares);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        // A separator is added only once there is text before it, so an empty first part leaves no
        // leading separator. An empty part further on does leave two separators side by side,
        // which is why identity_view filters its shell parts before joining.
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

} // namespace

// Each entry pairs a name with a pointer to a QuoteView member and the text for it, so
// quote_loading_view can fill the view in one loop. A field without an entry, such as company or
// provider_name, keeps its default while loading. A new text field that must not stay empty during
// loading needs an entry here.
std::vector<QuoteBlank> quote_blanks(std::string_view symbol_text) {
    const std::string symbol(symbol_text);
    const std::string loading = "\u2014 Loading " + symbol + " quote\u2026";
    const std::string dots = "Loading\u2026";
    const std::string none = "--";
    return {
        {"price_text", &QuoteView::price, loading},
        {"price_text.priceDirection", &QuoteView::price_direction, std::string(TONE_LOADING)},
        {"market_change_text", &QuoteView::change, "\u2014 Change loading"},
        {"market_change_text.tone", &QuoteView::change_tone, std::string(TONE_LOADING)},
        {"extended_hours_text", &QuoteView::extended_hours, "Extended hours loading\u2026"},
        {"last_updated_text", &QuoteView::updated, "Last Updated: -- ET"},
        {"market_range_text", &QuoteView::range_card, range_card(dots, dots)},
        {"market_volume_text", &QuoteView::volume_card, volume_card(dots, dots)},
        {"market_cap_text", &QuoteView::cap_card, cap_card(dots, dots)},
        {"metrics_text", &QuoteView::metrics, "Loading " + symbol + " market data\u2026"},
        {"market_overview_text", &QuoteView::overview, "Loading " + symbol + " provider context\u2026"},
        {"live_symbol_text", &QuoteView::live_symbol, symbol},
        {"live_price_text", &QuoteView::live_price, "\u2014 Loading"},
        {"live_change_text", &QuoteView::live_change, "\u2014 Loading"},
        {"live_change_text.tone", &QuoteView::live_change_tone, std::string(TONE_LOADING)},
        {"live_trade_time_text", &QuoteView::live_trade_time, none},
        {"live_last_update_text", &QuoteView::live_updated, none},
        {"live_bid_text", &QuoteView::live_bid, none},
        {"live_ask_text", &QuoteView::live_ask, none},
        {"live_spread_text", &QuoteView::live_spread, none},
        {"research_quote_text", &QuoteView::research_quote, loading},
        {"hero_quote", &QuoteView::hero_quote, loading},
        {"watchlist_detail_metrics", &QuoteView::watchlist_metrics, WATCHLIST_METRICS_NA},
        {"shell_freshness_text", &QuoteView::freshness, "Loading " + symbol + " quote\u2026"},
        {"shell_company_text", &QuoteView::footer_identity, symbol},
    };
}

// A default-constructed timestamp is read as unset, and the provider's time then stands in. If
// that is missing too, the default time is returned, so callers always get a value but not always
// a meaningful one.
core::UtcTime quote_received_at(const models::QuoteSnapshot& quote) {
    if (quote.timestamp == core::UtcTime{} && quote.provider_timestamp)
        return *quote.provider_timestamp;
    return quote.timestamp;
}

std::string date_time_et(core::UtcTime at) { return date_time_text(at) + std::string(ET_SUFFIX); }

QuoteView quote_loading_view(std::string_view symbol_text) {
    QuoteView view;
    view.state = ViewState::loading;
    view.symbol = std::string(symbol_text);
    // The member pointer selects the field, so the list alone decides what is written here.
    for (const QuoteBlank& blank : quote_blanks(symbol_text))
        view.*blank.member = blank.text;
    return view;
}

QuoteView quote_unavailable_view(std::string_view symbol_text, bool timed_out) {
    const std::string symbol(symbol_text);
    const std::string failed = timed_out ? "Quote timed out" : "Quote unavailable";
    // Every blank first, so that no loading text outlives the failed request.
    QuoteView view = quote_loading_view(symbol);
    // The state must be set again, as the blanks left it at loading. Fields not assigned below
    // keep their blank because it also suits a failed request: the symbol, the "--" of trade time,
    // bid, ask and spread, and the N/A lines of the watchlist.
    view.state = timed_out ? ViewState::timed_out : ViewState::unavailable;
    view.price = "\u2014 " + failed;
    // Small and plain like the loading text: the big price type is for a price.
    view.price_direction = "missing";
    view.change = "\u2014 Change N/A";
    // Muted under the small price text: a failure is no figure to stand out.
    view.change_tone = std::string(TONE_MUTED);
    view.extended_hours = "Extended hours N/A";
    view.range_card = range_card(NA, NA);
    view.volume_card = volume_card(NA, NA);
    view.cap_card = cap_card(NA, NA);
    view.metrics = "Previous close  N/A\nDay range  N/A\n52-week range  N/A\nVolume  N/A\nAverage volume  N/A\n"
                   "Market cap  N/A";
    view.overview = "Provider context unavailable for " + symbol + ".";
    view.live_price = "\u2014 " + failed;
    view.live_change = "-- / --";
    view.live_change_tone = std::string(TONE_NEUTRAL);
    // These repeat the price wording because the blanks had put the loading text into both.
    view.research_quote = "\u2014 " + failed;
    view.hero_quote = "\u2014 " + failed;
    view.freshness = failed + std::string(DOT) + symbol;
    // The identity the local read painted stays.
    view.footer_identity.clear();
    return view;
}

QuoteView quote_ready_view(const QuoteInputs& in) {
    // Stands in when no bars are given. Being a named static object, it lets the conditional below
    // yield a reference, so a long list of bars is not copied.
    static const std::vector<models::OhlcvBar> NO_BARS;
    const models::QuoteSnapshot& quote = in.quote;
    const market_data::FusedPreviousClose fused =
        market_data::previous_regular_close(quote, in.bars ? *in.bars : NO_BARS);
    // A previous close that is zero or not a number is no previous close.
    const std::optional<core::Decimal> previous =
        usable(fused.value) && !fused.value->is_zero() ? fused.value : std::nullopt;
    // Gets the filtered previous close, not the fused one, so the direction rests on the same
    // value as the change and percent below.
    const DirectionalPrice shown = directional_price(quote.last, previous, quote.currency);
    // The time the shown data was received, never the time of this paint.
    const core::UtcTime received = in.cached_at.value_or(quote_received_at(quote));
    const std::string updated = clock_24h_text(received);
    const std::string& symbol = quote.instrument.identifier.symbol;
    const std::string& currency = quote.currency;
    // Not rounded to two digits like the change figures, so that a price of 0.0042 is not shown as
    // 0.00.
    const std::string last = quote.last.to_string();

    QuoteView view;
    view.state = ViewState::ready;
    view.symbol = symbol;
    view.quote = quote;
    view.price = shown.text;
    view.price_direction = shown.direction;
    view.updated = "Last Updated: " + updated + " ET";
    view.live_symbol = symbol;
    view.live_price = shown.arrow + " " + last + " " + currency;
    const std::string company = quote_company_name(quote.instrument.name, in.stored_name, symbol);
    const std::string sector = quote.instrument.sector ? *quote.instrument.sector : "Sector N/A";
    view.company = joined({symbol, company, sector}, BULLET);

    // This text stays when no change can be worked out. It ends up in both research_quote and
    // hero_quote further down.
    std::string change_text = "\u2014 N/A";
    // The tone follows the direction found by directional_price; whatever is neither up nor down
    // is neutral.
    const std::string tone = shown.direction == DIRECTION_UP     ? std::string(TONE_UP)
                             : shown.direction == DIRECTION_DOWN ? std::string(TONE_DOWN)
                                                                 : std::string(TONE_NEUTRAL);
    // The previous close is already known to be finite and not zero here, so only the last price
    // is still to be tested before dividing.
    if (previous && quote.last.is_finite()) {
        const core::Decimal delta = quote.last - *previous;
        // With a last price of 187.44 and a previous close of 185, the delta is 2.44 and the
        // percent 1.3189..., shown as "+2.44" and "+1.32%".
        const core::Decimal percent = delta / *previous * core::Decimal(100);
        // Zero is tested before the sign, so an unchanged price gets neither the up nor the down
        // arrow.
        const std::string arrow(delta.is_zero()       ? ARROW_NONE
                                : delta.is_negative() ? ARROW_DOWN
                                                      : ARROW_UP);
        change_text = arrow + " " + signed2(delta) + " \u2022 " + signed2(percent) + "%";
        view.live_change = arrow + " " + signed2(delta) + " / " + signed2(percent) + "%";
        view.live_change_tone = tone;
        view.change = "Regular session \u2022 previous close " + grouped2(*previous) + " " + currency + " \u2022 " +
                      fused.source;
        // view.change names the previous close and its source, not a movement, so it stays muted;
        // the up or down tone goes to live_change.
        view.change_tone = std::string(TONE_MUTED);
    } else {
        view.live_change = "-- / --";
        view.live_change_tone = std::string(TONE_NEUTRAL);
        view.change = "Regular session \u2022 previous close unavailable";
        view.change_tone = std::string(TONE_NEUTRAL);
    }

    std::vector<std::string> extended;
    // Adds one session to the list, or nothing when it has no price. Change and percent are
    // optional on their own: a price of 188.1 USD with a change of 0.66 and no percent reads
    // "PRE-MARKET 188.1 USD +0.66".
    auto session_part = [&](const char* title, const std::optional<core::Decimal>& price,
                            const std::optional<core::Decimal>& change, const std::optional<core::Decimal>& percent) {
        if (!price)
            return;
        std::string part = std::string(title) + " " + price->to_string() + " " + currency;
        if (usable(change))
            part += " " + signed2(*change);
        if (usable(percent))
            part += " (" + signed2(*percent) + "%)";
        extended.push_back(std::move(part));
    };
    session_part("PRE-MARKET", quote.pre_market_price, quote.pre_market_change, quote.pre_market_change_percent);
    session_part("AFTER HOURS", quote.after_hours_price, quote.after_hours_change, quote.after_hours_change_percent);
    // Joining only the sessions that were added means a single session shows without a stray
    // separator.
    view.extended_hours = extended.empty() ? "Extended hours N/A" : joined(extended, DOT);

    // This is the provider's own time, not the time the data was received, so there is no fallback
    // to the received time when it is missing.
    view.live_trade_time = quote.provider_timestamp ? date_time_et(*quote.provider_timestamp) : "not supplied";
    view.live_provider = in.live_provider_name;
    view.live_updated = updated + " ET";
    view.research_quote = last + " " + currency + " \u2022 " + change_text;
    view.hero_quote = last + " " + currency + std::string(BULLET) + change_text;
    view.provider_name = in.provider_name;
    view.live_bid = view.live_ask = view.live_spread = "Unavailable";

    // These texts are made once and reused in the cards, the watchlist, the metrics and the
    // research block, so one figure cannot read differently from panel to panel.
    const std::string day_range = range_text(quote.day_low, quote.day_high);
    const std::string year_range = range_text(quote.fifty_two_week_low, quote.fifty_two_week_high);
    const std::string volume = volume_text(quote.volume);
    const std::string average_volume = volume_text(quote.average_volume);
    // The currency is added only to a real figure, so a missing market cap reads "N/A" without a
    // currency behind it.
    const std::string market_cap =
        usable(quote.market_cap) ? quote.market_cap->format_fixed(0, true) + " " + currency : std::string(NA);
    view.range_card = range_card(day_range, year_range);
    view.volume_card = volume_card(volume, average_volume);
    view.cap_card = cap_card(market_cap, NA);
    view.watchlist_metrics = "Day range  " + day_range + "\n52-week range  " + year_range + "\nVolume  " + volume +
                             "\nMarket cap  " + market_cap;
    // A default FinancialValue stands for a missing previous close, which leaves the wording of
    // that case to the formatter.
    const FormattedValue previous_text =
        format_financial_value(previous ? FinancialValue(*previous) : FinancialValue(), "money", quote.currency);
    view.metrics = "Previous close  " + previous_text.text + " (" +
                   (previous ? fused.source : std::string("unavailable")) + ")\nDay range  " + day_range +
                   "\n52-week range  " + year_range + "\nVolume  " + volume + "\nAverage volume  " + average_volume +
                   "\nMarket cap  " + market_cap;

    // The route decides which figures make sense: a fund's value gets its own label, and a market
    // instrument shows volume and no corporate market cap. There is no default branch, so a
    // compiler can warn when a new route is added; until it has a case, the text would stay empty.
    switch (in.route) {
    case research::ResearchRoute::CORPORATE:
        view.research_market_metrics = "Day range  " + day_range + "\n52-week range  " + year_range +
                                       "\nMarket cap  " + market_cap + "\nAverage volume  " + average_volume;
        break;
    case research::ResearchRoute::FUND:
        view.research_market_metrics = "Day range  " + day_range + "\n52-week range  " + year_range +
                                       "\nFund market value  " + market_cap + "\nAverage volume  " + average_volume;
        break;
    case research::ResearchRoute::MARKET_INSTRUMENT:
        view.research_market_metrics = "Day range  " + day_range + "\n52-week range  " + year_range + "\nVolume  " +
                                       volume + "\nCorporate market cap  Not Applicable";
        break;
    }

    // A cached quote is labelled as such whatever freshness it carries, since that described it
    // when it was fetched. Other quotes are judged against the caller's in.now, which keeps the
    // result repeatable for the same inputs.
    const std::string freshness =
        in.from_cache ? std::string("Cached") : freshness_label(quote.freshness, quote.delay_label, quote.timestamp, in.now);
    view.freshness = freshness + std::string(DOT) + in.provider_name + std::string(DOT) + "updated " + updated + " ET";
    return view;
}

std::string history_table_waiting_text(std::string_view symbol) {
    return "No daily bars loaded yet for " + std::string(symbol) + ".";
}

// Metrics, overview and rows keep their defaults; only the performance text and the empty-table
// text tell that bars are on their way.
HistoryView history_loading_view(std::string_view symbol) {
    HistoryView view;
    view.state = ViewState::loading;
    view.symbol = std::string(symbol);
    view.performance = "Loading cached price history\u2026";
    view.empty_table = history_table_waiting_text(symbol);
    return view;
}

// Serves failed requests and also history_ready_view when it is handed no bars.
HistoryView history_unavailable_view(std::string_view symbol) {
    HistoryView view;
    view.state = ViewState::unavailable;
    view.symbol = std::string(symbol);
    view.performance = "Period performance N/A\nDrawdown N/A";
    view.empty_table = "Daily bars unavailable for " + std::string(symbol) + " from the configured providers.";
    return view;
}

// Finds the deepest fall from a running high to a low of the same or a later bar, in percent and
// never above zero. For bars with high/low of 100/95, 120/90 and 110/84, the low of 95 under the
// peak of 100 gives -5, then 84 under the peak of 120 gives -30, which is the result.
core::Decimal max_drawdown_percent(const std::vector<models::OhlcvBar>& bars) {
    const core::Decimal hundred(100);
    core::Decimal drawdown(0);
    // Must come before front(), which is undefined on an empty list.
    if (bars.empty())
        return drawdown;
    // Each rounded step of (low - peak) / peak * 100 keeps the order of the lows while the peak
    // is positive, so one division for the lowest low under each positive peak finds the same
    // figure as one for every bar: ten years of bars have a few dozen peaks. Under a peak of zero
    // no bar counts; under a negative one each bar is divided out, as the order turns round.
    core::Decimal peak = bars.front().high;
    std::optional<core::Decimal> lowest; // the lowest low under a positive peak, not yet divided
    // Measures the pending low against the current peak and clears it. lowest is set only under a
    // positive peak and the peak only rises, so the division here never meets a zero or negative
    // peak.
    const auto settle = [&] {
        if (lowest) {
            const core::Decimal fall = (*lowest - peak) / peak * hundred;
            if (fall < drawdown)
                drawdown = fall;
            lowest.reset();
        }
    };
    for (const models::OhlcvBar& bar : bars) {
        // An equal high is no new peak, so the pending low goes on collecting under the old one.
        if (bar.high > peak) {
            // Has to run before the peak is raised, as the pending low belongs to the old peak. In
            // the example above, 95 would otherwise be measured against 120 and give about -20.8
            // instead of -5.
            settle();
            peak = bar.high;
        }
        // Skipped because the fall is divided by the peak.
        if (peak.is_zero())
            continue;
        if (peak.is_negative()) {
            const core::Decimal fall = (bar.low - peak) / peak * hundred;
            if (fall < drawdown)
                drawdown = fall;
        } else if (!lowest || bar.low < *lowest) {
            lowest = bar.low;
        }
    }
    // The last peak has no higher one after it to settle its low, so without this call the -30 of
    // the example would be lost.
    settle();
    return drawdown;
}

// Expects the bars oldest first: the change runs from the first open to the last close, the
// drawdown follows the bars in order, and the table keeps the end of the list.
HistoryView history_ready_view(std::string_view symbol, const std::vector<models::OhlcvBar>& bars,
                               std::string_view provider_name, bool from_cache) {
    HistoryView view;
    view.state = ViewState::ready;
    view.symbol = std::string(symbol);
    // Needed before front() and back() below. The view begun above is dropped, so the state
    // becomes unavailable, not ready.
    if (bars.empty())
        return history_unavailable_view(symbol);
    const core::Decimal hundred(100);
    const models::OhlcvBar& first = bars.front();
    // A first open of zero cannot be divided by, so the change is then given as 0. An open of 100
    // and a last close of 112.5 give "12.50%".
    const core::Decimal change =
        first.open.is_zero() ? core::Decimal(0) : (bars.back().close - first.open) / first.open * hundred;
    const core::Decimal drawdown = max_drawdown_percent(bars);
    // Starting from the first bar, not from zero, matters for the low: no positive price would
    // ever fall below zero.
    core::Decimal high = first.high;
    core::Decimal low = first.low;
    for (const models::OhlcvBar& bar : bars) {
        if (bar.high > high)
            high = bar.high;
        if (bar.low < low)
            low = bar.low;
    }
    const std::string count = std::to_string(bars.size());
    view.metrics = "Loaded bars  " + count + "\nPeriod high  " + fixed2(high) + "\nPeriod low  " + fixed2(low) +
                   "\nChange  " + fixed2(change) + "%\nMax drawdown  " + fixed2(drawdown) + "%";
    view.performance = "Window  " + count + " bars\nChange  " + fixed2(change) + "%\nPeriod high  " + fixed2(high) +
                       "\nPeriod low  " + fixed2(low) + "\nMax drawdown  " + fixed2(drawdown) + "%";
    view.overview = "Active Symbol  " + std::string(symbol) + "\nProvider  " + std::string(provider_name) +
                    "\nData state  " + (from_cache ? "cached/local" : "fresh background result") +
                    "\nCoverage  selected symbol and loaded history only";
    // Only the newest bars go into the table, while the figures above cover all of them. The sizes
    // are compared first because an unsigned subtraction would wrap round for a short list. With
    // two bars more than the limit, from is 2 and the two oldest are left out.
    const std::size_t from = bars.size() > HISTORY_TABLE_ROWS ? bars.size() - HISTORY_TABLE_ROWS : 0;
    view.rows.reserve(bars.size() - from);
    for (std::size_t i = from; i < bars.size(); ++i) {
        const models::OhlcvBar& bar = bars[i];
        // The cells are filled by position, so their order here has to match the fields of the row
        // type.
        view.rows.push_back({core::to_iso(bar.date), fixed2(bar.open), fixed2(bar.high), fixed2(bar.low),
                             fixed2(bar.close), std::to_string(bar.volume), bar.provider});
    }
    return view;
}

// Prefers the quote's name, then the stored one, and passes over a name that merely repeats the
// ticker. For the symbol "ABC", a quote name "abc" and a stored name "Alpha Beta", the result is
// "Alpha Beta".
std::string quote_company_name(std::string_view quote_name, std::string_view stored_name, std::string_view symbol) {
    const std::string ticker = text::upper(text::strip(symbol));
    // Trimming and upper-casing serve the comparison only; the chosen name is returned as it was
    // given.
    const auto names_the_company = [&](std::string_view name) {
        const std::string trimmed = text::strip(name);
        return !trimmed.empty() && text::upper(trimmed) != ticker;
    };
    if (names_the_company(quote_name))
        return std::string(quote_name);
    if (names_the_company(stored_name))
        return std::string(stored_name);
    // A quote name that gets this far and is not blank equals the ticker; it is still shown in
    // preference to the N/A text.
    if (!text::strip(quote_name).empty())
        return std::string(quote_name);
    return "Company name N/A";
}

// Fills two kinds of fields: joined display texts, where a missing sector or industry is spelled
// out as N/A, and single values that stay unset when nothing is known. Code that needs to know
// whether a value exists should read the single ones, not the texts.
IdentityView identity_view(const IdentityInputs& in) {
    IdentityView view;
    view.symbol = in.symbol;
    view.security_name = in.security_name;
    const std::string sector = in.sector ? *in.sector : "Sector N/A";
    view.market_company = joined({in.symbol, in.security_name, sector}, BULLET);
    std::vector<std::string> shell;
    // Missing and empty parts are left out before joining, so a name and a currency without an
    // exchange read "Alpha Beta • USD", with a single separator.
    for (const std::optional<std::string>& part : {std::optional<std::string>(in.security_name), in.exchange,
                                                   std::optional<std::string>(in.currency)})
        if (part && !part->empty())
            shell.push_back(*part);
    view.shell_company = joined(shell, DOT);
    view.research_company = in.security_name + std::string(BULLET) + in.symbol;
    view.research_profile = sector + " / " + (in.industry ? *in.industry : "Industry N/A");
    // Turns an empty string into no value, so the fields set through it never hold an empty text.
    const auto known = [](const std::optional<std::string>& value) {
        return value && !value->empty() ? value : std::nullopt;
    };
    // A security name equal to the symbol says nothing new, so name stays unset. The comparison is
    // exact, without the trimming and upper-casing of quote_company_name.
    if (!in.security_name.empty() && in.security_name != in.symbol)
        view.name = in.security_name;
    view.exchange = known(in.exchange);
    view.sector = known(in.sector);
    view.industry = known(in.industry);
    return view;
}

// Cuts the upper-case ticker to four characters and then drops trailing ones that are neither
// letter nor number. "abc.d" becomes "ABC.", then "ABC". Signs at the front or in the middle stay.
std::string ticker_monogram(std::string_view symbol) {
    constexpr std::size_t MONOGRAM_LENGTH = 4;
    // Decoded to code points first, since cutting the UTF-8 bytes could split a character.
    std::u32string points = text::decode_utf8(text::upper(text::strip(symbol)));
    if (points.size() > MONOGRAM_LENGTH)
        points.resize(MONOGRAM_LENGTH);
    // Has to follow the cut, because the cut itself can leave a dot or dash at the end. A ticker
    // made up only of such signs ends up empty and shows the long dash.
    while (!points.empty() && !text::is_letter_or_number(points.back()))
        points.pop_back();
    return points.empty() ? std::string("\u2014") : text::encode_utf8(points);
}

} // namespace kelvoro::presentation
