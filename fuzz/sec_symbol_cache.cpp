// The SEC ticker cache loader on any bytes: never throws, and every entry it keeps is a CIK of
// ASCII digits, which the written form then reads back unchanged.
#include "app/catalysts/feeds/sec_symbol_resolver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto symbols = kelvoro::feeds::parse_symbol_cache(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [ticker, cik] : symbols)
        for (char c : cik)
            if (c < '0' || c > '9')
                std::abort();
    const kelvoro::core::UtcTime stamp{kelvoro::core::Microseconds{1'700'000'000'000'000LL}};
    const auto written = kelvoro::feeds::symbol_cache_bytes(symbols, stamp);
    if (kelvoro::feeds::parse_symbol_cache(written) != symbols)
        std::abort();
    return 0;
}
