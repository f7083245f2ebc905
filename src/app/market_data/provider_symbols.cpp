/*
 * Decides which symbol, if any, may be sent to Yahoo for a canonical symbol, and records why. The
 * normaliser checks syntax and throws ProviderSymbolError with a reason; the derivation calls it
 * through a non-throwing wrapper and turns the reason into a decision. Placeholder texts are
 * sorted out first. Symbols with a dot or a "$" need support from provider-scoped aliases, while
 * others pass on syntax alone. The functions keep no state between calls.
 */
#include "app/market_data/provider_symbols.h"

#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <set>

namespace kelvoro::market_data {

namespace {

// Sets rest only on a match, as a view into text. A text shorter than the word simply fails to
// match, because substr stops at the end.
bool starts_with_word(std::string_view text, std::string_view word, std::string_view& rest) {
    if (text.substr(0, word.size()) != word) {
        return false;
    }
    rest = text.substr(word.size());
    return true;
}

// NOT/NO, then nothing or exactly one of " ", "_", "-", then the word.
bool joined_phrase(std::string_view text, std::string_view head, std::string_view tail) {
    std::string_view rest;
    if (!starts_with_word(text, head, rest)) {
        return false;
    }
    if (rest == tail) {
        return true;
    }
    // Exactly one joiner is skipped: "NO-TICKER" leaves "-TICKER" and matches, while two spaces
    // between the words do not. The empty test must precede front().
    return !rest.empty() && (rest.front() == ' ' || rest.front() == '_' || rest.front() == '-') &&
           rest.substr(1) == tail;
}

// Expects upper-case text with no surrounding space; the words are compared exactly.
bool is_placeholder_core(std::string_view upper_text) {
    // Trailing runs of "." and "-" ("N/A.", "NONE--") belong to the placeholder; no placeholder
    // word ends in either, so stripping them first is the same as matching them last.
    const std::size_t end = upper_text.find_last_not_of(".-");
    // Text made up only of dots and dashes, or empty text, is not a placeholder here. Callers that
    // want empty text to count must test for it first.
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string_view word = upper_text.substr(0, end + 1);
    static constexpr std::array<std::string_view, 5> WORDS = {"NONE", "NULL", "N/A", "UNKNOWN", "UNLISTED"};
    if (std::find(WORDS.begin(), WORDS.end(), word) != WORDS.end()) {
        return true;
    }
    return joined_phrase(word, "NOT", "AVAILABLE") || joined_phrase(word, "NOT", "APPLICABLE") ||
           joined_phrase(word, "NO", "TICKER");
}

[[noreturn]] void refuse(std::string_view message) {
    throw ProviderSymbolError(std::string(message));
}

bool is_yahoo_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '^' || c == '-' || c == '=';
}

// Works on bytes. Those of a multi-byte UTF-8 character lie outside both ranges, so such text
// fails.
bool is_ascii_alnum_upper(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Turns a refusal into an empty result, with its reason in failure if the caller asked for it. On
// success failure is left untouched, and other exceptions pass through.
std::optional<std::string> try_normalize(std::string_view raw, std::string* failure = nullptr) {
    try {
        return normalize_yahoo_symbol(raw);
    } catch (const ProviderSymbolError& e) {
        if (failure != nullptr) {
            *failure = e.what();
        }
        return std::nullopt;
    }
}

ProviderSymbolDecision decision(std::string canonical, std::optional<std::string> provider_symbol,
                                std::string reason, std::string mapping_source,
                                std::vector<std::string> evidence = {}) {
    ProviderSymbolDecision d;
    d.canonical_symbol = std::move(canonical);
    // The status follows from whether a symbol is present, so the two cannot disagree. It must be
    // set before provider_symbol is moved from.
    d.status = std::string(provider_symbol ? STATUS_SUPPORTED : STATUS_UNSUPPORTED);
    d.provider_symbol = std::move(provider_symbol);
    d.reason = std::move(reason);
    d.mapping_source = std::move(mapping_source);
    d.evidence_aliases = std::move(evidence);
    return d;
}

// ABC$D: a base of letters and digits, "$", and a suffix of zero or more letters and digits.
struct DollarSeries {
    std::string base;
    std::string suffix;
};

std::optional<DollarSeries> parse_dollar_series(std::string_view symbol) {
    const std::size_t dollar = symbol.find('$');
    // The base may not be empty, but the suffix may: "ABC$" gives base ABC and an empty suffix. A
    // second "$" lands in the suffix and fails the letter and digit test.
    if (dollar == std::string_view::npos || dollar == 0) {
        return std::nullopt;
    }
    const std::string_view base = symbol.substr(0, dollar);
    const std::string_view suffix = symbol.substr(dollar + 1);
    const auto all_alnum = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), is_ascii_alnum_upper);
    };
    if (!all_alnum(base) || !all_alnum(suffix)) {
        return std::nullopt;
    }
    return DollarSeries{std::string(base), std::string(suffix)};
}

} // namespace

