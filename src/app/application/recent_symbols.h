#pragma once
// The bounded, newest-first list of the symbols the user made active. Memory only; the window
// persists it in the settings.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::application {

class RecentSymbols {
public:
    static constexpr int DEFAULT_LIMIT = 12;
    static constexpr int MIN_LIMIT = 1;
    static constexpr int MAX_LIMIT = 50;

    // `symbols` newest first; the limit is clamped to 1..50 and the given order survives.
    explicit RecentSymbols(const std::vector<std::string>& symbols = {}, int limit = DEFAULT_LIMIT);

    // Trims and upper-cases; a blank changes nothing. Returns the values after the change.
    std::vector<std::string> add(std::string_view symbol);
    void clear() { _symbols.clear(); }
    // A snapshot, newest first.
    std::vector<std::string> values() const { return _symbols; }
    std::size_t limit() const { return _limit; }

private:
    std::size_t _limit;
    std::vector<std::string> _symbols;
};

} // namespace kelvoro::application
