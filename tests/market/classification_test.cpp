/*
 * Pins down the wording rules that turn a security's name, class, symbol and issuer type into
 * fixed labels such as "warrant" or "primary_common". Apart from the repeated-name and thread
 * tests, the tests walk a table of rows, pass a row's inputs to the function under test and
 * compare the answer with the row's expected text. The checks are EXPECT rather than ASSERT, so
 * one wrong row does not hide the rows after it. The role table is shared by two tests, one asking
 * it in order and one in mixed orders to show that earlier questions leave no trace. The last test
 * asks the same questions from several threads at once.
 */
#include "app/instruments/classification.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kelvoro::instruments {
namespace {

// Rows are filled by position, so the members must stay in this order. The last two are both
// strings and could be swapped in a row without a compile error.
struct OfficialCase {
    std::string name;
    bool etp_flag;
    std::string asset_class;
    std::string security_type;
};

// The gap inside "Exchange Traded" is strict and the one after it is loose: two blanks or two
// hyphens between "Exchange" and "Traded" lose the match and fall back to "Listed Security", while
// "Exchange-Traded   Funds" with three blanks is still an etf.
TEST(ClassifyOfficialSecurity, WordingsInRuleOrder) {
    // Names with two wordings fix which rule wins. "XYZ Corp Warrants to purchase Common Stock" is
    // a warrant, "XYZ ETF Warrants" is an etf, and Depositary Shares of Preferred Stock are
    // preferred rather than adr. The flag set to true turns a blank name into an etf, yet "Acme
    // Corp Common Stock" stays equity, so the common wording outranks the flag. In "\xff Common"
    // the blank ends the hex escape; a hex digit directly after it would be read as part of the
    // number.
    const std::vector<OfficialCase> cases = {
        {"XYZ Corp Warrants to purchase Common Stock", false, "warrant", "Warrant"},
        {"Units, each consisting of one share and one right", false, "unit", "Unit"},
        {"XYZ Units", false, "unit", "Unit"},
        {"ABC Common Units representing limited partner interests", false, "unit", "Unit"},
        {"Depositary Shares each representing a fraction of a share of Preferred Stock", false, "preferred",
         "Preferred Stock"},
        {"American Depositary Shares", false, "adr", "Depositary Share"},
        {"XYZ Exchange-Traded Notes due 2030", false, "etn", "Exchange Traded Note"},
        {"XYZ Exchange Traded Fund", false, "etf", "Exchange Traded Fund"},
        {"XYZ EXCHANGE-TRADED FUND", false, "etf", "Exchange Traded Fund"},
        {"XYZ exchange  traded fund", false, "equity", "Listed Security"}, // two blanks do not join
        {"XYZ Exchange--Traded Fund", false, "equity", "Listed Security"},
        {"XYZ Exchange-Traded   Funds", false, "etf", "Exchange Traded Fund"},
        {"Bright Horizons Family Solutions Inc.", false, "equity", "Listed Security"},
        {"", false, "equity", "Listed Security"},
        {"   ", true, "etf", "Exchange Traded Fund"},
        {"", true, "etf", "Exchange Traded Fund"},
        {"Acme Corp Common Stock", true, "equity", "Common Stock"},
        {"Ambev S.A. American Depositary Shares (Each representing 1 Common Share)", false, "equity",
         "Common Stock"},
        {"Alon USA Partners, LP Common Units representing Limited Partner Interests", false, "unit", "Unit"},
        {"American International Group, Inc. Warrant expiring January 19, 2021", false, "warrant", "Warrant"},
        {"XYZ Inc. Subscription Rights", false, "right", "Right"},
        {"XYZ Inc. Rights", false, "right", "Right"},
        {"Copyright Holdings Inc.", false, "equity", "Listed Security"},
        {"acme corp common stock", false, "equity", "Common Stock"},
        {"Acme Ordinary Shares", false, "equity", "Common Stock"},
        {"ABC Bank Series A-1 Preferred", false, "preferred", "Preferred Stock"},
        {"ABC Bank Series B Term Preferred", false, "preferred", "Preferred Stock"},
        {"ABC 6.375% Term Preferred Stock", false, "preferred", "Preferred Stock"},
        {"ABC Pfd", false, "preferred", "Preferred Stock"},
        {"ABC Preferred Securities", false, "preferred", "Preferred Stock"},
        {"XYZ Preferred Securities Income Fund", false, "preferred", "Preferred Stock"},
        {"ABC ADR", false, "adr", "Depositary Share"},
        {"ABC Depositary Receipts", false, "adr", "Depositary Share"},
        {"BlackRock Closed-End Fund", false, "closed_end_fund", "Closed-End Fund"},
        {"BlackRock Closed End Funds", false, "closed_end_fund", "Closed-End Fund"},
        {"XYZ ETN", false, "etn", "Exchange Traded Note"},
        {"XYZ ETF Warrants", false, "etf", "Exchange Traded Fund"},
        {"XYZ Unit , each", false, "unit", "Unit"},
        {"XYZ Units comprised of", false, "unit", "Unit"},
        {"XYZ_Units", false, "equity", "Listed Security"}, // "_" is a word character
        {"XYZ Warrants2", false, "equity", "Listed Security"},
        {"ÉUNITS Holdings", false, "equity", "Listed Security"},    // a Unicode letter joins the word
        {"Acme\xff Common Stock", false, "equity", "Common Stock"}, // ill-formed bytes are tolerated
        {"  XYZ Corp Warrants  ", false, "warrant", "Warrant"},
    };
    for (const auto& c : cases) {
        // All rows fail at the same two source lines, so the trace is what tells which name went
        // wrong.
        SCOPED_TRACE(c.name);
        const auto result = classify_official_security(c.name, c.etp_flag);
        EXPECT_EQ(result.asset_class, c.asset_class);
        EXPECT_EQ(result.security_type, c.security_type);
    }
}

// These calls leave out the flag and so rely on its default argument. Comparing two whole results
// also needs an operator== on the result type.
TEST(ClassifyOfficialSecurity, SameNameSameClassificationWhateverTheSymbol) {
    // The symbol is not an input, so two listings with one name cannot differ.
    EXPECT_EQ(classify_official_security("XYZ Corp"), classify_official_security("XYZ Corp"));
    // Two equal but wrong answers would pass the comparison above, so the value itself is checked
    // too.
    EXPECT_EQ(classify_official_security("XYZ Corp").asset_class, "equity");
}

// The three flags are answers of three separate functions for one name. In the table at most one
// of them is true per row, and a name with no marker has all three false.
struct MarkerCase {
    std::string name;
    bool etn;
    bool etf;
    bool common;
};

TEST(ExplicitMarkers, EtnEtfCommon) {
    // Plurals are not treated alike: "Exchange Traded Notes" counts as an etn marker but "ETNs"
    // does not. Something must part "Exchange" from "Traded", so "ExchangeTraded" matches nothing.
    // "Commonwealth Stock" shows that "Common" has to be a whole word.
    const std::vector<MarkerCase> cases = {
        {"XYZ ETN", true, false, false},
        {"xyz etn", true, false, false},
        {"XYZ Exchange Traded Notes", true, false, false},
        {"XYZ Exchange-Traded Note", true, false, false},
        {"XYZ ETNs", false, false, false},
        {"XYZ ETF", false, true, false},
        {"XYZ Exchange-Traded Funds", false, true, false},
        {"XYZ Exchange Traded\tFund", false, true, false}, // "then" is any whitespace
        {"XYZ ExchangeTraded Fund", false, false, false},
        {"XYZ Common Stock", false, false, true},
        {"XYZ Common\u00a0Shares", false, false, true}, // no-break space is whitespace
        {"XYZ Ordinary Share", false, false, true},
        {"XYZ Common Units", false, false, false},
        {"XYZ Commonwealth Stock", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_explicit_etn_marker(c.name), c.etn);
        EXPECT_EQ(has_explicit_etf_marker(c.name), c.etf);
        EXPECT_EQ(has_explicit_common_marker(c.name), c.common);
    }
}

// Serves both SecurityMarkers tests, since each of their functions takes one name and answers yes
// or no.
struct FlagCase {
    std::string name;
    bool expected;
};

TEST(SecurityMarkers, CommonSecurityMarker) {
    // This marker differs from has_explicit_common_marker in both directions: "Common Units"
    // counts here and not there, "Ordinary Shares" counts there and not here. Swapping one
    // function for the other would change answers. The plural is accepted for shares but not for
    // "Stocks".
    const std::vector<FlagCase> cases = {
        {"Acme Common Stock", true},     {"Acme common shares", true},    {"Acme Common Share", true},
        {"ABC L.P. Common Units", true}, {"ABC Common Unit", true},       {"Acme Commons Stock", false},
        {"Acme Common Stocks", false},   {"Acme Ordinary Shares", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_common_security_marker(c.name), c.expected);
    }
}

TEST(SecurityMarkers, PreferredSecurityMarker) {
    // "Preferred Stock" alone is not enough; a series, rate or due date has to follow it. So "ABC
    // Preferred Stock 6.50%" is true and "ABC 6.50% Preferred Stock" is false, although both hold
    // the same words. Order matters for depositary shares too: "Preferred" must come after them,
    // and "Sharesx" shows that no word end is required behind "Share".
    const std::vector<FlagCase> cases = {
        {"ABC Preferred Stock, Series B", true},
        {"ABC 6.50% Preferred Stock", false},
        {"ABC Preferred Stock 6.50%", true},
        {"ABC Preferred Shares 7% due 2040", true},
        {"ABC Preferred Stock due 2040", true},
        {"ABC Preferred Stock", false},
        {"ABC Preferred Stock Serieses", false},
        {"XYZ Preferred Securities Income Fund", false},
        {"ABC Term Preferred", true},
        {"ABC Series A-1 Preferred", true},
        {"ABC Series 2 Term Preferred", true},
        {"ABC Preferred Units", true},
        {"ABC Preferred Limited Partnership Class A Units", true},
        {"ABC Preferred Class B Limited Partnership Unit", true},
        {"ABC Preference Units", true},
        {"Depositary Shares each representing 1/1000th of a share of Preferred", true},
        {"Depositary Sharesx of Preferred", true},
        {"Depositary Shares each representing a share", false},
        {"Preferred Depositary Shares", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_preferred_security_marker(c.name), c.expected);
    }
}

// An empty issuer_type means that the caller knows none. The answer is then "unknown" unless the
// name's wording settles it.
struct UnitCase {
    std::string name;
    std::string issuer_type;
    std::string expected_issuer;
    std::string expected_role;
};

// Issuer type and role are decided apart from each other. "ABC Series A Preferred Units" has an
// unknown issuer but the role preferred_security, and adding "L.P." changes only the issuer.
TEST(UnitSemanticsRules, IssuerAndRole) {
    // A legal form in the name makes the units primary_common, but the same issuer type handed in
    // by the caller does not: "ABC Midstream LLC Units" is primary_common, while "ABC Units" with
    // "operating_company" stays alternate_security. "LP" must stand as its own word, so ",LP" and
    // "LP-" match and "ALP" and "LPX" do not. A given type is normalised first: " Closed End Fund
    // " comes back as "closed_end_fund".
    const std::vector<UnitCase> cases = {
        {"XYZ Acquisition Corp Units, each consisting of one share of Class A common stock and one-half of "
         "one "
         "warrant",
         "", "unknown", "alternate_security"},
        {"ABC Energy Partners, L.P. Common Units", "", "operating_partnership", "primary_common"},
        {"XYZ Trust Units", "", "fund_vehicle", "fund"},
        {"XYZ Units of Beneficial Interest", "", "fund_vehicle", "fund"},
        {"ABC Fund Units", "", "fund_vehicle", "fund"},
        {"ABC Energy LP Units", "", "operating_partnership", "primary_common"},
        {"ABC Energy L. P. Units", "", "operating_partnership", "primary_common"},
        {"ABC Energy L.P.", "", "operating_partnership", "primary_common"},
        {"ABC Energy,LP Units", "", "operating_partnership", "primary_common"},
        {"ABC Energy LP- Units", "", "operating_partnership", "primary_common"},
        {"ABC ALP Units", "", "unknown", "alternate_security"},
        {"ABC LPX Units", "", "unknown", "alternate_security"},
        {"ABC Limited Partnership Units", "", "operating_partnership", "primary_common"},
        {"ABC Midstream LLC Units", "", "operating_company", "primary_common"},
        {"ABC Midstream L.L.C. Units", "", "operating_company", "primary_common"},
        {"ABC Midstream L. L. C. Units", "", "operating_company", "primary_common"},
        {"ABC Limited Liability Company Interests", "", "operating_company", "primary_common"},
        // Partnership unit wording without a legal form still makes a partnership.
        {"ABC Common Units representing limited partner interests", "", "operating_partnership",
         "primary_common"},
        // ...and replaces a given issuer type that is neither company nor partnership.
        {"ABC Common Units", "Fund Vehicle", "operating_partnership", "primary_common"},
        {"ABC Series A Preferred Units", "", "unknown", "preferred_security"},
        {"ABC L.P. Series A Preferred Units", "", "operating_partnership", "preferred_security"},
        {"ABC Units", "", "unknown", "alternate_security"},
        {"ABC Units", " Closed End Fund ", "closed_end_fund", "alternate_security"},
        {"ABC Units", "operating_company", "operating_company", "alternate_security"},
        {"", "", "unknown", "alternate_security"},
    };
    for (const auto& c : cases) {
        // "ABC Units" occurs with several issuer types, so the name alone would not identify the
        // row.
        SCOPED_TRACE(c.name + " / " + c.issuer_type);
        const auto result = classify_unit_semantics(c.name, c.issuer_type);
        EXPECT_EQ(result.issuer_type, c.expected_issuer);
        EXPECT_EQ(result.security_role, c.expected_role);
    }
}

TEST(NormalizeIssuerName, DescriptorsRemoved) {
    // Only descriptors go; words that tell issuers or issues apart stay. "Acme Preferred Stock
    // Series B" keeps "series b", and "Acme Notes due 2030" keeps "due 2030". Removal works on
    // whole words: "Class A" disappears but "Classic" survives, and a leading "The" is dropped
    // while "Theater" is kept. From "American Depositary Shares" the word "american" remains.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Apple Inc. - Common Stock", "apple"},
        {"The Walt Disney Company Common Stock", "walt disney"},
        {"Acme Trust Common Shares of Beneficial Interest", "acme trust"},
        {"Acme Class A Ordinary Shares", "acme"},
        {"Acme Classic Holdings", "acme classic"},
        {"Acme Preferred Stock Series B", "acme series b"},
        {"Acme American Depositary Shares", "acme american"},
        {"Acme Notes due 2030", "acme due 2030"},
        {"Acme Theater Warrants", "acme theater"},
        {"Acme\xff Units", "acme"},
        {"", ""},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(normalize_issuer_name(value), expected);
    }
}

