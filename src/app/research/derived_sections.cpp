/*
 * Builds research sections from already selected SEC facts and computes price figures from
 * historical bars. The section builders look facts up by name, copy some unchanged and combine
 * others through ratio_value, difference_value and growth_value, which give an unavailable value
 * with a reason when the inputs do not fit together. A name missing from the map is an error and
 * throws, so the caller must supply an entry for each name a builder reads.
 * calculate_price_performance stands apart: it uses only the bars it is given. Nothing is shared
 * between calls.
 */
#include "app/research/derived_sections.h"

#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace kelvoro::research {

namespace {

using std::chrono::sys_days;

// sqrt(252): daily returns to a yearly figure.
constexpr double SQRT_TRADING_DAYS = 15.874507866387544;

// Common start for figures derived from facts. Units, period and filing date are left for the
// caller, because they depend on the operation.
ResearchValue calculated(core::Decimal figure, std::string reason) {
    ResearchValue v;
    v.value = std::move(figure);
    v.source = std::string(CALCULATED_SOURCE);
    v.calculated_at = research_now();
    v.availability = Availability::AVAILABLE;
    v.selection_reason = std::move(reason);
    return v;
}

std::string insufficient(std::string_view label) {
    return "Insufficient same-unit compatible facts for " + std::string(label) + ".";
}

// Throws instead of returning an unavailable value, so a misspelled or forgotten name does not
// pass for missing data. The reference points into the map and is valid only as long as the map
// is.
const ResearchValue& at(const SelectedValues& values, std::string_view name) {
    const auto it = values.find(name);
    if (it == values.end())
        throw std::out_of_range("selected research values lack " + std::string(name));
    return it->second;
}

// With one date missing the other is used; with both missing the result is empty.
std::optional<core::Date> later(const std::optional<core::Date>& a, const std::optional<core::Date>& b) {
    if (a && b)
        return std::max(*a, *b);
    return a ? a : b;
}

void copy_selected(ResearchSection& section, const SelectedValues& values,
                   std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        section.set(std::string(name), at(values, name));
}

std::string hundred_times_quotient_reason(std::string_view label) {
    return "Close-to-close " + std::string(label) + " return from locally cached provider bars.";
}

} // namespace

// Both operands need a number and the same stated units, and the denominator must not be zero. Two
// values without units are refused as well, since equality of two empty units proves nothing. For
// 150 USD over 100 USD the result is 1.5 with units "ratio".
ResearchValue ratio_value(const ResearchValue& numerator, const ResearchValue& denominator,
                          std::string_view label) {
    const core::Decimal* n = numerator.number();
    const core::Decimal* d = denominator.number();
    if (n == nullptr || d == nullptr || d->is_zero() || !numerator.units ||
        numerator.units != denominator.units)
        return ResearchValue::unavailable(std::string(CALCULATED_SOURCE), insufficient(label));
    ResearchValue v = calculated(*n / *d, std::string(label) + " uses selected SEC facts with compatible " +
                                              *numerator.units + " units.");
    // The period comes from the numerator alone, and the periods are not compared here. The filing
    // date is the later of the two, the day by which both facts were on file.
    v.period = numerator.period;
    v.units = "ratio";
    v.filing_date = later(numerator.filing_date, denominator.filing_date);
    return v;
}

// Keeps the left operand's units, so the result can go into ratio_value as a numerator, as the
// quick ratio does. Period and filing date also come from the left. Zero operands are fine here,
// and the result may be negative: debt of 40 less cash of 100 gives -60.
ResearchValue difference_value(const ResearchValue& left, const ResearchValue& right,
                               std::string_view label) {
    const core::Decimal* l = left.number();
    const core::Decimal* r = right.number();
    if (l == nullptr || r == nullptr || !left.units || left.units != right.units)
        return ResearchValue::unavailable(std::string(CALCULATED_SOURCE), insufficient(label));
    ResearchValue v = calculated(*l - *r, std::string(label) +
                                              " subtracts deterministically selected compatible SEC facts.");
    v.period = left.period;
    v.units = left.units;
    v.filing_date = left.filing_date;
    return v;
}

