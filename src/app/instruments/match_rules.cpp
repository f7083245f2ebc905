/*
 * Turns a typed query and a candidate name into comparable text forms, then decides how well they
 * match and how much that is worth. A search builds one QueryForms with query_forms, and each
 * candidate's NameForms is compared with it in evaluate_match_rules, which returns the first rule
 * that holds. Its kind then feeds intent_adjustment and identity_tier, and score_lead_resolves
 * judges the final scores. The functions share no state, so the one order to keep is forms first,
 * rules second, adjustments last.
 */
#include "app/instruments/match_rules.h"

#include "app/core/text.h"
#include "app/instruments/fuzzy.h"
#include "app/normalization/search_text.h"

#include <algorithm>

namespace kelvoro::instruments {

namespace {

bool contains(const std::vector<std::string>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// substr clamps at the end of the text, so a text shorter than the prefix compares unequal. An
// empty prefix matches everything, which is why callers test has_n first where the normalized
// query may be empty.
bool begins_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool any_begins_with(const std::vector<std::string>& values, std::string_view prefix) {
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& v) { return begins_with(v, prefix); });
}

int length_penalty(std::size_t longer, std::size_t shorter, int cap) {
    // Not clamped below: a prefix longer than the form gives a bonus.
    const long long difference = static_cast<long long>(longer) - static_cast<long long>(shorter);
    return static_cast<int>(std::min<long long>(cap, difference));
}

bool has_whitespace(std::string_view text) {
    for (const char32_t c : text::decode_utf8(text)) {
        if (text::is_python_space(c)) {
            return true;
        }
    }
    return false;
}

// Empty text is refused here, so "BRK-" with nothing after the separator is not taken for a class
// share.
bool ascii_letters(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// Splits at the first separator only; a second one lands in share_class and fails the letter test.
// "brk b" gives "BRK.B", while "EUR/USD" gives nullopt because "USD" is longer than two letters.
std::optional<std::string> dotted_class_symbol(std::string_view text) {
    const auto separator = text.find_first_of("-/ ");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view base = text.substr(0, separator);
    const std::string_view share_class = text.substr(separator + 1);
    if (!ascii_letters(base) || !ascii_letters(share_class) || share_class.size() > 2) {
        return std::nullopt;
    }
    return text::ascii_upper(base) + "." + text::ascii_upper(share_class);
}

} // namespace

QueryForms query_forms(std::string_view query) {
    QueryForms forms;
    forms.trimmed = text::strip(query);
    forms.upper = text::upper(forms.trimmed);
    forms.folded = text::casefold(forms.trimmed);
    forms.canonical = normalization::normalize_search_text(forms.trimmed);
    forms.compact = normalization::normalize_search_compact(forms.trimmed);
    // Text without letters also equals its upper case, so "123" counts as symbol intent. The white
    // space test keeps out an all-capitals phrase such as "DOW JONES".
    forms.explicit_symbol_intent =
        !forms.trimmed.empty() && forms.trimmed == forms.upper && !has_whitespace(forms.trimmed);
    forms.dotted_symbol = dotted_class_symbol(forms.trimmed);
    return forms;
}

bool names_symbol(const QueryForms& query, std::string_view symbol) {
    return query.upper == symbol || (query.dotted_symbol && *query.dotted_symbol == symbol);
}

NameForms name_forms(std::string_view name, std::string_view issuer_form,
                     std::string_view descriptor_free_name) {
    return name_forms(name, issuer_form, normalization::optional_conjunction_variants(descriptor_free_name));
}

NameForms name_forms(std::string_view name, std::string_view issuer_form,
                     std::vector<std::string> optional_issuer) {
    NameForms forms;
    forms.folded = text::casefold(name);
    normalization::SearchForms of_name = normalization::search_forms(name);
    forms.canonical = std::move(of_name.canonical);
    forms.compact = std::move(of_name.compact);
    forms.issuer = std::string(issuer_form);
    // Only the plain blank is dropped, so the issuer form must already use it as its sole
    // separator to match a compact query.
    for (const char c : issuer_form) {
        if (c != ' ') {
            forms.issuer_compact.push_back(c);
        }
    }
    forms.optional_conjunction = std::move(of_name.optional_conjunction);
    forms.optional_issuer = std::move(optional_issuer);
    return forms;
}

// The order of the tests picks the kind, not the size of the score: an exact name returns 1080
// before the optional-conjunction issuer rule, worth 1100, is tried. Moving a rule therefore
// changes results even when its number stays the same.
RuleOutcome evaluate_match_rules(const QueryForms& query, std::string_view symbol, std::string_view name,
                                 const NameForms& forms, const std::vector<std::string>& aliases) {
    const std::string& n = query.canonical;
    const std::string& c = query.compact;
    // Normalization can leave nothing of a query that still has characters. The guard stops that
    // empty form from matching every name as a prefix, while the symbol and alias rules, which use
    // query.upper, still run.
    const bool has_n = !n.empty();
    if (names_symbol(query, symbol)) {
        return {std::string(MATCH_EXACT_SYMBOL), 1000000, std::string(symbol)};
    }
    for (const auto& alias : aliases) {
        if (text::upper(alias) == query.upper) {
            return {std::string(MATCH_EXACT_ALIAS), 900000, alias};
        }
    }
    if (query.folded == forms.folded) {
        return {std::string(MATCH_EXACT_NAME), 1080, std::string(name)};
    }
    if (has_n && (n == forms.issuer || c == forms.issuer_compact)) {
        return {std::string(MATCH_ISSUER_NAME), 1040, std::string(name)};
    }
    if (has_n && (n == forms.canonical || c == forms.compact)) {
        return {std::string(MATCH_NORMALIZED_NAME), 1020, std::string(name)};
    }
    if (has_n && (contains(forms.optional_issuer, n) || contains(forms.optional_issuer, c))) {
        return {std::string(MATCH_OPTIONAL_CONJUNCTION_ISSUER), 1100, std::string(name)};
    }
    if (has_n && (contains(forms.optional_conjunction, n) || contains(forms.optional_conjunction, c))) {
        return {std::string(MATCH_OPTIONAL_CONJUNCTION_NAME), 1015, std::string(name)};
    }
    if (has_n &&
        (any_begins_with(forms.optional_issuer, n) || any_begins_with(forms.optional_issuer, c) ||
         any_begins_with(forms.optional_conjunction, n) || any_begins_with(forms.optional_conjunction, c))) {
        return {std::string(MATCH_OPTIONAL_CONJUNCTION_PREFIX), 855, std::string(name)};
    }
    // With an issuer_compact of 9 characters and a compact query of 4, the penalty is 5 and the
    // score 855. The cap of 100 keeps this rule at 760 or more.
    if (has_n && (begins_with(forms.issuer, n) || begins_with(forms.issuer_compact, c))) {
        return {std::string(MATCH_ISSUER_PREFIX),
                860 - length_penalty(forms.issuer_compact.size(), c.size(), 100), std::string(name)};
    }
    if (has_n && (begins_with(forms.canonical, n) || begins_with(forms.compact, c))) {
        return {std::string(MATCH_NAME_PREFIX), 860 - length_penalty(forms.canonical.size(), n.size(), 100),
                std::string(name)};
    }
    if (begins_with(symbol, query.upper)) {
        return {std::string(MATCH_SYMBOL_PREFIX),
                790 - length_penalty(symbol.size(), query.upper.size(), 100), std::string(symbol)};
    }
    // A hit at position 0 has already returned as a name prefix, so the position is at least 1
    // here. Position 7 scores 673, and the cap of 120 sets the floor at 560.
    if (has_n) {
        const auto position = forms.canonical.find(n);
        if (position != std::string::npos) {
            return {std::string(MATCH_NAME_CONTAINS),
                    680 - static_cast<int>(std::min<std::size_t>(120, position)), std::string(name)};
        }
    }
    if (const auto base = fuzzy_base_score(n, forms.canonical)) {
        return {std::string(MATCH_FUZZY), *base, std::string(name)};
    }
    return {};
}

// The exact kinds are left out so that the security's role can't move their scores. For other
// kinds the role can reorder close hits: a prefix hit of 855 becomes 1045 for a primary common
// share and 595 for an alternate security.
int intent_adjustment(std::string_view kind, std::string_view role) {
    if (kind == MATCH_NONE || kind == MATCH_EXACT_NAME || kind == MATCH_EXACT_ALIAS ||
        kind == MATCH_EXACT_SYMBOL) {
        return 0;
    }
    if (role == ROLE_PRIMARY_COMMON) {
        return 190;
    }
    if (role == ROLE_ALTERNATE_SECURITY) {
        return -260;
    }
    return 0;
}

// Without symbol intent an exact symbol falls in the last tier, behind an alias or a full name,
// because text not typed as a symbol is more likely a word.
int identity_tier(std::string_view kind, bool explicit_symbol_intent) {
    if (explicit_symbol_intent) {
        if (kind == MATCH_EXACT_SYMBOL) {
            return 0;
        }
        return kind == MATCH_EXACT_ALIAS ? 1 : 2;
    }
    if (kind == MATCH_EXACT_ALIAS) {
        return 0;
    }
    return kind == MATCH_EXACT_NAME ? 1 : 2;
}

// A first score of 940 against 880 leads by 60 and fails both tests, while 800 against 650 passes
// the second.
bool score_lead_resolves(long long first_score, std::optional<long long> second_score) {
    const auto leads_by = [&](long long lead) {
        return !second_score || first_score - *second_score >= lead;
    };
    return (first_score >= 930 && leads_by(70)) || (first_score >= 760 && leads_by(150));
}

} // namespace kelvoro::instruments
