/*
 * Requests a quote and a price history for each configured symbol through a real application and
 * window, then writes a JSON report whose pass flag decides the exit code. Per symbol, the UI
 * thread queues two pool tasks, keeps processing events while it watches their result slots, hands
 * an accepted quote to the window and records what the window then holds. Slots and counters are
 * guarded by one lock for the whole run, and tasks share ownership of slots, lock and application,
 * so a task that outlasts its symbol's timeout still has them. Draining the pool, closing the
 * window and shutting down the application follow in that order, even after an exception.
 */
#include "app/diagnostics/live_network_diagnostic.h"

#include "app/analytics/range_analytics.h"
#include "app/core/atomic_file.h"
#include "app/core/decimal.h"
#include "app/core/time.h"
#include "app/market_calendar/market_calendar.h"
#include "app/market_data/router.h"
#include "app/models/enums.h"
#include "app/product.h"
#include "app/security/redaction.h"
#include "app/ui/pages/market_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

#ifndef KELVORO_PACKAGED
// Used when the build defines nothing; it feeds packaged_runtime in the report unless the caller
// sets that option.
#define KELVORO_PACKAGED 0
#endif

namespace kelvoro::diagnostics {

namespace {

using json::Array;
using json::Object;
using json::Value;

double elapsed_ms(core::MonotonicTime from, core::MonotonicTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Null both when the key is missing and when its value is not an object, so callers need a single
// check.
const Object* object_member(const Object& object, std::string_view key) {
    const Value* value = object.find(key);
    return value ? value->if_object() : nullptr;
}

// A missing key, a number or the text "true" all count as false; nothing but a JSON true passes.
bool true_member(const Object& object, std::string_view key) {
    const Value* value = object.find(key);
    return value && value->if_bool() && *value->if_bool();
}

bool non_empty_text(const Object& object, std::string_view key) {
    const Value* value = object.find(key);
    return value && value->if_string() && !value->if_string()->empty();
}

// A JSON null reads as nullopt too, which is how a request_id recorded as null is later treated as
// absent.
std::optional<std::string> text_member(const Object& object, std::string_view key) {
    const Value* value = object.find(key);
    if (value && value->if_string())
        return *value->if_string();
    return std::nullopt;
}

// The worker identity as recorded; none when the task never reported.
std::optional<std::string> thread_member(const Object& object) {
    // The number's own text is returned, so a 64-bit id never passes through a double and can be
    // compared with std::to_string of the UI thread's id.
    const Value* value = object.find("worker_thread_id");
    if (value && value->if_number())
        return value->if_number()->text;
    return std::nullopt;
}

std::string default_executable_name() {
    const QString path = QCoreApplication::applicationFilePath();
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? std::string("kelvoro") : name.toStdString();
}

Object market_session_object(const core::UtcClock& clock) {
    const market_calendar::MarketSessionStatus status = market_calendar::market_session_status(clock);
    Object session;
    session.set("state", Value(status.is_open ? "OPEN" : "CLOSED"));
    session.set("label", Value(status.label));
    session.set("checked_at_et", Value(core::to_iso(status.checked_at_et)));
    session.set("next_transition_et", Value(core::to_iso(status.next_transition_et)));
    return session;
}

Array provider_inventory(application::KelvoroApplication& application) {
    Array inventory;
    for (const market_data::AdapterPtr& adapter : application.fabric_registry().snapshot()) {
        Object entry;
        entry.set("provider_id", Value(adapter->descriptor().provider_id));
        entry.set("adapter_type", Value(market_data::adapter_type_name(*adapter)));
        entry.set("requires_credentials", Value(adapter->descriptor().requires_credentials));
        inventory.push_back(Value(std::move(entry)));
    }
    return inventory;
}

// The task's record (without the flag and the result object) and whether it had finished.
std::pair<Object, bool> copy_record(const NetworkTaskResult& result, NetworkTaskLock& lock) {
    // A task that missed the timeout may still be about to write its slot, so the record is copied
    // under the lock. An unfinished task gives an empty object, and the members missing from it
    // make the later checks fail.
    std::lock_guard guard(lock.mutex);
    if (!result.done)
        return {Object{}, false};
    return {result.record, true};
}

void default_end_process(int code) {
    // quick_exit runs no static destructors, which would normally flush the streams, so buffered
    // output has to be pushed out first.
    std::cout.flush();
    std::cerr.flush();
    std::quick_exit(code);
}

} // namespace

// False for no value, text that is no decimal, NaN, infinities, zero and negative numbers: "12.50"
// passes, "0" and "-1" do not.
bool _positive_price(std::optional<std::string_view> value) {
    if (!value)
        return false;
    const std::optional<core::Decimal> price = core::Decimal::try_from_text(*value);
    return price && price->is_finite() && !price->is_zero() && !price->is_negative();
}

bool _positive_price(const json::Value* value) {
    if (!value)
        return false;
    if (const std::string* text = value->if_string())
        return _positive_price(std::optional<std::string_view>(*text));
    // Uses the number as written rather than as a double, so text and number prices follow the
    // same decimal check.
    if (const json::Number* number = value->if_number())
        return _positive_price(std::optional<std::string_view>(number->text));
    return false;
}

// Stops at the first record that breaks a rule; an empty array gives true. The success of the
// history request is not a condition, but its task must have finished in time to be recorded:
// without its worker id, history_independence_pass is false.
bool diagnostic_pass(const json::Array& symbol_records) {
    for (const Value& item : symbol_records) {
        const Object* record = item.if_object();
        if (!record)
            return false;
        const Object* quote = object_member(*record, "quote");
        if (!quote || !true_member(*quote, "success") || !non_empty_text(*quote, "winning_provider"))
            return false;
        const std::optional<std::string> symbol = text_member(*record, "symbol");
        // Exact comparison of two optionals: a quote without returned_symbol differs from any
        // symbol, and so does one that spells the symbol differently.
        if (!symbol || text_member(*quote, "returned_symbol") != symbol)
            return false;
        if (!_positive_price(quote->find("price")) || !non_empty_text(*quote, "provider_timestamp_utc"))
            return false;
        // A missing diagnostic, a missing or non-array attempts member and an empty list are all
        // refused, so a quote passes only with at least one recorded router attempt.
        const Object* router = object_member(*quote, "router_diagnostic");
        const Value* attempts = router ? router->find("attempts") : nullptr;
        if (!attempts || !attempts->if_array() || attempts->if_array()->empty())
            return false;
        if (!true_member(*record, "off_ui_thread") || !true_member(*record, "history_independence_pass"))
            return false;
        const Object* market_ui = object_member(*record, "market_ui");
        if (!market_ui || !true_member(*market_ui, "matches_accepted_quote"))
            return false;
    }
    return true;
}

// Walks arrays and objects recursively and rewrites every string value. Keys are copied as they
// are, and numbers, booleans and null come back unchanged.
json::Value redacted(json::Value value) {
    if (const std::string* text = value.if_string())
        return Value(security::redact_secrets(*text));
    if (value.is_array()) {
        Array out;
        for (const Value& item : value.as_array())
            out.push_back(redacted(item));
        return Value(std::move(out));
    }
    if (value.is_object()) {
        Object out;
        for (const auto& [key, member] : value.as_object())
            out.push_back(key, redacted(member));
        return Value(std::move(out));
    }
    return value;
}

std::string report_text(const json::Object& report) {
    // Sorted keys make the text independent of the order in which the report's members were set.
    json::DumpOptions options;
    options.indent = 2;
    options.sort_keys = true;
    return json::dump(Value(report), options) + "\n";
}

void write_report(const std::filesystem::path& path, const json::Object& report) {
    const std::string text = report_text(report);
    core::AtomicWriteOptions options;
    options.create_parent_directories = true;
    // For report.json the temporary file is named report.json.tmp.
    options.temporary_name = path.filename().string() + ".tmp";
    core::write_file_atomic(path, text, options);
}

// Rounds to three decimals: 12.34567 becomes 12345.67, rounds to 12346 and gives 12.346. NaN and
// infinities become null because JSON has no number for them.
json::Value milliseconds_value(double ms) {
    if (!std::isfinite(ms))
        return Value(nullptr);
    return Value(std::round(ms * 1000.0) / 1000.0);
}

_NetworkTask::_NetworkTask(std::string kind, std::string symbol,
                           std::shared_ptr<application::KelvoroApplication> application,
                           std::shared_ptr<NetworkTaskResult> result, std::shared_ptr<NetworkTaskLock> lock,
                           NetworkTaskClocks clocks, std::shared_ptr<StartTogether> together)
    : _kind(std::move(kind)), _symbol(std::move(symbol)), _application(std::move(application)),
      _result(std::move(result)), _lock(std::move(lock)), _clocks(clocks), _together(std::move(together)) {
    // The pool deletes the task after run(), so whoever starts it must not touch the pointer
    // again. The release store below pairs with the acquire load at the top of run(), which makes
    // the members set here visible to the worker.
    setAutoDelete(true);
    _published.store(true, std::memory_order_release);
}

void _NetworkTask::run() {
    (void)_published.load(std::memory_order_acquire);
    // Each task announces itself and waits until the expected number has arrived. Without this, a
    // quick first task could end before the second began, the pool could give both to the same
    // worker, and the distinct-thread check would fail. The wait is bounded: with one free pool
    // thread the first task goes on alone after START_TOGETHER_WAIT. The wait releases the mutex,
    // so the other task can get in to count itself.
    if (_together) {
        std::unique_lock guard(_lock->mutex);
        ++_together->arrived;
        _lock->changed.notify_all();
        _lock->changed.wait_for(guard, START_TOGETHER_WAIT,
                                [this] { return _together->arrived >= _together->expected; });
    }
    // Taken after the meeting point, so elapsed_ms covers the request and not the wait for the
    // other task.
    const core::MonotonicTime began = _clocks.monotonic->now();
    Object record;
    record.set("kind", Value(_kind));
    record.set("symbol", Value(_symbol));
    record.set("worker_thread_id", Value(market_data::current_thread_ident()));
    record.set("started_utc", Value(core::to_iso(_clocks.utc->now())));
    std::optional<providers::ProviderResult> kept;
    try {
        market_data::FabricMarketDataService& service = _application->market_data_service();
        providers::ProviderResult result;
        // Any kind other than "quote" is handled as a history request.
        if (_kind == "quote") {
            result = service.fetch_quote(_symbol);
        } else {
            const models::Instrument instrument = service.resolve_instrument(_symbol);
            const auto [start, end] = analytics::default_range_window(*_clocks.utc, HISTORY_WINDOW_DAYS);
            result = service.fetch_historical(instrument.identifier, start, end);
        }
        // Results go into a copy. If a later step throws, record still holds just the four opening
        // members, and the handler adds success=false without leaving half of a successful answer
        // beside it.
        Object filled = record;
        filled.set("success", Value(true));
        filled.set("winning_provider", Value(result.metadata.provider_id));
        // A missing or non-text id is stored as null; the router is then asked for its diagnostics
        // without an id.
        const Value* request_id = result.metadata.capabilities.find("fabric_request_id");
        filled.set("request_id", request_id && request_id->if_string() ? *request_id : Value(nullptr));
        filled.set("received_at_utc", Value(core::to_iso(result.timestamp)));
        // Another payload type would leave success true but add no price, and diagnostic_pass
        // refuses a quote record without one.
        if (const auto* quote = std::get_if<models::QuoteSnapshot>(&result.payload)) {
            filled.set("price", Value(quote->last.to_string()));
            filled.set("quote_timestamp_utc", Value(core::to_iso(quote->timestamp)));
            // Null when the quote carries no provider time, and diagnostic_pass then fails the
            // symbol; quote_timestamp_utc does not stand in for it.
            filled.set("provider_timestamp_utc", quote->provider_timestamp
                                                     ? Value(core::to_iso(*quote->provider_timestamp))
                                                     : Value(nullptr));
            filled.set("delay_class", Value(models::to_text(quote->delay_label)));
            filled.set("returned_symbol", Value(quote->instrument.identifier.symbol));
        } else if (const auto* history = std::get_if<providers::HistoricalPayload>(&result.payload)) {
            filled.set("bar_count", Value(history->bars.size()));
        }
        record = std::move(filled);
        kept = std::move(result);
    } catch (...) {
        // Only the failure's kind: its message may name a provider's answer.
        record.set("success", Value(false));
        record.set("error_type", Value(market_data::current_error_kind_name()));
    }
    // A failure here costs the two timing members and no more. If it escaped, done would never be
    // set and the UI thread would wait out its whole budget.
    try {
        record.set("finished_utc", Value(core::to_iso(_clocks.utc->now())));
        record.set("elapsed_ms", milliseconds_value(elapsed_ms(began, _clocks.monotonic->now())));
    } catch (...) {
    }
    {
        // Record, result and flag change in one locked step, so a reader that sees done also sees
        // the finished record and result.
        std::lock_guard guard(_lock->mutex);
        _result->record = std::move(record);
        _result->result = std::move(kept);
        _result->done = true;
    }
    _lock->changed.notify_all();
}

// Raises the limit when it is too low and never lowers it. The two tasks of a symbol wait for each
// other at their start, so they need two threads at the same time.
void ensure_global_pool_threads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool && pool->maxThreadCount() < MINIMUM_GLOBAL_POOL_THREADS)
        pool->setMaxThreadCount(MINIMUM_GLOBAL_POOL_THREADS);
}

