/*
 * Checks the UTF-8 text helpers of kelvoro::text against answers recorded from Python, and then
 * against a live interpreter. Fixed tables pair an input with its expected results, and each loop
 * names the row in a trace before comparing. The last test runs a Python script that prints one
 * line per assigned code point, splits each line into fields and compares them with the helpers'
 * results. Bytes and code points are kept apart throughout: most helpers take encoded strings,
 * while the character predicates take a single char32_t. The tests share no mutable state, so
 * their order does not matter.
 */
#include "app/core/text.h"

#include "foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <charconv>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::text {
namespace {

// Expected values from Python 3.11: s.strip(), s.upper(), s.lower(), s.casefold(),
// unicodedata.normalize("NFKC", s), unicodedata.normalize("NFC", s), len(s).
struct CaseRow {
    // UTF-8 bytes, written as octal escapes. An octal escape ends after three digits, so
    // "\303\237e" is two bytes and the letter e; a hex escape would take the e as a further digit.
    const char* input;
    const char* stripped;
    const char* upper;
    const char* lower;
    const char* casefold;
    const char* nfkc;
    const char* nfc;
    // Counts code points, not bytes: "stra\303\237e" holds 7 bytes but has length 6.
    std::size_t length;
};

// The rows favour characters whose mappings disagree with each other. U+00DF uppercases to two
// letters yet lowercases to itself. A capital sigma at the end of a word lowercases to \317\202
// but casefolds to \317\203, while a sigma standing alone lowercases to \317\203, so lower has to
// look at the neighbouring letters. Titlecase U+01C5 has distinct upper and lower forms.
const CaseRow CASE_ROWS[] = {
    {"", "", "", "", "", "", "", 0},                                             // ''
    {"AAPL", "AAPL", "AAPL", "aapl", "aapl", "AAPL", "AAPL", 4},                 // 'AAPL'
    {" aapl ", "aapl", " AAPL ", " aapl ", " aapl ", " aapl ", " aapl ", 6},     // ' aapl '
    {"\303\237", "\303\237", "SS", "\303\237", "ss", "\303\237", "\303\237", 1}, // '\xdf'
    {"stra\303\237e", "stra\303\237e", "STRASSE", "stra\303\237e", "strasse", "stra\303\237e",
     "stra\303\237e", 6},                                                                  // 'stra\xdfe'
    {"\357\254\201", "\357\254\201", "FI", "\357\254\201", "fi", "fi", "\357\254\201", 1}, // '\ufb01'
    {"\304\260stanbul", "\304\260stanbul", "\304\260STANBUL", "i\314\207stanbul", "i\314\207stanbul",
     "\304\260stanbul", "\304\260stanbul", 8}, // '\u0130stanbul'
    {"\316\237\316\224\316\237\316\243", "\316\237\316\224\316\237\316\243",
     "\316\237\316\224\316\237\316\243", "\316\277\316\264\316\277\317\202",
     "\316\277\316\264\316\277\317\203", "\316\237\316\224\316\237\316\243",
     "\316\237\316\224\316\237\316\243", 4}, // '\u039f\u0394\u039f\u03a3'
    {"\316\243", "\316\243", "\316\243", "\317\203", "\317\203", "\316\243", "\316\243", 1},    // '\u03a3'
    {"\307\205", "\307\205", "\307\204", "\307\206", "\307\206", "D\305\276", "\307\205", 1},   // '\u01c5'
    {"\305\211", "\305\211", "\312\274N", "\305\211", "\312\274n", "\312\274n", "\305\211", 1}, // '\u0149'
    {"\316\220", "\316\220", "\316\231\314\210\314\201", "\316\220", "\316\271\314\210\314\201", "\316\220",
     "\316\220", 1},                                                                          // '\u0390'
    {"\307\204", "\307\204", "\307\204", "\307\206", "\307\206", "D\305\275", "\307\204", 1}, // '\u01c4'
    {"\341\272\236", "\341\272\236", "\341\272\236", "\303\237", "ss", "\341\272\236", "\341\272\236",
     1},                                                                                   // '\u1e9e'
    {"\357\254\200", "\357\254\200", "FF", "\357\254\200", "ff", "ff", "\357\254\200", 1}, // '\ufb00'
    {"\357\274\241\357\275\220\357\275\220\357\275\214\357\275\205",
     "\357\274\241\357\275\220\357\275\220\357\275\214\357\275\205",
     "\357\274\241\357\274\260\357\274\260\357\274\254\357\274\245",
     "\357\275\201\357\275\220\357\275\220\357\275\214\357\275\205",
     "\357\275\201\357\275\220\357\275\220\357\275\214\357\275\205", "Apple",
     "\357\274\241\357\275\220\357\275\220\357\275\214\357\275\205", 5}, // '\uff21\uff50\uff50\uff4c\uff45'
    {"x\302\262", "x\302\262", "X\302\262", "x\302\262", "x\302\262", "x2", "x\302\262", 2},       // 'x\xb2'
    {"\302\275", "\302\275", "\302\275", "\302\275", "\302\275", "1\342\201\2042", "\302\275", 1}, // '\xbd'
    {"\342\205\253", "\342\205\253", "\342\205\253", "\342\205\273", "\342\205\273", "XII", "\342\205\253",
     1}, // '\u216b'
    {"\342\221\240", "\342\221\240", "\342\221\240", "\342\221\240", "\342\221\240", "1", "\342\221\240",
     1},                                                                                          // '\u2460'
    {"\303\251", "\303\251", "\303\211", "\303\251", "\303\251", "\303\251", "\303\251", 1},      // '\xe9'
    {"e\314\201", "e\314\201", "E\314\201", "e\314\201", "e\314\201", "\303\251", "\303\251", 2}, // 'e\u0301'
    {"\303\205", "\303\205", "\303\205", "\303\245", "\303\245", "\303\205", "\303\205", 1},      // '\xc5'
    {"\316\251", "\316\251", "\316\251", "\317\211", "\317\211", "\316\251", "\316\251", 1},      // '\u03a9'
    {"\343\215\277", "\343\215\277", "\343\215\277", "\343\215\277", "\343\215\277",
     "\346\240\252\345\274\217\344\274\232\347\244\276", "\343\215\277", 1}, // '\u337f'
    {"\302\240x\343\200\200", "x", "\302\240X\343\200\200", "\302\240x\343\200\200", "\302\240x\343\200\200",
     " x ", "\302\240x\343\200\200", 3}, // '\xa0x\u3000'
    {"\011\012\013\014\015\034\035\036\037 x "
     "\302\205\342\200\250\342\200\251\342\200\257\342\201\237\342\200\212",
     "x",
     "\011\012\013\014\015\034\035\036\037 X "
     "\302\205\342\200\250\342\200\251\342\200\257\342\201\237\342\200\212",
     "\011\012\013\014\015\034\035\036\037 x "
     "\302\205\342\200\250\342\200\251\342\200\257\342\201\237\342\200\212",
     "\011\012\013\014\015\034\035\036\037 x "
     "\302\205\342\200\250\342\200\251\342\200\257\342\201\237\342\200\212",
     "\011\012\013\014\015\034\035\036\037 x \302\205\342\200\250\342\200\251   ",
     "\011\012\013\014\015\034\035\036\037 x "
     "\302\205\342\200\250\342\200\251\342\200\257\342\201\237\342\200\212",
     18}, // '\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f x \x85\u2028\u2029\u202f\u205f\u200a'
    {"\342\200\213x\342\200\213", "\342\200\213x\342\200\213", "\342\200\213X\342\200\213",
     "\342\200\213x\342\200\213", "\342\200\213x\342\200\213", "\342\200\213x\342\200\213",
     "\342\200\213x\342\200\213", 3}, // '\u200bx\u200b'
    {"\357\273\277x", "\357\273\277x", "\357\273\277X", "\357\273\277x", "\357\273\277x", "\357\273\277x",
     "\357\273\277x", 2}, // '\ufeffx'
    {"\341\240\216x", "\341\240\216x", "\341\240\216X", "\341\240\216x", "\341\240\216x", "\341\240\216x",
     "\341\240\216x", 2},                                               // '\u180ex'
    {"BRK.B", "BRK.B", "BRK.B", "brk.b", "brk.b", "BRK.B", "BRK.B", 5}, // 'BRK.B'
    {"stra\303\237e\304\260", "stra\303\237e\304\260", "STRASSE\304\260", "stra\303\237ei\314\207",
     "strassei\314\207", "stra\303\237e\304\260", "stra\303\237e\304\260", 7}, // 'stra\xdfe\u0130'
    {"\307\260", "\307\260", "J\314\214", "\307\260", "j\314\214", "\307\260", "\307\260", 1}, // '\u01f0'
    {"\360\235\220\200", "\360\235\220\200", "\360\235\220\200", "\360\235\220\200", "\360\235\220\200", "A",
     "\360\235\220\200", 1}, // '\U0001d400'
    {"\352\255\260", "\352\255\260", "\341\216\240", "\352\255\260", "\341\216\240", "\352\255\260",
     "\352\255\260", 1}, // '\uab70'
    {"\341\216\240", "\341\216\240", "\341\216\240", "\352\255\260", "\341\216\240", "\341\216\240",
     "\341\216\240", 1}, // '\u13a0'
};

TEST(Text, MatchesPythonStrMethods) {
    for (const auto& row : CASE_ROWS) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(strip(row.input), row.stripped);
        EXPECT_EQ(upper(row.input), row.upper);
        EXPECT_EQ(lower(row.input), row.lower);
        EXPECT_EQ(casefold(row.input), row.casefold);
        EXPECT_EQ(nfkc(row.input), row.nfkc);
        EXPECT_EQ(nfc(row.input), row.nfc);
        // Counting without decoding and the size of the decoded text are held to the same number,
        // so the two cannot drift apart in how they walk the bytes.
        EXPECT_EQ(code_point_length(row.input), row.length);
        EXPECT_EQ(decode_utf8(row.input).size(), row.length);
        // The round trip gives back the same bytes because the rows are well-formed. Ill-formed
        // input would come back as U+FFFD instead.
        EXPECT_EQ(encode_utf8(decode_utf8(row.input)), row.input);
        EXPECT_TRUE(is_valid_utf8(row.input));
    }
}

