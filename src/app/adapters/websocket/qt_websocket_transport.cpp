#include "app/adapters/websocket/qt_websocket_transport.h"

#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>
#include <QtGlobal>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvoro::adapters {
namespace {

// The boundary to the event loop: a failure ends this handler and nothing else.
template <class F> void guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

} // namespace

QtWebSocketTransport::QtWebSocketTransport(UrlFactory url_factory, std::string provider,
                                           QtWebSocketTransportOptions options, FrameSplitter frame_splitter)
    : _url_factory(std::move(url_factory)), _provider(std::move(provider)), _options(std::move(options)),
      _frame_splitter(std::move(frame_splitter)) {
    _callbacks =
        streaming::StreamCallbacks{[] {}, [](const std::string&) {}, [] {}, [](const std::string&) {}};
    _watchdog.setSingleShot(true);
    QObject::connect(&_watchdog, &QTimer::timeout, &_watchdog,
                     [this] { guarded([this] { _on_watchdog(); }); });
}

QtWebSocketTransport::~QtWebSocketTransport() {
    _watchdog.stop();
    _discard_socket();
}

void QtWebSocketTransport::set_callbacks(streaming::StreamCallbacks callbacks) {
    _callbacks = std::move(callbacks);
}

QWebSocket* QtWebSocketTransport::_make_socket() {
    auto* socket = new QWebSocket();
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(_options.max_incoming_message_bytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(_options.max_incoming_message_bytes));
    if (!_options.test_ca_certificates.isEmpty()) {
        QSslConfiguration tls = socket->sslConfiguration();
        tls.setCaCertificates(_options.test_ca_certificates);
        socket->setSslConfiguration(tls);
    }
    // Binary frames and sslErrors are deliberately not connected: bytes are not read, and a TLS
    // failure is never ignored (the error signal follows it).
    QObject::connect(socket, &QWebSocket::connected, socket,
                     [this, socket] { guarded([&] { _on_connected(socket); }); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this, socket](const QString& text) { guarded([&] { _on_text(socket, text); }); });
    QObject::connect(socket, &QWebSocket::disconnected, socket,
                     [this, socket] { guarded([&] { _on_disconnected(socket); }); });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    QObject::connect(socket, &QWebSocket::errorOccurred, socket,
                     [this, socket](QAbstractSocket::SocketError) { guarded([&] { _on_error(socket); }); });
#else
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                     [this, socket](QAbstractSocket::SocketError) { guarded([&] { _on_error(socket); }); });
#endif
    return socket;
}

void QtWebSocketTransport::_discard_socket() {
    if (_socket == nullptr) {
        return;
    }
    QWebSocket* old = _socket;
    _socket = nullptr;
    _phase = Phase::idle;
    QObject::disconnect(old, nullptr, nullptr, nullptr);
    old->abort();
    // Later: this may run inside one of the socket's own signals.
    old->deleteLater();
}

void QtWebSocketTransport::open() {
    _watchdog.stop();
    _discard_socket();
    std::string url;
    try {
        url = _url_factory();
    } catch (...) {
        // The factory's own text may hold the address or key: only the fixed text leaves.
        _report_failed();
        return;
    }
    _socket = _make_socket();
    _phase = Phase::opening;
    _watchdog.start(_options.handshake_timeout);
    QWebSocket* socket = _socket;
    socket->open(QUrl(QString::fromStdString(url)));
}

void QtWebSocketTransport::send(const std::string& payload) {
    if (_socket == nullptr || _phase != Phase::open || _socket->state() != QAbstractSocket::ConnectedState) {
        throw std::runtime_error(std::string(STREAM_NOT_CONNECTED_MESSAGE));
    }
    const std::vector<std::string> frames =
        _frame_splitter ? _frame_splitter(payload) : std::vector<std::string>{payload};
    for (const auto& frame : frames) {
        const QString text = QString::fromStdString(frame);
        const qint64 expected = text.toUtf8().size();
        if (_socket == nullptr || _socket->sendTextMessage(text) != expected) {
            throw std::runtime_error(std::string(STREAM_WRITE_INCOMPLETE_MESSAGE));
        }
    }
}

void QtWebSocketTransport::close() {
    if (_phase == Phase::closing) {
        return; // the closed() of the first close() is still to come
    }
    if (_socket == nullptr || _phase != Phase::open) {
        // Nothing connected to close orderly: cut whatever is in progress and report at once.
        _watchdog.stop();
        _discard_socket();
        _report_closed();
        return;
    }
    _phase = Phase::closing;
    _watchdog.start(_options.close_timeout);
    QWebSocket* socket = _socket;
    // Qt may report the disconnect from inside close(); the handler then finishes the close.
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void QtWebSocketTransport::_on_connected(QWebSocket* socket) {
    if (socket != _socket || _phase != Phase::opening) {
        return;
    }
    _watchdog.stop();
    _phase = Phase::open;
    // A copy: a callback may replace the callbacks while it runs.
    const auto opened = _callbacks.opened;
    opened();
}

void QtWebSocketTransport::_on_text(QWebSocket* socket, const QString& text) {
    if (socket != _socket || _phase != Phase::open) {
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    const auto message = _callbacks.message;
    message(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void QtWebSocketTransport::_on_disconnected(QWebSocket* socket) {
    if (socket != _socket) {
        return;
    }
    const Phase phase = _phase;
    _watchdog.stop();
    _discard_socket();
    // Qt reports a refused or dropped attempt as a disconnect before (or instead of) its error: an
    // attempt that never connected is a failure, reported once with the fixed text.
    if (phase == Phase::opening) {
        _report_failed();
        return;
    }
    _report_closed();
}

void QtWebSocketTransport::_on_error(QWebSocket* socket) {
    if (socket != _socket || _phase == Phase::closing || _phase == Phase::failed) {
        return;
    }
    _watchdog.stop();
    _phase = Phase::failed;
    _report_failed();
}

void QtWebSocketTransport::_on_watchdog() {
    const Phase phase = _phase;
    if (phase != Phase::opening && phase != Phase::closing) {
        return;
    }
    _discard_socket();
    if (phase == Phase::opening) {
        _report_failed();
    } else {
        _report_closed();
    }
}

void QtWebSocketTransport::_report_failed() {
    const auto failed = _callbacks.failed;
    failed(std::string(WEBSOCKET_FAILED_MESSAGE));
}

void QtWebSocketTransport::_report_closed() {
    const auto closed = _callbacks.closed;
    closed();
}

} // namespace kelvoro::adapters
