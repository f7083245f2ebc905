/*
 * Pins how secrets are cut out of text, byte for byte. Two kinds of match are covered: a key name
 * followed by a value, and a long token-like word standing alone. The plain function applies both
 * everywhere, while the path-keeping one looks for long words only inside addresses so that file
 * names survive. Tables hold the exact results, and separate tests cover repeated runs, NUL bytes
 * and mebibyte inputs.
 */
#include "app/security/redaction.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvoro::security {
namespace {

// Input and exact output for both tables. A view made from a literal ends at its first NUL byte,
// so inputs containing NUL cannot be rows and have a test of their own.
struct RedactionCase {
    std::string_view input;
    std::string_view expected;
};

// Expected outputs were produced with the equivalent regular expressions (Python re, key pass
// case-insensitive) and are pinned here byte for byte.
constexpr RedactionCase CASES[] = {
    {"api_key=abcdefgh", "[REDACTED]"},
    {"api_key=abcdefg", "api_key=abcdefg"},
    {"mytoken=abcdefgh!", "my[REDACTED]!"},
    {"X-Finnhub-Token: abcdefgh123", "[REDACTED]"},
    {"\"api_key\": \"abcdefgh\"", "\"[REDACTED]\""},
    {"apikey\t=\n'abcdefghij'", "[REDACTED]'"},
    {"GET /quote?symbol=AAPL&token=abc12345678", "GET /quote?symbol=AAPL&[REDACTED]"},
    {"aaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaa"},
    {"aaaaaaaaaaaaaaaaaaaa", "[REDACTED]"},
    {".aaaaaaaaaaaaaaaaaaa", ".aaaaaaaaaaaaaaaaaaa"},
    {"_aaaaaaaaaaaaaaaaaaaa", "_[REDACTED]"},
    {"-._aaaaaaaaaaaaaaaaaaa x", "-._aaaaaaaaaaaaaaaaaaa x"},
    {"aaaaaaaaaaaaaaaaaaa. b", "[REDACTED] b"},
    {"API-KEY = abcdefgh", "[REDACTED]"},
    {"secret_key:abcdefgh", "[REDACTED]"},
    {"SecretKey=abcdefgh", "[REDACTED]"},
    {"secret--key=abcdefgh", "secret--key=abcdefgh"},
    {"apca-api-key-id: PKABCDEFGH", "[REDACTED]"},
    {"APCA-API-SECRET-KEY=abcdefghijk", "[REDACTED]"},
    {"token = 'abcdefgh' rest", "[REDACTED]' rest"},
    {"token:\xc2\xa0"
     "abcdefgh",
     "[REDACTED]"},
    {"token:\xe3\x80\x80"
     "abcdefgh",
     "[REDACTED]"},
    {"token\xe2\x80\xa8"
     "abcdefgh",
     "[REDACTED]"},
    {"token\x1c"
     "abcdefgh",
     "[REDACTED]"},
    {"token\xc2\x85"
     "abcdefgh",
     "[REDACTED]"},
    {"token''abcdefgh", "token''abcdefgh"},
    {"token 'abcdefgh'", "[REDACTED]'"},
    {"token=abc.def_gh-ij", "[REDACTED]"},
    {"token=aaaaaaaaaaaaaaaaaaaaaaaaa", "[REDACTED]"},
    {"token=abcdefgh token=abcdefgh", "[REDACTED] [REDACTED]"},
    {"token=short and bbbbbbbbbbbbbbbbbbbbbbbbb", "token=short and [REDACTED]"},
    {"tokentoken=abcdefgh", "token[REDACTED]"},
    {"x-finnhub-token=abc", "x-finnhub-token=abc"},
    {"api_key=\"abcdefgh\"", "[REDACTED]\""},
    {"api_key= =abcdefgh", "[REDACTED]"},
    {"api__key=abcdefgh", "api__key=abcdefgh"},
    {"bearer abcdefghijklmnopqrstuvwxyz", "bearer [REDACTED]"},
    {"api-key=abcdefgh", "[REDACTED]"},
    {"apca-api-key-id=abcdefg", "apca-api-key-id=abcdefg"},
    {"token:", "token:"},
    {"", ""},
    {"token", "token"},
    {"status: connected", "status: connected"},
    {"TOKEN=ABCDEFGH;next", "[REDACTED];next"},
    {"token=abcdefgh\xc3\xa9", "[REDACTED]\xc3\xa9"},
    {"x-finnhub-token:'abcdefgh'", "[REDACTED]'"},
    {"mysecret-key = 'abcdefgh1234'", "my[REDACTED]'"},
    {"token\"=abcdefgh", "[REDACTED]"},
    {"token\" =\"abcdefgh\"", "[REDACTED]\""},
    {"token==\"\"abcdefgh", "token==\"\"abcdefgh"},
    {"wss://ws.example.test/?token=c1234567890abcdefghij&x=1", "wss://ws.example.test/?[REDACTED]&x=1"},
    // Case-insensitive key matching folds these four non-ASCII letters, in key names and values.
    {"\xc5\xbf"
     "ecret_key=abcdefgh",
     "[REDACTED]"},
    {"api_\xe2\x84\xaa"
     "ey=abcdefgh",
     "[REDACTED]"},
    {"ap\xc4\xb1key: abcdefgh", "[REDACTED]"},
    {"AP\xc4\xb0-KEY=abcdefgh", "[REDACTED]"},
    {"token=abc\xe2\x84\xaa"
     "defg",
     "[REDACTED]"},
    {"token=abcdefg\xc4\xb1 tail", "[REDACTED] tail"},
    {"token=\xc3\xa9"
     "bcdefgh",
     "token=\xc3\xa9"
     "bcdefgh"},
    // The word pass is ASCII only: 25 Kelvin signs stay.
    {"\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa"
     "\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa"
     "\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa",
     "\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa"
     "\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa"
     "\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa\xe2\x84\xaa"},
    // Bytes that are not UTF-8 are kept; an overlong encoding of a blank is no separator.
    {"\xff token=abcdefgh \xc2", "\xff [REDACTED] \xc2"},
    {"token\xc0\xa0"
     "abcdefgh",
     "token\xc0\xa0"
     "abcdefgh"},
    {"token\xe2\x80", "token\xe2\x80"},
};

// Several rows sit on either side of a limit. After a key, a value of eight characters is removed
// and one of seven stays; a bare word goes from 20 characters on. One quote may stand on each side
// of the separator, so "token 'abcdefgh'" is cut, but "token''abcdefgh" has no separator and
// stays. A closing quote is left in place.
TEST(RedactSecrets, MatchesTheReferenceTable) {
    for (const RedactionCase& c : CASES) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(redact_secrets(c.input), c.expected);
    }
}

