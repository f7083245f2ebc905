// Any text through the ISO 8601 reader: no crash, no sanitizer report, and every accepted
// instant writes back to a text that reads as the same instant.
#include "app/core/time.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvoro::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto parsed = parse_iso_datetime(text);
    const auto utc = parse_iso_utc(text);
    const auto aware = parse_iso_aware(text);
    (void)parse_iso_date(text);
    if (!parsed) {
        if (utc || aware)
            std::abort();
        return 0;
    }
    if (aware && !parsed->offset)
        std::abort();
    // The wall time alone round-trips through the naive writer.
    const auto wall = parse_iso_datetime(to_iso(parsed->wall));
    if (!wall || wall->wall != parsed->wall || wall->offset)
        std::abort();
    if (parsed->offset) {
        const auto with_offset = parse_iso_datetime(to_iso(parsed->wall, *parsed->offset));
        if (!with_offset || !(*with_offset == *parsed))
            std::abort();
    }
    if (utc) {
        const std::string written = to_iso(*utc);
        if (parse_iso_utc(written) != utc || parse_iso_aware(written) != utc)
            std::abort();
        if (to_iso(*parse_iso_utc(written)) != written)
            std::abort();
        if (parse_iso_utc(to_iso_blank(*utc)) != utc)
            std::abort();
    }
    return 0;
}
