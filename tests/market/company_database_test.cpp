/*
 * Checks the repository that looks up instruments, records logo results and update runs, and
 * reports status and health on a SQLite file. Each fixture test gets its own temporary database
 * whose tables SetUp creates. Most rows are then written with plain SQL through short-lived
 * connections and read back through the repository, while the write methods are checked the other
 * way round, by reading the raw columns. Time comes from a fake clock that starts at
 * 2026-12-14T18:05:09 UTC and moves only when a test advances it, so stored stamps can be compared
 * as exact text.
 */
#include "app/company_data/company_database.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/fake_clock.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::company_data {
namespace {

namespace sqlite = historical_store::sqlite;
using namespace std::chrono_literals;

// Unwraps the parse result directly, so it is meant for well-formed ISO literals only.
core::UtcTime at(const char* iso) {
    return core::parse_iso_utc(iso).value();
}

// Members are initialised in declaration order and depend on it: path needs folder, and repository
// needs both path and clock. The repository is also constructed before SetUp runs, so its
// constructor comes before the step that opens the store.
class CompanyDatabaseTest : public ::testing::Test {
protected:
    // Opening the store is enough to create the tables that the helpers insert into. The object is
    // gone again when SetUp returns, so no store stays open during a test.
    void SetUp() override { historical_store::HistoricalStore store(path); }

    sqlite::Connection store() const { return sqlite::Connection(path); }

    // Stores the symbol exactly as given, without folding its case, and derives the name from it:
    // "MSFT" becomes "MSFT Inc". The defaults describe an active NASDAQ equity. Returns the new
    // instrument_id.
    std::int64_t add(const std::string& symbol, const std::string& venue = "NASDAQ", int active = 1,
                     const std::string& updated = "2026-01-01T00:00:00+00:00",
                     const std::string& asset_class = "equity") {
        auto c = store();
        c.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, "
                  "is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
                  "VALUES (?1, ?1 || ' Inc', ?2, ?3, ?4, 't0', 't0', 't0', ?5)",
                  symbol, asset_class, venue, active, updated);
        // The last row id belongs to the connection that did the insert, so it has to be read from
        // c and not from a second store() call.
        return c.last_insert_rowid();
    }
    // The venue defaults to empty text, not to NULL. The spelling of the alias is kept, which the
    // case-folding tests rely on.
    void alias(std::int64_t id, const std::string& symbol, const std::string& kind,
               const std::string& venue = "") {
        store().execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                        "created_at_utc) VALUES (?1, ?2, ?3, ?4, 't0')",
                        id, symbol, venue, kind);
    }
    // Reads the table row itself instead of the repository's record, so tests can tell NULL from
    // text and see the stamps as stored. The result is empty for an unknown id; callers
    // dereference it unchecked because they pass ids from add().
    std::optional<sqlite::Row> row(std::int64_t id) const {
        return store().query_one("SELECT * FROM kv_instruments WHERE instrument_id = ?1", id);
    }

    // Declared first and therefore destroyed last, after the repository that works on a file
    // inside it.
    kelvoro::testing::TempFolder folder;
    std::filesystem::path path = folder / "history.sqlite";
    // The repository reads this same object, so advancing it in a test changes the stamps the
    // repository writes next.
    fakes::FakeUtcClock clock{at("2026-12-14T18:05:09+00:00")};
    CompanyDatabaseRepository repository{path, clock};
};

