// The version-12 repair on real files: version 11 fixtures built from the migration texts, then
// migrated by the store's runner (or repaired directly inside a transaction with a fixed clock).
#include "app/historical_store/discovery_repair.h"

#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using sqlite::Connection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The repair tells a row to keep from a duplicate by the source ids on its alias and reference
// rows; the tests below build both sides from these two ids.
constexpr const char* COMPANY_MASTER = "kelvoro_company_master";
constexpr const char* DISCOVERY = "nasdaq_trader_us_listings";

// Returns one fixed instant, so the times the repair writes can be compared as exact text with
// STAMP.
class FixedClock final : public core::UtcClock {
public:
    // The parse result is dereferenced without a check, so the literal must stay valid ISO text
    // and name the same instant as STAMP.
    core::UtcTime now() const override { return *core::parse_iso_utc("2026-12-15T08:30:00.250000+00:00"); }
};
constexpr const char* STAMP = "2026-12-15T08:30:00.250000+00:00";

// Each test starts from an empty version 11 file and adds only the rows its case needs. Most logic
// is then reached through repair(), which runs version 12 alone; the tests that care about
// versions and rollback call apply_migrations instead.
class DiscoveryRepairTest : public ::testing::Test {
protected:
    // The source and provider rows come first because the helpers below write their ids into other
    // tables while foreign keys are on. Two tests delete the discovery source again to see the
    // repair work without it.
    void SetUp() override {
        testing::build_schema_fixture(_db, 11);
        add_source(COMPANY_MASTER);
        add_source(DISCOVERY);
        _db.execute("INSERT INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, "
                    "updated_at_utc) VALUES ('yahoo', 'Yahoo', 'public', 't', 't')");
    }

    void add_source(const std::string& source_id) {
        _db.execute("INSERT INTO kv_discovery_sources (source_id, display_name, source_kind, created_at_utc, "
                    "updated_at_utc) VALUES (?1, ?1, 'official', 't', 't')",
                    source_id);
    }

    // The four times hold the plain text 'then', which can't be mistaken for STAMP, so a stamped
    // row shows that the repair touched it.
    void add_instrument(std::int64_t id, const std::string& symbol, const std::string& name,
                        const std::string& venue, bool active = true) {
        _db.execute(
            "INSERT INTO kv_instruments (instrument_id, canonical_symbol, security_name, asset_class, "
            "primary_venue, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
            "VALUES (?1, ?2, ?3, 'equity', ?4, ?5, 'then', 'then', 'then', 'then')",
            id, symbol, name, venue, active ? 1 : 0);
    }

    // An empty source is stored as NULL and gives the instrument no provenance. Venue and kind
    // matter as much as the symbol: an alias can move to another instrument only if that one has
    // no alias with the same three values.
    void add_alias(std::int64_t id, const std::string& alias, const std::optional<std::string>& source,
                   const std::string& venue = "", const std::string& kind = "symbol") {
        _db.execute(
            "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, source_id, "
            "created_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, 't')",
            id, alias, venue, kind, source);
    }

    // A reference row is the second way, besides an alias, to tie an instrument to a source. The
    // hash 'sha' marks rows written here, so a test can tell them from rows copied by the repair.
    void add_reference(std::int64_t id, const std::string& source, const std::string& symbol) {
        _db.execute("INSERT INTO kv_instrument_reference_sources (instrument_id, source_id, source_symbol, "
                    "source_name, source_exchange, source_snapshot_sha256, source_retrieved_utc) "
                    "VALUES (?1, ?2, ?3, 'name', 'exchange', 'sha', 't')",
                    id, source, symbol);
    }

    // The price is text, so tests can check that a quote was kept unchanged, digit for digit.
    void add_last_quote(std::int64_t id, const std::string& price) {
        _db.execute("INSERT INTO kv_last_quotes (instrument_id, last_price, provider_id, received_at_utc, "
                    "delay_label) VALUES (?1, ?2, 'yahoo', 't', 'delayed')",
                    id, price);
    }

    // One instrument may hold several provider symbols. The active flag isn't set here, so it
    // comes from the schema.
    void add_provider_symbol(std::int64_t id, const std::string& symbol) {
        _db.execute("INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, "
                    "first_seen_utc, last_seen_utc) VALUES ('yahoo', ?1, ?2, 't', 't')",
                    id, symbol);
    }

