#pragma once
// Search-text forms shared by the instrument search index, the resolver, the reference seeder and
// discovery. Every form is ASCII (a-z, 0-9 and single blanks); the functions are pure, never fail
// and may run on any thread. A null value is passed as empty text.
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::normalization {

// Variant kinds of an index document; the source kind of a document is "security_name_" or
// "alias_" followed by one of these.
inline constexpr std::string_view VARIANT_NORMALIZED = "normalized";
inline constexpr std::string_view VARIANT_COMPACT = "compact";
inline constexpr std::string_view VARIANT_OPTIONAL_CONJUNCTION = "optional_conjunction";

struct SearchVariant {
    std::string text;
    std::string variant_kind; // VARIANT_NORMALIZED, VARIANT_COMPACT or VARIANT_OPTIONAL_CONJUNCTION

    bool operator==(const SearchVariant&) const = default;
};

// The canonical form: NFKC, full case folding, apostrophes deleted, "&" read as the word "and",
// legal-suffix words (inc, corp, co, ltd, group, ...) removed wherever they stand, then every run
// of characters other than a-z and 0-9 turned into one blank and the ends trimmed.
// "AT&T Inc." -> "at and t"; "Nestlé S.A." -> "nestl s a" (non-ASCII letters separate words).
std::string normalize_search_text(std::string_view value);

// The compact form: NFKC, case folding, apostrophes deleted, "&" -> "and", legal words kept, and
// everything other than a-z and 0-9 deleted. "AT&T Inc." -> "atandtinc".
std::string normalize_search_compact(std::string_view value);

// The canonical and compact forms of the name with its ampersands left out, empty forms and a
// compact form equal to the canonical one dropped; empty when the text (after NFKC) has no "&".
// "AT&T Inc." -> {"at t", "attinc"}.
std::vector<std::string> optional_conjunction_variants(std::string_view value);

// The three forms above of one text, from one pass of NFKC and case folding: each equal to what
// its own function gives. For callers that need all three (the resolver derives them for every
// candidate name it meets).
struct SearchForms {
    std::string canonical;
    std::string compact;
    std::vector<std::string> optional_conjunction;

    bool operator==(const SearchForms&) const = default;
};
SearchForms search_forms(std::string_view value);

// What a name contributes to the index, in order: the canonical form, the compact form when it
// differs, then each optional-conjunction form not already listed. Empty forms are left out.
std::vector<SearchVariant> indexed_search_variants(std::string_view value);

// The FTS5 query for a typed text: each canonical token quoted, the last one a prefix, joined with
// " AND " ("Berkshire Hath" -> "\"berkshire\" AND \"hath\"*"). Quoting keeps words such as "and",
// "or" and "not" from acting as operators. Empty text when there is no token.
std::string fts_prefix_query(std::string_view value);

} // namespace kelvoro::normalization
