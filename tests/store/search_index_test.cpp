// The full-text documents, on real FTS5 files migrated by the store's own runner.
#include "app/historical_store/search_index.h"

#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "app/normalization/search_text.h"
#include "support/store_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using sqlite::Connection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Document = std::tuple<std::int64_t, std::string, std::string>;

// Checks the full-text documents built from instrument names and aliases, and the order marker,
// alias-boost bound and rows token kept beside them. A test changes kv_instruments or
// kv_instrument_aliases, calls rebuild_instrument_search_index on the fixture's connection, then
// reads kv_instrument_search_fts back as documents, as matches for typed text or as decoded
// rowids. The helpers that edit rows leave the index as it was, so a rebuild has to run before new
// text can be expected. GoogleTest builds a new fixture for each test, so rows and ids do not
// carry over. The schema tests at the end build their own stores, whose tables differ from the
// migrated ones.
class SearchIndexTest : public ::testing::Test {
protected:
    void SetUp() override { migrate_database(_db); }

    // Gives back the rowid of the new row, which the tests use as its instrument_id. An empty name
    // is stored as NULL. The four time columns take the text 't', as no test here reads them as
    // times.
    std::int64_t add_instrument(const std::string& symbol, const std::optional<std::string>& name,
                                bool active = true) {
        _db.execute("INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, is_active, "
                    "first_seen_utc, last_seen_utc, created_at_utc, updated_at_utc) "
                    "VALUES (?1, ?2, 'equity', ?3, 't', 't', 't', 't')",
                    symbol, name, active ? 1 : 0);
        return _db.last_insert_rowid();
    }

    void add_alias(std::int64_t instrument_id, const std::string& alias, const std::string& kind) {
        _db.execute(
            "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, created_at_utc) "
            "VALUES (?1, ?2, ?3, 't')",
            instrument_id, alias, kind);
    }

    // Changes the stored name alone. The index keeps the documents of the old name until a rebuild
    // covers this instrument, which the subset and rollback tests depend on.
    void rename(std::int64_t instrument_id, const std::string& name) {
        _db.execute("UPDATE kv_instruments SET security_name = ?2 WHERE instrument_id = ?1", instrument_id,
                    name);
    }

    // Documents by instrument, each instrument's in rowid order.
    std::vector<Document> documents() {
        std::vector<Document> out;
        // Sorting by rowid within an instrument shows the order the rebuild wrote. In the
        // expectations below that order is by text and then by source kind, so a new expected
        // document has to be placed accordingly.
        for (const auto& row : _db.query("SELECT instrument_id, normalized_text, source_kind "
                                         "FROM kv_instrument_search_fts ORDER BY instrument_id, rowid")) {
            out.emplace_back(*row.integer(0), *row.text(1), *row.text(2));
        }
        return out;
    }

    // Filters the full list instead of adding a WHERE clause, so the order is the one documents()
    // gives.
    std::vector<Document> documents_of(std::int64_t id) {
        std::vector<Document> out;
        for (const Document& d : documents()) {
            if (std::get<0>(d) == id) {
                out.push_back(d);
            }
        }
        return out;
    }

    // Sends the typed text through fts_prefix_query, the same step that turns words into an FTS5
    // expression, so a test covers the query form and the indexed text together. Results come in
    // rowid order, which is also the search order once the index is numbered.
    std::vector<std::string> matches(const std::string& typed) {
        std::vector<std::string> out;
        for (const auto& row : _db.query("SELECT normalized_text FROM kv_instrument_search_fts "
                                         "WHERE kv_instrument_search_fts MATCH ?1 ORDER BY rowid",
                                         normalization::fts_prefix_query(typed))) {
            out.push_back(*row.text(0));
        }
        return out;
    }

    // Must stay declared before _db: members are built in this order and destroyed in reverse, so
    // the folder exists when the connection opens its file and outlives it until the connection is
    // closed.
    testing::TempFolder _folder;
    Connection _db{_folder / "history.sqlite"};
};

// The ampersand is indexed both as "and" and left out, in a spaced and a joined form, which makes
// four documents. The spaced forms drop "Inc." while the joined ones keep it.
TEST_F(SearchIndexTest, NameWithAmpersandGivesFourDocumentsAndCompactQueryHitsOne) {
    const auto id = add_instrument("T", "AT&T Inc.");
    EXPECT_EQ(rebuild_instrument_search_index(_db), 4);
    EXPECT_THAT(documents(), ElementsAre(Document{id, "at and t", "security_name_normalized"},
                                         Document{id, "at t", "security_name_optional_conjunction"},
                                         Document{id, "atandtinc", "security_name_compact"},
                                         Document{id, "attinc", "security_name_optional_conjunction"}));
    // The token "attinc" begins with "att". The others do not match: "at t" is two short tokens,
    // and "atandtinc" parts from the query at its third letter.
    EXPECT_THAT(matches("ATT"), ElementsAre("attinc"));
    EXPECT_THAT(matches("at and"), ElementsAre("at and t"));
}

