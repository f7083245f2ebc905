#pragma once
// StreamTransport over one Qt WebSocket. Built into the WebSocket module (see
// app/adapters/websocket_module.h), so it uses no Kelvoro library code: the address and the
// splitting of payloads into frames come in as functions.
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
#include "app/adapters/websocket_module.h"
#include "app/streaming/stream_events.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslCertificate>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QWebSocket;

namespace kelvoro::adapters {

// StreamTransportOptions (app/adapters/websocket_module.h, where each is explained) with the test
// CAs already read.
struct QtWebSocketTransportOptions {
    std::chrono::milliseconds handshake_timeout = DEFAULT_HANDSHAKE_TIMEOUT;
    std::chrono::milliseconds close_timeout = DEFAULT_CLOSE_TIMEOUT;
    qint64 max_incoming_message_bytes = DEFAULT_MAX_INCOMING_MESSAGE_BYTES;
    QList<QSslCertificate> test_ca_certificates;
};

class QtWebSocketTransport final : public streaming::StreamTransport {
public:
    // Returns the address to open, key included; asked on every open(). A failure there is
    // reported as failed(WEBSOCKET_FAILED_MESSAGE).
    using UrlFactory = std::function<std::string()>;
    // The frames one payload goes out as; empty: the payload is one frame.
    using FrameSplitter = std::function<std::vector<std::string>(const std::string& payload)>;

    QtWebSocketTransport(UrlFactory url_factory, std::string provider,
                         QtWebSocketTransportOptions options = {}, FrameSplitter frame_splitter = {});
    ~QtWebSocketTransport() override;
    QtWebSocketTransport(const QtWebSocketTransport&) = delete;
    QtWebSocketTransport& operator=(const QtWebSocketTransport&) = delete;

    const std::string& provider() const { return _provider; }
    const QtWebSocketTransportOptions& options() const { return _options; }

    void set_callbacks(streaming::StreamCallbacks callbacks) override;
    void open() override;
    // Each frame of the splitter's in order (what the splitter throws passes through).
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
    FrameSplitter _frame_splitter;
    streaming::StreamCallbacks _callbacks;
    QWebSocket* _socket = nullptr;
    Phase _phase = Phase::idle;
    QTimer _watchdog;
};

} // namespace kelvoro::adapters
