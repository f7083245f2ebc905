#pragma once
// The seams between company maintenance, the listing discovery it drives and the schedule that
// starts it. Each is implemented by one service (named below); tests use fakes.
#include "app/core/executor.h"
#include "app/core/time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::company_data {

// What company maintenance reads from the report of one listing discovery import.
struct CompanyRefreshReport {
    std::string source;
    std::int64_t before_count = 0;
    std::int64_t after_count = 0;
    std::int64_t added = 0;
    std::int64_t removed_inactive = 0;
    std::int64_t changed = 0;
    std::int64_t parse_errors = 0;
    // "complete", "incomplete" or "failed".
    std::string status;
    std::optional<std::string> error_summary;
    // One flag per directory file: was that download proven complete.
    std::vector<bool> source_validations_complete;

    bool operator==(const CompanyRefreshReport&) const = default;
};

// Listing discovery as company maintenance starts it (the discovery coordinator).
class DiscoveryRefresher {
public:
    virtual ~DiscoveryRefresher() = default;
    // The running discovery's future, or that of a new one; returns at once. Throws when the
    // discovery pool no longer accepts work.
    virtual core::Future<CompanyRefreshReport> refresh_manual() = 0;
};

// The result of one logo batch.
struct LogoBatchResult {
    std::int64_t attempted = 0;
    std::int64_t successes = 0;
    std::int64_t failures = 0;

    bool operator==(const LogoBatchResult&) const = default;
};

// The jobs the recurring schedule starts (CompanyMaintenanceService).
class MaintenanceJobs {
public:
    static constexpr int DEFAULT_LOGO_LIMIT = 25;

    virtual ~MaintenanceJobs() = default;
    virtual core::Future<CompanyRefreshReport> refresh_companies() = 0;
    virtual core::Future<LogoBatchResult> refresh_logos(int limit = DEFAULT_LOGO_LIMIT) = 0;
};

// The run log the schedule reads (CompanyDatabaseRepository).
class MaintenanceRunHistory {
public:
    virtual ~MaintenanceRunHistory() = default;
    // Completion time of the newest "complete" run of that kind.
    virtual std::optional<core::UtcTime> last_success(std::string_view kind) const = 0;
};

} // namespace kelvoro::company_data
