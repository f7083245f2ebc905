/*
 * Implements exact decimal values and their arithmetic, rounded to 28 digits, on coefficients that
 * grow from machine words to heap integers. A finite value is a sign, an integer coefficient and a
 * power of ten; a coefficient below 10^38 sits inline in two 64-bit halves, a larger one in a
 * shared heap integer. The operators settle NaN and infinity, then try 64-, 128- and 256-bit
 * arithmetic before unlimited integers, where a width that might not hold the work declines and
 * the next one starts again from the operands. Arithmetic results are brought into the 28-digit,
 * half-even context, while values built from text, doubles or parts keep their digits until an
 * operation rounds them.
 */
#include "app/core/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvoro::core {

namespace {

// The __extension__ mark lets the non-standard 128-bit type through when the compiler is asked to
// be pedantic.
__extension__ typedef unsigned __int128 u128;
using Big = Decimal::Coefficient;
using i64 = std::int64_t;
using u64 = std::uint64_t;

// The default context: precision 28, Emax 999999, Emin -999999, no clamping.
constexpr int PREC = Decimal::PRECISION;
// Bounds the power of ten of the leading digit, not the stored exponent: 1E+999999 is the edge,
// and so is a 28-digit coefficient at exponent 999972.
constexpr i64 EMAX = 999'999;
constexpr i64 EMIN = -999'999;
// The lowest exponent a rounded result may have, -999999 - 28 + 1 = -1000026. Values this small
// keep fewer than 28 digits, because their last digit may not go lower.
constexpr i64 ETINY = EMIN - PREC + 1;
// The highest exponent at which a full 28-digit coefficient still fits, 999999 - 28 + 1 = 999972.
// A shorter coefficient may have a higher one.
constexpr i64 ETOP = EMAX - PREC + 1;

// Coefficients below 10^38 live in 128 bits; every 128-bit intermediate stays below 10^38 too,
// so that 10^digits is always representable while rounding.
constexpr int SMALL_DIGITS = 38;

// Counts significant digits, so leading zeros are free. It bounds the work of turning a long text
// into a large integer.
constexpr std::size_t MAX_TEXT_DIGITS = 1000;
// Applied while the typed exponent is read, so that its running value cannot overflow, and again
// to both ends of the finished value.
constexpr i64 MAX_TEXT_EXPONENT = 100'000;

// Holds 10^0 to 10^38. The multiplication after the last entry exceeds 128 bits and wraps, which
// is defined for unsigned integers, and its result is not stored.
constexpr std::array<u128, 39> POW10 = [] {
    std::array<u128, 39> table{};
    u128 value = 1;
    for (auto& entry : table) {
        entry = value;
        value *= 10;
    }
    return table;
}();

// Number of decimal digits of 2^(b-1), indexed by bit length b.
constexpr std::array<int, 129> DIGITS_BY_BITS = [] {
    std::array<int, 129> table{};
    // Zero has bit length 0 but is written with one digit, so it counts as one.
    table[0] = 1;
    for (int bits = 1; bits <= 128; ++bits) {
        u128 value = u128(1) << (bits - 1);
        int count = 0;
        while (value != 0) {
            ++count;
            value /= 10;
        }
        table[bits] = count;
    }
    return table;
}();

// Tests the halves separately because the count-leading-zeros builtin is undefined for zero. Zero
// itself gives 0.
[[gnu::always_inline]] inline int bit_length(u128 v) {
    const auto hi = static_cast<u64>(v >> 64);
    const auto lo = static_cast<u64>(v);
    if (hi != 0) {
        return 128 - __builtin_clzll(hi);
    }
    return lo != 0 ? 64 - __builtin_clzll(lo) : 0;
}

// Inlined: it sits on every fast path.
[[gnu::always_inline]] inline int digits_of(u128 v) {
    if (v == 0) {
        return 1;
    }
    // The table gives the digits of the smallest number with this bit length, and a power of ten
    // may lie between that and v. For 12 the length is 4 bits, the guess (from 8) is 1, and 12 >=
    // 10 makes it 2; for 9 it stays 1. The first test keeps the index inside POW10 when the guess
    // is 39.
    const int guess = DIGITS_BY_BITS[bit_length(v)];
    return (guess <= SMALL_DIGITS && v >= POW10[guess]) ? guess + 1 : guess;
}

// Products and quotients of 28-digit values: a fixed 256-bit integer needs no heap.
using Wide = boost::multiprecision::uint256_t;
// Below 10^77 fits 256 bits (2^256 > 1.15 * 10^77).
constexpr int WIDE_DIGITS = 77;

// Joins the limbs from the highest down. Anything above 128 bits is shifted out without notice, so
// callers first make sure the value is small enough. The assertion guards the shift by 64, which
// is right for 64-bit limbs.
template <class Number> u128 to_u128(const Number& v) {
    static_assert(sizeof(boost::multiprecision::limb_type) == sizeof(u64));
    const auto& backend = v.backend();
    u128 result = 0;
    for (unsigned i = backend.size(); i-- > 0;) {
        result = (result << 64) | backend.limbs()[i];
    }
    return result;
}

// Places the high half first and shifts it up; the low 64 bits are then zero, so adding the low
// half cannot carry.
Wide to_wide(u128 v) {
    Wide result = static_cast<u64>(v >> 64);
    result <<= 64;
    result += static_cast<u64>(v);
    return result;
}

// Holds 10^0 to 10^77, built on the first call; the language makes that initialisation safe
// between threads. The product after the last entry passes 256 bits, wraps and is thrown away.
const std::array<Wide, WIDE_DIGITS + 1>& wide_pow10() {
    static const std::array<Wide, WIDE_DIGITS + 1> table = [] {
        std::array<Wide, WIDE_DIGITS + 1> t{};
        Wide value = 1;
        for (auto& entry : t) {
            entry = value;
            value *= 10;
        }
        return t;
    }();
    return table;
}

Big to_big(u128 v) {
    Big result = static_cast<u64>(v >> 64);
    result <<= 64;
    result += static_cast<u64>(v);
    return result;
}

const Big& big_pow10(i64 n);

// Holds 10^0 to 10^128. The vector does not change once built, so the references big_pow10 hands
// out stay valid.
const std::vector<Big>& big_pow10_table() {
    static const std::vector<Big> table = [] {
        std::vector<Big> t;
        Big value = 1;
        for (int i = 0; i <= 128; ++i) {
            t.push_back(value);
            value *= 10;
        }
        return t;
    }();
    return table;
}

// Returns by value because powers beyond the table are computed for the call. n must not be
// negative: it becomes an index or an unsigned power. Callers check digit counts before asking,
// since a power near 10^999999 would be a huge integer.
Big big_pow10_value(i64 n) {
    if (n < static_cast<i64>(big_pow10_table().size())) {
        return big_pow10_table()[static_cast<std::size_t>(n)];
    }
    return boost::multiprecision::pow(Big(10), static_cast<unsigned>(n));
}

// For 0 <= n <= 128; the index is not checked. Use big_pow10_value when n may be larger.
const Big& big_pow10(i64 n) {
    return big_pow10_table()[static_cast<std::size_t>(n)];
}

// Zero is answered first because the position of the highest bit does not exist for it. Up to 127
// bits the 128-bit version does the work; above that the digit count is estimated from the bit
// length and corrected by one comparison.
int digits_of(const Wide& v) {
    if (v.is_zero()) {
        return 1;
    }
    const i64 bits = static_cast<i64>(boost::multiprecision::msb(v)) + 1;
    if (bits <= 127) {
        return digits_of(to_u128(v));
    }
    // With 128 bits the estimate is floor(38.53) = 38, and a value of at least 10^38 gets 39. With
    // 256 bits it is 77 and is taken as it stands, which is right for values below 10^77, the
    // range this type is used for.
    const auto guess = static_cast<i64>(std::floor(static_cast<double>(bits) * 0.30102999566398119521));
    return static_cast<int>(
        guess < WIDE_DIGITS && v >= wide_pow10()[static_cast<std::size_t>(guess)] ? guess + 1 : guess);
}

int digits_of(const Big& v) {
    if (v.is_zero()) {
        return 1;
    }
    const i64 bits = static_cast<i64>(boost::multiprecision::msb(v)) + 1;
    if (bits <= 127) {
        return digits_of(to_u128(v));
    }
    // v has floor(bits * log10 2) or one more digits.
    const auto guess = static_cast<i64>(std::floor(static_cast<double>(bits) * 0.30102999566398119521));
    return static_cast<int>(v >= big_pow10_value(guess) ? guess + 1 : guess);
}

// For the two fixed widths n must lie inside the table (38 and 77); it is not checked. The
// unlimited type takes any n that is not negative.
template <class T> T pow10_of(i64 n) {
    if constexpr (std::is_same_v<T, u128>) {
        return POW10[static_cast<std::size_t>(n)];
    } else if constexpr (std::is_same_v<T, Wide>) {
        return wide_pow10()[static_cast<std::size_t>(n)];
    } else {
        return big_pow10_value(n);
    }
}

template <class T> void divide_qr(const T& value, const T& divisor, T& quotient, T& remainder) {
    if constexpr (std::is_same_v<T, u128>) {
        quotient = value / divisor;
        // The remainder comes from a multiplication, which spares a second 128-bit division.
        remainder = value - quotient * divisor;
    } else {
        boost::multiprecision::divide_qr(value, divisor, quotient, remainder);
    }
}

template <class T> bool is_odd(const T& v) {
    if constexpr (std::is_same_v<T, u128>) {
        return (v & 1) != 0;
    } else {
        return boost::multiprecision::bit_test(v, 0);
    }
}

template <class T> unsigned mod_small(const T& v, unsigned m) {
    if constexpr (std::is_same_v<T, u128>) {
        return static_cast<unsigned>(v % m);
    } else {
        return static_cast<unsigned>(v % m);
    }
}

template <class T> bool is_zero_of(const T& v) {
    if constexpr (std::is_same_v<T, u128>) {
        return v == 0;
    } else {
        return v.is_zero();
    }
}

// Multiplies c (n digits) by 10^k. For 128 bits, refuses (false) when the result could reach
// `limit` digits or more; large integers always succeed.
// The limit is given for 128 bits; 256 bits allow WIDE_DIGITS - SMALL_DIGITS more.
template <class T> bool scale_up(T& c, int n, i64 k, int limit = SMALL_DIGITS) {
    if constexpr (std::is_same_v<T, u128>) {
        // c is below 10^n, so the product is below 10^(n + k). With the default limit, 28 digits
        // times 10^10 is accepted and times 10^11 is refused with c unchanged. k must not be
        // negative.
        if (n + k > limit) {
            return false;
        }
        c *= POW10[static_cast<std::size_t>(k)];
    } else if constexpr (std::is_same_v<T, Wide>) {
        // In 256 bits the default limit of 38 lets the result have 76 digits; the 37 that addition
        // passes gives 75, which leaves room for a carry.
        if (n + k > limit + (WIDE_DIGITS - SMALL_DIGITS - 1)) {
            return false;
        }
        c *= wide_pow10()[static_cast<std::size_t>(k)];
    } else {
        (void)n;
        (void)limit;
        if (k != 0) {
            c *= big_pow10_value(k);
        }
    }
    return true;
}

// Decides whether a truncated magnitude goes up by one. half_cmp is the dropped part against half
// a unit (-1, 0 or 1), odd describes the last digit kept, and nonzero tells whether the cut lost
// something. Coefficients carry no sign, so floor and ceiling look at `negative`: -1.2 under floor
// has magnitude 1, goes up to 2 and gives -2.
bool increments(Rounding mode, bool negative, bool odd, bool nonzero, int half_cmp) {
    switch (mode) {
    case Rounding::half_even:
        return half_cmp > 0 || (half_cmp == 0 && odd);
    case Rounding::half_up:
        return half_cmp >= 0;
    case Rounding::half_down:
        return half_cmp > 0;
    case Rounding::down:
        return false;
    case Rounding::up:
        return nonzero;
    case Rounding::floor:
        return nonzero && negative;
    case Rounding::ceiling:
        return nonzero && !negative;
    }
    // Reached when the mode is none of the listed values; the result is then truncated.
    return false;
}

// Ends at 10^19, the largest power of ten in 64 bits. The multiplication after it wraps and is not
// stored.
constexpr std::array<u64, 20> POW10_64 = [] {
    std::array<u64, 20> table{};
    u64 value = 1;
    for (auto& entry : table) {
        entry = value;
        value *= 10;
    }
    return table;
}();

template <int K> u64 divide_by_pow10_constant(u64 value, u64& remainder) {
    constexpr u64 divisor = POW10_64[K];
    remainder = value % divisor;
    return value / divisor;
}

// Division by a constant compiles to a multiplication; a table of them beats the divide unit.
template <std::size_t... K> constexpr auto make_pow10_dividers(std::index_sequence<K...>) {
    return std::array<u64 (*)(u64, u64&), sizeof...(K)>{&divide_by_pow10_constant<static_cast<int>(K)>...};
}
constexpr auto POW10_DIVIDERS = make_pow10_dividers(std::make_index_sequence<20>{});

// k runs from 0 to 19 and is not checked here; callers handle larger powers themselves.
u64 divide_pow10_64(u64 value, i64 k, u64& remainder) {
    return POW10_DIVIDERS[static_cast<std::size_t>(k)](value, remainder);
}

// c / 10^K for a 128-bit c, through 64-bit divisions by constants: with 2^64 = M * D + m,
// (h * 2^64 + l) / D = h * M + (h * m + l) / D, and h * m < D^2 fits 64 bits for D <= 10^9.
template <int K> u128 divide_pow10_constant_128(u128 c, u128& remainder) {
    constexpr u64 D = POW10_64[K];
    // M is 2^64 / D rounded down, found without writing 2^64 in 64 bits: (2^64 - 1) / D, plus one
    // if D divides 2^64 exactly. For D = 10, M = 1844674407370955161 and m = 6.
    constexpr u64 M = ~u64(0) / D + ((~u64(0) % D) + 1 == D ? 1 : 0);
    constexpr u64 m = static_cast<u64>(((u128(1) << 64)) - u128(M) * D);
    const auto high = static_cast<u64>(c >> 64);
    const auto low = static_cast<u64>(c);
    const u64 qh = high / D;
    const u64 rh = high % D;
    const u64 lq = low / D;
    const u64 lr = low % D;
    // rh, m and lr are below D, so tail is below D * D and fits. Take c = 2^64 + 7 and D = 10: rh
    // = 1 and lr = 7 give tail = 13, hence remainder 3 and quotient M + 1, which is
    // 18446744073709551623 / 10.
    const u64 tail = rh * m + lr;
    remainder = tail % D;
    return (u128(qh) << 64) + (u128(rh) * M + lq + tail / D);
}

// Entry 0 divides by 10^1, so callers index with k - 1. The table stops at 10^9, the largest
// divisor for which the 64-bit tail is known to fit.
template <std::size_t... K> constexpr auto make_pow10_dividers_128(std::index_sequence<K...>) {
    return std::array<u128 (*)(u128, u128&), sizeof...(K)>{
        &divide_pow10_constant_128<static_cast<int>(K) + 1>...};
}
constexpr auto POW10_DIVIDERS_128 = make_pow10_dividers_128(std::make_index_sequence<9>{});

// (high * 2^64 + low) / d for high < d: one hardware division where the compiler would call
// the general 128-bit routine.
u64 divide_narrow(u64 high, u64 low, u64 d, u64& remainder) {
#if defined(__x86_64__)
    u64 quotient = 0;
    // divq takes its dividend from rdx:rax and raises a divide error when the quotient needs more
    // than 64 bits. high < d is exactly what rules that out, so a caller must ensure it.
    __asm__("divq %[d]" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), [d] "r"(d) : "cc");
    return quotient;
#else
    const u128 n = (u128(high) << 64) | low;
    const auto quotient = static_cast<u64>(n / d);
    remainder = static_cast<u64>(n - u128(quotient) * d);
    return quotient;
#endif
}

