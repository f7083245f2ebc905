#pragma once
// Reading feed JSON the way the feeds' texts are defined: a member "as text" is what Python's
// str() gives for a JSON scalar. Internal to the feeds.
#include "app/core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::feeds::detail {

// A string as it is, a number by its lexeme (integers read exactly as str(int) writes them),
// true/false as "True"/"False", null as "None"; nullopt for an array or an object, whose str()
// form no feed relies on.
std::optional<std::string> python_text(const json::Value& value);

// The member as text, or nullopt when it is missing, or has no scalar text.
std::optional<std::string> member_text(const json::Object& object, std::string_view key);

// The member as text when it is present and truthy (Python's `value or fallback`), else nullopt.
std::optional<std::string> truthy_member_text(const json::Object& object, std::string_view key);

} // namespace kelvoro::feeds::detail
