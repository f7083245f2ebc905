/*
 * Checks instrument search, unique resolution, lookup by id and the storing of provider results
 * against SQLite stores built in temporary folders. A store is filled with instruments first, then
 * aliases, and its search index is rebuilt last, because the index is derived from both. One group
 * of tests pins ranking and scores on a small hand-written fixture. The other treats the plain
 * search path as the reference and requires the indexed path to give identical hits, also after
 * changes, during concurrent use and on larger generated stores.
 */
#include "app/instruments/resolver.h"

#include "app/core/text.h"
#include "app/historical_store/search_index.h"
#include "app/historical_store/sqlite.h"

#include "support/generated_instruments.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::instruments {
namespace {

namespace sqlite = historical_store::sqlite;

// One instrument row. The defaults describe an active common stock on XNAS with no priority, so
// many fixture rows give just a symbol and a name.
struct Listing {
    std::string symbol;
    std::string name;
    std::string asset_class = "equity";
    std::string security_type = "COMMON STOCK";
    std::string venue = "XNAS";
    int priority = 0;
    int active = 1;
};

// Symbol and venue together pick the instrument that gets the alias; a symbol alone is not enough,
// since F is listed on two venues.
struct AliasFixture {
    std::string symbol;
    std::string venue;
    std::string alias;
    std::string kind;
    int boost = 0;
};

// The search documents rebuilt in their own write transaction, as the store's writers do.
void rebuild_search_index(sqlite::Connection& connection) {
    // An immediate transaction takes SQLite's write lock at once, not at the first write.
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    historical_store::rebuild_instrument_search_index(connection);
    // Other connections see the rebuilt documents from here on; the resolvers under test open
    // their own.
    transaction.commit();
}

// Rows go in one by one in list order, and the store assigns their ids. The timestamps are all the
// same 't', so where a test expects the newer of two equal instruments, it is this insertion order
// that decides.
void insert_listings(sqlite::Connection& connection, const std::vector<Listing>& listings) {
    for (const auto& listing : listings) {
        connection.execute(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
            "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, "
            "updated_at_utc, search_priority) VALUES (?1, ?2, ?3, ?4, ?5, 'USD', ?6, 't', 't', 't', 't', ?7)",
            listing.symbol, listing.name, listing.asset_class, listing.security_type, listing.venue,
            listing.active, listing.priority);
    }
}

// Gives each test its own folder and store, so a test may change rows, drop tables or delete
// markers without affecting another.
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Local to the set-up, so this connection is closed before a test opens its own.
        sqlite::Connection connection(_folder / "history.sqlite");
        testing::build_schema_fixture(connection, 16);
        // The order of related rows matters. BRK.B follows BRK.A and therefore wins their ties as
        // the newer one, and the London F follows the New York F. OLDX is inactive and must stay
        // out of the hits although its name and symbol would match.
        const std::vector<Listing> listings = {
            {"AAPL", "Apple Inc. Common Stock", "equity", "COMMON STOCK", "XNAS", 10},
            {"APLE", "Apple Hospitality REIT, Inc. Common Stock"},
            {"MSFT", "Microsoft Corporation Common Stock", "equity", "COMMON STOCK", "XNAS", 10},
            {"DOW", "Dow Inc. Common Stock", "equity", "COMMON STOCK", "XNYS"},
            {"^DJI", "Dow Jones Industrial Average", "index", "INDEX", "INDEX", 50},
            {"BRK.A", "Berkshire Hathaway Inc. Class A", "equity", "COMMON STOCK", "XNYS"},
            {"BRK.B", "Berkshire Hathaway Inc. Class B", "equity", "COMMON STOCK", "XNYS"},
            {"GOOGL", "Alphabet Inc. Class A Common Stock"},
            {"GOOG", "Alphabet Inc. Class C Common Stock"},
            {"T", "AT&T Inc.", "equity", "COMMON STOCK", "XNYS"},
            {"JNJ", "Johnson & Johnson Common Stock", "equity", "COMMON STOCK", "XNYS"},
            {"F", "Ford Motor Company Common Stock", "equity", "COMMON STOCK", "XNYS", 5},
            {"F", "Fjord Holdings", "equity", "COMMON STOCK", "XLON", 5},
            {"FF", "FutureFuel Corp. Common Stock", "equity", "COMMON STOCK", "XNYS"},
            {"XYZ", "Zebulon Widgets Inc. Common Stock", "equity", "COMMON STOCK", "XNYS"},
            {"XYZ.WS", "Zebulon Widgets Inc. Warrants", "equity", "WARRANT", "XNYS"},
            {"XYZ-PA", "Zebulon Widgets Inc. 6.5% Series A Preferred Stock", "equity", "PREFERRED STOCK",
             "XNYS"},
            {"BOE", "BlackRock Enhanced Global Dividend Trust", "equity", "CLOSED-END FUND", "XNYS"},
            {"OLDX", "Oldco Industries Inc. Common Stock", "equity", "COMMON STOCK", "XNYS", 0, 0},
            {"N/A", "N/A"},
            {"META", "Meta Platforms, Inc. Class A Common Stock"},
            {"ABX", "Zeta Gold", "equity", "COMMON STOCK", "XNYS"},
            {"INCY", "Incyte Corporation Common Stock"},
            {"PG", "The Procter & Gamble Company Common Stock", "equity", "COMMON STOCK", "XNYS"},
            // One listed family under one name: the older, shorter symbol is stored first.
            {"BRW", "Brown Forman Holdings", "equity", "COMMON STOCK", "XNYS"},
            {"BRWN.B", "Brown Forman Holdings", "equity", "COMMON STOCK", "XNYS"},
        };
        insert_listings(connection, listings);
        // The alias "AAPL" on MSFT is deliberate: it makes one text both a symbol and an alias of
        // another instrument, so the letter case of the query has to decide. "MSFT.O" has the kind
        // source_symbol, which the search does not offer as a hit.
        const AliasFixture aliases[] = {
            {"AAPL", "XNAS", "Apple", "company_name", 35},
            {"^DJI", "INDEX", "Dow", "reference_alias", 0},
            {"^DJI", "INDEX", "Dow Jones", "reference_alias", 0},
            {"BRK.B", "XNYS", "BRK-B", "symbol", 0},
            {"META", "XNAS", "FB", "previous_symbol", 0},
            {"MSFT", "XNAS", "MSFT.O", "source_symbol", 0},
            {"MSFT", "XNAS", "AAPL", "reference_alias", 0},
        };
        for (const auto& alias : aliases) {
            // The instrument is found by a SELECT within the INSERT. An alias whose symbol and
            // venue match no listing adds no row and raises no error, so a typing mistake in the
            // table shows up later as a missing hit.
            connection.execute(
                "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
                "created_at_utc, ranking_boost) SELECT instrument_id, ?3, '', ?4, 't', ?5 FROM "
                "kv_instruments "
                "WHERE canonical_symbol = ?1 AND primary_venue = ?2",
                alias.symbol, alias.venue, alias.alias, alias.kind, alias.boost);
        }
        // Has to come last: the search documents are made from the instruments and aliases
        // inserted above.
        rebuild_search_index(connection);
    }

    // Makes a new resolver on each call, over the same database file.
    InstrumentResolver resolver() const { return InstrumentResolver(_folder / "history.sqlite"); }

    testing::TempFolder _folder;
};

