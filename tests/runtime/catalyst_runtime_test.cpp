#include "app/application/catalyst_runtime.h"

#include "app/catalysts/feeds/rss_feeds.h"
#include "app/core/json.h"
#include "support/catalyst_submitters.h"
#include "support/fake_adapter.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::application {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using alerts::AlertType;
using models::CatalystEvent;

CatalystEvent event(std::string id, std::string source = "Wire", std::string category = "other",
                    std::vector<std::string> symbols = {}) {
    CatalystEvent e;
    e.event_id = std::move(id);
    e.source = std::move(source);
    e.source_url = "https://example.test/" + e.event_id;
    e.title = "Title " + e.event_id;
    e.category = std::move(category);
    e.symbols = std::move(symbols);
    e.published_at = fakes::DEFAULT_FAKE_UTC;
    e.received_at = fakes::DEFAULT_FAKE_UTC;
    return e;
}

EventList numbered(std::size_t count, const std::string& prefix = "e", std::string source = "SEC") {
    EventList events;
    for (std::size_t i = 0; i < count; ++i)
        events.push_back(event(prefix + std::to_string(i), source, "sec_filing", {"AAPL"}));
    return events;
}

struct Alert {
    AlertType type;
    std::string event_id, title, message;
    std::optional<std::string> symbol;
    core::UtcTime occurred_at{};
};

// Scripted sources: each collection returns (or throws) what the test put in `answers`, and
// counts its calls with the symbols it was given.
struct Harness {
    testing::ScratchFolder folder{"kelvoro-catalyst-runtime-"};
    fakes::FakeUtcClock clock;
    fakes::ManualScheduler owner;
    bool queued_post = false;
    std::map<std::string, std::function<EventList()>> answers;
    std::map<std::string, int> calls;
    std::vector<SymbolSet> sec_symbols;
    std::vector<std::vector<catalysts::CorrelatedEvent>> published;
    std::vector<Alert> alerts;
    std::vector<std::string> log; // halts and alerts in call order
    std::map<std::string, std::shared_ptr<core::CancellationEvent>> cancellations;

    CatalystSource source(const std::string& name) {
        auto cancel = std::make_shared<core::CancellationEvent>();
        cancellations[name] = cancel;
        return CatalystSource{name, poll_interval_seconds(name),
                              [this, name](const SymbolSet& symbols) {
                                  ++calls[name];
                                  if (name == "sec")
                                      sec_symbols.push_back(symbols);
                                  auto it = answers.find(name);
                                  return it == answers.end() ? EventList{} : it->second();
                              },
                              cancel};
    }
    std::vector<CatalystSource> official(bool with_congress = false) {
        std::vector<CatalystSource> s = {source("sec"), source("nasdaq"), source("white_house")};
        if (with_congress)
            s.push_back(source("congress"));
        return s;
    }
    fs::path file() const { return folder / "data" / "catalysts.json"; }

    std::unique_ptr<CatalystRuntime> make(std::vector<CatalystSource> sources, CollectionSubmitter submit,
                                          CatalystRuntimeOptions options = {}) {
        options.clock = &clock;
        core::PostFn post = queued_post ? owner.post_fn() : core::PostFn([](std::function<void()> f) { f(); });
        return std::make_unique<CatalystRuntime>(
            std::move(sources), std::move(submit), post, catalysts::SymbolCatalog{}, catalysts::CatalystStore(file()),
            [this](const std::vector<catalysts::CorrelatedEvent>& list) { published.push_back(list); },
            [this](AlertType type, const std::string& id, const std::string& title, const std::string& message,
                   const std::optional<std::string>& symbol, core::UtcTime occurred_at) {
                alerts.push_back({type, id, title, message, symbol, occurred_at});
                log.push_back("alert " + id);
            },
            [this](const std::string& symbol, const std::optional<std::string>& status) {
                log.push_back("halt " + symbol + " " + status.value_or("(none)"));
            },
            options);
    }
    std::size_t file_events() const {
        return json::parse(testing::read_bytes(file())).as_array().size();
    }
};