    // The pair of the documented example: 10 is held by the company master, 11 only by discovery.
    void add_example_pair(const std::string& survivor_venue = "XNAS",
                          const std::string& clone_venue = "NASDAQ",
                          const std::string& clone_name = "ABC HOLDINGS INC") {
        // With the default arguments both rows reduce to the same keys: the two names to "ABC
        // HOLDINGS INC", and the venues XNAS and NASDAQ to "NASDAQ". A test breaks the match by
        // passing another venue or name.
        add_instrument(10, "ABC", "Abc Holdings, Inc.", survivor_venue);
        add_alias(10, "ABC", COMPANY_MASTER);
        add_instrument(11, "ABC", clone_name, clone_venue);
        // The venue "Q" keeps this alias distinct from the survivor's, whose venue is empty, so it
        // can move to instrument 10 without a collision.
        add_alias(11, "ABC", DISCOVERY, "Q");
    }

    // Runs the version 12 statements and then the repair, without the store's runner. The
    // statements must go first, since the repair records its merges in a table that version 11
    // doesn't have.
    DiscoveryRepairCounts repair(const std::filesystem::path& test_issues = {}) {
        for (const auto& statement : split_statements(MIGRATION_12_SQL)) {
            _db.execute(statement);
        }
        // An immediate transaction takes SQLite's write lock at the start. If the repair throws,
        // commit() is never reached and the exception goes on to the test.
        sqlite::Transaction transaction(_db, sqlite::TransactionKind::immediate);
        const DiscoveryRepairCounts counts = repair_r8_discovery_duplicates(_db, test_issues, _clock);
        transaction.commit();
        return counts;
    }

    // The id must belong to an existing row, because the result of query_one is dereferenced
    // unchecked.
    std::optional<std::int64_t> is_active(std::int64_t id) {
        return _db.query_one("SELECT is_active FROM kv_instruments WHERE instrument_id = ?1", id)->integer(0);
    }

    // Lists which instrument each row of a table points to, in rowid order. Table and column names
    // can't be bound as SQL parameters, so they are quoted into the text. A NULL in the column
    // isn't allowed for.
    std::vector<std::int64_t> owners(const std::string& table, const std::string& column = "instrument_id") {
        std::vector<std::int64_t> out;
        for (const auto& row : _db.query("SELECT " + sqlite::quote_identifier(column) + " FROM " +
                                         sqlite::quote_identifier(table) + " ORDER BY rowid")) {
            out.push_back(*row.integer(0));
        }
        return out;
    }

    // A stored NULL reads as "<null>", but the key itself must exist.
    std::string meta(const std::string& key) {
        return _db.query_one("SELECT value FROM meta WHERE key = ?1", key)->text(0).value_or("<null>");
    }

