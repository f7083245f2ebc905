/*
 * Runs HistoricalStore on real SQLite files in a temporary folder. The first half covers opening:
 * new files, files of older versions, unusable version texts, damaged files, and upgrades that
 * fail and are tried again. The second half covers cached price bars: what upsert_bars writes, how
 * the two reading calls choose and return rows, and how a closed store or a foreign thread is
 * refused. Files are prepared and inspected through separate connections, so stored rows can be
 * checked apart from the store's own reads. Where a test prepares a file first, that connection
 * sits in its own block and closes before the store opens the file.
 */
#include "app/historical_store/historical_store.h"

#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "app/models/errors.h"
#include "support/store_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using core::Decimal;
using models::DataQualityError;
using models::InstrumentIdentifier;
using models::OhlcvBar;
using sqlite::Connection;
using sqlite::SqliteError;

// Throws on a bad date, because the ASSERT macros can't be used in a function that returns a
// value.
core::Date day(std::string_view iso) {
    auto d = core::parse_iso_date(iso);
    if (!d) {
        throw std::invalid_argument("bad test date");
    }
    return *d;
}

// Builds a bar that passes validation, so a test changes only the field it is about. The default
// provider differs from the ids passed to upsert_bars, which shows which of the two is stored.
OhlcvBar make_bar(const std::string& symbol, std::string_view date, std::string_view close = "100",
                  std::string provider = "bar-provider") {
    OhlcvBar bar;
    bar.instrument.symbol = symbol;
    bar.date = day(date);
    bar.close = Decimal::from_text(close);
    bar.open = bar.close;
    // High and low lie one above and one below the close: a close of 100 gives 101 and 99, with
    // the open at 100.
    bar.high = bar.close + Decimal(1);
    bar.low = bar.close - Decimal(1);
    bar.volume = 1000;
    bar.provider = std::move(provider);
    return bar;
}

// Reads in binary mode so that files can be compared byte for byte. A missing file reads as an
// empty string, so existence has to be checked separately.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> dates_of(const std::vector<OhlcvBar>& bars) {
    std::vector<std::string> out;
    for (const auto& b : bars) {
        out.push_back(core::to_iso(b.date));
    }
    return out;
}

// Keeps a missing key and a stored NULL apart, so a failed comparison says which it was.
std::string meta_value(Connection& c, const std::string& key) {
    auto row = c.query_one("SELECT value FROM meta WHERE key = ?1", key);
    return row ? row->text("value").value_or("<null>") : "<missing>";
}

// The schema as SQLite records it, for comparing files reached by different paths.
std::vector<std::string> schema_of(const std::filesystem::path& path) {
    Connection c(path);
    std::vector<std::string> out;
    // Sorting by name makes the result independent of the order in which the objects were created.
    for (const auto& row : c.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name")) {
        // SQLite records no statement for the indexes it makes itself, so their NULL is read as
        // empty text.
        out.push_back(*row.text("type") + " " + *row.text("name") + " " + *row.text("tbl_name") + " " +
                      row.text("sql").value_or(""));
    }
    return out;
}

bool looks_like_sqlite_timestamp(const std::string& s) {
    // "2026-12-14 18:05:09": digits everywhere except the fixed separators.
    if (s.size() != 19) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Here '0' stands for any digit, while the other characters must match exactly. Index 4
        // accepts only '-', index 10 only a space, and index 5 anything from '0' to '9'. Only the
        // form is checked, so month 99 would pass.
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != expected) {
            return false;
        }
    }
    return true;
}

// Gives each test its own folder. db_path() only names the file; nothing exists there until a test
// opens it.
class HistoricalStoreTest : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return _folder / "history.sqlite"; }

    testing::TempFolder _folder;
};

TEST_F(HistoricalStoreTest, NewFileIsCurrentWithItsStampsAndCounts) {
    // Neither "a" nor "b" exists yet, so opening has to create the folders as well.
    const auto nested = _folder / "a" / "b" / "history.sqlite";
    {
        HistoricalStore store(nested);
        EXPECT_EQ(store.path(), nested);
    }
    Connection c(nested);
    EXPECT_EQ(meta_value(c, "schema_version"), "16");
    for (const char* key :
         {"r9_discovery_repair_merged", "r9_discovery_repair_conflicts", "r9_test_issues_deactivated"}) {
        EXPECT_EQ(meta_value(c, key), "0") << key;
    }
    auto stamp = c.query_one("SELECT value, updated_at_utc FROM kv_schema_meta "
                             "WHERE key = 'instrument_search_document_version'");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->text("value"), "2");
    // The stamp has SQLite's own form with a space in the middle. An ISO time with 'T' and an
    // offset would fail this check.
    EXPECT_TRUE(looks_like_sqlite_timestamp(*stamp->text("updated_at_utc")))
        << *stamp->text("updated_at_utc");
    // WAL mode is recorded in the database file, so it can be read back after the store has
    // closed.
    EXPECT_EQ(c.query_one("PRAGMA journal_mode")->text(0), "wal");
}

