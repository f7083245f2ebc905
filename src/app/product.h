#pragma once
// The product's identity. Exactly one instance exists: PRODUCT. The diagnostic report reads
// `version` and `build_identity`; HTTP user agents carry their own fixed texts and are not
// derived from it.
#include <string_view>

namespace kelvoro {

struct ProductIdentity {
    std::string_view name{};
    std::string_view company{};
    std::string_view version{};
    std::string_view build_identity{};
    std::string_view publisher{};

    bool operator==(const ProductIdentity&) const = default;
};

// Views of string literals, so the constant is usable from any static initialiser.
inline constexpr ProductIdentity PRODUCT{
    .name = "Kelvoro",
    .company = "Pellowan",
    .version = "1.6.2",
    .build_identity = "kv-v1.6.2-sec-best-alignment-r18",
    .publisher = "Pellowan",
};

} // namespace kelvoro