namespace {

// One symbol's run (step 4); returns its record.
struct SymbolRun {
    // The reference members point at locals of run_live_network_diagnostic, so a SymbolRun must
    // not outlive that call. shared_application is the same object as application, kept as a
    // shared_ptr because each task takes its own share.
    application::KelvoroApplication& application;
    const std::shared_ptr<application::KelvoroApplication>& shared_application;
    ui::KelvoroWindow& window;
    QThreadPool& pool;
    const std::shared_ptr<NetworkTaskLock>& lock;
    NetworkTaskClocks clocks;
    double timeout_seconds;
    std::uint64_t ui_thread_id;

    // Must run on the UI thread, since it processes events and touches widgets. A failed or late
    // request does not throw from here; it shows up as missing or false members in the returned
    // record.
    Object run(const std::string& symbol) const {
        // 4.1: both requests must reach a provider.
        application.market_data_router().cache().clear();
        // 4.2.
        window.set_active_symbol(QString::fromStdString(symbol), DIAGNOSTIC_SYMBOL_SOURCE);
        QCoreApplication::processEvents();
        // 4.3.
        const core::MonotonicTime read_began = clocks.monotonic->now();
        const application::LocalSymbolSnapshot snapshot = application.local_snapshots().load(symbol);
        const double read_ms = elapsed_ms(read_began, clocks.monotonic->now());
        Object identity;
        identity.set("name", Value(snapshot.identity.security_name));
        identity.set("venue", snapshot.identity.exchange ? Value(*snapshot.identity.exchange) : Value(nullptr));
        identity.set("elapsed_ms", milliseconds_value(read_ms));
        identity.set("query_count", Value(snapshot.query_count));
        // A constant that holds because the load above has returned before either task is started
        // below. Moving the load after pool.start would make it untrue.
        identity.set("loaded_before_network_dispatch", Value(true));

        // 4.4.
        auto quote = std::make_shared<NetworkTaskResult>();
        // Each task gets its own slot, so neither overwrites the other; the lock and the start
        // counter are shared.
        auto history = std::make_shared<NetworkTaskResult>();
        const std::string dispatched = core::to_iso(clocks.utc->now());
        auto together = std::make_shared<StartTogether>();
        pool.start(new _NetworkTask("history", symbol, shared_application, history, lock, clocks, together));
        pool.start(new _NetworkTask("quote", symbol, shared_application, quote, lock, clocks, together));

        // 4.5: events first, then a look at the flags, at most every POLL_INTERVAL_MS.
        const core::MonotonicTime wait_began = clocks.monotonic->now();
        // A negative or NaN timeout becomes 0, which still allows one round of events and one look
        // at the flags.
        const auto budget = std::chrono::duration_cast<core::MonotonicTime::duration>(
            std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
        std::optional<bool> history_pending_when_quote_completed;
        // Events are processed with the mutex free, so handlers run without holding up a task that
        // wants to publish. The budget is measured on the injected clock while the wait below uses
        // real time: with a clock that stands still, the loop ends only when both tasks are done.
        for (;;) {
            QCoreApplication::processEvents();
            bool quote_done = false;
            bool history_done = false;
            {
                std::unique_lock guard(lock->mutex);
                quote_done = quote->done;
                history_done = history->done;
                // Decided once, at the first look that finds the quote done. If the quote ends
                // after 3 ms and the history after 8 ms but one look sees both, the answer is
                // false. It stays empty when the quote never finishes, and is reported as false.
                if (quote_done && !history_pending_when_quote_completed)
                    history_pending_when_quote_completed = !history_done;
                // Tested before the budget, so results that are in by the last look count even if
                // the time has just run out.
                if (quote_done && history_done)
                    break;
                const auto now = clocks.monotonic->now();
                if (now - wait_began >= budget)
                    break;
                // Never waits past the deadline: with 3 ms of budget left, the slice is at most 3
                // ms even if POLL_INTERVAL_MS is longer.
                const auto slice = std::min<core::MonotonicTime::duration>(
                    std::chrono::milliseconds(POLL_INTERVAL_MS), budget - (now - wait_began));
                // A finishing task wakes this wait early; events are processed after it either way.
                lock->changed.wait_for(guard, slice);
            }
        }

        // 4.6.
        std::optional<models::QuoteSnapshot> accepted;
        std::string winning;
        {
            // The quote is copied out and the lock released before the window is touched, so the
            // UI work and event processing below do not block workers. A failed request has no
            // result, which leaves accepted empty.
            std::lock_guard guard(lock->mutex);
            if (quote->done && quote->result) {
                if (const auto* snapshot_quote = std::get_if<models::QuoteSnapshot>(&quote->result->payload)) {
                    accepted = *snapshot_quote;
                    winning = quote->result->metadata.provider_id;
                }
            }
        }
        if (accepted) {
            // Direct calls on the UI thread hand the quote over, because the window's own requests
            // are switched off for this run. The market_ui checks further down compare the window
            // with these same two values.
            window._set_last_quote_provider_id(winning);
            window._apply_quote_success(*accepted);
            QCoreApplication::processEvents();
        }

        // 4.7.
        auto [quote_record, quote_done] = copy_record(*quote, *lock);
        auto [history_record, history_done] = copy_record(*history, *lock);
        // Failed and unfinished tasks have no request_id and get the router's diagnostics without
        // an id. Either way the result passes through redacted() before it enters the record.
        const auto diagnostic_for = [&](const Object& task) {
            const std::optional<std::string> request_id = text_member(task, "request_id");
            market_data::RouterDiagnostic diagnostic = request_id
                                                           ? application.market_data_router().diagnostics(*request_id)
                                                           : application.market_data_router().diagnostics();
            return redacted(Value(std::move(diagnostic)));
        };
        quote_record.set("router_diagnostic", diagnostic_for(quote_record));
        history_record.set("router_diagnostic", diagnostic_for(history_record));

        const std::optional<std::string> quote_thread = thread_member(quote_record);
        const std::optional<std::string> history_thread = thread_member(history_record);
        // Needs both ids; if either task has not reported, the threads do not count as distinct.
        const bool distinct = quote_thread && history_thread && *quote_thread != *history_thread;
        const bool off_ui = quote_thread && *quote_thread != std::to_string(ui_thread_id);
        const std::optional<std::string> quote_finished = text_member(quote_record, "finished_utc");
        const std::optional<std::string> history_finished = text_member(history_record, "finished_utc");
        // An unfinished history counts as later, and equal times count as quote first. Comparing
        // the texts gives time order because to_iso writes UTC with fixed-width fields. This holds
        // even when a zero fraction is left out: "09+00:00" sorts before "09.120000+00:00" because
        // "+" precedes ".".
        const bool quote_first =
            quote_done && (!history_done || (quote_finished && history_finished && *history_finished >= *quote_finished));

        Object market_ui;
        QWidget* top = window.qt_window();
        market_ui.set("window_visible", Value(top && top->isVisible()));
        market_ui.set("active_symbol", Value(window.current_symbol()));
        const QLabel* price_label = window.market_page().controls().price_text;
        market_ui.set("price_text", Value(price_label ? price_label->text().toStdString() : std::string()));
        market_ui.set("provider_id", Value(window.last_quote_provider_id()));
        // The window must hold the very quote that was accepted, for this symbol and from the
        // winning provider. Without an accepted quote the first operand makes this false, so
        // *accepted is not read.
        const bool matches = accepted && true_member(quote_record, "success") && window.context().current_quote &&
                             *window.context().current_quote == *accepted && window.current_symbol() == symbol &&
                             window.last_quote_provider_id() == winning;
        market_ui.set("matches_accepted_quote", Value(matches));

        Object out;
        out.set("symbol", Value(symbol));
        out.set("dispatched_utc", Value(dispatched));
        out.set("local_identity", Value(std::move(identity)));
        out.set("quote", Value(std::move(quote_record)));
        out.set("history", Value(std::move(history_record)));
        out.set("history_pending_when_quote_completed", Value(history_pending_when_quote_completed.value_or(false)));
        out.set("quote_completed_before_or_with_history", Value(quote_first));
        out.set("distinct_worker_threads", Value(distinct));
        out.set("off_ui_thread", Value(off_ui));
        out.set("history_independence_pass", Value(distinct && off_ui));
        out.set("market_ui", Value(std::move(market_ui)));
        return out;
    }
};

} // namespace

// Call on the UI thread. Returns 0 when every symbol passed and 2 when one did not; setup errors
// and exceptions from the run are rethrown after cleanup. When tasks are still running at the end,
// end_process is called instead of returning normally.
int run_live_network_diagnostic(QApplication& qt_application, LiveNetworkDiagnosticOptions options) {
    (void)qt_application;
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool)
        throw std::runtime_error(std::string(THREAD_POOL_REQUIRED_MESSAGE));
    ensure_global_pool_threads();
    const auto write_error = options.write_error ? options.write_error
                                                 : [](std::string_view text) { std::cerr << text << std::endl; };
    const auto end_process = options.end_process ? options.end_process : default_end_process;
    const NetworkTaskClocks clocks = options.clocks;
    const double timeout_seconds = options.timeout_seconds;
    // QThreadPool takes an int of milliseconds and reads -1 as no limit, so the value is held
    // between 0 and the largest int: 30 s gives 30000, a negative timeout gives 0. This wait comes
    // on top of the per-symbol budgets.
    const int pool_wait_ms =
        static_cast<int>(std::clamp(timeout_seconds * 1000.0, 0.0, static_cast<double>(std::numeric_limits<int>::max())));

