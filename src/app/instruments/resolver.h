#pragma once
// Local instrument search and resolution over the store's instrument tables. Never touches the
// network. Holds the database path and, optionally, a lender of the store's connection: a call
// on the store's thread borrows that connection (its schema already read), every other call opens
// its own connection, reads and closes it before returning, so one resolver may be used from any
// thread. Database failures reach the caller as historical_store::sqlite::SqliteError.
#include "app/core/json.h"
#include "app/historical_store/connection_lease.h"
#include "app/instruments/canonical.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace kelvoro::instruments {

// How the search stages reach the rows. `indexed` (the one to use) finds every row through an
// index and bounds the work per keystroke; `plain` compares the tables row by row, the
// straightforward reading of the stages, kept to check the indexed one against.
enum class SearchPath { indexed, plain };

namespace detail {
class SearchRowReaders;
}

class InstrumentResolver {
public:
    explicit InstrumentResolver(std::filesystem::path database_path, SearchPath path = SearchPath::indexed,
                                historical_store::ConnectionLender lender = {});

    // Ranked hits, at most `limit` (clamped to 1..50); a blank query gives none.
    std::vector<InstrumentMatch> search(std::string_view query, int limit = 12) const;
    // The one instrument the text identifies, or nullopt.
    std::optional<InstrumentMatch> resolve_unique(std::string_view query) const;
    // Stores a provider's symbol-search rows (keys canonical_symbol or symbol, provider_symbol,
    // name, venue, currency, instrument_type, subtype, asset_class, verified_at_utc; any may be
    // missing) in one immediate transaction with the full-text rebuild; gives the number of
    // provider mappings written. Any failure leaves nothing of the call behind and is raised.
    std::int64_t enrich_provider_results(std::string_view provider_id,
                                         const std::vector<json::Object>& rows) const;
    // The instrument of an id (one merge step followed), active or not.
    std::optional<CanonicalInstrument> by_id(std::int64_t instrument_id) const;

    // Derives and keeps the forms a search computes for each candidate (those of its name and
    // its role), and the rows the full-text stage reads, for at most `limit` active instruments
    // in the order searches meet them, so that the first keystrokes after start cost what later
    // ones do. For a background thread at start;
    // stops early when asked. Gives the number of instruments prepared.
    static std::size_t prepare_search_memos(const std::filesystem::path& database_path, std::size_t limit,
                                            std::stop_token stop = {});
    // Makes, on the calling thread, what the process's first search would otherwise make on the
    // window's: the memos' tables, the index walks' case table and the classification patterns
    // and text tables behind a row's forms. Nothing is kept for any instrument. For a thread at
    // start.
    static void warm_search_statics();
    // How many instruments the kept forms have room for without starting over.
    static std::size_t search_memo_capacity();

private:
    std::filesystem::path _database_path;
    SearchPath _path;
    historical_store::ConnectionLender _lender;
    // Shared by copies of the resolver; their threads stop with the last one.
    std::shared_ptr<detail::SearchRowReaders> _readers;
};

} // namespace kelvoro::instruments