// "Apple" has the same spaced and joined form, so it gives one document. "Holding Co" consists of
// words the normalized form drops, which leaves that form empty and only "holdingco" to write. A
// NULL name gives nothing, hence a total of 2 for three instruments.
TEST_F(SearchIndexTest, NamesGiveOnlyTheirDistinctNonEmptyForms) {
    const auto apple = add_instrument("AAPL", "Apple");
    const auto holding = add_instrument("HC", "Holding Co");
    const auto unnamed = add_instrument("X", std::nullopt);
    EXPECT_EQ(rebuild_instrument_search_index(_db), 2);
    EXPECT_THAT(documents_of(apple), ElementsAre(Document{apple, "apple", "security_name_normalized"}));
    EXPECT_THAT(documents_of(holding), ElementsAre(Document{holding, "holdingco", "security_name_compact"}));
    EXPECT_THAT(documents_of(unnamed), IsEmpty());
}

TEST_F(SearchIndexTest, ProviderScopedAliasesAreNotIndexed) {
    const auto id = add_instrument("BRK.B", "Berkshire");
    // The padding and capitals in this kind are deliberate: it must be recognised as
    // provider_symbol after trimming and case folding, or "BRK-B" would be read as an ordinary
    // alias.
    add_alias(id, "BRK-B", " Provider_Symbol ");
    add_alias(id, "BRKB.X", "source_symbol");
    add_alias(id, "BRK B", "official_directory_symbol");
    add_alias(id, "BRK/B", "official_source_symbol_variant");
    add_alias(id, "BRK.B", "symbol");
    add_alias(id, "Berkshire Hathaway Inc.", "company_name");
    rebuild_instrument_search_index(_db);
    EXPECT_THAT(documents_of(id), ElementsAre(Document{id, "berkshire", "security_name_normalized"},
                                              Document{id, "berkshire hathaway", "alias_normalized"},
                                              Document{id, "berkshirehathawayinc", "alias_compact"},
                                              Document{id, "brk b", "alias_normalized"},
                                              Document{id, "brkb", "alias_compact"}));
    // Both words have to be found. "berkshirehathawayinc" is a single token, so it has no separate
    // word starting with "hath", and "berkshire" alone lacks the second word.
    EXPECT_THAT(matches("Berkshire Hath"), ElementsAre("berkshire hathaway"));
}

// A document is identified by instrument, text and source kind together. "abc" therefore stays
// three times under three kinds, while the company_name alias "ABC" repeats the (abc,
// alias_normalized) pair that the alias "abc" already gave and adds nothing. "A.B.C" supplies "a b
// c" and the compact "abc".
TEST_F(SearchIndexTest, IdenticalTriplesAreWrittenOnce) {
    const auto id = add_instrument("ABC", "ABC");
    add_alias(id, "abc", "symbol");
    add_alias(id, "A.B.C", "ticker");
    add_alias(id, "ABC", "company_name");
    EXPECT_EQ(rebuild_instrument_search_index(_db), 4);
    EXPECT_THAT(documents(),
                ElementsAre(Document{id, "a b c", "alias_normalized"}, Document{id, "abc", "alias_compact"},
                            Document{id, "abc", "alias_normalized"},
                            Document{id, "abc", "security_name_normalized"}));
}

// Being inactive affects where an instrument's documents are placed, not whether they exist, so a
// search can still find a delisted name.
TEST_F(SearchIndexTest, InactiveInstrumentsKeepTheirDocuments) {
    const auto id = add_instrument("OLD", "Old Company", /*active=*/false);
    rebuild_instrument_search_index(_db);
    EXPECT_THAT(documents_of(id), ElementsAre(Document{id, "old", "security_name_normalized"},
                                              Document{id, "oldcompany", "security_name_compact"}));
}

TEST_F(SearchIndexTest, IdSubsetRewritesOnlyThoseInstruments) {
    const auto a = add_instrument("A", "Alpha");
    const auto b = add_instrument("B", "Beta");
    const auto c = add_instrument("C", "Gamma");
    rebuild_instrument_search_index(_db);
    rename(a, "Alpha Two");
    rename(b, "Beta Two");
    rename(c, "Gamma Two");

    // The repeated id c counts once: two documents for a and two for c make 4. The result covers
    // the listed instruments, not the whole index.
    EXPECT_EQ(rebuild_instrument_search_index(_db, std::vector<std::int64_t>{c, a, c}), 4);
    EXPECT_THAT(documents_of(a), ElementsAre(Document{a, "alpha two", "security_name_normalized"},
                                             Document{a, "alphatwo", "security_name_compact"}));
    // The row of b was renamed too, but b was not listed, so its document still holds the old
    // name.
    EXPECT_THAT(documents_of(b), ElementsAre(Document{b, "beta", "security_name_normalized"}));
    EXPECT_THAT(documents_of(c), ElementsAre(Document{c, "gamma two", "security_name_normalized"},
                                             Document{c, "gammatwo", "security_name_compact"}));

    // An id with no instrument only loses its documents.
    EXPECT_EQ(rebuild_instrument_search_index(_db, std::vector<std::int64_t>{999}), 0);
    // Two for a, one for b and two for c. The call for 999 had no documents to remove and left the
    // others alone.
    EXPECT_EQ(documents().size(), 5u);
}

