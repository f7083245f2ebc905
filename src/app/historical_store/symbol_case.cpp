/*
 * Builds the two halves of an IN list lookup: the spellings of a symbol to bind, and the numbered
 * placeholders they are bound to.
 */
#include "app/historical_store/symbol_case.h"

namespace kelvoro::historical_store {

std::optional<std::vector<std::string>> ascii_case_variants(std::string_view upper_symbol) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < upper_symbol.size(); ++i) {
        if (upper_symbol[i] >= 'A' && upper_symbol[i] <= 'Z') {
            letters.push_back(i);
        }
    }
    // Tested before the shift below, so count is at most 2^8 = 256.
    if (letters.size() > static_cast<std::size_t>(MAX_CASE_VARIANT_LETTERS)) {
        return std::nullopt;
    }
    const std::size_t count = std::size_t{1} << letters.size();
    std::vector<std::string> variants;
    variants.reserve(count);
    // Each set bit of mask lowers one letter: for "A.B", letters is {0, 2} and mask 2 gives "A.b".
    // Mask 0 gives the symbol itself, the sole variant when it has no letters.
    for (std::size_t mask = 0; mask < count; ++mask) {
        std::string variant(upper_symbol);
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            if ((mask >> bit) & 1U) {
                variant[letters[bit]] = static_cast<char>(variant[letters[bit]] - 'A' + 'a');
            }
        }
        variants.push_back(std::move(variant));
    }
    return variants;
}

std::string parameter_list(std::size_t first, std::size_t count) {
    std::string list = "(";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            list += ", ";
        }
        list += '?';
        list += std::to_string(first + i);
    }
    list += ')';
    return list;
}

} // namespace kelvoro::historical_store
