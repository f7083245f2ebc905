/*
 * Maps research figures, quotes and analyst results to display text, extra table rows and CSV
 * bytes. A figure passes through research_semantic, which picks a display form from its metric
 * name and units, then format_research_value, and research_row puts the result beside its period,
 * source and availability. The quote and valuation builders return ordinary ResearchSection
 * values, so their rows can go down the same path. The card texts depend mainly on the route, with
 * a market instrument handled after each switch as the shared last case. The CSV writer skips the
 * display formatting and works from the stored figures. No state is kept between calls, so callers
 * may use the functions in any order.
 */
#include "app/presentation/research_presentation.h"

#include "app/core/text.h"
#include "app/exports/bar_csv.h"
#include "app/presentation/time_formats.h"

#include <array>

namespace kelvoro::presentation {

namespace {

using research::ResearchRoute;
using research::ResearchValue;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
        if (contains(text, part))
            return true;
    return false;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The size test must come first: the sizes are unsigned, so a tail longer than the text would
    // wrap the subtraction and make substr throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Index 0 gets no separator, so one part comes back unchanged and an empty list gives an
        // empty string. Callers test that empty result to choose a fallback.
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// Gives a pointer only when a figure exists, holds a number and that number is finite. The callers
// that do arithmetic therefore need one null test, plus their own test for a zero divisor. The
// pointer refers into the given value and must not outlive it.
const core::Decimal* usable_number(const ResearchValue* value) {
    if (!value)
        return nullptr;
    const core::Decimal* number = value->number();
    return number && number->is_finite() ? number : nullptr;
}

// Returns null both for a missing section and for a missing metric, so callers can't tell the two
// apart. A non-null result points into the snapshot.
const ResearchValue* figure(const research::ResearchSnapshot& snapshot, std::string_view section,
                            std::string_view metric) {
    const research::ResearchSection* found = snapshot.sections.find(std::string(section));
    return found ? found->find(std::string(metric)) : nullptr;
}

std::string or_na(const std::optional<std::string>& text) {
    // An empty string counts as missing, just like nullopt, so a cell or sentence never shows a
    // blank where N/A belongs.
    return text && !text->empty() ? *text : std::string(NOT_AVAILABLE_TEXT);
}

std::string asset_class_words(std::string_view asset_class) {
    return underscores_to_blanks(asset_class);
}

} // namespace

std::optional<std::string> units_currency(const std::optional<std::string>& units) {
    if (!units)
        return std::nullopt;
    const std::string_view text = *units;
    // Without a slash, find returns npos and substr takes the whole text, so plain "eur" passes as
    // "EUR". "USD/shares" is cut to "USD", while "shares" keeps six characters and is rejected by
    // the length test.
    const std::string_view head = text.substr(0, text.find('/'));
    if (head.size() != 3)
        return std::nullopt;
    // Explicit ASCII ranges keep the test independent of the locale and reject digits or bytes of
    // multi-byte characters.
    for (char c : head)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return std::nullopt;
    return text::ascii_upper(head);
}

// Chooses the display form by an ordered chain of substring tests on the lower-cased metric and
// units. The first match wins, so the order is part of the rules: "Price / earnings" with units
// "ratio" must meet the ratio test before "price" would make it money. Moving a branch or adding a
// short word can reclassify metrics that match today.
ResearchSemantic research_semantic(std::string_view metric, const std::optional<std::string>& units) {
    const std::string u = units ? text::lower(*units) : std::string();
    const std::string m = text::lower(metric);
    const std::optional<std::string> currency = units_currency(units);
    ResearchSemantic out;
    // Set before the chain, so percent, ratio and text results carry a currency too, with USD when
    // the units name none.
    out.currency = currency.value_or("USD");
    // Margins arrive as fractions of one with units "ratio": shown as a percentage of the fraction.
    if (ends_with(m, "margin") && contains(u, "ratio")) {
        // This branch has to precede the general ratio test, which would also match units of
        // "ratio" and show a margin of 0.25 unscaled.
        out.semantic = "percent";
        out.fraction_as_percent = true;
    } else if (contains(u, "percent") || contains(m, "yield")) {
        out.semantic = "percent";
    } else if (contains(u, "ratio") || contains_any(m, {"ratio", "multiple", "p/e", "price to"})) {
        out.semantic = "ratio";
    } else if (currency || contains_any(m, {"revenue", "income", "assets", "equity", "cash", "debt", "price",
                                            "eps", "capitalization"})) {
        // Per-share earnings share the money branch because their units usually name a currency.
        // "Diluted EPS" in "USD/shares" becomes "eps" with USD, while "Revenue" in "USD" becomes
        // "money".
        out.semantic = contains(m, "eps") ? "eps" : "money";
    } else if (contains_any(m, {"year", "date", "accession", "cik"})) {
        // Reached only when no currency was found and no earlier word matched. It marks years,
        // dates and identifiers as text, which also makes research_row align them to the left.
        out.semantic = "text";
    } else {
        // The fallback for everything unmatched, such as "Shares outstanding" in "shares".
        out.semantic = "number";
    }
    return out;
}

FinancialValue financial_value(const research::ResearchFigure& figure) {
    if (const auto* number = std::get_if<core::Decimal>(&figure))
        return *number;
    if (const auto* text = std::get_if<std::string>(&figure))
        return *text;
    // A figure that holds neither a number nor a string becomes the empty alternative, leaving the
    // formatter to decide how an absent value reads.
    return std::monostate{};
}

FormattedValue format_research_value(std::string_view metric, const ResearchValue& value) {
    const ResearchSemantic semantic = research_semantic(metric, value.units);
    // A working copy, so that scaling a margin leaves the stored figure untouched. Only a finite
    // number is scaled; text and non-finite values go to the formatter as they are.
    FinancialValue shown = financial_value(value.value);
    if (semantic.fraction_as_percent)
        if (const core::Decimal* number = usable_number(&value))
            shown = *number * core::Decimal(100);
    FormattedValue formatted = format_financial_value(shown, semantic.semantic, semantic.currency);
    // Puts back the unscaled figure after formatting. A margin of 0.25 thus reads as 25 percent in
    // the text while raw stays 0.25, so code that uses raw must not expect the displayed scale.
    formatted.raw = financial_value(value.value);
    return formatted;
}

ResearchRow research_row(std::string_view metric, const ResearchValue& value) {
    ResearchRow row;
    row.metric = std::string(metric);
    row.value = format_research_value(metric, value).text;
    // Asks for the semantic again with the same metric and units as the formatting, so alignment
    // and text can't disagree.
    row.value_right_aligned = research_semantic(metric, value.units).semantic != "text";
    row.period_units = or_na(value.period) + " \u2022 " + or_na(value.units);
    // The source has no fallback, unlike period and units, and a missing filing date is spelled
    // out as "not supplied" instead of N/A.
    row.source_filed = value.source + " \u2022 filed " +
                       (value.filing_date ? core::to_iso(*value.filing_date) : "not supplied");
    row.availability_selection =
        std::string(research::availability_text(value.availability)) + " \u2022 " + value.selection_reason;
    return row;
}

// Builds the rows so that every metric is set on both outcomes: a missing input gives an
// unavailable row with its reason, not a gap. The table therefore keeps the same set of metrics
// for any quote.
research::ResearchSection market_research_values(const models::QuoteSnapshot& quote) {
    const std::string& provider = quote.instrument.provider;
    // An empty provider name and the literal "unspecified" both read as "market provider", which
    // then becomes the source of the available and the unavailable rows alike.
    const std::string source = provider.empty() || provider == "unspecified" ? "market provider" : provider;
    research::ResearchSection rows;
    // Captures by reference, which holds because the lambda is used only within this call. The
    // figure and units are taken by value so they can be moved into the row.
    auto present = [&](const char* metric, research::ResearchFigure figure, std::string units) {
        ResearchValue value;
        value.value = std::move(figure);
        value.source = source;
        value.units = std::move(units);
        // The time is the quote's own timestamp, not the moment the rows are built.
        value.retrieved_at = quote.timestamp;
        value.selection_reason = "Current provider quote metadata.";
        value.availability = research::Availability::AVAILABLE;
        rows.set(metric, std::move(value));
    };
    auto missing = [&](const char* metric, const char* reason) {
        rows.set(metric, ResearchValue::unavailable(source, reason));
    };
    const std::string& currency = quote.currency;
    present("Current price", quote.last, currency);
    // Stays empty without a previous close, so both change rows below depend on this one value.
    std::optional<core::Decimal> change;
    if (quote.previous_close)
        change = quote.last - *quote.previous_close;
    if (change)
        present("Dollar change", *change, currency);
    else
        missing("Dollar change", "Previous close unavailable.");
    // A set change implies a previous close, so the dereference needs no test of its own. The zero
    // test guards the division. With a last price of 110 and a previous close of 100, the change
    // is 10 and the row holds 10 with units "percent", already scaled to a percentage.
    if (change && !quote.previous_close->is_zero())
        present("Percent change", *change / *quote.previous_close * core::Decimal(100), "percent");
    else
        missing("Percent change", "Previous close unavailable.");
    if (quote.previous_close)
        present("Previous close", *quote.previous_close, currency);
    else
        missing("Previous close", "Previous close unavailable.");
    // Both ends are required; a single bound gives the unavailable row. The range is stored as
    // text, so it can't be used as a number later.
    if (quote.day_low && quote.day_high)
        present("Day range", quote.day_low->to_string() + " \u2013 " + quote.day_high->to_string(), currency);
    else
        missing("Day range", "Day range unavailable from the selected provider.");
    if (quote.fifty_two_week_low && quote.fifty_two_week_high)
        present("52-week range",
                quote.fifty_two_week_low->to_string() + " \u2013 " + quote.fifty_two_week_high->to_string(),
                currency);
    else
        missing("52-week range", "52-week range unavailable from the selected provider.");
    if (quote.average_volume)
        present("Average volume", core::Decimal(*quote.average_volume), "shares");
    else
        missing("Average volume", "Average volume unavailable from the selected provider.");
    if (quote.market_cap)
        present("Market capitalization", *quote.market_cap, currency);
    else
        missing("Market capitalization", "Market capitalization unavailable from the selected provider.");
    // One of the two is enough here, and the other half reads N/A: a rate of 0.96 without a yield
    // gives "0.96 / N/A". The metric name contains "yield", so its semantic is percent although
    // the figure is text.
    if (quote.dividend_rate || quote.dividend_yield)
        present(
            "Dividend / yield",
            (quote.dividend_rate ? quote.dividend_rate->to_string() : std::string(NOT_AVAILABLE_TEXT)) +
                " / " +
                (quote.dividend_yield ? quote.dividend_yield->to_string() : std::string(NOT_AVAILABLE_TEXT)),
            "rate / percent");
    else
        missing("Dividend / yield", "Dividend metadata unavailable from the selected provider.");
    return rows;
}

// Derives ratios from the quote's last price and the snapshot's selected figures. Each row is
// added only when its inputs exist and its divisor is not zero; otherwise it is left out, unlike
// the quote rows, which report a reason.
research::ResearchSection derived_valuation_values(const research::ResearchSnapshot& snapshot,
                                                   const std::optional<models::QuoteSnapshot>& quote,
                                                   core::UtcTime now) {
    research::ResearchSection rows;
    if (!quote)
        return rows;
    const core::Decimal& last = quote->last;
    // The figures are kept beside the numbers taken from them below, because each row copies the
    // period and filing date from its figure. All these pointers refer into the snapshot.
    const ResearchValue* eps_figure = figure(snapshot, research::SECTION_EARNINGS, "Diluted EPS");
    const ResearchValue* shares_figure = figure(snapshot, research::SECTION_VALUATION, "Shares outstanding");
    const ResearchValue* revenue_figure = figure(snapshot, research::SECTION_OVERVIEW, "Revenue");
    const ResearchValue* equity_figure = figure(snapshot, research::SECTION_OVERVIEW, "Equity");
    const core::Decimal* eps = usable_number(eps_figure);
    const core::Decimal* shares = usable_number(shares_figure);
    const core::Decimal* revenue = usable_number(revenue_figure);
    const core::Decimal* equity = usable_number(equity_figure);

    auto add = [&](const char* metric, core::Decimal number, std::optional<std::string> units,
                   const ResearchValue* period_of, const char* reason) {
        ResearchValue value;
        value.value = std::move(number);
        value.source = std::string(DERIVED_VALUATION_SOURCE);
        value.units = std::move(units);
        value.retrieved_at = now;
        // Both times come from the caller's clock, so every row of one call carries the same
        // moment and the result is repeatable.
        value.calculated_at = now;
        value.availability = research::Availability::AVAILABLE;
        value.selection_reason = reason;
        // Can be null for the market capitalization row, when the quote supplies the value and the
        // snapshot has no shares figure. Period and filing date then stay unset.
        if (period_of) {
            value.period = period_of->period;
            value.filing_date = period_of->filing_date;
        }
        rows.set(metric, std::move(value));
    };
    // Only zero is excluded, so negative earnings still give a negative ratio. With a price of 50
    // and earnings of 2, the ratio is 25 and the yield is 2 * 100 / 50 = 4 percent.
    if (eps && !eps->is_zero()) {
        add("Price / earnings", last / *eps, "ratio", eps_figure,
            "Current price divided by selected diluted EPS.");
        // The yield divides by the price, which needs its own zero test; the ratio above only
        // divided by the earnings.
        if (!last.is_zero())
            add("Earnings yield", *eps * core::Decimal(100) / last, "percent", eps_figure,
                "Selected diluted EPS divided by current price.");
    }
    // The quote's own value takes precedence, and price times shares is used only in its absence.
    // At a price of 50 with 10 shares that gives 500, so revenue of 250 leads to a price / sales
    // of 2.
    std::optional<core::Decimal> market_cap = quote->market_cap;
    if (!market_cap && shares)
        market_cap = last * *shares;
    // Ends early but keeps the earnings rows added above, since those don't need a market
    // capitalization.
    if (!market_cap)
        return rows;
    add("Calculated market capitalization", *market_cap, quote->currency, shares_figure,
        "Provider market capitalization or current price multiplied by selected shares outstanding.");
    if (revenue && !revenue->is_zero())
        add("Price / sales", *market_cap / *revenue, "ratio", revenue_figure,
            "Market capitalization divided by selected revenue.");
    if (equity && !equity->is_zero())
        add("Price / book", *market_cap / *equity, "ratio", equity_figure,
            "Market capitalization divided by selected shareholder equity.");
    return rows;
}

std::string capitalize_words(std::string_view text) {
    std::string out(text);
    // True at the start and after each blank. Other characters don't begin a word, and a digit or
    // sign uses up the start: "52-week" keeps its small w. Bytes outside the ASCII letters are
    // left alone, so UTF-8 text survives.
    bool word_start = true;
    for (char& c : out) {
        if (c == ' ') {
            word_start = true;
            continue;
        }
        if (word_start && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!word_start && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        word_start = false;
    }
    return out;
}

std::string underscores_to_blanks(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '_')
            c = ' ';
    return out;
}

std::string profile_text(const research::CompanyProfile& profile) {
    // A missing and an empty name are treated alike, so every text built on this has something to
    // show as the company.
    return profile.name && !profile.name->empty() ? *profile.name : std::string(PROFILE_UNAVAILABLE_TEXT);
}

std::string research_loaded_status(const research::ResearchSnapshot& snapshot) {
    return "SEC: " + snapshot.symbol + " \u2022 " + profile_text(snapshot.profile) + " \u2022 CIK " +
           or_na(snapshot.profile.cik) + " \u2022 retrieved " + date_time_text(snapshot.retrieved_at) +
           std::string(ET_SUFFIX);
}

std::string research_profile_line(const research::CompanyProfile& profile) {
    // Checked before the classification is read, so that a failed read is reported as such and not
    // as N/A, which would suggest the company has no classification.
    if (!profile.submissions_available)
        return "Sector / industry \u2022 " + std::string(SUBMISSIONS_UNAVAILABLE_TEXT);
    std::string line = "Sector / industry \u2022 " + or_na(profile.sic_description);
    if (profile.sic && !profile.sic->empty())
        line += " \u2022 SIC " + *profile.sic;
    return line;
}

std::string research_about_text(const research::ResearchSnapshot& snapshot, ResearchRoute route,
                                std::string_view asset_class) {
    const std::string name = profile_text(snapshot.profile);
    // Only the corporate route cites the CIK and exchange. Funds and market instruments share the
    // sentence after it, which names the asset class instead.
    if (route == ResearchRoute::CORPORATE)
        return name + " (" + snapshot.symbol + ") is identified by SEC CIK " + or_na(snapshot.profile.cik) +
               " and exchange " +
               (snapshot.profile.submissions_available ? or_na(snapshot.profile.exchange)
                                                       : std::string(SUBMISSIONS_UNAVAILABLE_TEXT)) +
               ". Detailed narrative description is N/A from the approved source.";
    return name + " (" + snapshot.symbol + ") is a " + asset_class_words(asset_class) +
           " instrument. Only Research applicable to this canonical instrument type is shown.";
}

// Works from the units alone and ignores the metric name, unlike format_research_value. Units of
// "USD" give money, and units without a currency code give a plain number; the "USD" passed in
// that second case is only an argument the formatter takes.
std::string key_figure_text(const ResearchValue* value) {
    if (!value || !value->has_value())
        return std::string(NOT_AVAILABLE_TEXT);
    if (const std::optional<std::string> currency = units_currency(value->units))
        return format_financial_value(financial_value(value->value), "money", *currency).text;
    return format_financial_value(financial_value(value->value), "number", "USD").text;
}

std::string research_key_metrics_text(const research::ResearchSnapshot& snapshot, ResearchRoute route,
                                      std::string_view asset_class) {
    // Returns nullopt instead of a fixed text so that each fund line can supply its own fallback,
    // such as "Fund" or the profile name.
    auto overview_text = [&](std::string_view metric) -> std::optional<std::string> {
        const ResearchValue* value = figure(snapshot, research::SECTION_OVERVIEW, metric);
        if (!value || !value->has_value())
            return std::nullopt;
        return plain_text(financial_value(value->value));
    };
    switch (route) {
    case ResearchRoute::CORPORATE: {
        std::vector<std::string> lines;
        // The fixed list sets the line order, and a metric missing from the snapshot still gets
        // its line, with N/A.
        for (std::string_view metric : {"Revenue", "Net income", "Assets", "Equity"})
            lines.push_back(std::string(metric) + "  " +
                            key_figure_text(figure(snapshot, research::SECTION_OVERVIEW, metric)));
        return join(lines, "\n");
    }
    case ResearchRoute::FUND:
        return "Structure  " + overview_text("Instrument structure").value_or("Fund") + "\nSEC registrant  " +
               overview_text("SEC registrant").value_or(profile_text(snapshot.profile)) +
               "\nLatest fund filing  " + overview_text("Latest fund filing").value_or("Unavailable") +
               "\nNAV / distributions  Provider Not Supported";
    case ResearchRoute::MARKET_INSTRUMENT:
        // Leaves the switch for the return below it, so the function yields a text even for a
        // value outside the enumerators.
        break;
    }
    return "Instrument type  " + capitalize_words(asset_class_words(asset_class)) +
           "\nCorporate fundamentals  Not Applicable\nAnalyst estimates  Not Applicable";
}

ResearchLoadingTexts research_loading_texts(ResearchRoute route, std::string_view asset_class) {
    switch (route) {
    case ResearchRoute::CORPORATE:
        return {"Day range loading\n52-week range loading\nMarket cap loading\nAverage volume loading",
                "Revenue loading\nNet income loading\nAssets loading\nEquity loading"};
    case ResearchRoute::FUND:
        return {"Day range loading\n52-week range loading\nFund market value loading\nAverage volume loading",
                "Fund structure loading\nSEC fund identity loading\nFund filing state loading"};
    case ResearchRoute::MARKET_INSTRUMENT:
        break;
    }
    // The market instrument's key metrics are already final here, as they depend only on the asset
    // class. research_unavailable_texts reuses them for that reason.
    return {"Day range loading\n52-week range loading\nVolume loading\nCorporate market cap  Not Applicable",
            "Instrument type  " + capitalize_words(asset_class_words(asset_class)) +
                "\nCorporate fundamentals  Not Applicable\nAnalyst outlook  Not Applicable"};
}

std::string research_market_metrics_unavailable(ResearchRoute route) {
    switch (route) {
    case ResearchRoute::CORPORATE:
        return "Day range  N/A\n52-week range  N/A\nMarket cap  N/A\nAverage volume  N/A";
    case ResearchRoute::FUND:
        return "Day range  N/A\n52-week range  N/A\nFund market value  N/A\nAverage volume  N/A";
    case ResearchRoute::MARKET_INSTRUMENT:
        break;
    }
    return "Day range  N/A\n52-week range  N/A\nVolume  N/A\nCorporate market cap  Not Applicable";
}

// Uses only the symbol, route, asset class and local identity, so it can be called when no
// snapshot exists. Each locally unknown part falls back on its own: a known sector still shows
// when the name is missing.
ResearchUnavailableTexts research_unavailable_texts(std::string_view symbol_text, ResearchRoute route,
                                                    std::string_view asset_class,
                                                    const LocalResearchIdentity& local) {
    const std::string symbol(symbol_text);
    ResearchUnavailableTexts texts;
    texts.company = (local.name ? *local.name : std::string(PROFILE_UNAVAILABLE_TEXT)) + "  \u2022  " + symbol;
    std::string classification;
    if (local.sector)
        classification = *local.sector;
    // The separator appears only when a sector came first. "Technology" and "Software" give
    // "Technology / Software", while an industry alone gives just "Software".
    if (local.industry)
        classification += (classification.empty() ? "" : " / ") + *local.industry;
    texts.profile = "Sector / industry \u2022 " + (classification.empty() ? std::string("N/A") : classification);
    // The sentence may claim a local match only when a name is known; the exchange is an optional
    // insert within it.
    if (local.name) {
        texts.about = *local.name + " (" + symbol + ")" +
                      (local.exchange ? " on " + *local.exchange : std::string()) +
                      " is known from the local company database. Research data is unavailable; no values were "
                      "fabricated.";
    } else {
        texts.about = "Research data unavailable for " + symbol + ". No values were fabricated.";
    }
    switch (route) {
    case ResearchRoute::CORPORATE:
        texts.key_metrics = "Revenue  N/A\nNet income  N/A\nAssets  N/A\nEquity  N/A";
        break;
    case ResearchRoute::FUND:
        texts.key_metrics = "Fund structure  N/A\nSEC fund identity  N/A\nFund filing state  N/A";
        break;
    case ResearchRoute::MARKET_INSTRUMENT:
        // Its loading form names nothing that is loading.
        texts.key_metrics = research_loading_texts(route, asset_class).key_metrics;
        break;
    }
    texts.market_metrics = research_market_metrics_unavailable(route);
    return texts;
}

ResearchCardTitles research_card_titles(ResearchRoute route) {
    switch (route) {
    case ResearchRoute::CORPORATE:
        return {"COMPANY PROFILE", "Official SEC identity and corporate classification",
                "KEY METRICS & FUNDAMENTALS",
                "Provider market metadata and applicable official SEC Company Facts"};
    case ResearchRoute::FUND:
        return {"FUND PROFILE", "Official SEC registrant and fund classification",
                "FUND STRUCTURE & MARKET METRICS",
                "Provider market metadata and applicable official SEC fund filings"};
    case ResearchRoute::MARKET_INSTRUMENT:
        break;
    }
    return {"INSTRUMENT PROFILE", "Canonical market-instrument identity and provider routing",
            "MARKET METRICS & AVAILABILITY",
            "Provider quote/history context; corporate SEC facts are not applicable"};
}

std::string analyst_state_summary(const research::analyst::AnalystResult& result) {
    std::vector<std::string> parts;
    // The order of the parts follows the iteration order of provider_states. Only the provider is
    // capitalized here; the state keeps its case so the status line reads as a sentence.
    for (const auto& [provider, state] : result.provider_states)
        parts.push_back(capitalize_words(underscores_to_blanks(provider)) + ": " +
                        underscores_to_blanks(research::analyst::analyst_state_text(state)));
    return join(parts, ", ");
}

AnalystPresentation analyst_presentation(const research::analyst::AnalystResult& result) {
    AnalystPresentation out;
    out.summary = analyst_state_summary(result);
    out.message = join(result.messages, " ");
    // An empty summary means no provider reported a state. Otherwise the whole summary is
    // capitalized for use as a title: "Finnhub: not configured" becomes "Finnhub: Not Configured".
    out.empty_title =
        out.summary.empty() ? std::string("Analyst Data Unavailable") : capitalize_words(out.summary);
    out.empty_detail =
        out.message.empty()
            ? std::string("Configure an optional supported provider key, or use a cached entitled dataset.")
            : out.message;
    out.status_line = "Analyst Outlook: " + (out.summary.empty() ? std::string("unavailable") : out.summary);
    if (!out.message.empty())
        out.status_line += " \u2022 " + out.message;
    return out;
}

std::string analyst_availability_text(bool finnhub_configured, bool alpha_vantage_configured,
                                      const research::analyst::AnalystResult* result) {
    // The explicit optional arguments select the other overload. Passing the plain bools would
    // pick this function again and recurse without end.
    return analyst_availability_text(std::optional<bool>(finnhub_configured),
                                     std::optional<bool>(alpha_vantage_configured), result);
}

std::string analyst_availability_text(std::optional<bool> finnhub_configured, std::optional<bool> alpha_vantage_configured,
                                      const research::analyst::AnalystResult* result) {
    struct Provider {
        std::string_view id;
        std::string_view label;
        std::string_view capability;
        // Three states: nullopt while the key's presence is unknown, then true or false. Testing
        // the optional itself and testing its content are therefore different questions.
        std::optional<bool> configured;
    };
    const std::array<Provider, 2> providers{{
        {research::analyst::FINNHUB_PROVIDER_ID, "Finnhub", "recommendation trends", finnhub_configured},
        {research::analyst::ALPHA_VANTAGE_PROVIDER_ID, "Alpha Vantage", "earnings estimates",
         alpha_vantage_configured},
    }};
    std::vector<std::string> blocks;
    for (const Provider& provider : providers) {
        // Null when there is no result or when the result does not mention this provider; both
        // cases fall back to the key's state.
        const research::analyst::AnalystState* state =
            result ? result->provider_states.find(std::string(provider.id)) : nullptr;
        // Filled in order of precedence: a reported state wins over what is known of the key, then
        // an unanswered key read, then a present or absent key. The test for an unknown key must
        // precede the dereference below it.
        std::string detail;
        if (state)
            detail = capitalize_words(underscores_to_blanks(research::analyst::analyst_state_text(*state)));
        else if (!provider.configured)
            detail = "Waiting for the system keyring\u2026";
        else if (*provider.configured)
            detail = "Configured \u2014 " + std::string(provider.capability) + " refresh pending";
        else
            detail = "Missing API key \u2014 " + std::string(provider.capability) + " unavailable";
        blocks.push_back(std::string(provider.label) + "\n  Status: " + detail +
                         "\n  Capability: " + capitalize_words(provider.capability));
    }
    return join(blocks, "\n\n");
}

std::string research_csv_file_name(std::string_view symbol) {
    return exports::sanitize_filename(symbol) + "-research.csv";
}

std::string research_csv_bytes(const research::ResearchSnapshot& snapshot) {
    // Text from the SEC and the providers is guarded against spreadsheet formulas; exact numbers
    // keep their canonical text (the guard would turn "-5" into a text cell).
    auto text = [](std::string_view field) {
        // The formula guard runs before the quoting, so that whatever it changes ends up inside
        // the quoted field.
        return exports::quote_csv_field(exports::sanitize_csv_field(field));
    };
    // The header is written unconditionally, so a snapshot without figures still gives a file with
    // one line.
    std::string out(RESEARCH_CSV_HEADER);
    out += "\r\n";
    const std::string symbol = text(snapshot.symbol);
    for (const auto& [section, figures] : snapshot.sections) {
        const std::string section_field = text(section);
        for (const auto& [metric, value] : figures) {
            // Stays empty when the figure holds neither number nor text, which keeps the column in
            // place for unavailable rows.
            std::string value_field;
            if (const core::Decimal* number = value.number())
                value_field = exports::quote_csv_field(number->to_string());
            else if (const std::string* label = value.text())
                value_field = text(*label);
            // The fields from here to the line end must keep the order and number of the names in
            // RESEARCH_CSV_HEADER. A new column has to be added in both places.
            out += symbol;
            out += ',';
            out += section_field;
            out += ',';
            out += text(metric);
            out += ',';
            out += value_field;
            out += ',';
            out += text(value.period.value_or(""));
            out += ',';
            out += text(value.units.value_or(""));
            out += ',';
            out += text(value.source);
            out += ',';
            // Written without quoting, since an ISO date holds no comma, quote or line break. A
            // missing date leaves the field empty, not N/A.
            out += value.filing_date ? core::to_iso(*value.filing_date) : std::string();
            out += ',';
            out += text(research::availability_text(value.availability));
            out += ',';
            out += text(value.selection_reason);
            out += "\r\n";
        }
    }
    return out;
}

std::string research_table_empty_text(std::string_view section, std::string_view symbol, ResearchTableState state,
                                      bool quote_loaded, bool bars_loaded) {
    const std::string name(symbol);
    // The load state decides first; the quote and price history flags matter only once research is
    // loaded. This way a failed load is not blamed on a missing quote.
    switch (state) {
    case ResearchTableState::waiting:
        return "No research loaded yet for " + name + ".";
    case ResearchTableState::loading:
        return "Loading research for " + name + "\u2026";
    case ResearchTableState::unavailable:
        return "Research unavailable for " + name + "; no values were fabricated.";
    case ResearchTableState::not_applicable:
        return "Research not applicable for " + name + ".";
    case ResearchTableState::loaded:
        break;
    }
    if (section == research::SECTION_VALUATION && !quote_loaded)
        return "No " + std::string(section) + " values for " + name + " yet: no quote loaded.";
    if (section == research::SECTION_PERFORMANCE && !bars_loaded)
        return "No " + std::string(section) + " values for " + name + " yet: no price history loaded.";
    // Reached when nothing more is awaited, so the wording drops the "yet" of the two lines above.
    return "No " + std::string(section) + " values in the research loaded for " + name + ".";
}

} // namespace kelvoro::presentation
