// The feed client and the catalyst runtime over the real HTTP client and loopback servers.
#include "app/application/catalyst_runtime.h"
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/net/curl_http_client.h"
#include "support/compressed_bodies.h"
#include "support/fake_clock.h"
#include "support/in_memory_credential_store.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;

const std::string USER_AGENT = "Kelvoro/1.3 Pellowan feeds-ops@example.com";
const std::string KEY = "LOOPBACK-CONGRESS-KEY-5d1e77";

// A proxy set in the environment could catch the loopback requests, so it is switched off whatever
// the caller passes.
std::shared_ptr<net::HttpClient> curl(net::CurlHttpClientOptions options = {}) {
    options.use_environment_proxy = false;
    return std::make_shared<net::CurlHttpClient>(std::move(options));
}

// The plain loopback servers speak HTTP without TLS, which has to be allowed explicitly.
feeds::OfficialFeedClient loopback_client(std::shared_ptr<net::HttpClient> http, feeds::FeedClientOptions options = {}) {
    options.allow_insecure_http = true;
    return feeds::OfficialFeedClient(std::move(http), USER_AGENT, 0.0, std::move(options));
}

// Returns the error text so that a test can compare it. If nothing is thrown, the fixed text makes
// that comparison fail; exceptions of another type pass through to the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const feeds::FeedRequestError& e) {
        return e.what();
    }
    return "(no FeedRequestError)";
}

TEST(FeedClientLoopback, GzipBodiesAreDecoded) {
    LoopbackHttpServer server;
    // The body is two gzip members in a row, the second one empty. A decoder has to go on after
    // the end of the first member and still return just its text.
    server.route("/feed", LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}},
                                                      testsupport::gzip("<rss/>") + testsupport::gzip("")));
    auto client = loopback_client(curl());
    EXPECT_EQ(client.get(server.base_url() + "/feed"), "<rss/>");
    const auto received = server.requests().at(0);
    // The request offers the two encodings that the tests here answer with.
    EXPECT_EQ(received.header("Accept-Encoding"), std::optional<std::string>("gzip, deflate"));
    EXPECT_EQ(received.header("User-Agent"), std::optional<std::string>(USER_AGENT));
}

TEST(FeedClientLoopback, BoundsGiveTemporarilyUnavailable) {
    LoopbackHttpServer server;
    // A stalled server: headers, then nothing.
    server.route("/stall", [](const testsupport::ReceivedRequest&, testsupport::LoopbackConnection& c) {
        // The client gets a status and a promise of 100 bytes, but no body. The handler then holds
        // the connection until the client gives up.
        c.write(LoopbackHttpServer::head(200, {{"Content-Length", "100"}}));
        c.wait_until_closed();
    });
    // A raw body announced past 32 MiB.
    server.route("/huge", [](const testsupport::ReceivedRequest&, testsupport::LoopbackConnection& c) {
        // One byte over the bound: 32 * 1024 * 1024 + 1 = 33,554,433. No body follows, so only the
        // announced length can tell the client that the answer is too long.
        c.write(LoopbackHttpServer::head(200, {{"Content-Length", std::to_string(32 * 1024 * 1024 + 1)}}));
        c.wait_until_closed();
    });
    // A raw body past a smaller configured bound, sent without a length.
    server.route("/long", LoopbackHttpServer::respond_raw(LoopbackHttpServer::head(200, {{"Connection", "close"}}) +
                                                          std::string(4096, 'x')));
    // A gzip bomb expanding past 64 MiB from about 65 KiB.
    server.route("/bomb", LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}},
                                                      testsupport::gzip_bomb(65 * 1024 * 1024)));
    feeds::FeedClientOptions quick;
    // Shortens the wait so that the stalled request ends quickly.
    quick.timeout = 500ms;
    auto stalled = loopback_client(curl(), quick);
    EXPECT_EQ(failure([&] { stalled.get(server.base_url() + "/stall"); }), feeds::FEED_UNAVAILABLE);
    auto client = loopback_client(curl());
    EXPECT_EQ(failure([&] { client.get(server.base_url() + "/huge"); }), feeds::FEED_UNAVAILABLE);
    // The compressed body is far below the raw bound, so the separate bound on the decoded size
    // must stop it: 65 MiB against 64 MiB. The client is the one that has just failed on the other
    // path, and it stays usable.
    EXPECT_EQ(failure([&] { client.get(server.base_url() + "/bomb"); }), feeds::FEED_UNAVAILABLE);
    feeds::FeedClientOptions small;
    // One byte less than the 4096 served. Without a length header the client has to count the
    // bytes as they arrive.
    small.max_raw_bytes = 4095;
    auto bounded = loopback_client(curl(), small);
    EXPECT_EQ(failure([&] { bounded.get(server.base_url() + "/long"); }), feeds::FEED_UNAVAILABLE);
}

