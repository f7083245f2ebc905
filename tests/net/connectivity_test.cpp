/*
 * Checks how the outcomes of requests become an offline or online state. A table of outcome runs
 * is fed to ConnectivityState, a second table fixes which outcome reach_of() gives for each listed
 * error kind, and the last test joins the two: RecordingHttpClient sends through a fake client and
 * reports to a shared ConnectivityMonitor. Times come from a fixed start or a fake clock, so the
 * expected instants are exact.
 */
#include "app/net/connectivity.h"

#include "support/fake_clock.h"
#include "support/fake_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::net {
namespace {

using namespace std::chrono_literals;

constexpr RequestReach R = RequestReach::reached;
constexpr RequestReach U = RequestReach::unreachable;

TEST(Connectivity, OfflineOnceTheLatestRequestsAllFailBeforeAnyAnswerAndOnlineAtTheFirstAnswer) {
    struct Case {
        const char* name;
        std::vector<RequestReach> outcomes;
        bool offline;
        // Counts changes between online and offline, not records: {U, U, R} goes offline and back
        // for 2, while {R, R} stays at 0.
        std::uint64_t revision;
        int since_index; // index of the outcome the offline run began with; -1 for none
    };
    const std::vector<Case> cases = {
        {"nothing_yet", {}, false, 0, -1},
        {"one_unreachable_host", {U}, false, 0, -1},
        {"two_unreachable", {U, U}, true, 1, 0},
        {"run_after_an_answer", {R, U, U, U}, true, 1, 1},
        {"answer_ends_it", {U, U, R}, false, 2, -1},
        {"answer_between_breaks_the_run", {U, R, U}, false, 0, -1},
        {"offline_again", {U, U, R, U, U}, true, 3, 3},
        {"answers_only", {R, R}, false, 0, -1},
    };
    const core::UtcTime start = fakes::DEFAULT_FAKE_UTC;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectivityState state;
        // Outcomes lie one second apart, so {R, U, U, U} must give start + 1 s: the first failure
        // of the run, not the second one that settles it.
        for (std::size_t i = 0; i < c.outcomes.size(); ++i)
            state.record(c.outcomes[i], start + std::chrono::seconds(static_cast<int>(i)));
        const ConnectivitySnapshot snapshot = state.snapshot();
        EXPECT_EQ(snapshot.offline, c.offline);
        EXPECT_EQ(state.offline(), c.offline);
        EXPECT_EQ(snapshot.revision, c.revision);
        if (c.since_index < 0) {
            EXPECT_FALSE(snapshot.offline_since.has_value());
        } else {
            EXPECT_EQ(snapshot.offline_since, start + std::chrono::seconds(c.since_index));
        }
    }
}

TEST(Connectivity, OnlyFailuresBeforeAnyAnswerCountAgainstTheConnection) {
    struct Case {
        HttpErrorKind kind;
        std::optional<RequestReach> reach;
    };
    // A timeout counts as reached but a connect_timeout does not, so the two kinds must stay
    // distinct. No value means that the kind says nothing about the network.
    const std::vector<Case> cases = {
        {HttpErrorKind::resolve, U},          {HttpErrorKind::connect, U},   {HttpErrorKind::connect_timeout, U},
        {HttpErrorKind::tls, U},              {HttpErrorKind::send, U},      {HttpErrorKind::timeout, R},
        {HttpErrorKind::receive, R},          {HttpErrorKind::too_large, R}, {HttpErrorKind::decode, R},
        {HttpErrorKind::redirect_refused, R}, {HttpErrorKind::cancelled, std::nullopt},
        {HttpErrorKind::invalid_url, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(reach_of(c.kind), c.reach);
    }
}

TEST(Connectivity, TheRecordingClientRecordsEveryRequestItPassesOn) {
    fakes::FakeUtcClock clock;
    auto monitor = std::make_shared<ConnectivityMonitor>(clock);
    auto http = std::make_shared<fakes::FakeHttpClient>();
    http->add_json("up.example", "/ok", 500, "{}");
    http->add_error("down.example", "/x", HttpErrorKind::resolve);
    http->add_error("gone.example", "/x", HttpErrorKind::cancelled);
    RecordingHttpClient client(http, monitor);
    auto send = [&](const std::string& url) {
        HttpRequest request;
        request.url = url;
        try {
            return client.send(request).status;
        } catch (const HttpError&) {
            return -1;
        }
    };
    EXPECT_EQ(send("https://down.example/x"), -1);
    // The second failure comes 5 s later and turns the state offline, yet offline_since must name
    // the time of the first.
    clock.advance(5s);
    EXPECT_EQ(send("https://down.example/x"), -1);
    EXPECT_TRUE(monitor->snapshot().offline);
    EXPECT_EQ(monitor->snapshot().offline_since, fakes::DEFAULT_FAKE_UTC);
    // A cancelled request says nothing either way.
    EXPECT_EQ(send("https://gone.example/x"), -1);
    EXPECT_TRUE(monitor->snapshot().offline);
    // Even an error status is an answer: the network works.
    EXPECT_EQ(send("https://up.example/ok"), 500);
    EXPECT_FALSE(monitor->snapshot().offline);
    // The clock has not moved since the second failure, so the answer falls at 5 s.
    EXPECT_EQ(monitor->snapshot().last_reached, fakes::DEFAULT_FAKE_UTC + 5s);
}

} // namespace
} // namespace kelvoro::net
