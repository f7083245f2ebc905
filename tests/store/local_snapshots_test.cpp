// Local symbol snapshots on real history.sqlite files migrated by the store's own runner.
#include "app/application/local_snapshots.h"

#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/historical_store/historical_store.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::application {
namespace {

using core::Decimal;
using historical_store::sqlite::Connection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pass well-formed ISO text only: the parsed optional is dereferenced without a check, so a typo
// in a literal is undefined behaviour and not a clean test failure.
core::UtcTime utc(const std::string& iso) {
    return *core::parse_iso_utc(iso);
}

// Stands still until a test assigns `value`, so times that the repository takes from it can be
// compared for exact equality.
class FixedUtcClock final : public core::UtcClock {
public:
    core::UtcTime now() const override { return value; }
    core::UtcTime value = utc("2026-12-15T09:00:00+00:00");
};

// Moves a quarter of a millisecond at every reading.
class SteppingMonotonicClock final : public core::MonotonicClock {
public:
    // Steps before it returns, so two readings are always at least 250 microseconds apart. That
    // lets a test demand an elapsed time above zero without sleeping. The method is const in the
    // interface, which is why the counter is mutable.
    core::MonotonicTime now() const override {
        _now += std::chrono::microseconds(250);
        return _now;
    }

private:
    mutable core::MonotonicTime _now{std::chrono::hours(1)};
};

// Compares decimals as text and not by value, so a lost trailing zero or a rewritten exponent
// shows up. A missing value becomes a marker, which fails the comparison readably where a
// dereference would be undefined.
std::string decimal_text(const std::optional<Decimal>& d) {
    return d ? d->to_string() : "<none>";
}

// Each test writes raw rows through `_db` and reads them through `_repository`, which opens the
// same file by its path. Rows must therefore be committed before a load can see them. Outside an
// explicit transaction every insert commits by itself.
class LocalSnapshotsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the schema is created afresh and row
    // counts start from zero.
    void SetUp() override { historical_store::migrate_database(_db); }

    // Stores the symbol exactly as given, without changing its case, so that tests can plant
    // lower-case rows. The returned rowid serves as the `instrument_id` for aliases and quotes.
    std::int64_t add_instrument(const std::string& symbol, const std::string& name = "Name",
                                bool active = true, const std::string& updated = "2026-01-01T00:00:00+00:00",
                                const std::string& venue = "XNAS",
                                const std::string& asset_class = "equity") {
        // The 't' values are fillers that are not valid times, so loads must not parse these
        // columns. `updated_at_utc` is a parameter because the choice between rows of one symbol
        // depends on it.
        _db.execute(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, primary_venue, "
            "currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
            "VALUES (?1, ?2, ?3, ?4, 'USD', ?5, 't', 't', 't', ?6)",
            symbol, name, asset_class, venue, active ? 1 : 0, updated);
        return _db.last_insert_rowid();
    }

    void add_alias(std::int64_t id, const std::string& alias, const std::string& kind = "symbol") {
        _db.execute(
            "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, created_at_utc) "
            "VALUES (?1, ?2, ?3, 't')",
            id, alias, kind);
    }

    // Call this before `add_bar` for the same symbol and provider: bars refer to the key row
    // through a foreign key. The exchange is left NULL, so an exchange seen in a snapshot comes
    // from elsewhere, and a missing currency is stored as NULL.
    void add_key(const std::string& symbol, const std::string& provider,
                 const std::optional<std::string>& currency) {
        _db.execute("INSERT OR IGNORE INTO instruments (symbol, exchange, provider, currency) VALUES (?1, "
                    "NULL, ?2, ?3)",
                    symbol, provider, currency);
    }

    // One price fills open, high, low and close, through the repeated ?4. The empty
    // `source_timezone` is deliberate input as well: it has to read back as UTC.
    void add_bar(const std::string& symbol, const std::string& provider, const std::string& date,
                 double close, const std::optional<std::string>& provider_timestamp = std::nullopt,
                 const std::optional<std::string>& exchange = std::string("NASDAQ")) {
        _db.execute(
            "INSERT INTO ohlcv_bars (symbol, provider, bar_date, open, high, low, close, volume, adjusted, "
            "exchange, source, provider_timestamp, source_timezone) "
            "VALUES (?1, ?2, ?3, ?4, ?4, ?4, ?4, 1000, 0, ?5, 'chart', ?6, '')",
            symbol, provider, date, close, exchange, provider_timestamp);
    }

    // Decimals are built from text so that their scale survives, as in "180.10". The dividend rate
    // is set although it is not stored, so a test can show that it comes back empty.
    models::QuoteSnapshot quote(const std::string& symbol, const std::string& last) {
        models::QuoteSnapshot q;
        q.instrument.identifier.symbol = symbol;
        q.instrument.name = "Quoted Name";
        q.instrument.asset_type = models::AssetType::stock;
        q.instrument.country = "US";
        q.last = Decimal::from_text(last);
        q.previous_close = Decimal::from_text("180.10");
        q.volume = 5000;
        // Differs from the fixed clock's 2026-12-15T09:00, so a test can tell the quote's own time
        // from the time of saving.
        q.timestamp = utc("2026-12-14T21:00:00+00:00");
        q.provider_timestamp = utc("2026-12-14T20:59:59.500000+00:00");
        q.delay_label = models::DataDelay::delayed;
        q.source_timezone = "America/New_York";
        q.market_cap = Decimal::from_text("2.9E+12");
        q.dividend_rate = Decimal::from_text("0.96");
        q.after_hours_change_percent = Decimal::from_text("-0.25");
        return q;
    }

