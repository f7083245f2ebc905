#pragma once
// history.sqlite: the file's connection and migrations, and the daily-bar cache.
//
// Threading: a store is used only by the thread that constructed it; any call from another
// thread, and any call after close(), throws sqlite::SqliteError (MISUSE) without touching the
// file. Other components open their own connections on path(); SQLite's WAL locking
// coordinates them, and this store waits up to 5000 ms for a lock.
#include "app/core/time.h"
#include "app/historical_store/connection_lease.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "app/models/records.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvoro::historical_store {

struct HistoricalStoreOptions {
    // The application resource root, whose "resources" folder may hold the test-issue list that
    // schema version 12 reads. Empty: no such file.
    std::filesystem::path resource_root;
    // Observation points for crash tests, called on the store's thread inside the open
    // transaction: after each migration statement and post-step (see MigrationOptions), and after
    // each bar row written.
    std::function<void(int version, std::size_t statement_index)> after_migration_statement;
    std::function<void(std::size_t bar_index)> after_bar_written;
};

class HistoricalStore {
public:
    // Creates the missing parent folders, opens the file (busy_timeout 5000, WAL, foreign keys on)
    // and migrates it to CURRENT_SCHEMA_VERSION.
    // Failures: models::DataQualityError "Unknown newer DB schema version." for a file newer than
    // this build (nothing migrated), and with the same message for an unreadable test-issue list;
    // std::invalid_argument for a stored version that is not a whole number; SqliteError for
    // everything SQLite reports (a locked, corrupt or non-database file among them). A failed open
    // never deletes or rewrites the file; a failed migration leaves the last committed version.
    explicit HistoricalStore(std::filesystem::path path, HistoricalStoreOptions options = {});
    HistoricalStore(const HistoricalStore&) = delete;
    HistoricalStore& operator=(const HistoricalStore&) = delete;
    // Closes; uncommitted work is discarded.
    ~HistoricalStore();

    const std::filesystem::path& path() const { return _path; }

    // Stores the cleaned bars under `provider` in one transaction: all rows or none. An empty input
    // writes nothing; input without a valid bar fails with DataQualityError "No valid bars to
    // upsert.". The bars are expected to share one symbol (the cache key row is made for the
    // first one); a bar of another symbol without a key row fails the whole call.
    void upsert_bars(const std::vector<models::OhlcvBar>& bars, std::string_view provider);

    // The stored bars of exactly this symbol and provider, oldest first, each with the caller's
    // identifier and prices that are the exact values of the stored doubles.
    std::vector<models::OhlcvBar> get_bars(const models::InstrumentIdentifier& identifier,
                                           std::string_view provider,
                                           std::optional<core::Date> start = std::nullopt,
                                           std::optional<core::Date> end = std::nullopt,
                                           std::optional<bool> adjusted = std::nullopt);

    // The bars in [start, end] of the one provider whose newest bar on or before `end` is the
    // latest (ties go to the provider id that sorts first). The symbol is trimmed and
    // upper-cased; each bar's identifier is that symbol with the stored exchange.
    std::vector<models::OhlcvBar> get_bars_any_provider_in_range(std::string_view symbol, core::Date start,
                                                                 core::Date end);

    // The instruments' rows token (instrument_rows_token in search_index.h) over this store's open
    // connection: no open and a few small reads, cheap enough to ask before each use of search
    // results kept on this thread.
    std::optional<std::string> instrument_rows_token();

    // Lends this store's connection to components that read or write history.sqlite on the
    // store's thread, for one call at a time (see connection_lease.h): nothing on other threads,
    // inside a transaction, once closed or once the store is gone. The lender may outlive the
    // store.
    ConnectionLender lender() const;

    // Closes the connection; a second call does nothing.
    void close();
    bool is_open() const { return _connection.is_open(); }

private:
    // What a lender needs of the store: its thread, fixed, and its connection while it lives.
    struct LendState {
        std::thread::id owner;
        std::atomic<sqlite::Connection*> connection{nullptr};
    };

    std::filesystem::path _path;
    HistoricalStoreOptions _options;
    sqlite::Connection _connection;
    std::shared_ptr<LendState> _lend_state;
};

} // namespace kelvoro::historical_store
