/*
 * Checks the analyst cache against a real SQLite file: which keys, payloads and times it takes,
 * how it lays out a row, and what it gives back for replaced, damaged or expired entries. The
 * store is opened on the file before each test body, because that creates the table the repository
 * works on. Tests write through the repository and look from two sides, through its own get and
 * through a separate raw connection, so a mistake made alike in writing and reading still shows.
 * Refusals are compared by message text, with row counts to show that the table did not change.
 */
#include "app/research/analyst/analyst_cache.h"

#include "app/historical_store/historical_store.h"
#include "app/historical_store/sqlite.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::research::analyst {
namespace {

namespace sqlite = historical_store::sqlite;
using namespace std::chrono_literals;

constexpr core::UtcTime T0{core::Microseconds{1'797'271'509'000'000LL}}; // 2026-12-14T18:05:09+00:00

// googletest builds a new fixture object for each test, and the exact row counts below rely on
// starting from an empty table. The repository member is built before SetUp has created that
// table, so its constructor must not need it.
class AnalystCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A real file at the current schema version, as the store leaves it at start-up.
        historical_store::HistoricalStore store(path);
    }

    // COUNT(*) without GROUP BY yields one row even for an empty table, so the result is
    // dereferenced without a check.
    std::int64_t row_count() {
        sqlite::Connection connection(path);
        return *connection.query_one("SELECT COUNT(*) AS n FROM kv_analyst_cache")->integer("n");
    }
    // Hands the key to SQL as given, without the repository's normalising, so callers must pass
    // the stored form, such as "finnhub" and "AAPL".
    sqlite::Row raw_row(const std::string& provider, const std::string& symbol, const std::string& dataset) {
        sqlite::Connection connection(path);
        auto row = connection.query_one(
            "SELECT * FROM kv_analyst_cache WHERE provider_id = ?1 AND symbol = ?2 AND dataset = ?3", provider,
            symbol, dataset);
        // ASSERT_TRUE would not compile here, since it returns void from a function that returns a
        // row. A missing row is recorded as a failure and an empty row goes back, so the empty
        // optional is never dereferenced.
        EXPECT_TRUE(row.has_value());
        return row.value_or(sqlite::Row{});
    }
    // Changes the table behind the repository's back, to plant states that its own put would not
    // produce.
    void raw_update(const std::string& sql) {
        sqlite::Connection connection(path);
        connection.execute(sql);
    }

    // An entry retrieved at T0 and valid for six hours, for tests in which times and options play
    // no part. The key still goes through put, so a bad one is refused here too.
    void put_simple(const std::string& provider, const std::string& symbol, const std::string& dataset,
                    AnalystPayload payload = AnalystPayload{{"Hold", json::Value(5)}}) {
        repository.put(provider, symbol, dataset, payload, T0, T0 + 6h);
    }

    // The order of these members matters: path is built from folder and repository from path.
    // Destruction runs in reverse, so the folder goes last.
    testing::TempFolder folder;
    std::filesystem::path path = folder / "history.sqlite";
    AnalystCacheRepository repository{path};
};

// Returns the text of the refusal, or "no error" when the call returns normally, so a missing
// refusal shows up as a plain text mismatch. Another exception type is not caught and fails the
// test by escaping.
std::string invalid_argument_message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(AnalystCacheTest, StoresAndReadsAnEntryWithItsKeyAndTimes) {
    // "Strong Buy" is given first, so the sorted order seen further down comes from the cache and
    // not from the input.
    AnalystPayload payload{{"Strong Buy", json::Value(3)}, {"Recommendation Period", json::Value("2026-12-01")}};
    repository.put("finnhub", "AAPL", "recommendation_trends", payload, T0, T0 + 6h,
                   AnalystPutOptions{.provider_timestamp_utc = "2026-12-01", .status = "ok"});

    const auto entry = repository.get("finnhub", "AAPL", "recommendation_trends");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->provider_id, "finnhub");
    EXPECT_EQ(entry->symbol, "AAPL");
    EXPECT_EQ(entry->dataset, "recommendation_trends");
    EXPECT_EQ(entry->provider_timestamp_utc, "2026-12-01");
    EXPECT_EQ(entry->retrieved_at_utc, T0);
    EXPECT_EQ(entry->expires_at_utc, T0 + 6h);
    EXPECT_EQ(entry->status, "ok");
    // The cache keeps the payload in sorted key order.
    ASSERT_EQ(entry->payload.size(), 2U);
    EXPECT_EQ(entry->payload.members()[0].first, "Recommendation Period");
    EXPECT_EQ(entry->payload.members()[1].first, "Strong Buy");

