/*
 * Runs a SQLite wrapper against real database files and checks the results, the error codes and
 * the state left behind. The usual path is to open a connection, prepare or query, bind, step and
 * read, with failures arriving as typed exceptions. The fixture gives a test its own empty
 * directory, so no schema, rows or locks pass from one test to the next. Statements, transactions
 * and savepoints are declared after their connection, so they are destroyed before it.
 */
#include "app/historical_store/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kelvoro::historical_store::sqlite {
namespace {

// The test name is part of the directory name, which keeps the tests of one run apart.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = std::filesystem::temp_directory_path() /
               ("kelvoro_sqlite_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown leaves its directory behind, and an old database there
        // would make CREATE TABLE fail. Removing a path that does not exist is not an error.
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
    }
    // The whole directory goes, not just the database, because WAL mode can put -wal and -shm
    // files beside it. The test body's locals are already destroyed by now.
    void TearDown() override { std::filesystem::remove_all(_dir); }

    // SetUp does not create this file; opening a connection does, unless the test wrote something
    // there first.
    std::filesystem::path db_path() const { return _dir / "test.sqlite"; }

    std::filesystem::path _dir;
};

TEST_F(SqliteTest, OpenSetsPragmasInEffect) {
    Connection c(db_path());
    EXPECT_EQ(c.query_one("PRAGMA busy_timeout")->integer(0), 5000);
    EXPECT_EQ(c.query_one("PRAGMA journal_mode")->text(0), "wal");
    EXPECT_EQ(c.query_one("PRAGMA foreign_keys")->integer(0), 1);
}

TEST_F(SqliteTest, RowsTellNullFromEmptyTextAndRealFromInteger) {
    Connection c(db_path());
    auto row = *c.query_one("SELECT NULL AS n, '' AS e, 1 AS i, 1.0 AS r, x'00ff' AS b, 'x' AS t");
    EXPECT_EQ(row.type("n"), ColumnType::null);
    EXPECT_EQ(row.text("n"), std::nullopt);
    EXPECT_EQ(row.text("e"), std::optional<std::string>(""));
    EXPECT_EQ(row.type("i"), ColumnType::integer);
    EXPECT_EQ(row.type("r"), ColumnType::real);
    EXPECT_EQ(row.integer("i"), 1);
    EXPECT_EQ(row.real("r"), 1.0);
    // number() takes an integer column and widens it, whereas integer() below refuses a REAL even
    // when its value is whole, as 1.0 is.
    EXPECT_EQ(row.number("i"), 1.0);
    EXPECT_EQ(row.blob("b"), (Blob{0x00, 0xff}));
    EXPECT_EQ(row.text("T"), "x") << "names fall back to a case-insensitive match";
    try {
        (void)row.integer("r");
        FAIL() << "a REAL read as an integer must throw";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.primary_code(), result::MISMATCH);
    }
    EXPECT_THROW((void)row.text("i"), SqliteError);
    // An unknown column name is reported as std::out_of_range, a type mismatch as SqliteError.
    EXPECT_THROW((void)row.value("missing"), std::out_of_range);
}

TEST_F(SqliteTest, ColumnValuesKeepStorageClassesWithoutCopies) {
    Connection c(db_path());
    auto select = c.prepare("SELECT NULL, '', 7, 2.5, x'00ff', 'text', 1.0");
    EXPECT_THROW((void)select.column_value(0), SqliteError) << "no current row";
    ASSERT_TRUE(select.step());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(select.column_value(0)));
    // std::get throws when the variant holds another alternative, so these lines check the storage
    // class as well as the value.
    EXPECT_EQ(std::get<std::string_view>(select.column_value(1)), "") << "an empty text is not NULL";
    EXPECT_EQ(std::get<std::int64_t>(select.column_value(2)), 7);
    EXPECT_EQ(std::get<double>(select.column_value(3)), 2.5);
    // The length is given because the first byte is zero; without it the expected view would be
    // empty.
    EXPECT_EQ(std::get<BlobView>(select.column_value(4)).bytes, std::string_view("\x00\xff", 2));
    EXPECT_EQ(std::get<std::string_view>(select.column_value(5)), "text");
    EXPECT_EQ(std::get<double>(select.column_value(6)), 1.0) << "a whole REAL stays a REAL";
    // The row has seven columns, 0 to 6, so 7 and -1 are the nearest indexes outside it.
    EXPECT_THROW((void)select.column_value(7), SqliteError);
    EXPECT_THROW((void)select.column_value(-1), SqliteError);
}

