// Whole sequences over one real store, as the program runs them: quotes saved before the first
// directory import, and weekly imports of directory files in the shapes Nasdaq Trader publishes
// (listings that leave, arrive and move between the two files). The files are made here, each
// over the plausibility floor of a real one.
#include "app/application/local_snapshots.h"
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/discovery/coordinator.h"
#include "app/discovery/directory_source.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "app/instruments/reference_seeder.h"
#include "app/instruments/resolver.h"
#include "support/discovery_directory_files.h"
#include "support/fake_clock.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelvoro::discovery {
namespace {

namespace sqlite = historical_store::sqlite;
using testsupport::DirectoryRowSpec;
using testsupport::numbered_symbols;

constexpr std::size_t FILE_ROWS = 1100; // a real file is never below 1000 rows

// The parse result is dereferenced unchecked, which holds because the text is a fixed literal.
// Runs are spaced by whole weeks from it: week(2) lies 14 days after week(0).
core::UtcTime week(int n) {
    return *core::parse_iso_utc("2025-01-06T08:00:00+00:00") + std::chrono::days(7 * n);
}

// The left side is taken by value, so a chain such as a + b + c grows a copy and leaves the named
// lists untouched. Order and duplicates are kept, and the result is therefore the row order of the
// file built from it.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the order of what remains. A name in gone that is absent from the list has no effect, so
// callers may pass joined lists of departures and moves.
std::vector<std::string> without(std::vector<std::string> from, const std::vector<std::string>& gone) {
    const std::set<std::string> drop(gone.begin(), gone.end());
    std::erase_if(from, [&](const std::string& s) { return drop.contains(s); });
    return from;
}

// Half-open range: slice(v, 100, 400) gives the 300 elements 100 to 399. The caller must keep from
// <= to <= v.size(), since the iterators are not checked.
std::vector<std::string> slice(const std::vector<std::string>& v, std::size_t from, std::size_t to) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The two files write one company's name differently: "Foo Inc. - Common Stock" in
// nasdaqlisted, "Foo Inc. Common Stock" in otherlisted.
std::string name_of(const std::string& symbol) {
    if (symbol == "AAPL")
        return "Apple Inc.";
    if (symbol == "MSFT")
        return "Microsoft Corporation";
    if (symbol == "NVDA")
        return "NVIDIA Corporation";
    // The name depends on the symbol alone, so a listing that moves to the other file keeps its
    // company name and differs just in the suffix that run adds.
    return symbol + " Holdings Inc.";
}

// The symbols of one week's two files, in row order. A caller that moves a symbol takes it out of
// one list before adding it to the other, otherwise both files would list it.
struct Directory {
    std::vector<std::string> nasdaq;
    std::vector<std::string> other;
};

// Runs one coordinator over files held in memory. The source's callback reads whichever texts run
// stored last, while everything remembered from week to week lives in the coordinator and in the
// store at the given path.
class DirectoryWeeks {
public:
    // The callback captures this and the coordinator receives the address of _clock, so an
    // instance has to stay where it was built: a copy or move would leave both pointing at the old
    // object.
    explicit DirectoryWeeks(const std::filesystem::path& path)
        : _source(std::make_shared<OfficialNasdaqDirectorySource>(
              [this](const std::string& address) {
                  return address.ends_with(NASDAQ_PATH) ? _nasdaq_text : _other_text;
              },
              options())),
          _coordinator(path, _source, nullptr, {.clock = &_clock}) {}

    // The order matters: both texts and the clock must be in place before the refresh, because the
    // callback hands out the stored texts while the refresh is running.
    DiscoveryReport run(int n, const Directory& files) {
        std::vector<DirectoryRowSpec> nasdaq;
        for (const auto& s : files.nasdaq) {
            nasdaq.push_back({s, name_of(s) + " - Common Stock"});
        }
        static const char* exchanges[] = {"N", "A", "P", "Z", "V"};
        std::vector<DirectoryRowSpec> other;
        for (const auto& s : files.other) {
            // The exchange code follows from the symbol's length, so a listing keeps its code from
            // one week to the next. A symbol of six characters gives 6 % 5 = 1, which is "A".
            other.push_back({s, name_of(s) + " Common Stock", exchanges[s.size() % 5]});
        }
        _nasdaq_text = testsupport::directory_file(true, nasdaq);
        _other_text = testsupport::directory_file(false, other);
        _clock.set(week(n));
        return _coordinator._refresh_operation();
    }

private:
    static OfficialDirectoryOptions options() {
        OfficialDirectoryOptions o;
        o.host = "https://directory.test";
        return o;
    }

