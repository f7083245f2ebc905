/*
 * Checks Decimal arithmetic, text and conversions against Python's decimal module and against
 * hand-worked values. An operation is a list of text fields, and `run` turns it into a result text
 * or "error". Both the stored case table and the random comparison go through `run`, so each
 * operation has one interpretation here. `Generator` produces random operations, a Python script
 * evaluates the same lines, and results are matched by position. The remaining tests pin the text
 * grammar, representation, hashing, NaN handling, trapped errors and sharing between threads.
 */
#include "app/core/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace kelvoro::core {
namespace {

using Fields = std::vector<std::string>;

// Values whose exponent lies beyond the text bound are built from their parts, so the cases
// can reach the context's exponent limits.
Decimal value(const std::string& text) {
    // Ordinary text takes this way; what follows handles text that the parser refuses.
    if (auto d = Decimal::try_from_text(text)) {
        return *d;
    }
    const auto e = text.find_first_of("eE");
    if (e == std::string::npos) {
        throw std::invalid_argument("bad test value " + text);
    }
    // The exponent is added to the one the mantissa already has: "1.5E+999999" parses as 15 with
    // exponent -1, and becomes 15 with exponent 999998.
    const Decimal mantissa = Decimal::from_text(text.substr(0, e));
    int extra = 0;
    const char* first = text.data() + e + 1;
    // std::from_chars accepts a minus sign but not a plus, so "+5" would leave `extra` at 0.
    if (*first == '+') {
        ++first;
    }
    std::from_chars(first, text.data() + text.size(), extra);
    return Decimal::from_parts(mantissa.is_signed(), mantissa.coefficient(), mantissa.exponent() + extra);
}

// Text that is not a number gives 0, since from_chars leaves `n` untouched on failure.
int number(const std::string& text) {
    int n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

// These names are part of the case format and must stay in step with the list in
// Generator::operation. An unknown name throws instead of falling back to some mode.
Rounding mode(const std::string& name) {
    static const std::pair<const char*, Rounding> MODES[] = {{"half_even", Rounding::half_even},
                                                             {"half_up", Rounding::half_up},
                                                             {"half_down", Rounding::half_down},
                                                             {"down", Rounding::down},
                                                             {"up", Rounding::up},
                                                             {"floor", Rounding::floor},
                                                             {"ceiling", Rounding::ceiling}};
    for (const auto& [text, rounding] : MODES) {
        if (name == text) {
            return rounding;
        }
    }
    throw std::invalid_argument("bad rounding " + name);
}

// Doubles travel as the 16 hex digits of their bits, so -0.0 and 0.0 stay distinct and nothing is
// lost to decimal text. to_chars writes no leading zeros, hence the padding: 0.0 gives "0" and is
// filled up to sixteen zeros.
std::string hex_bits(double d) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::bit_cast<std::uint64_t>(d), 16).ptr;
    const auto size = static_cast<std::size_t>(end - buffer);
    return std::string(16 - size, '0') + std::string(buffer, size);
}

double from_hex_bits(const std::string& text) {
    std::uint64_t bits = 0;
    std::from_chars(text.data(), text.data() + text.size(), bits, 16);
    return std::bit_cast<double>(bits);
}

std::string optional_text(const std::optional<std::int64_t>& v) {
    return v ? std::to_string(*v) : "none";
}

