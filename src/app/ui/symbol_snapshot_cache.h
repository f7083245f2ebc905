#pragma once
// What the window keeps of the symbols it painted, so that switching back paints at once
// without touching the database; and the identity line the Market page shows for a symbol.
#include "app/core/time.h"
#include "app/models/records.h"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::ui {

struct CachedSymbolSnapshot {
    std::optional<models::QuoteSnapshot> quote;
    std::vector<models::OhlcvBar> bars;
    core::UtcTime cached_at{};
    // The range the bars were read for: after the range changes they no longer stand for it.
    int days = 0;
};

// At most `capacity` symbols, the oldest first insertion leaving first. Writing a symbol that
// is already held replaces its entry but keeps its place, so a symbol painted often still
// leaves after `capacity` newer symbols.
class SymbolSnapshotCache {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 24;
    explicit SymbolSnapshotCache(std::size_t capacity = DEFAULT_CAPACITY) : _capacity(capacity) {}

    void put(const std::string& symbol, CachedSymbolSnapshot snapshot);
    // Writes a held symbol's quote and time again and keeps its bars and its place; false, and
    // nothing held, when the symbol is not. A switch back to a symbol shows the bars it holds, so
    // writing the entry again need not copy them.
    bool replace_quote(const std::string& symbol, std::optional<models::QuoteSnapshot> quote,
                       core::UtcTime cached_at);
    const CachedSymbolSnapshot* find(const std::string& symbol) const;
    bool contains(const std::string& symbol) const { return find(symbol) != nullptr; }
    std::size_t size() const { return _entries.size(); }
    void clear();

private:
    std::size_t _capacity;
    std::deque<std::string> _order;
    std::map<std::string, CachedSymbolSnapshot> _entries;
};

// "closed_end_fund" → "Closed End Fund"; an empty text → "Unknown".
std::string asset_class_label(std::string_view asset_class);
// "{symbol}  •  {name or "Instrument profile pending"}  •  {asset class label}".
std::string market_company_line(std::string_view symbol, std::string_view name, std::string_view asset_class);

} // namespace kelvoro::ui
