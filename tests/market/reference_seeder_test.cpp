/*
 * Runs the instrument reference seeder against scratch SQLite stores and checks what it leaves in
 * the instrument, alias, provider and search tables. The fixture fills a new store with rows that
 * each provoke one rule; a test then calls apply() and reads the result back through separate
 * connections. Tests look at apply()'s return value, at the version mark a completed run stores,
 * and at whether the search index was rebuilt. Two tests begin without listed instruments, and a
 * parameterised suite feeds in unusable classification files and expects the store to stay as it
 * was.
 */
#include "app/instruments/reference_seeder.h"
#include "app/instruments/resolver.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"
#include "support/scratch_folder.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::instruments {
namespace {

namespace sqlite = historical_store::sqlite;
using kelvoro::testing::ScratchFolder;

// With the environment variable unset the path is relative, tests/data/instruments/<name>, so the
// test then has to run from a directory that contains tests/data.
std::filesystem::path data_file(const std::string& name) {
    const char* dir = std::getenv("KELVORO_TEST_DATA_DIR");
    return std::filesystem::path(dir != nullptr ? dir : "tests/data") / "instruments" / name;
}

// Every test gets its own folder and store. The seeder has not run when the test body starts, so
// the version mark is still absent and each test calls apply() itself.
class ReferenceSeederTest : public ::testing::Test {
protected:
    void SetUp() override {
        { historical_store::HistoricalStore store(store_path); }
        // This connection stays open while add() opens another for each row. That works because no
        // transaction is begun here: each insert commits by itself and leaves no lock to block the
        // next connection.
        auto c = store();
        // Nasdaq and NYSE rows in the raw class "stock". AAPL also gives the seeder's name aliases
        // such as 'Apple Inc' an instrument to attach to.
        add("AAPL", "Apple Inc. - Common Stock", "stock", "NASDAQ");
        add("MSFT", "Microsoft Corporation - Common Stock", "stock", "NASDAQ");
        add("ACME", "Acme Corp Common Stock", "stock", "NYSE");
        // The symbol itself marks this row as a placeholder. It also gets a mapping under provider
        // 'other' below, so a test can see that the mappings are switched off with the row.
        add("N/A", "Placeholder row", "equity", "NYSE");
        // The fund's common shares and its preferred share one CIK, so the classification test can
        // check that one issuer's evidence leads to a different class for each security.
        add("BOE", "BlackRock Enhanced Global Dividend Trust Common Shares of Beneficial Interest", "stock",
            "NYSE", "0001364373");
        add("BOE-PA", "BlackRock Enhanced Global Dividend Trust 5.00% Series A Preferred Stock", "preferred",
            "NYSE", "0001364373");
        add("BRK.B", "Berkshire Hathaway Inc. Class B Common Stock", "equity", "NYSE");
        // Same symbol and venue in the class a rewrite would give the "stock" row below.
        add("DUP", "Dup Holdings Common Stock", "equity", "NYSE", std::nullopt, 0);
        // The id is kept because symbol and venue match two rows here, the inactive "equity" one
        // and this one, and only the id tells them apart.
        dup_stock = add("DUP", "Dup Holdings Common Stock", "stock", "NYSE");
        c.execute(
            "INSERT OR IGNORE INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, "
            "updated_at_utc) VALUES ('yahoo', 'Yahoo Finance', 'x', 't0', 't0')");
        // A label the entity defaults turn into "equity", beside an inactive equity row.
        add("COL", "Col Industries Inc", "equity", "NYSE", std::nullopt, 0);
        col_label = add("COL", "Col Industries Inc", "Common Stock", "NYSE");
        // A dotted symbol without a dash alias, holding an earlier derived mapping.
        const auto dotted = add("ABC.U", "ABC Acquisition Corp Units", "unit", "NYSE");
        // This mapping already carries the status the seeder gives its own derived mappings, so it
        // stands for the result of an earlier run that a new run has to withdraw.
        c.execute(
            "INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, first_seen_utc, "
            "last_seen_utc, mapping_status) VALUES ('yahoo', ?1, 'ABC-U', 't0', 't0', "
            "'derived_official_aliases')",
            dotted);
        // This alias is the evidence for a Yahoo symbol: BRK.B has a stored dash variant BRK-B and
        // gets a mapping, while ABC.U has none and loses the one it holds.
        c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                  "created_at_utc) "
                  "SELECT instrument_id, 'BRK-B', 'NYSE', 'official_source_symbol_variant', 't0' FROM "
                  "kv_instruments "
                  "WHERE canonical_symbol = 'BRK.B'");
        c.execute(
            "INSERT OR IGNORE INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, "
            "updated_at_utc) VALUES ('yahoo', 'Yahoo Finance', 'x', 't0', 't0')");
        c.execute("INSERT INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, "
                  "updated_at_utc) VALUES ('other', 'Other', 'x', 't0', 't0')");
        c.execute(
            "INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, first_seen_utc, "
            "last_seen_utc) SELECT 'other', instrument_id, 'NA', 't0', 't0' FROM kv_instruments WHERE "
            "canonical_symbol = 'N/A'");
    }