    // Uses the folder layout that test_issues_file() expects below a resource root, so the same
    // file is found whether its path is passed directly or the root is given in the options. A
    // second call replaces the content. The folders are made first because a stream doesn't create
    // them.
    std::filesystem::path write_test_issues(const std::string& content) {
        const auto root = _folder.path() / "root";
        std::filesystem::create_directories(root / "resources");
        const auto path = test_issues_file(root);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Declared before _db, whose path is built from it. Members are destroyed in reverse order, so
    // the connection closes before the folder object goes.
    testing::TempFolder _folder;
    Connection _db{_folder / "history.sqlite"};
    FixedClock _clock;
};

TEST_F(DiscoveryRepairTest, MergesTheDiscoveryCloneIntoTheMaster) {
    add_example_pair();
    const DiscoveryRepairCounts counts = repair();
    // One group of rows sharing a symbol before the repair, one merge, and no such group
    // afterwards.
    EXPECT_EQ(counts, (DiscoveryRepairCounts{1, 1, 0, 0, 0}));

    EXPECT_EQ(is_active(10), 1);
    EXPECT_EQ(is_active(11), 0);
    // A merged clone stays in the table. It is switched off, and its metadata source says why.
    auto clone = *_db.query_one("SELECT * FROM kv_instruments WHERE instrument_id = 11");
    EXPECT_EQ(clone.text("metadata_source"), "r9_identity_merge");
    EXPECT_EQ(clone.text("metadata_updated_utc"), STAMP);
    EXPECT_EQ(clone.text("updated_at_utc"), STAMP);
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_instruments")->integer(0), 2) << "no row is deleted";

    auto merge = _db.query("SELECT * FROM kv_instrument_identity_merges");
    ASSERT_EQ(merge.size(), 1u);
    EXPECT_EQ(merge[0].integer("old_instrument_id"), 11);
    EXPECT_EQ(merge[0].integer("survivor_instrument_id"), 10);
    EXPECT_EQ(merge[0].text("reason"), "r8_parallel_official_directory_identity");
    EXPECT_EQ(merge[0].text("merged_at_utc"), STAMP);

    // The survivor keeps the fact that discovery listed it, and the clone's alias moved to it.
    auto provenance = _db.query_one("SELECT * FROM kv_instrument_reference_sources "
                                    "WHERE instrument_id = 10 AND source_id = ?1",
                                    DISCOVERY);
    ASSERT_TRUE(provenance);
    // Symbol, name and exchange are taken from the clone, not the survivor: the survivor itself is
    // called "Abc Holdings, Inc." and trades on XNAS.
    EXPECT_EQ(provenance->text("source_symbol"), "ABC");
    EXPECT_EQ(provenance->text("source_name"), "ABC HOLDINGS INC");
    EXPECT_EQ(provenance->text("source_exchange"), "NASDAQ");
    // The copied row has no downloaded snapshot behind it, so a fixed text takes the place of the
    // hash.
    EXPECT_EQ(provenance->text("source_snapshot_sha256"), "legacy-r8-discovery-repair");
    EXPECT_EQ(provenance->text("source_retrieved_utc"), STAMP);
    // The survivor now owns two aliases: its own with an empty venue, and the clone's with venue
    // "Q".
    EXPECT_THAT(owners("kv_instrument_aliases"), ElementsAre(10, 10));

    // The counts are also kept in the file as text, including those that are zero.
    EXPECT_EQ(meta("r9_discovery_repair_merged"), "1");
    EXPECT_EQ(meta("r9_discovery_repair_conflicts"), "0");
    EXPECT_EQ(meta("r9_test_issues_deactivated"), "0");
}

// The names still match here, so the venue alone decides: NASDAQ and NYSE give different keys. The
// group is counted before and after, and nothing is merged.
TEST_F(DiscoveryRepairTest, LeavesTheGroupAloneWhenVenueKeysDiffer) {
    add_example_pair("NASDAQ", "NYSE");
    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts, (DiscoveryRepairCounts{1, 0, 0, 0, 1}));
    EXPECT_EQ(is_active(11), 1);
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_instrument_identity_merges")->integer(0), 0);
}

// Instrument 12 is tied to the company master by a reference row and 10 by an alias, and both
// count. With two candidates there is no single survivor, so even the clone that matches 10 stays
// active. The three rows form one group, not three.
TEST_F(DiscoveryRepairTest, LeavesTheGroupAloneWithTwoMasters) {
    add_example_pair();
    add_instrument(12, "ABC", "Abc Holdings", "Q");
    add_reference(12, COMPANY_MASTER, "ABC");
    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts, (DiscoveryRepairCounts{1, 0, 0, 0, 1}));
    EXPECT_EQ(is_active(10), 1);
    EXPECT_EQ(is_active(11), 1);
    EXPECT_EQ(is_active(12), 1);
}

// The name keys differ ("ABC HOLDINGS" and "ABC GROUP TRUST"), so the names can't justify a merge.
// The master's reference symbol and the clone's discovery alias can: both name ABC, and the mixed
// case of "abc" and "Abc" shows that case is ignored.
TEST_F(DiscoveryRepairTest, DifferentNamesMergeWhenTheOfficialIdentityAgrees) {
    add_instrument(10, "ABC", "Abc Holdings", "NASDAQ");
    add_reference(10, COMPANY_MASTER, "abc");
    add_instrument(11, "ABC", "Abc Group Trust", "XNAS");
    add_alias(11, "Abc", DISCOVERY);
    // The same shape without the survivor's reference row naming ABC stays apart.
    add_instrument(20, "XYZ", "Xyz Holdings", "NASDAQ");
    // The reference names another symbol than the instrument's own XYZ, so the official identity
    // doesn't confirm the pair and the differing names keep it apart.
    add_reference(20, COMPANY_MASTER, "XYZ.OLD");
    add_instrument(21, "XYZ", "Xyz Group Trust", "Q");
    add_alias(21, "XYZ", DISCOVERY);

    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts.merged, 1);
    EXPECT_EQ(is_active(11), 0);
    EXPECT_EQ(is_active(21), 1);
    // The group left over is the XYZ pair; the ABC pair lost its second active row.
    EXPECT_EQ(counts.groups_after, 1);
}

