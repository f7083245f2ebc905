/*
 * Checks how raw events become the short sorted list of correlated entries. An event whose id was
 * met before is dropped, and events with the same category, symbols and title words fold into one
 * entry that shows the newest event, counts its members and keeps the best priority. Entries fall
 * into four bands by priority, each with its own cap, and are sorted within them. A correlator
 * remembers accepted ids between calls, so the helper here builds a new one for each list. The
 * closing tests feed shuffled input with repeated ids.
 */
#include "app/catalysts/correlator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kelvoro::catalysts {
namespace {

using models::CatalystEvent;

const core::UtcTime T0{core::Microseconds{1'797'271'509'000'000LL}};

core::UtcTime at_minutes(int minutes) {
    return T0 + std::chrono::minutes{minutes};
}

// Ids must differ within a test unless the repeat is the point, since a second event with the same
// id is dropped. Category stays unset because the correlator derives it from the text.
CatalystEvent event(std::string id, std::string title, std::vector<std::string> symbols = {}, int minutes = 0,
                    std::string urgency = "normal") {
    CatalystEvent e;
    e.event_id = std::move(id);
    e.source = "SEC";
    e.source_url = "https://www.sec.gov/";
    e.title = std::move(title);
    e.symbols = std::move(symbols);
    e.published_at = at_minutes(minutes);
    e.received_at = at_minutes(minutes);
    e.urgency = std::move(urgency);
    return e;
}

// Starts with no remembered ids on each call, so two calls with the same list agree. The catalog
// is empty, so symbols and sectors are those the events carry. It is declared before the
// correlator and therefore outlives it.
std::vector<CorrelatedEvent> correlate(const std::vector<CatalystEvent>& events, std::string_view active = "",
                                       const TextSet& watchlist = {}, const TextSet& sectors = {}) {
    const SymbolCatalog catalog;
    CatalystCorrelator correlator(catalog);
    return correlator.correlate(events, active, watchlist, sectors);
}

// The id is the first 20 hex digits of SHA-256 over category, symbols and words, joined by bars.
// From the first title the, update, new, a and an are dropped as stop words, and 10-K splits into
// 10 and k.
TEST(GroupId, CategorySymbolsAndTheSortedUniqueTitleWords) {
    // Digests from python3: sha256("sec_filing|AAPL|10 apple filed k")[:20] and so on.
    CatalystEvent filing = event("1", "The Apple update: NEW 10-K filed, the a an", {"AAPL"});
    filing.category = "sec_filing";
    EXPECT_EQ(group_id(filing), "da279bab1453ce88e029");
    // Accented letters separate words: "caf", "d", "j", "vu".
    CatalystEvent accented = event("2", "Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu");
    accented.category = "news";
    EXPECT_EQ(group_id(accented), "3c5ceeb08447fa350be1");
    CatalystEvent untitled = event("3", "", {"ACME", "ZZZ"});
    untitled.category = "halt";
    EXPECT_EQ(group_id(untitled), "4c2ae17466dada4b092b");
}

TEST(Correlate, ThirtyFilingsOfOneTitleFoldIntoTheLatest) {
    std::vector<CatalystEvent> filings;
    for (int i = 0; i < 30; ++i) {
        // Since 7 and 30 share no factor, (i * 7) % 30 gives each minute from 0 to 29 once, out of
        // order. The newest, minute 29, falls to i = 17 (119 % 30), in the middle of the input, so
        // simply taking the first or last event would fail.
        filings.push_back(event("filing-" + std::to_string(i), "Apple Inc. filed 4", {"AAPL"}, (i * 7) % 30));
    }
    const auto result = correlate(filings, "aapl");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].duplicate_count, 30);
    EXPECT_EQ(result[0].priority, 0);
    EXPECT_EQ(result[0].event.published_at, at_minutes(29));
    EXPECT_EQ(result[0].event.relevance, models::Relevance::high);
    EXPECT_EQ(result[0].event.category, "news");
    // A later poll with the same thirty, through a new correlator, gives the same entry.
    EXPECT_EQ(correlate(filings, "aapl"), result);
}

TEST(Correlate, ACorrelatorUsedAgainSkipsIdsItAcceptedBefore) {
    const SymbolCatalog catalog;
    CatalystCorrelator correlator(catalog);
    const std::vector<CatalystEvent> events = {event("1", "Apple Inc. filed 4", {"AAPL"})};
    EXPECT_EQ(correlator.correlate(events, "AAPL", {}, {}).size(), 1u);
    // The correlator took id 1 in the first call, so nothing is left to show. A caller that wants
    // the whole list again needs a new correlator.
    EXPECT_TRUE(correlator.correlate(events, "AAPL", {}, {}).empty());
}

TEST(Correlate, HaltNoticesOnDifferentDaysFoldIntoTheLaterOne) {
    CatalystEvent monday = event("h1", "HALTED \xe2\x80\x94 ACME", {"ACME"}, 0, "critical");
    monday.summary = "Trading halt";
    CatalystEvent tuesday = event("h2", "HALTED \xe2\x80\x94 ACME", {"ACME"}, 24 * 60, "critical");
    tuesday.summary = "Trading halt";
    // The later day comes first in the input, so it is shown because of its time and not its
    // place. The day is no part of the group id.
    const auto result = correlate({tuesday, monday});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].event.event_id, "h2");
    EXPECT_EQ(result[0].event.category, "halt");
    EXPECT_EQ(result[0].duplicate_count, 2);
}

