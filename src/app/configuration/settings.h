#pragma once
// The user's configuration: one immutable record of 20 keys kept in settings.json in the data
// folder, the tolerant loader that normalises every value (and rewrites the file when it holds
// an older or unsafe form), the saver, and the safe preferences export and import.
//
// Provider keys never live here: any credential-like key found in a file is removed at every
// depth, and a save writes only the 20 known keys. Keys live in the credential store.
//
// Every write goes through core::write_file_atomic: a crash or a full disk mid-save leaves the
// previous file intact instead of a truncated one that would reset every setting.
#include "app/configuration/schedule.h"
#include "app/core/atomic_file.h"
#include "app/core/time.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::json {
class Object;
class Value;
} // namespace kelvoro::json

namespace kelvoro::configuration {

inline constexpr std::string_view SMART_PROVIDER_MODE = "smart";
inline constexpr std::array<std::string_view, 7> FORCED_PROVIDER_MODES{
    "yahoo", "kraken", "finnhub", "coinpaprika", "twelve_data", "alpha_vantage", "coinbase_exchange"};

// In this order: the window offers exactly these.
inline constexpr std::array<std::int64_t, 4> ALLOWED_LIVE_REFRESH_INTERVALS_MS{500, 1000, 10000, 30000};
inline constexpr std::int64_t DEFAULT_LIVE_REFRESH_INTERVAL_MS = 10000;

// Compared after trimming and lower-casing the key.
inline constexpr std::array<std::string_view, 11> FORBIDDEN_CREDENTIAL_SETTING_KEYS{"token",
                                                                                    "key_id",
                                                                                    "api_key",
                                                                                    "credential",
                                                                                    "secret_key",
                                                                                    "credentials",
                                                                                    "alpaca_key_id",
                                                                                    "finnhub_api_key",
                                                                                    "publishable_key",
                                                                                    "alpaca_secret_key",
                                                                                    "provider_credentials"};

// The layout version a save writes; a file with any other version is rewritten at load.
inline constexpr std::int64_t PROVIDER_POLICY_VERSION = 6;
inline constexpr double DEFAULT_LIVE_TIMEOUT_SECONDS = 12.0;
inline constexpr std::int64_t MAX_LAST_PAGE = 8;
inline constexpr std::size_t MAX_SPLITTER_POSITIONS = 20;
inline constexpr std::size_t MAX_RECENT_SYMBOLS = 12;
inline constexpr std::size_t MAX_RECENT_SYMBOL_LENGTH = 32;

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
inline constexpr std::string_view PREFERENCES_EXPORT_FILE_NAME = "Kelvoro_preferences.json";
inline constexpr std::string_view PREFERENCES_SCHEMA = "kelvoro-safe-preferences-v1";
// Real preference files are about 1 KB; the import reads a file the user picked.
inline constexpr std::size_t MAX_PREFERENCES_IMPORT_BYTES = 1024 * 1024;

inline constexpr std::string_view PREFERENCES_UNAVAILABLE_MESSAGE =
    "The preferences file is unavailable or invalid.";
inline constexpr std::string_view PREFERENCES_SCHEMA_MESSAGE =
    "The preferences file has an unsupported schema.";
inline constexpr std::string_view PREFERENCES_MISSING_OBJECT_MESSAGE =
    "The preferences file contains no preferences object.";

// Immutable by convention: a change is a new record, saved at once by its holder. The record
// itself checks nothing; the loader normalises.
struct AppSettings {
    std::int64_t window_width = 1280;
    std::int64_t window_height = 820;
    std::string theme = "dark";
    std::string default_provider = "yahoo";
    std::string provider_mode = std::string(SMART_PROVIDER_MODE);
    std::int64_t provider_policy_version = PROVIDER_POLICY_VERSION;
    std::int64_t history_days_default = 365;
    std::int64_t cache_days_max = 3650;
    double live_timeout_seconds = DEFAULT_LIVE_TIMEOUT_SECONDS;
    std::int64_t live_refresh_interval_ms = DEFAULT_LIVE_REFRESH_INTERVAL_MS;
    std::string ticker_position = "top";
    CompanyUpdateSchedule company_update_schedule = CompanyUpdateSchedule::weekly;
    CompanyUpdateSchedule logo_refresh_schedule = CompanyUpdateSchedule::monthly;
    std::int64_t last_page = 0;
    std::string research_period = "annual";
    std::string selected_watchlist;
    std::optional<std::int64_t> window_x;
    std::optional<std::int64_t> window_y;
    std::vector<std::int64_t> splitter_positions;
    std::vector<std::string> recent_symbols;

