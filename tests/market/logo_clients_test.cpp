// The logo source clients through the real libcurl client against loopback TLS servers: public
// looking names on port 443 are mapped to the servers, so every redirect and address rule is
// exercised on real requests.
#include "app/company_logos/logo_address_rules.h"
#include "app/company_logos/logo_clients.h"
#include "app/net/curl_http_client.h"
#include "support/loopback_http_server.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>

namespace kelvoro::company_logos {
namespace {

using testsupport::LoopbackHttpServer;

// The value is distinctive so that a plain substring search finds it in a message, URL or header.
// It holds just letters, digits and hyphens, which need no percent-encoding, so the expected
// request targets can be built by joining strings.
constexpr std::string_view KEY = "kv-Distinct-Fake-Key-7f3a91";
// The eight-byte PNG signature followed by filler. The Twelve Data client, which checks
// signatures, accepts it, so no decodable image is needed.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-rest";
// Starts with the JPEG marker FF D8 but ends in D8 D9 instead of FF D9. The logo service and
// Finnhub clients pass it through, while the Twelve Data client reports invalid_image.
const std::string JPEG3 = "\xFF\xD8\xD9";
// Has both the FF D8 start and the FF D9 end, which is enough for the Twelve Data signature check
// to pass.
const std::string JPEG = "\xFF\xD8\x01\x02\xFF\xD9";
// The explicit length is required because the size field contains NUL bytes. Without it the string
// would stop after "RIFF\x04". The 16 bytes are RIFF, four size bytes, WEBP and "VP8 ".
const std::string WEBP("RIFF\x04\x00\x00\x00WEBPVP8 ", 16);

net::HeaderList typed(std::string_view type) {
    return {{"Content-Type", std::string(type)}};
}

// Runs `call`, expects a LogoProviderError with this code and message, and that the key shows
// up nowhere in it.
void expect_error(const std::function<void()>& call, std::string_view code, std::string_view message) {
    // Only LogoProviderError is caught. An exception of an unrelated type leaves the helper and
    // gtest reports it as a failure, so a call that fails in the wrong way does not pass.
    try {
        call();
        // This failure is not fatal, so a table-driven test goes on to its remaining cases.
        ADD_FAILURE() << "expected " << code;
    } catch (const LogoProviderError& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
    }
}

// Both fields are optional. An absent one is read as an empty string and passes, so tests that
// need a value compare it separately.
void expect_keyless(const LogoFetchResponse& r) {
    EXPECT_EQ(r.source_url.value_or("").find(KEY), std::string::npos);
    EXPECT_EQ(r.lookup_identifier.value_or("").find(KEY), std::string::npos);
}

// Routes that a test may replace case by case (the server keeps the first route of a path).
class Routes {
public:
    // The fallback captures `this` and runs on the server's connection threads, so this object
    // must stay alive until the server has stopped. The mutex member also keeps it from being
    // copied or moved away from the captured address.
    explicit Routes(LoopbackHttpServer& server) {
        server.set_fallback([this](const testsupport::ReceivedRequest& request, testsupport::LoopbackConnection& c) {
            LoopbackHttpServer::Handler handler;
            {
                // The lock covers just the lookup, and the handler is copied out before it runs. A
                // handler that blocks, such as the one in the read time-out test, therefore does
                // not hold up route() or other requests.
                std::lock_guard lock(_mutex);
                // The key is the path without the query, so "/ticker/AAPL?token=..." is found
                // under "/ticker/AAPL".
                auto it = _handlers.find(request.path);
                if (it != _handlers.end()) {
                    handler = it->second;
                }
            }
            if (handler) {
                handler(request, c);
            } else {
                // A path with no route gets a 404, which the clients report as not_found. A
                // mistyped route in a test shows up that way and not as a hang.
                LoopbackHttpServer::respond(404, {}, "")(request, c);
            }
        });
    }
    // Replaces any handler already stored for the path, so a loop can install a new answer before
    // each fetch. A request already being handled keeps its own copy of the old one.
    void route(const std::string& path, LoopbackHttpServer::Handler handler) {
        std::lock_guard lock(_mutex);
        _handlers[path] = std::move(handler);
    }

private:
    // Guards _handlers, which the test thread writes and the connection threads read.
    std::mutex _mutex;
    std::map<std::string, LoopbackHttpServer::Handler> _handlers;
};

// Shared fixture: three loopback servers, one real HTTP client and endpoint settings that use
// public-looking names. `server` plays the providers and their normal image hosts, `target` plays
// other hosts, and `plain` runs without a certificate. The request counts of the last two show
// whether a refused redirect was followed after all.
class LogoClientsTest : public ::testing::Test {
protected:
    // gtest runs this once per suite, and again for each derived fixture's suite, since they
    // inherit it. The suites run one after another, so they can share the static members below.
    static void SetUpTestSuite() {
        folder = new testing::ScratchFolder("kelvoro-logo-tls-");
        // The certificate has to cover every name mapped in SetUp, because libcurl checks the name
        // in the URL and not the loopback address it connects to.
        certificates = testsupport::make_test_certificates(
            folder->path(), {"finnhub.test", "cdn.example.test", "cdn2.example.test", "api.twelvedata.test",
                             "logo.twelvedata.test", "evil.example.test", "img.logo.test"});
    }
    static void TearDownTestSuite() {
        delete folder;
        // Leaves no dangling pointer between this suite and the next one, which allocates its own
        // folder.
        folder = nullptr;
    }