// One query with its expected first hit and its expected unique resolution. The two are separate
// because a clear first hit may still be too ambiguous to resolve, as with "AAPL ", where another
// instrument has that text as an alias.
struct QueryCase {
    std::string query;
    std::string first_symbol; // empty: no hit
    std::string kind;
    // Left empty where the exact score is not part of the expectation; the symbol and match kind
    // are still compared.
    std::optional<std::int64_t> score;
    std::string unique_symbol; // empty: resolves to none
};

TEST_F(ResolverTest, QueryTable) {
    // Scores are written as sums to show their parts. "AAPL " gives 1000000 plus priority 10,
    // alias boost 35 and 5, so 1000050; "aapl" puts MSFT first through its alias with 900015. The
    // fuzzy row multiplies before dividing: 1120 * 31 is 34720, and 34720 / 71 is 489 in integers,
    // plus 5 makes 494. Dividing first would give 0.
    const QueryCase cases[] = {
        {"", "", "", std::nullopt, ""},
        {"   ", "", "", std::nullopt, ""},
        {"AAPL ", "AAPL", "exact_symbol", 1000000 + 10 + 35 + 5, ""},
        {"aapl", "MSFT", "exact_alias", 900000 + 10 + 5, ""},
        {"apple", "AAPL", "exact_alias", 900000 + 10 + 35 + 5, "AAPL"},
        {"DOW", "DOW", "exact_symbol", 1000005, ""},
        {"dow", "^DJI", "exact_alias", 900000 + 50 + 5, ""},
        {"MSFT.O", "", "", std::nullopt, ""},
        {"MSFT", "MSFT", "exact_symbol", 1000015, "MSFT"},
        // The dotted listing of a class share typed with a dash, before its alias of that spelling.
        {"brk-b", "BRK.B", "exact_symbol", 1000005, "BRK.B"},
        {"fb", "META", "exact_alias", 900005, "META"},
        {"OLDX", "", "", std::nullopt, ""},
        {"berkshire hath", "BRK.B", "issuer_prefix", std::nullopt, ""},
        {"alphabet", "GOOG", "issuer_name", std::nullopt, ""},
        {"johnson and johnson", "JNJ", "issuer_name", std::nullopt, "JNJ"},
        {"blackrock global dividend trust", "BOE", "fuzzy", std::nullopt, ""},
        // A warrant reached by name never resolves; a preferred in the family stops a weak lead.
        {"zebulon widgets", "XYZ", "issuer_name", 1040 + 190 + 5, "XYZ"},
        {"zebulon", "XYZ", "issuer_prefix", 860 - 7 + 190 + 5, ""},
        {"zebulon widgets warrants", "XYZ.WS", "normalized_name", std::nullopt, ""},
        // Every rule of the table, in its order.
        {"GOOG", "GOOG", "exact_symbol", 1000005, "GOOG"},
        {"N/A", "N/A", "exact_symbol", 1000005, "N/A"},
        {"AT&T Inc.", "T", "exact_name", 1080 + 5, "T"},
        {"Microsoft Corporation Common Stock", "MSFT", "exact_name", 1080 + 10 + 5, "MSFT"},
        {"microsoft", "MSFT", "issuer_name", 1040 + 10 + 190 + 5, "MSFT"},
        {"at&t", "T", "issuer_name", 1040 + 190 + 5, "T"},
        {"apple hospitality reit", "APLE", "issuer_name", 1040 + 190 + 5, "APLE"},
        {"zeta gold", "ABX", "exact_name", 1080 + 5, "ABX"},
        {"zeta", "ABX", "issuer_prefix", 860 - 4 + 190 + 5, "ABX"},
        // Rule 6 before rule 7 although both hold; the compact form counts too.
        {"johnson johnson", "JNJ", "optional_conjunction_issuer", 1100 + 190 + 5, "JNJ"},
        {"johnsonjohnson", "JNJ", "optional_conjunction_issuer", 1100 + 190 + 5, "JNJ"},
        {"at t", "T", "optional_conjunction_issuer", 1100 + 190 + 5, "T"},
        {"johnson johnson common stock", "JNJ", "optional_conjunction_name", 1015 + 190 + 5, "JNJ"},
        {"johnson johns", "JNJ", "optional_conjunction_prefix", 855 + 190 + 5, "JNJ"},
        // Only the descriptor-free form begins with the text ("The" is a descriptor).
        {"procter gam", "PG", "optional_conjunction_prefix", 855 + 190 + 5, "PG"},
        {"micro", "MSFT", "issuer_prefix", 860 - 4 + 10 + 190 + 5, "MSFT"},
        {"microsoft common", "MSFT", "name_prefix", 860 - 6 + 10 + 190 + 5, "MSFT"},
        {"Inc", "INCY", "symbol_prefix", 790 - 1 + 190 + 5, "INCY"},
        {"hathaway", "BRK.B", "name_contains", 680 - 10 + 190 + 5, ""},
        {"blackrock global dividend trust", "BOE", "fuzzy", 1120 * 31 / 71 + 5, ""},
        // One family under one name: the shortest symbol first; two classes never resolve.
        {"brown forman", "BRW", "issuer_name", 1040 + 190 + 5, ""},
        {"Brown Forman Holdings", "BRW", "exact_name", 1080 + 5, ""},
        {"oldco", "", "", std::nullopt, ""},
    };
    const auto searcher = resolver();
    for (const auto& c : cases) {
        SCOPED_TRACE("query: '" + c.query + "'");
        const auto hits = searcher.search(c.query);
        // An empty expected symbol means that the search must find nothing, which differs from
        // finding something that cannot be resolved.
        if (c.first_symbol.empty()) {
            EXPECT_TRUE(hits.empty());
        } else {
            // Fatal, because front() on an empty list is undefined. A failure here ends the whole
            // table, not just this case.
            ASSERT_FALSE(hits.empty());
            EXPECT_EQ(hits.front().symbol(), c.first_symbol);
            EXPECT_EQ(hits.front().match_kind, c.kind);
            if (c.score) {
                EXPECT_EQ(hits.front().score, *c.score);
            }
        }
        // Checked for the queries without hits as well, since an empty result must also resolve to
        // none.
        const auto unique = searcher.resolve_unique(c.query);
        if (c.unique_symbol.empty()) {
            // The streamed text is evaluated just when the expectation fails, and then there is a
            // value, so the dereference is valid.
            EXPECT_FALSE(unique.has_value()) << unique->symbol();
        } else {
            ASSERT_TRUE(unique.has_value());
            EXPECT_EQ(unique->symbol(), c.unique_symbol);
        }
    }
}

// FF starts with the same letter and would be a prefix match for a longer text. Its absence from
// the two hits shows that the later stages were not run.
TEST_F(ResolverTest, OneCharacterReadsOnlyTheExactStage) {
    const auto hits = resolver().search("F");
    ASSERT_EQ(hits.size(), 2u);
    // Equal priority: the newer instrument first.
    EXPECT_EQ(hits[0].exchange(), "XLON");
    // Ford on XNYS was inserted before the XLON row and has the same priority 5, so it comes
    // second.
    EXPECT_EQ(hits[1].exchange(), "XNYS");
    for (const auto& hit : hits) {
        EXPECT_EQ(hit.match_kind, "exact_symbol");
    }
}