// Runs one operation of the shared case format (see tests/data/make_decimal_cases.py).
std::string run(const Fields& f) {
    const std::string& op = f[0];
    // A DecimalError is an expected result and is compared as "error", the word that stands for a
    // trapped condition in the case format.
    try {
        if (op == "str") {
            // Parses directly instead of through `value`, which would build numbers beyond the
            // text bound and hide the refusal under test.
            const auto d = Decimal::try_from_text(f[1]);
            return d ? d->to_string() : "error";
        }
        if (op == "add") {
            return (value(f[1]) + value(f[2])).to_string();
        }
        if (op == "sub") {
            return (value(f[1]) - value(f[2])).to_string();
        }
        if (op == "mul") {
            return (value(f[1]) * value(f[2])).to_string();
        }
        if (op == "div") {
            return (value(f[1]) / value(f[2])).to_string();
        }
        if (op == "neg") {
            return (-value(f[1])).to_string();
        }
        if (op == "abs") {
            return value(f[1]).abs().to_string();
        }
        if (op == "quantize") {
            return value(f[1]).quantize(value(f[2]), mode(f[3])).to_string();
        }
        if (op == "integral") {
            return value(f[1]).to_integral(mode(f[2])).to_string();
        }
        if (op == "normalize") {
            return value(f[1]).normalize().to_string();
        }
        if (op == "cmp") {
            const Decimal a = value(f[1]);
            const Decimal b = value(f[2]);
            const int c = a.compare(b);
            const auto ordering = a <=> b;
            // compare, <=> and == must tell the same story; "inconsistent" then shows up as a
            // mismatch. With a NaN operand compare throws first, so the result is "error".
            if ((c < 0) != (ordering < 0) || (c == 0) != (ordering == 0) || (c == 0) != (a == b)) {
                return "inconsistent";
            }
            return std::to_string(c);
        }
        if (op == "eq") {
            const Decimal a = value(f[1]);
            const Decimal b = value(f[2]);
            // Checks that != is the opposite of == and that equal values share a hash. NaN passes
            // through as plain "false", because equality does not throw.
            if ((a == b) == (a != b) || ((a == b) && a.hash() != b.hash())) {
                return "inconsistent";
            }
            return a == b ? "true" : "false";
        }
        if (op == "fixed") {
            return value(f[1]).format_fixed(number(f[2]), f[3] == "1");
        }
        if (op == "to_double") {
            return hex_bits(value(f[1]).to_double());
        }
        if (op == "to_int64") {
            return optional_text(value(f[1]).to_int64());
        }
        if (op == "truncate") {
            return optional_text(value(f[1]).truncate_to_int64());
        }
        if (op == "from_double") {
            return Decimal::from_double(from_hex_bits(f[1])).to_string();
        }
        if (op == "from_shortest") {
            return Decimal::from_double_shortest(from_hex_bits(f[1])).to_string();
        }
    } catch (const DecimalError&) {
        return "error";
    }
    // Reached when the operation name matches no branch above, so a misspelt name fails the
    // comparison instead of being skipped.
    return "unknown operation";
}

// A backslash before n or t gives a newline or tab, and before another character gives that
// character. A lone backslash at the end is kept as it is.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out.push_back(c == 'n' ? '\n' : (c == 't' ? '\t' : c));
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

Fields split_tabs(const std::string& line) {
    Fields fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        // Splitting comes before unescaping, so an escaped tab stays inside its field. On the last
        // field `tab` is npos, and the huge length makes substr take the rest of the line.
        fields.push_back(unescape(line.substr(start, tab - start)));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

std::string join(const Fields& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += (out.empty() ? "" : " | ") + f;
    }
    return out;
}

TEST(DecimalCases, MatchPythonTable) {
    std::ifstream in(std::string(KELVORO_TEST_DATA_DIR) + "/decimal_cases.tsv");
    ASSERT_TRUE(in) << "tests/data/decimal_cases.tsv is missing";
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Fields fields = split_tabs(line);
        // A line needs at least an operation, one operand and the expected result, which is the
        // last field.
        ASSERT_GE(fields.size(), 3u) << line;
        const std::string expected = fields.back();
        fields.pop_back();
        EXPECT_EQ(run(fields), expected) << join(fields);
        ++count;
    }
    // Keeps an empty or cut-off table from passing with nothing checked.
    EXPECT_GT(count, 1000);
}

