#pragma once
// Finnhub trade frames as the stream sends them, and a transport that replays them: header-only,
// so the tests and the benchmarks build the same tape.
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/streaming/stream_events.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::fakes {

inline streaming::TradeEvent trade_event(std::string symbol, const core::Decimal& price, const core::Decimal& size,
                                         core::UtcTime at) {
    streaming::TradeEvent t;
    t.provider = "finnhub";
    t.symbol = std::move(symbol);
    t.price = price;
    t.size = size;
    t.timestamp = at;
    return t;
}

// {"type":"trade","data":[{"s":…,"p":…,"v":…,"t":<ms>},…]}
inline std::string trade_frame(const std::vector<streaming::TradeEvent>& trades) {
    std::string out = R"({"type":"trade","data":[)";
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const streaming::TradeEvent& t = trades[i];
        out += i ? "," : "";
        out += R"({"s":")" + t.symbol + R"(","p":)" + t.price.to_string() + R"(,"v":)" + t.size.to_string() +
               R"(,"t":)" + std::to_string(t.timestamp.time_since_epoch().count() / 1000) + "}";
    }
    return out + "]}";
}

inline std::string trade_frame(std::string symbol, std::string_view price, std::string_view size, core::UtcTime at) {
    return trade_frame({trade_event(std::move(symbol), core::Decimal::from_text(price), core::Decimal::from_text(size), at)});
}

// A transport that does nothing on its own: the caller opens it and feeds it frames.
class TapeTransport final : public streaming::StreamTransport {
public:
    void set_callbacks(streaming::StreamCallbacks callbacks) override { _callbacks = std::move(callbacks); }
    void open() override {}
    void send(const std::string&) override {}
    void close() override {
        if (_callbacks.closed)
            _callbacks.closed();
    }
    void opened() { _callbacks.opened(); }
    void message(const std::string& text) { _callbacks.message(text); }

private:
    streaming::StreamCallbacks _callbacks;
};

} // namespace kelvoro::fakes
