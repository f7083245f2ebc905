#pragma once
// A raw-socket HTTP/1.1 server on 127.0.0.1 (ephemeral port) inside the test process, for the
// tests of real HTTP clients. Handlers write whatever bytes a case needs (malformed, lying,
// stalled, cut off), optionally over TLS, and every request that arrives is recorded before its
// handler runs, so a test can inspect it as soon as its client call returns.
//
// Each connection is served on its own thread; stop() (or the destructor) wakes stalled handlers,
// closes every connection and joins the threads.
#include "app/net/http_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::testsupport {

struct ReceivedRequest {
    std::string method;
    std::string target; // as on the request line: path and encoded query
    std::string path;
    std::string query; // encoded, without the "?"
    net::HeaderList headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const; // case-insensitive, first
};

// The writing side of one connection, handed to a handler.
class LoopbackConnection {
public:
    virtual ~LoopbackConnection() = default;
    // False once the peer is gone.
    virtual bool write(std::string_view bytes) = 0;
    // Blocks until the client closes the connection or the server stops (a stalled server).
    virtual void wait_until_closed() = 0;
    // Writes one byte at a time with `interval` between them, until done, the peer leaves or the
    // server stops.
    virtual void drip(std::string_view bytes, std::chrono::milliseconds interval) = 0;
    // Resets the connection (RST instead of FIN) when the handler returns.
    virtual void reset_on_close() = 0;
};

struct TlsFiles {
    std::filesystem::path certificate_chain; // PEM: the server certificate
    std::filesystem::path private_key;       // PEM
};

class LoopbackHttpServer {
public:
    using Handler = std::function<void(const ReceivedRequest&, LoopbackConnection&)>;

    // Plain HTTP, or TLS with the given certificate and key.
    explicit LoopbackHttpServer(std::optional<TlsFiles> tls = std::nullopt);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Requests whose path matches `path` exactly go to `handler`; others to the fallback, which
    // answers 404 unless replaced.
    void route(std::string path, Handler handler);
    void set_fallback(Handler handler);

    std::uint16_t port() const { return _port; }
    // "http://127.0.0.1:<port>" or "https://..." with `host` as the name.
    std::string base_url(std::string_view host = "127.0.0.1") const;

    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count() const;
    // Connections accepted so far (including those that never sent a full request).
    std::size_t connection_count() const;

    void stop();

    // Ready-made handlers.
    // A complete response with Content-Length, then the connection closes.
    static Handler respond(int status, net::HeaderList headers, std::string body);
    // Exactly these bytes, then the connection closes.
    static Handler respond_raw(std::string bytes);
    // A redirect with this status to `location`, no body.
    static Handler redirect(int status, std::string location);

    // Builds a response head: status line, headers, blank line (no Content-Length added).
    static std::string head(int status, const net::HeaderList& headers);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    std::uint16_t _port = 0;
};

// A loopback port nothing listens on: a server's, once it has stopped. One for the whole process.
inline std::uint16_t closed_loopback_port() {
    static const std::uint16_t port = [] {
        LoopbackHttpServer gone;
        const std::uint16_t p = gone.port();
        gone.stop();
        return p;
    }();
    return port;
}

// A test CA and a server certificate signed by it, made with the `openssl` command in `folder`.
// The server certificate names "localhost", 127.0.0.1 and every name in `dns_names`.
struct TestCertificates {
    std::filesystem::path ca_certificate; // PEM, for CurlHttpClientOptions::ca_bundle_path
    TlsFiles server;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& dns_names = {});

} // namespace kelvoro::testsupport
