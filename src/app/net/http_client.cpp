/*
 * ASCII case-insensitive name matching, and the response header look-up built on it, which returns
 * a copy of the first matching value.
 */
#include "app/net/http_client.h"

#include <algorithm>

namespace kelvoro::net {
namespace {

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (header_name_equals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace kelvoro::net