// The first four members follow the argument order of canonical_asset_class. All five are strings,
// so a value in the wrong column compiles and shows up only as a failing row.
struct AssetClassCase {
    std::string asset_class;
    std::string subtype;
    std::string security_type;
    std::string name;
    std::string expected;
};

// The wording of the other inputs can override the given class: "crypto_spot" with the name
// "Bitcoin ETF" becomes etf, and "equity" with "Acme Units" becomes unit. Where no wording
// matches, the class is mapped to its canonical spelling, as "digital currency" to crypto_spot.
TEST(CanonicalAssetClass, Rules) {
    const std::vector<AssetClassCase> cases = {
        {"stock", "", "", "Acme Corp Warrants", "warrant"},
        {"exchange traded fund", "", "", "Acme Growth", "etf"},
        {"physical currency", "", "", "Euro", "fx"},
        {"Index", "", "", "S&P 500 Index", "index"},
        {"", "", "", "", "unknown"},
        {"  ", "", "", "", "unknown"},
        {"stock", "", "", "Acme Exchange Traded Notes", "etn"},
        {"crypto_spot", "", "", "Bitcoin ETF", "etf"},
        {"stock", "Closed-End Fund", "", "Acme Income", "closed_end_fund"},
        {"stock", "", "", "BlackRock Enhanced Global Dividend Trust Common Shares of Beneficial Interest",
         "equity"},
        {"stock", "closed_end_fund", "",
         "BlackRock Enhanced Global Dividend Trust Common Shares of Beneficial Interest", "closed_end_fund"},
        {"stock", "", "",
         "BlackRock Enhanced Global Dividend Trust Shares of Beneficial Interest, Income Fund", "equity"},
        {"stock", "", "", "Acme Closed End Fund Shares", "closed_end_fund"},
        {"stock", "", "", "ABC 6.50% Preferred Stock", "preferred"},
        {"stock", "", "Warrants", "Acme", "warrant"},
        {"common_stock", "", "Rights", "Acme", "right"},
        {"stock", "", "Unit", "Acme", "unit"},
        {"stock", "", "Depositary-Shares", "Acme", "adr"},
        {"stock", "", "Preferred Stock", "Acme", "preferred"},
        {"stock", "preferred share", "", "Acme", "preferred"},
        {"stock", "", "", "Acme Warrantless Holdings", "warrant"}, // a plain substring test
        {"stock", "", "", "Acme Rights Holdings Common Stock", "right"},
        {"stock", "rights", "Common Stock", "Acme", "right"},
        {"stock", "", "", "Acme Copyrights", "equity"},
        {"stock", "", "American Depositary", "Acme", "adr"},
        {"stock", "", "", "Acme Corp", "equity"},
        {"Common Stock", "", "", "Acme Corp", "equity"},
        {"stock", "", "", "Acme Common Stock", "equity"},
        {"etf", "", "", "Acme Growth", "etf"},
        {"ETF", "", "", "", "etf"},
        {"digital currency", "", "", "Bitcoin", "crypto_spot"},
        {"commodity", "", "", "Gold", "commodity_spot"},
        {"precious_metal_spot", "", "", "Gold", "commodity_spot"},
        {"depositary_share", "", "", "Acme", "adr"},
        {"depositary receipt", "", "", "Acme", "adr"},
        {"preferred_stock", "", "", "Acme", "preferred"},
        {"common equity", "", "", "Acme", "equity"},
        {"closed-end fund", "", "", "Acme", "closed_end_fund"},
        {"Mutual Fund", "", "", "Acme", "mutual_fund"},
        {"OTC", "", "", "Acme", "otc"},
        {"equity", "", "Common Stock", "ABC Corp", "equity"},
        {"equity", "", "", "Acme Units", "unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asset_class + " | " + c.subtype + " | " + c.security_type + " | " + c.name);
        EXPECT_EQ(canonical_asset_class(c.asset_class, c.subtype, c.security_type, c.name), c.expected);
    }
}

struct ClosedEndCase {
    std::string name;
    std::string security_type;
    bool expected;
};

TEST(LooksLikeClosedEndFund, Wordings) {
    // "Shares of Beneficial Interest" needs a fund-like word beside it: "Acme Trust" fails, "Acme
    // Municipal Trust" passes. That word may come from the security type, as "Fund" does in the
    // third row. It must match as a whole word, so "Incomes" is not enough. An ETF or ETN marker
    // rules the answer out even next to "closed-end fund".
    const std::vector<ClosedEndCase> cases = {
        {"BlackRock Enhanced Global Dividend Trust Common Shares of Beneficial Interest", "", true},
        {"Acme Trust Common Shares of Beneficial Interest", "", false},
        {"Acme Common Shares of Beneficial Interest", "Fund", true},
        {"Acme Funds Trust Common Shares of Beneficial Interest", "", true},
        {"Acme Municipal Trust common shares of beneficial interest", "", true},
        {"Acme Closed-End Fund", "", true},
        {"Acme", "Closed End Fund", true},
        {"Acme closed-end fund ETF", "", false},
        {"Acme Income ETN Common Shares of Beneficial Interest", "", false},
        {"Acme Incomes Trust Common Shares of Beneficial Interest", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " | " + c.security_type);
        EXPECT_EQ(_looks_like_closed_end_fund(c.name, c.security_type), c.expected);
    }
}

// The first six members follow the argument order of classify_security_role, and all seven are
// strings, so check the columns when adding a row.
struct RoleCase {
    std::string asset_class;
    std::string subtype;
    std::string security_type;
    std::string symbol;
    std::string name;
    std::string issuer_type;
    std::string expected;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for both tests that use it.
const std::vector<RoleCase>& role_cases() {
    // A symbol marks a preferred share when a separator is followed by P and at most one more
    // letter, in either case: "ABC-P", "ABR.PD" and "abc/pd" match, "ABC-PLX" and "ABCP" do not.
    // The name's preferred marker is stronger than the symbol, so "ABC-PB" with "Preferred Stock,
    // Series B" is preferred_security rather than alternate_security. Plain equity with no common
    // wording at all, such as "ABC Holdings", ends as other.
    static const std::vector<RoleCase> cases = {
        {"equity", "", "Common Stock", "ABC-P", "ABC Corp", "", "alternate_security"},
        {"equity", "", "Common Stock", "ABC", "ABC Corp", "", "primary_common"},
        {"equity", "", "Common Stock", "BAC-PL", "Bank of America", "", "alternate_security"},
        {"equity", "", "Common Stock", "ABR.PD", "Arbor Realty", "", "alternate_security"},
        {"equity", "", "Common Stock", "abc/pd", "ABC Corp", "", "alternate_security"},
        {"equity", "", "Common Stock", "ABC-PLX", "ABC Corp", "", "primary_common"},
        {"equity", "", "Common Stock", "ABCP", "ABC Corp", "", "primary_common"},
        {"stock", "", "", "ABCP", "ABC 6.50% Preferred Stock", "", "alternate_security"},
        {"stock", "", "", "ABC-PB", "ABC Preferred Stock, Series B", "", "preferred_security"},
        {"stock", "", "", "XYZ.WS", "XYZ Corp Warrants", "", "alternate_security"},
        {"stock", "", "", "XYZ", "XYZ Corp Rights", "", "alternate_security"},
        {"stock", "", "", "XYZ", "XYZ Exchange Traded Notes", "", "alternate_security"},
        {"equity", "", "", "XYZ", "XYZ Corp Common Stock Warrants", "", "alternate_security"},
        {"unit", "", "", "XYZU", "XYZ Acquisition Corp Units, each consisting of one share and one warrant",
         "", "alternate_security"},
        {"unit", "", "", "ABC", "ABC Energy Partners, L.P. Common Units", "", "primary_common"},
        {"unit", "", "", "XYZ", "XYZ Trust Units", "", "fund"},
        {"stock", "", "", "ACME", "Acme Corp Common Stock", "", "primary_common"},
        {"stock", "", "", "ACME", "Acme Corp Common Shares", "closed_end_fund", "primary_common"},
        {"closed_end_fund", "", "", "BOE", "BlackRock Enhanced Global Dividend Trust", "closed_end_fund",
         "primary_common"},
        {"closed_end_fund", "", "", "BOE", "BlackRock Enhanced Global Dividend Trust Notes",
         "closed_end_fund", "alternate_security"},
        {"closed_end_fund", "", "", "BOE", "BlackRock Depositary Share Trust", "Closed End Fund",
         "alternate_security"},
        // The listing wording makes it a depositary share before the issuer type is read.
        {"closed_end_fund", "", "", "BOE", "BlackRock Depositary Shares Trust", "closed_end_fund",
         "alternate_security"},
        {"closed_end_fund", "", "", "BOE", "BlackRock Noteworthy Trust", "closed_end_fund", "primary_common"},
        {"adr", "", "", "ABC", "ABC Holdings", "closed_end_fund", "alternate_security"},
        {"closed_end_fund", "", "", "BOE", "BlackRock Enhanced Global Dividend Trust", "", "primary_common"},
        {"adr", "", "", "ABC", "ABC Holdings", "", "alternate_security"},
        {"preferred", "", "", "ABC", "ABC Holdings", "", "alternate_security"},
        {"equity", "", "", "ABC", "ABC Holdings Notes", "", "alternate_security"},
        {"equity", "", "", "ABC", "ABC Holdings", "", "other"},
        {"etf", "", "", "SPY", "SPDR S&P 500", "", "fund"},
        {"Mutual Fund", "", "", "VFIAX", "Vanguard 500", "", "fund"},
        {"index", "", "", "^GSPC", "S&P 500 Index", "", "other"},
        {"", "", "", "", "", "", "other"},
        // A stored role never enters; only the name decides.
        {"stock", "", "", "ABC.WS", "ABC Corp Warrants", "operating_company", "alternate_security"},
    };
    return cases;
}

TEST(ClassifySecurityRole, Rules) {
    for (const auto& c : role_cases()) {
        // The subtype is left out of the trace because it is empty in every row of the table.
        SCOPED_TRACE(c.asset_class + " | " + c.security_type + " | " + c.symbol + " | " + c.name + " | " +
                     c.issuer_type);
        EXPECT_EQ(classify_security_role(c.asset_class, c.subtype, c.security_type, c.symbol, c.name,
                                         c.issuer_type),
                  c.expected);
    }
}

// The wordings' answers are kept per text for the next questions: an answer must stay the one
// of its own text, whatever was asked before it (the same name under another symbol, class or
// issuer type; more texts in between than are kept; the rows backwards).
TEST(ClassifySecurityRole, AnswersDoNotDependOnWhatWasAskedBefore) {
    // Neighbouring rows make this order telling: the first two share the name "ABC Corp" and
    // differ only in symbol, "ABC-P" against "ABC", yet expect different roles. An answer
    // remembered by name alone would fail here.
    const std::vector<RoleCase>& cases = role_cases();
    const auto role_of = [](const RoleCase& c) {
        return classify_security_role(c.asset_class, c.subtype, c.security_type, c.symbol, c.name,
                                      c.issuer_type);
    };
    for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
        SCOPED_TRACE("backwards: " + c->name + " | " + c->symbol);
        EXPECT_EQ(role_of(*c), c->expected);
    }
    // Each row is asked, then the six rows after it, then the row again. The second asking must
    // give the same role whether or not the first answer is still held.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("again after others: " + cases[i].name + " | " + cases[i].symbol);
        EXPECT_EQ(role_of(cases[i]), cases[i].expected);
        for (std::size_t k = 1; k <= 6; ++k) {
            // The remainder wraps past the end of the table: for the last row, i + 1 equals size()
            // and gives index 0. Starting k at 1 keeps the row itself out of the questions in
            // between.
            const RoleCase& other = cases[(i + k) % cases.size()];
            // A mismatch here is reported under the trace of row i, not of the row just asked.
            EXPECT_EQ(role_of(other), other.expected);
        }
        EXPECT_EQ(role_of(cases[i]), cases[i].expected);
    }
}

