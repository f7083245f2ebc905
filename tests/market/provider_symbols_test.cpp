/*
 * Pins down how symbols are screened and turned into the form Yahoo expects. Three layers are
 * covered: recognising placeholder text, normalising one symbol or refusing it with a fixed
 * message, and deriving a full decision from a canonical symbol plus its known aliases. The tests
 * are mainly tables, and the refusal messages are compared exactly because the derivation passes
 * some of them on as its reason. Where an input breaks several rules, the expected message shows
 * which check comes first.
 */
#include "app/market_data/provider_symbols.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace md = kelvoro::market_data;

namespace {

TEST(PlaceholderSymbol, Table) {
    struct Case {
        std::string text;
        bool placeholder;
    };
    // Outer blanks and letter case are ignored, and trailing dots and dashes are dropped:
    // "No_Ticker.-." becomes a known word. Nothing is dropped at the front, so "-NONE" is an
    // ordinary text. Between two words a single blank, underscore or dash is accepted, or none,
    // but not two in a row. "..." is not a placeholder although nothing but trailing marks is in
    // it, while a blank text is one.
    const Case cases[] = {
        {"n/a", true},          {"  null  ", true},        {"NOT_AVAILABLE", true},
        {"NO TICKER", true},    {"unlisted..", true},      {"", true},
        {" \t ", true},         {"NONE--", true},          {"N/A.", true},
        {"NotAvailable", true}, {"not-applicable", true},  {"NOTICKER", true},
        {"No_Ticker.-.", true}, {"unknown", true},         {"NA", false},
        {"NONEX", false},       {"NOT  AVAILABLE", false}, {"NOT__AVAILABLE", false},
        {"NO/TICKER", false},   {"-NONE", false},          {"AAPL", false},
        {"...", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // The explicit string_view picks the text overload, as there is another one that takes an
        // optional string.
        EXPECT_EQ(md::is_placeholder_symbol(std::string_view(c.text)), c.placeholder);
    }
}

TEST(PlaceholderSymbol, AbsentAndNonTextValues) {
    // A missing value counts as a placeholder in both the optional and the JSON form, but a JSON
    // number does not, not even zero.
    EXPECT_TRUE(md::is_placeholder_symbol(std::optional<std::string>{}));
    EXPECT_FALSE(md::is_placeholder_symbol(std::optional<std::string>{"MSFT"}));
    EXPECT_TRUE(md::is_placeholder_symbol_value(kelvoro::json::Value{}));
    EXPECT_TRUE(md::is_placeholder_symbol_value(kelvoro::json::Value{"None"}));
    EXPECT_FALSE(md::is_placeholder_symbol_value(kelvoro::json::Value{0}));
}

TEST(ProviderScopedAliasKinds, ReExportedSharedSet) {
    // The kind is trimmed and compared without case, as the blanks and capitals here show.
    EXPECT_TRUE(md::is_provider_scoped_alias_kind(std::string_view(" Provider_Symbol ")));
    EXPECT_TRUE(md::is_provider_scoped_alias_kind(std::string_view("official_source_symbol_variant")));
    EXPECT_FALSE(md::is_provider_scoped_alias_kind(std::string_view("company_name")));
    // Fixes the size of the set, so adding or removing a kind has to be matched here. The kind
    // decides which aliases count as evidence in the derivation below.
    EXPECT_EQ(md::PROVIDER_SCOPED_ALIAS_KINDS.size(), 4u);
}

// One input with either its normalised form or the message it is refused with; `message` is left
// empty for accepted inputs.
struct NormalizeCase {
    std::string raw;
    std::optional<std::string> symbol; // absent: refused with `message`
    std::string_view message;
};

TEST(NormalizeYahooSymbol, ChecksInOrder) {
    // These two sit on either side of the length limit: 64 characters pass and 65 are refused.
    const std::string sixty_five(65, 'A');
    const std::string sixty_four(64, 'A');
    // Lower case is accepted when the text has a separator or a capital ("brk-b", "Aapl"), but a
    // plain lower-case word such as "aapl" is refused. The empty text gets the format message
    // although it is also a placeholder, so that check runs before the placeholder check. "N/A" in
    // turn is reported as a placeholder and not for its slash. The literals with \x01 are split
    // because a hex escape would otherwise take the following B as another digit.
    const NormalizeCase cases[] = {
        {"brk-b", "BRK-B", {}},
        {"aapl.b", "AAPL.B", {}},
        {"Aapl", "AAPL", {}},
        {"^GSPC", "^GSPC", {}},
        {"EURUSD=X", "EURUSD=X", {}},
        {"BTC-USD", "BTC-USD", {}},
        {sixty_four, sixty_four, {}},
        {"aapl", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"1234", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {" AAPL", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"AAPL\n", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"AAPL/B", std::nullopt, md::SYMBOL_HAS_URL_CONTROL},
        {"A?B", std::nullopt, md::SYMBOL_HAS_URL_CONTROL},
        {"A#B", std::nullopt, md::SYMBOL_HAS_URL_CONTROL},
        {"AAPL$", std::nullopt, md::SYMBOL_HAS_UNSUPPORTED},
        {"AAPL\xC3\x89", std::nullopt, md::SYMBOL_HAS_UNSUPPORTED}, // É
        {".A", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"A-", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"^", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"A==B", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {"^^A", std::nullopt, md::SYMBOL_FORMAT_INVALID},
        {sixty_five, std::nullopt, md::SYMBOL_LENGTH_INVALID},
        {"N/A", std::nullopt, md::SYMBOL_IS_PLACEHOLDER},
        {"None", std::nullopt, md::SYMBOL_IS_PLACEHOLDER},
        // Inner blanks and control characters come after the placeholder and length checks.
        {"A B", std::nullopt, md::SYMBOL_HAS_CONTROL_OR_SPACE},
        {std::string("A\x01"
                     "B"),
         std::nullopt, md::SYMBOL_HAS_CONTROL_OR_SPACE},
        // A control character outranks a URL character.
        {std::string("A/\x01"
                     "B"),
         std::nullopt, md::SYMBOL_HAS_CONTROL_OR_SPACE},
        // A URL character outranks an unsupported one.
        {"A$/B", std::nullopt, md::SYMBOL_HAS_URL_CONTROL},
    };
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE("'" + c.raw + "'");
        if (c.symbol) {
            EXPECT_EQ(md::normalize_yahoo_symbol(c.raw), *c.symbol);
            // Accepted inputs are done here; the rest of the loop body expects an exception.
            continue;
        }
        try {
            (void)md::normalize_yahoo_symbol(c.raw);
            ADD_FAILURE() << "accepted";
        } catch (const md::ProviderSymbolError& e) {
            // Wrapping what() in a string_view compares the characters and not the pointers.
            EXPECT_EQ(std::string_view(e.what()), c.message);
        }
    }
}

TEST(NormalizeYahooSymbol, NonTextValueIsRefusedFirst) {
    try {
        (void)md::normalize_yahoo_symbol_value(kelvoro::json::Value{42});
        ADD_FAILURE() << "accepted";
    } catch (const md::ProviderSymbolError& e) {
        EXPECT_EQ(std::string_view(e.what()), md::SYMBOL_NOT_TEXT);
    }
    // A JSON value that holds text goes through the same normalisation as a plain string, upper
    // case included.
    EXPECT_EQ(md::normalize_yahoo_symbol_value(kelvoro::json::Value{"msft.x"}), "MSFT.X");
    // The error is an invalid-value error.
    EXPECT_THROW((void)md::normalize_yahoo_symbol("aapl"), std::invalid_argument);
}

struct DeriveCase {
    const char* name;
    std::string canonical;
    md::SymbolAliases aliases;
    md::ProviderSymbolDecision expected;
};

// Builds an expected decision and derives the status from whether a symbol is given, so a table
// row cannot state a symbol and a contrary status. The provider id keeps its default here and is
// checked on its own in the loop.
md::ProviderSymbolDecision expect(std::string canonical, std::optional<std::string> symbol,
                                  std::string reason, std::string source,
                                  std::vector<std::string> evidence = {}) {
    return md::ProviderSymbolDecision{
        .canonical_symbol = std::move(canonical),
        .provider_symbol = symbol,
        .status = symbol ? "supported" : "unsupported",
        .reason = std::move(reason),
        .mapping_source = std::move(source),
        .evidence_aliases = std::move(evidence),
    };
}

TEST(DeriveYahooProviderSymbol, EveryDecision) {
    // A dotted symbol needs proof from an alias: BRK.B becomes BRK-B only when a provider-scoped
    // alias says so, and a company_name alias is not enough. An explicit provider_symbol goes
    // first. Such aliases are tried in text order, where "BRK/B" sorts before "BRKB" but fails
    // normalisation, so BRKB is chosen. One equal to the canonical symbol maps nothing yet is
    // still listed as evidence. A series such as ABC$D needs both ABC-D and ABCPD to yield ABC-PD;
    // with one of them missing it stays unsupported.
    const DeriveCase cases[] = {
        {"dot_dash_crosswalk",
         "BRK.B",
         {{"BRK-B", "official_source_symbol_variant"}},
         expect("BRK.B", "BRK-B", "official_source_dot_dash_crosswalk", "official_source_symbol_variant",
                {"BRK-B"})},
        {"dot_with_non_scoped_alias",
         "BRK.B",
         {{"BRK-B", "company_name"}},
         expect("BRK.B", std::nullopt, "unverified_dot_provider_identity",
                "provider_identity_not_established")},
        {"explicit_mapping_first_passing_in_text_order",
         "BRK.B",
         {{"BRKB", "provider_symbol"}, {"BRK/B", "provider_symbol"}},
         expect("BRK.B", "BRKB", "explicit_provider_symbol_mapping", "provider_specific_alias", {"BRKB"})},
        {"explicit_mapping_beats_dash_form",
         "brk.b ",
         {{"BRK-B", "source_symbol"}, {" brk.b2 ", " Provider_Symbol "}},
         expect("BRK.B", "BRK.B2", "explicit_provider_symbol_mapping", "provider_specific_alias",
                {"BRK.B2"})},
        {"explicit_mapping_equal_to_canonical_is_ignored",
         "BRK.B",
         {{"brk.b", "provider_symbol"}},
         expect("BRK.B", std::nullopt, "unverified_dot_provider_identity",
                "provider_identity_not_established", {"BRK.B"})},
        {"unverified_lists_observed_sorted_once",
         "BRK.A",
         {{"BRKA", "source_symbol"}, {"BRK A", "official_directory_symbol"}, {"brka", "source_symbol"}},
         expect("BRK.A", std::nullopt, "unverified_dot_provider_identity",
                "provider_identity_not_established", {"BRK A", "BRKA"})},
        {"compatible_symbol",
         "AAPL",
         {},
         expect("AAPL", "AAPL", "canonical_symbol_provider_compatible", "canonical_identity")},
        {"compatible_after_trim_and_upper",
         " msft ",
         {{"MSFT", "provider_symbol"}},
         expect("MSFT", "MSFT", "canonical_symbol_provider_compatible", "canonical_identity")},
        {"placeholder", "N/A", {}, expect("N/A", std::nullopt, "source_placeholder", "source_data_hygiene")},
        {"empty", "   ", {}, expect("", std::nullopt, "source_placeholder", "source_data_hygiene")},
        {"series_crosswalk",
         "ABC$D",
         {{"ABCPD", "official_directory_symbol"}, {"abc-d", "source_symbol"}, {"ABC D", "company_name"}},
         expect("ABC$D", "ABC-PD", "official_directory_series_crosswalk", "official_directory_alias_pair",
                {"ABC-D", "ABCPD"})},
        {"series_missing_compact_form",
         "ABC$D",
         {{"ABC-D", "official_directory_symbol"}},
         expect("ABC$D", std::nullopt, "missing_cross_source_series_alias_evidence",
                "official_directory_crosswalk", {"ABC-D"})},
        {"series_with_empty_suffix",
         "ABC$",
         {{"ABC-", "source_symbol"}, {"ABCP", "source_symbol"}},
         expect("ABC$", "ABC-P", "official_directory_series_crosswalk", "official_directory_alias_pair",
                {"ABC-", "ABCP"})},
        {"not_a_series",
         "AB/C",
         {},
         expect("AB/C", std::nullopt, std::string(md::SYMBOL_HAS_URL_CONTROL), "provider_syntax_validation")},
        {"dollar_without_base",
         "$D",
         {},
         expect("$D", std::nullopt, std::string(md::SYMBOL_HAS_UNSUPPORTED), "provider_syntax_validation")},
        {"digits_only",
         "1234",
         {},
         expect("1234", std::nullopt, std::string(md::SYMBOL_FORMAT_INVALID), "provider_syntax_validation")},
    };
    for (const DeriveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const md::ProviderSymbolDecision d = md::derive_yahoo_provider_symbol(c.canonical, c.aliases);
        // Compares whole decisions, so the evidence list must match too: upper-cased, sorted and
        // without duplicates.
        EXPECT_EQ(d, c.expected);
        EXPECT_EQ(d.provider_id, "yahoo");
        EXPECT_EQ(d.supported(), c.expected.provider_symbol.has_value());
    }
}

TEST(DeriveYahooProviderSymbol, SeriesWhoseYahooFormIsTooLongFallsBackToTheSyntaxDecision) {
    // 62 + "$" + 1 is a 64-character canonical; ABC-P... form would be 65 characters.
    const std::string base(62, 'A');
    // The canonical symbol itself is within the length limit, so only the derived form with "-P"
    // in place of "$" can exceed it.
    const std::string canonical = base + "$D";
    const md::ProviderSymbolDecision d = md::derive_yahoo_provider_symbol(
        canonical, {{base + "-D", "official_directory_symbol"}, {base + "PD", "official_directory_symbol"}});
    // Both aliases are supplied, yet the decision lists no evidence and gives the reason
    // normalisation would give for the "$".
    EXPECT_EQ(d, expect(canonical, std::nullopt, std::string(md::SYMBOL_HAS_UNSUPPORTED),
                        "provider_syntax_validation"));
}

TEST(ProviderSymbolDecision, SupportedNeedsStatusAndSymbol) {
    // The status alone is not enough: without a provider symbol there would be nothing to send.
    // The last check covers the reverse case, a symbol left in place with a status that denies
    // support.
    md::ProviderSymbolDecision d{.status = "supported"};
    EXPECT_FALSE(d.supported());
    d.provider_symbol = "AAPL";
    EXPECT_TRUE(d.supported());
    d.status = "unsupported";
    EXPECT_FALSE(d.supported());
}

} // namespace
