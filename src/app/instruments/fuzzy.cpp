#include "app/instruments/fuzzy.h"

#include <utility>
#include <vector>

namespace kelvoro::instruments {

namespace {

struct Block {
    std::size_t a = 0;
    std::size_t b = 0;
    std::size_t size = 0;
};

// Longest common block of a[alo, ahi) and b[blo, bhi). Scanning a's end positions upwards and
// keeping only a strictly longer block gives the earliest start in a, then in b, among ties.
Block longest_block(std::string_view a, std::string_view b, std::size_t alo, std::size_t ahi, std::size_t blo,
                    std::size_t bhi, std::vector<std::size_t>& previous, std::vector<std::size_t>& current) {
    Block best{alo, blo, 0};
    const std::size_t width = bhi - blo;
    previous.assign(width + 1, 0);
    current.assign(width + 1, 0);
    for (std::size_t i = alo; i < ahi; ++i) {
        for (std::size_t j = blo; j < bhi; ++j) {
            const std::size_t column = j - blo + 1;
            if (a[i] == b[j]) {
                const std::size_t length = previous[column - 1] + 1;
                current[column] = length;
                if (length > best.size) {
                    best = Block{i + 1 - length, j + 1 - length, length};
                }
            } else {
                current[column] = 0;
            }
        }
        std::swap(previous, current);
    }
    return best;
}

} // namespace

std::size_t matching_characters(std::string_view a, std::string_view b) {
    std::size_t total = 0;
    std::vector<std::size_t> previous;
    std::vector<std::size_t> current;
    // The parts left and right of each block are independent, so their order does not matter.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>>> ranges{
        {{0, a.size()}, {0, b.size()}}};
    while (!ranges.empty()) {
        const auto [range_a, range_b] = ranges.back();
        ranges.pop_back();
        const auto [alo, ahi] = range_a;
        const auto [blo, bhi] = range_b;
        if (alo >= ahi || blo >= bhi) {
            continue;
        }
        const Block block = longest_block(a, b, alo, ahi, blo, bhi, previous, current);
        if (block.size == 0) {
            continue;
        }
        total += block.size;
        ranges.push_back({{alo, block.a}, {blo, block.b}});
        ranges.push_back({{block.a + block.size, ahi}, {block.b + block.size, bhi}});
    }
    return total;
}

std::optional<int> fuzzy_base_score(std::string_view a, std::string_view b) {
    if (!fuzzy_length_allows(a.size(), b.size())) {
        return std::nullopt;
    }
    const std::size_t matching = matching_characters(a, b);
    const std::size_t total = a.size() + b.size();
    if (!fuzzy_ratio_reached(matching, a.size(), b.size())) {
        return std::nullopt;
    }
    return static_cast<int>(1120 * matching / total);
}

} // namespace kelvoro::instruments
