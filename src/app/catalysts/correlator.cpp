/*
 * Enriches catalyst events, folds those that tell the same story into one entry, and returns the
 * entries sorted and cut band by band. An event must pass the deduplicator first, then the three
 * stages on a copy, and only then gets its group and priority, because both read fields the stages
 * fill in. Sorting works on small keys that point into the entry list, and the kept entries are
 * moved out at the end. Between calls only the deduplicator's memory of ids survives.
 */
#include "app/catalysts/correlator.h"

#include "app/core/text.h"
#include "app/net/sha256.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

namespace kelvoro::catalysts {

namespace {

// Expects lower-cased text. Bytes of non-ASCII letters fail both ranges, so they end a word just
// as a blank does.
bool is_word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_stop_word(std::string_view word) {
    return std::find(std::begin(GROUP_STOP_WORDS), std::end(GROUP_STOP_WORDS), word) != std::end(GROUP_STOP_WORDS);
}

// Takes the active symbol and watchlist already normalized, so correlate can prepare them once for
// the whole list. Tests run from closest to farthest and the first hit decides: an event with both
// a watchlist symbol and a watched sector gets 1, not 2.
int priority_of(const models::CatalystEvent& event, std::string_view active_symbol, const TextSet& watchlist_upper,
                const TextSet& watched_sectors) {
    const auto has = [](const std::vector<std::string>& values, auto&& predicate) {
        return std::any_of(values.begin(), values.end(), predicate);
    };
    // With no active symbol this test is skipped, so an empty text among the event's symbols
    // cannot count as a match.
    if (!active_symbol.empty() &&
        has(event.symbols, [&](const std::string& symbol) { return symbol == active_symbol; })) {
        return 0;
    }
    if (has(event.symbols, [&](const std::string& symbol) { return watchlist_upper.contains(symbol); })) {
        return 1;
    }
    if (has(event.sectors, [&](const std::string& sector) { return watched_sectors.contains(sector); })) {
        return 2;
    }
    return 3;
}

} // namespace

int correlator_urgency_rank(std::string_view urgency) {
    const std::string lowered = text::lower(urgency);
    static constexpr std::pair<std::string_view, int> ORDER[] = {{"critical", 0}, {"high", 1}, {"medium", 2}, {"low", 3}};
    for (const auto& [name, rank_value] : ORDER) {
        if (lowered == name) {
            return rank_value;
        }
    }
    return 4;
}

EventDeduplicator::EventDeduplicator(std::size_t capacity) : _capacity(std::max(capacity, MINIMUM_CAPACITY)) {}

// _order and _seen hold the same ids: the set answers the lookup, the deque remembers age. Meeting
// a remembered id again does not renew its age. At capacity 5000, the 5001st distinct id pushes
// out the first, which would then be accepted again.
bool EventDeduplicator::accept(const models::CatalystEvent& event) {
    if (_seen.contains(event.event_id)) {
        return false;
    }
    _seen.insert(event.event_id);
    _order.push_back(event.event_id);
    while (_order.size() > _capacity) {
        // Erase before the pop, because front() is the key being looked up.
        _seen.erase(_order.front());
        _order.pop_front();
    }
    return true;
}

// Needs an event that went through the catalog and classifier: the key uses the category and the
// symbols in their given order, so unsorted symbols would split a group. Category "news", symbol
// "ABC" and title "Update: the FDA approves new drug" give "news|ABC|approves drug fda", and any
// word order of that title gives the same key.
std::string group_id(const models::CatalystEvent& enriched) {
    const std::string title = text::lower(enriched.title);
    // The views point into `title`, which must stay unchanged until the key is built. The set both
    // sorts the words and drops repeats.
    std::set<std::string_view> words;
    const std::string_view view = title;
    std::size_t i = 0;
    while (i < view.size()) {
        if (!is_word_character(view[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < view.size() && is_word_character(view[i])) {
            ++i;
        }
        const std::string_view word = view.substr(start, i - start);
        if (!is_stop_word(word)) {
            words.insert(word);
        }
    }

    std::string key = enriched.category;
    key += '|';
    key += text::join(enriched.symbols, ",");
    key += '|';
    bool first = true;
    for (const std::string_view word : words) {
        if (!first) {
            key += ' ';
        }
        key.append(word);
        first = false;
    }
    return net::sha256_hex(key).substr(0, 20);
}

int priority(const models::CatalystEvent& enriched, std::string_view active_symbol,
             const TextSet& watchlist_symbols, const TextSet& watched_sectors) {
    return priority_of(enriched, detail::normalized_active_symbol(active_symbol), detail::upper_cased(watchlist_symbols),
                       watched_sectors);
}

CatalystCorrelator::CatalystCorrelator(const SymbolCatalog& catalog) : _catalog(catalog) {}

std::vector<CorrelatedEvent> CatalystCorrelator::correlate(const std::vector<models::CatalystEvent>& events,
                                                           std::string_view active_symbol,
                                                           const TextSet& watchlist_symbols,
                                                           const TextSet& watched_sectors) {
    const std::string active = detail::normalized_active_symbol(active_symbol);
    const TextSet watchlist_upper = detail::upper_cased(watchlist_symbols);

    std::vector<CorrelatedEvent> entries;
    std::unordered_map<std::string, std::size_t> by_group;
    for (const models::CatalystEvent& original : events) {
        // Checked before any enrichment, so a repeated id costs no matching and does not raise a
        // duplicate count.
        if (!_deduplicator.accept(original)) {
            continue;
        }
        models::CatalystEvent event = original;
        // The stages never change title or summary, so one matching text serves all three.
        const std::string text = matching_text(event);
        detail::match_in_place(_catalog, event, text);
        detail::classify_in_place(event, text);
        detail::rank_in_place(event, active, watchlist_upper, watched_sectors);
        std::string group = group_id(event);
        const int event_priority = priority_of(event, active, watchlist_upper, watched_sectors);

        // The map stores the entry's index, not a pointer, because growing `entries` may move its
        // elements. The group text is copied into the map here, which leaves `group` free to be
        // moved below.
        const auto [found, inserted] = by_group.try_emplace(group, entries.size());
        if (inserted) {
            entries.push_back(CorrelatedEvent{std::move(event), std::move(group), 1, event_priority});
            continue;
        }
        CorrelatedEvent& entry = entries[found->second];
        // The newest event represents the group; at equal times the one later in the input wins.
        // The entry's group id stays valid, as both events produced the same one.
        if (event.published_at >= entry.event.published_at) {
            entry.event = std::move(event);
        }
        entry.duplicate_count += 1;
        // Events of one group share their symbols but may differ in sectors, so the closest
        // priority any of them reached is kept, even if the shown event has a weaker one.
        entry.priority = std::min(entry.priority, event_priority);
    }

    struct SortKey {
        int priority;
        int urgency;
        core::UtcTime published;
        std::size_t index;
    };
    std::vector<SortKey> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys.push_back({entries[i].priority, correlator_urgency_rank(entries[i].event.urgency),
                        entries[i].event.published_at, i});
    }
    // Group ids are unique among the entries, so the last comparison leaves no ties and the order
    // does not depend on the input order of entries. It reads `entries`, so nothing may be moved
    // out of them before the sort is done.
    std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
        if (a.priority != b.priority) {
            return a.priority < b.priority;
        }
        if (a.urgency != b.urgency) {
            return a.urgency < b.urgency;
        }
        if (a.published != b.published) {
            return a.published > b.published;
        }
        return entries[a.index].group_id < entries[b.index].group_id;
    });

