/*
 * Folds trades into one running candle per symbol. process checks the trade's identity against the
 * recent ones, then compares its time bucket with the symbol's current candle: an earlier bucket
 * is refused, a later one closes the candle and opens the next, the same one updates it in place.
 * The duplicate memory is shared by all symbols and bounded by _window, so a busy symbol can push
 * out the identities of a quiet one.
 */
#include "app/streaming/candle_aggregator.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kelvoro::streaming {
namespace {

LiveCandle new_candle(const TradeEvent& trade, core::UtcTime start, int interval) {
    LiveCandle candle;
    candle.symbol = trade.symbol;
    candle.interval_seconds = interval;
    candle.started_at = start;
    candle.ended_at = start + std::chrono::seconds{interval};
    candle.open = trade.price;
    candle.high = trade.price;
    candle.low = trade.price;
    candle.close = trade.price;
    candle.volume = trade.size;
    candle.trade_count = 1;
    candle.first_trade_at = trade.timestamp;
    candle.last_trade_at = trade.timestamp;
    return candle;
}

} // namespace

bool is_supported_interval(int interval_seconds) {
    return std::find(SUPPORTED_INTERVALS_SECONDS.begin(), SUPPORTED_INTERVALS_SECONDS.end(),
                     interval_seconds) != SUPPORTED_INTERVALS_SECONDS.end();
}

std::string trade_identity(const TradeEvent& trade) {
    std::string out;
    out.reserve(trade.provider.size() + trade.symbol.size() + 64);
    out += trade.provider;
    out += '|';
    out += trade.symbol;
    // An id settles identity within its provider and symbol. Without one, two trades equal in
    // time, price and size count as the same trade.
    if (trade.event_id) {
        out += "|id:";
        out += *trade.event_id;
        return out;
    }
    out += '|';
    out += core::to_iso(trade.timestamp);
    out += '|';
    out += trade.price.to_string();
    out += '|';
    out += trade.size.to_string();
    return out;
}

core::UtcTime bucket_start(core::UtcTime timestamp, int interval_seconds) {
    // Division of the microsecond count truncates toward zero, which is "fraction dropped";
    // the interval step then rounds down (floor) for moments before 1970 as well.
    const std::int64_t seconds = timestamp.time_since_epoch().count() / 1'000'000;
    std::int64_t bucket = seconds / interval_seconds;
    // With a 5-second interval, 7 gives 7 / 5 = 1 and starts at 5; -7 gives -1 with a remainder,
    // is lowered to -2 and starts at -10.
    if (seconds % interval_seconds != 0 && seconds < 0) {
        --bucket;
    }
    return core::UtcTime{std::chrono::seconds{bucket * interval_seconds}};
}

CandleAggregator::CandleAggregator(int interval_seconds, std::size_t duplicate_window)
    : _interval(interval_seconds), _window(std::max(duplicate_window, MIN_DUPLICATE_WINDOW)) {
    if (!is_supported_interval(interval_seconds)) {
        throw std::invalid_argument(std::string(UNSUPPORTED_INTERVAL_MESSAGE));
    }
}

void CandleAggregator::set_interval(int interval_seconds) {
    if (!is_supported_interval(interval_seconds)) {
        throw std::invalid_argument(std::string(UNSUPPORTED_INTERVAL_MESSAGE));
    }
    if (interval_seconds == _interval) {
        return;
    }
    _interval = interval_seconds;
    _current.clear();
    // The views go before the strings they point to.
    _seen.clear();
    _order.clear();
}

void CandleAggregator::_remember(std::string identity) {
    _order.push_back(std::move(identity));
    // The view is taken from the stored string, after the move: a short string keeps its
    // characters inside the object, so a view of the argument would dangle.
    _seen.insert(_order.back());
    while (_order.size() > _window) {
        // Erase before pop: the set needs the characters to find its entry.
        _seen.erase(_order.front());
        _order.pop_front();
    }
}

CandleUpdate CandleAggregator::process(const TradeEvent& trade) {
    std::string identity = trade_identity(trade);
    const auto found = _current.find(trade.symbol);
    if (_seen.contains(identity)) {
        if (found == _current.end()) {
            throw std::logic_error(std::string(DUPLICATE_STATE_MESSAGE));
        }
        return CandleUpdate{found->second, std::nullopt, false, std::string(DUPLICATE_REASON)};
    }
    // Remembered before the bucket check, so a refused late trade that comes again is reported as
    // a duplicate. _current is untouched, so found stays valid.
    _remember(std::move(identity));

    const core::UtcTime start = bucket_start(trade.timestamp, _interval);
    if (found == _current.end()) {
        const auto inserted = _current.emplace(trade.symbol, new_candle(trade, start, _interval)).first;
        return CandleUpdate{inserted->second, std::nullopt, true, std::nullopt};
    }
    LiveCandle& candle = found->second;
    if (start < candle.started_at) {
        return CandleUpdate{candle, std::nullopt, false, std::string(OUT_OF_ORDER_REASON)};
    }
    if (start > candle.started_at) {
        LiveCandle completed = std::move(candle);
        completed.complete = true;
        candle = new_candle(trade, start, _interval);
        return CandleUpdate{candle, std::move(completed), true, std::nullopt};
    }
    // Arrival order may differ from time order within a bucket. Price 10 at 1.2 s, then 9 at 1.1
    // s, moves the open to 9 and leaves the close at 10. On equal times the first arrival keeps
    // the open and the latest takes the close.
    if (trade.timestamp < candle.first_trade_at) {
        candle.open = trade.price;
    }
    if (trade.price > candle.high) {
        candle.high = trade.price;
    }
    if (trade.price < candle.low) {
        candle.low = trade.price;
    }
    if (trade.timestamp >= candle.last_trade_at) {
        candle.close = trade.price;
    }
    candle.volume += trade.size;
    candle.trade_count += 1;
    // Moved last, since the open and close decisions above compare with the previous bounds.
    candle.first_trade_at = std::min(candle.first_trade_at, trade.timestamp);
    candle.last_trade_at = std::max(candle.last_trade_at, trade.timestamp);
    return CandleUpdate{candle, std::nullopt, true, std::nullopt};
}

} // namespace kelvoro::streaming
