/*
 * Checks how the gate in front of a provider adapter admits requests: how many run at once, how
 * far apart they start, who goes first, and when a request is refused, cancelled or held. Requests
 * run on their own threads against a scripted adapter, while the test thread moves a virtual clock
 * and reads the gate's counters. A test therefore waits for an expected counter or call count
 * before it advances the time, because a clock moved too early would reach a request that is not
 * yet waiting. Held adapter steps keep slots occupied until the test releases them.
 */
#include "app/market_data/execution_gate.h"

#include "app/market_data/contracts.h"
#include "support/fake_adapter.h"
#include "support/fake_clock.h"
#include "support/virtual_gate_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::market_data {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAdapter;
using fakes::FakeStep;
using fakes::ManualEvent;

// Only a broken gate makes a test wait this long.
constexpr auto PATIENCE = 10s;

// Records the gate's timings and, on every write, reads the gate's counters: were the gate's
// mutex held around the sink, that read would deadlock.
class RecordingTimings final : public GateTimings {
public:
    // Call it before the request starts, since the pointer is read on the request's thread without
    // a lock. Without this call the counters are not read.
    void watch(const ProviderExecutionGate* gate) { _gate = gate; }
    void record_timing(std::string_view key, double value) override {
        if (_gate) {
            (void)_gate->counts();
        }
        // Taken after the counters have been read, so this lock and the gate's are not nested. It
        // is needed because the gate writes from a request's thread while the test reads from its
        // own.
        std::lock_guard lock(_mutex);
        _values[std::string(key)] = value;
    }
    // Empty when the key was not recorded, so comparing the result with a number fails the test
    // plainly. A later write to the same key replaces the earlier one.
    std::optional<double> get(const std::string& key) const {
        std::lock_guard lock(_mutex);
        const auto it = _values.find(key);
        return it == _values.end() ? std::nullopt : std::optional<double>(it->second);
    }

private:
    const ProviderExecutionGate* _gate = nullptr;
    mutable std::mutex _mutex;
    std::map<std::string, double> _values;
};