// The file is changed in two ways that a repeated migration would undo: a table is dropped and a
// stray search row is added. Both changes must still be there after the second opening.
TEST_F(HistoricalStoreTest, CurrentFileOpensWithoutRunningAnyMigration) {
    { HistoricalStore store(db_path()); }
    {
        Connection c(db_path());
        c.execute("DROP TABLE kv_company_logo_state");
        c.execute("INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
                  "VALUES (999, 'leftover', 'alias_normalized')");
    }
    { HistoricalStore store(db_path()); }
    Connection c(db_path());
    EXPECT_FALSE(c.table_exists("kv_company_logo_state"));
    EXPECT_EQ(
        *c.query_one("SELECT count(*) FROM kv_instrument_search_fts WHERE instrument_id = 999")->integer(0),
        1);
}

// The file is a complete version 16 schema with only its number raised to 17, so the number alone
// causes the refusal.
TEST_F(HistoricalStoreTest, NewerFileIsRefusedAndKeepsItsVersion) {
    {
        Connection c(db_path());
        testing::build_schema_fixture(c, 16);
        c.execute("UPDATE meta SET value = '17' WHERE key = 'schema_version'");
        // Dropping this table shows how far the opening gets: it is back afterwards although the
        // file was refused.
        c.execute("DROP TABLE ohlcv_bars");
    }
    try {
        HistoricalStore store(db_path());
        FAIL() << "a newer file must not open";
    } catch (const DataQualityError& e) {
        EXPECT_STREQ(e.what(), "Unknown newer DB schema version.");
    }
    Connection c(db_path());
    EXPECT_EQ(meta_value(c, "schema_version"), "17");
    EXPECT_TRUE(c.table_exists("ohlcv_bars")) << "the base script runs before the version check";
    // Called directly, the runner reports the same text as std::invalid_argument, while the store
    // reports it as DataQualityError.
    try {
        apply_migrations(c, 17);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown newer DB schema version.");
    }
}

TEST_F(HistoricalStoreTest, StoredVersionMustBeAWholeNumber) {
    // The whole text has to be a number. Spaces around it and one leading sign are accepted, but
    // "16x" is refused and not read as 16.
    const std::pair<std::string, bool> cases[] = {
        {"abc", false}, {"", false},  {"1.5", false}, {"16x", false},
        {"--3", false}, {"16", true}, {" 16 ", true}, {"+16", true},
    };
    for (const auto& [text, opens] : cases) {
        SCOPED_TRACE("'" + text + "'");
        // Removes only the main file. SQLite deletes its side files when the last connection
        // closes normally, so the connections of the previous round must be gone by now.
        std::filesystem::remove(db_path());
        {
            Connection c(db_path());
            testing::build_schema_fixture(c, 16);
            c.execute("UPDATE meta SET value = ?1 WHERE key = 'schema_version'", text);
        }
        if (opens) {
            EXPECT_NO_THROW(HistoricalStore store(db_path()));
        } else {
            // DataQualityError is caught first so that it is reported as the wrong type even if it
            // could also be caught as std::invalid_argument. Another type escapes both handlers
            // and fails the test.
            try {
                HistoricalStore store(db_path());
                ADD_FAILURE() << "opened";
            } catch (const DataQualityError&) {
                ADD_FAILURE() << "a bad version text is not a data-quality error";
            } catch (const std::invalid_argument&) {
            }
        }
    }
}

// The parameter is the schema version that the old file starts from.
class UpgradeFromVersion : public HistoricalStoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(UpgradeFromVersion, ReachesTheSameSchemaAsANewFile) {
    const auto fresh = _folder / "fresh.sqlite";
    { HistoricalStore store(fresh); }
    testing::write_schema_fixture(db_path(), GetParam());
    { HistoricalStore store(db_path()); }
    // The statement texts are compared too, so an upgraded table with the right columns but
    // different SQL fails.
    EXPECT_EQ(schema_of(db_path()), schema_of(fresh));
    Connection c(db_path());
    EXPECT_EQ(meta_value(c, "schema_version"), "16");
}

// The end of the range is left out, so this covers versions 1 to 15. It has to grow when a new
// version is added.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, UpgradeFromVersion, ::testing::Range(1, 16));

// SQLite refuses to add a column that already exists. A file that has the version 5 columns but
// still says version 4 gets through only if the upgrade skips those columns.
TEST_F(HistoricalStoreTest, VersionFourWithLogoColumnsAlreadyPresentReachesSixteen) {
    {
        Connection c(db_path());
        testing::build_schema_fixture(c, 4);
        for (const auto& statement : split_statements(MIGRATION_5_SQL)) {
            // Only the column statements are run. Whatever else version 5 does is left for the
            // store.
            if (statement.find("ADD COLUMN") != std::string::npos) {
                c.execute(statement);
            }
        }
    }
    { HistoricalStore store(db_path()); }
    Connection c(db_path());
    EXPECT_EQ(meta_value(c, "schema_version"), "16");
    EXPECT_TRUE(c.table_exists("kv_company_update_runs"));
    EXPECT_TRUE(c.query_one("SELECT 1 FROM sqlite_master WHERE name = 'idx_kv_instruments_logo_refresh'"));
    // The total shows that the upgrade went on to the later columns and didn't stop at those
    // already present.
    EXPECT_EQ(c.table_columns("kv_instruments").size(), 38u);
}