    void SetUp() override {
        net::CurlHttpClientOptions options;
        // A proxy taken from the environment would receive the requests in place of the loopback
        // servers.
        options.use_environment_proxy = false;
        // Makes libcurl accept the servers' certificates by way of the test authority, so
        // certificate checking can stay on.
        options.ca_bundle_path = certificates.ca_certificate.string();
        const std::string main_port = std::to_string(server.port());
        const std::string target_port = std::to_string(target.port());
        for (const char* name : {"finnhub.test", "cdn.example.test", "api.twelvedata.test", "logo.twelvedata.test",
                                 "img.logo.test"}) {
            options.connect_to.push_back(std::string(name) + ":443:127.0.0.1:" + main_port);
        }
        // These names lead to the second server, so following a link to them raises
        // target.request_count(). Mapping evil.example.test matters for the refusal tests: a
        // client that followed it would reach a live server and be counted.
        for (const char* name : {"cdn2.example.test", "evil.example.test"}) {
            options.connect_to.push_back(std::string(name) + ":443:127.0.0.1:" + target_port);
        }
        http = std::make_unique<net::CurlHttpClient>(options);
        endpoints.finnhub_base_url = "https://finnhub.test";
        endpoints.twelve_data_base_url = "https://api.twelvedata.test";
        // The hosts from which the Twelve Data client accepts an image, both for the address in
        // the metadata and for redirects. evil.example.test is left out on purpose, although it is
        // mapped and has a certificate.
        endpoints.twelve_data_logo_hosts = {"api.twelvedata.test", "logo.twelvedata.test"};
        endpoints.logo_dev_base_url = "https://img.logo.test";
        // Appears in the client's own error text, as in "PictoLogo publishable key is required.",
        // while the home address below ends up in its User-Agent.
        endpoints.logo_dev_display_name = "PictoLogo";
        endpoints.logo_dev_home_url = "https://home.logo.test";
    }

    // The servers' connection threads call into `routes`, which is destroyed before the servers.
    void TearDown() override {
        server.stop();
        target.stop();
        plain.stop();
    }

    // A redirect to the second server's port on 127.0.0.1 (a loopback literal).
    std::string loopback_target() const { return "https://127.0.0.1:" + std::to_string(target.port()) + "/x.png"; }
    // Breaks two rules at once, scheme and address. The Finnhub redirect test expects the message
    // of the scheme rule for it.
    std::string plain_target() const { return plain.base_url() + "/x.png"; }

    static inline testing::ScratchFolder* folder = nullptr;
    // Static because SetUpTestSuite fills it before any fixture object exists. The server members
    // below read it while they are being constructed.
    static inline testsupport::TestCertificates certificates;
    LoopbackHttpServer server{certificates.server};
    LoopbackHttpServer target{certificates.server};
    LoopbackHttpServer plain;
    // Must be declared after the servers, since its constructor installs the fallback on a server
    // that already has to exist.
    Routes routes{server};
    Routes target_routes{target};
    std::unique_ptr<net::CurlHttpClient> http;
    LogoSourceEndpoints endpoints;
};

// ----------------------------------------------------------------------------------------------
// Ticker identifiers and input checks

TEST(LogoTickerIdentifierTest, SuffixTable) {
    struct Case {
        std::string_view symbol, exchange, expected;
    };
    // The symbol and exchange are trimmed and matched without regard to case, so " shop " on " tsx
    // " gives SHOP.TO. A suffix already present is not doubled (VOD.L stays VOD.L), and a dot that
    // belongs to the ticker survives (BRK.B on NYSE). The US exchanges listed and an empty
    // exchange add nothing. TSX and TSXV differ: .TO against .V.
    for (const Case& c : {Case{"vod", "lse", "VOD.L"}, Case{"VOD.L", "LSE", "VOD.L"}, Case{"AAPL", "NASDAQ", "AAPL"},
                          Case{"AAPL", "", "AAPL"}, Case{"AAPL", "NYSE ARCA", "AAPL"}, Case{"BRK.B", "NYSE", "BRK.B"},
                          Case{" shop ", " tsx ", "SHOP.TO"}, Case{"7203", "Tokyo Stock Exchange", "7203.T"},
                          Case{"NESN", "SIX", "NESN.SW"}, Case{"ASML", "EURONEXT AMSTERDAM", "ASML.AS"},
                          Case{"X", "TSXV", "X.V"}, Case{"0700", "HKEX", "0700.HK"}}) {
        SCOPED_TRACE(std::string(c.symbol) + "/" + std::string(c.exchange));
        EXPECT_EQ(LogoDevClient::ticker_identifier(c.symbol, c.exchange), c.expected);
    }
}

TEST_F(LogoClientsTest, BadSymbolsAndEmptyKeysRaiseBeforeAnyRequest) {
    LogoDevClient logo_dev(*http, endpoints);
    FinnhubProfileLogoClient finnhub(*http, endpoints);
    TwelveDataLogoClient twelve(*http, endpoints);
    // Covers a leading caret, a slash, a length of 33, a leading hyphen, an empty string and a
    // dollar sign. Bad input raises std::invalid_argument, which keeps caller mistakes apart from
    // the LogoProviderError used for provider failures.
    for (const std::string& symbol : {std::string("^GSPC"), std::string("XAU/USD"), std::string(33, 'A'),
                                      std::string("-AB"), std::string(""), std::string("ABR$A")}) {
        SCOPED_TRACE(symbol);
        EXPECT_THROW(logo_dev.fetch(symbol, "", KEY), std::invalid_argument);
        EXPECT_THROW(finnhub.fetch(symbol, "", KEY), std::invalid_argument);
        EXPECT_THROW(twelve.fetch(symbol, "", KEY), std::invalid_argument);
    }
    // The other side of the length limit: 32 characters pass, while the 33 in the list above do
    // not.
    EXPECT_TRUE(is_logo_ticker(std::string(32, 'A')));
    // Returns an empty string when nothing is thrown, so a missing exception fails the comparison
    // with the expected text.
    const auto message_of = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message_of([&] { finnhub.fetch("^GSPC", "", KEY); }), "Invalid stock ticker for company-logo lookup.");
    EXPECT_EQ(message_of([&] { logo_dev.fetch("^X", "", KEY); }), "Invalid stock ticker for company-logo lookup.");
    EXPECT_EQ(message_of([&] { twelve.fetch("^GSPC", "", KEY); }), "Invalid stock ticker for Twelve Data logo lookup.");
    // A key made of blanks counts as missing, as does the empty one in the Finnhub line below.
    EXPECT_EQ(message_of([&] { logo_dev.fetch("AAPL", "", "  "); }), "PictoLogo publishable key is required.");
    EXPECT_EQ(message_of([&] { finnhub.fetch("AAPL", "", ""); }), "Finnhub API key is required.");
    EXPECT_EQ(message_of([&] { twelve.fetch("AAPL", "", " "); }), "Twelve Data API key is required.");
    // All three providers are mapped to this server, so a zero here covers every call above and
    // shows that the checks come before the network.
    EXPECT_EQ(server.request_count(), 0u);
}

// ----------------------------------------------------------------------------------------------
// Logo image service

TEST_F(LogoClientsTest, LogoDevSendsOneRequestWithTheQueryInOrderAndReturnsKeylessProvenance) {
    // The type carries a parameter to show that the client returns the bare "image/png".
    routes.route("/ticker/VOD.L", LoopbackHttpServer::respond(200, typed("image/png; charset=binary"), PNG));
    LogoDevClient client(*http, endpoints);
    // The key is passed with two leading blanks, and the target expected below contains it without
    // them. The lower-case symbol and exchange become VOD.L in the path.
    const LogoFetchResponse r = client.fetch("vod", "lse", std::string("  ") + std::string(KEY), "light");
    EXPECT_EQ(r.content, PNG);
    EXPECT_EQ(r.content_type, "image/png");
    // The reported address stops before the ticker and the query. The ticker is reported
    // separately as the lookup identifier, so neither field needs the part of the URL that holds
    // the key.
    EXPECT_EQ(r.source_url, "https://img.logo.test/ticker/");
    EXPECT_EQ(r.lookup_identifier, "VOD.L");
    expect_keyless(r);
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.target,
              "/ticker/VOD.L?token=" + std::string(KEY) + "&size=96&retina=true&format=png&theme=light&fallback=404");
    EXPECT_EQ(request.header("User-Agent"), "Kelvoro/CompanyLogo (+https://home.logo.test)");
    EXPECT_EQ(request.header("Accept"), "image/png,image/webp,image/jpeg;q=0.9");
    // The theme is compared exactly: "light" above gives theme=light, while "Light" gives
    // theme=dark.
    EXPECT_EQ(client.build_url("AAPL", "", KEY, "Light"),
              "https://img.logo.test/ticker/AAPL?token=" + std::string(KEY) +
                  "&size=96&retina=true&format=png&theme=dark&fallback=404");
}