    // Six hours after 18:05:09 passes midnight, so the expiry text must carry the next day's date.
    const auto row = raw_row("finnhub", "AAPL", "recommendation_trends");
    EXPECT_EQ(row.text("retrieved_at_utc"), "2026-12-14T18:05:09+00:00");
    EXPECT_EQ(row.text("expires_at_utc"), "2026-12-15T00:05:09+00:00");
    EXPECT_EQ(row.text("provider_timestamp_utc"), "2026-12-01");
}

TEST_F(AnalystCacheTest, PayloadIsCompactSortedAsciiJson) {
    // The input starts with "b" while the stored text starts with "A": capitals sort before small
    // letters by character code. The bytes c3 a9 are one character, é, and come out as one escape.
    // The string "2.50" keeps its quotes and its last zero.
    AnalystPayload payload{{"b", json::Value(1)}, {"a", json::Value("\xc3\xa9 x")}, {"A", json::Value("2.50")}};
    put_simple("alpha_vantage", "MSFT", "earnings_estimates", payload);
    EXPECT_EQ(raw_row("alpha_vantage", "MSFT", "earnings_estimates").text("payload_json"),
              "{\"A\":\"2.50\",\"a\":\"\\u00e9 x\",\"b\":1}");
    // put_simple passes no provider time, and that is stored as SQL NULL rather than as empty
    // text.
    EXPECT_TRUE(raw_row("alpha_vantage", "MSFT", "earnings_estimates").is_null("provider_timestamp_utc"));
}

TEST_F(AnalystCacheTest, KeysAreNormalised) {
    // Outer blanks are dropped, provider and dataset become lower case and the symbol upper case,
    // so "  brk.b " is stored as "BRK.B".
    repository.put(" FINNHUB ", "  brk.b ", " Recommendation_Trends", AnalystPayload{{"Buy", json::Value(1)}}, T0,
                   T0 + 1h);
    const auto entry = repository.get("finnhub", "BRK.B", "recommendation_trends");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->symbol, "BRK.B");
    EXPECT_EQ(entry->provider_id, "finnhub");
    EXPECT_TRUE(repository.get("Finnhub", " brk.b", "RECOMMENDATION_TRENDS").has_value());
    // 32 characters is the longest symbol accepted; the table of refused keys has one of 33.
    const std::string longest(32, 'A');
    put_simple("finnhub", longest, "recommendation_trends");
    EXPECT_TRUE(repository.get("finnhub", longest, "recommendation_trends").has_value());
    put_simple("finnhub", "BF-B", "recommendation_trends");
    // Three keys were written: BRK.B, the 32-character symbol and BF-B. The differently spelled
    // reads above found the first row and added none.
    EXPECT_EQ(row_count(), 3);
}