TEST(CatalystRuntime, SourcesAreSubmittedWhenDueFromSubmissionToSubmission) {
    Harness h;
    auto runtime = h.make(h.official(true), testsupport::immediate_submitter());
    runtime->poll_due();
    EXPECT_EQ(h.calls, (std::map<std::string, int>{{"sec", 1}, {"nasdaq", 1}, {"white_house", 1}, {"congress", 1}}));
    h.clock.advance(59s);
    runtime->poll_due();
    EXPECT_EQ(h.calls["nasdaq"], 1);
    h.clock.advance(1s);
    runtime->poll_due();
    EXPECT_EQ(h.calls, (std::map<std::string, int>{{"sec", 1}, {"nasdaq", 2}, {"white_house", 1}, {"congress", 1}}));
    h.clock.advance(840s); // 900 s after the start
    runtime->poll_due();
    EXPECT_EQ(h.calls, (std::map<std::string, int>{{"sec", 2}, {"nasdaq", 3}, {"white_house", 2}, {"congress", 2}}));
    // Only the SEC collection reads the symbols: the active one and the watchlist.
    runtime->set_context(" msft ", {"nvda", " ", "AAPL"});
    h.clock.advance(900s);
    runtime->poll_due();
    EXPECT_EQ(h.sec_symbols.back(), (SymbolSet{"AAPL", "MSFT", "NVDA"}));
    EXPECT_EQ(h.sec_symbols.front(), (SymbolSet{"AAPL"}));
}

TEST(CatalystRuntime, ARunningCollectionIsNotSubmittedTwice) {
    Harness h;
    testsupport::DeferredSubmitter deferred;
    auto runtime = h.make(h.official(), deferred.submitter());
    runtime->poll_due();
    ASSERT_EQ(deferred.size(), 3u); // sec, nasdaq, white_house
    h.clock.advance(60s);
    runtime->poll_due();
    EXPECT_EQ(deferred.size(), 3u);
    deferred.complete(1, {});
    runtime->poll_due(); // the first tick after it finished
    ASSERT_EQ(deferred.size(), 4u);
    EXPECT_EQ(runtime->source_status().at("nasdaq"), "ok; 0 event(s)");
    EXPECT_EQ(runtime->source_status().at("sec"), "not polled");
}

// The SEC filings of a symbol opened (or watched) between two turns of the SEC source are
// collected at the next tick, alone and through the same source, one collection at a time; a
// symbol collected within the interval is not asked again.
TEST(CatalystRuntime, ASymbolOpenedBetweenTurnsHasItsFilingsCollectedAtTheNextTick) {
    Harness h;
    testsupport::DeferredSubmitter deferred;
    auto sources = h.official();
    sources[0].per_symbol = true;
    auto runtime = h.make(std::move(sources), deferred.submitter());
    std::size_t ran = 0;
    const auto run_held = [&] {
        for (; ran < deferred.size(); ++ran)
            deferred.run(ran);
    };
    runtime->set_context("AAPL", {"MSFT"});
    runtime->poll_due();
    ASSERT_EQ(deferred.size(), 3u);
    run_held();
    EXPECT_EQ(h.sec_symbols, (std::vector<SymbolSet>{{"AAPL", "MSFT"}}));

    h.clock.advance(30s);
    runtime->set_context("nvda", {"MSFT"});
    runtime->poll_due();
    ASSERT_EQ(deferred.size(), 4u);
    // Another symbol opened while that collection runs waits for it to end.
    runtime->set_context("IBM", {"MSFT"});
    h.clock.advance(1s);
    runtime->poll_due();
    EXPECT_EQ(deferred.size(), 4u);
    run_held();
    runtime->poll_due();
    ASSERT_EQ(deferred.size(), 5u);
    run_held();
    EXPECT_EQ(h.sec_symbols, (std::vector<SymbolSet>{{"AAPL", "MSFT"}, {"NVDA"}, {"IBM"}}));
    EXPECT_EQ(runtime->source_status().at("sec"), "ok; 0 event(s)");

    // Back to a symbol collected within the interval: nothing new; the other sources keep
    // their own turns.
    runtime->set_context("AAPL", {"MSFT"});
    runtime->poll_due();
    EXPECT_EQ(deferred.size(), 5u);
    EXPECT_EQ(h.calls["nasdaq"], 1);

    // The regular turn, counted from the first submission, takes the whole pass.
    h.clock.advance(900s - 31s);
    runtime->poll_due();
    run_held();
    EXPECT_EQ(h.sec_symbols.back(), (SymbolSet{"AAPL", "MSFT"}));
    EXPECT_EQ(h.calls["sec"], 4);
    // NVDA was last collected before that turn, 869 s ago: opened again after another 31 s it
    // is due on its own.
    h.clock.advance(31s);
    runtime->set_context("NVDA", {"MSFT"});
    runtime->poll_due();
    run_held();
    EXPECT_EQ(h.sec_symbols.back(), (SymbolSet{"NVDA"}));
    EXPECT_EQ(h.calls["sec"], 5);
}