TEST_F(LogoClientsTest, LogoDevStatusesTypesAndBounds) {
    struct Case {
        int status;
        std::string type;
        std::string body;
        std::string code; // empty: success
        std::string message;
    };
    // The size limit is inclusive: MAX_LOGO_BYTES passes and one byte more is too_large. A 202
    // with an image is accepted, but a 204 is refused by its status and not reported as an empty
    // image. The SVG type is refused like HTML although it begins with "image/". 401 and 403 share
    // one code and one message.
    const std::vector<Case> cases = {
        {200, "image/jpeg", JPEG3, "", ""}, // no signature check here
        {202, "image/webp", WEBP, "", ""},
        {200, "image/png", std::string(MAX_LOGO_BYTES, 'x'), "", ""},
        {200, "image/png", std::string(MAX_LOGO_BYTES + 1, 'x'), "too_large", "Logo image exceeded the local safety limit."},
        {204, "image/png", "", "http_status", "Logo provider returned HTTP 204."},
        {200, "image/svg+xml", "<svg/>", "content_type", "Logo provider returned a non-image response."},
        {200, "text/html", "<html>", "content_type", "Logo provider returned a non-image response."},
        {200, "image/png", "", "empty", "Logo provider returned an empty image."},
        {401, "text/plain", "no", "authentication", "Company-logo publishable key was rejected."},
        {403, "text/plain", "no", "authentication", "Company-logo publishable key was rejected."},
        {404, "text/plain", "no", "not_found", "No company logo is available for this ticker."},
        {429, "text/plain", "no", "rate_limited", "Company-logo provider rate limit reached."},
        {500, "text/plain", "no", "http_error", "Company-logo provider returned HTTP 500."},
    };
    LogoDevClient client(*http, endpoints);
    for (const Case& c : cases) {
        // Traces the body's size and not its content, since some bodies are as large as the image
        // limit.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type + " " + std::to_string(c.body.size()));
        net::HeaderList headers = typed(c.type);
        // A 204 has no body, so its response is written out literally, without a length header.
        if (c.status == 204) {
            routes.route("/ticker/AAPL", LoopbackHttpServer::respond_raw("HTTP/1.1 204 No Content\r\nContent-Type: image/png\r\n\r\n"));
        } else {
            routes.route("/ticker/AAPL", LoopbackHttpServer::respond(c.status, headers, c.body));
        }
        if (c.code.empty()) {
            const auto r = client.fetch("AAPL", "", KEY);
            EXPECT_EQ(r.content, c.body);
            EXPECT_EQ(r.content_type, c.type);
        } else {
            expect_error([&] { client.fetch("AAPL", "", KEY); }, c.code, c.message);
        }
    }
}