TEST_F(AnalystCacheTest, RefusedKeysRaiseBeforeAnyRead) {
    struct Case {
        const char* provider;
        // Owns its text because one case builds its symbol at run time; a pointer into that
        // temporary would dangle once the table is built.
        std::string symbol;
        const char* dataset;
        std::string_view message;
    };
    // Each case breaks one part of the key and keeps the other two valid, so the message must name
    // the part at fault. Three blanks are refused like an empty symbol, as trimming leaves
    // nothing, while "AB C" fails for the blank inside it.
    const std::vector<Case> cases = {
        {"finnhub", "^GSPC", "recommendation_trends", INVALID_ANALYST_SYMBOL_MESSAGE},
        {"finnhub", "XAU/USD", "recommendation_trends", INVALID_ANALYST_SYMBOL_MESSAGE},
        {"finnhub", "", "recommendation_trends", INVALID_ANALYST_SYMBOL_MESSAGE},
        {"finnhub", "   ", "recommendation_trends", INVALID_ANALYST_SYMBOL_MESSAGE},
        {"finnhub", std::string(33, 'A'), "recommendation_trends", INVALID_ANALYST_SYMBOL_MESSAGE},
        {"finnhub", "AB C", "recommendation_trends", INVALID_ANALYST_SYMBOL_MESSAGE},
        {"finnhub", "\xc3\x84PPL", "recommendation_trends", INVALID_ANALYST_SYMBOL_MESSAGE},
        {"fred", "AAPL", "recommendation_trends", UNSUPPORTED_ANALYST_PROVIDER_MESSAGE},
        {"", "AAPL", "recommendation_trends", UNSUPPORTED_ANALYST_PROVIDER_MESSAGE},
        {"finnhub", "AAPL", "quotes", UNSUPPORTED_ANALYST_DATASET_MESSAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + "|" + c.symbol + "|" + c.dataset);
        // Reading and writing must refuse a key with the same message, so both are tried on every
        // case.
        EXPECT_EQ(invalid_argument_message([&] { repository.get(c.provider, c.symbol, c.dataset); }), c.message);
        EXPECT_EQ(invalid_argument_message([&] { put_simple(c.provider, c.symbol, c.dataset); }), c.message);
    }
    EXPECT_EQ(row_count(), 0);
}

TEST_F(AnalystCacheTest, ARefusedKeyTouchesNoFile) {
    // The key rules run before the database is opened: even a missing file is not looked at.
    const AnalystCacheRepository elsewhere(folder / "missing.sqlite");
    EXPECT_EQ(invalid_argument_message([&] { elsewhere.get("finnhub", "A/B", "recommendation_trends"); }),
              INVALID_ANALYST_SYMBOL_MESSAGE);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.sqlite"));
}

TEST_F(AnalystCacheTest, PayloadBoundIsOnTheRenderedBytes) {
    // {"x":"é..."}: 8 bytes of frame, and the é counts as its six-byte escape.
    const std::size_t frame = std::string("{\"x\":\"\"}").size();
    // Works back from the limit. In UTF-8 the é takes 2 bytes, so the unescaped object is 4 bytes
    // shorter than its rendering. With one more filler byte it is still 3 under the limit, and a
    // check on the unescaped bytes would let that payload through.
    const std::size_t filler = MAX_ANALYST_PAYLOAD_BYTES - frame - 6;
    AnalystPayload exact{{"x", json::Value("\xc3\xa9" + std::string(filler, 'a'))}};
    ASSERT_EQ(render_analyst_payload(exact).size(), MAX_ANALYST_PAYLOAD_BYTES);
    put_simple("finnhub", "AAPL", "recommendation_trends", exact);
    EXPECT_EQ(repository.get("finnhub", "AAPL", "recommendation_trends")->payload, exact);

    AnalystPayload over{{"x", json::Value("\xc3\xa9" + std::string(filler + 1, 'a'))}};
    EXPECT_EQ(invalid_argument_message([&] { put_simple("finnhub", "AAPL", "recommendation_trends", over); }),
              ANALYST_PAYLOAD_TOO_LARGE_MESSAGE);
    EXPECT_EQ(invalid_argument_message([&] { put_simple("finnhub", "MSFT", "recommendation_trends", over); }),
              ANALYST_PAYLOAD_TOO_LARGE_MESSAGE);
    // Neither the existing row nor a new one was written.
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(repository.get("finnhub", "AAPL", "recommendation_trends")->payload, exact);
}

TEST_F(AnalystCacheTest, TheSecondPutOfAKeyReplacesTheRow) {
    repository.put("finnhub", "AAPL", "recommendation_trends", AnalystPayload{{"Buy", json::Value(1)}}, T0, T0 + 6h,
                   AnalystPutOptions{.provider_timestamp_utc = "2026-11-01", .status = "ok"});
    // The second entry differs in every stored value, so anything left of the first would show.
    // Passing no provider time must clear "2026-11-01" rather than keep it, and the payload must
    // not be merged with the old "Buy".
    repository.put("finnhub", "AAPL", "recommendation_trends",
                   AnalystPayload{{"_message", json::Value("m")}, {"_state", json::Value("rate_limited")}}, T0 + 1h,
                   T0 + 90min, AnalystPutOptions{.provider_timestamp_utc = std::nullopt, .status = "rate_limited"});
    EXPECT_EQ(row_count(), 1);
    const auto entry = repository.get("finnhub", "AAPL", "recommendation_trends");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->payload.size(), 2U);
    EXPECT_TRUE(entry->payload.contains("_message"));
    EXPECT_EQ(entry->retrieved_at_utc, T0 + 1h);
    EXPECT_EQ(entry->expires_at_utc, T0 + 90min);
    EXPECT_EQ(entry->status, "rate_limited");
    EXPECT_FALSE(entry->provider_timestamp_utc.has_value());
}

