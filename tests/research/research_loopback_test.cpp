// Corporate and fund loads end to end: the research services over the real SEC client, the real
// HTTP client and a loopback server that serves the synthetic documents of tests/data/sec
// (compressed as the SEC serves them), with the cache in a scratch folder.
#include "app/net/curl_http_client.h"
#include "app/research/research_service.h"
#include "app/research/routing.h"

#include "support/compressed_bodies.h"
#include "research/snapshot_rendering.h"
#include "support/fake_clock.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::research {
namespace {

using namespace std::chrono_literals;
using testing_support::expect_matches_golden;
using testing_support::read_sec_fixture;
using testing_support::render_snapshot;
using testsupport::LoopbackHttpServer;

const std::string USER_AGENT = "Kelvoro/1.3 Pellowan research-ops@example.com";
const std::string TICKERS = "/files/company_tickers.json";

std::string facts_path(const std::string& cik10) {
    return "/api/xbrl/companyfacts/CIK" + cik10 + ".json";
}
std::string submissions_path(const std::string& cik10) {
    return "/submissions/CIK" + cik10 + ".json";
}

net::CurlHttpClientOptions loopback_options() {
    net::CurlHttpClientOptions options;
    options.use_environment_proxy = false;
    return options;
}

LoopbackHttpServer::Handler json_answer(std::string body, std::string encoding = {}) {
    net::HeaderList headers{{"Content-Type", "application/json"}};
    if (encoding == "gzip")
        body = testsupport::gzip(body);
    else if (encoding == "deflate")
        body = testsupport::zlib_stream(body);
    if (!encoding.empty())
        headers.emplace_back("Content-Encoding", encoding);
    return LoopbackHttpServer::respond(200, std::move(headers), std::move(body));
}

// The figures alone (times left out), for comparing loads whose profiles differ.
std::string sections_text(ResearchSnapshot snapshot) {
    snapshot.profile = CompanyProfile{};
    snapshot.warnings.clear();
    return render_snapshot(snapshot);
}

bool metric_available(const ResearchSnapshot& snapshot, std::string_view section, std::string_view metric) {
    const ResearchSection* found = snapshot.sections.find(section);
    const ResearchValue* value = found ? found->find(metric) : nullptr;
    return value != nullptr && value->availability == Availability::AVAILABLE && value->has_value();
}

class ResearchLoopbackTest : public ::testing::Test {
protected:
    testing::ScratchFolder folder;
    fakes::FakeUtcClock utc;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeSleeper sleeper{monotonic};
    ResearchCache cache{folder / "research_cache", {.clock = &utc}};
    LoopbackHttpServer server;
    net::CurlHttpClient http{loopback_options()};
    SecCompanyFactsClient client{cache, http,
                                 {.user_agent = USER_AGENT,
                                  .endpoints = {.main_host = server.base_url(), .data_host = server.base_url()},
                                  .monotonic = &monotonic,
                                  .sleeper = &sleeper,
                                  .allow_insecure_http = true}};
    ResearchService service{client};

    // The ticker map as received, company facts gzipped, submissions deflated.
    void serve_documents() {
        server.route(TICKERS, json_answer(read_sec_fixture("company_tickers.json")));
        const std::pair<const char*, const char*> companies[] = {
            {"0000000101", "exi"}, {"0000000202", "enva"}, {"0000000303", "duo"}};
        for (const auto& [cik, name] : companies) {
            server.route(facts_path(cik),
                         json_answer(read_sec_fixture(std::string("companyfacts_") + name + ".json"), "gzip"));
            server.route(submissions_path(cik),
                         json_answer(read_sec_fixture(std::string("submissions_") + name + ".json"), "deflate"));
        }
        server.route(submissions_path("0000777777"), json_answer(read_sec_fixture("submissions_fund.json"), "gzip"));
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.path);
        return out;
    }
};

TEST_F(ResearchLoopbackTest, CorporateLoadMatchesItsGoldenAndThenComesFromTheCache) {
    serve_documents();
    const ResearchSnapshot first = service.load("EXI", 5, "annual");
    expect_matches_golden(first, "exi_annual");
    EXPECT_EQ(paths(), (std::vector<std::string>{TICKERS, facts_path("0000000101"), submissions_path("0000000101")}));
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), USER_AGENT);
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate");
    }
    // Each request after the first waited for the spacing after the one before (the fake clock
    // does not move while a request runs).
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::nanoseconds>{125ms, 125ms}));

    // The same load again: all three documents from the cache, no request and no wait.
    const ResearchSnapshot again = service.load("EXI", 5, "annual");
    EXPECT_EQ(render_snapshot(again), render_snapshot(first));
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(sleeper.sleeps().size(), 2u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache.root()))
        ++entries;
    EXPECT_EQ(entries, 3u);

    // The quarterly view of the same company reuses the documents too.
    expect_matches_golden(service.load(" exi ", 5, "quarterly"), "exi_quarterly");
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(ResearchLoopbackTest, IfrsFilerAndFundOverTheWire) {
    serve_documents();
    expect_matches_golden(service.load("ENVA", 5), "enva_annual");
    expect_matches_golden(FundResearchService(client).load(" fnd ", 2), "fund_fnd");
    // Fund research fetches the submissions only.
    EXPECT_EQ(server.requests().back().path, submissions_path("0000777777"));
    for (const auto& request : server.requests())
        EXPECT_NE(request.path, facts_path("0000777777"));
}

TEST_F(ResearchLoopbackTest, RoutedFundLoadUsesTheSharedClient) {
    serve_documents();
    application::SymbolRequest request;
    request.symbol = "FND";
    request.generation = 2;
    request.asset_class = "etf";
    request.cik = "777777";
    expect_matches_golden(route_snapshot(service, request, "annual"), "fund_fnd");
}

