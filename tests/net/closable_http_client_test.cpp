// Closing the shared client ends a request that a stalled server holds, and refuses later ones.
#include "app/net/closable_http_client.h"
#include "app/net/curl_http_client.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace kelvoro::net {
namespace {

using testsupport::LoopbackConnection;
using testsupport::LoopbackHttpServer;
using testsupport::ReceivedRequest;

// The whole course runs against one loopback server, whose request count tells both when to close
// and whether anything was sent afterwards.
TEST(ClosableHttpClient, CloseEndsARunningRequestAndRefusesTheNext) {
    LoopbackHttpServer server;
    server.route("/stall", [](const ReceivedRequest&, LoopbackConnection& connection) {
        connection.wait_until_closed();
    });
    // This first exchange shows that the client works while open, and it is request one in the
    // server's count.
    server.route("/ok", LoopbackHttpServer::respond(200, {}, "fine"));
    CurlHttpClientOptions options;
    options.use_environment_proxy = false;
    ClosableHttpClient client(std::make_shared<CurlHttpClient>(options));

    HttpRequest ok;
    ok.url = server.base_url() + "/ok";
    ok.allow_insecure_http = true;
    EXPECT_EQ(client.send(ok).body, "fine");

    HttpRequest stalled = ok;
    stalled.url = server.base_url() + "/stall";
    // Long enough that the stall cannot end by time-out before close() ends it.
    stalled.timeout = std::chrono::seconds(120);
    // A caller's own check is still asked.
    bool caller_asked = false;
    stalled.cancel_check = [&caller_asked] {
        caller_asked = true;
        // False lets the request go on, so the cancelled kind below can only come from close().
        return false;
    };
    auto running = std::async(std::launch::async, [&] { return client.send(stalled); });
    // The second request counted is the stalled one, so close() meets a request already at the
    // server.
    while (server.request_count() < 2)
        std::this_thread::yield();
    client.close();
    try {
        // get() rethrows on this thread what send() threw, and waits for the result, so
        // caller_asked can be read without a lock.
        running.get();
        FAIL() << "the stalled request answered";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::cancelled);
    }
    EXPECT_TRUE(caller_asked);
    EXPECT_TRUE(client.is_closed());
    try {
        client.send(ok);
        FAIL() << "a closed client sent a request";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::cancelled);
    }
    EXPECT_EQ(server.request_count(), 2u);
}

} // namespace
} // namespace kelvoro::net