    // The last band holds both market-wide items (no symbol: White House, Congress) and items of
    // symbols nobody watches (halts of other listings, often dozens a day). Only the market-wide
    // ones are ever shown beside a symbol, so they take the band's places first and the others
    // fill what is left; otherwise a busy halt feed keeps every market-wide item off the list.
    constexpr std::size_t LAST_BAND = BAND_CAPS.size() - 1;
    std::size_t market_wide = 0;
    for (const SortKey& key : keys) {
        if (static_cast<std::size_t>(key.priority) == LAST_BAND && entries[key.index].event.symbols.empty()) {
            ++market_wide;
        }
    }
    // With a cap of 4, three market-wide entries leave room for 1 other, and six leave 0; the min
    // keeps the unsigned subtraction from wrapping.
    std::size_t unrelated_room = BAND_CAPS[LAST_BAND] - std::min(market_wide, BAND_CAPS[LAST_BAND]);

    std::vector<CorrelatedEvent> kept;
    std::array<std::size_t, BAND_CAPS.size()> taken{};
    for (const SortKey& key : keys) {
        const auto band = static_cast<std::size_t>(key.priority);
        // Skips instead of stopping, since entries of later bands may still follow.
        if (taken[band] >= BAND_CAPS[band]) {
            continue;
        }
        if (band == LAST_BAND && !entries[key.index].event.symbols.empty()) {
            if (unrelated_room == 0) {
                continue;
            }
            --unrelated_room;
        }
        // Counted only after both checks, so an entry turned away for lack of room does not use up
        // a place meant for a market-wide one further down.
        ++taken[band];
        kept.push_back(std::move(entries[key.index]));
    }
    return kept;
}

} // namespace kelvoro::catalysts
