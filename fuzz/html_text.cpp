// The description reader on any bytes: the text is valid UTF-8 and already clean (single blanks,
// no blank at either end), so the normaliser's cleaning leaves it as it is.
#include "app/catalysts/feeds/html_text.h"
#include "app/catalysts/normalizer.h"
#include "app/core/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvoro;
    const std::string readable =
        feeds::html_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!text::is_valid_utf8(readable) || catalysts::clean_text(readable) != readable)
        std::abort();
    return 0;
}
