/*
 * Matches a kind against one fixed array by linear search, after folding it.
 */
#include "app/normalization/alias_kinds.h"

#include "app/core/text.h"

#include <algorithm>

namespace kelvoro::normalization {

bool is_provider_scoped_alias_kind(std::string_view kind) {
    const std::string folded = text::lower(text::strip(kind));
    return std::find(PROVIDER_SCOPED_ALIAS_KINDS.begin(), PROVIDER_SCOPED_ALIAS_KINDS.end(), folded) !=
           PROVIDER_SCOPED_ALIAS_KINDS.end();
}

bool is_provider_scoped_alias_kind(const std::optional<std::string>& kind) {
    // Without the explicit view, a std::string would convert equally well to either overload and
    // the call would be ambiguous.
    return kind.has_value() && is_provider_scoped_alias_kind(std::string_view(*kind));
}

} // namespace kelvoro::normalization
