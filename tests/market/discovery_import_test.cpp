/*
 * Imports directory snapshots into a SQLite store in a temporary folder and reads the tables back
 * with plain SQL. Many tests run over successive days, since an import is judged against what the
 * earlier ones left: who was present, who is pending, which file was seen. The day sets the run's
 * time and, unless a content tag is given, the file's digest as well. The query helpers open a new
 * connection per call and therefore see committed data only. Tests that need a clean store per
 * case point the fixture's path at a new file before importing.
 */
#include "app/discovery/import.h"

#include "app/core/time.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "app/net/sha256.h"
#include "support/store_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::discovery {
namespace {

namespace sqlite = historical_store::sqlite;
using market_data::AssetClass;

constexpr const char* SOURCE = "nasdaq_trader_us_listings";

// Gives 08:00 UTC on day d of December 2026, so day(1) is stored as 2026-12-01T08:00:00+00:00.
// Expected due times further down are offsets from that hour.
core::UtcTime day(int d) {
    return core::UtcTime(std::chrono::sys_days(std::chrono::year{2026} / 12 / d).time_since_epoch()) +
           std::chrono::hours(8);
}

// The defaults describe an NYSE common stock from the otherlisted file. Venue and partition are
// independent arguments, so a record can say NASDAQ and still belong to otherlisted, as several
// venue tests do; the security type stays Common Stock even for a fund.
DiscoveredInstrument record(const std::string& symbol, const std::string& name, const std::string& venue = "NYSE",
                            std::optional<std::string> partition = "otherlisted", AssetClass asset = AssetClass::EQUITY,
                            std::vector<std::string> previous = {}) {
    DiscoveredInstrumentFields f;
    f.canonical_symbol = symbol;
    f.security_name = name;
    f.asset_class = asset;
    f.security_type = "Common Stock";
    f.primary_venue = venue;
    f.provider_symbol = symbol;
    f.source_partition = std::move(partition);
    f.verified_previous_symbols = std::move(previous);
    return DiscoveredInstrument(f);
}

// Covers the numbers first to first + count - 1, so numbered("M", 35, 25) is M25 to M59. Tests
// make listings vanish by shifting the start while keeping the end. The name follows from the
// symbol, so a listing that stays has the same name in the next run.
std::vector<DiscoveredInstrument> numbered(const std::string& prefix, int count, int first = 0) {
    std::vector<DiscoveredInstrument> out;
    for (int i = first; i < first + count; ++i) {
        const std::string s = prefix + std::to_string(i);
        out.push_back(record(s, s + " Holdings Inc Common Stock"));
    }
    return out;
}

// The digest is taken from the content argument and not from the records. Two runs with the same
// tag therefore look like the same file seen twice, even if the records differ.
SourceCompleteness complete_file(const std::string& subsource, std::int64_t rows, const std::string& content) {
    SourceCompleteness v;
    v.subsource_id = subsource;
    v.row_count = rows;
    v.header_valid = true;
    v.footer_valid = true;
    v.complete = true;
    v.status = "complete";
    v.source_sha256 = net::sha256_hex(content);
    return v;
}

class DiscoveryImportTest : public ::testing::Test {
protected:
    void SetUp() override { historical_store::HistoricalStore store(path); }

    sqlite::Connection open(int busy_ms = 5000) {
        sqlite::OpenOptions o;
        o.busy_timeout_ms = busy_ms;
        return sqlite::Connection(path, o);
    }

    // One complete otherlisted file whose content tag decides its file digest.
    DiscoveryReport run(const std::vector<DiscoveredInstrument>& records, int d, const std::string& content = "",
                        std::function<void(sqlite::Connection&)> callback = {}) {
        // The default tag is "day" plus the number, so imports on different days count as
        // different files unless a test passes the same tag for both. The row count equals the
        // number of records handed in, whatever partition those records name.
        ImportOptions options;
        options.now = day(d);
        options.source_validations = {
            complete_file("otherlisted", static_cast<std::int64_t>(records.size()), content.empty() ? "day" + std::to_string(d) : content)};
        options.callback = std::move(callback);
        return import(records, options);
    }

    // raw keeps its default between days, so the digest of the whole snapshot stays the same from
    // run to run; only the per-file digests in the options tell one day's file from another's.
    DiscoveryReport import(const std::vector<DiscoveredInstrument>& records, const ImportOptions& options,
                           const std::string& raw = "raw") {
        auto c = open();
        InstrumentDiscovery discovery(c);
        return discovery.import_snapshot(SOURCE, "Nasdaq Trader official US listing directories", "https://defs.test",
                                         records, raw, options);
    }

    // Needs a query that yields a row with an integer in its first column, such as an aggregate or
    // a lookup known to hit. With several rows the first one counts.
    std::int64_t count(const std::string& sql) {
        auto c = open();
        return *c.query_one(sql)->integer(std::size_t{0});
    }
    std::optional<std::string> text(const std::string& sql) {
        auto c = open();
        const auto row = c.query_one(sql);
        return row ? row->text(std::size_t{0}) : std::nullopt;
    }
    // Reads the first match only. Once a symbol exists at two venues or beside an inactive row,
    // tests use an id from insert_instrument or a narrower query instead.
    std::int64_t id_of(const std::string& symbol) {
        return count("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = '" + symbol + "'");
    }
    // Writes a master row past the import, so it has no file membership, no Yahoo mapping and no
    // source behind it. That is how a test sets up rows which an import has to match, reactivate
    // or leave alone.
    std::int64_t insert_instrument(const std::string& symbol, const std::string& name, const std::string& venue,
                                   const std::string& asset = "equity", int active = 1) {
        auto c = open();
        c.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, is_active, "
                  "first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, ?2, ?3, ?4, ?5, 't0', 't0', "
                  "'t0', 't0')",
                  symbol, name, asset, venue, active);
        return c.last_insert_rowid();
    }

    kelvoro::testing::TempFolder folder;
    // Built from folder, which must therefore be declared before it. The helpers open whatever
    // this names at the time of the call, so assigning a new file switches the whole fixture over.
    std::filesystem::path path = folder / "history.sqlite";
};

