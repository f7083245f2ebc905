#pragma once
// The streamed-symbol rules shared by the connection and its callers: the stream form of a
// symbol, the book of subscribed symbols with the provider's limit, and the ticker plan that
// splits a list into streamed symbols and the overflow beyond the limit.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::streaming {

inline constexpr std::string_view STREAM_SYMBOL_REQUIRED_MESSAGE = "A valid symbol is required.";
inline constexpr std::string_view STREAM_SYMBOL_FORMAT_MESSAGE = "Symbol format is invalid.";
inline constexpr std::string_view SUBSCRIPTION_LIMIT_MESSAGE = "Subscription limit must be positive.";
inline constexpr std::size_t MAX_STREAM_SYMBOL_LENGTH = 16;

// Trimmed and upper-cased (full Unicode mapping); then 1 to 16 characters, each a letter or digit
// of any script, "." or "-" (BRK.B, BTC-USD; not ^GSPC, $SPX, BTC/USD). std::invalid_argument
// with STREAM_SYMBOL_REQUIRED_MESSAGE for an empty or too long result, else
// STREAM_SYMBOL_FORMAT_MESSAGE.
std::string normalize_stream_symbol(std::string_view value);

// Symbols in ascending (code point) order.
struct SubscriptionChange {
    std::vector<std::string> added;
    std::vector<std::string> removed;

    bool operator==(const SubscriptionChange&) const = default;
};

// "The active provider supports at most {limit} streaming symbols."
std::string subscription_limit_message(int limit);

class SubscriptionBook {
public:
    // std::invalid_argument SUBSCRIPTION_LIMIT_MESSAGE for a limit below 1; none: no limit.
    explicit SubscriptionBook(std::optional<int> limit = std::nullopt);

    std::optional<int> limit() const { return _limit; }
    // Ascending.
    std::vector<std::string> symbols() const { return {_symbols.begin(), _symbols.end()}; }
    std::size_t size() const { return _symbols.size(); }

    // All or nothing: every symbol is put into stream form first (the first invalid one fails
    // the call), then the limit is checked against the book plus the new symbols
    // (std::invalid_argument subscription_limit_message). `added` holds the new ones.
    SubscriptionChange subscribe(const std::vector<std::string>& symbols);
    // Every symbol put into stream form (an invalid one fails the call); `removed` holds those
    // that were booked.
    SubscriptionChange unsubscribe(const std::vector<std::string>& symbols);

private:
    std::optional<int> _limit;
    std::set<std::string> _symbols;
};

struct TickerSubscriptionPlan {
    std::vector<std::string> subscribed; // streamed, in the given order
    std::vector<std::string> overflow;   // beyond the limit, in the given order
    std::optional<int> limit;

    bool operator==(const TickerSubscriptionPlan&) const = default;
};

// Walks the symbols in order, skipping those without a stream form and repeats; without a limit
// all are subscribed, with one the first `limit` (a negative limit counts as 0).
TickerSubscriptionPlan plan_ticker_subscriptions(const std::vector<std::string>& symbols,
                                                 std::optional<int> limit);

} // namespace kelvoro::streaming
