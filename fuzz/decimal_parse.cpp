// Text -> Decimal: parsing never crashes, and str() of every accepted value reads back as the
// same representation. Accepted values then go through the other operations once.
#include "app/core/decimal.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using kelvoro::core::Decimal;
using kelvoro::core::DecimalError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = Decimal::try_from_text(text);
    if (!parsed) {
        return 0;
    }
    const Decimal& d = *parsed;
    const auto back = Decimal::try_from_text(d.to_string());
    if (!back || !back->same_representation(d) || back->hash() != d.hash()) {
        __builtin_trap();
    }
    if (!d.is_nan() && (d.compare(*back) != 0 || !(d == *back))) {
        __builtin_trap();
    }
    (void)d.to_double();
    (void)d.to_int64();
    (void)d.truncate_to_int64();
    (void)d.format_fixed(2, true);
    (void)d.normalize();
    (void)d.to_integral();
    try {
        (void)(d + d);
        (void)(d - Decimal(1));
        (void)(d * d);
        (void)(Decimal(1) / d);
        (void)d.quantize_places(2);
    } catch (const DecimalError&) {
        // Trapped conditions (0/0, overflow, quantize beyond 28 digits) are expected here.
    }
    return 0;
}