TEST_F(DiscoveryImportTest, FirstImportAddsEverythingAndClosesTheRun) {
    const auto report = run({record("AAA", "Aaa Corp Common Stock"), record("BBB.W", "Bbb Corp Warrants", "NYSE Arca")}, 1);
    EXPECT_EQ(report.status, "complete");
    EXPECT_EQ(report.before_count, 0);
    EXPECT_EQ(report.after_count, 2);
    EXPECT_EQ(report.added, 2);
    EXPECT_EQ(report.source_sha256, net::sha256_hex("raw"));
    EXPECT_EQ(report.source_timestamp, "2026-12-01T08:00:00+00:00");
    ASSERT_EQ(report.source_validations.size(), 1u);
    EXPECT_EQ(report.source_validations[0].members().front().first, "subsource_id");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_changes WHERE change_type = 'added'"), 2);
    EXPECT_EQ(text("SELECT status FROM kv_discovery_runs"), "complete");
    // A complete run is due again after the refresh interval: 604800 seconds are seven days, which
    // takes 1 December 08:00 to 8 December 08:00.
    EXPECT_EQ(text("SELECT next_due_utc FROM kv_discovery_sources"), "2026-12-08T08:00:00+00:00");
    EXPECT_EQ(count("SELECT refresh_interval_seconds FROM kv_discovery_sources"), 604800);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_subsource_members WHERE state = 'present'"), 2);
    EXPECT_EQ(count("SELECT last_success_count FROM kv_discovery_subsource_state"), 2);
    EXPECT_EQ(text("SELECT metadata_source FROM kv_instruments WHERE canonical_symbol = 'AAA'"),
              "official_directory:nasdaq_trader_us_listings");
    EXPECT_EQ(text("SELECT instrument_subtype FROM kv_instruments WHERE canonical_symbol = 'AAA'"), "common_stock");
    // The JSON is compared as text, so the sorted keys and the blank after each colon and comma
    // are part of what must stay the same.
    EXPECT_EQ(text("SELECT metadata_json FROM kv_provider_symbols WHERE provider_symbol = 'AAA'"),
              "{\"canonical_symbol\": \"AAA\", \"discovery_source\": \"nasdaq_trader_us_listings\", "
              "\"evidence_aliases\": [], \"mapping_source\": \"canonical_identity\"}");
    EXPECT_EQ(text("SELECT capabilities_json FROM kv_provider_symbols WHERE provider_symbol = 'AAA'"),
              "[\"candles\", \"historical\", \"quote\"]");
    EXPECT_EQ(text("SELECT display_name FROM kv_providers WHERE provider_id = 'yahoo'"), "Yahoo Finance");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_capabilities"), 6);
    EXPECT_GT(count("SELECT COUNT(*) FROM kv_instrument_search_fts"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_aliases WHERE alias_kind = 'source_symbol' AND source_id = "
                    "'nasdaq_trader_us_listings'"),
              2);
}

// A store an earlier build laid down gets the search table's prefix indexes from the next import,
// which rewrites the company database anyway, and the import's instruments are found by them.
TEST_F(DiscoveryImportTest, AnImportGivesAnEarlierSearchTableItsPrefixIndexes) {
    {
        // Replaces the table with one that has the same columns and tokenizer but no prefix
        // option. The block closes this connection before the import opens its own.
        auto c = open();
        c.execute_script("DROP TABLE kv_instrument_search_fts;"
                         "CREATE VIRTUAL TABLE kv_instrument_search_fts USING fts5(instrument_id UNINDEXED, "
                         "normalized_text, source_kind UNINDEXED, tokenize='unicode61 remove_diacritics 2');");
    }
    run({record("AAA", "Aaa Corp Common Stock"), record("STX", "Stone Harbor Common Stock")}, 1);
    EXPECT_THAT(text("SELECT sql FROM sqlite_schema WHERE name = 'kv_instrument_search_fts'").value_or(""),
                ::testing::HasSubstr("prefix='2 3'"));
    // A prefix query for st: STX can match by its symbol or by Stone, AAA only through the word
    // Stock in its name, so names have to be indexed as well as symbols.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT instrument_id) FROM kv_instrument_search_fts WHERE "
                    "kv_instrument_search_fts MATCH '\"st\"*'"),
              2);
}

TEST_F(DiscoveryImportTest, CompletenessGateRecordsTheRunAndChangesNothing) {
    struct Case {
        const char* label;
        std::vector<SourceCompleteness> validations;
        bool reconciliation;
        const char* status;
        const char* reason;
    };
    // The failed file brings its own reason, which becomes the run's error summary. In the second
    // case the file itself is complete and only the caller withholds reconciliation_complete,
    // which gives the fixed reason snapshot_completeness_not_proven.
    auto failed = complete_file("nasdaqlisted", 0, "");
    failed.complete = false;
    failed.status = "failed";
    failed.reason = "fetch_failed:DirectoryDownloadError";
    const Case cases[] = {
        {"one failed file", {failed, complete_file("otherlisted", 1, "x")}, true, "failed",
         "fetch_failed:DirectoryDownloadError"},
        {"not vouched for", {complete_file("otherlisted", 1, "x")}, false, "incomplete", "snapshot_completeness_not_proven"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ImportOptions options;
        options.now = day(2);
        options.source_validations = c.validations;
        options.reconciliation_complete = c.reconciliation;
        const auto report = import({record("AAA", "Aaa Corp")}, options);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.error_summary, std::optional<std::string>(c.reason));
        EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments"), 0);
        EXPECT_EQ(text("SELECT status FROM kv_discovery_runs ORDER BY discovery_run_id DESC"), c.status);
        // A run that was held back is due again after six hours, 08:00 to 14:00, and not after the
        // week a complete run gets.
        EXPECT_EQ(text("SELECT next_due_utc FROM kv_discovery_sources"), "2026-12-02T14:00:00+00:00");
        EXPECT_EQ(text("SELECT last_status FROM kv_discovery_subsource_state WHERE subsource_id = 'otherlisted'"),
                  "complete");
        // The file's own status is complete, but its success time stays empty because the run as a
        // whole was refused.
        EXPECT_EQ(text("SELECT last_success_utc FROM kv_discovery_subsource_state WHERE subsource_id = 'otherlisted'"),
                  std::nullopt);
    }
}

