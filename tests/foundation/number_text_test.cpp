/*
 * Checks the conversion of doubles and 64-bit integers to and from machine-readable text, with
 * Python's repr() and float() as the reference for doubles. Fixed tables hold the edge cases and
 * are run again under a locale with a decimal comma. Random values then test the round trip and,
 * where python3 is installed, agreement with Python itself. Parsed doubles are mostly compared
 * through format_double, so a fault there can also show up in the parsing tests.
 */
#include "app/core/number_text.h"

#include "foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvoro::core {
namespace {

using namespace std::string_view_literals;

// Expected texts are Python 3's repr(float).
struct FormatCase {
    double value;
    const char* expected;
};

// The digits are the shortest that read back to the same double. Plain notation runs from 1e-4 up
// to just below 1e16, so 9999999999999998.0 stays plain and the next row up in size is 1e+16.
// Exponents have at least two digits, and NaN loses its sign.
constexpr FormatCase FORMAT_CASES[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {-1.5, "-1.5"},
    {100.0, "100.0"},
    {12.0, "12.0"},
    {0.1, "0.1"},
    {0.30000000000000004, "0.30000000000000004"},
    {1e15, "1000000000000000.0"},
    {1e16, "1e+16"},
    {1e17, "1e+17"},
    {123456789012345.6, "123456789012345.6"},
    {9999999999999998.0, "9999999999999998.0"},
    {1e-4, "0.0001"},
    {1e-5, "1e-05"},
    {0.00012345, "0.00012345"},
    {1.5e-5, "1.5e-05"},
    {5e-324, "5e-324"},
    {2.2250738585072014e-308, "2.2250738585072014e-308"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {1e22, "1e+22"},
    {1e100, "1e+100"},
    {2.5e-300, "2.5e-300"},
    {1234.5, "1234.5"},
    {3.141592653589793, "3.141592653589793"},
    {-123.456e-10, "-1.23456e-08"},
    {4.35, "4.35"},
    {187.44, "187.44"},
    {1e+23, "1e+23"},
    {123456789.125, "123456789.125"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "nan"},
};

TEST(FormatDouble, MatchesPythonRepr) {
    for (const FormatCase& c : FORMAT_CASES) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_double(c.value), c.expected);
    }
}

// Expected: Python 3's repr(float(text)), nullopt where float() raises ValueError.
struct ParseCase {
    // A view keeps its own length, so a row can hold a zero byte: "1.5\0"sv has four characters,
    // where a plain literal would end after three.
    std::string_view text;
    std::optional<const char*> expected;
};