// A match on canonical_symbol ranks above a match on an alias, whatever the update times say. Here
// the preferred was updated five months later and still loses.
TEST_F(CompanyDatabaseTest, ExactCanonicalSymbolBeatsAnAliasOfAnotherCompany) {
    // Advance Auto Parts, and Alcoa's preferred whose CQS spelling "AAp" upper-cases to AAP; the
    // preferred row is newer, so newest-first alone would hand out the preferred's record.
    const auto advance = add("AAP", "NYSE", 1, "2026-01-01T00:00:00+00:00");
    const auto preferred = add("AA$", "NYSE", 1, "2026-06-01T00:00:00+00:00", "preferred");
    alias(preferred, "AAp", "official_source_symbol_variant");
    alias(preferred, "AA-", "official_directory_symbol");

    // " aap " needs trimming and upper-casing. "AAp" is letter for letter the stored alias of the
    // preferred, yet it must still lead to the common stock, because the query is folded before it
    // is compared.
    for (const char* query : {"AAP", " aap ", "AAp"}) {
        SCOPED_TRACE(query);
        const auto record = repository.resolve(query);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->instrument_id, advance);
        EXPECT_EQ(record->canonical_symbol, "AAP");
    }
    // The alias still reaches the preferred where no listing carries that ticker.
    const auto record = repository.resolve("aa-");
    // ASSERT leaves the test on an empty result, so the dereferences below it are never reached
    // without a record.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->instrument_id, preferred);
    // Aliases come back sorted, not in insertion order: "AAp" was added first, but '-' sorts
    // before 'p'. Their stored case is kept.
    EXPECT_EQ(record->aliases, (std::vector<std::string>{"AA-", "AAp"}));
}

// The stored symbols are in mixed case too, so folding the query alone would not find them.
TEST_F(CompanyDatabaseTest, ResolveMatchesEveryCaseOfTheSymbolAndOfItsAliases) {
    // Short symbols go through their case variants, long ones (more than eight letters) through
    // a scan: both answer alike.
    const auto short_symbol = add("Brk.b");
    // Eleven letters would mean 2^11 = 2048 case variants, against 2^4 = 16 for the four letters
    // of "Brk.b". That is why length decides which path a lookup takes.
    const auto long_symbol = add("ABCDEFGHIJ.U");
    const auto aliased = add("ZZQ");
    alias(aliased, "ZzQ.Old", "previous_symbol");
    const auto long_aliased = add("YYQ");
    alias(long_aliased, "LongAliasName", "previous_symbol");
    // Each stored symbol and alias is asked for in all-lower and all-upper case, so both lookup
    // paths are covered for canonical symbols as well as for aliases.
    const struct {
        const char* query;
        std::int64_t expected;
    } cases[] = {{"BRK.B", short_symbol},       {"brk.b", short_symbol},         {"abcdefghij.u", long_symbol},
                 {"ABCDEFGHIJ.U", long_symbol}, {"zzq.old", aliased},            {"ZZQ.OLD", aliased},
                 {"longaliasname", long_aliased}, {"LONGALIASNAME", long_aliased}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto record = repository.resolve(c.query);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->instrument_id, c.expected);
    }
    // Both paths compare whole symbols. "BRK" and "ABCDEFGHIJ" are only the parts before the dot
    // and must find nothing.
    EXPECT_FALSE(repository.resolve("BRK"));
    EXPECT_FALSE(repository.resolve("ABCDEFGHIJ"));
}

TEST_F(CompanyDatabaseTest, ResolveOrderAmongCandidates) {
    // The exact_ fields set up the instrument that carries the queried symbol itself, the alias_
    // fields the one that has it only as an alias. expect_exact tells which of the two must win.
    struct Case {
        const char* name;
        bool exact_active;
        bool alias_active;
        const char* exact_updated;
        const char* alias_updated;
        bool expect_exact;
    };
    const Case cases[] = {
        {"exact wins over a newer active alias", true, true, "2026-01-01T00:00:00+00:00",
         "2026-09-01T00:00:00+00:00", true},
        {"an inactive exact match still beats an alias", false, true, "2026-01-01T00:00:00+00:00",
         "2026-09-01T00:00:00+00:00", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new symbol per case keeps the rows of earlier cases out of the result, since all cases
        // share one database: first SYM0 and SYM0X, then SYM1 and SYM1X.
        const std::string symbol = "SYM" + std::to_string(n++);
        const auto exact = add(symbol, "NYSE", c.exact_active ? 1 : 0, c.exact_updated);
        // Its own symbol has an extra X, so the query can reach this instrument only through the
        // alias added next.
        const auto other = add(symbol + "X", "NYSE", c.alias_active ? 1 : 0, c.alias_updated);
        alias(other, symbol, "source_symbol");
        const auto record = repository.resolve(symbol);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->instrument_id, c.expect_exact ? exact : other);
    }
}

