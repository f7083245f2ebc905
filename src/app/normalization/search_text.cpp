#include "app/normalization/search_text.h"

#include "app/core/text.h"

#include <algorithm>
#include <array>

namespace kelvoro::normalization {
namespace {

constexpr std::array<std::u32string_view, 12> LEGAL_SUFFIX_WORDS = {
    U"incorporated", U"inc", U"corporation", U"corp",    U"company",  U"co",
    U"limited",      U"ltd", U"plc",         U"holding", U"holdings", U"group",
};

bool is_apostrophe(char32_t c) {
    return c == U'\'' || c == U'\u2018' || c == U'\u2019' || c == U'\u02BC' || c == U'\uFF07';
}

// Word characters as regular expressions count them in Unicode mode: letters, numbers, "_".
bool is_word_char(char32_t c) {
    return c == U'_' || text::is_letter_or_number(c);
}

bool is_search_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

bool is_legal_suffix_word(std::u32string_view word) {
    return std::find(LEGAL_SUFFIX_WORDS.begin(), LEGAL_SUFFIX_WORDS.end(), word) != LEGAL_SUFFIX_WORDS.end();
}

// NFKC, then full case folding, then apostrophes deleted: the start of both forms.
std::u32string folded(std::string_view value) {
    // ASCII is its own NFKC form and folds to lower case: one pass instead of three copies.
    if (text::is_ascii(value)) {
        std::u32string s;
        s.reserve(value.size());
        for (const char c : value) {
            if (c != '\'') {
                s.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            }
        }
        return s;
    }
    std::u32string s = text::decode_utf8(text::casefold(text::nfkc(value)));
    std::erase_if(s, is_apostrophe);
    return s;
}

std::u32string replace_ampersands(std::u32string_view s, std::u32string_view with) {
    std::u32string out;
    out.reserve(s.size() + 8);
    for (char32_t c : s) {
        if (c == U'&') {
            out += with;
        } else {
            out += c;
        }
    }
    return out;
}

// Each legal-suffix word that is a whole word run, with one "." and then one "," directly after
// it, becomes one blank.
std::u32string remove_legal_suffix_words(std::u32string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        if (!is_word_char(s[i])) {
            out += s[i++];
            continue;
        }
        std::size_t j = i;
        while (j < n && is_word_char(s[j])) {
            ++j;
        }
        const std::u32string_view word = s.substr(i, j - i);
        if (is_legal_suffix_word(word)) {
            out += U' ';
            if (j < n && s[j] == U'.') {
                ++j;
            }
            if (j < n && s[j] == U',') {
                ++j;
            }
        } else {
            out += word;
        }
        i = j;
    }
    return out;
}

// Runs of characters other than a-z and 0-9 become one blank; the ends are trimmed.
std::string collapse_to_search_words(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_blank = false;
    for (char32_t c : s) {
        if (is_search_char(c)) {
            if (pending_blank && !out.empty()) {
                out += ' ';
            }
            pending_blank = false;
            out += static_cast<char>(c);
        } else {
            pending_blank = true;
        }
    }
    return out;
}

std::string keep_search_chars(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (is_search_char(c)) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Most names hold no "&": those are not copied to have none replaced.
std::string canonical_from_folded(std::u32string_view s) {
    if (s.find(U'&') == std::u32string_view::npos) {
        return collapse_to_search_words(remove_legal_suffix_words(s));
    }
    return collapse_to_search_words(remove_legal_suffix_words(replace_ampersands(s, U" and ")));
}

std::string compact_from_folded(std::u32string_view s) {
    if (s.find(U'&') == std::u32string_view::npos) {
        return keep_search_chars(s);
    }
    return keep_search_chars(replace_ampersands(s, U"and"));
}

// The optional-conjunction forms from the folded text. Case folding and apostrophe deletion
// neither make nor remove an "&" and NFKC is idempotent, so folding first and then blanking the
// ampersands gives the forms of the blanked NFKC text.
std::vector<std::string> optional_conjunction_from_folded(std::u32string_view s) {
    if (s.find(U'&') == std::u32string_view::npos) {
        return {};
    }
    const std::u32string blanked = replace_ampersands(s, U" ");
    std::vector<std::string> forms;
    std::string canonical = canonical_from_folded(blanked);
    std::string compact = compact_from_folded(blanked);
    if (!canonical.empty()) {
        forms.push_back(std::move(canonical));
    }
    if (!compact.empty() && (forms.empty() || forms.front() != compact)) {
        forms.push_back(std::move(compact));
    }
    return forms;
}

} // namespace

std::string normalize_search_text(std::string_view value) {
    return canonical_from_folded(folded(value));
}

std::string normalize_search_compact(std::string_view value) {
    return compact_from_folded(folded(value));
}

std::vector<std::string> optional_conjunction_variants(std::string_view value) {
    return optional_conjunction_from_folded(folded(value));
}

SearchForms search_forms(std::string_view value) {
    const std::u32string s = folded(value);
    return SearchForms{canonical_from_folded(s), compact_from_folded(s), optional_conjunction_from_folded(s)};
}

std::vector<SearchVariant> indexed_search_variants(std::string_view value) {
    // One normalisation pass for all forms: the rebuild runs this for every name and alias.
    const std::u32string s = folded(value);
    std::vector<SearchVariant> variants;
    std::string canonical = canonical_from_folded(s);
    std::string compact = compact_from_folded(s);
    if (!canonical.empty()) {
        variants.push_back({canonical, std::string(VARIANT_NORMALIZED)});
    }
    if (!compact.empty() && compact != canonical) {
        variants.push_back({std::move(compact), std::string(VARIANT_COMPACT)});
    }
    for (std::string& form : optional_conjunction_from_folded(s)) {
        const bool listed = std::any_of(variants.begin(), variants.end(),
                                        [&](const SearchVariant& v) { return v.text == form; });
        if (!listed) {
            variants.push_back({std::move(form), std::string(VARIANT_OPTIONAL_CONJUNCTION)});
        }
    }
    return variants;
}

std::string fts_prefix_query(std::string_view value) {
    const std::vector<std::string> tokens = text::split(normalize_search_text(value), " ");
    std::string query;
    for (const std::string& token : tokens) {
        if (token.empty()) {
            continue;
        }
        if (!query.empty()) {
            query += " AND ";
        }
        query += '"';
        query += text::replace_all(token, "\"", "\"\"");
        query += '"';
    }
    if (!query.empty()) {
        query += '*';
    }
    return query;
}

} // namespace kelvoro::normalization