// Values out of range are not errors: overflow gives an infinity and underflow a zero with its
// sign. Some rows sit next to a rounding boundary: half the smallest double lies between
// 2.4703282292062327e-324, which gives 0.0, and the same text ending in 8, which gives 5e-324. The
// "\x1c" literal is split because the 1 after it would otherwise join the hex escape.
const ParseCase PARSE_CASES[] = {
    {"0", "0.0"},
    {"-0", "-0.0"},
    {"+0.0", "0.0"},
    {"1.5", "1.5"},
    {" 1.5 ", "1.5"},
    {"\t\n1.5\v\f\r", "1.5"},
    {"1.", "1.0"},
    {"1.e5", "100000.0"},
    {".5", "0.5"},
    {"-.5e-3", "-0.0005"},
    {"1e", std::nullopt},
    {"1e+", std::nullopt},
    {"e5", std::nullopt},
    {".", std::nullopt},
    {"", std::nullopt},
    {"  ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"1.5x", std::nullopt},
    {"1,5", std::nullopt},
    {"0x10", std::nullopt},
    {"inf", "inf"},
    {"-Infinity", "-inf"},
    {"iNf", "inf"},
    {"infinit", std::nullopt},
    {"nan", "nan"},
    {"-NaN", "nan"},
    {"nan(1)", std::nullopt},
    {"1e400", "inf"},
    {"-1e400", "-inf"},
    {"1e-400", "0.0"},
    {"-1e-400", "-0.0"},
    {"2e-324", "0.0"},
    {"3e-324", "5e-324"},
    {"2.4703282292062328e-324", "5e-324"},
    {"2.4703282292062327e-324", "0.0"},
    {"1.7976931348623158e308", "1.7976931348623157e+308"},
    {"1.7976931348623159e308", "inf"},
    {"0e999999999999", "0.0"},
    {"1e-99999999999999999999", "0.0"},
    {"1e99999999999999999999", "inf"},
    {"00012.50", "12.5"},
    {"123456789012345678901234567890", "1.2345678901234568e+29"},
    {"0.1000000000000000055511151231257827021181583404541015625", "0.1"},
    {"1.5\0"sv, std::nullopt},
    {"\x1c"
     "1.5",
     std::nullopt},
    {"++1", std::nullopt},
    {"1e5.5", std::nullopt},
    {"1 5", std::nullopt},
    // Python accepts digit separators; machine formats here never carry them.
    {"1_000", std::nullopt},
};

TEST(ParseDouble, MatchesPythonFloat) {
    for (const ParseCase& c : PARSE_CASES) {
        SCOPED_TRACE(std::string(c.text));
        const std::optional<double> value = parse_double(c.text);
        // Stops the test on a mismatch, so the expected text below is dereferenced only when it
        // exists.
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            // Comparing texts tells -0.0 from 0.0 and lets NaN match, neither of which == on
            // doubles would do.
            EXPECT_EQ(format_double(*value), *c.expected);
        }
    }
}

TEST(ParseDouble, KeepsTheSignOfZeroAndUnderflow) {
    // signbit is needed because -0.0 == 0.0 is true.
    EXPECT_TRUE(std::signbit(*parse_double("-0.0")));
    EXPECT_TRUE(std::signbit(*parse_double("-1e-999")));
    EXPECT_FALSE(std::signbit(*parse_double("1e-999")));
}

struct IntCase {
    std::string_view text;
    std::optional<std::int64_t> expected;
};

// Stricter than parse_double: surrounding blanks are refused. One step past either limit gives
// nullopt, not the nearest limit.
const IntCase INT_CASES[] = {
    {"0", 0},
    {"-0", 0},
    {"+42", 42},
    {"007", 7},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"9223372036854775808", std::nullopt},
    {"-9223372036854775809", std::nullopt},
    {"", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"+-1", std::nullopt},
    {"--1", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1.0", std::nullopt},
    {"1e3", std::nullopt},
    {"0x1F", std::nullopt},
};

TEST(ParseInt64, DecimalIntegersWithinRange) {
    for (const IntCase& c : INT_CASES) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_int64(c.text), c.expected);
    }
}

TEST(FormatInt, PlainDigits) {
    EXPECT_EQ(format_int(0), "0");
    EXPECT_EQ(format_int(-1234567), "-1234567");
    // The minimum has no positive counterpart in 64 bits, so it cannot be printed by negating it
    // first.
    EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

TEST(FormatDouble, RoundTripsThroughParse) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 20000; ++i) {
        // Random bits spread over the whole exponent range, including very large and very small
        // values that random decimals would seldom reach.
        const double d = std::bit_cast<double>(random());
        // "nan" keeps neither sign nor payload, so the bits could not come back.
        if (std::isnan(d)) {
            continue;
        }
        const std::string text = format_double(d);
        const std::optional<double> back = parse_double(text);
        ASSERT_TRUE(back.has_value()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(d)) << text;
    }
}