TEST_F(DiscoveryImportTest, ContinuityGateTripsAboveTwentyFiveAndClearsOnASecondDifferentSighting) {
    run(numbered("M", 60), 1);
    // 25 missing: accepted, and those members become pending.
    auto report = run(numbered("M", 35, 25), 2);
    EXPECT_EQ(report.status, "complete");
    // M25 to M59 are present, so M0 to M24 are absent. That is exactly the limit, and a first
    // absence only marks a member as pending.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_subsource_members WHERE state = 'pending'"), 25);
    EXPECT_EQ(count("SELECT pending_missing_count FROM kv_discovery_subsource_state"), 25);

    // Bring everything back, then lose 26 at once.
    run(numbered("M", 60), 3);
    // M26 to M59 leave out M0 to M25, one more than the limit. Day 3 brought all 60 back, so the
    // 26 are measured against a full set.
    report = run(numbered("M", 34, 26), 4);
    EXPECT_EQ(report.status, "incomplete");
    EXPECT_EQ(report.error_summary, std::optional<std::string>("continuity_anomaly:otherlisted:missing=26"));
    // The count of missing listings is written to the file's state, while the members themselves
    // stay as they were: a refused run must not start anyone's absence count.
    EXPECT_EQ(count("SELECT pending_missing_count FROM kv_discovery_subsource_state"), 26);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_subsource_members WHERE state = 'pending'"), 0);
    EXPECT_EQ(text("SELECT next_due_utc FROM kv_discovery_sources"), "2026-12-04T14:00:00+00:00");

    // The same symbol set again is no second sighting.
    report = run(numbered("M", 34, 26), 5);
    // run tags this file day5, so its digest is new although its symbols are not. The second
    // sighting is thus judged by the set of symbols and not by the digest.
    EXPECT_EQ(report.status, "incomplete");

    // A different file that still lacks them: accepted; the 26 are only pending.
    auto next = numbered("M", 34, 26);
    next.push_back(record("NEWCO", "Newco Inc Common Stock"));
    report = run(next, 6);
    EXPECT_EQ(report.status, "complete");
    // Getting past the gate counts as the first accepted absence only. Retiring the 26 takes
    // another, different file after this one.
    EXPECT_EQ(report.removed_inactive, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_subsource_members WHERE state = 'pending'"), 26);
}

// Both files lose more than the limit at once and are held back; their next, different sightings
// come on different runs (a file's symbol set does not change every day). A file let through on
// its second sighting stays let through while the other file waits for its own; a file seen again
// in the set it tripped on is still held back.
TEST_F(DiscoveryImportTest, AFileLetThroughOnItsSecondSightingStaysSoWhileTheOtherFileWaits) {
    struct Case {
        const char* label;
        // Each file's symbol set per run after the trip: 0 = the set it tripped on, n > 0 = that
        // set and the n-th new listing.
        std::vector<std::pair<int, int>> sightings; // (nasdaqlisted, otherlisted)
        std::vector<std::string> statuses;
    };
    // In the first case nasdaqlisted shows NW1 on day 3 and gets through, but otherlisted repeats
    // its tripped set, so the run is incomplete. On day 4 nasdaqlisted still has NW1, unchanged
    // since day 3, and must not be held again; otherlisted now adds OW1 and the run completes.
    const Case cases[] = {
        {"nasdaqlisted differs first, then otherlisted", {{1, 0}, {1, 1}}, {"incomplete", "complete"}},
        {"nasdaqlisted differs first, then both", {{1, 0}, {2, 1}}, {"incomplete", "complete"}},
        {"otherlisted differs first, then nasdaqlisted", {{0, 1}, {1, 1}}, {"incomplete", "complete"}},
        {"both unchanged, then one, then the other",
         {{0, 0}, {1, 0}, {1, 1}},
         {"incomplete", "incomplete", "complete"}},
        {"nasdaqlisted back to the set it tripped on",
         {{1, 0}, {0, 1}, {2, 1}},
         {"incomplete", "incomplete", "complete"}},
    };
    // The first arguments cut listings from the front, the extra ones add new names at the end.
    // files(30, 1, 30, 0) gives N30 to N59 with NW1, and O30 to O59 with nothing new, so 30 old
    // listings are missing from each file.
    const auto files = [](int nasdaq_first, int nasdaq_extra, int other_first, int other_extra) {
        std::vector<DiscoveredInstrument> out;
        for (int i = nasdaq_first; i < 60; ++i) {
            const std::string s = "N" + std::to_string(i);
            out.push_back(record(s, s + " Holdings Inc. - Common Stock", "NASDAQ", "nasdaqlisted"));
        }
        for (int i = 1; i <= nasdaq_extra; ++i) {
            const std::string s = "NW" + std::to_string(i);
            out.push_back(record(s, s + " Holdings Inc. - Common Stock", "NASDAQ", "nasdaqlisted"));
        }
        for (int i = other_first; i < 60; ++i) {
            const std::string s = "O" + std::to_string(i);
            out.push_back(record(s, s + " Holdings Inc. Common Stock", "NYSE", "otherlisted"));
        }
        for (int i = 1; i <= other_extra; ++i) {
            const std::string s = "OW" + std::to_string(i);
            out.push_back(record(s, s + " Holdings Inc. Common Stock", "NYSE", "otherlisted"));
        }
        return out;
    };
    // Both digests are made from the symbols of both files, with the file's name in front. A
    // change in either file therefore alters both digests, and only a file's own symbol set can
    // show which of the two differs.
    const auto run_both = [&](const std::vector<DiscoveredInstrument>& records, int d) {
        std::int64_t nasdaq = 0;
        for (const auto& r : records) {
            nasdaq += r.source_partition() == std::optional<std::string>("nasdaqlisted") ? 1 : 0;
        }
        std::string symbols;
        for (const auto& r : records) {
            symbols += r.canonical_symbol() + "\n";
        }
        ImportOptions options;
        options.now = day(d);
        options.source_validations = {complete_file("nasdaqlisted", nasdaq, "nasdaqlisted\n" + symbols),
                                      complete_file("otherlisted",
                                                    static_cast<std::int64_t>(records.size()) - nasdaq,
                                                    "otherlisted\n" + symbols)};
        return import(records, options);
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        path = folder / ("trip" + std::to_string(++index) + ".sqlite");
        { historical_store::HistoricalStore store(path); }
        ASSERT_EQ(run_both(files(0, 0, 0, 0), 1).status, "complete");
        // 30 listings leave each file.
        const auto tripped = run_both(files(30, 0, 30, 0), 2);
        ASSERT_EQ(
            tripped.error_summary,
            std::optional<std::string>("continuity_anomaly:nasdaqlisted:missing=30;otherlisted:missing=30"));
        std::vector<std::string> statuses;
        std::string reasons;
        int d = 3;
        // Sightings start on day 3 and take one day each. The collected error summaries are
        // printed with a mismatch, since a bare incomplete would not say which file was held back.
        for (const auto& [nasdaq, other] : c.sightings) {
            const auto report = run_both(files(30, nasdaq, 30, other), d++);
            statuses.push_back(report.status);
            reasons += " [" + report.error_summary.value_or("") + "]";
        }
        EXPECT_EQ(statuses, c.statuses) << reasons;
        // Only the accepted last run marks absences, 30 in each file, and it marks them as pending
        // whichever order the files cleared in.
        EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_subsource_members WHERE state = 'pending'"), 60);
    }
}

TEST_F(DiscoveryImportTest, RetirementNeedsTwoDifferentFiles) {
    run({record("AAA", "Aaa Corp"), record("GONE", "Gone Corp")}, 1);
    // Day 2 is the first absence and sets the observation count to 1. Day 3 carries the same
    // digest, so it is the same evidence again and the count stays at 1; only the new digest on
    // day 4 makes it a second observation and retires the listing.
    run({record("AAA", "Aaa Corp")}, 2, "same-file");
    run({record("AAA", "Aaa Corp")}, 3, "same-file");
    EXPECT_EQ(text("SELECT state FROM kv_discovery_subsource_members m JOIN kv_instruments i USING (instrument_id) "
                   "WHERE canonical_symbol = 'GONE'"),
              "pending");
    EXPECT_EQ(count("SELECT missing_observations FROM kv_discovery_subsource_members m JOIN kv_instruments i USING "
                    "(instrument_id) WHERE canonical_symbol = 'GONE'"),
              1);
    EXPECT_EQ(count("SELECT is_active FROM kv_instruments WHERE canonical_symbol = 'GONE'"), 1);
    const auto report = run({record("AAA", "Aaa Corp")}, 4, "another-file");
    EXPECT_EQ(report.removed_inactive, 1);
    EXPECT_EQ(count("SELECT is_active FROM kv_instruments WHERE canonical_symbol = 'GONE'"), 0);
    // The date of the run that confirmed the absence, not 2 December, when the listing was first
    // missing.
    EXPECT_EQ(text("SELECT delisting_date FROM kv_instruments WHERE canonical_symbol = 'GONE'"), "2026-12-04");
    EXPECT_EQ(text("SELECT old_symbol FROM kv_discovery_changes WHERE change_type = 'inactive_confirmed'"), "GONE");
    EXPECT_EQ(text("SELECT state FROM kv_discovery_subsource_members m JOIN kv_instruments i USING (instrument_id) "
                   "WHERE canonical_symbol = 'GONE'"),
              "confirmed_inactive");
}

TEST_F(DiscoveryImportTest, ARetiredListingThatReturnsIsReactivated) {
    run({record("AAA", "Aaa Corp"), record("BACK", "Back Corp")}, 1);
    run({record("AAA", "Aaa Corp")}, 2);
    run({record("AAA", "Aaa Corp")}, 3);
    const auto id = id_of("BACK");
    ASSERT_EQ(count("SELECT is_active FROM kv_instruments WHERE canonical_symbol = 'BACK'"), 0);
    // Before the fix every later import failed on the unique key and rolled back.
    for (int d = 4; d <= 5; ++d) {
        // Day 4 reactivates the row and takes the new name. Day 5 repeats the same records against
        // a row that is active by then and must pass as an ordinary match, which is why only one
        // reactivated change is expected below.
        const auto report = run({record("AAA", "Aaa Corp"), record("BACK", "Back Corporation")}, d);
        EXPECT_EQ(report.status, "complete");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE canonical_symbol = 'BACK'"), 1);
    EXPECT_EQ(id_of("BACK"), id);
    EXPECT_EQ(count("SELECT is_active FROM kv_instruments WHERE canonical_symbol = 'BACK'"), 1);
    EXPECT_EQ(text("SELECT delisting_date FROM kv_instruments WHERE canonical_symbol = 'BACK'"), std::nullopt);
    EXPECT_EQ(text("SELECT security_name FROM kv_instruments WHERE canonical_symbol = 'BACK'"), "Back Corporation");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_changes WHERE change_type = 'reactivated'"), 1);
    EXPECT_EQ(text("SELECT state FROM kv_discovery_subsource_members WHERE instrument_id = " + std::to_string(id)),
              "present");
}

TEST_F(DiscoveryImportTest, AnInactiveMasterRowIsReactivatedInsteadOfCollidingOnInsert) {
    // This row never had a membership, so the import can find it only through its identity. Coming
    // back is not counted as an addition, hence added stays 0.
    const auto inactive = insert_instrument("OLDM", "Old Master Row", "NYSE", "equity", 0);
    const auto report = run({record("OLDM", "Old Master Row Inc")}, 1);
    EXPECT_EQ(report.status, "complete");
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(id_of("OLDM"), inactive);
    EXPECT_EQ(count("SELECT is_active FROM kv_instruments WHERE canonical_symbol = 'OLDM'"), 1);
}

TEST_F(DiscoveryImportTest, VenueMoveFollowsAnEqualName) {
    // The stored name has two blanks and other capitals, and still equals ACME Corp after
    // normalising. The row moves in place with its id, and NYSE survives as a previous_venue
    // alias.
    const auto id = insert_instrument("ABC", "Acme  Corp", "NYSE");
    const auto report = run({record("ABC", "ACME Corp", "NASDAQ")}, 1);
    EXPECT_EQ(report.changed, 1);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(text("SELECT primary_venue FROM kv_instruments WHERE instrument_id = " + std::to_string(id)), "NASDAQ");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_aliases WHERE alias_kind = 'previous_venue' AND venue = 'NYSE' "
                    "AND alias_symbol = 'ABC'"),
              1);
    EXPECT_EQ(text("SELECT old_venue || '>' || new_venue FROM kv_discovery_changes WHERE change_type = 'venue_changed'"),
              "NYSE>NASDAQ");
}