// 128 by 64 bits in at most two hardware divisions.
u128 divide_128_by_64(u128 n, u64 d, u64& remainder) {
    const auto high = static_cast<u64>(n >> 64);
    const auto low = static_cast<u64>(n);
    if (high < d) {
        return divide_narrow(high, low, d, remainder);
    }
    // Long division in base 2^64: the high word gives the upper half of the quotient, and its
    // remainder, being below d, meets divide_narrow's precondition for the lower half.
    const u64 qh = high / d;
    const u64 ql = divide_narrow(high % d, low, d, remainder);
    return (u128(qh) << 64) | ql;
}

// c / 10^k and c % 10^k for c below 10^38 and 1 <= k <= 38.
u128 divide_pow10_128(u128 c, i64 k, u128& remainder) {
    if ((c >> 64) == 0) {
        // 10^20 is already above 2^64, so with a 64-bit c nothing is left of the quotient and c
        // itself is the remainder.
        if (k > 19) {
            remainder = c;
            return 0;
        }
        u64 r = 0;
        const u64 q = divide_pow10_64(static_cast<u64>(c), k, r);
        remainder = r;
        return q;
    }
    if (k <= 9) {
        return POW10_DIVIDERS_128[static_cast<std::size_t>(k - 1)](c, remainder);
    }
    if (k <= 19) {
        u64 r = 0;
        const u128 q = divide_128_by_64(c, POW10_64[static_cast<std::size_t>(k)], r);
        remainder = r;
        return q;
    }
    // Two steps through 10^19; c < 10^38 keeps c's high word below 10^19, one division.
    constexpr u64 E19 = POW10_64[19];
    u64 low = 0;
    const u64 high = divide_narrow(static_cast<u64>(c >> 64), static_cast<u64>(c), E19, low);
    u64 r = 0;
    const u64 q = divide_pow10_64(high, k - 19, r);
    // The dropped digits are r followed by the 19 digits of low, so r is weighted by 10^19. For k
    // = 38 the quotient is 0 and this rebuilds c.
    remainder = u128(r) * E19 + low;
    return q;
}

// Drops the `drop` (>= 1) lowest digits of the non-zero coefficient c (n digits) and rounds.
// When every digit goes and more, the value is below half a unit: only the directed modes
// can move it up.
template <class T> T round_drop(const T& c, int n, i64 drop, Rounding mode, bool negative) {
    // These starting values serve the case drop > n, in which nothing is divided: 7 with two
    // digits dropped is 0.07 of a unit, so it is non-zero and below half. Skipping the division
    // also keeps drop inside the power tables for the fixed widths.
    T quotient = 0;
    bool nonzero = true;
    int half_cmp = -1;
    if (drop <= n) {
        T remainder = 0;
        if constexpr (std::is_same_v<T, u128>) {
            quotient = divide_pow10_128(c, drop, remainder);
        } else {
            divide_qr(c, pow10_of<T>(drop), quotient, remainder);
        }
        nonzero = !is_zero_of(remainder);
        // Half a unit of the last digit kept. Dropping 2 digits of 12350 leaves 123 and 50, a tie
        // with 50, and since 123 is odd half-even gives 124; 12450 leaves 124 and stays there.
        const T half = pow10_of<T>(drop - 1) * 5;
        half_cmp = remainder < half ? -1 : (remainder == half ? 0 : 1);
    }
    if (increments(mode, negative, is_odd(quotient), nonzero, half_cmp)) {
        // The carry may add a digit, as 999 becoming 1000, so callers with a digit limit check the
        // result again.
        quotient += 1;
    }
    return quotient;
}