// A source that does not read per symbol keeps to its turns whatever the context.
TEST(CatalystRuntime, AnOrdinarySourceIgnoresNewSymbolsBetweenTurns) {
    Harness h;
    auto runtime = h.make(h.official(), testsupport::immediate_submitter());
    runtime->poll_due();
    h.clock.advance(30s);
    runtime->set_context("NVDA", {});
    runtime->poll_due();
    EXPECT_EQ(h.calls["sec"], 1);
}

TEST(CatalystRuntime, AFailedCollectionKeepsEverythingAndALaterSuccessCounts) {
    Harness h;
    auto runtime = h.make({h.source("nasdaq")}, testsupport::immediate_submitter());
    EXPECT_EQ(runtime->source_status().at("nasdaq"), "not polled");
    h.answers["nasdaq"] = []() -> EventList { throw std::runtime_error("down"); };
    runtime->poll_due();
    EXPECT_EQ(runtime->source_status().at("nasdaq"), "temporarily unavailable; retained prior events");
    EXPECT_TRUE(h.published.empty());
    EXPECT_FALSE(fs::exists(h.file()));
    h.answers["nasdaq"] = [] { return numbered(3, "n", "Nasdaq Trader"); };
    h.clock.advance(60s);
    runtime->poll_due();
    EXPECT_EQ(runtime->source_status().at("nasdaq"), "ok; 3 event(s)");
    EXPECT_EQ(h.file_events(), 3u);
    h.answers["nasdaq"] = []() -> EventList { throw std::runtime_error("down again"); };
    h.clock.advance(60s);
    runtime->poll_due();
    EXPECT_EQ(runtime->cached_events().size(), 3u);
    EXPECT_EQ(h.published.size(), 1u);
    EXPECT_EQ(h.file_events(), 3u);
}

TEST(CatalystRuntime, ARepeatedEventIsStoredOnceMovesToTheNewestEndAndAlertsOnce) {
    Harness h;
    auto runtime = h.make({}, testsupport::immediate_submitter());
    runtime->ingest({event("a"), event("b")});
    CatalystEvent again = event("a");
    again.title = "Newer copy";
    runtime->ingest({again, again});
    const EventList cached = runtime->cached_events();
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0].event_id, "b");
    EXPECT_EQ(cached[1].title, "Newer copy");
    ASSERT_EQ(h.alerts.size(), 2u);
    EXPECT_EQ(h.alerts[0].event_id, "a");
    EXPECT_EQ(h.alerts[1].event_id, "b");
    // A second copy within one list is not new either.
    runtime->ingest({event("c"), event("c")});
    EXPECT_EQ(h.alerts.size(), 3u);
}

