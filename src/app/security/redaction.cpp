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

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `literal` is lower case.
bool matches_at(std::string_view s, std::size_t at, std::string_view literal) {
    if (s.size() - at < literal.size()) {
        return false;
    }
    for (std::size_t k = 0; k < literal.size(); ++k) {
        if (ascii_lower(s[at + k]) != literal[k]) {
            return false;
        }
    }
    return true;
}

// "<word>" then at most one "_" or "-" then "key"; returns the end, or nullopt.
std::optional<std::size_t> word_then_key(std::string_view s, std::size_t at, std::string_view word) {
    if (!matches_at(s, at, word)) {
        return std::nullopt;
    }
    std::size_t k = at + word.size();
    if (k < s.size() && (s[k] == '_' || s[k] == '-')) {
        ++k;
    }
    if (!matches_at(s, k, "key")) {
        return std::nullopt;
    }
    return k + 3;
}

// The end of the key name starting at `at`. The names start differently (or, for the two
// "apca-" names, part before their ends), so at most one can match at a position.
std::optional<std::size_t> key_name_end(std::string_view s, std::size_t at) {
    switch (ascii_lower(s[at])) {
    case 'a':
        if (auto end = word_then_key(s, at, "api")) {
            return end;
        }
        if (matches_at(s, at, "apca-api-key-id")) {
            return at + 15;
        }
        if (matches_at(s, at, "apca-api-secret-key")) {
            return at + 19;
        }
        return std::nullopt;
    case 's':
        return word_then_key(s, at, "secret");
    case 't':
        return matches_at(s, at, "token") ? std::optional<std::size_t>(at + 5) : std::nullopt;
    case 'x':
        return matches_at(s, at, "x-finnhub-token") ? std::optional<std::size_t>(at + 15) : std::nullopt;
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
    const std::size_t value_begin = k;
    while (k < n && is_value_char(static_cast<unsigned char>(s[k]))) {
        ++k;
    }
    if (k - value_begin < MIN_VALUE_LENGTH) {
        return std::nullopt;
    }
    return k;
}

// Every key name starts with one of these letters, in either case.
bool may_start_key(char c) {
    switch (c) {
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

} // namespace

std::string redact_secrets(std::string_view text) {
    return redact_words(redact_assignments(text));
}

} // namespace kelvoro::security
