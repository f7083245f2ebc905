// The window's background tasks: one report each, on the GUI thread, whatever the call does;
// the quote task's cancellation and withdrawal; the optional arguments built from a request.
#include "app/historical_store/historical_store.h"
#include "app/market_data/execution_gate.h"
#include "app/models/errors.h"
#include "app/ui/tasks/background_tasks.h"
#include "support/daily_bars.h"
#include "support/fake_clock.h"
#include "support/scratch_folder.h"
#include "ui_support/market_fakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <latch>
#include <memory>
#include <semaphore>

namespace kelvoro::ui {
namespace {

using fakes::ScriptedMarketDataSource;

// Each test scripts a fake source, builds a task around it and starts it on a thread pool, then
// checks what came back on the GUI thread. Control goes from start to a pool thread, which calls
// the source and posts a report, and from there through the task's carrier to a collector. The
// collector has to be connected before the start, and the reports can be read only after settle
// has waited for the pool and run the event loop. The fixture shares one pool, one source and one
// list of saved quotes, so loops over several cases replace or clear what they count.
application::SymbolRequest request_for(std::string symbol, std::string asset_class = "unknown") {
    application::SymbolRequest request;
    request.symbol = std::move(symbol);
    // Generation and request id are fixed so that two calls with the same arguments compare equal.
    // The success test relies on this when it checks that a report carries its own request back.
    request.generation = 3;
    request.request_id = 7;
    request.asset_class = std::move(asset_class);
    return request;
}

models::QuoteSnapshot quote_of(std::string symbol, std::string_view last) {
    models::QuoteSnapshot quote;
    quote.instrument.identifier.symbol = std::move(symbol);
    quote.last = core::Decimal::from_text(last);
    return quote;
}

// Collects every report of one carrier, with the thread each arrived on.
template <class Report>
struct Reports {
    std::vector<Report> items;
    std::vector<QThread*> threads;
};

// The connection has no context object, so the lambda runs directly on whichever thread emits
// finished, and the recorded thread is the emitting one. The lambda holds a share of the result,
// which keeps it valid for as long as the connection exists. Report cannot be deduced from the
// argument, so callers name both template types.
template <class Carrier, class Report>
std::shared_ptr<Reports<Report>> collect(Carrier* carrier) {
    auto reports = std::make_shared<Reports<Report>>();
    QObject::connect(carrier, &Carrier::finished, [reports](const Report& report) {
        reports->items.push_back(report);
        reports->threads.push_back(QThread::currentThread());
    });
    return reports;
}

// Lets the pool finish, then delivers every posted report.
void settle(QThreadPool& pool) {
    // A failed ASSERT returns from this function only, so after a timeout the calling test still
    // goes on to its own checks.
    ASSERT_TRUE(pool.waitForDone(30000)); // a hang guard, not a timing assertion
    // Waiting for the pool delivers nothing by itself: a report posted from a pool thread stays in
    // this thread's event queue until the loop runs. The second pass picks up events that were
    // posted while the first was being handled.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The fixture keeps everything a running task may touch alive for the whole test, and gives the
// tests one source and one saver to inspect afterwards.
class BackgroundTasks : public ::testing::Test {
protected:
    // With a single thread the tasks run one after another, and one blocked runnable is enough to
    // keep everything behind it in the queue. The withdrawal test depends on that.
    void SetUp() override { pool.setMaxThreadCount(1); }
    // The wait has to happen here and not in the pool's destructor. Members are destroyed in
    // reverse order, so saver, saved and market would already be gone when the pool's own wait
    // began, and a late task would write into a dead vector.
    void TearDown() override { pool.waitForDone(); }

    // Runs a history task on the pool to its end and hands back what it reported.
    std::vector<HistoryReport> run(const std::shared_ptr<_HistoryRefreshTask>& task) {
        // Connected before the start, because a report emitted with no receiver is lost.
        auto reports = collect<_HistoryRefreshSignals, HistoryReport>(task->carrier);
        task->start(pool);
        settle(pool);
        return reports->items;
    }

    // Declared before the pool, so it is destroyed after it and outlives the runnables that report
    // through carriers tied to it.
    QObject owner;
    QThreadPool pool;
    std::shared_ptr<ScriptedMarketDataSource> market = std::make_shared<ScriptedMarketDataSource>();
    // Written on the pool thread without a lock. The tests read or clear it only when no task is
    // running, that is after settle or before a start.
    std::vector<std::pair<std::string, std::string>> saved; // (symbol, provider id)
    _QuoteRefreshTask::QuoteSaver saver = [this](const models::QuoteSnapshot& quote, std::string_view provider) {
        saved.emplace_back(quote.instrument.identifier.symbol, std::string(provider));
    };
};

// The plain path from end to end: the source answers, the saver gets the quote with the provider
// id, and one report arrives with the same quote.
TEST_F(BackgroundTasks, QuoteSuccessIsSavedAndReportedOnceOnTheGuiThread) {
    market->on_quote = [](const std::string& symbol, const market_data::QuoteFetchOptions&) {
        return fakes::provider_answer(quote_of(symbol, "190.25"), "yahoo");
    };
    auto task = std::make_shared<_QuoteRefreshTask>(market, saver, request_for("AAPL"), &owner);
    auto reports = collect<_QuoteRefreshSignals, QuoteReport>(task->carrier);
    task->start(pool, QUOTE_TASK_PRIORITY);
    settle(pool);

    ASSERT_EQ(reports->items.size(), 1u);
    const QuoteReport& report = reports->items.front();
    // The whole request comes back, generation and request id included, so the receiver can tell
    // which request a report answers.
    EXPECT_EQ(report.request, request_for("AAPL"));
    EXPECT_EQ(report.provider_id, "yahoo");
    ASSERT_TRUE(report.quote.has_value());
    EXPECT_EQ(report.quote->last.to_string(), "190.25");
    EXPECT_FALSE(report.error);
    EXPECT_EQ(reports->threads.front(), QThread::currentThread());
    ASSERT_EQ(market->quotes().size(), 1u);
    // The fetch must have run off the GUI thread while the report arrived on it. The two thread
    // checks together cover both sides of the hand-over.
    EXPECT_NE(market->quotes().front().thread, QThread::currentThread());
    EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{"AAPL", "yahoo"}}));
    // A task is good for one start. A second one throws even though the first run has finished.
    EXPECT_THROW(task->start(pool), std::logic_error);
}

