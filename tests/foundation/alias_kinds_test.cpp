/*
 * Checks through one table which alias kinds count as scoped to a provider, with an absent kind
 * counting as not scoped.
 */
#include "app/normalization/alias_kinds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvoro::normalization {
namespace {

TEST(ProviderScopedAliasKindTest, ComparesTrimmedAndLowerCased) {
    struct Case {
        std::optional<std::string> kind;
        bool provider_scoped;
    };
    // Blanks at the ends are trimmed, but one inside is not turned into an underscore, so
    // "provider symbol" does not match.
    const std::vector<Case> cases = {
        {"source_symbol", true},
        {"provider_symbol", true},
        {"official_directory_symbol", true},
        {"official_source_symbol_variant", true},
        {" Provider_Symbol ", true},
        {"\tSOURCE_SYMBOL\n", true},
        {"symbol", false},
        {"company_name", false},
        {"provider symbol", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.value_or("<null>"));
        EXPECT_EQ(is_provider_scoped_alias_kind(c.kind), c.provider_scoped);
        // An absent kind has no text to pass as a view, and dereferencing an empty optional is
        // undefined.
        if (c.kind) {
            EXPECT_EQ(is_provider_scoped_alias_kind(std::string_view(*c.kind)), c.provider_scoped);
        }
    }
}

} // namespace
} // namespace kelvoro::normalization