// The column is added to a version 10 file in advance, so version 11 finds issuer_entity_type
// present and security_role absent. It has to fill both, but may replace an issuer type only where
// it is still 'unknown'.
TEST_F(HistoricalStoreTest, VersionElevenFillsIssuerAndRoleButKeepsPresetValues) {
    {
        Connection c(db_path());
        testing::build_schema_fixture(c, 10);
        c.execute("ALTER TABLE kv_instruments ADD COLUMN issuer_entity_type TEXT NOT NULL DEFAULT 'unknown'");
        const char* insert =
            "INSERT INTO kv_instruments (canonical_symbol, asset_class, first_seen_utc, "
            "last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, ?2, 't', 't', 't', 't')";
        // Each class also serves as the symbol, so the expected rows below can be looked up by it.
        // The mixed case in "Stock" and "MUTUAL_FUND" checks that the class is matched without
        // regard to case.
        for (const char* cls : {"etf", "Stock", "adr", "crypto", "closed_end_fund", "MUTUAL_FUND", "fx",
                                "preferred", "warrant", "common_stock", "otc"}) {
            c.execute(insert, cls, cls);
        }
        // By its class this row would become 'fund_vehicle'. The value set next must survive,
        // while the role is still filled in from the class.
        c.execute(insert, "PRESET", "etf");
        c.execute("UPDATE kv_instruments SET issuer_entity_type = 'operating_company' "
                  "WHERE canonical_symbol = 'PRESET'");
    }
    { HistoricalStore store(db_path()); }
    Connection c(db_path());
    // Symbol, issuer type and security role. Crypto has no issuer rule and stays 'unknown', and a
    // warrant gets a role although its issuer stays 'unknown'.
    const std::tuple<const char*, const char*, const char*> expected[] = {
        {"etf", "fund_vehicle", "other"},
        {"Stock", "operating_company", "primary_common"},
        {"adr", "operating_company", "alternate_security"},
        {"crypto", "unknown", "other"},
        {"closed_end_fund", "closed_end_fund", "primary_common"},
        {"MUTUAL_FUND", "fund_vehicle", "other"},
        {"fx", "non_company_market_instrument", "other"},
        {"preferred", "operating_company", "alternate_security"},
        {"warrant", "unknown", "alternate_security"},
        {"common_stock", "operating_company", "primary_common"},
        {"otc", "operating_company", "other"},
        {"PRESET", "operating_company", "other"},
    };
    for (const auto& [symbol, issuer, role] : expected) {
        SCOPED_TRACE(symbol);
        auto row = c.query_one("SELECT issuer_entity_type, security_role FROM kv_instruments "
                               "WHERE canonical_symbol = ?1",
                               symbol);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text("issuer_entity_type"), issuer);
        EXPECT_EQ(row->text("security_role"), role);
    }
}

TEST_F(HistoricalStoreTest, FailedVersionLeavesNothingAndIsRetriedNextOpen) {
    {
        Connection c(db_path());
        testing::build_schema_fixture(c, 10);
        // The trigger fires once for each updated row, so without at least one instrument version
        // 11 would succeed.
        c.execute("INSERT INTO kv_instruments (canonical_symbol, asset_class, first_seen_utc, last_seen_utc, "
                  "created_at_utc, updated_at_utc) VALUES ('A', 'etf', 't', 't', 't', 't')");
        // Makes version 11's back-fill fail after its columns were added.
        c.execute("CREATE TRIGGER refuse_updates BEFORE UPDATE ON kv_instruments "
                  "BEGIN SELECT RAISE(ABORT, 'updates refused'); END");
    }
    try {
        HistoricalStore store(db_path());
        FAIL() << "version 11 must fail";
    } catch (const SqliteError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("updates refused"));
        // SQLite reports RAISE(ABORT) in a trigger as a constraint error, and the message of the
        // trigger comes through as its text.
        EXPECT_TRUE(e.is_constraint());
    }
    {
        Connection c(db_path());
        // The version number and the schema must agree after a failure. The columns were added
        // before the back-fill failed, so they have to be rolled back along with it.
        EXPECT_EQ(meta_value(c, "schema_version"), "10");
        const auto columns = c.table_columns("kv_instruments");
        EXPECT_THAT(columns, ::testing::Not(::testing::Contains("issuer_entity_type")));
        EXPECT_FALSE(
            c.query_one("SELECT 1 FROM sqlite_master WHERE name = 'idx_kv_instruments_issuer_entity'"));
        // With the cause removed, the next opening repeats version 11 from the start. Columns left
        // behind by the first attempt would show up here as trouble.
        c.execute("DROP TRIGGER refuse_updates");
    }
    { HistoricalStore store(db_path()); }
    Connection c(db_path());
    EXPECT_EQ(meta_value(c, "schema_version"), "16");
    EXPECT_EQ(c.query_one("SELECT issuer_entity_type FROM kv_instruments")->text(0), "fund_vehicle");
}

