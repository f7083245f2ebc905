/*
 * Reads JSON values as decimals, whole numbers, instants and Python-style text. The conversion
 * rules sit in two non-throwing readers, one for decimals and one for int64; the strict and
 * lenient forms wrap them and settle what a missing, null or unconvertible value does. Nothing
 * here keeps state, so the calls need no order.
 */
#include "app/providers/json_numbers.h"

#include "app/core/number_text.h"

#include <cmath>
#include <limits>
#include <string>

namespace kelvoro::providers {

namespace {

// Parsing can succeed and still give a decimal that is not finite; folding that into none here
// leaves callers one case to test.
std::optional<core::Decimal> finite(std::optional<core::Decimal> value) {
    if (value && !value->is_finite()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string python_text(const json::Value& value) {
    switch (value.type()) {
    case json::Value::Type::string:
        return value.as_string();
    case json::Value::Type::number:
        // The number's own text is kept, so 1.50 stays "1.50", where try_decimal gives 1.5.
        return value.as_number().text;
    case json::Value::Type::boolean:
        return value.as_bool() ? "True" : "False";
    case json::Value::Type::null:
        return "None";
    default:
        return json::dump(value);
    }
}

std::optional<core::Decimal> try_decimal(const json::Value& value) {
    if (const std::string* text = value.if_string()) {
        return finite(core::Decimal::try_from_text(*text));
    }
    if (const json::Number* number = value.if_number()) {
        if (number->is_integer_lexeme()) {
            return finite(core::Decimal::try_from_text(number->text));
        }
        const double binary = number->to_double();
        // 1e999 overflows to infinity and ends here, before the shortest-text conversion sees it.
        if (!std::isfinite(binary)) {
            return std::nullopt;
        }
        return core::Decimal::from_double_shortest(binary);
    }
    return std::nullopt;
}

std::optional<core::Decimal> strict_decimal(const json::Value* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    std::optional<core::Decimal> decimal = try_decimal(*value);
    if (!decimal) {
        throw std::invalid_argument(std::string(DECIMAL_CONVERSION_MESSAGE));
    }
    return decimal;
}

std::optional<core::Decimal> lenient_decimal(const json::Value* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    return try_decimal(*value);
}

std::optional<std::int64_t> try_whole_number(const json::Value& value) {
    if (const json::Number* number = value.if_number()) {
        if (number->is_integer_lexeme()) {
            // Tried before the double, which has 53 bits of precision: 9007199254740993 would come
            // back as 9007199254740992. An integer too large for int64 falls through to the range
            // test below.
            if (std::optional<std::int64_t> exact = number->to_int64()) {
                return exact;
            }
        }
        const double cut = std::trunc(number->to_double());
        // 2^63 itself is out of range; every double below it converts without overflow.
        constexpr double LIMIT = 9223372036854775808.0;
        // The cast is undefined outside int64, so the test comes first. The bounds differ because
        // -2^63 is a valid int64 and 2^63 is not.
        if (!std::isfinite(cut) || cut >= LIMIT || cut < -LIMIT) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(cut);
    }
    if (const std::string* text = value.if_string()) {
        return core::parse_int64(*text);
    }
    return std::nullopt;
}

std::optional<std::int64_t> strict_whole_number(const json::Value* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    std::optional<std::int64_t> whole = try_whole_number(*value);
    if (!whole) {
        throw std::invalid_argument(std::string(WHOLE_NUMBER_MESSAGE));
    }
    return whole;
}

std::optional<core::UtcTime> unix_seconds_time(const json::Value& value) {
    const std::optional<std::int64_t> seconds = try_whole_number(value);
    if (!seconds) {
        return std::nullopt;
    }
    return core::from_unix_seconds(*seconds);
}

} // namespace kelvoro::providers