// When all candidates match by alias, an active instrument comes before an inactive one, and only
// then does the update time count. NEWB was updated eight months before NEWA but wins because NEWA
// is inactive.
TEST_F(CompanyDatabaseTest, PreviousSymbolReachesTheActiveCarrierFirst) {
    const auto retired = add("NEWA", "NYSE", 0, "2026-09-01T00:00:00+00:00");
    const auto current = add("NEWB", "NASDAQ", 1, "2026-01-01T00:00:00+00:00");
    alias(retired, "OLD", "previous_symbol");
    alias(current, "OLD", "previous_symbol");
    const auto record = repository.resolve("old");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->instrument_id, current);
    EXPECT_TRUE(record->is_active);

    // Between two inactive carriers the most recently updated wins.
    const auto older = add("GONEA", "NYSE", 0, "2025-01-01T00:00:00+00:00");
    const auto newer = add("GONEB", "NYSE", 0, "2025-06-01T00:00:00+00:00");
    alias(older, "GONE", "previous_symbol");
    alias(newer, "GONE", "previous_symbol");
    EXPECT_EQ(repository.resolve("GONE")->instrument_id, newer);

    EXPECT_FALSE(repository.resolve("NOBODY"));
    // A query of blanks is empty after trimming and must match nothing.
    EXPECT_FALSE(repository.resolve("   "));
}

TEST_F(CompanyDatabaseTest, RecordBuildsEveryField) {
    const auto id = add("MSFT");
    alias(id, "MSFT", "source_symbol", "NASDAQ");
    alias(id, "MSFT", "official_directory_symbol", "NASDAQ");
    // add() leaves these two columns unset. The CIK is text, so its leading zeros have to survive
    // the round trip.
    store().execute(
        "UPDATE kv_instruments SET cik = '0000789019', listing_date = '1986-03-13' WHERE instrument_id = ?1",
        id);
    const auto record = repository.resolve("msft");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->security_name, "MSFT Inc");
    EXPECT_EQ(record->primary_venue, "NASDAQ");
    EXPECT_EQ(record->cik, "0000789019");
    EXPECT_EQ(record->listing_date, "1986-03-13");
    // A NULL column turns into an empty optional, here and for logo_source_id below.
    EXPECT_FALSE(record->delisting_date);
    // The list has one entry per alias row and is not reduced to distinct symbols: the two rows
    // differ only in kind, so MSFT appears twice.
    EXPECT_EQ(record->aliases, (std::vector<std::string>{"MSFT", "MSFT"}));
    EXPECT_EQ(record->logo_failure_count, 0);
    EXPECT_FALSE(record->logo_source_id);
}

