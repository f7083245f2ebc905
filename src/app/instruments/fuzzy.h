#pragma once
// Ratcliff/Obershelp ("gestalt") similarity for the resolver's last-chance name match, in
// integers so that the threshold and the score never depend on floating-point rounding.
// The texts are canonical search forms (ASCII), compared byte by byte. Pure; any thread.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvoro::instruments {

// Characters in the matching blocks of a against b: the longest common contiguous block (the
// one starting earliest in a, then earliest in b, among equally long ones), plus the same
// count for the parts left of it and for the parts right of it. No junk heuristics.
// Not symmetric: matching_characters(a, b) may differ from matching_characters(b, a).
std::size_t matching_characters(std::string_view a, std::string_view b);

// Queries shorter than this never match fuzzily.
inline constexpr std::size_t FUZZY_MIN_QUERY_LENGTH = 4;

// True when M matching characters over the two lengths reach a ratio of 0.86.
constexpr bool fuzzy_ratio_reached(std::size_t matching, std::size_t length_a, std::size_t length_b) {
    return 200 * matching >= 86 * (length_a + length_b);
}

// True when texts of these lengths could reach the ratio at all (M is at most the shorter
// length), so the ratio need not be computed otherwise.
constexpr bool fuzzy_length_allows(std::size_t length_a, std::size_t length_b) {
    return length_a >= FUZZY_MIN_QUERY_LENGTH &&
           fuzzy_ratio_reached(length_a < length_b ? length_a : length_b, length_a, length_b);
}

// The base score of a fuzzy hit of query a against name b: floor(560 * ratio), or nullopt when
// a is shorter than FUZZY_MIN_QUERY_LENGTH or the ratio stays below 0.86.
std::optional<int> fuzzy_base_score(std::string_view a, std::string_view b);

} // namespace kelvoro::instruments
