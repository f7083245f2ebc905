/*
 * Provides Python-like string operations on UTF-8, either by decoding one code point at a time or
 * by passing the whole text through ICU's UTF-16 strings. Two decoders do the scanning:
 * next_code_point turns ill-formed bytes into U+FFFD, while next_valid_code_point reports them, so
 * that stripping and splitting can leave them untouched. Case mapping and normalisation convert
 * with to_icu, call ICU and come back through from_icu, after a shortcut for ASCII text. Functions
 * that return views internally are wrapped so that callers receive their own strings.
 */
#include "app/core/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kelvoro::text {

bool is_ascii(std::string_view s) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative and pass as ASCII.
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Next code point from s at i (advanced); an ill-formed sequence gives U+FFFD and consumes its
// maximal subpart, as Python's "replace" error handler does.
// ICU's macros index with int32_t, so they only ever see the next few bytes: texts of any
// length are safe.
constexpr std::size_t WINDOW = 4;

// Needs i < s.size(), as the macro reads a byte without asking. Four bytes is the longest UTF-8
// sequence, so the window does not cut one short. For "a€" with i = 1 it reads E2 82 AC, returns
// U+20AC and leaves i at 4.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + i;
    const auto length = static_cast<std::int32_t>(std::min(s.size() - i, WINDOW));
    std::int32_t pos = 0;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(p, pos, length, c);
    i += static_cast<std::size_t>(pos);
    return static_cast<char32_t>(c);
}

// Like next_code_point but reports ill-formed input instead of replacing it.
bool next_valid_code_point(std::string_view s, std::size_t& i, char32_t& out) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + i;
    const auto length = static_cast<std::int32_t>(std::min(s.size() - i, WINDOW));
    std::int32_t pos = 0;
    UChar32 c = 0;
    U8_NEXT(p, pos, length, c);
    // Moves on even when the sequence is ill-formed, so a caller may carry on scanning after a
    // false result.
    i += static_cast<std::size_t>(pos);
    // U8_NEXT signals an ill-formed sequence with a negative value.
    if (c < 0)
        return false;
    out = static_cast<char32_t>(c);
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    // Replaced first, so the branches below see only values that UTF-8 can encode.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = REPLACEMENT;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Four, six and six bits go into the three bytes: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

icu::UnicodeString to_icu(std::string_view s) {
    // ICU counts lengths in int32_t, so a larger size would be mangled by the cast below.
    if (s.size() > static_cast<std::size_t>(INT32_MAX / 2))
        throw std::length_error("text too long for Unicode conversion");
    // fromUTF8 replaces ill-formed sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Narrower than is_python_space even within ASCII: U+001C to U+001F are not blanks here.
bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Byte range [begin, end) of s without leading and/or trailing Python white space. Ill-formed
// bytes are never white space and stay as they are.
std::string_view strip_range(std::string_view s, bool leading, bool trailing) {
    std::size_t begin = 0;
    std::size_t i = 0;
    if (leading) {
        while (i < s.size()) {
            // Decoding works on a copy of the index, so i still points at the first character to
            // keep when the loop breaks.
            std::size_t next = i;
            char32_t c = 0;
            if (!next_valid_code_point(s, next, c) || !is_python_space(c))
                break;
            i = next;
        }
        begin = i;
    }
    if (!trailing)
        return s.substr(begin);
    // No UTF-8 sequence, well-formed or not, holds a byte below 0x80, so a text that ends in
    // ASCII (nearly every name and label) finds its end from the back without being decoded.
    std::size_t tail = s.size();
    // Stops at i, the end of the stripped front, or at a byte that belongs to a non-ASCII
    // sequence.
    while (tail > i && static_cast<unsigned char>(s[tail - 1]) < 0x80) {
        if (!is_python_space(static_cast<unsigned char>(s[tail - 1])))
            return s.substr(begin, tail - begin);
        --tail;
    }
    // Everything after i was ASCII white space, or there was nothing left, so the result is empty.
    if (tail == i)
        return s.substr(begin, 0);
    // A non-ASCII byte sits near the end, so the rest is decoded forwards and end follows the last
    // character that is not white space. For "a" plus U+00A0 (61 C2 A0), end becomes 1 after "a"
    // and stays there, leaving "a".
    std::size_t end = begin;
    while (i < s.size()) {
        char32_t c = 0;
        const bool valid = next_valid_code_point(s, i, c);
        if (!valid || !is_python_space(c))
            end = i;
    }
    return s.substr(begin, end - begin);
}

// ICU owns the shared instance behind this reference, so it must not be deleted.
const icu::Normalizer2& normalizer(bool compatibility) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n =
        compatibility ? icu::Normalizer2::getNFKCInstance(status) : icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr)
        throw std::runtime_error("Unicode normalisation data is unavailable");
    return *n;
}

