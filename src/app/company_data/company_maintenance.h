#pragma once
// Company maintenance: the company-metadata refresh (one listing discovery through the discovery
// coordinator) and the logo refresh (forced logo resolutions of the due listings on a one-worker
// pool of its own), each recorded as a run of the company database when it ends. At most one job
// of each kind runs at a time; neither start call waits for network work.
//
// Threading and locks: callers are the schedule thread and the GUI thread. One re-entrant lock
// guards the two current futures; it is taken after the schedule's lock and before the
// coordinator's (schedule, maintenance, discovery). It is held while the due listings are read
// and while the coordinator is asked for a refresh, never while a job runs.
//
// Lifetime: the collaborators are shared, because the recording step of a company refresh runs
// on the discovery worker, which may finish after this service is gone; that step holds the
// repository itself and never touches the service.
#include "app/company_data/company_database.h"
#include "app/company_data/logo_resolver.h"
#include "app/company_data/maintenance_jobs.h"
#include "app/core/executor.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvoro::company_data {

struct CompanyMaintenanceStatus {
    CompanyDatabaseStatus database;
    // The current future of that kind exists and is not done.
    bool company_update_running = false;
    bool logo_update_running = false;

    bool operator==(const CompanyMaintenanceStatus&) const = default;
};

class CompanyMaintenanceService final : public MaintenanceJobs {
public:
    static constexpr const char* POOL_NAME = "kelvoro-company-maintenance";

    // Creates the one-worker pool. None of the pointers may be null.
    CompanyMaintenanceService(std::shared_ptr<const CompanyDatabaseRepository> repository,
                              std::shared_ptr<DiscoveryRefresher> discovery,
                              std::shared_ptr<LogoResolver> logos);
    ~CompanyMaintenanceService() override;
    CompanyMaintenanceService(const CompanyMaintenanceService&) = delete;
    CompanyMaintenanceService& operator=(const CompanyMaintenanceService&) = delete;

    // The running company refresh, else the coordinator's refresh with the recording step
    // attached. A refusal of the coordinator propagates; nothing is recorded then.
    core::Future<CompanyRefreshReport> refresh_companies() override;
    // The running logo batch, else a new batch over the due listings (limit clamped to 1..100
    // by the repository). Fails with core::ExecutorShutdown after shutdown.
    core::Future<LogoBatchResult> refresh_logos(int limit = DEFAULT_LOGO_LIMIT) override;
    CompanyMaintenanceStatus status() const;
    // Stops the pool: a queued batch is cancelled, a running one awaited. Company refreshes run
    // on the discovery pool and end with the coordinator's own shutdown.
    void shutdown();

    // The recording step of a company refresh; `future` is done. Only a report whose status is
    // "complete" is a "complete" run; any other report is a "failed" run with its counts, one
    // source failure per download not proven complete (at least one) and its error summary.
    // A failed future is a "failed" run with one source failure and the failure's message; a
    // cancelled one (the job never ran) records nothing. Database failures here are dropped.
    static void _record_company_result(const CompanyDatabaseRepository& repository,
                                       const core::Future<CompanyRefreshReport>& future);
    // One logo batch: every pair resolved with force, then one "complete" logos run. A failure
    // thrown by the resolver ends the batch without a run.
    static LogoBatchResult
    _refresh_logo_batch(const CompanyDatabaseRepository& repository, LogoResolver& logos,
                        const std::vector<std::pair<std::string, std::string>>& symbols);

private:
    std::shared_ptr<const CompanyDatabaseRepository> _repository;
    std::shared_ptr<DiscoveryRefresher> _discovery;
    std::shared_ptr<LogoResolver> _logos;
    mutable std::recursive_mutex _mutex;
    core::Future<CompanyRefreshReport> _company_future;
    core::Future<LogoBatchResult> _logo_future;
    core::Executor _pool;
};

} // namespace kelvoro::company_data
