/*
 * Checks how a company name or typed query is reduced to the forms a search compares. A text gives
 * a canonical form of lower-case words without company words such as Inc or Co, and a compact form
 * run together with those words kept; an ampersand can add variants without its "and". Two tables
 * drive one parameterised test that asks the separate functions and the combined one about the
 * same text. The later tests follow these forms into labelled index entries and a full-text prefix
 * query.
 */
#include "app/normalization/search_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoro::normalization {
namespace {

// An empty optional_conjunction means that no variant may come back, not that the check is
// skipped.
struct FormsCase {
    std::string text;
    std::string canonical;
    std::string compact;
    std::vector<std::string> optional_conjunction;
};

void PrintTo(const FormsCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class SearchFormsTest : public ::testing::TestWithParam<FormsCase> {};

TEST_P(SearchFormsTest, GivesTheThreeForms) {
    const FormsCase& c = GetParam();
    EXPECT_EQ(normalize_search_text(c.text), c.canonical);
    EXPECT_EQ(normalize_search_compact(c.text), c.compact);
    EXPECT_EQ(optional_conjunction_variants(c.text), c.optional_conjunction);
    // All three from one pass: the same forms.
    EXPECT_EQ(search_forms(c.text), (SearchForms{c.canonical, c.compact, c.optional_conjunction}));
}

// Company words go wherever they stand, not only at the end: "Co-Diagnostics, Inc." becomes
// "diagnostics". The variants drop "and" from both forms, so "AT&T Inc." gives "at t" from "at and
// t" and "attinc" from "atandtinc".
INSTANTIATE_TEST_SUITE_P(
    WorkedNames, SearchFormsTest,
    ::testing::Values(
        FormsCase{"AT&T Inc.", "at and t", "atandtinc", {"at t", "attinc"}},
        FormsCase{"Johnson & Johnson",
                  "johnson and johnson",
                  "johnsonandjohnson",
                  {"johnson johnson", "johnsonjohnson"}},
        FormsCase{"Apple Inc.", "apple", "appleinc", {}},
        FormsCase{"McDonald's Corp", "mcdonalds", "mcdonaldscorp", {}},
        FormsCase{"Co-Diagnostics, Inc.", "diagnostics", "codiagnosticsinc", {}},
        FormsCase{"The Goldman Sachs Group, Inc.", "the goldman sachs", "thegoldmansachsgroupinc", {}},
        FormsCase{"Nestlé S.A.", "nestl s a", "nestlsa", {}}, FormsCase{"BRK.B", "brk b", "brkb", {}},
        FormsCase{"Holding Co", "", "holdingco", {}}));

INSTANTIATE_TEST_SUITE_P(
    EdgeTexts, SearchFormsTest,
    ::testing::Values(
        // The underscore is a word character, so "inc" is not a whole word here.
        FormsCase{"abc_inc", "abc inc", "abcinc", {}}, FormsCase{"abc-inc", "abc", "abcinc", {}},
        FormsCase{"&", "and", "and", {}}, FormsCase{"Nestle", "nestle", "nestle", {}},
        // Fullwidth letters and the fullwidth ampersand fold to ASCII under NFKC.
        FormsCase{"\uFF21\uFF34\uFF06\uFF34", "at and t", "atandt", {"at t", "att"}},
        FormsCase{"Stra\u00DFe", "strasse", "strasse", {}},
        FormsCase{"\uFB01nance", "finance", "finance", {}}, FormsCase{"Macy\u2019s", "macys", "macys", {}},
        FormsCase{"O\u02BCReilly", "oreilly", "oreilly", {}},
        FormsCase{"Foo Co., Ltd.", "foo", "foocoltd", {}},
        FormsCase{"Group Holdings Limited PLC Corporation Company Incorporated",
                  "",
                  "groupholdingslimitedplccorporationcompanyincorporated",
                  {}},
        FormsCase{"INC", "", "inc", {}}, FormsCase{"Incline Corp", "incline", "inclinecorp", {}},
        FormsCase{"  ", "", "", {}}, FormsCase{"", "", "", {}}, FormsCase{"!!!", "", "", {}},
        FormsCase{"A & B", "a and b", "aandb", {"a b", "ab"}},
        // Only the canonical and compact forms of "Co" are empty and "co"; the compact form stays.
        FormsCase{"Co & Co", "and", "coandco", {"coco"}},
        FormsCase{"Lilly (Eli) & Co.", "lilly eli and", "lillyeliandco", {"lilly eli", "lillyelico"}}));

// A form that is empty or repeats the canonical one gets no entry: "Apple" has no compact entry
// because both forms are the same, and "Holding Co" has only the compact one.
TEST(IndexedSearchVariantsTest, ListsCanonicalCompactThenOptionalConjunctionForms) {
    struct Case {
        std::string text;
        std::vector<SearchVariant> variants;
    };
    const std::vector<Case> cases = {
        {"AT&T Inc.",
         {{"at and t", "normalized"},
          {"atandtinc", "compact"},
          {"at t", "optional_conjunction"},
          {"attinc", "optional_conjunction"}}},
        {"Apple", {{"apple", "normalized"}}},
        {"Holding Co", {{"holdingco", "compact"}}},
        {"BRK.B", {{"brk b", "normalized"}, {"brkb", "compact"}}},
        {"A&B",
         {{"a and b", "normalized"},
          {"aandb", "compact"},
          {"a b", "optional_conjunction"},
          {"ab", "optional_conjunction"}}},
        // Without the ampersands nothing is left, so there is no optional-conjunction form.
        {"&&", {{"and and", "normalized"}, {"andand", "compact"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(indexed_search_variants(c.text), c.variants);
    }
}

// The query uses the canonical form, so "Holding Co" gives an empty query. Quotes keep typed words
// such as "not" and "or" from acting as operators, and the star makes only the last, perhaps
// unfinished, word a prefix.
TEST(FtsPrefixQueryTest, QuotesEveryTokenAndStarsTheLast) {
    struct Case {
        std::string text;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"Berkshire Hath", "\"berkshire\" AND \"hath\"*"},
        {"ATT", "\"att\"*"},
        {"&", "\"and\"*"},
        {"not or and", "\"not\" AND \"or\" AND \"and\"*"},
        {"\"quoted\" text", "\"quoted\" AND \"text\"*"},
        {"Apple Inc.", "\"apple\"*"},
        {"Holding Co", ""},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fts_prefix_query(c.text), c.query);
    }
}

TEST(SearchTextTest, InvalidUtf8NeverFails) {
    // The literal is split because a hex escape swallows every hex digit after it, so the "c"
    // would join \xfe. The invalid bytes act as a word break in the canonical form and vanish from
    // the compact one.
    const std::string bad = "Ab\xff\xfe"
                            "c Inc";
    EXPECT_EQ(normalize_search_text(bad), "ab c");
    EXPECT_EQ(normalize_search_compact(bad), "abcinc");
}

} // namespace
} // namespace kelvoro::normalization
