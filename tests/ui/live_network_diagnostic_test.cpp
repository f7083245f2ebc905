// The live-network diagnostic in process: its pure parts (verdict, price check, report text) and
// whole runs over the real application and window whose fabric holds fake adapters.
#include "app/diagnostics/live_network_diagnostic.h"
#include "app/market_data/registry.h"
#include "app/market_data/router.h"
#include "support/daily_bars.h"
#include "support/fake_adapter.h"
#include "ui_support/window_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace diagnostics = kelvoro::diagnostics;
namespace json = kelvoro::json;
namespace md = kelvoro::market_data;
namespace fakes = kelvoro::fakes;
using json::Array;
using json::Object;
using json::Value;

// ---------------------------------------------------------------------------------------------
// Verdict

Object passing_record(const std::string& symbol) {
    Object attempt{{"provider_id", Value("yahoo")}};
    Object quote{{"success", Value(true)},
                 {"winning_provider", Value("yahoo")},
                 {"returned_symbol", Value(symbol)},
                 {"price", Value("187.44")},
                 {"provider_timestamp_utc", Value("2026-12-16T15:00:00+00:00")},
                 {"router_diagnostic", Value(Object{{"attempts", Value(Array{Value(attempt)})}})}};
    Object history{{"success", Value(true)}};
    return Object{{"symbol", Value(symbol)},
                  {"quote", Value(quote)},
                  {"history", Value(history)},
                  {"off_ui_thread", Value(true)},
                  {"history_independence_pass", Value(true)},
                  {"market_ui", Value(Object{{"matches_accepted_quote", Value(true)}})}};
}

// Returns a reference into the record, so changes are made in place. The key must exist and hold
// an object, since the result of find() is used unchecked.
Object& member_object(Object& object, std::string_view key) { return object.find(key)->as_object(); }

struct VerdictCase {
    const char* name;
    std::function<void(Object&)> change;
    bool pass;
};

TEST(DiagnosticVerdict, EachCriterionAloneDecides) {
    const std::vector<VerdictCase> cases = {
        {"unchanged", [](Object&) {}, true},
        {"quote failed", [](Object& r) { member_object(r, "quote").set("success", Value(false)); }, false},
        {"no winning provider", [](Object& r) { member_object(r, "quote").set("winning_provider", Value("")); },
         false},
        {"other symbol returned", [](Object& r) { member_object(r, "quote").set("returned_symbol", Value("MSFT")); },
         false},
        {"price zero", [](Object& r) { member_object(r, "quote").set("price", Value("0")); }, false},
        {"price missing", [](Object& r) { member_object(r, "quote").erase("price"); }, false},
        {"no provider time", [](Object& r) { member_object(r, "quote").set("provider_timestamp_utc", Value()); },
         false},
        {"no attempts",
         [](Object& r) {
             // Replaces the whole router diagnostic with one whose attempts list is present but
             // empty, so an existing list is not enough to pass.
             member_object(r, "quote").set("router_diagnostic", Value(Object{{"attempts", Value(Array{})}}));
         },
         false},
        {"on the UI thread", [](Object& r) { r.set("off_ui_thread", Value(false)); }, false},
        {"history shared the thread", [](Object& r) { r.set("history_independence_pass", Value(false)); }, false},
        {"window shows another quote",
         [](Object& r) { member_object(r, "market_ui").set("matches_accepted_quote", Value(false)); }, false},
        {"history failed alone",
         [](Object& r) {
             // A failed history leaves the verdict alone, while the separate
             // history_independence_pass flag, tested above, does decide it.
             r.set("history", Value(Object{{"success", Value(false)}, {"error_type", Value("NoEligibleProvider")}}));
         },
         true},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two records are judged and only the second is changed, so a verdict that looked at the
        // first alone would fail these cases.
        Array records{Value(passing_record("AAPL")), Value(passing_record("BA"))};
        c.change(records[1].as_object());
        EXPECT_EQ(diagnostics::diagnostic_pass(records), c.pass);
    }
    // With no records there is nothing to fail, so the verdict is a pass.
    EXPECT_TRUE(diagnostics::diagnostic_pass(Array{}));
}

