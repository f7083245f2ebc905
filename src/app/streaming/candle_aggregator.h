#pragma once
// Trades into open-high-low-close-volume candles of one fixed interval per symbol, decided by
// the trades alone: a candle starts with the first trade of its epoch-aligned bucket and is
// completed only when a trade of a later bucket arrives for the same symbol. Repeated trades
// are forgotten and trades of a bucket already completed are refused.
//
// Threading: one owner thread (the live runtime's); no locks.
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/streaming/stream_events.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kelvoro::streaming {

inline constexpr std::array<int, 6> SUPPORTED_INTERVALS_SECONDS{1, 5, 15, 30, 60, 300};
inline constexpr std::string_view UNSUPPORTED_INTERVAL_MESSAGE = "Unsupported candle interval.";
inline constexpr std::string_view DUPLICATE_STATE_MESSAGE = "Duplicate state is inconsistent.";
inline constexpr std::string_view DUPLICATE_REASON = "duplicate";
inline constexpr std::string_view OUT_OF_ORDER_REASON = "out_of_order_closed_bucket";

bool is_supported_interval(int interval_seconds);

struct LiveCandle {
    std::string symbol; // as carried by the trades
    int interval_seconds = 1;
    core::UtcTime started_at; // bucket start
    core::UtcTime ended_at;   // started_at + interval (exclusive)
    core::Decimal open;
    core::Decimal high;
    core::Decimal low;
    core::Decimal close;
    core::Decimal volume; // sum of the sizes
    std::int64_t trade_count = 0;
    core::UtcTime first_trade_at;
    core::UtcTime last_trade_at;
    bool complete = false; // true only on the copy handed out when the candle closes

    bool operator==(const LiveCandle&) const = default;
};

struct CandleUpdate {
    LiveCandle current;                  // the symbol's current candle after the trade
    std::optional<LiveCandle> completed; // the candle this trade closed
    bool accepted = true;
    std::optional<std::string> reason; // DUPLICATE_REASON or OUT_OF_ORDER_REASON when refused

    bool operator==(const CandleUpdate&) const = default;
};

// "provider|symbol|id:ID" for a trade with an id, else
// "provider|symbol|<iso time>|<price text>|<size text>", decimals as received ("187.50" stays).
std::string trade_identity(const TradeEvent& trade);

// The bucket start: the trade time's whole seconds since the epoch (fraction dropped), lowered
// to a multiple of the interval.
core::UtcTime bucket_start(core::UtcTime timestamp, int interval_seconds);

class CandleAggregator {
public:
    static constexpr std::size_t DEFAULT_DUPLICATE_WINDOW = 10000;
    static constexpr std::size_t MIN_DUPLICATE_WINDOW = 100;

    // std::invalid_argument UNSUPPORTED_INTERVAL_MESSAGE for an interval outside the six; a
    // window below 100 is raised to 100.
    explicit CandleAggregator(int interval_seconds = 1,
                              std::size_t duplicate_window = DEFAULT_DUPLICATE_WINDOW);

    int interval_seconds() const { return _interval; }
    std::size_t duplicate_window() const { return _window; }

    // The same interval changes nothing; another one clears the current candles and the
    // duplicate memory together. std::invalid_argument for an unsupported interval.
    void set_interval(int interval_seconds);

    // std::logic_error DUPLICATE_STATE_MESSAGE when a remembered trade has no current candle
    // (the memory and the candles are always cleared together, so this marks a broken invariant).
    CandleUpdate process(const TradeEvent& trade);

    std::size_t remembered_count() const { return _order.size(); }
    std::size_t symbol_count() const { return _current.size(); }

private:
    void _remember(std::string identity);

    int _interval;
    std::size_t _window;
    std::unordered_map<std::string, LiveCandle> _current;
    // Identities in arrival order; the set views the strings the deque owns (a deque keeps its
    // elements in place when either end changes).
    std::deque<std::string> _order;
    std::unordered_set<std::string_view> _seen;
};

} // namespace kelvoro::streaming
