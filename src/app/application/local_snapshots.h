#pragma once
// What history.sqlite already knows about a symbol (identity, last quote, daily bars), read for
// the window before any network request, and the writer of the last-quote table.
//
// The store must have opened and migrated the file before this repository is used. The GUI
// thread's reads and the quote worker's writes may run at once: WAL readers never wait for the
// writer, writers wait up to 5 s.
//
// Threads: the first thread to call load() (the GUI thread) keeps one connection with its prepared
// statements for its later loads: opening one per symbol switch parsed the whole schema again and
// started with an empty page cache, a millisecond of every switch. The connection is idle between
// loads (no transaction stays open), so it holds back neither writers nor checkpoints. Loads on
// any other thread, and every save_quote, open their own connection and close it again.
#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/historical_store/connection_lease.h"
#include "app/models/records.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvoro::application {

// The instrument as the local database describes it. The window builds it by position, so the
// field order is fixed.
struct LocalCompanyIdentity {
    std::optional<std::int64_t> instrument_id{}; // none when the symbol has no kv_instruments row
    std::string symbol{};                        // the canonical symbol
    std::string security_name{};
    // As stored: fabric asset-class texts ("equity") from reference data, record asset-type texts
    // ("stock") for rows that save_quote created.
    std::string asset_class{};
    std::optional<std::string> security_type{};
    std::optional<std::string> exchange{}; // the primary venue
    std::optional<std::string> mic_code{};
    std::string currency{};
    std::optional<std::string> country{};
    std::optional<std::string> cik{};
    std::optional<std::string> sector{};
    std::optional<std::string> industry{};
    std::optional<std::string> website_domain{};
    std::vector<std::string> aliases{}; // alias symbols, ascending
    std::optional<std::string> local_logo_path{};
    std::optional<std::string> logo_source_id{};

    bool operator==(const LocalCompanyIdentity&) const = default;
};

struct LocalSymbolSnapshot {
    std::string symbol{}; // the requested symbol, trimmed and upper-cased
    LocalCompanyIdentity identity{};
    std::optional<models::QuoteSnapshot> quote{}; // the last saved quote, or one derived from the bars
    std::optional<std::string> quote_provider_id{};
    std::optional<core::UtcTime> quote_received_at{};
    std::vector<models::OhlcvBar> bars{}; // ascending by day
    core::UtcTime loaded_at{};            // end of the read
    double elapsed_ms{0.0};               // duration of the read
    std::int64_t query_count{0};          // 3 for a database read

    // Something worth painting: a quote, a bar or a known instrument.
    bool meaningful() const {
        return quote.has_value() || !bars.empty() || identity.instrument_id.has_value();
    }

    bool operator==(const LocalSymbolSnapshot&) const = default;
};

// A connection with the statements prepared on it (local_snapshots.cpp).
class LocalSnapshotReader;

inline constexpr std::int64_t DEFAULT_BAR_LIMIT = 365;
inline constexpr std::int64_t MAX_BAR_LIMIT = 3650;

class LocalSnapshotRepository {
public:
    // Keeps the path; opens nothing. With a lender, the loads on the store's thread read over the
    // store's own connection instead of opening one (see connection_lease.h).
    explicit LocalSnapshotRepository(std::filesystem::path database_path,
                                     historical_store::ConnectionLender lender = {});
    // With the clocks that stamp loaded_at and the saving time, and time the read.
    LocalSnapshotRepository(std::filesystem::path database_path, const core::UtcClock& utc_clock,
                            const core::MonotonicClock& monotonic_clock,
                            historical_store::ConnectionLender lender = {});
    ~LocalSnapshotRepository();
    LocalSnapshotRepository(const LocalSnapshotRepository&) = delete;
    LocalSnapshotRepository& operator=(const LocalSnapshotRepository&) = delete;

    const std::filesystem::path& database_path() const { return _database_path; }

    // One read transaction of exactly three queries (identity, last quote, bars); no network.
    // bar_limit is clamped to 1..MAX_BAR_LIMIT. Database errors and malformed stored times or
    // decimals reach the caller (SqliteError, std::invalid_argument); after an error the kept
    // connection is closed and the next load opens a new one.
    LocalSymbolSnapshot load(std::string_view symbol, std::int64_t bar_limit = DEFAULT_BAR_LIMIT) const;

    // Closes the connection kept for loads (the application's shutdown, or before the file is
    // removed); a later load opens a new one. Not while a load runs on another thread.
    void close();

    // Stores the quote as the last known quote of its symbol under BEGIN IMMEDIATE (waiting up to
    // 5 s for other writers), creating a kv_instruments row for a symbol without one. A failure
    // rolls everything back and reaches the caller. The dividend fields are not stored.
    void save_quote(const models::QuoteSnapshot& quote, std::string_view provider_id) const;

private:
    std::filesystem::path _database_path;
    const core::UtcClock& _utc_clock;
    const core::MonotonicClock& _monotonic_clock;
    historical_store::ConnectionLender _lender;
    // The thread that keeps a connection for its loads: none until the first load.
    mutable std::atomic<std::thread::id> _reader_thread{};
    // Guards _reader between that thread's loads and close().
    mutable std::mutex _reader_lock;
    mutable std::unique_ptr<LocalSnapshotReader> _reader;
};

} // namespace kelvoro::application