DecimalError overflow_error() {
    return DecimalError("decimal overflow: the exponent exceeds 999999");
}
DecimalError invalid_operation(const char* what) {
    return DecimalError(std::string("invalid decimal operation: ") + what);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `lower` must already be in lower case, as just `text` is folded. ASCII letters are folded by
// hand, so the locale has no influence.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// Holds "00" to "99" end to end, so the two characters of a number v below 100 start at 2 * v: 42
// is at 84. Writing pairs halves the number of divisions.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> table{};
    for (int i = 0; i < 100; ++i) {
        table[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        table[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return table;
}();

// Writes v's digits so that they end just before `end`; returns where they begin.
char* write_backward(char* end, u64 v) {
    // 12345 is written as "45", then "23", then "1". Zero skips the loop and still yields one
    // digit through the last branch. The caller must leave up to 20 characters free before `end`.
    while (v >= 100) {
        const u64 pair = v % 100;
        v /= 100;
        end -= 2;
        std::memcpy(end, &DIGIT_PAIRS[pair * 2], 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, &DIGIT_PAIRS[v * 2], 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

// Writes the decimal digits of v at out (room for 39 characters); returns the count.
int write_u128(char* out, u128 v) {
    if ((v >> 64) == 0) {
        return static_cast<int>(std::to_chars(out, out + 20, static_cast<u64>(v)).ptr - out);
    }
    constexpr u64 E19 = 10'000'000'000'000'000'000ULL;
    const u128 high = v / E19;
    auto low = static_cast<u64>(v - high * E19);
    const int n = write_u128(out, high);
    // The low part fills exactly 19 places, zeros included, or inner zeros would vanish: 10^19 + 5
    // is "1" followed by "0000000000000000005".
    for (int i = 18; i >= 0; --i) {
        out[n + i] = static_cast<char>('0' + low % 10);
        low /= 10;
    }
    return n + 19;
}

} // namespace

// The working half of Decimal, reaching straight into its fields. The invariant it keeps is that a
// coefficient below 10^38 is inline and a larger one on the heap, so each value has one form for
// its coefficient. The zero test, same_representation and the hash depend on this, so build finite
// values through make.
struct Decimal::Impl {
    // Valid for an inline coefficient; with a heap one the halves do not hold the value, so test
    // _big first.
    static u128 small(const Decimal& d) { return (u128(d._hi) << 64) | d._lo; }
    static Big big(const Decimal& d) { return d._big ? *d._big : to_big(small(d)); }

    // Stores what it is given, without rounding or limits, and narrows the exponent to int. The
    // coefficient must be below 10^38 to keep the inline form valid.
    static Decimal make(bool negative, u128 c, i64 exponent) {
        return Decimal(static_cast<u64>(c), static_cast<u64>(c >> 64), static_cast<int>(exponent), negative);
    }

    // A finite result held in scalars until it is built in its final place.
    struct Parts {
        bool negative = false;
        u128 coefficient = 0;
        i64 exponent = 0;
    };

    // Goes back to the smallest form that holds the value, so a 256-bit intermediate does not
    // leave a heap coefficient where an inline one would do.
    static Decimal make(bool negative, const Wide& c, i64 exponent) {
        if (c < to_wide(POW10[SMALL_DIGITS])) {
            return make(negative, to_u128(c), exponent);
        }
        return make(negative, Big(c), exponent);
    }

    // The coefficient in 256 bits when it is below 10^76; false otherwise.
    static bool widen(const Decimal& d, Wide& out) {
        if (!d._big) {
            out = to_wide(small(d));
            return true;
        }
        // A highest bit at position 251 or less means a value below 2^252, about 7.2 * 10^75.
        // Larger coefficients are left to the unlimited integers.
        if (boost::multiprecision::msb(*d._big) >= 252) {
            return false;
        }
        out = Wide(*d._big);
        return true;
    }

    static Decimal make(bool negative, Big c, i64 exponent) {
        if (c < big_pow10(SMALL_DIGITS)) {
            return make(negative, to_u128(c), exponent);
        }
        Decimal d;
        // The coefficient is held as const behind a shared pointer, so code that needs to change
        // it works on its own copy.
        d._big = std::make_shared<const Big>(std::move(c));
        d._exponent = static_cast<int>(exponent);
        d._negative = negative;
        return d;
    }

    // Sets the kind and sign and leaves the other fields at their defaults, so readers test the
    // kind before they use the coefficient or the exponent.
    static Decimal special(Kind kind, bool negative) {
        Decimal d;
        d._kind = kind;
        d._negative = negative;
        return d;
    }

    // A heap coefficient is at least 10^38 and therefore not zero. The kind is not looked at here.
    static bool coefficient_is_zero(const Decimal& d) { return !d._big && d._lo == 0 && d._hi == 0; }

    static std::string coefficient_digits(const Decimal& d) {
        if (d._big) {
            return d._big->str();
        }
        char buffer[40];
        return std::string(buffer, static_cast<std::size_t>(write_u128(buffer, small(d))));
    }

    // Rounds a finite result into the default context (28 digits half-even, exponent limits),
    // exactly as the context's _fix does.
    template <class T> static Decimal fix(bool negative, T c, i64 exponent) {
        if constexpr (std::is_same_v<T, u128>) {
            // Fewer than 29 digits at an ordinary exponent: nothing to round or clamp.
            if (c < POW10[PREC] && exponent >= ETINY && exponent <= ETOP) {
                return make(negative, c, exponent);
            }
        }
        if (is_zero_of(c)) {
            // Zero cannot overflow: its exponent is moved into range instead, and the sign is
            // kept. It must leave here because round_drop expects a non-zero coefficient.
            return make(negative, T(0), std::clamp(exponent, ETINY, EMAX));
        }
        const int n = digits_of(c);
        // The exponent at which 28 digits remain: 30 digits at exponent -5 give -3, so two digits
        // go. Passing ETOP means the leading digit lies above 10^999999.
        i64 exp_min = n + exponent - PREC;
        if (exp_min > ETOP) {
            throw overflow_error();
        }
        // Near the lower limit the exponent may not fall below ETINY, so more digits are dropped
        // than precision alone asks for, down to zero if need be.
        exp_min = std::max(exp_min, ETINY);
        if (exponent < exp_min) {
            T rounded = round_drop(c, n, exp_min - exponent, Rounding::half_even, negative);
            // Rounding 28 nines up gives 10^28, which has 29 digits. The same value is written as
            // 10^27 with the exponent one higher, and that step alone can cross the upper limit.
            if (rounded == pow10_of<T>(PREC)) {
                rounded = pow10_of<T>(PREC - 1);
                ++exp_min;
                if (exp_min > ETOP) {
                    throw overflow_error();
                }
            }
            return make(negative, std::move(rounded), exp_min);
        }
        // The coefficient already fits and keeps its trailing zeros, so 1.50 stays 1.50. An
        // exponent above ETOP is fine here for a short coefficient, since the leading digit was
        // checked.
        return make(negative, std::move(c), exponent);
    }

    // Exact change of exponent (Python's _rescale); nullopt when 128 bits cannot hold it.
    template <class T>
    static std::optional<Decimal> rescale(bool negative, T c, i64 exponent, i64 target, Rounding mode) {
        // Zero takes the target exponent at once: no scaling can change it, and round_drop may not
        // be given it.
        if (is_zero_of(c)) {
            return make(negative, T(0), target);
        }
        if (exponent >= target) {
            if (!scale_up(c, digits_of(c), exponent - target)) {
                return std::nullopt;
            }
            return make(negative, std::move(c), target);
        }
        // Going to a higher exponent loses digits and does round, in the mode given. The result
        // may have one digit more than expected after a carry, and neither the 28-digit limit nor
        // the exponent limits are applied here.
        return make(negative, round_drop(c, digits_of(c), target - exponent, mode, negative), target);
    }

    // Gives d the exponent `target`, rounding if digits go, and throws rather than return more
    // than 28 digits. Unlike fix it does not trade digits for a higher exponent, since the
    // exponent is what the caller asked for.
    static Decimal quantize(const Decimal& d, i64 target, Rounding rounding) {
        if (target < ETINY || target > EMAX) {
            throw invalid_operation("quantize exponent out of range");
        }
        if (coefficient_is_zero(d)) {
            return make(d._negative, u128(0), target);
        }
        if (!d._big) {
            // Inline coefficient: the same checks, each digit count taken once.
            const u128 c = small(d);
            const int n = digits_of(c);
            const i64 self_adjusted = d._exponent + n - 1;
            // self_adjusted - target + 1 is the number of digits before a possible carry. For
            // 123.45 the leading digit is at 2, so one decimal (target -1) needs 4 digits. Zero or
            // a negative count means the value is smaller than one unit of the target.
            if (self_adjusted > EMAX || self_adjusted - target + 1 > PREC) {
                throw invalid_operation("quantize result has too many digits");
            }
            if (d._exponent >= target) {
                // n + (exponent - target) <= PREC digits: no overflow, nothing more to check.
                return make(d._negative, c * POW10[static_cast<std::size_t>(d._exponent - target)], target);
            }
            const u128 q = round_drop(c, n, target - d._exponent, rounding, d._negative);
            // A carry can still turn 28 nines into 10^28 or push the leading digit past the limit,
            // so the rounded value is checked again.
            if (q >= POW10[PREC] || target + digits_of(q) - 1 > EMAX) {
                throw invalid_operation("quantize result has too many digits");
            }
            return make(d._negative, q, target);
        }
        const i64 self_adjusted = d._exponent + static_cast<i64>(d.digits()) - 1;
        if (self_adjusted > EMAX || self_adjusted - target + 1 > PREC) {
            throw invalid_operation("quantize result has too many digits");
        }
        Decimal result = rescale_any(d, target, rounding);
        if (static_cast<i64>(result.adjusted()) > EMAX || result.digits() > PREC) {
            throw invalid_operation("quantize result has too many digits");
        }
        return result;
    }

    static Decimal rescale_any(const Decimal& d, i64 target, Rounding mode) {
        if (!d._big) {
            if (auto r = rescale<u128>(d._negative, small(d), d._exponent, target, mode)) {
                return *r;
            }
        }
        // The unlimited version cannot decline, so the optional holds a value and may be
        // dereferenced.
        return *rescale<Big>(d._negative, big(d), d._exponent, target, mode);
    }

    // Adds two signed magnitudes in one integer width and rounds through fix. nullopt means that
    // the aligned operands might not fit T, and the caller then repeats the sum in a wider type.
    // The signs are separate arguments so that subtraction can use the same code.
    template <class T> static std::optional<Decimal> add(bool an, T ac, i64 ae, bool bn, T bc, i64 be) {
        const i64 exp = std::min(ae, be);
        const bool a_zero = is_zero_of(ac);
        const bool b_zero = is_zero_of(bc);
        if (a_zero && b_zero) {
            // A sum of zeros is negative just when both are, and it takes the smaller exponent.
            return fix(an && bn, T(0), exp);
        }
        if (a_zero || b_zero) {
            const bool on = a_zero ? bn : an;
            T oc = a_zero ? std::move(bc) : std::move(ac);
            const i64 oe = a_zero ? be : ae;
            // The zero's exponent still counts: 5 + 0.000 is 5.000. The padding stops at 29 extra
            // digits, because fix would cut anything further, and so a zero with a very low
            // exponent does not build a huge coefficient.
            const i64 target = std::max(exp, oe - PREC - 1);
            if (!scale_up(oc, digits_of(oc), oe - target)) {
                return std::nullopt;
            }
            return fix(on, std::move(oc), target);
        }
        // tmp: the operand with the larger exponent. An operand far below the other's last
        // digit that matters stands in as a single unit there: it rounds the same way.
        const bool swap = ae < be;
        bool tn = swap ? bn : an;
        T tc = swap ? bc : ac;
        const i64 te = swap ? be : ae;
        bool on = swap ? an : bn;
        T oc = swap ? std::move(ac) : std::move(bc);
        i64 oe = swap ? ae : be;
        const int tl = digits_of(tc);
        int ol = digits_of(oc);
        // For 1E+50 + 1, te = 50 and tl = 1 give limit = 50 - 29 = 21. The other operand's leading
        // digit is at 0, below that, so it becomes 1E+21. The larger operand then needs 30 digits
        // instead of 51, and the rounded sum is the same.
        const i64 limit = te + std::min<i64>(-1, tl - PREC - 2);
        if (ol + oe - 1 < limit) {
            oc = 1;
            oe = limit;
            ol = 1;
        }
        if constexpr (std::is_same_v<T, u128>) {
            // Both aligned operands must stay below 10^37, so that their sum is below 10^38 and
            // can be rounded in 128 bits. The 256-bit branch keeps 75 digits for the same reason.
            if (ol > SMALL_DIGITS - 1) {
                return std::nullopt;
            }
        } else if constexpr (std::is_same_v<T, Wide>) {
            if (ol > WIDE_DIGITS - 2) {
                return std::nullopt;
            }
        }
        if (!scale_up(tc, tl, te - oe, SMALL_DIGITS - 1)) {
            return std::nullopt;
        }
        if (tn != on) {
            if (tc == oc) {
                // Equal magnitudes with opposite signs give a positive zero at the smaller
                // exponent.
                return fix(false, T(0), exp);
            }
            if (tc < oc) {
                // Magnitudes are unsigned, so the smaller is taken from the larger, and the sign
                // moves with the larger.
                std::swap(tc, oc);
                std::swap(tn, on);
            }
            tc -= oc;
        } else {
            tc += oc;
        }
        return fix(tn, std::move(tc), oe);
    }

    // General quotient for non-zero operands: scale so that the integer quotient has more than 28
    // digits, divide once, then let fix round. `fits` turns false, and the returned value means
    // nothing, when T cannot hold the scaled operand.
    template <class T>
    static Decimal divide(bool negative, const T& ac, i64 ae, const T& bc, i64 be, bool& fits) {
        fits = true;
        const int la = digits_of(ac);
        const int lb = digits_of(bc);
        // After scaling, the numerator has lb + 29 digits, so the quotient has 29 or 30. For 1 / 3
        // the shift is 29 and the quotient is 29 threes. A negative shift occurs when the dividend
        // is much longer; the divisor is then scaled instead.
        const i64 shift = lb - la + PREC + 1;
        i64 exp = ae - be - shift;
        T numerator = ac;
        T denominator = bc;
        if (shift >= 0) {
            if (!scale_up(numerator, la, shift)) {
                fits = false;
                return {};
            }
        } else if (!scale_up(denominator, lb, -shift)) {
            fits = false;
            return {};
        }
        T quotient = 0;
        T remainder = 0;
        divide_qr(numerator, denominator, quotient, remainder);
        if (!is_zero_of(remainder)) {
            // A sticky digit: the quotient has PREC + 1 digits or more, so this only breaks ties.
            if (mod_small(quotient, 5) == 0) {
                quotient += 1;
            }
        } else {
            const i64 ideal = ae - be;
            // An exact quotient drops the zeros that scaling added, but not beyond the exponent
            // the operands suggest: 6 / 2 is 3 * 10^29 at exponent -29 and becomes 3 at exponent
            // 0. The quotient is not zero, so the division by ten has an end.
            while (exp < ideal && mod_small(quotient, 10) == 0) {
                quotient /= 10;
                ++exp;
            }
        }
        return fix(negative, std::move(quotient), exp);
    }

    template <class T> static int compare_finite(bool an, const T& ac, i64 ae, bool bn, const T& bc, i64 be) {
        const bool a_zero = is_zero_of(ac);
        const bool b_zero = is_zero_of(bc);
        // Zeros are equal whatever their signs and exponents; against a non-zero value the other
        // sign decides alone.
        if (a_zero || b_zero) {
            if (a_zero && b_zero) {
                return 0;
            }
            if (a_zero) {
                return bn ? 1 : -1;
            }
            return an ? -1 : 1;
        }
        if (an != bn) {
            return an ? -1 : 1;
        }
        const int sign = an ? -1 : 1;
        if (ae == be) {
            return ac == bc ? 0 : (ac < bc ? -sign : sign);
        }
        const i64 a_adj = ae + digits_of(ac) - 1;
        const i64 b_adj = be + digits_of(bc) - 1;
        // Different leading positions settle the order without scaling, so 1E+900000 against 1
        // costs no large power of ten.
        if (a_adj != b_adj) {
            return a_adj > b_adj ? sign : -sign;
        }
        // Same leading position: padding the one with the larger exponent gives equal lengths.
        T a = ac;
        T b = bc;
        if (ae > be) {
            // With equal leading positions, padding brings this operand to the other's length:
            // 1E+2 against 123 becomes 100. That is a length the type already holds, which is why
            // the result of scale_up needs no check.
            scale_up(a, digits_of(a), ae - be, SMALL_DIGITS + 1);
        } else {
            scale_up(b, digits_of(b), be - ae, SMALL_DIGITS + 1);
        }
        return a == b ? 0 : (a < b ? -sign : sign);
    }

    // Returns -1, 0 or 1 by value. NaN has no place here and would count as an ordinary number
    // beside an infinity, so the callers deal with it first.
    static int compare_values(const Decimal& a, const Decimal& b) {
        if (both_short(a, b)) {
            return compare_short(a, b);
        }
        if (a._kind != Kind::finite || b._kind != Kind::finite) {
            // Infinities rank as -1 and 1 with finite values between them at 0, so two infinities
            // of one sign are equal.
            const int ai = a._kind == Kind::infinite ? (a._negative ? -1 : 1) : 0;
            const int bi = b._kind == Kind::infinite ? (b._negative ? -1 : 1) : 0;
            return ai == bi ? 0 : (ai < bi ? -1 : 1);
        }
        if (!a._big && !b._big) {
            return compare_finite<u128>(a._negative, small(a), a._exponent, b._negative, small(b),
                                        b._exponent);
        }
        return compare_finite<Big>(a._negative, big(a), a._exponent, b._negative, big(b), b._exponent);
    }

    static bool both_short(const Decimal& a, const Decimal& b) {
        return a._kind == Kind::finite && b._kind == Kind::finite && !a._big && !b._big &&
               (a._hi | b._hi) == 0;
    }

    // Ordinary prices: 64-bit coefficients whose aligned sum fits 64 bits never round, so the
    // result is what add<> would give; anything else takes the general path.
    static bool add_short(const Decimal& a, const Decimal& b, bool b_negative, Parts& out) {
        u64 x = a._lo;
        u64 y = b._lo;
        i64 exponent = a._exponent;
        if (a._exponent > b._exponent) {
            const i64 k = a._exponent - b._exponent;
            // The test for 19 comes first because it guards the table index. On overflow just the
            // local copy is spoilt, and the general path starts again from the operands.
            if (k > 19 || __builtin_mul_overflow(x, POW10_64[static_cast<std::size_t>(k)], &x)) {
                return false;
            }
            exponent = b._exponent;
        } else if (b._exponent > a._exponent) {
            const i64 k = b._exponent - a._exponent;
            if (k > 19 || __builtin_mul_overflow(y, POW10_64[static_cast<std::size_t>(k)], &y)) {
                return false;
            }
        }
        // Inside these limits a sum of at most 20 digits needs neither rounding nor a change of
        // exponent, so the caller can build it without fix. For example 1.25 + 0.5 aligns to 125 +
        // 50 and gives 175 at exponent -2.
        if (exponent < ETINY || exponent > ETOP) {
            return false;
        }
        u64 sum = 0;
        bool negative = false;
        if (a._negative == b_negative) {
            if (__builtin_add_overflow(x, y, &sum)) {
                return false;
            }
            negative = a._negative;
        } else if (x >= y) {
            sum = x - y;
            // Equal magnitudes of opposite sign must give a positive zero, as in the general
            // addition.
            negative = sum != 0 && a._negative;
        } else {
            sum = y - x;
            negative = b_negative;
        }
        out = {negative, sum, exponent};
        return true;
    }

    static int compare_short(const Decimal& a, const Decimal& b) {
        u64 x = a._lo;
        u64 y = b._lo;
        // Zeros must be settled before the scaling below: there an overflow, or a gap above 19
        // places, is taken to mean the larger magnitude, which holds for non-zero coefficients
        // alone.
        if (x == 0 || y == 0) {
            if (x == 0 && y == 0) {
                return 0;
            }
            if (x == 0) {
                return b._negative ? 1 : -1;
            }
            return a._negative ? -1 : 1;
        }
        if (a._negative != b._negative) {
            return a._negative ? -1 : 1;
        }
        const int sign = a._negative ? -1 : 1;
        if (a._exponent > b._exponent) {
            const i64 k = static_cast<i64>(a._exponent) - b._exponent;
            if (k > 19 || __builtin_mul_overflow(x, POW10_64[static_cast<std::size_t>(k)], &x)) {
                return sign; // x * 10^k > 2^64 > y
            }
        } else if (b._exponent > a._exponent) {
            const i64 k = static_cast<i64>(b._exponent) - a._exponent;
            if (k > 19 || __builtin_mul_overflow(y, POW10_64[static_cast<std::size_t>(k)], &y)) {
                return -sign;
            }
        }
        return x == y ? 0 : (x < y ? -sign : sign);
    }

    // Non-zero 64-bit dividend and a divisor below 10^9. The quotient is taken to exactly 28
    // digits and rounded half-even from the remainder: the correctly rounded quotient, which is
    // what the context's sticky-digit method yields. Exact quotients take the exponent nearest
    // the ideal one, as Python reduces them.
    // `rounded` tells whether out still needs the context's rounding (exact quotients).
    static bool divide_short(const Decimal& a, const Decimal& b, Parts& out, bool& rounded) {
        const u64 x = a._lo;
        const u64 y = b._lo;
        // A divisor of at most 9 digits keeps the scaled dividend within 37 digits, so 128 bits
        // suffice. Zero operands must be dealt with by the caller.
        if (y >= POW10_64[9]) {
            return false;
        }
        const bool negative = a._negative != b._negative;
        const int la = digits_of(u128(x));
        const int lb = digits_of(u128(y));
        // x / y has (la - lb) or (la - lb + 1) integer digits, the latter when x's leading
        // digits are at least y's.
        const bool longer =
            u128(x) * POW10[static_cast<std::size_t>(lb)] >= u128(y) * POW10[static_cast<std::size_t>(la)];
        // At most 37 digits in the numerator: la + shift <= lb + 28.
        const i64 shift = lb - la + PREC - (longer ? 1 : 0);
        const i64 ideal = static_cast<i64>(a._exponent) - b._exponent;
        const u128 numerator = u128(x) * POW10[static_cast<std::size_t>(shift)];
        u64 remainder = 0;
        u128 quotient = divide_128_by_64(numerator, y, remainder);
        if (remainder == 0) {
            // Exact: the exponent nearest the ideal one is that of the least j with y | x * 10^j.
            u64 r = x % y;
            i64 j = 0;
            // For 1 / 8 the remainders run 1, 2, 4, 0, so j = 3 and the result is 1000 / 8 = 125
            // at exponent -3. The loop must end, because the division above has shown that x *
            // 10^shift is a multiple of y.
            while (r != 0) {
                r = r * 10 % y;
                ++j;
            }
            u64 unused = 0;
            out = {negative, divide_128_by_64(u128(x) * POW10[static_cast<std::size_t>(j)], y, unused),
                   ideal - j};
            rounded = false;
            return true;
        }
        i64 exponent = ideal - shift;
        // The remainder is below 10^9, so doubling cannot overflow; comparing with y tells below,
        // at or above half without a fraction.
        const u64 twice = remainder * 2;
        if (twice > y || (twice == y && (quotient & 1) != 0)) {
            ++quotient;
            if (quotient == POW10[PREC]) {
                quotient = POW10[PREC - 1];
                ++exponent;
            }
        }
        // A quotient already rounded to 28 digits must not be rounded again for a low exponent, as
        // two roundings can differ from one. The general division starts afresh and also reports
        // overflow.
        if (exponent < ETINY || exponent > ETOP) {
            return false;
        }
        out = {negative, quotient, exponent};
        rounded = true;
        return true;
    }

    // The left operand wins when both are NaN. The pointer refers to an argument, so callers copy
    // the value before returning.
    static const Decimal* first_nan(const Decimal& a, const Decimal& b) {
        if (a._kind == Kind::nan) {
            return &a;
        }
        if (b._kind == Kind::nan) {
            return &b;
        }
        return nullptr;
    }

    // Shared by + and -: b_negative replaces b's own sign, so a subtraction needs no negated copy
    // of b. The widths are tried from narrow to wide, and the unlimited one cannot decline, so its
    // result is dereferenced directly.
    static Decimal add_values(const Decimal& a, const Decimal& b, bool b_negative) {
        if (both_short(a, b)) {
            Parts out;
            if (add_short(a, b, b_negative, out)) {
                return make(out.negative, out.coefficient, out.exponent);
            }
        }
        if (a._kind != Kind::finite || b._kind != Kind::finite) {
            if (const Decimal* n = first_nan(a, b)) {
                return *n;
            }
            if (a._kind == Kind::infinite) {
                if (b._kind == Kind::infinite && a._negative != b_negative) {
                    throw invalid_operation("-Infinity + Infinity");
                }
                return a;
            }
            return special(Kind::infinite, b_negative);
        }
        if (!a._big && !b._big) {
            if (auto r = add<u128>(a._negative, small(a), a._exponent, b_negative, small(b), b._exponent)) {
                return *r;
            }
        }
        Wide aw;
        Wide bw;
        if (widen(a, aw) && widen(b, bw)) {
            if (auto r = add<Wide>(a._negative, std::move(aw), a._exponent, b_negative, std::move(bw),
                                   b._exponent)) {
                return *r;
            }
        }
        return *add<Big>(a._negative, big(a), a._exponent, b_negative, big(b), b._exponent);
    }

    // Python's __pos__/__neg__/__abs__: zero loses its sign, the result is rounded.
    static Decimal plus(const Decimal& d, bool negative) {
        if (d._kind == Kind::nan) {
            return d;
        }
        if (d._kind == Kind::infinite) {
            return special(Kind::infinite, negative);
        }
        if (coefficient_is_zero(d)) {
            negative = false;
        }
        if (!d._big) {
            return fix<u128>(negative, small(d), d._exponent);
        }
        return fix<Big>(negative, *d._big, d._exponent);
    }

    // The usual provider text: optional sign, up to 19 digits with an optional point, nothing else.
    static bool parse_plain(std::string_view text, Parts& out) {
        const char* p = text.data();
        const char* const end = p + text.size();
        bool negative = false;
        if (p != end && (*p == '-' || *p == '+')) {
            negative = *p == '-';
            ++p;
        }
        u64 value = 0;
        const char* const digits_begin = p;
        // Subtracting '0' and viewing the result as unsigned char turns characters below '0' into
        // large numbers, so one comparison tests both ends of the range.
        while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
            // A long run of digits may wrap here, which is harmless: the count is checked
            // afterwards and the value is then discarded.
            value = value * 10 + static_cast<u64>(*p - '0');
            ++p;
        }
        std::ptrdiff_t count = p - digits_begin;
        std::ptrdiff_t fraction = 0;
        if (p != end && *p == '.') {
            ++p;
            const char* const fraction_begin = p;
            while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
                value = value * 10 + static_cast<u64>(*p - '0');
                ++p;
            }
            fraction = p - fraction_begin;
            count += fraction;
        }
        // 19 digits cannot overflow 64 bits; anything longer or different goes the long way.
        if (p != end || count == 0 || count > 19) {
            return false;
        }
        // "12.50" becomes 1250 with exponent -2, so trailing zeros survive. "5." and ".5" are
        // accepted too, as 5 at exponent 0 and 5 at exponent -1.
        out = {negative, value, -fraction};
        return true;
    }

    // The full grammar: blanks around the text, a sign, "inf", "infinity" or "nan" in any case, or
    // digits with an optional point and exponent. It yields nullopt for anything else and for
    // values beyond the text limits, and it does not round to 28 digits.
    static std::optional<Decimal> parse(std::string_view text) {
        std::size_t begin = 0;
        std::size_t end = text.size();
        while (begin < end && is_blank(text[begin])) {
            ++begin;
        }
        while (end > begin && is_blank(text[end - 1])) {
            --end;
        }
        bool negative = false;
        if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
            negative = text[begin] == '-';
            ++begin;
        }
        if (begin == end) {
            return std::nullopt;
        }
        const std::string_view body = text.substr(begin, end - begin);
        if (body[0] < '0' || body[0] > '9') {
            if (body[0] != '.') {
                if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
                    return special(Kind::infinite, negative);
                }
                if (equals_ignoring_case(body, "nan")) {
                    return special(Kind::nan, negative);
                }
                return std::nullopt;
            }
        }
        std::size_t i = 0;
        std::size_t digit_count = 0;
        std::size_t fraction_digits = 0;
        std::size_t first_significant = std::string_view::npos;
        std::size_t significant = 0;
        // The value is gathered in 64 bits up to 19 significant digits and in 128 bits up to 38.
        // Beyond that the digits are merely counted and are read from the text again at the end.
        u64 value64 = 0;
        u128 value128 = 0;
        bool seen_point = false;
        for (; i < body.size(); ++i) {
            const char c = body[i];
            if (c == '.') {
                if (seen_point) {
                    return std::nullopt;
                }
                seen_point = true;
                continue;
            }
            if (c < '0' || c > '9') {
                break;
            }
            ++digit_count;
            if (seen_point) {
                ++fraction_digits;
            }
            // A leading zero adds nothing to the coefficient, but it has already been counted as a
            // digit and, after the point, as a decimal. "0.0050" has 4 decimals and 2 significant
            // digits and becomes 50 at exponent -4.
            if (first_significant == std::string_view::npos && c == '0') {
                continue;
            }
            if (first_significant == std::string_view::npos) {
                first_significant = i;
            }
            if (++significant > MAX_TEXT_DIGITS) {
                return std::nullopt;
            }
            const auto digit = static_cast<unsigned>(c - '0');
            if (significant <= 19) {
                value64 = value64 * 10 + digit;
            } else if (significant <= SMALL_DIGITS) {
                if (significant == 20) {
                    value128 = value64;
                }
                value128 = value128 * 10 + digit;
            }
        }
        // Rejects a lone point and forms such as ".e5", which have no digit.
        if (digit_count == 0) {
            return std::nullopt;
        }
        const std::size_t mantissa_end = i;
        i64 exponent = 0;
        if (i < body.size()) {
            if (body[i] != 'e' && body[i] != 'E') {
                return std::nullopt;
            }
            ++i;
            bool exponent_negative = false;
            if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
                exponent_negative = body[i] == '-';
                ++i;
            }
            if (i == body.size()) {
                return std::nullopt;
            }
            for (; i < body.size(); ++i) {
                const char c = body[i];
                if (c < '0' || c > '9') {
                    return std::nullopt;
                }
                exponent = exponent * 10 + (c - '0');
                // Checked after each digit, so a long exponent is refused before it could
                // overflow.
                if (exponent > MAX_TEXT_EXPONENT) {
                    return std::nullopt;
                }
            }
            if (exponent_negative) {
                exponent = -exponent;
            }
        }
        exponent -= static_cast<i64>(fraction_digits);
        // Both ends of the value stay within the bound, so str() of any parsed value reads back.
        const i64 adjusted = exponent + std::max<i64>(static_cast<i64>(significant), 1) - 1;
        if (exponent < -MAX_TEXT_EXPONENT || adjusted > MAX_TEXT_EXPONENT) {
            return std::nullopt;
        }
        if (significant <= 19) {
            return make(negative, u128(value64), exponent);
        }
        if (significant <= SMALL_DIGITS) {
            return make(negative, value128, exponent);
        }
        std::string digits;
        digits.reserve(significant);
        // Starts at the first non-zero digit, which matters to Boost: it reads a leading 0 in an
        // integer text as the mark of an octal number.
        for (std::size_t k = first_significant; k < mantissa_end; ++k) {
            if (body[k] != '.') {
                digits.push_back(body[k]);
            }
        }
        return make(negative, Big(digits), exponent);
    }

    // The absolute value cut to an integer, or nullopt for NaN, an infinity, 10^38 and above, or,
    // with exact_only, a value that has a fraction. The caller applies the sign.
    static std::optional<u128> integer_magnitude(const Decimal& d, bool exact_only) {
        if (d._kind != Kind::finite) {
            return std::nullopt;
        }
        Big c = big(d);
        if (d._exponent >= 0) {
            if (c.is_zero()) {
                return u128(0);
            }
            // The size is judged from the digit count before multiplying, so an exponent in the
            // hundreds of thousands does not build a giant power.
            if (digits_of(c) + static_cast<i64>(d._exponent) > SMALL_DIGITS) {
                return std::nullopt;
            }
            c *= big_pow10_value(d._exponent);
        } else {
            const i64 drop = -static_cast<i64>(d._exponent);
            // With more places than digits the value is below 0.1, so the integer part is 0 and no
            // power of ten is needed.
            if (drop > digits_of(c)) {
                if (exact_only && !c.is_zero()) {
                    return std::nullopt;
                }
                return u128(0);
            }
            Big q;
            Big r;
            // 12.50 is 1250 with two places: the quotient is 12 and the remainder 50, so an exact
            // request fails while truncation gives 12. For 12.00 both succeed.
            boost::multiprecision::divide_qr(c, big_pow10_value(drop), q, r);
            if (exact_only && !r.is_zero()) {
                return std::nullopt;
            }
            c = std::move(q);
        }
        if (c >= big_pow10(SMALL_DIGITS)) {
            return std::nullopt;
        }
        return to_u128(c);
    }

    static std::optional<std::int64_t> to_int64(const Decimal& d, bool exact_only) {
        std::optional<u128> magnitude;
        if (d._kind == Kind::finite && !d._big && d._exponent == 0) {
            magnitude = small(d);
        } else {
            magnitude = integer_magnitude(d, exact_only);
        }
        if (!magnitude) {
            return std::nullopt;
        }
        // The range is lopsided: -2^63 can be represented and +2^63 cannot, hence > for negative
        // values and >= for the others.
        constexpr u128 LIMIT = u128(1) << 63;
        if (d._negative) {
            if (*magnitude > LIMIT) {
                return std::nullopt;
            }
            // Negating in unsigned arithmetic also handles 2^63, which becomes the lowest 64-bit
            // integer without signed overflow.
            return static_cast<std::int64_t>(0 - static_cast<u64>(*magnitude));
        }
        if (*magnitude >= LIMIT) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*magnitude);
    }

    // Must agree with equality, which ignores trailing zeros: 1.50 and 1.5 both reduce to 15 at
    // exponent -1, and zeros of either sign and any exponent hash to 0. A change to what counts as
    // equal has to be made here too.
    static std::size_t hash(const Decimal& d) {
        constexpr std::size_t MIX = 0x9e3779b97f4a7c15ULL;
        if (d._kind == Kind::nan) {
            return 0x7ff8000000000001ULL;
        }
        if (d._kind == Kind::infinite) {
            return d._negative ? 0xfff0000000000000ULL : 0x7ff0000000000000ULL;
        }
        if (coefficient_is_zero(d)) {
            return 0;
        }
        // Equal values have the same coefficient once trailing zeros are stripped.
        i64 exponent = d._exponent;
        u128 c = 0;
        if (d._big) {
            Big b = *d._big;
            Big q;
            Big r;
            for (;;) {
                boost::multiprecision::divide_qr(b, Big(10), q, r);
                if (!r.is_zero()) {
                    break;
                }
                b = std::move(q);
                ++exponent;
            }
            // Once stripped, a heap coefficient may be short enough for the inline form: 10^38 at
            // exponent 0 equals 1E+38. Such a value must go through the same mixing as an inline
            // one, so just those that remain large are hashed by limbs.
            if (b >= big_pow10(SMALL_DIGITS)) {
                std::size_t h = static_cast<std::size_t>(exponent) * MIX ^ (d._negative ? 0x51ULL : 0x17ULL);
                const auto& backend = b.backend();
                for (unsigned i = 0; i < backend.size(); ++i) {
                    h = (h ^ backend.limbs()[i]) * MIX;
                    h ^= h >> 29;
                }
                return h;
            }
            c = to_u128(b);
        } else {
            c = small(d);
        }
        // Stripping in 64 bits is cheaper. The loops here end because zero has already returned.
        if ((c >> 64) == 0) {
            auto c64 = static_cast<u64>(c);
            while (c64 % 10 == 0) {
                c64 /= 10;
                ++exponent;
            }
            c = c64;
        } else {
            while (c % 10 == 0) {
                c /= 10;
                ++exponent;
            }
        }
        std::size_t h = static_cast<std::size_t>(exponent) * MIX ^ (d._negative ? 0x51ULL : 0x17ULL);
        h = (h ^ static_cast<u64>(c)) * MIX;
        h ^= h >> 29;
        h = (h ^ static_cast<u64>(c >> 64)) * MIX;
        h ^= h >> 29;
        return h;
    }
};

