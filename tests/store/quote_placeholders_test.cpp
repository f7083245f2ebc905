// Stores in which a saved quote made an instrument row before the listing directory named the
// symbol, and the listing then came in as a second active row: the open folds each such pair.
#include "app/historical_store/quote_placeholders.h"

#include "app/application/local_snapshots.h"
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using sqlite::Connection;

// This id ties together the source row, the reference row and the alias row that add_listing
// writes. The metadata_source literal there repeats it after "official_directory:", so the two
// texts have to change together.
constexpr const char* DISCOVERY = "nasdaq_trader_us_listings";

// Time stands still until a test assigns value, so the repository and the quote under test see the
// same instant.
class FixedClock final : public core::UtcClock {
public:
    core::UtcTime now() const override { return value; }
    core::UtcTime value = *core::parse_iso_utc("2026-12-15T09:00:00+00:00");
};

// Each test works on its own file. The helpers open a short-lived connection per call, while the
// repository member lives for the whole test, so what a helper reads back is what is stored in the
// file.
class QuotePlaceholderRepairTest : public ::testing::Test {
public:
    // Opening the store creates the tables the helpers insert into and also leaves the repair's
    // marker in the file. Pairs built afterwards therefore stay unfolded until
    // reopen_as_older_file removes that marker.
    void SetUp() override { HistoricalStore store(_path); }

    // What the quote task saves: the provider knew no name, so the name is the ticker.
    void save_quote(const std::string& symbol, const std::string& last, const std::string& at) {
        // The clock moves first because the quote's timestamp is copied from it below. Later calls
        // with a later time thus produce a newer quote for the same symbol.
        _clock.value = *core::parse_iso_utc(at);
        models::QuoteSnapshot q;
        q.instrument.identifier.symbol = symbol;
        q.instrument.name = symbol;
        q.instrument.asset_type = models::AssetType::stock;
        q.instrument.provider = "yahoo";
        // The price is taken from text rather than a double, and trailing zeros survive: "197.00"
        // is later read back from last_price with both of them.
        q.last = core::Decimal::from_text(last);
        q.timestamp = _clock.value;
        q.delay_label = models::DataDelay::delayed;
        _snapshots.save_quote(q, "yahoo");
    }