    bool operator==(const AppSettings&) const = default;
};

// The record of all defaults.
AppSettings load_default_settings();

// The record read from <settings_dir>/settings.json; the defaults when no folder is given or the
// file is missing, unreadable, not UTF-8, not JSON or not an object (the file is then left
// untouched). A link at the name is not read through: the defaults, and nothing is written over
// it. Never fails: when the file needs a rewrite and writing fails, the record is still returned
// and the next explicit save reports the problem. `write_options` reaches the rewrite (tests
// inject write failures through it).
AppSettings load_user_settings(const std::optional<std::filesystem::path>& settings_dir,
                               const core::AtomicWriteOptions& write_options = {});

// The kept copies of a settings.json that did not load are named "settings.json.unreadable-"
// followed by the UTC time of keeping (YYYYMMDDTHHMMSSZ, "-2" and on within one second).
inline constexpr std::string_view UNREADABLE_SETTINGS_FILE_NAME = "settings.json.unreadable";

// True when <settings_dir>/settings.json exists but does not load (unreadable, not UTF-8 JSON, not
// an object, or a folder): load_user_settings then gave the defaults and left it as it was. A
// link is not counted: it is refused, not kept.
bool settings_file_unreadable(const std::filesystem::path& settings_dir);

// Keeps an existing settings.json that does not load beside it under a free, time-stamped name
// (a copy of its bytes; a file that cannot be read, or a folder, is renamed), so the save that
// follows loses neither a hand-edited file nor an earlier kept copy. The kept path, or none when
// the file loads, is missing or is a link. File-system failures throw.
// `now` names the copy (default: the system clock).
std::optional<std::filesystem::path> keep_unreadable_settings(const std::filesystem::path& settings_dir,
                                                              std::optional<core::UtcTime> now = std::nullopt);

// Writes exactly the 20 keys to <settings_dir>/settings.json, creating the folder when missing.
// File-system failures throw (core::AtomicWriteError, std::filesystem::filesystem_error); so do a
// link at the name and a read-only file, which are never replaced.
void save_user_settings(const std::filesystem::path& settings_dir, const AppSettings& settings,
                        const core::AtomicWriteOptions& write_options = {});

// Writes {"preferences": <the 20 keys of a save>, "schema": "kelvoro-safe-preferences-v1"} to
// `path`, creating missing parent folders. File-system failures throw.
void export_safe_settings(const std::filesystem::path& path, const AppSettings& settings,
                          const core::AtomicWriteOptions& write_options = {});

// A new record from an export file laid over `current`: keys the file lacks keep their current
// values, a value that fails its load rule becomes the key's default, unknown keys are dropped.
// Saves nothing. std::invalid_argument with PREFERENCES_UNAVAILABLE_MESSAGE (unreadable, over
// MAX_PREFERENCES_IMPORT_BYTES, not UTF-8 or not JSON), PREFERENCES_SCHEMA_MESSAGE or
// PREFERENCES_MISSING_OBJECT_MESSAGE.
AppSettings import_safe_settings(const std::filesystem::path& path, const AppSettings& current);

// The text trimmed and lower-cased when it is one of FORCED_PROVIDER_MODES, else "smart".
std::string normalize_provider_mode(std::string_view value);

// The interval when it is one of ALLOWED_LIVE_REFRESH_INTERVALS_MS, else 10000.
std::int64_t normalize_live_refresh_interval(std::int64_t value);
// A stored value: booleans and values the whole-number coercion cannot convert give 10000; a
// fraction is truncated first (500.7 gives 500).
std::int64_t normalize_live_refresh_interval(const json::Value& value);

// The 20-key object a save writes (provider and mode normalised again, nothing else changed).
json::Object settings_to_json(const AppSettings& settings);

// Removes, in every object at any depth (objects inside arrays too), each member whose key,
// trimmed and lower-cased, is a FORBIDDEN_CREDENTIAL_SETTING_KEYS entry. True when any was
// removed.
bool strip_credential_keys(json::Value& value);

} // namespace kelvoro::configuration
