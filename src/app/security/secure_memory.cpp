#include "app/security/secure_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace kelvoro::security {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) {
        return;
    }
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#else
    explicit_bzero(data, size);
#endif
}

void secure_wipe(std::string& text) noexcept {
    // Growing to the capacity never reallocates, and makes the bytes past the length (left over
    // from an earlier, longer value) part of what is wiped.
    text.resize(text.capacity());
    secure_wipe(text.data(), text.size());
    text.clear();
}

} // namespace kelvoro::security
