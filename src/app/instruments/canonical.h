#pragma once
// The identity of one stored instrument as the rest of the application sees it, and one ranked
// local search hit. Both are plain values: nothing in them refers back to the database, and the
// semantic fields (asset class, issuer type, security role) are worked out afresh from the row's
// names and labels on every read, so a stale stored role never reaches research routing.
#include "app/historical_store/sqlite.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::instruments {

struct CanonicalInstrument {
    std::int64_t instrument_id = 0;
    std::string symbol; // upper case
    std::string name;   // the symbol when the store holds no name
    std::string venue;  // "N/A" when the store holds none
    std::string asset_class;
    std::string subtype;                                 // instrument subtype, else security type, else empty
    std::string currency;                                // "USD" when the store holds none
    std::map<std::string, std::string> provider_symbols; // provider id -> provider symbol
    std::map<std::string, std::string> capabilities;     // capability -> "applicable"/"not_applicable"
    std::string issuer_type = "unknown";
    std::string security_role = "unknown";
    std::string cik;

    // "instrument:<id>": the fabric's canonical instrument id, and the key that tells whether
    // two hits are the same instrument.
    std::string identity() const;

    bool operator==(const CanonicalInstrument&) const = default;
};

inline constexpr std::string_view DISPLAY_SEPARATOR = "  \u00B7  ";

struct InstrumentMatch {
    CanonicalInstrument instrument;
    std::int64_t score = 0;
    std::string match_kind;   // "exact_symbol" ... "none"
    std::string matched_text; // the symbol, the alias as stored, or the name; empty for "none"

    const std::string& symbol() const { return instrument.symbol; }
    const std::string& name() const { return instrument.name; }
    const std::string& exchange() const { return instrument.venue; }
    // Subtype (else asset class) with "_" as blanks, each letter that starts a word upper-cased
    // and the others lower-cased ("common_stock" -> "Common Stock").
    std::string asset_type() const;
    // Symbol, name, exchange and asset type joined by DISPLAY_SEPARATOR; the type is left out when
    // the name already ends with it as whole words ("Apple Inc. - Common Stock"). The search
    // completer uses it as its entry and as the key back to the hit, so it must be exactly this.
    std::string display_text() const;

    bool operator==(const InstrumentMatch&) const = default;
};

// The title-casing of InstrumentMatch::asset_type for any text.
std::string asset_type_label(std::string_view subtype_or_class);

// One kv_provider_symbols row as far as the record needs it.
struct ProviderSymbolRow {
    std::string provider_id;
    std::string provider_symbol;
    bool is_active = true;
    std::string mapping_status = "verified";

    bool operator==(const ProviderSymbolRow&) const = default;
};

// One kv_instrument_capabilities row.
struct CapabilityRow {
    std::string capability;
    std::string applicability;

    bool operator==(const CapabilityRow&) const = default;
};

// The kv_instruments columns the record reads; null columns are empty text.
struct StoredInstrument {
    std::int64_t instrument_id = 0;
    std::string canonical_symbol;
    std::string security_name;
    std::string asset_class;
    std::string security_type;
    std::string instrument_subtype;
    std::string primary_venue;
    std::string currency;
    std::string issuer_entity_type;
    std::string cik;

    bool operator==(const StoredInstrument&) const = default;
};

// The kv_instruments columns read into the record, for statements that need no others.
inline constexpr std::string_view STORED_INSTRUMENT_COLUMNS =
    "instrument_id, canonical_symbol, security_name, asset_class, security_type, instrument_subtype, "
    "primary_venue, currency, issuer_entity_type, cik";

// Reads the columns above from a kv_instruments row (extra columns are ignored, absent or null
// ones are empty; a cik stored as an integer is written in base ten).
StoredInstrument stored_instrument_from_row(const historical_store::sqlite::Row& row);
// The same from the current row of a statement whose result starts with the columns above, in
// their order, without building a row first.
StoredInstrument stored_instrument_from_columns(const historical_store::sqlite::Statement& statement);

// Which mapping a provider's entry carries when it has several usable ones: "verified" first,
// then "derived_official_aliases", then any other status, ties by the lowest provider symbol.
// Inactive mappings and those with status "disabled" are never carried.
std::map<std::string, std::string> usable_provider_symbols(const std::vector<ProviderSymbolRow>& mappings);

// The record of one row with its mappings and capabilities. Pure.
CanonicalInstrument build_canonical_instrument(const StoredInstrument& row,
                                               const std::vector<ProviderSymbolRow>& mappings,
                                               const std::vector<CapabilityRow>& capabilities);

// The records of several kv_instruments rows, in their order, with the provider symbols and
// capabilities read in one statement each. Each row must carry `instrument_id`. Runs on the
// connection's thread; database errors reach the caller.
std::vector<CanonicalInstrument>
load_canonical_instruments(historical_store::sqlite::Connection& connection,
                           const std::vector<historical_store::sqlite::Row>& rows);
// The same from records already read.
std::vector<CanonicalInstrument>
load_stored_canonical_instruments(historical_store::sqlite::Connection& connection,
                                  const std::vector<StoredInstrument>& stored);
CanonicalInstrument load_canonical_instrument(historical_store::sqlite::Connection& connection,
                                              const historical_store::sqlite::Row& row);

} // namespace kelvoro::instruments
