/*
 * These tests pin how stored instrument rows turn into canonical instruments and how a search
 * match presents them as text. Most build a StoredInstrument in memory, run it through
 * build_canonical_instrument with optional provider mappings, and wrap the result in an
 * InstrumentMatch when the displayed text matters. The closing fixture covers the same rules end
 * to end: it seeds a temporary SQLite database, queries rows and lets the loader join mappings and
 * capabilities to them. Expected strings are compared exactly, so a change to a separator,
 * fallback or ranking rule shows up here.
 */
#include "app/instruments/canonical.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoro::instruments {
namespace {

namespace sqlite = historical_store::sqlite;

// Baseline row whose id 7 and NASDAQ venue reappear in later expectations. Fields not set here
// keep their defaults, so a test fills in just the ones it is about.
StoredInstrument stored(std::string symbol, std::string name, std::string asset_class) {
    StoredInstrument row;
    row.instrument_id = 7;
    row.canonical_symbol = std::move(symbol);
    row.security_name = std::move(name);
    row.asset_class = std::move(asset_class);
    row.primary_venue = "NASDAQ";
    return row;
}

// The score, reason and matched text are fixed fillers, because the callers check only text that
// comes from the instrument.
InstrumentMatch match_of(CanonicalInstrument instrument) {
    return InstrumentMatch{std::move(instrument), 900, "exact_symbol", "X"};
}

TEST(InstrumentMatchText, SeededIndexDisplayTextByteForByte) {
    StoredInstrument row = stored("^GSPC", "S&P 500 Index", "index");
    row.primary_venue = "INDEX";
    row.instrument_subtype = "broad_market_index";
    const auto match = match_of(build_canonical_instrument(row, {}, {}));
    // The separator is two spaces, a middle dot (C2 B7 in UTF-8) and two spaces. The literal is
    // split before "Broad" because a hex escape takes in every hex digit that follows, so "\x20B"
    // would be read as a single escape.
    const std::string expected = "^GSPC\x20\x20\xC2\xB7\x20\x20S&P 500 Index\x20\x20\xC2\xB7\x20\x20INDEX"
                                 "\x20\x20\xC2\xB7\x20\x20"
                                 "Broad Market Index";
    EXPECT_EQ(match.display_text(), expected);
    EXPECT_EQ(match.symbol(), "^GSPC");
    EXPECT_EQ(match.name(), "S&P 500 Index");
    EXPECT_EQ(match.exchange(), "INDEX");
}

// A name that already ends with the type (as the listing directories write most stocks) shows it
// once; a name that merely contains it, or runs into it without a word break, keeps the type.
TEST(InstrumentMatchText, TypeLeftOutWhenTheNameEndsWithIt) {
    const std::string dot = "  \xC2\xB7  ";
    struct Case {
        const char* name;
        const char* subtype;
        std::string expected;
    };
    // The comparison ignores case, and a name that consists of nothing but the type also counts as
    // ending with it. "ETF Trust" does not match "Exchange Traded Fund", since the spelled-out
    // label is what gets compared, so that type stays.
    const std::vector<Case> cases{
        {"Apple Inc. - Common Stock", "common_stock", "AAPL" + dot + "Apple Inc. - Common Stock" + dot + "NASDAQ"},
        {"Berkshire Hathaway Inc. New Common Stock", "common_stock",
         "AAPL" + dot + "Berkshire Hathaway Inc. New Common Stock" + dot + "NASDAQ"},
        {"apple inc. - common stock", "common_stock", "AAPL" + dot + "apple inc. - common stock" + dot + "NASDAQ"},
        {"Common Stock", "common_stock", "AAPL" + dot + "Common Stock" + dot + "NASDAQ"},
        {"Apple Inc.", "common_stock", "AAPL" + dot + "Apple Inc." + dot + "NASDAQ" + dot + "Common Stock"},
        {"Apple Common Stock Trust", "common_stock",
         "AAPL" + dot + "Apple Common Stock Trust" + dot + "NASDAQ" + dot + "Common Stock"},
        {"AppleCommon Stock", "common_stock", "AAPL" + dot + "AppleCommon Stock" + dot + "NASDAQ" + dot + "Common Stock"},
        {"SPDR S&P 500 ETF Trust", "exchange_traded_fund",
         "AAPL" + dot + "SPDR S&P 500 ETF Trust" + dot + "NASDAQ" + dot + "Exchange Traded Fund"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredInstrument row = stored("AAPL", c.name, "equity");
        row.instrument_subtype = c.subtype;
        EXPECT_EQ(match_of(build_canonical_instrument(row, {}, {})).display_text(), c.expected);
    }
}

TEST(InstrumentMatchText, AssetTypeCasing) {
    // Underscores become spaces while hyphens and apostrophes stay, and a letter after any
    // non-letter is capitalised: "1st_class" gives "1St Class" because the s follows a digit.
    // Other letters are lowered. Accented letters follow the same rule, so a leading é becomes É,
    // and ß counts as a letter, leaving the e after it small. That literal is split because e is
    // itself a hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"common_stock", "Common Stock"},
        {"closed_end_fund", "Closed End Fund"},
        {"Depositary Share", "Depositary Share"},
        {"crypto_spot", "Crypto Spot"},
        {"equity", "Equity"},
        {"EXCHANGE TRADED FUND", "Exchange Traded Fund"},
        {"closed-end fund", "Closed-End Fund"},
        {"sp500 index", "Sp500 Index"},
        {"1st_class", "1St Class"},
        {"o'neil", "O'Neil"},
        {"\xC3\xA9TAT \xC3\x89QUITY", "\xC3\x89tat \xC3\x89quity"},
        {"stra\xC3\x9F"
         "e",
         "Stra\xC3\x9F"
         "e"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(asset_type_label(input), expected);
    }
}

// One row gains more specific fields step by step, showing the precedence: instrument_subtype
// beats security_type, which beats asset_class.
TEST(InstrumentMatchText, AssetTypeFromSubtypeElseClass) {
    StoredInstrument row = stored("BTC/USD", "Bitcoin", "crypto_spot");
    EXPECT_EQ(match_of(build_canonical_instrument(row, {}, {})).asset_type(), "Crypto Spot");
    row = stored("ABC", "ABC Corp", "equity");
    EXPECT_EQ(match_of(build_canonical_instrument(row, {}, {})).asset_type(), "Equity");
    row.security_type = "Depositary Share";
    EXPECT_EQ(match_of(build_canonical_instrument(row, {}, {})).asset_type(), "Depositary Share");
    row.instrument_subtype = "common_stock";
    EXPECT_EQ(match_of(build_canonical_instrument(row, {}, {})).asset_type(), "Common Stock");
}

TEST(CanonicalInstrumentBuild, Fallbacks) {
    StoredInstrument row = stored("abc", "", "stock");
    row.primary_venue = "";
    const auto record = build_canonical_instrument(row, {}, {});
    EXPECT_EQ(record.instrument_id, 7);
    EXPECT_EQ(record.identity(), "instrument:7");
    EXPECT_EQ(record.symbol, "ABC");
    // The name falls back to the symbol as stored, before upper-casing, which is why it is "abc"
    // while the symbol is "ABC".
    EXPECT_EQ(record.name, "abc");
    EXPECT_EQ(record.venue, "N/A");
    EXPECT_EQ(record.currency, "USD");
    EXPECT_EQ(record.subtype, "");
    EXPECT_EQ(record.issuer_type, "unknown");
    EXPECT_EQ(record.cik, "");
    const auto match = match_of(record);
    EXPECT_EQ(match.exchange(), "N/A");

    // With an upper-case symbol the fallback name equals the symbol, and the display text still
    // shows both instead of merging them.
    StoredInstrument upper_row = stored("ABC", "", "equity");
    EXPECT_EQ(match_of(build_canonical_instrument(upper_row, {}, {})).display_text(),
              "ABC  \xC2\xB7  ABC  \xC2\xB7  NASDAQ  \xC2\xB7  Equity");
}

// Asset class, role and issuer type are worked out from the whole row, so a stored class is a hint
// that can be overridden: the warrant goes in as "stock" and comes out as "warrant".
TEST(CanonicalInstrumentBuild, SemanticsRecomputed) {
    StoredInstrument warrant = stored("ABC.WS", "ABC Corp Warrants", "stock");
    warrant.issuer_entity_type = "operating_company";
    const auto w = build_canonical_instrument(warrant, {}, {});
    EXPECT_EQ(w.asset_class, "warrant");
    EXPECT_EQ(w.security_role, "alternate_security");
    EXPECT_EQ(w.issuer_type, "operating_company");

    // A stored issuer type of "unknown" counts as absent and is inferred, here giving
    // "operating_partnership". The next case shows a concrete stored value being kept.
    StoredInstrument unit = stored("ABC", "ABC Energy Partners L.P. Units", "unit");
    unit.issuer_entity_type = "unknown";
    const auto u = build_canonical_instrument(unit, {}, {});
    EXPECT_EQ(u.asset_class, "unit");
    EXPECT_EQ(u.issuer_type, "operating_partnership");
    EXPECT_EQ(u.security_role, "primary_common");

    StoredInstrument given = stored("ABC", "ABC Trust Units", "unit");
    given.issuer_entity_type = "trust_vehicle";
    EXPECT_EQ(build_canonical_instrument(given, {}, {}).issuer_type, "trust_vehicle");

    // The subtype wins over the conflicting security_type "Common Stock" and also moves the asset
    // class from "stock" to "closed_end_fund".
    StoredInstrument subtype_first = stored("ABC", "ABC Income", "stock");
    subtype_first.instrument_subtype = "closed_end_fund";
    subtype_first.security_type = "Common Stock";
    const auto s = build_canonical_instrument(subtype_first, {}, {});
    EXPECT_EQ(s.subtype, "closed_end_fund");
    EXPECT_EQ(s.asset_class, "closed_end_fund");
    EXPECT_EQ(s.security_role, "primary_common");
}

// Each mapping row holds provider, symbol, active flag and status; the expected map has at most
// one symbol per provider.
struct MappingCase {
    std::string label;
    std::vector<ProviderSymbolRow> mappings;
    std::map<std::string, std::string> expected;
};

TEST(CanonicalInstrumentBuild, ProviderSymbolChoice) {
    // Selection runs in three steps: drop inactive or disabled rows, rank the rest by status, then
    // break ties by the lowest symbol. A3 wins as verified although A1 and A2 sort before it, so
    // status must be compared before the symbol.
    const std::vector<MappingCase> cases = {
        {"disabled and inactive are absent",
         {{"yahoo", "ABC", true, "disabled"}, {"twelve_data", "ABC", false, "verified"}},
         {}},
        {"derived and discovered are present",
         {{"yahoo", "BRK-B", true, "derived_official_aliases"}, {"finnhub", "BRK.B", true, "discovered"}},
         {{"finnhub", "BRK.B"}, {"yahoo", "BRK-B"}}},
        {"verified before derived before others",
         {{"yahoo", "A1", true, "discovered"},
          {"yahoo", "A3", true, "verified"},
          {"yahoo", "A2", true, "derived_official_aliases"}},
         {{"yahoo", "A3"}}},
        {"derived before discovered",
         {{"yahoo", "A1", true, "discovered"}, {"yahoo", "A2", true, "derived_official_aliases"}},
         {{"yahoo", "A2"}}},
        {"ties by lowest provider symbol",
         {{"yahoo", "ZZ", true, "verified"},
          {"yahoo", "AA", true, "verified"},
          {"yahoo", "MM", true, "verified"}},
         {{"yahoo", "AA"}}},
        {"a disabled better symbol does not win",
         {{"yahoo", "AA", true, "disabled"}, {"yahoo", "ZZ", true, "discovered"}},
         {{"yahoo", "ZZ"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(build_canonical_instrument(stored("ABC", "ABC", "equity"), c.mappings, {}).provider_symbols,
                  c.expected);
    }
}

TEST(InstrumentMatchIdentity, SameInstrumentWhateverTheScore) {
    const auto record = build_canonical_instrument(stored("ABC", "ABC Corp", "equity"), {}, {});
    const InstrumentMatch first{record, 1000, "exact_symbol", "ABC"};
    const InstrumentMatch second{record, 420, "name_prefix", "ABC Corp"};
    EXPECT_EQ(first.instrument.identity(), second.instrument.identity());
    // Equality of matches also covers score, reason and matched text, so use identity() to tell
    // whether two hits are the same instrument.
    EXPECT_NE(first, second);
    auto other = record;
    other.instrument_id = 8;
    EXPECT_NE(other.identity(), record.identity());
}

class CanonicalStoreTest : public ::testing::Test {
protected:
    // The store is constructed first because the inserts below need its tables, and its inner
    // scope destroys it before the test's own connection opens the same file.
    void SetUp() override {
        { historical_store::HistoricalStore store(_folder / "history.sqlite"); }
        _connection.emplace(_folder / "history.sqlite");
        // The rows mix NULL, empty strings and lower case to exercise the fallbacks. Row 3 gets
        // its cik as an unquoted number, while row 2 has a string whose leading zeros must survive
        // loading.
        _connection->execute_script(R"sql(
INSERT INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, updated_at_utc)
VALUES ('yahoo', 'Yahoo', 'market_data', 't', 't'), ('twelve_data', 'Twelve Data', 'market_data', 't', 't'),
       ('finnhub', 'Finnhub', 'market_data', 't', 't');
INSERT INTO kv_instruments (instrument_id, canonical_symbol, security_name, asset_class, security_type,
    primary_venue, currency, cik, first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc,
    instrument_subtype, issuer_entity_type, security_role)
VALUES (1, '^GSPC', 'S&P 500 Index', 'index', NULL, 'INDEX', NULL, NULL, 't', 't', 't', 't',
        'Broad Market Index', 'non_company_market_instrument', 'other'),
       (2, 'abc.ws', 'ABC Corp Warrants', 'stock', 'Warrant', '', 'CAD', '0000012345', 't', 't', 't', 't',
        NULL, 'operating_company', 'primary_common'),
       (3, 'XYZ', NULL, 'equity', NULL, 'NYSE', '', NULL, 't', 't', 't', 't', NULL, 'unknown', 'unknown');
UPDATE kv_instruments SET cik = 320193 WHERE instrument_id = 3;
INSERT INTO kv_provider_symbols (provider_id, instrument_id, provider_symbol, is_active, first_seen_utc,
    last_seen_utc, mapping_status)
VALUES ('yahoo', 1, '^GSPC', 1, 't', 't', 'verified'),
       ('twelve_data', 1, 'SPX', 0, 't', 't', 'verified'),
       ('finnhub', 1, 'GSPC', 1, 't', 't', 'disabled'),
       ('yahoo', 2, 'ABC-WT', 1, 't', 't', 'discovered'),
       ('yahoo', 2, 'ABC.WS', 1, 't', 't', 'derived_official_aliases');
INSERT INTO kv_instrument_capabilities (instrument_id, capability, applicability, updated_at_utc)
VALUES (1, 'fundamentals', 'not_applicable', 't'), (1, 'quote', 'applicable', 't');
)sql");
    }

    // Members are destroyed in reverse order, so _connection must stay declared after _folder to
    // close before the folder's destructor runs.
    testing::TempFolder _folder;
    std::optional<sqlite::Connection> _connection;
};

TEST_F(CanonicalStoreTest, LoadsRowsWithMappingsAndCapabilities) {
    // The extra column checks that the loader tolerates columns it does not need. Descending order
    // checks that results follow the input rows, so records[0] is instrument 3.
    const auto rows =
        _connection->query("SELECT i.*, 17 AS extra_score FROM kv_instruments i ORDER BY instrument_id DESC");
    const auto records = load_canonical_instruments(*_connection, rows);
    ASSERT_EQ(records.size(), 3u);

    const auto& xyz = records[0];
    EXPECT_EQ(xyz.identity(), "instrument:3");
    EXPECT_EQ(xyz.name, "XYZ");
    EXPECT_EQ(xyz.currency, "USD");
    EXPECT_EQ(xyz.cik, "320193");
    EXPECT_TRUE(xyz.provider_symbols.empty());
    EXPECT_TRUE(xyz.capabilities.empty());

    const auto& warrant = records[1];
    EXPECT_EQ(warrant.symbol, "ABC.WS");
    EXPECT_EQ(warrant.venue, "N/A");
    EXPECT_EQ(warrant.currency, "CAD");
    EXPECT_EQ(warrant.cik, "0000012345");
    EXPECT_EQ(warrant.subtype, "Warrant");
    EXPECT_EQ(warrant.asset_class, "warrant");
    EXPECT_EQ(warrant.security_role, "alternate_security"); // the stored "primary_common" is not read
    // "ABC-WT" sorts before "ABC.WS", so only the better status, derived over discovered, can
    // explain this choice.
    EXPECT_EQ(warrant.provider_symbols, (std::map<std::string, std::string>{{"yahoo", "ABC.WS"}}));

    const auto& index = records[2];
    EXPECT_EQ(index.provider_symbols, (std::map<std::string, std::string>{{"yahoo", "^GSPC"}}));
    // Unlike disabled mappings, a "not_applicable" capability is kept and reported with its value.
    EXPECT_EQ(index.capabilities, (std::map<std::string, std::string>{{"fundamentals", "not_applicable"},
                                                                      {"quote", "applicable"}}));
    EXPECT_EQ(index.issuer_type, "non_company_market_instrument");
    EXPECT_EQ(index.security_role, "other");
    EXPECT_EQ(match_of(index).display_text(), "^GSPC  \xC2\xB7  S&P 500 Index  \xC2\xB7  INDEX  \xC2\xB7  "
                                              "Broad Market Index");

    // rows[2] is the row behind records[2], so loading one row must give the same result as
    // loading a batch.
    const auto single = load_canonical_instrument(*_connection, rows[2]);
    EXPECT_EQ(single, index);
    EXPECT_TRUE(load_canonical_instruments(*_connection, {}).empty());
}

} // namespace
} // namespace kelvoro::instruments
