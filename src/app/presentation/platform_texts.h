#pragma once
// Texts that name where keys and exports live. Keys go to the operating system's credential
// store, which is Windows Credential Manager on Windows and the desktop's keyring over the
// Secret Service on Linux; the exports folder is written with the platform's separator. Each
// text exists for both platforms (tests read both); the unqualified form is this build's.
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvoro::presentation {

enum class TextPlatform { windows, other };

#ifdef _WIN32
inline constexpr TextPlatform BUILD_TEXT_PLATFORM = TextPlatform::windows;
#else
inline constexpr TextPlatform BUILD_TEXT_PLATFORM = TextPlatform::other;
#endif

// Settings, Data Providers card.
constexpr std::string_view stored_keys_text(TextPlatform platform = BUILD_TEXT_PLATFORM) {
    return platform == TextPlatform::windows
               ? "Keys are stored only in Windows Credential Manager; no shared key is embedded."
               : "Keys are stored only in the system keyring (Secret Service); no shared key is embedded.";
}

// Data Providers dialog, routing card.
constexpr std::string_view keys_stay_text(TextPlatform platform = BUILD_TEXT_PLATFORM) {
    return platform == TextPlatform::windows
               ? "Choose automatic Smart Search or force one eligible provider. API keys stay in Windows "
                 "Credential Manager."
               : "Choose automatic Smart Search or force one eligible provider. API keys stay in the system "
                 "keyring (Secret Service).";
}

// Data Providers dialog, a refused save.
constexpr std::string_view key_not_saved_text(TextPlatform platform = BUILD_TEXT_PLATFORM) {
    return platform == TextPlatform::windows
               ? "Key was not saved. Check the value and Windows secure storage."
               : "Key was not saved. Check the value and the system keyring (Secret Service).";
}

// The Exports page's destination line: "Documents\KelvoroExports" on Windows, the folder itself
// elsewhere ("/home/ana/Documents/KelvoroExports").
std::string exports_destination_text(const std::filesystem::path& exports_folder,
                                     TextPlatform platform = BUILD_TEXT_PLATFORM);

} // namespace kelvoro::presentation