    // 1. A data folder that cannot be used fails here, before anything else.
    ui::KelvoroWindowOptions window_options = std::move(options.window_options);
    // A copy, so window_options stays whole for build_window. A credential store set in the
    // application options wins; otherwise the window's store is used.
    application::KelvoroApplicationOptions application_options = window_options.application_options;
    application_options.data_dir = options.data_dir.string();
    application_options.background_services_enabled = false;
    if (!application_options.credential_store)
        application_options.credential_store = window_options.credential_store;
    // Built outside the try block: an exception here goes straight to the caller, with no window
    // to close and no report written.
    auto application = std::make_shared<application::KelvoroApplication>(std::move(application_options));

    // 2. The window's own network requests never run; the run makes its own.
    window_options.application = application;
    window_options.auto_refresh = false;
    // Declared before the try block so that step 6 can reach it, and after application so that it
    // is destroyed first. It stays null if build_window throws.
    std::unique_ptr<ui::KelvoroWindow> window;
    std::exception_ptr failure;
    Object report;
    bool pass = false;
    try {
        window = ui::build_window(std::move(window_options));
        // auto_refresh is already off; stopping the timer as well keeps a refresh from firing
        // while the run processes events.
        if (QTimer* timer = window->live_refresh_timer())
            timer->stop();
        window->show();
        QCoreApplication::processEvents();

        // 3.
        const std::uint64_t ui_thread_id = market_data::current_thread_ident();
        report.set("schema", Value(REPORT_SCHEMA));
        report.set("generated_utc", Value(core::to_iso(clocks.utc->now())));
        report.set("version", Value(PRODUCT.version));
        report.set("build_identity", Value(PRODUCT.build_identity));
        report.set("execution", Value(EXECUTION_TEXT));
        report.set("packaged_runtime", Value(options.packaged_runtime.value_or(KELVORO_PACKAGED != 0)));
        report.set("executable_name", Value(options.executable_name.value_or(default_executable_name())));
        report.set("deterministic_quote_substitution_used", Value(false));
        // This flag and the next are fixed values, not computed from the content, so any new
        // report member has to keep them true.
        report.set("credentials_in_report", Value(false));
        report.set("request_urls_in_report", Value(false));
        report.set("ui_thread_id", Value(ui_thread_id));
        report.set("market_session", Value(market_session_object(*clocks.utc)));
        report.set("provider_inventory", Value(provider_inventory(*application)));
        report.set("failover_test", Value(Object{{"status", Value(FAILOVER_STATUS)}, {"reason", Value(FAILOVER_REASON)}}));
        report.set("symbols", Value(Array{}));
        // One lock serves all symbols, and each task keeps a share of it, so a late task from an
        // earlier symbol can still publish.
        const auto lock = std::make_shared<NetworkTaskLock>();

        // 4.
        const SymbolRun runner{*application, application, *window, *pool, lock, clocks, timeout_seconds, ui_thread_id};
        Array records;
        for (const std::string& symbol : options.symbols) {
            records.push_back(Value(runner.run(symbol)));
            if (options.on_symbol_recorded)
                options.on_symbol_recorded(symbol);
        }
        report.set("symbols", Value(records));
        // 5.
        pass = diagnostic_pass(records);
        report.set("pass", Value(pass));
    } catch (...) {
        // Kept rather than rethrown at once, so that step 6 runs first. pass may still be false
        // here, but a failure never reaches the use of the exit code.
        failure = std::current_exception();
    }

    // 6. In every case. Tasks still running keep the application alive through their own share.
    const bool drained = pool->waitForDone(pool_wait_ms);
    if (window) {
        window->_shutdown_runtime();
        if (QWidget* top = window->qt_window())
            top->close();
    }
    application->shutdown();

    const int code = pass ? 0 : 2;
    if (failure) {
        if (!drained) {
            // Unwinding would destroy the window under a running task.
            try {
                // Rethrown just to reach the message, which is redacted before it is written.
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                write_error(std::string(DIAGNOSTIC_FAILED_PREFIX) + security::redact_secrets(error.what()));
            } catch (...) {
                write_error(std::string(DIAGNOSTIC_FAILED_PREFIX) + "unknown error");
            }
            // The default does not return from here. A replacement passed in the options may, and
            // the rethrow below then applies.
            end_process(1);
        }
        std::rethrow_exception(failure);
    }

    // 7.
    write_report(options.output_path, report);
    // With a task still running, leaving through quick_exit avoids destroying the window under it.
    // If a replaced end_process returns, the same code is returned to the caller.
    if (!drained)
        end_process(code);
    // 8.
    return code;
}

} // namespace kelvoro::diagnostics
