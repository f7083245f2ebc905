/*
 * Drives the runtime coordinator against fakes for the view, clocks, scheduler, stream and
 * credential store, so time and posted work move just when a test moves them. The fixture's make()
 * fills in what the given options leave out. Tests then start the coordinator, tick it and run the
 * posted work: a tick collects events from due sources, and their results reach the view once that
 * posted work runs. The view logs its calls in order, so many expectations check sequence as well
 * as content.
 */
#include "app/application/runtime_coordinator.h"

#include "app/research/sec_client.h"

#include "support/catalyst_submitters.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/fake_stream_transport.h"
#include "support/in_memory_credential_store.h"
#include "support/recording_runtime_view.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::application {
namespace {

using alerts::AlertType;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// Contains a contact address, which the default sources insist on; the same text without the
// address is refused in a later test.
constexpr const char* USER_AGENT = "Kelvoro/1.3 Pellowan ops@example.test";

// Publication and receipt share one default time, so a test about the age of an event must change
// published_at itself. The link is built from the stored id because the parameter has already been
// moved from.
models::CatalystEvent catalyst_event(std::string id, std::string source, std::string category,
                                     std::vector<std::string> symbols, std::map<std::string, std::string> metadata = {}) {
    models::CatalystEvent e;
    e.event_id = std::move(id);
    e.source = std::move(source);
    e.source_url = "https://example.test/" + e.event_id;
    e.title = "Title " + e.event_id;
    e.category = std::move(category);
    e.symbols = std::move(symbols);
    e.metadata = std::move(metadata);
    e.published_at = fakes::DEFAULT_FAKE_UTC;
    e.received_at = fakes::DEFAULT_FAKE_UTC;
    return e;
}

class Coordinator : public ::testing::Test {
public:
    std::unique_ptr<RuntimeCoordinator> make(fakes::RecordingRuntimeView& v, RuntimeCoordinatorOptions options = {}) {
        // The fake source is filled in just when neither sources nor an HTTP client are given.
        // Passing a client alone therefore makes the coordinator build its default sources, which
        // is how the later tests ask for them.
        if (!options.catalyst_sources && !options.http_client) {
            options.catalyst_sources = std::vector<CatalystSource>{fake_source};
        }
        // Runs a collection inside tick() instead of on a worker, so the collection count can be
        // checked right after the tick.
        if (!options.submitter) {
            options.submitter = testsupport::immediate_submitter();
        }
        // The clocks are replaced whatever the options hold. The coordinator gets pointers into
        // this fixture, so it must be destroyed before the fixture is; the tests keep it in a
        // local variable for that.
        options.clock = &utc;
        options.live.monotonic = &monotonic;
        options.live.utc_clock = &utc;
        return std::make_unique<RuntimeCoordinator>(v, store, folder.path(), transports.factory(),
                                                    scheduler.schedule_fn(), scheduler.post_fn(), std::move(options));
    }

