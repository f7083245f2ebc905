#pragma once
// The one-off repair that schema version 12 runs inside its own transaction: folds the duplicate
// instrument rows that listing discovery created for listings another source already held into
// that source's row (moving references, recording the merge, deleting nothing), and retires the
// exchange test issues that only discovery knows.
#include "app/core/clock.h"
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::historical_store {

// The source id under which listing discovery writes its aliases and reference-source rows.
inline constexpr std::string_view DISCOVERY_SOURCE_ID = "nasdaq_trader_us_listings";

inline constexpr std::string_view IDENTITY_MERGE_REASON = "r8_parallel_official_directory_identity";
inline constexpr std::string_view MERGED_METADATA_SOURCE = "r9_identity_merge";
inline constexpr std::string_view TEST_ISSUE_METADATA_SOURCE = "official_test_issue_filtered";
inline constexpr std::string_view COPIED_PROVENANCE_SHA256 = "legacy-r8-discovery-repair";

inline constexpr std::string_view META_MERGED = "r9_discovery_repair_merged";
inline constexpr std::string_view META_CONFLICTS = "r9_discovery_repair_conflicts";
inline constexpr std::string_view META_TEST_ISSUES = "r9_test_issues_deactivated";

struct DiscoveryRepairCounts {
    std::int64_t groups_before = 0;
    std::int64_t merged = 0;
    std::int64_t conflicts = 0; // references that could not move (the survivor holds the key)
    std::int64_t test_issues_deactivated = 0;
    std::int64_t groups_after = 0;

    bool operator==(const DiscoveryRepairCounts&) const = default;
};

// The test-issue file is readable JSON but not of the expected shape: the top level is not an
// object, "rows" is not an array, a row is not an object, or a row has no usable "symbol".
// Deliberately not an invalid-value error: the store passes it on unchanged.
class TestIssueFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The distinct symbols of the test-issue file, upper-cased (not trimmed), ascending. A missing
// file (or an empty path) has none. Text that is not UTF-8 JSON throws std::invalid_argument;
// a file of the wrong shape throws TestIssueFileError. A symbol must be text or a number (its
// JSON text); null, a boolean, an array or an object counts as a missing symbol.
std::vector<std::string> read_test_issue_symbols(const std::filesystem::path& test_issues_file);

// Runs inside the caller's open transaction; begins and commits nothing, and any failure leaves
// the transaction for the caller to roll back. test_issues_file may be empty or name a missing
// file, which means no test issues are known. Writes the three META_* counts into meta.
DiscoveryRepairCounts repair_r8_discovery_duplicates(sqlite::Connection& connection,
                                                     const std::filesystem::path& test_issues_file);
// As above, with the clock that gives the repair's one time stamp.
DiscoveryRepairCounts repair_r8_discovery_duplicates(sqlite::Connection& connection,
                                                     const std::filesystem::path& test_issues_file,
                                                     const core::UtcClock& clock);

// Venue key: trimmed and upper-cased, then the exchange's common name ("XNAS" and "Q" give
// "NASDAQ"); a venue that is not known is its own key.
std::string venue_key(std::string_view venue);
// Name key: upper-cased, every run of characters other than A-Z and 0-9 one blank, trimmed.
std::string name_key(std::string_view security_name);

} // namespace kelvoro::historical_store