// Whatever goes wrong, the receiver gets exactly one report with an error, no quote and the
// provider id "fabric". That holds even where the source had already answered as "yahoo" and only
// the save failed.
TEST_F(BackgroundTasks, QuoteFailuresReportTheServiceProviderAndSaveNothing) {
    enum class Way { cancelled_before, cancelled_during_fetch, save_fails, service_throws, non_standard_throw };
    struct Case {
        Way way;
        std::string text;
        int service_calls;
        bool cancelled;
    };
    // The call count shows where a run stopped. A task cancelled before its start makes 0 calls,
    // so the flag is checked ahead of the fetch; one cancelled during the fetch makes 1 call and
    // must still end as superseded.
    const std::vector<Case> cases{
        {Way::cancelled_before, "Quote request was superseded.", 0, true},
        {Way::cancelled_during_fetch, "Quote request was superseded.", 1, true},
        {Way::save_fails, "database is locked", 1, false},
        {Way::service_throws, "All providers failed.", 1, false},
        {Way::non_standard_throw, "Unexpected background task failure.", 1, false},
    };
    for (const Case& c : cases) {
        // Two cases expect the same text, so the enum's number is added to tell them apart in a
        // failure message.
        SCOPED_TRACE(c.text + " " + std::to_string(static_cast<int>(c.way)));
        // A fresh source starts its call record at zero. With a shared one, the third case would
        // count the calls of the second as well.
        market = std::make_shared<ScriptedMarketDataSource>();
        saved.clear();
        // Declared ahead of the script, which captures it by reference. It is assigned further
        // down, before the start, so the script finds a valid task by the time it runs.
        std::shared_ptr<_QuoteRefreshTask> task;
        market->on_quote = [&](const std::string& symbol, const market_data::QuoteFetchOptions&) {
            // The script cancels and then still returns a good quote. The task therefore has to
            // look at the flag again after the fetch, or the superseded quote would be saved.
            if (c.way == Way::cancelled_during_fetch) task->cancel();
            if (c.way == Way::service_throws) throw std::runtime_error("All providers failed.");
            // An int is no std::exception and has no message, so the task must catch it separately
            // and fall back to a general text.
            if (c.way == Way::non_standard_throw) throw 42;
            return fakes::provider_answer(quote_of(symbol, "1.00"), "yahoo");
        };
        _QuoteRefreshTask::QuoteSaver save = saver;
        if (c.way == Way::save_fails)
            save = [](const models::QuoteSnapshot&, std::string_view) { throw std::runtime_error("database is locked"); };
        task = std::make_shared<_QuoteRefreshTask>(market, save, request_for("AAPL"), &owner);
        auto reports = collect<_QuoteRefreshSignals, QuoteReport>(task->carrier);
        // Cancelling is not withdrawing: the task is still started afterwards, runs on the pool
        // and reports once.
        if (c.way == Way::cancelled_before) task->cancel();
        task->start(pool);
        settle(pool);

        ASSERT_EQ(reports->items.size(), 1u);
        const QuoteReport& report = reports->items.front();
        EXPECT_EQ(report.provider_id, "fabric");
        EXPECT_FALSE(report.quote.has_value());
        EXPECT_EQ(task_error_text(report.error), c.text);
        EXPECT_EQ(is_request_cancelled(report.error), c.cancelled);
        EXPECT_EQ(static_cast<int>(market->quotes().size()), c.service_calls);
        // The save_fails case replaces the saver with one that never writes to saved, so an empty
        // list would prove nothing there.
        if (c.way != Way::save_fails) {
            EXPECT_TRUE(saved.empty());
        }
    }
}