TEST(Text, PythonSpaceIsWhiteSpacePlusInformationSeparators) {
    // [c for c in range(0x110000) if chr(c).isspace()] in Python 3.11.
    const std::vector<char32_t> python_spaces = {
        0x9,    0xa,    0xb,    0xc,    0xd,    0x1c,   0x1d,   0x1e,   0x1f,   0x20,
        0x85,   0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
        0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};
    std::vector<char32_t> ours;
    // Walks the whole code space, surrogates included, so the predicate has to give an answer for
    // values that are not characters at all.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool icu_white = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
        // U+001C to U+001F do not have Unicode's White_Space property, yet Python's isspace()
        // accepts them. Asking ICU alone would miss these four.
        const bool separator = c >= 0x1C && c <= 0x1F;
        // ASSERT stops at the first wrong code point; EXPECT could report over a million failures.
        // The cast makes the value print as a number.
        ASSERT_EQ(is_python_space(c), icu_white || separator) << std::hex << static_cast<unsigned>(c);
        if (is_python_space(c))
            ours.push_back(c);
    }
    // The loop ties the predicate to ICU's property data, while this literal list ties it to
    // Python's. A change to White_Space in a newer ICU would pass the loop but show up here.
    EXPECT_EQ(ours, python_spaces);
}