Decimal Decimal::from_int_impl(long long signed_value, bool is_unsigned, unsigned long long unsigned_value) {
    if (is_unsigned) {
        return Impl::make(false, u128(unsigned_value), 0);
    }
    const bool negative = signed_value < 0;
    // Subtracting from zero in unsigned arithmetic gives the right magnitude for the lowest
    // integer too, whose plain negation would overflow.
    const u64 magnitude = negative ? 0 - static_cast<u64>(signed_value) : static_cast<u64>(signed_value);
    return Impl::make(negative, u128(magnitude), 0);
}

// Tries the short form first and falls back to the full grammar, which also deals with surrounding
// blanks. The digits are kept as written, even beyond 28.
Decimal Decimal::from_text(std::string_view text) {
    Impl::Parts plain;
    if (Impl::parse_plain(text, plain)) {
        return Impl::make(plain.negative, plain.coefficient, plain.exponent);
    }
    if (auto d = Impl::parse(text)) {
        return *std::move(d);
    }
    throw std::invalid_argument("invalid decimal text");
}

std::optional<Decimal> Decimal::try_from_text(std::string_view text) noexcept {
    try {
        Impl::Parts plain;
        if (Impl::parse_plain(text, plain)) {
            return Impl::make(plain.negative, plain.coefficient, plain.exponent);
        }
        return Impl::parse(text);
    } catch (...) {
        // Only allocation can fail here.
        return std::nullopt;
    }
}

