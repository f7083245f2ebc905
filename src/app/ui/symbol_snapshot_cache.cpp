/*
 * Holds a bounded set of painted symbols in a map, beside a queue of their insertion order, and
 * builds the identity line for a symbol. put is the only way in and fills both containers, while
 * replace_quote writes to the map alone, so a held symbol has exactly one place in the queue.
 */
#include "app/ui/symbol_snapshot_cache.h"

#include "app/instruments/canonical.h"

#include <utility>

namespace kelvoro::ui {

void SymbolSnapshotCache::put(const std::string& symbol, CachedSymbolSnapshot snapshot) {
    // Without this return a zero capacity would still store the entry, as the loop below stops
    // once the order is empty.
    if (_capacity == 0) return;
    auto found = _entries.find(symbol);
    if (found != _entries.end()) {
        found->second = std::move(snapshot);
        return;
    }
    // With capacity 2 and A, B held, putting C drops A and leaves B, C.
    while (_entries.size() >= _capacity && !_order.empty()) {
        _entries.erase(_order.front());
        _order.pop_front();
    }
    _order.push_back(symbol);
    _entries.emplace(symbol, std::move(snapshot));
}

bool SymbolSnapshotCache::replace_quote(const std::string& symbol, std::optional<models::QuoteSnapshot> quote,
                                        core::UtcTime cached_at) {
    auto found = _entries.find(symbol);
    if (found == _entries.end())
        return false;
    found->second.quote = std::move(quote);
    found->second.cached_at = cached_at;
    return true;
}

// The pointer aims into the map: it survives other insertions, but not its symbol's eviction or
// clear().
const CachedSymbolSnapshot* SymbolSnapshotCache::find(const std::string& symbol) const {
    auto found = _entries.find(symbol);
    return found == _entries.end() ? nullptr : &found->second;
}

void SymbolSnapshotCache::clear() {
    _order.clear();
    _entries.clear();
}

std::string asset_class_label(std::string_view asset_class) {
    std::string label = instruments::asset_type_label(asset_class);
    return label.empty() ? std::string("Unknown") : label;
}

std::string market_company_line(std::string_view symbol, std::string_view name, std::string_view asset_class) {
    std::string line(symbol);
    line += "  \u2022  ";
    line += name.empty() ? std::string_view("Instrument profile pending") : name;
    line += "  \u2022  ";
    line += asset_class_label(asset_class);
    return line;
}

} // namespace kelvoro::ui
