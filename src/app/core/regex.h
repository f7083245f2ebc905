#pragma once
// Regular expressions over UTF-8 text, through PCRE2 (never std::regex: libstdc++'s matcher
// recurses per character and overflows the stack on long input).
//
// A pattern is compiled once with the caller's flags; its compiled code is read-only afterwards,
// so one object (typically a function-local static) serves concurrent callers. Each thread has
// its own match block, so no match allocates. Patterns are the program's own, never outside
// input: a pattern that does not compile is a programming error (std::logic_error).
//
// Subjects must be valid UTF-8 when the pattern is compiled with `utf`: PCRE2 does not check
// them again (PCRE2_NO_UTF_CHECK). Wrap outside text in Utf8Subject first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::core {

// PCRE2 compile flags, as a bit set.
enum class RegexFlags : std::uint32_t {
    none = 0,
    utf = 1u << 0,      // the pattern and subjects are UTF-8 code points, not bytes
    ucp = 1u << 1,      // \b, \d, \s, \w and POSIX classes follow Unicode properties
    caseless = 1u << 2, // letter case ignored (Unicode case folding with utf)
    dotall = 1u << 3,   // "." also matches line breaks
    multiline = 1u << 4 // "^" and "$" at every line
};

constexpr RegexFlags operator|(RegexFlags a, RegexFlags b) {
    return static_cast<RegexFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool has_flag(RegexFlags set, RegexFlags flag) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

// Where a match lies in the subject, as byte offsets.
struct RegexMatch {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const RegexMatch&) const = default;
};

class Regex {
public:
    // Throws std::logic_error naming PCRE2's reason when the pattern does not compile. Machine
    // compilation (JIT) is used where the platform allows; without it PCRE2 interprets the
    // pattern, with equal results.
    Regex(std::string_view pattern, RegexFlags flags);
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    ~Regex();

    // True when the pattern matches anywhere in the subject.
    bool search(std::string_view subject) const;
    // The first match starting at or after byte `start` (a code point boundary). Look-behind
    // still sees the text before `start`.
    std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
    // Every non-overlapping match, left to right, replaced by `replacement` taken literally. An
    // empty match inserts the replacement and the scan moves on by one character (Python re.sub).
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

private:
    struct Code;
    Code* _code = nullptr;
    bool _utf = false;
};

// Outside text ready for a `utf` pattern: the text itself when it is valid UTF-8, else its
// replacement-character form (U+FFFD per ill-formed subpart), which PCRE2 accepts.
class Utf8Subject {
public:
    explicit Utf8Subject(std::string_view value);
    Utf8Subject(const Utf8Subject&) = delete;
    Utf8Subject& operator=(const Utf8Subject&) = delete;

    std::string_view view() const { return _view; }
    operator std::string_view() const { return _view; }

private:
    std::string _owned;
    std::string_view _view;
};

} // namespace kelvoro::core