// Unlike a cancelled task, a withdrawn one leaves no report at all. The only pool thread is
// blocked first, so the task is certain to be still queued when it is withdrawn.
TEST_F(BackgroundTasks, QuoteWithdrawnFromTheQueueNeverRunsNorReports) {
    std::binary_semaphore release{0};
    std::latch blocking{1};
    // The pool's own join is invisible to ThreadSanitizer: the worker's last touch of this frame
    // is ordered before the test's end by a latch instead.
    std::latch finished{1};
    pool.start([&] {
        blocking.count_down();
        release.acquire();
        finished.count_down();
    });
    // Waits until the blocker really occupies the thread. Without this the task could be taken up
    // first, and withdraw would come too late.
    blocking.wait();
    auto task = std::make_shared<_QuoteRefreshTask>(market, saver, request_for("AAPL"), &owner);
    auto reports = collect<_QuoteRefreshSignals, QuoteReport>(task->carrier);
    task->start(pool, QUOTE_TASK_PRIORITY);
    // The first call takes the task out of the queue and says so; the second finds nothing left to
    // take and returns false.
    EXPECT_TRUE(task->withdraw());
    EXPECT_FALSE(task->withdraw());
    // Released only after the withdrawal, so the thread is free again and would run the task
    // during settle if it were still queued.
    release.release();
    settle(pool);
    finished.wait();
    EXPECT_TRUE(reports->items.empty());
    EXPECT_TRUE(market->quotes().empty());
    // start was called, yet started() is false: it tells whether the task began to run, not
    // whether it was queued.
    EXPECT_FALSE(task->started());
}

// Starts held for the first frame run in the order they were asked for when released; a task
// withdrawn while its start is held is never handed to a pool, and later starts go at once.
TEST_F(BackgroundTasks, HeldStartsRunInOrderOnReleaseAndAWithdrawnOneNeverRuns) {
    DispatchHold hold;
    hold.hold();
    auto kept = std::make_shared<_QuoteRefreshTask>(market, saver, request_for("AAPL"), &owner);
    auto dropped = std::make_shared<_QuoteRefreshTask>(market, saver, request_for("MSFT"), &owner);
    auto kept_reports = collect<_QuoteRefreshSignals, QuoteReport>(kept->carrier);
    auto dropped_reports = collect<_QuoteRefreshSignals, QuoteReport>(dropped->carrier);
    std::vector<std::string> order;
    hold.run_or_hold([&] { order.push_back("AAPL"); kept->start(pool); });
    // What is held is the callback, not the task. This one still runs on release and still calls
    // start, which must do nothing for a withdrawn task.
    hold.run_or_hold([&] { order.push_back("MSFT"); dropped->start(pool); });
    EXPECT_EQ(hold.held_count(), 2u);
    EXPECT_TRUE(order.empty());
    // Withdrawing succeeds although start has not been called yet, and the task remembers it for
    // the start that follows.
    EXPECT_TRUE(dropped->withdraw());
    hold.release();
    // Both names appear because both callbacks ran, in the order they were given. That the second
    // task stayed idle is shown by its missing report below.
    EXPECT_EQ(order, (std::vector<std::string>{"AAPL", "MSFT"}));
    EXPECT_FALSE(hold.holding());
    // Once released, the hold passes a callback straight through. The next line finds its effect
    // without any event loop in between.
    hold.run_or_hold([&] { order.push_back("later"); });
    EXPECT_EQ(order.back(), "later");
    settle(pool);
    EXPECT_EQ(kept_reports->items.size(), 1u);
    EXPECT_TRUE(dropped_reports->items.empty());
    EXPECT_FALSE(dropped->started());
    ASSERT_EQ(market->quotes().size(), 1u);
    EXPECT_EQ(market->quotes()[0].symbol, "AAPL");
}

