/*
 * Runs the builder of the polled SEC, Nasdaq, White House and Congress sources against in-memory
 * fakes, so the tests touch neither the network nor the real clock and credential store. Sources
 * registers canned HTTP answers and build() wires the fakes in; a test then calls collect on a
 * built source and inspects the recorded requests, sleeps and store loads. Credentials and store
 * failures have to be set before build(), because the Congress key is read at that point. HTTP
 * answers matter later, since building sends no request.
 */
#include "app/application/catalyst_runtime.h"
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/research/research_cache.h"
#include "app/research/sec_client.h"

#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/in_memory_credential_store.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Needs its contact address: a user agent without one is refused by the builders. The same text is
// expected back in the User-Agent header of the recorded requests.
const std::string USER_AGENT = "Kelvoro/1.3 Pellowan feeds-ops@example.com";
// Long and unusual, so the substring searches over URLs and header values below cannot match it by
// accident.
const std::string KEY = "CONGRESS-KEY-7f3a9c1e-distinctive";

// Each service gets a host of its own, which lets the fake client's routes and per-host request
// counts tell the sources apart.
feeds::OfficialEndpoints endpoints() {
    feeds::OfficialEndpoints e;
    e.sec_main = "https://sec.example.test";
    e.sec_data = "https://data.sec.example.test";
    e.congress_api = "https://api.congress.example";
    e.congress_home_page = "https://www.congress.example/";
    e.nasdaq_trader = "https://nasdaq.example.test";
    e.white_house = "https://wh.example.test";
    return e;
}

std::string fixture(const std::string& name) {
    return testing::read_bytes(fs::path(KELVORO_TEST_DATA_DIR) / "feeds" / name);
}

// Member order matters: sleeper is constructed from monotonic, so monotonic must be declared
// before it. The built sources receive pointers to the clocks and the sleeper, so a Sources object
// has to outlive what build() returns; declaring it first in a test gives that order.
struct Sources {
    testing::ScratchFolder folder{"kelvoro-catalyst-sources-"};
    testsupport::InMemoryCredentialStore store;
    std::shared_ptr<fakes::FakeHttpClient> http = std::make_shared<fakes::FakeHttpClient>();
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeSleeper sleeper{monotonic};
    fakes::FakeUtcClock utc;

    Sources() {
        http->add_json("sec.example.test", "/files/company_tickers.json", 200,
                       fixture("company_tickers_duplicate_and_non_digit_cik.json"));
        // The submissions path holds the CIK padded with zeros to ten digits, so 320193 becomes
        // CIK0000320193. A resolver that left out the padding would miss this route.
        http->add_json("data.sec.example.test", "/submissions/CIK0000320193.json", 200,
                       fixture("submissions_form_filter_and_dates.json"));
        // One single 8-K, so that Microsoft adds exactly one filing to Apple's five and a total of
        // six proves both companies were read.
        http->add_json("data.sec.example.test", "/submissions/CIK0000789019.json", 200,
                       R"({"name": "MICROSOFT CORP", "cik": "789019", "filings": {"recent": {"form": ["8-K"], "accessionNumber": ["0000789019-24-000001"], "filingDate": ["2024-03-01"]}}})");
        http->add_response("nasdaq.example.test", "/rss.aspx",
                           {200, {}, fixture("halt_rss_namespaced_issue_symbol.xml"), ""}, {{"feed", "tradehalts"}});
        http->add_response("wh.example.test", "/feed/",
                           {200, {}, fixture("white_house_feed_missing_link_and_category.xml"), ""});
        http->add_json("api.congress.example", "/v3/bill", 200, fixture("bills_stages_titles_and_dates.json"));
    }
    OfficialSourceHooks hooks() { return {&utc, &monotonic, &sleeper, false}; }
    std::vector<CatalystSource> build() {
        return build_official_sources(store, folder / "data", USER_AGENT, http, endpoints(), hooks());
    }
    // Returns a reference into the vector passed in, which must therefore stay alive while the
    // result is used. An unknown name throws, so a missing source stops the test at once.
    const CatalystSource& find(const std::vector<CatalystSource>& sources, std::string_view name) {
        for (const auto& s : sources)
            if (s.name == name)
                return s;
        throw std::logic_error("no such source");
    }
};

// The order is part of the contract here: later tests take the SEC source as sources[0] and the
// Nasdaq source as sources[1].
TEST(OfficialSources, ThreeSourcesWithoutACongressKeyInPollingOrder) {
    Sources s;
    const auto sources = s.build();
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].name, "sec");
    EXPECT_EQ(sources[0].interval_seconds, 900.0);
    EXPECT_EQ(sources[1].name, "nasdaq");
    EXPECT_EQ(sources[1].interval_seconds, 60.0);
    EXPECT_EQ(sources[2].name, "white_house");
    EXPECT_EQ(sources[2].interval_seconds, 900.0);
    for (const auto& source : sources)
        EXPECT_NE(source.cancellation, nullptr);
    // A missing key is no error: the Congress builder returns an empty optional and the full
    // builder leaves that source out.
    EXPECT_FALSE(build_congress_source(s.store, USER_AGENT, s.http, endpoints()).has_value());
    EXPECT_EQ(s.http->request_count(), 0u);
}

