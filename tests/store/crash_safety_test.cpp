// A process killed outright in the middle of a migration or of a bar write leaves a file that
// opens, holds no half of a version or of a batch, and finishes its migration at the next open.
//
// The victim is this test program itself, started again with a filter that runs only
// CrashSafetyChild.Entry. It stops at a chosen point inside the open transaction, tells the
// parent through a pipe, and waits to be killed with SIGKILL; no timing is involved.
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Each crash test drives the same path: run_until_killed passes mode, file and stop point to a
// child through environment variables, and CrashSafetyChild.Entry turns them into a hook in
// HistoricalStoreOptions that calls report_and_wait when the point is reached. The single byte
// sent there releases the parent, which kills and reaps the child before the test looks at the
// file. Stop points are plain numbers whose meaning depends on the mode. The file must be closed
// in the parent while the child runs, and is opened again only after the kill.
extern char** environ;

namespace kelvoro::historical_store {
namespace {

using sqlite::Connection;

// Parent and child agree on this descriptor number in advance, so the child needs no argument to
// find the pipe.
constexpr int CHILD_SIGNAL_FD = 100;
constexpr std::size_t BATCH_SIZE = 2520;

// Dates are consecutive calendar days, so no two bars of a batch share one and a stored batch can
// be counted by its size. Prices repeat every 50 bars while volume keeps rising: index 57 gives
// close 107, high 108, low 106 and volume 1057.
std::vector<models::OhlcvBar> ten_years_of_bars(const std::string& symbol, std::size_t count) {
    std::vector<models::OhlcvBar> bars;
    auto date = std::chrono::sys_days(std::chrono::year(2016) / 1 / 4);
    for (std::size_t i = 0; i < count; ++i) {
        models::OhlcvBar bar;
        bar.instrument.symbol = symbol;
        bar.date = std::chrono::year_month_day(date + std::chrono::days(static_cast<int>(i)));
        bar.close = core::Decimal(100 + static_cast<int>(i % 50));
        bar.open = bar.close;
        bar.high = bar.close + core::Decimal(1);
        bar.low = bar.close - core::Decimal(1);
        bar.volume = 1000 + static_cast<std::int64_t>(i);
        bar.provider = "yahoo";
        bars.push_back(bar);
    }
    return bars;
}

// Never returning keeps the caller's stack from unwinding, so the open transaction is neither
// committed nor rolled back by the child itself. The pause sits in a loop because it returns after
// any handled signal.
[[noreturn]] void report_and_wait() {
    const char byte = 'k';
    while (::write(CHILD_SIGNAL_FD, &byte, 1) < 0 && errno == EINTR) {
    }
    for (;;) {
        ::pause();
    }
}

// Runs only inside a child started by run_until_killed; skipped in a normal test run.
TEST(CrashSafetyChild, Entry) {
    const char* mode = std::getenv("KELVORO_CRASH_MODE");
    const char* path = std::getenv("KELVORO_CRASH_DB");
    const char* point = std::getenv("KELVORO_CRASH_POINT");
    if (mode == nullptr || path == nullptr || point == nullptr) {
        GTEST_SKIP() << "only runs as the child of a crash-safety test";
    }
    const std::string which = mode;
    const long at = std::strtol(point, nullptr, 10);
    HistoricalStoreOptions options;
    if (which == "migrate") {
        // The point packs two numbers, version times 100 plus statement: 1103 stops in version 11
        // at statement 3. A statement number must therefore stay below 100.
        const int version = static_cast<int>(at / 100);
        const std::size_t statement = static_cast<std::size_t>(at % 100);
        options.after_migration_statement = [=](int v, std::size_t s) {
            if (v == version && s == statement) {
                report_and_wait();
            }
        };
        // Migrations run inside the constructor, so the hook has to be in the options beforehand.
        HistoricalStore store(path, options);
    } else {
        options.after_bar_written = [=](std::size_t index) {
            if (index == static_cast<std::size_t>(at)) {
                report_and_wait();
            }
        };
        HistoricalStore store(path, options);
        store.upsert_bars(ten_years_of_bars("AAPL", BATCH_SIZE), "yahoo");
    }
    // Getting here ends the child normally, which closes its end of the pipe and makes the
    // parent's read return 0.
    FAIL() << "the stop point was never reached";
}

// Starts the child, waits until it stands at its stop point, kills it with SIGKILL.
void run_until_killed(const std::string& mode, const std::filesystem::path& db, long point) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_NE(fds[1], CHILD_SIGNAL_FD);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], CHILD_SIGNAL_FD);
    posix_spawn_file_actions_addclose(&actions, fds[0]);

    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        // The parent's sharding or report file must not apply to the child.
        if (std::string_view(*e).starts_with("GTEST_")) {
            continue;
        }
        env_storage.emplace_back(*e);
    }
    env_storage.push_back("KELVORO_CRASH_MODE=" + mode);
    env_storage.push_back("KELVORO_CRASH_DB=" + db.string());
    env_storage.push_back("KELVORO_CRASH_POINT=" + std::to_string(point));
    // Pointers are taken only once env_storage is complete; a later push_back could move the
    // strings and leave these dangling.
    std::vector<char*> envp;
    for (auto& e : env_storage) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // The link is resolved in the new process before it changes its image, so it still names this
    // test program.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=CrashSafetyChild.Entry";
    char* argv[] = {program.data(), filter.data(), nullptr};

    pid_t pid = 0;
    // The error comes back as the return value, not through errno.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_EQ(spawned, 0);

    char byte = 0;
    ssize_t got = 0;
    // Blocks until the byte arrives or the pipe ends. The end can be seen only because the parent
    // closed its own write end above; otherwise a child that died early would leave this read
    // hanging.
    do {
        got = ::read(fds[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(fds[0]);
    if (got == 1) {
        ::kill(pid, SIGKILL);
    }
    // Reaped whether or not it was killed, and before the assertions, so a failure leaves no
    // zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(got, 1) << "the child ended before its stop point (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

std::string schema_version(Connection& c) {
    return c.query_one("SELECT value FROM meta WHERE key = 'schema_version'")->text("value").value_or("");
}

// The query must yield a row with an integer in its first column, as count(*) does; the result is
// dereferenced unchecked.
std::int64_t count(Connection& c, const std::string& sql) {
    return *c.query_one(sql)->integer(0);
}

// One kill point and what the file must lack after it. A null absent_column or absent_table skips
// that check.
struct MigrationCrash {
    const char* name;
    int fixture_version; // 0: a new file
    int version;         // the version killed mid-way
    std::size_t statement;
    // What must not be there after the kill: a column of kv_instruments, or a table.
    const char* absent_column;
    const char* absent_table;
};

class MigrationCrashTest : public ::testing::TestWithParam<MigrationCrash> {
protected:
    testing::TempFolder _folder;
};

TEST_P(MigrationCrashTest, KilledVersionLeavesNoTraceAndCompletesOnTheNextOpen) {
    const auto& k = GetParam();
    const auto db = _folder / "history.sqlite";
    if (k.fixture_version > 0) {
        Connection c(db);
        testing::build_schema_fixture(c, k.fixture_version);
        // Gives the later migration an existing row to work on; no issuer_entity_type is set here.
        c.execute("INSERT INTO kv_instruments (canonical_symbol, asset_class, first_seen_utc, last_seen_utc, "
                  "created_at_utc, updated_at_utc) VALUES ('SPY', 'etf', 't', 't', 't', 't')");
    }
    run_until_killed("migrate", db, k.version * 100 + static_cast<long>(k.statement));

    {
        // A bare Connection is used because a HistoricalStore would finish the migration and hide
        // the state the kill left.
        Connection c(db);
        EXPECT_EQ(c.query_one("PRAGMA integrity_check")->text(0), "ok");
        // Versions before the killed one stay committed: a kill in version 5 of a new file must
        // leave "4".
        EXPECT_EQ(schema_version(c), std::to_string(k.version - 1));
        if (k.absent_column != nullptr) {
            const auto columns = c.table_columns("kv_instruments");
            EXPECT_EQ(std::find(columns.begin(), columns.end(), k.absent_column), columns.end());
        }
        if (k.absent_table != nullptr) {
            EXPECT_FALSE(c.table_exists(k.absent_table));
        }
        // At early kill points this table may not exist yet, and querying it would then fail.
        if (c.table_exists("kv_schema_meta")) {
            EXPECT_FALSE(
                c.query_one("SELECT 1 FROM kv_schema_meta WHERE key = 'instrument_search_document_version'"));
        }
    }
    { HistoricalStore store(db); }
    Connection c(db);
    // These are the totals of the current schema, so a new version or a new kv_instruments column
    // has to change them.
    EXPECT_EQ(schema_version(c), "16");
    EXPECT_EQ(c.table_columns("kv_instruments").size(), 38u);
    EXPECT_TRUE(c.query_one("SELECT 1 FROM kv_schema_meta WHERE key = 'instrument_search_document_version'"));
    // Version 11 fills this column for rows already there, here turning the 'etf' row into
    // "fund_vehicle".
    if (k.fixture_version > 0 && k.fixture_version < 11) {
        EXPECT_EQ(c.query_one("SELECT issuer_entity_type FROM kv_instruments")->text(0), "fund_vehicle");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, MigrationCrashTest,
    ::testing::Values(
        MigrationCrash{"new_file_in_v2", 0, 2, 10, nullptr, "kv_providers"},
        MigrationCrash{"new_file_between_v5_columns", 0, 5, 5, "logo_source_id", "kv_company_update_runs"},
        MigrationCrash{"v10_file_after_backfill", 10, 11, 3, "issuer_entity_type", nullptr},
        MigrationCrash{"v11_file_before_repair", 11, 12, 0, nullptr, "kv_instrument_identity_merges"},
        MigrationCrash{"new_file_in_v15", 0, 15, 0, nullptr, "kv_instrument_search_fts"},
        MigrationCrash{"new_file_after_v16_post_step", 0, 16, 0, nullptr, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// The parameter is the index of the bar after which the child stops.
class UpsertCrashTest : public ::testing::TestWithParam<long> {
protected:
    testing::TempFolder _folder;
};

TEST_P(UpsertCrashTest, KilledBatchLeavesNoRowAndEarlierBatchesIntact) {
    const auto db = _folder / "history.sqlite";
    {
        // The scope closes the store, so this batch is finished before the child opens the file.
        HistoricalStore store(db);
        store.upsert_bars(ten_years_of_bars("MSFT", 10), "yahoo");
    }
    run_until_killed("upsert", db, GetParam());

    HistoricalStore store(db);
    EXPECT_EQ(store.get_bars({"MSFT"}, "yahoo").size(), 10u);
    EXPECT_TRUE(store.get_bars({"AAPL"}, "yahoo").empty());
    Connection c(db);
    EXPECT_EQ(c.query_one("PRAGMA integrity_check")->text(0), "ok");
    // Checked apart from the bars, since an instrument row left behind would not show in get_bars.
    EXPECT_EQ(count(c, "SELECT count(*) FROM instruments WHERE symbol = 'AAPL'"), 0);
    // The file still takes a whole batch afterwards.
    store.upsert_bars(ten_years_of_bars("AAPL", BATCH_SIZE), "yahoo");
    EXPECT_EQ(store.get_bars({"AAPL"}, "yahoo").size(), BATCH_SIZE);
}

// First bar, one in the middle, and the last, index 2519, where the whole batch is written but not
// yet committed.
INSTANTIATE_TEST_SUITE_P(Points, UpsertCrashTest,
                         ::testing::Values(0L, 1000L, static_cast<long>(BATCH_SIZE - 1)));

} // namespace
} // namespace kelvoro::historical_store