// Compares more than units: taxonomy, concept, period semantics and period mode must also match,
// so that a change of reporting basis is not shown as growth.
ResearchValue growth_value(const ResearchValue& current, const ResearchValue& previous,
                           std::string_view label) {
    const core::Decimal* c = current.number();
    const core::Decimal* p = previous.number();
    // Two empty optionals compare equal, so presence is tested first; a field unknown on both
    // sides counts as a mismatch.
    const auto same = [](const auto& a, const auto& b) { return a.has_value() && a == b; };
    if (c == nullptr || p == nullptr || p->is_zero() || !same(current.units, previous.units) ||
        !same(current.taxonomy, previous.taxonomy) || !same(current.concept_name, previous.concept_name) ||
        !same(current.period_semantics, previous.period_semantics) ||
        !same(current.period_mode, previous.period_mode))
        return ResearchValue::unavailable(std::string(CALCULATED_SOURCE),
                                          "Two same-unit compatible nonzero periods are required for " +
                                              std::string(label) + ".");
    // Used both in the reason text and in the result's comparability field, so the two agree.
    const std::string basis = previous.comparability_result.value_or("compatible prior SEC period");
    // Dividing by |P| keeps the sign of the change even when the prior figure is negative.
    ResearchValue v =
        calculated((*c - *p) / p->abs() * core::Decimal(100),
                   std::string(label) + " uses " + basis +
                       "; same-taxonomy, same-concept, same-unit, same-mode and duration-compatible "
                       "SEC filing periods are required.");
    v.period = previous.period.value_or("prior") + " to " + current.period.value_or("current");
    v.units = "percent";
    v.filing_date = current.filing_date;
    v.taxonomy = current.taxonomy;
    v.concept_name = current.concept_name;
    v.period_mode = current.period_mode;
    v.period_semantics = current.period_semantics;
    v.comparability_result = basis;
    return v;
}

ResearchSection build_earnings(const SelectedValues& values) {
    ResearchSection s;
    copy_selected(s, values, {"Revenue", "Operating income", "Net income", "Diluted EPS"});
    return s;
}

ResearchSection build_financials(const SelectedValues& values) {
    ResearchSection s;
    copy_selected(s, values,
                  {"Revenue", "Cost of revenue", "Gross profit", "Operating income", "Net income",
                   "Diluted EPS", "Cash", "Assets", "Current assets", "Liabilities", "Current liabilities",
                   "Equity", "Debt", "Operating cash flow", "Capital expenditures"});
    return s;
}

// Every name read through v must be in the map, including "Inventory" and "Interest expense",
// which the financials section does not show.
ResearchSection build_financial_health(const SelectedValues& values) {
    const auto& v = [&](std::string_view name) -> const ResearchValue& { return at(values, name); };
    ResearchSection s;
    s.set("Cash", v("Cash"));
    s.set("Debt", v("Debt"));
    s.set("Net debt", difference_value(v("Debt"), v("Cash"), "net debt"));
    s.set("Current ratio", ratio_value(v("Current assets"), v("Current liabilities"), "current ratio"));
    // Inventory is taken off current assets before dividing: assets of 300, inventory of 100 and
    // liabilities of 100, all in USD, give 2. The inner difference keeps USD as its units, which
    // the ratio's unit check needs.
    s.set("Quick ratio", ratio_value(difference_value(v("Current assets"), v("Inventory"), "quick assets"),
                                     v("Current liabilities"), "quick ratio"));
    s.set("Debt / equity", ratio_value(v("Debt"), v("Equity"), "debt-to-equity"));
    s.set("Liabilities / assets", ratio_value(v("Liabilities"), v("Assets"), "liabilities-to-assets"));
    s.set("Operating cash flow", v("Operating cash flow"));
    // Capital expenditures are subtracted, so the figure relies on them being held as a positive
    // outflow.
    s.set("Free cash flow",
          difference_value(v("Operating cash flow"), v("Capital expenditures"), "free cash flow"));
    s.set("Gross margin", ratio_value(v("Gross profit"), v("Revenue"), "gross margin"));
    s.set("Operating margin", ratio_value(v("Operating income"), v("Revenue"), "operating margin"));
    s.set("Net margin", ratio_value(v("Net income"), v("Revenue"), "net margin"));
    s.set("Interest coverage",
          ratio_value(v("Operating income"), v("Interest expense"), "interest coverage"));
    return s;
}