// Gives the exact binary value, not the short text: 0.1 yields a long expansion, because no double
// equals one tenth. Use from_double_shortest for the digits a person would expect.
Decimal Decimal::from_double(double value) {
    if (std::isnan(value)) {
        return nan();
    }
    const bool negative = std::signbit(value);
    if (std::isinf(value)) {
        return infinity(negative);
    }
    int binary_exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &binary_exponent);
    // value = mantissa * 2^(binary_exponent - 53), mantissa an integer below 2^53.
    auto mantissa = static_cast<u64>(std::ldexp(fraction, 53));
    i64 e2 = binary_exponent - 53;
    // Zero has to leave before the trailing-zero count, which is undefined for it. The sign of
    // -0.0 is kept.
    if (mantissa == 0) {
        return Impl::make(negative, u128(0), 0);
    }
    const int zeros = __builtin_ctzll(mantissa);
    // Removing factors of two keeps the power of five small. For 0.75 the mantissa is 3 * 2^51
    // with e2 = -53, which reduces to 3 and -2; then 3 * 25 = 75 at exponent -2.
    mantissa >>= zeros;
    e2 += zeros;
    if (e2 >= 0) {
        Big c = mantissa;
        c <<= static_cast<unsigned>(e2);
        return Impl::make(negative, std::move(c), 0);
    }
    // m / 2^k == m * 5^k / 10^k.
    const i64 k = -e2;
    // 5^27 is about 7.5 * 10^18 and the mantissa is below 2^53, so the product stays under 10^35
    // and fits the inline form. Smaller fractions need unlimited integers.
    if (k <= 27) {
        u128 five = 1;
        for (i64 i = 0; i < k; ++i) {
            five *= 5;
        }
        return Impl::make(negative, u128(mantissa) * five, -k);
    }
    Big c = boost::multiprecision::pow(Big(5), static_cast<unsigned>(k));
    c *= mantissa;
    return Impl::make(negative, std::move(c), -k);
}

