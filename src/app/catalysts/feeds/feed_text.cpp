/*
 * Turns JSON scalars into the text Python's str() gives, so the feeds can read a member without
 * caring which scalar type was sent. Both member lookups end in python_text.
 */
#include "app/catalysts/feeds/feed_text.h"

namespace kelvoro::feeds::detail {

std::optional<std::string> python_text(const json::Value& value) {
    switch (value.type()) {
    case json::Value::Type::string:
        return value.as_string();
    case json::Value::Type::number:
        return value.as_number().text;
    case json::Value::Type::boolean:
        return std::string(value.as_bool() ? "True" : "False");
    case json::Value::Type::null:
        return std::string("None");
    default:
        return std::nullopt;
    }
}

std::optional<std::string> member_text(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr)
        return std::nullopt;
    return python_text(*value);
}

// Zero, false, null and an empty string count as absent here, where member_text gives "0",
// "False", "None" and an empty text.
std::optional<std::string> truthy_member_text(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (!json::truthy(value))
        return std::nullopt;
    return python_text(*value);
}

} // namespace kelvoro::feeds::detail
