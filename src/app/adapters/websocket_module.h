#pragma once
// What the program and its WebSocket module share: the transport's fixed texts, the request the
// program hands the module's entry, and that entry's name and type.
//
// The Qt WebSocket transport lives in a module opened at its first use (libkelvoro_websocket.so
// beside the program), because QtNetwork and QtWebSockets bring about ten libraries (gssapi,
// krb5, libproxy, ...) whose loading would otherwise delay every start, while only a configured
// Finnhub key ever needs them. The module links no Kelvoro library (the program's static
// libraries would be copied in with state of their own), so everything below is either a plain
// value or a function the program made, and the module's transport is used through
// streaming::StreamTransport only. No Qt header here: the program's side includes this one.
#include "app/streaming/stream_events.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::adapters {

inline constexpr std::string_view WEBSOCKET_FAILED_MESSAGE = "Provider WebSocket connection failed.";
inline constexpr std::string_view NO_WEBSOCKET_STREAM_MESSAGE =
    "Selected provider does not support a WebSocket stream.";
inline constexpr std::string_view STREAM_NOT_CONNECTED_MESSAGE = "The provider stream is not connected.";
inline constexpr std::string_view STREAM_WRITE_INCOMPLETE_MESSAGE =
    "The provider stream frame was not fully written.";

// Looked up in the program's own folder (platform::application_resource_root()).
inline constexpr std::string_view WEBSOCKET_MODULE_FILE_NAME = "libkelvoro_websocket.so";
// The entry's name carries the layout of WebSocketTransportRequest: a change to the request
// renames the entry, so a module left over from another build is refused rather than misread.
inline constexpr const char* WEBSOCKET_MODULE_ENTRY = "kelvoro_websocket_transport_v1";

inline constexpr std::chrono::milliseconds DEFAULT_HANDSHAKE_TIMEOUT{20000};
inline constexpr std::chrono::milliseconds DEFAULT_CLOSE_TIMEOUT{20000};
inline constexpr std::int64_t DEFAULT_MAX_INCOMING_MESSAGE_BYTES = 1024 * 1024;

// How a provider's WebSocket behaves, in plain types.
struct StreamTransportOptions {
    // open() to connected (TCP, TLS and WebSocket handshakes together): past it the socket is
    // aborted and failed() reported.
    std::chrono::milliseconds handshake_timeout = DEFAULT_HANDSHAKE_TIMEOUT;
    // close() to the socket's own disconnect: past it the socket is aborted and closed() reported.
    std::chrono::milliseconds close_timeout = DEFAULT_CLOSE_TIMEOUT;
    // Larger incoming messages (and frames) end the connection.
    std::int64_t max_incoming_message_bytes = DEFAULT_MAX_INCOMING_MESSAGE_BYTES;
    // Tests only: trust exactly these CAs (PEM text, one or more certificates each) instead of the
    // system's. Peer verification stays on and TLS errors are never ignored either way; a text
    // that holds no certificate makes no transport rather than falling back to the system's CAs.
    std::vector<std::string> test_ca_certificates_pem;
};

struct WebSocketTransportRequest {
    // Returns the address to open, key included; asked on every open(). A failure there is
    // reported as failed(WEBSOCKET_FAILED_MESSAGE), never with the factory's own text.
    std::function<std::string()> url_factory;
    std::string provider;
    // The frames one payload goes out as (send() may throw what it throws); empty: the payload is
    // one frame.
    std::function<std::vector<std::string>(const std::string&)> frame_splitter;
    StreamTransportOptions options;
};

} // namespace kelvoro::adapters

extern "C" {
// A new transport for `*request`, owned by the caller and deleted through StreamTransport (its
// code stays in the module, which is therefore never closed); null when none can be made. Never
// throws: an exception does not cross this boundary.
kelvoro::streaming::StreamTransport*
kelvoro_websocket_transport_v1(const kelvoro::adapters::WebSocketTransportRequest* request) noexcept;
}

namespace kelvoro::adapters {
using WebSocketTransportEntry = decltype(&kelvoro_websocket_transport_v1);
} // namespace kelvoro::adapters
