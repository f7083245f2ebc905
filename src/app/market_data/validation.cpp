/*
 * Decides whether a provider's answer may stand for a request, and compares the prices of two
 * answers. validate_result runs identity, payload, freshness and number checks in turn and throws
 * at the first that fails. Freshness is measured against the result's own receipt time, not the
 * current clock, so the verdict does not depend on when the check runs. Capability, interval and
 * delay class choose between a rule on US session dates and an age limit applied through
 * FreshnessPolicy. Prices are read by decimal_of and stay decimals, so they never pass through
 * binary floating point.
 */
#include "app/market_data/validation.h"

#include "app/core/text.h"
#include "app/market_calendar/market_calendar.h"
#include "app/market_calendar/new_york_zone.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <variant>

namespace kelvoro::market_data {

namespace {

using namespace std::chrono_literals;

// Applies to whatever capability reaches the end of freshness_accepted, not to quotes alone.
constexpr core::Microseconds QUOTE_AGE_LIMIT{20min};
constexpr core::Microseconds MACRO_AGE_LIMIT{std::chrono::hours{24 * 45}};
// Floor for short bars: three times any interval under 40 s would fall below it.
constexpr core::Microseconds MIN_INTRADAY_LIMIT{120s};
// Bare-digit intervals beyond this many seconds (about 31,700 years) are held here, so the
// limit stays far inside the microsecond range.
constexpr std::int64_t MAX_INTERVAL_SECONDS = 1'000'000'000'000LL;

// Also the scan order: with several bad fields, the error names the first one in this list.
constexpr std::array<std::string_view, 6> CHECKED_PRICE_KEYS = {"price", "last", "open",
                                                                "high",  "low",  "close"};

// Changes only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// characters pass through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a == b || text::upper(a) == text::upper(b);
}

// Saturating: digit runs longer than int64 become MAX_INTERVAL_SECONDS.
std::optional<std::int64_t> digits_value(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Past the cap the value stops growing, which keeps the multiplication from overflowing,
        // yet the loop runs on so that a later non-digit still yields no value.
        if (value <= MAX_INTERVAL_SECONDS) {
            value = value * 10 + (c - '0');
        }
    }
    return std::min(value, MAX_INTERVAL_SECONDS);
}

// The value's text form read as a decimal: a number's own lexeme or a string's text; anything
// else (booleans, lists, mappings) does not read as a number.
std::optional<core::Decimal> decimal_of(const json::Value& value) {
    if (const json::Number* n = value.if_number()) {
        return core::Decimal::try_from_text(n->text);
    }
    if (const std::string* s = value.if_string()) {
        return core::Decimal::try_from_text(*s);
    }
    return std::nullopt;
}

// Compares dates, not ages: a bar stamped 00:00 UTC on the oldest permitted date passes, however
// many hours have gone by.
bool daily_rule(core::UtcTime source, core::UtcTime received) {
    return core::utc_date(source) >= oldest_daily_date(received);
}

FreshnessPolicy intraday_policy(const std::optional<std::string>& interval) {
    return FreshnessPolicy{
        .max_age = intraday_age_limit(interval), .allow_delayed = true, .allow_end_of_day = false};
}

// Absent and null fields are skipped, so a payload with none of these keys passes. A value that
// does not read as a number is a parse failure; one that is negative or not finite keeps the
// default kind.
void check_numbers(const json::Object& payload) {
    for (std::string_view key : CHECKED_PRICE_KEYS) {
        const json::Value* value = payload.find(key);
        if (!value || value->is_null()) {
            continue;
        }
        const std::optional<core::Decimal> number = decimal_of(*value);
        if (!number) {
            throw ResultValidationError("Invalid numeric field: " + std::string(key), VALIDATION_KIND_PARSE);
        }
        if (!number->is_finite() || number->is_negative()) {
            throw ResultValidationError("Invalid numeric invariant: " + std::string(key));
        }
    }
    // The unchecked dereferences below rely on the loop having thrown for anything unreadable, so
    // both keys must stay in CHECKED_PRICE_KEYS.
    const json::Value* low = payload.find("low");
    const json::Value* high = payload.find("high");
    if (low && high && !low->is_null() && !high->is_null()) {
        // Both read as finite numbers by now.
        if (*decimal_of(*low) > *decimal_of(*high)) {
            throw ResultValidationError("Low exceeds high.");
        }
    }
}

} // namespace

