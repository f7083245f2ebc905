#include "app/historical_store/search_index.h"

namespace kelvoro::historical_store {

// Interim body until the index rebuild lands: writes no documents.
std::int64_t
rebuild_instrument_search_index(sqlite::Connection& /*connection*/,
                                const std::optional<std::vector<std::int64_t>>& /*instrument_ids*/) {
    return 0;
}

} // namespace kelvoro::historical_store