TEST(FeedClientLoopback, ARedirectToAnotherHostCarriesNoKey) {
    LoopbackHttpServer elsewhere;
    elsewhere.route("/landing", LoopbackHttpServer::respond(200, {}, "{}"));
    LoopbackHttpServer origin;
    // The second server is addressed by the name "localhost", so the redirect leads to a different
    // host and port although both run on this machine.
    origin.route("/v3/bill", LoopbackHttpServer::redirect(302, elsewhere.base_url("localhost") + "/landing"));
    auto client = loopback_client(curl());
    // The empty result is the "{}" of the landing page, which shows that the redirect was
    // followed.
    EXPECT_TRUE(client.get_json(origin.base_url() + "/v3/bill", {{"X-Api-Key", KEY}}).empty());
    // Checked with ASSERT because the next line indexes the list of requests.
    ASSERT_EQ(origin.request_count(), 1u);
    EXPECT_EQ(origin.requests()[0].header("X-Api-Key"), std::optional<std::string>(KEY));
    ASSERT_EQ(elsewhere.request_count(), 1u);
    // The header was given for the first host and must not travel on to another one.
    EXPECT_FALSE(elsewhere.requests()[0].header("X-Api-Key").has_value());
}

TEST(FeedClientLoopback, ARedirectFromHttpsToHttpIsRefused) {
    testing::ScratchFolder folder{"kelvoro-feed-tls-"};
    // The certificate is issued for the host name used in the addresses below, so the normal name
    // check can succeed.
    const auto certificates = testsupport::make_test_certificates(folder.path(), {"feeds.example.test"});
    LoopbackHttpServer plain;
    plain.route("/landing", LoopbackHttpServer::respond(200, {}, "{}"));
    LoopbackHttpServer secure(certificates.server);
    secure.route("/feed", LoopbackHttpServer::redirect(301, plain.base_url() + "/landing"));
    secure.route("/ok", LoopbackHttpServer::respond(200, {}, "fine"));
    net::CurlHttpClientOptions options;
    options.ca_bundle_path = certificates.ca_certificate.string();
    // Sends connections for that name and port 443 to the loopback port of the secure server, in
    // curl's form host:port:target:port.
    options.connect_to = {"feeds.example.test:443:127.0.0.1:" + std::to_string(secure.port())};
    // Built directly and not with loopback_client, which would allow plain HTTP and so switch off
    // the rule under test.
    feeds::OfficialFeedClient client(curl(options), USER_AGENT, 0.0);
    // Shows first that the TLS setup works, so the failure on the next line comes from the
    // redirect.
    EXPECT_EQ(client.get("https://feeds.example.test/ok"), "fine");
    EXPECT_EQ(failure([&] { client.get("https://feeds.example.test/feed"); }), feeds::FEED_UNAVAILABLE);
    // The redirect is refused before any contact with the plain server.
    EXPECT_EQ(plain.request_count(), 0u);
}

TEST(FeedClientLoopback, ACancelledTransferEndsLongBeforeItsTimeOut) {
    auto event = std::make_shared<core::CancellationEvent>();
    LoopbackHttpServer server;
    // The handler runs on the server's side and shares ownership of the event. It sends the
    // headers first, so the cancellation meets a transfer already under way.
    server.route("/slow", [event](const testsupport::ReceivedRequest&, testsupport::LoopbackConnection& c) {
        c.write(LoopbackHttpServer::head(200, {{"Content-Length", "100"}}));
        event->set(); // shutdown arrives while the body is awaited
        c.wait_until_closed();
    });
    feeds::FeedClientOptions options;
    options.cancellation = event;
    auto client = loopback_client(curl(), options); // 15 s per wait: only the cancellation ends it early
    EXPECT_EQ(failure([&] { client.get(server.base_url() + "/slow"); }), feeds::FEED_UNAVAILABLE);
}

// Owner-thread calls posted from the feed workers, run by the test thread.
class PostQueue {
public:
    // The returned function may be called from another thread. It keeps a plain pointer to this
    // queue, so the queue must outlive everything that can still post.
    core::PostFn post_fn() {
        return [this](std::function<void()> f) {
            std::lock_guard lock(_mutex);
            _queue.push_back(std::move(f));
            _cv.notify_all();
        };
    }
    // Runs posted calls until `count` have run; false when they do not arrive within the bound.
    bool run(std::size_t count, std::chrono::seconds bound) {
        for (std::size_t ran = 0; ran < count; ++ran) {
            std::function<void()> f;
            {
                std::unique_lock lock(_mutex);
                // The bound applies to each wait, so three calls with 30 s may take up to 90 s in
                // all. The condition also covers calls posted before the wait began and wake-ups
                // without a call.
                if (!_cv.wait_for(lock, bound, [&] { return !_queue.empty(); }))
                    return false;
                f = std::move(_queue.front());
                _queue.pop_front();
            }
            // Runs after the lock is released, because a call that posts again would otherwise
            // block on the same mutex.
            f();
        }
        return true;
    }

private:
    // Guards the queue, which the workers fill and the test thread empties.
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _queue;
};

// The folder comes from a macro set by the build. The content is read as bytes, so it can be
// compressed or served unchanged.
std::string fixture(const std::string& name) {
    return testing::read_bytes(fs::path(KELVORO_TEST_DATA_DIR) / "feeds" / name);
}