// Random operands in the shapes the program meets (prices, 28-digit quotients, long exact
// expansions of doubles) plus zeros, specials and exponents at the context's limits.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : _rng(seed) {}

    // `n` must be positive, as it is the divisor; the result runs from 0 to n - 1.
    int below(int n) { return static_cast<int>(_rng() % static_cast<std::uint64_t>(n)); }

    std::string digits(int n) {
        // The first digit is 1 to 9, so the text has exactly `n` significant digits.
        std::string s(1, static_cast<char>('1' + below(9)));
        for (int i = 1; i < n; ++i) {
            // Runs of 9s and 0s reach carries and exact ties more often than uniform digits.
            const int r = below(10);
            // Two draws in ten force a 9 and two a 0, and the other six pick evenly, so each of
            // those two digits turns up about 26 times in 100.
            s.push_back(r < 2 ? '9' : (r < 4 ? '0' : static_cast<char>('0' + below(10))));
        }
        return s;
    }

    std::string value() {
        // Of 100 draws, 2 are NaN, 3 infinity and 6 zero. Zeros get an exponent too, because the
        // exponent of a zero result is part of its text.
        const int r = below(100);
        const std::string sign = below(3) == 0 ? "-" : "";
        if (r < 2) {
            return sign + "NaN";
        }
        if (r < 5) {
            return sign + "Infinity";
        }
        if (r < 11) {
            return sign + "0E" + std::to_string(exponent());
        }
        // Mostly 1 to 8 digits, then 9 to 30, then 31 to 70. The last group is longer than the 28
        // digits results are rounded to, so it tests operands that are themselves over-long.
        const int size = r < 70 ? 1 + below(8) : (r < 92 ? 9 + below(22) : 31 + below(40));
        return sign + digits(size) + "E" + std::to_string(exponent());
    }

    std::string plain_text() {
        std::string s = below(3) == 0 ? "-" : (below(5) == 0 ? "+" : "");
        s += digits(1 + below(12));
        const auto point = static_cast<std::size_t>(below(static_cast<int>(s.size()) + 1));
        // The point is left out at the very front or straight after a sign. For "-12", position 2
        // gives "-1.2" and position 3 gives "-12.", while 0 and 1 leave the text whole.
        if (point > 0 && s[point - 1] != '-' && s[point - 1] != '+') {
            s.insert(point, ".");
        }
        if (below(4) == 0) {
            s += (below(2) ? "e" : "E") + std::to_string(below(60) - 30);
        }
        return s;
    }

    int exponent() {
        const int r = below(100);
        // Eighty in 100 exponents lie from -10 to 4 and fifteen from -40 to 40. The last five fall
        // within about 60 of a million on either side, where overflow and underflow occur.
        if (r < 80) {
            return below(15) - 10;
        }
        if (r < 95) {
            return below(81) - 40;
        }
        return below(2) ? 999'960 + below(60) : -1'000'060 + below(60);
    }

    std::string double_bits() {
        double d = 0;
        // The three sources are amounts in hundredths up to 99,999.99, whole numbers scaled by
        // powers of ten, and raw bit patterns, which bring in NaN, infinities and subnormals.
        switch (below(3)) {
        case 0:
            d = static_cast<double>(below(10'000'000)) / 100.0;
            break;
        case 1:
            d = static_cast<double>(below(1'000'000)) / std::pow(10.0, below(30) - 10);
            break;
        default:
            d = std::bit_cast<double>(_rng());
        }
        return hex_bits(below(4) == 0 ? -d : d);
    }

    Fields operation() {
        static const char* const MODES[] = {"half_even", "half_up", "half_down", "down",
                                            "up",        "floor",   "ceiling"};
        // Drawn for each operation, even one that does not round, so it uses up a random number
        // every time.
        const std::string m = MODES[below(7)];
        // The draw reaches 16, which has no case of its own and lands in `default`. A new case
        // needs a larger bound here.
        switch (below(17)) {
        case 0:
            return {"add", value(), value()};
        case 1:
            return {"sub", value(), value()};
        case 2:
            return {"mul", value(), value()};
        case 3: {
            // Divisors made of 2s and 5s give exact quotients, where the exponent rule matters.
            static const char* const EXACT[] = {"2",   "4",   "5",    "8",    "16", "25",
                                                "125", "0.5", "1000", "0.08", "3"};
            if (below(3) == 0) {
                // The list holds eleven divisors, matching the bound of the draw. The 3 at its end
                // mixes in quotients that usually do not terminate.
                return {"div", value(), EXACT[below(11)] + std::string("E") + std::to_string(below(9) - 4)};
            }
            return {"div", value(), value()};
        }
        case 4:
            return {below(2) ? "neg" : "abs", value()};
        case 5:
            // Half the targets run from 1E-8 to 1E+3, near the operands; the rest use the wide
            // spread, where the result may need too many digits.
            return {"quantize", value(), "1E" + std::to_string(below(2) ? below(12) - 8 : exponent()), m};
        case 6:
            return {"integral", value(), m};
        case 7:
            return {"normalize", value()};
        case 8:
            return {"cmp", value(), value()};
        case 9: {
            // Equal values in different forms are the interesting case for == and hash.
            const std::string a = value();
            return {"eq", a, below(2) ? a : value()};
        }
        case 10:
            return {"fixed", value(), std::to_string(below(7)), below(2) ? "1" : "0"};
        case 11:
            return {"to_double", value()};
        case 12:
            return {below(2) ? "to_int64" : "truncate", value()};
        case 13:
            return {"from_double", double_bits()};
        case 14:
            return {"from_shortest", double_bits()};
        case 15:
            return {"str", plain_text()};
        default: {
            // The text grammar bounds exponents to 100,000; beyond that only from_parts builds values.
            std::string v = value();
            // NaN and Infinity contain no capital E and pass unchanged. For the others an exponent
            // near a million is cut off, leaving just the digits.
            const auto e = v.find('E');
            if (e != std::string::npos && std::abs(std::stoi(v.substr(e + 1))) > 99'000) {
                v = v.substr(0, e);
            }
            return {"str", v};
        }
        }
    }