TEST(Correlate, OnEqualTimesTheLaterInputIsShown) {
    // While folding, an event that is not older than the one shown replaces it, so a tie goes to
    // the later input.
    const auto result = correlate({event("first", "Same title"), event("second", "same TITLE")});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].event.event_id, "second");
}

TEST(Correlate, WhatFoldsAndWhatDoesNot) {
    struct Case {
        const char* name;
        CatalystEvent a;
        CatalystEvent b;
        bool folds;
    };
    // Apart from the id it differs from its partner in the summary alone. The summary changes the
    // category, which is part of the group, while the words of the group come from the title.
    CatalystEvent policy = event("b", "Plain notice", {"ACME"});
    policy.summary = "tariff";
    // The accented pair folds: the accented letter acts as a separator, leaving caf and news on
    // both sides. In the stop-word pair both titles reduce to acme and contract.
    const Case cases[] = {
        {"word order, case, punctuation", event("a", "Acme wins contract", {"ACME"}),
         event("b", "CONTRACT: wins -- acme!", {"ACME"}), true},
        {"stop words and repeats", event("a", "Acme contract", {"ACME"}),
         event("b", "The new Acme update: an acme contract, a contract", {"ACME"}), true},
        {"other source and address", event("a", "Acme contract", {"ACME"}),
         [] {
             CatalystEvent e = event("b", "Acme contract", {"ACME"});
             e.source = "White House";
             e.source_url = "https://www.whitehouse.gov/x";
             return e;
         }(),
         true},
        {"other category", event("a", "Plain notice", {"ACME"}), policy, false},
        {"other symbols", event("a", "Acme contract", {"ACME"}), event("b", "Acme contract", {"ACME", "ZZZ"}), false},
        {"no symbols against one", event("a", "Acme contract"), event("b", "Acme contract", {"ACME"}), false},
        {"an accented word is not its ASCII letters", event("a", "Caf\xc3\xa9 news"), event("b", "Caf news"), true},
        {"digits count", event("a", "Form 10"), event("b", "Form 11"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(correlate({c.a, c.b}).size(), c.folds ? 1u : 2u);
    }
}

TEST(Correlate, AFoldTakesTheSmallerPriority) {
    // Sectors are no part of the group, so one group can hold a watched and an unwatched event.
    CatalystEvent unwatched = event("a", "Refinery news", {"XOM"}, 5);
    CatalystEvent watched = event("b", "Refinery news", {"XOM"}, 1);
    watched.sectors = {"Energy"};
    // Alone, a would be in band 3 and b in band 2. The entry takes its event from the newer a and
    // its priority from the older b, so the two can come from different events.
    const auto result = correlate({unwatched, watched}, "MSFT", {}, {"Energy"});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].priority, 2);
    EXPECT_EQ(result[0].event.event_id, "a"); // the newer one is shown
    EXPECT_EQ(result[0].duplicate_count, 2);
}