// Walks one row through a success, three failures and another success, so the failure counter goes
// 0, 1, 2, 3 and back to 0.
TEST_F(CompanyDatabaseTest, LogoFailuresCountUpAndASuccessClearsThem) {
    const auto id = add("AAPL");
    LogoResultUpdate success;
    success.source_id = "finnhub_profile";
    success.lookup_identifier = "AAPL";
    success.source_url = "https://example.invalid/profile";
    success.content_sha256 = "AB12";
    success.license_metadata = "note";
    success.success = true;
    // A time with a fraction is stored with six digits, while the whole-second clock stamps below
    // carry no fraction at all.
    success.next_refresh_utc = at("2027-01-13T18:05:09.250000+00:00");
    // The symbol is trimmed and upper-cased as in resolve(). The return value tells whether an
    // instrument was found to update.
    ASSERT_TRUE(repository.record_logo_result(" aapl ", success));
    auto r = row(id);
    EXPECT_EQ(r->text("logo_last_success_utc"), "2026-12-14T18:05:09+00:00");
    EXPECT_EQ(r->text("logo_last_checked_utc"), "2026-12-14T18:05:09+00:00");
    EXPECT_EQ(r->text("logo_next_refresh_utc"), "2027-01-13T18:05:09.250000+00:00");
    EXPECT_EQ(r->text("updated_at_utc"), "2026-12-14T18:05:09+00:00");
    EXPECT_EQ(r->text("logo_content_sha256"), "AB12");
    // A success without a local path leaves the column NULL; the last step of this test supplies
    // one.
    EXPECT_TRUE(r->is_null("local_logo_path"));

    // The hour separates the two stamps: after the failure the last check reads 19:05:09 while the
    // last success must stay at 18:05:09.
    clock.advance(1h);
    LogoResultUpdate failure;
    failure.source_id = "twelve_data_logo";
    failure.error = std::string(400, 'e');
    ASSERT_TRUE(repository.record_logo_result("AAPL", failure));
    r = row(id);
    // The 400 characters of the error are cut to 300.
    EXPECT_EQ(r->text("logo_last_error"), std::string(300, 'e'));
    EXPECT_EQ(r->integer("logo_failure_count"), 1);
    EXPECT_EQ(r->text("logo_last_success_utc"), "2026-12-14T18:05:09+00:00");
    EXPECT_EQ(r->text("logo_last_checked_utc"), "2026-12-14T19:05:09+00:00");
    // A failure overwrites the refresh time and the hash with what it carries, here nothing, so
    // the values of the earlier success do not linger. With no refresh time the logo counts as due
    // again, as the due-logo test shows.
    EXPECT_TRUE(r->is_null("logo_next_refresh_utc"));
    EXPECT_TRUE(r->is_null("logo_content_sha256"));

    // Without an error text the failure is stored as "unavailable", so the column is not left NULL
    // after a failed lookup.
    failure.error.reset();
    ASSERT_TRUE(repository.record_logo_result("AAPL", failure));
    r = row(id);
    EXPECT_EQ(r->text("logo_last_error"), "unavailable");
    EXPECT_EQ(r->integer("logo_failure_count"), 2);

    // The cut counts characters, not bytes.
    failure.error = std::string(299, 'x') + "\xc3\xa9\xc3\xa9";
    // The text has 301 characters in 303 bytes. Cutting to 300 characters keeps the first two-byte
    // letter whole; cutting at 300 bytes would split it.
    ASSERT_TRUE(repository.record_logo_result("AAPL", failure));
    EXPECT_EQ(row(id)->text("logo_last_error"), std::string(299, 'x') + "\xc3\xa9");

    // The earlier success is sent again with a path added. It must wipe the error and reset the
    // counter, which stands at 3 by now.
    success.local_path = "logos/AAPL.png";
    ASSERT_TRUE(repository.record_logo_result("AAPL", success));
    r = row(id);
    EXPECT_TRUE(r->is_null("logo_last_error"));
    EXPECT_EQ(r->integer("logo_failure_count"), 0);
    EXPECT_EQ(r->text("local_logo_path"), "logos/AAPL.png");
}

// Unlike resolve(), recording does not follow aliases, so a result for a former ticker is turned
// down instead of landing on its present carrier.
TEST_F(CompanyDatabaseTest, LogoResultNeedsTheExactCanonicalSymbol) {
    const auto inactive = add("ACME", "NYSE", 0);
    // Both rows carry ACME on different venues. The inactive one was added first, so passing needs
    // a preference for the active row, not just the lowest id.
    const auto active = add("ACME", "NASDAQ", 1);
    alias(active, "ACMQ", "previous_symbol");
    // A default-constructed update counts as a failure, which is why the counter rises below.
    LogoResultUpdate failure;
    EXPECT_FALSE(repository.record_logo_result("ACMQ", failure));
    EXPECT_FALSE(repository.record_logo_result("NOPE", failure));
    ASSERT_TRUE(repository.record_logo_result("acme", failure));
    EXPECT_EQ(row(active)->integer("logo_failure_count"), 1);
    EXPECT_EQ(row(inactive)->integer("logo_failure_count"), 0);
}

// The instrument counts come from the table itself and are right even before a run. Everything
// that describes a run falls back to zero, an empty time or "Never updated".
TEST_F(CompanyDatabaseTest, StatusWithoutRuns) {
    add("A");
    add("B", "NYSE", 0);
    const auto status = repository.status();
    EXPECT_EQ(status.total_instruments, 2);
    EXPECT_EQ(status.active_instruments, 1);
    EXPECT_EQ(status.inactive_instruments, 1);
    EXPECT_EQ(status.current_update_status, "Never updated");
    EXPECT_FALSE(status.last_database_update);
    EXPECT_EQ(status.companies_added, 0);
    EXPECT_EQ(status.source_failures, 0);
}