// Typed in upper case, a text is taken as a symbol and the exact symbol leads; typed in lower
// case, the exact alias leads. Both instruments are returned either way, and just their order
// changes.
TEST_F(ResolverTest, ExplicitSymbolIntentOrdersTiers) {
    const auto upper = resolver().search("AAPL");
    ASSERT_EQ(upper.size(), 2u);
    EXPECT_EQ(upper[0].symbol(), "AAPL");
    EXPECT_EQ(upper[1].symbol(), "MSFT");
    EXPECT_EQ(upper[1].match_kind, "exact_alias");
    const auto lower = resolver().search("aapl");
    ASSERT_EQ(lower.size(), 2u);
    EXPECT_EQ(lower[0].symbol(), "MSFT");
    EXPECT_EQ(lower[1].symbol(), "AAPL");
}

TEST_F(ResolverTest, NoiseWordsAndWildcardsAreLiteral) {
    // Many fixture names contain "Inc.", yet none of them may come back for that reason: the word
    // is noise in a name and counts just as the start of a symbol. The query table makes sure that
    // INCY is found for it.
    for (const auto& hit : resolver().search("Inc", 50)) {
        SCOPED_TRACE(hit.symbol());
        EXPECT_EQ(hit.match_kind, "symbol_prefix");
        EXPECT_TRUE(hit.symbol().starts_with("INC"));
    }
    // In a LIKE pattern an underscore stands for one arbitrary character, so an unescaped "A_"
    // would reach ABX by prefix.
    for (const auto& hit : resolver().search("A_", 50)) {
        SCOPED_TRACE(hit.symbol());
        EXPECT_NE(hit.symbol(), "ABX");
        if (hit.match_kind == "symbol_prefix") {
            EXPECT_TRUE(hit.symbol().starts_with("A_"));
        }
    }
}

TEST_F(ResolverTest, LimitsAreClamped) {
    // A limit of 0 is raised to 1. At most one hit is required, not exactly one, because a single
    // letter reads just exact matches and no listing is called "A".
    EXPECT_LE(resolver().search("a", 0).size(), 1u);
    // A negative limit becomes 1 too, and "in" does have matches, so here the count is exact.
    EXPECT_EQ(resolver().search("in", -3).size(), 1u);
    // The upper bound is 50, whatever the caller asks for.
    EXPECT_LE(resolver().search("in", 100).size(), 50u);
}

// The merge row points from the old id to the surviving one, so asking for the inactive OLDX must
// return MSFT. An id that the store does not hold gives an empty result, not an error.
TEST_F(ResolverTest, ByIdFollowsOneMergeStep) {
    sqlite::Connection connection(_folder / "history.sqlite");
    const auto old_id =
        connection.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = 'OLDX'")
            ->integer("instrument_id")
            .value();
    const auto survivor =
        connection.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = 'MSFT'")
            ->integer("instrument_id")
            .value();
    // The INSERT names no columns, so the values must follow the table's own order, with the old
    // id before the survivor.
    connection.execute("INSERT INTO kv_instrument_identity_merges VALUES (?1, ?2, 'test', 't')", old_id,
                       survivor);
    const auto merged = resolver().by_id(old_id);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->symbol, "MSFT");
    EXPECT_FALSE(resolver().by_id(99999).has_value());
}

// A resolver given a lender reads over the lent connection: its own path holds no database, so
// its hits, the same as a resolver opening its own gives, came through it. It leaves the
// connection outside any transaction; when nothing is lent it opens its path as before.
TEST_F(ResolverTest, ALentConnectionGivesTheSameHitsAndComesBackAsItWas) {
    // Declared before the lender and the resolver that use it, and so destroyed after them. The
    // lambda captures it and the flag by reference.
    sqlite::Connection shared(_folder / "history.sqlite");
    bool lending = true;
    // A null pointer tells the resolver that no connection is to be had at the moment.
    const historical_store::ConnectionLender lender = [&] { return lending ? &shared : nullptr; };
    const InstrumentResolver lent(_folder / "not-a-store.sqlite", SearchPath::indexed, lender);
    // Adds the venue to the symbol, because two listings can share a symbol and would otherwise
    // look alike.
    const auto symbols = [](const std::vector<InstrumentMatch>& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) {
            out.push_back(hit.instrument.symbol + "@" + hit.instrument.venue);
        }
        return out;
    };
    for (const char* query : {"AAPL", "apple", "Dow Jones", "brk-b", "zebulon"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(symbols(lent.search(query)), symbols(resolver().search(query)));
        EXPECT_EQ(lent.resolve_unique(query).has_value(), resolver().resolve_unique(query).has_value());
        // Checked after every query: a transaction left open would still hold its snapshot or lock
        // when the connection's owner uses it next.
        EXPECT_FALSE(shared.in_transaction());
    }
    const auto msft =
        shared.query_one("SELECT instrument_id FROM kv_instruments WHERE canonical_symbol = 'MSFT'")->integer(0);
    ASSERT_TRUE(lent.by_id(*msft).has_value());
    EXPECT_EQ(lent.by_id(*msft)->symbol, "MSFT");

    // The resolver already exists when the flag changes, so the error expected below depends on
    // its asking the lender again for each search. With nothing lent it falls back to its own
    // path, where there is no database.
    lending = false;
    EXPECT_THROW(lent.search("AAPL"), sqlite::SqliteError);
}

// Builds one provider result with text values. Fields that are not listed stay absent, which is
// how the tests present a row without a symbol or a currency.
json::Object discovery_row(std::vector<std::pair<std::string, std::string>> members) {
    json::Object row;
    for (auto& [key, value] : members) {
        row.set(key, json::Value(value));
    }
    return row;
}

// Adds a known provider to the fixture, because results can be stored just for a provider that the
// store already has.
class EnrichmentTest : public ResolverTest {
protected:
    void SetUp() override {
        // Must run first: it creates the store and the tables that the provider row goes into.
        ResolverTest::SetUp();
        sqlite::Connection connection(_folder / "history.sqlite");
        connection.execute(
            "INSERT INTO kv_providers (provider_id, display_name, provider_class, created_at_utc, "
            "updated_at_utc) VALUES ('twelve', 'Twelve', 'byo', 't', 't')");
    }

    // Opens a new connection for each count, so it sees just what was committed. The statement
    // must return a row with a number in its first column, as count(*) does even over an empty
    // table.
    std::int64_t count(const std::string& sql) const {
        sqlite::Connection connection(_folder / "history.sqlite");
        return *connection.query_one(sql)->integer(0);
    }
};

