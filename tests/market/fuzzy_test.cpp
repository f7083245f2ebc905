/*
 * Checks the similarity score used for matching instrument names: the count of matching
 * characters, the score derived from it, and the bounds that decide whether a pair can qualify.
 * Fixed pairs pin exact counts and scores, including cases where swapping the arguments changes
 * the answer. Random pairs are then counted again by Python's difflib, and the two counts must
 * agree.
 */
#include "app/instruments/fuzzy.h"

#include "support/store_fixtures.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvoro::instruments {
namespace {

struct FuzzyCase {
    std::string a;
    std::string b;
    std::size_t matching = 0;
    // Empty means that the pair gets no score at all, which is different from a score of zero.
    std::optional<int> base;
};

TEST(FuzzyTest, KnownPairsInBothOrders) {
    // The scores fit 560 x 2M / (length a + length b) with the fraction dropped, where M is the
    // matching count. For the first row that is 560 x 34 / 35 = 544; for the Johnson rows 560 x 36
    // / 38 = 530.5, giving 530. Ratios below 0.86 give no score: 24 / 28 is 0.857.
    const FuzzyCase cases[] = {
        {"berkshire hathaway", "berkshire hathway", 17, 544},
        {"berkshire hathway", "berkshire hathaway", 17, 544},
        {"johnson and johnsen", "johnson and johnson", 18, 530},
        {"johnson and johnson", "johnson and johnsen", 18, 530},
        {"apple hospitality", "apple hospitality reit", 17, 488},
        {"apple hospitality reit", "apple hospitality", 17, 488},
        {"microsoft", "microsoft corporation", 9, std::nullopt},
        {"microsoft corporation", "microsoft", 9, std::nullopt},
        // Tie-breaking among equally long blocks makes the count depend on the order.
        {"bnnaabnbnbbnbn", "bnnaabnbbnbbbn", 13, 520},
        {"bnnaabnbbnbbbn", "bnnaabnbnbbnbn", 12, std::nullopt},
        {"anaana", "ananba", 4, std::nullopt},
        {"ananba", "anaana", 5, std::nullopt},
        {"", "", 0, std::nullopt},
        {"abc", "abc", 3, std::nullopt}, // too short a query
        {"abcd", "abcd", 4, 560},
        {"abcd", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(matching_characters(c.a, c.b), c.matching);
        EXPECT_EQ(fuzzy_base_score(c.a, c.b), c.base);
    }
}

TEST(FuzzyTest, LengthBoundMatchesTheRatioThreshold) {
    // At best the whole shorter string matches, so the ratio cannot exceed 2 x 43 / 100 = 0.86,
    // which is just enough. Lengths 3 and 3 could reach 1.0 but fall under the four-character
    // minimum.
    EXPECT_TRUE(fuzzy_length_allows(43, 57));  // 86 of 100
    EXPECT_FALSE(fuzzy_length_allows(42, 58)); // 84 of 100
    EXPECT_FALSE(fuzzy_length_allows(3, 3));
    EXPECT_TRUE(fuzzy_ratio_reached(43, 50, 50));
    EXPECT_FALSE(fuzzy_ratio_reached(42, 50, 49)); // 84 / 99 < 0.86
}

// When the text holds no number, from_chars leaves the value at -1, which cannot equal a count, so
// a garbled line fails the comparison.
int parse_int(const std::string& text) {
    int value = -1;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Differential check against Python's SequenceMatcher, whose matching blocks without junk are
// the same recursion; short strings over three letters make equal-length blocks common.
TEST(FuzzyTest, AgreesWithPythonSequenceMatcher) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not on PATH";
    }
    testing::TempFolder folder;
    // The fixed seed makes a failing pair come up again on the next run.
    std::mt19937 random(20260826);
    // Zero is included, so empty strings are tested too.
    std::uniform_int_distribution<int> length(0, 16);
    std::uniform_int_distribution<int> letter(0, 2);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n = 0; n < 4000; ++n) {
        std::string a(static_cast<std::size_t>(length(random)), 'a');
        std::string b(static_cast<std::size_t>(length(random)), 'a');
        for (char& c : a) {
            c = static_cast<char>('a' + letter(random));
        }
        for (char& c : b) {
            c = static_cast<char>('a' + letter(random));
        }
        pairs.emplace_back(a, b);
    }
    const auto input = folder / "pairs.txt";
    const auto output = folder / "counts.txt";
    const auto script = folder / "count.py";
    {
        // Both streams live only in this block; closing them flushes the files before Python opens
        // them.
        std::ofstream out(input);
        for (const auto& [a, b] : pairs) {
            // The letters are a to c, so a comma cannot occur inside a string and the split gives
            // exactly two parts, even when one is empty.
            out << a << ',' << b << '\n';
        }
        std::ofstream code(script);
        // The list of blocks ends with a dummy of size zero, which leaves the sum unchanged.
        code << "import difflib, sys\n"
                "with open(sys.argv[1]) as f, open(sys.argv[2], 'w') as g:\n"
                "    for line in f:\n"
                "        a, b = line.rstrip('\\n').split(',')\n"
                "        m = difflib.SequenceMatcher(None, a, b, autojunk=False)\n"
                "        g.write('%d\\n' % sum(x.size for x in m.get_matching_blocks()))\n";
    }
    const std::string command =
        "python3 '" + script.string() + "' '" + input.string() + "' '" + output.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    std::string line;
    std::size_t index = 0;
    while (std::getline(in, line)) {
        ASSERT_LT(index, pairs.size());
        const auto& [a, b] = pairs[index];
        SCOPED_TRACE(a + " | " + b);
        EXPECT_EQ(static_cast<int>(matching_characters(a, b)), parse_int(line));
        ++index;
    }
    // The check inside the loop catches surplus lines; this one catches missing lines, including
    // an output file that could not be read.
    EXPECT_EQ(index, pairs.size());
}

} // namespace
} // namespace kelvoro::instruments
