/*
 * Raises adapter failures as FabricProviderError and turns quote prices into JSON strings, copying
 * a number's stored text instead of formatting it anew, so no digits change on the way.
 */
#include "app/market_data/adapter_support.h"

#include "app/market_data/contracts.h"

#include <string>

namespace kelvoro::market_data {

void fail_provider_request(std::string_view message) {
    throw FabricProviderError(std::string(message));
}

json::Value price_text(const json::Value& value) {
    if (const std::string* text = value.if_string()) {
        return json::Value(*text);
    }
    if (const json::Number* number = value.if_number()) {
        return json::Value(number->text);
    }
    if (const bool* flag = value.if_bool()) {
        return json::Value(*flag ? "True" : "False");
    }
    return value;
}

} // namespace kelvoro::market_data
