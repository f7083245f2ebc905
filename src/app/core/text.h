#pragma once
// Unicode text helpers over ICU, with Python's str semantics. Text is UTF-8 std::string;
// invalid UTF-8 input is decoded with U+FFFD replacement unless a function says otherwise.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::text {

bool is_valid_utf8(std::string_view s);
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
std::string encode_utf8(char32_t c);

// Python str.isspace() for one code point.
bool is_python_space(char32_t c);
// Python str.strip(), lstrip(), rstrip() with no argument.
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
std::string nfkc(std::string_view s);
std::string nfc(std::string_view s);

// General category L* or N* ("²" and "½" count), Python's str.isalnum() per code point.
bool is_letter_or_number(char32_t c);
bool is_letter(char32_t c);  // L*
bool is_number(char32_t c);  // N*
bool is_decimal_digit(char32_t c); // Nd (Python str.isdecimal())
// Python str.isalnum(), isalpha(), isdigit() over a whole string (false when empty).
bool is_alnum(std::string_view s);

// Length in code points (Python len()).
std::size_t code_point_length(std::string_view s);

// Python str.split() with no argument (runs of white space, no empty parts).
std::vector<std::string> split_whitespace(std::string_view s);
// Split on one separator, keeping empty parts (Python str.split(sep)).
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// Replace every occurrence.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

} // namespace kelvoro::text