TEST_F(SqliteTest, TypedBindsKeepStorageClasses) {
    Connection c(db_path());
    // A column without a declared type has no affinity that converts values, so typeof() below
    // shows the class that was bound.
    c.execute("CREATE TABLE t (v)");
    auto insert = c.prepare("INSERT INTO t (v) VALUES (?1)");
    const std::optional<std::int64_t> none;
    // One statement serves all six inserts, so run() has to leave it ready for the next bind.
    insert.bind(1, std::int64_t{7}).run();
    insert.bind(1, 2.5).run();
    insert.bind(1, std::string("it's; DROP TABLE t")).run();
    insert.bind(1, none).run();
    insert.bind(1, true).run();
    insert.bind(1, Blob{1, 2}).run();
    auto rows = c.query("SELECT v, typeof(v) AS kind FROM t ORDER BY rowid");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].text("kind"), "integer");
    EXPECT_EQ(rows[1].text("kind"), "real");
    EXPECT_EQ(rows[2].text("v"), "it's; DROP TABLE t");
    EXPECT_EQ(rows[3].text("kind"), "null");
    EXPECT_EQ(rows[4].integer("v"), 1);
    EXPECT_EQ(rows[5].text("kind"), "blob");
    // The value is 2^64-1, above SQLite's largest integer 2^63-1. It must be refused, not wrapped
    // to -1.
    EXPECT_THROW(insert.bind(1, std::numeric_limits<std::uint64_t>::max()), SqliteError);
}