bool is_daily_interval(const std::optional<std::string>& interval) {
    if (!interval) {
        return true;
    }
    const std::string form = ascii_lower(text::strip(*interval));
    return form == "1d" || form == "day" || form == "1440" || form == "1day" || form == "86400" ||
           form == "daily";
}

core::Microseconds intraday_age_limit(const std::optional<std::string>& interval) {
    const std::string form = interval ? ascii_lower(text::strip(*interval)) : std::string("5m");
    std::int64_t seconds = 1;
    // "5m" gives 300 s and a limit of 900 s; "30s" gives 90 s, raised to 120 s; "1h" fits neither
    // form, keeps the default of 1 s and also ends at 120 s.
    if (!form.empty() && (form.back() == 'm' || form.back() == 's')) {
        if (const auto n = digits_value(std::string_view(form).substr(0, form.size() - 1))) {
            // Capped a second time because 60 times a capped count, multiplied by 3,000,000 below,
            // would overflow 64 bits.
            seconds = form.back() == 'm' ? std::min(*n * 60, MAX_INTERVAL_SECONDS) : *n;
        }
    } else if (const auto n = digits_value(form)) {
        seconds = *n;
    }
    // At the cap this is 3,000,000,000,000,000,000, still under the signed 64-bit maximum of about
    // 9.2 times 10 to the 18th.
    const core::Microseconds limit{seconds * 3 * 1'000'000LL};
    return std::max(limit, MIN_INTRADAY_LIMIT);
}

core::Date oldest_daily_date(core::UtcTime received) {
    // The date comes from the New York wall clock: at 01:00 UTC on a Tuesday it is still Monday
    // there, so the search starts at Sunday and goes back to Friday if that was a session day.
    const core::LocalTime wall = core::to_local(market_calendar::new_york_zone(), received);
    std::chrono::sys_days day{std::chrono::floor<std::chrono::days>(wall.time_since_epoch())};
    day -= std::chrono::days{1};
    // At most a long weekend plus holidays; the bound only guards against a broken calendar.
    for (int steps = 0; steps < 30 && !market_calendar::_is_session_day(core::Date{day}); ++steps) {
        day -= std::chrono::days{1};
    }
    return core::Date{day};
}

bool freshness_accepted(const FabricRequest& request, const FabricResult& result) {
    const core::UtcTime source = result.provider_timestamp;
    const core::UtcTime received = result.received_at;
    // An instant outside years 1 to 9999 is no real observation; refusing it also keeps the
    // calendar arithmetic below within range.
    if (!core::is_representable(source) || !core::is_representable(received)) {
        return false;
    }
    // A policy carried by the request decides alone: neither the future-skew test nor the
    // capability rules below are applied.
    if (request.freshness) {
        return request.freshness->accepts(source, result.delay_class, received);
    }
    // Needed ahead of the daily rule, which sets only a lower bound and would let a date far in
    // the future through.
    if (source > received + MAX_FUTURE_SKEW) {
        return false;
    }
    switch (request.capability) {
    case Capability::HISTORICAL:
    case Capability::CANDLES:
        // An absent interval counts as daily here, whereas INTRADAY below reads it as "5m" and
        // allows 15 minutes.
        if (is_daily_interval(request.interval)) {
            return daily_rule(source, received);
        }
        return intraday_policy(request.interval).accepts(source, result.delay_class, received);
    case Capability::INTRADAY:
        return intraday_policy(request.interval).accepts(source, result.delay_class, received);
    case Capability::MACRO_SERIES:
        return FreshnessPolicy{.max_age = MACRO_AGE_LIMIT, .allow_delayed = true, .allow_end_of_day = true}
            .accepts(source, result.delay_class, received);
    default:
        break;
    }
    // End-of-day data has to be settled before the 20 minute policy, which does not allow it.
    if (result.delay_class == DelayClass::END_OF_DAY) {
        return daily_rule(source, received);
    }
    const FreshnessPolicy recent{
        .max_age = QUOTE_AGE_LIMIT, .allow_delayed = true, .allow_end_of_day = false};
    if (recent.accepts(source, result.delay_class, received)) {
        return true;
    }
    // With the market closed at receipt, a quote that failed the recent test needs only a date
    // that is new enough: received on a Saturday, one stamped on Friday passes although it is many
    // hours old.
    if (request.capability == Capability::QUOTE &&
        !market_calendar::market_session_status(received).is_open) {
        return daily_rule(source, received);
    }
    return false;
}