// Deletes all search documents and then stores nothing. That documents exist afterwards can come
// just from the rebuild, which therefore must not be skipped when the list is empty.
TEST_F(EnrichmentTest, EmptyListStillRebuildsTheIndex) {
    {
        sqlite::Connection connection(_folder / "history.sqlite");
        connection.execute("DELETE FROM kv_instrument_search_fts");
    }
    EXPECT_EQ(resolver().enrich_provider_results("twelve", {}), 0);
    EXPECT_GT(count("SELECT count(*) FROM kv_instrument_search_fts"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM kv_provider_symbols"), 0);
}

TEST_F(EnrichmentTest, StoresNewInstrumentsAndRenamesMatchingOnes) {
    // The first row needs trimming and upper case to become NVDA and names no currency, for which
    // USD is filled in. The second matches the stored OLDX by symbol and venue, though the
    // provider spells it differently. The third has no symbol and is passed over, so 2 of the 3
    // rows count.
    const std::vector<json::Object> rows = {
        discovery_row({{"symbol", " nvda "},
                       {"name", "NVIDIA Corp"},
                       {"venue", "xnas"},
                       {"asset_class", "equity"},
                       {"instrument_type", "Common Stock"}}),
        discovery_row({{"canonical_symbol", "OLDX"},
                       {"provider_symbol", "OLDX:NYSE"},
                       {"name", "Oldco Renamed"},
                       {"venue", "XNYS"},
                       {"asset_class", "equity"},
                       {"currency", "eur"}}),
        discovery_row({{"name", "No Symbol"}}),
    };
    EXPECT_EQ(resolver().enrich_provider_results("twelve", rows), 2);
    // Finding the new instrument by search also shows that the index was rebuilt along with the
    // rows.
    const auto hits = resolver().search("NVDA");
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().name(), "NVIDIA Corp");
    EXPECT_EQ(hits.front().instrument.currency, "USD");
    // A match updates the name and the source but keeps the first-seen time and the inactive
    // state: a provider's result does not bring a retired listing back.
    EXPECT_EQ(count("SELECT count(*) FROM kv_instruments WHERE canonical_symbol = 'OLDX' AND security_name = "
                    "'Oldco Renamed' AND is_active = 0 AND metadata_source = 'provider_discovery:twelve' AND "
                    "first_seen_utc = 't'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM kv_provider_symbols WHERE mapping_status = 'discovered' AND "
                    "verified_at_utc = '2026-08-26T00:00:00+00:00'"),
              2);
    // Still inactive, so still not found.
    EXPECT_TRUE(resolver().search("OLDX").empty());
}

// The error comes from the unknown provider, while the instrument itself would be acceptable. Its
// absence afterwards shows that instruments and provider symbols are written together or not at
// all.
TEST_F(EnrichmentTest, FailureLeavesNothingBehind) {
    const std::vector<json::Object> rows = {discovery_row({{"symbol", "NVDA"}, {"asset_class", "equity"}})};
    EXPECT_THROW(resolver().enrich_provider_results("unknown_provider", rows), sqlite::SqliteError);
    EXPECT_EQ(count("SELECT count(*) FROM kv_instruments WHERE canonical_symbol = 'NVDA'"), 0);
}

// What a hit shows, for comparing the two search paths.
std::string describe(const std::vector<InstrumentMatch>& hits) {
    std::string text;
    for (const auto& hit : hits) {
        // One line per hit in ranked order, so a different order or count shows up as readable
        // text. The instrument's name is not included; tests that need it compare whole records or
        // use described_with_names.
        text += hit.instrument.identity() + "|" + hit.symbol() + "|" + hit.exchange() + "|" + hit.match_kind +
                "|" + hit.matched_text + "|" + std::to_string(hit.score) + "\n";
    }
    return text;
}

// Compares both paths on the index as it stands and changes nothing in the store. A fatal
// assertion leaves just this function, so the calling test continues after it.
void expect_same_hits_on_this_index(const std::filesystem::path& database,
                                    const std::vector<std::string>& queries) {
    const InstrumentResolver indexed(database, SearchPath::indexed);
    const InstrumentResolver plain(database, SearchPath::plain);
    for (const auto& query : queries) {
        SCOPED_TRACE("query: '" + query + "'");
        // Limit 1 lets the indexed path stop as early as it can, where a wrong cut would show
        // first; 50 is the largest list a search returns.
        for (const int limit : {1, 50}) {
            const auto indexed_hits = indexed.search(query, limit);
            const auto plain_hits = plain.search(query, limit);
            ASSERT_EQ(describe(indexed_hits), describe(plain_hits));
            // The whole records too: the fast path reads fewer of a row's columns.
            ASSERT_TRUE(indexed_hits == plain_hits);
        }
        const auto a = indexed.resolve_unique(query);
        const auto b = plain.resolve_unique(query);
        // Fatal, so that below both results are known to be present or both absent, and testing
        // one of them is enough for the two dereferences.
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_EQ(describe({*a}), describe({*b}));
        }
    }
}

// Once with the index numbered in search order (the store as the rebuild leaves it), once
// without relying on the numbering.
void expect_same_hits(const std::filesystem::path& database, const std::vector<std::string>& queries) {
    {
        // The index must have been rebuilt before the call. Without the numbering marker the first
        // pass would silently run the same way as the second.
        sqlite::Connection connection(database);
        ASSERT_TRUE(historical_store::ordered_search_alias_boost_bound(connection).has_value());
    }
    {
        SCOPED_TRACE("numbered index");
        expect_same_hits_on_this_index(database, queries);
    }
    {
        sqlite::Connection connection(database);
        // The marker is not put back, so the store stays without it after this function. A test
        // that calls it twice on one store has to rebuild the index in between.
        connection.execute("DELETE FROM kv_schema_meta WHERE key = ?1",
                           std::string(historical_store::SEARCH_ORDER_MARKER_KEY));
    }
    SCOPED_TRACE("index not relied on");
    expect_same_hits_on_this_index(database, queries);
}

TEST_F(ResolverTest, IndexedPathGivesThePlainPathsHitsOnTheFixture) {
    {
        // Spellings that only full upper case joins: a lower-case stored symbol, "ß" and "ﬁ".
        sqlite::Connection connection(_folder / "history.sqlite");
        connection.execute(
            "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
            "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, "
            "updated_at_utc) "
            "VALUES ('msft.w', 'Microsoft Corporation Warrants', 'warrant', 'WARRANT', 'XNAS', 'USD', 1, "
            "'t', "
            "'t', 't', 't'), ('STRAßE', 'Strasse Holdings AG', 'equity', 'COMMON STOCK', 'XETR', 'EUR', 1, "
            "'t', "
            "'t', 't', 't'), ('Inc.X', 'Incorporated Ventures', 'equity', 'COMMON STOCK', 'XNYS', 'USD', 1, "
            "'t', "
            "'t', 't', 't')");
        // The ligature is given as its three UTF-8 bytes, and the literal is split after them: a
        // hex escape takes in all following hex digits, so the "a" of "at" would otherwise become
        // part of the last byte.
        connection.execute(
            "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
            "created_at_utc, ranking_boost) SELECT instrument_id, '\xEF\xAC\x81"
            "at', '', "
            "'reference_alias', 't', 3 FROM kv_instruments WHERE canonical_symbol = 'F' AND "
            "primary_venue = 'XNYS'");
        rebuild_search_index(connection);
    }
    // Pairs of the same text in different case matter here because case decides between symbol and
    // alias. "%" and "A_" would act as wildcards if passed to LIKE unescaped, and the empty text
    // must give no hits on both paths.
    std::vector<std::string> queries = {
        "",        "F",       "f",       "MSFT.W",   "msft.w",    "MSFT",      "ms",         "STRASSE",
        "strasse", "STRAß",   "FIAT",    "fiat",     "Fiat",      "inc",       "INC.",       "inc.x",
        "A_",      "%",       "a%",      "brk",      "brk-b",     "BRK-B",     "brk b",      "BRK/B",
        "xyz-ws",  "XYZ WS",  "XYZ-PA",  "xyz/pa",   "dow",       "DOW",       "apple",      "Apple Inc",
        "zebulon", "johnson", "procter", "hathaway", "blackrock", "berkshire", "alphabet c", "brown forman",
        "N/A",     "n/a",     "ab",      "zz",       "at&t",      "AT&T"};
    // Adds two short prefixes for each letter, from "ab" and "AN" to "zb" and "ZN", so that texts
    // matching many rows, few rows or none are all compared.
    for (char a = 'a'; a <= 'z'; ++a) {
        queries.push_back(std::string(1, a) + "b");
        queries.push_back(std::string(1, static_cast<char>(a - 'a' + 'A')) + "N");
    }
    expect_same_hits(_folder / "history.sqlite", queries);
}