private:
    std::mt19937_64 _rng;
};

bool python_available() {
    return std::system("command -v python3 >/dev/null 2>&1") == 0;
}

TEST(DecimalDifferential, RandomOperationsMatchPython) {
    if (!python_available()) {
        GTEST_SKIP()
            << "python3 is not on PATH: the differential comparison with its decimal module is skipped";
    }
    // mkdtemp replaces the six X's in place, so the template has to be a writable string.
    std::string folder_template =
        (std::filesystem::temp_directory_path() / "kelvoro_decimal_XXXXXX").string();
    ASSERT_NE(mkdtemp(folder_template.data()), nullptr);
    const std::filesystem::path folder = folder_template;
    // The command below wraps the paths in single quotes, which a quote inside the path would end
    // early.
    ASSERT_EQ(folder.string().find('\''), std::string::npos);
    const auto input = folder / "operations.tsv";
    const auto output = folder / "results.txt";

    // KELVORO_DECIMAL_OPERATIONS and KELVORO_DECIMAL_SEED widen the sweep when run by hand.
    const auto setting = [](const char* name, std::uint64_t fallback) {
        const char* text = std::getenv(name);
        std::uint64_t v = fallback;
        if (text != nullptr) {
            // Text that does not start with a number leaves the fallback in `v`.
            std::from_chars(text, text + std::strlen(text), v);
        }
        return v;
    };
    const std::uint64_t count = setting("KELVORO_DECIMAL_OPERATIONS", 4000);
    Generator generator(setting("KELVORO_DECIMAL_SEED", 20261215));
    std::vector<Fields> operations;
    {
        // The inner block closes the stream, so the whole file is written before Python opens it.
        std::ofstream out(input);
        for (std::uint64_t i = 0; i < count; ++i) {
            operations.push_back(generator.operation());
            std::string line;
            for (const auto& f : operations.back()) {
                // Fields go out unescaped, which works because the generator produces no tabs,
                // newlines or backslashes.
                line += (line.empty() ? "" : "\t") + f;
            }
            out << line << '\n';
        }
    }
    const std::string script = std::string(KELVORO_TEST_DATA_DIR) + "/make_decimal_cases.py";
    const std::string command =
        "python3 '" + script + "' --evaluate '" + input.string() + "' '" + output.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char sink[256];
    // Reads the script's output to its end and drops it, so the script cannot stall on a full
    // pipe. The results come through the output file.
    while (std::fgets(sink, sizeof sink, pipe) != nullptr) {
    }
    ASSERT_EQ(pclose(pipe), 0) << command;

    std::ifstream results(output);
    std::string expected;
    std::size_t index = 0;
    int mismatches = 0;
    while (std::getline(results, expected) && index < operations.size()) {
        // Operations are replayed from memory in the order written, so line `index` of the results
        // belongs to operation `index`.
        const std::string actual = run(operations[index]);
        // Every mismatch is counted, but just the first 40 are printed. The order of the two
        // conditions matters, since the counter must not move on a match.
        if (actual != expected && ++mismatches <= 40) {
            ADD_FAILURE() << join(operations[index]) << "\n  ours:   " << actual
                          << "\n  python: " << expected;
        }
        ++index;
    }
    // Catches a result file that ends early, which would otherwise leave the last operations
    // unchecked.
    EXPECT_EQ(index, operations.size());
    EXPECT_EQ(mismatches, 0);
    std::filesystem::remove_all(folder);
}

