/*
 * Turns one variant value into display text in stages, each of which can return early. Missing
 * values and text-like meanings leave first as left-aligned text; what remains is converted to a
 * single core::Decimal, so the rules for percent, ratio, money and plain numbers are written once
 * for decimals, integers, doubles and numeric strings alike. A value that yields no finite decimal
 * falls back to its plain text. The original value is stored beside the text in each result, and
 * nothing is kept between calls.
 */
#include "app/presentation/formatting.h"

#include "app/core/number_text.h"
#include "app/core/text.h"

#include <array>
#include <optional>
#include <type_traits>

namespace kelvoro::presentation {
namespace {

// Compared with the lower-cased semantic, so entries must be lower case to match.
constexpr std::array<std::string_view, 5> TEXT_SEMANTICS{"id", "date", "text", "year", "accession"};

bool is_one_of(std::string_view semantic, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        if (semantic == name)
            return true;
    }
    return false;
}

// Differs from plain_text only for date-times, which keep the "T" here.
std::string iso_text(const FinancialValue& value) {
    if (const auto* date = std::get_if<core::Date>(&value))
        return core::to_iso(*date);
    if (const auto* instant = std::get_if<core::UtcTime>(&value))
        return core::to_iso(*instant);
    if (const auto* wall = std::get_if<core::LocalTime>(&value))
        return core::to_iso(*wall);
    return plain_text(value);
}

// The exact decimal a value's text form reads as; nullopt when that text is not a number.
std::optional<core::Decimal> as_decimal(const FinancialValue& value) {
    if (const auto* decimal = std::get_if<core::Decimal>(&value))
        return *decimal;
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        return core::Decimal(*whole);
    // Going through the shortest text makes the double 0.1 the decimal 0.1 rather than its long
    // binary expansion.
    if (const auto* binary = std::get_if<double>(&value))
        return core::Decimal::try_from_text(core::format_double(*binary));
    if (const auto* text = std::get_if<std::string>(&value))
        return core::Decimal::try_from_text(*text);
    return std::nullopt; // dates: "2024-03-31" is no number
}

FormattedValue left(const FinancialValue& value, std::string text) {
    return FormattedValue{.raw = value, .text = std::move(text), .alignment = std::string(ALIGN_LEFT)};
}

FormattedValue right(const FinancialValue& value, std::string text) {
    return FormattedValue{.raw = value, .text = std::move(text), .alignment = std::string(ALIGN_RIGHT)};
}

} // namespace

std::string plain_text(const FinancialValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "None";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, core::Decimal>) {
                return v.to_string();
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return core::format_int(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return core::format_double(v);
            } else if constexpr (std::is_same_v<T, core::Date>) {
                return core::to_iso(v);
            } else if constexpr (std::is_same_v<T, core::UtcTime>) {
                return core::to_iso_blank(v);
            } else {
                // Takes the one alternative left, core::LocalTime; a type added to the variant
                // would land here too. Index 10 is the place just after "2024-03-31".
                std::string text = core::to_iso(v);
                if (text.size() > 10 && text[10] == 'T')
                    text[10] = ' ';
                return text;
            }
        },
        value);
}

FormattedValue format_financial_value(const FinancialValue& value, std::string_view semantic,
                                      std::string_view currency) {
    if (std::holds_alternative<std::monostate>(value))
        return left(value, std::string(NOT_AVAILABLE_TEXT));
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr && text->empty())
        return left(value, std::string(NOT_AVAILABLE_TEXT));

    std::string kind = text::lower(semantic);
    if (kind.empty())
        kind = "number";

    // Must come before the numeric conversion: the whole number 2024 with "year" would otherwise
    // read "2,024".
    for (const std::string_view name : TEXT_SEMANTICS) {
        if (kind == name)
            return left(value, iso_text(value));
    }

    const std::optional<core::Decimal> number = as_decimal(value);
    // NaN and the infinities parse as decimals but are no figure to show as one.
    if (!number || !number->is_finite())
        return left(value, plain_text(value));

    // The value is taken as already in percent and is not multiplied: 12.5 reads "12.50%".
    if (is_one_of(kind, {"percent", "percentage"}))
        return right(value, number->format_fixed(2, true) + "%");
    if (is_one_of(kind, {"ratio", "multiple"}))
        return right(value, number->format_fixed(2, true) + "×");
    if (is_one_of(kind, {"eps", "money", "currency"})) {
        const std::string code = text::upper(currency);
        const std::string prefix = code == "USD" ? std::string("$") : code + " ";
        // The test uses the magnitude before rounding: 999.996 still gets cents and reads
        // "$1,000.00", while 1000 reads "$1,000" and -1500 reads "$-1,500".
        const bool cents = kind == "eps" || number->abs() < core::Decimal(1000);
        return right(value, prefix + number->format_fixed(cents ? 2 : 0, true));
    }
    // Wholeness is judged by value, not by written digits: 5.00 reads "5", but 0.001 is not whole
    // and reads "0.00".
    const bool whole = *number == number->to_integral();
    return right(value, number->format_fixed(whole ? 0 : 2, true));
}

} // namespace kelvoro::presentation