// Instrument 12 is active but has no source, so it is neither survivor nor clone, and it doesn't
// block the merge of 10 and 11. Instrument 13 has a discovery alias but is already inactive.
TEST_F(DiscoveryRepairTest, RowsWithoutSourcesAndInactiveRowsTakeNoPart) {
    add_example_pair();
    add_instrument(12, "ABC", "Abc Holdings Inc", "Q"); // neither provenance
    add_alias(12, "ABC", std::nullopt);
    add_instrument(13, "ABC", "Abc Holdings Inc", "nasdaq", /*active=*/false);
    add_alias(13, "ABC", DISCOVERY, "", "ticker");
    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts.merged, 1);
    EXPECT_EQ(is_active(12), 1);
    // A second merge row would mean that the inactive instrument 13 had been merged as well.
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_instrument_identity_merges")->integer(0), 1);
    EXPECT_EQ(counts.groups_after, 1) << "10 and 12 still share the symbol";
}

// The survivor receives its copied discovery row first. The clone's own row for the same source
// then can't move to it, which is counted as a conflict but doesn't stop the merge.
TEST_F(DiscoveryRepairTest, ClonesOwnDiscoveryReferenceRowConflictsWithTheCopiedOne) {
    add_example_pair();
    add_reference(11, DISCOVERY, "ABC");
    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts.merged, 1);
    EXPECT_EQ(counts.conflicts, 1);
    EXPECT_EQ(meta("r9_discovery_repair_conflicts"), "1");
    auto rows = _db.query("SELECT instrument_id, source_snapshot_sha256 FROM kv_instrument_reference_sources "
                          "WHERE source_id = ?1 ORDER BY instrument_id",
                          DISCOVERY);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integer(0), 10);
    EXPECT_EQ(rows[0].text(1), "legacy-r8-discovery-repair");
    EXPECT_EQ(rows[1].integer(0), 11) << "the clone's own row stays where it was";
}

// The clone starts with three aliases: ABC, ABC.X and ABC.Y. Each is moved by itself, so the one
// that collides stays behind without holding back the others.
TEST_F(DiscoveryRepairTest, ReferencesMoveRowByRowAndCollisionsStayOnTheClone) {
    add_example_pair();
    // Same symbol, venue and kind as one of the survivor's aliases: cannot move.
    add_alias(10, "ABC.X", COMPANY_MASTER, "XNAS");
    add_alias(11, "ABC.X", DISCOVERY, "XNAS");
    add_alias(11, "ABC.Y", DISCOVERY, "XNAS");
    add_last_quote(11, "12.50");
    add_provider_symbol(11, "ABC");
    // The first row names the clone in both columns and the second only as the contract, so each
    // column has to be rewritten on its own. The different start texts 'a' and 'b' keep the rows
    // distinct once both read 10 and 10.
    _db.execute("INSERT INTO kv_futures_roll_map (continuous_instrument_id, contract_instrument_id, "
                "effective_from_utc, created_at_utc) VALUES (11, 11, 'a', 't'), (10, 11, 'b', 't')");

    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts.merged, 1);
    // The alias ABC.X is the only collision; the quote, the provider symbol and the roll map rows
    // all move.
    EXPECT_EQ(counts.conflicts, 1);
    auto clone_aliases = _db.query("SELECT alias_symbol FROM kv_instrument_aliases WHERE instrument_id = 11");
    ASSERT_EQ(clone_aliases.size(), 1u);
    EXPECT_EQ(clone_aliases[0].text(0), "ABC.X");
    EXPECT_THAT(owners("kv_last_quotes"), ElementsAre(10));
    EXPECT_THAT(owners("kv_provider_symbols"), ElementsAre(10));
    EXPECT_THAT(owners("kv_futures_roll_map", "continuous_instrument_id"), ElementsAre(10, 10));
    EXPECT_THAT(owners("kv_futures_roll_map", "contract_instrument_id"), ElementsAre(10, 10));
}

