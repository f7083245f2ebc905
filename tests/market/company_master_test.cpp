/*
 * Checks how provision_company_master carries a company master database into a history store. The
 * fixture gives each of its tests a fresh store in a scratch folder; a test then writes a master
 * from one fixed SQL script where it needs one, provisions, and reads the store back over new
 * connections. Two paths are covered: a bulk copy while kv_instruments is empty, and a merge once
 * it holds a row. The version mark in kv_schema_meta decides whether either runs, so a test that
 * wants a second run has to lower the mark first. The last tests cover venue names and the
 * read-only file URI.
 */
#include "app/instruments/company_master.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/scratch_folder.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kelvoro::instruments {
namespace {

namespace sqlite = historical_store::sqlite;
using kelvoro::testing::ScratchFolder;

// Five instruments: one listed at XNAS (a store may hold it at NASDAQ), one without currency,
// one repeating another's key, and sources of which one names no snapshot.
constexpr std::string_view MASTER_SQL = R"sql(
CREATE TABLE master_meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE seed_instruments (canonical_symbol TEXT, security_name TEXT, asset_class TEXT, security_type TEXT,
  primary_venue TEXT, mic_code TEXT, currency TEXT, country_code TEXT, cik TEXT, listing_date TEXT,
  is_active INTEGER, source_date TEXT, sector TEXT, industry TEXT, website_domain TEXT);
CREATE TABLE seed_aliases (canonical_symbol TEXT, primary_venue TEXT, asset_class TEXT, alias_symbol TEXT,
  alias_kind TEXT, source_date TEXT);
CREATE TABLE source_snapshots (source_id TEXT, source_url TEXT, retrieved_utc TEXT);
CREATE TABLE seed_instrument_sources (canonical_symbol TEXT, primary_venue TEXT, asset_class TEXT, source_id TEXT,
  source_symbol TEXT, source_name TEXT, source_exchange TEXT, source_snapshot_sha256 TEXT);
INSERT INTO seed_instruments VALUES
  ('AAPL', 'Apple Inc. Common Stock', 'equity', 'Common Stock', 'XNAS', 'XNAS', NULL, 'US', '0000320193',
   '1980-12-12', 1, '2026-08-01T00:00:00+00:00', 'Technology', 'Hardware', 'apple.com'),
  ('MSFT', 'Microsoft Corporation Common Stock', 'equity', 'Common Stock', 'NASDAQ', 'XNAS', 'USD', 'US',
   '0000789019', NULL, 1, '2026-08-03T00:00:00+00:00', NULL, NULL, NULL),
  ('MSFT', 'Microsoft again', 'equity', 'Common Stock', 'NASDAQ', 'XNAS', 'USD', 'US', NULL, NULL, 1,
   '2026-08-02T00:00:00+00:00', NULL, NULL, NULL),
  ('BOE', 'BlackRock Enhanced Global Dividend Trust', 'closed_end_fund', 'Closed-End Fund', 'NYSE', 'XNYS', 'USD',
   'US', '0001364373', NULL, 1, '2026-08-04T00:00:00+00:00', NULL, NULL, NULL),
  ('ZZZ', 'Zed Holdings Common Stock', 'equity', 'Common Stock', 'NYSE', 'XNYS', 'USD', 'US', NULL, NULL, 0,
   '2026-08-05T00:00:00+00:00', NULL, NULL, NULL);
INSERT INTO seed_aliases VALUES
  ('AAPL', 'XNAS', 'equity', 'Apple', 'company_name', '2026-08-01T00:00:00+00:00'),
  ('AAPL', 'XNAS', 'equity', 'AAPL', 'symbol', '2026-08-01T00:00:00+00:00'),
  ('MSFT', 'NASDAQ', 'equity', 'Microsoft', 'company_name', '2026-08-03T00:00:00+00:00'),
  ('BOE', 'NYSE', 'closed_end_fund', 'BlackRock Enhanced', 'fund_name', '2026-08-04T00:00:00+00:00'),
  ('ZZZ', 'NYSE', 'equity', 'Zed', 'company_name', '2026-08-05T00:00:00+00:00'),
  ('NOPE', 'NYSE', 'equity', 'Nobody', 'company_name', '2026-08-05T00:00:00+00:00');
INSERT INTO source_snapshots VALUES
  ('nasdaq_listed', 'https://example.test/nasdaqlisted.txt', '2026-07-30T12:00:00+00:00'),
  ('other_listed', 'https://example.test/otherlisted.txt', '2026-07-30T13:00:00+00:00');
INSERT INTO seed_instrument_sources VALUES
  ('AAPL', 'XNAS', 'equity', 'nasdaq_listed', 'AAPL', 'Apple Inc.', 'Q', 'aa11'),
  ('MSFT', 'NASDAQ', 'equity', 'nasdaq_listed', 'MSFT', 'Microsoft', 'Q', 'aa11'),
  ('BOE', 'NYSE', 'closed_end_fund', 'other_listed', 'BOE', 'BlackRock', 'N', 'bb22'),
  ('BOE', 'NYSE', 'closed_end_fund', 'sec_tickers', 'BOE', 'BlackRock', 'N', 'cc33');
)sql";