TEST(DefaultIssuerEntityType, Table) {
    // The tuple order is asset class, name, expected type. The name matters for units, where the
    // answers agree with classify_unit_semantics given no issuer type: "XYZ Trust Units" is a
    // fund_vehicle and "ABC Units" is unknown. An etn is unknown although an etf is a
    // fund_vehicle. Class spellings are normalised first, so "Commodity Spot" and "OTC" are
    // recognised.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"etn", "", "unknown"},
        {"index", "", "non_company_market_instrument"},
        {"fx", "", "non_company_market_instrument"},
        {"crypto_spot", "", "non_company_market_instrument"},
        {"Commodity Spot", "", "non_company_market_instrument"},
        {"closed_end_fund", "", "closed_end_fund"},
        {"etf", "", "fund_vehicle"},
        {"mutual fund", "", "fund_vehicle"},
        {"adr", "", "operating_company"},
        {"OTC", "", "operating_company"},
        {"stock", "", "operating_company"},
        {"equity", "", "operating_company"},
        {"preferred", "", "operating_company"},
        {"common stock", "", "operating_company"},
        {"unit", "ABC Energy Partners, L.P. Common Units", "operating_partnership"},
        {"unit", "XYZ Trust Units", "fund_vehicle"},
        {"unit", "ABC LLC Units", "operating_company"},
        {"unit", "ABC Units", "unknown"},
        {"warrant", "", "unknown"},
        {"right", "", "unknown"},
        {"", "", "unknown"},
    };
    for (const auto& [asset_class, name, expected] : cases) {
        SCOPED_TRACE(asset_class + " | " + name);
        EXPECT_EQ(default_issuer_entity_type(asset_class, name), expected);
    }
}