// Quote and history options must derive the asset class and the canonical id from a request in the
// same way, and differ in the cancellation flag.
TEST_F(BackgroundTasks, QuoteOptionsFollowTheRequest) {
    struct Case {
        std::string asset_class;
        std::optional<std::int64_t> instrument_id;
        std::optional<market_data::AssetClass> expected_class;
        std::optional<std::string> expected_canonical;
    };
    // An unknown, empty or unrecognised class gives no class rather than an error. An instrument
    // id turns into text with a prefix, so 42 becomes "instrument:42", and a missing id gives no
    // canonical id.
    const std::vector<Case> cases{
        {"unknown", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"bogus", std::nullopt, std::nullopt, std::nullopt},
        {"etf", std::nullopt, market_data::AssetClass::ETF, std::nullopt},
        {"equity", 42, market_data::AssetClass::EQUITY, "instrument:42"},
    };
    core::CancellationEvent flag;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset_class);
        application::SymbolRequest request = request_for("AAPL", c.asset_class);
        request.instrument_id = c.instrument_id;
        request.provider_symbols = {{"finnhub", "AAPL"}, {"yahoo", "AAPL"}};
        const auto quote = quote_options_for(request, &flag);
        EXPECT_EQ(quote.asset_class, c.expected_class);
        EXPECT_EQ(quote.canonical_instrument_id, c.expected_canonical);
        EXPECT_EQ(quote.provider_symbols, request.provider_symbols);
        // Compares addresses: the options point at the caller's flag, so a later cancel reaches
        // the running fetch, and the flag has to outlive the options.
        EXPECT_EQ(quote.cancellation_event, &flag);
        const auto history = history_options_for(request);
        EXPECT_EQ(history.asset_class, c.expected_class);
        EXPECT_EQ(history.canonical_instrument_id, c.expected_canonical);
        // History options are built without a flag, so a history fetch made with them cannot be
        // interrupted through the options.
        EXPECT_EQ(history.cancellation_event, nullptr);
    }
}