// "BRK-B" is how Yahoo and the SEC write Berkshire Hathaway's class B share, listed here as BRK.B;
// a fund named after it must not come first, and the common spelling must resolve.
TEST(ResolverClassShareTest, ADashASlashOrABlankBeforeTheClassFindsTheDottedListing) {
    testing::TempFolder folder;
    const auto database = folder / "history.sqlite";
    {
        sqlite::Connection connection(database);
        testing::build_schema_fixture(connection, 16);
        // The rows are chosen to compete. BRKU has priority 20 and "BRK.B" in its name, and BFB is
        // "BF-B" without its dash; neither may come before the dotted share. T and B check that
        // "AT&T" and a lone "B" are not read as class spellings.
        const std::vector<Listing> listings = {
            {"BRK.A", "Berkshire Hathaway Inc. Class A", "equity", "COMMON STOCK", "XNYS"},
            {"BRK.B", "Berkshire Hathaway Inc. Class B", "equity", "COMMON STOCK", "XNYS"},
            {"BRKU", "Direxion Daily BRK.B Bull 2X Shares", "etf", "ETF", "XNAS", 20},
            {"BRKR", "Bruker Corporation Common Stock"},
            {"BF.A", "Brown-Forman Corporation Class A Common Stock", "equity", "COMMON STOCK", "XNYS"},
            {"BF.B", "Brown-Forman Corporation Class B Common Stock", "equity", "COMMON STOCK", "XNYS"},
            {"BFB", "Bf Bancorp Common Stock"},
            {"T", "AT&T Inc.", "equity", "COMMON STOCK", "XNYS"},
            {"B", "Barnes Group Inc. Common Stock", "equity", "COMMON STOCK", "XNYS"},
        };
        insert_listings(connection, listings);
        rebuild_search_index(connection);
    }
    const InstrumentResolver resolver(database);
    for (const auto& [query, dotted] : {std::pair{"BRK-B", "BRK.B"}, std::pair{"brk b", "BRK.B"},
                                        std::pair{"BRK/B", "BRK.B"}, std::pair{"bf-b", "BF.B"}}) {
        SCOPED_TRACE(query);
        const auto hits = resolver.search(query);
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits.front().symbol(), dotted);
        EXPECT_EQ(hits.front().match_kind, "exact_symbol");
        // The matched text is the listing's own dotted spelling, not the one typed.
        EXPECT_EQ(hits.front().matched_text, dotted);
        const auto unique = resolver.resolve_unique(query);
        ASSERT_TRUE(unique.has_value());
        EXPECT_EQ(unique->symbol(), dotted);
    }
    // Other texts as before: no dotted listing joins them.
    const auto att = resolver.search("AT&T");
    ASSERT_FALSE(att.empty());
    EXPECT_EQ(att.front().symbol(), "T");
    EXPECT_EQ(att.front().match_kind, "issuer_name");
    const auto brk = resolver.search("BRK");
    ASSERT_FALSE(brk.empty());
    // "BRK" alone names no class, so it gives no exact match. Both classes remain possible, which
    // is why it does not resolve either.
    for (const auto& hit : brk) {
        SCOPED_TRACE(hit.symbol());
        EXPECT_NE(hit.match_kind, "exact_symbol");
    }
    EXPECT_FALSE(resolver.resolve_unique("BRK").has_value());
    const auto b = resolver.search("B");
    // Just Barnes Group: the ".B" shares are not pulled in by their class letter.
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b.front().symbol(), "B");
    expect_same_hits(database, {"BRK-B", "brk b", "BRK/B", "bf-b", "BF B", "AT&T", "BRK", "B", "brk", "bf"});

    // A provider's row under the dashed spelling ranks beside the dotted listing and is the one
    // the dashed text names; the other spellings still name the dotted listing.
    {
        sqlite::Connection connection(database);
        insert_listings(connection, {{"BRK-B", "Berkshire Hathaway Inc. New", "equity", "EQUITY", "NYQ"}});
        // Makes the new row searchable, and also restores the numbering marker that the comparison
        // above deleted and the one below requires.
        rebuild_search_index(connection);
    }
    const auto both = resolver.search("BRK-B");
    ASSERT_EQ(both.size(), 2u);
    for (const auto& hit : both) {
        EXPECT_EQ(hit.match_kind, "exact_symbol");
    }
    // The resolver was made before the row was added, so it must read the store anew and not
    // answer from what it saw earlier.
    ASSERT_TRUE(resolver.resolve_unique("BRK-B").has_value());
    EXPECT_EQ(resolver.resolve_unique("BRK-B")->symbol(), "BRK-B");
    ASSERT_TRUE(resolver.resolve_unique("BRK/B").has_value());
    EXPECT_EQ(resolver.resolve_unique("BRK/B")->symbol(), "BRK.B");
    expect_same_hits(database, {"BRK-B", "brk-b", "BRK/B", "brk b"});
}

// A store at the current schema holding `count` generated instruments and their index; with the
// rows token the store keeps once opened, searches keep the rows they read.
void build_generated_store(const std::filesystem::path& database, std::int64_t count, std::uint64_t seed = 20260826,
                           bool rows_token = false) {
    sqlite::Connection connection(database);
    testing::build_schema_fixture(connection, 16);
    // Instruments, index and token are committed together, so no other connection sees a filled
    // store with an outdated index. It also spares SQLite a separate commit for each generated
    // row.
    sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
    // The generator is seeded, so the same count and seed give the same instruments again. The
    // test that deletes and remakes its store relies on this.
    testing::generate_instrument_store(connection, count, seed);
    historical_store::rebuild_instrument_search_index(connection);
    if (rows_token) {
        historical_store::ensure_instrument_rows_token(connection);
    }
    transaction.commit();
}