TEST(Correlate, BandsAreCutToTheirCaps) {
    std::vector<CatalystEvent> events;
    for (int i = 0; i < 15; ++i) {
        // The number in the title keeps the groups apart; with one shared title the fifteen would
        // fold into a single entry and no cap would be reached.
        events.push_back(event("active-" + std::to_string(i), "Active item " + std::to_string(i), {"AAPL"}, i));
    }
    EXPECT_EQ(correlate(events, "AAPL").size(), 12u);

    std::vector<CatalystEvent> unwatched;
    for (int i = 0; i < 20; ++i) {
        unwatched.push_back(event("other-" + std::to_string(i), "Other item " + std::to_string(i), {"ZZZ"}, i));
    }
    const auto others = correlate(unwatched, "AAPL");
    ASSERT_EQ(others.size(), 4u);
    // The newest four of the band.
    EXPECT_EQ(others[0].event.event_id, "other-19");
    EXPECT_EQ(others[3].event.event_id, "other-16");

    std::vector<CatalystEvent> full = events;
    full.insert(full.end(), unwatched.begin(), unwatched.end());
    for (int i = 0; i < 15; ++i) {
        full.push_back(event("watch-" + std::to_string(i), "Watch item " + std::to_string(i), {"MSFT"}, i));
        CatalystEvent sector = event("sector-" + std::to_string(i), "Sector item " + std::to_string(i), {"XOM"}, i);
        sector.sectors = {"Energy"};
        full.push_back(sector);
    }
    // 65 events, no two of one group: 15 active, 15 watched, 15 by sector and 20 others. Each band
    // has more than its cap, so the caps 12, 10, 6 and 4 are all reached and add up to the overall
    // limit of 32.
    const auto all = correlate(full, "AAPL", {"msft"}, {"Energy"});
    EXPECT_EQ(all.size(), MAX_CORRELATED_EVENTS);
    std::map<int, int> per_band;
    for (const CorrelatedEvent& entry : all) {
        ++per_band[entry.priority];
    }
    EXPECT_EQ(per_band, (std::map<int, int>{{0, 12}, {1, 10}, {2, 6}, {3, 4}}));
}

// A busy halt feed names dozens of listings nobody watches; the market-wide items (White House,
// Congress) share their band and are the only ones of it a symbol's list shows.
TEST(Correlate, MarketWideItemsKeepTheirPlaceBeforeHaltsOfUnwatchedSymbols) {
    // The title is shared, but the differing symbol keeps the halts in separate groups. At minute
    // 100 and later they are newer than the market-wide items, and a halt infers critical urgency,
    // so plain sorting would fill the band with them.
    const auto halt = [](int i) {
        CatalystEvent e = event("halt-" + std::to_string(i), "Trading halt LUDP", {"HLT" + std::to_string(i)}, 100 + i,
                                "high");
        e.source = "Nasdaq Trader";
        e.category = "halt";
        return e;
    };
    const auto broad = [](int i, const char* source) {
        CatalystEvent e = event(std::string(source) + "-" + std::to_string(i),
                                "Executive order on trade item " + std::to_string(i), {}, i, "normal");
        e.source = source;
        return e;
    };
    // The band holds four. Market-wide items take their places first and halts get what is left:
    // two items leave two places, three leave one, six fill the band and lose two of their own.
    const struct Case {
        const char* name;
        int halts;
        int white_house;
        int congress;
        std::size_t market_wide_kept;
        std::size_t halts_kept;
    } cases[] = {
        {"ten halts, one White House and one Congress item", 10, 1, 1, 2, 2},
        {"ten halts, three market-wide items", 10, 2, 1, 3, 1},
        {"ten halts, six market-wide items", 10, 3, 3, 4, 0},
        {"no halts", 0, 1, 1, 2, 0},
        {"halts only", 10, 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CatalystEvent> events;
        for (int i = 0; i < c.halts; ++i)
            events.push_back(halt(i));
        for (int i = 0; i < c.white_house; ++i)
            events.push_back(broad(i, "White House"));
        // Numbers start at 10 because the source is not part of the group: a title also used by
        // the loop above would fold with it.
        for (int i = 0; i < c.congress; ++i)
            events.push_back(broad(10 + i, "Congress.gov"));
        events.push_back(event("own", "Apple filed 8-K", {"AAPL"}, 50, "high"));
        const auto result = correlate(events, "AAPL", {"MSFT"});
        std::size_t market_wide = 0;
        std::size_t halts = 0;
        for (const CorrelatedEvent& entry : result) {
            if (entry.priority != 3)
                continue;
            ++(entry.event.symbols.empty() ? market_wide : halts);
        }
        EXPECT_EQ(market_wide, c.market_wide_kept);
        EXPECT_EQ(halts, c.halts_kept);
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result.front().event.event_id, "own");
        // The band is still sorted as a whole: urgency first, so the kept halts come first.
        EXPECT_TRUE(std::is_sorted(result.begin() + 1, result.end(), [](const CorrelatedEvent& a, const CorrelatedEvent& b) {
            return std::make_tuple(correlator_urgency_rank(a.event.urgency), -a.event.published_at.time_since_epoch().count()) <
                   std::make_tuple(correlator_urgency_rank(b.event.urgency), -b.event.published_at.time_since_epoch().count());
        }));
    }
}

