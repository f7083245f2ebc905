/*
 * Checks provider ids against the public list, with two tidying forms that differ in whether an
 * unknown id gives a fallback or throws.
 */
#include "app/providers/public_policy/public_policy.h"

#include "app/core/text.h"

#include <algorithm>
#include <stdexcept>

namespace kelvoro::public_policy {

bool is_public_provider(std::string_view provider_id) {
    return std::find(PUBLIC_PROVIDER_IDS.begin(), PUBLIC_PROVIDER_IDS.end(), provider_id) !=
           PUBLIC_PROVIDER_IDS.end();
}

std::string normalize_public_provider(std::string_view provider_id, std::string_view fallback) {
    std::string normalized = text::lower(text::strip(provider_id));
    // " Yahoo " has become "yahoo" by now and passes. The fallback is returned without a check
    // against the list, so the caller answers for it.
    if (is_public_provider(normalized)) {
        return normalized;
    }
    return std::string(fallback);
}

std::string require_public_provider(std::string_view provider_id) {
    std::string normalized = text::lower(text::strip(provider_id));
    if (!is_public_provider(normalized)) {
        throw std::invalid_argument("Provider '" + normalized + "' is not available in this public build.");
    }
    return normalized;
}

} // namespace kelvoro::public_policy