bool is_placeholder_symbol(std::string_view value) {
    const std::string trimmed = text::strip(value);
    if (trimmed.empty()) {
        return true;
    }
    return is_placeholder_core(text::upper(trimmed));
}

bool is_placeholder_symbol(const std::optional<std::string>& value) {
    return !value.has_value() || is_placeholder_symbol(std::string_view(*value));
}

bool is_placeholder_symbol_value(const json::Value& value) {
    if (value.is_null()) {
        return true;
    }
    if (const std::string* s = value.if_string()) {
        return is_placeholder_symbol(std::string_view(*s));
    }
    // Other JSON values are judged by their serialised text, so the number 5 is tested as "5" and
    // is no placeholder.
    return is_placeholder_symbol(std::string_view(json::dump(value)));
}

std::string normalize_yahoo_symbol(std::string_view raw) {
    // Surrounding space is refused, not trimmed, so callers that accept it must strip first.
    if (text::strip(raw) != raw) {
        refuse(SYMBOL_FORMAT_INVALID);
    }
    // Lower-case input (aapl), digit-only texts and the empty text are refused, while a text with
    // Yahoo punctuation (brk-b, aapl.b) or any upper-case letter (Aapl) is taken and upper-cased.
    if (text::lower(raw) == raw && raw.find_first_of(".^-=") == std::string_view::npos) {
        refuse(SYMBOL_FORMAT_INVALID);
    }
    std::string symbol = text::upper(raw);
    // Comes before the character checks so that "N/A" is reported as a placeholder and not as a
    // symbol with a forbidden slash.
    if (is_placeholder_core(symbol)) {
        refuse(SYMBOL_IS_PLACEHOLDER);
    }
    const std::u32string points = text::decode_utf8(symbol);
    // The length counts code points, not bytes.
    if (points.empty() || points.size() > MAX_YAHOO_SYMBOL_LENGTH) {
        refuse(SYMBOL_LENGTH_INVALID);
    }
    // Each kind of character has its own pass, so the order of the passes decides the reason: "A&B
    // C" is reported for its space although "&" comes first.
    for (char32_t c : points) {
        if (c < 32 || text::is_python_space(c)) {
            refuse(SYMBOL_HAS_CONTROL_OR_SPACE);
        }
    }
    for (char32_t c : points) {
        if (c == '#' || c == '%' || c == '&' || c == '/' || c == '?') {
            refuse(SYMBOL_HAS_URL_CONTROL);
        }
    }
    // A "$" is refused here, which is how a series symbol such as "ABC$D" reaches the alias check
    // in the derivation.
    for (char32_t c : points) {
        if (!is_yahoo_char(c)) {
            refuse(SYMBOL_HAS_UNSUPPORTED);
        }
    }
    // From here on the text is ASCII.
    const char first = symbol.front();
    const char last = symbol.back();
    // "^" and "=" are not barred at the ends, since index symbols begin with "^".
    if (first == '.' || first == '-' || last == '.' || last == '-') {
        refuse(SYMBOL_FORMAT_INVALID);
    }
    if (std::count(symbol.begin(), symbol.end(), '=') > 1 ||
        std::count(symbol.begin(), symbol.end(), '^') > 1) {
        refuse(SYMBOL_FORMAT_INVALID);
    }
    // A lone "^" passes all the checks above, so it needs its own.
    if (symbol == "^") {
        refuse(SYMBOL_FORMAT_INVALID);
    }
    return symbol;
}