TEST(CatalystRuntime, TheCacheKeepsTheNewestThousandAndRetentionApplies) {
    Harness h;
    auto runtime = h.make({}, testsupport::immediate_submitter());
    EventList events = numbered(1001);
    events[1000].summary = "kept only as retention allows";
    events[1000].retention = "metadata_only";
    runtime->ingest(events);
    const EventList cached = runtime->cached_events();
    ASSERT_EQ(cached.size(), 1000u);
    EXPECT_EQ(cached.front().event_id, "e1");
    EXPECT_FALSE(cached.back().summary.has_value());
    EXPECT_EQ(h.file_events(), 1000u);
    // A limit below 100 is raised to it.
    Harness small;
    auto limited = small.make({}, testsupport::immediate_submitter(), {.event_limit = 10});
    limited->ingest(numbered(150));
    EXPECT_EQ(limited->cached_events().size(), 100u);
}

TEST(CatalystRuntime, AlertMappingAndHaltForwarding) {
    Harness h;
    auto runtime = h.make({}, testsupport::immediate_submitter());
    const auto halts = feeds::nasdaq_halts::parse_halt_rss(
        "<rss><item><title>ABC resumed</title><IssueSymbol>ABC</IssueSymbol><link>https://h.example/1</link></item>"
        "<item><title>XYZ</title><description>Resumption at 10:00</description><link>https://h.example/2</link></item>"
        "</rss>",
        fakes::DEFAULT_FAKE_UTC);
    EventList batch = halts;
    CatalystEvent no_status = event("halt-no-status", "Nasdaq Trader", "halt", {"QQQ", "SPY"});
    batch.push_back(no_status);
    batch.push_back(event("wh", "White House"));
    batch.push_back(event("cg", std::string(configuration::CONGRESS_SOURCE_LABEL), "legislation"));
    batch.push_back(event("sec", "SEC", "sec_filing", {"AAPL", "MSFT"}));
    batch.push_back(event("filing-elsewhere", "Wire", "sec_filing"));
    batch.push_back(event("news", "Wire", "earnings", {"TSLA"}));
    runtime->ingest(batch);

    ASSERT_EQ(h.alerts.size(), 8u);
    EXPECT_EQ(h.alerts[0].type, AlertType::TRADE_RESUME);
    EXPECT_EQ(h.alerts[0].title, "Nasdaq Trader");
    EXPECT_EQ(h.alerts[0].message, "RESUMED \xe2\x80\x94 ABC");
    EXPECT_EQ(h.alerts[0].symbol, std::optional<std::string>("ABC"));
    EXPECT_EQ(h.alerts[0].event_id, halts[0].event_id);
    EXPECT_EQ(h.alerts[1].type, AlertType::TRADE_HALT);
    EXPECT_EQ(h.alerts[1].message, "RESUMPTION PENDING \xe2\x80\x94 XYZ");
    EXPECT_EQ(h.alerts[2].type, AlertType::TRADE_HALT);
    EXPECT_EQ(h.alerts[2].symbol, std::optional<std::string>("QQQ"));
    EXPECT_EQ(h.alerts[3].type, AlertType::GOVERNMENT_CATALYST);
    EXPECT_EQ(h.alerts[3].symbol, std::nullopt);
    EXPECT_EQ(h.alerts[4].type, AlertType::GOVERNMENT_CATALYST);
    EXPECT_EQ(h.alerts[5].type, AlertType::SEC_FILING);
    EXPECT_EQ(h.alerts[5].symbol, std::optional<std::string>("AAPL"));
    EXPECT_EQ(h.alerts[6].type, AlertType::SEC_FILING);
    EXPECT_EQ(h.alerts[7].type, AlertType::WATCHLIST_NEWS);
    // Each alert carries its event's own time, not the time it was raised.
    for (std::size_t i = 0; i < h.alerts.size(); ++i) {
        SCOPED_TRACE(h.alerts[i].event_id);
        EXPECT_EQ(h.alerts[i].occurred_at, batch[i].published_at);
    }
    // on_halt for every symbol of a halt notice, before its alert.
    const std::vector<std::string> head(h.log.begin(), h.log.begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{"halt ABC RESUMED", "alert " + halts[0].event_id,
                                              "halt XYZ RESUMPTION PENDING", "alert " + halts[1].event_id,
                                              "halt QQQ (none)", "halt SPY (none)", "alert halt-no-status"}));
}