namespace {

// Exact: every power of ten up to 10^22 is a double.
constexpr std::array<double, 18> DOUBLE_POW10 = [] {
    std::array<double, 18> table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k] = static_cast<double>(POW10[k]);
    }
    return table;
}();

// The shortest text of a double that a text with few decimals reads as: a price read back from
// the store, four for every bar of a ten-year history. Trying the counts of decimals k in turn
// costs a fraction of the general algorithm. A quotient of exact doubles is correctly rounded,
// so n / 10^k == value exactly when the text n * 10^-k reads back as value. While value * 10^k
// stays below 2^50, the texts that read back as value span less than a quarter of 10^-k and the
// scaled product is off by at most 1/16: the nearest integer n is the only candidate with k
// decimals, and the first k that has one gives the fewest digits. Returns the digits (without
// trailing zeros) and the exponent of the last one; nullopt leaves the value to the general way.
// A candidate n lies within half an ulp of value, scaled, plus the product's own rounding: under
// scaled * 2^-52 in all. Twice that rules out nearly every other count of decimals before the
// division, so a price with four decimals pays for one division, not five. Adding and taking
// away 2^52 rounds a product below 2^50 to the nearest integer in the default rounding mode
// without a call into the maths library (ties go to even where llround's go away from zero, but
// a tie is never within the bound).
std::optional<std::pair<u64, int>> few_decimals_shortest(double magnitude) {
    // Sends zero to the general way, since the loop that strips trailing zeros would not end for
    // it.
    if (!(magnitude > 0.0)) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < DOUBLE_POW10.size(); ++k) {
        const double scaled = magnitude * DOUBLE_POW10[k];
        if (!(scaled < 0x1p50)) {
            return std::nullopt;
        }
        const double nearest = (scaled + 0x1p52) - 0x1p52;
        if (!(std::fabs(scaled - nearest) <= scaled * 0x1p-51)) {
            continue;
        }
        const auto n = static_cast<u64>(nearest);
        // For 12.5, k = 0 gives 12.5, too far from 12, and k = 1 gives 125, where 125 / 10 == 12.5
        // confirms it. A whole number such as 1500 is found at k = 0 and then stripped to 15 at
        // exponent 2.
        if (n != 0 && static_cast<double>(n) / DOUBLE_POW10[k] == magnitude) {
            u64 digits = n;
            int exponent = -static_cast<int>(k);
            while (digits % 10 == 0) {
                digits /= 10;
                ++exponent;
            }
            return std::pair<u64, int>{digits, exponent};
        }
    }
    return std::nullopt;
}

// The general algorithm's "d.ddde+XX": the digits and the decimal exponent of the last one.
std::pair<u64, int> general_shortest(double magnitude) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    u64 digits = 0;
    int count = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] != '.') {
            digits = digits * 10 + static_cast<u64>(text[i] - '0');
            ++count;
        }
    }
    int point = 0;
    // Steps over 'e' and then over the sign, because from_chars does not accept a plus sign.
    ++i;
    const bool exponent_negative = text[i] == '-';
    ++i;
    std::from_chars(text.data() + i, text.data() + text.size(), point);
    if (exponent_negative) {
        point = -point;
    }
    // "1.5e+300" gives the digits 15 with the point after the first, so the last digit stands at
    // 300 - 1 = 299.
    return {digits, point - (count - 1)};
}

} // namespace