    // The declaration order matters. Members are initialised from top to bottom, so the folder
    // must exist before the path, and the path and both clocks before the repository. Destruction
    // runs the other way, so the repository and the connection go before the folder.
    testing::TempFolder _folder;
    std::filesystem::path _path = _folder / "history.sqlite";
    Connection _db{_path};
    FixedUtcClock _utc;
    SteppingMonotonicClock _monotonic;
    LocalSnapshotRepository _repository{_path, _utc, _monotonic};
};

// The padded lower-case input shows that the symbol is trimmed and upper-cased before the lookup.
// With no instrument row, that symbol also serves as the security name.
TEST_F(LocalSnapshotsTest, UnseenSymbolGivesTheDefaultIdentityAndNothingElse) {
    const LocalSymbolSnapshot s = _repository.load("  msft ");
    EXPECT_EQ(s.symbol, "MSFT");
    EXPECT_EQ(s.identity,
              (LocalCompanyIdentity{
                  .symbol = "MSFT", .security_name = "MSFT", .asset_class = "stock", .currency = "USD"}));
    EXPECT_EQ(s.quote, std::nullopt);
    EXPECT_EQ(s.quote_provider_id, std::nullopt);
    EXPECT_EQ(s.quote_received_at, std::nullopt);
    EXPECT_THAT(s.bars, IsEmpty());
    EXPECT_FALSE(s.meaningful());
    // Pins the cost of a miss, so an extra query on this path fails the test.
    EXPECT_EQ(s.query_count, 3);
    EXPECT_EQ(s.loaded_at, _utc.value);
    EXPECT_GT(s.elapsed_ms, 0.0);
}

TEST_F(LocalSnapshotsTest, OnlyBarsGiveAQuoteDerivedFromTheNewestBar) {
    // The currency is not the USD default, so finding EUR in the snapshot proves that it was read
    // from the key row.
    add_key("AAPL", "yahoo", "EUR");
    add_bar("AAPL", "yahoo", "2026-12-10", 185.5);
    add_bar("AAPL", "yahoo", "2026-12-11", 187.44, "2026-12-11T21:00:00+00:00");
    const LocalSymbolSnapshot s = _repository.load("AAPL");

    EXPECT_TRUE(s.meaningful());
    // No `kv_instruments` row exists here, so there is no id. The exchange must then come from the
    // bars, because the key row holds NULL.
    EXPECT_EQ(s.identity.instrument_id, std::nullopt);
    EXPECT_EQ(s.identity.exchange, "NASDAQ");
    EXPECT_EQ(s.identity.currency, "EUR");
    ASSERT_EQ(s.bars.size(), 2u);
    EXPECT_EQ(s.bars[0].date, *core::parse_iso_date("2026-12-10"));
    EXPECT_EQ(s.bars[1].close.to_string(), "187.44") << "prices come back through their shortest text";
    EXPECT_EQ(s.bars[1].instrument, (models::InstrumentIdentifier{.symbol = "AAPL", .exchange = "NASDAQ"}));
    EXPECT_EQ(s.bars[1].source_timezone, "UTC");
    EXPECT_EQ(s.bars[1].source, "chart");

    ASSERT_TRUE(s.quote);
    const models::QuoteSnapshot& q = *s.quote;
    EXPECT_EQ(q.last.to_string(), "187.44");
    // The previous close is the close of the bar before the newest one: 185.5 on the 10th, against
    // a last price of 187.44 on the 11th.
    EXPECT_EQ(decimal_text(q.previous_close), "185.5");
    EXPECT_EQ(q.volume, 1000);
    // The quote takes the newest bar's provider time as its own, and the same value is reported
    // below as the receiving time.
    EXPECT_EQ(q.timestamp, utc("2026-12-11T21:00:00+00:00"));
    EXPECT_EQ(q.delay_label, models::DataDelay::offline);
    EXPECT_EQ(q.freshness, models::DataFreshnessState::cached);
    EXPECT_EQ(q.currency, "EUR");
    EXPECT_EQ(q.instrument.provider, "yahoo");
    EXPECT_EQ(q.instrument.asset_type, models::AssetType::stock);
    EXPECT_EQ(s.quote_provider_id, "yahoo");
    EXPECT_EQ(s.quote_received_at, q.timestamp);
}

