#include "app/presentation/platform_texts.h"

namespace kelvoro::presentation {

std::string exports_destination_text(const std::filesystem::path& exports_folder, TextPlatform platform) {
    if (platform == TextPlatform::windows)
        return "DESTINATION\nDocuments\\KelvoroExports";
    // generic_string: the separator of the systems that are not Windows, whatever the build.
    return "DESTINATION\n" + exports_folder.generic_string();
}

} // namespace kelvoro::presentation
