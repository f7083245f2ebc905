#include "app/adapters/provider_stream_transport.h"

#include "app/platform/paths.h"
#include "app/streaming/finnhub_codec.h"

#ifndef _WIN32
#include "app/core/shared_library.h"

#include <dlfcn.h>
#endif

#include <stdexcept>
#include <string>
#include <utility>

namespace kelvoro::adapters {
namespace {

// Stands in for the WebSocket transport when the module gives none.
class UnavailableStreamTransport final : public streaming::StreamTransport {
public:
    UnavailableStreamTransport()
        : _callbacks{[] {}, [](const std::string&) {}, [] {}, [](const std::string&) {}} {}

    void set_callbacks(streaming::StreamCallbacks callbacks) override { _callbacks = std::move(callbacks); }
    // From inside open() and close(), as the real transport reports what it knows at once. A copy:
    // a callback may replace the callbacks while it runs.
    void open() override {
        const auto failed = _callbacks.failed;
        failed(std::string(WEBSOCKET_FAILED_MESSAGE));
    }
    void send(const std::string&) override {
        throw std::runtime_error(std::string(STREAM_NOT_CONNECTED_MESSAGE));
    }
    void close() override {
        const auto closed = _callbacks.closed;
        closed();
    }

private:
    streaming::StreamCallbacks _callbacks;
};

std::unique_ptr<streaming::StreamTransport> make_through(WebSocketTransportEntry entry,
                                                         const WebSocketTransportRequest& request) {
    // The entry itself never throws and answers null for what it cannot make.
    streaming::StreamTransport* made = entry != nullptr ? entry(&request) : nullptr;
    if (made == nullptr) {
        return std::make_unique<UnavailableStreamTransport>();
    }
    return std::unique_ptr<streaming::StreamTransport>(made);
}

#ifndef _WIN32
// Null when the module cannot be opened or has no entry. The handle is never closed: the
// transports the module made run its code for as long as they live.
WebSocketTransportEntry open_module(const std::filesystem::path& module_path) noexcept {
    void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return nullptr;
    }
    WebSocketTransportEntry entry = nullptr;
    core::resolve_function(module, WEBSOCKET_MODULE_ENTRY, entry);
    return entry;
}
#endif

WebSocketTransportEntry program_entry() {
#ifdef _WIN32
    // Linked into the program there.
    return &kelvoro_websocket_transport_v1;
#else
    // Opened once per process, by whichever thread asks first. A failed open is not retried: the
    // module does not appear while the program runs, and every reconnect would pay for it again.
    static const WebSocketTransportEntry entry = []() noexcept -> WebSocketTransportEntry {
        try {
            return open_module(websocket_module_path());
        } catch (...) {
            return nullptr;
        }
    }();
    return entry;
#endif
}

} // namespace

std::unique_ptr<streaming::StreamTransport>
make_provider_stream_transport(std::string_view provider, const security::ProviderCredentials& credentials,
                               const providers::FinnhubEndpoints& endpoints, StreamTransportOptions options) {
    if (provider != streaming::FINNHUB_STREAM_PROVIDER) {
        throw std::invalid_argument(std::string(NO_WEBSOCKET_STREAM_MESSAGE));
    }
    WebSocketTransportRequest request;
    request.url_factory = [credentials, endpoints] { return streaming::finnhub_url(credentials, endpoints); };
    request.provider = std::string(streaming::FINNHUB_STREAM_PROVIDER);
    request.frame_splitter = [](const std::string& payload) {
        return streaming::expand_finnhub_payload(payload);
    };
    request.options = std::move(options);
    return make_through(program_entry(), request);
}

#ifndef _WIN32
std::filesystem::path websocket_module_path() {
    return platform::application_resource_root() / std::string(WEBSOCKET_MODULE_FILE_NAME);
}

std::unique_ptr<streaming::StreamTransport>
make_module_stream_transport(const std::filesystem::path& module_path,
                             const WebSocketTransportRequest& request) {
    return make_through(open_module(module_path), request);
}
#endif

} // namespace kelvoro::adapters
