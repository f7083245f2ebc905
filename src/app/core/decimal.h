#pragma once
// Exact decimal numbers with the semantics of Python's `decimal` module in its default context:
// 28 significant digits, ROUND_HALF_EVEN, Emax 999999, Emin -999999, exponents and trailing zeros
// kept as Python keeps them. Every arithmetic result (+, -, *, /, unary minus, abs, normalize)
// is rounded to 28 digits; add and subtract take the smaller exponent, multiply the sum of the
// exponents, an exact quotient the exponent nearest a.exponent() - b.exponent(). Results below
// the subnormal limit round toward 0E-1000026 silently, as Python's untrapped Underflow does;
// above Emax they throw (Overflow is trapped). to_integral and quantize never round to 28
// digits (quantize throws instead, as Python's InvalidOperation). NaN keeps its sign ("-NaN")
// and passes through arithmetic unchanged; the first NaN operand is the result.
//
// Accepted text grammar (from_text): optional leading/trailing ASCII blanks, optional sign,
// digits with an optional point (at least one digit), optional exponent ("e"/"E", optional sign,
// digits); or "NaN", "Inf", "Infinity" in any letter case with an optional sign.
// Bounded against hostile input: at most 1,000 significant digits (leading zeros aside), an
// exponent part of at most 100,000 in magnitude, and the value's first and last digits within
// 10^100,000 and 10^-100,000 (so that to_string() of every parsed value parses back).
// Deliberately refused although Python accepts them: underscores between digits, "sNaN",
// NaN payloads ("NaN123"), non-ASCII digits and non-ASCII white space, and text beyond the
// bounds above. Arithmetic may still produce exponents up to the context limits.
//
// Storage: coefficients below 10^38 are held inline (no heap); larger ones in a shared,
// immutable cpp_int. Ordinary prices and every 28-digit result therefore never allocate.
//
// Thread safety: values are immutable; distinct threads may share a const Decimal.
#include <boost/multiprecision/cpp_int.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvoro::core {

// Raised for operations Python's default context traps: InvalidOperation (0/0, Inf-Inf,
// ordering with NaN, quantize out of range), DivisionByZero and Overflow.
class DecimalError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

enum class Rounding {
    half_even, // ROUND_HALF_EVEN (the default context)
    half_up,   // ROUND_HALF_UP
    half_down, // ROUND_HALF_DOWN
    down,      // ROUND_DOWN (toward zero)
    up,        // ROUND_UP (away from zero)
    floor,     // ROUND_FLOOR
    ceiling,   // ROUND_CEILING
};

class Decimal {
public:
    using Coefficient = boost::multiprecision::cpp_int;

    static constexpr int PRECISION = 28;

    // Zero ("0", exponent 0).
    Decimal() = default;

    // Exact from any integer type.
    template <class Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
    Decimal(Int value)
        : Decimal(from_int_impl(static_cast<long long>(value), std::is_unsigned_v<Int>,
                                static_cast<unsigned long long>(value))) {}

    // Exact parse; throws std::invalid_argument on text outside the grammar above.
    static Decimal from_text(std::string_view text);
    // As from_text, but returns nullopt instead of throwing.
    static std::optional<Decimal> try_from_text(std::string_view text) noexcept;
    // Exact binary expansion, as Python's Decimal(float): Decimal(187.44) has 47 digits; -0.0
    // gives "-0", any NaN a positive NaN.
    static Decimal from_double(double value);
    // The shortest text that reads back as the same double, as Python's Decimal(str(float)):
    // repr's fixed notation keeps its ".0" (5.0 gives "5.0", exponent -1; 1e16 gives "1E+16").
    static Decimal from_double_shortest(double value);
    // Sign, coefficient and exponent as given (no rounding, no bounds); throws
    // std::invalid_argument for a negative coefficient.
    static Decimal from_parts(bool negative, Coefficient coefficient, int exponent);

    static Decimal nan();
    static Decimal infinity(bool negative = false);

    bool is_nan() const { return _kind == Kind::nan; }
    bool is_infinite() const { return _kind == Kind::infinite; }
    bool is_finite() const { return _kind == Kind::finite; }
    bool is_zero() const;
    // The sign bit: true for -0 and for negative values (Python's is_signed()).
    bool is_signed() const { return _negative; }
    // Strictly below zero.
    bool is_negative() const { return _negative && !is_zero() && !is_nan(); }

    // By value: coefficients below 10^38 are held inline (no heap), larger ones in a shared cpp_int.
    Coefficient coefficient() const;
    int exponent() const { return _exponent; }
    // Python's adjusted(): exponent of the most significant digit (0 for the specials).
    int adjusted() const;
    // Number of digits of the coefficient (1 for zero and for the specials).
    int digits() const;

    // Python str(Decimal): plain or scientific by the adjusted exponent, "-0", "Infinity",
    // "-Infinity", "NaN", "-NaN".
    std::string to_string() const;
    // Python format(d, ".{places}f") or, with grouping, format(d, ",.{places}f"): half-even
    // rounding, minus sign directly before the digits (also when the value rounds to zero:
    // -0.001 gives "-0.00", as Python); "Infinity", "-Infinity", "NaN" for the specials.
    // places >= 0, else std::invalid_argument.
    std::string format_fixed(int places, bool grouping = false) const;