TEST(Text, StripVariants) {
    // Blanks of one, two and three bytes surround "a b": U+001F, U+00A0 and a space in front; a
    // space, U+3000 and a newline behind. The inner space has to survive all three functions.
    const std::string s = "\x1f\xc2\xa0 a b \xe3\x80\x80\n";
    EXPECT_EQ(strip(s), "a b");
    EXPECT_EQ(lstrip(s), "a b \xe3\x80\x80\n");
    EXPECT_EQ(rstrip(s), "\x1f\xc2\xa0 a b");
    // With nothing but blanks, a scan from either end runs through the whole text and must stop at
    // its bounds, leaving an empty result.
    EXPECT_EQ(strip(" \t\n "), "");
    EXPECT_EQ(lstrip(" \t\n "), "");
    EXPECT_EQ(rstrip(" \t\n "), "");
    // Ill-formed bytes are kept and end the white-space run.
    EXPECT_EQ(strip(" \xff x \xc3 "), "\xff x \xc3");
    // A text ending in ASCII after other text: a lead byte missing its trail, a two-byte
    // character, or a wide blank just before the ASCII run.
    EXPECT_EQ(rstrip(std::string("\xc3") + "a \x1f"), std::string("\xc3") + "a");
    // The literal is split because "\xa0b" would be read as one long hex escape, b being a hex
    // digit.
    EXPECT_EQ(strip(std::string("\xc2\xa0") + "b\t"), "b");
    // The last byte before the blanks is a continuation byte. A scan from the right has to
    // recognise it as part of U+00E9 and keep both bytes.
    EXPECT_EQ(strip("\xc3\xa9 \x0b"), "\xc3\xa9");
    EXPECT_EQ(rstrip("x\xe3\x80\x80 "), "x");
    // A text that is one wide blank: the three bytes go together, with no stray continuation byte
    // left behind.
    EXPECT_EQ(rstrip("\xe3\x80\x80"), "");
    EXPECT_EQ(lstrip("\xe3\x80\x80 x "), "x ");
    // Only ASCII blanks for strip_ascii; the information separators and no-break space stay.
    EXPECT_EQ(strip_ascii(" \t\r\n\f\va\v"), "a");
    // strip would remove both ends here, since U+001F and U+00A0 count as Python white space;
    // strip_ascii leaves them.
    EXPECT_EQ(strip_ascii("\x1f"
                          "a\xc2\xa0"),
              "\x1f"
              "a\xc2\xa0");
    // Only the ASCII letters change. The two bytes of U+00DF pass through, where upper would
    // expand them to SS, so the byte length stays the same.
    EXPECT_EQ(ascii_upper("stra\xc3\x9f"
                          "e-x"),
              "STRA\xc3\x9f"
              "E-X");
    // U+00C4 has a lowercase form, but it is outside ASCII and stays as it is.
    EXPECT_EQ(ascii_lower("\xc3\x84"
                          "BC"),
              "\xc3\x84"
              "bc");
}

