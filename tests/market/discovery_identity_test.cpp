/*
 * Pins down how symbols and instrument records are normalised and when they are refused. Symbols
 * go through a table of inputs and expected results. Records start from one valid set of fields,
 * and each case edits what it needs, so a refusal comes from the edit; the exception is turned
 * into its text, with an empty string for a record that was accepted.
 */
#include "app/discovery/identity.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvoro::discovery {
namespace {

struct SymbolCase {
    std::string input;
    std::string expected; // empty: refused
};

TEST(DiscoveryNormalizeSymbol, AcceptsAndRefusesByTheSafeRule) {
    const std::string sixty_four(64, 'A');
    // Blanks are trimmed, letters upper-cased and full-width letters folded before the rule
    // applies. A caret is refused in front but allowed later, 64 characters pass and 65 do not,
    // and the placeholders n/a, none and null are refused in the spellings listed here.
    const SymbolCase cases[] = {
        {" brk.b ", "BRK.B"},
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "ABC"}, // full-width ABC
        {"BRK.B", "BRK.B"},
        {"BF/B", "BF/B"},
        {"ABC=", "ABC="},
        {"ABC$A", "ABC$A"},
        {"^X", ""},
        {"9^X", "9^X"},
        {".X", ""},
        {"-X", ""},
        {"AB C", ""},
        {sixty_four, sixty_four},
        {sixty_four + "A", ""},
        {"n/a", ""},
        {"NONE", ""},
        {"Null", ""},
        {"", ""},
        {"   ", ""},
        {"AIG+", ""},
        {"\xC3\x89T", ""}, // É is not in the rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.expected.empty()) {
            try {
                normalize_symbol(c.input);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Symbol contains unsupported characters.");
            }
        } else {
            EXPECT_EQ(normalize_symbol(c.input), c.expected);
        }
    }
}

DiscoveredInstrumentFields base() {
    DiscoveredInstrumentFields f;
    f.canonical_symbol = "brk.b";
    f.security_name = "Berkshire Hathaway Inc. Class B";
    f.primary_venue = "NYSE";
    return f;
}

std::string refusal(DiscoveredInstrumentFields f) {
    try {
        DiscoveredInstrument record(std::move(f));
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

TEST(DiscoveredInstrumentTest, AliasesAreNormalisedAndDeduplicated) {
    auto f = base();
    // Four pairs become two. The first two are equal once the symbol is upper-cased and the kind
    // trimmed and lower-cased, a blank kind gets the variant default, and N/A is dropped because
    // it is not a valid symbol.
    f.official_aliases = {{"brk.b", "official_directory_symbol"},
                          {"BRK.B", " OFFICIAL_DIRECTORY_SYMBOL "},
                          {"BRK-B", ""},
                          {"N/A", "x"}};
    const DiscoveredInstrument record(f);
    EXPECT_EQ(record.canonical_symbol(), "BRK.B");
    const AliasPairs expected = {{"BRK.B", "official_directory_symbol"}, {"BRK-B", "official_source_symbol_variant"}};
    EXPECT_EQ(record.official_aliases(), expected);
    // base sets neither field, so these are the defaults.
    EXPECT_EQ(record.currency(), "USD");
    EXPECT_EQ(record.country_code(), "US");
}

TEST(DiscoveredInstrumentTest, RefusalsComeInTheirOrder) {
    struct Case {
        const char* label;
        void (*edit)(DiscoveredInstrumentFields&);
        const char* message;
    };
    // The first two cases carry two faults each, so the message shows which check runs first:
    // symbol, then name, then venue.
    const Case cases[] = {
        {"bad symbol beats blank name",
         [](DiscoveredInstrumentFields& f) {
             f.canonical_symbol = "^BAD";
             f.security_name = "  ";
         },
         "Symbol contains unsupported characters."},
        {"blank name beats blank venue",
         [](DiscoveredInstrumentFields& f) {
             f.security_name = "\t";
             f.primary_venue = "";
         },
         "Security name is required."},
        {"blank venue", [](DiscoveredInstrumentFields& f) { f.primary_venue = "  "; }, "Primary venue is required."},
        {"bad previous symbol refuses the record",
         [](DiscoveredInstrumentFields& f) { f.verified_previous_symbols = {"OLD", "^BAD"}; },
         "Symbol contains unsupported characters."},
        {"bad alias is dropped", [](DiscoveredInstrumentFields& f) { f.official_aliases = {{"^BAD", ""}}; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto f = base();
        c.edit(f);
        EXPECT_EQ(refusal(f), c.message);
    }
}

TEST(DiscoveredInstrumentTest, NameAndVenueKeptUntrimmedPreviousSymbolsAndPartitionNormalised) {
    auto f = base();
    f.security_name = " Berkshire ";
    f.primary_venue = " NYSE ";
    // brk.b is the record's own symbol and drops out; brka and BRKA are one symbol after
    // normalising, which leaves a single entry.
    f.verified_previous_symbols = {"brk.b", "brka", "BRKA"};
    f.source_partition = " NasdaqListed ";
    const DiscoveredInstrument record(f);
    EXPECT_EQ(record.security_name(), " Berkshire ");
    EXPECT_EQ(record.primary_venue(), " NYSE ");
    EXPECT_EQ(record.verified_previous_symbols(), std::vector<std::string>{"BRKA"});
    EXPECT_EQ(record.source_partition(), std::optional<std::string>("nasdaqlisted"));

    // A blank partition counts as none at all, not as an empty name.
    f.source_partition = "   ";
    EXPECT_EQ(DiscoveredInstrument(f).source_partition(), std::nullopt);
}

} // namespace
} // namespace kelvoro::discovery
