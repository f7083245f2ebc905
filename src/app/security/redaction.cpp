#include "app/security/redaction.h"

#include "app/core/text.h"

#include <cstddef>
#include <optional>

namespace kelvoro::security {

namespace {

// Both passes scan with a fixed amount of look-ahead per position and never backtrack: the
// characters of the separator run, the quotes and the value run are disjoint sets, so the
// greedy reading is the only one that can match. That keeps a 1 MiB status text linear
// (the backtracking engine in libstdc++ overflows the stack on such input).
//
// Case-insensitive matching of the key pass follows Unicode simple case folding, as a
// case-insensitive regular expression does: besides the ASCII letters, U+0130 and U+0131 match
// "i", U+017F (long s) matches "s" and U+212A (Kelvin sign) matches "k", in the key names and in
// the value run alike. The word pass is case-sensitive and ASCII only.

constexpr std::size_t MIN_VALUE_LENGTH = 8;
constexpr std::size_t MIN_WORD_LENGTH = 20;

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_value_char(unsigned char c) {
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
}

bool is_quote(char c) {
    return c == '\'' || c == '"';
}

struct Folded {
    char letter = 0; // the ASCII lower-case letter matched, or 0
    std::size_t length = 0;
};

// The character at `at` folded for the key pass.
Folded fold_at(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
        return {(c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c), 1};
    }
    const std::string_view rest = s.substr(at);
    if (rest.starts_with("\xc4\xb0") || rest.starts_with("\xc4\xb1")) { // U+0130, U+0131
        return {'i', 2};
    }
    if (rest.starts_with("\xc5\xbf")) { // U+017F
        return {'s', 2};
    }
    if (rest.starts_with("\xe2\x84\xaa")) { // U+212A
        return {'k', 3};
    }
    return {};
}

// The byte length of a value-run character at `at` (0 when it is none).
std::size_t value_char_length(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
        return is_value_char(c) ? 1 : 0;
    }
    return fold_at(s, at).length;
}

// The end of `literal` (lower case) matched at `at`, or nullopt.
std::optional<std::size_t> match_literal(std::string_view s, std::size_t at, std::string_view literal) {
    for (const char expected : literal) {
        if (at >= s.size()) {
            return std::nullopt;
        }
        const Folded folded = fold_at(s, at);
        if (folded.length == 0 || folded.letter != expected) {
            return std::nullopt;
        }
        at += folded.length;
    }
    return at;
}

// "<word>" then at most one "_" or "-" then "key"; returns the end, or nullopt.
std::optional<std::size_t> word_then_key(std::string_view s, std::size_t at, std::string_view word) {
    auto k = match_literal(s, at, word);
    if (!k) {
        return std::nullopt;
    }
    if (*k < s.size() && (s[*k] == '_' || s[*k] == '-')) {
        ++*k;
    }
    return match_literal(s, *k, "key");
}

// The end of the key name starting at `at`. The names start differently (or, for the two
// "apca-" names, part before their ends), so at most one can match at a position.
std::optional<std::size_t> key_name_end(std::string_view s, std::size_t at) {
    switch (fold_at(s, at).letter) {
    case 'a':
        if (auto end = word_then_key(s, at, "api")) {
            return end;
        }
        if (auto end = match_literal(s, at, "apca-api-key-id")) {
            return end;
        }
        return match_literal(s, at, "apca-api-secret-key");
    case 's':
        return word_then_key(s, at, "secret");
    case 't':
        return match_literal(s, at, "token");
    case 'x':
        return match_literal(s, at, "x-finnhub-token");
    default:
        return std::nullopt;
    }
}