// The order decides which kind is reported: a result that is both stale and negative in price
// throws as stale, since the numbers are read last.
void validate_result(const FabricRequest& request, const FabricResult& result) {
    if (result.request_id != request.request_id) {
        throw ResultValidationError("Request identity mismatch.");
    }
    if (result.canonical_instrument_id != request.canonical_instrument_id) {
        throw ResultValidationError("Instrument identity mismatch.");
    }
    if (!equal_ignoring_case(result.canonical_symbol, request.canonical_symbol)) {
        throw ResultValidationError("Symbol identity mismatch.");
    }
    if (result.capability != request.capability) {
        throw ResultValidationError("Capability mismatch.");
    }
    // A venue missing on either side is no mismatch.
    if (request.venue && result.venue && !equal_ignoring_case(*request.venue, *result.venue)) {
        throw ResultValidationError("Venue mapping mismatch.");
    }
    if (std::holds_alternative<std::monostate>(result.payload)) {
        throw ResultValidationError("Required payload is missing.", VALIDATION_KIND_PARSE);
    }
    if (!freshness_accepted(request, result)) {
        throw ResultValidationError("Provider result is stale or has an incompatible delay class.",
                                    VALIDATION_KIND_STALE);
    }
    if (const json::Object* mapping = payload_mapping(result)) {
        check_numbers(*mapping);
    }
}

std::optional<core::Decimal> quote_price(const FabricResult& result) {
    const json::Object* mapping = payload_mapping(result);
    if (!mapping) {
        return std::nullopt;
    }
    // Only a missing "price" falls back: with "price" null and "last" 10 the answer is absent, not
    // 10.
    const json::Value* value = mapping->find("price");
    if (!value) {
        value = mapping->find("last");
    }
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    std::optional<core::Decimal> price = decimal_of(*value);
    if (!price || !price->is_finite()) {
        return std::nullopt;
    }
    return price;
}

std::optional<std::string> discrepancy_warning(const FabricResult& primary, const FabricResult& comparison,
                                               double tolerance_percent) {
    // Comparability is settled before any price is read, so this warning appears even when a price
    // is missing.
    if (primary.currency != comparison.currency || primary.delay_class != comparison.delay_class) {
        return std::string(
            "Cross-provider observations are not directly comparable (currency or delay class differs).");
    }
    if (primary.venue && comparison.venue && *primary.venue != *comparison.venue) {
        return std::string("Cross-provider observations refer to different venues.");
    }
    const std::optional<core::Decimal> first = quote_price(primary);
    const std::optional<core::Decimal> second = quote_price(comparison);
    // The primary price is the divisor below, so a zero there ends without a verdict.
    if (!first || !second || first->is_zero()) {
        return std::nullopt;
    }
    // With a tolerance of 1, 100 against 102 gives 2 and warns; 100 against 101 gives exactly 1
    // and does not.
    const core::Decimal difference = (*first - *second).abs() / first->abs() * core::Decimal(100);
    // The tolerance compares exactly, as its binary value (1.0 is exactly one).
    if (std::isnan(tolerance_percent)) {
        return std::nullopt;
    }
    // Plus infinity silences the warning; minus infinity makes even equal prices warn.
    const core::Decimal tolerance = std::isinf(tolerance_percent)
                                        ? core::Decimal::infinity(tolerance_percent < 0)
                                        : core::Decimal::from_double(tolerance_percent);
    if (difference > tolerance) {
        return "Provider observations disagree by " + difference.format_fixed(2) +
               "%; fastest value was not averaged.";
    }
    return std::nullopt;
}

} // namespace kelvoro::market_data