TEST_F(DiscoveryImportTest, NoVenueMoveForAnotherNameOrTwoCandidates) {
    insert_instrument("ABC", "Acme Corp", "NYSE");
    // With another name the same symbol at a new venue is taken for another company, so the NYSE
    // row stays and a second one is added.
    auto report = run({record("ABC", "Different Corp", "NASDAQ")}, 1);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE canonical_symbol = 'ABC'"), 2);

    insert_instrument("XYZ", "Xyz Corp", "NYSE");
    insert_instrument("XYZ", "Xyz Corp", "NYSE Arca");
    // XYZ has two stored candidates, at NYSE and NYSE Arca, and nothing decides between them, so a
    // third row is added. ABC is repeated to keep it present; it matches its NASDAQ row and adds
    // nothing, which leaves added at 1.
    report = run({record("ABC", "Different Corp", "NASDAQ"), record("XYZ", "Xyz Corp", "NASDAQ")}, 2);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE canonical_symbol = 'XYZ'"), 3);
}

TEST_F(DiscoveryImportTest, VenueMoveOntoAnInactiveRowReactivatesThatRow) {
    const auto moving = insert_instrument("ABC", "Acme Corp", "NYSE");
    // The target identity is already taken by an inactive row. Moving the NYSE row there would
    // make two rows with the same symbol, class and venue, so the inactive one is woken and the
    // other keeps its venue.
    const auto inactive = insert_instrument("ABC", "Acme Corp", "NASDAQ", "equity", 0);
    const auto report = run({record("ABC", "Acme Corp", "NASDAQ")}, 1);
    EXPECT_EQ(report.status, "complete");
    EXPECT_EQ(count("SELECT is_active FROM kv_instruments WHERE instrument_id = " + std::to_string(inactive)), 1);
    EXPECT_EQ(text("SELECT primary_venue FROM kv_instruments WHERE instrument_id = " + std::to_string(moving)), "NYSE");
}

