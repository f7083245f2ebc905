#pragma once
// Reading SEC documents, where a member may be written as text or as a bare number.
#include "app/core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::research {

// The member's text, a number taken by its lexeme; absent when missing, empty or of another type.
inline std::optional<std::string> text_member(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    if (v == nullptr)
        return std::nullopt;
    std::string s;
    if (v->is_string())
        s = v->as_string();
    else if (v->is_number())
        s = v->as_number().text;
    else
        return std::nullopt;
    if (s.empty())
        return std::nullopt;
    return s;
}

} // namespace kelvoro::research