TEST(CatalystRuntime, AFailedSaveStillPublishesAlertsAndForwardsHalts) {
    Harness h;
    fs::create_directories(h.file()); // a folder where the file should go: every save fails
    auto runtime = h.make({h.source("nasdaq")}, testsupport::immediate_submitter());
    EXPECT_EQ(runtime->store_status(), "not written");
    h.answers["nasdaq"] = [] {
        return EventList{event("h1", "Nasdaq Trader", "halt", {"ABC"})};
    };
    runtime->poll_due();
    EXPECT_EQ(runtime->source_status().at("nasdaq"), "ok; 1 event(s)");
    EXPECT_EQ(runtime->store_status(), "write failed; events kept in memory and published");
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(h.published[0].size(), 1u);
    EXPECT_EQ(h.log, (std::vector<std::string>{"halt ABC (none)", "alert h1"}));
    fs::remove(h.file());
    runtime->ingest({event("h2")});
    EXPECT_EQ(runtime->store_status(), "ok");
    EXPECT_EQ(h.file_events(), 2u);
}

TEST(CatalystRuntime, EventsPushedOutOfTheCacheDoNotAlertAgain) {
    Harness h;
    auto runtime = h.make({h.source("sec")}, testsupport::immediate_submitter());
    h.answers["sec"] = [] { return numbered(2000); };
    runtime->poll_due();
    EXPECT_EQ(h.alerts.size(), 2000u);
    EXPECT_EQ(runtime->cached_events().size(), 1000u);
    h.clock.advance(900s);
    runtime->poll_due();
    EXPECT_EQ(h.alerts.size(), 2000u); // the evicted half is not "first seen" again
    EXPECT_EQ(runtime->cached_events().size(), 1000u);
    EXPECT_EQ(runtime->cached_events().front().event_id, "e1000");
    EXPECT_EQ(h.published.size(), 2u);
}

// A first poll of a large filer: 800 filings, of which only the newest three are from the last
// day (the oldest of them exactly 24 hours old), and an old and a new halt.
EventList backlog(core::UtcTime now) {
    EventList events;
    const core::Microseconds recent[] = {1min, 12h, 24h};
    for (std::size_t i = 0; i < 800; ++i) {
        CatalystEvent filing = event("filing" + std::to_string(i), "SEC", "sec_filing", {"AAPL"});
        // The older ones an hour apart, from just past the day onwards.
        filing.published_at =
            now -
            (i < 3 ? recent[i] : 24h + core::Microseconds{1} + std::chrono::hours(static_cast<long>(i) - 3));
        events.push_back(filing);
    }
    return events;
}

