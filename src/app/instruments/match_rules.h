#pragma once
// The resolver's pure decisions: the forms of a typed text and of a candidate name, the rule
// table that gives a candidate its match kind and base score, the intent adjustment, the
// identity tier and the score leads that let a first hit stand alone. No database here; the
// resolver feeds these with rows. Pure; any thread.
#include "app/instruments/classification.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::instruments {

inline constexpr std::string_view MATCH_EXACT_SYMBOL = "exact_symbol";
inline constexpr std::string_view MATCH_EXACT_ALIAS = "exact_alias";
inline constexpr std::string_view MATCH_EXACT_NAME = "exact_name";
inline constexpr std::string_view MATCH_ISSUER_NAME = "issuer_name";
inline constexpr std::string_view MATCH_NORMALIZED_NAME = "normalized_name";
inline constexpr std::string_view MATCH_OPTIONAL_CONJUNCTION_ISSUER = "optional_conjunction_issuer";
inline constexpr std::string_view MATCH_OPTIONAL_CONJUNCTION_NAME = "optional_conjunction_name";
inline constexpr std::string_view MATCH_OPTIONAL_CONJUNCTION_PREFIX = "optional_conjunction_prefix";
inline constexpr std::string_view MATCH_ISSUER_PREFIX = "issuer_prefix";
inline constexpr std::string_view MATCH_NAME_PREFIX = "name_prefix";
inline constexpr std::string_view MATCH_SYMBOL_PREFIX = "symbol_prefix";
inline constexpr std::string_view MATCH_NAME_CONTAINS = "name_contains";
inline constexpr std::string_view MATCH_FUZZY = "fuzzy";
inline constexpr std::string_view MATCH_NONE = "none";

// What every candidate of one search is compared with.
struct QueryForms {
    std::string trimmed;   // white space stripped at both ends
    std::string upper;     // full Unicode upper case of trimmed
    std::string folded;    // full case folding of trimmed
    std::string canonical; // N: normalize_search_text
    std::string compact;   // C: normalize_search_compact
    bool explicit_symbol_intent = false;
    // A class share typed as people and other services spell it ("BRK-B", "brk b", "BRK/B":
    // letters, one "-", "/" or blank, one or two class letters) in the dotted form listings are
    // stored under ("BRK.B"); nullopt for any other text.
    std::optional<std::string> dotted_symbol;
    bool operator==(const QueryForms&) const = default;
};

QueryForms query_forms(std::string_view query);

// Whether the text names the symbol (upper-cased) outright: the same text in upper case, or the
// dotted form of a class share.
bool names_symbol(const QueryForms& query, std::string_view symbol);

// The forms of one candidate's name. They depend only on the name (and on the issuer rules the
// caller applies), so the resolver keeps them by name text across candidates and calls.
struct NameForms {
    std::string folded; // full case folding, for the exact-name rule
    std::string canonical;
    std::string compact;
    std::string issuer;         // the issuer form of the name
    std::string issuer_compact; // the issuer form without blanks
    std::vector<std::string> optional_conjunction;
    std::vector<std::string> optional_issuer; // of the name with its security descriptors blanked
    bool operator==(const NameForms&) const = default;
};

// `issuer_form` is the name's issuer form; `descriptor_free_name` the name with every security
// descriptor replaced by a blank.
NameForms name_forms(std::string_view name, std::string_view issuer_form,
                     std::string_view descriptor_free_name);
// The same, given the optional-conjunction forms of the descriptor-free name.
NameForms name_forms(std::string_view name, std::string_view issuer_form,
                     std::vector<std::string> optional_issuer);

struct RuleOutcome {
    std::string kind{MATCH_NONE};
    int base = 0;
    std::string matched_text;
    bool operator==(const RuleOutcome&) const = default;
};

// The first rule that holds for one candidate. `symbol` is the canonical symbol upper-cased,
// `name` the security name (the canonical symbol when there is none), `aliases` the row's
// aliases that take part in matching, as stored.
RuleOutcome evaluate_match_rules(const QueryForms& query, std::string_view symbol, std::string_view name,
                                 const NameForms& forms, const std::vector<std::string>& aliases);

// +190 for a primary common share, -260 for an alternate security, 0 otherwise and for the
// exact kinds and none.
int intent_adjustment(std::string_view kind, std::string_view role);

// 0 ranks first.
int identity_tier(std::string_view kind, bool explicit_symbol_intent);

// The closing score test of unique resolution: a first hit of at least 930 leading by 70, or
// of at least 760 leading by 150 (a missing second hit always leads).
bool score_lead_resolves(long long first_score, std::optional<long long> second_score);

} // namespace kelvoro::instruments