// An empty list means the whole index, not "no instruments". A caller that has filtered its ids
// down to none must skip the call if it wants no work done.
TEST_F(SearchIndexTest, EmptyIdListRebuildsEverything) {
    const auto a = add_instrument("A", "Alpha");
    const auto b = add_instrument("B", "Beta");
    rebuild_instrument_search_index(_db);
    rename(a, "Alef");
    rename(b, "Bet");
    // Instrument 77 does not exist, so no list of known ids would reach this row. A whole rebuild
    // has to drop it.
    _db.execute("INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
                "VALUES (77, 'stray', 'alias_normalized')");
    EXPECT_EQ(rebuild_instrument_search_index(_db, std::vector<std::int64_t>{}), 2);
    EXPECT_THAT(documents(), ElementsAre(Document{a, "alef", "security_name_normalized"},
                                         Document{b, "bet", "security_name_normalized"}));
}

// The count a start-up reads in one row instead of counting the size table: FTS5's own, which
// must agree with a count after every kind of change, and a count where the index keeps none.
TEST_F(SearchIndexTest, TheDocumentCountAgreesWithACountThroughEveryChange) {
    // The plain count(*) is the reference that search_document_count is held against after each
    // step.
    const auto counted = [&] {
        return *_db.query_one("SELECT count(*) AS n FROM kv_instrument_search_fts")->integer("n");
    };
    // Adds n rows numbered from 1, written straight to the index and past the rebuild. The
    // recursive part starts with a row before it tests i, so n below 1 would still add one.
    const auto insert_documents = [&](int n) {
        _db.execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                    "INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
                    "SELECT i, 'text ' || i, 'alias_normalized' FROM k",
                    n);
    };
    // The steps run in order on one store and build on each other: the rebuild leaves 6 documents
    // (two for Apple, four for AT&T), the next step 306 and the one after 17,306. Moving a step
    // changes what the later ones test.
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"never written to", [] {}},
        {"a rebuild", [&] {
             add_instrument("AAPL", "Apple Inc.");
             add_instrument("T", "AT&T Inc.");
             rebuild_instrument_search_index(_db);
         }},
        // Past one byte of the count's varint, and past two (16,384).
        {"300 more", [&] { insert_documents(300); }},
        {"17,000 more", [&] { insert_documents(17000); }},
        {"some deleted", [&] { _db.execute("DELETE FROM kv_instrument_search_fts WHERE rowid % 7 = 0"); }},
        {"a rolled-back insert", [&] {
             // Leaves scope without a commit, so the 50 rows are undone and the count has to fall
             // back with them.
             sqlite::Transaction transaction(_db, sqlite::TransactionKind::immediate);
             insert_documents(50);
         }},
        // Asked inside the transaction that wrote them, as a rebuild records its fingerprint.
        {"inside the writing transaction", [&] {
             sqlite::Transaction transaction(_db, sqlite::TransactionKind::immediate);
             insert_documents(40);
             _db.execute("DELETE FROM kv_instrument_search_fts WHERE rowid % 5 = 0");
             EXPECT_EQ(search_document_count(_db), counted());
             // Without this commit the destructor would undo the step, and the check in the loop
             // below would see the state from before it.
             transaction.commit();
         }},
        {"all deleted", [&] { _db.execute("DELETE FROM kv_instrument_search_fts"); }},
        {"written again", [&] { insert_documents(130); }},
        // Where the index keeps no count of its own (or one that is not a varint): counted.
        {"no averages record", [&] { _db.execute("DELETE FROM kv_instrument_search_fts_data WHERE id = 1"); }},
        {"a record that is not a varint",
         [&] { _db.execute("INSERT INTO kv_instrument_search_fts_data (id, block) VALUES (1, x'ffff')"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        EXPECT_EQ(search_document_count(_db), counted());
    }
    // The index was emptied before the 130 rows were written, and the last two steps touch the
    // totals record but no document. The fixed number also catches the case where both counts are
    // wrong in the same way.
    EXPECT_EQ(search_document_count(_db), 130);
}

// The rebuild joins a transaction its caller has opened and leaves the ending to that caller.
// Inside it the new text can already be searched; after the rollback the index is back at "alpha".
// The rename came before the transaction, so the instrument row keeps "Omega".
TEST_F(SearchIndexTest, RollbackKeepsTheEarlierDocuments) {
    const auto a = add_instrument("A", "Alpha");
    rebuild_instrument_search_index(_db);
    rename(a, "Omega");
    {
        sqlite::Transaction transaction(_db, sqlite::TransactionKind::immediate);
        EXPECT_EQ(rebuild_instrument_search_index(_db), 1);
        EXPECT_THAT(matches("omega"), ElementsAre("omega"));
        EXPECT_TRUE(_db.in_transaction()) << "the rebuild must not end the caller's transaction";
    }
    EXPECT_THAT(documents(), ElementsAre(Document{a, "alpha", "security_name_normalized"}));
}

TEST_F(SearchIndexTest, ARebuildWritesOnlyTheDifference) {
    const auto a = add_instrument("A", "Alpha");
    const auto b = add_instrument("B", "Beta Co");
    add_alias(b, "BETA", "ticker");
    rebuild_instrument_search_index(_db);
    const std::vector<Document> first = documents();

    // Nothing changed: a repeat rebuild writes nothing at all.
    const std::int64_t before = _db.total_changes();
    EXPECT_EQ(rebuild_instrument_search_index(_db), static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(_db.total_changes(), before);
    EXPECT_EQ(documents(), first);

    // A renamed instrument, a duplicate row, a stray row and a row whose id is text are mended,
    // and the untouched instrument's rows stay where they are.
    const std::vector<Document> of_b = documents_of(b);
    rename(a, "Alef");
    // The normalized form of "Beta Co" is "beta", so this row belongs to a known instrument but
    // has a text that its name does not give.
    _db.execute("INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
                "VALUES (?1, 'beta co', 'security_name_normalized')",
                b);
    _db.execute("INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
                "VALUES (77, 'stray', 'alias_normalized')");
    // The id is bound as text on purpose. FTS5 columns have no declared type and keep it as text,
    // so the row looks like a wanted document of b but does not equal one whose id is an integer.
    _db.execute("INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
                "VALUES (?1, 'beta', 'alias_normalized')",
                std::to_string(b));
    rebuild_instrument_search_index(_db);
    EXPECT_THAT(documents_of(a), ElementsAre(Document{a, "alef", "security_name_normalized"}));
    EXPECT_EQ(documents_of(b), of_b);
    // One document for a, and three for b: "beta" from the name, "betaco" from the name and "beta"
    // from the alias. Counting the whole table also shows that the stray row of 77 and the text id
    // are gone.
    EXPECT_EQ(_db.query_one("SELECT count(*) FROM kv_instrument_search_fts")->integer(0), 4);
}

// NOT, OR, AND and NEAR have a meaning in FTS5's query syntax, so typed words have to reach it as
// plain terms.
TEST_F(SearchIndexTest, OperatorWordsAreQueriedAsWords) {
    add_instrument("NOT", "Not Or And Near");
    rebuild_instrument_search_index(_db);
    EXPECT_THAT(matches("not or"), ElementsAre("not or and near"));
    EXPECT_THAT(matches("near"), ElementsAre("not or and near"));
    // A lone ampersand is searched as the word "and". One document matches, since the joined form
    // of this name is a single token starting with "not".
    EXPECT_THAT(matches("&"), ElementsAre("not or and near"));
}

// The rowids of an instrument's documents, in order.
std::vector<std::int64_t> rowids_of(Connection& db, std::int64_t id) {
    std::vector<std::int64_t> out;
    for (const auto& row : db.query("SELECT rowid FROM kv_instrument_search_fts WHERE instrument_id = ?1 "
                                    "ORDER BY rowid",
                                    id)) {
        out.push_back(*row.integer(0));
    }
    return out;
}

TEST_F(SearchIndexTest, DocumentsAreNumberedInSearchOrder) {
    // Inserted out of order: rowids must put active before inactive, common stock first, higher
    // priority first and, last, higher id first.
    const auto set = [&](std::int64_t id, const char* type, int priority) {
        _db.execute(
            "UPDATE kv_instruments SET security_type = ?2, search_priority = ?3 WHERE instrument_id = ?1", id,
            std::string(type), priority);
    };
    // Common stock with priority 90, so nothing but the inactive flag can put it last.
    const auto inactive = add_instrument("OLD", "Old Common", false);
    set(inactive, "COMMON STOCK", 90);
    // Its priority of 90 is far above the -5 of the next instrument, which shows that the common
    // stock test is applied before the priority.
    const auto fund = add_instrument("FND", "Fund Trust");
    set(fund, "ETF", 90);
    const auto low = add_instrument("LOW", "Low Common");
    set(low, "Common Stock", -5);
    const auto high = add_instrument("HIGH", "High Common Two");
    set(high, "common stock", 40);
    // Same type and priority as the instrument before it, which leaves the id to decide: the
    // later, higher id comes first. The types are spelled in different cases on purpose, as case
    // must not matter.
    const auto high_later = add_instrument("HIGH2", "High Common");
    set(high_later, "COMMON STOCK", 40);
    add_alias(high_later, "HC", "ticker");
    rebuild_instrument_search_index(_db);

    std::vector<std::int64_t> order;
    // Starting from -1 also requires the first rowid to be zero or more.
    std::int64_t previous = -1;
    for (const auto& row :
         _db.query("SELECT rowid, CAST(instrument_id AS INTEGER) FROM kv_instrument_search_fts "
                   "ORDER BY rowid")) {
        const std::int64_t rowid = *row.integer(0);
        const std::int64_t id = *row.integer(1);
        // The instrument can be read back from the rowid alone, and it has to agree with the id
        // stored in the document.
        EXPECT_EQ(search_document_key(rowid).place.instrument_id, id);
        // Adds an id only when it differs from the one before. If an instrument's documents were
        // not next to each other, its id would appear twice in order and the expectation below
        // would fail.
        if (order.empty() || order.back() != id) {
            order.push_back(id);
        }
        EXPECT_GT(rowid, previous);
        previous = rowid;
    }
    EXPECT_THAT(order, ElementsAre(high_later, high, low, fund, inactive));
    const SearchOrderPlace place = search_document_key(rowids_of(_db, low).front()).place;
    EXPECT_TRUE(place.active);
    EXPECT_TRUE(place.common_stock);
    EXPECT_EQ(place.priority, -5);
    EXPECT_FALSE(search_document_key(rowids_of(_db, inactive).front()).place.active);
    EXPECT_FALSE(search_document_key(rowids_of(_db, fund).front()).place.common_stock);
    // Zero is a real bound and shows that the index is marked as numbered; an unnumbered index
    // gives no value.
    EXPECT_EQ(ordered_search_alias_boost_bound(_db), 0);
}

// Tries both ends of the ranges a rowid can hold: priority -2047 to 2047, instrument id 1 to
// 0xFFFFFFFF (4,294,967,295) and document number 0 to 1023. A value outside them gives no rowid,
// rather than one that would decode to another place.
TEST(SearchOrderTest, PlacesOutsideTheNumberingHaveNoRowid) {
    const SearchOrderPlace fits{true, true, 2047, 0xFFFFFFFFLL};
    ASSERT_TRUE(search_document_rowid(fits, 126, 1023).has_value());
    const SearchDocumentKey key = search_document_key(*search_document_rowid(fits, 126, 1023));
    EXPECT_EQ(key.place.instrument_id, 0xFFFFFFFFLL);
    EXPECT_EQ(key.place.priority, 2047);
    EXPECT_EQ(key.alias_boost, 126);
    EXPECT_EQ(key.rank, search_place_rank(fits));
    const SearchOrderPlace last{false, false, -2047, 1};
    EXPECT_EQ(search_document_key(*search_document_rowid(last, 0, 0)).place.priority, -2047);
    // The place outweighs the boost and the document number: the last place with both at zero
    // still sorts after the first place with both at their highest.
    EXPECT_GT(*search_document_rowid(last, 0, 0), *search_document_rowid(fits, 126, 1023));
    // SQLite numbers a row inserted without a rowid one above the highest in the table, so a
    // document at the 64-bit maximum would leave no next number.
    EXPECT_LT(*search_document_rowid(last, 0, 1023), std::numeric_limits<std::int64_t>::max());
    // Boosts are kept from 0 to 126; below 0 counts as 0 (searches add at least 0), 127 and above
    // as unknown.
    EXPECT_EQ(search_document_key(*search_document_rowid(fits, -9, 0)).alias_boost, 0);
    EXPECT_EQ(search_document_key(*search_document_rowid(fits, 127, 0)).alias_boost, std::nullopt);
    EXPECT_EQ(search_document_key(*search_document_rowid(fits, 5000, 0)).alias_boost, std::nullopt);
    // Numbers start at 0, so 1024 would be the 1,025th document of one instrument.
    EXPECT_FALSE(search_document_rowid(fits, 0, 1024));
    EXPECT_FALSE(search_place_rank({true, true, 2048, 1}));
    // -2048 is refused as well, which keeps the priority range symmetrical.
    EXPECT_FALSE(search_place_rank({true, true, -2048, 1}));
    EXPECT_FALSE(search_place_rank({true, true, 0, 0}));
    EXPECT_FALSE(search_place_rank({true, true, 0, 0x100000000LL}));
    EXPECT_TRUE(is_common_stock_type("Common Stock"));
    EXPECT_FALSE(is_common_stock_type("COMMON STOCKS"));
    // The two escaped bytes are a C with cedilla in UTF-8, which must not be folded to a plain C.
    // The escape ends before the O because O is not a hexadecimal digit.
    EXPECT_FALSE(is_common_stock_type("\xC3\x87OMMON STOCK"));
}

// What takes the marker away: every change of a row's place or of an alias, and documents added
// by anything but the rebuild; what leaves it: other columns. A rebuild brings it back, renumbering
// only what moved.
TEST_F(SearchIndexTest, TheMarkerGoesWithAnyChangeOfOrderOrAliases) {
    const auto a = add_instrument("A", "Alpha");
    const auto b = add_instrument("B", "Beta");
    add_alias(b, "BETA", "ticker");
    _db.execute("UPDATE kv_instrument_aliases SET ranking_boost = 25");
    // Rebuilds the whole index and reports whether the marker is back. A bound of 0 counts as
    // present, since has_value() is asked and not the number.
    const auto rebuilt = [&] {
        rebuild_instrument_search_index(_db);
        return ordered_search_alias_boost_bound(_db).has_value();
    };
    ASSERT_TRUE(rebuilt());
    EXPECT_EQ(ordered_search_alias_boost_bound(_db), 25);

    // Run in order, each on the state the last one left: the alias ALF is added before it is
    // deleted, and A is deleted last because earlier statements select it.
    const std::vector<std::string> changes = {
        "UPDATE kv_instruments SET search_priority = 7 WHERE canonical_symbol = 'A'",
        "UPDATE kv_instruments SET is_active = 0 WHERE canonical_symbol = 'A'",
        "UPDATE kv_instruments SET security_type = 'COMMON STOCK' WHERE canonical_symbol = 'A'",
        "UPDATE kv_instrument_aliases SET ranking_boost = 30",
        "INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, created_at_utc) "
        "SELECT instrument_id, 'ALF', 'ticker', 't' FROM kv_instruments WHERE canonical_symbol = 'A'",
        "DELETE FROM kv_instrument_aliases WHERE alias_symbol = 'ALF'",
        "INSERT INTO kv_instrument_search_fts (instrument_id, normalized_text, source_kind) "
        "VALUES (1, 'stray', 'alias_normalized')",
        "DELETE FROM kv_instruments WHERE canonical_symbol = 'A'",
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change);
        _db.execute(change);
        EXPECT_FALSE(ordered_search_alias_boost_bound(_db).has_value());
        // Taken after the change but before the rebuild, so the comparison below shows what the
        // rebuild alone did to b.
        const std::vector<std::int64_t> of_b = rowids_of(_db, b);
        ASSERT_TRUE(rebuilt());
        // Picks the three updates of A, which leave b's place and boost alone. The alias update is
        // left out because the boost is part of the rowid: going from 25 to 30 gives b's documents
        // new numbers.
        if (change.find("kv_instruments SET") != std::string::npos) {
            EXPECT_EQ(rowids_of(_db, b), of_b) << "an instrument whose place did not change keeps its rows";
        }
    }
    // The alias BETA is the one left, with the boost of 30 set in the loop.
    EXPECT_EQ(ordered_search_alias_boost_bound(_db), 30);
    EXPECT_THAT(documents_of(a), IsEmpty());

    // A new name leaves the marker in place although the indexed text is now out of date. The
    // marker vouches for order and boosts, not for the text.
    _db.execute("UPDATE kv_instruments SET security_name = 'Beta Two', updated_at_utc = 'u'");
    EXPECT_TRUE(ordered_search_alias_boost_bound(_db).has_value());
}

// The rows token stands for one state of the columns a search reads: any change of them takes
// it away, a change of another column does not, and only a rebuild (or the explicit call) puts
// a new one back, never an earlier one.
TEST_F(SearchIndexTest, TheRowsTokenGoesWithAnyChangeOfTheSearchedColumns) {
    const auto a = add_instrument("A", "Alpha");
    add_instrument("B", "Beta");
    EXPECT_EQ(instrument_rows_token(_db), std::nullopt) << "none before the first rebuild";
    rebuild_instrument_search_index(_db);
    std::optional<std::string> token = instrument_rows_token(_db);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 32u);

    // Covers the rebuild and the explicit call together: neither may write when the token is
    // already there.
    const std::int64_t before = _db.total_changes();
    rebuild_instrument_search_index(_db);
    ensure_instrument_rows_token(_db);
    EXPECT_EQ(_db.total_changes(), before) << "a store with its token writes nothing for it";
    EXPECT_EQ(instrument_rows_token(_db), token);

    struct Change {
        std::string sql;
        bool takes_the_token;
    };
    // Statements depend on those before them: the second renames the symbol to AA, and the later
    // ones look for AA.
    const std::vector<Change> changes = {
        {"UPDATE kv_instruments SET security_name = 'Alpha Two' WHERE canonical_symbol = 'A'", true},
        {"UPDATE kv_instruments SET canonical_symbol = 'AA' WHERE canonical_symbol = 'A'", true},
        {"UPDATE kv_instruments SET primary_venue = 'XNYS' WHERE canonical_symbol = 'AA'", true},
        {"UPDATE kv_instruments SET issuer_entity_type = 'fund' WHERE canonical_symbol = 'AA'", true},
        {"UPDATE kv_instruments SET instrument_subtype = 'etf' WHERE canonical_symbol = 'AA'", true},
        {"UPDATE kv_instruments SET asset_class = 'etf' WHERE canonical_symbol = 'AA'", true},
        {"UPDATE kv_instruments SET currency = 'EUR' WHERE canonical_symbol = 'AA'", true},
        {"UPDATE kv_instruments SET cik = '0000320193' WHERE canonical_symbol = 'AA'", true},
        {"UPDATE kv_instruments SET search_priority = 9 WHERE canonical_symbol = 'AA'", true},
        {"UPDATE kv_instruments SET is_active = 0 WHERE canonical_symbol = 'AA'", true},
        {"INSERT INTO kv_instruments (canonical_symbol, security_name, asset_class, first_seen_utc, "
         "last_seen_utc, created_at_utc, updated_at_utc) VALUES ('C', 'Gamma', 'equity', 't', 't', 't', 't')",
         true},
        {"DELETE FROM kv_instruments WHERE canonical_symbol = 'C'", true},
        {"UPDATE kv_instruments SET logo_next_refresh_utc = 'later', updated_at_utc = 'u'", false},
        {"UPDATE kv_instruments SET security_name = security_name, search_priority = search_priority", false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.sql);
        _db.execute(change.sql);
        if (!change.takes_the_token) {
            EXPECT_EQ(instrument_rows_token(_db), token);
            continue;
        }
        EXPECT_EQ(instrument_rows_token(_db), std::nullopt);
        // A rebuild of one instrument is enough to renew the token, even when the change was to
        // another row, such as the insert of C.
        rebuild_instrument_search_index(_db, std::vector<std::int64_t>{a});
        const std::optional<std::string> renewed = instrument_rows_token(_db);
        ASSERT_TRUE(renewed.has_value());
        EXPECT_NE(renewed, token) << "a token never comes back";
        // Later steps compare with the newest token, so a step that should keep it is not measured
        // against an older one.
        token = renewed;
    }

    // Without its triggers a token could outlive a change: it is not trusted.
    _db.execute("DROP TRIGGER kv_instrument_rows_token_update");
    EXPECT_EQ(instrument_rows_token(_db), std::nullopt);
    ensure_instrument_rows_token(_db);
    // The same value returns, so dropping the trigger had withheld the token and not erased it. No
    // instrument row changed in between.
    EXPECT_EQ(instrument_rows_token(_db), token) << "the triggers are put back";
}

