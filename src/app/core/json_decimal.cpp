// The Decimal conversions of JSON numbers live apart from json.cpp so that the reader and the
// writer do not pull the Decimal implementation into every program that links them.
#include "app/core/json.h"

namespace kelvoro::json {

core::Decimal Number::to_decimal() const {
    return core::Decimal::from_text(text);
}

Value Value::from_decimal(const core::Decimal& d) {
    return Value(Number{d.to_string()});
}

} // namespace kelvoro::json