// Text may pass through more than one redaction, so the output must be a fixed point. The marker
// has eight letters, as many as the shortest value removed after a key; its opening bracket is
// neither a separator nor part of a value, which keeps "token [REDACTED]" from matching again.
TEST(RedactSecrets, RunningTwiceChangesNothingMore) {
    for (const RedactionCase& c : CASES) {
        SCOPED_TRACE(std::string(c.input));
        const std::string once = redact_secrets(c.input);
        EXPECT_EQ(redact_secrets(once), once);
    }
}

TEST(RedactSecrets, KeepsEmbeddedNulBytes) {
    // The length is given because a plain literal would end at the first NUL: 1 + 1 + 14 + 1 + 1 =
    // 18 bytes. The 14-byte assignment becomes the 10-byte marker, which leaves 14.
    const std::string input("a\0token=abcdefgh\0b", 18);
    EXPECT_EQ(redact_secrets(input), std::string("a\0[REDACTED]\0b", 14));
}

// Long inputs of the shapes that make a backtracking matcher slow or overflow its stack.
TEST(RedactSecrets, HandlesMebibyteInputs) {
    // 1,048,576 bytes, large enough for quadratic work or recursion per character to show.
    constexpr std::size_t SIZE = 1024 * 1024;

    // The whole run is one word and gives a single marker, not one for each 20 characters.
    EXPECT_EQ(redact_secrets(std::string(SIZE, 'a')), REDACTION_MARKER);
    // Dots may continue a word but not begin one, and neither may the underscore, so this long run
    // has no starting point.
    EXPECT_EQ(redact_secrets("_" + std::string(SIZE, '.')), "_" + std::string(SIZE, '.'));

    // The key matches and the separator is a mebibyte long, but "short" has five characters, so
    // the attempt fails at the very end and nothing may change.
    const std::string long_separator = "token" + std::string(SIZE, ' ') + "short";
    EXPECT_EQ(redact_secrets(long_separator), long_separator);
    // The separator has no upper length, so key, signs and value together collapse into one
    // marker.
    EXPECT_EQ(redact_secrets("token" + std::string(SIZE, '=') + "abcdefgh"), REDACTION_MARKER);

    std::string many_keys;
    while (many_keys.size() < SIZE) {
        // Each round adds 23 bytes. The trailing "token " is followed by the next "api_key", whose
        // seven characters are one too few for a value, so that assignment is still found by its
        // own key.
        many_keys += "api_key=abcdefgh token ";
    }
    const std::string redacted = redact_secrets(many_keys);
    EXPECT_EQ(redacted.find("abcdefgh"), std::string::npos);
    // The redacted text now has "token " directly before a marker many times over, the case where
    // a second run could go wrong.
    EXPECT_EQ(redact_secrets(redacted), redacted);

    std::string short_values;
    while (short_values.size() < SIZE) {
        // Every key here is followed by a three-character value, so each candidate is tried and
        // rejected. The key itself has 15 characters, too few for a long word.
        short_values += "x-finnhub-token: abc ";
    }
    EXPECT_EQ(redact_secrets(short_values), short_values);
}

} // namespace
} // namespace kelvoro::security