TEST_F(SearchIndexTest, TheBoundCountsSearchableAliasesAndNeverFallsBelowZero) {
    const auto a = add_instrument("A", "Alpha");
    add_alias(a, "ALPHA", "ticker");
    add_alias(a, "ALP", "provider_symbol");
    // The ticker gets -4 and the provider symbol 90. The expected bound of 0 needs both rules: 90
    // is passed over because of its kind, and -4 is raised to zero.
    _db.execute(
        "UPDATE kv_instrument_aliases SET ranking_boost = CASE alias_kind WHEN 'ticker' THEN -4 ELSE 90 END");
    rebuild_instrument_search_index(_db);
    EXPECT_EQ(ordered_search_alias_boost_bound(_db), 0)
        << "a provider-scoped alias is never read by searches";
    // An alias with no indexed form still adds its boost to the instrument's score.
    _db.execute("INSERT INTO kv_instrument_aliases (instrument_id, alias_symbol, alias_kind, created_at_utc, "
                "ranking_boost) VALUES (?1, '', 'reference_alias', 't', 12)",
                a);
    rebuild_instrument_search_index(_db);
    // The alias of 12 counts although its empty symbol gives no document. The result is 12 and not
    // 8, so the ticker's -4 is not added in.
    EXPECT_EQ(ordered_search_alias_boost_bound(_db), 12);
    for (const std::int64_t rowid : rowids_of(_db, a)) {
        EXPECT_EQ(search_document_key(rowid).alias_boost, 12)
            << "each document carries its instrument's boost";
    }
}

