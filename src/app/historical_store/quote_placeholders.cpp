/*
 * Retires instrument rows that hold nothing but a saved quote by folding each into the one listed
 * row of its symbol. The once-per-file entry checks a meta key, takes the write lock, has the
 * pairs picked and folded, and records the count in the same transaction. The fold and the pair
 * search open no transaction of their own, so their caller must hold one for quotes, mappings,
 * merge record and instrument row to change together.
 */
#include "app/historical_store/quote_placeholders.h"

#include "app/core/time.h"
#include "app/historical_store/search_index.h"

#include <string>
#include <vector>

namespace kelvoro::historical_store {

// Both tag prefixes are 19 characters long, so substr compares exactly the prefix and ignores what
// follows the colon. COALESCE matters because a null metadata_source would make each <> null and
// drop the row from the result.
const std::string_view QUOTE_PLACEHOLDER_CONDITION =
    "(i.is_active = 1 AND trim(COALESCE(i.primary_venue, '')) = '' "
    "AND NOT EXISTS (SELECT 1 FROM kv_instrument_reference_sources AS r WHERE r.instrument_id = "
    "i.instrument_id) "
    "AND NOT EXISTS (SELECT 1 FROM kv_instrument_aliases AS a WHERE a.instrument_id = i.instrument_id) "
    "AND NOT EXISTS (SELECT 1 FROM kv_provider_symbols AS p WHERE p.instrument_id = i.instrument_id "
    "                AND p.mapping_status IN ('verified', 'discovered')) "
    "AND substr(COALESCE(i.metadata_source, ''), 1, 19) <> 'official_directory:' "
    "AND substr(COALESCE(i.metadata_source, ''), 1, 19) <> 'provider_discovery:' "
    "AND COALESCE(i.metadata_source, '') <> 'kelvoro_public_reference')";

void fold_quote_placeholder(sqlite::Connection& connection, std::int64_t placeholder_id,
                            std::int64_t survivor_id, const std::string& stamp) {
    // The newer quote is the one to show; ISO texts of one writer in UTC sort as their times.
    const auto placeholder_quote = connection.query_one(
        "SELECT received_at_utc FROM kv_last_quotes WHERE instrument_id = ?1", placeholder_id);
    if (placeholder_quote) {
        const auto survivor_quote = connection.query_one(
            "SELECT received_at_utc FROM kv_last_quotes WHERE instrument_id = ?1", survivor_id);
        const std::string placeholder_time = placeholder_quote->text("received_at_utc").value_or("");
        // A missing time counts as empty text, which sorts before every other. On equal times the
        // survivor keeps its quote: 10:05 replaces 10:00, but 10:05 does not replace 10:05.
        const bool newer =
            !survivor_quote || survivor_quote->text("received_at_utc").value_or("") < placeholder_time;
        if (newer) {
            // Deleting first leaves the moved quote as the survivor's only one; without a survivor
            // quote this matches nothing.
            connection.execute("DELETE FROM kv_last_quotes WHERE instrument_id = ?1", survivor_id);
            connection.execute("UPDATE kv_last_quotes SET instrument_id = ?2 WHERE instrument_id = ?1",
                               placeholder_id, survivor_id);
        }
    }
    // An active provider mapping left on the retired row would still send the symbol's requests to it.
    connection.execute("UPDATE kv_provider_symbols SET is_active = 0 WHERE instrument_id = ?1",
                       placeholder_id);
    connection.execute(
        "INSERT OR REPLACE INTO kv_instrument_identity_merges "
        "(old_instrument_id, survivor_instrument_id, reason, merged_at_utc) VALUES (?1, ?2, ?3, ?4)",
        placeholder_id, survivor_id, PLACEHOLDER_MERGE_REASON, stamp);
    // Clearing is_active also takes the row out of QUOTE_PLACEHOLDER_CONDITION, so a later pass
    // does not fold it again.
    connection.execute(
        "UPDATE kv_instruments SET is_active = 0, metadata_source = ?2, metadata_updated_utc = ?3, "
        "updated_at_utc = ?3 WHERE instrument_id = ?1",
        placeholder_id, PLACEHOLDER_MERGED_METADATA_SOURCE, stamp);
}

std::int64_t repair_quote_placeholders(sqlite::Connection& connection, const std::string& stamp) {
    struct Pair {
        std::int64_t placeholder = 0;
        std::int64_t survivor = 0;
    };
    std::vector<Pair> pairs;
    // Each placeholder with the one listing of its symbol: a row someone lists (a reference
    // source) that is not a placeholder itself. Two listings of one symbol leave it alone.
    auto rows = connection.prepare(
        "SELECT i.instrument_id, "
        "(SELECT min(l.instrument_id) FROM kv_instruments AS l WHERE l.canonical_symbol = i.canonical_symbol "
        " AND l.is_active = 1 AND l.instrument_id <> i.instrument_id "
        " AND EXISTS (SELECT 1 FROM kv_instrument_reference_sources AS s WHERE s.instrument_id = "
        "l.instrument_id)) "
        "AS survivor, "
        "(SELECT count(*) FROM kv_instruments AS l WHERE l.canonical_symbol = i.canonical_symbol "
        " AND l.is_active = 1 AND l.instrument_id <> i.instrument_id "
        " AND EXISTS (SELECT 1 FROM kv_instrument_reference_sources AS s WHERE s.instrument_id = "
        "l.instrument_id)) "
        "AS listings "
        "FROM kv_instruments AS i WHERE " +
        std::string(QUOTE_PLACEHOLDER_CONDITION) + " ORDER BY i.instrument_id");
    while (rows.step()) {
        // Both subqueries use the same filter, so a count of 1 means min() is that one listing.
        // With listings 7 and 9, min() gives 7 but the count is 2, and the placeholder stays.
        if (rows.column_type(1) != sqlite::ColumnType::null && rows.column_int64(2) == 1) {
            pairs.push_back({rows.column_int64(0), rows.column_int64(1)});
        }
    }
    // Ends the read before the folds update the tables it selects from.
    rows.reset();
    std::vector<std::int64_t> touched;
    // Several placeholders may share a survivor; folding them in turn leaves the newest quote on
    // it. A survivor has a reference source, so it is never itself a placeholder in this list.
    for (const Pair& pair : pairs) {
        fold_quote_placeholder(connection, pair.placeholder, pair.survivor, stamp);
        touched.push_back(pair.placeholder);
        touched.push_back(pair.survivor);
    }
    // An empty list must not reach the rebuild, which would take it as a request for the whole
    // index.
    if (!touched.empty() && connection.table_exists("kv_instrument_search_fts")) {
        rebuild_instrument_search_index(connection, touched);
    }
    return static_cast<std::int64_t>(pairs.size());
}

void repair_quote_placeholders_once(sqlite::Connection& connection, const core::UtcClock& clock) {
    const auto done = [&] {
        return connection.query_one("SELECT 1 FROM meta WHERE key = ?1", META_PLACEHOLDERS_MERGED)
            .has_value();
    };
    if (done()) {
        return;
    }
    for (const char* table :
         {"kv_instruments", "kv_last_quotes", "kv_instrument_reference_sources", "kv_instrument_aliases",
          "kv_provider_symbols", "kv_instrument_identity_merges"}) {
        if (!connection.table_exists(table)) {
            // Returns without recording the key, so a later call tries again.
            return;
        }
    }
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    // Another opener may have run it while this one waited for the lock.
    if (done()) {
        return;
    }
    const std::int64_t merged = repair_quote_placeholders(connection, core::to_iso(clock.now()));
    // A count of 0 is stored too, since the key's presence alone marks the repair as done.
    connection.execute("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", META_PLACEHOLDERS_MERGED,
                       std::to_string(merged));
    transaction.commit();
}

} // namespace kelvoro::historical_store