// Prices are stored as doubles, so the original scale is gone: 186.10 reads as 186.1 and 188.00 as
// 188.0. The repository returns the shortest text that identifies the double, while the store's
// own read returns its full binary value.
TEST_F(LocalSnapshotsTest, BarsWrittenByTheStoreReadBackAsTheirShortestText) {
    historical_store::HistoricalStore store(_path);
    models::OhlcvBar bar{.instrument = {.symbol = "AAPL", .exchange = "NASDAQ"},
                         .date = *core::parse_iso_date("2026-12-11"),
                         .open = Decimal::from_text("186.10"),
                         .high = Decimal::from_text("188.00"),
                         .low = Decimal::from_text("185.5"),
                         .close = Decimal::from_text("187.44"),
                         .volume = 1234,
                         .provider = "yahoo"};
    // There is no `add_key` here. Bars without a key row are not loaded, so the read below also
    // depends on the store writing that row itself.
    store.upsert_bars({bar}, "yahoo");

    const LocalSymbolSnapshot s = _repository.load("AAPL");
    ASSERT_EQ(s.bars.size(), 1u);
    EXPECT_EQ(s.bars[0].close.to_string(), "187.44");
    EXPECT_EQ(s.bars[0].open.to_string(), "186.1");
    EXPECT_EQ(s.bars[0].high.to_string(), "188.0");
    EXPECT_EQ(s.bars[0].volume, 1234);
    const auto exact = store.get_bars(bar.instrument, "yahoo");
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].close.to_string(), "187.43999999999999772626324556767940521240234375")
        << "the store's own read gives the exact value of the stored double";
}

// Covers the fallbacks with a single bar: no earlier bar means no previous close, no provider time
// means midnight UTC of the bar's date, and a NULL currency in the key row means USD.
TEST_F(LocalSnapshotsTest, SingleBarWithoutProviderTimeIsStampedAtMidnight) {
    add_key("X", "yahoo", std::nullopt);
    add_bar("X", "yahoo", "2026-12-11", 10.0);
    const LocalSymbolSnapshot s = _repository.load("X");
    ASSERT_TRUE(s.quote);
    EXPECT_EQ(s.quote->previous_close, std::nullopt);
    EXPECT_EQ(s.quote->timestamp, utc("2026-12-11T00:00:00+00:00"));
    EXPECT_EQ(s.identity.currency, "USD");
}

TEST_F(LocalSnapshotsTest, AliasFindsItsInstrumentAndAliasesStayWhole) {
    const auto id = add_instrument("AAPL", "Apple Inc.");
    // The comma inside this alias is the point: a list joined and then split on commas would
    // return it as two aliases.
    add_alias(id, "Apple, Inc.", "company_name");
    add_alias(id, "APC", "symbol");
    // The same alias under a second kind must appear once in the result.
    add_alias(id, "APC", "ticker");
    add_alias(id, "AAPL.O", "provider_symbol");
    const LocalSymbolSnapshot s = _repository.load("apc");
    // The snapshot keeps the symbol that was asked for, while the identity carries the
    // instrument's own symbol.
    EXPECT_EQ(s.symbol, "APC");
    EXPECT_EQ(s.identity.instrument_id, id);
    EXPECT_EQ(s.identity.symbol, "AAPL");
    EXPECT_EQ(s.identity.exchange, "XNAS");
    // The order is by byte value, with capitals before small letters: "AAPL.O", then "APC", then
    // "Apple, Inc.".
    EXPECT_THAT(s.identity.aliases, ElementsAre("AAPL.O", "APC", "Apple, Inc."));
    EXPECT_TRUE(s.meaningful());
}

TEST_F(LocalSnapshotsTest, IdentityPrefersActiveThenRecentlyUpdatedRowsAndTheNewestAlias) {
    // The inactive row has the latest update of the three, June against January and March, so
    // choosing by date alone would pick it.
    const auto inactive = add_instrument("ABC", "Old Abc", false, "2026-06-01", "XNYS");
    const auto older = add_instrument("ABC", "Abc Older", true, "2026-01-01", "XNAS");
    const auto newer = add_instrument("abc", "Abc Newer", true, "2026-03-01", "ARCX");
    EXPECT_EQ(_repository.load("ABC").identity.instrument_id, newer) << "upper(canonical_symbol) matches";
    // Both inactive rows are now more recent than the remaining active one, so the January row can
    // win only if activity ranks above the date.
    _db.execute("UPDATE kv_instruments SET is_active = 0 WHERE instrument_id = ?1", newer);
    EXPECT_EQ(_repository.load("ABC").identity.instrument_id, older);
    (void)inactive;

    // Both instruments are active and share one update date, so nothing but the order of the
    // aliases can decide. The second alias is stored in lower case to show that case does not
    // matter there either.
    const auto first = add_instrument("ONE", "One", true, "2026-01-01");
    const auto second = add_instrument("TWO", "Two", true, "2026-01-01");
    add_alias(first, "SHARED");
    add_alias(second, "shared");
    EXPECT_EQ(_repository.load("Shared").identity.instrument_id, second) << "the newest alias wins";
}

TEST_F(LocalSnapshotsTest, LongSymbolsMatchIgnoringAsciiCase) {
    const auto id = add_instrument("verylongsymbolname");
    add_alias(id, "AnotherVeryLongAlias");
    EXPECT_EQ(_repository.load("VERYLONGSYMBOLNAME").identity.instrument_id, id);
    EXPECT_EQ(_repository.load("anotherverylongalias").identity.instrument_id, id);
    // One letter short of the stored alias, so a match on a prefix or on a truncated symbol would
    // wrongly find the instrument.
    EXPECT_EQ(_repository.load("ANOTHERVERYLONGALIA").identity.instrument_id, std::nullopt);
}

