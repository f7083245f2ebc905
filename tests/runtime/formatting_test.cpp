/*
 * Checks how financial values become display text with an alignment, and that the value itself
 * comes back unchanged. One table carries the bulk of it: each row goes through
 * format_financial_value once and is compared on text, alignment and raw value. Smaller tests
 * cover the default arguments, the exact form of the raw decimal, and exact_text, which neither
 * groups nor rounds. The tests share no state, so a new behaviour usually needs just one more row.
 */
#include "app/presentation/formatting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace kelvoro::presentation {
namespace {

using core::Decimal;
using namespace std::chrono_literals;

// Decimals are built from text because the scale matters here: "12.00" and "12" are equal in value
// but not in representation, and a double cannot hold 999.995 exactly.
Decimal dec(std::string_view text) {
    return Decimal::from_text(text);
}

struct Case {
    const char* name;
    // The alternative held is part of the case, which is why rows spell out std::string or
    // std::int64_t: the text "1234.5" and the decimal 1234.5 are separate inputs.
    FinancialValue value;
    std::string semantic;
    std::string currency;
    std::string text;
    std::string alignment;
};

TEST(FormatFinancialValue, TableOfSemantics) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rows around 1000 fix an order of steps: 999.995 is below 1000, so it keeps two decimals
    // and then rounds half to even to 1,000.00, while 1000 itself prints as $1,000. Half to even
    // also sends 12.345 to 12.34 and 12.355 to 12.36. A value that is missing or not a finite
    // number is left-aligned and gets no currency or percent sign.
    const std::vector<Case> cases{
        {"missing value", std::monostate{}, "money", "USD", "N/A", "left"},
        {"empty text", std::string(), "number", "USD", "N/A", "left"},
        {"empty text with a text semantic", std::string(), "text", "USD", "N/A", "left"},
        {"text that is no number", std::string("ABC"), "money", "USD", "ABC", "left"},
        {"date with the date semantic", core::Date{2024y / 3 / 31}, "date", "USD", "2024-03-31", "left"},
        {"date with a numeric semantic", core::Date{2024y / 3 / 31}, "number", "USD", "2024-03-31", "left"},
        {"instant with the date semantic",
         core::UtcTime{core::utc_midnight(core::Date{2024y / 3 / 31}) + 16h}, "date", "USD",
         "2024-03-31T16:00:00+00:00", "left"},
        {"instant with a numeric semantic",
         core::UtcTime{core::utc_midnight(core::Date{2024y / 3 / 31}) + 16h}, "number", "USD",
         "2024-03-31 16:00:00+00:00", "left"},
        {"identifier keeps its digits", dec("0001234"), "id", "USD", "1234", "left"},
        {"identifier text", std::string("0000320193-24-000123"), "accession", "USD", "0000320193-24-000123",
         "left"},
        {"year as a number", std::int64_t{2024}, "year", "USD", "2024", "left"},
        {"money below 1000 rounds up to 1,000.00", dec("999.995"), "money", "USD", "$1,000.00", "right"},
        {"money of 1000 has no decimals", std::int64_t{1000}, "money", "USD", "$1,000", "right"},
        {"money half to even", dec("1234.5"), "money", "USD", "$1,234", "right"},
        {"money half to even upwards", dec("1235.5"), "currency", "USD", "$1,236", "right"},
        {"money of twelve and a half", dec("12.5"), "money", "USD", "$12.50", "right"},
        {"eps keeps two decimals above 1000", dec("1234.5"), "eps", "USD", "$1,234.50", "right"},
        {"negative money: minus after the prefix", std::int64_t{-5}, "money", "USD", "$-5.00", "right"},
        {"negative large money", dec("-1234567.5"), "money", "USD", "$-1,234,568", "right"},
        {"other currency", std::int64_t{1500}, "money", "GBP", "GBP 1,500", "right"},
        {"currency code upper-cased", dec("12.5"), "money", "eur", "EUR 12.50", "right"},
        {"usd in lower case is dollars", dec("12.5"), "money", "usd", "$12.50", "right"},
        {"percent", dec("12.345"), "percent", "USD", "12.34%", "right"},
        {"percentage with grouping", dec("1234.5"), "percentage", "USD", "1,234.50%", "right"},
        {"semantic in mixed case", dec("12.355"), "Percent", "USD", "12.36%", "right"},
        {"ratio", dec("3.4"), "ratio", "USD", "3.40×", "right"},
        {"multiple", std::int64_t{12}, "multiple", "USD", "12.00×", "right"},
        {"whole number without decimals", dec("12.00"), "number", "USD", "12", "right"},
        {"fraction half to even", dec("0.125"), "number", "USD", "0.12", "right"},
        {"grouping", std::int64_t{1234567}, "number", "USD", "1,234,567", "right"},
        {"empty semantic is number", dec("1234.567"), "", "USD", "1,234.57", "right"},
        {"unknown semantic is number", dec("-0.5"), "shares", "USD", "-0.50", "right"},
        {"numeric text", std::string("1234.5"), "number", "USD", "1,234.50", "right"},
        {"numeric text with blanks", std::string(" 42 "), "number", "USD", "42", "right"},
        {"float takes its shortest text", 0.1, "money", "USD", "$0.10", "right"},
        {"float whole", 250.0, "number", "USD", "250", "right"},
        {"NaN float is no number", nan, "money", "USD", "nan", "left"},
        {"infinite float is no number", inf, "percent", "USD", "inf", "left"},
        {"negative infinite float", -inf, "number", "USD", "-inf", "left"},
        {"NaN decimal", Decimal::nan(), "number", "USD", "NaN", "left"},
        {"infinite decimal", Decimal::infinity(), "ratio", "USD", "Infinity", "left"},
        {"NaN text", std::string("NaN"), "money", "USD", "NaN", "left"},
        {"Infinity text", std::string("-Infinity"), "number", "USD", "-Infinity", "left"},
    };
    for (const Case& c : cases) {
        // The rows share the expectations below, so the trace is what tells a failing row from the
        // others.
        SCOPED_TRACE(c.name);
        const FormattedValue formatted = format_financial_value(c.value, c.semantic, c.currency);
        EXPECT_EQ(formatted.text, c.text);
        EXPECT_EQ(formatted.alignment, c.alignment);
        // Numeric text is formatted as a number, yet raw must still hold the string; the index
        // catches a swap to Decimal that equal texts could hide.
        EXPECT_EQ(formatted.raw.index(), c.value.index());
        // Compared as text because a NaN double is unequal to itself, so == on the variants would
        // fail that row.
        EXPECT_EQ(plain_text(formatted.raw), plain_text(c.value)) << "the raw value comes back unchanged";
    }
}