TEST(Text, IllFormedInputDecodesLikePythonReplace) {
    // len(b.decode("utf-8", "replace")) in Python.
    const struct {
        // Held as std::string, so the bytes need not be valid UTF-8.
        std::string bytes;
        std::size_t length;
        // One U+FFFD stands for each longest start of a valid sequence, or for a single byte that
        // cannot start or continue one. E2 82 is a cut-off but valid start, giving one
        // replacement. ED A0 80 would encode a surrogate, so A0 may not follow ED and the three
        // bytes give three. F4 90 80 80 lies above U+10FFFF and gives four.
        std::u32string decoded;
    } cases[] = {
        {"\xff", 1, U"\uFFFD"},
        {"\xe2\x82", 1, U"\uFFFD"},
        {"\xed\xa0\x80", 3, U"\uFFFD\uFFFD\uFFFD"},
        {"\xc0\xaf", 2, U"\uFFFD\uFFFD"},
        {"\xf0\x9f\x98", 1, U"\uFFFD"},
        {"a\xf0\x9f\x98"
         "b",
         3, U"a\uFFFDb"},
        {"\xf4\x90\x80\x80", 4, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xe2\x82\xac\x80", 2, U"\u20AC\uFFFD"},
        {"\xf0\x9f\x98\x80", 1, U"\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(code_point_length(c.bytes), c.length);
        EXPECT_EQ(decode_utf8(c.bytes), c.decoded);
        // Validity is derived from the expected text: a replacement character there means
        // something was ill-formed. This works as long as no row holds a properly encoded U+FFFD,
        // which is valid UTF-8 and would break the shortcut.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.decoded.find(U'\uFFFD') == std::u32string::npos);
    }
    // Case mapping replaces ill-formed bytes with U+FFFD, whereas strip keeps them unchanged.
    // Callers that need the original bytes back cannot go through upper.
    EXPECT_EQ(upper("a\xff"), "A\xef\xbf\xbd"
                              "");
    EXPECT_EQ(upper("\xc3\xa9\xff"), "\xc3\x89\xef\xbf\xbd");
    // Surrogates and values above U+10FFFF have no UTF-8 form, so the encoder writes the three
    // bytes of U+FFFD instead of failing. U+10FFFF itself is the last value that is encoded as
    // given.
    EXPECT_EQ(encode_utf8(char32_t{0xD800}), "\xef\xbf\xbd");
    EXPECT_EQ(encode_utf8(char32_t{0x110000}), "\xef\xbf\xbd");
    EXPECT_EQ(encode_utf8(char32_t{0x10FFFF}), "\xf4\x8f\xbf\xbf");
    EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Text, LetterAndNumberClassesFollowGeneralCategory) {
    // Python 3.11: chr(c).isalnum(), isalpha(), isdecimal().
    const struct {
        char32_t c;
        // These flags are not independent: a letter is also alnum, and so is a decimal digit, but
        // no row is both a letter and a decimal digit.
        bool alnum;
        bool alpha;
        // Narrower than being a number: superscript two and the roman numeral are alnum without
        // being letters, yet are not decimal.
        bool decimal;
    } cases[] = {
        {U'A', true, true, false},      {U'7', true, false, true},   {U'_', false, false, false},
        {U'$', false, false, false},    {U'.', false, false, false}, {U' ', false, false, false},
        {0xB2, true, false, false},     // superscript two (No)
        {0xBD, true, false, false},     // vulgar fraction one half (No)
        {0x216B, true, false, false},   // roman numeral twelve (Nl)
        {0x3007, true, false, false},   // ideographic number zero (Nl)
        {0x0663, true, false, true},    // Arabic-Indic digit three (Nd)
        {0xFF21, true, true, false},    // fullwidth A
        {0x01C5, true, true, false},    // Lt
        {0x02B0, true, true, false},    // Lm
        {0x4E00, true, true, false},    // Lo
        {0x0301, false, false, false},  // combining acute (Mn)
        {0x200B, false, false, false},  // zero width space (Cf)
        {0x1D400, true, true, false},   // mathematical bold A
        {0x1F600, false, false, false}, // emoji (So)
    };
    for (const auto& c : cases) {
        // The cast makes the trace show the code point's number, for example 178 for U+00B2.
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(is_letter_or_number(c.c), c.alnum);
        EXPECT_EQ(is_letter(c.c), c.alpha);
        // Python has no single method for this class, so it is derived: alnum but not a letter.
        // For U+00B2 that is true and not false, hence a number; for U+0301 alnum is already
        // false.
        EXPECT_EQ(is_number(c.c), c.alnum && !c.alpha);
        EXPECT_EQ(is_decimal_digit(c.c), c.decimal);
    }
}

TEST(Text, WholeStringPredicates) {
    // Python 3.11: s.isalnum(), s.isalpha(), s.isdigit().
    const struct {
        const char* s;
        bool alnum;
        bool alpha;
        // Follows isdigit(), which is wider than isdecimal(): superscript two and circled one
        // count here, while the fraction one half does not.
        bool digit;
    } cases[] = {
        {"", false, false, false},
        {"AAPL", true, true, false},
        {"BRK.B", false, false, false},
        {"x\xc2\xb2", true, false, false},
        {"\xc2\xb2", true, false, true},
        {"\xc2\xbd", true, false, false},
        {"\xd9\xa3"
         "1",
         true, false, true},
        {"\xe2\x91\xa0", true, false, true},
        {"stra\xc3\x9f"
         "e",
         true, true, false},
        {"a b", false, false, false},
        {"\xff", false, false, false},
    };
    // A predicate holds when the text is non-empty and each character passes, so "" fails all
    // three and the single dot in "BRK.B" spoils the whole string. An ill-formed byte fails as
    // well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(is_alnum(c.s), c.alnum);
        EXPECT_EQ(is_alpha(c.s), c.alpha);
        EXPECT_EQ(is_digit(c.s), c.digit);
    }
}

TEST(Text, SplitJoinReplace) {
    using V = std::vector<std::string>;
    // " a\u3000b\x1c c  \u200b d".split() in Python.
    EXPECT_EQ(split_whitespace(" a\xe3\x80\x80"
                               "b\x1c c  \xe2\x80\x8b d"),
              (V{"a", "b", "c", "\xe2\x80\x8b", "d"}));
    EXPECT_EQ(split_whitespace(""), V{});
    // Runs of blanks separate pieces but never make empty ones, so a blank text gives an empty
    // list, the same as an empty text.
    EXPECT_EQ(split_whitespace(" \t "), V{});
    EXPECT_EQ(split_whitespace("one"), V{"one"});
    // The ill-formed byte stays inside its piece unchanged, in line with strip.
    EXPECT_EQ(split_whitespace("a\xff b"), (V{"a\xff", "b"}));

    // With an explicit separator, empty pieces are kept: n separators give n + 1 pieces. Hence ""
    // gives one empty piece and "," gives two, unlike split_whitespace.
    EXPECT_EQ(split("a,,b", ","), (V{"a", "", "b"}));
    EXPECT_EQ(split("", ","), V{""});
    EXPECT_EQ(split(",", ","), (V{"", ""}));
    EXPECT_EQ(split("abc", "abc"), (V{"", ""}));
    // The separator matches as a whole, so the single colon in "b:c" does not split.
    EXPECT_EQ(split("a::b:c", "::"), (V{"a", "b:c"}));
    // An empty separator would match everywhere without moving forward, so it is refused with an
    // exception, as Python raises ValueError.
    EXPECT_THROW(split("abc", ""), std::invalid_argument);

    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(join({"a"}, ", "), "a");
    EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
    // join undoes split for the same separator. The text splits into "x", "y" and "", and that
    // last empty piece is what restores the trailing "--".
    EXPECT_EQ(join(split("x--y--", "--"), "--"), "x--y--");

    EXPECT_TRUE(starts_with("AAPL", "AA"));
    EXPECT_TRUE(starts_with("AAPL", ""));
    // A prefix longer than the text is simply false; the comparison must not run past the end.
    EXPECT_FALSE(starts_with("AA", "AAPL"));
    EXPECT_TRUE(ends_with("AAPL", "PL"));
    EXPECT_FALSE(ends_with("AAPL", "AA"));

    // Python str.replace.
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replace_all("a.b.c", ".", ""), "abc");
    EXPECT_EQ(replace_all("abc", "x", "y"), "abc");
    // An empty pattern matches before each character and once at the end, so two characters gain
    // three dashes.
    EXPECT_EQ(replace_all("ab", "", "-"), "-a-b-");
    // The insertion points lie between code points, not bytes. Stepping by bytes would put a dash
    // inside U+00DF and break its encoding.
    EXPECT_EQ(replace_all("\xc3\x9f"
                          "x",
                          "", "-"),
              "-\xc3\x9f-x-");
    EXPECT_EQ(replace_all("", "", "-"), "-");
}