TEST_F(SqliteTest, StatementsRunAgainAndNameTheirParametersAndColumns) {
    Connection c(db_path());
    c.execute_script("CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x'); "
                     "INSERT INTO t VALUES (2, 'y');");
    auto select = c.prepare("SELECT a AS first, b AS second FROM t WHERE a >= :low ORDER BY a");
    EXPECT_EQ(select.column_names(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(select.parameter_count(), 1);
    EXPECT_EQ(select.parameter_index(":low"), 1);
    EXPECT_THROW((void)select.parameter_index(":missing"), std::out_of_range);
    // Parameters count from 1 and columns from 0. With the bound 2 only the row (2, 'y') matches,
    // so the second step reports the end.
    select.bind(select.parameter_index(":low"), 2);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.column_int64(0), 2);
    EXPECT_EQ(select.column_text(1), "y");
    EXPECT_EQ(select.column_type(1), ColumnType::text);
    EXPECT_FALSE(select.step());
    EXPECT_THROW((void)select.column_int64(0), SqliteError) << "no current row";
    // SQLite rejects a bind on a statement that has been stepped and not reset. The bound 0 then
    // matches both rows, and it stays in place through the all() and first() calls that follow.
    select.reset().bind(1, 0);
    EXPECT_EQ(select.all().size(), 2u);
    EXPECT_EQ(select.first()->integer("first"), 1);
    EXPECT_EQ(select.first()->integer("first"), 1) << "first() leaves the statement ready to run again";
    auto row = *c.query_one("SELECT ?1 AS a, ?2 AS b, ?3 AS c", std::string_view("v"), 2.5, nullptr);
    EXPECT_EQ(row.text(std::size_t{0}), "v");
    EXPECT_EQ(row.real(std::size_t{1}), 2.5);
    EXPECT_EQ(row.integer(std::size_t{2}), std::nullopt);
    // A table that does not exist gives an empty list, not an exception.
    EXPECT_EQ(c.table_columns("missing"), std::vector<std::string>{});
}

TEST_F(SqliteTest, ErrorsCarryPrimaryAndExtendedCodes) {
    Connection c(db_path());
    c.execute("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL UNIQUE)");
    c.execute("INSERT INTO t (a, b) VALUES (1, 'x')");
    struct Case {
        const char* sql;
        int primary;
        int extended;
        bool constraint;
    };
    // An extended code carries the primary code in its low byte: 2067 is 8 * 256 + 19. The missing
    // table has no finer code, so both are 1.
    const Case cases[] = {
        {"INSERT INTO t (a, b) VALUES (2, 'x')", 19, 2067, true},  // SQLITE_CONSTRAINT_UNIQUE
        {"INSERT INTO t (a, b) VALUES (1, 'y')", 19, 1555, true},  // SQLITE_CONSTRAINT_PRIMARYKEY
        {"INSERT INTO t (a, b) VALUES (3, NULL)", 19, 1299, true}, // SQLITE_CONSTRAINT_NOTNULL
        {"INSERT INTO missing VALUES (1)", 1, 1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        try {
            c.execute(k.sql);
            FAIL() << "expected an error";
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.primary_code(), k.primary);
            EXPECT_EQ(e.extended_code(), k.extended);
            EXPECT_EQ(e.is_constraint(), k.constraint);
        }
    }
}

TEST_F(SqliteTest, DuplicateColumnMessageIsSqlitesOwn) {
    Connection c(db_path());
    c.execute("CREATE TABLE t (a)");
    // SQLite reports this with its generic error code, so only the message tells it from other SQL
    // errors.
    try {
        c.execute("ALTER TABLE t ADD COLUMN a TEXT");
        FAIL();
    } catch (const SqliteError& e) {
        EXPECT_NE(std::string(e.what()).find("duplicate column name"), std::string::npos) << e.what();
    }
}

TEST_F(SqliteTest, PrepareRefusesASecondStatement) {
    Connection c(db_path());
    // SQLite compiles just the first statement of a text and hands back the rest, so without a
    // check SELECT 2 would be dropped silently. Trailing whitespace is not a second statement.
    EXPECT_THROW(c.prepare("SELECT 1; SELECT 2"), SqliteError);
    EXPECT_NO_THROW(c.prepare("SELECT 1;  \n"));
}

TEST_F(SqliteTest, UseFromAnotherThreadThrows) {
    Connection c(db_path());
    auto statement = c.prepare("SELECT 1");
    bool connection_threw = false;
    bool statement_threw = false;
    bool close_threw = false;
    // Each call has its own try block, since an exception leaving the thread function would end
    // the process. The plain bools are read only after join().
    std::thread other([&] {
        try {
            c.execute("SELECT 1");
        } catch (const SqliteError& e) {
            connection_threw = e.primary_code() == result::MISUSE;
        }
        try {
            statement.step();
        } catch (const SqliteError&) {
            statement_threw = true;
        }
        try {
            c.close();
        } catch (const SqliteError&) {
            close_threw = true;
        }
    });
    other.join();
    EXPECT_TRUE(connection_threw);
    EXPECT_TRUE(statement_threw);
    EXPECT_TRUE(close_threw);
    // The refused calls must change nothing: the owning thread still has an open connection and a
    // usable statement.
    EXPECT_TRUE(c.is_open());
    EXPECT_TRUE(statement.step());
}

TEST_F(SqliteTest, ClosedConnectionThrowsAndSecondCloseIsHarmless) {
    Connection c(db_path());
    auto statement = c.prepare("SELECT 1");
    c.close();
    EXPECT_NO_THROW(c.close());
    EXPECT_FALSE(c.is_open());
    EXPECT_THROW(c.execute("SELECT 1"), SqliteError);
    EXPECT_THROW(statement.step(), SqliteError);
}

// A kept statement comes back as a fresh one would: reset (holding no table), without its
// bindings, with the columns of the table as it is now; two users of one text never share one.
TEST_F(SqliteTest, KeptStatementsComeBackResetUnboundAndWithTheTablesColumns) {
    Connection c(db_path());
    c.execute_script("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2), (3);");
    const std::string sql = "SELECT * FROM t WHERE a >= ?1 ORDER BY a";
    {
        // Goes out of scope after one of three rows, still bound to 1, so the uses below would
        // show a leftover cursor or binding.
        auto left_mid_way = c.prepare_cached(sql);
        left_mid_way.bind(1, 1);
        ASSERT_TRUE(left_mid_way.step());
    }
    {
        auto first = c.prepare_cached(sql);
        // Both are alive at once with the same text. Bound to 2 and 3, the first yields 2 then 3
        // and the second only 3, even with their steps interleaved.
        auto second = c.prepare_cached(sql);
        first.bind(1, 2);
        second.bind(1, 3);
        ASSERT_TRUE(first.step());
        ASSERT_TRUE(second.step());
        EXPECT_EQ(first.column_int64(0), 2);
        EXPECT_EQ(second.column_int64(0), 3);
        ASSERT_TRUE(first.step());
        EXPECT_EQ(first.column_int64(0), 3);
        EXPECT_FALSE(second.step());
    }
    // Unbound, the parameter is NULL and nothing compares equal or greater.
    EXPECT_FALSE(c.query_one_cached(sql).has_value());
    c.execute("ALTER TABLE t ADD COLUMN b DEFAULT 'x'");
    // SELECT * was compiled when the table had one column; the row must now show b too, with its
    // default for old rows.
    const auto row = c.query_one_cached(sql, 3);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(row->text("b"), "x");
    // Kept statements hold no table: it can be dropped.
    EXPECT_NO_THROW(c.execute("DROP TABLE t"));
    EXPECT_THROW(c.query_one_cached(sql, 1), SqliteError);
    // At close one statement is still held by the test and the other has already been given back;
    // close() has to cope with both.
    auto kept_over_close = c.prepare_cached("SELECT 1");
    { auto kept = c.prepare_cached("SELECT 2"); }
    c.close();
    EXPECT_FALSE(c.is_open());
    EXPECT_THROW(kept_over_close.step(), SqliteError);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    Connection c(db_path());
    c.execute("CREATE TABLE t (a)");
    {
        Transaction tx(c, TransactionKind::immediate);
        c.execute("INSERT INTO t VALUES (1)");
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(c.query_one("SELECT count(*) FROM t")->integer(0), 0);
    try {
        Transaction tx(c);
        c.execute("INSERT INTO t VALUES (1)");
        // Unwinding destroys the transaction before the handler runs, so the count below already
        // sees the rollback.
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(c.query_one("SELECT count(*) FROM t")->integer(0), 0);
    {
        Transaction tx(c);
        c.execute("INSERT INTO t VALUES (2)");
        // After a commit the destructor must leave the work alone, hence the inactive state
        // checked next.
        tx.commit();
        EXPECT_FALSE(tx.is_active());
    }
    EXPECT_EQ(c.query_one("SELECT count(*) FROM t")->integer(0), 1);
}

TEST_F(SqliteTest, ImmediateTransactionTakesTheWriteLockUpFront) {
    Connection a(db_path());
    OpenOptions quick;
    // With no timeout the second writer fails at once instead of waiting for a lock that this same
    // thread holds.
    quick.busy_timeout_ms = 0;
    Connection b(db_path(), quick);
    // Must come before the lock is taken, and commits at once so that the other connection can see
    // the table.
    a.execute("CREATE TABLE t (a)");
    Transaction held(a, TransactionKind::immediate);
    try {
        Transaction second(b, TransactionKind::immediate);
        FAIL() << "the second writer must not get the lock";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_busy());
    }
    // Readers are not blocked by the writer in WAL mode.
    Transaction reader(b);
    EXPECT_EQ(b.query_one("SELECT count(*) FROM t")->integer(0), 0);
}

TEST_F(SqliteTest, SavepointRollsBackOnlyItsOwnWork) {
    Connection c(db_path());
    c.execute("CREATE TABLE t (a)");
    Transaction tx(c);
    c.execute("INSERT INTO t VALUES (1)");
    {
        // Leaving the scope without release() undoes the 2 but keeps the 1 inserted before it.
        Savepoint sp(c);
        c.execute("INSERT INTO t VALUES (2)");
    }
    {
        Savepoint sp(c, "second");
        c.execute("INSERT INTO t VALUES (3)");
        // Releasing keeps the 3 only as part of the outer transaction; it becomes permanent with
        // the commit.
        sp.release();
    }
    tx.commit();
    auto rows = c.query("SELECT a FROM t ORDER BY a");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integer("a"), 1);
    EXPECT_EQ(rows[1].integer("a"), 3);
}

TEST_F(SqliteTest, QuoteIdentifierDoublesQuotes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"with \"quote\"", "\"with \"\"quote\"\"\""},
        {"", "\"\""},
        {"semi;colon", "\"semi;colon\""},
    };
    for (const auto& [name, quoted] : cases) {
        EXPECT_EQ(quote_identifier(name), quoted);
    }
    // The explicit length keeps the zero byte inside the view; the bare literal would end after
    // the a.
    EXPECT_THROW(quote_identifier(std::string_view("a\0b", 3)), std::invalid_argument);

    Connection c(db_path());
    const std::string odd = "odd \"table\"; name";
    c.execute("CREATE TABLE " + quote_identifier(odd) + " (" + quote_identifier("col\"x") + ")");
    // The lookups take the raw name, not the quoted one.
    EXPECT_TRUE(c.table_exists(odd));
    EXPECT_EQ(c.table_columns(odd), std::vector<std::string>{"col\"x"});
}

TEST_F(SqliteTest, NonDatabaseFileFailsTypedAndIsLeftAlone) {
    const std::string junk(4096, 'x');
    {
        std::ofstream out(db_path(), std::ios::binary);
        out << junk;
    }
    try {
        // SQLite reads a file's header on first access, not on opening it, so the constructor
        // itself has to touch the file for the error to appear here.
        Connection c(db_path());
        FAIL() << "opening junk must fail";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_corrupt()) << e.what();
        EXPECT_EQ(e.primary_code(), result::NOTADB);
    }
    std::ifstream in(db_path(), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The failed open must not have written a single byte.
    EXPECT_EQ(after, junk);
}

} // namespace
} // namespace kelvoro::historical_store::sqlite