TEST(Correlate, WithinABandUrgencyThenNewestThenGroupId) {
    // Urgency outranks time: old-critical at minute 0 comes first and plain, the newest at minute
    // 100, comes last. No title raises the urgency by a keyword, so each event's own urgency
    // stands.
    std::vector<CatalystEvent> events = {
        event("old-critical", "Old item", {"AAPL"}, 0, "critical"),
        event("new-high", "Newer item", {"AAPL"}, 50, "high"),
        event("newest-high", "Newest item", {"AAPL"}, 60, "high"),
        event("tie-1", "Tie one", {"AAPL"}, 10, "medium"),
        event("tie-2", "Tie two", {"AAPL"}, 10, "medium"),
        event("plain", "Plain item", {"AAPL"}, 100, "normal"),
    };
    const auto result = correlate(events, "AAPL");
    ASSERT_EQ(result.size(), 6u);
    EXPECT_EQ(result[0].event.event_id, "old-critical");
    EXPECT_EQ(result[1].event.event_id, "newest-high");
    EXPECT_EQ(result[2].event.event_id, "new-high");
    // Equal urgency and time: the smaller group id first.
    EXPECT_LT(result[3].group_id, result[4].group_id);
    EXPECT_EQ(std::set<std::string>({result[3].event.event_id, result[4].event.event_id}),
              std::set<std::string>({"tie-1", "tie-2"}));
    EXPECT_EQ(result[5].event.event_id, "plain");
}

// Here case is ignored and low (3) comes before normal (4), while the classifier has normal at 3
// and low at 4, so neither table can stand in for the other.
TEST(Correlate, TheSortingUrgencyTableDiffersFromTheClassifiers) {
    EXPECT_EQ(correlator_urgency_rank("critical"), 0);
    EXPECT_EQ(correlator_urgency_rank("HIGH"), 1);
    EXPECT_EQ(correlator_urgency_rank("medium"), 2);
    EXPECT_EQ(correlator_urgency_rank("low"), 3);
    EXPECT_EQ(correlator_urgency_rank("normal"), 4); // after "low", unlike the classifier
    EXPECT_EQ(correlator_urgency_rank("anything"), 4);
    EXPECT_GT(correlator_urgency_rank("normal"), correlator_urgency_rank("low"));
    EXPECT_LT(classifier_urgency_rank("normal"), classifier_urgency_rank("low"));
}

TEST(Correlate, ARepeatedIdCountsOnce) {
    // The copy at minute 5 is newer, yet it is dropped before folding, so it neither raises the
    // count nor replaces the event shown.
    const auto result = correlate({event("same", "Acme contract", {"ACME"}), event("same", "Acme contract", {"ACME"}, 5)});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].duplicate_count, 1);
    EXPECT_EQ(result[0].event.published_at, at_minutes(0)); // the first one met is the one kept
}

TEST(Correlate, EmptyAndUnattachedInputs) {
    EXPECT_TRUE(correlate({}).empty());
    std::vector<CatalystEvent> loose;
    for (int i = 0; i < 9; ++i) {
        loose.push_back(event("loose-" + std::to_string(i), "Loose item " + std::to_string(i), {}, i));
    }
    const auto result = correlate(loose, "AAPL", {"MSFT"}, {"Energy"});
    ASSERT_EQ(result.size(), 4u);
    for (const CorrelatedEvent& entry : result) {
        EXPECT_EQ(entry.priority, 3);
        EXPECT_EQ(entry.event.relevance, models::Relevance::low);
    }
}

TEST(Correlate, TheDisclosureCarriesItsEmDash) {
    EXPECT_EQ(DIRECTION_DISCLOSURE,
              "Automated event classification only \xe2\x80\x94 not price prediction or investment advice.");
}

TEST(EventDeduplicator, CapacityIsAtLeastOneHundredAndTheOldestIsForgotten) {
    // A capacity below 100 is raised to 100. The refused repeat of id-0 does not renew its place,
    // so id-100 pushes it out as the oldest. Taking id-0 again then pushes out id-1, while id-100
    // stays.
    EventDeduplicator small(10);
    EXPECT_EQ(small.capacity(), 100u);
    EXPECT_EQ(EventDeduplicator().capacity(), 5000u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(small.accept(event("id-" + std::to_string(i), "t")));
    }
    EXPECT_FALSE(small.accept(event("id-0", "t")));
    EXPECT_TRUE(small.accept(event("id-100", "t")));
    EXPECT_EQ(small.size(), 100u);
    EXPECT_TRUE(small.accept(event("id-0", "t")));  // forgotten after the 101st new id
    EXPECT_FALSE(small.accept(event("id-100", "t"))); // still remembered
}

