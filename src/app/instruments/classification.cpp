/*
 * Sorts a listing into an asset class, an issuer type and a security role by testing its name and
 * labels against fixed word patterns. Names pass through classify_official_security;
 * canonical_asset_class weighs that answer against the row's own labels, and
 * classify_security_role builds on the resulting class, handing units to classify_unit_semantics.
 * The tests form ladders in which the first fit returns, so their order is part of the result and
 * moving one changes how mixed names come out. Yes/no tests go through matches(), whose per-thread
 * memory saves repeated regex runs without changing an answer.
 */
#include "app/instruments/classification.h"

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/normalization/search_text.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvoro::instruments {
namespace {

// Every wording is matched as Unicode text, ignoring case, with "." spanning line breaks. Each
// has a small number of its own, for the answers kept below.
class Pattern : public core::Regex {
public:
    // With ucp, \\s and \\d follow Unicode properties, so a no-break space between two words
    // counts as a blank. Ignoring case lets the capital wordings below also serve the lower-cased
    // detail texts.
    explicit Pattern(std::string_view pattern)
        : core::Regex(pattern, core::RegexFlags::utf | core::RegexFlags::ucp | core::RegexFlags::caseless |
                                   core::RegexFlags::dotall),
          index(next_index()) {}

    // Bit position of this pattern in the TextAnswers masks. Numbers are given out in order of
    // first use, so they can differ between runs and mean nothing outside the process.
    const unsigned index;

private:
    // Relaxed order is enough, because the numbers need only be distinct and no other data is
    // published through the counter.
    static unsigned next_index() {
        static std::atomic<unsigned> count{0};
        return count.fetch_add(1, std::memory_order_relaxed);
    }
};

// Names come from outside (directory files, provider rows, the store); PCRE2 refuses ill-formed
// UTF-8, so such text is matched in its replacement-character form instead.
using Subject = core::Utf8Subject;

// One row's classification asks the same wordings of the same few texts several times over: its
// asset class is derived twice (once more inside its role), and the role asks the markers the
// class already asked. Each thread keeps, for its last few texts, which wordings were asked and
// what they answered, so that every wording is run once per text; an answer depends on nothing
// but the text and the wording.
// A slot not yet used stands for the empty text with nothing asked, which is true of it.
struct TextAnswers {
    // An owned copy, since the view handed to matches() may point at a temporary that is gone by
    // the next call.
    std::string text;
    // Separates "was run and found nothing" from "not run yet"; a bit in `found` means something
    // only when the same bit is set here.
    std::uint64_t asked = 0;
    std::uint64_t found = 0;
};

// One role classification asks about at most four different texts: the name, the trimmed name, the
// lower-cased detail text and the symbol. With fewer slots they would push each other out within a
// single row.
constexpr std::size_t KEPT_TEXTS = 4;

// Finds or claims the slot for this text, runs the pattern if its bit is not yet in `asked`, and
// answers from `found`. Texts are compared byte for byte, so a name and its lower-cased form take
// separate slots.
bool matches(const Pattern& pattern, std::string_view value) {
    // The masks hold 64 bits and a shift by 64 or more is undefined, so patterns numbered beyond
    // that run uncached.
    if (pattern.index >= 64) {
        return pattern.search(Subject(value));
    }
    thread_local std::array<TextAnswers, KEPT_TEXTS> kept;
    thread_local std::size_t next = 0;
    TextAnswers* slot = nullptr;
    for (TextAnswers& candidate : kept) {
        if (candidate.text == value) {
            slot = &candidate;
            break;
        }
    }
    // Slots are replaced in turn, not by last use: a fifth distinct text takes the place of the
    // first even if that one was just asked about. Both masks must be cleared along with the text,
    // or the new text would inherit the old one's answers.
    if (!slot) {
        slot = &kept[next];
        next = (next + 1) % KEPT_TEXTS;
        slot->text.assign(value);
        slot->asked = 0;
        slot->found = 0;
    }
    // The 64-bit one matters, as shifting a plain int would be undefined for the higher pattern
    // numbers.
    const std::uint64_t bit = std::uint64_t{1} << pattern.index;
    if ((slot->asked & bit) == 0) {
        slot->asked |= bit;
        if (pattern.search(Subject(value))) {
            slot->found |= bit;
        }
    }
    return (slot->found & bit) != 0;
}

// Whole-word edges: the text's edge or a character that is not a letter, digit or "_".
#define KV_B "(?<![\\p{L}\\p{N}_])"
// Both edges are lookarounds and consume no characters, so two words in one pattern can share the
// single blank between them. "ETFS" does not hold the word ETF, while "ETF-linked" does.
#define KV_E "(?![\\p{L}\\p{N}_])"

// Listing classifier wordings.
const Pattern& etn_marker() {
    // Compiled on the first call, which the language makes thread-safe, and then shared by all
    // threads. The other accessors work the same way.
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
    // Takes bundles such as "Units, each consisting of ..." and "common units", but not a bare
    // "Units". It is asked before the warrant, right and common tests because a bundle's name
    // often lists the shares and warrants inside it; the bare word waits for unit_word().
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
    // "Preferred" alone is not enough, so a fund with that word in its name is not taken for a
    // preferred share. The series part admits hyphens, as in "Series A-1 Preferred".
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
    // Stricter than the listing wording: "Preferred Stock" needs SERIES, DUE or a percentage
    // somewhere after it. "Preferred Stock, 5.25%" fits through its percentage, while plain
    // "Preferred Stock" does not.
    static const Pattern p(
        KV_B "(?:TERM\\s+PREFERRED" KV_E "|SERIES\\s+[\\p{L}\\p{N}-]+\\s+(?:TERM\\s+)?PREFERRED" KV_E
             "|PREFERRED\\s+(?:STOCK|SHARES?)" KV_E ".*?(?:" KV_B "(?:SERIES|DUE)" KV_E "|\\d(?:\\.\\d+)?%)"
             "|PREFERRED(?:\\s+(?:LIMITED\\s+PARTNERSHIP|CLASS\\s+[\\p{L}\\p{N}-]+))*\\s+UNITS?" KV_E
             "|PREFERENCE\\s+UNITS?" KV_E "|DEPOSITARY\\s+SHARE[\\p{L}\\p{N}_]*" KV_E ".*?" KV_B
             "PREFERRED" KV_E ")");
    return p;
}
const Pattern& packaged_unit_wording() {
    // All three parts must appear in this order: the unit word, a word that introduces contents,
    // and a kind of content. "Units, each consisting of one share and one warrant" fits at
    // "share".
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
    // The optional tails are greedy, so "Common Shares of Beneficial Interest" goes as one piece
    // and does not leave "of Beneficial Interest" in the issuer's name. Whole-word edges keep a
    // name like "Newfield" intact although NEW is listed.
    static const Pattern p(KV_B "(?:THE|NEW|COMMON STOCK|COMMON SHARES?(?: OF BENEFICIAL INTEREST)?"
                                "|ORDINARY SHARES?|CLASS \\p{L}|PREFERRED(?: (?:STOCK|SHARES?))?"
                                "|DEPOSITARY SHARES?|DEPOSITARY RECEIPTS?|WARRANTS?|RIGHTS?|UNITS?|NOTES?"
                                "|BONDS?|EXCHANGE TRADED FUND|ETF|ETN)" KV_E);
    return p;
}
const Pattern& share_class_variant_symbol() {
    // \\z is the very end of the text, where $ would also accept a final line break. "XYZ-PL" and
    // "XYZ.P" fit; "XYZ-B" and "XYZ-PDX" do not.
    static const Pattern p("[-./]P\\p{L}?\\z");
    return p;
}

// Word tests on detail texts.
const Pattern& word_right() {
    // A whole-word test is needed on the detail text because "right" is also part of words such as
    // "bright".
    static const Pattern p(KV_B "RIGHTS?" KV_E);
    return p;
}
const Pattern& role_alternate_words() {
    static const Pattern p(KV_B "(?:WARRANT|RIGHT|NOTE|NOTES|DEPOSITARY SHARE)" KV_E);
    return p;
}
const Pattern& closed_end_alternate_words() {
    // Adds UNIT to the words of role_alternate_words(), for the issuers known to be closed-end
    // funds.
    static const Pattern p(KV_B "(?:WARRANT|RIGHT|UNIT|NOTE|NOTES|DEPOSITARY SHARE)" KV_E);
    return p;
}

#undef KV_B
#undef KV_E

// A row's labels are asked for some ten times per classification and are nearly always ASCII:
// once trimmed, those are lower-cased and have `from` (and " ") turned into "_" in one pass,
// which gives what the general path below gives for them.
std::string prepare_ascii(std::string_view value, char from) {
    // Trimming comes first, otherwise blanks at the ends would turn into underscores and the label
    // would match no constant.
    std::string out = text::strip(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == ' ' || c == from) {
            c = '_';
        }
    }
    return out;
}

// Trimmed, lower-cased, blanks turned into "_" (labels and issuer types).
std::string prepare_label(std::string_view value) {
    // A hyphen survives here: "Closed-End Fund" becomes "closed-end_fund", which is the spelling
    // translate_label() looks up.
    if (text::is_ascii(value)) {
        return prepare_ascii(value, ' ');
    }
    return text::replace_all(text::lower(text::strip(value)), " ", "_");
}

// Trimmed, lower-cased, "-" and blanks turned into "_" (declared types and subtypes).
std::string prepare_type(std::string_view value) {
    // Here the hyphen goes too, so "Closed-End Fund" becomes "closed_end_fund" and compares equal
    // to ASSET_CLOSED_END_FUND.
    if (text::is_ascii(value)) {
        return prepare_ascii(value, '-');
    }
    return text::replace_all(prepare_label(value), "-", "_");
}

// Joins the three texts with single blanks so that one search covers them all. Being lower-cased,
// the result must be searched with lower-case words when find() is used.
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
    // Keys must be in the form prepare_label() gives: lower case, blanks as "_" and hyphens kept.
    // A label not listed is returned unchanged.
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

// Runs from the most telling wording to the least. Warrants and rights come before common stock,
// so "Warrants to purchase Common Stock" is a warrant, and preferred comes before depositary, so
// "Depositary Shares, Series A Preferred Stock" is a preferred.
SecurityClassification classify_official_security(std::string_view name, bool provider_etp_flag) {
    const std::string s = text::strip(name);
    if (matches(etn_marker(), s)) {
        return {"etn", "Exchange Traded Note"};
    }
    if (matches(etf_marker(), s)) {
        return {"etf", "Exchange Traded Fund"};
    }
    if (matches(closed_end_wording(), s)) {
        return {"closed_end_fund", "Closed-End Fund"};
    }
    if (matches(unit_security_wording(), s)) {
        return {"unit", "Unit"};
    }
    if (matches(warrant_wording(), s)) {
        return {"warrant", "Warrant"};
    }
    if (matches(right_wording(), s)) {
        return {"right", "Right"};
    }
    if (matches(explicit_common_marker(), s)) {
        return {"equity", "Common Stock"};
    }
    if (matches(listing_preferred_wording(), s)) {
        return {"preferred", "Preferred Stock"};
    }
    if (matches(depositary_wording(), s)) {
        return {"adr", "Depositary Share"};
    }
    // By now the bundle, preferred and depositary wordings have had their turn, so a lone "Units"
    // can be read as a unit.
    if (matches(unit_word(), s)) {
        return {"unit", "Unit"};
    }
    if (provider_etp_flag) {
        return {"etf", "Exchange Traded Fund"};
    }
    // The same class as explicit common stock, but the different display label shows that no
    // wording was recognised.
    return {"equity", "Listed Security"};
}

bool has_common_security_marker(std::string_view name) {
    return matches(common_security_marker(), name);
}

bool has_preferred_security_marker(std::string_view name) {
    return matches(preferred_security_marker(), name);
}

// Settles bundles and trust units first, then works out the legal form and fills in a missing
// issuer type from it, and last picks the role. An empty issuer type is treated as unknown.
UnitSemantics classify_unit_semantics(std::string_view name, std::string_view issuer_type) {
    std::string issuer = prepare_label(issuer_type);
    if (issuer.empty()) {
        issuer = ISSUER_UNKNOWN;
    }
    // A bundle answers unknown even when the caller supplied an issuer type.
    if (matches(packaged_unit_wording(), name)) {
        return {std::string(ISSUER_UNKNOWN), std::string(ROLE_ALTERNATE_SECURITY)};
    }
    // Also overrides a supplied issuer type. The single word "Trust" is enough, and it wins over a
    // partnership or LLC ending in the same name.
    if (matches(trust_unit_wording(), name)) {
        return {std::string(ISSUER_FUND_VEHICLE), std::string(ROLE_FUND)};
    }
    const bool partnership_units = matches(partnership_unit_wording(), name);
    const bool llc = matches(legal_llc_wording(), name);
    // Unit wording implies a partnership unless the name says LLC. "Foo Energy LLC Common Units"
    // therefore becomes operating_company with role primary_common, and "Foo Energy Common Units"
    // becomes operating_partnership with the same role.
    const bool partnership = matches(legal_partnership_wording(), name) || (partnership_units && !llc);
    if (issuer == ISSUER_UNKNOWN) {
        if (llc) {
            issuer = ISSUER_OPERATING_COMPANY;
        } else if (partnership) {
            issuer = ISSUER_OPERATING_PARTNERSHIP;
        }
    }
    // Stands after the issuer type is filled in so that preferred units still report it: "Foo L.P.
    // Series A Preferred Units" gives operating_partnership and preferred_security.
    if (matches(preferred_security_marker(), name)) {
        return {issuer, std::string(ROLE_PREFERRED_SECURITY)};
    }
    if ((issuer == ISSUER_OPERATING_COMPANY || issuer == ISSUER_OPERATING_PARTNERSHIP) &&
        (partnership || llc)) {
        return {issuer, std::string(ROLE_PRIMARY_COMMON)};
    }
    // Reached when the caller supplied some other issuer type, since an unknown one would have
    // been filled in and answered above. With "trust_vehicle" and "Common Units", the wording wins
    // and the type becomes operating_partnership.
    if (partnership_units) {
        return {std::string(ISSUER_OPERATING_PARTNERSHIP), std::string(ROLE_PRIMARY_COMMON)};
    }
    return {issuer, std::string(ROLE_ALTERNATE_SECURITY)};
}

std::string blank_security_descriptors(std::string_view value) {
    // Held in a named variable so that the text, or its repaired form if the UTF-8 was ill-formed,
    // outlives the replacement that reads it.
    const Subject subject(value);
    return security_descriptors().replace_all(subject, " ");
}

std::string normalize_issuer_name(std::string_view value) {
    return normalization::normalize_search_text(blank_security_descriptors(value));
}

// Accepts either the plain words "closed-end fund" in the name or type, or the phrase "common
// shares of beneficial interest" together with a word typical of funds. Trusts that are not funds
// use that phrase too, so it does not decide alone.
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
    // The added blanks let a word at either end of the text match its blank-bounded form, such as
    // "MUNICIPAL" opening the name. " FUND" has no closing blank, so "FUNDS" counts as well.
    const std::string padded = " " + upper + " ";
    for (const std::string_view word :
         {" FUND", " ENHANCED ", " DIVIDEND ", " INCOME ", " MUNICIPAL ", " CREDIT ", " OPPORTUNITIES "}) {
        if (padded.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Wording in the name is trusted before the stored labels, because a label such as "stock" can
// cover many kinds of security. The declared type and the joined detail text are consulted where
// the name leaves the question open.
std::string canonical_asset_class(std::string_view asset_class, std::string_view subtype,
                                  std::string_view security_type, std::string_view name) {
    std::string label = prepare_label(asset_class);
    if (label.empty()) {
        label = "unknown";
    }
    // The security type, when present, hides the subtype here; the subtype is still compared on
    // its own for closed-end funds and still forms part of the detail text.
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
    // Must precede the wording tests below, since a closed-end fund's name may well say "Common
    // Shares" and would then come out as equity.
    if (prepared_subtype == ASSET_CLOSED_END_FUND) {
        return std::string(ASSET_CLOSED_END_FUND);
    }
    if (is_one_of(listing.asset_class,
                  {ASSET_ADR, ASSET_UNIT, ASSET_RIGHT, ASSET_WARRANT, ASSET_PREFERRED})) {
        return listing.asset_class;
    }
    // "Ordinary shares" makes the listing equity but does not settle the matter here. "American
    // Depositary Shares, each representing one Ordinary Share" under the label "stock" goes on to
    // the detail tests and ends as adr.
    if (listing.asset_class == ASSET_EQUITY && has_common_security_marker(name)) {
        return std::string(ASSET_EQUITY);
    }
    // These two catch-all labels are examined further; any other label is taken at its word and
    // goes to translate_label(). Exact declared types are tried before words found anywhere in the
    // detail text.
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
        if (detail.find("warrant") != std::string::npos) {
            return std::string(ASSET_WARRANT);
        }
        if (matches(word_right(), detail)) {
            return std::string(ASSET_RIGHT);
        }
        if (matches(unit_word(), detail)) {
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

// Works from the derived class, not the stored one. Wording in the name is asked before the
// symbol, so a name with "Common Stock" stays primary_common even if its symbol ends like a
// share-class variant.
std::string classify_security_role(std::string_view asset_class, std::string_view subtype,
                                   std::string_view security_type, std::string_view symbol,
                                   std::string_view name, std::string_view issuer_type) {
    const std::string canonical = canonical_asset_class(asset_class, subtype, security_type, name);
    const std::string detail = detail_text(subtype, security_type, name);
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
    // For a known closed-end fund the shares themselves are the main security, unless the class or
    // a word in the detail text points to something else. The symbol is not consulted in this
    // branch.
    if (issuer == ISSUER_CLOSED_END_FUND) {
        if (is_one_of(canonical, {ASSET_ADR, ASSET_ETN, ASSET_UNIT, ASSET_RIGHT, ASSET_WARRANT}) ||
            matches(closed_end_alternate_words(), detail)) {
            return std::string(ROLE_ALTERNATE_SECURITY);
        }
        return std::string(ROLE_PRIMARY_COMMON);
    }
    // Names that carry the wording have already returned, so here it comes at least partly from
    // the declared type or subtype. That is weaker evidence, and a symbol such as "XYZ-PL"
    // overrules it.
    if (canonical == ASSET_EQUITY && detail.find("common stock") != std::string::npos &&
        !share_class_variant) {
        return std::string(ROLE_PRIMARY_COMMON);
    }
    if (is_one_of(canonical,
                  {ASSET_ADR, ASSET_ETN, ASSET_UNIT, ASSET_RIGHT, ASSET_WARRANT, ASSET_PREFERRED}) ||
        share_class_variant || matches(role_alternate_words(), detail)) {
        return std::string(ROLE_ALTERNATE_SECURITY);
    }
    // Follows the alternate-security test so that a fund's notes or warrants are not reported as
    // its common shares.
    if (canonical == ASSET_CLOSED_END_FUND) {
        return std::string(ROLE_PRIMARY_COMMON);
    }
    if (canonical == ASSET_ETF || canonical == "mutual_fund") {
        return std::string(ROLE_FUND);
    }
    return std::string(ROLE_OTHER);
}

// Looks at the name for units alone. The label is not translated first, so "etf" gives
// fund_vehicle but "exchange_traded_fund" gives unknown; "warrant" also gives unknown, as it does
// not tell what kind of issuer stands behind it.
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
