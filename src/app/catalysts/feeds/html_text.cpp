/*
 * Reduces an HTML fragment to one line of readable text in a single forward scan. html_text walks
 * the input by index and sends plain characters and resolved references to a PieceCollector, while
 * tags, comments and script or style content are stepped over. A tag outside the inline list
 * closes the current piece, and the collector cleans the pieces and joins them at the end.
 * Malformed input does not raise an error in the scanner: it is kept as text or dropped, depending
 * on where it breaks off.
 */
#include "app/catalysts/feeds/html_text.h"

#include "app/catalysts/normalizer.h"
#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kelvoro::feeds {

namespace {

// Names here must be lower-case, because html_text lowers a tag's name before looking it up.
constexpr std::array<std::string_view, 20> INLINE_TAGS = {
    "a", "abbr", "b",     "big",  "cite",   "code",   "em",  "font", "i",  "mark",
    "q", "s",    "small", "span", "strike", "strong", "sub", "sup",  "tt", "u"};

struct NamedReference {
    std::string_view name;
    std::string_view utf8;
};
// Names match exactly, letter case included, so "&AMP;" stays as written. The soft hyphen maps to
// an empty text and so disappears. A longer name added here needs MAX_REFERENCE_NAME raised, or it
// will never match.
constexpr std::array<NamedReference, 37> NAMED_REFERENCES = {{
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", "\xc2\xa0"},
    {"middot", "\xc2\xb7"},
    {"bull", "\xe2\x80\xa2"},
    {"ndash", "\xe2\x80\x93"},
    {"mdash", "\xe2\x80\x94"},
    {"hellip", "\xe2\x80\xa6"},
    {"lsquo", "\xe2\x80\x98"},
    {"rsquo", "\xe2\x80\x99"},
    {"sbquo", "\xe2\x80\x9a"},
    {"ldquo", "\xe2\x80\x9c"},
    {"rdquo", "\xe2\x80\x9d"},
    {"bdquo", "\xe2\x80\x9e"},
    {"laquo", "\xc2\xab"},
    {"raquo", "\xc2\xbb"},
    {"copy", "\xc2\xa9"},
    {"reg", "\xc2\xae"},
    {"trade", "\xe2\x84\xa2"},
    {"deg", "\xc2\xb0"},
    {"plusmn", "\xc2\xb1"},
    {"times", "\xc3\x97"},
    {"divide", "\xc3\xb7"},
    {"cent", "\xc2\xa2"},
    {"pound", "\xc2\xa3"},
    {"euro", "\xe2\x82\xac"},
    {"yen", "\xc2\xa5"},
    {"sect", "\xc2\xa7"},
    {"para", "\xc2\xb6"},
    {"frac14", "\xc2\xbc"},
    {"frac12", "\xc2\xbd"},
    {"frac34", "\xc2\xbe"},
    {"shy", ""},
    {"ensp", "\xe2\x80\x82"},
}};

// Longest name in the table, and the digit counts that can still name a code point.
constexpr std::size_t MAX_REFERENCE_NAME = 6;
// Seven decimal digits reach 1114111, the last code point, and six hexadecimal digits reach
// 10FFFF. The limits also keep the running value far below what char32_t can hold.
constexpr std::size_t MAX_DECIMAL_DIGITS = 7;
constexpr std::size_t MAX_HEX_DIGITS = 6;

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The position of `needle` (lower-case ASCII) in `text` at or after `from`, in any letter case.
std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower(text[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// The end of a tag that starts at `open` ("<"): the position after its ">", with quoted
// attribute values skipped; npos when it never closes.
std::size_t tag_end(std::string_view html, std::size_t open) {
    // Holds the quote character that opened the current value, so the ">" in title="a>b" does not
    // end the tag and an apostrophe inside double quotes does not close them. A quote left open
    // runs to the end and gives npos.
    char quote = 0;
    for (std::size_t i = open + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// A character reference at `amp` ("&"): its text and the position after its ";", or nothing.
std::optional<std::pair<std::string, std::size_t>> reference_at(std::string_view html, std::size_t amp) {
    std::size_t i = amp + 1;
    if (i < html.size() && html[i] == '#') {
        ++i;
        const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
        if (hex)
            ++i;
        const std::size_t digits_start = i;
        char32_t value = 0;
        while (i < html.size() && (hex ? hex_value(html[i]) >= 0 : is_ascii_digit(html[i])) &&
               i - digits_start < (hex ? MAX_HEX_DIGITS : MAX_DECIMAL_DIGITS)) {
            // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, which is "A".
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(hex ? hex_value(html[i]) : html[i] - '0');
            ++i;
        }
        // At least one digit and a closing ";" are required. A number longer than its limit stops
        // on a digit here, so it too stays as written.
        if (i == digits_start || i >= html.size() || html[i] != ';')
            return std::nullopt;
        // These values are not valid characters to encode, so the replacement character takes
        // their place before encode_utf8 sees them.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            value = 0xFFFD;
        return std::pair{text::encode_utf8(value), i + 1};
    }
    const std::size_t name_start = i;
    while (i < html.size() && (is_ascii_letter(html[i]) || is_ascii_digit(html[i])) &&
           i - name_start < MAX_REFERENCE_NAME)
        ++i;
    if (i == name_start || i >= html.size() || html[i] != ';')
        return std::nullopt;
    const std::string_view name = html.substr(name_start, i - name_start);
    for (const auto& reference : NAMED_REFERENCES)
        if (reference.name == name)
            return std::pair{std::string(reference.utf8), i + 1};
    return std::nullopt;
}

// Gathers raw text in _piece and finished pieces in _pieces. Cleaning waits until a piece ends, so
// white space is collapsed across the inline tags and references inside it.
class PieceCollector {
public:
    void append(std::string_view text) { _piece.append(text); }
    void append(char c) { _piece.push_back(c); }
    void end_piece() {
        std::string cleaned = catalysts::clean_text(_piece);
        _piece.clear();
        // Adjacent block tags such as "</td><td>" end a piece twice; dropping the empty one avoids
        // a doubled separator.
        if (!cleaned.empty())
            _pieces.push_back(std::move(cleaned));
    }
    std::string joined() {
        // Text after the last block tag has not been closed by anything else, so it is finished
        // here.
        end_piece();
        return text::join(_pieces, HTML_PIECE_SEPARATOR);
    }

private:
    std::string _piece;
    std::vector<std::string> _pieces;
};

} // namespace

std::string html_text(std::string_view html) {
    PieceCollector out;
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '&') {
            // The resolved text goes straight to the output and the scan resumes after the ";". So
            // "&lt;b&gt;" yields a literal "<b>" and not a tag, and "&amp;lt;" is resolved once,
            // to "&lt;".
            if (auto reference = reference_at(html, i)) {
                out.append(reference->first);
                i = reference->second;
            } else {
                out.append(c);
                ++i;
            }
            continue;
        }
        // The zero character stands in at the end of the input, so a final "<" is kept as text, as
        // is the one in "a < b".
        const char next = i + 1 < html.size() ? html[i + 1] : '\0';
        if (c != '<' || !(is_ascii_letter(next) || next == '/' || next == '!' || next == '?')) {
            out.append(c);
            ++i;
            continue;
        }
        // Comments are tested before tag_end, because a ">" or a lone quote inside one would
        // mislead it. An unclosed comment swallows the rest.
        if (html.substr(i, 4) == "<!--") {
            const std::size_t close = html.find("-->", i + 4);
            i = close == std::string_view::npos ? html.size() : close + 3;
            out.end_piece();
            continue;
        }
        const std::size_t end = tag_end(html, i);
        // Leaving the loop keeps the text gathered so far, since joined still runs.
        if (end == std::string_view::npos)
            break;
        std::size_t name_start = i + 1;
        const bool closing = name_start < end && html[name_start] == '/';
        if (closing)
            ++name_start;
        std::size_t name_end = name_start;
        while (name_end < end && (is_ascii_letter(html[name_end]) || is_ascii_digit(html[name_end])))
            ++name_end;
        // A declaration such as "<!DOCTYPE html>" gives an empty name, which is not inline and
        // therefore ends a piece.
        const std::string name = text::ascii_lower(html.substr(name_start, name_end - name_start));
        i = end;
        // "A<b>B</b>C" stays one piece, "ABC", while "<td>A</td><td>B</td>" becomes two pieces
        // with the separator between them.
        if (std::ranges::find(INLINE_TAGS, name) == INLINE_TAGS.end())
            out.end_piece();
        // Script and style content is skipped to its closing tag, because a "<" or quote in code
        // would otherwise be scanned as markup. The character before the final ">" shows whether
        // the tag closes itself and has no content to skip.
        if (!closing && (name == "script" || name == "style") && html[end - 2] != '/') {
            const std::size_t close = find_ascii_ci(html, "</" + name, end);
            if (close == std::string_view::npos)
                break;
            const std::size_t close_end = tag_end(html, close);
            i = close_end == std::string_view::npos ? html.size() : close_end;
        }
    }
    return out.joined();
}

} // namespace kelvoro::feeds