TEST_F(LogoClientsTest, LogoDevTellsAReadTimeOutFromAConnectFailure) {
    // Accepts the request but writes no answer, so the connection succeeds and the fetch can end
    // just by running out of time.
    routes.route("/ticker/AAPL", [](const testsupport::ReceivedRequest&, testsupport::LoopbackConnection& c) {
        c.wait_until_closed();
    });
    LogoDevClient client(*http, endpoints, 0.2); // below 1 s: becomes 1 s
    expect_error([&] { client.fetch("AAPL", "", KEY); }, "timeout", "Company-logo provider timed out.");

    LogoSourceEndpoints closed = endpoints;
    // The .invalid domain is reserved and does not resolve, and connect_to has no entry for it.
    // The fetch fails before any HTTP exchange and must be reported as network, not timeout.
    closed.logo_dev_base_url = "https://unmapped.invalid";
    LogoDevClient unreachable(*http, closed);
    expect_error([&] { unreachable.fetch("AAPL", "", KEY); }, "network",
                 "Company-logo provider is temporarily unavailable.");
}

TEST_F(LogoClientsTest, LogoDevRefusesRedirectsToLocalTargets) {
    LogoDevClient client(*http, endpoints);
    // The first two locations are servers that are really listening, so following them would be
    // counted below. Nothing here listens on the link-local address, so for that one the
    // unsafe_url code is the evidence.
    for (const std::string& location : {loopback_target(), plain_target(), std::string("https://169.254.169.254/x.png")}) {
        SCOPED_TRACE(location);
        routes.route("/ticker/AAPL", LoopbackHttpServer::redirect(302, location));
        try {
            client.fetch("AAPL", "", KEY);
            ADD_FAILURE() << "redirect followed";
        } catch (const LogoProviderError& e) {
            EXPECT_EQ(e.code(), "unsafe_url");
        }
    }
    EXPECT_EQ(target.request_count(), 0u);
    EXPECT_EQ(plain.request_count(), 0u);
}

// ----------------------------------------------------------------------------------------------
// Finnhub

class FinnhubLogoTest : public LogoClientsTest {
protected:
    // The argument is raw JSON placed after "logo":, so a caller that wants a string must include
    // the quotes itself.
    void profile(std::string logo_json_value) {
        routes.route("/api/v1/stock/profile2",
                     LoopbackHttpServer::respond(200, typed("application/json"),
                                                 "{\"name\":\"Apple\",\"logo\":" + logo_json_value + "}"));
    }
    FinnhubProfileLogoClient client() { return FinnhubProfileLogoClient(*http, endpoints); }
};

TEST_F(FinnhubLogoTest, ProfileThenImageWithTheKeyOnlyInTheFirstQuery) {
    // The blanks are inside the JSON string. The source_url expected below has none, so the client
    // trims the address before using it.
    profile("\" https://cdn.example.test/logos/aapl.png \"");
    routes.route("/logos/aapl.png", LoopbackHttpServer::respond(200, typed("image/jpeg"), JPEG3));
    auto c = client();
    const auto r = c.fetch("aapl", "NASDAQ", KEY);
    EXPECT_EQ(r.content, JPEG3); // no signature check for this source
    EXPECT_EQ(r.content_type, "image/jpeg");
    EXPECT_EQ(r.source_url, "https://cdn.example.test/logos/aapl.png");
    EXPECT_EQ(r.lookup_identifier, "AAPL");
    expect_keyless(r);
    const auto requests = server.requests();
    // finnhub.test and cdn.example.test share one server, so its list shows the order of the two
    // steps: first the profile, then the image.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/stock/profile2?symbol=AAPL&token=" + std::string(KEY));
    EXPECT_EQ(requests[0].header("User-Agent"), "Kelvoro/CompanyLogo");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].target, "/logos/aapl.png");
    EXPECT_EQ(requests[1].header("User-Agent"), "Kelvoro/CompanyLogo");
    EXPECT_EQ(requests[1].header("Accept"), "image/png,image/webp,image/jpeg;q=0.9");
    // Looks through each header of the image request, because the key could also travel outside
    // the target, for example in a Referer that repeats the profile URL.
    for (const auto& [name, value] : requests[1].headers) {
        EXPECT_EQ(value.find(KEY), std::string::npos) << name;
    }
}

TEST_F(FinnhubLogoTest, ProfileAnswers) {
    struct Case {
        int status;
        std::string type;
        std::string body;
        std::string code;
        std::string message;
    };
    // The profile step refuses a 201, while the image step accepts other success statuses. Broken
    // JSON, invalid UTF-8 and an address with an unclosed bracket are all invalid_response. Valid
    // JSON without a usable logo is not_found: a missing field, null, blanks, or an array at the
    // top level. The oversized body is all blanks, and too_large shows that the limit is reported
    // ahead of the parse error.
    const std::vector<Case> cases = {
        {201, "application/json", "{}", "http_status", "Finnhub returned HTTP 201."},
        {401, "application/json", "{}", "authentication", "Finnhub API key was rejected."},
        {403, "application/json", "{}", "authentication", "Finnhub API key was rejected."},
        {404, "application/json", "{}", "not_found", "Finnhub company logo was not found."},
        {429, "application/json", "{}", "rate_limited", "Finnhub company-logo limit reached."},
        {500, "application/json", "{}", "http_error", "Finnhub returned HTTP 500."},
        {200, "application/json", "{", "invalid_response", "Finnhub returned an invalid company profile."},
        {200, "application/json", "{\"logo\":\"\xff\"}", "invalid_response", "Finnhub returned an invalid company profile."},
        {200, "application/json", "{}", "not_found", "Finnhub profile did not provide a company logo."},
        {200, "application/json", "{\"logo\":null}", "not_found", "Finnhub profile did not provide a company logo."},
        {200, "application/json", "{\"logo\":\"  \"}", "not_found", "Finnhub profile did not provide a company logo."},
        {200, "application/json", "[\"https://cdn.example.test/a.png\"]", "not_found", "Finnhub profile did not provide a company logo."},
        {200, "application/json", "{\"logo\":\"https://[::1/a.png\"}", "invalid_response", "Finnhub returned an invalid company profile."},
        {200, "application/json", std::string(MAX_LOGO_METADATA_BYTES + 1, ' '), "too_large", "Finnhub profile response exceeded the safety limit."},
    };
    auto c = client();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body.substr(0, 40) + " " + std::to_string(k.status));
        routes.route("/api/v1/stock/profile2", LoopbackHttpServer::respond(k.status, typed(k.type), k.body));
        expect_error([&] { c.fetch("AAPL", "", KEY); }, k.code, k.message);
    }
}