// A version 11 file as an older build left it: a master row held by the company master and a
// discovery-made duplicate of it, plus a test issue that only discovery knows.
void write_version_11_with_duplicates(const std::filesystem::path& path) {
    Connection c(path);
    testing::build_schema_fixture(c, 11);
    // Only the discovery source gets a row of its own. The merge copies a reference row that names
    // this source.
    c.execute("INSERT INTO kv_discovery_sources (source_id, display_name, source_kind, created_at_utc, "
              "updated_at_utc) VALUES ('nasdaq_trader_us_listings', 'Nasdaq Trader', 'official', 't', 't')");
    const char* instrument =
        "INSERT INTO kv_instruments (instrument_id, canonical_symbol, security_name, asset_class, "
        "primary_venue, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
        "VALUES (?1, ?2, ?3, 'equity', ?4, 't', 't', 't', 't')";
    // The parameters are instrument id, symbol, venue and source, in that order.
    const char* alias =
        "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, source_id, "
        "created_at_utc) VALUES (?1, ?2, ?3, 'symbol', ?4, 't')";
    // Names and venues differ only in spelling: both names reduce to "ABC HOLDINGS INC", and XNAS
    // and NASDAQ are the same venue.
    c.execute(instrument, 10, "ABC", "Abc Holdings, Inc.", "XNAS");
    c.execute(alias, 10, "ABC", "XNAS", "company_master");
    c.execute(instrument, 11, "ABC", "ABC HOLDINGS INC", "NASDAQ");
    c.execute(alias, 11, "ABC", "NASDAQ", "nasdaq_trader_us_listings");
    // This instrument shares its symbol with no other, so no merge can touch it. Only its entry in
    // the test-issue file can switch it off.
    c.execute(instrument, 20, "ZTST", "Test Issue", "XNAS");
    c.execute(alias, 20, "ZTST", "XNAS", "nasdaq_trader_us_listings");
}

// Replaces any earlier content, which the test of a mended file relies on. The folder must exist
// before the stream can create the file.
void write_test_issues(const std::filesystem::path& resource_root, const std::string& content) {
    std::filesystem::create_directories(resource_root / "resources");
    std::ofstream(test_issues_file(resource_root), std::ios::binary | std::ios::trunc) << content;
}

// Follows one file through the whole upgrade: the duplicate 11 is merged into 10, and ZTST is
// switched off by a file that spells it in lower case.
TEST_F(HistoricalStoreTest, VersionElevenFileIsRepairedOnTheWayToSixteen) {
    write_version_11_with_duplicates(db_path());
    const auto root = _folder / "app";
    write_test_issues(root, R"({"rows": [{"symbol": "ztst"}]})");
    HistoricalStoreOptions options;
    options.resource_root = root;
    { HistoricalStore store(db_path(), options); }

    Connection c(db_path());
    EXPECT_EQ(meta_value(c, "schema_version"), "16");
    EXPECT_EQ(meta_value(c, "r9_discovery_repair_merged"), "1");
    EXPECT_EQ(meta_value(c, "r9_test_issues_deactivated"), "1");
    auto merge = c.query_one("SELECT * FROM kv_instrument_identity_merges");
    ASSERT_TRUE(merge);
    EXPECT_EQ(merge->integer("old_instrument_id"), 11);
    EXPECT_EQ(merge->integer("survivor_instrument_id"), 10);
    EXPECT_EQ(merge->text("reason"), "r8_parallel_official_directory_identity");
    // Three instruments went in and three remain; the repair only clears the active flags of 11
    // and 20.
    EXPECT_EQ(*c.query_one("SELECT count(*) FROM kv_instruments")->integer(0), 3) << "no row is deleted";
    EXPECT_EQ(c.query_one("SELECT is_active FROM kv_instruments WHERE instrument_id = 11")->integer(0), 0);
    EXPECT_EQ(c.query_one("SELECT is_active FROM kv_instruments WHERE instrument_id = 20")->integer(0), 0);
    // Versions 15 and 16 indexed the instruments the repair left.
    EXPECT_GT(
        *c.query_one("SELECT count(*) FROM kv_instrument_search_fts WHERE instrument_id = 10")->integer(0),
        0);
}