// The byte length of the separator character at `at` (":", "=" or white space in Python's
// sense, any code point), or 0.
std::size_t separator_length(std::string_view s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    if (lead == ':' || lead == '=') {
        return 1;
    }
    if (lead < 0x80) {
        return text::is_python_space(lead) ? 1 : 0;
    }
    // Non-ASCII white space is two or three bytes long (U+0085 to U+3000).
    std::size_t length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else {
        return 0;
    }
    if (s.size() - at < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return text::is_python_space(cp) ? length : 0;
}

// The end of a key assignment starting at `at`, or nullopt.
std::optional<std::size_t> assignment_end(std::string_view s, std::size_t at) {
    const auto key_end = key_name_end(s, at);
    if (!key_end) {
        return std::nullopt;
    }
    const std::size_t n = s.size();
    std::size_t k = *key_end;
    if (k < n && is_quote(s[k])) {
        ++k;
    }
    const std::size_t separators_begin = k;
    while (k < n) {
        const std::size_t length = separator_length(s, k);
        if (length == 0) {
            break;
        }
        k += length;
    }
    if (k == separators_begin) {
        return std::nullopt;
    }
    if (k < n && is_quote(s[k])) {
        ++k;
    }
    std::size_t value_length = 0;
    while (k < n) {
        const std::size_t length = value_char_length(s, k);
        if (length == 0) {
            break;
        }
        k += length;
        ++value_length;
    }
    if (value_length < MIN_VALUE_LENGTH) {
        return std::nullopt;
    }
    return k;
}

// Every key name starts with one of these letters, in either case (0xC5 leads U+017F).
bool may_start_key(char c) {
    switch (c) {
    case '\xc5':
    case 'a':
    case 'A':
    case 's':
    case 'S':
    case 't':
    case 'T':
    case 'x':
    case 'X':
        return true;
    default:
        return false;
    }
}

std::string redact_assignments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0; // s[copied, i) is still to be appended unchanged
    std::size_t i = 0;
    while (i < s.size()) {
        if (may_start_key(s[i])) {
            if (const auto end = assignment_end(s, i)) {
                out.append(s.substr(copied, i - copied));
                out.append(REDACTION_MARKER);
                i = *end;
                copied = i;
                continue;
            }
        }
        ++i;
    }
    out.append(s.substr(copied));
    return out;
}

std::string redact_words(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (!is_value_char(static_cast<unsigned char>(s[i]))) {
            std::size_t other_end = i + 1;
            while (other_end < s.size() && !is_value_char(static_cast<unsigned char>(s[other_end]))) {
                ++other_end;
            }
            out.append(s.substr(i, other_end - i));
            i = other_end;
            continue;
        }
        std::size_t run_end = i;
        while (run_end < s.size() && is_value_char(static_cast<unsigned char>(s[run_end]))) {
            ++run_end;
        }
        // A word starts at the run's first letter or digit; a later start would be shorter.
        std::size_t word_begin = i;
        while (word_begin < run_end && !is_ascii_alnum(static_cast<unsigned char>(s[word_begin]))) {
            ++word_begin;
        }
        if (run_end - word_begin >= MIN_WORD_LENGTH) {
            out.append(s.substr(i, word_begin - i));
            out.append(REDACTION_MARKER);
        } else {
            out.append(s.substr(i, run_end - i));
        }
        i = run_end;
    }
    return out;
}

bool is_scheme_char(char c) {
    return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
}

bool ends_address(char c) {
    return text::is_python_space(static_cast<unsigned char>(c)) || is_quote(c) || c == '<' || c == '>';
}

// Token-like words replaced only inside addresses. Each "://" starts one: back over the scheme's
// letters, forward to the address's end; both scans stop at the previous address's end, so the
// whole pass stays linear.
std::string redact_words_in_addresses(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const std::size_t marker = s.find("://", search);
        if (marker == std::string_view::npos) {
            break;
        }
        std::size_t begin = marker;
        while (begin > copied && is_scheme_char(s[begin - 1])) {
            --begin;
        }
        std::size_t end = marker + 3;
        while (end < s.size() && !ends_address(s[end])) {
            ++end;
        }
        if (begin == marker) {
            // No scheme before it: not an address.
            search = marker + 3;
            continue;
        }
        out.append(s.substr(copied, begin - copied));
        out.append(redact_words(s.substr(begin, end - begin)));
        copied = end;
        search = end;
    }
    out.append(s.substr(copied));
    return out;
}

} // namespace

std::string redact_secrets(std::string_view text) {
    return redact_words(redact_assignments(text));
}

std::string redact_secrets_keeping_paths(std::string_view text) {
    return redact_words_in_addresses(redact_assignments(text));
}

} // namespace kelvoro::security