TEST_F(DiscoveryImportTest, StoredXnasMatchesANasdaqRecordAndKeepsItsText) {
    // XNAS and NASDAQ count as one venue when rows are matched. The match does not rewrite the
    // stored spelling.
    const auto id = insert_instrument("QQQQ", "Qqqq Inc", "XNAS");
    const auto report = run({record("QQQQ", "Qqqq Inc", "NASDAQ")}, 1);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(id_of("QQQQ"), id);
    EXPECT_EQ(text("SELECT primary_venue FROM kv_instruments WHERE instrument_id = " + std::to_string(id)), "XNAS");
}

TEST_F(DiscoveryImportTest, VerifiedSymbolChangeKeepsTheIdentity) {
    run({record("OLD", "Renamed Corp")}, 1);
    const auto id = id_of("OLD");
    // The record names OLD as a verified previous symbol, and that is the link to the stored row.
    // The id carries over, OLD stays findable as an alias, and the evidence table records why the
    // two were joined.
    const auto report = run({record("NEW", "Renamed Corp", "NYSE", "otherlisted", AssetClass::EQUITY, {"OLD"})}, 2);
    EXPECT_EQ(report.changed, 1);
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(id_of("NEW"), id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_aliases WHERE alias_kind = 'previous_symbol' AND alias_symbol = 'OLD'"), 1);
    EXPECT_EQ(text("SELECT evidence_type FROM kv_instrument_identity_evidence"), "authoritative_previous_symbol");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_changes WHERE change_type = 'symbol_changed_verified'"), 1);
}

TEST_F(DiscoveryImportTest, NameChangesAreCountedAndLogged) {
    run({record("AAA", "Aaa Corp")}, 1);
    const auto report = run({record("AAA", "Aaa Corporation")}, 2);
    EXPECT_EQ(report.changed, 1);
    EXPECT_EQ(text("SELECT old_name || '>' || new_name FROM kv_discovery_changes WHERE change_type = 'metadata_changed'"),
              "Aaa Corp>Aaa Corporation");
}

TEST_F(DiscoveryImportTest, YahooSymbolHeldByAnotherInstrumentIsACollision) {
    // An active instrument at another venue already holds FOO at Yahoo. The NYSE listing is still
    // imported, but it may not take the symbol over: its quote support is marked unsupported with
    // the reason, and its three capabilities become not_applicable.
    const auto other = insert_instrument("FOO", "Foo Otc Listing", "OTC");
    {
        auto c = open();
        c.execute("INSERT INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, updated_at_utc) "
                  "VALUES ('yahoo', 'Yahoo', 'x', 't0', 't0')");
        c.execute("INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, first_seen_utc, "
                  "last_seen_utc) VALUES ('yahoo', ?1, 'FOO', 't0', 't0')",
                  other);
    }
    run({record("FOO", "Foo Corp Common Stock")}, 1);
    const auto id = std::to_string(count("SELECT instrument_id FROM kv_instruments WHERE primary_venue = 'NYSE'"));
    EXPECT_EQ(text("SELECT reason FROM kv_provider_instrument_support WHERE instrument_id = " + id + " AND capability = 'quote'"),
              "provider_symbol_collision");
    EXPECT_EQ(text("SELECT support_status FROM kv_provider_instrument_support WHERE instrument_id = " + id +
                   " AND capability = 'quote'"),
              "unsupported");
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instrument_capabilities WHERE applicability = 'not_applicable' AND "
                    "instrument_id = " + id),
              3);
    EXPECT_EQ(text("SELECT display_name FROM kv_providers WHERE provider_id = 'yahoo'"), "Yahoo");
}

TEST_F(DiscoveryImportTest, StoredMetadataSourceIsKept) {
    const auto id = insert_instrument("KEEP", "Keep Inc", "NYSE");
    {
        auto c = open();
        // The import fills this field in where nothing is stored, as the first import test shows,
        // but does not replace a value already there.
        c.execute("UPDATE kv_instruments SET metadata_source = 'company_master' WHERE instrument_id = ?1", id);
    }
    run({record("KEEP", "Keep Inc")}, 1);
    EXPECT_EQ(text("SELECT metadata_source FROM kv_instruments WHERE instrument_id = " + std::to_string(id)),
              "company_master");
}

TEST_F(DiscoveryImportTest, DerivedClassCollisionKeepsTheStoredClass) {
    // A "stock" row beside an "equity" row of the same listing: deriving "equity" for it would
    // duplicate the identity.
    insert_instrument("DUP", "Dup Holdings Common Stock", "NYSE", "equity", 0);
    const auto stock = insert_instrument("DUP", "Dup Holdings Common Stock", "NYSE", "stock");
    {
        auto c = open();
        c.execute("INSERT INTO kv_discovery_sources (source_id, display_name, source_kind, created_at_utc, updated_at_utc) "
                  "VALUES ('nasdaq_trader_us_listings', 'x', 'official_directory', 't0', 't0')");
    }
    DiscoveredInstrumentFields f;
    f.canonical_symbol = "DUP";
    f.security_name = "Dup Holdings Common Stock";
    f.asset_class = AssetClass::OTC; // no inactive row of this class: matched by key, not reactivated
    f.primary_venue = "NYSE";
    f.source_partition = "otherlisted";
    // The import must finish rather than fail on the identity that the inactive equity row already
    // holds, so the active row is left at stock.
    const auto report = run({DiscoveredInstrument(f)}, 1);
    EXPECT_EQ(report.status, "complete");
    EXPECT_EQ(text("SELECT asset_class FROM kv_instruments WHERE instrument_id = " + std::to_string(stock)), "stock");
}

TEST_F(DiscoveryImportTest, EmptyImportCompletesAndCountsOnlyReferenceSourceOwnership) {
    const auto id = insert_instrument("ALIAS", "Alias Owned", "NYSE");
    {
        auto c = open();
        c.execute("INSERT INTO kv_discovery_sources (source_id, display_name, source_kind, created_at_utc, updated_at_utc) "
                  "VALUES ('nasdaq_trader_us_listings', 'x', 'official_directory', 't0', 't0')");
        c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, source_id, created_at_utc) "
                  "VALUES (?1, 'ALIAS', 'nasdaq_trader_us_listings', 't0')",
                  id);
    }
    ImportOptions options;
    options.now = day(1);
    // With no validations and no records the run completes. The instrument was never a member of a
    // file, so its absence is no evidence and it stays active; the search table is filled all the
    // same.
    const auto report = import({}, options);
    EXPECT_EQ(report.status, "complete");
    EXPECT_EQ(report.before_count, 1);
    EXPECT_EQ(report.after_count, 0);
    EXPECT_EQ(report.removed_inactive, 0);
    EXPECT_EQ(count("SELECT is_active FROM kv_instruments"), 1);
    EXPECT_GT(count("SELECT COUNT(*) FROM kv_instrument_search_fts"), 0);
}