// A broken test-issue file must stop the upgrade at version 11 instead of being skipped. Version
// 12 wouldn't run a second time, so skipping it would leave the test issues active for good.
TEST_F(HistoricalStoreTest, UnusableTestIssueFileKeepsVersionElevenUntilMended) {
    struct Case {
        const char* name;
        std::string content;
        bool data_quality; // reported as DataQualityError (undecodable text), else passed on
    };
    const Case cases[] = {
        {"not json", "{rows: [", true},
        {"not utf-8", std::string("{\"rows\": [{\"symbol\": \"\xff\"}]}"), true},
        {"row without symbol", R"({"rows": [{"name": "x"}]})", false},
        {"top level array", R"([{"symbol": "ZTST"}])", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The previous round ended with a repaired version 16 file, so each case needs a fresh
        // version 11 file.
        std::filesystem::remove(db_path());
        write_version_11_with_duplicates(db_path());
        const auto root = _folder / "app";
        write_test_issues(root, k.content);
        HistoricalStoreOptions options;
        options.resource_root = root;
        // The general handler stands last because it would otherwise take both kinds of error.
        // What separates the kinds is whether the text could be decoded at all.
        try {
            HistoricalStore store(db_path(), options);
            ADD_FAILURE() << "opened with an unusable test-issue file";
        } catch (const DataQualityError&) {
            EXPECT_TRUE(k.data_quality);
        } catch (const std::exception& e) {
            EXPECT_FALSE(k.data_quality) << e.what();
        }
        {
            // The missing table and the still active duplicate show that version 12 was undone as
            // a whole, not only its version number.
            Connection c(db_path());
            EXPECT_EQ(meta_value(c, "schema_version"), "11");
            EXPECT_FALSE(c.table_exists("kv_instrument_identity_merges"));
            EXPECT_EQ(
                c.query_one("SELECT is_active FROM kv_instruments WHERE instrument_id = 11")->integer(0), 1);
        }
        // An empty list is a usable file, so the upgrade completes. The duplicate is merged as
        // usual, since merging doesn't depend on the list.
        write_test_issues(root, R"({"rows": []})");
        { HistoricalStore store(db_path(), options); }
        Connection c(db_path());
        EXPECT_EQ(meta_value(c, "schema_version"), "16");
        EXPECT_EQ(meta_value(c, "r9_discovery_repair_merged"), "1");
    }
}

TEST_F(HistoricalStoreTest, ShippedTestIssueFileOpensAnOldFile) {
    write_version_11_with_duplicates(db_path());
    HistoricalStoreOptions options;
    options.resource_root = KELVORO_SOURCE_DIR;
    // Opening also works without the file, as if there were no test issues, so a wrong path would
    // otherwise show up only as an active ZTST at the end.
    ASSERT_TRUE(std::filesystem::exists(test_issues_file(options.resource_root)));
    { HistoricalStore store(db_path(), options); }
    Connection c(db_path());
    EXPECT_EQ(meta_value(c, "schema_version"), "16");
    EXPECT_EQ(c.query_one("SELECT is_active FROM kv_instruments WHERE instrument_id = 20")->integer(0), 0)
        << "ZTST is one of the shipped test issues";
}

// Covers a file that was never a database and one that was damaged later. Both must give a
// corruption error, and the store must not repair, replace or empty the file.
TEST_F(HistoricalStoreTest, CorruptOrForeignFileFailsTypedAndIsLeftAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"text file",
         [](const std::filesystem::path& p) {
             // The file is long enough to hold a database header but doesn't start with one.
             std::ofstream(p, std::ios::binary) << std::string(10000, 'k') << "not a database";
         }},
        {"damaged pages",
         [](const std::filesystem::path& p) {
             { HistoricalStore store(p); }
             // The store has closed by now, so its content is in the main file and not in a
             // write-ahead log beside it.
             std::string bytes = read_file(p);
             ASSERT_GT(bytes.size(), 8192u);
             // The first 4096 bytes stay intact, including the header. The file is still
             // recognised as a database, and the damage appears only when later content is read.
             for (std::size_t i = 4096; i < bytes.size(); ++i) {
                 bytes[i] = static_cast<char>(0xA5);
             }
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto path = _folder / (std::string(k.name) + ".sqlite");
        k.make(path);
        // Taken before the store touches the file, for the byte comparison at the end.
        const std::string before = read_file(path);
        try {
            HistoricalStore store(path);
            ADD_FAILURE() << "opened a damaged file";
        } catch (const SqliteError& e) {
            EXPECT_TRUE(e.is_corrupt()) << e.what();
        }
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(read_file(path), before);
    }
}

// ---- bars ----

class BarCacheTest : public HistoricalStoreTest {
protected:
    // The store can't be built with the fixture, because its path comes from the temporary folder;
    // it is created here instead.
    void SetUp() override { _store.emplace(db_path()); }

    HistoricalStore& store() { return *_store; }
    // Counts through a second connection, which sees only what the store has committed.
    std::int64_t count(const std::string& table) {
        Connection c(db_path());
        return *c.query_one("SELECT count(*) FROM " + sqlite::quote_identifier(table))->integer(0);
    }

    // As a member of the derived class it is destroyed before the folder in the base class, so the
    // file is closed by then.
    std::optional<HistoricalStore> _store;
};

// An empty list is accepted quietly, unlike a list in which no bar is valid.
TEST_F(BarCacheTest, EmptyInputWritesNothing) {
    store().upsert_bars({}, "yahoo");
    EXPECT_EQ(count("instruments"), 0);
}

// One bar has a negative volume and the other has high and low swapped, 99 and 101. The call fails
// before even the instrument row is written.
TEST_F(BarCacheTest, InputWithoutValidBarsFailsAndWritesNothing) {
    auto bad = make_bar("AAPL", "2026-12-14");
    bad.volume = -1;
    auto inverted = make_bar("AAPL", "2026-12-15");
    std::swap(inverted.high, inverted.low);
    try {
        store().upsert_bars({bad, inverted}, "yahoo");
        FAIL();
    } catch (const DataQualityError& e) {
        EXPECT_STREQ(e.what(), "No valid bars to upsert.");
    }
    EXPECT_EQ(count("instruments"), 0);
    EXPECT_EQ(count("ohlcv_bars"), 0);
}

// Of the four bars two are stored. The second bar for 14 December is a repeat, and the one for 16
// December has an open of zero. They are dropped without an error because valid bars remain.
TEST_F(BarCacheTest, WritesCleanBarsUnderTheGivenProvider) {
    auto late = make_bar("AAPL", "2026-12-15", "101");
    auto early = make_bar("AAPL", "2026-12-14", "100");
    auto repeat = make_bar("AAPL", "2026-12-14", "555");
    auto invalid = make_bar("AAPL", "2026-12-16");
    invalid.open = Decimal(0);
    early.instrument.exchange = "XNAS";
    early.source = "chart";
    early.provider_timestamp = core::parse_iso_utc("2026-12-14T21:00:00+00:00");
    early.source_timezone = "America/New_York";
    store().upsert_bars({late, early, repeat, invalid}, "yahoo");

    Connection c(db_path());
    auto key = c.query("SELECT * FROM instruments");
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].text("symbol"), "AAPL");
    EXPECT_EQ(key[0].text("provider"), "yahoo");
    // The instrument row has no exchange although the bar of 14 December carries XNAS. The first
    // bar in the list has none.
    EXPECT_TRUE(key[0].is_null("exchange"));
    EXPECT_EQ(key[0].text("currency"), "USD");

    auto rows = c.query("SELECT * FROM ohlcv_bars ORDER BY bar_date");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("provider"), "yahoo") << "the provider argument wins over the bar's own";
    EXPECT_EQ(rows[0].text("bar_date"), "2026-12-14");
    // The order of the input decides, so the close of 100 is kept and the later 555 is ignored.
    EXPECT_EQ(rows[0].real("close"), 100.0) << "the first bar of a day wins";
    EXPECT_EQ(rows[0].type("volume"), sqlite::ColumnType::integer);
    EXPECT_EQ(rows[0].integer("adjusted"), 0);
    EXPECT_EQ(rows[0].text("exchange"), "XNAS");
    EXPECT_EQ(rows[0].text("source"), "chart");
    EXPECT_EQ(rows[0].text("provider_timestamp"), "2026-12-14T21:00:00+00:00");
    EXPECT_EQ(rows[0].text("source_timezone"), "America/New_York");
    // What a bar doesn't provide is stored as NULL, except the time zone, which is stored as UTC.
    EXPECT_TRUE(rows[1].is_null("provider_timestamp"));
    EXPECT_TRUE(rows[1].is_null("source"));
    EXPECT_EQ(rows[1].text("source_timezone"), "UTC");
}

