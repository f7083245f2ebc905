#pragma once
// The one-off repair that schema version 12 runs inside its own transaction: folds duplicate
// instrument rows created by listing discovery into their master row and retires test issues.
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <filesystem>

namespace kelvoro::historical_store {

struct DiscoveryRepairCounts {
    std::int64_t groups_before = 0;
    std::int64_t merged = 0;
    std::int64_t conflicts = 0;
    std::int64_t test_issues_deactivated = 0;
    std::int64_t groups_after = 0;

    bool operator==(const DiscoveryRepairCounts&) const = default;
};

// Runs inside the caller's open transaction; begins and commits nothing. test_issues_file may
// name a missing file (or be empty), which means no test issues are known.
DiscoveryRepairCounts repair_r8_discovery_duplicates(sqlite::Connection& connection,
                                                     const std::filesystem::path& test_issues_file);

} // namespace kelvoro::historical_store