TEST(CatalystRuntime, EventsOlderThanADayWhenFirstSeenAreListedButNeverAlert) {
    Harness h;
    auto runtime = h.make({h.source("sec"), h.source("nasdaq")}, testsupport::immediate_submitter());
    h.answers["sec"] = [&h] { return backlog(h.clock.now()); };
    h.answers["nasdaq"] = [&h] {
        CatalystEvent old_halt = event("old-halt", "Nasdaq Trader", "halt", {"OLD"});
        old_halt.metadata = {{"official_status", "HALTED"}};
        old_halt.published_at = h.clock.now() - std::chrono::days{400};
        CatalystEvent new_halt = event("new-halt", "Nasdaq Trader", "halt", {"NEW"});
        new_halt.metadata = {{"official_status", "HALTED"}};
        new_halt.published_at = h.clock.now() - 5min;
        return EventList{old_halt, new_halt};
    };
    runtime->poll_due();
    ASSERT_EQ(h.alerts.size(), 4u);
    EXPECT_EQ(h.alerts[0].event_id, "filing0");
    EXPECT_EQ(h.alerts[1].event_id, "filing1");
    EXPECT_EQ(h.alerts[2].event_id, "filing2");
    EXPECT_EQ(h.log.back(), "alert new-halt");
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "halt NEW HALTED"), 1);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "halt OLD HALTED"), 0);
    // Listed, saved and correlated all the same.
    EXPECT_EQ(runtime->cached_events().size(), 802u);
    EXPECT_EQ(h.file_events(), 802u);
    bool old_halt_listed = false;
    for (const auto& listed : h.published.back())
        old_halt_listed = old_halt_listed || listed.event.event_id == "old-halt";
    EXPECT_TRUE(old_halt_listed);
    // They stay old at every later poll.
    h.clock.advance(900s);
    runtime->poll_due();
    EXPECT_EQ(h.alerts.size(), 4u);

    // The age is configuration.
    Harness wider;
    auto patient =
        wider.make({}, testsupport::immediate_submitter(), {.alert_max_age = std::chrono::days{3}});
    patient->ingest(backlog(wider.clock.now()));
    EXPECT_EQ(wider.alerts.size(), 51u); // also the 48 filings of the next two days
}

TEST(CatalystRuntime, ReplacingTheCongressSourceIgnoresTheOldResult) {
    Harness h;
    h.queued_post = true;
    testsupport::DeferredSubmitter deferred;
    auto runtime = h.make({h.source("congress")}, deferred.submitter());
    runtime->poll_due();
    ASSERT_EQ(deferred.size(), 1u);
    auto old_cancel = h.cancellations["congress"];
    runtime->replace_source("  Congress ", h.source("congress"));
    EXPECT_TRUE(old_cancel->is_set()); // the old client's sleep and transfer stop
    EXPECT_TRUE(deferred.future(0).cancelled()); // it had not started
    EXPECT_EQ(runtime->source_status().at("congress"), "not polled");
    runtime->poll_due(); // due at once
    ASSERT_EQ(deferred.size(), 2u);
    deferred.complete(1, {event("fresh")});
    h.owner.run_posted();
    EXPECT_EQ(runtime->source_status().at("congress"), "ok; 1 event(s)");

    // A collection already running when replaced: its late result is dropped.
    h.clock.advance(900s);
    runtime->poll_due();
    ASSERT_EQ(deferred.size(), 3u);
    runtime->replace_source("congress", h.source("congress"));
    deferred.complete(2, {event("late")});
    h.owner.run_posted();
    EXPECT_EQ(runtime->cached_events().size(), 1u);
    EXPECT_EQ(runtime->source_status().at("congress"), "not polled");

    // Removal, and a mismatched replacement (the old source stays removed).
    runtime->replace_source("congress", std::nullopt);
    EXPECT_FALSE(runtime->source_status().contains("congress"));
    EXPECT_TRUE(runtime->source_names().empty());
    runtime->replace_source("congress", h.source("congress"));
    try {
        runtime->replace_source("congress", h.source("nasdaq"));
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "replacement catalyst source name does not match");
    }
    EXPECT_TRUE(runtime->source_names().empty());
}

TEST(CatalystRuntime, SetContextKeepsABlankActiveSymbolAndRepublishes) {
    Harness h;
    auto runtime = h.make({}, testsupport::immediate_submitter());
    runtime->ingest({event("x", "Wire", "other", {"NVDA"})});
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(h.published[0].at(0).priority, 3);
    runtime->set_context("  ", {" nvda "});
    EXPECT_EQ(runtime->active_symbol(), "AAPL");
    EXPECT_EQ(runtime->watchlist(), (SymbolSet{"NVDA"}));
    ASSERT_EQ(h.published.size(), 2u);
    EXPECT_EQ(h.published[1].at(0).priority, 1);
    runtime->set_context("nvda", {});
    EXPECT_EQ(h.published.back().at(0).priority, 0);
    EXPECT_TRUE(h.calls.empty()); // no poll started
}

