#pragma once
// The providers a public build may select: the keyless chart provider and Finnhub. Every
// provider switch, the saved default provider and the provider registry's allow-list pass
// through here.
#include <array>
#include <string>
#include <string_view>

namespace kelvoro::public_policy {

// In this order (the order the window lists them).
inline constexpr std::array<std::string_view, 2> PUBLIC_PROVIDER_IDS{"yahoo", "finnhub"};
// The public providers that need a user key.
inline constexpr std::array<std::string_view, 1> PUBLIC_CREDENTIAL_PROVIDER_IDS{"finnhub"};
inline constexpr std::string_view DEFAULT_PUBLIC_PROVIDER = "yahoo";

// Exact membership in PUBLIC_PROVIDER_IDS (no trimming or case change).
bool is_public_provider(std::string_view provider_id);

// The id trimmed and lower-cased when it names a public provider, else `fallback` as given.
std::string normalize_public_provider(std::string_view provider_id,
                                      std::string_view fallback = DEFAULT_PUBLIC_PROVIDER);

// The id trimmed and lower-cased; std::invalid_argument "Provider '{id}' is not available in
// this public build." (with the normalised id) when it is not a public provider.
std::string require_public_provider(std::string_view provider_id);

} // namespace kelvoro::public_policy
