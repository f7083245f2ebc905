#pragma once
// The provider-scoped alias kinds: a provider's or a source's own spelling of a symbol. Aliases of
// these kinds never become search documents, the resolver never matches them, and they are the
// only evidence the provider-symbol rules accept. One set for the whole program.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::normalization {

inline constexpr std::array<std::string_view, 4> PROVIDER_SCOPED_ALIAS_KINDS = {
    "source_symbol",
    "provider_symbol",
    "official_directory_symbol",
    "official_source_symbol_variant",
};

// True when the kind, trimmed and lower-cased, is one of PROVIDER_SCOPED_ALIAS_KINDS.
bool is_provider_scoped_alias_kind(std::string_view kind);
// A null kind counts as empty text, which is not provider-scoped.
bool is_provider_scoped_alias_kind(const std::optional<std::string>& kind);

} // namespace kelvoro::normalization
