// Listing-directory files on arbitrary bytes. The first input byte picks the subsource, the rest
// is the file text. Checks:
// - validate_official_directory never throws, gives "complete" exactly when no reason was found,
//   and a row count equal to the records it returns;
// - every record's canonical symbol passes normalize_symbol unchanged and has a partition;
// - parse_nasdaq_directory either refuses with one of its two messages or counts no more errors
//   than lines.
#include "app/discovery/directory_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace d = kelvoro::discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view subsource = (data[0] & 1) != 0 ? d::SUBSOURCE_OTHER : d::SUBSOURCE_NASDAQ;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto result = d::validate_official_directory(subsource, text, (data[0] & 1) != 0 ? "N" : "Q", 1200);
    const auto& v = result.validation;
    if (v.complete != !v.reason.has_value() || v.complete != (v.status == "complete")) {
        std::abort();
    }
    if (v.row_count != static_cast<std::int64_t>(result.instruments.size())) {
        std::abort();
    }
    for (const auto& record : result.instruments) {
        if (d::normalize_symbol(record.canonical_symbol()) != record.canonical_symbol() ||
            record.source_partition() != std::optional<std::string>(std::string(subsource))) {
            std::abort();
        }
    }
    try {
        const auto parsed = d::parse_nasdaq_directory(text, "Q");
        if (parsed.parse_errors < 0 ||
            static_cast<std::size_t>(parsed.parse_errors) > d::directory_lines(text).size()) {
            std::abort();
        }
    } catch (const std::invalid_argument& e) {
        if (std::strcmp(e.what(), d::EMPTY_SOURCE_MESSAGE.data()) != 0 &&
            std::strcmp(e.what(), d::TOO_MANY_ERRORS_MESSAGE.data()) != 0) {
            std::abort();
        }
    }
    return 0;
}