TEST(DecimalText, RefusesFormsOutsideTheGrammar) {
    // One digit more than the limit of 1,000.
    const std::string long_digits(1001, '7');
    const std::string refused[] = {
        "1_000",                                // underscores
        "sNaN",                                 // signalling NaN
        "NaN123",                               // payload
        "-nan5",                                // payload
        "\xd9\xa1",                             // ARABIC-INDIC DIGIT ONE
        std::string("\xc2\xa0") + "1",          // no-break space
        "1\xe3\x80\x80",                        // ideographic space
        long_digits,                            // more than 1,000 significant digits
        "0.000" + long_digits,                  //
        "1e100001",                             // exponent beyond 100,000
        "1e-100001",                            //
        "0.1e-100000",                          // last digit beyond 10^-100,000
        "12e100000",                            // first digit beyond 10^100,000
        "0." + std::string(200'000, '0') + "1", //
        "",
        "1e",
        ".e1",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Decimal::try_from_text(text).has_value());
        // The throwing and the non-throwing parser must refuse the same texts.
        EXPECT_THROW(Decimal::from_text(text), std::invalid_argument);
    }
    EXPECT_TRUE(Decimal::try_from_text(std::string(1000, '7')).has_value());
    // Leading zeros do not count as significant digits, so 2,000 of them before 1,000 sevens still
    // fit.
    EXPECT_TRUE(Decimal::try_from_text("0." + std::string(2000, '0') + std::string(1000, '7')).has_value());
    EXPECT_TRUE(Decimal::try_from_text("1e-100000").has_value());
    EXPECT_TRUE(Decimal::try_from_text("1e100000").has_value());
    EXPECT_TRUE(Decimal::try_from_text("0e-100000").has_value());
    // Sits exactly on the bound: the leading 1 stands 999 places up, and 999 + 99,001 = 100,000.
    EXPECT_TRUE(Decimal::try_from_text("1" + std::string(999, '0') + "e99001").has_value());
    // Zeros before the exponent's digits are harmless; this reads as 1e5.
    EXPECT_TRUE(Decimal::try_from_text("1e" + std::string(50, '0') + "5").has_value());
}

