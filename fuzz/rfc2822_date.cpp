// The RSS date reader on any text: no crash, and every answer is an instant within years 1-9999.
#include "app/catalysts/feeds/rfc2822.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = kelvoro::feeds::parse_rfc2822(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed && !kelvoro::core::is_representable(*parsed))
        std::abort();
    return 0;
}