TEST_F(DiscoveryImportTest, DuplicateIdentitiesAreRefusedBeforeAnyWrite) {
    try {
        // The second record differs in case, name and venue spelling, but none of that makes it a
        // separate identity.
        run({record("AAA", "One"), record("aaa", "Two", "N")}, 1);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Discovery snapshot contains duplicate canonical identities.");
    }
    // The check comes before the source row is written, so a refused snapshot does not even leave
    // the source behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_sources"), 0);
}

TEST_F(DiscoveryImportTest, FailingCallbackRollsEverythingBack) {
    bool called = false;
    // The callback gets the import's own connection, the only one that can see the uncommitted
    // run. Its exception passes through import_snapshot to the caller and takes the run, the
    // instruments and the source row with it, since they share one transaction.
    EXPECT_THROW(run({record("AAA", "Aaa Corp")}, 1, "",
                     [&](sqlite::Connection& c) {
                         called = true;
                         // Between retirement and closing: the run is still open.
                         EXPECT_EQ(c.query_one("SELECT status FROM kv_discovery_runs")->text(std::size_t{0}), "running");
                         throw std::runtime_error("callback failed");
                     }),
                 std::runtime_error);
    EXPECT_TRUE(called);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_runs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_sources"), 0);
}

TEST_F(DiscoveryImportTest, AnotherWriterMakesTheImportFailAfterItsBusyTimeout) {
    auto holder = open();
    // An immediate transaction takes SQLite's write lock at once, without waiting for a first
    // write. The import gets a timeout of 100 ms in place of the default 5000, so it gives up
    // quickly with a busy error.
    sqlite::Transaction lock(holder, sqlite::TransactionKind::immediate);
    auto c = open(100);
    InstrumentDiscovery discovery(c);
    ImportOptions options;
    options.now = day(1);
    try {
        discovery.import_snapshot(SOURCE, "x", "y", {record("AAA", "Aaa")}, "raw", options);
        ADD_FAILURE() << "imported under another writer";
    } catch (const sqlite::SqliteError& e) {
        EXPECT_TRUE(e.is_busy());
    }
    lock.rollback();
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_runs"), 0);
}

// Sum of the runs of the statements on this connection that read the membership table, or
// nullopt where SQLite was built without its statement table.
std::optional<std::int64_t> membership_reads(sqlite::Connection& c) {
    try {
        // SUM over no matching statements is NULL, which COALESCE turns into 0. The pattern on the
        // start of the text keeps updates and inserts on the table out of the sum.
        const auto row = c.query_one("SELECT COALESCE(SUM(run), 0) FROM sqlite_stmt WHERE sql LIKE 'SELECT%' "
                                     "AND sql LIKE '%FROM kv_discovery_subsource_members%'");
        return row->integer(std::size_t{0});
    } catch (const sqlite::SqliteError&) {
        return std::nullopt;
    }
}

TEST_F(DiscoveryImportTest, RetirementReadsTheMembershipOncePerFileNotOncePerMissingListing) {
    run(numbered("M", 40), 1);
    // M0 to M19 are missing on day 2 and again on day 3, so the third run retires them. Twenty
    // stays under the continuity limit of 25, which would otherwise stop day 2.
    run(numbered("M", 20, 20), 2);
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    ImportOptions options;
    options.now = day(3);
    options.source_validations = {complete_file("otherlisted", 20, "day3")};
    // The two hooks sit on either side of the retirement step and on the import's connection, so
    // the difference of their readings belongs to that step. run has no parameter for
    // before_retirement, so the options are filled in here.
    options.before_retirement = [&](sqlite::Connection& c) { before = membership_reads(c); };
    options.callback = [&](sqlite::Connection& c) { after = membership_reads(c); };
    const auto report = import(numbered("M", 20, 20), options);
    EXPECT_EQ(report.removed_inactive, 20);
    if (!before || !after) {
        GTEST_SKIP() << "SQLite without the sqlite_stmt table";
    }
    // One file in the snapshot: one read of its members, whatever the number of absences.
    EXPECT_EQ(*after - *before, 1);
}

