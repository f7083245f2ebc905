#pragma once
// Theme preference and its resolution to the look actually applied. No toolkit types: the
// window passes the toolkit's colour scheme in as text or number.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvoro::ui::theme {

inline constexpr std::string_view LIGHT = "light";
inline constexpr std::string_view DARK = "dark";
inline constexpr std::string_view SYSTEM = "system";

// Trimmed and lower-cased when it is one of the three names; otherwise "dark".
std::string normalize_theme(std::optional<std::string_view> value);

// A reader of the Windows per-user flag: a whole number, or something else when the value has
// another type; throwing an I/O-like error means unknown.
using WindowsFlagValue = std::variant<std::monostate, long long, std::string>;
using WindowsFlagReader = std::function<WindowsFlagValue()>;

// The Windows "apps use light theme" flag: true, false, or none when it cannot be known (no
// reader off Windows, a reader that fails, a value that is not a whole number).
std::optional<bool> windows_apps_use_light_theme(const WindowsFlagReader& reader = {});

// A colour scheme as the toolkit reports it: its number (0 unknown, 1 light, 2 dark) or a text.
using ColorScheme = std::variant<long long, std::string>;

// "light" or "dark" for a preference; "system" follows the scheme, then the Windows flag, then
// falls back to dark.
std::string resolve_effective_theme(std::optional<std::string_view> preference,
                                    const std::optional<ColorScheme>& qt_color_scheme = std::nullopt,
                                    const WindowsFlagReader& windows_light_reader = {});

} // namespace kelvoro::ui::theme
