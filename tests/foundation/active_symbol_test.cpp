/*
 * Pins down how the active symbol is normalised, changed, announced to listeners and copied into
 * requests. Text is normalised first; a real change then raises the generation, replaces the whole
 * identity and calls the listeners. A request copies the state when it is drawn and is later
 * matched by symbol and generation, so a late result for an earlier selection can be refused. The
 * stepping clock makes the order of readings visible in the stamps. The last test runs requests
 * and changes from many threads at once.
 */
#include "app/application/active_symbol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::application {
namespace {

// Advances by one second at every reading, so each stamp tells which call made it.
class SteppingClock final : public core::UtcClock {
public:
    // The first reading gives 1'700'000'000 seconds, the next 1'700'000'001, and so on. The
    // increment is atomic, so two threads cannot get the same stamp.
    core::UtcTime now() const override {
        return core::UtcTime{std::chrono::seconds{1'700'000'000 + _calls++}};
    }
    std::int64_t calls() const { return _calls; }

private:
    // It is mutable because now() is const and still has to count.
    mutable std::atomic<std::int64_t> _calls{0};
};

// Counts from 0. Constructing the controller takes reading 0, so the first change or request after
// it carries stamp(1).
core::UtcTime stamp(std::int64_t call) {
    return core::UtcTime{std::chrono::seconds{1'700'000'000 + call}};
}

// Returns the exception's text, or "accepted" if nothing was thrown, so a symbol that wrongly
// passes shows up as a plain mismatch against the expected message.
std::string invalid_argument_message(std::string_view value) {
    try {
        normalize_symbol(value);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "accepted";
}

// Bad characters, too great a length and invalid UTF-8 all share this message.
constexpr const char* UNSUPPORTED = "Active Symbol contains unsupported characters.";
constexpr const char* EMPTY = "Active Symbol cannot be empty.";

TEST(NormalizeSymbol, AcceptedSymbols) {
    const std::pair<std::string, std::string> cases[] = {
        {"BRK.B", "BRK.B"},
        {"BF-B", "BF-B"},
        {"^GSPC", "^GSPC"},
        {"BTC/USD", "BTC/USD"},
        {"$SPX", "$SPX"},
        {" aapl ", "AAPL"},
        {"\t\nmsft\u3000", "MSFT"}, // Unicode blanks trimmed
        {"straße", "STRASSE"},      // full upper-case mapping
        {"émile7", "ÉMILE7"},       // letters outside ASCII
        {"٣٤", "٣٤"},               // Arabic-Indic digits (Nd)
        {"X²", "X²"},               // other numbers (No) count
        {std::string(32, 'a'), std::string(32, 'A')},
        {[] {
             // A limit counted in bytes would refuse this input; it passes because the limit of 32
             // applies to code points.
             std::string s;
             for (int i = 0; i < 32; ++i) {
                 s += "é";
             }
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 32; ++i) {
                 s += "É";
             }
             return s;
         }()}, // 32 code points, 64 bytes
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(normalize_symbol(input), expected);
    }
}

TEST(NormalizeSymbol, RefusedSymbols) {
    // Checks that the length is measured after upper-casing: 17 would pass the limit of 32, but
    // the 34 letters that result do not.
    std::string seventeen_eszett;
    for (int i = 0; i < 17; ++i) {
        seventeen_eszett += "ß"; // 17 code points that upper-case to 34
    }
    // Blanks at the ends are trimmed first, the no-break space included, so blank input counts as
    // empty. A blank inside a symbol stays and is an unsupported character.
    const std::pair<std::string, const char*> cases[] = {
        {"", EMPTY},
        {"   ", EMPTY},
        {"\t \u00a0", EMPTY},
        {"BRK B", UNSUPPORTED},
        {"BRK_B", UNSUPPORTED},
        {"A*B", UNSUPPORTED},
        {"AAPL\xF0\x9F\x8D\x8E", UNSUPPORTED}, // an emoji (So)
        {std::string(33, 'A'), UNSUPPORTED},
        {seventeen_eszett, UNSUPPORTED},
        {"A\xFF", UNSUPPORTED}, // invalid UTF-8
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(invalid_argument_message(input), message);
    }
}

// clock must be declared before controller, which already reads it while being constructed.
// googletest builds a new fixture for each test, so each starts at generation 0 with one reading
// taken.
class ActiveSymbolTest : public ::testing::Test {
protected:
    SteppingClock clock;
    ActiveSymbolController controller{"aapl", clock};
    std::vector<ActiveSymbolState> seen;

    // Subscribing does not itself call the listener: seen stays empty until a real change, which
    // the tests that expect no change rely on.
    void record_changes() {
        controller.subscribe([this](const ActiveSymbolState& s) { seen.push_back(s); });
    }
};

TEST_F(ActiveSymbolTest, StartsWithTheNormalisedInitialSymbol) {
    const ActiveSymbolState s = controller.state();
    EXPECT_EQ(s, (ActiveSymbolState{
                     .symbol = "AAPL", .generation = 0, .source = "startup", .changed_at = stamp(0)}));
    EXPECT_EQ(controller.symbol(), "AAPL");
    EXPECT_EQ(ActiveSymbolController().symbol(), "AAPL");
    // The constructor validates as set does, so a controller cannot start out with a refused
    // symbol.
    EXPECT_THROW(ActiveSymbolController("BAD SYMBOL", clock), std::invalid_argument);
}

TEST_F(ActiveSymbolTest, SameSymbolAndNoInstrumentIdIsNoChange) {
    record_changes();
    const ActiveSymbolState before = controller.state();
    // The comparison uses the normalised text, so " aapl" equals AAPL. The new source and name are
    // dropped, and changed_at keeps its startup stamp.
    const ActiveSymbolState after = controller.set(" aapl", {.source = "search", .name = "ignored"});
    EXPECT_EQ(after, before);
    EXPECT_EQ(controller.state(), before);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ActiveSymbolTest, InstrumentIdDecidesWhetherTheSameSymbolIsAChange) {
    record_changes();
    // The startup state has no instrument id, so 7 is new information and makes a change although
    // the symbol stays the same.
    const ActiveSymbolState with_7 =
        controller.set("AAPL", {.source = "search", .instrument_id = 7, .name = "Apple"});
    EXPECT_EQ(with_7.generation, 1);
    EXPECT_EQ(with_7.instrument_id, 7);

    // Without an id, or with the same id: no change, and the other identity arguments are ignored.
    EXPECT_EQ(controller.set("AAPL", {.source = "typed", .venue = "XNYS"}), with_7);
    EXPECT_EQ(controller.set("aapl", {.source = "typed", .instrument_id = 7, .name = "Other"}), with_7);
    EXPECT_EQ(seen.size(), 1u);

    // A different id is a change again. The name given with 7 is not carried over, because a
    // change takes its identity from its own arguments alone.
    const ActiveSymbolState with_8 = controller.set("AAPL", {.source = "search", .instrument_id = 8});
    EXPECT_EQ(with_8.generation, 2);
    EXPECT_EQ(with_8.instrument_id, 8);
    EXPECT_EQ(with_8.name, "");
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ActiveSymbolTest, AChangeWithoutIdentityClearsThePreviousIdentity) {
    // Fills in every identity field, so that a leftover in any of them would show after the next
    // change.
    controller.set("AAPL", {.source = "search",
                            .instrument_id = 7,
                            .name = "Apple Inc.",
                            .venue = "XNAS",
                            .asset_class = "equity",
                            .provider_symbols = {{"finnhub", "AAPL"}, {"yahoo", "AAPL"}},
                            .subtype = "common",
                            .issuer_type = "operating_company",
                            .security_role = "primary_common",
                            .cik = "0000320193"});
    const ActiveSymbolState msft = controller.set("msft", {.source = "typed"});
    // Members not named here take their defaults, and one value left from AAPL would break the
    // equality. stamp(2) is the third reading, after the construction and the first set.
    EXPECT_EQ(msft, (ActiveSymbolState{
                        .symbol = "MSFT", .generation = 2, .source = "typed", .changed_at = stamp(2)}));
}

TEST_F(ActiveSymbolTest, StoresTheGivenIdentityWithEmptyClassesAsUnknown) {
    // Only the source is trimmed; the name keeps its outer blanks. An empty asset_class,
    // issuer_type or security_role is stored as "unknown".
    const ActiveSymbolState s =
        controller.set("BRK.B", {.source = "  search  ",
                                 .instrument_id = 42,
                                 .name = " Berkshire ",
                                 .venue = "XNYS",
                                 .asset_class = "",
                                 .provider_symbols = {{"yahoo", "BRK-B"}, {"finnhub", "BRK.B"}},
                                 .subtype = "class_b",
                                 .issuer_type = "",
                                 .security_role = "",
                                 .cik = "0001067983"});
    EXPECT_EQ(s, (ActiveSymbolState{"BRK.B", 1, "search", stamp(1), 42, " Berkshire ", "XNYS", "unknown",
                                    ProviderSymbols{{"yahoo", "BRK-B"}, {"finnhub", "BRK.B"}}, "class_b",
                                    "unknown", "unknown", "0001067983"}));
    // A source made only of blanks is empty once trimmed and is replaced as well.
    EXPECT_EQ(controller.set("MSFT", {.source = " \t"}).source, "unknown");
}

TEST_F(ActiveSymbolTest, InvalidSymbolChangesNothing) {
    record_changes();
    const ActiveSymbolState before = controller.state();
    EXPECT_THROW(controller.set("", {.source = "typed"}), std::invalid_argument);
    // The id 3 would be a change by itself, but the symbol is checked first and the whole call is
    // refused.
    EXPECT_THROW(controller.set("A B", {.source = "typed", .instrument_id = 3}), std::invalid_argument);
    EXPECT_EQ(controller.state(), before);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ActiveSymbolTest, ListenersRunInSubscriptionOrderAndAThrowingOneStopsTheRest) {
    std::vector<std::string> calls;
    controller.subscribe([&](const ActiveSymbolState& s) { calls.push_back("first:" + s.symbol); });
    controller.subscribe([&](const ActiveSymbolState& s) { calls.push_back("second:" + s.symbol); });
    controller.set("MSFT", {.source = "typed"});
    EXPECT_EQ(calls, (std::vector<std::string>{"first:MSFT", "second:MSFT"}));

    controller.subscribe([&](const ActiveSymbolState&) { throw std::runtime_error("listener failed"); });
    controller.subscribe([&](const ActiveSymbolState& s) { calls.push_back("fourth:" + s.symbol); });
    calls.clear();
    EXPECT_THROW(controller.set("TSLA", {.source = "typed"}), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:TSLA", "second:TSLA"}));
    // The new state is stored before the listeners run and is not rolled back when one throws. A
    // caller that catches the exception therefore finds TSLA active at generation 2, while the
    // fourth listener never heard of it.
    EXPECT_EQ(controller.symbol(), "TSLA");
    EXPECT_EQ(controller.state().generation, 2);
}

TEST_F(ActiveSymbolTest, AListenerMayReadTheControllerAndChangeItAgain) {
    std::vector<std::pair<std::string, std::int64_t>> observed;
    // Runs inside set. Reading the controller and calling set again from here must not block, so
    // the controller must not hold a plain mutex while it calls listeners.
    controller.subscribe([&](const ActiveSymbolState& s) {
        observed.emplace_back(controller.symbol(), controller.state().generation);
        // The condition ends the recursion: the nested call arrives with NVDA, for which no
        // further change is made.
        if (s.symbol == "MSFT") {
            controller.set("NVDA", {.source = "listener"});
        }
    });
    // The outer call returns the state it made itself, MSFT at generation 1, although the nested
    // call has already moved the controller on to generation 2. For the present value a caller has
    // to ask state().
    const ActiveSymbolState returned = controller.set("MSFT", {.source = "typed"});
    EXPECT_EQ(returned.symbol, "MSFT");
    EXPECT_EQ(returned.generation, 1);
    const ActiveSymbolState now = controller.state();
    EXPECT_EQ(now.symbol, "NVDA");
    EXPECT_EQ(now.generation, 2);
    EXPECT_EQ(now.source, "listener");
    // The listener saw MSFT first, then (nested) NVDA.
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ(observed[0], (std::pair<std::string, std::int64_t>{"MSFT", 1}));
    EXPECT_EQ(observed[1], (std::pair<std::string, std::int64_t>{"NVDA", 2}));
}

TEST_F(ActiveSymbolTest, RequestsCarryTheStateAndRisingIdsAcrossGenerations) {
    // Drawing a request reads the clock too: this one takes stamp(1), the set below takes reading
    // 2 and the second request gets stamp(3).
    const SymbolRequest first = controller.request();
    EXPECT_EQ(first, (SymbolRequest{.symbol = "AAPL",
                                    .generation = 0,
                                    .request_id = 1,
                                    .source = "active-symbol-request",
                                    .requested_at = stamp(1)}));
    controller.set("BRK.B", {.source = "search",
                             .instrument_id = 42,
                             .name = "Berkshire",
                             .venue = "XNYS",
                             .asset_class = "equity",
                             .provider_symbols = {{"yahoo", "BRK-B"}},
                             .subtype = "class_b",
                             .issuer_type = "operating_company",
                             .security_role = "primary_common",
                             .cik = "0001067983"});
    const SymbolRequest second = controller.request("  quote ");
    // The id goes on from 1 to 2 across the change of generation. The request carries the identity
    // fields of the state except the name.
    EXPECT_EQ(second, (SymbolRequest{"BRK.B", 1, 2, "quote", stamp(3), 42, "XNYS", "equity",
                                     ProviderSymbols{{"yahoo", "BRK-B"}}, "class_b", "operating_company",
                                     "primary_common", "0001067983"}));
    // This request uses up id 3, which is why the next line expects 4.
    EXPECT_EQ(controller.request("").source, "unknown");
    EXPECT_EQ(controller.request().request_id, 4);
}

TEST_F(ActiveSymbolTest, LateResultsForAnEarlierGenerationAreRefused) {
    const SymbolRequest before = controller.request("history");
    EXPECT_TRUE(controller.accepts(before));
    EXPECT_TRUE(controller.is_current(before));

    // The id plays no part in the match: 999 was never handed out, yet symbol and generation still
    // fit.
    SymbolRequest other_id = before;
    other_id.request_id = 999;
    EXPECT_TRUE(controller.accepts(other_id));

    // Going away and back restores the symbol but not the generation, which is now 2 against 0 in
    // the request. Comparing symbols alone would let the old result through.
    controller.set("MSFT", {.source = "typed"});
    controller.set("AAPL", {.source = "typed"});
    EXPECT_EQ(controller.symbol(), before.symbol);
    EXPECT_FALSE(controller.accepts(before));
    EXPECT_FALSE(controller.is_current(before));
    EXPECT_TRUE(controller.accepts(controller.request()));

    // The reverse case: the generation is current but the symbol differs, so both have to match.
    SymbolRequest wrong_symbol = controller.request();
    wrong_symbol.symbol = "MSFT";
    EXPECT_FALSE(controller.accepts(wrong_symbol));
}

TEST(ActiveSymbolThreads, RequestIdsAreUniqueAndRisingFromManyThreads) {
    SteppingClock clock;
    ActiveSymbolController controller("AAPL", clock);
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 500;
    // The outer vector gets its full size before the threads start and never grows, and each
    // worker appends only to its own inner vector, so no lock is needed.
    std::vector<std::vector<std::int64_t>> ids(THREADS);
    // Holds all the threads back until they exist, so that their work overlaps instead of running
    // in the order they were started.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it while the workers start.
        workers.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // The result of accepts depends on how far the changer has got, so it is called only
            // to add concurrent reads and its answer is dropped.
            for (int i = 0; i < PER_THREAD; ++i) {
                const SymbolRequest r = controller.request("worker");
                ids[static_cast<std::size_t>(t)].push_back(r.request_id);
                (void)controller.accepts(r);
            }
        });
    }
    // Changes while the workers draw requests: the counter is not reset by a generation.
    std::thread changer([&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 50; ++i) {
            // The controller starts at AAPL, so beginning with MSFT and alternating makes each of
            // the 50 calls a real change; the final generation of 50 depends on that.
            controller.set(i % 2 == 0 ? "MSFT" : "AAPL", {.source = "changer"});
        }
    });
    go = true;
    // Joining also makes the workers' appends visible here; ids must not be read before it.
    for (auto& w : workers) {
        w.join();
    }
    changer.join();

    std::vector<std::int64_t> all;
    for (const auto& per_thread : ids) {
        // is_sorted lets equal neighbours pass, so adjacent_find is needed to show that the ids
        // rise strictly within a thread.
        EXPECT_TRUE(std::is_sorted(per_thread.begin(), per_thread.end()));
        EXPECT_EQ(std::adjacent_find(per_thread.begin(), per_thread.end()), per_thread.end());
        all.insert(all.end(), per_thread.begin(), per_thread.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
    // Taken together, the 8 * 500 = 4000 sorted ids must be exactly 1 to 4000, so a duplicate or a
    // gap fails at the first wrong place.
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i], static_cast<std::int64_t>(i + 1));
    }
    EXPECT_EQ(controller.state().generation, 50);
    EXPECT_EQ(controller.request().request_id, THREADS * PER_THREAD + 1);
}

} // namespace
} // namespace kelvoro::application