// Empty text counts as missing: the name falls back to the symbol, the currency to USD, and the
// exchange to none. Text that is present passes through unchanged, including the capital in
// "Stock".
TEST_F(LocalSnapshotsTest, IdentityFieldsFallBackWhenEmpty) {
    const auto id = add_instrument("EMP", "", true, "2026-01-01", "", "Stock");
    // The helper has no parameters for these columns, so they are set afterwards. `mic_code` is
    // left alone to show that an unset column reads as none.
    _db.execute("UPDATE kv_instruments SET currency = '', cik = '0000320193', sector = 'Tech', "
                "local_logo_path = 'logos/emp.png', logo_source_id = 'finnhub' WHERE instrument_id = ?1",
                id);
    const LocalCompanyIdentity identity = _repository.load("emp").identity;
    EXPECT_EQ(identity.security_name, "EMP");
    EXPECT_EQ(identity.exchange, std::nullopt);
    EXPECT_EQ(identity.currency, "USD");
    EXPECT_EQ(identity.asset_class, "Stock");
    EXPECT_EQ(identity.cik, "0000320193");
    EXPECT_EQ(identity.sector, "Tech");
    EXPECT_EQ(identity.local_logo_path, "logos/emp.png");
    EXPECT_EQ(identity.logo_source_id, "finnhub");
    EXPECT_EQ(identity.mic_code, std::nullopt);
}

// Beta has three bars and alpha two, but alpha's newest is the 14th and beta's the 12th. The
// latest day picks the provider, not the number of bars, and the loser's days are not mixed in.
TEST_F(LocalSnapshotsTest, OnlyTheProviderWithTheLatestBarContributes) {
    add_key("AAPL", "alpha", "USD");
    add_key("AAPL", "beta", "USD");
    add_bar("AAPL", "alpha", "2026-12-01", 1.0);
    add_bar("AAPL", "alpha", "2026-12-14", 2.0);
    add_bar("AAPL", "beta", "2026-12-10", 3.0);
    add_bar("AAPL", "beta", "2026-12-11", 4.0);
    add_bar("AAPL", "beta", "2026-12-12", 5.0);
    LocalSymbolSnapshot s = _repository.load("AAPL");
    ASSERT_EQ(s.bars.size(), 2u);
    EXPECT_EQ(s.bars[0].provider, "alpha");
    EXPECT_EQ(s.bars[1].close.to_string(), "2.0");

    // Same newest day: the provider id that sorts first.
    add_bar("AAPL", "beta", "2026-12-14", 6.0);
    s = _repository.load("AAPL");
    EXPECT_EQ(s.bars.back().provider, "alpha");
}

TEST_F(LocalSnapshotsTest, BarsWithoutKeyRowAreNotRead) {
    // Needed to plant the orphan: with enforcement on, SQLite refuses a bar whose key row is
    // missing.
    _db.execute("PRAGMA foreign_keys = OFF");
    add_bar("ORPH", "yahoo", "2026-12-01", 1.0);
    const LocalSymbolSnapshot s = _repository.load("ORPH");
    EXPECT_THAT(s.bars, IsEmpty());
    EXPECT_EQ(s.quote, std::nullopt);
}

// Limits are forced into the range 1 to 3650. Zero and -5 both give one bar, and 10000 gives 3650.
TEST_F(LocalSnapshotsTest, BarLimitIsClamped) {
    add_key("SPY", "yahoo", "USD");
    {
        // One transaction spares a commit for each of the thousands of inserts. It has to be
        // committed before the loads, which read over another connection.
        historical_store::sqlite::Transaction t(_db);
        const auto first = std::chrono::sys_days{std::chrono::year{2010} / 1 / 1};
        // 3700 days exceed the upper bound by 50, so the clamp really cuts. The close rises by one
        // a day from 100, which makes the newest 100 + 3699 = 3799 and shows which end was
        // dropped.
        for (int day = 0; day < 3700; ++day) {
            add_bar("SPY", "yahoo", core::to_iso(core::Date{first + std::chrono::days{day}}), 100.0 + day);
        }
        t.commit();
    }
    struct Case {
        std::int64_t limit;
        std::size_t bars;
    };
    for (const Case& c :
         {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{365, 365}, Case{3650, 3650}, Case{10000, 3650}}) {
        SCOPED_TRACE(c.limit);
        const LocalSymbolSnapshot s = _repository.load("SPY", c.limit);
        ASSERT_EQ(s.bars.size(), c.bars);
        EXPECT_EQ(s.bars.back().close.to_string(), "3799.0") << "the newest bars are kept";
        // The newest bars are selected but returned oldest first, so both the choice and the order
        // are checked.
        EXPECT_TRUE(std::is_sorted(s.bars.begin(), s.bars.end(),
                                   [](const auto& a, const auto& b) { return a.date < b.date; }));
    }
}