TEST_F(FinnhubLogoTest, AProfileOfExactlyTheBoundIsParsed) {
    std::string body = "{\"logo\":\"https://cdn.example.test/a.png\"}";
    // JSON allows trailing blanks, so the padding brings the body to exactly the limit without
    // changing its meaning. The subtraction relies on the text being shorter than the limit, as an
    // unsigned result would wrap otherwise.
    body += std::string(MAX_LOGO_METADATA_BYTES - body.size(), ' ');
    routes.route("/api/v1/stock/profile2", LoopbackHttpServer::respond(200, typed("application/json"), body));
    // The image is at its own limit too, so one fetch covers both inclusive bounds.
    routes.route("/a.png", LoopbackHttpServer::respond(200, typed("image/png"), std::string(MAX_LOGO_BYTES, 'p')));
    auto c = client();
    EXPECT_EQ(c.fetch("AAPL", "", KEY).content.size(), MAX_LOGO_BYTES);
}

TEST_F(FinnhubLogoTest, LogoAddressRulesRefuseBeforeAnyImageRequest) {
    struct Case {
        std::string logo;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"http://cdn.example.test/a.png", std::string(UNSAFE_URL_MESSAGE)},
        {"https://user:pw@cdn.example.test/a.png", std::string(UNSAFE_URL_MESSAGE)},
        {"cdn.example.test/a.png", std::string(UNSAFE_URL_MESSAGE)},
        {"https://localhost/a.png", std::string(LOCAL_URL_MESSAGE)},
        {"https://printer.local/a.png", std::string(LOCAL_URL_MESSAGE)},
        {"https://127.0.0.1/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://10.1.2.3/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://169.254.169.254/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://[::1]/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://[::ffff:192.168.1.1]/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://127.1/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://0x7f.0.0.1/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://2130706433/a.png", std::string(NON_PUBLIC_URL_MESSAGE)},
    };
    auto c = client();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.logo);
        profile("\"" + k.logo + "\"");
        expect_error([&] { c.fetch("AAPL", "", KEY); }, "unsafe_url", k.message);
    }
    // Thirteen cases must leave thirteen requests. An image request to cdn.example.test would
    // reach this same server and raise the count.
    EXPECT_EQ(server.request_count(), cases.size()); // profile requests only
}

TEST_F(FinnhubLogoTest, ImageRedirectsAreCheckedBeforeTheyAreFollowed) {
    profile("\"https://cdn.example.test/a.png\"");
    auto c = client();
    struct Case {
        std::string location;
        std::string message;
    };
    // The same rules apply to a redirect as to the first address. 0177 is octal for 127, so the
    // last location is loopback again. The localhost and loopback entries carry the second
    // server's real port, so that following them would be counted.
    const std::vector<Case> cases = {
        {plain_target(), std::string(UNSAFE_URL_MESSAGE)},
        {loopback_target(), std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://169.254.169.254/latest/meta-data/", std::string(NON_PUBLIC_URL_MESSAGE)},
        {"https://localhost:" + std::to_string(target.port()) + "/x.png", std::string(LOCAL_URL_MESSAGE)},
        {"https://0177.0.0.1:" + std::to_string(target.port()) + "/x.png", std::string(NON_PUBLIC_URL_MESSAGE)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.location);
        routes.route("/a.png", LoopbackHttpServer::redirect(302, k.location));
        expect_error([&] { c.fetch("AAPL", "", KEY); }, "unsafe_url", k.message);
    }
    EXPECT_EQ(target.request_count(), 0u);
    EXPECT_EQ(plain.request_count(), 0u);

    // A redirect to another public name is followed.
    routes.route("/a.png", LoopbackHttpServer::redirect(301, "https://cdn2.example.test/b.png"));
    // This route belongs to the second server because cdn2.example.test is mapped there.
    target_routes.route("/b.png", LoopbackHttpServer::respond(200, typed("image/png"), PNG));
    EXPECT_EQ(c.fetch("AAPL", "", KEY).content, PNG);
    // The count rises from zero to one, which also shows that the zero expected above came from
    // refusals and not from a server out of reach.
    EXPECT_EQ(target.request_count(), 1u);
}

TEST_F(FinnhubLogoTest, ImageAnswers) {
    profile("\"https://cdn.example.test/a.png\"");
    struct Case {
        int status;
        std::string type;
        std::string body;
        std::string code;
        std::string message;
    };
    // The empty and the oversized image share one message and differ in their code alone. Status
    // errors use the same texts as the profile step, so a 403 from the image host also reads
    // "Finnhub API key was rejected."
    const std::vector<Case> cases = {
        {200, "image/png", std::string(MAX_LOGO_BYTES + 1, 'p'), "too_large", "Finnhub logo image was empty or too large."},
        {200, "image/png", "", "empty", "Finnhub logo image was empty or too large."},
        {200, "image/svg+xml", "<svg/>", "content_type", "Finnhub logo URL returned a non-image response."},
        {200, "text/html", "<html/>", "content_type", "Finnhub logo URL returned a non-image response."},
        {200, "", "x", "content_type", "Finnhub logo URL returned a non-image response."},
        {404, "image/png", "x", "not_found", "Finnhub company logo was not found."},
        {429, "image/png", "x", "rate_limited", "Finnhub company-logo limit reached."},
        {403, "image/png", "x", "authentication", "Finnhub API key was rejected."},
        {502, "image/png", "x", "http_error", "Finnhub returned HTTP 502."},
    };
    auto c = client();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.status) + k.type);
        net::HeaderList headers;
        // An empty type stands for a response with no Content-Type header at all, which must be
        // refused like a wrong type.
        if (!k.type.empty()) {
            headers = typed(k.type);
        }
        routes.route("/a.png", LoopbackHttpServer::respond(k.status, headers, k.body));
        expect_error([&] { c.fetch("AAPL", "", KEY); }, k.code, k.message);
    }
    routes.route("/a.png", LoopbackHttpServer::respond(203, typed("image/webp"), WEBP));
    EXPECT_EQ(c.fetch("AAPL", "", KEY).content, WEBP); // any success status is read

    LogoSourceEndpoints closed = endpoints;
    // Here the profile request itself fails, so the image step is not reached.
    closed.finnhub_base_url = "https://unmapped.invalid";
    FinnhubProfileLogoClient unreachable(*http, closed);
    expect_error([&] { unreachable.fetch("AAPL", "", KEY); }, "network",
                 "Finnhub company-logo lookup is temporarily unavailable.");
}