// The prior period is looked up under the same name with " previous" appended.
ResearchSection build_growth(const SelectedValues& values) {
    ResearchSection s;
    s.set("Revenue growth",
          growth_value(at(values, "Revenue"), at(values, "Revenue previous"), "revenue growth"));
    s.set("Earnings growth",
          growth_value(at(values, "Net income"), at(values, "Net income previous"), "earnings growth"));
    return s;
}

// The price entry is a fixed notice, because this builder receives no bars; the two ratios come
// from the facts.
ResearchSection build_performance(const SelectedValues& values) {
    ResearchSection s;
    s.set("Price performance",
          ResearchValue::unavailable("Market data",
                                     "Load a compatible market-price history for performance analytics."));
    s.set("Net margin", ratio_value(at(values, "Net income"), at(values, "Revenue"), "net margin"));
    s.set("Return on assets",
          ratio_value(at(values, "Net income"), at(values, "Assets"), "return on assets"));
    return s;
}

// Price-dependent entries are fixed notices, as only filing facts are available here.
ResearchSection build_valuation(const SelectedValues& values) {
    ResearchSection s;
    copy_selected(s, values, {"Diluted EPS", "Shares outstanding"});
    s.set("P/E", ResearchValue::unavailable("Calculated",
                                            "A market price and compatible earnings period are required."));
    s.set("Enterprise value",
          ResearchValue::unavailable("Calculated",
                                     "Market capitalization and complete debt/cash facts are required."));
    return s;
}