// Every code point that Python's Unicode database assigns (private use and surrogates aside),
// through Python's str methods and ours.
constexpr std::string_view ORACLE_SCRIPT = R"PY(
import sys, unicodedata
def seq(s):
    return ".".join("%x" % ord(c) for c in s)
out = [unicodedata.unidata_version]
for c in range(0x110000):
    ch = chr(c)
    if unicodedata.category(ch) in ("Cn", "Cs", "Co"):
        continue
    flags = "".join("1" if f else "0" for f in (ch.isalnum(), ch.isalpha(), ch.isdecimal(), ch.isdigit(), ch.isspace()))
    out.append(" ".join([seq(ch), seq(ch.upper()), seq(ch.lower()), seq(ch.casefold()),
                         seq(unicodedata.normalize("NFKC", ch)), seq(unicodedata.normalize("NFC", ch)), flags]))
open(sys.argv[2], "w").write("\n".join(out))
)PY";

// Reads back what seq() in the script writes: hex code points joined by dots. "66.69" becomes
// U+0066 U+0069, and an empty text gives an empty result.
std::u32string parse_sequence(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        // Without a dot, find returns npos and substr takes the rest, so the last part needs no
        // case of its own.
        const std::string_view part = text.substr(0, dot);
        unsigned value = 0;
        // from_chars takes an explicit end, which matters because a string_view into a longer text
        // has no terminator after the part.
        std::from_chars(part.data(), part.data() + part.size(), value, 16);
        out.push_back(static_cast<char32_t>(value));
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return out;
}

