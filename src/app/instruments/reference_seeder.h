#pragma once
// Brings the instrument tables of history.sqlite up to the current reference version at start-up
// and keeps the full-text search index in step with them: rebuilt at every start on which what
// it is built from has changed since the last rebuild (a stored fingerprint says whether).
#include "app/historical_store/connection_lease.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvoro::instruments {

inline constexpr int REFERENCE_VERSION = 10;
inline constexpr std::string_view REFERENCE_VERSION_KEY = "instrument_reference_version";
// Every row written by reference seeding carries this time, never the clock's.
inline constexpr std::string_view REFERENCE_TIME = "2026-08-26T00:00:00+00:00";
inline constexpr std::string_view REFERENCE_PROVENANCE = "kelvoro_public_reference";
// Where apply() keeps the hash of what the search index was last built from.
inline constexpr std::string_view SEARCH_FINGERPRINT_KEY = "instrument_search_fingerprint";
inline constexpr std::string_view CLASSIFICATION_FILENAME = "Kelvoro_Instrument_Classifications.json";

class InstrumentReferenceSeeder {
public:
    // `classification_file` defaults to resources/Kelvoro_Instrument_Classifications.json under
    // the application resource root.
    // `lender`: the store's connection, borrowed when apply() runs on the store's thread.
    explicit InstrumentReferenceSeeder(
        std::filesystem::path database,
        std::optional<std::filesystem::path> classification_file = std::nullopt,
        historical_store::ConnectionLender lender = {});

    // Seeds once per reference version and gives the number of rows its statements
    // inserted, updated or deleted; at the current version it adds the seeded name aliases of
    // instruments stored since (missing ones only), rebuilds the search index unless the
    // fingerprint of its inputs matches the one stored after the last rebuild, and gives 0. Every
    // rebuild stores the new fingerprint. The index ends the same either way: a skipped rebuild
    // is one that would have found every document in place. Every failure (write lock not
    // obtained in 15 s, an unreadable classification file, a record without source_id,
    // source_url or verified_at_utc, a database error) commits nothing and leaves the version
    // mark and the fingerprint as they were.
    std::int64_t apply();

    // Whether the last apply() rebuilt the search index.
    bool rebuilt_search_index() const { return _rebuilt; }

private:
    std::filesystem::path _database;
    std::filesystem::path _classification_file;
    historical_store::ConnectionLender _lender;
    bool _rebuilt = false;
};

} // namespace kelvoro::instruments