TEST(OfficialSources, AUserAgentWithoutContactAddressIsRefused) {
    Sources s;
    EXPECT_THROW(build_official_sources(s.store, s.folder / "data", "Kelvoro/1.3 Pellowan", s.http), std::invalid_argument);
    // With a key stored, the exception can be put down to the user agent; without a key this
    // builder would have had nothing to build.
    s.store.save(security::ProviderCredentials("congress", {{"api_key", KEY}}));
    EXPECT_THROW(build_congress_source(s.store, "no contact", s.http), std::invalid_argument);
}

// A store that cannot be read must not look like a store without a key: the first throws out of
// both builders, the second just yields no Congress source.
TEST(OfficialSources, ACredentialStoreFailureLeavesTheBuilder) {
    Sources s;
    s.store.fail_with("Windows Credential Manager could not read provider credentials (error 5).");
    EXPECT_THROW(s.build(), security::CredentialStorageError);
    EXPECT_THROW(build_congress_source(s.store, USER_AGENT, s.http), security::CredentialStorageError);
}

TEST(OfficialSources, CollectionsReadTheirFeedsAndTheKeyTravelsOnlyInItsHeader) {
    Sources s;
    // The key is stored with blanks around it, while the header check below expects the bare key,
    // so this also covers trimming.
    s.store.save(security::ProviderCredentials("congress", {{"api_key", "  " + KEY + " "}}));
    const auto sources = s.build();
    ASSERT_EQ(sources.size(), 4u);
    EXPECT_EQ(sources[3].name, "congress");
    EXPECT_EQ(s.store.loads(), 1); // the key is read once, when built

    // Lower-case msft still resolves, and BTC-USD adds neither a filing nor an error. It costs no
    // request either: the ticker file and two submissions make three SEC requests, hence the two
    // sleeps checked below.
    const auto sec = s.find(sources, "sec").collect({"AAPL", "msft", "BTC-USD"});
    EXPECT_EQ(sec.size(), 6u); // five Apple filings pass the filter, one Microsoft filing
    EXPECT_EQ(sec.front().received_at, s.utc.now());
    EXPECT_EQ(s.find(sources, "nasdaq").collect({}).size(), 5u);
    EXPECT_EQ(s.find(sources, "white_house").collect({}).size(), 2u);
    EXPECT_EQ(s.find(sources, "congress").collect({}).size(), 5u);
    EXPECT_TRUE(fs::exists(s.folder / "data" / "sec_symbol_cik_cache.json"));

    // The resolver and the submissions share the SEC client: 0.2 s between each of its requests.
    EXPECT_EQ(s.sleeper.sleeps(), (std::vector<std::chrono::nanoseconds>{200ms, 200ms}));
    for (const auto& recorded : s.http->requests()) {
        SCOPED_TRACE(recorded.request.url);
        EXPECT_TRUE(recorded.matched);
        EXPECT_EQ(recorded.header("User-Agent"), std::optional<std::string>(USER_AGENT));
        EXPECT_EQ(recorded.request.url.find(KEY), std::string::npos);
        // Counts the headers whose value contains the key anywhere, so a key embedded in a longer
        // value is noticed too and then fails the exact comparison. The count must be one for the
        // Congress host and zero for the others.
        int carrying = 0;
        for (const auto& [name, value] : recorded.request.headers) {
            if (value.find(KEY) != std::string::npos) {
                ++carrying;
                EXPECT_EQ(name, "X-Api-Key");
                EXPECT_EQ(value, KEY);
            }
        }
        EXPECT_EQ(carrying, recorded.host == "api.congress.example" ? 1 : 0);
    }
    EXPECT_EQ(s.http->request_count("api.congress.example"), 1u);
    // The last recorded request is the Congress one because that source was collected last;
    // reordering the collections above would break this check.
    EXPECT_EQ(s.http->requests().back().request.url,
              "https://api.congress.example/v3/bill?format=json&limit=100&sort=updateDate+desc");
}