// The existing row has a currency and an exchange that the new bar doesn't supply. Writing the row
// anew would lose EUR and XNAS.
TEST_F(BarCacheTest, ExistingKeyRowIsLeftAsItIs) {
    {
        Connection c(db_path());
        c.execute("INSERT INTO instruments VALUES ('AAPL', 'XNAS', 'yahoo', 'EUR')");
    }
    store().upsert_bars({make_bar("AAPL", "2026-12-14")}, "yahoo");
    Connection c(db_path());
    auto row = c.query_one("SELECT exchange, currency FROM instruments");
    EXPECT_EQ(row->text("exchange"), "XNAS");
    EXPECT_EQ(row->text("currency"), "EUR");
}

// The adjusted flag isn't part of the key, so a raw and an adjusted bar for the same day can't
// exist side by side. The old source "first" becomes NULL, which shows that the row is replaced
// and not merged field by field.
TEST_F(BarCacheTest, SameKeyReplacesTheWholeRowEvenWhenOnlyAdjustedDiffers) {
    auto raw = make_bar("AAPL", "2026-12-14", "100");
    raw.source = "first";
    store().upsert_bars({raw}, "yahoo");
    auto adjusted = make_bar("AAPL", "2026-12-14", "100");
    adjusted.adjusted = true;
    store().upsert_bars({adjusted}, "yahoo");
    Connection c(db_path());
    auto rows = c.query("SELECT adjusted, source FROM ohlcv_bars");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integer("adjusted"), 1);
    EXPECT_TRUE(rows[0].is_null("source"));
}

// One call is meant for one symbol. The bars are valid in themselves, so the error comes from the
// database, and the AAPL rows of the same call must be undone too.
TEST_F(BarCacheTest, MixedSymbolsFailOnTheKeyAndKeepNoRow) {
    try {
        store().upsert_bars({make_bar("AAPL", "2026-12-14"), make_bar("MSFT", "2026-12-15")}, "yahoo");
        FAIL();
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_constraint()) << e.what();
    }
    EXPECT_EQ(count("instruments"), 0);
    EXPECT_EQ(count("ohlcv_bars"), 0);
}