    // What an import of the listing directory wrote beside the placeholder.
    std::int64_t add_listing(const std::string& symbol, const std::string& name, const std::string& venue,
                             bool with_source = true) {
        Connection c(_path);
        // Listings share one source row, so the second call in a test must pass over the existing
        // source_id instead of failing on its primary key. The row has to exist before the
        // reference row below, whose foreign key names it.
        c.execute(
            "INSERT OR IGNORE INTO kv_discovery_sources (source_id, display_name, source_kind, official_url, "
            "enabled, refresh_interval_seconds, created_at_utc, updated_at_utc) VALUES (?1, 'Nasdaq Trader', "
            "'official_directory', 'https://defs.test', 1, 604800, 't', 't')",
            DISCOVERY);
        // The non-empty venue is what lets this row stand beside the placeholder: the table is
        // unique on symbol, venue and class, and ("NVDA", "", "equity") differs from ("NVDA",
        // "NASDAQ", "equity").
        c.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
                  "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, "
                  "updated_at_utc, "
                  "metadata_source) VALUES (?1, ?2, 'equity', 'Common Stock', ?3, 'USD', 1, 't', 't', 't', "
                  "'2026-12-01T00:00:00+00:00', 'official_directory:nasdaq_trader_us_listings')",
                  symbol, name, venue);
        // Read at once and on the same connection: the alias insert below generates a rowid of its
        // own and would replace this value.
        const std::int64_t id = c.last_insert_rowid();
        // Without the source, the row keeps a metadata_source naming the directory but has no
        // reference or alias row behind it. One case below uses this to show that the text alone
        // does not qualify a row as a listing.
        if (with_source) {
            c.execute("INSERT INTO kv_instrument_reference_sources (instrument_id, source_id, source_symbol, "
                      "source_name, source_exchange, source_snapshot_sha256, source_retrieved_utc) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, 'sha', 't')",
                      id, DISCOVERY, symbol, name, venue);
            c.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                      "source_id, "
                      "created_at_utc) VALUES (?1, ?2, ?3, 'source_symbol', ?4, 't')",
                      id, symbol, venue, DISCOVERY);
        }
        return id;
    }

    // A placeholder is recognised by its empty venue. The symbol must already have one, since the
    // result is dereferenced without a check.
    std::int64_t placeholder_of(const std::string& symbol) {
        Connection c(_path);
        return *c.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = ?1 AND "
                            "primary_venue = '' ORDER BY instrument_id LIMIT 1",
                            symbol)
                    ->integer(0);
    }

    // An older build's file: the repair has not run on it yet.
    void reopen_as_older_file() {
        {
            // The inner block closes this connection before the store opens the file. With the
            // marker gone, the next open treats the file as one the repair has not seen.
            Connection c(_path);
            c.execute("DELETE FROM meta WHERE key = ?1", META_PLACEHOLDERS_MERGED);
        }
        // The constructor does the work; the object is dropped at once, and the tests look at the
        // file it leaves.
        HistoricalStore store(_path);
    }

    // Gives the first column of the first row, so it also serves for ids and flags such as
    // is_active. The query must return a row with a non-null integer.
    std::int64_t count(const std::string& sql) {
        Connection c(_path);
        return *c.query_one(sql)->integer(0);
    }
    // No row and a NULL column both come back as nullopt, which lets a test expect the absence of
    // a value.
    std::optional<std::string> text(const std::string& sql) {
        Connection c(_path);
        const auto row = c.query_one(sql);
        return row ? row->text(0) : std::nullopt;
    }

    // Members are built in this order and destroyed in reverse: the path needs the folder, and the
    // repository needs the path and both clocks. Moving the repository up would hand it members
    // not yet constructed.
    testing::TempFolder _folder;
    std::filesystem::path _path = _folder / "history.sqlite";
    FixedClock _clock;
    core::SystemMonotonicClock _monotonic;
    application::LocalSnapshotRepository _snapshots{_path, _clock, _monotonic};
};

TEST_F(QuotePlaceholderRepairTest, ANewFileRecordsThatNothingWasFolded) {
    // Zero is stored rather than leaving the key out, because a missing key means the repair still
    // has to run. The key is spelled out here, so renaming the stored key fails this test.
    EXPECT_EQ(text("SELECT value FROM meta WHERE key = 'quote_placeholder_repair_merged'"), "0");
}

