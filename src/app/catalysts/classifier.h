#pragma once
// The three enrichment stages the correlator runs on every catalyst event, in this order: the
// symbol catalog attaches what the text mentions, the classifier derives category, urgency and
// direction from keywords, the ranker grades the event against what the user watches. Each
// returns a changed copy; none touches the event's identity.
//
// All matching is plain substring matching on the lower-cased title, one blank and the summary:
// no tokens, no stems. So "billion" contains "bill" (legislation), "Commission" contains "miss"
// (negative) and "designed" contains "signed" (positive); these are the rule, not accidents.
// The direction is a keyword label, never a forecast.
//
// Sets of texts are ordered by code point, which for UTF-8 text is the byte order std::string
// compares by. Single-threaded: the correlator's caller (the GUI thread) owns the catalog.
#include "app/models/catalyst_event.h"

#include <array>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace kelvoro::catalysts {

using TextSet = std::set<std::string, std::less<>>;

struct KeywordCategory {
    std::string_view category;
    std::span<const std::string_view> keywords;
};

inline constexpr std::string_view HALT_KEYWORDS[] = {"halt", "resumption", "resume trading"};
inline constexpr std::string_view SEC_FILING_KEYWORDS[] = {"8-k",  "10-q", "10-k",   "s-3",     "424b",
                                                           "13d",  "13g",  "form 4", "form 144"};
inline constexpr std::string_view GOVERNMENT_POLICY_KEYWORDS[] = {
    "tariff", "sanction", "export control", "executive order", "memorandum", "proclamation"};
inline constexpr std::string_view LEGISLATION_KEYWORDS[] = {"bill", "house passed", "senate passed",
                                                            "signed into law", "veto"};

// Searched in this order; the first category with any keyword in the text wins, else "news".
inline constexpr std::array<KeywordCategory, 4> KEYWORDS = {{
    {"halt", HALT_KEYWORDS},
    {"sec_filing", SEC_FILING_KEYWORDS},
    {"government_policy", GOVERNMENT_POLICY_KEYWORDS},
    {"legislation", LEGISLATION_KEYWORDS},
}};
inline constexpr std::string_view DEFAULT_CATEGORY = "news";

// The urgency each category implies.
std::string_view inferred_urgency(std::string_view category);

// The classifier's urgency order, lower is more urgent: critical 0, high 1, medium 2, normal 3,
// low 4, anything else 5. (The correlator orders by a different table: see correlator.h.)
int classifier_urgency_rank(std::string_view urgency);

inline constexpr std::string_view POSITIVE_WORDS[] = {"approval", "resumed", "award", "beat", "signed"};
inline constexpr std::string_view NEGATIVE_WORDS[] = {"halted", "sanction", "investigation", "miss", "veto"};

// Title, one blank and the summary (nothing when none), lower-cased by the full mapping.
std::string matching_text(const models::CatalystEvent& event);

// Category, urgency (the more urgent of the event's own, lower-cased, and the inferred one) and
// direction replaced. A feed's category never survives; "low" never does either.
models::CatalystEvent classify(const models::CatalystEvent& event);

// Relevance replaced: HIGH for the active symbol (trimmed, upper-cased) or a watchlist symbol
// (upper-cased) among the event's symbols, MEDIUM for a watched sector (exact text), else LOW.
models::CatalystEvent rank(const models::CatalystEvent& event, std::string_view active_symbol,
                           const TextSet& watchlist_symbols, const TextSet& watched_sectors);

// Symbols, company names and sectors the text mentions. The maps are given at construction and
// stay with their owner (the catalyst runtime keeps one catalog for its whole life).
struct SymbolCatalog {
    std::map<std::string, std::string> aliases{};   // lower-case alias -> upper-case symbol
    std::map<std::string, std::string> companies{}; // upper-case symbol -> company name
    std::map<std::string, std::string> sectors{};   // upper-case symbol -> sector name

    // Symbols, company names and sectors replaced by the unions the catalog gives, each sorted
    // and without repeats; the event's own entries are trimmed (symbols also upper-cased) and
    // blank ones dropped. Blank catalog names and sectors are never attached.
    models::CatalystEvent match(const models::CatalystEvent& event) const;

    bool operator==(const SymbolCatalog&) const = default;
};

// The stages in place, over a matching text already built: the correlator copies each event
// once and builds its text once, then runs the three stages on that copy.
namespace detail {
void match_in_place(const SymbolCatalog& catalog, models::CatalystEvent& event, std::string_view text);
void classify_in_place(models::CatalystEvent& event, std::string_view text);
// `active_symbol` already trimmed and upper-cased, `watchlist_upper` already upper-cased.
void rank_in_place(models::CatalystEvent& event, std::string_view active_symbol, const TextSet& watchlist_upper,
                   const TextSet& watched_sectors);
// The ranker's inputs prepared as rank_in_place takes them.
std::string normalized_active_symbol(std::string_view active_symbol);
TextSet upper_cased(const TextSet& symbols);
} // namespace detail

} // namespace kelvoro::catalysts
