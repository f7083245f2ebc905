#pragma once
// Unicode text helpers over ICU, with Python's str semantics. Text is UTF-8 std::string;
// invalid UTF-8 input is decoded with U+FFFD replacement (one per maximal ill-formed subpart, as
// Python's "replace" handler) unless a function says otherwise. All functions are thread-safe.
// Character properties come from ICU (Unicode 15 in ICU 72; Python 3.11 has Unicode 14), so code
// points assigned in Unicode 15 may be classed differently from Python.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::text {

// Every byte below 0x80.
bool is_ascii(std::string_view s);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
std::u32string decode_utf8(std::string_view s);
// Surrogates and values above U+10FFFF are written as U+FFFD.
std::string encode_utf8(std::u32string_view s);
std::string encode_utf8(char32_t c);

// Python str.isspace() for one code point: Unicode White_Space plus U+001C to U+001F.
bool is_python_space(char32_t c);
// Python str.strip(), lstrip(), rstrip() with no argument. Ill-formed bytes are not white space
// and are kept as they are.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// ASCII blanks only (space, tab, CR, LF, FF, VT).
std::string strip_ascii(std::string_view s);

// Python str.upper() / lower(): full mappings ("ß".upper() == "SS").
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// Python str.casefold(): full case folding ("ß" -> "ss").
std::string casefold(std::string_view s);
// ASCII-only case changes (for protocol tokens and identifiers).
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
// unicodedata.normalize("NFKC", s) / "NFC".
// upper, lower, casefold, nfkc and nfc go through ICU's UTF-16 strings and throw
// std::length_error for texts over 1 GiB.
std::string nfkc(std::string_view s);
std::string nfc(std::string_view s);

// General category L* or N* ("²" and "½" count), Python's str.isalnum() per code point.
bool is_letter_or_number(char32_t c);
bool is_letter(char32_t c);        // L*
bool is_number(char32_t c);        // N*
bool is_decimal_digit(char32_t c); // Nd (Python str.isdecimal())

// Non-empty and only the ASCII digits 0 to 9 (identifiers that go into request paths).
bool is_ascii_digits(std::string_view s);
// Python str.isalnum(), isalpha() over a whole string (false when empty).
bool is_alnum(std::string_view s);
bool is_alpha(std::string_view s);
// Python str.isdigit(): numeric type decimal or digit ("²" counts, "½" does not); false when empty.
bool is_digit(std::string_view s);

// Length in code points (Python len()).
std::size_t code_point_length(std::string_view s);

// Python str.split() with no argument (runs of white space, no empty parts).
std::vector<std::string> split_whitespace(std::string_view s);
// Split on one separator, keeping empty parts (Python str.split(sep)); an empty separator
// throws std::invalid_argument, as Python raises ValueError.
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// Replace every occurrence, left to right without overlap (Python str.replace); an empty `from`
// inserts `to` before every code point and at the end.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

} // namespace kelvoro::text