namespace kelvoro::security {
namespace {

// Texts that name local files: the paths stay whole, secrets in addresses and key assignments
// do not.
constexpr RedactionCase PATH_CASES[] = {
    {"Application data root is unsafe: /home/averyveryverylongusername/.local/share/kelvoro",
     "Application data root is unsafe: /home/averyveryverylongusername/.local/share/kelvoro"},
    {"unable to open database file: /srv/data/kelvoro_production_profile_2026/history.sqlite",
     "unable to open database file: /srv/data/kelvoro_production_profile_2026/history.sqlite"},
    {"C:\\Users\\averyveryverylongusername\\AppData\\Local\\Kelvoro",
     "C:\\Users\\averyveryverylongusername\\AppData\\Local\\Kelvoro"},
    // Key assignments anywhere.
    {"refused; token=abcdefghijklmnop in /home/u/x", "refused; [REDACTED] in /home/u/x"},
    {"/home/averyveryverylongusername: api_key=abcdefgh", "/home/averyveryverylongusername: [REDACTED]"},
    // Token-like words inside an address, up to its end.
    {"GET https://api.example.test/v1/quote?symbol=AAPL&s=0123456789abcdefghijKLMN failed",
     "GET https://api.example.test/v1/quote?symbol=AAPL&s=[REDACTED] failed"},
    {"wss://ws.example.test/averyveryverylongsessionpart> and /home/averyveryverylongusername",
     "wss://ws.example.test/[REDACTED]> and /home/averyveryverylongusername"},
    {"\"https://x.test/0123456789abcdefghijKLMN\" \"/tmp/0123456789abcdefghijKLMN\"",
     "\"https://x.test/[REDACTED]\" \"/tmp/0123456789abcdefghijKLMN\""},
    // "://" without a scheme before it is no address.
    {" ://averyveryverylongusername", " ://averyveryverylongusername"},
    {"", ""},
};

// The user name in these paths has 25 letters and would be removed as a long word by
// redact_secrets. It stays here because it lies outside an address. In the row with ">" that
// character ends the address, so the session part before it goes and the path after it is kept.
TEST(RedactSecretsKeepingPaths, MatchesTheTable) {
    for (const RedactionCase& c : PATH_CASES) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(redact_secrets_keeping_paths(c.input), c.expected);
    }
}

TEST(RedactSecretsKeepingPaths, HandlesMebibyteInputs) {
    constexpr std::size_t SIZE = 1024 * 1024;
    // The same run of letters is replaced when redact_secrets sees it; here no scheme precedes it.
    const std::string path = "/" + std::string(SIZE, 'a');
    EXPECT_EQ(redact_secrets_keeping_paths(path), path);
    std::string markers;
    // SIZE / 4 rounds of four bytes make exactly one mebibyte. A possible address begins at every
    // round, so searching for its end anew each time would take quadratic time.
    for (std::size_t i = 0; i < SIZE / 4; ++i)
        markers += "a://";
    EXPECT_EQ(redact_secrets_keeping_paths(markers), markers);
    // The scheme and slashes remain, and the long word after them is replaced as a whole.
    EXPECT_EQ(redact_secrets_keeping_paths("https://" + std::string(SIZE, 'b')), "https://[REDACTED]");
}

} // namespace
} // namespace kelvoro::security