struct MasterOptions {
    // No value leaves the version row out of master_meta altogether, which is a different case
    // from a row holding "0".
    std::optional<std::string> version = "3";
    bool with_instruments = true;
    // True skips the switch to the DELETE journal mode, so the file keeps whatever mode the
    // connection gave it.
    bool wal = false;
};

// Expects a path with no master on it yet: the script uses plain CREATE TABLE, which fails on
// tables that exist. The connection closes on return, so the file is complete before anything
// provisions from it.
void write_master(const std::filesystem::path& path, const MasterOptions& options = {}) {
    sqlite::Connection master(path);
    if (!options.wal) {
        master.execute("PRAGMA journal_mode = DELETE");
    }
    master.execute_script(MASTER_SQL);
    if (options.version) {
        master.execute("INSERT INTO master_meta VALUES ('version', ?1)", *options.version);
    }
    // Only the instruments go. Aliases, snapshots and instrument sources stay, so the master still
    // has dated rows that refer to instruments it no longer holds.
    if (!options.with_instruments) {
        master.execute("DELETE FROM seed_instruments");
    }
}

class CompanyMasterTest : public ::testing::Test {
protected:
    // Opening the store once lays down the kv_ tables that the helpers below query. It is closed
    // again at the end of SetUp, so no test runs with it open.
    void SetUp() override { historical_store::HistoricalStore store(store_path); }

    // Opens a new connection on each call, so a test reads what provisioning committed to the file
    // and holds no handle while provisioning runs.
    sqlite::Connection store() { return sqlite::Connection(store_path); }

    // Joins the stored version and its time, as in "3 @ 2026-08-05T00:00:00+00:00", so one
    // comparison checks both. No row gives nullopt, which tests use to prove that no mark was
    // written.
    std::optional<std::string> mark() {
        auto c = store();
        auto row = c.query_one("SELECT value, updated_at_utc FROM kv_schema_meta WHERE key = ?1",
                               COMPANY_MASTER_SEED_VERSION_KEY);
        if (!row) {
            return std::nullopt;
        }
        return *row->text("value") + " @ " + *row->text("updated_at_utc");
    }

    // Replaces an earlier mark for the same key. The time 'x' is no real timestamp, so a mark
    // rewritten by provisioning can be told from this one.
    void set_mark(const std::string& value) {
        store().execute("INSERT OR REPLACE INTO kv_schema_meta VALUES (?1, ?2, 'x')",
                        COMPANY_MASTER_SEED_VERSION_KEY, value);
    }

