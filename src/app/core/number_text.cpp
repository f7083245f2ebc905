/*
 * Converts doubles and 64-bit integers to text and back, following Python's float repr and float()
 * rules. format_double takes the shortest round-trip digits from std::to_chars and lays them out
 * again in Python's fixed or exponent form. parse_double strips blanks and sign, handles the
 * special words, lets scan_decimal check the grammar, and only then has std::from_chars compute
 * the value. The scan also reports the magnitude, which settles a result that from_chars calls out
 * of range. The integer functions are stricter and accept no blanks.
 */
#include "app/core/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kelvoro::core {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Python's float() strips ASCII white space only (over ASCII input).
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `lower_word` must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lower_word[i]) {
            return false;
        }
    }
    return true;
}

// Numeric part of Python's float grammar: digits [ "." [digits] ] | "." digits, then an optional
// exponent. False for text outside the grammar; otherwise `all_zero` tells whether every digit is
// zero and `adjusted` is the decimal exponent of the most significant non-zero digit (which decides
// overflow against underflow when the value does not fit a double).
bool scan_decimal(std::string_view s, long long& adjusted, bool& all_zero) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    long long first_nonzero = -1; // position among all mantissa digits
    long long position = 0;
    long long point_position = -1;
    while (i < s.size() && is_digit(s[i])) {
        if (first_nonzero < 0 && s[i] != '0') {
            first_nonzero = position;
        }
        ++position;
        ++int_digits;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        point_position = position;
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            if (first_nonzero < 0 && s[i] != '0') {
                first_nonzero = position;
            }
            ++position;
            ++frac_digits;
            ++i;
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, while "." and
    // "e5" do not.
    if (int_digits + frac_digits == 0) {
        return false;
    }
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negative = s[i] == '-';
            ++i;
        }
        if (i == s.size() || !is_digit(s[i])) {
            return false;
        }
        for (; i < s.size() && is_digit(s[i]); ++i) {
            // Saturate: only the sign of the result's magnitude matters beyond this.
            if (exponent < 1'000'000'000LL) {
                // The check before the multiplication keeps the exponent below 10^10, so it cannot
                // overflow. Later digits are still consumed, so the end-of-text check below holds.
                exponent = exponent * 10 + (s[i] - '0');
            }
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    if (i != s.size()) {
        return false;
    }
    all_zero = first_nonzero < 0;
    if (!all_zero) {
        const long long integer_positions = point_position < 0 ? position : point_position;
        // For "0.0012e5" the point is at position 1 and the first non-zero digit at 3, so 1 - 3 -
        // 1 + 5 = 2, matching 1.2e2. When all digits are zero, `adjusted` is left untouched.
        adjusted = integer_positions - first_nonzero - 1 + exponent;
    }
    return true;
}

} // namespace

std::string format_double(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Shortest round-trip digits in scientific form: "[-]d[.ddd]e(+|-)XX".
    std::array<char, 64> buffer{};
    // The longest shortest-form double takes 24 characters, so the buffer always suffices and
    // result.ec needs no check.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

    std::size_t pos = 0;
    // Testing the text rather than the value keeps the sign of negative zero, which comes out as
    // "-0.0".
    const bool negative = sci[0] == '-';
    if (negative) {
        pos = 1;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    digits.reserve(20);
    for (std::size_t i = pos; i < e_pos; ++i) {
        if (sci[i] != '.') {
            digits.push_back(sci[i]);
        }
    }
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus is skipped along with the 'e'.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    std::string out;
    out.reserve(32);
    if (negative) {
        out.push_back('-');
    }
    const int n = static_cast<int>(digits.size());
    // Python's repr uses fixed notation from 1e-4 up to, but not including, 1e16.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // 0.00012 has digits "12" and exponent -4, so three zeros follow "0.".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent + 1 >= n) {
            // 1500 has digits "15" and exponent 3, so two zeros are added, giving "1500.0". The
            // ".0" marks it as a float.
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
            out += ".0";
        } else {
            // 187.44 has digits "18744" and exponent 2, so three digits go before the point.
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // Python writes at least two exponent digits: 1.5e-7 becomes "1.5e-07".
    if (magnitude < 10) {
        out.push_back('0');
    }
    out += std::to_string(magnitude);
    return out;
}

// Returns nullopt for empty or blank text and for anything outside the grammar; out-of-range
// numbers still yield a value.
std::optional<double> parse_double(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    // The sign is removed here because neither scan_decimal nor from_chars takes a plus. A second
    // sign, as in "+-1", then fails the scan.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(text, "nan")) {
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    }
    long long adjusted = 0;
    bool all_zero = false;
    // Checking first keeps out forms that from_chars would take by itself, such as "nan(1)".
    if (!scan_decimal(text, adjusted, all_zero)) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // "1e400" has adjusted 400 and becomes infinity; "1e-400" has -400 and becomes zero.
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched when the result does not fit; Python gives the
        // limit: infinity on overflow, zero on underflow.
        value = (!all_zero && adjusted > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    // Negating last keeps the sign of zero, so "-0" and "-1e-400" both give -0.0.
    return negative ? -value : value;
}

// The whole text must be one optional sign and decimal digits; blanks, trailing characters and
// values outside int64 give nullopt.
std::optional<std::int64_t> parse_int64(std::string_view text) {
    // from_chars reads a minus itself (which keeps INT64_MIN in range) but not a plus.
    std::string_view body = text;
    if (!text.empty() && text.front() == '+') {
        body.remove_prefix(1);
        text.remove_prefix(1);
    } else if (!text.empty() && text.front() == '-') {
        body.remove_prefix(1);
    }
    // `body` is the text without its sign. Requiring a digit there refuses "+-5", which from_chars
    // would read as -5 once the plus is gone.
    if (body.empty() || !is_digit(body.front())) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The longest result, INT64_MIN, takes 20 characters. to_chars writes no terminator, so the
// string's end comes from result.ptr.
std::string format_int(std::int64_t value) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

} // namespace kelvoro::core