TEST_F(BarCacheTest, GetBarsReturnsExactStoredValuesAndDefaults) {
    auto bar = make_bar("AAPL", "2026-12-14", "187.44");
    store().upsert_bars({bar}, "yahoo");
    {
        Connection c(db_path());
        // Written by hand to get a row with an empty provider time and a NULL time zone.
        c.execute(
            "INSERT INTO ohlcv_bars (symbol, provider, bar_date, open, high, low, close, volume, "
            "provider_timestamp, source_timezone) VALUES ('AAPL', 'yahoo', '2026-12-15', 1, 2, 1, 2, 5, '', "
            "NULL)");
    }
    // The returned bars carry the caller's identifier as it was passed, including an exchange and
    // ISIN that were never stored.
    InstrumentIdentifier caller{"AAPL", "CALLER-EXCHANGE", "US0378331005", std::nullopt};
    auto bars = store().get_bars(caller, "yahoo");
    ASSERT_EQ(bars.size(), 2u);
    // 187.44 has no exact binary form. The price is stored as a floating-point number, and the
    // decimal shows that number in full instead of rounding it back.
    EXPECT_EQ(bars[0].close.to_string(), "187.43999999999999772626324556767940521240234375");
    EXPECT_EQ(bars[0].instrument, caller);
    EXPECT_EQ(bars[0].provider, "yahoo");
    EXPECT_EQ(bars[0].volume, 1000);
    EXPECT_EQ(bars[0].source_timezone, "UTC");
    EXPECT_EQ(bars[1].source_timezone, "UTC") << "a NULL zone reads as UTC";
    EXPECT_EQ(bars[1].provider_timestamp, std::nullopt) << "an empty provider time reads as none";
    EXPECT_EQ(bars[1].open.to_string(), "1");
    // An unknown symbol or provider gives an empty list, not an error.
    EXPECT_TRUE(store().get_bars({"MSFT"}, "yahoo").empty());
    EXPECT_TRUE(store().get_bars({"AAPL"}, "other").empty());
}

TEST_F(BarCacheTest, ProviderTimeRoundTrips) {
    auto bar = make_bar("AAPL", "2026-12-14");
    // The fraction of a second has to survive being written as text and read back.
    bar.provider_timestamp = core::parse_iso_utc("2026-12-14T21:00:00.120000+00:00");
    store().upsert_bars({bar}, "yahoo");
    auto bars = store().get_bars({"AAPL"}, "yahoo");
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].provider_timestamp, bar.provider_timestamp);
}

TEST_F(BarCacheTest, GetBarsHonoursEachFilter) {
    std::vector<OhlcvBar> bars;
    for (const char* d : {"2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04"}) {
        bars.push_back(make_bar("AAPL", d));
    }
    // The second and fourth days are adjusted, the first and third are raw.
    bars[1].adjusted = true;
    bars[3].adjusted = true;
    store().upsert_bars(bars, "yahoo");
    struct Case {
        std::optional<core::Date> start, end;
        // Empty means both kinds, true only adjusted bars and false only raw ones.
        std::optional<bool> adjusted;
        std::vector<std::string> dates;
    };
    // Both date limits are inclusive: 2 to 3 December returns both days. With 3 to 4 December and
    // false, the fourth drops out because it is adjusted. A start after the last bar returns
    // nothing.
    const Case cases[] = {
        {{}, {}, {}, {"2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04"}},
        {day("2026-12-02"), {}, {}, {"2026-12-02", "2026-12-03", "2026-12-04"}},
        {{}, day("2026-12-02"), {}, {"2026-12-01", "2026-12-02"}},
        {day("2026-12-02"), day("2026-12-03"), {}, {"2026-12-02", "2026-12-03"}},
        {{}, {}, true, {"2026-12-02", "2026-12-04"}},
        {{}, {}, false, {"2026-12-01", "2026-12-03"}},
        {day("2026-12-03"), day("2026-12-04"), false, {"2026-12-03"}},
        {day("2026-12-05"), {}, {}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.dates));
        EXPECT_EQ(dates_of(store().get_bars({"AAPL"}, "yahoo", k.start, k.end, k.adjusted)), k.dates);
    }
}

TEST_F(BarCacheTest, SymbolIsStoredExactlyAsGiven) {
    store().upsert_bars({make_bar("aapl", "2026-12-14")}, "yahoo");
    EXPECT_EQ(store().get_bars({"aapl"}, "yahoo").size(), 1u);
    EXPECT_TRUE(store().get_bars({"AAPL"}, "yahoo").empty());
    // This call upper-cases its symbol and so looks for AAPL, which misses the row stored as
    // "aapl".
    EXPECT_TRUE(store().get_bars_any_provider_in_range("aapl", day("2026-12-01"), day("2026-12-31")).empty());
}

