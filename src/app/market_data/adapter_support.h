#pragma once
// Small helpers shared by the fabric's adapters.
#include "app/core/json.h"

#include <string_view>

namespace kelvoro::market_data {

// Throws FabricProviderError with `message` (a fixed, safe text).
[[noreturn]] void fail_provider_request(std::string_view message);

// A quote price as text for a mapping payload: a string as it stands, a number as written, a
// boolean as "True"/"False". Values without a text form (null, arrays, objects) pass unchanged so
// that result validation refuses them as non-numeric.
json::Value price_text(const json::Value& value);

} // namespace kelvoro::market_data