TEST(CatalystRuntimeLoopback, OnePollGivesTheListAndTheAlerts) {
    LoopbackHttpServer server;
    // The answers in this test come as gzip, as deflate and without encoding, so one poll takes
    // the feeds through each form.
    server.route("/files/company_tickers.json",
                 LoopbackHttpServer::respond(200, {{"Content-Encoding", "gzip"}},
                                             testsupport::gzip(fixture("company_tickers_duplicate_and_non_digit_cik.json"))));
    server.route("/submissions/CIK0000320193.json",
                 LoopbackHttpServer::respond(200, {}, fixture("submissions_form_filter_and_dates.json")));
    server.route("/rss.aspx", LoopbackHttpServer::respond(200, {}, fixture("halt_rss_namespaced_issue_symbol.xml")));
    server.route("/feed/", LoopbackHttpServer::respond(200, {{"Content-Encoding", "deflate"}},
                                                       testsupport::zlib_stream(fixture(
                                                           "white_house_feed_missing_link_and_category.xml"))));
    feeds::OfficialEndpoints endpoints;
    // One server plays all four services, and the paths alone tell them apart.
    endpoints.sec_main = endpoints.sec_data = endpoints.nasdaq_trader = endpoints.white_house = server.base_url();

    testing::ScratchFolder folder{"kelvoro-catalyst-e2e-"};
    testsupport::InMemoryCredentialStore store;
    // Half a day after the newest dated item of the fixtures: items without a date are stamped
    // now, and only events of the last day alert.
    fakes::FakeUtcClock clock(*core::parse_iso_utc("2024-03-08T12:00:00+00:00"));
    OfficialSourceHooks hooks;
    hooks.allow_insecure_http = true;
    // The sources and the runtime share this clock. Undated items get its time and are then judged
    // against the same moment when alerts are chosen.
    hooks.clock = &clock;
    auto sources = build_official_sources(store, folder.path(), USER_AGENT, curl(), endpoints, hooks);

    core::Executor executor("KelvoroFeeds", 2);
    PostQueue owner;
    // The callbacks fill these lists without a lock, which relies on the runtime calling them on
    // the test thread. They are declared outside the block because the callbacks refer to them
    // while the runtime lives.
    std::vector<std::vector<catalysts::CorrelatedEvent>> published;
    std::vector<std::pair<alerts::AlertType, std::string>> alerted;
    std::vector<std::string> halts;
    {
        CatalystRuntime runtime(
            std::move(sources), executor_submitter(executor), owner.post_fn(), catalysts::SymbolCatalog{},
            catalysts::CatalystStore(folder / "catalysts.json"),
            [&](const auto& list) { published.push_back(list); },
            [&](alerts::AlertType type, const std::string&, const std::string& title, const std::string&,
                const std::optional<std::string>&, core::UtcTime) { alerted.emplace_back(type, title); },
            [&](const std::string& symbol, const std::optional<std::string>&) { halts.push_back(symbol); },
            CatalystRuntimeOptions{.clock = &clock});
        // Set before the poll, so the first published list belongs to the context, and the
        // collected events are ranked with AAPL in view although it is given in lower case.
        runtime.set_context("aapl", {});
        runtime.poll_due();
        // Each of the three sources posts one result. Nothing reaches the runtime until these
        // calls run here, so the checks below have to wait for them.
        ASSERT_TRUE(owner.run(3, 30s));
        EXPECT_EQ(runtime.source_status(),
                  (std::map<std::string, std::string>{
                      {"sec", "ok; 5 event(s)"}, {"nasdaq", "ok; 5 event(s)"}, {"white_house", "ok; 2 event(s)"}}));
        EXPECT_EQ(runtime.store_status(), "ok");
        // The sum of the counts above: 5 + 5 + 2.
        EXPECT_EQ(runtime.cached_events().size(), 12u);
        runtime.shutdown();
    }
    executor.shutdown(true, true);
    ASSERT_EQ(published.size(), 4u); // the context, then one list per collection
    EXPECT_FALSE(published.back().empty());
    EXPECT_EQ(published.back().front().priority, 0); // an AAPL filing or halt leads
    // The day's filing, the three undated halts and the undated news item.
    EXPECT_EQ(alerted.size(), 5u);
    // The source reported five events, but only three halts reach this callback, in this order.
    EXPECT_EQ(halts, (std::vector<std::string>{"MSFT", "GOOG", "UNKNOWN"}));
    // Both files must be on disk after the run: the symbol table kept by the sources and the store
    // of the runtime.
    EXPECT_TRUE(fs::exists(folder / "sec_symbol_cik_cache.json"));
    EXPECT_TRUE(fs::exists(folder / "catalysts.json"));
    // The user agent must be on every request of the poll, whichever source sent it. The target is
    // printed to show which one failed.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("User-Agent"), std::optional<std::string>(USER_AGENT)) << request.target;
}

} // namespace
} // namespace kelvoro::application