// Random doubles and random decimal texts, through python3's repr() and float().
TEST(NumberTextDifferential, AgreesWithPython) {
    if (!testing::python3_available()) {
        GTEST_SKIP() << "python3 is not on PATH; the committed tables above still apply";
    }
    std::mt19937_64 random(4242);
    std::vector<double> doubles;
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 3000; ++i) {
        double d = std::bit_cast<double>(random());
        if (i % 3 == 0) {
            // Prices and other everyday magnitudes, not only the uniform-bits spread.
            d = static_cast<double>(random() % 100000000) /
                std::pow(10.0, static_cast<double>(random() % 12));
        }
        if (std::isnan(d)) {
            continue;
        }
        doubles.push_back(d);
        // The bits travel as an integer and the script rebuilds the double from them, so no
        // decimal conversion comes between the two sides.
        input += "d " + std::to_string(std::bit_cast<std::uint64_t>(d)) + "\n";
    }
    // Without an underscore, since Python accepts digit separators and parse_double does not.
    const std::string alphabet = "0123456789.eE+- ";
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        const int length = 1 + static_cast<int>(random() % 30);
        for (int k = 0; k < length; ++k) {
            // Mostly digits, so that many texts are numbers.
            t.push_back(random() % 3 == 0 ? alphabet[random() % alphabet.size()]
                                          : static_cast<char>('0' + random() % 10));
        }
        texts.push_back(t);
        // The prefix keeps the line from being empty even when the text is all blanks; the script
        // skips empty lines, and that would shift the results after it.
        input += "s " + t + "\n";
    }
    // Writes one line for each input line, in the same order, with ERR where float() raises
    // ValueError.
    const char* script = R"PY(
import sys, struct
out = []
for line in open(sys.argv[1], encoding='ascii').read().split('\n'):
    if not line:
        continue
    kind, rest = line[0], line[2:]
    if kind == 'd':
        out.append(repr(struct.unpack('<d', struct.pack('<Q', int(rest)))[0]))
    else:
        try:
            out.append(repr(float(rest)))
        except ValueError:
            out.append('ERR')
open(sys.argv[2], 'w', encoding='ascii').write('\n'.join(out) + '\n')
)PY";
    const std::optional<std::string> output = testing::run_python3(script, input);
    ASSERT_TRUE(output.has_value());
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline would be dropped; the script ends its output with one, so the
    // last result is kept.
    for (std::size_t nl = output->find('\n'); nl != std::string::npos; nl = output->find('\n', start)) {
        lines.push_back(output->substr(start, nl - start));
        start = nl + 1;
    }
    // Must come before the loops, which index lines without a check. Doubles come first and texts
    // follow, so text i is at doubles.size() + i.
    ASSERT_EQ(lines.size(), doubles.size() + texts.size());
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        ASSERT_EQ(format_double(doubles[i]), lines[i]);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::optional<double> value = parse_double(texts[i]);
        const std::string& expected = lines[doubles.size() + i];
        ASSERT_EQ(value ? format_double(*value) : "ERR", expected) << '"' << texts[i] << '"';
    }
}

// Qt sets the C locale from the environment at start-up; machine formats must not follow it.
class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // A null argument only asks for the current locale. The result is copied because a later
        // setlocale call may overwrite the string it points to.
        _saved = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/bootstrap generates it)";
        }
        // Makes sure the locale really has a decimal comma; otherwise the test would pass without
        // proving anything.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow. gtest
    // calls this even when SetUp skips or fails.
    void TearDown() override { std::setlocale(LC_ALL, _saved.c_str()); }

private:
    std::string _saved;
};

// Repeats the tables with a comma as the decimal sign: "1.5" must still parse and "1,5" must still
// be refused.
TEST_F(CommaDecimalLocale, FormattingAndParsingAreUnchanged) {
    for (const FormatCase& c : FORMAT_CASES) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_double(c.value), c.expected);
    }
    for (const ParseCase& c : PARSE_CASES) {
        SCOPED_TRACE(std::string(c.text));
        const std::optional<double> value = parse_double(c.text);
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            EXPECT_EQ(format_double(*value), *c.expected);
        }
    }
    EXPECT_EQ(parse_int64("-1234567"), -1234567);
    // German grouping would write 1.234.567, so this also guards against thousands separators.
    EXPECT_EQ(format_int(1234567), "1234567");
}

} // namespace
} // namespace kelvoro::core
