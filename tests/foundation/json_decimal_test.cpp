/*
 * Checks that JSON numbers and core::Decimal convert into each other without losing a digit. One
 * test parses an array and compares each element's decimal with the expected text and with a
 * decimal built straight from the lexeme. The other dumps decimals to JSON and expects NaN and
 * infinity to throw JsonWriteError.
 */
#include "app/core/decimal.h"
#include "app/core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvoro::json {
namespace {

TEST(JsonDecimal, NumbersBecomeExactDecimalsFromTheirText) {
    const struct {
        const char* lexeme;
        const char* decimal_text; // Python's str(Decimal(lexeme))
    } cases[] = {
        {"187.44", "187.44"},
        {"1.50", "1.50"},
        {"1E5", "1E+5"},
        {"1e-7", "1E-7"},
        {"-0", "-0"},
        {"-0.0", "-0.0"},
        {"100.000000000000000000001", "100.000000000000000000001"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    // Holds the lexemes of cases in the same order, because the loop pairs element i with
    // cases[i].
    const Value parsed = parse(R"([187.44, 1.50, 1E5, 1e-7, -0, -0.0, 100.000000000000000000001,
                                   123456789012345678901234567890])");
    ASSERT_EQ(parsed.as_array().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].lexeme);
        const core::Decimal d = parsed.as_array()[i].as_number().to_decimal();
        EXPECT_EQ(d.to_string(), cases[i].decimal_text);
        EXPECT_TRUE(d.same_representation(core::Decimal::from_text(cases[i].lexeme)));
    }
}

TEST(JsonDecimal, DecimalsAreWrittenAsTheirText) {
    const Array values{Value::from_decimal(core::Decimal::from_text("1.10")),
                       Value::from_decimal(core::Decimal::from_text("1E+16")),
                       Value::from_decimal(core::Decimal::from_text("-0")),
                       Value::from_decimal(core::Decimal::from_text("0.0000010")),
                       Value::from_decimal(core::Decimal::from_text("1e-7"))};
    // The decimal's own text is written, not the one it was built from: 1e-7 comes out as 1E-7,
    // while 0.0000010 keeps its trailing zero.
    EXPECT_EQ(dump(values), "[1.10, 1E+16, -0, 0.0000010, 1E-7]");
    EXPECT_THROW(dump(Value::from_decimal(core::Decimal::nan())), JsonWriteError);
    EXPECT_THROW(dump(Value::from_decimal(core::Decimal::infinity(true))), JsonWriteError);
}

} // namespace
} // namespace kelvoro::json