TEST_F(LocalSnapshotsTest, SavedQuoteCreatesTheInstrumentAndReadsBack) {
    // The padded lower-case symbol must be normalised on saving too, since the row is looked up as
    // 'NVDA'.
    _repository.save_quote(quote(" nvda ", "187.4400"), "yahoo");
    auto row = *_db.query_one("SELECT * FROM kv_instruments WHERE canonical_symbol = 'NVDA'");
    EXPECT_EQ(row.integer("is_active"), 1);
    // The quote has no exchange, so the venue is stored as empty text. On loading it becomes an
    // absent exchange again, as the identifier check below shows.
    EXPECT_EQ(row.text("primary_venue"), "");
    EXPECT_EQ(row.text("asset_class"), "stock");
    EXPECT_EQ(row.text("security_name"), "Quoted Name");
    EXPECT_EQ(row.text("country_code"), "US");
    EXPECT_EQ(row.text("security_type"), std::nullopt);
    EXPECT_EQ(row.text("created_at_utc"), "2026-12-15T09:00:00+00:00");
    EXPECT_EQ(row.text("updated_at_utc"), "2026-12-15T09:00:00+00:00");

    const LocalSymbolSnapshot s = _repository.load("NVDA");
    ASSERT_TRUE(s.quote);
    const models::QuoteSnapshot& q = *s.quote;
    EXPECT_EQ(q.last.to_string(), "187.4400") << "the exact text, trailing zeros kept";
    EXPECT_EQ(decimal_text(q.previous_close), "180.10");
    EXPECT_EQ(decimal_text(q.market_cap), "2.9E+12");
    EXPECT_EQ(decimal_text(q.after_hours_change_percent), "-0.25");
    EXPECT_EQ(q.dividend_rate, std::nullopt) << "dividends are not stored";
    EXPECT_EQ(q.volume, 5000);
    EXPECT_EQ(q.timestamp, _utc.value) << "the saving time";
    EXPECT_EQ(q.provider_timestamp, utc("2026-12-14T20:59:59.500000+00:00"));
    EXPECT_EQ(q.delay_label, models::DataDelay::delayed);
    EXPECT_EQ(q.freshness, models::DataFreshnessState::cached);
    EXPECT_EQ(q.source_timezone, "America/New_York");
    EXPECT_EQ(q.instrument.identifier, (models::InstrumentIdentifier{.symbol = "NVDA"}));
    EXPECT_EQ(q.instrument.asset_type, models::AssetType::stock);
    EXPECT_EQ(q.instrument.provider, "yahoo");
    EXPECT_EQ(q.instrument.country, "US");
    EXPECT_EQ(s.quote_provider_id, "yahoo");
    EXPECT_EQ(s.quote_received_at, _utc.value);

    // The session label receives the same text as the delay label.
    auto stored = *_db.query_one("SELECT session_label, delay_label, received_at_utc FROM kv_last_quotes");
    EXPECT_EQ(stored.text("session_label"), "delayed");
    EXPECT_EQ(stored.text("delay_label"), "delayed");
    EXPECT_EQ(stored.text("received_at_utc"), "2026-12-15T09:00:00+00:00");
}

// The quote names no exchange and the second one comes in lower case, yet both must land on the
// existing XNAS row and not create a second instrument.
TEST_F(LocalSnapshotsTest, SecondSaveReplacesTheOneQuoteRowOfAnExistingInstrument) {
    const auto id = add_instrument("AAPL", "Apple Inc.");
    _repository.save_quote(quote("AAPL", "1"), "yahoo");
    _utc.value = utc("2026-12-15T09:01:00+00:00");
    _repository.save_quote(quote("aapl", "2.5"), "finnhub");
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_instruments")->integer(0), 1);
    // A quote row belongs to the instrument and not to the provider: saving from finnhub replaces
    // the price saved from yahoo.
    auto rows = _db.query("SELECT instrument_id, last_price, provider_id FROM kv_last_quotes");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integer(0), id);
    EXPECT_EQ(rows[0].text(1), "2.5");
    EXPECT_EQ(rows[0].text(2), "finnhub");

    const LocalSymbolSnapshot s = _repository.load("AAPL");
    EXPECT_EQ(s.quote->instrument.identifier,
              (models::InstrumentIdentifier{.symbol = "AAPL", .exchange = "XNAS"}));
    // The name comes from the instrument row. The quote offered "Quoted Name", which must not
    // displace a real name.
    EXPECT_EQ(s.quote->instrument.name, "Apple Inc.");
    EXPECT_EQ(s.quote->instrument.asset_type, models::AssetType::unknown)
        << "fabric text equity is no asset type";
}