// Waits (in real time, polling) until `condition` holds; false after PATIENCE.
bool eventually(const std::function<bool()>& condition) {
    // Uses the real clock, because the virtual one stands still until a test advances it and would
    // give no deadline. The condition is tried first, so one that already holds costs no wait.
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The interval is in seconds. The capabilities cover both kinds of work the tests tell apart:
// quotes, which are interactive, and history, which runs as background work.
ProviderDescriptor descriptor(const std::string& id, int max_concurrency, double interval) {
    return fakes::make_descriptor(id, {AssetClass::EQUITY, AssetClass::CRYPTO_SPOT},
                                  {Capability::QUOTE, Capability::HISTORICAL, Capability::NEWS}, true, false,
                                  max_concurrency, interval);
}

FabricRequest quote(const std::string& symbol) {
    return fakes::make_request(symbol, AssetClass::EQUITY, Capability::QUOTE);
}

FabricRequest history(const std::string& symbol) {
    return fakes::make_request(symbol, AssetClass::EQUITY, Capability::HISTORICAL);
}

// Shared setup for tests on virtual time. Requests put in pending are waited for at teardown, so a
// test that stops at a failed assertion does not leave threads using a destroyed gate.
class GateTest : public ::testing::Test {
protected:
    // May be called again within a test, but only once all earlier requests have ended, since they
    // reach the gate through this fixture. The clocks are not reset: the virtual time runs on into
    // the next gate.
    void make(int max_concurrency, double interval, std::optional<int> max_queue = std::nullopt) {
        adapter =
            std::make_shared<FakeAdapter>(descriptor("provider", max_concurrency, interval), utc, sleeper);
        gate = std::make_unique<ProviderExecutionGate>(adapter,
                                                       GateOptions{.max_queue = max_queue, .clock = &clock});
    }

    // Starts one request on its own thread.
    std::future<FabricResult> start(FabricRequest request, RecordingTimings* timings = nullptr,
                                    std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
        // The launch policy forces a real thread; a deferred call would not run before get(). The
        // thread shares ownership of the cancel flag but holds timings as a plain pointer, which
        // must therefore outlive the request.
        return std::async(std::launch::async, [this, request = std::move(request), timings, cancel] {
            CancelledFn cancelled;
            if (cancel) {
                // The gate gets a function to ask and no notification, so it has to poll to notice
                // a cancel.
                cancelled = [cancel] { return cancel->load(); };
            }
            return gate->execute(request, cancelled, timings);
        });
    }

    // Takes both numbers from one snapshot, so they belong to the same moment. Here active counts
    // requests that hold a slot, including those still waiting for their spacing and not yet in
    // the adapter.
    bool counts_reach(std::size_t active, std::size_t waiting) {
        return eventually([&] {
            const GateCounts c = gate->counts();
            return c.active == active && c.waiting == waiting;
        });
    }

    // Scripted steps are used up in the order of the adapter calls, so this must come before the
    // request it is meant for. The call then stays in the adapter until the returned event is set.
    std::shared_ptr<ManualEvent> hold_next() {
        auto release = std::make_shared<ManualEvent>();
        adapter->push(FakeStep::held(release));
        return release;
    }

    // Waits without fetching, so an exception stays stored in its future. Futures already read
    // with get() are no longer valid and are skipped.
    void finish_all() {
        for (auto& f : pending) {
            if (f.valid()) {
                f.wait();
            }
        }
    }

    void TearDown() override { finish_all(); }

    // The gate's clock and the sleeper both work on this one time, so advancing the clock and a
    // simulated adapter delay add up. It has to be declared before them.
    fakes::FakeMonotonicClock monotonic;
    fakes::VirtualGateClock clock{monotonic};
    fakes::FakeUtcClock utc;
    fakes::FakeSleeper sleeper{monotonic};
    std::shared_ptr<FakeAdapter> adapter;
    std::unique_ptr<ProviderExecutionGate> gate;
    std::vector<std::future<FabricResult>> pending;
};

// Turns the outcome into text, so that a hang, a success and a wrong exception type each give a
// readable mismatch. E is caught first, as the general handler would otherwise take it. The future
// is used up.
template <class E> std::string error_of(std::future<FabricResult>& f) {
    if (f.wait_for(PATIENCE) != std::future_status::ready) {
        return "still running";
    }
    try {
        f.get();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

// ---------------------------------------------------------------------------------------------

TEST(GateSettings, DefaultCatalogDescriptors) {
    struct Case {
        const char* provider;
        int max_concurrency;
        double interval;
        std::size_t capacity;
        std::size_t background;
        std::size_t queue;
    };
    // The expected numbers follow from the concurrency: capacity is at least 1, background work
    // gets one slot less but also at least 1, and the queue takes 8 per slot. For "wide" that
    // gives 5, 4 and 40; for 2 it gives 2, 1 and 16.
    const Case cases[] = {
        {"yahoo", 2, 0.5, 2, 1, 16},
        {"finnhub", 1, 1.0, 1, 1, 8},
        {"coinbase_exchange", 2, 0.1, 2, 1, 16},
        {"kraken", 2, 0.2, 2, 1, 16},
        {"coinpaprika", 1, 1.0, 1, 1, 8},
        {"twelve_data", 1, 7.5, 1, 1, 8},
        {"alpha_vantage", 1, 12.0, 1, 1, 8},
        {"fred", 1, 1.0, 1, 1, 8},
        // A disabled candidate's 0 still gives one slot; a negative spacing is none.
        {"candidate", 0, -1.0, 1, 1, 8},
        {"wide", 5, 0.0, 5, 4, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        ProviderExecutionGate gate(
            std::make_shared<FakeAdapter>(descriptor(c.provider, c.max_concurrency, c.interval)));
        EXPECT_EQ(gate.capacity(), c.capacity);
        EXPECT_EQ(gate.background_capacity(), c.background);
        EXPECT_EQ(gate.minimum_interval_seconds(), std::max(0.0, c.interval));
        EXPECT_EQ(gate.queue_bound(), c.queue);
    }
}

TEST(GateSettings, ExplicitQueueBound) {
    auto adapter = std::make_shared<FakeAdapter>(descriptor("yahoo", 2, 0.5));
    EXPECT_EQ(ProviderExecutionGate(adapter, GateOptions{.max_queue = 3}).queue_bound(), 3u);
    // A bound of 0 does not mean an empty queue; it falls back to the default, 8 for each of the
    // two slots.
    EXPECT_EQ(ProviderExecutionGate(adapter, GateOptions{.max_queue = 0}).queue_bound(), 16u);
    EXPECT_EQ(ProviderExecutionGate(adapter).adapter(), adapter);
    EXPECT_THROW(ProviderExecutionGate(nullptr), std::invalid_argument);
}

TEST(RequestCancelledError, Messages) {
    EXPECT_STREQ(RequestCancelled().what(), "Provider request was cancelled.");
    EXPECT_STREQ(RequestCancelled("Quote request was superseded.").what(), "Quote request was superseded.");
    EXPECT_STREQ(ExecutionGateClosed().what(), "Provider execution gate is shut down.");
}

// ---------------------------------------------------------------------------------------------

TEST_F(GateTest, ThreeQuotesOnTwoSlotsWithHalfSecondSpacing) {
    make(2, 0.5);
    auto first = hold_next();
    auto second = hold_next();
    RecordingTimings ta, tb, tc;
    pending.push_back(start(quote("A"), &ta));
    // A must be inside the adapter before B and C start, otherwise any of the three could get the
    // first start.
    ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
    pending.push_back(start(quote("B"), &tb));
    pending.push_back(start(quote("C"), &tc));
    // B holds the second slot and waits for its spacing; C waits for a slot.
    ASSERT_TRUE(counts_reach(2, 1));
    EXPECT_EQ(adapter->calls(), 1u);
    // One millisecond short of the spacing must not be enough, and the next one must be; together
    // the two steps pin the limit at exactly 500 ms.
    clock.advance(499ms);
    EXPECT_EQ(adapter->calls(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(adapter->wait_for_calls(2, PATIENCE));
    EXPECT_EQ(gate->counts().waiting, 1u);

    // Ending A frees its slot for the last waiter. A free slot alone does not start it, as the
    // spacing from the second start still applies.
    first->set();
    ASSERT_TRUE(eventually([&] { return gate->counts().waiting == 0; }));
    EXPECT_EQ(adapter->calls(), 2u); // C now paces behind B's start
    clock.advance(500ms);
    ASSERT_TRUE(adapter->wait_for_calls(3, PATIENCE));
    second->set();
    for (auto& f : pending) {
        EXPECT_NO_THROW(f.get());
    }
    EXPECT_EQ(adapter->max_active(), 2u);
    // B and C race for the second slot; whichever wins, the three starts lie 0.5 s apart.
    std::vector<double> starts = {*ta.get("provider_started_monotonic"),
                                  *tb.get("provider_started_monotonic"),
                                  *tc.get("provider_started_monotonic")};
    std::sort(starts.begin(), starts.end());
    EXPECT_GE(starts[1] - starts[0], 0.5);
    EXPECT_GE(starts[2] - starts[1], 0.5);
    // A default GateCounts has all counters at zero and is not closed, so this shows that no slot
    // or queue place was leaked.
    EXPECT_EQ(gate->counts(), GateCounts{});
}

TEST_F(GateTest, BackgroundWorkNeverTakesTheLastSlot) {
    make(2, 0.0);
    auto first = hold_next();
    auto quote_release = hold_next();
    pending.push_back(start(history("H1")));
    ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
    pending.push_back(start(history("H2")));
    // H2 waits although one of two slots is free, because background work may hold just one of
    // them here.
    ASSERT_TRUE(counts_reach(1, 1));
    EXPECT_EQ(gate->counts().active_background, 1u);
    // The free slot is kept for quotes: one arriving now starts at once.
    pending.push_back(start(quote("Q")));
    ASSERT_TRUE(adapter->wait_for_calls(2, PATIENCE));
    EXPECT_EQ(adapter->requests()[1].canonical_symbol, "Q");
    // This ends H1 and so gives back the background place. H2 can start while Q is still held,
    // which shows that the quote did not count against background work.
    first->set();
    ASSERT_TRUE(adapter->wait_for_calls(3, PATIENCE));
    EXPECT_EQ(adapter->requests()[2].canonical_symbol, "H2");
    quote_release->set();
    for (auto& f : pending) {
        EXPECT_NO_THROW(f.get());
    }
}

TEST_F(GateTest, SingleSlotQuoteGoesBeforeWaitingHistoryAndStartsAreSpaced) {
    make(1, 7.5);
    auto first = hold_next();
    RecordingTimings tx, tq, th;
    pending.push_back(start(quote("X"), &tx));
    ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
    pending.push_back(start(history("H"), &th));
    ASSERT_TRUE(counts_reach(1, 1));
    pending.push_back(start(quote("Q"), &tq));
    // Q has to be queued as well before X ends; otherwise H, which came first, would be the sole
    // candidate for the slot.
    ASSERT_TRUE(eventually([&] { return gate->counts().waiting_interactive == 1; }));

    first->set();
    // Q now holds the slot and waits for its spacing while H is still queued.
    ASSERT_TRUE(eventually([&] { return gate->counts().waiting == 1 && gate->counts().active == 1; }));
    clock.advance(7500ms);
    ASSERT_TRUE(adapter->wait_for_calls(2, PATIENCE));
    EXPECT_EQ(adapter->requests()[1].canonical_symbol, "Q");
    // Q must have left the adapter before the counters can show H in the single slot.
    ASSERT_TRUE(adapter->wait_for_finished(2, PATIENCE));
    ASSERT_TRUE(counts_reach(1, 0)); // H holds the slot and paces behind Q
    EXPECT_EQ(adapter->calls(), 2u);
    clock.advance(7499ms);
    EXPECT_EQ(adapter->calls(), 2u);
    clock.advance(1ms);
    ASSERT_TRUE(adapter->wait_for_calls(3, PATIENCE));
    EXPECT_EQ(adapter->requests()[2].canonical_symbol, "H");
    for (auto& f : pending) {
        EXPECT_NO_THROW(f.get());
    }
    // The recorded starts confirm the spacing independently of the call counts: X to Q and Q to H
    // are each at least 7.5 s.
    EXPECT_GE(*tq.get("provider_started_monotonic") - *tx.get("provider_started_monotonic"), 7.5);
    EXPECT_GE(*th.get("provider_started_monotonic") - *tq.get("provider_started_monotonic"), 7.5);
}

// A quote that reaches the gate after a history request of the same provider still takes the
// next start: on two slots the history request yields the spacing it paces for, on one slot it
// gives its slot back. The history request starts one spacing after the quote.
struct QuoteFirstCase {
    const char* name;
    int max_concurrency;
    std::chrono::milliseconds spacing;
    // Compared as a whole, so fields not named must be zero. In the one-slot case that makes the
    // waiter background work and the holder the quote, which is how the test knows the slot
    // changed hands.
    GateCounts while_pacing;
};

TEST_F(GateTest, QuoteArrivingAfterHistoryTakesTheNextStartFirst) {
    const QuoteFirstCase cases[] = {
        // Both hold a slot and pace.
        {"two slots", 2, 500ms, GateCounts{.active = 2, .active_background = 1}},
        // The slot went back to the quote; the history request waits for it again.
        {"one slot", 1, 7500ms, GateCounts{.waiting = 1, .active = 1}},
    };
    for (const QuoteFirstCase& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.max_concurrency, std::chrono::duration<double>(c.spacing).count());
        RecordingTimings th, tq;
        // A start a moment ago: both requests below have to wait for the spacing.
        pending.push_back(start(quote("X")));
        // The clock does not move after X, so the full spacing still lies ahead of H and Q even
        // though X has finished.
        ASSERT_TRUE(adapter->wait_for_finished(1, PATIENCE));
        pending.back().get();
        pending.push_back(start(history("H"), &th));
        // H must hold a slot before Q arrives, or the test would not show a quote overtaking work
        // that was there first.
        ASSERT_TRUE(eventually([&] { return gate->counts().active == 1; }));
        pending.push_back(start(quote("Q"), &tq));
        ASSERT_TRUE(eventually([&] { return gate->counts() == c.while_pacing; }));
        EXPECT_EQ(adapter->calls(), 1u);
        clock.advance(c.spacing);
        ASSERT_TRUE(adapter->wait_for_calls(2, PATIENCE));
        EXPECT_EQ(adapter->requests()[1].canonical_symbol, "Q");
        ASSERT_TRUE(adapter->wait_for_finished(2, PATIENCE));
        EXPECT_EQ(adapter->calls(), 2u);
        clock.advance(c.spacing);
        ASSERT_TRUE(adapter->wait_for_calls(3, PATIENCE));
        EXPECT_EQ(adapter->requests()[2].canonical_symbol, "H");
        // The threads write to th and tq, which end with this round of the loop, so all requests
        // must be over first.
        finish_all();
        pending.clear();
        const double spacing_ms = std::chrono::duration<double, std::milli>(c.spacing).count();
        // The reported wait is the whole wait at the door, the spacing included.
        EXPECT_EQ(tq.get("gate_wait_ms"), spacing_ms);
        EXPECT_EQ(th.get("gate_wait_ms"), 2 * spacing_ms);
        EXPECT_EQ(gate->counts(), GateCounts{});
    }
}

TEST_F(GateTest, GateWaitCountsTheSpacingAfterTheLastStart) {
    make(2, 0.5);
    auto held = hold_next();
    RecordingTimings ta, tb;
    pending.push_back(start(quote("A"), &ta));
    ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
    pending.push_back(start(quote("B"), &tb));
    ASSERT_TRUE(counts_reach(2, 0));
    // The 500 ms are passed in two parts, so the reported wait must be the sum of both and not the
    // length of the last one.
    clock.advance(200ms);
    EXPECT_EQ(adapter->calls(), 1u);
    clock.advance(300ms);
    ASSERT_TRUE(adapter->wait_for_calls(2, PATIENCE));
    held->set();
    finish_all();
    // Nothing had started on this gate before A, so there was no spacing to wait for.
    EXPECT_EQ(ta.get("gate_wait_ms"), 0.0);
    EXPECT_EQ(tb.get("gate_wait_ms"), 500.0);
}

TEST_F(GateTest, BackgroundWorkIsPassedOverByAtMostTwoQuotesInARow) {
    make(2, 0.5);
    pending.push_back(start(quote("X")));
    ASSERT_TRUE(adapter->wait_for_finished(1, PATIENCE));
    // H takes a slot and waits for the spacing after X. From here on each quote that starts first
    // pushes H back by another 500 ms.
    pending.push_back(start(history("H")));
    ASSERT_TRUE(eventually([&] { return gate->counts().active == 1; }));
    for (const char* symbol : {"Q1", "Q2", "Q3"}) {
        SCOPED_TRACE(symbol);
        const std::size_t before = adapter->calls();
        // The quote before has left the gate; only the history request holds a slot.
        ASSERT_TRUE(eventually([&] { return gate->counts() == GateCounts{.active = 1, .active_background = 1}; }));
        pending.push_back(start(quote(symbol)));
        ASSERT_TRUE(counts_reach(2, 0));
        clock.advance(500ms);
        // Waits for one more call without saying whose it is. In the third round it is H's, while
        // Q3 stays at the gate. The starts lie at 0, 500, 1000 and 1500 ms after X, in the order
        // checked below.
        ASSERT_TRUE(adapter->wait_for_calls(before + 1, PATIENCE));
        ASSERT_TRUE(adapter->wait_for_finished(before + 1, PATIENCE));
    }
    // Two quotes went first; the third waits behind the history request.
    std::vector<std::string> order;
    for (const FabricRequest& r : adapter->requests()) {
        order.push_back(r.canonical_symbol);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"X", "Q1", "Q2", "H"}));
    // Q3 starts one spacing after H, at 2000 ms.
    clock.advance(500ms);
    ASSERT_TRUE(adapter->wait_for_calls(5, PATIENCE));
    EXPECT_EQ(adapter->requests()[4].canonical_symbol, "Q3");
    finish_all();
    EXPECT_EQ(gate->counts(), GateCounts{});
}

// An announced quote keeps background work from the start until it arrives, or until the
// announcement lapses or is withdrawn.
struct AnnouncedCase {
    const char* name;
    int max_concurrency;
    // What happens to the announcement 100 ms after it was made, while H is still being kept back.
    enum class Then { quote_arrives, lapses, withdrawn } then;
};

TEST_F(GateTest, AnnouncedQuoteGoesBeforeHistoryThatArrivedFirst) {
    using Then = AnnouncedCase::Then;
    const AnnouncedCase cases[] = {
        {"two slots, the quote arrives", 2, Then::quote_arrives},
        {"one slot, the quote arrives", 1, Then::quote_arrives},
        {"two slots, the announcement lapses", 2, Then::lapses},
        {"one slot, the announcement lapses", 1, Then::lapses},
        {"two slots, the announcement is withdrawn", 2, Then::withdrawn},
    };
    for (const AnnouncedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With a spacing, the order of the starts is the order of the adapter calls.
        make(c.max_concurrency, 0.5);
        // Announced before H arrives, so the gate has no quote to count, just the promise of one
        // within 150 ms of virtual time.
        gate->expect_quote(150ms);
        RecordingTimings th;
        pending.push_back(start(history("H"), &th));
        // H may be queued or already hold a slot, depending on the capacity; the sum accepts
        // either and shows that it has reached the gate.
        ASSERT_TRUE(eventually([&] { return gate->counts().waiting + gate->counts().active == 1; }));
        clock.advance(100ms);
        EXPECT_EQ(adapter->calls(), 0u);
        switch (c.then) {
        case Then::quote_arrives:
            // Nothing has started on this gate yet, so Q goes at once at 100 ms. H then has to
            // keep the spacing and starts at 600 ms.
            pending.push_back(start(quote("Q")));
            ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
            EXPECT_EQ(adapter->requests()[0].canonical_symbol, "Q");
            clock.advance(500ms);
            ASSERT_TRUE(adapter->wait_for_calls(2, PATIENCE));
            EXPECT_EQ(adapter->requests()[1].canonical_symbol, "H");
            break;
        case Then::lapses:
            // 100 + 49 = 149 ms is still inside the announcement; one more millisecond reaches 150
            // and lets H go.
            clock.advance(49ms);
            EXPECT_EQ(adapter->calls(), 0u);
            clock.advance(1ms);
            ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
            break;
        case Then::withdrawn:
            // A duration of zero withdraws the announcement, and H starts without any move of the
            // clock.
            gate->expect_quote(0ms);
            ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
            break;
        }
        finish_all();
        pending.clear();
        if (c.then == Then::lapses) {
            // The time H was kept back for a quote that did not come counts as gate wait too.
            EXPECT_EQ(th.get("gate_wait_ms"), 150.0);
        }
        EXPECT_EQ(gate->counts(), GateCounts{});
    }
}

// A capacity and the default queue bound that belongs to it.
struct QueueCase {
    int max_concurrency;
    std::size_t bound;
};

// GoogleTest finds this overload through the type's namespace and uses it to describe the
// parameter in its output, instead of printing the struct's raw bytes.
void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << "capacity " << c.max_concurrency;
}

class GateQueueTest : public GateTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(GateQueueTest, FullQueueRefusesAtOnceThenCloseFailsTheWaiters) {
    const QueueCase c = GetParam();
    make(c.max_concurrency, 0.0);
    std::vector<std::shared_ptr<ManualEvent>> releases;
    for (int i = 0; i < c.max_concurrency; ++i) {
        releases.push_back(hold_next());
    }
    std::vector<std::future<FabricResult>> running;
    for (int i = 0; i < c.max_concurrency; ++i) {
        running.push_back(start(quote("R" + std::to_string(i))));
    }
    // All slots must be occupied before the queue is filled, or some of the later requests would
    // get a slot and leave the queue short of its bound.
    ASSERT_TRUE(adapter->wait_for_calls(static_cast<std::size_t>(c.max_concurrency), PATIENCE));
    std::vector<std::future<FabricResult>> waiting;
    for (std::size_t i = 0; i < c.bound; ++i) {
        // Alternates history and quotes, so the bound is shown to cover both kinds together.
        waiting.push_back(start(i % 2 ? quote("W") : history("W")));
    }
    ASSERT_TRUE(counts_reach(static_cast<std::size_t>(c.max_concurrency), c.bound));

    try {
        // Runs on the test thread, as the refusal has to come without waiting: no slot is released
        // and the clock stands still.
        gate->execute(quote("LATE"));
        ADD_FAILURE() << "the full queue admitted another request";
    } catch (const RateLimited& e) {
        EXPECT_EQ(e.retry_after_seconds(), 1.0);
        EXPECT_STREQ(e.what(), "Provider rate limit reached.");
    }

    // Closes while all slots are still occupied, so the waiters can end through the close alone
    // and not by getting a slot.
    gate->close();
    for (auto& f : waiting) {
        EXPECT_EQ(error_of<ExecutionGateClosed>(f), "Provider execution gate is shut down.");
    }
    // Requests inside the adapter are not interrupted.
    for (auto& r : releases) {
        // The held calls have to be released here, as get() below would otherwise block.
        r->set();
    }
    for (auto& f : running) {
        EXPECT_NO_THROW(f.get());
    }
    EXPECT_EQ(adapter->calls(), static_cast<std::size_t>(c.max_concurrency));
    EXPECT_THROW(gate->execute(quote("AFTER")), ExecutionGateClosed);
    // A closed gate still counts back down to zero; closed is the one field that differs from a
    // new gate.
    EXPECT_EQ(gate->counts(), (GateCounts{.closed = true}));
}

INSTANTIATE_TEST_SUITE_P(Bounds, GateQueueTest, ::testing::Values(QueueCase{1, 8}, QueueCase{2, 16}));

TEST_F(GateTest, CancelWhileWaitingForSpacingOrSlot) {
    for (const bool for_slot : {false, true}) {
        SCOPED_TRACE(for_slot ? "slot" : "spacing");
        // With one slot B has to queue behind A; with two it gets a slot and is stopped by the 7.5
        // s spacing. The counters checked below tell the two places apart.
        make(for_slot ? 1 : 2, 7.5);
        auto first = hold_next();
        pending.push_back(start(quote("A")));
        ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto waiting = start(quote("B"), nullptr, cancel);
        ASSERT_TRUE(for_slot ? counts_reach(1, 1) : counts_reach(2, 0));
        cancel->store(true); // no wake-up: the gate sees it within a slice
        // The virtual clock has not moved and A is still held, so B can end through the cancel
        // alone.
        EXPECT_EQ(error_of<RequestCancelled>(waiting), "Provider request was cancelled.");
        EXPECT_EQ(adapter->calls(), 1u);
        // The one check is A's. The gate asks the adapter about its limit when a request is about
        // to start, and B did not get that far.
        EXPECT_EQ(adapter->rate_limit_checks(), 1u);
        // A must finish before the next round replaces the gate it is running in.
        first->set();
        finish_all();
        pending.clear();
        EXPECT_EQ(gate->counts(), GateCounts{});
    }
}

TEST_F(GateTest, AbandonedOnEntryNeverReachesTheAdapter) {
    make(2, 0.0);
    // The cancel function is already true on entry, so the request fails although a slot is free
    // and no spacing applies.
    EXPECT_THROW(gate->execute(quote("A"), [] { return true; }), RequestCancelled);
    EXPECT_EQ(adapter->calls(), 0u);
    EXPECT_EQ(adapter->rate_limit_checks(), 0u);
    EXPECT_EQ(gate->counts(), GateCounts{});
}

// A 429 with Retry-After: nothing more reaches the provider until the wait has passed on the
// gate's clock; the refusal names the time still to wait. Without a wait the gate holds nothing.
TEST_F(GateTest, ARefusalWithRetryAfterHoldsEveryLaterRequestUntilItPasses) {
    struct Case {
        const char* name;
        std::optional<double> retry_after;
        std::chrono::milliseconds probe; // advanced before the second request
        bool held;
        double remaining; // seconds named by the refusal, when held
    };
    const Case cases[] = {
        {"held_at_once", 30.0, 0ms, true, 30.0},
        {"held_part_way", 30.0, 12500ms, true, 17.5},
        {"released_when_passed", 30.0, 30000ms, false, 0.0},
        {"no_wait_holds_nothing", std::nullopt, 0ms, false, 0.0},
        {"zero_wait_holds_nothing", 0.0, 0ms, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new gate for each case, so that a hold from the case before cannot affect it.
        make(2, 0.0);
        adapter->push(FakeStep::fail(RateLimited(c.retry_after)));
        EXPECT_THROW(gate->execute(quote("A")), RateLimited);
        EXPECT_EQ(adapter->calls(), 1u);
        clock.advance(c.probe);
        if (c.held) {
            ASSERT_TRUE(gate->held_for_seconds().has_value());
            // The hold runs down with the clock: 30 s less the 12.5 s already passed leaves 17.5
            // s. Asking for it does not change it, as the refusal below names the same figure.
            EXPECT_DOUBLE_EQ(*gate->held_for_seconds(), c.remaining);
            try {
                gate->execute(quote("A"));
                ADD_FAILURE() << "a held provider was called";
            } catch (const RateLimited& e) {
                ASSERT_TRUE(e.retry_after_seconds().has_value());
                EXPECT_DOUBLE_EQ(*e.retry_after_seconds(), c.remaining);
            }
            // The second request was refused by the gate itself, without another call to the
            // provider.
            EXPECT_EQ(adapter->calls(), 1u);
        } else {
            // At exactly 30 s the hold is over, so the end of the wait is not part of it.
            EXPECT_FALSE(gate->held_for_seconds().has_value());
            EXPECT_NO_THROW(gate->execute(quote("A")));
            EXPECT_EQ(adapter->calls(), 2u);
        }
        EXPECT_EQ(gate->counts(), GateCounts{});
    }
}

TEST_F(GateTest, LimitedStateRefusesAfterPacingAndTheStartStillCounts) {
    make(1, 7.5);
    // Here the adapter reports a limit before the call, unlike a call that fails with one, so the
    // count of calls stays at zero throughout.
    adapter->set_rate_limit_state(RateLimitState{.limited = true, .retry_after_seconds = 42.0});
    try {
        gate->execute(quote("A"));
        ADD_FAILURE() << "a limited adapter was called";
    } catch (const RateLimited& e) {
        EXPECT_EQ(e.retry_after_seconds(), 42.0);
    }
    // A provider's absurd wait is capped at a week.
    adapter->set_rate_limit_state(RateLimitState{.limited = true, .retry_after_seconds = 1e300});
    // The refused request used up a start, so the second one would wait for its spacing. It runs
    // on the test thread, which could not advance the clock while blocked.
    clock.advance(7500ms);
    try {
        gate->execute(quote("A"));
        ADD_FAILURE() << "a limited adapter was called";
    } catch (const RateLimited& e) {
        // The second refusal names the new figure, not the 34.5 s left of the first 42. A limit
        // the adapter reports is asked for again at each start and does not become a hold.
        EXPECT_EQ(e.retry_after_seconds(), MAX_RETRY_AFTER_SECONDS);
    }
    EXPECT_EQ(adapter->calls(), 0u);
    EXPECT_EQ(gate->counts(), GateCounts{});

    // The refused start still spaces the next one.
    adapter->set_rate_limit_state(RateLimitState{});
    // Needs its own thread, because it has to wait for the spacing while the test thread moves the
    // clock.
    pending.push_back(start(quote("B")));
    ASSERT_TRUE(counts_reach(1, 0));
    EXPECT_EQ(adapter->calls(), 0u);
    clock.advance(7500ms);
    EXPECT_NO_THROW(pending.back().get());
    EXPECT_EQ(adapter->calls(), 1u);
}

// A type the gate knows nothing of, so catching it shows that the adapter's exception is passed on
// with its type intact and not wrapped.
class Boom : public std::runtime_error {
public:
    Boom() : std::runtime_error("boom") {}
};

TEST_F(GateTest, AdapterErrorPassesUnchangedAndFreesTheSlot) {
    make(1, 0.0);
    // The step fails after 250 ms of virtual time, which gives the failed call a duration to
    // measure.
    adapter->push(FakeStep::fail(Boom(), 250ms));
    RecordingTimings timings;
    // Reading the counters on each write also covers the failing path: a timing written under the
    // gate's lock would hang here.
    timings.watch(gate.get());
    EXPECT_THROW(gate->execute(history("A"), {}, &timings), Boom);
    // The time spent in the adapter is recorded even when the call throws.
    EXPECT_EQ(timings.get("adapter_network_ms"), 250.0);
    EXPECT_EQ(gate->counts(), GateCounts{});
    adapter->push(FakeStep::fail(RateLimited(3.0)));
    EXPECT_THROW(gate->execute(history("B")), RateLimited);
    EXPECT_EQ(gate->counts(), GateCounts{});
    // The provider's wait is kept to; once it has passed the next request goes through.
    clock.advance(3s);
    EXPECT_NO_THROW(gate->execute(history("C")));
    // A, B and C each reached the adapter; neither failure kept the slot.
    EXPECT_EQ(adapter->calls(), 3u);
}

TEST_F(GateTest, TimingsOutsideTheGateLock) {
    make(1, 0.0);
    auto first = hold_next();
    // The held step above goes to A and this one to B, as steps are taken in call order. A is in
    // the adapter before B starts, which makes that order certain.
    adapter->push(FakeStep::answer(250ms)); // the fake sleeper moves the virtual clock
    pending.push_back(start(quote("A")));
    ASSERT_TRUE(adapter->wait_for_calls(1, PATIENCE));
    RecordingTimings timings;
    timings.watch(gate.get());
    pending.push_back(start(quote("B"), &timings));
    ASSERT_TRUE(counts_reach(1, 1));
    // A whole number of microseconds that is not a whole number of milliseconds, so a wait rounded
    // to milliseconds would show: 1234567 us must be reported as 1234.567 ms.
    clock.advance(1234567us);
    first->set();
    EXPECT_NO_THROW(pending.back().get());
    EXPECT_EQ(timings.get("gate_wait_ms"), 1234.567);
    // B's answer moved the clock by 250 ms after its start, so the start lies that far before the
    // present time. It is given in seconds on the gate's clock.
    const double started =
        std::chrono::duration<double>((monotonic.now() - 250ms).time_since_epoch()).count();
    EXPECT_EQ(timings.get("provider_started_monotonic"), started);
    EXPECT_EQ(timings.get("adapter_network_ms"), 250.0);
}

TEST_F(GateTest, ManyCallersOnTheRealClock) {
    // Real waits and threads, no virtual time: the counters hold and every request gets through.
    adapter = std::make_shared<FakeAdapter>(descriptor("provider", 2, 0.0));
    // Without options the gate uses its own clock and the default queue bound, which is 16 for two
    // slots.
    gate = std::make_unique<ProviderExecutionGate>(adapter);
    adapter->set_default_step(FakeStep::answer(1ms));
    std::vector<std::future<FabricResult>> calls;
    for (int i = 0; i < 12; ++i) {
        // Every third call is history, so 4 of the 12 are background work and 8 are quotes. Even
        // if all arrive together, 2 run and 10 wait, which stays under the bound of 16, so none
        // may be refused.
        calls.push_back(std::async(std::launch::async,
                                   [this, i] { return gate->execute(i % 3 ? quote("Q") : history("H")); }));
    }
    for (auto& f : calls) {
        EXPECT_NO_THROW(f.get());
    }
    // An upper limit and not an exact number, because real scheduling decides whether two calls
    // overlap at all.
    EXPECT_LE(adapter->max_active(), 2u);
    EXPECT_EQ(adapter->calls(), 12u);
    EXPECT_EQ(gate->counts(), GateCounts{});
}

} // namespace
} // namespace kelvoro::market_data
