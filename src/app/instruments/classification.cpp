#include "app/instruments/classification.h"

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/normalization/search_text.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvoro::instruments {
namespace {

// Every wording is matched as Unicode text, ignoring case, with "." spanning line breaks.
class Pattern : public core::Regex {
public:
    explicit Pattern(std::string_view pattern)
        : core::Regex(pattern, core::RegexFlags::utf | core::RegexFlags::ucp | core::RegexFlags::caseless |
                                   core::RegexFlags::dotall) {}
};

// Names come from outside (directory files, provider rows, the store); PCRE2 refuses ill-formed
// UTF-8, so such text is matched in its replacement-character form instead.
using Subject = core::Utf8Subject;

bool matches(const Pattern& pattern, std::string_view value) {
    return pattern.search(Subject(value));
}

// Whole-word edges: the text's edge or a character that is not a letter, digit or "_".
#define KV_B "(?<![\\p{L}\\p{N}_])"
#define KV_E "(?![\\p{L}\\p{N}_])"

// Listing classifier wordings.
const Pattern& etn_marker() {
    static const Pattern p(KV_B "(?:ETN|EXCHANGE[- ]TRADED\\s+NOTES?)" KV_E);
    return p;
}
const Pattern& etf_marker() {
    static const Pattern p(KV_B "(?:ETF|EXCHANGE[- ]TRADED\\s+FUNDS?)" KV_E);
    return p;
}
const Pattern& closed_end_wording() {
    static const Pattern p(KV_B "CLOSED[- ]END\\s+FUNDS?" KV_E);
    return p;
}
const Pattern& unit_security_wording() {
    static const Pattern p(KV_B "(?:UNITS?\\s*,?\\s+(?:EACH|CONSISTING|COMPRISED)|COMMON\\s+UNITS?)" KV_E);
    return p;
}
const Pattern& warrant_wording() {
    static const Pattern p(KV_B "WARRANTS?" KV_E);
    return p;
}
const Pattern& right_wording() {
    static const Pattern p(KV_B "RIGHTS?" KV_E);
    return p;
}
const Pattern& explicit_common_marker() {
    static const Pattern p(KV_B "(?:COMMON\\s+(?:STOCK|SHARES?)|ORDINARY\\s+SHARES?)" KV_E);
    return p;
}
const Pattern& listing_preferred_wording() {
    static const Pattern p(KV_B "(?:TERM\\s+PREFERRED"
                                "|SERIES\\s+[\\p{L}\\p{N}-]+\\s+(?:TERM\\s+)?PREFERRED"
                                "|PREFERRED\\s+(?:STOCK|SHARES?|SECURITY|SECURITIES)"
                                "|PFD)" KV_E);
    return p;
}
const Pattern& depositary_wording() {
    static const Pattern p(KV_B "(?:(?:AMERICAN\\s+)?DEPOSITARY\\s+(?:SHARES?|RECEIPTS?)|ADR)" KV_E);
    return p;
}
const Pattern& unit_word() {
    static const Pattern p(KV_B "UNITS?" KV_E);
    return p;
}

// Instrument rule wordings.
const Pattern& common_security_marker() {
    static const Pattern p(KV_B "COMMON\\s+(?:STOCK|SHARES?|UNITS?)" KV_E);
    return p;
}
const Pattern& preferred_security_marker() {
    static const Pattern p(
        KV_B "(?:TERM\\s+PREFERRED" KV_E "|SERIES\\s+[\\p{L}\\p{N}-]+\\s+(?:TERM\\s+)?PREFERRED" KV_E
             "|PREFERRED\\s+(?:STOCK|SHARES?)" KV_E ".*?(?:" KV_B "(?:SERIES|DUE)" KV_E "|\\d(?:\\.\\d+)?%)"
             "|PREFERRED(?:\\s+(?:LIMITED\\s+PARTNERSHIP|CLASS\\s+[\\p{L}\\p{N}-]+))*\\s+UNITS?" KV_E
             "|PREFERENCE\\s+UNITS?" KV_E "|DEPOSITARY\\s+SHARE[\\p{L}\\p{N}_]*" KV_E ".*?" KV_B
             "PREFERRED" KV_E ")");
    return p;
}
const Pattern& packaged_unit_wording() {
    static const Pattern p(KV_B "UNITS?" KV_E ".*?" KV_B "(?:EACH|CONSISTING|COMPRISED)" KV_E ".*?" KV_B
                                "(?:SHARE|STOCK|WARRANT|RIGHT)" KV_E);
    return p;
}
const Pattern& partnership_unit_wording() {
    static const Pattern p(KV_B "(?:COMMON UNITS?|LIMITED PARTNER INTERESTS?|LIMITED PARTNERSHIP INTERESTS?"
                                "|LIMITED PARTNERSHIP UNITS?|OPERATING PARTNERSHIP UNITS?"
                                "|LIMITED LIABILITY COMPANY INTERESTS?)" KV_E);
    return p;
}
// LP, L.P., L. P. count; ALP and LPX do not.
const Pattern& legal_partnership_wording() {
    static const Pattern p(KV_B "LIMITED PARTNERSHIP" KV_E
                                "|(?:^|(?<=[\\s,]))L\\s*\\.?\\s*P\\s*\\.?(?=$|[\\s,-])");
    return p;
}
const Pattern& legal_llc_wording() {
    static const Pattern p(KV_B "LIMITED LIABILITY COMPANY" KV_E
                                "|(?:^|(?<=[\\s,]))L\\s*\\.?\\s*L\\s*\\.?\\s*C\\s*\\.?(?=$|[\\s,-])");
    return p;
}
const Pattern& trust_unit_wording() {
    static const Pattern p(KV_B "(?:UNITS? OF BENEFICIAL INTEREST|FUND UNITS?|TRUST)" KV_E);
    return p;
}
const Pattern& security_descriptors() {
    static const Pattern p(KV_B "(?:THE|NEW|COMMON STOCK|COMMON SHARES?(?: OF BENEFICIAL INTEREST)?"
                                "|ORDINARY SHARES?|CLASS \\p{L}|PREFERRED(?: (?:STOCK|SHARES?))?"
                                "|DEPOSITARY SHARES?|DEPOSITARY RECEIPTS?|WARRANTS?|RIGHTS?|UNITS?|NOTES?"
                                "|BONDS?|EXCHANGE TRADED FUND|ETF|ETN)" KV_E);
    return p;
}
const Pattern& share_class_variant_symbol() {
    static const Pattern p("[-./]P\\p{L}?\\z");
    return p;
}

// Word tests on detail texts.
const Pattern& word_right() {
    static const Pattern p(KV_B "RIGHTS?" KV_E);
    return p;
}
const Pattern& role_alternate_words() {
    static const Pattern p(KV_B "(?:WARRANT|RIGHT|NOTE|NOTES|DEPOSITARY SHARE)" KV_E);
    return p;
}
const Pattern& closed_end_alternate_words() {
    static const Pattern p(KV_B "(?:WARRANT|RIGHT|UNIT|NOTE|NOTES|DEPOSITARY SHARE)" KV_E);
    return p;
}

#undef KV_B
#undef KV_E

// Trimmed, lower-cased, blanks turned into "_" (labels and issuer types).
std::string prepare_label(std::string_view value) {
    return text::replace_all(text::lower(text::strip(value)), " ", "_");
}

// Trimmed, lower-cased, "-" and blanks turned into "_" (declared types and subtypes).
std::string prepare_type(std::string_view value) {
    return text::replace_all(prepare_label(value), "-", "_");
}

std::string detail_text(std::string_view subtype, std::string_view security_type, std::string_view name) {
    std::string detail;
    detail.reserve(subtype.size() + security_type.size() + name.size() + 2);
    detail.append(subtype).append(" ").append(security_type).append(" ").append(name);
    return text::lower(detail);
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
    for (const auto option : options) {
        if (value == option) {
            return true;
        }
    }
    return false;
}

std::string translate_label(const std::string& label) {
    struct Entry {
        std::string_view label;
        std::string_view canonical;
    };
    static constexpr std::array<Entry, 10> TABLE{{
        {"exchange_traded_fund", ASSET_ETF},
        {"closed-end_fund", ASSET_CLOSED_END_FUND},
        {"physical_currency", ASSET_FX},
        {"digital_currency", ASSET_CRYPTO_SPOT},
        {"commodity", ASSET_COMMODITY_SPOT},
        {"precious_metal_spot", ASSET_COMMODITY_SPOT},
        {"depositary_share", ASSET_ADR},
        {"depositary_receipt", ASSET_ADR},
        {"preferred_stock", ASSET_PREFERRED},
        {"common_equity", ASSET_EQUITY},
    }};
    for (const auto& entry : TABLE) {
        if (label == entry.label) {
            return std::string(entry.canonical);
        }
    }
    return label;
}

} // namespace

bool has_explicit_etn_marker(std::string_view name) {
    return matches(etn_marker(), name);
}
bool has_explicit_etf_marker(std::string_view name) {
    return matches(etf_marker(), name);
}
bool has_explicit_common_marker(std::string_view name) {
    return matches(explicit_common_marker(), name);
}

SecurityClassification classify_official_security(std::string_view name, bool provider_etp_flag) {
    const std::string trimmed = text::strip(name);
    const Subject subject(trimmed);
    const std::string_view s = subject;
    if (etn_marker().search(s)) {
        return {"etn", "Exchange Traded Note"};
    }
    if (etf_marker().search(s)) {
        return {"etf", "Exchange Traded Fund"};
    }
    if (closed_end_wording().search(s)) {
        return {"closed_end_fund", "Closed-End Fund"};
    }
    if (unit_security_wording().search(s)) {
        return {"unit", "Unit"};
    }
    if (warrant_wording().search(s)) {
        return {"warrant", "Warrant"};
    }
    if (right_wording().search(s)) {
        return {"right", "Right"};
    }
    if (explicit_common_marker().search(s)) {
        return {"equity", "Common Stock"};
    }
    if (listing_preferred_wording().search(s)) {
        return {"preferred", "Preferred Stock"};
    }
    if (depositary_wording().search(s)) {
        return {"adr", "Depositary Share"};
    }
    if (unit_word().search(s)) {
        return {"unit", "Unit"};
    }
    if (provider_etp_flag) {
        return {"etf", "Exchange Traded Fund"};
    }
    return {"equity", "Listed Security"};
}

bool has_common_security_marker(std::string_view name) {
    return matches(common_security_marker(), name);
}

bool has_preferred_security_marker(std::string_view name) {
    return matches(preferred_security_marker(), name);
}

UnitSemantics classify_unit_semantics(std::string_view name, std::string_view issuer_type) {
    const Subject subject(name);
    const std::string_view s = subject;
    std::string issuer = prepare_label(issuer_type);
    if (issuer.empty()) {
        issuer = ISSUER_UNKNOWN;
    }
    if (packaged_unit_wording().search(s)) {
        return {std::string(ISSUER_UNKNOWN), std::string(ROLE_ALTERNATE_SECURITY)};
    }
    if (trust_unit_wording().search(s)) {
        return {std::string(ISSUER_FUND_VEHICLE), std::string(ROLE_FUND)};
    }
    const bool partnership_units = partnership_unit_wording().search(s);
    const bool llc = legal_llc_wording().search(s);
    const bool partnership = legal_partnership_wording().search(s) || (partnership_units && !llc);
    if (issuer == ISSUER_UNKNOWN) {
        if (llc) {
            issuer = ISSUER_OPERATING_COMPANY;
        } else if (partnership) {
            issuer = ISSUER_OPERATING_PARTNERSHIP;
        }
    }
    if (preferred_security_marker().search(s)) {
        return {issuer, std::string(ROLE_PREFERRED_SECURITY)};
    }
    if ((issuer == ISSUER_OPERATING_COMPANY || issuer == ISSUER_OPERATING_PARTNERSHIP) &&
        (partnership || llc)) {
        return {issuer, std::string(ROLE_PRIMARY_COMMON)};
    }
    if (partnership_units) {
        return {std::string(ISSUER_OPERATING_PARTNERSHIP), std::string(ROLE_PRIMARY_COMMON)};
    }
    return {issuer, std::string(ROLE_ALTERNATE_SECURITY)};
}

std::string blank_security_descriptors(std::string_view value) {
    const Subject subject(value);
    return security_descriptors().replace_all(subject, " ");
}

std::string normalize_issuer_name(std::string_view value) {
    return normalization::normalize_search_text(blank_security_descriptors(value));
}

bool _looks_like_closed_end_fund(std::string_view name, std::string_view security_type) {
    if (has_explicit_etn_marker(name) || has_explicit_etf_marker(name)) {
        return false;
    }
    std::string joined(name);
    joined.append(" ").append(security_type);
    const std::string upper = text::upper(joined);
    if (upper.find("CLOSED-END FUND") != std::string::npos ||
        upper.find("CLOSED END FUND") != std::string::npos) {
        return true;
    }
    if (upper.find("COMMON SHARES OF BENEFICIAL INTEREST") == std::string::npos) {
        return false;
    }
    const std::string padded = " " + upper + " ";
    for (const std::string_view word :
         {" FUND", " ENHANCED ", " DIVIDEND ", " INCOME ", " MUNICIPAL ", " CREDIT ", " OPPORTUNITIES "}) {
        if (padded.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string canonical_asset_class(std::string_view asset_class, std::string_view subtype,
                                  std::string_view security_type, std::string_view name) {
    std::string label = prepare_label(asset_class);
    if (label.empty()) {
        label = "unknown";
    }
    const std::string declared = prepare_type(!security_type.empty() ? security_type : subtype);
    const std::string prepared_subtype = prepare_type(subtype);
    const SecurityClassification listing =
        classify_official_security(name, label == "etf" || label == "exchange_traded_fund");

    if (has_explicit_etn_marker(name)) {
        return std::string(ASSET_ETN);
    }
    if (has_explicit_etf_marker(name)) {
        return std::string(ASSET_ETF);
    }
    if (prepared_subtype == ASSET_CLOSED_END_FUND) {
        return std::string(ASSET_CLOSED_END_FUND);
    }
    if (is_one_of(listing.asset_class,
                  {ASSET_ADR, ASSET_UNIT, ASSET_RIGHT, ASSET_WARRANT, ASSET_PREFERRED})) {
        return listing.asset_class;
    }
    if (listing.asset_class == ASSET_EQUITY && has_common_security_marker(name)) {
        return std::string(ASSET_EQUITY);
    }
    if (label == "stock" || label == "common_stock") {
        if (is_one_of(declared, {"warrant", "warrants"})) {
            return std::string(ASSET_WARRANT);
        }
        if (is_one_of(declared, {"right", "rights"})) {
            return std::string(ASSET_RIGHT);
        }
        if (is_one_of(declared, {"unit", "units"})) {
            return std::string(ASSET_UNIT);
        }
        if (is_one_of(declared, {"depositary_share", "depositary_shares", "depositary_receipt",
                                 "depositary_receipts"})) {
            return std::string(ASSET_ADR);
        }
        if (is_one_of(declared, {"preferred_share", "preferred_stock", "preferred_shares"})) {
            return std::string(ASSET_PREFERRED);
        }
        const std::string detail = detail_text(subtype, security_type, name);
        const Subject detail_subject(detail);
        if (detail.find("warrant") != std::string::npos) {
            return std::string(ASSET_WARRANT);
        }
        if (word_right().search(detail_subject)) {
            return std::string(ASSET_RIGHT);
        }
        if (unit_word().search(detail_subject)) {
            return std::string(ASSET_UNIT);
        }
        if (has_preferred_security_marker(name)) {
            return std::string(ASSET_PREFERRED);
        }
        if (detail.find("depositary share") != std::string::npos ||
            detail.find("depositary receipt") != std::string::npos ||
            detail.find("american depositary") != std::string::npos) {
            return std::string(ASSET_ADR);
        }
        if (_looks_like_closed_end_fund(name, security_type)) {
            return std::string(ASSET_CLOSED_END_FUND);
        }
        return std::string(ASSET_EQUITY);
    }
    return translate_label(label);
}

std::string classify_security_role(std::string_view asset_class, std::string_view subtype,
                                   std::string_view security_type, std::string_view symbol,
                                   std::string_view name, std::string_view issuer_type) {
    const std::string canonical = canonical_asset_class(asset_class, subtype, security_type, name);
    const std::string detail = detail_text(subtype, security_type, name);
    const Subject detail_subject(detail);
    const std::string issuer = prepare_label(issuer_type);
    const bool share_class_variant = matches(share_class_variant_symbol(), symbol);

    if (is_one_of(canonical, {ASSET_ETN, ASSET_RIGHT, ASSET_WARRANT})) {
        return std::string(ROLE_ALTERNATE_SECURITY);
    }
    if (canonical == ASSET_UNIT) {
        return classify_unit_semantics(name, issuer_type).security_role;
    }
    if (has_preferred_security_marker(name)) {
        return std::string(ROLE_PREFERRED_SECURITY);
    }
    if (has_common_security_marker(name)) {
        return std::string(ROLE_PRIMARY_COMMON);
    }
    if (issuer == ISSUER_CLOSED_END_FUND) {
        if (is_one_of(canonical, {ASSET_ADR, ASSET_ETN, ASSET_UNIT, ASSET_RIGHT, ASSET_WARRANT}) ||
            closed_end_alternate_words().search(detail_subject)) {
            return std::string(ROLE_ALTERNATE_SECURITY);
        }
        return std::string(ROLE_PRIMARY_COMMON);
    }
    if (canonical == ASSET_EQUITY && detail.find("common stock") != std::string::npos &&
        !share_class_variant) {
        return std::string(ROLE_PRIMARY_COMMON);
    }
    if (is_one_of(canonical,
                  {ASSET_ADR, ASSET_ETN, ASSET_UNIT, ASSET_RIGHT, ASSET_WARRANT, ASSET_PREFERRED}) ||
        share_class_variant || role_alternate_words().search(detail_subject)) {
        return std::string(ROLE_ALTERNATE_SECURITY);
    }
    if (canonical == ASSET_CLOSED_END_FUND) {
        return std::string(ROLE_PRIMARY_COMMON);
    }
    if (canonical == ASSET_ETF || canonical == "mutual_fund") {
        return std::string(ROLE_FUND);
    }
    return std::string(ROLE_OTHER);
}

std::string default_issuer_entity_type(std::string_view asset_class, std::string_view name) {
    std::string label = prepare_label(asset_class);
    if (label.empty()) {
        label = "unknown";
    }
    if (label == ASSET_UNIT) {
        return classify_unit_semantics(name).issuer_type;
    }
    if (label == ASSET_CLOSED_END_FUND) {
        return std::string(ISSUER_CLOSED_END_FUND);
    }
    if (is_one_of(label, {"etf", "mutual_fund"})) {
        return std::string(ISSUER_FUND_VEHICLE);
    }
    if (is_one_of(label, {"fx", "index", "crypto_spot", "commodity_spot"})) {
        return std::string(ISSUER_NON_COMPANY_MARKET_INSTRUMENT);
    }
    if (is_one_of(label, {"adr", "otc", "stock", "equity", "preferred", "common_stock"})) {
        return std::string(ISSUER_OPERATING_COMPANY);
    }
    return std::string(ISSUER_UNKNOWN);
}

} // namespace kelvoro::instruments