TEST(ResolverGeneratedStoreTest, IndexedPathGivesThePlainPathsHits) {
    testing::TempFolder folder;
    build_generated_store(folder / "history.sqlite", 2000);
    std::vector<std::string> queries;
    // Steps of 4 and 3 give 7 first and 9 second letters, so 63 two-letter texts such as "ad",
    // spread over the alphabet.
    for (char a = 'a'; a <= 'z'; a += 4) {
        for (char b = 'a'; b <= 'z'; b += 3) {
            queries.push_back({a, b});
        }
    }
    // Takes every third word of the generator. The longer text ends in a blank, as when a user has
    // just finished typing a word.
    for (std::size_t w = 0; w < testing::INSTRUMENT_NAME_WORDS.size(); w += 3) {
        const std::string text(testing::INSTRUMENT_NAME_WORDS[w]);
        queries.push_back(text.substr(0, 3));
        queries.push_back(text.substr(0, 5) + " ");
    }
    sqlite::Connection connection(folder / "history.sqlite");
    int n = 0;
    for (const auto& row : connection.query("SELECT canonical_symbol, security_name FROM kv_instruments "
                                            "ORDER BY instrument_id")) {
        // Samples rows 0, 61, 122 and so on, about 33 of the 2000 instruments, which keeps the
        // number of searches low while covering the whole id range.
        if (n++ % 61 != 0) {
            continue;
        }
        const std::string symbol = row.text("canonical_symbol").value_or("");
        const std::string name = row.text("security_name").value_or("");
        queries.push_back(symbol);
        queries.push_back(symbol.substr(0, 2));
        queries.push_back(name);
        queries.push_back(name.substr(0, name.size() / 2));
        // A letter left out: reached, if at all, by the similarity rule.
        if (name.size() > 12) {
            // For a name of 20 characters this joins the first 8 to those from index 9, so the
            // character at index 8 is missing. The length check keeps the unsigned subtraction
            // from wrapping.
            queries.push_back(name.substr(0, name.size() - 12) + name.substr(name.size() - 11));
        }
    }
    queries.push_back("berkshire hath");
    expect_same_hits(folder / "history.sqlite", queries);
}

// Every prefix a user types on the way to a generated name's word, in lower and upper case, and
// symbols: the indexed path's dozen hits are the plain path's, before the start's preparation of
// the search forms and after it.
TEST(ResolverGeneratedStoreTest, IndexedPathGivesThePlainPathsHitsForEveryWordPrefix) {
    testing::TempFolder folder;
    const std::filesystem::path database = folder / "history.sqlite";
    build_generated_store(database, 1200, 41, true);
    // A set drops repeated prefixes and is walked in the same sorted order each time. The plain
    // hits are stored by position and matched up through that order.
    std::set<std::string> queries;
    for (const std::string_view word : testing::INSTRUMENT_NAME_WORDS) {
        for (std::size_t length = 1; length <= 6 && length <= word.size(); ++length) {
            const std::string prefix(word.substr(0, length));
            queries.insert(text::ascii_lower(prefix));
            // Upper case is tried up to 4 letters, where a text still looks like a symbol; the
            // lower-case form goes up to 6.
            if (length <= 4) {
                queries.insert(text::ascii_upper(prefix));
            }
        }
    }
    for (std::int64_t n = 0; n < 1200; n += 37) {
        // Spreads the picks over the symbol range: n = 37 asks for symbol 285, and n = 333 wraps
        // around, 2331 % 2200 + 26, to symbol 157.
        queries.insert(testing::generated_symbol(n * 7 % 2200 + 26));
    }
    for (const char* text : {"blue sky", "first national", "common stock", "golden  eagle", "a&b", "co.", "b.ws",
                             "6.25%", "\u00c4pple", "stra\u00dfe", "\"quoted\"", "and", "or not"}) {
        queries.insert(text);
    }
    const InstrumentResolver indexed(database);
    // The plain path reads no kept rows or forms: its hits serve both passes.
    std::vector<std::vector<InstrumentMatch>> plain_hits;
    {
        const InstrumentResolver plain(database, SearchPath::plain);
        for (const std::string& query : queries) {
            plain_hits.push_back(plain.search(query, 12));
        }
    }
    // A fatal assertion returns from this lambda alone, so the pass after the preparation runs
    // even if the first one failed.
    const auto expect_same = [&] {
        std::size_t i = 0;
        for (const std::string& query : queries) {
            SCOPED_TRACE("query: '" + query + "'");
            const auto indexed_hits = indexed.search(query, 12);
            ASSERT_EQ(describe(indexed_hits), describe(plain_hits[i]));
            ASSERT_TRUE(indexed_hits == plain_hits[i]);
            ++i;
        }
    };
    {
        SCOPED_TRACE("before the preparation");
        expect_same();
    }
    // The limit is far above the 1200 instruments, so none is left out of the preparation.
    InstrumentResolver::prepare_search_memos(database, 100000);
    {
        SCOPED_TRACE("after the preparation");
        expect_same();
    }
}

// Rows that earlier searches read serve later ones only while the store is as it was: after
// each change of a column the search reads, made without a rebuild of the index, the indexed
// path still gives the plain path's hits, whole records included.
TEST_F(ResolverTest, RowsReadBeforeAChangeNeverServeASearchAfterIt) {
    const std::filesystem::path database = _folder / "history.sqlite";
    const std::vector<std::string> queries = {"berkshire", "apple", "zebulon", "alphabet", "johnson"};
    {
        sqlite::Connection connection(database);
        // A precondition of the test: with no token the searches would not keep rows, and there
        // would be nothing outdated to find.
        ASSERT_TRUE(historical_store::instrument_rows_token(connection).has_value());
    }
    // Fills the kept rows. The changes below touch instruments that these queries have already
    // read.
    expect_same_hits_on_this_index(database, queries);
    // The changes add up, each applied to the store that the one before left. The index keeps its
    // old texts throughout, so differences can come just from the instrument rows.
    const std::vector<std::string> changes = {
        "UPDATE kv_instruments SET security_name = 'Berkshire Zebulon Holdings' WHERE canonical_symbol = 'BRK.B'",
        "UPDATE kv_instruments SET primary_venue = 'XNYS' WHERE canonical_symbol = 'AAPL'",
        "UPDATE kv_instruments SET currency = 'EUR', cik = '0000320193' WHERE canonical_symbol = 'AAPL'",
        "UPDATE kv_instruments SET security_type = 'WARRANT', instrument_subtype = 'warrant' "
        "WHERE canonical_symbol = 'XYZ'",
        "UPDATE kv_instruments SET issuer_entity_type = 'fund' WHERE canonical_symbol = 'JNJ'",
        "UPDATE kv_instruments SET canonical_symbol = 'GOOGX' WHERE canonical_symbol = 'GOOG'",
    };
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        {
            // This separate connection is closed before the next search, as if another part of the
            // program had changed the store.
            sqlite::Connection connection(database);
            connection.execute(change);
        }
        expect_same_hits_on_this_index(database, queries);
    }
    // Comparing the two paths shows that they agree; this also shows that the changed name really
    // arrives in the hits.
    const auto renamed = InstrumentResolver(database).search("berkshire");
    ASSERT_FALSE(renamed.empty());
    EXPECT_TRUE(std::any_of(renamed.begin(), renamed.end(),
                            [](const InstrumentMatch& hit) { return hit.name() == "Berkshire Zebulon Holdings"; }));
}