TEST_F(CompanyDatabaseTest, StatusShowsTheNewestRunOfEitherKind) {
    const auto id = add("A");
    alias(id, "A1", "source_symbol");
    LogoResultUpdate ok;
    // Success alone is enough to count towards logo coverage; no path or hash is given here.
    ok.success = true;
    repository.record_logo_result("A", ok);
    add("B");
    LogoResultUpdate bad;
    repository.record_logo_result("B", bad);

    UpdateRunCounts company;
    company.before = 10;
    company.after = 12;
    company.added = 2;
    company.changed = 3;
    company.inactive = 1;
    repository.record_update_run(KIND_COMPANY_METADATA, RUN_COMPLETE, company);
    auto status = repository.status();
    // Aliases, coverage and logo failures are counted from the stored rows: A had a success and B
    // a failure, though the company run itself reported no logo figures.
    EXPECT_EQ(status.alias_count, 1);
    EXPECT_EQ(status.logo_coverage, 1);
    EXPECT_EQ(status.logo_failures, 1);
    EXPECT_EQ(status.companies_added, 2);
    EXPECT_EQ(status.companies_changed, 3);
    EXPECT_EQ(status.inactive_or_delisted, 1);
    EXPECT_EQ(status.current_update_status, "complete");
    EXPECT_EQ(status.last_database_update, "2026-12-14T18:05:09+00:00");

    clock.advance(1min);
    UpdateRunCounts logos;
    logos.logo_successes = 4;
    logos.logo_failures = 5;
    repository.record_update_run(KIND_LOGOS, RUN_COMPLETE, logos);
    status = repository.status();
    // Run figures come from the newest run alone and are not merged across kinds, so the two
    // companies added by the previous run no longer show.
    EXPECT_EQ(status.companies_added, 0);
    EXPECT_EQ(status.logo_successes, 4);
    EXPECT_EQ(status.last_database_update, "2026-12-14T18:06:09+00:00");
}

