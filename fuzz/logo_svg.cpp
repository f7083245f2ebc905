// Local logo file bytes through the SVG rule and the suffix/signature media-type rule. No crash,
// no sanitizer report; an accepted SVG never holds a script tag.
#include "app/company_logos/company_logo_service.h"
#include "app/core/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvoro::company_logos;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (is_safe_svg(bytes)) {
        std::string_view body = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
        if (kelvoro::text::lower(body).find("<script") != std::string::npos) {
            std::abort();
        }
    }
    for (std::string_view suffix : {".png", ".jpg", ".jpeg", ".webp", ".svg", ".gif"}) {
        (void)local_logo_media_type(suffix, bytes);
    }
    return 0;
}