TEST(OfficialSources, OneFailingCompanyFailsTheSecCollection) {
    Sources s;
    // Drops the constructor's routes, so that Microsoft's submissions can answer 500 while the
    // ticker file and Apple's submissions still succeed.
    s.http->clear_routes();
    s.http->add_json("sec.example.test", "/files/company_tickers.json", 200,
                     fixture("company_tickers_duplicate_and_non_digit_cik.json"));
    s.http->add_json("data.sec.example.test", "/submissions/CIK0000320193.json", 200,
                     fixture("submissions_form_filter_and_dates.json"));
    s.http->add_json("data.sec.example.test", "/submissions/CIK0000789019.json", 500, "{}");
    const auto sources = s.build();
    // Apple's filings are not returned as a partial result: one company's 500 makes the whole call
    // throw.
    EXPECT_THROW(sources[0].collect({"AAPL", "MSFT"}), feeds::FeedRequestError);
}

TEST(OfficialSources, TheCancellationEventStopsASourcesRequests) {
    Sources s;
    const auto sources = s.build();
    // Set before collect, so the zero request count shows that the event is looked at before
    // anything is sent. Cancellation surfaces as the same exception type as a failed request.
    sources[1].cancellation->set();
    EXPECT_THROW(sources[1].collect({}), feeds::FeedRequestError);
    EXPECT_EQ(s.http->request_count(), 0u);
}

// Research and the SEC feed both need the SEC ticker file (three quarters of a megabyte): the
// feed reads it through research's client and cache, so a fresh profile downloads it once,
// whichever of the two asks first.
TEST(OfficialSources, TheSecTickerFileIsDownloadedOnceForResearchAndTheFeed) {
    for (const bool research_first : {true, false}) {
        SCOPED_TRACE(research_first ? "research first" : "feed first");
        Sources s;
        // The cache and the client are declared before the sources because the reader passed to
        // the builder captures the client by reference. They use the same HTTP fake and hosts as
        // the feed, so one request count covers both sides.
        research::ResearchCache cache(s.folder / "data" / "research_cache", {.clock = &s.utc});
        research::SecCompanyFactsClient research_client(
            cache, *s.http,
            {.user_agent = USER_AGENT,
             .endpoints = {.main_host = endpoints().sec_main, .data_host = endpoints().sec_data},
             .monotonic = &s.monotonic,
             .sleeper = &s.sleeper});
        int cancel_checks_given = 0;
        const auto sources = build_official_sources(
            s.store, s.folder / "data", USER_AGENT, s.http, endpoints(), s.hooks(),
            [&](const std::function<bool()>& cancelled) -> std::optional<json::Object> {
                // Counts the calls that arrive with a callable cancel check. One is expected in
                // both orders: the feed asks the reader once and hands its cancellation through.
                cancel_checks_given += cancelled ? 1 : 0;
                return research_client.company_tickers_document(cancelled).as_object();
            });
        const auto research_map = [&] { EXPECT_TRUE(research_client.company_map().contains("AAPL")); };
        if (research_first)
            research_map();
        EXPECT_EQ(s.find(sources, "sec").collect({"AAPL", "MSFT"}).size(), 6u);
        if (!research_first)
            research_map();
        EXPECT_EQ(s.http->request_count("sec.example.test", "/files/company_tickers.json"), 1u);
        EXPECT_EQ(cancel_checks_given, 1);
        // The feed's own small cache still answers later polls without any reader.
        EXPECT_EQ(s.find(sources, "sec").collect({"AAPL"}).size(), 5u);
        EXPECT_EQ(s.http->request_count("sec.example.test", "/files/company_tickers.json"), 1u);
        EXPECT_EQ(cancel_checks_given, 1);
    }
}

TEST(OfficialSources, ASharedTickerFileThatFailsFailsTheSecCollectionSafely) {
    Sources s;
    const auto sources = build_official_sources(
        s.store, s.folder / "data", USER_AGENT, s.http, endpoints(), s.hooks(),
        [](const std::function<bool()>&) -> std::optional<json::Object> {
            throw std::runtime_error("https://sec.example.test/files/company_tickers.json answered 503");
        });
    // A plain try block, because the text matters as well as the type: the reader's message
    // contains a URL, and the error that leaves collect must carry just the fixed FEED_UNAVAILABLE
    // text.
    try {
        sources[0].collect({"AAPL"});
        ADD_FAILURE() << "no error";
    } catch (const feeds::FeedRequestError& error) {
        EXPECT_EQ(std::string(error.what()), feeds::FEED_UNAVAILABLE);
    }
    // A reader with nothing to offer leaves the download to the feed's own client.
    const auto fallback = build_official_sources(
        s.store, s.folder / "data", USER_AGENT, s.http, endpoints(), s.hooks(),
        [](const std::function<bool()>&) -> std::optional<json::Object> { return std::nullopt; });
    EXPECT_EQ(fallback[0].collect({"AAPL"}).size(), 5u);
    // The count spans both builds. The throwing reader led to no download by the feed itself, so
    // the single request belongs to the fallback.
    EXPECT_EQ(s.http->request_count("sec.example.test", "/files/company_tickers.json"), 1u);
}

} // namespace
} // namespace kelvoro::application