    // Inserts one instrument and returns its instrument_id. The id is read from the same
    // connection that did the insert, since SQLite keeps the last rowid per connection. The 't0'
    // stamps differ from the date the seeder writes, so a rewritten row can be recognised by
    // updated_at_utc.
    std::int64_t add(const std::string& symbol, const std::string& name, const std::string& asset_class,
                     const std::string& venue, const std::optional<std::string>& cik = std::nullopt,
                     int active = 1) {
        auto c = store();
        c.execute(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, cik, "
            "is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 't0', 't0', 't0', 't0')",
            symbol, name, asset_class, venue, cik, active);
        return c.last_insert_rowid();
    }

    // Opens a new connection on each call, so a check made through it sees what the seeder
    // committed and not work still inside a transaction.
    sqlite::Connection store() { return sqlite::Connection(store_path); }

    // The row must exist, as the result is dereferenced unchecked. Inactive rows are found too,
    // which the placeholder test needs; the ordering puts the active row first where two share
    // symbol and venue, as with DUP.
    sqlite::Row instrument(const std::string& symbol, const std::string& venue = "NYSE") {
        return *store().query_one(
            "SELECT * FROM kv_instruments WHERE canonical_symbol = ?1 AND primary_venue = ?2 "
            "ORDER BY is_active DESC",
            symbol, venue);
    }

    // Empty when the key is not stored. A finished run leaves "10" here, so an empty result after
    // a failed apply() shows that the mark was not committed.
    std::optional<std::string> mark() {
        auto row =
            store().query_one("SELECT value FROM kv_schema_meta WHERE key = 'instrument_reference_version'");
        return row ? row->text(std::size_t{0}) : std::nullopt;
    }

    // Reads the first column of the first row, so it also serves for a plain value such as
    // is_active. The query must return a row with a non-null integer there.
    std::int64_t count(const std::string& sql) { return *store().query_one(sql)->integer(std::size_t{0}); }

    // Declared first because the two paths below are built from it in their initialisers, and
    // members are initialised in declaration order.
    ScratchFolder folder;
    std::filesystem::path store_path = folder / "history.sqlite";
    // Nothing creates this file. Passing it runs the seeder without classification evidence, which
    // is a normal run and not an error.
    std::filesystem::path no_file = folder / "absent.json";
    std::int64_t dup_stock = 0;
    std::int64_t col_label = 0;
};

