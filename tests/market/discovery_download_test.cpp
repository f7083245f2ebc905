/*
 * Runs the directory source against a loopback HTTP server, so body limits, decoding, status
 * failures and the request header are checked through the curl client. The fixture holds one
 * server, one client and one source. failure_of registers a body under a new path and downloads it
 * directly, while the stall test routes both directory paths and takes a whole snapshot. What a
 * download returned stays in a fixture field for the test to compare.
 */
#include "app/discovery/directory_source.h"

#include "app/net/curl_http_client.h"
#include "support/discovery_directory_files.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvoro::discovery {
namespace {

using testsupport::LoopbackConnection;
using testsupport::LoopbackHttpServer;
using testsupport::ReceivedRequest;

class DiscoveryDownloadTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not in the order written here: the server comes
    // first, so source_options can read its base URL by the time the source is made.
    DiscoveryDownloadTest() : http(client_options()), source(http, source_options()) {}

    static net::CurlHttpClientOptions client_options() {
        net::CurlHttpClientOptions o;
        // A proxy set in the environment would otherwise come between the client and the loopback
        // server.
        o.use_environment_proxy = false;
        return o;
    }
    // Short waits keep the stall case quick; the large bodies get room under sanitizers.
    OfficialDirectoryOptions source_options(std::chrono::milliseconds timeout = std::chrono::milliseconds(500)) const {
        OfficialDirectoryOptions o;
        o.host = server.base_url();
        o.timeout = timeout;
        o.allow_insecure_http = true;
        return o;
    }
    std::string address(std::string_view path) const { return server.base_url() + std::string(path); }

    // Empty: accepted; else the failure's message.
    std::string failure_of(const std::string& body, int status = 200, const OfficialNasdaqDirectorySource* via = nullptr) {
        const std::string path = "/file" + std::to_string(++files);
        server.route(path, LoopbackHttpServer::respond(status, {{"Content-Type", "text/plain"}}, body));
        try {
            // On a throw the assignment never happens and downloaded keeps the previous body, so
            // it means something only after an empty return.
            downloaded = (via != nullptr ? *via : source)._download(address(path));
            return "";
        } catch (const DirectoryDownloadError& e) {
            return e.what();
        }
    }

    LoopbackHttpServer server;
    net::CurlHttpClient http;
    OfficialNasdaqDirectorySource source;
    std::string downloaded;
    int files = 0;
};

TEST_F(DiscoveryDownloadTest, BodyLimitIsSixteenMebibytes) {
    const OfficialNasdaqDirectorySource roomy(http, source_options(std::chrono::seconds(30)));
    // The limit is inclusive: exactly MAX_DIRECTORY_BYTES passes and a single byte more is
    // refused.
    EXPECT_EQ(failure_of(std::string(MAX_DIRECTORY_BYTES, 'a'), 200, &roomy), "");
    EXPECT_EQ(downloaded.size(), MAX_DIRECTORY_BYTES);
    EXPECT_EQ(failure_of(std::string(MAX_DIRECTORY_BYTES + 1, 'a'), 200, &roomy),
              "Official Nasdaq Trader discovery response exceeds the safety limit.");
}

TEST_F(DiscoveryDownloadTest, DecodingAndStatusFailures) {
    struct Case {
        const char* label;
        std::string body;
        int status;
        std::string failure;
        std::string text;
    };
    // Only one leading mark is removed, so two marks and x come back as one mark and x.
    const Case cases[] = {
        {"byte-order mark dropped", "\xEF\xBB\xBFSymbol|x", 200, "", "Symbol|x"},
        {"only the first mark", "\xEF\xBB\xBF\xEF\xBB\xBFx", 200, "", "\xEF\xBB\xBFx"},
        {"invalid UTF-8", "Symbol|\xFF\xFE", 200, "Official Nasdaq Trader discovery response is not valid UTF-8.", ""},
        {"server error", "oops", 500, "Official Nasdaq Trader discovery source is unavailable.", ""},
        {"not found", "", 404, "Official Nasdaq Trader discovery source is unavailable.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(failure_of(c.body, c.status), c.failure);
        if (c.failure.empty()) {
            EXPECT_EQ(downloaded, c.text);
        }
    }
}

TEST_F(DiscoveryDownloadTest, SendsTheUserAgent) {
    failure_of("x");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"),
              std::optional<std::string>("Kelvoro/1.6.2 (Pellowan; official-directory discovery)"));
}

TEST_F(DiscoveryDownloadTest, AStallingFirstFileDoesNotStopTheSecond) {
    // This handler sends nothing and holds the connection, so the request ends only when the 500
    // ms timeout runs out.
    server.route(std::string(NASDAQ_PATH), [](const ReceivedRequest&, LoopbackConnection& c) { c.wait_until_closed(); });
    const std::string other = testsupport::directory_file(
        false, testsupport::common_stock_rows(testsupport::numbered_symbols("S", 1000)), {true, "\r\n", 0, 0, true});
    server.route(std::string(OTHER_PATH), LoopbackHttpServer::respond(200, {}, other));
    const auto snapshot = source.fetch_snapshot();
    ASSERT_EQ(snapshot.validations.size(), 2u);
    EXPECT_EQ(snapshot.validations[0].status, "failed");
    EXPECT_EQ(snapshot.validations[0].reason, std::optional<std::string>("fetch_failed:DirectoryDownloadError"));
    EXPECT_EQ(snapshot.validations[1].status, "complete");
    EXPECT_EQ(snapshot.instruments.size(), 1000u);
    // The 1000 instruments of the good file are kept, yet one failed file is enough to deny
    // completeness.
    EXPECT_FALSE(snapshot.complete());
    EXPECT_EQ(server.request_count(), 2u);
}

} // namespace
} // namespace kelvoro::discovery