TEST(DecimalText, ParseKeepsTheRepresentation) {
    // Leading zeros go but trailing ones stay: the coefficient is 12300, four decimals against E+2
    // give exponent -2, and the first digit's place is 5 - 1 - 2 = 2.
    const Decimal d = Decimal::from_text("-001.2300E+2");
    EXPECT_TRUE(d.is_signed());
    EXPECT_EQ(d.coefficient(), 12300);
    EXPECT_EQ(d.exponent(), -2);
    EXPECT_EQ(d.digits(), 5);
    EXPECT_EQ(d.adjusted(), 2);
    EXPECT_TRUE(Decimal::from_text("-0").is_signed());
    // Zero keeps its sign but does not count as below zero.
    EXPECT_FALSE(Decimal::from_text("-0").is_negative());
}

TEST(DecimalConstruction, FromIntegersIsExact) {
    // The magnitude of the smallest int64 does not fit in an int64, so negating it in that type
    // would overflow.
    EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
    EXPECT_EQ(Decimal(static_cast<signed char>(-5)).to_string(), "-5");
    EXPECT_EQ(Decimal(0).exponent(), 0);
    EXPECT_FALSE(Decimal(0).is_signed());
    EXPECT_TRUE(Decimal().same_representation(Decimal(0)));
}

TEST(DecimalConstruction, FromDoubleIsTheExactBinaryExpansion) {
    const Decimal d = Decimal::from_double(187.44);
    // 187.44 has no exact binary form; from_double keeps all 47 digits of the stored value, while
    // from_double_shortest gives the shortest text that reads back as the same double.
    EXPECT_EQ(d.digits(), 47);
    EXPECT_EQ(d.to_string(), "187.43999999999999772626324556767940521240234375");
    EXPECT_EQ(d.to_double(), 187.44);
    EXPECT_EQ(Decimal::from_double_shortest(187.44).to_string(), "187.44");
    EXPECT_EQ(Decimal::from_double_shortest(5.0).to_string(), "5.0");
    EXPECT_TRUE(Decimal::from_double(-0.0).is_signed());
}

// The few-decimals way against the general one over texts with 0 to 9 decimals at every scale
// the store meets (and beyond its bound), and over arbitrary bit patterns: the same digits.
TEST(DecimalConstruction, FromDoubleShortestAgreesWithTheGeneralShortestText) {
    // Without a precision, to_chars gives the shortest digits that read back as the same double.
    // Normalizing drops trailing zeros, so "5.0" and "5e+00" compare alike.
    const auto general = [](double d) {
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
        return Decimal::from_text(std::string_view(buffer, static_cast<std::size_t>(end - buffer))).normalize();
    };
    std::mt19937_64 random(20240611);
    std::vector<double> doubles;
    for (int decimals = 0; decimals <= 9; ++decimals) {
        std::uint64_t top = 1;
        for (int digits = 1; digits <= 17; ++digits) {
            top *= 10;
            for (int i = 0; i < 300; ++i) {
                // Builds a whole number below 10 to the power `digits` and shifts it: 18744 with 2
                // decimals is "18744e-2", or 187.44. At 17 digits these go past what a double
                // holds exactly.
                const std::string text = std::to_string(random() % top) + "e-" + std::to_string(decimals);
                double d = 0;
                std::from_chars(text.data(), text.data() + text.size(), d);
                doubles.push_back(i % 2 == 0 ? d : -d);
            }
        }
    }
    for (int i = 0; i < 20000; ++i) {
        doubles.push_back(std::bit_cast<double>(random()));
    }
    for (const double d : doubles) {
        // Raw bit patterns can be NaN or infinite, and a random whole number can be 0; these have
        // no digits to compare.
        if (!std::isfinite(d) || d == 0.0) {
            continue;
        }
        const Decimal shortest = Decimal::from_double_shortest(d);
        ASSERT_TRUE(shortest.normalize().same_representation(general(d))) << hex_bits(d) << " " << shortest.to_string();
        ASSERT_EQ(shortest.to_double(), d) << hex_bits(d);
    }
}

