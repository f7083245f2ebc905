#pragma once
// The readable text of an HTML fragment that a feed carries inside an item's description (the
// halt feed's description is a whole table). A hand-written, forgiving scanner: such fragments
// are rarely well-formed XML (bare attributes, "&nbsp;", unclosed cells), and a fragment that
// cannot be read as HTML is still read as text.
//
// - Tags are removed. A cell, row, table, line break or block tag (anything but the inline tags:
//   a, abbr, b, big, cite, code, em, font, i, mark, q, s, small, span, strike, strong, sub, sup,
//   tt, u) ends a piece; the non-empty pieces, their white space collapsed, are joined by
//   HTML_PIECE_SEPARATOR. Comments and the content of script and style elements are dropped.
// - Character references are resolved: decimal and hexadecimal ones (0, surrogates and values
//   past U+10FFFF give U+FFFD) and the named ones feeds use (amp, lt, gt, quot, apos, nbsp and
//   common punctuation and symbols). An unknown or unterminated reference stays as written.
// - A "<" that starts no tag is text; a tag left open at the end is dropped.
// Linear in the input; safe on any thread.
#include <string>
#include <string_view>

namespace kelvoro::feeds {

inline constexpr std::string_view HTML_PIECE_SEPARATOR = " \xc2\xb7 "; // " · "

std::string html_text(std::string_view html);

} // namespace kelvoro::feeds
