/*
 * Resolves tickers to CIK strings against a fake HTTP client, a fake clock and a cache file in a
 * scratch folder. A typical test builds a ResolverFixture, may write a cache file or change the
 * routes, calls resolve, then checks the returned map, the request count and the bytes left on
 * disk. Because the clock is fake, the fetched_at text in the expected files is constant. The
 * parsing and formatting functions are also called directly where neither folder nor request is
 * needed.
 */
#include "app/catalysts/feeds/sec_symbol_resolver.h"

#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace kelvoro::feeds {
namespace {

namespace fs = std::filesystem;

const std::string USER_AGENT = "Kelvoro/1.3 Pellowan feeds-ops@example.com";
const std::string SEC_HOST = "sec.example.test";
const std::string SEC_ORIGIN = "https://sec.example.test";
const std::string TICKERS_PATH = "/files/company_tickers.json";

std::string fixture(const std::string& name) {
    return testing::read_bytes(fs::path(KELVORO_TEST_DATA_DIR) / "feeds" / name);
}

// Declaration order matters: cache is built from folder, and utc must outlive resolver, which was
// given its address. Members are destroyed in reverse order, so resolver goes first.
struct ResolverFixture {
    testing::ScratchFolder folder{"kelvoro-sec-cache-"};
    std::shared_ptr<fakes::FakeHttpClient> http = std::make_shared<fakes::FakeHttpClient>();
    fakes::FakeUtcClock utc;
    fs::path cache = folder / "data" / "sec_symbol_cik_cache.json";
    std::shared_ptr<OfficialFeedClient> client;
    std::unique_ptr<SecSymbolResolver> resolver;