// Over a thousand events with shuffled input and repeated ids, the result keeps its promises
// whatever the mixture.
TEST(Correlate, RandomisedInvariants) {
    std::mt19937 random(20261216);
    const std::vector<std::string> symbols = {"AAPL", "MSFT", "XOM", "ZZZ", "NVDA", "TSLA"};
    const std::vector<std::string> words = {"halt", "filing", "tariff", "bill", "approval", "contract",
                                            "results", "update", "the", "10-k", "award", "notice"};
    const std::vector<std::string> urgencies = {"critical", "high", "medium", "normal", "low", "other"};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<CatalystEvent> events;
        for (int i = 0; i < 1000; ++i) {
            std::string title;
            for (int w = 0; w < 3; ++w) {
                title += words[random() % words.size()] + " ";
            }
            std::vector<std::string> event_symbols;
            if (random() % 3 != 0) {
                event_symbols.push_back(symbols[random() % symbols.size()]);
            }
            // 1000 draws from 900 numbers must repeat. A repeat may carry another title and
            // symbol, so which version counts depends on the shuffled order.
            const std::string id = "id-" + std::to_string(random() % 900); // repeats on purpose
            CatalystEvent e = event(id, title, event_symbols, static_cast<int>(random() % 500),
                                    urgencies[random() % urgencies.size()]);
            if (random() % 4 == 0) {
                e.sectors = {"Energy"};
            }
            events.push_back(std::move(e));
        }
        std::shuffle(events.begin(), events.end(), random);
        const auto result = correlate(events, "aapl", {"msft", "nvda"}, {"Energy"});

        EXPECT_LE(result.size(), MAX_CORRELATED_EVENTS);
        std::map<int, std::size_t> per_band;
        std::set<std::string> groups;
        for (const CorrelatedEvent& entry : result) {
            ++per_band[entry.priority];
            EXPECT_TRUE(groups.insert(entry.group_id).second);
            EXPECT_EQ(entry.group_id.size(), 20u);
            // The shown event has to lead back to its entry's id, so it must be returned with the
            // category and symbols that were used for grouping.
            EXPECT_EQ(entry.group_id, group_id(entry.event));
        }
        for (const auto& [band, count] : per_band) {
            EXPECT_LE(count, BAND_CAPS[static_cast<std::size_t>(band)]);
        }
        EXPECT_TRUE(std::is_sorted(result.begin(), result.end(), [](const CorrelatedEvent& a, const CorrelatedEvent& b) {
            // Band, urgency, newest first through the negated time, then group id. Group ids are
            // unique in the result, so the order has no ties.
            const auto key = [](const CorrelatedEvent& e) {
                return std::make_tuple(e.priority, correlator_urgency_rank(e.event.urgency),
                                       -e.event.published_at.time_since_epoch().count(), e.group_id);
            };
            return key(a) < key(b);
        }));
        // Repeated ids count once: the folded counts of all groups add up to the distinct ids,
        // which the uncapped view shows when every band fits.
        std::set<std::string> distinct_ids;
        for (const CatalystEvent& e : events) {
            distinct_ids.insert(e.event_id);
        }
        // The sum may stay below the number of distinct ids, because groups cut by the band caps
        // take their counts with them.
        int folded = 0;
        for (const CorrelatedEvent& entry : result) {
            folded += entry.duplicate_count;
        }
        EXPECT_LE(static_cast<std::size_t>(folded), distinct_ids.size());
    }
}

TEST(Correlate, RepeatedIdsAreCountedOnceAcrossTheWholeInput) {
    std::vector<CatalystEvent> events;
    for (int i = 0; i < 1000; ++i) {
        // 250 distinct ids, each four times, all of one title and symbol: one group.
        events.push_back(event("id-" + std::to_string(i % 250), "Same filing", {"AAPL"}, i % 250));
    }
    std::mt19937 random(7);
    std::shuffle(events.begin(), events.end(), random);
    // All copies of an id carry the same minute, i % 250, so it does not matter which copy the
    // shuffle puts first. The count is 250 and not 1000, and the newest minute is 249.
    const auto result = correlate(events, "AAPL");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].duplicate_count, 250);
    EXPECT_EQ(result[0].event.published_at, at_minutes(249));
}

} // namespace
} // namespace kelvoro::catalysts