// Turns a day count into an ISO date, so loops can add days and leave month ends to the calendar:
// 2026-01-05 plus 27 days gives "2026-02-01". The casts are needed because chrono types cannot be
// passed to a printf-style function.
std::string iso(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// The report is expected to hold what the database has after the save, not just what the source
// answered. The source gives 10 bars, 200 are already stored, and 210 must come back.
TEST_F(BackgroundTasks, HistoryReportsEveryStoredBarOfTheProviderInTheWindow) {
    testing::ScratchFolder folder{"kelvoro-history-task-"};
    const auto database = folder.path() / "history.sqlite";
    using namespace std::chrono;
    const sys_days first_day = sys_days{year{2026} / January / 5};
    {
        std::vector<models::OhlcvBar> earlier;
        // One bar for each calendar day from 2026-01-05 to 2026-07-23. The scripted answer
        // continues on 2026-07-24, so no day occurs twice and the counts simply add up.
        for (int i = 0; i < 200; ++i) earlier.push_back(fakes::flat_bar(iso(first_day + days{i}), "100"));
        // The store lives in its own scope, so it is closed before the task opens the same file.
        historical_store::HistoricalStore store(database);
        // Saved under the provider id that the answer below will name, since the report covers
        // that provider's bars.
        store.upsert_bars(earlier, "yahoo");
    }
    market->on_history = [&](const models::InstrumentIdentifier&) {
        providers::HistoricalPayload payload;
        for (int i = 200; i < 210; ++i) payload.bars.push_back(fakes::flat_bar(iso(first_day + days{i}), "101"));
        return fakes::provider_answer(payload, "yahoo", "Yahoo Finance");
    };
    fakes::FakeUtcClock clock; // 2026-12-14
    auto task = std::make_shared<_HistoryRefreshTask>(market, database, request_for("AAPL", "etf"), 400, &owner, clock);
    const std::vector<HistoryReport> reports = run(task);

    ASSERT_EQ(reports.size(), 1u);
    const HistoryReport& report = reports.front();
    ASSERT_FALSE(report.error) << task_error_text(report.error);
    EXPECT_EQ(report.provider_id, "yahoo");
    EXPECT_EQ(report.provider_name, "Yahoo Finance");
    ASSERT_TRUE(report.bars.has_value());
    ASSERT_EQ(report.bars->size(), 210u);
    EXPECT_EQ(core::to_iso(report.bars->front().date), "2026-01-05");
    // The first bar comes from the stored set and the last, with close 101, from the new answer,
    // so both parts are present and in date order.
    EXPECT_EQ(report.bars->back().close.to_string(), "101");
    ASSERT_EQ(market->histories().size(), 1u);
    const auto call = market->histories().front();
    EXPECT_EQ(call.options.asset_class, market_data::AssetClass::ETF);
    // 400 days back from 2026-12-14 is 2025-11-09. Both ends of the range lie on midnight UTC.
    EXPECT_EQ(call.start, core::parse_iso_utc("2025-11-09T00:00:00Z"));
    EXPECT_EQ(call.end, core::parse_iso_utc("2026-12-14T00:00:00Z"));
    EXPECT_EQ(market->resolved, std::vector<std::string>{"AAPL"});
}

// The fetch itself succeeds here; the error arises only when the store finds no bar worth keeping.
// It must still reach the receiver as a report.
TEST_F(BackgroundTasks, HistoryWhoseBarsAllFailValidationReportsTheStoreError) {
    testing::ScratchFolder folder{"kelvoro-history-task-"};
    market->on_history = [](const models::InstrumentIdentifier&) {
        providers::HistoricalPayload payload;
        payload.bars.push_back(fakes::daily_bar("2026-12-01", "10", "5", "12", "11")); // high below low
        return fakes::provider_answer(payload);
    };
    auto task = std::make_shared<_HistoryRefreshTask>(market, folder.path() / "history.sqlite", request_for("AAPL"),
                                                      30, &owner);
    const std::vector<HistoryReport> reports = run(task);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(task_error_text(reports.front().error), "No valid bars to upsert.");
    // A failed history report leaves the provider id empty, unlike a failed quote report, which
    // names "fabric".
    EXPECT_EQ(reports.front().provider_id, "");
    EXPECT_FALSE(reports.front().bars.has_value());
}

// Without a database (local data was deleted) the task reports what the store would have kept:
// sorted by day, impossible bars and later bars of a day already kept dropped.
TEST_F(BackgroundTasks, HistoryWithoutADatabaseReportsTheBarsTheStoreWouldKeep) {
    market->on_history = [](const models::InstrumentIdentifier&) {
        providers::HistoricalPayload payload;
        // The four bars arrive out of order. After the impossible one of 12-03 and the second one
        // of 12-02 are dropped, 12-01 at 101 and 12-02 at 102 remain, in that order.
        payload.bars.push_back(fakes::flat_bar("2026-12-02", "102"));
        payload.bars.push_back(fakes::daily_bar("2026-12-03", "10", "5", "12", "11")); // high below low
        payload.bars.push_back(fakes::flat_bar("2026-12-01", "101"));
        payload.bars.push_back(fakes::flat_bar("2026-12-02", "999"));
        return fakes::provider_answer(payload, "yahoo", "Yahoo Finance");
    };
    fakes::FakeUtcClock clock;
    auto task =
        std::make_shared<_HistoryRefreshTask>(market, std::nullopt, request_for("AAPL"), 30, &owner, clock);
    const std::vector<HistoryReport> reports = run(task);

    ASSERT_EQ(reports.size(), 1u);
    const HistoryReport& report = reports.front();
    ASSERT_FALSE(report.error) << task_error_text(report.error);
    EXPECT_EQ(report.provider_id, "yahoo");
    ASSERT_TRUE(report.bars.has_value());
    ASSERT_EQ(report.bars->size(), 2u);
    EXPECT_EQ(core::to_iso(report.bars->front().date), "2026-12-01");
    // 102 and not 999: among valid bars of one day the first to arrive wins.
    EXPECT_EQ(report.bars->back().close.to_string(), "102");
}

// A comparison needs two histories. An empty one gives an error of the task's own, while a failing
// fetch passes its own message through.
TEST_F(BackgroundTasks, ComparisonNeedsBarsOnBothSides) {
    struct Case {
        bool benchmark_fails;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{false, "No bars to compare."}, {true, "benchmark history failed"}}) {
        SCOPED_TRACE(c.text);
        market = std::make_shared<ScriptedMarketDataSource>();
        market->on_history = [&](const models::InstrumentIdentifier& identifier) {
            providers::HistoricalPayload payload;
            // Only the benchmark side misbehaves: without a throw its payload stays empty, while
            // the other side has one bar.
            if (identifier.symbol == "SPY") {
                if (c.benchmark_fails) throw std::runtime_error("benchmark history failed");
            } else {
                payload.bars.push_back(fakes::flat_bar("2026-12-01", "10"));
            }
            return fakes::provider_answer(payload);
        };
        auto task = std::make_shared<_ComparisonTask>(market, "AAPL", "SPY", &owner);
        auto reports = collect<_ComparisonSignals, ComparisonReport>(task->carrier);
        task->start(pool);
        settle(pool);
        ASSERT_EQ(reports->items.size(), 1u);
        EXPECT_FALSE(reports->items.front().result.has_value());
        EXPECT_EQ(task_error_text(reports->items.front().error), c.text);
        // Both symbols are resolved and both histories requested, the main symbol first, whether
        // or not the second fetch throws.
        EXPECT_EQ(market->resolved, (std::vector<std::string>{"AAPL", "SPY"}));
        ASSERT_EQ(market->histories().size(), 2u);
        EXPECT_EQ(market->histories()[0].identifier.symbol, "AAPL");
        EXPECT_FALSE(market->histories()[0].start.has_value());
    }
}