TEST_F(ResearchLoopbackTest, TickerMapFailureFailsTheLoadEvenWithACik) {
    server.route(TICKERS, LoopbackHttpServer::respond(503, {}, "busy"));
    try {
        service.load("EXI", 0, "annual", std::string("101"));
        ADD_FAILURE() << "no error";
    } catch (const SecHttpStatusError& error) {
        EXPECT_EQ(error.status(), 503);
    }
    EXPECT_EQ(paths(), (std::vector<std::string>{TICKERS}));
    EXPECT_THROW(FundResearchService(client).load("FND"), SecHttpStatusError);
    EXPECT_FALSE(std::filesystem::exists(cache.root()));
}

TEST_F(ResearchLoopbackTest, CompanyWithoutFactsFailsAndCachesOnlyTheMap) {
    server.route(TICKERS, json_answer(read_sec_fixture("company_tickers.json")));
    server.route(facts_path("0000000101"), LoopbackHttpServer::respond(404, {}, R"({"message":"NoSuchKey"})"));
    EXPECT_THROW(service.load("EXI"), SecHttpStatusError);
    // The submissions are not asked for once the facts failed.
    EXPECT_EQ(paths(), (std::vector<std::string>{TICKERS, facts_path("0000000101")}));
    EXPECT_TRUE(cache.get(client.company_tickers_url()).has_value());
    EXPECT_FALSE(cache.get(client.companyfacts_url("101")).has_value());
    // The next load asks for the facts again, the map comes from the cache.
    EXPECT_THROW(service.load("EXI"), SecHttpStatusError);
    EXPECT_EQ(paths(), (std::vector<std::string>{TICKERS, facts_path("0000000101"), facts_path("0000000101")}));
}

// The SEC answers a company's facts but not its submissions (a 404 as for a recently renamed
// filer, a server error, a body that is not an object): the figures are shown all the same, and
// only the profile parts that come from the submissions are unavailable.
TEST_F(ResearchLoopbackTest, FailedSubmissionsKeepTheFacts) {
    const struct Case {
        const char* name;
        LoopbackHttpServer::Handler submissions;
    } cases[] = {
        {"404", LoopbackHttpServer::respond(404, {}, R"({"message":"NoSuchKey"})")},
        {"500", LoopbackHttpServer::respond(500, {}, "")},
        {"non-object", json_answer("[]")},
    };
    CompanyDocuments whole;
    whole.symbol = "EXI";
    whole.cik = "0000000101";
    whole.companyfacts = json::parse(read_sec_fixture("companyfacts_exi.json"));
    whole.submissions = json::parse(read_sec_fixture("submissions_exi.json"));
    const ResearchSnapshot expected = compose_research_snapshot(whole, 5, "annual", utc.now());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cache.root());
        server.route(TICKERS, json_answer(read_sec_fixture("company_tickers.json")));
        server.route(facts_path("0000000101"), json_answer(read_sec_fixture("companyfacts_exi.json"), "gzip"));
        server.route(submissions_path("0000000101"), c.submissions);
        const std::size_t before = server.request_count();

        const ResearchSnapshot snapshot = service.load("EXI", 5, "annual");
        EXPECT_EQ(sections_text(snapshot), sections_text(expected));
        EXPECT_TRUE(metric_available(snapshot, "Overview", "Revenue"));
        EXPECT_TRUE(metric_available(snapshot, "Financials", "Revenue"));
        EXPECT_EQ(snapshot.profile.name, expected.profile.name);
        EXPECT_EQ(snapshot.profile.cik, "0000000101");
        EXPECT_FALSE(snapshot.profile.submissions_available);
        EXPECT_EQ(snapshot.profile.exchange, std::nullopt);
        EXPECT_EQ(snapshot.profile.sic, std::nullopt);
        EXPECT_EQ(snapshot.profile.sic_description, std::nullopt);
        ASSERT_EQ(snapshot.warnings.size(), 2u);
        EXPECT_EQ(snapshot.warnings[0], expected.warnings[0]);
        EXPECT_EQ(snapshot.warnings[1], SUBMISSIONS_UNAVAILABLE_WARNING);
        EXPECT_TRUE(expected.profile.submissions_available);

        // Nothing is cached for the submissions, so the next load asks for them again.
        EXPECT_FALSE(cache.get(client.submissions_url("101")).has_value());
        EXPECT_TRUE(cache.get(client.companyfacts_url("101")).has_value());
        service.load("EXI", 5, "annual");
        const std::vector<std::string> all = paths();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  (std::vector<std::string>{TICKERS, facts_path("0000000101"), submissions_path("0000000101"),
                                            submissions_path("0000000101")}));
    }
}

TEST_F(ResearchLoopbackTest, ConcurrentLoadsShareOneClient) {
    serve_documents();
    std::string exi;
    std::string enva;
    std::thread a([&] { exi = render_snapshot(service.load("EXI", 5)); });
    std::thread b([&] { enva = render_snapshot(service.load("ENVA", 5)); });
    a.join();
    b.join();
    EXPECT_EQ(exi, render_snapshot(service.load("EXI", 5)));
    EXPECT_EQ(enva, render_snapshot(service.load("ENVA", 5)));
    // Both documents of each company once; the map at most twice (two misses race).
    std::size_t facts = 0;
    for (const std::string& path : paths())
        facts += path.starts_with("/api/xbrl/companyfacts/") ? 1 : 0;
    EXPECT_EQ(facts, 2u);
    EXPECT_LE(server.request_count(), 6u);
}

} // namespace
} // namespace kelvoro::research
