// redact_secrets on arbitrary bytes: never crashes, stays linear, and a second run changes
// nothing (no secret survives that a further pass would still find).
#include "app/security/redaction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string once = kelvoro::security::redact_secrets(input);
    if (kelvoro::security::redact_secrets(once) != once) {
        std::abort();
    }
    return 0;
}