// The same 1234.5 shows both defaults: as a number it keeps two decimals, as money of 1000 or more
// it has none and the tie goes to the even 1234.
TEST(FormatFinancialValue, DefaultsAreNumberAndDollars) {
    EXPECT_EQ(format_financial_value(dec("1234.5")).text, "1,234.50");
    EXPECT_EQ(format_financial_value(dec("1234.5"), "money").text, "$1,234");
}

TEST(FormatFinancialValue, RawValueIsTheValuePassedIn) {
    const FormattedValue formatted = format_financial_value(dec("12.00"), "number");
    ASSERT_TRUE(std::holds_alternative<Decimal>(formatted.raw));
    // The display text drops the zeros and shows 12, but raw must keep them; equality by value
    // would accept 12 as well.
    EXPECT_TRUE(std::get<Decimal>(formatted.raw).same_representation(dec("12.00")));
    EXPECT_EQ(format_financial_value(std::monostate{}).raw, FinancialValue{});
}

TEST(ExactText, KeepsEveryDigitOfThePrice) {
    EXPECT_EQ(exact_text(dec("187.440")), "187.440");
    // Twenty significant digits are more than a double carries, so this fails if the price passes
    // through one. The closing zero must survive too.
    EXPECT_EQ(exact_text(dec("0.000012345678901234567890")), "0.000012345678901234567890");
    EXPECT_EQ(exact_text(dec("1234567.5")), "1234567.5") << "no grouping, no rounding";
    EXPECT_EQ(exact_text(dec("-0.5")), "-0.5");
}

} // namespace
} // namespace kelvoro::presentation
