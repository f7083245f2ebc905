#pragma once
// How a listed security is classified from the names and labels a row carries: the listing
// classifier for official directory names, and the three semantic dimensions every stored
// instrument gets (canonical asset class, issuer entity type, security role).
//
// Discovery, the reference seeder, the record builder and search scoring all call these, so one
// policy holds wherever a listing enters or leaves the store. Every function is pure (no table,
// no state), never fails and may run on any thread; a missing value is passed as empty text.
// Wording tests ignore letter case and look for whole words, a word being bounded by the text's
// edge or a character that is not a Unicode letter, digit or "_".
#include <string>
#include <string_view>

namespace kelvoro::instruments {

// Canonical asset classes (the fabric's AssetClass texts) produced by the rules below.
inline constexpr std::string_view ASSET_EQUITY = "equity";
inline constexpr std::string_view ASSET_ETF = "etf";
inline constexpr std::string_view ASSET_ETN = "etn";
inline constexpr std::string_view ASSET_ADR = "adr";
inline constexpr std::string_view ASSET_CLOSED_END_FUND = "closed_end_fund";
inline constexpr std::string_view ASSET_PREFERRED = "preferred";
inline constexpr std::string_view ASSET_WARRANT = "warrant";
inline constexpr std::string_view ASSET_RIGHT = "right";
inline constexpr std::string_view ASSET_UNIT = "unit";
inline constexpr std::string_view ASSET_FX = "fx";
inline constexpr std::string_view ASSET_CRYPTO_SPOT = "crypto_spot";
inline constexpr std::string_view ASSET_COMMODITY_SPOT = "commodity_spot";

// Issuer entity types. A classification file may bring others (such as "trust_vehicle"); they
// are stored and passed on as given.
inline constexpr std::string_view ISSUER_OPERATING_COMPANY = "operating_company";
inline constexpr std::string_view ISSUER_OPERATING_PARTNERSHIP = "operating_partnership";
inline constexpr std::string_view ISSUER_FUND_VEHICLE = "fund_vehicle";
inline constexpr std::string_view ISSUER_CLOSED_END_FUND = "closed_end_fund";
inline constexpr std::string_view ISSUER_NON_COMPANY_MARKET_INSTRUMENT = "non_company_market_instrument";
inline constexpr std::string_view ISSUER_UNKNOWN = "unknown";

// Security roles; a stored row starts at ROLE_UNKNOWN until a rule fills it.
inline constexpr std::string_view ROLE_PRIMARY_COMMON = "primary_common";
inline constexpr std::string_view ROLE_PREFERRED_SECURITY = "preferred_security";
inline constexpr std::string_view ROLE_ALTERNATE_SECURITY = "alternate_security";
inline constexpr std::string_view ROLE_FUND = "fund";
inline constexpr std::string_view ROLE_OTHER = "other";
inline constexpr std::string_view ROLE_UNKNOWN = "unknown";

// What an official listing name says the security is.
struct SecurityClassification {
    std::string asset_class;   // "etn", "etf", "closed_end_fund", "unit", "warrant", "right",
                               // "equity", "preferred" or "adr"
    std::string security_type; // display label stored as the row's security type

    bool operator==(const SecurityClassification&) const = default;
};

// The classification of a listing name; `provider_etp_flag` says the listing source marks the
// row as an exchange-traded product (it decides only when no wording does). The symbol is
// deliberately not an input: a suffix such as .WS or -P decides nothing here.
SecurityClassification classify_official_security(std::string_view name, bool provider_etp_flag = false);

bool has_explicit_etn_marker(std::string_view name);
bool has_explicit_etf_marker(std::string_view name);
// "common" then "stock"/"share"/"shares", or "ordinary" then "share"/"shares".
bool has_explicit_common_marker(std::string_view name);

// "common" then "stock", "share", "shares", "unit" or "units".
bool has_common_security_marker(std::string_view name);
// A preferred series wording (term preferred, series X preferred, preferred stock with a series,
// due date or percentage after it, preferred units, preference units, depositary shares of a
// preferred). "XYZ Preferred Securities Income Fund" carries none.
bool has_preferred_security_marker(std::string_view name);

struct UnitSemantics {
    std::string issuer_type;
    std::string security_role;

    bool operator==(const UnitSemantics&) const = default;
};

// The issuer entity type and security role of an exchange unit (a bundle, a trust unit, a
// partnership or LLC unit, a preferred unit).
UnitSemantics classify_unit_semantics(std::string_view name, std::string_view issuer_type = "");

// The name with every security descriptor ("Common Stock", "Class A", "Warrants", "ETF", ...)
// replaced by a blank, otherwise untouched ("Apple Inc. Common Stock" -> "Apple Inc.  ").
std::string blank_security_descriptors(std::string_view value);

// The issuer form of a listing name: security descriptors removed, then the canonical search form
// ("Apple Inc. - Common Stock" -> "apple").
std::string normalize_issuer_name(std::string_view value);

// The canonical asset class from whatever older or provider label a row carries; labels with no
// canonical form pass through lower-cased with blanks as "_" ("Index" -> "index").
std::string canonical_asset_class(std::string_view asset_class, std::string_view subtype = "",
                                  std::string_view security_type = "", std::string_view name = "");

// Whether listing wording shows a closed-end fund.
bool _looks_like_closed_end_fund(std::string_view name, std::string_view security_type = "");

// The role of the traded security. The symbol counts only through the share-class variant test
// (a "-", "." or "/" then P and at most one more letter at its end, as in BAC-PL or ABR.PD).
std::string classify_security_role(std::string_view asset_class, std::string_view subtype,
                                   std::string_view security_type, std::string_view symbol,
                                   std::string_view name, std::string_view issuer_type = "");

// The issuer entity type an asset label implies.
std::string default_issuer_entity_type(std::string_view asset_class, std::string_view name = "");

} // namespace kelvoro::instruments
