/*
 * Pins the spellings that ascii_case_variants returns for a symbol and the SQL placeholder list
 * that parameter_list builds.
 */
#include "app/historical_store/symbol_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvoro::historical_store {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(SymbolCase, VariantsVaryTheAsciiLettersOnly) {
    // Four letters with two cases each give 2^4 = 16 spellings; the dot stays as it is.
    EXPECT_THAT(*ascii_case_variants("BRK.B"),
                UnorderedElementsAre("BRK.B", "bRK.B", "BrK.B", "brK.B", "BRk.B", "bRk.B", "Brk.B", "brk.B",
                                     "BRK.b", "bRK.b", "BrK.b", "brK.b", "BRk.b", "bRk.b", "Brk.b", "brk.b"));
    EXPECT_THAT(*ascii_case_variants("7203"), ElementsAre("7203"));
    EXPECT_THAT(*ascii_case_variants(""), ElementsAre(""));
    // Past ASCII nothing is varied: SQLite's upper() leaves it as it is.
    EXPECT_THAT(*ascii_case_variants("\xc3\x89X"), UnorderedElementsAre("\xc3\x89X", "\xc3\x89x"));
}

TEST(SymbolCase, TooManyLettersAreLeftToAScan) {
    // Eight letters give 2^8 = 256 spellings, still returned; a ninth would make 512, and the
    // answer is nullopt instead of a list.
    EXPECT_EQ(ascii_case_variants("ABCDEFGH")->size(), 256u);
    EXPECT_EQ(ascii_case_variants("ABCDEFGHI"), std::nullopt);
}

TEST(SymbolCase, ParameterListNumbersFromTheFirst) {
    // Arguments are the first number and the count, so (2, 1) yields ?2 alone.
    EXPECT_EQ(parameter_list(1, 3), "(?1, ?2, ?3)");
    EXPECT_EQ(parameter_list(2, 1), "(?2)");
}

} // namespace
} // namespace kelvoro::historical_store
