/*
 * Brings symbols into one stream form and uses it both to keep the book of subscriptions and to
 * plan which tickers fit a limit. The two paths share stream_form but treat a bad symbol
 * differently: the book throws and stays unchanged, while the plan skips it. The returned changes
 * name only symbols whose booking actually changed, which lets a caller send just the difference.
 */
#include "app/streaming/subscriptions.h"

#include "app/core/text.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace kelvoro::streaming {

namespace {

// The stream form, or the message that refuses the text.
std::optional<std::string> stream_form(std::string_view value, std::string_view& refusal) {
    // Upper-casing comes before the length check because it can lengthen the text: "ß" becomes
    // "SS". Decoding then makes the limit count code points, so 16 two-byte letters pass although
    // they fill 32 bytes.
    std::string symbol = text::upper(text::strip(value));
    const std::u32string points = text::decode_utf8(symbol);
    if (points.empty() || points.size() > MAX_STREAM_SYMBOL_LENGTH) {
        refusal = STREAM_SYMBOL_REQUIRED_MESSAGE;
        return std::nullopt;
    }
    for (const char32_t c : points) {
        if (c != U'.' && c != U'-' && !text::is_letter_or_number(c)) {
            refusal = STREAM_SYMBOL_FORMAT_MESSAGE;
            return std::nullopt;
        }
    }
    return symbol;
}

} // namespace

std::string normalize_stream_symbol(std::string_view value) {
    std::string_view refusal;
    std::optional<std::string> symbol = stream_form(value, refusal);
    if (!symbol) {
        throw std::invalid_argument(std::string(refusal));
    }
    return std::move(*symbol);
}

std::string subscription_limit_message(int limit) {
    return "The active provider supports at most " + std::to_string(limit) + " streaming symbols.";
}

SubscriptionBook::SubscriptionBook(std::optional<int> limit) : _limit(limit) {
    if (limit && *limit < 1) {
        throw std::invalid_argument(std::string(SUBSCRIPTION_LIMIT_MESSAGE));
    }
}

SubscriptionChange SubscriptionBook::subscribe(const std::vector<std::string>& symbols) {
    // The set drops repeats and sorts, and the book stays untouched until every check has passed.
    // With a limit of 3 and AAPL and MSFT booked, "aapl", "nvda", "NVDA" adds just NVDA, and 2 + 1
    // fits; a further TSLA would refuse the whole call.
    std::set<std::string> addition;
    for (const auto& raw : symbols) {
        std::string symbol = normalize_stream_symbol(raw);
        if (!_symbols.contains(symbol)) {
            addition.insert(std::move(symbol));
        }
    }
    if (_limit && _symbols.size() + addition.size() > static_cast<std::size_t>(*_limit)) {
        throw std::invalid_argument(subscription_limit_message(*_limit));
    }
    _symbols.insert(addition.begin(), addition.end());
    return SubscriptionChange{{addition.begin(), addition.end()}, {}};
}

SubscriptionChange SubscriptionBook::unsubscribe(const std::vector<std::string>& symbols) {
    // Collected first and erased afterwards, so an invalid symbol late in the list leaves the book
    // as it was.
    std::set<std::string> removal;
    for (const auto& raw : symbols) {
        std::string symbol = normalize_stream_symbol(raw);
        if (_symbols.contains(symbol)) {
            removal.insert(std::move(symbol));
        }
    }
    for (const auto& symbol : removal) {
        _symbols.erase(symbol);
    }
    return SubscriptionChange{{}, {removal.begin(), removal.end()}};
}

TickerSubscriptionPlan plan_ticker_subscriptions(const std::vector<std::string>& symbols,
                                                 std::optional<int> limit) {
    // One pass with a set of what is planned: watchlists run to thousands of symbols, and a
    // search of the plan per symbol made a long list cost the square of its length.
    std::vector<std::string> planned;
    planned.reserve(symbols.size());
    std::unordered_set<std::string> seen;
    seen.reserve(symbols.size());
    for (const auto& raw : symbols) {
        std::string_view refusal;
        std::optional<std::string> symbol = stream_form(raw, refusal);
        // insert copies the symbol into the set, so moving it into the plan afterwards is sound; a
        // false second marks a repeat.
        if (symbol && seen.insert(*symbol).second) {
            planned.push_back(std::move(*symbol));
        }
    }
    TickerSubscriptionPlan plan;
    plan.limit = limit;
    if (!limit) {
        plan.subscribed = std::move(planned);
        return plan;
    }
    // The negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
    // count and keep everything. Five planned symbols with a limit of 3 split into 3 and 2.
    const auto keep = std::min(planned.size(), static_cast<std::size_t>(std::max(*limit, 0)));
    plan.subscribed.assign(planned.begin(), planned.begin() + static_cast<std::ptrdiff_t>(keep));
    plan.overflow.assign(planned.begin() + static_cast<std::ptrdiff_t>(keep), planned.end());
    return plan;
}

} // namespace kelvoro::streaming
