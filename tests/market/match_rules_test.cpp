/*
 * Pins down how a typed query is matched against an instrument's symbol, aliases, name and issuer.
 * query_forms prepares the typed text and name_forms the instrument's names; evaluate_match_rules
 * takes both and reports one rule kind, a base score and the text that matched. The later tests
 * check the functions that adjust, tier and compare such results, using literal kinds and scores
 * instead of running the matcher. The tests share no state, so their order does not matter.
 */
#include "app/instruments/match_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvoro::instruments {
namespace {

// One instrument and query, followed by the outcome expected for them. The first six fields are
// inputs; kind, base and matched are compared exactly.
struct RuleCase {
    std::string query;
    std::string symbol;
    std::string name;
    std::string issuer;
    std::string descriptor_free_name;
    // Order counts when several aliases fit: with APPLE and Apple both listed, the query apple
    // expects APPLE.
    std::vector<std::string> aliases;
    std::string kind;
    int base = 0;
    // Expected in the instrument's own spelling, not the query's, and empty when kind is none.
    std::string matched;
};

TEST(MatchRulesTest, FirstRuleThatHoldsDecides) {
    // Prefix bases drop as more of the target is left untyped: BRK leaves two characters of BRK.B
    // and expects 788, while Inc leaves one of INCY and expects 789. Changing a base or the rule
    // order therefore shows up here as an exact mismatch. Inc also begins the issuer incyte, yet
    // the symbol rule is the one expected. A query of punctuation alone, such as --, must match
    // nothing.
    const RuleCase cases[] = {
        {"AAPL ", "AAPL", "Apple Inc.", "apple", "Apple Inc.", {"Apple"}, "exact_symbol", 1000000, "AAPL"},
        {"apple",
         "AAPL",
         "Apple Inc.",
         "apple",
         "Apple Inc.",
         {"APPLE", "Apple"},
         "exact_alias",
         900000,
         "APPLE"},
        {"APPLE INC.", "AAPL", "Apple Inc.", "apple", "Apple Inc.", {}, "exact_name", 1080, "Apple Inc."},
        {"apple",
         "AAPL",
         "Apple Inc. Common Stock",
         "apple",
         "Apple Inc.  ",
         {},
         "issuer_name",
         1040,
         "Apple Inc. Common Stock"},
        {"apple inc", "AAPL", "Apple, Inc.", "", "Apple, Inc.", {}, "normalized_name", 1020, "Apple, Inc."},
        // Tried after the two rules above although its base is higher.
        {"at t",
         "T",
         "AT&T Inc. Common Stock",
         "at and t",
         "AT&T Inc.  ",
         {},
         "optional_conjunction_issuer",
         1100,
         "AT&T Inc. Common Stock"},
        {"at t common stock",
         "T",
         "AT&T Inc. Common Stock",
         "at and t",
         "",
         {},
         "optional_conjunction_name",
         1015,
         "AT&T Inc. Common Stock"},
        {"at t com",
         "T",
         "AT&T Inc. Common Stock",
         "at and t",
         "",
         {},
         "optional_conjunction_prefix",
         855,
         "AT&T Inc. Common Stock"},
        {"berkshire hath",
         "BRK.B",
         "Berkshire Hathaway Inc. Class B",
         "berkshire hathaway",
         "",
         {},
         "issuer_prefix",
         856,
         "Berkshire Hathaway Inc. Class B"},
        {"apple inc",
         "AAPL",
         "Apple Computer",
         "apple computer",
         "",
         {},
         "issuer_prefix",
         855,
         "Apple Computer"},
        {"berkshire hathaway class",
         "BRK.B",
         "Berkshire Hathaway Inc. Class B",
         "",
         "",
         {},
         "name_prefix",
         858,
         "Berkshire Hathaway Inc. Class B"},
        {"BRK", "BRK.B", "Berkshire Hathaway", "berkshire hathaway", "", {}, "symbol_prefix", 788, "BRK.B"},
        // The wildcard characters of LIKE are plain characters here.
        {"A_", "ABC", "Zulu", "zulu", "", {}, "none", 0, ""},
        {"A_", "A_B", "Zulu", "zulu", "", {}, "symbol_prefix", 789, "A_B"},
        {"Inc", "INCY", "Incyte Corp", "incyte", "", {}, "symbol_prefix", 789, "INCY"},
        {"hathaway",
         "BRK.B",
         "Berkshire Hathaway Inc.",
         "berkshire hathaway",
         "",
         {},
         "name_contains",
         670,
         "Berkshire Hathaway Inc."},
        {"berkshire hathway",
         "BRK.B",
         "Berkshire Hathaway",
         "berkshire hathaway",
         "",
         {},
         "fuzzy",
         544,
         "Berkshire Hathaway"},
        {"microsft",
         "MSFT",
         "Microsoft Corporation",
         "microsoft",
         "",
         {},
         "fuzzy",
         527,
         "Microsoft Corporation"},
        {"zzzz", "AAPL", "Apple Inc.", "apple", "", {}, "none", 0, ""},
        {"--", "AAPL", "Apple Inc.", "apple", "", {}, "none", 0, ""},
    };
    for (const auto& c : cases) {
        // The symbol is part of the trace because both A_ rows share a query but expect different
        // outcomes.
        SCOPED_TRACE(c.query + " / " + c.symbol);
        const auto forms = name_forms(c.name, c.issuer, c.descriptor_free_name);
        const auto outcome = evaluate_match_rules(query_forms(c.query), c.symbol, c.name, forms, c.aliases);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.base, c.base);
        EXPECT_EQ(outcome.matched_text, c.matched);
    }
}