// A run's error is cut at 500 characters, a wider limit than the 300 of a logo error, and an empty
// text is stored as NULL.
TEST_F(CompanyDatabaseTest, RunRowsCutTheErrorAndStoreNoEmptyOne) {
    UpdateRunCounts failed;
    failed.source_failures = 1;
    failed.error = std::string(600, 'z');
    repository.record_update_run(KIND_COMPANY_METADATA, RUN_FAILED, failed);
    failed.error = "";
    repository.record_update_run(KIND_COMPANY_METADATA, RUN_FAILED, failed);
    // Both runs carry the same clock stamp, so only the id can put them in order.
    const auto rows = store().query("SELECT * FROM kv_company_update_runs ORDER BY update_run_id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("error_summary"), std::string(500, 'z'));
    // record_update_run is given no start time, so both columns hold the moment of recording.
    EXPECT_EQ(rows[0].text("started_at_utc"), rows[0].text("completed_at_utc"));
    EXPECT_EQ(rows[0].integer("source_failure_count"), 1);
    EXPECT_TRUE(rows[1].is_null("error_summary"));
    // One and not two: the figure belongs to the newest run and is no sum over the failed ones.
    EXPECT_EQ(repository.status().source_failures, 1);
    EXPECT_EQ(repository.status().current_update_status, "failed");
}

// The last success is kept per kind. The company run that failed two hours later must not move it,
// and the logo run at 20:05:09 must not be taken for a company run.
TEST_F(CompanyDatabaseTest, LastSuccessSkipsFailedRunsAndReadsNaiveTimesAsUtc) {
    EXPECT_FALSE(repository.last_success(KIND_COMPANY_METADATA));
    repository.record_update_run(KIND_COMPANY_METADATA, RUN_COMPLETE);
    clock.advance(2h);
    repository.record_update_run(KIND_COMPANY_METADATA, RUN_FAILED);
    repository.record_update_run(KIND_LOGOS, RUN_COMPLETE);
    EXPECT_EQ(repository.last_success(KIND_COMPANY_METADATA), at("2026-12-14T18:05:09+00:00"));
    EXPECT_EQ(repository.last_success(KIND_LOGOS), at("2026-12-14T20:05:09+00:00"));

    // Inserted by hand to get a completion time without an offset, which has to be read as UTC.
    // The start time 'x' shows that this column is not parsed.
    store().execute(
        "INSERT INTO kv_company_update_runs (update_kind, started_at_utc, completed_at_utc, status) "
        "VALUES ('logos', 'x', '2026-12-20T08:00:00', 'complete')");
    EXPECT_EQ(repository.last_success(KIND_LOGOS), at("2026-12-20T08:00:00+00:00"));
    // The newest completed run decides even if its time is empty. The result is then empty too,
    // with no step back to the run of 20 December.
    store().execute(
        "INSERT INTO kv_company_update_runs (update_kind, started_at_utc, completed_at_utc, status) "
        "VALUES ('logos', 'x', '', 'complete')");
    EXPECT_FALSE(repository.last_success(KIND_LOGOS));
}

// Due are active instruments whose refresh time is unset or has been reached. Those never checked
// come first, by symbol, then the others from the oldest check to the newest.
TEST_F(CompanyDatabaseTest, DueLogosOrderAndCutOffs) {
    // An empty optional is bound as NULL, which stands for never checked or for no refresh time
    // set.
    const auto set_logo = [&](const char* symbol, std::optional<std::string> checked,
                              std::optional<std::string> next) {
        store().execute("UPDATE kv_instruments SET logo_last_checked_utc = ?2, logo_next_refresh_utc = ?3 "
                        "WHERE canonical_symbol = ?1",
                        symbol, checked, next);
    };
    add("ZED");
    add("ALPHA");
    add("CHECKED_LATE", "NYSE");
    add("CHECKED_EARLY", "NYSE");
    add("FUTURE");
    add("SAME_SECOND");
    add("FRACTION_LATER");
    add("RETIRED", "NYSE", 0);
    set_logo("CHECKED_LATE", "2026-12-10T00:00:00+00:00", "2026-12-13T00:00:00+00:00");
    set_logo("CHECKED_EARLY", "2026-11-10T00:00:00+00:00", std::nullopt);
    set_logo("FUTURE", "2026-11-01T00:00:00+00:00", "2027-01-01T00:00:00+00:00");
    // Due exactly at the stamp, and a fraction of a second after it.
    set_logo("SAME_SECOND", "2026-12-11T00:00:00+00:00", "2026-12-14T18:05:09+00:00");
    set_logo("FRACTION_LATER", "2026-12-01T00:00:00+00:00", "2026-12-14T18:05:09.000001+00:00");

    using Pair = std::pair<std::string, std::string>;
    // FUTURE and FRACTION_LATER are left out because their time has not come, RETIRED because it
    // is inactive. SAME_SECOND is in, so the limit includes the exact moment.
    const std::vector<Pair> expected = {{"ALPHA", "NASDAQ"},
                                        {"ZED", "NASDAQ"},
                                        {"CHECKED_EARLY", "NYSE"},
                                        {"CHECKED_LATE", "NYSE"},
                                        {"SAME_SECOND", "NASDAQ"}};
    // Without an argument the clock supplies the time, so this call and the next one must agree.
    EXPECT_EQ(repository.due_logo_symbols(), expected);
    EXPECT_EQ(repository.due_logo_symbols(at("2026-12-14T18:05:09+00:00")), expected);
    // One microsecond more makes FRACTION_LATER due. Its check on 1 December falls between those
    // of 10 November and 10 December, which puts it at index 3.
    const auto later = repository.due_logo_symbols(at("2026-12-14T18:05:09.000001+00:00"));
    EXPECT_EQ(later.size(), 6u);
    EXPECT_EQ(later[3].first, "FRACTION_LATER");
    // A limit of 0 is raised to 1 instead of returning nothing or everything.
    EXPECT_EQ(repository.due_logo_symbols(std::nullopt, 0), (std::vector<Pair>{{"ALPHA", "NASDAQ"}}));
    EXPECT_EQ(repository.due_logo_symbols(std::nullopt, 2).size(), 2u);
}

TEST_F(CompanyDatabaseTest, DueLogosLimitIsClampedTo100) {
    auto c = store();
    // The rows must be committed before the repository is asked, since other connections do not
    // see an open transaction. One transaction also spares 130 separate commits.
    sqlite::Transaction t(c);
    for (int i = 0; i < 130; ++i) {
        c.execute("INSERT INTO kv_instruments (canonical_symbol, asset_class, primary_venue, first_seen_utc, "
                  "last_seen_utc, created_at_utc, updated_at_utc) VALUES (?1, 'equity', 'NYSE', 't', 't', "
                  "'t', 't')",
                  "S" + std::to_string(1000 + i));
    }
    t.commit();
    EXPECT_EQ(repository.due_logo_symbols(std::nullopt, 1000).size(), 100u);
    // The lower end of the clamp: -5 becomes 1, just as 1000 became 100.
    EXPECT_EQ(repository.due_logo_symbols(std::nullopt, -5).size(), 1u);
}

TEST_F(CompanyDatabaseTest, HealthOnASoundFile) {
    add("A");
    const auto report = repository.health();
    EXPECT_TRUE(report.healthy);
    EXPECT_EQ(report.integrity_check, "ok");
    EXPECT_TRUE(report.foreign_key_violations.empty());
}

TEST_F(CompanyDatabaseTest, HealthReportsForeignKeyViolations) {
    const auto id = add("A");
    {
        auto c = store();
        // SQLite keeps this setting per connection, so enforcement is off for c alone and the
        // orphan row gets in.
        c.execute("PRAGMA foreign_keys = OFF");
        c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, created_at_utc) "
                  "VALUES (?1, 'ORPHAN', 't0')",
                  id + 1000);
    }
    const auto report = repository.health();
    EXPECT_FALSE(report.healthy);
    // SQLite's integrity check does not look at foreign keys, so it still says "ok". The health
    // verdict therefore has to combine both checks.
    EXPECT_EQ(report.integrity_check, "ok");
    ASSERT_EQ(report.foreign_key_violations.size(), 1u);
    EXPECT_EQ(report.foreign_key_violations[0].table, "kv_instrument_aliases");
    EXPECT_EQ(report.foreign_key_violations[0].parent, "kv_instruments");
    EXPECT_TRUE(report.foreign_key_violations[0].rowid);
}