TEST_F(ReferenceSeederTest, FirstRunSeedsAndSecondRunOnlyRebuilds) {
    InstrumentReferenceSeeder seeder(store_path, no_file);
    const auto changed = seeder.apply();
    EXPECT_GT(changed, 0);
    EXPECT_EQ(mark(), "10");
    // The seeder brings these six itself; none of the fixture's rows is given this source. An
    // otherwise empty store ends up with the same six.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE metadata_source = 'kelvoro_public_reference'"),
              6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_providers WHERE provider_class = 'reference_mapping'"), 3);
    auto row = store().query_one("SELECT display_name FROM kv_providers WHERE provider_id = 'twelve_data'");
    EXPECT_EQ(row->text(std::size_t{0}), "Twelve Data");
    auto mapping =
        store().query_one("SELECT metadata_json, capabilities_json, mapping_status FROM kv_provider_symbols "
                          "WHERE provider_id = 'yahoo' AND provider_symbol = '^GSPC'");
    // The JSON columns are compared as text, so the space after each colon and comma and the order
    // of the list entries are part of what is expected.
    EXPECT_EQ(mapping->text("metadata_json"), R"({"source": "Kelvoro public reference"})");
    EXPECT_EQ(mapping->text("capabilities_json"), R"(["historical", "news", "quote"])");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_aliases WHERE alias_symbol = 'Apple Inc' AND "
                    "ranking_boost = 35 AND normalized_alias IS NOT NULL"),
              1);
    EXPECT_GT(count("SELECT COUNT(*) FROM kv_instrument_search_fts"), 0);

    // The seeder stamps rows with a fixed date instead of the current time, so the rows it has
    // written can be counted by that stamp. The same count after the second run, together with a
    // return of 0, shows that no further instrument was stamped.
    const auto snapshot =
        count("SELECT COUNT(*) FROM kv_instruments WHERE updated_at_utc = '2026-08-26T00:00:00+00:00'");
    EXPECT_EQ(seeder.apply(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE updated_at_utc = '2026-08-26T00:00:00+00:00'"),
              snapshot);
    EXPECT_GT(count("SELECT COUNT(*) FROM kv_instrument_search_fts"), 0);
}

// On the store's thread the seeder works over the store's connection and seeds what a seeder
// opening its own would. Its own path holds no database, so every row it wrote went through the
// borrowed connection, which it leaves outside any transaction and with the store's lock wait.
TEST_F(ReferenceSeederTest, OverTheStoresConnectionItSeedsAsOverItsOwn) {
    historical_store::HistoricalStore shared(store_path);
    const historical_store::ConnectionLender lender = shared.lender();
    const auto wait = [&] { return *lender()->query_one("PRAGMA busy_timeout")->integer(std::size_t{0}); };
    const std::int64_t store_wait = wait();
    // The path names a file that does not exist, so a seeder that ignored the lender could not
    // produce the rows counted below in store_path.
    InstrumentReferenceSeeder seeder(folder / "not-a-store.sqlite", no_file, lender);
    EXPECT_GT(seeder.apply(), 0);
    EXPECT_TRUE(seeder.rebuilt_search_index());
    EXPECT_EQ(mark(), "10");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE metadata_source = 'kelvoro_public_reference'"),
              6);
    EXPECT_EQ(seeder.apply(), 0);
    EXPECT_FALSE(seeder.rebuilt_search_index());
    // An assertion that stops the test, because wait() dereferences the lent connection on the
    // next line.
    ASSERT_NE(lender(), nullptr) << "back outside any transaction";
    EXPECT_EQ(wait(), store_wait);
}

