#pragma once
// The checks every provider answer passes before it may win a race, and the comparison of two
// valid quotes. Pure functions over the request, the result and the rule-based US equities
// calendar: safe on any number of threads at once.
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::market_data {

inline constexpr std::string_view VALIDATION_KIND_VALIDATION = "validation";
inline constexpr std::string_view VALIDATION_KIND_PARSE = "parse";
inline constexpr std::string_view VALIDATION_KIND_STALE = "stale";

// A refused result. The kind ("validation", "parse" or "stale") is what the router books in the
// provider's health window; the message is shown as "<provider id>: <message>".
class ResultValidationError : public std::invalid_argument {
public:
    explicit ResultValidationError(const std::string& message,
                                   std::string_view kind = VALIDATION_KIND_VALIDATION)
        : std::invalid_argument(message), _kind(kind) {}

    const std::string& kind() const { return _kind; }

private:
    std::string _kind;
};

// Returns when the result may answer the request; otherwise throws ResultValidationError.
// In order: identity (request id, instrument, symbol ignoring case, capability, venue ignoring
// case when both name one), payload present, freshness by capability and the state of the US
// market at the result's receipt, then the numeric invariants of a mapping payload's top-level
// prices ("price", "last", "open", "high", "low", "close"; NaN and infinities break them).
void validate_result(const FabricRequest& request, const FabricResult& result);

// Whether a result is fresh enough for the request (the freshness step of validate_result).
bool freshness_accepted(const FabricRequest& request, const FabricResult& result);

// True for an absent interval and for "1d", "day", "1440", "1day", "86400", "daily" (trimmed,
// any case).
bool is_daily_interval(const std::optional<std::string>& interval);

// Three times the interval ("5m" when absent; "<digits>m" minutes, "<digits>s" or bare digits
// seconds, anything else 1 s), never less than 120 s.
core::Microseconds intraday_age_limit(const std::optional<std::string>& interval);

// The oldest UTC calendar date a daily result received at `received` may carry: the last US
// session day before the New York date of `received`.
core::Date oldest_daily_date(core::UtcTime received);

// The price of a mapping-shaped quote: "price", or "last" when "price" is missing, read as a
// decimal through its text form. Absent for other payloads, a missing or null value, a value
// that does not read as a number, and a non-finite one (never a usable price).
std::optional<core::Decimal> quote_price(const FabricResult& result);

// A warning when two valid quotes disagree by more than `tolerance_percent` of the primary
// price, or cannot be compared (currency, delay class or venue differs); absent otherwise. The
// primary value is never replaced or averaged.
std::optional<std::string> discrepancy_warning(const FabricResult& primary, const FabricResult& comparison,
                                               double tolerance_percent = 1.0);

} // namespace kelvoro::market_data