    // The values "stored ...", 'stored type' and 't0' occur nowhere in the master script, so a
    // later read shows which columns the merge overwrote and which it kept.
    std::int64_t insert_instrument(const std::string& symbol, const std::string& venue,
                                   const std::string& asset_class, int active,
                                   const std::optional<std::string>& currency = "USD") {
        auto c = store();
        c.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
                  "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, "
                  "updated_at_utc) "
                  "VALUES (?1, ?2, ?3, 'stored type', ?4, ?5, ?6, 't0', 't0', 't0', 't0')",
                  symbol, "stored " + symbol, asset_class, venue, currency, active);
        // The row id belongs to the connection that did the insert, which is why this helper keeps
        // one connection in c instead of calling store() twice.
        return c.last_insert_rowid();
    }

    // Snapshot of the index definitions on the three instrument tables, ordered by name so that
    // two snapshots compare directly. SQLite stores no SQL text for the indexes it makes itself
    // for keys, and the NOT NULL test leaves those out.
    std::vector<std::string> index_sql() {
        std::vector<std::string> out;
        for (const auto& row : store().query("SELECT name || ': ' || sql FROM sqlite_master WHERE type = "
                                             "'index' AND sql IS NOT NULL AND tbl_name IN "
                                             "('kv_instruments', 'kv_instrument_aliases', "
                                             "'kv_instrument_reference_sources') ORDER BY name")) {
            out.push_back(*row.text(std::size_t{0}));
        }
        return out;
    }

    // Meant for COUNT queries, which return exactly one row with a non-null number; both
    // dereferences rely on that.
    std::int64_t count(const std::string& sql) { return *store().query_one(sql)->integer(std::size_t{0}); }

    // Has to be declared before the two paths, since members are initialised in declaration order
    // and both are built from it.
    ScratchFolder folder;
    std::filesystem::path store_path = folder / "history.sqlite";
    std::filesystem::path master_path = folder / "Kelvoro_Company_Master.sqlite";
};

// No master is written here. The report still carries the path, but its counts are zero and
// already_current is false, unlike a master that is present and has no version.
TEST_F(CompanyMasterTest, MissingMasterChangesNothing) {
    const auto report = provision_company_master(store_path, master_path);
    EXPECT_EQ(report, (CompanyMasterProvisionReport{master_path.string(), 0, 0, 0, 0, false, 0}));
    EXPECT_FALSE(mark().has_value());
}

// Only the last two parts of the path are fixed; the folders above them may differ between builds
// and machines.
TEST_F(CompanyMasterTest, DefaultPathIsUnderResources) {
    EXPECT_EQ(company_master_path().filename(), "Kelvoro_Company_Master.sqlite");
    EXPECT_EQ(company_master_path().parent_path().filename(), "resources");
}

struct VersionCase {
    const char* name;
    std::optional<std::string> master_version;
    std::optional<std::string> store_mark;
    bool already_current;
    // The version the report should give: the master's own, or 0 when the master has no version
    // row.
    std::int64_t version;
};

class CompanyMasterVersionTest : public CompanyMasterTest,
                                 public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CompanyMasterVersionTest, AppliesOnlyANewerVersion) {
    const auto& param = GetParam();
    // Sets the version only; the other options keep their defaults, so the five instruments are
    // there in every case.
    write_master(master_path, {param.master_version});
    if (param.store_mark) {
        set_mark(*param.store_mark);
    }
    const auto report = provision_company_master(store_path, master_path);
    EXPECT_EQ(report.already_current, param.already_current);
    EXPECT_EQ(report.version, param.version);
    // Counted even when nothing is copied, so available describes the master and not the work
    // done.
    EXPECT_EQ(report.available, 5);
    // Four of the five rows arrive, because the second MSFT row repeats the first one's key. In
    // the current cases the table stays empty: the mark alone decides, not what the store holds.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments"), param.already_current ? 0 : 4);
    if (param.already_current) {
        EXPECT_EQ(report.added, 0);
        // A run that finds the store current must not create a mark, so "absent" and "zero" still
        // have none afterwards.
        EXPECT_EQ(mark().has_value(), param.store_mark.has_value());
    } else {
        // The time is ZZZ's source_date, the latest among the master's instruments.
        EXPECT_EQ(mark(), "3 @ 2026-08-05T00:00:00+00:00");
    }
}