std::string normalize(std::string_view s, bool compatibility) {
    const icu::Normalizer2& n = normalizer(compatibility);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = to_icu(s);
    // Already normal text skips the second pass. The answer still comes from source and not from
    // s, because the conversion may have replaced ill-formed bytes.
    if (n.isNormalized(source, status) && U_SUCCESS(status))
        return from_icu(source);
    // ICU functions return at once when handed a failed status, so an error from the check above
    // must be cleared first.
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = n.normalize(source, status);
    if (U_FAILURE(status))
        throw std::runtime_error("Unicode normalisation failed");
    return from_icu(result);
}

// Gives one bit per general category, so a whole group such as L* is tested with a single AND.
std::uint32_t category_mask(char32_t c) {
    return U_GET_GC_MASK(static_cast<UChar32>(c));
}

} // namespace

// Empty text counts as valid; the scan ends at the first ill-formed sequence.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    char32_t c = 0;
    while (i < s.size())
        if (!next_valid_code_point(s, i, c))
            return false;
    return true;
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    // An upper bound: each code point takes at least one byte.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size())
        out.push_back(next_code_point(s, i));
    return out;
}

std::string encode_utf8(std::u32string_view s) {
    std::string out;
    // Only a lower bound, as code points from U+0080 up need two to four bytes.
    out.reserve(s.size());
    for (const char32_t c : s)
        append_utf8(out, c);
    return out;
}

std::string encode_utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

