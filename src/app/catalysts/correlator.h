#pragma once
// Turns the catalyst runtime's whole retained list into the short ordered list the window shows:
// repeated ids dropped, every event enriched (catalog, classifier, ranker), near-identical events
// folded into one entry with a count, entries ordered by closeness to what the user watches and
// each priority band cut to its cap. Runs on the GUI thread after every ingest; not thread-safe.
#include "app/catalysts/classifier.h"
#include "app/models/catalyst_event.h"

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvoro::catalysts {

// Shown beside every catalyst list.
inline constexpr std::string_view DIRECTION_DISCLOSURE =
    "Automated event classification only \xe2\x80\x94 not price prediction or investment advice.";

// Entries kept per priority (0 active symbol, 1 watchlist, 2 watched sector, 3 anything else).
// In band 3 the market-wide entries (no symbol) are kept first; entries naming symbols nobody
// watches only fill the places they leave.
inline constexpr std::array<std::size_t, 4> BAND_CAPS = {12, 10, 6, 4};
inline constexpr std::size_t MAX_CORRELATED_EVENTS = 32;

inline constexpr std::string_view GROUP_STOP_WORDS[] = {"a", "an", "new", "the", "update"};

// The correlator's urgency order for sorting: critical 0, high 1, medium 2, low 3, anything else
// (including "normal") 4, compared lower-cased. Deliberately not the classifier's table: here
// "normal" sorts after "low".
int correlator_urgency_rank(std::string_view urgency);

struct CorrelatedEvent {
    models::CatalystEvent event{}; // the group's shown event, enriched
    std::string group_id{};        // 20 lower-case hex characters
    int duplicate_count = 1;       // distinct events folded into the group
    int priority = 3;              // 0 to 3, as BAND_CAPS

    bool operator==(const CorrelatedEvent&) const = default;
};

// First-seen memory of event ids, oldest forgotten first.
class EventDeduplicator {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 5000;
    static constexpr std::size_t MINIMUM_CAPACITY = 100;

    // A capacity below MINIMUM_CAPACITY is raised to it.
    explicit EventDeduplicator(std::size_t capacity = DEFAULT_CAPACITY);

    // True the first time an id is met (it is then remembered), false while it is remembered.
    bool accept(const models::CatalystEvent& event);

    std::size_t capacity() const { return _capacity; }
    std::size_t size() const { return _order.size(); }

private:
    std::size_t _capacity;
    std::deque<std::string> _order;
    std::unordered_set<std::string> _seen;
};

// The group of an enriched event: the first 20 hex characters of SHA-256 of
// category "|" symbols joined by "," "|" title words joined by " ", where the words are the
// unique a-z0-9 runs of the lower-cased title, stop words removed, sorted.
std::string group_id(const models::CatalystEvent& enriched);

// 0 when the active symbol (trimmed, upper-cased) is among the symbols, 1 for a watchlist symbol
// (upper-cased), 2 for a watched sector (exact text), else 3.
int priority(const models::CatalystEvent& enriched, std::string_view active_symbol,
             const TextSet& watchlist_symbols, const TextSet& watched_sectors);

class CatalystCorrelator {
public:
    // The catalog is borrowed and must outlive the correlator.
    explicit CatalystCorrelator(const SymbolCatalog& catalog);

    // The entries in display order: priority, then correlator urgency rank, then publication
    // time newest first, then group id. The deduplicator lives as long as the correlator, so a
    // correlator used again skips every id it accepted before (the runtime builds one per call).
    std::vector<CorrelatedEvent> correlate(const std::vector<models::CatalystEvent>& events,
                                           std::string_view active_symbol, const TextSet& watchlist_symbols,
                                           const TextSet& watched_sectors);

private:
    const SymbolCatalog& _catalog;
    EventDeduplicator _deduplicator;
};

} // namespace kelvoro::catalysts
