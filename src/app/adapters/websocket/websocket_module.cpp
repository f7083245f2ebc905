// The WebSocket module's one exported function. Everything else in the module is hidden, so the
// program's own copies of the shared headers' inline code and types never mix with these.
#include "app/adapters/websocket_module.h"
#include "app/adapters/websocket/qt_websocket_transport.h"

#include <QByteArray>
#include <QList>
#include <QSsl>
#include <QSslCertificate>

#include <string>
#include <utility>

namespace kelvoro::adapters {
namespace {

streaming::StreamTransport* make_transport(const WebSocketTransportRequest& request) {
    QtWebSocketTransportOptions options;
    options.handshake_timeout = request.options.handshake_timeout;
    options.close_timeout = request.options.close_timeout;
    options.max_incoming_message_bytes = request.options.max_incoming_message_bytes;
    for (const std::string& pem : request.options.test_ca_certificates_pem) {
        const QList<QSslCertificate> read =
            QSslCertificate::fromData(QByteArray(pem.data(), static_cast<qsizetype>(pem.size())), QSsl::Pem);
        if (read.isEmpty()) {
            // An empty list would mean the system's CAs: trusting more than was asked is worse than
            // no transport.
            return nullptr;
        }
        options.test_ca_certificates.append(read);
    }
    return new QtWebSocketTransport(request.url_factory, request.provider, std::move(options),
                                    request.frame_splitter);
}

} // namespace
} // namespace kelvoro::adapters

#ifdef _WIN32
// Linked into the program there: nothing to export.
#define KELVORO_WEBSOCKET_ENTRY
#else
// The module is compiled with hidden visibility; only this function is looked up in it.
#define KELVORO_WEBSOCKET_ENTRY [[gnu::visibility("default")]]
#endif

extern "C" KELVORO_WEBSOCKET_ENTRY kelvoro::streaming::StreamTransport*
kelvoro_websocket_transport_v1(const kelvoro::adapters::WebSocketTransportRequest* request) noexcept {
    if (request == nullptr) {
        return nullptr;
    }
    try {
        return kelvoro::adapters::make_transport(*request);
    } catch (...) {
        return nullptr;
    }
}