TEST_F(QuotePlaceholderRepairTest, EachPairIsFoldedIntoTheListingWithItsQuote) {
    // The real sequence of a fresh install: quotes first, the directory a little later.
    for (const auto& [symbol, last] : std::vector<std::pair<std::string, std::string>>{
             {"AAPL", "195.10"}, {"MSFT", "476.39"}, {"NVDA", "177.72"}}) {
        save_quote(symbol, last, "2026-12-14T15:00:00+00:00");
    }
    // Taken while the row is still an active placeholder; the merge record is looked up by this id
    // after the fold.
    const std::int64_t aapl_placeholder = placeholder_of("AAPL");
    const std::int64_t aapl = add_listing("AAPL", "Apple Inc. - Common Stock", "NASDAQ");
    add_listing("MSFT", "Microsoft Corporation - Common Stock", "NASDAQ");
    add_listing("NVDA", "NVIDIA Corporation - Common Stock", "NASDAQ");
    // Later quotes kept going to the placeholder, which the save finds first.
    save_quote("AAPL", "196.25", "2026-12-15T15:00:00+00:00");
    // A restart's reference seeding reclassified one placeholder: it is still one.
    {
        Connection c(_path);
        // This placeholder now has the listing's asset class and a different metadata_source, and
        // still has to be folded, so neither of those two values may be what disqualifies it.
        c.execute("UPDATE kv_instruments SET asset_class = 'equity', security_type = 'Common Stock', "
                  "metadata_source = 'shared_official_classifier' WHERE instrument_id = ?1",
                  placeholder_of("NVDA"));
    }
    // Three placeholders plus three listings. If this premise fails, the checks after the reopen
    // would mean nothing, hence the assertion that stops the test.
    ASSERT_EQ(count("SELECT count(*) FROM kv_instruments WHERE is_active = 1"), 6);

    reopen_as_older_file();

    // The marker holds the number of pairs folded, with the reclassified NVDA row among them.
    EXPECT_EQ(text("SELECT value FROM meta WHERE key = 'quote_placeholder_repair_merged'"), "3");
    for (const char* symbol : {"AAPL", "MSFT", "NVDA"}) {
        SCOPED_TRACE(symbol);
        EXPECT_EQ(
            count(std::string(
                      "SELECT count(*) FROM kv_instruments WHERE is_active = 1 AND canonical_symbol = '") +
                  symbol + "'"),
            1);
        // Loading by symbol has to reach the surviving row: NASDAQ is the listing's venue, while
        // the placeholder's was empty.
        const application::LocalSymbolSnapshot s = _snapshots.load(symbol);
        EXPECT_EQ(s.identity.exchange, std::optional<std::string>("NASDAQ"));
        EXPECT_TRUE(s.quote.has_value()) << "the saved quote reached the listing";
    }
    const application::LocalSymbolSnapshot apple = _snapshots.load("AAPL");
    EXPECT_EQ(apple.identity.instrument_id, aapl);
    EXPECT_EQ(apple.identity.security_name, "Apple Inc. - Common Stock");
    ASSERT_TRUE(apple.quote);
    // The placeholder's price went from 195.10 to 196.25 before the fold and the listing had no
    // quote of its own, so the later price is the one carried over.
    EXPECT_EQ(apple.quote->last.to_string(), "196.25") << "the newest quote";
    // The quote was saved with "AAPL" as its name; after the fold the name is the listing's.
    EXPECT_EQ(apple.quote->instrument.name, "Apple Inc. - Common Stock");
    // The merge row points from the retired id to the surviving one, so an old id kept elsewhere
    // can still be resolved.
    EXPECT_EQ(
        count("SELECT survivor_instrument_id FROM kv_instrument_identity_merges WHERE old_instrument_id = " +
              std::to_string(aapl_placeholder)),
        aapl);
    EXPECT_EQ(text("SELECT reason FROM kv_instrument_identity_merges WHERE old_instrument_id = " +
                   std::to_string(aapl_placeholder)),
              "local_quote_placeholder");
    EXPECT_EQ(text("SELECT metadata_source FROM kv_instruments WHERE instrument_id = " +
                   std::to_string(aapl_placeholder)),
              "quote_placeholder_merge");
    EXPECT_EQ(count("SELECT count(*) FROM kv_instruments"), 6) << "no row is deleted";

    // The next quote goes to the listing.
    save_quote("AAPL", "197.00", "2026-12-15T16:00:00+00:00");
    // Queried by the listing's id, not by symbol, so this passes only if the save itself picked
    // the listing.
    EXPECT_EQ(text("SELECT last_price FROM kv_last_quotes WHERE instrument_id = " + std::to_string(aapl)),
              "197.00");
}