// Research, analyst, logo, news and discovery: one report for a result and one for any throw.
class ThrowingResearch final : public ResearchSource {
public:
    bool fail = false;
    research::ResearchSnapshot route_snapshot(const application::SymbolRequest&, std::string_view) override {
        // Throws an int so that this task's handling of non-standard exceptions is covered too;
        // the other fakes throw ordinary errors.
        if (fail) throw 7;
        return {};
    }
};
class ThrowingAnalyst final : public AnalystSource {
public:
    bool fail = false;
    research::analyst::AnalystResult load(std::string_view, std::int64_t, bool) override {
        if (fail) throw std::runtime_error("analyst down");
        return {};
    }
    void invalidate_provider(std::string_view) override {}
};
class ThrowingLogos final : public CompanyLogoSource {
public:
    bool fail = false;
    std::string seen_exchange;
    std::shared_ptr<const company_logos::CompanyLogoAsset> cached(std::string_view, std::string_view,
                                                                  std::string_view) const override {
        return nullptr;
    }
    company_logos::CompanyLogoAsset resolve(std::string_view, std::string_view exchange, std::string_view,
                                            bool) override {
        // Recorded ahead of the throw, so the exchange can be checked in the failing round as
        // well.
        seen_exchange = std::string(exchange);
        if (fail) throw std::runtime_error("logo down");
        return {};
    }
};