TEST_F(BarCacheTest, AnyProviderUsesTheProviderWithTheLatestBarUpToTheEnd) {
    struct Case {
        const char* a_date;
        const char* expected_provider;
        std::size_t expected_count;
    };
    const Case cases[] = {
        {"2026-12-14", "A", 1}, // A's one newer bar beats B's many
        {"2026-12-16", "B", 9}, // A's bar lies after the end: B's weekdays 1-13 Dec
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.a_date);
        // Each case gets an empty folder. The store of the previous round was destroyed at the end
        // of its loop body, so no open file is removed.
        std::filesystem::remove_all(_folder / "case");
        HistoricalStore s(_folder / "case" / "history.sqlite");
        s.upsert_bars({make_bar("AAPL", k.a_date)}, "A");
        std::vector<OhlcvBar> weekdays;
        for (const char* d : {"2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04", "2026-12-07",
                              "2026-12-08", "2026-12-09", "2026-12-10", "2026-12-11"}) {
            weekdays.push_back(make_bar("AAPL", d));
        }
        s.upsert_bars(weekdays, "B");
        // With the end at 15 December, A's bar of the 14th is later than B's last on the 11th, so
        // A wins with one bar. A's bar of the 16th doesn't count, which leaves B with nine.
        const auto bars = s.get_bars_any_provider_in_range("AAPL", day("2026-12-01"), day("2026-12-15"));
        ASSERT_EQ(bars.size(), k.expected_count);
        // The result comes from one provider only; gaps aren't filled from the other.
        for (const auto& b : bars) {
            EXPECT_EQ(b.provider, k.expected_provider);
        }
    }
}

TEST_F(BarCacheTest, AnyProviderTrimsAndUpperCasesAndUsesTheStoredExchange) {
    auto bar = make_bar("AAPL", "2026-12-14");
    bar.instrument.exchange = "XNAS";
    bar.instrument.isin = "US0378331005";
    store().upsert_bars({bar}, "yahoo");
    const auto bars = store().get_bars_any_provider_in_range(" aapl ", day("2026-12-14"), day("2026-12-14"));
    ASSERT_EQ(bars.size(), 1u);
    // The identifier is built from the cleaned symbol and the stored exchange. The ISIN of the
    // original bar doesn't come back.
    EXPECT_EQ(bars[0].instrument, (InstrumentIdentifier{"AAPL", "XNAS", std::nullopt, std::nullopt}));
    // Only the end date matters when the provider is chosen, so yahoo is picked for its bar of the
    // 14th. The start date then removes that bar.
    EXPECT_TRUE(store().get_bars_any_provider_in_range("AAPL", day("2026-12-15"), day("2026-12-20")).empty())
        << "the chosen provider has no bar inside the range";
    EXPECT_TRUE(store().get_bars_any_provider_in_range("MSFT", day("2026-01-01"), day("2026-12-31")).empty());
}

TEST_F(BarCacheTest, AnyProviderTieGoesToTheFirstProviderId) {
    // "zeta" is written first, so a win for "alpha" shows that a tie is settled by the provider id
    // and not by the order of writing.
    store().upsert_bars({make_bar("AAPL", "2026-12-14")}, "zeta");
    store().upsert_bars({make_bar("AAPL", "2026-12-14")}, "alpha");
    const auto bars = store().get_bars_any_provider_in_range("AAPL", day("2026-12-01"), day("2026-12-31"));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].provider, "alpha");
}

// Closing twice is allowed and the path stays readable. The data calls throw a typed misuse error,
// even upsert_bars with an empty list, so the check for an open store comes before the shortcut
// for empty input.
TEST_F(BarCacheTest, EveryCallOnAClosedStoreThrowsTyped) {
    store().close();
    EXPECT_NO_THROW(store().close());
    EXPECT_FALSE(store().is_open());
    EXPECT_EQ(store().path(), db_path());
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"upsert_bars", [&] { store().upsert_bars({make_bar("AAPL", "2026-12-14")}, "yahoo"); }},
        {"upsert_bars empty", [&] { store().upsert_bars({}, "yahoo"); }},
        {"get_bars", [&] { store().get_bars({"AAPL"}, "yahoo"); }},
        {"get_bars_any_provider_in_range",
         [&] { store().get_bars_any_provider_in_range("AAPL", day("2026-12-01"), day("2026-12-31")); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.primary_code(), sqlite::result::MISUSE);
        }
    }
}

TEST_F(BarCacheTest, UseFromAnotherThreadThrowsTyped) {
    // A plain int is enough: only the other thread changes it, and it is read here after join().
    int failures = 0;
    std::thread other([&] {
        const std::function<void()> calls[] = {
            [&] { store().upsert_bars({make_bar("AAPL", "2026-12-14")}, "yahoo"); },
            [&] { store().get_bars({"AAPL"}, "yahoo"); },
            [&] { store().get_bars_any_provider_in_range("AAPL", day("2026-12-01"), day("2026-12-31")); },
            [&] { store().close(); },
        };
        for (const auto& call : calls) {
            // Errors are caught inside the thread, because an exception that left the thread
            // function would end the whole test program.
            try {
                call();
            } catch (const SqliteError& e) {
                failures += e.primary_code() == sqlite::result::MISUSE ? 1 : 0;
            }
        }
    });
    other.join();
    // All four calls must be refused, close() among them; otherwise another thread could close the
    // store under its owner.
    EXPECT_EQ(failures, 4);
    EXPECT_TRUE(store().is_open());
    EXPECT_EQ(count("ohlcv_bars"), 0);
}

} // namespace
} // namespace kelvoro::historical_store