TEST_F(DiscoveryImportTest, RetirementDisablesDerivedYahooMappingsSoTheSymbolCanBeReused) {
    struct Case {
        const char* label;
        DiscoveredInstrument returning;
        bool same_identity;
    };
    const Case cases[] = {
        {"a new company under the symbol", record("FB", "Fb New Holdings Inc. - Class A Common Stock", "NASDAQ",
                                                  "nasdaqlisted"),
         false},
        {"the old listing returns", record("FB", "Old Fb Corp Common Stock"), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        path = folder / ("reuse" + std::to_string(n++) + ".sqlite");
        historical_store::HistoricalStore store(path);
        const auto keep = record("KEEP", "Keep Corp Common Stock");
        run({keep, record("FB", "Old Fb Corp Common Stock")}, 1);
        const auto old_id = std::to_string(id_of("FB"));
        {
            auto db = open();
            // A second Yahoo mapping on the same instrument, marked verified instead of derived.
            // Retirement has to switch off the derived FB mapping only; FBOLD must come through as
            // verified and active.
            db.execute("INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, first_seen_utc, "
                       "last_seen_utc, mapping_status) VALUES ('yahoo', ?1, 'FBOLD', 't0', 't0', 'verified')",
                       id_of("FB"));
        }
        run({keep}, 2);
        ASSERT_EQ(run({keep}, 3).removed_inactive, 1);
        EXPECT_EQ(text("SELECT mapping_status || ':' || is_active FROM kv_provider_symbols WHERE provider_symbol = 'FB'"),
                  "disabled:0");
        EXPECT_EQ(text("SELECT mapping_status || ':' || is_active FROM kv_provider_symbols WHERE "
                       "provider_symbol = 'FBOLD'"),
                  "verified:1");

        run({keep, c.returning}, 4);
        const auto holder = std::to_string(
            count("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = 'FB' AND is_active = 1"));
        // A new company gets a row of its own, while a returning listing gets its old id back. In
        // both cases FB must end up mapped to the active one, although the mapping row was
        // disabled a run earlier.
        EXPECT_EQ(holder == old_id, c.same_identity);
        EXPECT_EQ(text("SELECT instrument_id || ':' || mapping_status || ':' || is_active FROM kv_provider_symbols "
                       "WHERE provider_symbol = 'FB'"),
                  holder + ":derived_official_aliases:1");
        EXPECT_EQ(text("SELECT support_status FROM kv_provider_instrument_support WHERE capability = 'quote' AND "
                       "instrument_id = " + holder),
                  "supported");
    }
}

// What the listing at the venue has of Yahoo: its mapping, support and capability rows.
std::string yahoo_rows(sqlite::Connection& c, const std::string& symbol, const std::string& venue) {
    std::string out;
    // Picks the listing by symbol, venue and active state, because a retired row can share the
    // symbol. Ids are left out of the output, so that two stores which numbered their instruments
    // differently can be compared.
    const std::string of_listing = "(SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = ?1 AND "
                                   "primary_venue = ?2 AND is_active = 1)";
    for (const auto& row : c.query("SELECT provider_symbol || '|' || product_type || '|' || is_active || '|' || "
                                   "mapping_status || '|' || metadata_json || '|' || capabilities_json || '|' || "
                                   "first_seen_utc || '|' || verified_at_utc FROM kv_provider_symbols WHERE "
                                   "provider_id = 'yahoo' AND instrument_id = " + of_listing + " ORDER BY 1",
                                   symbol, venue)) {
        // Joining with || gives NULL as soon as one column is NULL, and such a row shows up as a
        // question mark instead of vanishing.
        out += "mapping " + row.text(std::size_t{0}).value_or("?") + "\n";
    }
    for (const auto& row : c.query("SELECT capability || '|' || support_status || '|' || reason || '|' || "
                                   "mapping_source || '|' || verified_at_utc FROM kv_provider_instrument_support "
                                   "WHERE provider_id = 'yahoo' AND instrument_id = " + of_listing + " ORDER BY 1",
                                   symbol, venue)) {
        out += "support " + row.text(std::size_t{0}).value_or("?") + "\n";
    }
    for (const auto& row : c.query("SELECT capability || '|' || applicability || '|' || reason || '|' || "
                                   "updated_at_utc FROM kv_instrument_capabilities WHERE instrument_id = " +
                                   of_listing + " ORDER BY 1",
                                   symbol, venue)) {
        out += "capability " + row.text(std::size_t{0}).value_or("?") + "\n";
    }
    return out;
}

TEST_F(DiscoveryImportTest, ACurrentListingTakesTheYahooSymbolThatOnlyRetiredInstrumentsHeld) {
    struct Case {
        const char* label;
        // Imported on days 1 to 3; the last day's listings are the ones checked.
        std::vector<std::vector<DiscoveredInstrument>> days;
        const char* symbol;
        const char* venue;
        // A retired listing of the symbol left by another source, still mapped to it.
        bool retired_holder = false;
    };
    const auto keep = record("KEEP", "Keep Corp Common Stock");
    const auto abc_now = record("ABC", "Abc Therapeutics Inc. - Common Stock", "NASDAQ", "nasdaqlisted");
    const auto fund_now = record("AADR", "AdvisorShares Dorsey Wright ADR ETF", "NASDAQ", "nasdaqlisted",
                                 AssetClass::ETF);
    const auto xyz_now = record("XYZ", "Xyz Robotics Inc. - Common Stock", "NASDAQ", "nasdaqlisted");
    // The new listing arrives while the old one is only pending, and the run that retires the old
    // one has already weighed the new one's symbol by then.
    const Case cases[] = {
        {"ABC retired at NYSE and newly listed at NASDAQ",
         {{keep, record("ABC", "Abc Industries Corp. Common Stock")}, {keep, abc_now}, {keep, abc_now}},
         "ABC",
         "NASDAQ"},
        {"a fund that moves from NYSE Arca to NASDAQ under a new name",
         {{keep, record("AADR", "AdvisorShares WCM Focused ADR Fund", "NYSE Arca", "otherlisted", AssetClass::ETF)},
          {keep, fund_now},
          {keep, fund_now}},
         "AADR",
         "NASDAQ"},
        {"a symbol that only a long retired instrument maps", {{keep}, {keep}, {keep, xyz_now}}, "XYZ", "NASDAQ",
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        path = folder / ("taken" + std::to_string(n) + ".sqlite");
        historical_store::HistoricalStore store(path);
        // This holder was retired outside the import: it is inactive from the start, but its
        // mapping is verified and still active, so no retirement run has released the symbol.
        if (c.retired_holder) {
            const auto retired = insert_instrument(c.symbol, "Xyz Old Holdings", "NYSE", "equity", 0);
            auto db = open();
            db.execute("INSERT INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, "
                       "updated_at_utc) VALUES ('yahoo', 'Yahoo Finance', 'reference_mapping', 't0', 't0')");
            db.execute("INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, first_seen_utc, "
                       "last_seen_utc, mapping_status) VALUES ('yahoo', ?1, ?2, 't0', 't0', 'verified')",
                       retired, c.symbol);
        }
        // In the first two cases day 1 stores the old listing, day 2 brings the new one while the
        // old is pending, and day 3 retires the old. The new listing has to gain the symbol within
        // that same third run, as there is no fourth.
        for (int d = 1; d <= 3; ++d) {
            ASSERT_EQ(run(c.days[static_cast<std::size_t>(d - 1)], d).status, "complete");
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM kv_instruments WHERE canonical_symbol = '" + std::string(c.symbol) +
                        "' AND is_active = 1"),
                  1);
        auto db = open();
        const std::string taken = yahoo_rows(db, c.symbol, c.venue);
        EXPECT_NE(taken.find("support quote|supported|"), std::string::npos) << taken;

        // As on a store that never knew the old listing.
        path = folder / ("fresh" + std::to_string(n++) + ".sqlite");
        historical_store::HistoricalStore fresh_store(path);
        // The fresh store sees only the last day's listings, but also on day 3, because the
        // compared rows contain their first-seen and verified times. Equal text therefore also
        // means that the taken-over mapping bears no older time.
        ASSERT_EQ(run(c.days.back(), 3).status, "complete");
        auto fresh = open();
        EXPECT_EQ(taken, yahoo_rows(fresh, c.symbol, c.venue));
    }
}

TEST_F(DiscoveryImportTest, VenueMoveComparesNamesWithoutTheirSecurityDescriptors) {
    struct Case {
        const char* label;
        const char* stored_name;
        const char* stored_venue;
        const char* name;
        const char* venue;
        const char* partition;
        bool moves;
    };
    // The first two are the two directory files' real spellings of one company's common stock.
    const Case cases[] = {
        {"otherlisted to nasdaqlisted", "Foo Inc. Common Stock", "NYSE", "Foo Inc. - Common Stock", "NASDAQ",
         "nasdaqlisted", true},
        {"nasdaqlisted to otherlisted", "Foo Inc. - Common Stock", "NASDAQ", "Foo Inc. Common Stock", "NYSE",
         "otherlisted", true},
        {"a share class", "Foo Holdings, Inc. - Class A Common Stock", "NASDAQ",
         "Foo Holdings, Inc. Class A Common Stock", "NYSE", "otherlisted", true},
        {"case and blanks", "Acme  Corp", "NYSE", "ACME Corp", "NASDAQ", "nasdaqlisted", true},
        {"another company", "Foo Inc. - Common Stock", "NASDAQ", "Bar Inc. Common Stock", "NYSE", "otherlisted", false},
        {"another company, same descriptors", "Foo Inc. Class A Common Stock", "NYSE",
         "Foo Bancorp Inc. - Class A Common Stock", "NASDAQ", "nasdaqlisted", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        path = folder / ("move" + std::to_string(n++) + ".sqlite");
        historical_store::HistoricalStore store(path);
        // The symbol is FOO in each case, so the name alone decides whether the row moves. In the
        // class case the names differ by a dash; in the last case the descriptors are alike, but
        // Foo Bancorp Inc. is not Foo Inc., so nothing moves.
        const auto id = insert_instrument("FOO", c.stored_name, c.stored_venue);
        const auto report = run({record("FOO", c.name, c.venue, c.partition)}, 1);
        EXPECT_EQ(report.changed, c.moves ? 1 : 0);
        EXPECT_EQ(report.added, c.moves ? 0 : 1);
        EXPECT_EQ(text("SELECT primary_venue FROM kv_instruments WHERE instrument_id = " + std::to_string(id)),
                  c.moves ? c.venue : c.stored_venue);
        EXPECT_EQ(count("SELECT COUNT(*) FROM kv_discovery_changes WHERE change_type = 'venue_changed'"),
                  c.moves ? 1 : 0);
    }
}

TEST_F(DiscoveryImportTest, AQuotesRowOfTheSymbolIsTakenOverOrFoldedNeverLeftBeside) {
    // A row the quote save made: the ticker as its name, no venue, nothing but its last quote.
    const auto placeholder = [&](const std::string& symbol, const std::string& received) {
        const std::int64_t id = insert_instrument(symbol, symbol, "", "stock");
        auto c = open();
        c.execute("INSERT INTO kv_last_quotes (instrument_id, last_price, provider_id, received_at_utc, delay_label) "
                  "VALUES (?1, '12.5', 'yahoo', ?2, 'delayed')",
                  id, received);
        return id;
    };
    // Taken over: the listing is new, and the quote's row becomes it.
    const std::int64_t taken = placeholder("AAA", "2026-12-01T07:00:00+00:00");
    auto report = run({record("AAA", "Aaa Corp Common Stock")}, 1);
    // The listing counts as added although its row is an old one: the placeholder's id is reused,
    // and the quote that hangs on that id stays attached to it.
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(count("SELECT count(*) FROM kv_instruments WHERE canonical_symbol = 'AAA'"), 1);
    EXPECT_EQ(id_of("AAA"), taken);
    EXPECT_EQ(text("SELECT primary_venue FROM kv_instruments WHERE canonical_symbol = 'AAA'"), "NYSE");
    EXPECT_EQ(text("SELECT security_name FROM kv_instruments WHERE canonical_symbol = 'AAA'"), "Aaa Corp Common Stock");
    EXPECT_EQ(text("SELECT asset_class FROM kv_instruments WHERE canonical_symbol = 'AAA'"), "equity");
    EXPECT_EQ(text("SELECT metadata_source FROM kv_instruments WHERE canonical_symbol = 'AAA'"),
              "official_directory:nasdaq_trader_us_listings");
    EXPECT_EQ(count("SELECT count(*) FROM kv_last_quotes WHERE instrument_id = " + std::to_string(taken)), 1);
    EXPECT_EQ(text("SELECT change_type FROM kv_discovery_changes WHERE instrument_id = " + std::to_string(taken)),
              "added");

    // Folded: the listing's row exists already (a store that held the pair), or it moves venue.
    const std::int64_t beside = placeholder("AAA", "2026-12-02T07:00:00+00:00");
    // Day 2 leaves AAA out, so its placeholder is not met by any record yet and the stored AAA
    // only becomes pending. BBB gets its placeholder after its own import, so that day 3 finds one
    // beside a matching row and one beside a row that changes venue.
    run({record("BBB", "Bbb Corp Common Stock")}, 2, "with-bbb");
    const std::int64_t moving = placeholder("BBB", "2026-12-02T07:30:00+00:00");
    report = run({record("AAA", "Aaa Corp Common Stock"), record("BBB", "Bbb Corp Common Stock", "NASDAQ", "nasdaqlisted")},
                 3);
    EXPECT_EQ(report.status, "complete");
    for (const auto& [symbol, gone] : std::vector<std::pair<std::string, std::int64_t>>{{"AAA", beside}, {"BBB", moving}}) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(count("SELECT count(*) FROM kv_instruments WHERE is_active = 1 AND canonical_symbol = '" + symbol + "'"),
                  1);
        // A folded placeholder is kept as an inactive row with an entry in the merge table, so its
        // old id can still be traced.
        EXPECT_EQ(count("SELECT is_active FROM kv_instruments WHERE instrument_id = " + std::to_string(gone)), 0);
        EXPECT_EQ(text("SELECT reason FROM kv_instrument_identity_merges WHERE old_instrument_id = " +
                       std::to_string(gone)),
                  "local_quote_placeholder");
        EXPECT_EQ(count("SELECT count(*) FROM kv_last_quotes q JOIN kv_instruments i USING (instrument_id) "
                        "WHERE i.is_active = 1 AND i.canonical_symbol = '" + symbol + "'"),
                  1)
            << "the newer quote is the listing's";
    }
    EXPECT_EQ(text("SELECT primary_venue FROM kv_instruments WHERE is_active = 1 AND canonical_symbol = 'BBB'"), "NASDAQ");
}

TEST(DiscoveryNamesTest, ListingNamesAndSubtypes) {
    EXPECT_EQ(normalize_listing_name("  Acme \t Corp  "), "acme corp");
    // Full case folding turns ß into ss, which plain lower-casing would not do, so both spellings
    // give the same name.
    EXPECT_EQ(normalize_listing_name("STRASSE"), normalize_listing_name("straße"));
    EXPECT_EQ(subtype_for_asset("equity"), "common_stock");
    EXPECT_EQ(subtype_for_asset("etn"), "exchange_traded_note");
    EXPECT_EQ(subtype_for_asset("index"), "index");
}

} // namespace
} // namespace kelvoro::discovery