// A provider's name is written only where the stored name is no more than the ticker. An offered
// name that is empty, or is itself the ticker in any case or padding, must not replace anything.
TEST_F(LocalSnapshotsTest, ASavedQuoteNamesARowThatKnewOnlyItsTickerAndNoOtherRow) {
    struct Case {
        const char* label;
        std::optional<std::string> stored; // none: the first save creates the row
        const char* offered;
        const char* kept;
    };
    const Case cases[] = {
        {"a new row takes the provider's name", std::nullopt, "Microsoft Corporation", "Microsoft Corporation"},
        {"a new row without a name is the ticker", std::nullopt, "", "MSFT"},
        {"a ticker-only row takes the name", std::string("MSFT"), "Microsoft Corporation", "Microsoft Corporation"},
        {"a ticker is no name", std::string("Microsoft Corporation - Common Stock"), "MSFT",
         "Microsoft Corporation - Common Stock"},
        {"nor in another case", std::string("Microsoft Corporation - Common Stock"), " msft ",
         "Microsoft Corporation - Common Stock"},
        {"a listing's name stays", std::string("Microsoft Corporation - Common Stock"), "Microsoft Corporation",
         "Microsoft Corporation - Common Stock"},
        {"an empty provider name changes nothing", std::string("MSFT"), "", "MSFT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts without rows, because the first two depend on the save creating the
        // instrument. Quotes go first, as they refer to instruments by id.
        _db.execute("DELETE FROM kv_last_quotes");
        _db.execute("DELETE FROM kv_instruments");
        if (c.stored) {
            add_instrument("MSFT", *c.stored, true, "2026-01-01T00:00:00+00:00", "");
        }
        models::QuoteSnapshot q = quote("MSFT", "476.39");
        q.instrument.name = c.offered;
        _repository.save_quote(q, "yahoo");
        EXPECT_EQ(_db.query_one("SELECT security_name FROM kv_instruments WHERE canonical_symbol = 'MSFT'")->text(0),
                  std::optional<std::string>(c.kept));
        // The raw column was checked above; this checks that loading reports the same name.
        EXPECT_EQ(_repository.load("MSFT").identity.security_name, c.kept);
    }
}

// The newest bars of the chosen provider, oldest first: another provider's days and another
// symbol's never count towards the limit.
TEST_F(LocalSnapshotsTest, BarLimitCountsOnlyTheChosenProvidersDaysFromTheNewest) {
    // Three series are set up to catch a limit applied too early: the wanted one, another provider
    // under the same symbol, and another symbol that begins with the same letters.
    add_key("QQQ", "yahoo", "USD");
    add_key("QQQ", "alpha", "USD");
    add_key("QQQM", "yahoo", "USD");
    // The close equals the day of the month, so each returned bar can be matched to its own date.
    // Stopping at 9 keeps the "0" prefix valid.
    for (int day = 1; day <= 9; ++day) {
        add_bar("QQQ", "yahoo", "2026-12-0" + std::to_string(day), day);
        add_bar("QQQM", "yahoo", "2026-11-0" + std::to_string(day), 50.0 + day);
    }
    // Older than yahoo's newest, in between its days, so the provider stays yahoo.
    for (const char* date : {"2026-11-30", "2026-12-03", "2026-12-05"})
        add_bar("QQQ", "alpha", date, 99.0);
    struct Case {
        std::int64_t limit;
        std::vector<std::string> dates;
    };
    // Limit 8 would lose yahoo days if alpha's 3 and 5 December were counted, since both fall
    // within the range. Limit 10 asks for more than exist and gets the nine.
    for (const Case& c : {Case{1, {"2026-12-09"}},
                          Case{3, {"2026-12-07", "2026-12-08", "2026-12-09"}},
                          Case{8, {"2026-12-02", "2026-12-03", "2026-12-04", "2026-12-05", "2026-12-06",
                                   "2026-12-07", "2026-12-08", "2026-12-09"}},
                          Case{9, {"2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04", "2026-12-05",
                                   "2026-12-06", "2026-12-07", "2026-12-08", "2026-12-09"}},
                          Case{10, {"2026-12-01", "2026-12-02", "2026-12-03", "2026-12-04", "2026-12-05",
                                    "2026-12-06", "2026-12-07", "2026-12-08", "2026-12-09"}}}) {
        SCOPED_TRACE(c.limit);
        const LocalSymbolSnapshot s = _repository.load("QQQ", c.limit);
        std::vector<std::string> dates;
        for (const models::OhlcvBar& bar : s.bars) {
            dates.push_back(core::to_iso(bar.date));
            EXPECT_EQ(bar.provider, "yahoo");
            EXPECT_EQ(bar.close, Decimal(static_cast<unsigned>(bar.date.day()))) << "the bar of its own day";
        }
        EXPECT_EQ(dates, c.dates);
    }
}

// Each bar keeps its own provider time, whether the rows around it share the text or not.
TEST_F(LocalSnapshotsTest, ProviderTimesFollowEveryRowThroughRunsOfTheSameText) {
    add_key("T", "yahoo", "USD");
    // The text repeats, then breaks off for a NULL, returns, changes, turns empty and returns once
    // more. A reader that carried a value over from the row before would fail at one of these
    // changes. The seven entries become the bars of 1 to 7 December.
    const std::vector<std::optional<std::string>> stamps = {
        "2026-12-09T21:00:00+00:00", "2026-12-09T21:00:00+00:00", std::nullopt, "2026-12-09T21:00:00+00:00",
        "2026-12-10T21:00:00Z",      std::string(),               "2026-12-09T21:00:00+00:00"};
    for (std::size_t i = 0; i < stamps.size(); ++i)
        add_bar("T", "yahoo", "2026-12-0" + std::to_string(i + 1), 1.0, stamps[i]);
    const LocalSymbolSnapshot s = _repository.load("T");
    ASSERT_EQ(s.bars.size(), stamps.size());
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        SCOPED_TRACE(i);
        // NULL and empty text both mean that there is no provider time; other text must parse.
        const std::optional<core::UtcTime> expected =
            stamps[i] && !stamps[i]->empty() ? core::parse_iso_utc(*stamps[i]) : std::nullopt;
        EXPECT_EQ(s.bars[i].provider_timestamp, expected);
    }
    // A malformed time after a run of good ones still fails the load.
    add_bar("T", "yahoo", "2026-12-08", 1.0, std::string("soon"));
    // One bad row fails the whole load, although the seven before it are good.
    EXPECT_THROW(_repository.load("T"), std::invalid_argument);
}