// Wrecks one index page in a copy of the database and expects health() to report the damage
// instead of throwing.
TEST_F(CompanyDatabaseTest, HealthOnACopyWithAnOverwrittenIndexPage) {
    for (int i = 0; i < 50; ++i)
        add("SYM" + std::to_string(i));
    std::int64_t page_size = 0;
    std::int64_t root_page = 0;
    {
        auto c = store();
        // Moves committed pages from the write-ahead log into the main file. Only that file is
        // copied below, so pages still in the log would be missing from the copy.
        c.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        page_size = c.query_one("PRAGMA page_size")->integer(std::size_t{0}).value();
        root_page = c.query_one("SELECT rootpage FROM sqlite_master WHERE name = 'idx_kv_instruments_symbol'")
                        ->integer("rootpage")
                        .value();
    }
    const auto damaged = folder / "damaged.sqlite";
    std::filesystem::copy_file(path, damaged);
    {
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so root page 5 with 4096-byte pages would start at byte
        // 16384. Opening for both reading and writing keeps the rest of the file, and the block
        // closes it before health() opens it.
        file.seekp((root_page - 1) * page_size);
        const std::string garbage(static_cast<std::size_t>(page_size), '\x5a');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const auto report = CompanyDatabaseRepository(damaged, clock).health();
    EXPECT_FALSE(report.healthy);
    EXPECT_NE(report.integrity_check, "ok");
    EXPECT_FALSE(report.integrity_check.empty());
    // The original is untouched.
    EXPECT_TRUE(repository.health().healthy);
}

// Each accented letter takes two bytes, so cutting three of them to two characters leaves four
// bytes. A limit beyond the length returns the text unchanged.
TEST(CutToCharacters, CountsCodePoints) {
    EXPECT_EQ(cut_to_characters("abc", 5), "abc");
    EXPECT_EQ(cut_to_characters("abcdef", 3), "abc");
    EXPECT_EQ(cut_to_characters("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(cut_to_characters("", 0), "");
}

} // namespace
} // namespace kelvoro::company_data