Decimal Decimal::from_double_shortest(double value) {
    if (std::isnan(value)) {
        return nan();
    }
    if (std::isinf(value)) {
        return infinity(std::signbit(value));
    }
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    const std::optional<std::pair<u64, int>> few = few_decimals_shortest(magnitude);
    const auto [digits, last] = few ? *few : general_shortest(magnitude);
    // The decimal exponent of the first digit.
    const int point = last + digits_of(digits) - 1;
    i64 exponent = last;
    u128 c = digits;
    // Python's repr writes fixed notation for decimal exponents -4 to 15, always with a point.
    if (point >= -4 && point < 16 && exponent > -1) {
        // Adds zeros until there is exactly one decimal: 1500.0 arrives as 15 at exponent 2 and
        // becomes 15000 at exponent -1, printed as "1500.0". 1e16 is outside the range and stays 1
        // at exponent 16.
        c *= POW10[static_cast<std::size_t>(exponent + 1)];
        exponent = -1;
    }
    return Impl::make(negative, c, exponent);
}

// Refuses a negative coefficient, because the sign is passed separately. It neither rounds to 28
// digits nor checks the exponent against the limits.
Decimal Decimal::from_parts(bool negative, Coefficient coefficient, int exponent) {
    if (coefficient < 0) {
        throw std::invalid_argument("decimal coefficient must not be negative");
    }
    return Impl::make(negative, std::move(coefficient), exponent);
}

Decimal Decimal::nan() {
    return Impl::special(Kind::nan, false);
}

Decimal Decimal::infinity(bool negative) {
    return Impl::special(Kind::infinite, negative);
}

bool Decimal::is_zero() const {
    return _kind == Kind::finite && Impl::coefficient_is_zero(*this);
}

Decimal::Coefficient Decimal::coefficient() const {
    if (_kind != Kind::finite) {
        return 0;
    }
    return Impl::big(*this);
}

// The power of ten of the leading digit: 123.45 is 12345 at exponent -2, so -2 + 5 - 1 = 2. Zero
// counts as one digit, and the special kinds give 0.
int Decimal::adjusted() const {
    if (_kind != Kind::finite) {
        return 0;
    }
    return _exponent + digits() - 1;
}

int Decimal::digits() const {
    if (_kind != Kind::finite) {
        return 1;
    }
    return _big ? digits_of(*_big) : digits_of(Impl::small(*this));
}

// Plain notation is used while the exponent is not positive and the value has no more than five
// zeros right after the point; otherwise it is scientific. Trailing zeros are kept, so the text of
// a finite value shows its exponent as well as its value.
std::string Decimal::to_string() const {
    if (_kind == Kind::nan) {
        return _negative ? "-NaN" : "NaN";
    }
    if (_kind == Kind::infinite) {
        return _negative ? "-Infinity" : "Infinity";
    }
    if (!_big && _hi == 0 && _exponent <= 0 && _exponent > -26) {
        // A 64-bit coefficient in plain notation: the digits go straight into place, the point
        // after the integer digits, zeros padding a fraction longer than the coefficient.
        const int n = digits_of(u128(_lo));
        // 1 at exponent -6 gives -5 and prints as 0.000001; at exponent -7 it gives -6 and goes on
        // to the scientific form, 1E-7.
        if (n + _exponent > -6) {
            char buffer[48];
            char* const end = buffer + sizeof buffer;
            char* p = end;
            u64 v = _lo;
            int fraction = -_exponent;
            if (fraction > 0) {
                // Digits are taken from the right, and once v has run out the divisions supply the
                // padding zeros: 5 at exponent -3 writes "05", then "0", then the point and a
                // final "0", which makes 0.005.
                for (; fraction >= 2; fraction -= 2) {
                    const u64 pair = v % 100;
                    v /= 100;
                    p -= 2;
                    std::memcpy(p, &DIGIT_PAIRS[pair * 2], 2);
                }
                if (fraction == 1) {
                    *--p = static_cast<char>('0' + v % 10);
                    v /= 10;
                }
                *--p = '.';
            }
            p = write_backward(p, v);
            if (_negative) {
                *--p = '-';
            }
            return std::string(p, end);
        }
    }
    // `digits` is a view into one of these two buffers, so both are declared outside the branches
    // to outlive it.
    char small_buffer[40];
    std::string big_digits;
    std::string_view digits;
    if (_big) {
        big_digits = _big->str();
        digits = big_digits;
    } else if (_exponent <= 0) {
        // The common case builds the text on the stack: at most 38 digits, 5 zeros and "-0.".
        char out[48];
        char* p = out;
        if (_negative) {
            *p++ = '-';
        }
        const int n = write_u128(small_buffer, Impl::small(*this));
        const int left_digits = _exponent + n;
        if (left_digits > -6) {
            if (left_digits <= 0) {
                *p++ = '0';
                *p++ = '.';
                for (int i = 0; i < -left_digits; ++i) {
                    *p++ = '0';
                }
                std::memcpy(p, small_buffer, static_cast<std::size_t>(n));
                p += n;
            } else {
                std::memcpy(p, small_buffer, static_cast<std::size_t>(left_digits));
                p += left_digits;
                if (left_digits < n) {
                    *p++ = '.';
                    std::memcpy(p, small_buffer + left_digits, static_cast<std::size_t>(n - left_digits));
                    p += n - left_digits;
                }
            }
            return std::string(out, p);
        }
        digits = std::string_view(small_buffer, static_cast<std::size_t>(n));
    } else {
        digits = std::string_view(small_buffer,
                                  static_cast<std::size_t>(write_u128(small_buffer, Impl::small(*this))));
    }
    const auto n = static_cast<i64>(digits.size());
    const i64 left_digits = _exponent + n;
    // How many digits go before the point. In scientific notation this is one, and the difference
    // from left_digits is what is shown as the exponent: 123 at exponent 3 has left_digits 6 and
    // prints as 1.23E+5.
    const i64 dot_place = (_exponent <= 0 && left_digits > -6) ? left_digits : 1;
    std::string out;
    out.reserve(static_cast<std::size_t>(n + 16 + (dot_place < 0 ? -dot_place : 0)));
    if (_negative) {
        out.push_back('-');
    }
    if (dot_place <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-dot_place), '0');
        out.append(digits);
    } else if (dot_place >= n) {
        out.append(digits);
        out.append(static_cast<std::size_t>(dot_place - n), '0');
    } else {
        out.append(digits.substr(0, static_cast<std::size_t>(dot_place)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(dot_place)));
    }
    if (left_digits != dot_place) {
        const i64 shown = left_digits - dot_place;
        out.push_back('E');
        out.push_back(shown < 0 ? '-' : '+');
        char exponent_buffer[24];
        const auto r = std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer,
                                     shown < 0 ? -shown : shown);
        out.append(exponent_buffer, r.ptr);
    }
    return out;
}

// Text with exactly `places` decimals, without scientific notation. Rounding is half-even and goes
// through rescale_any, so the 28-digit limit does not apply and long values keep their integer
// digits. NaN and the infinities are written as words.
std::string Decimal::format_fixed(int places, bool grouping) const {
    if (places < 0) {
        throw std::invalid_argument("decimal places must not be negative");
    }
    if (_kind != Kind::finite) {
        std::string out = _negative ? "-" : "";
        out += _kind == Kind::nan ? "NaN" : "Infinity";
        return out;
    }
    std::string digits;
    if (_exponent >= -static_cast<i64>(places)) {
        // Padding is exact: append the zeros rather than multiply (exponents reach 999999).
        digits = Impl::coefficient_is_zero(*this) ? "0" : Impl::coefficient_digits(*this);
        // Zero is not padded here, whatever its exponent; the split below supplies its decimals,
        // so two places give "0.00".
        if (digits != "0") {
            digits.append(static_cast<std::size_t>(_exponent + static_cast<i64>(places)), '0');
        }
    } else {
        // 2.675 to two places is a tie after 267, which is odd, so it gives 2.68; 2.665 is a tie
        // after 266 and gives 2.66.
        digits = Impl::coefficient_digits(
            Impl::rescale_any(*this, -static_cast<i64>(places), Rounding::half_even));
    }
    const auto n = static_cast<i64>(digits.size());
    const i64 dot_place = n - places;
    std::string integer_part;
    std::string fraction_part;
    if (dot_place <= 0) {
        integer_part = "0";
        // With fewer digits than places the fraction is filled from the left: 5 at exponent -3
        // with three places has dot_place -2, so "00" precedes "5".
        fraction_part.assign(static_cast<std::size_t>(-dot_place), '0');
        fraction_part += digits;
    } else {
        integer_part = digits.substr(0, static_cast<std::size_t>(dot_place));
        fraction_part = digits.substr(static_cast<std::size_t>(dot_place));
    }
    std::string out;
    out.reserve(integer_part.size() * 4 / 3 + fraction_part.size() + 3);
    // The sign is that of the original value and stays when the digits round to zero: -0.001 with
    // two places is "-0.00".
    if (_negative) {
        out.push_back('-');
    }
    if (grouping) {
        const std::size_t size = integer_part.size();
        for (std::size_t i = 0; i < size; ++i) {
            // A comma goes in wherever a multiple of three digits remains, except at the start:
            // with 7 digits that is before the second and the fifth, as in 1,234,567.
            if (i != 0 && (size - i) % 3 == 0) {
                out.push_back(',');
            }
            out.push_back(integer_part[i]);
        }
    } else {
        out += integer_part;
    }
    if (places > 0) {
        out.push_back('.');
        out += fraction_part;
    }
    return out;
}

// Just the exponent of `exp` matters, so 0.01 and 5.25 as argument both ask for two decimals. Two
// infinities give back the left one; one infinity alone throws.
Decimal Decimal::quantize(const Decimal& exp, Rounding rounding) const {
    if (_kind != Kind::finite || exp._kind != Kind::finite) {
        if (const Decimal* n = Impl::first_nan(*this, exp)) {
            return *n;
        }
        if (_kind == Kind::infinite && exp._kind == Kind::infinite) {
            return *this;
        }
        throw invalid_operation("quantize with an infinity");
    }
    return Impl::quantize(*this, exp._exponent, rounding);
}