TEST(DecimalConstruction, FromPartsRefusesANegativeCoefficient) {
    // The sign is a separate argument, so a minus in the coefficient as well would be ambiguous.
    EXPECT_THROW(Decimal::from_parts(false, -1, 0), std::invalid_argument);
    const Decimal d =
        Decimal::from_parts(true, Decimal::Coefficient("123456789012345678901234567890123456789012"), -3);
    EXPECT_EQ(d.to_string(), "-123456789012345678901234567890123456789.012");
}

TEST(DecimalDigits, CountsAcrossTheInlineLimit) {
    Decimal::Coefficient power = 1;
    for (int n = 1; n <= 45; ++n) {
        SCOPED_TRACE(n);
        // `power` is the smallest number with n digits and `below` the largest: 100 and 999 for n
        // = 3. An off-by-one count shows at one of them.
        const Decimal::Coefficient below = power * 10 - 1;
        EXPECT_EQ(Decimal::from_parts(false, power, 0).digits(), n);
        EXPECT_EQ(Decimal::from_parts(false, below, 0).digits(), n);
        EXPECT_EQ(Decimal::from_parts(false, below, 0).coefficient(), below);
        EXPECT_EQ(Decimal::from_parts(false, below, 0).to_string(), below.str());
        power *= 10;
    }
    // Powers of two and their neighbours put the same count to the test at each bit length up to
    // 140, against the length of the written number.
    Decimal::Coefficient two = 1;
    for (int bits = 1; bits <= 140; ++bits) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(Decimal::from_parts(false, two, 0).digits(), static_cast<int>(two.str().size()));
        EXPECT_EQ(Decimal::from_parts(false, two - 1, 0).digits(),
                  bits == 1 ? 1 : static_cast<int>(Decimal::Coefficient(two - 1).str().size()));
        two *= 2;
    }
}

TEST(DecimalEquality, EqualValuesHashAlike) {
    // Each group is one value in several forms. The third is 10^40 written with coefficients of 1,
    // 41 and 51 digits, so hashing must not depend on how the coefficient is stored.
    const std::vector<std::vector<Decimal>> groups = {
        {Decimal::from_text("1"), Decimal::from_text("1.0"), Decimal::from_text("1.000"),
         Decimal::from_text("0.1E+1"), Decimal(1)},
        {Decimal::from_text("0"), Decimal::from_text("-0"), Decimal::from_text("0E+7"),
         Decimal::from_text("-0.00")},
        {Decimal::from_text("1E+40"),
         Decimal::from_parts(false, Decimal::Coefficient("1" + std::string(40, '0')), 0),
         Decimal::from_parts(false, Decimal::Coefficient("1" + std::string(50, '0')), -10)},
        {Decimal::from_text("123456789012345678901234567890123456789012345"),
         Decimal::from_text("123456789012345678901234567890123456789012345.000000")},
        {Decimal::from_text("-Infinity"), -Decimal::infinity()},
    };
    for (const auto& group : groups) {
        for (const auto& a : group) {
            for (const auto& b : group) {
                SCOPED_TRACE(a.to_string() + " vs " + b.to_string());
                EXPECT_TRUE(a == b);
                EXPECT_EQ(a.hash(), b.hash());
                EXPECT_EQ(std::hash<Decimal>{}(a), b.hash());
            }
        }
    }
    std::unordered_set<Decimal> set = {Decimal::from_text("2.50"), Decimal::from_text("2.5")};
    EXPECT_EQ(set.size(), 1u);
    // same_representation is stricter than ==: 1.0 is 10 with exponent -1, as is 10E-1, while 1.00
    // is 100 with exponent -2. It also tells 0 from -0.
    EXPECT_FALSE(Decimal::from_text("1.0").same_representation(Decimal::from_text("1.00")));
    EXPECT_TRUE(Decimal::from_text("1.0").same_representation(Decimal::from_text("10E-1")));
    EXPECT_FALSE(Decimal::from_text("0").same_representation(Decimal::from_text("-0")));
}