    // Members are built in this order and destroyed in reverse, so the clock and the texts exist
    // before the source and coordinator that refer to them, and outlive them too.
    fakes::FakeUtcClock _clock;
    std::string _nasdaq_text;
    std::string _other_text;
    std::shared_ptr<OfficialNasdaqDirectorySource> _source;
    DiscoveryCoordinator _coordinator;
};

class DiscoverySequencesTest : public ::testing::Test {
protected:
    void SetUp() override { historical_store::HistoricalStore store(path); }

    // Opens a new connection for each query and so reads what is stored in the file. Both results
    // are dereferenced unchecked, so the SQL must yield one row with an integer, as a plain
    // count(*) does even over no rows.
    std::int64_t count(const std::string& sql) {
        sqlite::Connection c(path);
        return *c.query_one(sql)->integer(0);
    }
    // One means a live listing and zero a retired one; two or more would mean that an import added
    // a second row instead of reusing the first.
    std::int64_t active_rows(const std::string& symbol) {
        return count("SELECT count(*) FROM kv_instruments WHERE is_active = 1 AND canonical_symbol = '" +
                     symbol + "'");
    }
    // Needs an active row for the symbol, as the row is dereferenced unchecked. A null venue comes
    // back as an empty string.
    std::string venue_of(const std::string& symbol) {
        sqlite::Connection c(path);
        return c
            .query_one(
                "SELECT primary_venue FROM kv_instruments WHERE is_active = 1 AND canonical_symbol = ?1",
                symbol)
            ->text(0)
            .value_or("");
    }