std::string normalize_yahoo_symbol_value(const json::Value& raw) {
    const std::string* s = raw.if_string();
    // A JSON null is refused here too, with the same reason as a number or an object.
    if (s == nullptr) {
        refuse(SYMBOL_NOT_TEXT);
    }
    return normalize_yahoo_symbol(std::string_view(*s));
}

ProviderSymbolDecision derive_yahoo_provider_symbol(std::string_view canonical_symbol,
                                                    const SymbolAliases& aliases) {
    std::string canonical = text::upper(text::strip(canonical_symbol));
    if (canonical.empty() || is_placeholder_symbol(std::string_view(canonical))) {
        return decision(std::move(canonical), std::nullopt, "source_placeholder", "source_data_hygiene");
    }

    // Ordered sets: the evidence is reported sorted and each alias once.
    std::set<std::string> observed;
    std::set<std::string> explicit_mappings;
    for (const auto& [alias_text, alias_kind] : aliases) {
        // Aliases of other kinds are ignored entirely: they neither support a decision nor appear
        // in its evidence.
        if (!is_provider_scoped_alias_kind(std::string_view(alias_kind))) {
            continue;
        }
        std::string alias = text::upper(text::strip(alias_text));
        // An alias equal to the canonical symbol maps to nothing new, so it counts as observed
        // only. The comparison must come before alias is moved into the set.
        if (text::lower(text::strip(alias_kind)) == "provider_symbol" && alias != canonical) {
            explicit_mappings.insert(alias);
        }
        observed.insert(std::move(alias));
    }
    const auto sorted_observed = [&observed] {
        return std::vector<std::string>(observed.begin(), observed.end());
    };

    // This branch always returns. "ABC.D" would pass the syntax check, but a dot alone does not
    // show how Yahoo spells the symbol, so alias support is required.
    if (canonical.find('.') != std::string::npos) {
        // The set is sorted, so with several valid mappings the first in text order wins, whatever
        // order the aliases came in.
        for (const std::string& alias : explicit_mappings) {
            if (try_normalize(alias)) {
                return decision(canonical, alias, "explicit_provider_symbol_mapping",
                                "provider_specific_alias", {alias});
            }
        }
        // Without a usable explicit mapping, "ABC.D" becomes "ABC-D" only if that exact form was
        // observed among the aliases.
        std::string dash_form = text::replace_all(canonical, ".", "-");
        if (observed.contains(dash_form) && try_normalize(dash_form)) {
            return decision(canonical, dash_form, "official_source_dot_dash_crosswalk",
                            "official_source_symbol_variant", {dash_form});
        }
        return decision(canonical, std::nullopt, "unverified_dot_provider_identity",
                        "provider_identity_not_established", sorted_observed());
    }

    std::string failure;
    // A dotless symbol that passes is accepted as it stands, and the aliases are not consulted.
    // Otherwise failure keeps the reason for the returns below.
    if (std::optional<std::string> symbol = try_normalize(canonical, &failure)) {
        return decision(canonical, std::move(symbol), "canonical_symbol_provider_compatible",
                        "canonical_identity");
    }
    const std::optional<DollarSeries> series = parse_dollar_series(canonical);
    if (!series) {
        return decision(canonical, std::nullopt, failure, "provider_syntax_validation");
    }
    // For "ABC$D" both "ABC-D" and "ABCPD" must have been observed; one alone is not enough. The
    // symbol then sent is "ABC-PD", which differs from both.
    std::string dash_form = series->base + "-" + series->suffix;
    std::string compact_form = series->base + "P" + series->suffix;
    if (!observed.contains(dash_form) || !observed.contains(compact_form)) {
        return decision(canonical, std::nullopt, "missing_cross_source_series_alias_evidence",
                        "official_directory_crosswalk", sorted_observed());
    }
    // Only the length can fail here; then the canonical symbol's own failure stands.
    if (std::optional<std::string> yahoo = try_normalize(series->base + "-P" + series->suffix)) {
        // Both aliases are reported as evidence. They are moved from here, which is possible
        // because this path returns.
        return decision(canonical, std::move(yahoo), "official_directory_series_crosswalk",
                        "official_directory_alias_pair", {std::move(dash_form), std::move(compact_form)});
    }
    return decision(canonical, std::nullopt, failure, "provider_syntax_validation");
}

} // namespace kelvoro::market_data