TEST_F(SearchIndexTest, PlacesBeyondTheNumberingLeaveTheIndexUnnumbered) {
    const auto a = add_instrument("A", "Alpha");
    const auto b = add_instrument("B", "Beta");
    // Above the highest priority a rowid can hold, 2047. One such instrument is enough to leave
    // the whole index without its marker, but the documents are still written and found.
    _db.execute("UPDATE kv_instruments SET search_priority = 4000 WHERE instrument_id = ?1", a);
    rebuild_instrument_search_index(_db);
    EXPECT_FALSE(ordered_search_alias_boost_bound(_db).has_value());
    EXPECT_THAT(matches("alp"), ElementsAre("alpha"));
    EXPECT_THAT(documents_of(b), ElementsAre(Document{b, "beta", "security_name_normalized"}));

    _db.execute("UPDATE kv_instruments SET search_priority = 400 WHERE instrument_id = ?1", a);
    rebuild_instrument_search_index(_db);
    EXPECT_TRUE(ordered_search_alias_boost_bound(_db).has_value());
    EXPECT_EQ(search_document_key(rowids_of(_db, a).front()).place.priority, 400);

    // A partial rebuild keeps the numbering only where the rest of the index is known numbered.
    rename(b, "Bet");
    // Renaming b does not remove the marker, so the rows left out of this rebuild are still known
    // to be numbered and the marker can stay.
    rebuild_instrument_search_index(_db, std::vector<std::int64_t>{b});
    EXPECT_EQ(ordered_search_alias_boost_bound(_db), 0);
    EXPECT_EQ(search_document_key(rowids_of(_db, b).front()).place.instrument_id, b);
    // Changing the place of a removes the marker. Rebuilding b alone cannot restore it, because
    // the rows of a still carry the priority 400 in their rowids.
    _db.execute("UPDATE kv_instruments SET search_priority = 3 WHERE instrument_id = ?1", a);
    rebuild_instrument_search_index(_db, std::vector<std::int64_t>{b});
    EXPECT_FALSE(ordered_search_alias_boost_bound(_db).has_value());
    EXPECT_THAT(documents_of(b), ElementsAre(Document{b, "bet", "security_name_normalized"}));
}

