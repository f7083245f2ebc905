/*
 * Turns live symbol states and painted quotes into scanner rows, and turns rows and rule hits into
 * the lines shown for them. Two builders fill the rows, and the text functions read only the
 * finished row, so a movement or volume that a builder left unset comes out as N/A instead of
 * being worked out again. Hits are grouped under scanner_key, the same form of symbol that a row
 * built from a live state carries, which is what lets a row find its hits.
 */
#include "app/presentation/scanner_views.h"

#include "app/alerts/alert_labels.h"
#include "app/core/text.h"

#include <set>

namespace kelvoro::presentation {

namespace {

constexpr std::string_view SEPARATOR = " \u00b7 ";
constexpr std::string_view NA = "N/A";

// Only a leading minus counts as a sign already there, so zero gets a plus as well: "0.00" becomes
// "+0.00".
std::string with_sign(std::string text) { return !text.empty() && text.front() == '-' ? text : "+" + text; }

// Zero is refused along with NaN and infinity because the value serves as the divisor of a percent
// change.
std::optional<core::Decimal> usable(const std::optional<core::Decimal>& value) {
    if (value && value->is_finite() && !value->is_zero())
        return value;
    return std::nullopt;
}

// Only a missing volume reads N/A; a volume of zero is a figure and is formatted like any other.
std::string volume_text(const std::optional<std::int64_t>& volume) {
    return volume ? core::Decimal(*volume).format_fixed(0, true) : std::string(NA);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        // The test looks at the text so far, not at the position: {"", "A"} gives "A", while {"A",
        // ""} with ", " gives "A, ".
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

} // namespace

std::string scanner_key(std::string_view symbol) { return text::upper(text::strip(std::string(symbol))); }

// Hits spelled " abc" and "ABC" fall into one group, and each group keeps the order in which its
// hits came in.
ScanHitsBySymbol group_scan_hits(const std::vector<scanner::ScanHit>& hits) {
    ScanHitsBySymbol grouped;
    for (const scanner::ScanHit& hit : hits)
        grouped[scanner_key(hit.symbol)].push_back(hit);
    return grouped;
}

std::optional<scanner::ScannerRow> scanner_row_from_state(const application::LiveSymbolState& state,
                                                          const std::string& company,
                                                          const std::string& provider_name) {
    // This check comes first because the price is dereferenced further down without another test.
    if (!state.price || !state.price->is_finite())
        return std::nullopt;
    scanner::ScannerRow row;
    row.symbol = scanner_key(state.symbol);
    row.company = company.empty() ? std::string(COMPANY_UNAVAILABLE) : company;
    row.price = *state.price;
    // The previous close is preferred, and one that is missing, zero or not finite gives way to
    // the previous price. With a price of 101, a close of 0 and a previous price of 100, the
    // change is 1 and the percent 1. If neither is usable, both change fields stay unset.
    std::optional<core::Decimal> previous = usable(state.previous_close);
    if (!previous)
        previous = usable(state.previous_price);
    if (previous) {
        row.change = *state.price - *previous;
        row.change_percent = *row.change / *previous * core::Decimal(100);
    }
    // Volume, high and low come from the current candle alone. Without one they keep their
    // defaults, and the volume then shows as N/A.
    if (state.current_candle) {
        row.volume = state.current_candle->volume.truncate_to_int64();
        row.day_high = state.current_candle->high;
        row.day_low = state.current_candle->low;
    }
    if (state.indicators)
        row.vwap = state.indicators->vwap;
    row.halt_state = state.halt_status;
    row.freshness = alerts::humanize_status_text(state.feed_state);
    row.sources = {provider_name};
    row.updated_at = state.last_trade_at;
    return row;
}

// Unlike the live-state builder this one returns a row for every quote, even when the last price
// is not finite. The symbol is copied as the quote holds it, so looking it up among grouped hits
// works only if it is already trimmed and upper-case.
scanner::ScannerRow scanner_row_from_quote(const models::QuoteSnapshot& quote,
                                           const std::optional<core::Decimal>& previous_close,
                                           const std::string& freshness, const std::string& provider_name) {
    scanner::ScannerRow row;
    row.symbol = quote.instrument.identifier.symbol;
    row.company = quote.instrument.name.empty() ? std::string(COMPANY_UNAVAILABLE) : quote.instrument.name;
    row.price = quote.last;
    // Both sides are checked before the division; otherwise the change stays unset and
    // scanner_movement shows N/A.
    if (const std::optional<core::Decimal> previous = usable(previous_close); previous && quote.last.is_finite()) {
        row.change = quote.last - *previous;
        row.change_percent = *row.change / *previous * core::Decimal(100);
    }
    row.volume = quote.volume;
    row.day_high = quote.day_high;
    row.day_low = quote.day_low;
    row.freshness = freshness;
    row.sources = {provider_name};
    row.updated_at = quote.timestamp;
    return row;
}

std::string scanner_movement(const scanner::ScannerRow& row) {
    if (!row.change_percent || !row.change)
        return std::string(NA);
    return with_sign(row.change->format_fixed(2)) + " (" + with_sign(row.change_percent->format_fixed(2)) + "%)";
}

std::string scanner_result_line(const scanner::ScannerRow& row, const std::vector<scanner::ScanHit>* hits) {
    std::string line = row.symbol;
    line += SEPARATOR;
    line += row.company;
    line += SEPARATOR;
    line += row.price.format_fixed(2, true);
    line += SEPARATOR;
    line += scanner_movement(row);
    line += SEPARATOR;
    line += "Volume " + volume_text(row.volume);
    line += SEPARATOR;
    line += row.freshness;
    line += SEPARATOR;
    line += joined(row.sources, ", ");
    // A null pointer and an empty list read alike: the line ends after the sources, with no
    // "Rules" part.
    if (hits && !hits->empty()) {
        std::vector<std::string> parts;
        // The raw rule code stays in brackets behind its readable form, so a hit can still be
        // traced to its rule.
        for (const scanner::ScanHit& hit : *hits)
            parts.push_back(alerts::humanize_event_code(hit.rule) + " (" + hit.rule +
                            "): " + alerts::humanize_status_text(hit.detail));
        line += std::string(SEPARATOR) + "Rules " + joined(parts, "; ");
    }
    return line;
}

std::string scanner_status_line(std::string_view state, const std::vector<scanner::ScannerRow>& filtered) {
    // The set drops repeats and sorts, so the text does not depend on the order of the rows:
    // sources B, A and B read "A, B".
    std::set<std::string> sources;
    for (const scanner::ScannerRow& row : filtered)
        sources.insert(row.sources.begin(), row.sources.end());
    // This also covers an empty filter result, where there are no rows to take a source from.
    const std::string source_text =
        sources.empty() ? std::string("local/cache") : joined(std::vector<std::string>(sources.begin(), sources.end()), ", ");
    return std::string(state) + " \u2022 " + std::to_string(filtered.size()) + " eligible rows \u2022 " + source_text +
           " \u2022 progressive enrichment";
}

std::string scanner_no_rows_line(std::string_view state) {
    return std::string(state) + " \u2014 no rows match this filter; background work never blocks Active Symbol quotes.";
}

std::string scanner_detail_text(const scanner::ScannerRow& row) {
    const std::string sources = row.sources.empty() ? std::string("Local cache") : joined(row.sources, ", ");
    return "Company  " + row.company + "\nPrice  " + row.price.format_fixed(2, true) + "\nChange  " +
           scanner_movement(row) + "\nVolume  " + volume_text(row.volume) + "\nSources  " + sources +
           "\nFreshness  " + row.freshness;
}

std::string scanner_quote_detail_text(const std::string& directional_price_text, const std::string& provider_name) {
    return "Price  " + directional_price_text + "\nProvider  " + provider_name +
           "\nSetup  N/A until a scanner hit is selected";
}

std::string live_hit_line(const scanner::ScanHit& hit) {
    return hit.symbol + " | " + alerts::humanize_event_code(hit.rule) + " | " + alerts::humanize_status_text(hit.detail);
}

// Only puts the existing rows ahead of the incoming ones. How two rows of one symbol become one is
// decided in aggregate_scanner_rows, so a change to that rule belongs there.
std::vector<scanner::ScannerRow> merge_scanner_rows(const std::vector<scanner::ScannerRow>& existing,
                                                    const std::vector<scanner::ScannerRow>& incoming) {
    std::vector<scanner::ScannerRow> all;
    all.reserve(existing.size() + incoming.size());
    all.insert(all.end(), existing.begin(), existing.end());
    all.insert(all.end(), incoming.begin(), incoming.end());
    return scanner::aggregate_scanner_rows(all);
}

} // namespace kelvoro::presentation