// ----------------------------------------------------------------------------------------------
// Twelve Data

class TwelveDataLogoTest : public LogoClientsTest {
protected:
    // Replaces the answer for /logo. The body is sent as given, so tests can supply broken JSON as
    // well as valid objects.
    void metadata(std::string body, int status = 200, std::string type = "application/json") {
        routes.route("/logo", LoopbackHttpServer::respond(status, typed(type), std::move(body)));
    }
    TwelveDataLogoClient client() { return TwelveDataLogoClient(*http, endpoints); }
};

TEST_F(TwelveDataLogoTest, QueryOrderExchangeOrMicAndLookupIdentifier) {
    metadata(R"({"meta":{"symbol":"AAPL"},"url":"https://logo.twelvedata.test/aapl.png"})");
    routes.route("/aapl.png", LoopbackHttpServer::respond(200, typed("image/png"), PNG));
    auto c = client();
    struct Case {
        std::string exchange;
        std::string query_tail;
        std::string lookup;
    };
    // The four-character "xnas" is upper-cased and sent as mic_code, while the values of three,
    // five and six characters go out as exchange. Either one follows an @ in the lookup
    // identifier. An empty exchange adds neither a parameter nor an @.
    const std::vector<Case> cases = {{"xnas", "&mic_code=XNAS", "AAPL@XNAS"},
                                     {"NASDAQ", "&exchange=NASDAQ", "AAPL@NASDAQ"},
                                     {"XNYSE", "&exchange=XNYSE", "AAPL@XNYSE"},
                                     {"LSE", "&exchange=LSE", "AAPL@LSE"},
                                     {"", "", "AAPL"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.exchange);
        // The server's list grows through the whole loop, so each case looks at the two requests
        // added after this count.
        const std::size_t before = server.request_count();
        const auto r = c.fetch(" aapl ", k.exchange, KEY);
        EXPECT_EQ(r.lookup_identifier, k.lookup);
        EXPECT_EQ(r.source_url, "https://logo.twelvedata.test/aapl.png");
        expect_keyless(r);
        const auto requests = server.requests();
        // Fatal, since the lines below index both new requests.
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].target, "/logo?symbol=AAPL&apikey=" + std::string(KEY) + k.query_tail);
        EXPECT_EQ(requests[before].header("Accept"), "application/json");
        EXPECT_EQ(requests[before].header("User-Agent"), "Kelvoro/CompanyLogo");
        EXPECT_EQ(requests[before + 1].target, "/aapl.png");
        EXPECT_EQ(requests[before + 1].header("Accept"), "image/png,image/webp,image/jpeg;q=0.9");
    }
}