// Columns in another storage class than the store writes read as SQLite's conversions give.
TEST_F(LocalSnapshotsTest, BarColumnsInOtherStorageClassesReadAsSqliteConvertsThem) {
    add_key("W", "yahoo", "USD");
    // Whole numbers go into the price columns, a number into the exchange, 2 into the flag and
    // NULL into the texts. The flag counts as true for this value other than 1, and a NULL time
    // zone reads as UTC, just as an empty one does.
    _db.execute("INSERT INTO ohlcv_bars (symbol, provider, bar_date, open, high, low, close, volume, adjusted, "
                "exchange, source, provider_timestamp, source_timezone) "
                "VALUES ('W', 'yahoo', '2026-12-01', 3, 4, 2, 3, 10, 2, 7, NULL, NULL, NULL)");
    const LocalSymbolSnapshot s = _repository.load("W");
    ASSERT_EQ(s.bars.size(), 1u);
    const models::OhlcvBar& bar = s.bars[0];
    EXPECT_EQ(bar.open.to_string(), "3.0") << "REAL affinity stores a whole price as a REAL";
    EXPECT_EQ(bar.instrument.exchange, "7");
    EXPECT_TRUE(bar.adjusted);
    EXPECT_EQ(bar.source, std::nullopt);
    EXPECT_EQ(bar.source_timezone, "UTC");
    // SQLite cannot turn this text into a number, so it stays text in the column. The load has to
    // reject it and not read it as zero.
    _db.execute("UPDATE ohlcv_bars SET volume = 'many' WHERE symbol = 'W'");
    EXPECT_THROW(_repository.load("W"), std::invalid_argument);
    // Puts the volume right again, so the failure below can only come from the price.
    _db.execute("UPDATE ohlcv_bars SET volume = 10, close = 'three' WHERE symbol = 'W'");
    EXPECT_THROW(_repository.load("W"), std::invalid_argument);
}

// An unknown label or an empty text is tolerated and replaced by a default, unlike a malformed
// number or time, which fails the load. 'sometimes' becomes offline, the empty currency USD, the
// empty zone UTC, and the empty previous close is absent.
TEST_F(LocalSnapshotsTest, StoredTextsOutsideTheirSetsFallBack) {
    const auto id = add_instrument("ZZ");
    _db.execute(
        "INSERT INTO kv_last_quotes (instrument_id, last_price, provider_id, received_at_utc, delay_label, "
        "currency, source_timezone, previous_close) VALUES (?1, '3', 'p', '2026-12-01T10:00:00', "
        "'sometimes', '', '', '')",
        id);
    const LocalSymbolSnapshot s = _repository.load("ZZ");
    ASSERT_TRUE(s.quote);
    EXPECT_EQ(s.quote->delay_label, models::DataDelay::offline);
    EXPECT_EQ(s.quote->currency, "USD");
    EXPECT_EQ(s.quote->source_timezone, "UTC");
    EXPECT_EQ(s.quote->previous_close, std::nullopt);
    EXPECT_EQ(s.quote->timestamp, utc("2026-12-01T10:00:00+00:00")) << "a time without zone is UTC";
}

TEST_F(LocalSnapshotsTest, MalformedStoredValuesFailTheLoad) {
    struct Case {
        std::string label;
        std::string sql;
    };
    const auto id = add_instrument("BAD");
    for (const Case& c :
         {Case{"decimal", "UPDATE kv_last_quotes SET last_price = 'twelve'"},
          Case{"time", "UPDATE kv_last_quotes SET last_price = '1', received_at_utc = 'yesterday'"}}) {
        SCOPED_TRACE(c.label);
        // Restores a good row before each case, so the damage done by the previous one cannot
        // cause the expected exception.
        _db.execute(
            "INSERT OR REPLACE INTO kv_last_quotes (instrument_id, last_price, provider_id, received_at_utc, "
            "delay_label) VALUES (?1, '1', 'p', '2026-12-01T10:00:00+00:00', 'delayed')",
            id);
        _db.execute(c.sql);
        EXPECT_THROW(_repository.load("BAD"), std::invalid_argument);
    }
    add_key("BADBAR", "yahoo", "USD");
    // The date is not in ISO form. The only bar of a symbol is enough to fail its load, even with
    // no instrument or quote stored.
    add_bar("BADBAR", "yahoo", "14/12/2026", 1.0);
    EXPECT_THROW(_repository.load("BADBAR"), std::invalid_argument);
}

TEST_F(LocalSnapshotsTest, LoadReadsWhileAnotherConnectionHoldsTheWriteLock) {
    add_instrument("AAPL", "Apple Inc.");
    _repository.save_quote(quote("AAPL", "1"), "yahoo");
    // An immediate transaction takes the write lock at its start, so the lock is held during the
    // load. It is not committed before the load, so the price '2' must stay invisible to the
    // repository's connection.
    historical_store::sqlite::Transaction writer(_db, historical_store::sqlite::TransactionKind::immediate);
    _db.execute("UPDATE kv_last_quotes SET last_price = '2'");
    const LocalSymbolSnapshot s = _repository.load("AAPL");
    ASSERT_TRUE(s.quote);
    EXPECT_EQ(s.quote->last.to_string(), "1") << "the committed state, without waiting for the writer";
}

