#pragma once
// Keeping unusable symbol texts away from providers: source placeholders ("N/A", "NONE") found in
// listing directories, the Yahoo Finance symbol rule, and the decision which Yahoo symbol (if
// any) an instrument may use, from the aliases the reference database holds for it.
//
// All functions are pure and may run on any thread.
#include "app/core/json.h"
#include "app/normalization/alias_kinds.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::market_data {

// The one set of provider-scoped alias kinds, shared with search and the resolver; only aliases
// of these kinds count as evidence below.
using normalization::is_provider_scoped_alias_kind;
using normalization::PROVIDER_SCOPED_ALIAS_KINDS;

// A symbol cannot be represented safely for a provider; the message is one of the texts below.
class ProviderSymbolError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view SYMBOL_NOT_TEXT = "Symbol must be a string.";
inline constexpr std::string_view SYMBOL_FORMAT_INVALID = "Symbol format is invalid.";
inline constexpr std::string_view SYMBOL_IS_PLACEHOLDER =
    "Symbol is a source placeholder, not a tradable identity.";
inline constexpr std::string_view SYMBOL_LENGTH_INVALID = "Symbol length is invalid.";
inline constexpr std::string_view SYMBOL_HAS_CONTROL_OR_SPACE =
    "Symbol must not contain control or whitespace characters.";
inline constexpr std::string_view SYMBOL_HAS_URL_CONTROL =
    "Symbol contains unsupported URL control characters.";
inline constexpr std::string_view SYMBOL_HAS_UNSUPPORTED = "Symbol contains unsupported characters.";

inline constexpr std::size_t MAX_YAHOO_SYMBOL_LENGTH = 64;

inline constexpr std::string_view STATUS_SUPPORTED = "supported";
inline constexpr std::string_view STATUS_UNSUPPORTED = "unsupported";

// Which Yahoo symbol an instrument may use, and why.
struct ProviderSymbolDecision {
    std::string provider_id{"yahoo"};
    std::string canonical_symbol{};               // trimmed and upper-cased
    std::optional<std::string> provider_symbol{}; // the Yahoo symbol to use
    std::string status{};                         // "supported" or "unsupported"
    std::string reason{};
    std::string mapping_source{};                // what the decision rests on
    std::vector<std::string> evidence_aliases{}; // the aliases it rests on

    bool supported() const { return status == STATUS_SUPPORTED && provider_symbol.has_value(); }

    bool operator==(const ProviderSymbolDecision&) const = default;
};

// True for an empty text, a text that is empty after trimming, and a source placeholder: after
// trimming and upper-casing, one of NONE, NULL, N/A, UNKNOWN, UNLISTED, NOT AVAILABLE, NOT
// APPLICABLE, NO TICKER (NOT and NO joined to the next word directly or by one blank, "_" or
// "-"), followed by any number of "." and "-".
bool is_placeholder_symbol(std::string_view value);
// An absent value is a placeholder.
bool is_placeholder_symbol(const std::optional<std::string>& value);
// A non-text JSON value is judged by its JSON text (null is absent).
bool is_placeholder_symbol_value(const json::Value& value);

// The Yahoo symbol for `raw` (upper-cased), or ProviderSymbolError with the first failing
// check's message.
std::string normalize_yahoo_symbol(std::string_view raw);
// A value that is not a JSON string fails with "Symbol must be a string.".
std::string normalize_yahoo_symbol_value(const json::Value& raw);

// (alias text, alias kind) pairs, in any order.
using SymbolAliases = std::vector<std::pair<std::string, std::string>>;

// Never throws for a symbol problem: every outcome is a decision.
ProviderSymbolDecision derive_yahoo_provider_symbol(std::string_view canonical_symbol,
                                                    const SymbolAliases& aliases);

} // namespace kelvoro::market_data
