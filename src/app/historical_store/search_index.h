#pragma once
// The full-text documents of kv_instrument_search_fts, rebuilt from the instrument master.
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvoro::historical_store {

inline constexpr std::string_view SEARCH_SOURCE_SECURITY_NAME = "security_name_";
inline constexpr std::string_view SEARCH_SOURCE_ALIAS = "alias_";

// Rewrites the documents of every instrument, active or not, or only of the given ids (an empty
// list means every instrument), inside the caller's transaction: it begins and commits nothing,
// so the documents appear with the caller's commit and vanish with its rollback. Aliases of the
// provider-scoped kinds are never indexed. Rows that already hold a wanted document are kept and
// only the difference is written. Returns the number of documents the instruments now have; 0 without
// touching the index when kv_instruments lacks instrument_id or security_name. Fails with
// SqliteError when kv_instrument_search_fts does not exist.
std::int64_t rebuild_instrument_search_index(
    sqlite::Connection& connection,
    const std::optional<std::vector<std::int64_t>>& instrument_ids = std::nullopt);

} // namespace kelvoro::historical_store