    // Must be declared before path, whose initializer uses it.
    testing::TempFolder folder;
    std::filesystem::path path = folder / "history.sqlite";
};

// A fresh data folder: the first quotes arrive before the first directory import.
TEST_F(DiscoverySequencesTest, QuotesSavedBeforeTheFirstImportStayOnTheListingTheImportBrings) {
    struct Case {
        const char* label;
        bool provider_names; // the quote names the company (else only the ticker)
        bool restart;        // the program starts again (reference seeding) before the import
    };
    const Case cases[] = {
        {"ticker-only quotes", false, false},
        {"named quotes", true, false},
        {"ticker-only quotes and a restart", false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own database file, so nothing carries over. Assigning the fixture's
        // member also points count and active_rows at that file.
        path = folder / ("fresh" + std::to_string(++index) + ".sqlite");
        // Captures path by reference and so works on the current case's file. The test does not
        // write absent.json, so seeding runs without it.
        const auto seed = [&] {
            historical_store::HistoricalStore store(path);
            instruments::InstrumentReferenceSeeder(path, folder / "absent.json").apply();
        };
        seed();
        // Quotes are stamped in week 0 and the import runs in week 1, so the quotes are seven days
        // older than the listing they must end up on.
        fakes::FakeUtcClock quote_clock(week(0));
        const core::SystemMonotonicClock monotonic;
        application::LocalSnapshotRepository snapshots(path, quote_clock, monotonic);
        const std::vector<std::pair<std::string, std::string>> quotes = {
            {"AAPL", "195.10"}, {"MSFT", "476.39"}, {"NVDA", "177.72"}};
        for (const auto& [symbol, last] : quotes) {
            models::QuoteSnapshot q;
            q.instrument.identifier.symbol = symbol;
            q.instrument.name = c.provider_names ? name_of(symbol) : symbol;
            q.instrument.asset_type = models::AssetType::stock;
            q.instrument.provider = "yahoo";
            q.last = core::Decimal::from_text(last);
            q.timestamp = quote_clock.now();
            q.delay_label = models::DataDelay::delayed;
            snapshots.save_quote(q, "yahoo");
        }
        if (c.restart) {
            // This second seeding meets a store that already holds the three quotes; it must
            // neither drop them nor detach them from their instruments.
            seed();
        }

        DirectoryWeeks weeks(path);
        // The three quoted symbols come on top of the numbered ones, giving 1103 and 1100 rows,
        // both above the floor.
        const auto report =
            weeks.run(1, {std::vector<std::string>{"AAPL", "MSFT", "NVDA"} + numbered_symbols("Q", FILE_ROWS),
                          numbered_symbols("X", FILE_ROWS)});
        ASSERT_EQ(report.status, "complete") << report.error_summary.value_or("");
        const instruments::InstrumentResolver resolver(path);
        for (const auto& [symbol, last] : quotes) {
            SCOPED_TRACE(symbol);
            // The row the quote created and the row the import brings must be one and the same,
            // not a pair of active rows.
            EXPECT_EQ(active_rows(symbol), 1);
            const auto unique = resolver.resolve_unique(symbol);
            ASSERT_TRUE(unique.has_value());
            EXPECT_EQ(unique->symbol(), symbol);
            EXPECT_EQ(unique->exchange(), "NASDAQ");
            // The directory's wording wins over what the quote said, whether that was the bare
            // ticker or the company name.
            EXPECT_EQ(unique->name(), name_of(symbol) + " - Common Stock");
            // Loads through the repository that saved the quote and compares its instrument id
            // with the resolver's, which shows that both lookups land on the imported listing.
            const application::LocalSymbolSnapshot s = snapshots.load(symbol);
            EXPECT_EQ(s.identity.instrument_id,
                      std::optional<std::int64_t>(unique->instrument.instrument_id));
            EXPECT_EQ(s.identity.exchange, std::optional<std::string>("NASDAQ"));
            ASSERT_TRUE(s.quote.has_value());
            EXPECT_EQ(s.quote->last.to_string(), last) << "the saved quote, not a daily close";
            EXPECT_EQ(s.quote_provider_id, std::optional<std::string>("yahoo"));
        }
        EXPECT_EQ(count("SELECT count(*) FROM kv_last_quotes"), 3);
    }
}

// After a catch-up every weekly run is complete, whichever file a listing moved to.
TEST_F(DiscoverySequencesTest, ListingsMovingBetweenTheFilesKeepEveryWeeklyRunComplete) {
    const auto nasdaq = numbered_symbols("Q", FILE_ROWS);
    const auto other = numbered_symbols("X", FILE_ROWS);
    DirectoryWeeks weeks(path);
    ASSERT_EQ(weeks.run(0, {nasdaq, other}).status, "complete");

    // 40 listings change to a Nasdaq venue, 30 the other way.
    const auto to_nasdaq = slice(other, 0, 40);
    // The two groups come from different lists, so no symbol moves both ways.
    const auto to_other = slice(nasdaq, 0, 30);
    std::vector<std::string> added;
    std::vector<std::string> added_other;
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("week " + std::to_string(n));
        // One new symbol per file and week, kept in the list so that later files still carry it.
        // By week 6 each file has six of them.
        added.push_back(numbered_symbols("W", 1, static_cast<std::size_t>(n)).front());
        added_other.push_back(numbered_symbols("Y", 1, static_cast<std::size_t>(n)).front());
        // Sizes in week 1 are 1100 - 30 + 40 + 1 = 1111 and 1100 - 40 + 30 + 1 = 1091 rows. The
        // moves are the same in all six weeks, so only the first run sees them happen.
        const auto report = weeks.run(n, {without(nasdaq, to_other) + to_nasdaq + added,
                                          without(other, to_nasdaq) + to_other + added_other});
        EXPECT_EQ(report.status, "complete") << report.error_summary.value_or("");
        // A symbol missing from one file but present in the other has moved, and must not be
        // counted as a removal.
        EXPECT_EQ(report.removed_inactive, 0);
    }
    for (const auto& symbol : to_nasdaq) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(active_rows(symbol), 1);
        EXPECT_EQ(venue_of(symbol), "NASDAQ");
    }
    for (const auto& symbol : to_other) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(active_rows(symbol), 1);
        EXPECT_NE(venue_of(symbol), "NASDAQ");
    }
    EXPECT_EQ(count("SELECT count(*) FROM kv_discovery_subsource_members WHERE state <> 'present'"), 0);
    // The grouped query yields no row at all when nothing is listed twice; the outer count turns
    // that into the single row with 0 that count needs.
    EXPECT_EQ(count("SELECT count(*) FROM (SELECT instrument_id FROM kv_discovery_subsource_members "
                    "GROUP BY instrument_id HAVING count(*) > 1)"),
              0)
        << "a moved listing is a member of the file it is in only";
}

