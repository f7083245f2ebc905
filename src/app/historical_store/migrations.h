#pragma once
// The schema of history.sqlite: the base tables, the text of every later version and the runner
// that brings an open connection up to CURRENT_SCHEMA_VERSION.
#include "app/historical_store/sqlite.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::historical_store {

inline constexpr int CURRENT_SCHEMA_VERSION = 16;
// The invalid-value error's message for a store of a later version than CURRENT_SCHEMA_VERSION.
inline constexpr std::string_view NEWER_SCHEMA_MESSAGE = "Unknown newer DB schema version.";

// The base tables (meta, instruments, ohlcv_bars), each created only when missing.
extern const std::string_view SCHEMA;

// One text per version; statements are separated by ";" and hold none of their own.
extern const std::string_view MIGRATION_2_SQL;
extern const std::string_view MIGRATION_3_SQL;
extern const std::string_view MIGRATION_4_SQL;
extern const std::string_view MIGRATION_5_SQL;
extern const std::string_view MIGRATION_6_SQL;
extern const std::string_view MIGRATION_7_SQL;
extern const std::string_view MIGRATION_8_SQL;
extern const std::string_view MIGRATION_9_SQL;
extern const std::string_view MIGRATION_10_SQL;
extern const std::string_view MIGRATION_11_SQL;
extern const std::string_view MIGRATION_12_SQL;
extern const std::string_view MIGRATION_13_SQL;
extern const std::string_view MIGRATION_14_SQL;
extern const std::string_view MIGRATION_15_SQL;
extern const std::string_view MIGRATION_16_SQL; // empty: version 16 is only its post-step

// The text of version 2..16; throws std::invalid_argument for any other version.
std::string_view migration_sql(int version);

// The statements of a version text: split at every ";", trimmed, empty pieces dropped.
std::vector<std::string> split_statements(std::string_view sql);

// Versions whose "duplicate column name" failures are skipped (they only add columns that an
// older build may already have added).
bool tolerates_duplicate_columns(int version);

// The optional test-issue list that version 12 reads, below the application resource root.
inline constexpr std::string_view TEST_ISSUES_FILE_NAME = "Kelvoro_Nasdaq_Test_Issues.json";
std::filesystem::path test_issues_file(const std::filesystem::path& resource_root);

struct MigrationOptions {
    // The application resource root; empty means there is no test-issue file.
    std::filesystem::path resource_root;
    // Called inside a version's transaction after each statement that ran, and once more after
    // the version's post-step with statement_index equal to the version's statement count (crash
    // tests stop the process here). statement_index counts from 0 within the version.
    std::function<void(int version, std::size_t statement_index)> after_statement;
};

// Migrates from existing_version to CURRENT_SCHEMA_VERSION, one BEGIN IMMEDIATE transaction per
// version, each ending with meta.schema_version set to that version. A failure rolls back its
// version only and propagates: SQLite failures as SqliteError, a version above the current one
// (checked before anything runs) and an unreadable test-issue file as std::invalid_argument.
void apply_migrations(sqlite::Connection& connection, int existing_version,
                      const MigrationOptions& options = {});

// The stored meta.schema_version: nullopt when the row is missing; std::invalid_argument when its
// text is not a whole number.
std::optional<int> read_schema_version(sqlite::Connection& connection);

// Runs the base script and returns the stored version, recording 1 when none is stored.
// std::invalid_argument when the stored text is not a whole number.
int prepare_base_schema(sqlite::Connection& connection);

// What every open of history.sqlite does after the connection is set up: the base script, the
// stored version (a missing one is recorded as 1) and the migrations from there.
void migrate_database(sqlite::Connection& connection, const MigrationOptions& options = {});

} // namespace kelvoro::historical_store
