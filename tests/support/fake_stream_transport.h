#pragma once
// A hand-driven StreamTransport: records every open, send and close in one call log, and lets the
// test fire the four callbacks, also from inside open() and close() the way a real transport may.
#include "app/streaming/stream_events.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::fakes {

class FakeStreamTransport final : public streaming::StreamTransport {
public:
    // What open() does after logging "open".
    enum class OnOpen {
        nothing,      // the test fires opened()/failed() later
        open_at_once, // opened() from inside open()
        fail_at_once, // failed(open_failure_text) from inside open()
    };
    // What close() does after logging "close".
    enum class OnClose {
        nothing,       // the test fires closed() later
        close_at_once, // closed() from inside close()
    };

    void set_callbacks(streaming::StreamCallbacks callbacks) override;
    void open() override;
    void send(const std::string& payload) override;
    void close() override;

    void fire_opened();
    void fire_message(const std::string& text);
    void fire_closed();
    void fire_failed(const std::string& text);

    OnOpen on_open = OnOpen::nothing;
    OnClose on_close = OnClose::nothing;
    std::string open_failure_text = "Provider WebSocket connection failed.";
    // send() throws a std::runtime_error carrying this text when set (a text naming an address
    // and key shows that none of it reaches the caller).
    bool send_throws = false;
    std::string send_failure_text = "write failed for wss://stream.invalid/?token=SECRETKEY1234567890ABCDEF";
    // Called at the end of open(), after the OnOpen behaviour.
    std::function<void()> after_open;

    // "open", "send:<payload>", "close", in call order.
    std::vector<std::string> calls;
    std::vector<std::string> sent;
    std::size_t opens = 0;
    std::size_t closes = 0;
    std::size_t callback_installs = 0;

private:
    streaming::StreamCallbacks _callbacks;
};

// A factory that hands out FakeStreamTransports and keeps a raw view of each one it made, in
// order (the transports themselves belong to whoever took them).
class FakeStreamTransportFactory {
public:
    streaming::StreamTransportFactory factory();
    std::vector<FakeStreamTransport*> made;
    std::vector<std::string> providers;
    // Applied to each new transport before it is handed out.
    std::function<void(FakeStreamTransport&)> configure;
};

} // namespace kelvoro::fakes
