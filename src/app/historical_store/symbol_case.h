#pragma once
// Case-insensitive symbol lookups that the symbol and alias indexes can answer. SQLite's upper()
// folds ASCII letters only, so the stored texts whose upper() equals an upper-cased symbol are
// exactly its ASCII case variants; naming them in an IN list lets the plain indexes on
// canonical_symbol and alias_symbol find the rows instead of evaluating upper() on every row.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::historical_store {

// Above this many ASCII letters the variants are too many to look up one by one (2^8 index
// probes); such symbols are matched by scanning instead.
inline constexpr int MAX_CASE_VARIANT_LETTERS = 8;

// Every text whose ASCII upper-case form is `upper_symbol` (which holds no lower-case ASCII
// letter), or nullopt when the symbol has more than MAX_CASE_VARIANT_LETTERS letters.
std::optional<std::vector<std::string>> ascii_case_variants(std::string_view upper_symbol);

// "(?first, ?first+1, ..., ?first+count-1)": only the number of parameters enters the statement
// text, so the texts themselves are always bound.
std::string parameter_list(std::size_t first, std::size_t count);

} // namespace kelvoro::historical_store