    // The callback reads the fixture's members when it runs, so a test can change next_events
    // after the coordinator is built. Copies of the source still count into the same collections
    // member.
    CatalystSource fake_source{"nasdaq", 60.0,
                               [this](const SymbolSet&) {
                                   ++collections;
                                   return next_events;
                               },
                               nullptr};
    EventList next_events;
    int collections = 0;
    testing::ScratchFolder folder;
    testsupport::InMemoryCredentialStore store;
    fakes::FakeStreamTransportFactory transports;
    fakes::FakeMonotonicClock monotonic;
    fakes::FakeUtcClock utc;
    // Shares the monotonic clock with the coordinator, so scheduled work and the live runtime see
    // the same time.
    fakes::ManualScheduler scheduler{&monotonic};
    fakes::RecordingRuntimeView view;
};

TEST_F(Coordinator, StartSetsTheCatalystContextThenStartsTheLiveRuntime) {
    auto c = make(view);
    EXPECT_TRUE(view.calls.empty()); // nothing before start
    c->start("yahoo", "msft", {"nvda"});
    // The catalyst context is published before the live runtime reports anything, so the order in
    // this list matters. Symbols given in lower case come back in upper case.
    EXPECT_EQ(view.calls, (Calls{"catalysts:0", "ticker_state", "stream_status:SNAPSHOT MODE"}));
    EXPECT_EQ(c->catalysts().active_symbol(), "MSFT");
    EXPECT_EQ(c->live().active_symbol(), "MSFT");
    EXPECT_EQ(collections, 0); // no feed is polled before the first tick

    view.calls.clear();
    c->set_symbols("aapl", {"tsla"});
    // A later change of symbols runs the other way round: the live runtime first, then the
    // catalysts. The new watchlist replaces the old one, so NVDA is gone, and the active symbol
    // isn't added to it.
    EXPECT_EQ(view.calls, (Calls{"ticker_state", "catalysts:0"}));
    EXPECT_EQ(c->catalysts().watchlist(), (SymbolSet{"TSLA"}));
}

TEST_F(Coordinator, OperationsPassToTheLiveRuntime) {
    auto c = make(view);
    c->start("yahoo", "AAPL", {});
    view.calls.clear();
    c->update_snapshot("AAPL", core::Decimal(10), core::Decimal(9), utc.now());
    EXPECT_EQ(view.calls, (Calls{"live_state:AAPL", "ticker_state", "scanner_hits:0"}));
    c->set_interval(60);
    EXPECT_EQ(c->live().interval_seconds(), 60);
    // An unknown provider is refused with an exception. The log is cleared afterwards, so the
    // calls checked below belong to the valid switch alone.
    EXPECT_THROW(c->set_provider("kraken"), std::invalid_argument);
    view.calls.clear();
    // The store holds no key for this provider, so the switch ends in a status asking for
    // credentials and not in an open stream.
    c->set_provider("finnhub");
    EXPECT_EQ(view.calls, (Calls{"ticker_state", "stream_status:CREDENTIALS REQUIRED"}));
}

TEST_F(Coordinator, TickChecksTheStreamThenPollsDueSources) {
    auto c = make(view);
    c->start("yahoo", "AAPL", {});
    c->update_snapshot("AAPL", core::Decimal(10), core::Decimal(9), utc.now());
    next_events = {catalyst_event("n1", "Wire", "other", {"AAPL"})};
    view.calls.clear();
    monotonic.advance(1s);
    c->tick();
    EXPECT_EQ(collections, 1);
    // The health check republished the idle state; the collection's result waits for the owner.
    EXPECT_EQ(view.calls, (Calls{"live_state:AAPL", "ticker_state", "scanner_hits:0"}));
    view.calls.clear();
    // Runs what the tick handed over to the owner's thread; until then the collected event is
    // counted but not shown.
    scheduler.run_posted();
    EXPECT_EQ(view.calls, (Calls{"catalysts:1", "alert:n1"}));
    // The watchlist was empty at start, so being the active symbol is enough for an event to raise
    // this alert type.
    EXPECT_EQ(view.notifications.at(0).alert_type, AlertType::WATCHLIST_NEWS);
    EXPECT_EQ(view.notifications.at(0).symbol, "AAPL");
    // The event's own time and the clock are equal here because the UTC clock hasn't moved; the
    // next test pulls the two apart.
    EXPECT_EQ(view.notifications.at(0).occurred_at, utc.now());
}

// A halt announced at 18:30 New York time and seen by the feed hours later is dated 18:30; an
// alert with no event of its own (a scanner hit) keeps the time it was raised.
TEST_F(Coordinator, ACatalystAlertCarriesItsEventsTimeAndARuntimeAlertTheClocks) {
    auto c = make(view);
    c->start("yahoo", "AAPL", {});
    models::CatalystEvent halt = catalyst_event("h-old", "Nasdaq Trader", "halt", {"AAPL"}, {{"official_status", "HALTED"}});
    // Nine hours and forty minutes before the clock's start, far enough back that the alert's time
    // can't be confused with the time of collection.
    halt.published_at = utc.now() - std::chrono::hours(9) - std::chrono::minutes(40);
    next_events = {halt};
    monotonic.advance(1s);
    // Moves the clock away from the event's receipt time too, so published, received and current
    // time are three different values and the check below can match just one.
    utc.advance(std::chrono::minutes(3));
    c->tick();
    scheduler.run_posted();
    ASSERT_FALSE(view.notifications.empty());
    EXPECT_EQ(view.notifications.back().event_id, "h-old");
    EXPECT_EQ(view.notifications.back().occurred_at, halt.published_at);
    EXPECT_NE(view.notifications.back().occurred_at, utc.now());

    // An alert raised directly has no event behind it, so it takes the clock's reading, three
    // minutes past the start.
    c->runtime_alert(AlertType::VWAP_CROSS, "scan:AAPL:vwap_cross", "Vwap Cross", "Price crossed VWAP 10", "AAPL");
    EXPECT_EQ(view.notifications.back().event_id, "scan:AAPL:vwap_cross");
    EXPECT_EQ(view.notifications.back().occurred_at, utc.now());
}

TEST_F(Coordinator, HaltEventsReachTheLiveRuntime) {
    auto c = make(view);
    c->start("yahoo", "AAPL", {});
    // The official_status entry in the metadata is what becomes the halt status of the live state
    // after the posted work has run.
    next_events = {catalyst_event("h1", "Nasdaq Trader", "halt", {"AAPL"}, {{"official_status", "HALTED"}})};
    c->tick();
    view.calls.clear();
    scheduler.run_posted();
    // Looks for the live update anywhere in the log, because the position among the other calls
    // isn't the point here. The halt reaches the state without producing a scanner hit.
    ASSERT_NE(std::find(view.calls.begin(), view.calls.end(), "live_state:AAPL"), view.calls.end());
    EXPECT_EQ(c->live().states().find("AAPL")->halt_status, "HALTED");
    EXPECT_EQ(view.last_hits, (std::vector<scanner::ScanHit>{}));
    EXPECT_EQ(view.notifications.back().alert_type, AlertType::TRADE_HALT);
}

TEST_F(Coordinator, AlertChannelsFollowTheView) {
    alerts::AlertPreferences all_on;
    all_on.sound = true;
    all_on.desktop = true;
    // The preferences ask for sound and desktop in both passes, so the difference comes from what
    // the view supports. A fresh view in each pass starts with an empty log, and the alert is
    // raised without start() having been called.
    for (const bool with_channels : {false, true}) {
        SCOPED_TRACE(with_channels ? "with sound and desktop" : "visual only");
        fakes::RecordingRuntimeView v(with_channels);
        auto c = make(v);
        c->configure_alerts(all_on);
        c->runtime_alert(AlertType::VWAP_CROSS, "scan:AAPL:vwap_cross", "Vwap Cross",
                         "Price crossed VWAP 10", "AAPL");
        const std::string id = "scan:AAPL:vwap_cross";
        // The visual alert goes first, then sound, then desktop, all with the same id.
        const Calls expected = with_channels ? Calls{"alert:" + id, "sound:" + id, "desktop:" + id} : Calls{"alert:" + id};
        EXPECT_EQ(v.calls, expected);
        ASSERT_EQ(v.notifications.size(), 1u);
        EXPECT_EQ(v.notifications[0].symbol, "AAPL");
        EXPECT_EQ(v.notifications[0].occurred_at, utc.now());
        EXPECT_EQ(v.notifications[0].title, "Vwap Cross");
    }
}

TEST_F(Coordinator, ConfigureAlertsReplacesPreferencesAndKeepsTheDeliveryMemory) {
    auto c = make(view);
    // Delivered under the default preferences, so that its id is already remembered when the
    // preferences are replaced.
    c->runtime_alert(AlertType::VWAP_CROSS, "id-1", "t", "m", std::nullopt);
    alerts::AlertPreferences only_vwap;
    only_vwap.enabled = {AlertType::VWAP_CROSS};
    c->configure_alerts(only_vwap);
    for (const AlertType type : alerts::ALL_ALERT_TYPES) {
        SCOPED_TRACE(std::string(alerts::to_text(type)));
        // Each type gets a new id, so a refusal here comes from the preferences and not from the
        // memory of earlier deliveries.
        const bool delivered = c->alert_dispatcher.dispatch({"other-" + std::string(alerts::to_text(type)), type, "t",
                                                            "m", std::nullopt, utc.now()});
        EXPECT_EQ(delivered, type == AlertType::VWAP_CROSS);
    }
    // The type is enabled and the clock hasn't moved, so the refusal shows that the id from before
    // the change is still remembered.
    EXPECT_FALSE(c->alert_dispatcher.dispatch({"id-1", AlertType::VWAP_CROSS, "t", "m", std::nullopt, utc.now()}));
}

TEST_F(Coordinator, ShutdownRunsOnceAndTickAfterItDoesNothing) {
    auto c = make(view);
    c->start("yahoo", "AAPL", {});
    c->shutdown();
    EXPECT_TRUE(c->catalysts().is_shut_down());
    EXPECT_TRUE(c->executor()->is_shutdown()); // its own pool, stopped without waiting
    view.calls.clear();
    // An hour would make the source due, so a count of zero afterwards is the work of the shutdown
    // and not of the schedule. The second shutdown must not add any calls to the view either.
    monotonic.advance(1h);
    c->tick();
    c->shutdown();
    EXPECT_EQ(collections, 0);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(Coordinator, AGivenExecutorIsLeftRunning) {
    auto executor = std::make_shared<core::Executor>("TestFeeds", 1);
    RuntimeCoordinatorOptions options;
    // Handing in an executor leaves its ownership outside: neither shutdown() nor destroying the
    // coordinator stops it, so the test has to stop it at the end.
    options.executor = executor;
    auto c = make(view, std::move(options));
    EXPECT_FALSE(c->owns_executor());
    c->shutdown();
    EXPECT_FALSE(executor->is_shutdown());
    c.reset();
    EXPECT_FALSE(executor->is_shutdown());
    executor->shutdown();
}

TEST_F(Coordinator, OwnExecutorIsTheTwoFeedWorkers) {
    auto c = make(view);
    EXPECT_TRUE(c->owns_executor());
    EXPECT_EQ(c->executor()->name_prefix(), "KelvoroFeeds");
    EXPECT_EQ(c->executor()->workers(), 2);
}

TEST_F(Coordinator, RefreshCredentialSourceRebuildsOnlyCongress) {
    store.save(security::ProviderCredentials("congress", {{"api_key", "CONGRESSKEY1"}}));
    RuntimeCoordinatorOptions options;
    // With sources given, the stored key isn't turned into a Congress source at construction. The
    // client and user agent are supplied so that a refresh can build one later.
    options.catalyst_sources = std::vector<CatalystSource>{fake_source};
    options.http_client = std::make_shared<fakes::FakeHttpClient>();
    options.user_agent = USER_AGENT;
    auto c = make(view, std::move(options));
    // Another provider's key has no catalyst source behind it, so the list stays as it is. The
    // next call shows that the id is trimmed and matched without regard to case.
    c->refresh_credential_source("finnhub");
    EXPECT_EQ(c->catalysts().source_names(), std::vector<std::string>{"nasdaq"});
    c->refresh_credential_source("  CONGRESS ");
    EXPECT_EQ(c->catalysts().source_names(), (std::vector<std::string>{"nasdaq", "congress"}));

    // A failing store reaches the caller and leaves the source as it was.
    store.fail_with("Secure storage is locked.");
    EXPECT_THROW(c->refresh_credential_source("congress"), security::CredentialStorageError);
    EXPECT_EQ(c->catalysts().source_names(), (std::vector<std::string>{"nasdaq", "congress"}));

    store.fail_with(std::nullopt);
    // The store works again but holds no key, which removes the source; a failing store just above
    // left it in place. An absent key and an unreadable one must stay distinct.
    store.remove("congress");
    c->refresh_credential_source("congress");
    EXPECT_EQ(c->catalysts().source_names(), std::vector<std::string>{"nasdaq"});

    // The key is back in the store, so the source would return on a refresh if the shutdown didn't
    // prevent it.
    store.save(security::ProviderCredentials("congress", {{"api_key", "CONGRESSKEY1"}}));
    c->shutdown();
    c->refresh_credential_source("congress");
    EXPECT_EQ(c->catalysts().source_names(), std::vector<std::string>{"nasdaq"});
}

// With a reader the Congress key is never read in place: the default sources start without
// the Congress source, which joins (or goes) when the key's answer comes back; a failing store
// and an overtaken or late answer leave the sources as they are.
TEST_F(Coordinator, WithAReaderTheCongressSourceFollowsTheKeysAnswer) {
    // A read in place would throw while the coordinator is being built, so getting past make()
    // proves that the reader was used.
    store.fail_with("A read in place would fail.");
    // Keeps each request with its callback, so the test can answer late or out of order. The
    // reader refers to this list, so it is declared before the coordinator and outlives it.
    std::vector<std::pair<std::string, std::function<void(CredentialAnswer)>>> reads;
    RuntimeCoordinatorOptions options;
    options.http_client = std::make_shared<fakes::FakeHttpClient>();
    options.user_agent = USER_AGENT;
    options.read_credentials = [&reads](std::string provider_id, std::function<void(CredentialAnswer)> answer) {
        reads.emplace_back(std::move(provider_id), std::move(answer));
    };
    auto c = make(view, std::move(options));
    const std::vector<std::string> without{"sec", "nasdaq", "white_house"};
    const std::vector<std::string> with{"sec", "nasdaq", "white_house", "congress"};
    EXPECT_EQ(c->catalysts().source_names(), without);
    // Construction sends the first request by itself, which is why the loop below refreshes from
    // its second step on.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].first, "congress");
    const security::ProviderCredentials key("congress", {{"api_key", "CONGRESSKEY1"}});
    struct Step {
        const char* name;
        CredentialAnswer answer;
        std::vector<std::string> sources;
    };
    // The second field of an answer tells a store failure from a plain absence: an empty answer
    // marked true keeps the source, and the same empty answer marked false removes it.
    const Step steps[] = {
        {"a stored key", {key, false}, with},
        {"a failing store keeps the source", {std::nullopt, true}, with},
        {"no key", {std::nullopt, false}, without},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        if (i > 0)
            c->refresh_credential_source("congress");
        ASSERT_EQ(reads.size(), i + 1);
        reads.back().second(steps[i].answer);
        EXPECT_EQ(c->catalysts().source_names(), steps[i].sources);
    }
    c->refresh_credential_source("congress");
    c->refresh_credential_source("congress");
    // One request from construction, two from the loop and two just now make five. The fourth was
    // overtaken by the fifth before it was answered, so its key must be ignored.
    ASSERT_EQ(reads.size(), 5u);
    reads[3].second({key, false});
    EXPECT_EQ(c->catalysts().source_names(), without) << "an overtaken answer changes nothing";
    c->shutdown();
    // This is the newest request, so it would count as current; the shutdown alone makes its
    // answer void.
    reads[4].second({key, false});
    EXPECT_EQ(c->catalysts().source_names(), without) << "an answer after the shutdown changes nothing";
    c.reset();
}

TEST_F(Coordinator, DefaultSourcesNeedAContactAddressAndAClient) {
    RuntimeCoordinatorOptions no_contact;
    no_contact.http_client = std::make_shared<fakes::FakeHttpClient>();
    no_contact.user_agent = "Kelvoro/1.3 Pellowan";
    // The client makes the coordinator build its default sources, and a user agent without a
    // contact address stops that at construction.
    EXPECT_THROW(make(view, std::move(no_contact)), std::invalid_argument);

    RuntimeCoordinatorOptions defaults;
    defaults.http_client = std::make_shared<fakes::FakeHttpClient>();
    defaults.user_agent = USER_AGENT;
    auto c = make(view, std::move(defaults));
    // The store is empty, so the default list comes without the Congress source, which needs a
    // key.
    EXPECT_EQ(c->catalysts().source_names(), (std::vector<std::string>{"sec", "nasdaq", "white_house"}));

    RuntimeCoordinatorOptions configured;
    // No user agent is set, so the coordinator falls back to the configured one, and that passes
    // the contact check, since the three sources are built.
    configured.http_client = std::make_shared<fakes::FakeHttpClient>();
    auto d = make(view, std::move(configured));
    EXPECT_EQ(d->user_agent(), research::sec_user_agent()); // the one configured definition
    EXPECT_EQ(d->catalysts().source_names().size(), 3u);
}

TEST_F(Coordinator, GivenSourcesBuildNoClientSoNoUserAgentIsChecked) {
    RuntimeCoordinatorOptions options;
    options.catalyst_sources = std::vector<CatalystSource>{fake_source};
    // This text has no contact address, yet given sources are taken as they are and no client is
    // built that would need one.
    options.user_agent = "no contact";
    EXPECT_NO_THROW(make(view, std::move(options)));
}

TEST_F(Coordinator, AFailingCredentialStoreFailsConstructionWithDefaultSources) {
    // Without a reader the key is read while the default sources are being built, so the store's
    // error leaves the constructor instead of being taken for a missing key.
    store.fail_with("Secure storage is locked.");
    RuntimeCoordinatorOptions options;
    options.http_client = std::make_shared<fakes::FakeHttpClient>();
    options.user_agent = USER_AGENT;
    EXPECT_THROW(make(view, std::move(options)), security::CredentialStorageError);
}

} // namespace
} // namespace kelvoro::application