Decimal Decimal::quantize_places(int places, Rounding rounding) const {
    if (_kind == Kind::nan) {
        return *this;
    }
    if (_kind == Kind::infinite) {
        throw invalid_operation("quantize with an infinity");
    }
    // A negative count moves the target above the units: -2 becomes exponent 2 and rounds to
    // hundreds.
    return Impl::quantize(*this, -static_cast<i64>(places), rounding);
}

Decimal Decimal::to_integral(Rounding rounding) const {
    // A value without decimals is returned as it is, so 1E+3 is not spelled out as 1000.
    if (_kind != Kind::finite || _exponent >= 0) {
        return *this;
    }
    return Impl::rescale_any(*this, 0, rounding);
}

// Rounds into the context first and then strips trailing zeros, so 15.00 becomes 15 and 1500
// becomes 15 at exponent 2. Zero becomes plain 0 with its sign kept, whatever its exponent was; it
// could not go through the stripping loop.
Decimal Decimal::normalize() const {
    if (_kind != Kind::finite) {
        return *this;
    }
    Decimal fixed = _big ? Impl::fix<Big>(_negative, *_big, _exponent)
                         : Impl::fix<u128>(_negative, Impl::small(*this), _exponent);
    if (Impl::coefficient_is_zero(fixed)) {
        return Impl::make(fixed._negative, u128(0), 0);
    }
    // At most 28 digits now, so the coefficient is inline.
    u128 c = Impl::small(fixed);
    i64 exponent = fixed._exponent;
    while (exponent < EMAX && c % 10 == 0) {
        c /= 10;
        ++exponent;
    }
    return Impl::make(fixed._negative, c, exponent);
}

double Decimal::to_double() const {
    if (_kind == Kind::nan) {
        return _negative ? -std::numeric_limits<double>::quiet_NaN()
                         : std::numeric_limits<double>::quiet_NaN();
    }
    if (_kind == Kind::infinite) {
        return _negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    const double sign = _negative ? -1.0 : 1.0;
    if (!_big) {
        const u128 c = Impl::small(*this);
        // Both operands exact in binary, so one correctly rounded operation is the answer.
        static constexpr double EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        if (c < (u128(1) << 53) && _exponent >= -22 && _exponent <= 22) {
            const auto mantissa = static_cast<double>(static_cast<u64>(c));
            const double scaled =
                _exponent >= 0 ? mantissa * EXACT_POW10[_exponent] : mantissa / EXACT_POW10[-_exponent];
            return sign * scaled;
        }
        if (c == 0) {
            return sign * 0.0;
        }
    }
    // Outside the exact range the digits and exponent are joined as text, such as "12345e-30", and
    // from_chars rounds correctly in one step, also for heap coefficients.
    std::string text = Impl::coefficient_digits(*this);
    text.push_back('e');
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, _exponent);
    text.append(buffer, r.ptr);
    double value = 0.0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves `value` unchanged when the number is out of range and does not tell which
    // way, so the position of the leading digit decides between infinity and zero.
    if (parsed.ec == std::errc::result_out_of_range) {
        value = adjusted() > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return sign * value;
}

std::optional<std::int64_t> Decimal::to_int64() const {
    return Impl::to_int64(*this, true);
}

// Cuts toward zero where to_int64 refuses: 5.5 gives 5 here and nullopt there, while 5.00 gives 5
// in both. Values outside 64 bits give nullopt in both.
std::optional<std::int64_t> Decimal::truncate_to_int64() const {
    return Impl::to_int64(*this, false);
}

// Goes through plus, so it rounds like an operation: negating a value of more than 28 digits
// shortens it. abs does the same.
Decimal Decimal::operator-() const {
    return Impl::plus(*this, !_negative);
}

Decimal Decimal::abs() const {
    return Impl::plus(*this, false);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    return Decimal::Impl::add_values(a, b, b._negative);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    if (const Decimal* n = Decimal::Impl::first_nan(a, b)) {
        return *n;
    }
    // Flipping b's sign turns the difference into a sum; that way 0 - 0 meets the rule for zeros
    // of unlike sign and gives a positive zero.
    return Decimal::Impl::add_values(a, b, !b._negative);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    using Impl = Decimal::Impl;
    const bool negative = a._negative != b._negative;
    if (a._kind != Decimal::Kind::finite || b._kind != Decimal::Kind::finite) {
        if (const Decimal* n = Impl::first_nan(a, b)) {
            return *n;
        }
        if ((a._kind == Decimal::Kind::infinite && b.is_zero()) ||
            (b._kind == Decimal::Kind::infinite && a.is_zero())) {
            throw invalid_operation("Infinity * 0");
        }
        return Decimal::infinity(negative);
    }
    // Added in 64 bits, so that two extreme exponents cannot overflow int before fix applies the
    // limits.
    const i64 exponent = static_cast<i64>(a._exponent) + b._exponent;
    if (!a._big && !b._big) {
        if ((a._hi | b._hi) == 0) {
            // Two 64-bit factors fit 128 bits in full, but rounding needs the product below 10^38.
            // A larger one falls through to 256 bits.
            const u128 product = u128(a._lo) * b._lo;
            if (product < POW10[SMALL_DIGITS]) {
                return Impl::fix<u128>(negative, product, exponent);
            }
        } else {
            const u128 ac = Impl::small(a);
            const u128 bc = Impl::small(b);
            // Factors with da and db digits have a product below 10^(da + db), so the digit counts
            // show before multiplying that it will fit.
            if (digits_of(ac) + digits_of(bc) <= SMALL_DIGITS) {
                return Impl::fix<u128>(negative, ac * bc, exponent);
            }
        }
    }
    Wide aw;
    Wide bw;
    // Below 10^(da + db) <= 10^77: the product fits 256 bits.
    if (Impl::widen(a, aw) && Impl::widen(b, bw) && digits_of(aw) + digits_of(bw) <= WIDE_DIGITS) {
        return Impl::fix<Wide>(negative, aw * bw, exponent);
    }
    return Impl::fix<Big>(negative, Impl::big(a) * Impl::big(b), exponent);
}

Decimal operator/(const Decimal& a, const Decimal& b) {
    using Impl = Decimal::Impl;
    using Kind = Decimal::Kind;
    const bool negative = a._negative != b._negative;
    if (a._kind != Kind::finite || b._kind != Kind::finite) {
        if (const Decimal* n = Impl::first_nan(a, b)) {
            return *n;
        }
        if (a._kind == Kind::infinite && b._kind == Kind::infinite) {
            throw invalid_operation("Infinity / Infinity");
        }
        if (a._kind == Kind::infinite) {
            return Decimal::infinity(negative);
        }
        // A finite value over an infinity is zero at the lowest exponent, with the sign of the
        // quotient.
        return Impl::make(negative, u128(0), ETINY);
    }
    if (Impl::coefficient_is_zero(b)) {
        // Both cases throw; they differ in the message alone. Division by zero does not give an
        // infinity here.
        if (Impl::coefficient_is_zero(a)) {
            throw invalid_operation("0 / 0");
        }
        throw DecimalError("decimal division by zero");
    }
    const i64 ideal = static_cast<i64>(a._exponent) - b._exponent;
    if (Impl::coefficient_is_zero(a)) {
        return Impl::fix<u128>(negative, 0, ideal);
    }
    if (Impl::both_short(a, b)) {
        Impl::Parts out;
        bool rounded = false;
        if (Impl::divide_short(a, b, out, rounded)) {
            // An inexact short quotient is rounded already and must not be rounded twice. An exact
            // one still goes through fix for the exponent limits.
            return rounded ? Impl::make(out.negative, out.coefficient, out.exponent)
                           : Impl::fix<u128>(out.negative, out.coefficient, out.exponent);
        }
    }
    if (!a._big && !b._big) {
        bool fits = false;
        Decimal r =
            Impl::divide<u128>(negative, Impl::small(a), a._exponent, Impl::small(b), b._exponent, fits);
        if (fits) {
            return r;
        }
    }
    bool fits = false;
    Wide aw;
    Wide bw;
    if (Impl::widen(a, aw) && Impl::widen(b, bw)) {
        Decimal r = Impl::divide<Wide>(negative, aw, a._exponent, bw, b._exponent, fits);
        if (fits) {
            return r;
        }
    }
    // The unlimited division fits whatever the lengths, so `fits` is not looked at afterwards.
    return Impl::divide<Big>(negative, Impl::big(a), a._exponent, Impl::big(b), b._exponent, fits);
}

// NaN equals nothing, itself included, and here that is an answer rather than an error, unlike in
// the ordering functions.
bool Decimal::_equal_general(const Decimal& a, const Decimal& b) {
    if (a.is_nan() || b.is_nan()) {
        return false;
    }
    if (a._kind == Decimal::Kind::finite && b._kind == Decimal::Kind::finite && !a._big && !b._big &&
        a._exponent == b._exponent) {
        // With equal exponents the coefficients can be compared directly; the extra test lets 0
        // and -0 be equal although their signs differ.
        const bool a_zero = a._lo == 0 && a._hi == 0;
        return a._lo == b._lo && a._hi == b._hi && (a._negative == b._negative || a_zero);
    }
    return Decimal::Impl::compare_values(a, b) == 0;
}

// Ordering throws for NaN, so sorting or comparing values that may hold one needs a check first.
// 1.0 and 1.00 come out as equal.
std::strong_ordering Decimal::_order_general(const Decimal& a, const Decimal& b) {
    if (a._kind == Decimal::Kind::nan || b._kind == Decimal::Kind::nan) {
        throw invalid_operation("ordering involving NaN");
    }
    const int c = Decimal::Impl::compare_values(a, b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

int Decimal::compare(const Decimal& other) const {
    if (is_nan() || other.is_nan()) {
        throw invalid_operation("ordering involving NaN");
    }
    return Impl::compare_values(*this, other);
}

// Stricter than ==: 1.0 and 1.00 differ here, as do 0 and -0, while two NaNs of the same sign
// match.
bool Decimal::same_representation(const Decimal& other) const {
    if (_kind != other._kind || _negative != other._negative) {
        return false;
    }
    if (_kind != Kind::finite) {
        return true;
    }
    if (_exponent != other._exponent) {
        return false;
    }
    if (_big || other._big) {
        // An inline and a heap coefficient cannot be equal, because the size alone decides the
        // form. Two heap ones are compared by content, not by pointer.
        return _big && other._big && *_big == *other._big;
    }
    return _lo == other._lo && _hi == other._hi;
}

std::size_t Decimal::hash() const {
    return Impl::hash(*this);
}

} // namespace kelvoro::core