// A store an earlier build laid down has the search table without its prefix indexes: laid down
// again with them and rebuilt whole, it holds the same documents under the same rowids. The
// rebuild alone (the start's) leaves it as it stands, as it does a table of another layout.
TEST_F(SearchIndexTest, EarlierTablesGetTheirPrefixIndexesWhenLaidDownAgain) {
    // The same columns and tokenizer as the current table, in the same order, with no prefix
    // option. The second layout differs in its column order, so it is not taken for an earlier
    // table and is left as it is.
    const std::string earlier = "CREATE VIRTUAL TABLE kv_instrument_search_fts USING fts5(\n"
                                "    instrument_id UNINDEXED,\n    normalized_text,\n"
                                "    source_kind UNINDEXED,\n    tokenize='unicode61 remove_diacritics 2'\n)";
    const std::string other = "CREATE VIRTUAL TABLE kv_instrument_search_fts USING fts5(normalized_text, "
                              "instrument_id UNINDEXED, source_kind UNINDEXED, "
                              "tokenize='unicode61 remove_diacritics 2')";
    // Reads the CREATE statement that SQLite stores for the table, which shows whether it was laid
    // down with the prefix option.
    const auto table_sql = [&] {
        return *_db.query_one("SELECT sql FROM sqlite_schema WHERE name = 'kv_instrument_search_fts'")->text(0);
    };
    using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;
    // Includes the rowids, so equal results mean the same numbering as well as the same text.
    // Columns are selected by name, which lets one query serve both layouts.
    const auto rows = [&] {
        std::vector<Row> out;
        for (const auto& row : _db.query("SELECT rowid, CAST(instrument_id AS INTEGER), normalized_text, "
                                         "source_kind FROM kv_instrument_search_fts ORDER BY rowid")) {
            out.emplace_back(*row.integer(0), *row.integer(1), *row.text(2), *row.text(3));
        }
        return out;
    };
    add_instrument("AAPL", "Apple Common Stock");
    add_instrument("KO", "Coca-Cola Co");
    add_instrument("CSCO", "Cisco Systems");
    rebuild_instrument_search_index(_db);
    EXPECT_THAT(table_sql(), ::testing::HasSubstr("prefix='2 3'"));
    const std::vector<Row> wanted = rows();
    // A spaced and a joined form for each of the three names.
    ASSERT_EQ(wanted.size(), 6u);

    struct Case {
        std::string layout;
        bool lay_down_again;
        bool gets_prefixes;
    };
    for (const Case& c : {Case{earlier, true, true}, Case{earlier, false, false}, Case{other, true, false}}) {
        SCOPED_TRACE(c.layout + (c.lay_down_again ? " (laid down again)" : ""));
        // The table as the earlier build left it: laid out so, and holding the same documents.
        _db.execute("DROP TABLE kv_instrument_search_fts");
        _db.execute(c.layout);
        for (const auto& [rowid, id, text, kind] : wanted) {
            _db.execute("INSERT INTO kv_instrument_search_fts (rowid, instrument_id, normalized_text, source_kind) "
                        "VALUES (?1, ?2, ?3, ?4)",
                        rowid, id, text, kind);
        }
        // The && skips the call when lay_down_again is false, so that case runs the rebuild alone.
        // Otherwise the call's own result has to say whether the table was replaced.
        EXPECT_EQ(c.lay_down_again && add_instrument_search_prefix_indexes(_db), c.gets_prefixes);
        rebuild_instrument_search_index(_db);
        EXPECT_EQ(table_sql().find("prefix='2 3'") != std::string::npos, c.gets_prefixes) << table_sql();
        EXPECT_EQ(rows(), wanted);
        // Two and three letters, the lengths named in the prefix option. FTS5 answers a prefix
        // query without such an index too, so the results have to be the same in all three cases.
        EXPECT_THAT(matches("ci"), ::testing::UnorderedElementsAre("cisco systems", "ciscosystems"));
        EXPECT_THAT(matches("coc"), ::testing::UnorderedElementsAre("coca cola", "cocacolaco"));
    }
}