// An instrument has one last quote, so the clone's can't move when the survivor already has its
// own. Neither price is overwritten: 10.00 stays with 10 and 11.00 with 11.
TEST_F(DiscoveryRepairTest, LastQuoteConflictsWhenTheSurvivorHasOne) {
    add_example_pair();
    add_last_quote(10, "10.00");
    add_last_quote(11, "11.00");
    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts.conflicts, 1);
    EXPECT_EQ(_db.query_one("SELECT last_price FROM kv_last_quotes WHERE instrument_id = 10")->text(0),
              "10.00");
    EXPECT_EQ(_db.query_one("SELECT last_price FROM kv_last_quotes WHERE instrument_id = 11")->text(0),
              "11.00");
}

TEST_F(DiscoveryRepairTest, MergesWithoutProvenanceCopyWhenTheDiscoverySourceRowIsAbsent) {
    _db.execute("DELETE FROM kv_discovery_sources WHERE source_id = ?1", DISCOVERY);
    add_example_pair();
    // With foreign keys off, a copied reference row could name a source that doesn't exist and the
    // test would prove little, so the setting is checked first.
    ASSERT_EQ(_db.query_one("PRAGMA foreign_keys")->integer(0), 1);
    const DiscoveryRepairCounts counts = repair();
    EXPECT_EQ(counts.merged, 1);
    EXPECT_EQ(is_active(11), 0);
    // The merge goes through without the copy, since there is no source row for it to refer to.
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_instrument_reference_sources")->integer(0), 0);
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_discovery_sources WHERE source_id = ?1", DISCOVERY)
                  ->integer(0),
              0)
        << "no source row is invented";
}

// The same missing source, now through the runner: the run has to pass version 12 and go on to 16,
// with the merge recorded on the way.
TEST_F(DiscoveryRepairTest, MissingDiscoverySourceNoLongerBlocksTheMigration) {
    _db.execute("DELETE FROM kv_discovery_sources WHERE source_id = ?1", DISCOVERY);
    add_example_pair();
    apply_migrations(_db, 11);
    EXPECT_EQ(read_schema_version(_db), 16);
    EXPECT_EQ(meta("r9_discovery_repair_merged"), "1");
}

// To be switched off, an instrument must be listed in the file, have a discovery alias and have no
// company master reference. Instruments 31 to 33 each miss one of these conditions, and only 30
// meets them all.
TEST_F(DiscoveryRepairTest, DeactivatesTestIssuesOnlyDiscoveryKnows) {
    add_instrument(30, "ZVZZT", "Nasdaq Test", "NASDAQ");
    add_alias(30, "ZVZZT", DISCOVERY);
    add_alias(30, "ZVZZT", COMPANY_MASTER, "", "ticker"); // other aliases do not protect it
    add_provider_symbol(30, "ZVZZT");
    add_provider_symbol(30, "ZVZZT.X");
    add_instrument(31, "ZXZZT", "Listed Elsewhere", "NASDAQ");
    add_alias(31, "ZXZZT", DISCOVERY);
    // A reference row from the company master protects the instrument, unlike the company master
    // alias given to 30.
    add_reference(31, COMPANY_MASTER, "ZXZZT");
    add_instrument(32, "ZWZZT", "No Discovery Alias", "NASDAQ");
    // Discovery is known here only through a reference row. Without a discovery alias the
    // instrument is left alone.
    add_reference(32, DISCOVERY, "ZWZZT");
    add_instrument(33, "AAPL", "Apple", "NASDAQ");
    add_alias(33, "AAPL", DISCOVERY);

    // The lower-case "zvzzt" must match the stored upper-case symbol. The same symbol appears
    // twice but is counted once, and the extra keys are ignored.
    const auto file = write_test_issues(R"({"rows": [{"symbol": "zvzzt"}, {"symbol": "ZXZZT", "x": 1},
                                                    {"symbol": "ZWZZT"}, {"symbol": "ZVZZT"}], "other": null})");
    const DiscoveryRepairCounts counts = repair(file);
    EXPECT_EQ(counts.test_issues_deactivated, 1);
    EXPECT_EQ(meta("r9_test_issues_deactivated"), "1");
    EXPECT_EQ(is_active(30), 0);
    EXPECT_EQ(_db.query_one("SELECT metadata_source FROM kv_instruments WHERE instrument_id = 30")->text(0),
              "official_test_issue_filtered");
    // Both provider symbols of instrument 30 go inactive, including ZVZZT.X, whose text isn't in
    // the file. They are found by instrument and not by symbol.
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_provider_symbols WHERE is_active = 1")->integer(0), 0);
    EXPECT_EQ(is_active(31), 1);
    EXPECT_EQ(is_active(32), 1);
    EXPECT_EQ(is_active(33), 1);
}