// A start rebuilds the search index only when what it is built from changed since the last
// rebuild; either way the index ends where a full rebuild would leave it.
TEST_F(ReferenceSeederTest, RebuildsTheSearchIndexOnlyWhenItsInputsChanged) {
    // One change to the store and whether the next apply() must rebuild the index for it. The
    // cases run in order on the same store and build on each other: ZZZ is added before it is
    // deactivated, and Roadrunner is added, boosted and later renamed. Moving or removing a case
    // can turn a later one into an update that matches no row.
    struct Case {
        const char* name;
        std::function<void(sqlite::Connection&)> change;
        bool rebuilds;
    };
    // The statement is captured by copy because the returned function runs long after this
    // parameter is gone.
    const auto run = [](std::string sql) { return [sql](sqlite::Connection& c) { c.execute(sql); }; };
    const std::vector<Case> cases = {
        {"nothing changed", [](sqlite::Connection&) {}, false},
        {"a table the index does not read",
         run("UPDATE kv_provider_symbols SET last_seen_utc = 't9' WHERE provider_id = 'other'"), false},
        {"an instrument renamed",
         run("UPDATE kv_instruments SET security_name = 'Acme Rockets Inc' WHERE canonical_symbol = 'ACME'"),
         true},
        {"an instrument added",
         run("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, "
             "is_active, "
             "first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) VALUES ('ZZZ', 'Zeta Widgets "
             "Inc', "
             "'stock', 'NYSE', 1, 't0', 't0', 't0', 't0')"),
         true},
        {"a search priority changed",
         run("UPDATE kv_instruments SET search_priority = 7 WHERE canonical_symbol = 'MSFT'"), true},
        {"an instrument deactivated",
         run("UPDATE kv_instruments SET is_active = 0 WHERE canonical_symbol = 'ZZZ'"), true},
        {"an alias added",
         run("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
             "created_at_utc) "
             "SELECT instrument_id, 'Roadrunner', 'NYSE', 'company_name', 't0' FROM kv_instruments WHERE "
             "canonical_symbol = 'ACME'"),
         true},
        {"an alias's boost changed",
         run("UPDATE kv_instrument_aliases SET ranking_boost = 3 WHERE alias_symbol = 'Roadrunner'"), true},
        {"a document lost",
         run("DELETE FROM kv_instrument_search_fts WHERE rowid = (SELECT max(rowid) FROM "
             "kv_instrument_search_fts)"),
         true},
        {"the fingerprint lost",
         run("DELETE FROM kv_schema_meta WHERE key = 'instrument_search_fingerprint'"), true},
        {"the sources key stale", run("UPDATE kv_schema_meta SET value = 'stale' WHERE key = "
                                      "'instrument_search_sources_unchanged'"),
         false},
        {"the sources' triggers dropped", run("DROP TRIGGER kv_instrument_search_sources_update"), false},
        {"a rename while they are dropped",
         [](sqlite::Connection& c) {
             // The case before this one dropped the same trigger. A plain DROP TRIGGER fails when
             // there is none, so it must have been put back in between. With it gone again the
             // rename goes unnoticed by the trigger, and the rebuild has to come from comparing
             // the contents.
             c.execute("DROP TRIGGER kv_instrument_search_sources_update");
             c.execute("UPDATE kv_instruments SET security_name = 'Acme Rocket Sleds Inc' WHERE "
                       "canonical_symbol = 'ACME'");
         },
         true},
        {"an alias renamed", run("UPDATE kv_instrument_aliases SET alias_symbol = 'Road Runner' WHERE "
                                 "alias_symbol = 'Roadrunner'"),
         true},
        {"nothing changed again", [](sqlite::Connection&) {}, false},
    };
    InstrumentReferenceSeeder seeder(store_path, no_file);
    // The first run does the seeding, so that in the loop a rebuild can only be due to the case's
    // own change.
    EXPECT_GT(seeder.apply(), 0);
    EXPECT_TRUE(seeder.rebuilt_search_index());
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        {
            // The inner scope closes this connection before the seeder starts, so nothing it holds
            // can get in the way of the seeder's writes.
            auto c = store();
            item.change(c);
        }
        // The return value stays 0 even when the index is rebuilt, so index work is not part of
        // that count and has to be asked for through rebuilt_search_index().
        EXPECT_EQ(seeder.apply(), 0);
        EXPECT_EQ(seeder.rebuilt_search_index(), item.rebuilds);
        auto c = store();
        sqlite::Transaction check(c, sqlite::TransactionKind::immediate);
        // total_changes() counts the rows this connection has inserted, updated or deleted. A full
        // rebuild that adds nothing to it found every document already as it should be, which
        // catches both a skipped rebuild and an incomplete one.
        const std::int64_t before = c.total_changes();
        historical_store::rebuild_instrument_search_index(c);
        EXPECT_EQ(c.total_changes(), before) << "a full rebuild still had documents to write";
    }
    EXPECT_FALSE(InstrumentResolver(store_path).search("acme rockets").empty());
    // Acme's final name, 'Acme Rocket Sleds Inc', contains neither word, so this hit depends on
    // the renamed alias having reached the index.
    EXPECT_FALSE(InstrumentResolver(store_path).search("road runner").empty());
}