// A store filled from the directories of years ago, then the current ones, week after week.
TEST_F(DiscoverySequencesTest, ACatchUpFromOldDirectoriesEndsAndStaysComplete) {
    const auto nasdaq_then = numbered_symbols("Q", FILE_ROWS);
    const auto other_then = numbered_symbols("X", FILE_ROWS);
    DirectoryWeeks weeks(path);
    ASSERT_EQ(weeks.run(0, {nasdaq_then, other_then}).status, "complete");

    // Departures are taken from 100 to 399 and moves from 1000 upwards, so no symbol belongs to
    // both groups and the first 100 of each file stay where they are.
    const auto nasdaq_gone = slice(nasdaq_then, 100, 400);
    const auto other_gone = slice(other_then, 100, 400);
    const auto to_other = slice(nasdaq_then, 1000, 1050);
    const auto to_nasdaq = slice(other_then, 1000, 1060);
    // Large changes, yet still full files: 1100 - 300 - 50 + 60 + 350 = 1160 rows here and 1100 -
    // 300 - 60 + 50 + 350 = 1140 in the other.
    const auto nasdaq_now =
        without(nasdaq_then, nasdaq_gone + to_other) + to_nasdaq + numbered_symbols("N", 350);
    const auto other_now =
        without(other_then, other_gone + to_nasdaq) + to_other + numbered_symbols("O", 350);

    std::vector<std::string> statuses;
    std::vector<std::string> added;
    std::vector<std::string> added_other;
    std::int64_t retired = 0;
    for (int n = 1; n <= 8; ++n) {
        // Each week's files differ a little, as the published ones do.
        added.push_back(numbered_symbols("W", 1, static_cast<std::size_t>(n)).front());
        added_other.push_back(numbered_symbols("Y", 1, static_cast<std::size_t>(n)).front());
        const auto report = weeks.run(n, {nasdaq_now + added, other_now + added_other});
        statuses.push_back(report.status);
        // Each report counts its own run, so the sum over the weeks shows that no departure is
        // retired twice or forgotten.
        retired += report.removed_inactive;
    }
    // The first sight of hundreds of departures is held back; the next, different files are
    // accepted and leave them pending; those still count once more, until the run that retires
    // them. From then on every week is complete.
    EXPECT_EQ(statuses, (std::vector<std::string>{"incomplete", "complete", "incomplete", "complete",
                                                  "complete", "complete", "complete", "complete"}));
    // 300 departures from each file. The 110 moved listings are not among them.
    EXPECT_EQ(retired, 600);
    // Samples both kinds that must survive: all the moved listings, and ten from the front of each
    // file that were there from the start.
    for (const auto& symbol : to_nasdaq + to_other + slice(nasdaq_now, 0, 10) + slice(other_now, 0, 10)) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(active_rows(symbol), 1);
    }
    for (const auto& symbol : slice(nasdaq_gone, 0, 5) + slice(other_gone, 0, 5)) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(active_rows(symbol), 0);
    }
    // No departure may be left undecided once the weeks have settled.
    EXPECT_EQ(count("SELECT count(*) FROM kv_discovery_subsource_members WHERE state = 'pending'"), 0);
}

} // namespace
} // namespace kelvoro::discovery
