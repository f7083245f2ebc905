/*
 * Pins the behaviour of the regex wrapper: what each flag changes, byte offsets, literal
 * replacement, empty matches and invalid input. Patterns are compiled by the constructor, then
 * used for searching, finding or replacing. Utf8Subject supplies well-formed text for matching and
 * copies only when it has to repair something.
 */
#include "app/core/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelvoro::core {
namespace {

// With both flags, classes such as \d, \s and \b follow Unicode properties instead of ASCII.
constexpr RegexFlags UNICODE = RegexFlags::utf | RegexFlags::ucp;

TEST(Regex, FlagsChangeWhatMatches) {
    struct Case {
        const char* pattern;
        RegexFlags flags;
        const char* subject;
        bool expected;
    };
    const Case cases[] = {
        {"filed", RegexFlags::utf, "FILED", false},
        {"filed", RegexFlags::utf | RegexFlags::caseless, "FILED", true},
        // Without ucp, \d and \s are ASCII only.
        {"^\\d$", RegexFlags::utf, "\xd9\xa3", false},
        {"^\\d$", UNICODE, "\xd9\xa3", true},
        {"a\\sb", RegexFlags::utf, "a\xc2\xa0" "b", false},
        {"a\\sb", UNICODE, "a\xc2\xa0" "b", true},
        // \b between two letters is no boundary when the letters are Unicode.
        {"\\bfiled", UNICODE, "\xc3\xa9" "filed", false},
        {"\\bfiled", RegexFlags::utf, "\xc3\xa9" "filed", true},
        {"a.b", RegexFlags::utf, "a\nb", false},
        {"a.b", RegexFlags::utf | RegexFlags::dotall, "a\nb", true},
        {"^b", RegexFlags::utf, "a\nb", false},
        {"^b", RegexFlags::utf | RegexFlags::multiline, "a\nb", true},
        // Caseless matching folds beyond ASCII with utf.
        {"\xc3\xa9t\xc3\xa9", RegexFlags::utf | RegexFlags::caseless, "\xc3\x89T\xc3\x89", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.subject);
        const Regex regex(c.pattern, c.flags);
        EXPECT_EQ(regex.search(c.subject), c.expected);
    }
}

TEST(Regex, FindReportsByteOffsetsAndKeepsLookBehindContext) {
    const Regex regex("\\bab", UNICODE);
    // Offsets are half open: the match covers bytes 3 and 4, and 5 is the first byte after it.
    EXPECT_EQ(regex.find("xx ab"), (RegexMatch{3, 5}));
    // Starting inside "xab" the look-behind still sees the "x" before the start.
    EXPECT_FALSE(regex.find("xab", 1).has_value());
    // A start beyond the two-byte subject is no match, not an error.
    EXPECT_FALSE(regex.find("ab", 3).has_value());
}

TEST(Regex, ReplaceAllTakesTheReplacementLiterally) {
    const Regex regex("\\bfiled\\s+(?=4\\b)", UNICODE | RegexFlags::caseless);
    // The look-ahead leaves the 4 in place while the blanks before it are consumed, so both blanks
    // of "FILED  4" vanish. "\1" and "$0" come out as written.
    EXPECT_EQ(regex.replace_all("A filed 4; B FILED  4", "filed \\1 $0 "), "A filed \\1 $0 4; B filed \\1 $0 4");
    EXPECT_EQ(regex.replace_all("nothing here", "x"), "nothing here");
    EXPECT_EQ(regex.replace_all("", "x"), "");
}

// In "abxd" the x is replaced, then an empty match at d adds another dash, hence the two in a row.
TEST(Regex, EmptyMatchesStepOverOneCharacterAsPythonDoes) {
    // re.sub("x*", "-", "abxd") == "-a-b--d-"
    EXPECT_EQ(Regex("x*", UNICODE).replace_all("abxd", "-"), "-a-b--d-");
    // A multi-byte character is stepped over whole.
    EXPECT_EQ(Regex("x*", UNICODE).replace_all("\xc3\xa9", "-"), "-\xc3\xa9-");
    // An empty subject still has one empty match, at offset 0.
    EXPECT_EQ(Regex("x*", RegexFlags::none).replace_all("", "-"), "-");
}

TEST(Regex, APatternThatDoesNotCompileIsAProgrammingError) {
    EXPECT_THROW(Regex("(unclosed", UNICODE), std::logic_error);
}

TEST(Utf8Subject, IllFormedTextBecomesReplacementCharacters) {
    const std::string valid = "caf\xc3\xa9";
    const Utf8Subject kept(valid);
    // The view points into the caller's string, so that string must outlive the subject.
    EXPECT_EQ(kept.view().data(), valid.data()); // no copy for valid text
    // The literal is split because "\xffb" would be read as one hex escape.
    const Utf8Subject replaced("a\xff" "b");
    EXPECT_EQ(replaced.view(), "a\xef\xbf\xbd" "b");
    EXPECT_TRUE(Regex("a.b", UNICODE).search(replaced));
}

} // namespace
} // namespace kelvoro::core
