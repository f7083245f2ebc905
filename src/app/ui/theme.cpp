/*
 * Turns a stored theme preference into the light or dark look to apply. A preference of light or
 * dark is final; system asks the toolkit's colour scheme first and then the Windows per-user flag.
 * A source that gives no clear answer passes the question on, and dark is the result when none
 * answers. The functions keep no state between calls.
 */
#include "app/ui/theme.h"

#include "app/core/text.h"

#include <exception>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvoro::ui::theme {

std::string normalize_theme(std::optional<std::string_view> value) {
    if (!value)
        return std::string(DARK);
    const std::string text = text::lower(text::strip(*value));
    if (text == SYSTEM || text == LIGHT || text == DARK)
        return text;
    return std::string(DARK);
}

namespace {

std::optional<bool> from_value(const WindowsFlagValue& value) {
    // Zero gives false and another number true; an empty or text value gives none, so it is not
    // mistaken for a dark setting.
    if (const auto* number = std::get_if<long long>(&value))
        return *number != 0;
    return std::nullopt;
}

#ifdef _WIN32
WindowsFlagValue read_registry_flag() {
    DWORD data = 0;
    DWORD size = sizeof(data);
    // The type filter makes the call fail for a value that is not a DWORD, so such a value ends as
    // unknown, just like a missing one.
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &data, &size);
    if (status != ERROR_SUCCESS)
        return std::monostate{};
    return static_cast<long long>(data);
}
#endif

} // namespace

std::optional<bool> windows_apps_use_light_theme(const WindowsFlagReader& reader) {
    try {
        // A supplied reader replaces the registry read altogether, even when its answer is
        // unknown.
        if (reader)
            return from_value(reader());
#ifdef _WIN32
        return from_value(read_registry_flag());
#else
        return std::nullopt;
#endif
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

std::string scheme_text(const ColorScheme& scheme) {
    if (const auto* number = std::get_if<long long>(&scheme))
        return std::to_string(*number);
    return text::lower(text::strip(std::get<std::string>(scheme)));
}

} // namespace

std::string resolve_effective_theme(std::optional<std::string_view> preference,
                                    const std::optional<ColorScheme>& qt_color_scheme,
                                    const WindowsFlagReader& windows_light_reader) {
    const std::string selected = normalize_theme(preference);
    if (selected == LIGHT || selected == DARK)
        return selected;
    if (qt_color_scheme) {
        // Numbers become text, so one set of tests serves both forms: 2 becomes "2" and gives
        // dark, while 0 becomes "0", matches neither test and falls through to the Windows flag.
        const std::string text = scheme_text(*qt_color_scheme);
        if (text.find("dark") != std::string::npos || text == "2" || text == "colorscheme.dark")
            return std::string(DARK);
        if (text.find("light") != std::string::npos || text == "1" || text == "colorscheme.light")
            return std::string(LIGHT);
    }
    if (const std::optional<bool> light = windows_apps_use_light_theme(windows_light_reader))
        return std::string(*light ? LIGHT : DARK);
    return std::string(DARK);
}

} // namespace kelvoro::ui::theme