// If a JSON null were turned into the text "NONE", it would match this real instrument and switch
// it off. The reader refuses the file instead.
TEST_F(DiscoveryRepairTest, NullSymbolDoesNotRetireAnInstrumentCalledNone) {
    add_instrument(40, "NONE", "None Corp", "NASDAQ");
    add_alias(40, "NONE", DISCOVERY);
    const auto file = write_test_issues(R"({"rows": [{"symbol": null}]})");
    EXPECT_THROW(repair(file), TestIssueFileError);
    EXPECT_EQ(is_active(40), 1);
}

// The row has no "symbol" key, so version 12 fails inside the runner. Its table, its merge and its
// version number must all be undone together, or the next run would start from a half-changed
// file.
TEST_F(DiscoveryRepairTest, BadTestIssueFileLeavesTheFileAtVersion11) {
    add_example_pair();
    const auto file = write_test_issues(R"({"rows": [{"ticker": "ZVZZT"}]})");
    MigrationOptions options;
    options.resource_root = _folder.path() / "root";
    EXPECT_THROW(apply_migrations(_db, 11, options), TestIssueFileError);
    EXPECT_EQ(read_schema_version(_db), 11);
    EXPECT_FALSE(_db.table_exists("kv_instrument_identity_merges"));
    EXPECT_EQ(is_active(11), 1);

    // Mended, the next run completes and repairs.
    write_test_issues(R"({"rows": [{"symbol": "ZVZZT"}]})");
    // The file is still at version 11, so the same call starts again from there, and this time the
    // clone is merged.
    apply_migrations(_db, 11, options);
    EXPECT_EQ(read_schema_version(_db), 16);
    EXPECT_EQ(is_active(11), 0);
}

// A new file has no instruments to repair, yet the three counts must still be written, as "0"
// rather than left out.
TEST(DiscoveryRepairNewFileTest, WritesThreeZeroCountsWithOrWithoutTheFile) {
    for (const bool with_file : {false, true}) {
        SCOPED_TRACE(with_file ? "with the shipped file" : "without a file");
        testing::TempFolder folder;
        Connection db(folder / "history.sqlite");
        MigrationOptions options;
        if (with_file) {
            options.resource_root = KELVORO_SOURCE_DIR;
        }
        migrate_database(db, options);
        for (const char* key :
             {"r9_discovery_repair_merged", "r9_discovery_repair_conflicts", "r9_test_issues_deactivated"}) {
            EXPECT_EQ(db.query_one("SELECT value FROM meta WHERE key = ?1", key)->text(0), "0") << key;
        }
    }
}

// Tests the reader of the test-issue file alone, without a database.
class TestIssueFileTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& content) {
        const auto path = _folder.path() / "issues.json";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    testing::TempFolder _folder;
};

// The subset check lets the shipped list grow without changing this test. The order is checked
// separately.
TEST_F(TestIssueFileTest, TheShippedFileParses) {
    const auto symbols = read_test_issue_symbols(test_issues_file(KELVORO_SOURCE_DIR));
    EXPECT_THAT(symbols, ::testing::IsSupersetOf({"ZTST", "ZVZZT", "ZXZZT"}));
    EXPECT_TRUE(std::is_sorted(symbols.begin(), symbols.end()));
}

