// Where keys and exports live, said for the platform the program runs on.
#include "app/presentation/platform_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvoro::presentation {
namespace {

// The platform is passed in, so both wordings are checked whatever system the tests are built on.
TEST(PlatformTexts, EachTextNamesThePlatformsOwnStoreAndFolder) {
    struct Case {
        TextPlatform platform;
        const char* stored;
        const char* stay;
        const char* not_saved;
        const char* destination;
    };
    const Case cases[] = {
        {TextPlatform::windows, "Keys are stored only in Windows Credential Manager; no shared key is embedded.",
         "Choose automatic Smart Search or force one eligible provider. API keys stay in Windows Credential Manager.",
         "Key was not saved. Check the value and Windows secure storage.", "DESTINATION\nDocuments\\KelvoroExports"},
        {TextPlatform::other,
         "Keys are stored only in the system keyring (Secret Service); no shared key is embedded.",
         "Choose automatic Smart Search or force one eligible provider. API keys stay in the system keyring (Secret "
         "Service).",
         "Key was not saved. Check the value and the system keyring (Secret Service).",
         "DESTINATION\n/home/ana/Documents/KelvoroExports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform == TextPlatform::windows ? "windows" : "other");
        EXPECT_EQ(stored_keys_text(c.platform), c.stored);
        EXPECT_EQ(keys_stay_text(c.platform), c.stay);
        EXPECT_EQ(key_not_saved_text(c.platform), c.not_saved);
        // Both cases pass the same folder. The Windows text ignores it and shows the fixed
        // Documents\KelvoroExports, while the other text prints the path in full.
        EXPECT_EQ(exports_destination_text("/home/ana/Documents/KelvoroExports", c.platform), c.destination);
    }
}

// Calls the functions without a platform, so they must fall back to the one chosen at build time.
// On Windows only the constant is compared, since the wording is covered above.
TEST(PlatformTexts, TheBuildsOwnTextsSpeakOfItsOwnPlatform) {
#ifdef _WIN32
    EXPECT_EQ(BUILD_TEXT_PLATFORM, TextPlatform::windows);
#else
    EXPECT_EQ(BUILD_TEXT_PLATFORM, TextPlatform::other);
    // The first three results are wrapped because a braced list in a loop needs elements of a
    // single type.
    for (const std::string& text : {std::string(stored_keys_text()), std::string(keys_stay_text()),
                                   std::string(key_not_saved_text()),
                                   exports_destination_text("/home/ana/Documents/KelvoroExports")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find("Windows"), std::string::npos);
        // A backslash would mean that the Windows form of the export folder had slipped into this
        // build.
        EXPECT_EQ(text.find('\\'), std::string::npos);
    }
#endif
}

} // namespace
} // namespace kelvoro::presentation
