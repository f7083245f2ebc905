/*
 * Checks the three steps that prepare an event: classify derives category, urgency and direction
 * from the title and summary, the symbol catalog completes and normalises symbols, company names
 * and sectors, and rank sets the relevance from what the user watches. Each step takes an event
 * and returns a changed one, so the cases are mostly plain inputs and expected results. Text
 * matching is by lower-cased substrings, not words, and several cases pin its surprising hits. The
 * catalog step has to run before rank, which compares the event's symbols as they stand.
 */
#include "app/catalysts/classifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvoro::catalysts {
namespace {

using models::CatalystEvent;
using models::Relevance;

// An absent summary differs from an empty one, hence the optional. The default urgency ranks no
// higher than the urgencies inferred from a category, so the inferred one stays visible in the
// result.
CatalystEvent event_titled(std::string title, std::optional<std::string> summary = std::nullopt,
                           std::string urgency = "normal") {
    CatalystEvent event;
    event.event_id = "id";
    event.title = std::move(title);
    event.summary = std::move(summary);
    event.urgency = std::move(urgency);
    return event;
}

TEST(Classify, CategoryUrgencyAndDirectionFromPlainSubstrings) {
    struct Case {
        const char* name;
        std::string title;
        std::optional<std::string> summary;
        std::string own_urgency;
        std::string category;
        std::string urgency;
        std::string direction;
    };
    const Case cases[] = {
        {"halt first", "Trading HALT after Form 4", std::nullopt, "normal", "halt", "critical", "unclear"},
        {"sec form", "ACME 8-K current report", std::nullopt, "normal", "sec_filing", "high", "unclear"},
        {"policy", "New tariff proclamation", std::nullopt, "normal", "government_policy", "high", "unclear"},
        {"legislation", "House passed the measure", std::nullopt, "normal", "legislation", "normal", "unclear"},
        {"nothing matches", "Quarterly results", std::nullopt, "normal", "news", "normal", "unclear"},
        // "bill" inside billion.
        {"billion is legislation", "ACME raises $2 billion", std::nullopt, "normal", "legislation", "normal",
         "unclear"},
        // "miss" inside Commission.
        {"Commission is negative", "Securities and Exchange Commission notice", std::nullopt, "normal", "news",
         "normal", "potentially negative"},
        // "signed" inside designed and resigned.
        {"designed is positive", "Newly designed product", std::nullopt, "normal", "news", "normal",
         "potentially positive"},
        {"resigned is positive", "Chief executive resigned", std::nullopt, "normal", "news", "normal",
         "potentially positive"},
        {"mixed", "Approval despite investigation", std::nullopt, "normal", "news", "normal", "mixed"},
        // A filing titled with the bare form code 4 holds no keyword; the feed's urgency survives.
        {"filed 4 is news", "Apple Inc. filed 4", std::nullopt, "high", "news", "high", "unclear"},
        {"resumed with resumption summary", "RESUMED \xe2\x80\x94 ACME", std::string("Resumption time 10:05"),
         "critical", "halt", "critical", "potentially positive"},
        {"resumed with halt summary", "RESUMED \xe2\x80\x94 ACME", std::string("halt ended"), "critical", "halt",
         "critical", "potentially positive"},
        {"resumed alone is news", "RESUMED \xe2\x80\x94 ACME", std::string("trading continues"), "critical",
         "news", "critical", "potentially positive"},
        // The summary takes part, after one blank.
        {"keyword in summary", "Notice", std::string("an executive order"), "normal", "government_policy", "high",
         "unclear"},
        // Title and summary are joined by a blank, so a keyword never spans the join.
        {"no keyword across the join", "ve", std::string("to"), "normal", "news", "normal", "unclear"},
        // Own urgency lower-cased; more urgent than the inferred one survives.
        {"own critical kept", "ACME 10-Q", std::nullopt, "CRITICAL", "sec_filing", "critical", "unclear"},
        {"own medium loses to high", "ACME 10-Q", std::nullopt, "medium", "sec_filing", "high", "unclear"},
        {"own medium beats normal", "Plain news", std::nullopt, "Medium", "news", "medium", "unclear"},
        {"low never survives", "Plain news", std::nullopt, "low", "news", "normal", "unclear"},
        {"unknown gives way", "Plain news", std::nullopt, "urgent!", "news", "normal", "unclear"},
        {"empty gives way", "Plain news", std::nullopt, "", "news", "normal", "unclear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalystEvent event = event_titled(c.title, c.summary, c.own_urgency);
        // A value that no case expects, so a category left untouched shows up as a mismatch, even
        // where the result is plain news.
        event.category = "feed category";
        const CatalystEvent classified = classify(event);
        EXPECT_EQ(classified.category, c.category);
        EXPECT_EQ(classified.urgency, c.urgency);
        EXPECT_EQ(classified.direction, c.direction);
        // Nothing else changes.
        CatalystEvent rest = classified;
        // The three derived fields are put back to their old values; comparing the whole event
        // then catches a change made to some other field.
        rest.category = event.category;
        rest.urgency = event.urgency;
        rest.direction = event.direction;
        EXPECT_EQ(rest, event);
    }
}

// Smaller means more urgent, and of the event's own urgency and the inferred one the smaller rank
// wins. Own medium (2) loses to a filing's high (1) but beats the normal (3) of news; low (4) and
// unknown words (5) lose even to normal.
TEST(Classify, TheUrgencyTableAndTheInferredUrgencies) {
    EXPECT_EQ(classifier_urgency_rank("critical"), 0);
    EXPECT_EQ(classifier_urgency_rank("high"), 1);
    EXPECT_EQ(classifier_urgency_rank("medium"), 2);
    EXPECT_EQ(classifier_urgency_rank("normal"), 3);
    EXPECT_EQ(classifier_urgency_rank("low"), 4);
    EXPECT_EQ(classifier_urgency_rank("other"), 5);
    EXPECT_EQ(inferred_urgency("halt"), "critical");
    EXPECT_EQ(inferred_urgency("sec_filing"), "high");
    EXPECT_EQ(inferred_urgency("government_policy"), "high");
    EXPECT_EQ(inferred_urgency("legislation"), "normal");
    EXPECT_EQ(inferred_urgency("news"), "normal");
}

TEST(Classify, MatchingTextIsLowerCasedByTheFullMapping) {
    // U+0130 lower-cases to two code points, i and U+0307, so the result is one byte longer there
    // than the input. An ASCII or one-to-one mapping would miss this.
    EXPECT_EQ(matching_text(event_titled("\xc4\xb0STANBUL HALT", std::string("STRASSE"))),
              "i\xcc\x87stanbul halt strasse");
    // The joining blank is there even without a summary.
    EXPECT_EQ(matching_text(event_titled("Title")), "title ");
}

TEST(Rank, ActiveSymbolWatchlistAndWatchedSectors) {
    struct Case {
        const char* name;
        std::vector<std::string> symbols;
        std::vector<std::string> sectors;
        std::string active;
        TextSet watchlist;
        TextSet watched;
        Relevance expected;
    };
    // The active symbol is trimmed and upper-cased and the watchlist ignores case, but sector
    // names must agree exactly. A symbol match gives high, otherwise a watched sector gives
    // medium, otherwise low. A blank active symbol must be excluded, or it would match the event
    // whose symbol is empty.
    const Case cases[] = {
        {"active, lower case and padded", {"MSFT"}, {}, "  msft ", {}, {}, Relevance::high},
        {"watchlist only", {"AAPL"}, {}, "MSFT", {"aapl"}, {}, Relevance::high},
        {"watched sector", {"XOM"}, {"Energy"}, "MSFT", {"AAPL"}, {"Energy"}, Relevance::medium},
        {"sector compared exactly", {"XOM"}, {"Energy"}, "MSFT", {}, {"energy"}, Relevance::low},
        {"nothing watched", {"XOM"}, {}, "MSFT", {"AAPL"}, {}, Relevance::low},
        {"empty active symbol matches nothing", {""}, {}, "  ", {}, {}, Relevance::low},
        // The event's symbols are compared as they are: the catalog upper-cases them first.
        {"event symbols not upper-cased here", {"msft"}, {}, "MSFT", {}, {}, Relevance::low},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalystEvent event = event_titled("t");
        event.symbols = c.symbols;
        event.sectors = c.sectors;
        event.relevance = Relevance::high; // a halt feed's HIGH is replaced too
        EXPECT_EQ(rank(event, c.active, c.watchlist, c.watched).relevance, c.expected);
    }
}

TEST(SymbolCatalogMatch, AnEmptyCatalogOnlyNormalisesTheEventsOwnLists) {
    CatalystEvent event = event_titled("Apple news");
    // Trimmed, upper-cased, blanks dropped, then sorted without repeats: four entries become AAPL
    // and MSFT. Names and sectors below go the same way but keep their case.
    event.symbols = {" aapl", "AAPL", "  ", "msft"};
    event.company_names = {" Zeta Corp ", "Apple Inc.", "", "Apple Inc."};
    event.sectors = {"Technology", " Technology", "\xc3\x89nergie", "Energy"};
    const CatalystEvent matched = SymbolCatalog{}.match(event);
    EXPECT_EQ(matched.symbols, (std::vector<std::string>{"AAPL", "MSFT"}));
    EXPECT_EQ(matched.company_names, (std::vector<std::string>{"Apple Inc.", "Zeta Corp"}));
    // Code point order: "É" (U+00C9) sorts after every ASCII letter.
    EXPECT_EQ(matched.sectors, (std::vector<std::string>{"Energy", "Technology", "\xc3\x89nergie"}));
}

TEST(SymbolCatalogMatch, AliasesAndSectorsArePlainSubstrings) {
    SymbolCatalog catalog;
    // Keys are in lower case because they are searched for in lower-cased text. Matching the empty
    // alias would attach its symbol to every event, as an empty string is found in all texts.
    catalog.aliases = {{"apple", "AAPL"}, {"a", "A"}, {"", "EMPTY"}, {"nvidia", "NVDA"}};
    catalog.companies = {{"AAPL", "Apple Inc."}, {"A", "   "}, {"NVDA", "NVIDIA Corp"}};
    catalog.sectors = {{"AAPL", "Technology"}, {"XOM", "Energy"}, {"A", ""}, {"B", " "}};

    // The text is searched as "apple unveils energy plan" plus blanks: apple and a are found,
    // nvidia is not. Technology does not occur in it; that sector comes with the matched AAPL.
    const CatalystEvent matched = catalog.match(event_titled("Apple unveils ENERGY plan", std::string("")));
    // "a" is a substring of nearly everything; the empty alias is never used.
    EXPECT_EQ(matched.symbols, (std::vector<std::string>{"A", "AAPL"}));
    // A's blank company name is not attached.
    EXPECT_EQ(matched.company_names, (std::vector<std::string>{"Apple Inc."}));
    // Energy comes from the text alone, without XOM being matched; blank sectors never attach.
    EXPECT_EQ(matched.sectors, (std::vector<std::string>{"Energy", "Technology"}));

    // This title has no letter a, so even the one-letter alias misses, and no sector name occurs
    // in it.
    const CatalystEvent untouched = catalog.match(event_titled("Quiet time", std::nullopt));
    EXPECT_TRUE(untouched.symbols.empty());
    EXPECT_TRUE(untouched.sectors.empty());
}

TEST(SymbolCatalogMatch, OwnSymbolsBringTheirCatalogNames) {
    SymbolCatalog catalog;
    catalog.companies = {{"MSFT", "Microsoft"}};
    catalog.sectors = {{"MSFT", "Software"}};
    CatalystEvent event = event_titled("Filing");
    // The symbol is upper-cased before the lookup. There are no aliases here, so name and sector
    // come from the event's own symbol alone; the title holds neither.
    event.symbols = {"msft"};
    const CatalystEvent matched = catalog.match(event);
    EXPECT_EQ(matched.symbols, (std::vector<std::string>{"MSFT"}));
    EXPECT_EQ(matched.company_names, (std::vector<std::string>{"Microsoft"}));
    EXPECT_EQ(matched.sectors, (std::vector<std::string>{"Software"}));
}

} // namespace
} // namespace kelvoro::catalysts