TEST(DecimalEquality, NaNEqualsNothingAndCannotBeOrdered) {
    const Decimal n = Decimal::nan();
    const Decimal one(1);
    // NaN differs even from itself, so == is false without throwing, while ordering it is an
    // error.
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
    EXPECT_FALSE(n == one);
    EXPECT_THROW((void)(n < one), DecimalError);
    EXPECT_THROW((void)(one >= n), DecimalError);
    EXPECT_THROW((void)n.compare(n), DecimalError);
    EXPECT_TRUE(n.is_nan());
    EXPECT_FALSE(n.is_finite());
    EXPECT_FALSE(n.is_negative());
    EXPECT_TRUE(Decimal::infinity(true).is_infinite());
    EXPECT_TRUE(Decimal::infinity(true).is_negative());
    // Uses `value` because an exponent of 999999 is beyond what from_text accepts.
    EXPECT_LT(Decimal::infinity(true), value("-1E+999999"));
}

TEST(DecimalArithmetic, TrappedConditionsThrow) {
    const auto d = [](const char* t) { return Decimal::from_text(t); };
    EXPECT_THROW(d("1") / d("0"), DecimalError);
    EXPECT_THROW(d("0") / d("-0.0"), DecimalError);
    EXPECT_THROW(d("Infinity") - d("Infinity"), DecimalError);
    EXPECT_THROW(d("Infinity") * d("0"), DecimalError);
    // Text stops at 1E+100000, so ten factors are needed to reach 1E+1000000 and overflow.
    EXPECT_THROW(d("1E+100000") * d("1E+100000") * d("1E+100000") * d("1E+100000") * d("1E+100000") *
                     d("1E+100000") * d("1E+100000") * d("1E+100000") * d("1E+100000") * d("1E+100000"),
                 DecimalError);
    // Three digits before the point and 27 after it make 30, more than the 28 a result may have.
    EXPECT_THROW(d("123.456").quantize_places(27), DecimalError);
    EXPECT_THROW(d("1").format_fixed(-1), std::invalid_argument);
    // Worked through: 10 + 5 = 15, less 3 is 12, times 2 is 24, divided by 8 is 3.
    Decimal x = d("10");
    x += d("5");
    x -= d("3");
    x *= d("2");
    x /= d("8");
    EXPECT_EQ(x.to_string(), "3");
    // 2.675 is an exact tie here. As a double it lies slightly lower and would round to 2.67.
    EXPECT_EQ(d("2.675").quantize_places(2).to_string(), "2.68");
    EXPECT_EQ(d("2.665").quantize_places(2, Rounding::down).to_string(), "2.66");
    // Negative places round left of the point: 1234.5 to hundreds is 12 with exponent 2, written
    // 1.2E+3.
    EXPECT_EQ(d("1234.5").quantize_places(-2).to_string(), "1.2E+3");
}

TEST(DecimalValues, ShareLargeCoefficientsAcrossThreads) {
    // The coefficient has 41 digits. Adding 1 rounds the sum to 28, and the next digit, a 9, lifts
    // the last kept digits from 678 to 679.
    const Decimal shared = Decimal::from_text("1234567890123456789012345678901234567890.5");
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because it changes as the loop goes on. Each thread
        // writes its own element of `seen`, which has its full size beforehand, and the joins come
        // before the results are read.
        threads.emplace_back([&, i] {
            Decimal copy = shared;
            seen[i] = (copy + Decimal(1)).to_string();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& s : seen) {
        EXPECT_EQ(s, "1.234567890123456789012345679E+39");
    }
}

} // namespace
} // namespace kelvoro::core
