/*
 * Keeps a bounded list of symbols in which each one appears once, with the latest addition at the
 * front.
 */
#include "app/application/recent_symbols.h"

#include "app/core/text.h"

#include <algorithm>

namespace kelvoro::application {

RecentSymbols::RecentSymbols(const std::vector<std::string>& symbols, int limit)
    : _limit(static_cast<std::size_t>(std::clamp(limit, MIN_LIMIT, MAX_LIMIT))) {
    // Going backwards leaves the first given symbol in front: with limit 2, A, B, C are added as
    // C, B, A and end as A, B.
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) {
        add(*it);
    }
}

std::vector<std::string> RecentSymbols::add(std::string_view symbol) {
    std::string normalized = text::upper(text::strip(symbol));
    if (normalized.empty()) {
        return _symbols;
    }
    std::erase(_symbols, normalized);
    _symbols.insert(_symbols.begin(), std::move(normalized));
    if (_symbols.size() > _limit) {
        _symbols.resize(_limit);
    }
    return _symbols;
}

} // namespace kelvoro::application