TEST_F(AnalystCacheTest, StatusIsCutToSixtyFourCharacters) {
    // 60 + 4 + 3 = 67 characters, but 71 bytes, as each é takes two. The first 64 characters end
    // after the fourth é, at byte 68; a cut at 64 bytes would lose two of them.
    const std::string long_status = std::string(60, 's') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9xyz";
    repository.put("finnhub", "AAPL", "recommendation_trends", AnalystPayload{{"Buy", json::Value(1)}}, T0, T0 + 1h,
                   AnalystPutOptions{.provider_timestamp_utc = std::nullopt, .status = long_status});
    EXPECT_EQ(repository.get("finnhub", "AAPL", "recommendation_trends")->status,
              std::string(60, 's') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST_F(AnalystCacheTest, TimesWithoutZoneAreRefusedAndNothingIsWritten) {
    // The same count of microseconds as T0, so the missing zone is the one thing that can cause
    // the refusal.
    const core::LocalTime naive{core::Microseconds{1'797'271'509'000'000LL}};
    EXPECT_EQ(invalid_argument_message([&] {
                  repository.put("finnhub", "AAPL", "recommendation_trends", AnalystPayload{{"Buy", json::Value(1)}},
                                 naive, T0 + 1h);
              }),
              NAIVE_ANALYST_TIMESTAMP_MESSAGE);
    // The expiry is checked as well as the retrieval time, so each is made naive in turn.
    EXPECT_EQ(invalid_argument_message([&] {
                  repository.put("finnhub", "AAPL", "recommendation_trends", AnalystPayload{{"Buy", json::Value(1)}},
                                 T0, naive);
              }),
              NAIVE_ANALYST_TIMESTAMP_MESSAGE);
    EXPECT_EQ(row_count(), 0);
}

TEST_F(AnalystCacheTest, ZonedTimesAreStoredInUtc) {
    // 20:05:09 at +02:00 is 18:05:09 UTC.
    const core::ZonedTime zoned{core::to_local(T0, 120min), 120min, "EET"};
    // The stored text and the time read back are both checked: the first shows the conversion on
    // writing, the second that reading does not shift it again.
    repository.put("finnhub", "AAPL", "recommendation_trends", AnalystPayload{{"Buy", json::Value(1)}}, zoned,
                   T0 + 6h);
    EXPECT_EQ(raw_row("finnhub", "AAPL", "recommendation_trends").text("retrieved_at_utc"),
              "2026-12-14T18:05:09+00:00");
    EXPECT_EQ(repository.get("finnhub", "AAPL", "recommendation_trends")->retrieved_at_utc, T0);
}

TEST_F(AnalystCacheTest, DamagedRowsReadAsNoneAndAreOverwritten) {
    struct Case {
        const char* name;
        const char* assignment;
    };
    // Two kinds of damage: a payload that does not parse to a JSON object, and a time that has no
    // offset or is no time at all. Either makes the whole row unreadable, even when its other
    // columns are intact.
    const std::vector<Case> cases = {
        {"array payload", "payload_json = '[1,2]'"},
        {"text payload", "payload_json = '\"x\"'"},
        {"broken JSON", "payload_json = '{\"a\":'"},
        {"payload not text", "payload_json = 7"},
        {"naive expiry", "expires_at_utc = '2026-12-15T00:05:09'"},
        {"naive retrieval", "retrieved_at_utc = '2026-12-14 18:05:09'"},
        {"expiry no time", "expires_at_utc = 'soon'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_simple("finnhub", "AAPL", "recommendation_trends");
        // There is no WHERE clause, which is enough because the table holds a single row here.
        raw_update(std::string("UPDATE kv_analyst_cache SET ") + c.assignment);
        EXPECT_FALSE(repository.get("finnhub", "AAPL", "recommendation_trends").has_value());
        // A damaged row must not block its key: an ordinary put replaces it and the entry reads
        // again.
        put_simple("finnhub", "AAPL", "recommendation_trends");
        EXPECT_TRUE(repository.get("finnhub", "AAPL", "recommendation_trends").has_value());
    }
}

TEST_F(AnalystCacheTest, StoredTimesWithOtherOffsetsAreConvertedToUtc) {
    put_simple("finnhub", "AAPL", "recommendation_trends");
    // 20:05:09 at +02:00 is 18:05:09 UTC, which is T0. An offset other than zero is converted, not
    // treated as damage.
    raw_update("UPDATE kv_analyst_cache SET expires_at_utc = '2026-12-14T20:05:09+02:00'");
    EXPECT_EQ(repository.get("finnhub", "AAPL", "recommendation_trends")->expires_at_utc, T0);
}

TEST_F(AnalystCacheTest, ClearPerProviderAndAll) {
    put_simple("finnhub", "AAPL", "recommendation_trends");
    put_simple("finnhub", "MSFT", "recommendation_trends");
    put_simple("alpha_vantage", "AAPL", "earnings_estimates");
    // Removes one of the three rows; AAPL of the other provider stays, although the symbol is the
    // same.
    repository.clear("alpha_vantage");
    EXPECT_EQ(row_count(), 2);
    EXPECT_FALSE(repository.get("alpha_vantage", "AAPL", "earnings_estimates").has_value());
    EXPECT_TRUE(repository.get("finnhub", "AAPL", "recommendation_trends").has_value());
    // An unknown provider is refused with an exception and must not fall back to clearing
    // everything.
    EXPECT_EQ(invalid_argument_message([&] { repository.clear("fred"); }), UNSUPPORTED_ANALYST_PROVIDER_MESSAGE);
    EXPECT_EQ(row_count(), 2);
    repository.clear(" FINNHUB");
    EXPECT_EQ(row_count(), 0);
    put_simple("finnhub", "AAPL", "recommendation_trends");
    put_simple("alpha_vantage", "AAPL", "earnings_estimates");
    repository.clear();
    EXPECT_EQ(row_count(), 0);
}

TEST_F(AnalystCacheTest, EraseRemovesOneKey) {
    put_simple("finnhub", "AAPL", "recommendation_trends");
    put_simple("finnhub", "MSFT", "recommendation_trends");
    // The symbol is given in small letters, so erase has to normalise its key as put does to hit
    // the stored AAPL row.
    repository.erase("finnhub", "aapl", "recommendation_trends");
    EXPECT_EQ(row_count(), 1);
    EXPECT_TRUE(repository.get("finnhub", "MSFT", "recommendation_trends").has_value());
}

TEST_F(AnalystCacheTest, ExpiredRowsStayAndAreStaleAtTheirExpiry) {
    repository.put("finnhub", "AAPL", "recommendation_trends", AnalystPayload{{"Buy", json::Value(1)}}, T0 - 48h,
                   T0 - 42h);
    // Expiry does not hide a row: get still returns it, and the caller has to ask the entry
    // whether it is stale.
    const auto entry = repository.get("finnhub", "AAPL", "recommendation_trends");
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->stale());
    // Needs no row, as the comparison uses the expiry alone. The expiry instant itself already
    // counts as stale, and one microsecond earlier does not.
    AnalystCacheEntry at_boundary;
    at_boundary.expires_at_utc = T0;
    EXPECT_TRUE(at_boundary.is_stale_at(T0));
    EXPECT_FALSE(at_boundary.is_stale_at(T0 - 1us));
}

TEST_F(AnalystCacheTest, MissingTableIsNotCaught) {
    // Unlike a damaged row, which reads as no entry, a missing table reaches the caller as an
    // SqliteError from get and put alike.
    raw_update("DROP TABLE kv_analyst_cache");
    EXPECT_THROW(repository.get("finnhub", "AAPL", "recommendation_trends"), sqlite::SqliteError);
    EXPECT_THROW(put_simple("finnhub", "AAPL", "recommendation_trends"), sqlite::SqliteError);
}

} // namespace
} // namespace kelvoro::research::analyst