namespace kelvoro::application {
namespace {

TEST_F(Coordinator, ARallyOfNewHighsWithinTheCooldownRaisesOneAlert) {
    // With a key in the store, starting this provider opens a stream, whose transport the test
    // then drives by hand.
    store.save(security::ProviderCredentials("finnhub", {{"api_key", "TESTKEY1234"}}));
    auto c = make(view);
    c->start("finnhub", "AAPL", {});
    transports.made.back()->fire_opened();
    // Sets a starting price of 100 before the first trade arrives, with 99 in the previous-close
    // position.
    c->update_snapshot("AAPL", core::Decimal(100), core::Decimal(99), utc.now());
    // 2026-12-14T18:05:09Z, in the regular session.
    constexpr std::int64_t epoch_ms = 1'797'271'509'000LL;
    std::int64_t at_ms = epoch_ms;
    // Sends one trade as a stream message. The UTC clock and the trade's own time both move by 500
    // ms, so the trades keep pace with the clock, while the monotonic clock moves separately.
    auto trade = [&](int price) {
        monotonic.advance(60ms); // past the publish throttle: every trade publishes and scans
        utc.advance(500ms);
        at_ms += 500;
        transports.made.back()->fire_message(R"({"type":"trade","data":[{"s":"AAPL","p":)" + std::to_string(price) +
                                             R"(,"v":10,"t":)" + std::to_string(at_ms) + "}]}");
    };
    auto highs = [&] {
        return std::count_if(view.notifications.begin(), view.notifications.end(),
                             [](const alerts::AlertNotification& n) { return n.alert_type == AlertType::NEW_DAY_HIGH; });
    };
    // Prices climb from 100 to 199 while 100 × 0.5 s = 50 s pass, less than the 60-second
    // cooldown, so one alert must stand for the whole climb.
    for (int i = 0; i < 100; ++i)
        trade(100 + i); // 100 new highs within 50 seconds
    ASSERT_EQ(highs(), 1);
    const alerts::AlertNotification first = *std::find_if(
        view.notifications.begin(), view.notifications.end(),
        [](const alerts::AlertNotification& n) { return n.alert_type == AlertType::NEW_DAY_HIGH; });
    EXPECT_EQ(first.event_id, "scan:AAPL:new_day_high");
    // Checks just the start of the message, because the price at which the first alert fires isn't
    // fixed by this test.
    EXPECT_EQ(first.message.rfind("Day high ", 0), 0u);

    utc.advance(11s); // the first delivery is now more than 60 s ago
    // The call adds its own half second, so the scan runs at 50 + 11 + 0.5 = 61.5 s. The same
    // event id may then be delivered again.
    trade(250);
    EXPECT_EQ(highs(), 2);
    // Searches from the end to find the second alert, whose message must name the new price and
    // not one from the earlier climb.
    const auto last = std::find_if(view.notifications.rbegin(), view.notifications.rend(),
                                   [](const alerts::AlertNotification& n) { return n.alert_type == AlertType::NEW_DAY_HIGH; });
    EXPECT_EQ(last->message, "Day high 250");
}

} // namespace
} // namespace kelvoro::application
