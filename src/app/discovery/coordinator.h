#pragma once
// The running lifecycle of official listing discovery for one store file: at most one
// fetch-and-import at a time on a one-worker pool, the last failure, status from the run tables,
// a small instrument search, and shutdown. No timer of its own: company maintenance starts a
// refresh, and the application object forwards the user's manual refresh and status requests.
//
// Locking: one re-entrant lock guards the scheduler, the current future and the last error. It
// is the last lock of the reference-data subsystem (maintenance scheduler, then maintenance
// service, then this one) and is never held over a fetch, an import or a database query.
#include "app/core/clock.h"
#include "app/core/executor.h"
#include "app/core/json.h"
#include "app/discovery/directory_source.h"
#include "app/discovery/import.h"
#include "app/historical_store/sqlite.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::discovery {

// A pool of max_workers threads named "kelvoro-discovery_<n>".
class DiscoveryScheduler {
public:
    explicit DiscoveryScheduler(int max_workers = 1);
    ~DiscoveryScheduler();
    DiscoveryScheduler(const DiscoveryScheduler&) = delete;
    DiscoveryScheduler& operator=(const DiscoveryScheduler&) = delete;

    // Submits; throws core::ExecutorShutdown after shutdown.
    core::Future<DiscoveryReport> refresh_nonblocking(std::function<DiscoveryReport()> operation);
    // No more work; queued operations are cancelled; with wait, returns once the running one ended.
    void shutdown(bool wait = true);

    core::Executor& executor() { return _executor; }

private:
    core::Executor _executor;
};

struct DiscoveryCoordinatorOptions {
    // The import's clock; null: the system UTC clock. Borrowed.
    const core::UtcClock* clock = nullptr;
    // Lock wait of every connection.
    int busy_timeout_ms = 5000;
};

class DiscoveryCoordinator {
public:
    static constexpr std::string_view SOURCE_ID = "nasdaq_trader_us_listings";
    static constexpr std::string_view DISPLAY_NAME = "Nasdaq Trader official US listing directories";
    static constexpr std::string_view OFFICIAL_URL = "https://www.nasdaqtrader.com/trader.aspx?id=symboldirdefs";

    // Opens nothing. The source is required (the composition root builds the official one over its
    // HTTP client); the scheduler is built on the first refresh when none is given.
    DiscoveryCoordinator(std::filesystem::path database_path, std::shared_ptr<DirectorySource> source,
                         std::shared_ptr<DiscoveryScheduler> scheduler = nullptr,
                         DiscoveryCoordinatorOptions options = {});
    // Runs shutdown(true).
    ~DiscoveryCoordinator();
    DiscoveryCoordinator(const DiscoveryCoordinator&) = delete;
    DiscoveryCoordinator& operator=(const DiscoveryCoordinator&) = delete;

    // The running refresh's future, or a new one. After shutdown the pool refuses new work and
    // this throws core::ExecutorShutdown at once.
    core::Future<DiscoveryReport> refresh_manual();

    // Keys in order: source_id, display_name, official_url, running, last_error, last_success_utc,
    // next_due_utc, source_sha256, added, removed_inactive, changed, parse_errors, last_run_status,
    // last_run_error, subsources. Database failures reach the caller.
    json::Object status();

    // Rows with instrument_id, canonical_symbol, security_name, asset_class, primary_venue.
    std::vector<json::Object> search(std::string_view query, int limit = 25);

    void shutdown(bool wait = true);

    // The work of one refresh (runs on the worker).
    DiscoveryReport _refresh_operation();
    // A connection of the calling thread: busy time-out, foreign keys on.
    historical_store::sqlite::Connection _connection() const;

    std::optional<std::string> last_error() const;

private:
    struct State;
    std::filesystem::path _database_path;
    std::shared_ptr<DirectorySource> _source;
    DiscoveryCoordinatorOptions _options;
    std::shared_ptr<State> _state;
};

} // namespace kelvoro::discovery