TEST(Text, DifferentialAgainstPythonForEveryAssignedCodePoint) {
    // Without an interpreter there is nothing to compare with, so the test reports itself as
    // skipped. GTEST_SKIP also returns from the test body.
    if (!kelvoro::testing::python3_available())
        GTEST_SKIP() << "python3 is not on PATH";
    const auto output = kelvoro::testing::run_python3(ORACLE_SCRIPT, "");
    ASSERT_TRUE(output.has_value());
    // rest, python_unicode and the fields are views into output, which therefore has to stay alive
    // and unchanged until the end of the test.
    std::string_view rest = *output;
    // The script's first line is its Unicode version, kept for the failure message. The extra one
    // removed below is the newline after it.
    const std::string_view python_unicode = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(python_unicode.size() + 1);
    // Characters new in ICU's later Unicode version are not in Python's table; characters that
    // changed properties between versions would show up here and need a look.
    std::size_t checked = 0;
    // Differences are collected as copies and reported once at the end, so a change of Unicode
    // version gives a count and not a flood of failures.
    std::vector<std::string> mismatches;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        // k goes one past the last character so that the end of the line closes the last field.
        // For "41 41 61" fields are cut at k = 2, 5 and 8.
        for (std::size_t k = 0; k <= line.size(); ++k) {
            if (k == line.size() || line[k] == ' ') {
                fields.push_back(line.substr(start, k - start));
                start = k + 1;
            }
        }
        // Six code point sequences and one group of flags. Checking the count first keeps the
        // fixed indexes below within bounds.
        ASSERT_EQ(fields.size(), 7u) << line;
        const std::u32string cp = parse_sequence(fields[0]);
        ASSERT_EQ(cp.size(), 1u);
        const char32_t c = cp[0];
        const std::string utf8 = encode_utf8(c);
        const std::string_view flags = fields[6];
        // Results are compared as decoded code points, the form in which the script lists them.
        // The flag digits follow the script's order: isalnum, isalpha, isdecimal, isdigit,
        // isspace. isdigit is checked through the whole-string is_digit on a one-character text.
        const bool ok = decode_utf8(upper(utf8)) == parse_sequence(fields[1]) &&
                        decode_utf8(lower(utf8)) == parse_sequence(fields[2]) &&
                        decode_utf8(casefold(utf8)) == parse_sequence(fields[3]) &&
                        decode_utf8(nfkc(utf8)) == parse_sequence(fields[4]) &&
                        decode_utf8(nfc(utf8)) == parse_sequence(fields[5]) &&
                        is_letter_or_number(c) == (flags[0] == '1') && is_letter(c) == (flags[1] == '1') &&
                        is_decimal_digit(c) == (flags[2] == '1') && is_digit(utf8) == (flags[3] == '1') &&
                        is_python_space(c) == (flags[4] == '1') && code_point_length(utf8) == 1;
        if (!ok)
            mismatches.emplace_back(line);
        ++checked;
    }
    // Guards against an empty or cut-off answer, where comparing almost nothing would otherwise
    // pass.
    EXPECT_GT(checked, 100000u);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(mismatches.empty()) << "Python Unicode " << python_unicode << ", ICU Unicode "
                                    << U_UNICODE_VERSION << ": " << mismatches.size()
                                    << " differ, first: " << mismatches.front();
}

} // namespace
} // namespace kelvoro::text
