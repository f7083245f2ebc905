#pragma once
// Numbers to and from text for machine formats, independent of the C locale (Qt sets it at
// start-up, so strtod, printf("%f") and iostreams must never be used for these).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::core {

// Python repr(float): shortest round-trip digits; fixed notation when the decimal exponent is
// in [-4, 16), else scientific with a sign and at least two exponent digits ("1e+16", "1e-05");
// "nan", "inf", "-inf" for the non-finite values; always a point or exponent ("100.0").
std::string format_double(double value);
// Python float(text) over ASCII: optional blanks and sign, digits/point/exponent, "inf",
// "infinity", "nan" in any case. nullopt on anything else. Out of range gives ±inf or ±0.0.
// Refused although Python accepts them: underscores between digits and non-ASCII digits or
// blanks.
std::optional<double> parse_double(std::string_view text);
// Decimal integer text (optional sign, digits) within int64; nullopt otherwise.
std::optional<std::int64_t> parse_int64(std::string_view text);
std::string format_int(std::int64_t value);

} // namespace kelvoro::core
