#pragma once
// The symbol rule of official listing discovery and the record in which a listing source hands
// one listed security to the import. A DiscoveredInstrument that exists has passed its checks:
// canonical symbols, a name and a venue, and an alias list without repeats.
//
// Not the active-symbol rule of the application layer nor the provider rules of market_data:
// this one allows 1 to 64 characters, A-Z and 0-9 first, then A-Z 0-9 . - / ^ = $.
#include "app/core/time.h"
#include "app/market_data/contracts.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::discovery {

inline constexpr std::string_view SYMBOL_UNSUPPORTED_MESSAGE = "Symbol contains unsupported characters.";
inline constexpr std::string_view NAME_REQUIRED_MESSAGE = "Security name is required.";
inline constexpr std::string_view VENUE_REQUIRED_MESSAGE = "Primary venue is required.";

inline constexpr std::string_view ALIAS_KIND_SOURCE_SYMBOL = "source_symbol";
inline constexpr std::string_view ALIAS_KIND_OFFICIAL_DIRECTORY_SYMBOL = "official_directory_symbol";
inline constexpr std::string_view ALIAS_KIND_OFFICIAL_SOURCE_VARIANT = "official_source_symbol_variant";
inline constexpr std::string_view ALIAS_KIND_PREVIOUS_VENUE = "previous_venue";
inline constexpr std::string_view ALIAS_KIND_PREVIOUS_SYMBOL = "previous_symbol";

// NFKC, trimmed, upper-cased; std::invalid_argument with SYMBOL_UNSUPPORTED_MESSAGE for a source
// placeholder or a text outside the rule above.
std::string normalize_symbol(std::string_view symbol);

// (alias, kind) pairs; an empty kind means ALIAS_KIND_OFFICIAL_SOURCE_VARIANT.
using AliasPairs = std::vector<std::pair<std::string, std::string>>;

// The fields as a source reads them, before any check.
struct DiscoveredInstrumentFields {
    std::string canonical_symbol{};
    std::string security_name{};
    market_data::AssetClass asset_class{market_data::AssetClass::EQUITY};
    std::string security_type{};
    std::string primary_venue{};
    std::string currency{"USD"};
    std::string country_code{"US"};
    std::optional<std::string> cik{};
    std::optional<core::Date> listing_date{};
    std::optional<std::string> provider_symbol{};
    AliasPairs official_aliases{};
    std::optional<std::string> source_partition{};
    std::vector<std::string> verified_previous_symbols{};

    bool operator==(const DiscoveredInstrumentFields&) const = default;
};

// Immutable once built. Construction normalises in this order and the first refusal wins
// (std::invalid_argument with one of the three messages above): symbol, name, venue, aliases
// (a refused alias is dropped silently), previous symbols (a refused one refuses the record),
// partition (trimmed, lower-cased, empty -> none). Name and venue are checked trimmed but kept
// as given.
class DiscoveredInstrument {
public:
    explicit DiscoveredInstrument(DiscoveredInstrumentFields fields);

    const std::string& canonical_symbol() const { return _f.canonical_symbol; }
    const std::string& security_name() const { return _f.security_name; }
    market_data::AssetClass asset_class() const { return _f.asset_class; }
    std::string_view asset_class_text() const { return market_data::to_text(_f.asset_class); }
    const std::string& security_type() const { return _f.security_type; }
    const std::string& primary_venue() const { return _f.primary_venue; }
    const std::string& currency() const { return _f.currency; }
    const std::string& country_code() const { return _f.country_code; }
    const std::optional<std::string>& cik() const { return _f.cik; }
    const std::optional<core::Date>& listing_date() const { return _f.listing_date; }
    const std::optional<std::string>& provider_symbol() const { return _f.provider_symbol; }
    const AliasPairs& official_aliases() const { return _f.official_aliases; }
    const std::optional<std::string>& source_partition() const { return _f.source_partition; }
    const std::vector<std::string>& verified_previous_symbols() const { return _f.verified_previous_symbols; }

    // The provider symbol, or the canonical symbol when the source gave none.
    const std::string& source_symbol() const {
        return _f.provider_symbol ? *_f.provider_symbol : _f.canonical_symbol;
    }
    const DiscoveredInstrumentFields& fields() const { return _f; }

    bool operator==(const DiscoveredInstrument& other) const { return _f == other._f; }

private:
    DiscoveredInstrumentFields _f;
};

} // namespace kelvoro::discovery
