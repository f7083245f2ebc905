#pragma once
// The full-text documents of kv_instrument_search_fts, rebuilt from the instrument master.
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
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

// Stores laid down by earlier builds have the full-text table without its two- and three-letter
// prefix indexes. This lays such a table down again with them, empty, inside the caller's
// transaction; the caller rebuilds the whole index next. Filling it again takes seconds on a
// large store, so it belongs where the whole company database is rewritten anyway (the
// directory import), never on the start's path. A table of any other layout is left as it
// stands. Returns whether the table was laid down again.
bool add_instrument_search_prefix_indexes(sqlite::Connection& connection);

// Searches keep the first candidates in one order: active instruments, common stock first, then
// higher search priority, then higher instrument id. The rebuild numbers each document so that
// ascending rowids follow that order, which lets a search read matches best first and stop. The
// numbering is trusted only while the marker the rebuild writes is present: triggers on
// kv_instruments remove it when a row's place in the order changes or a row goes, and the marker
// names the last rowid, so documents added by anything other than the rebuild show too.
inline constexpr std::string_view SEARCH_ORDER_MARKER_KEY = "instrument_search_document_order";

// An instrument's place in that order.
struct SearchOrderPlace {
    bool active = false;
    bool common_stock = false;
    std::int64_t priority = 0;
    std::int64_t instrument_id = 0;
};

// The place's rank in that order, smaller first; nullopt when the place does not fit the
// numbering (a priority beyond +/-2047, an id outside 1..2^32-1): such a store is searched
// without relying on rowids.
std::optional<std::int64_t> search_place_rank(const SearchOrderPlace& place);

// The rowid of an instrument's document_index-th document: the place's rank, then the largest
// ranking boost of the instrument's searchable aliases (0 at least; 127 and above are kept as
// "127 or more"), then the index (below 1024). nullopt when it does not fit.
std::optional<std::int64_t> search_document_rowid(const SearchOrderPlace& place, std::int64_t alias_boost,
                                                  std::int64_t document_index);

// What a numbered document's rowid stands for.
struct SearchDocumentKey {
    SearchOrderPlace place;
    std::int64_t rank = 0;
    std::optional<std::int64_t> alias_boost; // nullopt: 127 or more, read the aliases
};
SearchDocumentKey search_document_key(std::int64_t rowid);

// How searches compare security_type with "COMMON STOCK": SQLite's upper(), which folds ASCII only.
bool is_common_stock_type(std::string_view security_type);

// When the documents' rowids can be relied on to follow the search order: the largest ranking
// boost a searchable alias carries (0 when none is above 0), which the marker also keeps, so a
// search can bound what aliases it has not read may add to a score. Triggers on
// kv_instrument_aliases remove the marker when an alias is added, changed or removed.
std::optional<std::int64_t> ordered_search_alias_boost_bound(sqlite::Connection& connection);

// A token that stands for one state of the instruments' searched columns (id, symbol, name,
// asset class, security type and subtype, venue, currency, issuer entity type, CIK, activity,
// search priority), so that rows a search read earlier can serve a later one: triggers on
// kv_instruments remove it when a row is added or removed or one of those columns changes, and
// only ensure_instrument_rows_token puts a new, random one back. While a search reads the same
// token as the earlier one, inside its own read transaction, every row the earlier one read is
// still as it was.
inline constexpr std::string_view INSTRUMENT_ROWS_TOKEN_KEY = "instrument_rows_token";

// The token, or nullopt when there is none, when its triggers are missing (it could not be
// trusted), or when the store has no kv_schema_meta. Reads only.
std::optional<std::string> instrument_rows_token(sqlite::Connection& connection);

// Creates the token's triggers where missing and stores a new token when none is present, inside
// the caller's transaction. Does nothing when kv_schema_meta or one of the searched columns is
// missing. The search index's rebuild calls it; so does a start-up that skips the rebuild.
void ensure_instrument_rows_token(sqlite::Connection& connection);

// A digest of everything a full rebuild reads and of what it leaves: the indexed columns of every
// instrument and alias, the number of documents, the last rowid, the order marker, and the build
// of the program (whose document rules may differ from the build that wrote the index). Taken
// right after a full rebuild and found unchanged later, it says a new full rebuild would find
// every document in place, so a start-up can skip one. Reads only: one pass over the instrument
// and alias tables, none over the documents. nullopt when a table or column the rebuild reads is
// missing (then only a rebuild can tell).
std::optional<std::string> instrument_search_fingerprint(sqlite::Connection& connection);

// Taking the fingerprint reads every instrument and alias, a large share of a start-up. Recorded
// beside a fingerprint just taken (or just found equal), the sources key says the rows it read
// have not changed since: triggers on both tables take the key away at any change of a column
// the fingerprint reads, and the key's value ties it to that fingerprint and to the rest of what
// the fingerprint covers (build, documents, marker). Found present and equal, the fingerprint
// would come out as `fingerprint` again, so a start-up need not take it.
inline constexpr std::string_view SEARCH_SOURCES_KEY = "instrument_search_sources_unchanged";

// The number of documents in the instrument search index: FTS5's own count (one small row),
// counted only where the index keeps none. -1 when even the count cannot be read.
std::int64_t search_document_count(sqlite::Connection& connection);

// Creates the key's triggers where missing and stores the key, inside the caller's transaction;
// nothing when a table or column the fingerprint reads is missing.
void record_instrument_search_sources(sqlite::Connection& connection, std::string_view fingerprint);

// Whether the key is present, its triggers all exist and it was recorded for `fingerprint` with
// the documents, marker and build found now. Reads only, and no instrument or alias row.
bool instrument_search_sources_unchanged(sqlite::Connection& connection, std::string_view fingerprint);

} // namespace kelvoro::historical_store
