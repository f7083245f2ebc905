/*
 * Enriches catalyst events by plain substring search in their lower-cased title and summary.
 * Matching adds symbols, companies and sectors, classifying sets category, urgency and direction,
 * and ranking sets relevance from the symbols and sectors, so an event must be matched before it
 * is ranked for catalog finds to count. The detail functions change the event in place and expect
 * prepared text and symbols; the public ones prepare these themselves and work on a copy.
 */
#include "app/catalysts/classifier.h"

#include "app/core/text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kelvoro::catalysts {

namespace {

// Hits inside longer words count too: "ban" would be found in "bank".
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool is_blank(std::string_view value) {
    return text::strip(value).empty();
}

// The event's own entries, trimmed (and upper-cased for symbols), blanks dropped, into `into`.
void add_own(TextSet& into, const std::vector<std::string>& own, bool upper) {
    for (const std::string& value : own) {
        std::string trimmed = text::strip(value);
        if (trimmed.empty()) {
            continue;
        }
        // The set merges entries that become equal, so " aapl" and "AAPL" leave one symbol.
        into.insert(upper ? text::upper(trimmed) : std::move(trimmed));
    }
}

std::vector<std::string> as_vector(TextSet&& values) {
    std::vector<std::string> result;
    result.reserve(values.size());
    // Set elements are const, so each node is extracted to let its string be moved out; taking the
    // first each time keeps the set's order.
    while (!values.empty()) {
        result.push_back(std::move(values.extract(values.begin()).value()));
    }
    return result;
}

} // namespace

std::string_view inferred_urgency(std::string_view category) {
    if (category == "halt") {
        return "critical";
    }
    if (category == "sec_filing" || category == "government_policy") {
        return "high";
    }
    return "normal";
}

// A lower rank is more urgent. Unknown text gets 5, behind "low", so it never beats an inferred
// urgency.
int classifier_urgency_rank(std::string_view urgency) {
    static constexpr std::pair<std::string_view, int> ORDER[] = {
        {"critical", 0}, {"high", 1}, {"medium", 2}, {"normal", 3}, {"low", 4}};
    for (const auto& [name, rank_value] : ORDER) {
        if (urgency == name) {
            return rank_value;
        }
    }
    return 5;
}

std::string matching_text(const models::CatalystEvent& event) {
    std::string joined = event.title;
    // The blank keeps the title's last word and the summary's first from running together into a
    // false match.
    joined += ' ';
    if (event.summary) {
        joined += *event.summary;
    }
    return text::lower(joined);
}

namespace detail {

void match_in_place(const SymbolCatalog& catalog, models::CatalystEvent& event, std::string_view text) {
    TextSet symbols;
    add_own(symbols, event.symbols, true);
    for (const auto& [alias, symbol] : catalog.aliases) {
        // An empty alias would be found in every text and tag every event with its symbol. The
        // text is lower case, so an alias is found only if it is lower case too.
        if (!alias.empty() && text.find(alias) != std::string_view::npos) {
            symbols.insert(symbol);
        }
    }

    TextSet names;
    add_own(names, event.company_names, false);
    TextSet sectors;
    add_own(sectors, event.sectors, false);
    // Runs over the event's own symbols as well as those found by alias, so both bring in their
    // company and sector.
    for (const std::string& symbol : symbols) {
        if (const auto company = catalog.companies.find(symbol);
            company != catalog.companies.end() && !is_blank(company->second)) {
            names.insert(company->second);
        }
        if (const auto sector = catalog.sectors.find(symbol);
            sector != catalog.sectors.end() && !is_blank(sector->second)) {
            sectors.insert(sector->second);
        }
    }
    // A sector named in the text is added even when none of its symbols was found; the symbols
    // themselves are not added.
    for (const auto& [symbol, sector] : catalog.sectors) {
        if (!is_blank(sector) && text.find(text::lower(sector)) != std::string_view::npos) {
            sectors.insert(sector);
        }
    }

    event.symbols = as_vector(std::move(symbols));
    event.company_names = as_vector(std::move(names));
    event.sectors = as_vector(std::move(sectors));
}

void classify_in_place(models::CatalystEvent& event, std::string_view text) {
    std::string_view category = DEFAULT_CATEGORY;
    // The first row with a hit wins, so the order of KEYWORDS is its priority.
    for (const KeywordCategory& row : KEYWORDS) {
        if (contains_any(text, row.keywords)) {
            category = row.category;
            break;
        }
    }
    const std::string_view inferred = inferred_urgency(category);
    std::string own = text::lower(event.urgency);
    // The event's own urgency can only raise the inferred one. With "normal" (3) inferred, an own
    // "HIGH" becomes "high" (1) and stays, while "low" (4) gives way to "normal".
    event.urgency = classifier_urgency_rank(own) < classifier_urgency_rank(inferred) ? std::move(own)
                                                                                    : std::string(inferred);
    event.category = std::string(category);

    const bool positive = contains_any(text, POSITIVE_WORDS);
    const bool negative = contains_any(text, NEGATIVE_WORDS);
    event.direction = positive && negative ? "mixed"
                      : positive           ? "potentially positive"
                      : negative           ? "potentially negative"
                                           : "unclear";
}

// Compares exactly, so the active symbol and watchlist must already be upper case, as the event's
// symbols are after matching. Sectors must agree in case as well.
void rank_in_place(models::CatalystEvent& event, std::string_view active_symbol, const TextSet& watchlist_upper,
                   const TextSet& watched_sectors) {
    const auto has = [](const std::vector<std::string>& values, auto&& predicate) {
        return std::any_of(values.begin(), values.end(), predicate);
    };
    // An empty active symbol means no selection and must not match an empty entry.
    if (!active_symbol.empty() &&
        has(event.symbols, [&](const std::string& symbol) { return symbol == active_symbol; })) {
        event.relevance = models::Relevance::high;
    } else if (has(event.symbols, [&](const std::string& symbol) { return watchlist_upper.contains(symbol); })) {
        event.relevance = models::Relevance::high;
    } else if (has(event.sectors, [&](const std::string& sector) { return watched_sectors.contains(sector); })) {
        event.relevance = models::Relevance::medium;
    } else {
        event.relevance = models::Relevance::low;
    }
}

std::string normalized_active_symbol(std::string_view active_symbol) {
    return text::upper(text::strip(active_symbol));
}

// Changes case only; blanks around a symbol stay, unlike in normalized_active_symbol.
TextSet upper_cased(const TextSet& symbols) {
    TextSet result;
    for (const std::string& symbol : symbols) {
        result.insert(text::upper(symbol));
    }
    return result;
}

} // namespace detail

models::CatalystEvent classify(const models::CatalystEvent& event) {
    models::CatalystEvent result = event;
    detail::classify_in_place(result, matching_text(event));
    return result;
}

models::CatalystEvent rank(const models::CatalystEvent& event, std::string_view active_symbol,
                           const TextSet& watchlist_symbols, const TextSet& watched_sectors) {
    models::CatalystEvent result = event;
    detail::rank_in_place(result, detail::normalized_active_symbol(active_symbol),
                          detail::upper_cased(watchlist_symbols), watched_sectors);
    return result;
}

models::CatalystEvent SymbolCatalog::match(const models::CatalystEvent& event) const {
    models::CatalystEvent result = event;
    detail::match_in_place(*this, result, matching_text(event));
    return result;
}

} // namespace kelvoro::catalysts
