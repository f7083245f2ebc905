#pragma once
// The query layer over the instrument tables of history.sqlite that company maintenance and
// company logos share: symbol to company record, logo outcomes on the instrument row, the log of
// maintenance runs, the settings-page summary, the due logo list and the database health check.
//
// Threading: the repository holds only its path and clock, so one object may be used from any
// thread at once. Every call opens its own connection (15 s busy wait), so SQLite's locking
// serialises writers. Database failures reach the caller unchanged as
// historical_store::sqlite::SqliteError; nothing is caught here.
//
// Times: every time written is core::to_iso of a UTC instant ("...+00:00", a six-digit fraction
// only when non-zero). That one form orders as text exactly as the instants do (at equal
// seconds "+" sorts before "."), which the due query relies on.
#include "app/company_data/maintenance_jobs.h"
#include "app/configuration/schedule.h"
#include "app/core/clock.h"
#include "app/core/time.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::company_data {

// The schedule rules belong with the company data they schedule.
using configuration::CompanyUpdateSchedule;
using configuration::is_update_due;
using configuration::next_update_at;
using configuration::normalize_schedule;

inline constexpr std::string_view KIND_COMPANY_METADATA = "company_metadata";
inline constexpr std::string_view KIND_LOGOS = "logos";
inline constexpr std::string_view RUN_COMPLETE = "complete";
inline constexpr std::string_view RUN_FAILED = "failed";
inline constexpr std::string_view NEVER_UPDATED = "Never updated";

// One instrument row with its aliases and logo provenance.
struct CompanyRecord {
    std::int64_t instrument_id = 0;
    std::string canonical_symbol;
    std::optional<std::string> security_name;
    std::string primary_venue;
    std::optional<std::string> cik;
    // Every alias row's symbol, highest alias id first (a symbol under several kinds repeats).
    std::vector<std::string> aliases;
    bool is_active = false;
    std::optional<std::string> listing_date;
    std::optional<std::string> delisting_date;
    std::optional<std::string> logo_source_id;
    std::optional<std::string> logo_lookup_identifier;
    std::optional<std::string> logo_source_url;
    // Relative to the data folder.
    std::optional<std::string> local_logo_path;
    std::optional<std::string> logo_content_sha256;
    std::optional<std::string> logo_license_metadata;
    std::optional<std::string> logo_last_checked_utc;
    std::optional<std::string> logo_last_success_utc;
    std::optional<std::string> logo_next_refresh_utc;
    std::int64_t logo_failure_count = 0;
    std::optional<std::string> logo_last_error;

    bool operator==(const CompanyRecord&) const = default;
};

// The settings page's summary. The run fields come from the newest maintenance run of either
// kind (0 / none without runs).
struct CompanyDatabaseStatus {
    std::int64_t total_instruments = 0;
    std::int64_t active_instruments = 0;
    std::int64_t inactive_instruments = 0;
    std::int64_t alias_count = 0;
    std::int64_t logo_coverage = 0;
    std::int64_t logo_failures = 0;
    std::optional<std::string> last_database_update;
    std::int64_t companies_added = 0;
    std::int64_t companies_changed = 0;
    std::int64_t inactive_or_delisted = 0;
    std::int64_t aliases_or_symbol_changes = 0;
    std::int64_t logo_successes = 0;
    std::int64_t source_failures = 0;
    std::string current_update_status = std::string(NEVER_UPDATED);

    bool operator==(const CompanyDatabaseStatus&) const = default;
};

// One row of PRAGMA foreign_key_check.
struct ForeignKeyViolation {
    std::string table;
    std::optional<std::int64_t> rowid; // none for WITHOUT ROWID tables
    std::string parent;
    std::int64_t foreign_key_index = 0;

    bool operator==(const ForeignKeyViolation&) const = default;
};

struct DatabaseHealthReport {
    // integrity_check is "ok" and there is no foreign-key violation.
    bool healthy = false;
    // The first result row of PRAGMA integrity_check.
    std::string integrity_check;
    std::vector<ForeignKeyViolation> foreign_key_violations;

    bool operator==(const DatabaseHealthReport&) const = default;
};

// The outcome of one logo attempt, written onto the instrument row.
struct LogoResultUpdate {
    std::optional<std::string> source_id;
    std::optional<std::string> lookup_identifier;
    std::optional<std::string> source_url;
    std::optional<std::string> content_sha256;
    std::optional<std::string> license_metadata;
    std::optional<std::string> local_path;
    bool success = false;
    std::optional<core::UtcTime> next_refresh_utc;
    // Failures only; none stores "unavailable". Cut to 300 characters.
    std::optional<std::string> error;
};

// The counts of one finished maintenance run.
struct UpdateRunCounts {
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t added = 0;
    std::int64_t changed = 0;
    std::int64_t inactive = 0;
    std::int64_t aliases = 0;
    std::int64_t logo_successes = 0;
    std::int64_t logo_failures = 0;
    std::int64_t source_failures = 0;
    // Cut to 500 characters; none or empty stores NULL.
    std::optional<std::string> error;
};

class CompanyDatabaseRepository final : public MaintenanceRunHistory {
public:
    static constexpr int BUSY_TIMEOUT_MS = 15000;
    static constexpr int ERROR_LIMIT = 300;
    static constexpr int RUN_ERROR_LIMIT = 500;

    // Opens nothing. `clock` stamps every write; it must outlive the repository.
    explicit CompanyDatabaseRepository(std::filesystem::path database_path,
                                       const core::UtcClock& clock = core::system_utc_clock());

    const std::filesystem::path& path() const { return _path; }

    // The company a symbol names (trimmed, upper-cased), active or not. An exact canonical-symbol
    // match beats an alias match (a provider-scoped alias of one listing may spell another
    // company's ticker); then active before inactive; then the most recently updated row.
    std::optional<CompanyRecord> resolve(std::string_view symbol) const;

    // Writes a logo attempt onto the row whose canonical symbol is exactly the trimmed,
    // upper-cased symbol (an active one first; aliases are not consulted). False when there is
    // no such row; nothing is written then.
    bool record_logo_result(std::string_view symbol, const LogoResultUpdate& result) const;

    CompanyDatabaseStatus status() const;

    // Appends one finished run; started and completed are both the time of recording.
    void record_update_run(std::string_view kind, std::string_view status,
                           const UpdateRunCounts& counts = {}) const;

    DatabaseHealthReport health() const;

    // Completion time of the newest "complete" run of that kind; a text without offset is UTC.
    std::optional<core::UtcTime> last_success(std::string_view kind) const override;

    // Active listings whose logo refresh is due at `now` (the clock when absent): never checked
    // first (alphabetically), then the longest unchecked. limit is clamped to 1..100.
    std::vector<std::pair<std::string, std::string>>
    due_logo_symbols(std::optional<core::UtcTime> now = std::nullopt, int limit = 25) const;

private:
    std::filesystem::path _path;
    const core::UtcClock* _clock;
};

// The first `limit` code points of a text (ill-formed bytes count as one replacement each).
std::string cut_to_characters(std::string_view text, std::size_t limit);

} // namespace kelvoro::company_data