TEST_F(ReferenceSeederTest, PassesOverListedInstruments) {
    InstrumentReferenceSeeder(store_path, no_file).apply();
    // Placeholder: inactive with its mappings; the row stays.
    auto placeholder = instrument("N/A");
    EXPECT_EQ(placeholder.integer("is_active"), 0);
    EXPECT_EQ(placeholder.text("metadata_source"), "source_placeholder_filtered");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM kv_provider_symbols WHERE provider_symbol = 'NA' AND is_active = 1"), 0);
    // "stock" Acme becomes a common equity of an operating company.
    auto acme = instrument("ACME");
    // No other ACME row exists on NYSE, so "stock" can become "equity" here. The DUP row in the
    // collision test is the opposite case.
    EXPECT_EQ(acme.text("asset_class"), "equity");
    EXPECT_EQ(acme.text("security_type"), "Common Stock");
    EXPECT_EQ(acme.text("instrument_subtype"), "common_stock");
    EXPECT_EQ(acme.text("issuer_entity_type"), "operating_company");
    EXPECT_EQ(acme.text("security_role"), "primary_common");
    // BRK.B with the provider-scoped alias BRK-B gets the Yahoo mapping BRK-B.
    auto brk =
        store().query_one("SELECT mapping_status, metadata_json, capabilities_json FROM kv_provider_symbols "
                          "WHERE provider_id = 'yahoo' AND provider_symbol = 'BRK-B' AND is_active = 1");
    ASSERT_TRUE(brk.has_value());
    EXPECT_EQ(brk->text("mapping_status"), "derived_official_aliases");
    EXPECT_EQ(brk->text("capabilities_json"), R"(["candles", "historical", "quote"])");
    // Only this stretch of the JSON is checked; the aliases listed after the bracket are left
    // open.
    EXPECT_NE(brk->text("metadata_json")->find(R"({"canonical_symbol": "BRK.B", "evidence_aliases": [)"),
              std::string::npos);
    // ^DJI is accepted as it is: support rows, no derived mapping.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_provider_instrument_support s JOIN kv_instruments i USING "
                    "(instrument_id) WHERE i.canonical_symbol = '^DJI' AND s.support_status = 'supported'"),
              3);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM kv_provider_symbols s JOIN kv_instruments i USING (instrument_id) WHERE "
              "i.canonical_symbol = '^DJI' AND s.mapping_status = 'derived_official_aliases'"),
        0);
}

// Rewriting DUP from "stock" to "equity" would give it the symbol, venue and class of the inactive
// row. The seeder must then keep the class and still write the other columns, and an inactive row
// is enough to cause the collision.
TEST_F(ReferenceSeederTest, ClassCollisionKeepsTheStoredClass) {
    InstrumentReferenceSeeder seeder(store_path, no_file);
    // A clash that escaped as an exception would end the whole run, not just this row. The mark
    // checked next shows the run went through to its commit.
    EXPECT_NO_THROW(seeder.apply());
    EXPECT_EQ(mark(), "10");
    // Looked up by id because instrument("DUP") matches both rows.
    auto row = *store().query_one("SELECT * FROM kv_instruments WHERE instrument_id = ?1", dup_stock);
    EXPECT_EQ(row.text("asset_class"), "stock");
    // Its other columns are written.
    EXPECT_EQ(row.text("security_type"), "Common Stock");
    EXPECT_EQ(row.text("instrument_subtype"), "common_stock");
    EXPECT_EQ(row.text("metadata_source"), "shared_official_classifier");
    // The same in the entity defaults.
    auto label = *store().query_one("SELECT * FROM kv_instruments WHERE instrument_id = ?1", col_label);
    EXPECT_EQ(label.text("asset_class"), "Common Stock");
    EXPECT_EQ(label.text("issuer_entity_type"), "operating_company");
    EXPECT_EQ(label.text("updated_at_utc"), "2026-08-26T00:00:00+00:00");
}

// ABC.U has no dash alias to prove that Yahoo's ABC-U is the same security, so the mapping stored
// by the fixture must not survive as active.
TEST_F(ReferenceSeederTest, DottedSymbolWithoutDashAliasLosesItsDerivedMapping) {
    InstrumentReferenceSeeder(store_path, no_file).apply();
    auto support =
        store().query_one("SELECT s.support_status, s.reason FROM kv_provider_instrument_support s JOIN "
                          "kv_instruments i USING (instrument_id) WHERE i.canonical_symbol = 'ABC.U' AND "
                          "s.capability = 'quote'");
    ASSERT_TRUE(support.has_value());
    EXPECT_EQ(support->text("support_status"), "unsupported");
    EXPECT_EQ(support->text("reason"), "unverified_dot_provider_identity");
    // Reads the flag itself, not a number of rows: the mapping is still stored but switched off.
    EXPECT_EQ(count("SELECT is_active FROM kv_provider_symbols WHERE provider_symbol = 'ABC-U'"), 0);
    // The provider row that existed first is left as it was.
    auto yahoo = store().query_one("SELECT display_name FROM kv_providers WHERE provider_id = 'yahoo'");
    EXPECT_EQ(yahoo->text(std::size_t{0}), "Yahoo Finance");
}