// Uses its own connection, since the fixture's store is fully migrated. At schema 14 the missing
// search table has to surface as an error, not as a count of zero that would look like an empty
// store.
TEST(SearchIndexSchemaTest, FailsBeforeTheIndexTableExists) {
    testing::TempFolder folder;
    Connection db(folder / "history.sqlite");
    testing::build_schema_fixture(db, 14);
    EXPECT_THROW(rebuild_instrument_search_index(db), sqlite::SqliteError);
}

// Without a security_name column there is nothing to derive documents from, so the rebuild returns
// 0 and leaves existing rows alone. Treating this as a store with no names would have deleted the
// row "kept".
TEST(SearchIndexSchemaTest, DoesNothingWithoutInstrumentNames) {
    testing::TempFolder folder;
    Connection db(folder / "odd.sqlite");
    db.execute("CREATE TABLE kv_instruments (instrument_id INTEGER PRIMARY KEY, canonical_symbol TEXT)");
    db.execute("CREATE VIRTUAL TABLE kv_instrument_search_fts USING fts5("
               "instrument_id UNINDEXED, normalized_text, source_kind UNINDEXED)");
    db.execute("INSERT INTO kv_instruments VALUES (1, 'A')");
    db.execute("INSERT INTO kv_instrument_search_fts VALUES (1, 'kept', 'alias_normalized')");
    EXPECT_EQ(rebuild_instrument_search_index(db), 0);
    EXPECT_EQ(db.query_one("SELECT count(*) FROM kv_instrument_search_fts")->integer(0), 1);
}

// Without alias_kind a provider-scoped alias cannot be told from a searchable one, so the aliases
// are left out and "alpha" from the name is the one document. The instruments table also lacks the
// type, priority and active columns, which must not stop the rebuild.
TEST(SearchIndexSchemaTest, AliasesWithoutKindColumnAreNotRead) {
    testing::TempFolder folder;
    Connection db(folder / "odd.sqlite");
    db.execute("CREATE TABLE kv_instruments (instrument_id INTEGER PRIMARY KEY, security_name TEXT)");
    db.execute("CREATE TABLE kv_instrument_aliases (instrument_id INTEGER, alias_symbol TEXT)");
    db.execute("CREATE VIRTUAL TABLE kv_instrument_search_fts USING fts5("
               "instrument_id UNINDEXED, normalized_text, source_kind UNINDEXED)");
    db.execute("INSERT INTO kv_instruments VALUES (1, 'Alpha')");
    db.execute("INSERT INTO kv_instrument_aliases VALUES (1, 'Beta')");
    EXPECT_EQ(rebuild_instrument_search_index(db), 1);
}

} // namespace
} // namespace kelvoro::historical_store