// The space in " a" is kept, so " A" sorts before the digits and letters. The number 123 becomes
// text, "b" and "B" fall together, and the sharp s upper-cases to two letters, giving "STRASSE".
TEST_F(TestIssueFileTest, ReadsDistinctUpperCasedSymbolsInOrder) {
    EXPECT_THAT(read_test_issue_symbols(write(R"({"rows": [{"symbol": "b"}, {"symbol": " a"}, {"symbol": "B"},
                                                          {"symbol": 123}, {"symbol": "stra\u00dfe"}]})")),
                ElementsAre(" A", "123", "B", "STRASSE"));
    // No "rows" key, an empty list, a missing file and an empty path all mean that there are no
    // test issues, and none of them is an error.
    EXPECT_THAT(read_test_issue_symbols(write(R"({"other": []})")), IsEmpty());
    EXPECT_THAT(read_test_issue_symbols(write(R"({"rows": []})")), IsEmpty());
    EXPECT_THAT(read_test_issue_symbols(_folder.path() / "missing.json"), IsEmpty());
    EXPECT_THAT(read_test_issue_symbols({}), IsEmpty());
}

// Each text is valid JSON of the wrong form. A "rows" that is present but null is refused,
// although a missing one is accepted, and true is refused as a symbol although a number is
// accepted.
TEST_F(TestIssueFileTest, RefusesFilesOfTheWrongShape) {
    const std::vector<std::string> shapes = {
        R"([])",
        R"("rows")",
        R"({"rows": {"symbol": "A"}})",
        R"({"rows": null})",
        R"({"rows": ["ZVZZT"]})",
        R"({"rows": [{"name": "x"}]})",
        R"({"rows": [{"symbol": null}]})",
        R"({"rows": [{"symbol": true}]})",
        R"({"rows": [{"symbol": ["A"]}]})",
        R"({"rows": [{"symbol": {"a": 1}}]})",
    };
    for (const std::string& shape : shapes) {
        SCOPED_TRACE(shape);
        EXPECT_THROW(read_test_issue_symbols(write(shape)), TestIssueFileError);
    }
}

// Four inputs that can't be decoded: JSON cut short, a byte order mark before valid JSON, a byte
// that UTF-8 doesn't allow, and an empty file. They are expected as std::invalid_argument, apart
// from the shape errors above.
TEST_F(TestIssueFileTest, RefusesTextThatIsNotUtf8Json) {
    for (const std::string& bad : {std::string("{\"rows\": ["), std::string("\xEF\xBB\xBF{}"),
                                   std::string("{\"rows\": [{\"symbol\": \"\xff\"}]}"), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(read_test_issue_symbols(write(bad)), std::invalid_argument);
    }
}

TEST(RepairKeysTest, VenueAndNameKeys) {
    struct Case {
        std::string venue;
        std::string key;
    };
    // Codes and names are trimmed and upper-cased before the lookup, so " xnas " gives "NASDAQ".
    // An unknown venue keeps its upper-cased text, as "otc" does. Inner spaces aren't collapsed,
    // so "NYSE  ARCA" with two spaces stays different from "NYSE ARCA".
    for (const Case& c :
         {Case{"Q", "NASDAQ"}, Case{" xnas ", "NASDAQ"}, Case{"NASDAQ", "NASDAQ"}, Case{"n", "NYSE"},
          Case{"XNYS", "NYSE"}, Case{"P", "NYSE ARCA"}, Case{"arcx", "NYSE ARCA"}, Case{"A", "NYSE AMERICAN"},
          Case{"XASE", "NYSE AMERICAN"}, Case{"Z", "CBOE BZX"}, Case{"BATS", "CBOE BZX"}, Case{"V", "IEX"},
          Case{"IEXG", "IEX"}, Case{"", ""}, Case{"otc", "OTC"}, Case{"NYSE  ARCA", "NYSE  ARCA"}}) {
        SCOPED_TRACE(c.venue);
        EXPECT_EQ(venue_key(c.venue), c.key);
    }
    struct NameCase {
        std::string name;
        std::string key;
    };
    // Upper-casing comes first, then each run of characters other than A to Z and digits becomes
    // one space, and the ends are trimmed. In "Nestlé S.A." the accented letter and the space
    // after it form one run, which gives "NESTL S A".
    for (const NameCase& c : {NameCase{"Abc Holdings, Inc.", "ABC HOLDINGS INC"},
                              NameCase{"ABC HOLDINGS INC", "ABC HOLDINGS INC"}, NameCase{"  --x-- ", "X"},
                              NameCase{"Nestl\u00e9 S.A.", "NESTL S A"},
                              NameCase{"Stra\u00dfe 1", "STRASSE 1"}, NameCase{"", ""}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_key(c.name), c.key);
    }
}

} // namespace
} // namespace kelvoro::historical_store
