#pragma once
// Numbers of the providers' JSON answers, read from each value's text form so that a price keeps
// exactly the digits the service sent:
// - a JSON string converts from its own text;
// - a JSON integer converts exactly;
// - any other JSON number is read as a binary double and converted from the shortest text that
//   reproduces that double (Python's Decimal(str(float))).
// A value that converts to NaN or an infinity ("NaN", "Infinity", 1e999) is not convertible: a
// price that is not a number must never reach a quote or a bar.
#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/core/time.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::providers {

// The decimal conversion failure (the kind Decimal::from_text raises for bad text).
inline constexpr std::string_view DECIMAL_CONVERSION_MESSAGE = "invalid decimal text";
inline constexpr std::string_view WHOLE_NUMBER_MESSAGE = "Value is not a whole number.";

// The finite decimal of a value, or none when it has no finite decimal (booleans, arrays and
// objects have no text form here).
std::optional<core::Decimal> try_decimal(const json::Value& value);

// Missing (nullptr) or null gives none; a value that does not convert throws
// std::invalid_argument DECIMAL_CONVERSION_MESSAGE.
std::optional<core::Decimal> strict_decimal(const json::Value* value);
// Missing, null or not convertible gives none.
std::optional<core::Decimal> lenient_decimal(const json::Value* value);

// A whole number from a JSON number (a fraction cut toward zero) or from a text of decimal digits
// (an optional sign, nothing else); none for anything else, for a non-finite number and for a
// value outside int64.
std::optional<std::int64_t> try_whole_number(const json::Value& value);
// Missing or null gives none; anything else that is not a whole number throws
// std::invalid_argument WHOLE_NUMBER_MESSAGE.
std::optional<std::int64_t> strict_whole_number(const json::Value* value);

// Whole Unix seconds as a UTC instant; none when the value is not a whole number or lies outside
// years 1 to 9999.
std::optional<core::UtcTime> unix_seconds_time(const json::Value& value);

// A value's text as Python's str() writes it: a string as it stands, a number as written,
// "True"/"False", "None"; arrays and objects as compact JSON.
std::string python_text(const json::Value& value);

// The member, or nullptr when absent.
inline const json::Value* member(const json::Object& object, std::string_view key) {
    return object.find(key);
}

} // namespace kelvoro::providers