    // Python quantize(exp, rounding): the result takes exp's exponent. Throws DecimalError when
    // the result would need more than 28 digits, the exponent is outside [-1000026, 999999], or
    // exactly one side is infinite; a NaN operand is returned.
    Decimal quantize(const Decimal& exp, Rounding rounding = Rounding::half_even) const;
    // quantize to exponent -places (places may be negative).
    Decimal quantize_places(int places, Rounding rounding = Rounding::half_even) const;
    // Python to_integral_value(rounding): exact, any number of digits; specials unchanged.
    Decimal to_integral(Rounding rounding = Rounding::half_even) const;
    // Python normalize(): rounded to 28 digits, then trailing zeros stripped; zero becomes "0"
    // (keeping its sign).
    Decimal normalize() const;

    // Correctly rounded, as Python's float(Decimal): ±inf on overflow, ±0.0 on underflow, NaN
    // (negative for "-NaN").
    double to_double() const;
    // The exact integer value when finite and integral and within int64; nullopt otherwise.
    std::optional<std::int64_t> to_int64() const;
    // Truncated toward zero (Python int(d)); nullopt for NaN, infinities or beyond int64.
    std::optional<std::int64_t> truncate_to_int64() const;

    // Python's -d and abs(d): rounded to 28 digits; zero comes out positive ("-0" -> "0").
    Decimal operator-() const;
    Decimal abs() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    // Throws DecimalError on x/0 and 0/0, like the default context; x/±Infinity is 0E-1000026.
    friend Decimal operator/(const Decimal& a, const Decimal& b);

    Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
    Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
    Decimal& operator*=(const Decimal& b) { return *this = *this * b; }
    Decimal& operator/=(const Decimal& b) { return *this = *this / b; }

    // Equality by value (1.0 == 1.00, 0 == -0); NaN equals nothing, itself included.
    friend bool operator==(const Decimal& a, const Decimal& b) {
        if (a._same_scale_short(b)) {
            return a._lo == b._lo && (a._negative == b._negative || a._lo == 0);
        }
        return _equal_general(a, b);
    }
    // Ordering by value; throws DecimalError when either side is NaN (Python raises too).
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
        if (a._same_scale_short(b)) {
            // Prices of one scale, the common case of sorting and thresholds, decided inline.
            const bool a_below_zero = a._negative && a._lo != 0;
            const bool b_below_zero = b._negative && b._lo != 0;
            if (a_below_zero != b_below_zero) {
                return a_below_zero ? std::strong_ordering::less : std::strong_ordering::greater;
            }
            if (a._lo == b._lo) {
                return std::strong_ordering::equal;
            }
            return (a._lo < b._lo) != a_below_zero ? std::strong_ordering::less
                                                   : std::strong_ordering::greater;
        }
        return _order_general(a, b);
    }
    // -1, 0, 1; throws DecimalError for NaN.
    int compare(const Decimal& other) const;

    // Structural identity (same sign, coefficient, exponent and kind): "1.0" vs "1.00" differ.
    bool same_representation(const Decimal& other) const;

    // Consistent with operator==: equal values hash alike.
    std::size_t hash() const;

private:
    enum class Kind : std::uint8_t { finite, infinite, nan };
    // The arithmetic lives in decimal.cpp; a nested type reaches the representation.
    struct Impl;
    friend struct Impl;
    static Decimal from_int_impl(long long signed_value, bool is_unsigned, unsigned long long unsigned_value);
    // Both finite, 64-bit coefficients, same exponent.
    bool _same_scale_short(const Decimal& b) const {
        return _kind == Kind::finite && b._kind == Kind::finite && (_hi | b._hi) == 0 && !_big && !b._big &&
               _exponent == b._exponent;
    }
    static bool _equal_general(const Decimal& a, const Decimal& b);
    static std::strong_ordering _order_general(const Decimal& a, const Decimal& b);
    // Builds results in place (no temporary to copy, which matters on the hot paths).
    Decimal(std::uint64_t lo, std::uint64_t hi, int exponent, bool negative) noexcept
        : _lo(lo), _hi(hi), _exponent(exponent), _negative(negative) {}

    // Coefficient: when _big is null it is (_hi << 64) | _lo and below 10^38; otherwise *_big,
    // which is then at least 10^38 (one form per value, so representations compare directly).
    // Values are immutable, so copies share the large coefficient.
    std::uint64_t _lo = 0;
    std::uint64_t _hi = 0;
    std::shared_ptr<const Coefficient> _big;
    int _exponent = 0;
    bool _negative = false;
    Kind _kind = Kind::finite;
};

} // namespace kelvoro::core

template <> struct std::hash<kelvoro::core::Decimal> {
    std::size_t operator()(const kelvoro::core::Decimal& d) const noexcept { return d.hash(); }
};
