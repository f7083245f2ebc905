#pragma once
// Helpers for store tests: temporary folders and history.sqlite files at older schema versions,
// built from the migration texts alone (no post-steps), as an older build of the program left them.
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kelvoro::testing {

// A fresh folder below the system temp folder, removed with the object.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "kelvoro_";
        name += info != nullptr ? info->test_suite_name() : "test";
        name += "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        _path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(_path);
        std::filesystem::create_directories(_path);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }

    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path operator/(const std::string& name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

// Runs the base script and the statements of versions 2..version, then records that version.
// `before_version(v)` runs just before version v's statements (to pre-add columns, say).
template <class BeforeVersion>
void build_schema_fixture(historical_store::sqlite::Connection& connection, int version,
                          BeforeVersion before_version) {
    using namespace kelvoro::historical_store;
    for (const auto& statement : split_statements(SCHEMA)) {
        connection.execute(statement);
    }
    for (int v = 2; v <= version; ++v) {
        before_version(v);
        for (const auto& statement : split_statements(migration_sql(v))) {
            connection.execute(statement);
        }
    }
    connection.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('schema_version', ?1)",
                       std::to_string(version));
}

inline void build_schema_fixture(historical_store::sqlite::Connection& connection, int version) {
    build_schema_fixture(connection, version, [](int) {});
}

// A file at `version` built as above, closed again.
inline void write_schema_fixture(const std::filesystem::path& path, int version) {
    historical_store::sqlite::Connection connection(path);
    build_schema_fixture(connection, version);
}

} // namespace kelvoro::testing