TEST(ClassificationThreads, PatternsShareAcrossThreads) {
    // The compiled patterns are shared; every thread must see the answers of a single one.
    const std::string unit = "XYZ Acquisition Corp Units, each consisting of one share and one warrant";
    std::vector<std::thread> threads;
    // One counter per thread, sized before any thread starts and not resized later. Writing to
    // different int elements is no data race, so no lock is needed. The 4 must agree with the loop
    // bound below and with the final comparison.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; by
        // reference, threads could write to the wrong counter. The other captures are references
        // to locals that outlive the threads thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // A mismatch is a bool that adds 1 and a match adds 0, so a counter ends as the
                // number of wrong answers out of 900.
                wrong[t] += classify_official_security(unit).asset_class != "unit";
                wrong[t] +=
                    classify_security_role("stock", "", "", "ABC-P", "ABC Corp", "") != "alternate_security";
                wrong[t] += normalize_issuer_name("Apple Inc. - Common Stock") != "apple";
            }
        });
    }
    // Joining makes each thread's writes visible before the counters are read. It is also required
    // because destroying a std::thread that is still joinable ends the program.
    for (auto& thread : threads) {
        thread.join();
    }
    // Comparing whole vectors prints all the counters on failure, which shows whether one thread
    // or several went wrong.
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
} // namespace kelvoro::instruments
