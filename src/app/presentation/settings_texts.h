#pragma once
// The texts of the Settings page: the routing-mode summary, the company-database status, the
// database check, the preferences file outcomes and the local-data deletion warning. Pure: the
// page renders what these return.
#include "app/application/local_data_deletion.h"
#include "app/company_data/company_database.h"
#include "app/company_data/maintenance_scheduler.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::presentation {

inline constexpr std::string_view SMART_SEARCH_TEXT = "Smart Search (Recommended)";
inline constexpr std::string_view COMPANY_DATABASE_PENDING_TEXT = "Company database status pending";
inline constexpr std::string_view UPDATING_COMPANY_DATABASE_TEXT =
    "Updating official company/listing metadata in the background…";
inline constexpr std::string_view REFRESHING_LOGOS_TEXT = "Refreshing eligible known logos in the background…";
inline constexpr std::string_view DATABASE_NOT_CHECKED_TEXT = "Local database not checked";
inline constexpr std::string_view PREFERENCES_IMPORTED_TEXT =
    "Preferences imported. Credentials were not read or changed.";
inline constexpr std::string_view CONGRESS_CONFIGURED_TEXT = "Configured";
inline constexpr std::string_view CONGRESS_MISSING_TEXT = "Missing API key";
inline constexpr std::string_view CONGRESS_UNAVAILABLE_TEXT = "Secure credential storage unavailable";
inline constexpr std::string_view DELETE_LOCAL_DATA_TITLE = "Delete Local Kelvoro Data";
inline constexpr std::string_view DELETE_LOCAL_DATA_QUESTION =
    "This removes settings, notes, watchlists, and local history from this device.\n"
    "Exported CSV files are not removed.\n"
    "Do you want to continue?";
inline constexpr std::string_view LOCAL_DATA_REMOVED_TEXT = "Local Kelvoro data removed.";
inline constexpr std::string_view STOPPING_LOCAL_WRITERS_TEXT =
    "Stopping background work before local data is deleted…";
inline constexpr std::string_view RESTART_BEFORE_USE_TEXT =
    "Restart Kelvoro before using it again: local storage stays closed until then.";

// An id with each "_" turned into a blank and every word capitalised: "twelve_data" gives
// "Twelve Data", "coinpaprika" gives "Coinpaprika".
std::string title_words(std::string_view id);

// "Smart Search (Recommended)" for "smart", else "Forced provider: " and the titled mode.
std::string provider_mode_summary(std::string_view mode);

// A whole number with a comma every three digits.
std::string grouped_integer(std::int64_t value);

// A maintenance time as the page shows it, New York time with its date ("2026-12-17 04:38:13
// ET"), or `missing` ("Never", "Off") when there is none.
std::string schedule_time_text(const std::optional<std::string>& iso, std::string_view missing);
// A run's status as the page writes its other states: "complete" reads "Complete", "failed"
// reads "Failed"; "Never updated" stays.
std::string status_word(std::string_view status);

// The four status lines of the company database (times in New York, status capitalised).
std::string company_database_status_text(const company_data::CompanyDatabaseStatus& database,
                                         const company_data::MaintenanceScheduleStatus& schedule);

std::string database_health_text(const company_data::DatabaseHealthReport& report);
// A check that could not run (the database cannot be opened or read).
std::string database_check_failed_text(std::string_view safe_message);

std::string preferences_exported_text(std::string_view path);
std::string preferences_export_failed_text(std::string_view safe_message);

// The warning after an incomplete deletion: the failed and the refused paths, each sorted.
std::string deletion_warning_text(const application::LocalDataDeletionReport& report);
// The same box when the deletion refused the data folder as a whole.
std::string deletion_error_text(std::string_view safe_message);

// Said once when settings.json could not be read and was kept beside under another name.
std::string unreadable_settings_text(std::string_view kept_path);

// A settings write that failed (a full disk, an unwritable folder): why, and that it is tried
// again. Said until a write succeeds, which then says so.
std::string settings_write_failed_text(std::string_view safe_message);
inline constexpr std::string_view SETTINGS_SAVED_AGAIN_TEXT = "Settings saved.";

} // namespace kelvoro::presentation
