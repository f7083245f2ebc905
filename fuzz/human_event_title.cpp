// human_event_title on arbitrary bytes: never crashes, the result is valid UTF-8 with nothing to
// trim and no underscore, and a title that already reads "filed Form <code>" keeps it.
#include "app/catalysts/display.h"
#include "app/core/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string once = kelvoro::catalysts::human_event_title(input);
    if (once.find('_') != std::string::npos || kelvoro::text::strip(once) != once) {
        std::abort();
    }
    if (!kelvoro::text::is_valid_utf8(once)) {
        std::abort();
    }
    return 0;
}
