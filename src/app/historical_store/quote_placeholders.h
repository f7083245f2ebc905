#pragma once
// Instrument rows that a saved quote created for a symbol the store did not know yet: no venue,
// no source that ever listed them, nothing but the quote. Listing discovery takes such a row over
// as the listing it is (or folds it into a listing row that exists), so one listing keeps one
// instrument; a store that already holds such pairs is repaired once when it opens.
#include "app/core/clock.h"
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvoro::historical_store {

// The condition, over kv_instruments named "i", that holds for an active quote placeholder. The
// reference seeder may have reclassified the row since (asset class, security type and its
// metadata tag), so only what no lister leaves out counts: an empty venue, no reference source,
// no alias, no seeded or discovered provider mapping and no lister's metadata tag.
extern const std::string_view QUOTE_PLACEHOLDER_CONDITION;

inline constexpr std::string_view PLACEHOLDER_MERGE_REASON = "local_quote_placeholder";
inline constexpr std::string_view PLACEHOLDER_MERGED_METADATA_SOURCE = "quote_placeholder_merge";
// meta key holding how many placeholders the one repair at open folded.
inline constexpr std::string_view META_PLACEHOLDERS_MERGED = "quote_placeholder_repair_merged";

// Folds a placeholder into the listing row `survivor_id` inside the caller's transaction: the
// newer of the two last quotes ends up on the survivor, the placeholder's provider mappings stop
// counting, the merge is recorded (readers of an old id follow it to the survivor) and the
// placeholder is deactivated. No instrument row is deleted; an older quote of the survivor is
// replaced.
void fold_quote_placeholder(sqlite::Connection& connection, std::int64_t placeholder_id,
                            std::int64_t survivor_id, const std::string& stamp);

// Folds every placeholder whose symbol has exactly one other active row with a reference source
// (the listing) into that row, inside the caller's transaction; gives how many were folded.
std::int64_t repair_quote_placeholders(sqlite::Connection& connection, const std::string& stamp);

// The repair above, once per file: run in its own immediate transaction unless the meta key says
// it ran, then recorded there. A file without the instrument tables is left alone.
void repair_quote_placeholders_once(sqlite::Connection& connection, const core::UtcClock& clock);

} // namespace kelvoro::historical_store