TEST(CatalystRuntime, AfterShutdownCompletionsAreInertAndNothingIsSubmitted) {
    Harness h;
    h.queued_post = true;
    testsupport::DeferredSubmitter deferred;
    auto runtime = h.make(h.official(), deferred.submitter());
    runtime->poll_due();
    ASSERT_EQ(deferred.size(), 3u);
    runtime->shutdown();
    for (const auto& [name, cancel] : h.cancellations)
        EXPECT_TRUE(cancel->is_set()) << name;
    EXPECT_TRUE(deferred.future(0).cancelled());
    h.owner.run_posted();
    runtime->ingest({event("late")});
    h.clock.advance(1h);
    runtime->poll_due();
    EXPECT_EQ(deferred.size(), 3u);
    EXPECT_TRUE(runtime->cached_events().empty());
    EXPECT_TRUE(h.published.empty());
    runtime->shutdown(); // twice is harmless
}

// What a deletion of the local data waits for before it removes anything: a collection counts
// until it has ended on its worker, which the shutdown hastens through the source's cancellation.
TEST(CatalystRuntime, ACollectionRunsUntilItHasEndedOnItsWorker) {
    Harness h;
    h.queued_post = true;
    CatalystSource sec = h.source("sec");
    std::shared_ptr<core::CancellationEvent> cancel = sec.cancellation;
    fakes::ManualEvent begun;
    h.answers["sec"] = [cancel, &begun] {
        begun.set();
        cancel->wait();
        return EventList{event("late")};
    };
    core::Executor feeds("test-feeds", 1);
    auto runtime = h.make({sec}, executor_submitter(feeds));
    EXPECT_FALSE(runtime->collections_running());
    runtime->poll_due();
    begun.wait();
    EXPECT_TRUE(runtime->collections_running());
    runtime->shutdown();
    // Joins the worker, which returns once the collection has seen the cancellation.
    feeds.shutdown(true, false);
    EXPECT_FALSE(runtime->collections_running());
    h.owner.run_posted();
    EXPECT_FALSE(fs::exists(h.file())) << "a collection ending after the shutdown saves nothing";
}

TEST(CatalystRuntime, ACompletionAfterDestructionIsDropped) {
    Harness h;
    h.queued_post = true;
    testsupport::DeferredSubmitter deferred;
    auto runtime = h.make({h.source("nasdaq")}, deferred.submitter());
    runtime->poll_due();
    // The collection is "running" on its worker when the runtime goes away.
    auto running = deferred.future(0);
    runtime.reset();
    // Completing it posts a call that must find no runtime (ASan reports any use after free).
    deferred.complete(0, {event("late")});
    // Cancelled at destruction: that completion was posted and finds no runtime.
    EXPECT_EQ(h.owner.run_posted(), 1u);
    EXPECT_TRUE(h.published.empty());
    core::Promise<EventList> started;
    Harness g;
    g.queued_post = true;
    auto second = g.make({g.source("nasdaq")}, [&](std::function<EventList()>) { return started.future(); });
    second->poll_due();
    second.reset();
    started.set_value(EventList{event("late")});
    EXPECT_EQ(g.owner.run_posted(), 1u);
    EXPECT_TRUE(g.published.empty());
    EXPECT_TRUE(g.alerts.empty());
}

TEST(CatalystRuntime, PollIntervals) {
    EXPECT_EQ(poll_interval_seconds("sec"), 900.0);
    EXPECT_EQ(poll_interval_seconds("nasdaq"), 60.0);
    EXPECT_EQ(poll_interval_seconds("white_house"), 900.0);
    EXPECT_EQ(poll_interval_seconds("congress"), 900.0);
}

} // namespace
} // namespace kelvoro::application