// Two listings of XYZ.A on different venues both lead to the provider symbol XYZ-A, which can
// belong to only one of them.
TEST_F(ReferenceSeederTest, EqualDerivedSymbolsGoToTheLowerInstrument) {
    auto c = store();
    // Insertion order decides the outcome: this row gets the smaller instrument_id and so should
    // win the symbol.
    const auto first = add("XYZ.A", "XYZ Corp Class A Common Stock", "equity", "NYSE");
    const auto second = add("XYZ.A", "XYZ Corp Class A Common Stock", "equity", "NASDAQ");
    for (const auto id : {first, second}) {
        c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                  "created_at_utc) "
                  "VALUES (?1, 'XYZ-A', '', 'official_source_symbol_variant', 't0')",
                  id);
    }
    InstrumentReferenceSeeder(store_path, no_file).apply();
    auto mapping =
        c.query("SELECT instrument_id FROM kv_provider_symbols WHERE provider_symbol = 'XYZ-A' AND "
                "is_active = 1");
    // Exactly one active mapping is required before the first element is read, so a missing or
    // doubled mapping stops the test here.
    ASSERT_EQ(mapping.size(), 1u);
    EXPECT_EQ(mapping[0].integer(std::size_t{0}), first);
    // The listing that lost is recorded as unsupported with a reason, not left without a support
    // row.
    auto support = c.query_one("SELECT support_status, reason FROM kv_provider_instrument_support WHERE "
                               "instrument_id = ?1 AND capability = 'candles'",
                               second);
    EXPECT_EQ(support->text("support_status"), "unsupported");
    EXPECT_EQ(support->text("reason"), "provider_symbol_collision");
}

// Name aliases need an instrument to belong to. The first run finds no AAPL and adds none; once
// the row is inserted, a later run must add them even though the version mark is already in place.
TEST(ReferenceSeederEmptyStore, NameAliasesArriveWithTheirInstruments) {
    ScratchFolder folder;
    const auto path = folder / "history.sqlite";
    { historical_store::HistoricalStore store(path); }
    InstrumentReferenceSeeder seeder(path, folder / "absent.json");
    seeder.apply();
    sqlite::Connection c(path);
    // Listed later, as the master or discovery would store it.
    c.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, currency, "
              "is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) VALUES ('AAPL', 'Apple "
              "Inc. Common Stock', 'equity', 'NASDAQ', 'USD', 1, 't', 't', 't', 't')");
    // Counts afresh on each call, so the same check serves before and after the second run.
    const auto apple_aliases = [&] {
        return *c.query_one("SELECT COUNT(*) FROM kv_instrument_aliases a JOIN kv_instruments i USING "
                            "(instrument_id) WHERE i.canonical_symbol = 'AAPL' AND a.ranking_boost = 35 AND "
                            "a.alias_kind = 'company_name'")
                    ->integer(std::size_t{0});
    };
    EXPECT_EQ(apple_aliases(), 0);
    // Returns 0 although this run adds two aliases, so a return of 0 does not mean that the store
    // was left untouched.
    EXPECT_EQ(seeder.apply(), 0);
    EXPECT_EQ(apple_aliases(), 2);
    const auto hits = InstrumentResolver(path).search("apple");
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().match_kind, "exact_alias");
    // The total is 900040, of which 35 is the ranking_boost stored with the name alias.
    EXPECT_EQ(hits.front().score, 900000 + 35 + 5);
    // Once in place, a later start changes nothing.
    const auto before = *c.query_one("SELECT group_concat(alias_id || last_verified_utc) FROM "
                                     "kv_instrument_aliases")
                             ->text(std::size_t{0});
    // The string taken before this call joins each alias id with its verification time. Deleting
    // and reinserting an alias or merely stamping it again would alter it, where a plain count
    // would not.
    seeder.apply();
    EXPECT_EQ(*c.query_one("SELECT group_concat(alias_id || last_verified_utc) FROM kv_instrument_aliases")
                   ->text(std::size_t{0}),
              before);
}