    ResolverFixture() {
        http->add_json(SEC_HOST, TICKERS_PATH, 200, fixture("company_tickers_duplicate_and_non_digit_cik.json"));
        client = std::make_shared<OfficialFeedClient>(http, USER_AGENT, 0.0);
        resolver = std::make_unique<SecSymbolResolver>(client, cache, SEC_ORIGIN, &utc);
    }
    // A test that skips this call starts without a cache file.
    void write_cache(std::string_view bytes) {
        fs::create_directories(cache.parent_path());
        testing::write_bytes(cache, bytes);
    }
};

// MSFT is in lower case with a number as its CIK, and fetched_at ends in Z where the resolver
// writes +00:00. Any rewrite would change these bytes, so comparing them shows whether the file
// was left alone.
const std::string AAPL_MSFT_CACHE = R"({"fetched_at": "2026-12-13T10:00:00Z", "symbols": {"AAPL": "320193", "msft": 789019}})";

TEST(SecSymbolResolver, WantedTickersAreTrimmedUpperCasedAndBlanksDropped) {
    ResolverFixture f;
    const CikMap got = f.resolver->resolve({" aapl ", " ", ""});
    EXPECT_EQ(got, (CikMap{{"AAPL", "320193"}}));
    // The expected text has no newline after the last brace, and the blank inputs left no entry in
    // the file either.
    EXPECT_EQ(testing::read_bytes(f.cache), "{\n  \"fetched_at\": \"2026-12-14T18:05:09+00:00\",\n  \"symbols\": {\n"
                                                "    \"AAPL\": \"320193\"\n  }\n}");
}

// The cached stamp lies a day before the fake clock's time, yet the entry still counts.
TEST(SecSymbolResolver, CachedTickersNeedNoRequestAndNoWrite) {
    ResolverFixture f;
    f.write_cache(AAPL_MSFT_CACHE);
    EXPECT_EQ(f.resolver->resolve({"AAPL"}), (CikMap{{"AAPL", "320193"}}));
    EXPECT_EQ(f.http->request_count(), 0u);
    EXPECT_EQ(testing::read_bytes(f.cache), AAPL_MSFT_CACHE);
}

TEST(SecSymbolResolver, AMissingTickerFetchesOnceAndTheFileKeepsOnlyTheWantedKnownTickers) {
    ResolverFixture f;
    f.write_cache(AAPL_MSFT_CACHE);
    // NVDA's later row wins; MSFT, no longer wanted, leaves the file.
    EXPECT_EQ(f.resolver->resolve({"AAPL", "NVDA"}), (CikMap{{"AAPL", "320193"}, {"NVDA", "1045811"}}));
    EXPECT_EQ(f.http->request_count(), 1u);
    EXPECT_EQ(f.http->requests()[0].request.url, SEC_ORIGIN + TICKERS_PATH);
    // Golden bytes: python3 json.dumps(..., indent=2, sort_keys=True).
    EXPECT_EQ(testing::read_bytes(f.cache), "{\n  \"fetched_at\": \"2026-12-14T18:05:09+00:00\",\n  \"symbols\": {\n"
                                                "    \"AAPL\": \"320193\",\n    \"NVDA\": \"1045811\"\n  }\n}");
    // The temporary is named by replacing .json with .tmp, and a finished write leaves none
    // behind.
    EXPECT_FALSE(fs::exists(f.folder / "data" / "sec_symbol_cik_cache.tmp"));
}

TEST(SecSymbolResolver, AnUnknownTickerRefetchesOnEveryResolveAndIsAbsent) {
    ResolverFixture f;
    for (int i = 1; i <= 3; ++i) {
        // BTC-USD is not remembered as missing, so asking for it costs one more request per pass:
        // the counts are 1, 2 and 3, although AAPL is known after the first.
        EXPECT_EQ(f.resolver->resolve({"AAPL", "BTC-USD"}), (CikMap{{"AAPL", "320193"}}));
        EXPECT_EQ(f.http->request_count(), static_cast<std::size_t>(i));
    }
}

// A CIK is handled as text, so TSLA's keeps its leading zeros.
TEST(SecSymbolResolver, RowsWithoutAnAllDigitCikLeaveTheirTickerUnresolved) {
    ResolverFixture f;
    // "12AB" has letters, 99.5 is a fraction; " 0001318605 " is digits once trimmed.
    EXPECT_EQ(f.resolver->resolve({"BADC", "FRAC", "TSLA"}), (CikMap{{"TSLA", "0001318605"}}));
}

TEST(SecSymbolResolver, DamagedCacheFilesCountAsEmpty) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // With a bad or missing fetched_at, or a byte-order mark, the AAPL entry itself is well formed
    // but is dropped all the same: such a fault voids the whole file.
    const std::vector<Case> cases = {
        {"no fetched_at", R"({"symbols": {"AAPL": "320193"}})"},
        {"symbols as a list", R"({"fetched_at": "2026-12-13T10:00:00+00:00", "symbols": ["AAPL"]})"},
        {"unparsable fetched_at", R"({"fetched_at": "yesterday", "symbols": {"AAPL": "320193"}})"},
        {"fetched_at a number", R"({"fetched_at": 20261213, "symbols": {"AAPL": "320193"}})"},
        {"not JSON", "{\"fetched_at\": "},
        {"a list at the top", R"([{"AAPL": "320193"}])"},
        {"bad UTF-8", "{\"fetched_at\": \"2026-12-13T10:00:00Z\", \"symbols\": {\"AAPL\": \"320193\xff\"}}"},
        {"byte-order mark", "\xef\xbb\xbf{\"fetched_at\": \"2026-12-13T10:00:00Z\", \"symbols\": {\"AAPL\": \"320193\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(parse_symbol_cache(c.bytes).empty());
        // A new fixture for each case starts the request count at zero again.
        ResolverFixture f;
        f.write_cache(c.bytes);
        EXPECT_EQ(f.resolver->resolve({"AAPL"}), (CikMap{{"AAPL", "320193"}}));
        // The map alone proves nothing, since an accepted cache would give the same CIK. The
        // single request shows that the file was ignored.
        EXPECT_EQ(f.http->request_count(), 1u);
    }
}

// Here the file is sound and a bad entry is skipped on its own: "12a", null and the empty text go,
// while the number 789019 is turned into text.
TEST(SecSymbolResolver, CacheEntriesAreReadTolerantly) {
    const CikMap got = parse_symbol_cache(
        R"({"fetched_at": "2026-12-13T10:00:00.5+00:00", "symbols": {"aapl": "320193", "MSFT": 789019, "X": "12a", "Y": null, "Z": ""}})");
    EXPECT_EQ(got, (CikMap{{"AAPL", "320193"}, {"MSFT", "789019"}}));
    EXPECT_TRUE(parse_symbol_cache(R"({"fetched_at": "2026-12-13"})").empty());
    // A missing file reads as an empty cache, not as an error.
    EXPECT_TRUE(load_symbol_cache("/nonexistent/kelvoro/sec_symbol_cik_cache.json").empty());
}

TEST(SecSymbolResolver, AFailedWriteReachesTheCallerAndKeepsTheOldFile) {
    ResolverFixture f;
    f.write_cache(AAPL_MSFT_CACHE);
    // A folder at the temporary's name makes the write fail before the cache file is replaced.
    fs::create_directories(f.folder / "data" / "sec_symbol_cik_cache.tmp");
    // NVDA has to be fetched first, but the caller gets the exception and no map.
    EXPECT_THROW(f.resolver->resolve({"NVDA"}), std::system_error);
    EXPECT_EQ(testing::read_bytes(f.cache), AAPL_MSFT_CACHE);
}

TEST(SecSymbolResolver, RequestFailuresReachTheCaller) {
    ResolverFixture f;
    // The fixture's constructor already registered a good answer for this path, so it is removed
    // before the 503 is added.
    f.http->clear_routes();
    f.http->add_json(SEC_HOST, TICKERS_PATH, 503, "{}");
    try {
        f.resolver->resolve({"AAPL"});
        FAIL() << "resolved";
    } catch (const FeedRequestError& e) {
        EXPECT_STREQ(e.what(), "Official catalyst source is temporarily unavailable.");
    }
    EXPECT_FALSE(fs::exists(f.cache));
}

TEST(SecSymbolResolver, CacheBytesEscapeOutsideAscii) {
    // 1500 microseconds print as .001500, six digits; with no fraction, as in the next check, the
    // point is left out too.
    EXPECT_EQ(symbol_cache_bytes({}, fakes::DEFAULT_FAKE_UTC + std::chrono::microseconds(1500)),
              "{\n  \"fetched_at\": \"2026-12-14T18:05:09.001500+00:00\",\n  \"symbols\": {}\n}");
    EXPECT_EQ(symbol_cache_bytes({{"\xc3\x89T", "1"}}, fakes::DEFAULT_FAKE_UTC),
              "{\n  \"fetched_at\": \"2026-12-14T18:05:09+00:00\",\n  \"symbols\": {\n    \"\\u00c9T\": \"1\"\n  }\n}");
}

} // namespace
} // namespace kelvoro::feeds
