#pragma once
// The rule that picks a provider's stream transport, and the loading of the WebSocket module that
// holds it (see websocket_module.h for why it is a module).
//
// The module is opened at the first stream the process makes, from the program's own folder, and
// never closed. When it cannot be opened, lacks its entry or makes no transport, the factory hands
// back a transport whose every open() reports failed(WEBSOCKET_FAILED_MESSAGE) and whose close()
// reports closed(): the streaming connection then shows the failure and retries on its schedule,
// as after a network failure. Nothing is thrown for it.
//
// Threading: the first call, on whichever thread, opens the module (once; the others wait for
// it). Opening it loads the network libraries, a few milliseconds on that thread. The transport
// is then made, used and destroyed on one thread with an event loop (the GUI thread).
#include "app/adapters/websocket_module.h"
#include "app/providers/finnhub_provider.h"
#include "app/security/credentials.h"
#include "app/streaming/stream_events.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace kelvoro::adapters {

// The transport for a provider's stream: Finnhub's WebSocket, its address made from the
// configured endpoints and the key on every open, the subscription marker expanded into one frame
// per symbol. Any other provider: std::invalid_argument NO_WEBSOCKET_STREAM_MESSAGE. The window's
// transport factory calls this.
std::unique_ptr<streaming::StreamTransport>
make_provider_stream_transport(std::string_view provider, const security::ProviderCredentials& credentials,
                               const providers::FinnhubEndpoints& endpoints = {},
                               StreamTransportOptions options = {});

#ifndef _WIN32
// Where make_provider_stream_transport opens the module: WEBSOCKET_MODULE_FILE_NAME in
// platform::application_resource_root().
std::filesystem::path websocket_module_path();

// The transport the module at `module_path` makes for `request`, or the failing one described
// above. Opens that module on every call (the loader keeps one copy per file) and never closes it.
std::unique_ptr<streaming::StreamTransport>
make_module_stream_transport(const std::filesystem::path& module_path,
                             const WebSocketTransportRequest& request);
#endif

} // namespace kelvoro::adapters