TEST_F(TwelveDataLogoTest, MetadataAnswers) {
    struct Case {
        int status;
        std::string type;
        std::string body;
        std::string code;
        std::string message;
    };
    // An error can also arrive with HTTP 200. The status " Error " is trimmed and matched without
    // case, and its code 404 wins over the address beside it. The code may be a string, as in
    // "429". A code without an address is an error even if it is not a number. Without a code or
    // status, a missing address is not_found. "[1]" parses but is not an object, so its message
    // says invalid, not malformed. The last host merely begins with an approved name and is
    // refused.
    const std::vector<Case> cases = {
        {204, "application/json", "", "http_error", "Twelve Data returned HTTP 204."},
        {401, "application/json", "{}", "authentication", "Twelve Data API key was rejected."},
        {403, "application/json", "{}", "authentication", "Twelve Data API key was rejected."},
        {404, "application/json", "{}", "not_found", "Twelve Data company logo was not found."},
        {429, "application/json", "{}", "rate_limited", "Twelve Data company-logo limit reached."},
        {500, "application/json", "{}", "http_error", "Twelve Data returned HTTP 500."},
        {200, "text/html", "<html>", "content_type", "Twelve Data returned non-JSON logo metadata."},
        {200, "application/json; charset=utf-8", "", "empty", "Twelve Data returned empty logo metadata."},
        {200, "application/json", std::string(MAX_LOGO_METADATA_BYTES + 1, ' '), "too_large", "Twelve Data logo metadata exceeded the safety limit."},
        {200, "application/json", "{\"url\":", "invalid_response", "Twelve Data returned malformed logo metadata."},
        {200, "application/json", "\"\xc3\x28\"", "invalid_response", "Twelve Data returned malformed logo metadata."},
        {200, "application/json", "[1]", "invalid_response", "Twelve Data returned invalid logo metadata."},
        {200, "application/json", R"({"status":" Error ","code":404,"url":"https://logo.twelvedata.test/a.png"})", "not_found", "Twelve Data company logo was not found."},
        {200, "application/json", R"({"status":"error","code":"429"})", "rate_limited", "Twelve Data company-logo limit reached."},
        {200, "application/json", R"({"code":401})", "authentication", "Twelve Data API key was rejected."},
        {200, "application/json", R"({"code":400,"message":"bad"})", "provider_error", "Twelve Data rejected the company-logo request."},
        {200, "application/json", R"({"status":"error"})", "provider_error", "Twelve Data rejected the company-logo request."},
        {200, "application/json", R"({"code":"x","url":""})", "provider_error", "Twelve Data rejected the company-logo request."},
        {200, "application/json", R"({"meta":{}})", "not_found", "Twelve Data did not provide a stock logo URL."},
        {200, "application/json", R"({"url":null})", "not_found", "Twelve Data did not provide a stock logo URL."},
        {200, "application/json", R"({"url":"https://logo.twelvedata.test:8443/a.png"})", "unsafe_url", "Twelve Data returned an unapproved logo URL."},
        {200, "application/json", R"({"url":"https://logo.twelvedata.test:x/a.png"})", "unsafe_url", "Twelve Data returned an unapproved logo URL."},
        {200, "application/json", R"({"url":"http://logo.twelvedata.test/a.png"})", "unsafe_url", "Twelve Data returned an unapproved logo URL."},
        {200, "application/json", R"({"url":"https://u@logo.twelvedata.test/a.png"})", "unsafe_url", "Twelve Data returned an unapproved logo URL."},
        {200, "application/json", R"({"url":"https://evil.example.test/a.png"})", "unsafe_url", "Twelve Data returned an unapproved logo URL."},
        {200, "application/json", R"({"url":"https://logo.twelvedata.test.evil.example.test/a.png"})", "unsafe_url", "Twelve Data returned an unapproved logo URL."},
    };
    auto c = client();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body.substr(0, 60) + " " + std::to_string(k.status));
        if (k.status == 204) {
            routes.route("/logo", LoopbackHttpServer::respond_raw("HTTP/1.1 204 No Content\r\n\r\n"));
        } else {
            metadata(k.body, k.status, k.type);
        }
        expect_error([&] { c.fetch("AAPL", "", KEY); }, k.code, k.message);
    }
    // evil.example.test is mapped to this server, so the zero shows that its address was refused
    // before a connection was made.
    EXPECT_EQ(target.request_count(), 0u);
}

TEST_F(TwelveDataLogoTest, ACodeBesideAnAddressProceedsToTheImage) {
    // A code does not count as an error when an address comes with it and no error status is
    // given. The host is compared without case, and an explicit :443 is equal to the default port,
    // whereas :8443 is refused above.
    metadata(R"({"code":200,"url":"https://LOGO.twelvedata.test:443/a.png"})");
    routes.route("/a.png", LoopbackHttpServer::respond(200, typed("image/webp"), WEBP));
    auto c = client();
    EXPECT_EQ(c.fetch("AAPL", "", KEY).content, WEBP);
}

TEST_F(TwelveDataLogoTest, ImageAnswersAndSignatures) {
    metadata(R"({"url":"https://logo.twelvedata.test/a.png"})");
    struct Case {
        int status;
        std::string type;
        std::string body;
        std::string code;
        std::string message;
    };
    // This client also checks the bytes. The five-byte JPEG has the start marker but not FF D9 at
    // the end, and WEBX fails at bytes 8 to 11, where WEBP must stand. The type is checked as
    // well: SVG is content_type, not invalid_image. A 202 is refused even with a good PNG. The
    // last case shows that type names ignore case and parameters, and that filler after the PNG
    // signature is accepted up to the exact limit.
    const std::vector<Case> cases = {
        {200, "image/jpeg", JPEG3, "invalid_image", "Twelve Data returned invalid logo image bytes."},
        {200, "image/jpeg", std::string("\xFF\xD8\x00\x00\x00", 5), "invalid_image", "Twelve Data returned invalid logo image bytes."},
        {200, "image/png", "PNG-but-not", "invalid_image", "Twelve Data returned invalid logo image bytes."},
        {200, "image/webp", "RIFF\x01\x02\x03\x04WEBX", "invalid_image", "Twelve Data returned invalid logo image bytes."},
        {200, "image/svg+xml", "<svg/>", "content_type", "Twelve Data logo URL returned a non-image response."},
        {200, "text/html", "<html/>", "content_type", "Twelve Data logo URL returned a non-image response."},
        {200, "image/png", "", "empty", "Twelve Data returned an empty logo image."},
        {200, "image/png", std::string(MAX_LOGO_BYTES + 1, 'p'), "too_large", "Twelve Data logo image exceeded the safety limit."},
        {202, "image/png", PNG, "http_error", "Twelve Data returned HTTP 202."},
        {404, "image/png", "x", "not_found", "Twelve Data company logo was not found."},
        {429, "image/png", "x", "rate_limited", "Twelve Data company-logo limit reached."},
        {401, "image/png", "x", "authentication", "Twelve Data API key was rejected."},
        {500, "image/png", "x", "http_error", "Twelve Data returned HTTP 500."},
        {200, "image/jpeg", JPEG, "", ""},
        {200, "IMAGE/PNG; q=1", PNG + std::string(MAX_LOGO_BYTES - PNG.size(), 'p'), "", ""},
    };
    auto c = client();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.status) + k.type + std::to_string(k.body.size()));
        routes.route("/a.png", LoopbackHttpServer::respond(k.status, typed(k.type), k.body));
        // An empty code marks a case that must succeed and return the body unchanged.
        if (k.code.empty()) {
            EXPECT_EQ(c.fetch("AAPL", "", KEY).content, k.body);
        } else {
            expect_error([&] { c.fetch("AAPL", "", KEY); }, k.code, k.message);
        }
    }
}

TEST_F(TwelveDataLogoTest, ImageRedirectsOffTheRulesAreRefusedBeforeTheTargetSeesARequest) {
    metadata(R"({"url":"https://logo.twelvedata.test/a.png"})");
    auto c = client();
    // The rules are narrower than for Finnhub: evil.example.test is a public name but not an
    // approved host, and port 8443 is refused even on an approved one. Every refusal has the same
    // message, whichever rule was broken.
    for (const std::string& location :
         {plain_target(), loopback_target(), std::string("https://169.254.169.254/latest/meta-data/"),
          std::string("https://evil.example.test/x.png"), std::string("https://logo.twelvedata.test:8443/x.png")}) {
        SCOPED_TRACE(location);
        routes.route("/a.png", LoopbackHttpServer::redirect(302, location));
        expect_error([&] { c.fetch("AAPL", "", KEY); }, "unsafe_url", "Twelve Data returned an unapproved logo URL.");
    }
    EXPECT_EQ(target.request_count(), 0u);
    EXPECT_EQ(plain.request_count(), 0u);

    // Goes from one approved host to the other. Both are mapped to the first server, so both
    // routes are set there.
    routes.route("/a.png", LoopbackHttpServer::redirect(302, "https://api.twelvedata.test/b.png"));
    routes.route("/b.png", LoopbackHttpServer::respond(200, typed("image/png"), PNG));
    const auto r = c.fetch("AAPL", "", KEY);
    EXPECT_EQ(r.source_url, "https://api.twelvedata.test/b.png"); // the final address
}

// ----------------------------------------------------------------------------------------------
// Address rules on their own

TEST(LogoAddressRulesTest, GlobalReachabilityTable) {
    struct Case {
        std::string host;
        bool global;
    };
    const std::vector<Case> cases = {
        {"8.8.8.8", true},          {"93.184.216.34", true},   {"192.0.0.9", true},
        {"0.1.2.3", false},         {"10.0.0.1", false},       {"100.64.0.1", false},
        {"100.128.0.1", true},      {"127.0.0.1", false},      {"169.254.169.254", false},
        {"172.16.0.1", false},      {"172.32.0.1", true},      {"192.0.0.1", false},
        {"192.0.2.1", false},       {"192.168.1.1", false},    {"198.18.0.1", false},
        {"198.51.100.7", false},    {"203.0.113.9", false},    {"224.0.0.1", false},
        {"240.0.0.1", false},       {"255.255.255.255", false}, {"127.1", false},
        {"0x7f.0.0.1", false},      {"0177.0.0.1", false},     {"2130706433", false},
        {"134744072", true},        {"::", false},             {"::1", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"64:ff9b::a00:1", false},
        {"64:ff9b:1::1", false},    {"100::1", false},         {"2001::1", false},
        {"2001:db8::1", false},     {"2001:4860:4860::8888", true}, {"2001:20::1", true},
        {"2002:7f00:1::", false},   {"3fff::1", false},        {"fc00::1", false},
        {"fd12::1", false},         {"fe80::1%eth0", false},   {"ff02::1", false},
        {"2606:4700::1111", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const auto address = parse_host_address(c.host);
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(address);
        EXPECT_EQ(is_globally_reachable(*address), c.global);
    }
    // A host that is not an address gives an empty result and no error. Five dotted parts do not
    // form an IPv4 address either.
    EXPECT_FALSE(parse_host_address("cdn.example.test"));
    EXPECT_FALSE(parse_host_address("1.2.3.4.5"));
}

TEST(LogoAddressRulesTest, RemoteImageVerdicts) {
    struct Case {
        std::string url;
        RemoteImageVerdict verdict;
    };
    // Other ports are allowed here, unlike in the Twelve Data rules. One trailing dot does not
    // hide an address or a local name. A percent-encoded host is refused, not decoded, and a bare
    // @ counts as user info. Port 99999 is above 65535, so that URL is malformed and not unsafe.
    // The difference matters to callers: the unclosed bracket in a Finnhub profile is reported as
    // invalid_response, while broken rules give unsafe_url.
    const std::vector<Case> cases = {
        {"https://93.184.216.34/a.png", RemoteImageVerdict::ok},
        {"HTTPS://CDN.example.com:8443/a.png", RemoteImageVerdict::ok},
        {"https://[2606:4700::1111]/a.png", RemoteImageVerdict::ok},
        {"https://[::ffff:10.0.0.1]/a.png", RemoteImageVerdict::non_public},
        {"https://[fe80::1%25eth0]/a.png", RemoteImageVerdict::non_public},
        {"https://127.0.0.1./a.png", RemoteImageVerdict::non_public},
        {"https://LOCALHOST./a.png", RemoteImageVerdict::local},
        {"https://localhost.localdomain/a.png", RemoteImageVerdict::local},
        {"https://%31%32%37.0.0.1/a.png", RemoteImageVerdict::unsafe},
        {"https:///a.png", RemoteImageVerdict::unsafe},
        {"https://@cdn.example.com/a.png", RemoteImageVerdict::unsafe},
        {"ftp://cdn.example.com/a.png", RemoteImageVerdict::unsafe},
        {"https://cdn.example.com:99999/a.png", RemoteImageVerdict::malformed},
        {"https://cdn.exa mple.com/a.png", RemoteImageVerdict::malformed},
        {"https://[::1/a.png", RemoteImageVerdict::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check_remote_image_url(c.url), c.verdict);
    }
}

} // namespace
} // namespace kelvoro::company_logos