TEST(MatchRulesTest, QueryForms) {
    const auto forms = query_forms("  Straße & Co ");
    EXPECT_EQ(forms.trimmed, "Straße & Co");
    EXPECT_EQ(forms.upper, "STRASSE & CO"); // full upper case, not ASCII only
    EXPECT_FALSE(forms.explicit_symbol_intent);
    // BRK.B and brk.b have the same upper-case form but expect different answers, so the flag has
    // to come from the text as typed, before case is folded.
    EXPECT_TRUE(query_forms("BRK.B").explicit_symbol_intent);
    EXPECT_FALSE(query_forms("brk.b").explicit_symbol_intent);
    EXPECT_FALSE(query_forms("S&P 500").explicit_symbol_intent);
    EXPECT_TRUE(query_forms("^DJI").explicit_symbol_intent);
}

TEST(MatchRulesTest, ClassSharesTypedWithADashASlashOrABlankNameTheDottedSymbol) {
    // A dotted form is expected for letters, one separator, then one or two letters, with outer
    // blanks ignored: XYZ-WS gives XYZ.WS, but BRK-ABC has a suffix of three. Doubled separators,
    // an empty side, a digit or a non-ASCII letter give no value, and neither does BRK.B, which
    // already has its dot.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"BRK-B", "BRK.B"},        {" brk b ", "BRK.B"},       {"BRK/B", "BRK.B"},
        {"bf-b", "BF.B"},          {"XYZ-WS", "XYZ.WS"},       {"AT&T", std::nullopt},
        {"BRK", std::nullopt},     {"B", std::nullopt},        {"BRK.B", std::nullopt},
        {"BRK-ABC", std::nullopt}, {"BRK--B", std::nullopt},   {"-B", std::nullopt},
        {"BRK-", std::nullopt},    {"BRK1-B", std::nullopt},   {"brk  b", std::nullopt},
        {"at t y", std::nullopt},  {"Straße-B", std::nullopt},
    };
    for (const auto& [query, dotted] : cases) {
        SCOPED_TRACE(query);
        const auto forms = query_forms(query);
        EXPECT_EQ(forms.dotted_symbol, dotted);
        // Tests the expected value, not the computed one, so the dereferences below stay valid
        // even if the comparison above has failed, since EXPECT_EQ does not stop the test.
        if (dotted) {
            EXPECT_TRUE(names_symbol(forms, *dotted));
            const NameForms name = name_forms("Berkshire Hathaway Inc. Class B", "berkshire hathaway", "");
            // The same Berkshire name is passed for BF.B and XYZ.WS too, so the exact_symbol
            // result has to come from the dotted form and not from the name.
            const auto outcome =
                evaluate_match_rules(forms, *dotted, "Berkshire Hathaway Inc. Class B", name, {});
            EXPECT_EQ(outcome.kind, "exact_symbol");
            EXPECT_EQ(outcome.base, 1000000);
            EXPECT_EQ(outcome.matched_text, *dotted);
        }
        // Runs for every row, including those without a dotted form. The plain query BRK must not
        // name BRK.A, so a shared prefix is not enough.
        EXPECT_FALSE(names_symbol(forms, "BRK.A"));
    }
}

TEST(MatchRulesTest, IntentAndTiers) {
    EXPECT_EQ(intent_adjustment("name_prefix", "primary_common"), 190);
    EXPECT_EQ(intent_adjustment("fuzzy", "alternate_security"), -260);
    EXPECT_EQ(intent_adjustment("fuzzy", "preferred_security"), 0);
    // Exact kinds keep their base unchanged, and none stays at zero, so a primary_common listing
    // gains no score without a match.
    for (const char* kind : {"exact_symbol", "exact_alias", "exact_name", "none"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(intent_adjustment(kind, "primary_common"), 0);
    }
    EXPECT_EQ(identity_tier("exact_symbol", true), 0);
    EXPECT_EQ(identity_tier("exact_alias", true), 1);
    EXPECT_EQ(identity_tier("exact_name", true), 2);
    // With the flag false, alias and name each move up one tier and exact_symbol falls to 2, level
    // with fuzzy.
    EXPECT_EQ(identity_tier("exact_alias", false), 0);
    EXPECT_EQ(identity_tier("exact_name", false), 1);
    EXPECT_EQ(identity_tier("exact_symbol", false), 2);
    EXPECT_EQ(identity_tier("fuzzy", false), 2);
}

TEST(MatchRulesTest, ScoreLeads) {
    struct Case {
        long long first;
        // Empty when there is no runner-up, in which case the first score has to be high enough
        // alone.
        std::optional<long long> second;
        bool resolves;
    };
    // The lead needed depends on the first score: at 930 a lead of 70 resolves, while at 760 a
    // lead of 149 does not and 150 does. There is also a floor, as 759 fails even with no
    // runner-up.
    const Case cases[] = {
        {935, 860, true}, {935, 870, false}, {800, std::nullopt, true}, {759, std::nullopt, false},
        {760, 610, true}, {760, 611, false}, {930, 860, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(score_lead_resolves(c.first, c.second), c.resolves);
    }
}

} // namespace
} // namespace kelvoro::instruments