bool is_python_space(char32_t c) {
    // Python's str.isspace(): bidirectional class WS, B or S, or category Zs. That is Unicode
    // White_Space plus the information separators U+001C to U+001F.
    if (c <= 0x20)
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    // U+0021 to U+0084 hold no white space, so most Latin text leaves here without reaching the
    // switch.
    if (c < 0x85)
        return false;
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // The run of fixed-width spaces ends at U+200A; the zero-width space U+200B is not white
        // space.
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string strip(std::string_view s) {
    return std::string(strip_range(s, true, true));
}
std::string lstrip(std::string_view s) {
    return std::string(strip_range(s, true, false));
}
std::string rstrip(std::string_view s) {
    return std::string(strip_range(s, false, true));
}

std::string strip_ascii(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    // For text made up of blanks, begin reaches end here, the second loop does not run and the
    // result is empty.
    while (begin < end && is_ascii_blank(s[begin]))
        ++begin;
    while (end > begin && is_ascii_blank(s[end - 1]))
        --end;
    return std::string(s.substr(begin, end - begin));
}

std::string upper(std::string_view s) {
    if (is_ascii(s))
        return ascii_upper(s);
    icu::UnicodeString u = to_icu(s);
    // The root locale keeps the result the same on every machine; under a Turkish default, "i"
    // would become a dotted capital.
    u.toUpper(icu::Locale::getRoot());
    return from_icu(u);
}

std::string lower(std::string_view s) {
    if (is_ascii(s))
        return ascii_lower(s);
    icu::UnicodeString u = to_icu(s);
    // Mapped as a whole string because the result can depend on neighbours: a capital sigma at the
    // end of a word becomes "ς", elsewhere "σ".
    u.toLower(icu::Locale::getRoot());
    return from_icu(u);
}

std::string casefold(std::string_view s) {
    // For ASCII, case folding and lower-casing give the same text.
    if (is_ascii(s))
        return ascii_lower(s);
    icu::UnicodeString u = to_icu(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return from_icu(u);
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte sequences lie outside a to z, so UTF-8 text stays intact and keeps its
    // length.
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string nfkc(std::string_view s) {
    // ASCII text is already in both normal forms.
    if (is_ascii(s))
        return std::string(s);
    return normalize(s, true);
}

std::string nfc(std::string_view s) {
    if (is_ascii(s))
        return std::string(s);
    return normalize(s, false);
}

// Setting bit 0x20 folds ASCII capitals onto small letters, so one range test serves both: "K"
// (0x4B) becomes "k" (0x6B). The neighbours stay out, as "@" turns into 0x60 and "[" into 0x7B.
bool is_letter_or_number(char32_t c) {
    // Names are scanned a character at a time; ASCII needs no property look-up.
    if (c < 0x80)
        return (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
    return (category_mask(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool is_letter(char32_t c) {
    return (category_mask(c) & U_GC_L_MASK) != 0;
}
bool is_number(char32_t c) {
    return (category_mask(c) & U_GC_N_MASK) != 0;
}
bool is_decimal_digit(char32_t c) {
    return (category_mask(c) & U_GC_ND_MASK) != 0;
}

// An ill-formed sequence makes the result false, since it decodes to U+FFFD, which is a symbol and
// neither letter nor number.
bool is_alnum(std::string_view s) {
    if (s.empty())
        return false;
    std::size_t i = 0;
    while (i < s.size())
        if (!is_letter_or_number(next_code_point(s, i)))
            return false;
    return true;
}

bool is_alpha(std::string_view s) {
    if (s.empty())
        return false;
    std::size_t i = 0;
    while (i < s.size())
        if (!is_letter(next_code_point(s, i)))
            return false;
    return true;
}

bool is_digit(std::string_view s) {
    if (s.empty())
        return false;
    std::size_t i = 0;
    while (i < s.size()) {
        // The general category cannot decide this: "²" and "½" are both No, and only the numeric
        // type tells them apart.
        const auto type =
            u_getIntPropertyValue(static_cast<UChar32>(next_code_point(s, i)), UCHAR_NUMERIC_TYPE);
        if (type != U_NT_DECIMAL && type != U_NT_DIGIT)
            return false;
    }
    return true;
}

// Counts decoder steps, so an ill-formed subpart counts as one; the result equals
// decode_utf8(s).size() without building that string.
std::size_t code_point_length(std::string_view s) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        next_code_point(s, i);
        ++n;
    }
    return n;
}

std::vector<std::string> split_whitespace(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    std::size_t start = 0;
    bool in_part = false;
    while (i < s.size()) {
        const std::size_t at = i;
        char32_t c = 0;
        // An ill-formed sequence counts as part of a word, and i moves past it all the same. In "
        // ab  c" a word opens at 1, closes at 3 as "ab", and another opens at 5.
        const bool space = next_valid_code_point(s, i, c) && is_python_space(c);
        if (space && in_part) {
            parts.emplace_back(s.substr(start, at - start));
            in_part = false;
        } else if (!space && !in_part) {
            start = at;
            in_part = true;
        }
    }
    // A word that runs to the end of the text has no space after it to close it.
    if (in_part)
        parts.emplace_back(s.substr(start));
    return parts;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    // With an empty separator find would succeed at start each time and the loop would never
    // advance.
    if (sep.empty())
        throw std::invalid_argument("empty separator");
    std::vector<std::string> parts;
    std::size_t start = 0;
    // A text with n separators gives n + 1 parts: "a,,b" gives "a", "" and "b", and empty text
    // gives one empty part.
    for (;;) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::size_t size = 0;
    // Counts one separator too many, which only makes the reservation slightly larger.
    for (const auto& p : parts)
        size += p.size() + sep.size();
    std::string out;
    out.reserve(size);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k != 0)
            out.append(sep);
        out.append(parts[k]);
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    // Handled apart because the search loop below could not move forward on an empty `from`.
    if (from.empty()) {
        // Python inserts `to` before every code point and at the end.
        std::size_t i = 0;
        while (i < s.size()) {
            const std::size_t at = i;
            // Called for its step alone; the original bytes are copied, so ill-formed input passes
            // through unchanged. "ab" with "-" gives "-a-b-".
            next_code_point(s, i);
            out.append(to);
            out.append(s.substr(at, i - at));
        }
        out.append(to);
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(from, start);
        if (at == std::string_view::npos) {
            out.append(s.substr(start));
            return out;
        }
        out.append(s.substr(start, at - start));
        out.append(to);
        // The search goes on in s after the match, so inserted text is not searched again: "aaa"
        // with "aa" replaced by "b" gives "ba".
        start = at + from.size();
    }
}

bool is_ascii_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace kelvoro::text
