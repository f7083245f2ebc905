#pragma once
// The full-text documents of kv_instrument_search_fts, rebuilt from the instrument master.
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvoro::historical_store {

// Rewrites the documents of every instrument, or only of the given ids, inside the caller's
// transaction (it begins and commits nothing). Returns the number of documents written.
std::int64_t rebuild_instrument_search_index(
    sqlite::Connection& connection,
    const std::optional<std::vector<std::int64_t>>& instrument_ids = std::nullopt);

} // namespace kelvoro::historical_store
