/*
 * Turns literal text into OhlcvBar records: dates go through the ISO parser and prices through
 * Decimal, so no price passes through a binary floating-point value.
 */
#pragma once
// Daily bars written the way tests read them: dates and prices as text.
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/models/records.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::fakes {

// Throws std::invalid_argument on text that does not parse, so a mistyped date stops the test here
// instead of dereferencing an empty optional.
inline core::Date date_of(std::string_view text) {
    const auto parsed = core::parse_iso_date(text);
    if (!parsed) {
        throw std::invalid_argument("bad test date");
    }
    return *parsed;
}

// Prices are stored as given, with no check that high and low enclose open and close.
inline models::OhlcvBar daily_bar(std::string_view date, std::string_view open, std::string_view high,
                                  std::string_view low, std::string_view close, std::int64_t volume = 1000,
                                  std::string symbol = "AAPL") {
    models::OhlcvBar bar;
    bar.instrument.symbol = std::move(symbol);
    bar.date = date_of(date);
    bar.open = core::Decimal::from_text(open);
    bar.high = core::Decimal::from_text(high);
    bar.low = core::Decimal::from_text(low);
    bar.close = core::Decimal::from_text(close);
    bar.volume = volume;
    bar.provider = "test";
    return bar;
}

// A bar whose four prices are all `price`.
inline models::OhlcvBar flat_bar(std::string_view date, std::string_view price, std::string symbol = "AAPL") {
    // The volume is spelled out because the symbol comes after it in the parameter list; it
    // repeats daily_bar's default.
    return daily_bar(date, price, price, price, price, 1000, std::move(symbol));
}

} // namespace kelvoro::fakes