TEST_F(QuotePlaceholderRepairTest, OnlyAPlaceholderBesideOneListingIsFolded) {
    // One variation on the pair. The arrange function returns the expected outcome, which keeps
    // the expectation next to the rows that cause it.
    struct Case {
        const char* label;
        // Builds the pair; gives whether the placeholder must be folded.
        std::function<bool(QuotePlaceholderRepairTest&)> arrange;
        const char* listing_quote; // the listing's own last price afterwards; empty: none
    };
    // The cases start from the same placeholder, quoted at 195.10 on 14 December, and differ in
    // one condition each. The first still folds; the other three must leave both rows as they
    // were.
    const Case cases[] = {
        {"the listing's own quote is newer",
         [](QuotePlaceholderRepairTest& t) {
             t.save_quote("AAPL", "195.10", "2026-12-14T15:00:00+00:00");
             const std::int64_t listing = t.add_listing("AAPL", "Apple Inc. - Common Stock", "NASDAQ");
             Connection c(t._path);
             // Received on 16 December, two days after the placeholder's quote. Folding must keep
             // 199.99 and not overwrite it with the older 195.10.
             c.execute(
                 "INSERT INTO kv_last_quotes (instrument_id, last_price, provider_id, received_at_utc, "
                 "delay_label) VALUES (?1, '199.99', 'finnhub', '2026-12-16T15:00:00+00:00', 'delayed')",
                 listing);
             return true;
         },
         "199.99"},
        {"two listings of the symbol",
         [](QuotePlaceholderRepairTest& t) {
             t.save_quote("AAPL", "195.10", "2026-12-14T15:00:00+00:00");
             t.add_listing("AAPL", "Apple Inc. - Common Stock", "NASDAQ");
             // A different venue makes this a second valid row. With two possible survivors there
             // is no single listing to fold into, so the placeholder stays active.
             t.add_listing("AAPL", "Apple Inc. Common Stock", "NYSE");
             return false;
         },
         ""},
        {"a row no source lists",
         [](QuotePlaceholderRepairTest& t) {
             t.save_quote("AAPL", "195.10", "2026-12-14T15:00:00+00:00");
             t.add_listing("AAPL", "Apple Inc. - Common Stock", "NASDAQ", false);
             return false;
         },
         ""},
        {"a provider's search row",
         [](QuotePlaceholderRepairTest& t) {
             t.save_quote("AAPL", "195.10", "2026-12-14T15:00:00+00:00");
             t.add_listing("AAPL", "Apple Inc. - Common Stock", "NASDAQ");
             Connection c(t._path);
             // Here the origin does matter: a row that came from a provider's search is not a
             // saved quote's placeholder, even with an empty venue.
             c.execute("UPDATE kv_instruments SET metadata_source = 'provider_discovery:finnhub' "
                       "WHERE primary_venue = ''");
             return false;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // The cases share one file, so each starts by emptying it. Merge rows go before the
            // instruments, because their foreign keys refuse the deletion of an instrument they
            // name. The source row may stay, since add_listing tolerates it.
            Connection db(_path);
            db.execute("DELETE FROM kv_last_quotes");
            db.execute("DELETE FROM kv_instrument_identity_merges");
            db.execute("DELETE FROM kv_instrument_aliases");
            db.execute("DELETE FROM kv_instrument_reference_sources");
            db.execute("DELETE FROM kv_instruments");
        }
        const bool folds = c.arrange(*this);
        const std::int64_t placeholder = placeholder_of("AAPL");
        reopen_as_older_file();
        EXPECT_EQ(count("SELECT is_active FROM kv_instruments WHERE instrument_id = " +
                        std::to_string(placeholder)),
                  folds ? 0 : 1);
        EXPECT_EQ(count("SELECT count(*) FROM kv_instrument_identity_merges"), folds ? 1 : 0);
        // The inner join gives no row when the listing has no quote, so text returns nullopt and
        // matches an empty listing_quote. In the cases that do not fold, 195.10 is still held by
        // the placeholder, which the venue condition leaves out.
        EXPECT_EQ(text("SELECT last_price FROM kv_last_quotes q JOIN kv_instruments i USING (instrument_id) "
                       "WHERE i.primary_venue <> '' ORDER BY i.instrument_id LIMIT 1"),
                  *c.listing_quote ? std::optional<std::string>(c.listing_quote) : std::nullopt);
    }
}

TEST_F(QuotePlaceholderRepairTest, TheRepairRunsOncePerFile) {
    // SetUp has already stored the marker, so this pair appears in a file that counts as repaired.
    save_quote("AAPL", "195.10", "2026-12-14T15:00:00+00:00");
    add_listing("AAPL", "Apple Inc. - Common Stock", "NASDAQ");
    { HistoricalStore store(_path); }
    EXPECT_EQ(count("SELECT count(*) FROM kv_instruments WHERE is_active = 1"), 2)
        << "a file the repair has run on is not repaired again at every open";
    // The same rows fold once the marker is removed, which shows that the marker, not the shape of
    // the pair, held the repair back above.
    reopen_as_older_file();
    EXPECT_EQ(count("SELECT count(*) FROM kv_instruments WHERE is_active = 1"), 1);
}

} // namespace
} // namespace kelvoro::historical_store