// The start's preparation fills the shared rows and forms on its own thread while the window
// searches: whatever the interleaving, every search gives the plain path's hits.
TEST(ResolverGeneratedStoreTest, SearchesBesideThePreparationGiveThePlainPathsHits) {
    testing::TempFolder folder;
    const std::filesystem::path database = folder / "history.sqlite";
    build_generated_store(database, 3000, 11);
    std::vector<std::string> queries;
    for (std::size_t w = 0; w < testing::INSTRUMENT_NAME_WORDS.size(); w += 9) {
        queries.push_back(std::string(testing::INSTRUMENT_NAME_WORDS[w]).substr(0, 4));
    }
    const InstrumentResolver indexed(database);
    const InstrumentResolver plain(database, SearchPath::plain);
    // Worked out before the thread starts, so the reference cannot be affected by the preparation.
    std::vector<std::string> expected;
    for (const auto& query : queries) {
        expected.push_back(describe(plain.search(query)));
    }
    std::thread preparation([&] { InstrumentResolver::prepare_search_memos(database, 100000); });
    std::vector<std::string> found;
    for (const auto& query : queries) {
        // The hits are just collected here and judged after the join, so that no comparison work
        // delays the searches that are meant to overlap the preparation.
        found.push_back(describe(indexed.search(query)));
    }
    preparation.join();
    EXPECT_EQ(found, expected);
    // Searches again with the preparation finished, when the shared rows and forms are complete.
    for (std::size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(describe(indexed.search(queries[i])), expected[i]) << queries[i];
    }
}

// Texts that most names match ("Common Stock"), so the candidate cut of 1000 decides
// which rows are scored: the indexed stage must cut exactly where the plain one does.
TEST(ResolverGeneratedStoreTest, IndexedPathCutsTheCandidatesWhereThePlainPathDoes) {
    testing::TempFolder folder;
    build_generated_store(folder / "history.sqlite", 6000, 7);
    sqlite::Connection connection(folder / "history.sqlite");
    const std::vector<std::string> queries = {"co",  "com", "common st", "st", "in",
                                              "inc", "pa",  "ho",        "A",  "AB"};
    for (const std::string_view query : {"co", "com", "st"}) {
        // Makes sure the store is large enough for its purpose: with 1000 matches or fewer nothing
        // would be cut, and the comparison would pass without testing the cut. DISTINCT is needed
        // because one instrument can have several search documents. The quotes make the text
        // literal, and the star asks for a prefix match.
        const auto matched = connection.query_one(
            "SELECT count(DISTINCT i.instrument_id) AS n FROM kv_instrument_search_fts f JOIN kv_instruments "
            "i "
            "ON i.instrument_id = CAST(f.instrument_id AS INTEGER) WHERE kv_instrument_search_fts MATCH ?1 "
            "AND i.is_active = 1",
            "\"" + std::string(query) + "\"*");
        ASSERT_GT(matched->integer("n").value_or(0), 1000) << query;
    }
    expect_same_hits(folder / "history.sqlite", queries);
}

// Texts that a thousand rows match, on a store no search has met: each search derives the forms
// of most of its candidates, sharing the work with helpers, and two searches at once share the
// helpers too. Both threads' hits are the plain path's, which runs afterwards.
TEST(ResolverGeneratedStoreTest, SearchesOnTwoThreadsOverRowsNoSearchHasMetGiveThePlainPathsHits) {
    testing::TempFolder folder;
    const std::filesystem::path database = folder / "history.sqlite";
    build_generated_store(database, 6000, 29);
    const std::vector<std::string> queries = {"co", "st", "in", "pa", "ho", "com", "inc"};
    const InstrumentResolver indexed(database);
    // Each thread writes to its own vector, sized in advance, so no lock is needed and nothing is
    // reallocated while both run.
    std::vector<std::string> first(queries.size());
    std::vector<std::string> second(queries.size());
    std::thread other([&] {
        // Runs through the queries backwards, so the threads start with different texts, "inc" and
        // "co", and cross on the way. The test before the decrement ends the loop at index 0
        // without the unsigned index wrapping.
        for (std::size_t i = queries.size(); i-- > 0;) {
            second[i] = describe(indexed.search(queries[i], 50));
        }
    });
    for (std::size_t i = 0; i < queries.size(); ++i) {
        first[i] = describe(indexed.search(queries[i], 50));
    }
    other.join();
    const InstrumentResolver plain(database, SearchPath::plain);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string expected = describe(plain.search(queries[i], 50));
        EXPECT_EQ(first[i], expected) << queries[i];
        EXPECT_EQ(second[i], expected) << queries[i];
    }
}

// Adds the names to the usual description. In a store made again with the same seed the ids and
// symbols are the same, so a row left over from the old file could show itself by its name alone.
std::string described_with_names(const std::vector<InstrumentMatch>& hits) {
    std::string text = describe(hits);
    for (const auto& hit : hits) {
        text += hit.name() + "\n";
    }
    return text;
}

// The rows a search has not met are read beside it over connections kept open between
// searches. A data folder whose store was deleted and made again holds other rows under the same
// ids: what those connections still see of the old file must not reach the hits.
TEST(ResolverGeneratedStoreTest, StoreMadeAgainUnderTheSameNameGivesItsOwnHits) {
    testing::TempFolder folder;
    const std::filesystem::path database = folder / "history.sqlite";
    build_generated_store(database, 6000, 29, true);
    // This resolver is used before and after the store is replaced, because what is kept between
    // searches is what the test is about.
    const InstrumentResolver indexed(database);
    const std::vector<std::string> queries = {"co", "st", "in", "pa"};
    std::vector<std::string> before;
    for (const std::string& query : queries) {
        before.push_back(described_with_names(indexed.search(query, 50)));
    }
    // The write-ahead log and shared-memory files have to go too, or SQLite could find the old log
    // beside the new database. Removing a file that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(database.string() + suffix);
    }
    // The same instruments in the same search order, under other names.
    build_generated_store(database, 6000, 29);
    {
        sqlite::Connection connection(database);
        sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
        // Changes every name while ids and symbols stay as generated, so old and new rows match by
        // id but not by content.
        connection.execute("UPDATE kv_instruments SET security_name = 'Zephyr ' || security_name");
        historical_store::rebuild_instrument_search_index(connection);
        historical_store::ensure_instrument_rows_token(connection);
        transaction.commit();
    }
    const InstrumentResolver plain(database, SearchPath::plain);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string expected = described_with_names(plain.search(queries[i], 50));
        // Fatal, because if the old and new hits were the same, the check after it could not tell
        // leftover rows from current ones.
        ASSERT_NE(expected, before[i]) << queries[i];
        EXPECT_EQ(described_with_names(indexed.search(queries[i], 50)), expected) << queries[i];
    }
}

