/*
 * Records what a tested client asks of its stream transport and plays the provider's side through
 * the installed callbacks. open(), send() and close() write to the shared call log, and open() and
 * close() may fire a callback before they return. A callback left empty is skipped. The factory
 * keeps a raw pointer to each transport it hands out, so a test can steer one that someone else
 * owns.
 */
#include "support/fake_stream_transport.h"

#include <stdexcept>
#include <utility>

namespace kelvoro::fakes {

void FakeStreamTransport::set_callbacks(streaming::StreamCallbacks callbacks) {
    _callbacks = std::move(callbacks);
    ++callback_installs;
}

void FakeStreamTransport::open() {
    calls.emplace_back("open");
    ++opens;
    if (on_open == OnOpen::open_at_once) {
        fire_opened();
    } else if (on_open == OnOpen::fail_at_once) {
        fire_failed(open_failure_text);
    }
    if (after_open) {
        after_open();
    }
}

void FakeStreamTransport::send(const std::string& payload) {
    // Throws before logging, so a failed send leaves no trace in calls or sent.
    if (send_throws) {
        throw std::runtime_error(send_failure_text);
    }
    calls.push_back("send:" + payload);
    sent.push_back(payload);
}

void FakeStreamTransport::close() {
    calls.emplace_back("close");
    ++closes;
    if (on_close == OnClose::close_at_once) {
        fire_closed();
    }
}

void FakeStreamTransport::fire_opened() {
    if (_callbacks.opened) {
        _callbacks.opened();
    }
}

void FakeStreamTransport::fire_message(const std::string& text) {
    if (_callbacks.message) {
        _callbacks.message(text);
    }
}

void FakeStreamTransport::fire_closed() {
    if (_callbacks.closed) {
        _callbacks.closed();
    }
}

void FakeStreamTransport::fire_failed(const std::string& text) {
    if (_callbacks.failed) {
        _callbacks.failed(text);
    }
}

streaming::StreamTransportFactory FakeStreamTransportFactory::factory() {
    return [this](std::string_view provider, const security::ProviderCredentials&) {
        auto transport = std::make_unique<FakeStreamTransport>();
        if (configure) {
            configure(*transport);
        }
        // The pointer is valid only while the new owner keeps the transport alive.
        made.push_back(transport.get());
        providers.emplace_back(provider);
        return std::unique_ptr<streaming::StreamTransport>(std::move(transport));
    };
}

} // namespace kelvoro::fakes