// A missing or "0" master version does not count as newer than a store without a mark, while "3"
// does. With a mark, "3" over "2" is applied and "3" over "3" is not.
INSTANTIATE_TEST_SUITE_P(Versions, CompanyMasterVersionTest,
                         ::testing::Values(VersionCase{"absent", std::nullopt, std::nullopt, true, 0},
                                           VersionCase{"zero", "0", std::nullopt, true, 0},
                                           VersionCase{"same", "3", "3", true, 3},
                                           VersionCase{"newer", "3", "2", false, 3},
                                           VersionCase{"unmarked", "3", std::nullopt, false, 3}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The error has to come before the first write, so the test looks for both a mark and instruments.
TEST_F(CompanyMasterTest, VersionThatIsNotAnIntegerFailsAndWritesNothing) {
    write_master(master_path, {"three"});
    EXPECT_THROW(provision_company_master(store_path, master_path), std::invalid_argument);
    EXPECT_FALSE(mark().has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments"), 0);
}

TEST_F(CompanyMasterTest, FileThatIsNotADatabaseFails) {
    // The file exists, so this is not the missing-master case. SQLite opens files lazily and
    // rejects the content at the first read of the header.
    kelvoro::testing::write_bytes(master_path, std::string(4096, 'x'));
    EXPECT_THROW(provision_company_master(store_path, master_path), sqlite::SqliteError);
    EXPECT_FALSE(mark().has_value());
}

TEST_F(CompanyMasterTest, BulkCopyIntoAnEmptyStore) {
    write_master(master_path);
    const auto before = index_sql();
    // Without this, two empty lists would compare equal below and the index check would prove
    // nothing.
    ASSERT_FALSE(before.empty());
    const auto report = provision_company_master(store_path, master_path);
    EXPECT_EQ(report, (CompanyMasterProvisionReport{master_path.string(), 3, 5, 4, 5, false, 0}));
    // Whatever the copy does to the indexes on its way, the same definitions must stand at the
    // end.
    EXPECT_EQ(index_sql(), before);
    EXPECT_EQ(mark(), "3 @ 2026-08-05T00:00:00+00:00");
    // The raw source id is the display name on this path.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_sources WHERE display_name = source_id AND "
                    "source_kind = 'frozen_company_master_reference'"),
              2);
    // The instrument source without a snapshot is left out.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_reference_sources"), 3);
    // The script has six aliases, but NOPE has no instrument to attach to, so five are stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_aliases WHERE source_id = 'kelvoro_public_master'"),
              5);
    // The first of the two MSFT rows wins.
    auto row =
        store().query_one("SELECT security_name, first_seen_utc FROM kv_instruments WHERE canonical_symbol = "
                          "'MSFT'");
    EXPECT_EQ(row->text("security_name"), "Microsoft Corporation Common Stock");
    // Lists rows whose parent row is missing. The NOPE alias and the source without a snapshot are
    // the seeds that could leave such rows behind.
    EXPECT_TRUE(store().query("PRAGMA foreign_key_check").empty());

    // The first run left mark 3, so the same master is now current.
    const auto again = provision_company_master(store_path, master_path);
    EXPECT_TRUE(again.already_current);
}

// With no instruments there is no source_date to take the mark time from, and the aliases' dates
// are not used in its place. The mark is still written, so an empty master counts as applied.
TEST_F(CompanyMasterTest, BulkCopyOfAnEmptyMasterUsesTheFallbackTime) {
    write_master(master_path, {"3", false});
    const auto report = provision_company_master(store_path, master_path);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(mark(), "3 @ 2026-08-21T00:00:00+00:00");
}

