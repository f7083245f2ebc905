#include "app/historical_store/discovery_repair.h"

namespace kelvoro::historical_store {

// Interim body until the repair lands: records that nothing was merged or deactivated.
DiscoveryRepairCounts repair_r8_discovery_duplicates(sqlite::Connection& connection,
                                                     const std::filesystem::path& /*test_issues_file*/) {
    for (const char* key :
         {"r9_discovery_repair_merged", "r9_discovery_repair_conflicts", "r9_test_issues_deactivated"}) {
        connection.execute("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '0')", key);
    }
    return {};
}

} // namespace kelvoro::historical_store