// A run on a store without listed companies must succeed and leave no name alias behind, while the
// six reference instruments and both search indexes are there.
TEST(ReferenceSeederEmptyStore, NameAliasesAreSkipped) {
    ScratchFolder folder;
    const auto path = folder / "history.sqlite";
    { historical_store::HistoricalStore store(path); }
    InstrumentReferenceSeeder(path, folder / "absent.json").apply();
    sqlite::Connection c(path);
    EXPECT_EQ(*c.query_one("SELECT COUNT(*) FROM kv_instrument_aliases WHERE ranking_boost = 35")
                   ->integer(std::size_t{0}),
              0);
    EXPECT_EQ(*c.query_one("SELECT COUNT(*) FROM kv_instruments")->integer(std::size_t{0}), 6);
    EXPECT_EQ(c.query("SELECT name FROM sqlite_master WHERE name IN ('idx_kv_instrument_name_search', "
                      "'idx_kv_alias_normalized_search')")
                  .size(),
              2u);
}

// BOE and BOE-PA have the same CIK but must end differently: the common shares become a closed-end
// fund, while the preferred keeps its class and gets its own role.
TEST_F(ReferenceSeederTest, ClassificationFileMakesFundAndPreferred) {
    InstrumentReferenceSeeder(store_path, data_file("Kelvoro_Instrument_Classifications.json")).apply();
    auto common = instrument("BOE");
    EXPECT_EQ(common.text("asset_class"), "closed_end_fund");
    EXPECT_EQ(common.text("security_role"), "primary_common");
    EXPECT_EQ(common.text("metadata_source"), "sec_form_history");
    auto preferred = instrument("BOE-PA");
    EXPECT_EQ(preferred.text("asset_class"), "preferred");
    EXPECT_EQ(preferred.text("security_role"), "preferred_security");
    auto evidence = store().query("SELECT evidence_value FROM kv_instrument_classifications");
    // Checked before the first element is read; there is one evidence row for each of the two
    // securities.
    ASSERT_EQ(evidence.size(), 2u);
    EXPECT_EQ(evidence[0].text(std::size_t{0}), R"(["N-CSR", "N-PORT"])");
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores and requires each to be unique.
struct BadFileCase {
    const char* name;
    const char* text;
};

// Deriving from the main fixture gives each bad file the same filled store, so an unwanted change
// would show in its rows.
class ReferenceSeederBadFileTest : public ReferenceSeederTest,
                                   public ::testing::WithParamInterface<BadFileCase> {};

// A bad file must fail the whole run, not just the classification step: no version mark, no added
// reference instruments, and ACME still "stock", which a successful run turns into "equity".
TEST_P(ReferenceSeederBadFileTest, CommitsNothing) {
    const auto path = folder / "classifications.json";
    kelvoro::testing::write_bytes(path, GetParam().text);
    const auto instruments = count("SELECT COUNT(*) FROM kv_instruments");
    // Any exception type will do, since the files fail for different reasons.
    EXPECT_ANY_THROW(InstrumentReferenceSeeder(store_path, path).apply());
    EXPECT_FALSE(mark().has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments"), instruments);
    EXPECT_EQ(instrument("ACME").text("asset_class"), "stock");
}

// The cases fail at successive depths: text that is cut off and does not parse, valid JSON whose
// top level is an array, and a proper object whose single entry lacks its source URL.
INSTANTIATE_TEST_SUITE_P(Files, ReferenceSeederBadFileTest,
                         ::testing::Values(BadFileCase{"invalid_json", R"({"classifications": [)"},
                                           BadFileCase{"not_an_object", "[1, 2]"},
                                           BadFileCase{
                                               "no_source_url",
                                               R"({"classifications": [{"cik": 1364373, "source_id": "x", )"
                                               R"("verified_at_utc": "2026-08-20T00:00:00+00:00"}]})"}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace kelvoro::instruments