TEST_F(LocalSnapshotsTest, LoadsOnOneConnectionSeeEveryCommittedChangeAndRecoverFromAFailure) {
    // The first loading thread keeps its connection: what other connections commit later must
    // still be read, and a failed load must not leave the next one stuck.
    add_key("AAPL", "yahoo", "USD");
    add_bar("AAPL", "yahoo", "2026-12-10", 185.5);
    EXPECT_EQ(_repository.load("AAPL").bars.size(), 1u);
    // Committed through `_db` after the repository has already read once, so a result or read
    // snapshot kept from the first load would show one bar.
    add_bar("AAPL", "yahoo", "2026-12-11", 187.44);
    _repository.save_quote(quote("AAPL", "190.01"), "yahoo");
    LocalSymbolSnapshot s = _repository.load("aapl");
    EXPECT_EQ(s.bars.size(), 2u);
    ASSERT_TRUE(s.quote);
    EXPECT_EQ(s.quote->last.to_string(), "190.01");

    // Hides a table that the load needs, to make it fail partway. Renaming it back keeps the rows,
    // so the next load must return the same quote on the connection that has just failed.
    _db.execute("ALTER TABLE kv_last_quotes RENAME TO kv_last_quotes_gone");
    EXPECT_THROW(_repository.load("AAPL"), historical_store::sqlite::SqliteError);
    _db.execute("ALTER TABLE kv_last_quotes_gone RENAME TO kv_last_quotes");
    s = _repository.load("AAPL");
    ASSERT_TRUE(s.quote);
    EXPECT_EQ(s.quote->last.to_string(), "190.01");

    // Closing is not final: the next load opens the file again.
    _repository.close();
    EXPECT_EQ(_repository.load("AAPL").bars.size(), 2u);

    // Another thread reads on a connection of its own.
    std::optional<LocalSymbolSnapshot> elsewhere;
    std::thread other([&] { elsewhere = _repository.load("AAPL"); });
    // The join must come before `elsewhere` is read, as it is what orders the other thread's write
    // before the checks here.
    other.join();
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->bars, _repository.load("AAPL").bars);
}

// On the store's thread the loads read over the store's own connection: the path they are given
// holds no database, so every answer came through it. Where the store lends nothing they open
// the path as before.
TEST_F(LocalSnapshotsTest, LoadsOnTheStoresThreadReadOverTheStoresConnection) {
    add_key("AAPL", "yahoo", "USD");
    add_bar("AAPL", "yahoo", "2026-12-10", 185.5);
    // Held in an optional so that the store can be closed and then destroyed while the repository
    // that borrows from it lives on.
    std::optional<historical_store::HistoricalStore> store(std::in_place, _path);
    const auto bogus = _folder / "not-a-store.sqlite";
    LocalSnapshotRepository lent(bogus, _utc, _monotonic, store->lender());
    const LocalSymbolSnapshot over_the_store = lent.load("AAPL");
    // Both repositories must agree, one reading through the store's connection and the other
    // through the real path.
    EXPECT_EQ(over_the_store.bars, _repository.load("AAPL").bars);
    EXPECT_EQ(over_the_store.bars.size(), 1u);
    // What another connection commits later is read too.
    add_bar("AAPL", "yahoo", "2026-12-11", 187.44);
    EXPECT_EQ(lent.load("AAPL").bars.size(), 2u);

    // Stays empty unless the thread reaches a result, so the check below tells a wrong outcome
    // from none.
    std::optional<bool> elsewhere_failed;
    std::thread other([&] {
        // The exception has to be caught inside the thread: one that leaves a thread function ends
        // the whole program through `std::terminate`.
        try {
            lent.load("AAPL");
            elsewhere_failed = false;
        } catch (const historical_store::sqlite::SqliteError&) {
            elsewhere_failed = true;
        }
    });
    other.join();
    EXPECT_EQ(elsewhere_failed, true) << "another thread opens the path";

    store->close();
    EXPECT_THROW(lent.load("AAPL"), historical_store::sqlite::SqliteError) << "a closed store lends nothing";
    store.reset();
    // The lender must cope with a store that no longer exists. The load falls back to the path,
    // which holds no database, and fails with an ordinary SQLite error.
    EXPECT_THROW(lent.load("AAPL"), historical_store::sqlite::SqliteError);
}

// Saving a new symbol writes an instrument and a quote. With the quote table gone the save cannot
// finish, and the count of zero shows that the two writes stand or fall together.
TEST_F(LocalSnapshotsTest, FailedSaveLeavesNoInstrumentBehind) {
    _db.execute("DROP TABLE kv_last_quotes");
    EXPECT_THROW(_repository.save_quote(quote("NEW", "1"), "yahoo"), historical_store::sqlite::SqliteError);
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_instruments")->integer(0), 0);
}

} // namespace
} // namespace kelvoro::application