// The missing table makes the copy fail although the instruments themselves are readable.
// Instruments, mark and indexes must all be as before, or the next start would see a half-filled
// store and take the merge path.
TEST_F(CompanyMasterTest, FailedBulkCopyRollsBackAndDetaches) {
    write_master(master_path);
    { sqlite::Connection(master_path).execute("DROP TABLE seed_aliases"); }
    const auto before = index_sql();
    EXPECT_THROW(provision_company_master(store_path, master_path), sqlite::SqliteError);
    EXPECT_FALSE(mark().has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments"), 0);
    EXPECT_EQ(index_sql(), before);
    // The next start with a whole master succeeds.
    std::filesystem::remove(master_path);
    // Needs the file removed first, since the script cannot run over its own tables.
    write_master(master_path);
    EXPECT_EQ(provision_company_master(store_path, master_path).added, 4);
}

TEST_F(CompanyMasterTest, ReadOnlyFolderWithBlankAndApostrophe) {
    // The blank and the apostrophe must survive both the file URI and any SQL text the path is put
    // in.
    const auto shipped = folder / "program's resources";
    std::filesystem::create_directories(shipped);
    const auto path = shipped / "Kelvoro_Company_Master.sqlite";
    // A WAL database normally needs its -shm file, which cannot be created in a folder with mode
    // 0555. Opening it as immutable avoids that need.
    write_master(path, {"3", true, true});
    ::chmod(shipped.c_str(), 0555);
    // Listed before and after the run, so a journal, -wal or -shm file left beside the master
    // would show up.
    const auto entries = kelvoro::testing::entry_names(shipped);
    const auto report = provision_company_master(store_path, path);
    const auto after = kelvoro::testing::entry_names(shipped);
    ::chmod(shipped.c_str(), 0755);
    // The checks wait until the folder is writable again, because the entries of a 0555 folder
    // cannot be deleted when the scratch folder is cleaned up.
    EXPECT_EQ(report.added, 4);
    EXPECT_EQ(after, entries);
    // A second store takes the merge path through the same read-only file.
    insert_instrument("OLD", "NYSE", "equity", 1);
    // The bulk copy above left mark 3. Without lowering it this run would stop as already current
    // and never reach the merge.
    set_mark("2");
    ::chmod(shipped.c_str(), 0555);
    const auto merged = provision_company_master(store_path, path);
    ::chmod(shipped.c_str(), 0755);
    EXPECT_EQ(merged.version, 3);
    EXPECT_EQ(kelvoro::testing::entry_names(shipped), entries);
}

TEST_F(CompanyMasterTest, MergeRefreshesListingFactsAndKeepsNames) {
    // Differs from the master's AAPL in venue spelling, asset class and active flag, yet has to be
    // recognised as the same instrument.
    const auto apple = insert_instrument("AAPL", "NASDAQ", "stock", 0, "USD");
    write_master(master_path);
    const auto report = provision_company_master(store_path, master_path);
    // AAPL matched through XNAS = NASDAQ; MSFT (first row added, second updates it), BOE, ZZZ added.
    EXPECT_EQ(report, (CompanyMasterProvisionReport{master_path.string(), 3, 5, 3, 5, false, 0}));
    auto row = store().query_one("SELECT * FROM kv_instruments WHERE instrument_id = ?1", apple);
    EXPECT_EQ(row->text("security_name"), "stored AAPL");
    EXPECT_EQ(row->text("asset_class"), "equity");
    EXPECT_EQ(row->text("security_type"), "Common Stock");
    EXPECT_EQ(row->text("primary_venue"), "XNAS");
    // The master has no currency for AAPL, and a null there must not wipe the stored one.
    EXPECT_EQ(row->text("currency"), "USD");
    EXPECT_EQ(row->integer("is_active"), 1);
    EXPECT_EQ(row->text("cik"), "0000320193");
    // Taken from AAPL's own source_date, while first_seen_utc keeps the stored 't0'.
    EXPECT_EQ(row->text("last_seen_utc"), "2026-08-01T00:00:00+00:00");
    EXPECT_EQ(row->text("first_seen_utc"), "t0");
    // The master gives AAPL the sector 'Technology', but the merge leaves this column alone.
    EXPECT_TRUE(row->is_null("sector"));
    // Title-cased display names on this path; mark time of the first row in symbol order.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_sources WHERE display_name = 'Nasdaq Listed'"), 1);
    EXPECT_EQ(mark(), "3 @ 2026-08-01T00:00:00+00:00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_reference_sources"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_reference_sources WHERE source_id = 'sec_tickers'"),
              0);
    // The later MSFT row updated the one the first added.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE canonical_symbol = 'MSFT'"), 1);
    EXPECT_TRUE(store().query("PRAGMA foreign_key_check").empty());
}

TEST_F(CompanyMasterTest, MergeCollisionIsCountedAndTheMarkWritten) {
    // An inactive equity row of an old master beside the active relisted row of another class:
    // the master's ZZZ equity would make the active row equal to the inactive one.
    insert_instrument("ZZZ", "NYSE", "equity", 0);
    // XNYS and NYSE are the same venue, so both stored rows are candidates for the master's ZZZ.
    // The active one is taken, and moving it to equity at NYSE would repeat the inactive row's
    // key.
    const auto relisted = insert_instrument("ZZZ", "XNYS", "etf", 1);
    write_master(master_path);
    const auto report = provision_company_master(store_path, master_path);
    EXPECT_EQ(report.conflicts, 1);
    // AAPL, MSFT and BOE; one conflict does not stop the other rows.
    EXPECT_EQ(report.added, 3);
    // A conflict does not hold the mark back, so the same version is not tried again on the next
    // start.
    EXPECT_EQ(mark(), "3 @ 2026-08-01T00:00:00+00:00");
    auto row = store().query_one(
        "SELECT asset_class, primary_venue FROM kv_instruments WHERE instrument_id = ?1", relisted);
    EXPECT_EQ(row->text("asset_class"), "etf");
    EXPECT_EQ(row->text("primary_venue"), "XNYS");
    // The skipped row remembers nothing, so its alias is not attached anywhere.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_aliases WHERE alias_symbol = 'Zed'"), 0);
}

// The choice of path counts inactive rows too: one inactive instrument that the master does not
// even list is enough to rule out the bulk copy.
TEST_F(CompanyMasterTest, OnlyInactiveInstrumentTakesTheMergePath) {
    insert_instrument("OLD", "NYSE", "equity", 0);
    write_master(master_path);
    provision_company_master(store_path, master_path);
    // Only the merge title-cases display names.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_sources WHERE display_name = 'Other Listed'"), 1);
}

// Market codes, one-letter codes and plain names map to one spelling, whatever the case or outer
// blanks: " q " and "nasdaq" both give "NASDAQ". Empty input stays empty.
TEST(CanonicalVenue, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"XNAS", "NASDAQ"},
        {" q ", "NASDAQ"},
        {"nasdaq", "NASDAQ"},
        {"XNYS", "NYSE"},
        {"N", "NYSE"},
        {"arcx", "NYSE ARCA"},
        {"P", "NYSE ARCA"},
        {"XASE", "NYSE AMERICAN"},
        {"A", "NYSE AMERICAN"},
        {"BATS", "CBOE BZX"},
        {"Cboe BZX", "CBOE BZX"},
        {"IEXG", "IEX"},
        {"V", "IEX"},
        {"otc", "OTC"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(canonical_venue(in), out);
    }
}

// Slashes stay as path separators. A raw '?' would start the query part, '#' a fragment and '%' an
// escape, so each would cut or change the path before SQLite sees it.
TEST(ReadOnlyUri, EscapesEveryReservedByte) {
    EXPECT_EQ(read_only_immutable_uri("/a b/it's?#%.sqlite"),
              "file:/a%20b/it%27s%3F%23%25.sqlite?mode=ro&immutable=1");
}

} // namespace
} // namespace kelvoro::instruments
