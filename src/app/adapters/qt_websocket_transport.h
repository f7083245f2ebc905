#pragma once
// StreamTransport over one Qt WebSocket, and the rule that picks it for a provider.
//
// Every open() makes a fresh QWebSocket: the previous one is cut off (its signals disconnected,
// aborted, deleted later), so a reopen never hears from an old socket. A watchdog bounds the
// time from open() to connected (Qt 6.4's client has no handshake time-out, so a black-holed
// connect or a stalled TLS or WebSocket handshake would otherwise never end) and the time an
// orderly close may take. After close() exactly one closed() follows, from the socket or the
// watchdog, and nothing else from that socket (an open() before it supersedes the close: the
// closing socket is cut off silently like any other).
//
// Every socket and timer handler runs under a catch-all and ends there: an exception never
// reaches the event loop. Below this layer the connection's own propagation is unchanged.
//
// Threading: create, use and destroy on one thread with an event loop (the GUI thread); the
// callbacks run on it, from the event loop or from inside open() and close().
#include "app/providers/finnhub_provider.h"
#include "app/security/credentials.h"
#include "app/streaming/stream_events.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslCertificate>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWebSocket;

namespace kelvoro::adapters {

inline constexpr std::string_view WEBSOCKET_FAILED_MESSAGE = "Provider WebSocket connection failed.";
inline constexpr std::string_view NO_WEBSOCKET_STREAM_MESSAGE =
    "Selected provider does not support a WebSocket stream.";
inline constexpr std::string_view STREAM_NOT_CONNECTED_MESSAGE = "The provider stream is not connected.";
inline constexpr std::string_view STREAM_WRITE_INCOMPLETE_MESSAGE =
    "The provider stream frame was not fully written.";

struct QtWebSocketTransportOptions {
    // open() to connected (TCP, TLS and WebSocket handshakes together): past it the socket is
    // aborted and failed() reported.
    std::chrono::milliseconds handshake_timeout{20000};
    // close() to the socket's own disconnect: past it the socket is aborted and closed() reported.
    std::chrono::milliseconds close_timeout{20000};
    // Larger incoming messages (and frames) end the connection.
    qint64 max_incoming_message_bytes = 1024 * 1024;
    // Tests only: trust exactly these CAs instead of the system's. Peer verification stays on and
    // TLS errors are never ignored either way.
    QList<QSslCertificate> test_ca_certificates;
};

class QtWebSocketTransport final : public streaming::StreamTransport {
public:
    // Returns the address to open, key included; asked on every open(). A failure there is
    // reported as failed(WEBSOCKET_FAILED_MESSAGE).
    using UrlFactory = std::function<std::string()>;

    QtWebSocketTransport(UrlFactory url_factory, std::string provider,
                         QtWebSocketTransportOptions options = {});
    ~QtWebSocketTransport() override;
    QtWebSocketTransport(const QtWebSocketTransport&) = delete;
    QtWebSocketTransport& operator=(const QtWebSocketTransport&) = delete;

    const std::string& provider() const { return _provider; }
    const QtWebSocketTransportOptions& options() const { return _options; }

    void set_callbacks(streaming::StreamCallbacks callbacks) override;
    void open() override;
    // Expands the subscription marker into per-symbol frames; other payloads go as one frame.
    // std::runtime_error when not connected or a frame is not fully written.
    void send(const std::string& payload) override;
    // The normal WebSocket close; without a connected socket closed() follows at once.
    void close() override;

private:
    enum class Phase {
        idle,    // no socket
        opening, // open() called, not yet connected (watchdog running)
        open,    // connected
        failed,  // an error was reported; the socket may still report its disconnect
        closing, // close() sent (watchdog running); only closed() may follow
    };

    QWebSocket* _make_socket();
    void _discard_socket();
    void _on_connected(QWebSocket* socket);
    void _on_text(QWebSocket* socket, const QString& text);
    void _on_disconnected(QWebSocket* socket);
    void _on_error(QWebSocket* socket);
    void _on_watchdog();
    void _report_failed();
    void _report_closed();

    UrlFactory _url_factory;
    std::string _provider;
    QtWebSocketTransportOptions _options;
    streaming::StreamCallbacks _callbacks;
    QWebSocket* _socket = nullptr;
    Phase _phase = Phase::idle;
    QTimer _watchdog;
};

// The transport for a provider's stream: Finnhub's WebSocket, its address made from the
// configured endpoints and the key on every open. Any other provider: std::invalid_argument
// NO_WEBSOCKET_STREAM_MESSAGE. The window's transport factory calls this.
std::unique_ptr<streaming::StreamTransport>
make_provider_stream_transport(std::string_view provider, const security::ProviderCredentials& credentials,
                               const providers::FinnhubEndpoints& endpoints = {},
                               QtWebSocketTransportOptions options = {});

} // namespace kelvoro::adapters