// A full-text table laid out otherwise (instrument id not its first column) is read through its
// columns and still gives the same hits.
TEST_F(ResolverTest, FullTextTableOfAnotherLayoutGivesTheSameHits) {
    {
        sqlite::Connection connection(_folder / "history.sqlite");
        // Dropping the table also removes its documents, so the new one is empty until the rebuild
        // below. Its id column now stands second, where code that counts on the first column would
        // read the text instead.
        connection.execute_script("DROP TABLE kv_instrument_search_fts;"
                                  "CREATE VIRTUAL TABLE kv_instrument_search_fts USING fts5(normalized_text, "
                                  "instrument_id UNINDEXED, source_kind UNINDEXED, "
                                  "tokenize='unicode61 remove_diacritics 2');");
        rebuild_search_index(connection);
    }
    // Checked against a known symbol first: two paths that both found nothing would also agree
    // with each other.
    const auto hits = resolver().search("berkshire hath");
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().symbol(), "BRK.B");
    expect_same_hits(_folder / "history.sqlite", {"berkshire hath", "zebulon", "johnson", "ab", "al", "brk"});
}

// Aliases are read only for candidates that could still reach the hits: one with a large boost
// but the lowest place and base score must still overtake the rest, and one whose exact alias is
// the query must be found through the alias index.
TEST_F(ResolverTest, UnreadAliasesCannotChangeTheHits) {
    {
        sqlite::Connection connection(_folder / "history.sqlite");
        sqlite::Transaction transaction(connection, sqlite::TransactionKind::immediate);
        // Creates QZ0 to QZ79 with priorities from 20 to 26, except for QZ79, which gets 0 and so
        // starts behind all the others. For example, QZ13 has 20 + 13 % 7, that is 26.
        for (int i = 0; i < 80; ++i) {
            connection.execute(
                "INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, security_type, "
                "primary_venue, currency, is_active, first_seen_utc, last_seen_utc, created_at_utc, "
                "updated_at_utc, search_priority) VALUES (?1, ?2, 'equity', 'COMMON STOCK', 'XNYS', 'USD', "
                "1, "
                "'t', 't', 't', 't', ?3)",
                "QZ" + std::to_string(i),
                "Quazar " + std::string(i % 2 == 0 ? "Holdings" : "Mining Group") + " " + std::to_string(i),
                i == 79 ? 0 : 20 + i % 7);
        }
        // The boost of 300 far exceeds the lead of at most 26 in priority. The alias text does not
        // begin with "quazar", so the boost must count for the instrument even when the query
        // matched its name.
        connection.execute(
            "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
            "created_at_utc, ranking_boost) SELECT instrument_id, 'QUAZ BOOSTED', '', "
            "'reference_alias', 't', 300 FROM kv_instruments WHERE canonical_symbol = 'QZ79'");
        connection.execute(
            "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, venue, alias_kind, "
            "created_at_utc, ranking_boost) SELECT instrument_id, 'QUAZARX', '', "
            "'reference_alias', 't', 0 FROM kv_instruments WHERE canonical_symbol = 'QZ3'");
        historical_store::rebuild_instrument_search_index(connection);
        transaction.commit();
    }
    // With a limit of 5 out of 80 matches a search has good reason to stop early, and the winner
    // is the one with the lowest priority.
    const auto hits = resolver().search("quazar", 5);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().symbol(), "QZ79");
    const auto exact = resolver().search("quazarx", 3);
    ASSERT_FALSE(exact.empty());
    EXPECT_EQ(exact.front().symbol(), "QZ3");
    EXPECT_EQ(exact.front().match_kind, "exact_alias");
    expect_same_hits(_folder / "history.sqlite", {"quazar", "quazar m", "quaz", "qz", "quazarx", "QUAZARX"});
}

// A numbering that no longer matches the rows (the marker put back by hand after a change) is
// noticed on the rows read, and the search ranks every match instead.
TEST_F(ResolverTest, ANumberingThatDisagreesWithTheRowsIsNotUsed) {
    {
        sqlite::Connection connection(_folder / "history.sqlite");
        // The value is saved before the updates, which take the marker away; the INSERT further
        // down puts it back unchanged, although it is no longer true.
        const auto marker = connection.query_one("SELECT value FROM kv_schema_meta WHERE key = ?1",
                                                 std::string(historical_store::SEARCH_ORDER_MARKER_KEY));
        ASSERT_TRUE(marker.has_value());
        // The index was numbered with AAPL at priority 10 ahead of APLE at 0. With 900 and -900
        // the rows now call for the opposite order.
        connection.execute("UPDATE kv_instruments SET search_priority = 900 WHERE canonical_symbol = 'APLE'");
        connection.execute(
            "UPDATE kv_instruments SET search_priority = -900 WHERE canonical_symbol = 'AAPL'");
        connection.execute("INSERT INTO kv_schema_meta (key, value, updated_at_utc) VALUES (?1, ?2, 't')",
                           std::string(historical_store::SEARCH_ORDER_MARKER_KEY), *marker->text("value"));
    }
    const auto hits = resolver().search("apple h", 5);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().symbol(), "APLE");
    // The variant that leaves the store alone is used on purpose: the other one deletes the
    // marker, which is the very thing under test here.
    expect_same_hits_on_this_index(_folder / "history.sqlite", {"apple", "apple h", "ap", "app"});
}

TEST_F(ResolverTest, SearchMemosArePreparedForActiveInstrumentsUpToTheLimit) {
    const auto path = _folder / "history.sqlite";
    std::size_t active = 0;
    {
        sqlite::Connection connection(path);
        // Counted from the store instead of written as a number, so the fixture can grow without
        // breaking the test.
        active = static_cast<std::size_t>(
            *connection.query_one("SELECT COUNT(*) FROM kv_instruments WHERE is_active = 1")->integer(std::size_t{0}));
    }
    // With 3 or fewer active instruments, the limit of 3 below would cut nothing.
    ASSERT_GT(active, 3u);
    // The result is the number of instruments prepared. The inactive OLDX is not among them, as it
    // can never be a hit.
    EXPECT_EQ(InstrumentResolver::prepare_search_memos(path, 100000), active);
    // The limit applies to each call by itself: 3 are counted again although the call before has
    // already prepared them all.
    EXPECT_EQ(InstrumentResolver::prepare_search_memos(path, 3), 3u);
    EXPECT_EQ(InstrumentResolver::prepare_search_memos(path, 0), 0u);
    // Asked to stop (the application is shutting down): nothing is read.
    std::stop_source stop;
    // Requested before the call, so the result does not depend on timing.
    stop.request_stop();
    EXPECT_EQ(InstrumentResolver::prepare_search_memos(path, 100000, stop.get_token()), 0u);
    // A store that cannot be read is the caller's error to see, as for a search.
    EXPECT_THROW(InstrumentResolver::prepare_search_memos(_folder / "absent.sqlite", 10), sqlite::SqliteError);
    // Prepared forms are the ones a search derives: the hits do not change.
    expect_same_hits_on_this_index(path, {"apple", "berkshire hath", "john", "al"});
}

// "berkshire" is neither a symbol nor an alias in the fixture, so the search has to go on to the
// full-text table. A missing table must be reported, because an empty list would look like an
// ordinary search without matches.
TEST_F(ResolverTest, MissingTableIsADatabaseError) {
    {
        sqlite::Connection connection(_folder / "history.sqlite");
        connection.execute("DROP TABLE kv_instrument_search_fts");
    }
    EXPECT_THROW(resolver().search("berkshire"), sqlite::SqliteError);
}

} // namespace
} // namespace kelvoro::instruments