// as_of moves only the cut-off dates. The returns still end at the newest bar, and drawdown and
// volatility cover the whole input.
ResearchSection calculate_price_performance(std::span<const models::OhlcvBar> input,
                                            std::optional<core::Date> as_of) {
    // Sorts pointers, leaving the caller's bars in place and uncopied. The sort is stable, so bars
    // sharing a date keep their input order and the last of them is the one picked as a start or
    // as the newest.
    std::vector<const models::OhlcvBar*> bars;
    bars.reserve(input.size());
    for (const auto& bar : input)
        bars.push_back(&bar);
    std::stable_sort(bars.begin(), bars.end(),
                     [](const models::OhlcvBar* a, const models::OhlcvBar* b) { return a->date < b->date; });

    ResearchSection out;
    if (bars.empty()) {
        out.set("Price performance",
                ResearchValue::unavailable("Market history", "No historical bars are loaded."));
        return out;
    }
    const models::OhlcvBar& oldest = *bars.front();
    const models::OhlcvBar& newest = *bars.back();
    // The newest bar's provider is named as source for the computed figures, even if older bars
    // came from another one.
    const std::string& source = newest.provider;
    const core::Date reference = as_of.value_or(newest.date);
    const auto minus_days = [&](int days) {
        // Goes through a day count, so month ends and leap years come out right: 30 days before
        // 2024-03-15 is 2024-02-14.
        return core::Date{sys_days(reference) - std::chrono::days{days}};
    };
    const core::Date january_first{reference.year(), std::chrono::January, std::chrono::day{1}};
    const core::Decimal hundred(100);

    // Spans are fixed day counts, not calendar months or years. YTD starts from the last close on
    // or before January 1, usually that of the previous year. "Max" uses the oldest date, so a bar
    // is found for it whenever there are bars.
    const std::pair<std::string_view, core::Date> cut_offs[] = {
        {"1M", minus_days(30)},   {"3M", minus_days(91)},   {"YTD", january_first}, {"1Y", minus_days(365)},
        {"3Y", minus_days(1095)}, {"5Y", minus_days(1825)}, {"Max", oldest.date},
    };
    for (const auto& [label, cut_off] : cut_offs) {
        // The newest bar dated on or before the cut-off.
        const auto after =
            std::upper_bound(bars.begin(), bars.end(), cut_off,
                             [](core::Date date, const models::OhlcvBar* bar) { return date < bar->date; });
        // The search points one past the wanted bar; at the beginning, no bar is old enough. A
        // zero close is refused because it is the divisor below.
        if (after == bars.begin() || (*(after - 1))->close.is_zero()) {
            out.set(std::string(label),
                    ResearchValue::unavailable(source, "Insufficient history for " + std::string(label) +
                                                           " performance."));
            continue;
        }
        const models::OhlcvBar& start = **(after - 1);
        ResearchValue v;
        // A start close of 80 and a newest close of 100 give 20 / 80 * 100 = 25 percent.
        v.value = (newest.close - start.close) / start.close * hundred;
        v.source = source;
        v.period = core::to_iso(start.date) + " to " + core::to_iso(newest.date);
        v.units = "percent";
        v.calculated_at = research_now();
        v.selection_reason = hundred_times_quotient_reason(label);
        out.set(std::string(label), std::move(v));
    }

    // The peak is the highest close so far, so a fall is measured only against earlier prices.
    // Closes of 100, 120, 90 and 130 give (90 - 120) / 120 * 100 = -25. The figure is zero or
    // negative, and stays zero for a single bar or for prices that never fall.
    core::Decimal peak = oldest.close;
    core::Decimal drawdown(0);
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const core::Decimal& close = bars[i]->close;
        if (close > peak)
            peak = close;
        if (!peak.is_zero())
            drawdown = std::min(drawdown, (close - peak) / peak * hundred);
    }
    ResearchValue dd;
    dd.value = drawdown;
    dd.source = source;
    dd.period = core::to_iso(oldest.date) + " to " + core::to_iso(newest.date);
    dd.units = "percent";
    dd.calculated_at = research_now();
    dd.selection_reason = "Largest peak-to-trough close drawdown in loaded history.";
    out.set("Maximum drawdown", std::move(dd));

    // Pairs with a zero earlier close are skipped, since they have no defined return. Doubles are
    // used because the square root below works on them; the result becomes a decimal again at the
    // end.
    std::vector<double> returns;
    for (std::size_t i = 1; i < bars.size(); ++i) {
        const core::Decimal& earlier = bars[i - 1]->close;
        if (!earlier.is_zero())
            returns.push_back(((bars[i]->close - earlier) / earlier).to_double());
    }
    // Counts returns, not bars, so skipped pairs can leave too few even with three closes loaded.
    if (returns.size() >= 2) {
        double mean = 0.0;
        for (double r : returns)
            mean += r;
        mean /= static_cast<double>(returns.size());
        double squares = 0.0;
        for (double r : returns)
            squares += (r - mean) * (r - mean);
        // Divides by the number of returns, not by one less. Returns of 0.01 and -0.01 have mean 0
        // and a deviation of 0.01, which becomes about 15.87 percent a year. Each return is
        // treated as one trading day, whatever the gap between the bars.
        const double deviation = std::sqrt(squares / static_cast<double>(returns.size()));
        ResearchValue vol;
        vol.value = core::Decimal::from_double_shortest(deviation * SQRT_TRADING_DAYS * 100.0);
        vol.source = source;
        vol.period = "loaded daily history";
        vol.units = "percent";
        vol.calculated_at = research_now();
        vol.selection_reason =
            "Population standard deviation of daily close returns annualized by square root of 252.";
        out.set("Annualized volatility", std::move(vol));
    } else {
        out.set("Annualized volatility",
                ResearchValue::unavailable(source, "At least three closes are required for volatility."));
    }
    out.set("Benchmark-relative performance",
            ResearchValue::unavailable("Market history",
                                       "Load a benchmark comparison with a compatible period."));
    return out;
}

// A fixed list matched on the trimmed, upper-cased symbol, so " nvda " finds the NVDA entry. An
// unlisted symbol gives an empty list, not an error.
std::vector<std::string> curated_peers(std::string_view symbol) {
    std::string_view s = symbol;
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    const std::string key = text::ascii_upper(s);
    if (key == "BA")
        return {"LMT", "GD", "NOC", "RTX"};
    if (key == "NVDA")
        return {"AMD", "AVGO", "INTC", "QCOM"};
    if (key == "AAPL")
        return {"MSFT", "GOOGL", "META", "AMZN"};
    if (key == "MSFT")
        return {"AAPL", "GOOGL", "ORCL", "AMZN"};
    return {};
}

} // namespace kelvoro::research
