/*
 * Starts company refreshes and logo batches and writes their outcome to the run log. A start call
 * first looks at the stored future of its kind under the lock: one that is still live is handed
 * back, otherwise new work is started and its future stored. A company refresh is recorded by a
 * callback on the discovery future, while a logo batch records itself as its last step on the
 * pool. Both steps get the repository through a shared pointer of their own, not through the
 * service.
 */
#include "app/company_data/company_maintenance.h"

#include <algorithm>
#include <stdexcept>

namespace kelvoro::company_data {

namespace {

// Called from the member initialisers, so a null pointer is refused before the pool, the last
// member, is created.
template <class T> std::shared_ptr<T> required(std::shared_ptr<T> pointer, const char* name) {
    if (!pointer)
        throw std::invalid_argument(std::string("CompanyMaintenanceService needs a ") + name);
    return pointer;
}

// The future members start out default-constructed, before any job has run, so validity is tested
// ahead of done().
template <class T> bool running(const core::Future<T>& future) {
    return future.valid() && !future.done();
}

} // namespace

CompanyMaintenanceService::CompanyMaintenanceService(
    std::shared_ptr<const CompanyDatabaseRepository> repository,
    std::shared_ptr<DiscoveryRefresher> discovery, std::shared_ptr<LogoResolver> logos)
    : _repository(required(std::move(repository), "repository")),
      _discovery(required(std::move(discovery), "discovery coordinator")),
      _logos(required(std::move(logos), "logo resolver")), _pool(POOL_NAME, 1) {}

CompanyMaintenanceService::~CompanyMaintenanceService() {
    shutdown();
}

core::Future<CompanyRefreshReport> CompanyMaintenanceService::refresh_companies() {
    core::Future<CompanyRefreshReport> future;
    {
        std::lock_guard lock(_mutex);
        if (running(_company_future))
            return _company_future;
        // The lock spans the test, this call and the store, so two callers at once cannot both
        // start a refresh. If the coordinator throws, the previous future stays in place.
        future = _discovery->refresh_manual();
        _company_future = future;
    }
    // Attached outside the lock: for a future that is already done the step runs here at once,
    // and it writes to the database.
    future.add_done_callback([repository = _repository](const core::Future<CompanyRefreshReport>& done) {
        _record_company_result(*repository, done);
    });
    return future;
}

core::Future<LogoBatchResult> CompanyMaintenanceService::refresh_logos(int limit) {
    std::lock_guard lock(_mutex);
    if (running(_logo_future))
        return _logo_future;
    // The list is read on the caller's thread, so a database error reaches the caller and no batch
    // is submitted. An empty list still gives a batch, which ends as a complete run with zero
    // counts.
    auto symbols = _repository->due_logo_symbols(std::nullopt, limit);
    _logo_future = _pool.submit([repository = _repository, logos = _logos, symbols = std::move(symbols)] {
        return _refresh_logo_batch(*repository, *logos, symbols);
    });
    return _logo_future;
}

CompanyMaintenanceStatus CompanyMaintenanceService::status() const {
    CompanyMaintenanceStatus status;
    // Read before the lock is taken, so a slow query does not hold up a start call; a job may
    // therefore end between this snapshot and the two flags.
    status.database = _repository->status();
    std::lock_guard lock(_mutex);
    status.company_update_running = running(_company_future);
    status.logo_update_running = running(_logo_future);
    return status;
}

void CompanyMaintenanceService::shutdown() {
    _pool.shutdown(true, true);
}

void CompanyMaintenanceService::_record_company_result(const CompanyDatabaseRepository& repository,
                                                       const core::Future<CompanyRefreshReport>& future) {
    if (future.cancelled())
        return;
    try {
        UpdateRunCounts counts;
        std::string_view status = RUN_FAILED;
        if (const auto error = future.exception()) {
            counts.source_failures = 1;
            try {
                // Rethrowing is how the message is read from an exception pointer. Something not
                // derived from std::exception leaves the text unset, yet the run is still written
                // as failed.
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                counts.error = failure.what();
            } catch (...) {
            }
        } else {
            const CompanyRefreshReport& report = future.get();
            counts.before = report.before_count;
            counts.after = report.after_count;
            counts.added = report.added;
            counts.changed = report.changed;
            counts.inactive = report.removed_inactive;
            if (report.status == RUN_COMPLETE) {
                status = RUN_COMPLETE;
            } else {
                // An import that could not prove its downloads complete changed nothing; taking
                // it as a success would hold off the next refresh for a whole schedule interval.
                std::int64_t incomplete = 0;
                for (const auto& validation : report.source_validations) {
                    const auto* complete = validation.find("complete");
                    const bool* flag = complete != nullptr ? complete->if_bool() : nullptr;
                    if (flag == nullptr || !*flag)
                        ++incomplete;
                }
                // A failed run never shows zero source failures: a count of 0 becomes 1, while 2
                // stays 2.
                counts.source_failures = std::max<std::int64_t>(1, incomplete);
                counts.error = report.error_summary;
            }
        }
        repository.record_update_run(KIND_COMPANY_METADATA, status, counts);
    } catch (...) {
        // The future keeps its own outcome for its waiters; a run that cannot be written is lost.
    }
}

LogoBatchResult CompanyMaintenanceService::_refresh_logo_batch(
    const CompanyDatabaseRepository& repository, LogoResolver& logos,
    const std::vector<std::pair<std::string, std::string>>& symbols) {
    LogoBatchResult result;
    for (const auto& [symbol, venue] : symbols) {
        ++result.attempted;
        if (logos.resolve_forced(symbol, venue))
            ++result.successes;
        else
            ++result.failures;
    }
    UpdateRunCounts counts;
    counts.logo_successes = result.successes;
    counts.logo_failures = result.failures;
    // Written as complete even if no logo was found: 25 attempts with 25 failures still count as a
    // success for the schedule, which then waits for the next due time.
    repository.record_update_run(KIND_LOGOS, RUN_COMPLETE, counts);
    return result;
}

} // namespace kelvoro::company_data
