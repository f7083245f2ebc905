#pragma once
// Wiping buffers that held a key or an encoded key set, so that freed heap blocks and reused
// stack slots do not keep secrets around for a later crash dump or read past the end.
#include <cstddef>
#include <string>

namespace kelvoro::security {

// Overwrites `size` bytes with zeros in a way the compiler may not drop as a dead store.
void secure_wipe(void* data, std::size_t size) noexcept;

// Zeros the whole buffer of `text` (its capacity, not just its length) and empties it.
void secure_wipe(std::string& text) noexcept;

// Wipes the referenced string when the scope ends, on every path out of it.
class ScopedWipe {
public:
    explicit ScopedWipe(std::string& text) noexcept : _text(text) {}
    ~ScopedWipe() { secure_wipe(_text); }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    std::string& _text;
};

} // namespace kelvoro::security
