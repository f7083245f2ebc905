#pragma once
// Display texts of financial figures by their meaning (money, percent, ratio, plain number,
// text), shared by every page so that one kind of value always reads the same. Pure: no state,
// no locale (numbers go through core::Decimal, never through double or the C library).
#include "app/core/decimal.h"
#include "app/core/time.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kelvoro::presentation {

inline constexpr std::string_view ALIGN_RIGHT = "right";
inline constexpr std::string_view ALIGN_LEFT = "left";
inline constexpr std::string_view NOT_AVAILABLE_TEXT = "N/A";

// A value as the research tables and metrics hand it over: missing (monostate), a text, an exact
// decimal, a whole number, a binary float from a provider, a date, an instant or a naive
// date-time.
using FinancialValue = std::variant<std::monostate, std::string, core::Decimal, std::int64_t, double,
                                    core::Date, core::UtcTime, core::LocalTime>;

struct FormattedValue {
    FinancialValue raw{};
    std::string text{};
    std::string alignment{ALIGN_RIGHT};

    bool operator==(const FormattedValue&) const = default;
};

// A price "in its exact text form, with all its digits" ({quote.last} in the quote texts):
// Decimal::to_string(), so 187.440 keeps its trailing zero and nothing is rounded.
inline std::string exact_text(const core::Decimal& value) { return value.to_string(); }

// The plain text form of a value: texts as they are, decimals as Decimal::to_string(), floats as
// their shortest round-trip form ("12.5", "nan", "inf"), dates as "2024-03-31", date-times with
// a blank between date and time ("2024-03-31 16:00:00+00:00").
std::string plain_text(const FinancialValue& value);

// Semantics (case-insensitive; "number" when empty):
// - "id", "date", "text", "year", "accession": dates and date-times in ISO 8601 (with "T"),
//   anything else its plain text form; left-aligned;
// - "percent"/"percentage": "1,234.50%"; "ratio"/"multiple": "3.40×";
// - "eps", "money", "currency": "$" for USD, else the upper-cased currency and a blank; two
//   decimals for EPS and for amounts below 1000 in magnitude, none otherwise ("$1,234",
//   "$-5.00", "GBP 1,500");
// - anything else: no decimals for a whole number, else two ("1,234,567", "0.12").
// Missing values and the empty text read "N/A", left-aligned. A value whose text form is not a
// finite number (text, NaN, Infinity) keeps that text, left-aligned: a provider's NaN is no
// figure. Every number rounds half to even with comma grouping; numbers are right-aligned.
FormattedValue format_financial_value(const FinancialValue& value, std::string_view semantic = "number",
                                      std::string_view currency = "USD");

} // namespace kelvoro::presentation