// Runs five different tasks through an answering round and a throwing round. They share the single
// pool thread, so one settle collects all five reports.
TEST_F(BackgroundTasks, EveryOtherKindReportsOnceForAResultAndForAnyThrow) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "throwing" : "answering");
        auto research = std::make_shared<ThrowingResearch>();
        auto analyst = std::make_shared<ThrowingAnalyst>();
        auto logos = std::make_shared<ThrowingLogos>();
        research->fail = analyst->fail = logos->fail = fail;
        market->on_news = [fail](const std::string&) {
            if (fail) throw std::runtime_error("news down");
            return fakes::provider_answer(std::vector<models::CatalystEvent>{});
        };
        auto research_task = std::make_shared<_ResearchTask>(research, request_for("AAPL"), "annual", &owner);
        auto analyst_task = std::make_shared<_AnalystTask>(analyst, request_for("AAPL"), true, &owner);
        auto logo_task =
            std::make_shared<_CompanyLogoTask>(logos, request_for("AAPL"), std::string("NASDAQ"), "dark", &owner);
        auto news_task = std::make_shared<_NewsTask>(market, request_for("AAPL"), &owner);
        auto discovery_task = std::make_shared<_InstrumentDiscoveryTask>(
            [fail](const std::string& query) -> std::vector<instruments::InstrumentMatch> {
                // The query is part of the message, which shows that the task passed it to the
                // call.
                if (fail) throw std::runtime_error("discovery down " + query);
                return {};
            },
            5, "app", &owner);
        auto r1 = collect<_ResearchSignals, ResearchReport>(research_task->carrier);
        auto r2 = collect<_AnalystSignals, AnalystReport>(analyst_task->carrier);
        auto r3 = collect<_CompanyLogoSignals, LogoReport>(logo_task->carrier);
        auto r4 = collect<_NewsSignals, NewsReport>(news_task->carrier);
        auto r5 = collect<_InstrumentDiscoverySignals, DiscoveryReport>(discovery_task->carrier);
        for (BackgroundTask* task : std::initializer_list<BackgroundTask*>{
                 research_task.get(), analyst_task.get(), logo_task.get(), news_task.get(), discovery_task.get()})
            task->start(pool);
        settle(pool);
        ASSERT_EQ(r1->items.size(), 1u);
        ASSERT_EQ(r2->items.size(), 1u);
        ASSERT_EQ(r3->items.size(), 1u);
        ASSERT_EQ(r4->items.size(), 1u);
        ASSERT_EQ(r5->items.size(), 1u);
        EXPECT_EQ(r1->items[0].snapshot.has_value(), !fail);
        EXPECT_EQ(static_cast<bool>(r1->items[0].error), fail);
        EXPECT_EQ(r2->items[0].result.has_value(), !fail);
        EXPECT_EQ(r3->items[0].asset.has_value(), !fail);
        EXPECT_EQ(r4->items[0].result.has_value(), !fail);
        EXPECT_EQ(r5->items[0].results.has_value(), !fail);
        // Generation and query are present in the failing round too, so the receiver can match an
        // error to its request.
        EXPECT_EQ(r5->items[0].generation, 5);
        EXPECT_EQ(r5->items[0].query, "app");
        EXPECT_EQ(logos->seen_exchange, "NASDAQ");
        if (fail) {
            EXPECT_EQ(task_error_text(r1->items[0].error), "Unexpected background task failure.");
            EXPECT_EQ(task_error_text(r5->items[0].error), "discovery down app");
        }
        for (QThread* thread : r1->threads) EXPECT_EQ(thread, QThread::currentThread());
    }
    // The source is kept across both rounds, so its record grows by one 7 each time, the throwing
    // round included.
    EXPECT_EQ(market->news_days, (std::vector<int>{7, 7}));
}

// The window may go away while a task is running. The work is then finished and saved, and only
// the report is lost.
TEST_F(BackgroundTasks, AReportAfterTheOwnerIsGoneIsDropped) {
    std::binary_semaphore release{0};
    market->on_quote = [&](const std::string& symbol, const market_data::QuoteFetchOptions&) {
        release.acquire();
        return fakes::provider_answer(quote_of(symbol, "1"));
    };
    // On the heap and apart from the fixture's owner, so that it can be destroyed in the middle of
    // the run.
    auto owner_of_carrier = std::make_unique<QObject>();
    auto task = std::make_shared<_QuoteRefreshTask>(market, saver, request_for("AAPL"), owner_of_carrier.get());
    task->start(pool);
    owner_of_carrier.reset(); // the window went away while the task ran
    // The carrier goes with its owner and the task's pointer to it turns null, which a plain
    // pointer would not do.
    EXPECT_TRUE(task->carrier.isNull());
    task.reset();             // and dropped its share of the task
    // Released last. Until now the fetch could not return, so the owner is certain to be gone
    // before the task tries to report.
    release.release();
    settle(pool);             // the runnable kept the task alive; its report finds no carrier
    // The quote was saved all the same, because the saver does not depend on the carrier.
    EXPECT_EQ(saved.size(), 1u);
}

} // namespace
} // namespace kelvoro::ui