TEST(DiagnosticVerdict, PositivePriceNeedsAFiniteNumberAboveZero) {
    // "1E+2" is 100 in exponent form and passes. The NaN and infinity spellings are number words
    // without a finite value, so they fail just as plain text does, and nullopt stands for a
    // missing price.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"0.01", true}, {"187.44", true}, {"1E+2", true}, {"0", false},   {"0.00", false},     {"-1", false},
        {"abc", false}, {"NaN", false},   {"sNaN", false}, {"Infinity", false}, {"-Infinity", false},
        {"", false},    {std::nullopt, false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("<none>"));
        EXPECT_EQ(diagnostics::_positive_price(text ? std::optional<std::string_view>(*text) : std::nullopt),
                  expected);
    }
    // The pointer overload reads a JSON value: a number counts as well as text, while a JSON null
    // and a missing member, passed as a null pointer, both count as no price.
    const Value number = Value::raw_number("12.5");
    EXPECT_TRUE(diagnostics::_positive_price(&number));
    const Value null;
    EXPECT_FALSE(diagnostics::_positive_price(&null));
    EXPECT_FALSE(diagnostics::_positive_price(static_cast<const Value*>(nullptr)));
}

// ---------------------------------------------------------------------------------------------
// Report text

std::string file_text(const fs::path& path) {
    // Read in binary so that line ends are compared as written. A file that cannot be opened gives
    // an empty string, so a search that expects to find nothing would also succeed on a missing
    // report.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(DiagnosticReport, GoldenTextThroughTheTemporaryFile) {
    kelvoro::testing::ScratchFolder folder;
    // The members are given out of order to show that keys are sorted at each level. The time
    // 12.34567 comes out as 12.346, the triangle is written as an ASCII escape, and an empty value
    // becomes null.
    const Object report{
        {"symbols", Value(Array{Value(Object{{"symbol", Value("AAPL")},
                                            {"market_ui", Value(Object{{"price_text", Value("$187.44 \u25b2")},
                                                                       {"active_symbol", Value("AAPL")}})}})})},
        {"pass", Value(true)},
        {"elapsed_ms", diagnostics::milliseconds_value(12.34567)},
        {"venue", Value()},
    };
    // Neither "not" nor "yet" exists, so write_report has to create both folders before it can
    // write.
    const fs::path path = folder.path() / "not" / "yet" / "report.json";
    diagnostics::write_report(path, report);
    const std::string expected = "{\n"
                                 "  \"elapsed_ms\": 12.346,\n"
                                 "  \"pass\": true,\n"
                                 "  \"symbols\": [\n"
                                 "    {\n"
                                 "      \"market_ui\": {\n"
                                 "        \"active_symbol\": \"AAPL\",\n"
                                 "        \"price_text\": \"$187.44 \\u25b2\"\n"
                                 "      },\n"
                                 "      \"symbol\": \"AAPL\"\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"venue\": null\n"
                                 "}\n";
    EXPECT_EQ(file_text(path), expected);
    EXPECT_EQ(diagnostics::report_text(report), expected);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    // Counts everything in the folder, so a leftover temporary file under another name would be
    // noticed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(DiagnosticReport, RedactionReachesEveryNestedText) {
    // One secret sits in a top-level text and the other in an object inside an array. The latency
    // of 1.5 must survive, which shows that redaction keeps the structure and the numbers.
    const Value diagnostic(Object{
        {"fallback_reason", Value("twelve_data: refused api_key=abcdefgh12345678")},
        {"attempts", Value(Array{Value(Object{{"error_type", Value("token=zzzzzzzzzzzz")}, {"latency_ms", Value(1.5)}})})},
    });
    const std::string text = json::dump(diagnostics::redacted(diagnostic));
    EXPECT_EQ(text.find("abcdefgh12345678"), std::string::npos) << text;
    EXPECT_EQ(text.find("zzzzzzzzzzzz"), std::string::npos) << text;
    EXPECT_NE(text.find("1.5"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// Whole runs

const std::string PLANTED_KEY = "pk_live_9fQ2xT7mB4vL1cZ8nR6wK3";

// Answers quotes and 30 days of history for any equity symbol; each capability can be held.
class ScriptedEquityAdapter {
public:
    // The default step captures `this`, so the object must stay where it is and outlive any
    // request still running. The public members below steer the answers. They are read on the
    // worker thread, so tests set them before the run starts.
    explicit ScriptedEquityAdapter(std::string provider_id)
        : adapter(std::make_shared<fakes::FakeAdapter>(fakes::make_descriptor(
              std::move(provider_id), {md::AssetClass::EQUITY}, {md::Capability::QUOTE, md::Capability::HISTORICAL},
              true, false, 4))) {
        adapter->set_default_step(fakes::FakeStep::answer_with([this](const md::FabricRequest& request) {
            if (request.capability == md::Capability::QUOTE) {
                // The order matters: a held quote waits first, then a set error is thrown, and
                // before_quote runs only when there is no error. History requests skip all three.
                if (hold_quotes)
                    hold_quotes->wait();
                if (quote_error)
                    std::rethrow_exception(quote_error);
                if (before_quote)
                    before_quote();
                // The price goes in as a raw number, so its digits stay exactly as in the string.
                // The answer echoes the requested symbol, which is why one adapter can serve any
                // of them.
                return fakes::echo_result(request, adapter->descriptor(), kelvoro::core::system_utc_clock().now(),
                                          Object{{"price", Value::raw_number(price)}});
            }
            const auto today = kelvoro::core::utc_date(kelvoro::core::system_utc_clock().now());
            // The single bar is dated three days back, so its day is already over. It is also the
            // one bar that the report counts.
            const auto day = std::chrono::sys_days(today) - std::chrono::days(3);
            md::HistoryPayload bars;
            bars.bars.push_back(fakes::flat_bar(kelvoro::core::to_iso(std::chrono::year_month_day(day)), "180.5",
                                                request.canonical_symbol));
            return fakes::echo_result(request, adapter->descriptor(), kelvoro::core::system_utc_clock().now(), bars);
        }));
    }

    std::shared_ptr<fakes::FakeAdapter> adapter;
    std::string price = "187.44";
    // Null by default, which means quotes are answered at once.
    std::shared_ptr<fakes::ManualEvent> hold_quotes;
    std::exception_ptr quote_error;
    std::function<void()> before_quote;
};

class DiagnosticRun : public ::testing::Test {
protected:
    void SetUp() override {
        diagnostics::ensure_global_pool_threads();
        registry->register_adapter(yahoo.adapter);
    }
    // Pool tasks may still be using the adapters and events of this fixture, so they must end
    // before its members are destroyed.
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

    diagnostics::LiveNetworkDiagnosticOptions options() {
        diagnostics::LiveNetworkDiagnosticOptions o;
        o.output_path = report_path;
        o.data_dir = harness.data_dir();
        o.timeout_seconds = 5.0;
        o.window_options = harness.options();
        // The window's fabric uses this registry, so whatever a test registers in it before the
        // run can take part in answering.
        o.window_options.application_options.fabric_registry = registry;
        // Records the exit code instead of ending the test process. An empty `ended_with` after a
        // run therefore means that no forced exit was requested.
        o.end_process = [this](int code) { ended_with.push_back(code); };
        o.write_error = [this](std::string_view text) { errors.emplace_back(text); };
        return o;
    }

    // Uses the application that already exists. The cast result is dereferenced unchecked, so the
    // binary must have created a QApplication before any of these tests run.
    int run(diagnostics::LiveNetworkDiagnosticOptions o) {
        return diagnostics::run_live_network_diagnostic(*qobject_cast<QApplication*>(QCoreApplication::instance()),
                                                        std::move(o));
    }

    // Parses the file afresh and returns a copy. Tests keep it in a local before taking references
    // to its nested objects, which would otherwise dangle.
    Object report() const { return json::parse(file_text(report_path)).as_object(); }

    kelvoro::uitest::WindowHarness harness;
    std::shared_ptr<md::FabricRegistry> registry = std::make_shared<md::FabricRegistry>();
    ScriptedEquityAdapter yahoo{"yahoo"};
    kelvoro::testing::ScratchFolder reports{"kelvoro-diagnostic-"};
    // Initialised from `reports`, so it must stay declared after it. The "out" folder does not
    // exist yet, which lets the tests see whether a run started to write.
    fs::path report_path = reports.path() / "out" / "report.json";
    std::vector<int> ended_with;
    std::vector<std::string> errors;
};

const Object& object_at(const Object& object, std::string_view key) { return object.at(key).as_object(); }

TEST_F(DiagnosticRun, FakeAdaptersPassOnDistinctWorkersOffTheGuiThread) {
    // No symbols are set here, so the run uses its default list, which is checked against AAPL, BA
    // and NVDA after the loop.
    EXPECT_EQ(run(options()), 0);
    EXPECT_TRUE(ended_with.empty());
    const Object r = report();
    EXPECT_TRUE(r.at("pass").as_bool());
    EXPECT_EQ(r.at("schema").as_string(), "kelvoro.live-network-diagnostic.v1");
    EXPECT_FALSE(r.at("packaged_runtime").as_bool());
    // Thread ids are compared by their digits as written in the report, so no large id is rounded
    // by a conversion to floating point.
    const std::string ui_thread = r.at("ui_thread_id").as_number().text;
    std::set<std::string> workers;
    std::vector<std::string> symbols;
    for (const Value& item : r.at("symbols").as_array()) {
        const Object& record = item.as_object();
        const std::string symbol = record.at("symbol").as_string();
        SCOPED_TRACE(symbol);
        symbols.push_back(symbol);
        const Object& quote = object_at(record, "quote");
        const Object& history = object_at(record, "history");
        const std::string quote_thread = quote.at("worker_thread_id").as_number().text;
        const std::string history_thread = history.at("worker_thread_id").as_number().text;
        // The three ids must differ pairwise: a quote and its history may not share a worker, and
        // neither may run on the window's thread.
        EXPECT_NE(quote_thread, history_thread);
        EXPECT_NE(quote_thread, ui_thread);
        EXPECT_NE(history_thread, ui_thread);
        EXPECT_EQ(quote.at("price").as_string(), "187.44");
        EXPECT_EQ(quote.at("returned_symbol").as_string(), symbol);
        // The scripted history holds exactly one bar.
        EXPECT_EQ(history.at("bar_count").as_number().text, "1");
        // A quote's worker is the router's fetch thread of its own request.
        EXPECT_EQ(object_at(quote, "router_diagnostic").at("fetch_thread_id").as_number().text, quote_thread);
        const Object& market_ui = object_at(record, "market_ui");
        EXPECT_EQ(market_ui.at("active_symbol").as_string(), symbol);
        EXPECT_EQ(market_ui.at("provider_id").as_string(), "yahoo");
        EXPECT_TRUE(market_ui.at("matches_accepted_quote").as_bool());
        // The shown price may carry a currency sign or other marks, so the number is only searched
        // for within the text.
        EXPECT_NE(market_ui.at("price_text").as_string().find("187.44"), std::string::npos);
        EXPECT_TRUE(object_at(record, "local_identity").at("loaded_before_network_dispatch").as_bool());
        workers.insert(quote_thread);
    }
    EXPECT_EQ(symbols, (std::vector<std::string>{"AAPL", "BA", "NVDA"}));
    // AAPL was active from the start: only BA and NVDA ran the window's symbol change, and the
    // shutdown saved them as the recent symbols.
    const auto saved = harness.saved_settings();
    ASSERT_TRUE(saved);
    // Recent symbols are stored newest first. NVDA was the last one switched to, so it leads the
    // list.
    EXPECT_EQ(saved->recent_symbols.front(), "NVDA");
    EXPECT_NE(std::find(saved->recent_symbols.begin(), saved->recent_symbols.end(), "BA"), saved->recent_symbols.end());
    // The report went through its temporary file, which is gone.
    EXPECT_FALSE(fs::exists(report_path.string() + ".tmp"));
}

TEST_F(DiagnosticRun, AQuoteHeldPastTheTimeoutLeavesOnlyItsRouterDiagnostic) {
    auto release = std::make_shared<fakes::ManualEvent>();
    yahoo.hold_quotes = release;
    diagnostics::LiveNetworkDiagnosticOptions o = options();
    o.symbols = {"AAPL"};
    o.timeout_seconds = 1.0;
    // Released only once the record was taken, so the wait can only have ended on its timeout.
    o.on_symbol_recorded = [release](const std::string&) { release->set(); };
    // The exit code follows the verdict: 2 for a report that does not pass, 0 for one that does.
    EXPECT_EQ(run(std::move(o)), 2);
    const Object r = report();
    EXPECT_FALSE(r.at("pass").as_bool());
    const Object& record = r.at("symbols").as_array().at(0).as_object();
    const Object& quote = object_at(record, "quote");
    // A quote that timed out has no "success" member at all, unlike a failed one, which holds
    // false. Only the router's own account of the request remains.
    EXPECT_EQ(quote.size(), 1u);
    EXPECT_TRUE(quote.contains("router_diagnostic"));
    EXPECT_TRUE(object_at(record, "history").at("success").as_bool());
    // Without a finished quote there is no worker id to compare, so both thread criteria count as
    // not met even though the history succeeded.
    EXPECT_FALSE(record.at("distinct_worker_threads").as_bool());
    EXPECT_FALSE(record.at("off_ui_thread").as_bool());
    // The late quote ended within the final wait: no forced exit.
    EXPECT_TRUE(ended_with.empty());
}

TEST_F(DiagnosticRun, APoolThatHasNotDrainedEndsTheProcessAfterTheReport) {
    // Another task of the global pool that outlasts the final wait.
    auto release = std::make_shared<fakes::ManualEvent>();
    // This task has nothing to do with the diagnostic, but it keeps the global pool busy until
    // `release` is set in the end_process hook.
    QThreadPool::globalInstance()->start([release] { release->wait(); });
    diagnostics::LiveNetworkDiagnosticOptions o = options();
    o.symbols = {"AAPL"};
    o.timeout_seconds = 1.0;
    bool report_written_first = false;
    o.end_process = [&](int code) {
        // A real end of the process would not return, so the report has to be on disk by the time
        // this hook is called. Whether it is gets recorded here, at that moment.
        report_written_first = fs::exists(report_path);
        ended_with.push_back(code);
        // In the test the hook does return. Without this release the pool would stay blocked, and
        // the wait in TearDown would never finish.
        release->set();
    };
    // The busy pool does not change the verdict: the quote passed, so both the return value and
    // the code given to end_process are 0.
    EXPECT_EQ(run(std::move(o)), 0);
    EXPECT_EQ(ended_with, std::vector<int>{0});
    EXPECT_TRUE(report_written_first);
}

TEST_F(DiagnosticRun, AFailedQuoteIsDataWithItsTypeNameOnly) {
    // The only adapter fails, and its message contains the planted key, so any copy of the message
    // in the report would be caught below.
    yahoo.quote_error = std::make_exception_ptr(md::FabricProviderError("upstream said no to api_key=" + PLANTED_KEY));
    diagnostics::LiveNetworkDiagnosticOptions o = options();
    o.symbols = {"BA"};
    EXPECT_EQ(run(std::move(o)), 2);
    const Object r = report();
    const Object& quote = object_at(r.at("symbols").as_array().at(0).as_object(), "quote");
    EXPECT_FALSE(quote.at("success").as_bool());
    // This is the type of the error that came out of the router once no provider was left, not the
    // type the adapter threw. The adapter's message must not appear in any form.
    EXPECT_EQ(quote.at("error_type").as_string(), "NoEligibleProvider");
    EXPECT_FALSE(quote.contains("winning_provider"));
    EXPECT_EQ(file_text(report_path).find(PLANTED_KEY), std::string::npos);
}

TEST_F(DiagnosticRun, KeysInTheStoreAndInALosersErrorStayOutOfTheReport) {
    // The key is planted twice, in the credential store and in the losing provider's error text,
    // so both ways into the report are covered by one search.
    harness.credentials->save(kelvoro::security::ProviderCredentials("finnhub", {{"api_key", PLANTED_KEY}}));
    ScriptedEquityAdapter loser{"alpha_vantage"};
    loser.quote_error =
        std::make_exception_ptr(md::FabricProviderError("validation failed for api_key=" + PLANTED_KEY));
    registry->register_adapter(loser.adapter);
    // The winner answers only after the loser's failure is in, so the race files it as the
    // fallback reason.
    yahoo.before_quote = [&loser] {
        loser.adapter->wait_for_finished(1, std::chrono::seconds(10));
        // The adapter counts as finished once its own call has ended. The short pause gives the
        // race time to take in that failure before the winner answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    diagnostics::LiveNetworkDiagnosticOptions o = options();
    o.symbols = {"AAPL"};
    EXPECT_EQ(run(std::move(o)), 0);
    // The raw text is searched rather than single members, so the key would be found wherever it
    // was written, even in a nested diagnostic.
    const std::string text = file_text(report_path);
    EXPECT_EQ(text.find(PLANTED_KEY), std::string::npos);
    // Shows that the error did reach the report. Without this check, the missing key could simply
    // mean that the error had been dropped.
    EXPECT_NE(text.find("[REDACTED]"), std::string::npos) << "the loser's error reached the report redacted";
    EXPECT_FALSE(report().at("credentials_in_report").as_bool());
}

TEST_F(DiagnosticRun, AFailureOutsideTheTasksCleansUpAndWritesNoReport) {
    diagnostics::LiveNetworkDiagnosticOptions o = options();
    // The first symbol is valid and the second is blank. The blank one must make the whole run
    // throw instead of becoming a failed record beside a good one.
    o.symbols = {"AAPL", "   "};
    EXPECT_ANY_THROW(run(std::move(o)));
    EXPECT_FALSE(fs::exists(report_path));
    // Not even the output folder exists, so the run never began to write a report.
    EXPECT_FALSE(fs::exists(report_path.parent_path()));
    // The clean-up ran: the shutdown saved the window's state.
    EXPECT_TRUE(harness.saved_settings().has_value());
    // The failure reaches the caller as an exception, so no forced end of the process is
    // requested.
    EXPECT_TRUE(ended_with.empty());
}

} // namespace
