/*
 * Carries the active symbol's quote requests from a symbol change to their report. A change either
 * starts the coalescing timer or dispatches at once, and a dispatch files a task by generation,
 * arms a deadline timer by request id and hands the task to the pool. The task's finished signal
 * clears that bookkeeping and calls on_finished. A deadline only cancels its task and leaves the
 * entry for that report, while a task withdrawn from the queue never reports, so cancelling
 * removes its entries itself.
 */
#include "app/ui/pipelines/quote_pipeline.h"

#include "app/core/json.h"
#include "app/core/text.h"
#include "app/market_data/contracts.h"
#include "app/market_data/router.h"
#include "app/ui/guarded.h"
#include "app/ui/tasks/background_tasks.h"

#include <QThreadPool>

#include <algorithm>

namespace kelvoro::ui {

namespace {

// How long the gates keep their next start for a quote that was just dispatched: it reaches its
// gate within a few milliseconds unless its pool is busy, and background work it holds back waits
// no longer than this.
constexpr std::chrono::milliseconds QUOTE_ANNOUNCE_HOLD{150};

} // namespace

// The timer is single-shot and each quick change starts it again, so a burst of changes leads to
// one dispatch, after the last of them.
QuotePipeline::QuotePipeline(WindowContext& context, QObject* parent) : QObject(parent), _context(context) {
    _quote_coalesce_timer = new QTimer(this);
    _quote_coalesce_timer->setSingleShot(true);
    _quote_coalesce_timer->setInterval(_context.timings.quote_coalesce_ms);
    connect(_quote_coalesce_timer, &QTimer::timeout, this,
            guarded("quote_coalesce", [this] { _dispatch_coalesced_quote(); }));
}

QuotePipeline::~QuotePipeline() = default;

QThreadPool* QuotePipeline::_priority_quote_pool() {
    // A failed creation is remembered: later calls stay on the global pool and do not try again.
    if (_quote_pool_is_global)
        return QThreadPool::globalInstance();
    if (!_quote_thread_pool) {
        // The pool is set up in a local and moved into the member last, so an exception on the way
        // leaves the member null.
        try {
            auto pool = std::make_unique<QThreadPool>();
            // One thread means quote tasks run one after another; a stale task still running holds
            // up the next one until it ends.
            pool->setMaxThreadCount(1);
            pool->setExpiryTimeout(30000);
            _quote_thread_pool = std::move(pool);
        } catch (...) {
            _quote_pool_is_global = true;
            return QThreadPool::globalInstance();
        }
    }
    return _quote_thread_pool.get();
}

bool QuotePipeline::wait_for_quote_pool(int timeout_ms) {
    // Covers the private pool alone: with the global pool in use there is no private one and the
    // answer is true at once.
    return !_quote_thread_pool || _quote_thread_pool->waitForDone(timeout_ms);
}

bool QuotePipeline::work_pending() const {
    // A cancelled task that had already begun keeps its entry, and so counts as pending, until its
    // report arrives.
    return !_quote_tasks.empty() || (_quote_coalesce_timer && _quote_coalesce_timer->isActive());
}

void QuotePipeline::stop_coalescing() {
    if (_quote_coalesce_timer)
        _quote_coalesce_timer->stop();
}

void QuotePipeline::select_symbol(bool has_identity, bool pending, core::MonotonicTime began) {
    if (pending && !has_identity) {
        // Each quick change overwrites this time, so the delay is measured from the last change of
        // a burst and not from the first.
        _pending_quote_selection_at = began;
        // The history dispatched with this switch must not take the provider's spacing while
        // the quote waits out the coalescing.
        _context.market_data->expect_quote(std::chrono::milliseconds{_context.timings.quote_coalesce_ms} +
                                           QUOTE_ANNOUNCE_HOLD);
        // The hold announced above covers the wait and the start: with a coalescing delay of 100
        // ms it would be 250 ms.
        if (_quote_coalesce_timer)
            _quote_coalesce_timer->start();
    } else {
        _pending_quote_selection_at.reset();
        _request_active_quote_refresh("quote-instrument-selection", began);
    }
}

void QuotePipeline::_request_active_quote_refresh(std::string_view source,
                                                  std::optional<core::MonotonicTime> selected_at) {
    const application::SymbolRequest request = _context.active_symbol->request(source);
    // One quote per generation at a time: a refresh asked for while another is in flight is
    // dropped, not queued.
    if (_quote_tasks.count(request.generation))
        return;
    const core::MonotonicTime dispatched = _context.clocks.monotonic->now();
    // Without a selection time the request counts as selected now, which makes the dispatch delay
    // 0.
    const core::MonotonicTime selection = selected_at.value_or(dispatched);
    _quote_dispatch_started[request.generation] = dispatched;
    _quote_selection_started[request.request_id] = selection;
    const double spent = std::chrono::duration<double, std::milli>(dispatched - selection).count();
    _context.record_timing("quote_dispatch_delay_ms", spent);
    _context.timing_texts["quote_provider_dispatched"] = core::to_iso(request.requested_at);
    _context.timing_texts["quote_selection_timestamp"] = core::to_iso(request.requested_at);

    // Once local data was deleted the quote is still fetched and shown, but not kept as the
    // symbol's last-known quote.
    _QuoteRefreshTask::QuoteSaver saver;
    if (!_context.local_writes_stopped) {
        // The saver holds its own shared pointer, so the application outlives a task that still
        // has a quote to save.
        std::shared_ptr<application::KelvoroApplication> application = _context.app;
        saver = [application](const models::QuoteSnapshot& quote, std::string_view provider_id) {
            application->local_snapshots().save_quote(quote, provider_id);
        };
    }
    auto task = std::make_shared<_QuoteRefreshTask>(_context.market_data, std::move(saver), request, this);
    _quote_tasks[request.generation] = task;
    // Connected before the task can start, so no report is missed. With this object as the
    // receiver, a report emitted on a pool thread is queued to the GUI thread.
    connect(task->carrier.data(), &_QuoteRefreshSignals::finished, this,
            guarded("quote_finished", [this](const QuoteReport& report) { _on_active_quote_finished(report); }));

    // The deadline counts from the selection, so the delay already spent is taken off: with a
    // timeout of 5000 ms and 200 ms spent, 4800 ms remain. A delay longer than the timeout still
    // leaves 1 ms, so the deadline is handled from the event loop as usual.
    const int interval = std::max(1, static_cast<int>(_context.timings.active_quote_timeout_ms - spent));
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(clamp_timer_ms(static_cast<std::int64_t>(interval)));
    // The request is captured by value because the timer fires after this call has returned.
    connect(timer, &QTimer::timeout, this,
            guarded("quote_deadline", [this, request] { _on_active_quote_deadline(request); }));
    _quote_timeout_timers[request.request_id] = timer;
    // The deadline runs from here, also while the start below is held back.
    timer->start();

    QThreadPool* pool = _priority_quote_pool();
    // The raised priority is for the private pool; on the global pool the task queues at 0, the
    // default, like other work there.
    const int priority = _quote_pool_is_global ? 0 : QUOTE_TASK_PRIORITY;
    _context.dispatch_hold.run_or_hold([this, task, pool, priority] {
        // Announced inside the held function, so the 150 ms begin when the task is really handed
        // to the pool.
        _context.market_data->expect_quote(QUOTE_ANNOUNCE_HOLD);
        task->start(*pool, priority);
    });
}

void QuotePipeline::_dispatch_coalesced_quote() {
    const std::optional<core::MonotonicTime> selected = _pending_quote_selection_at;
    _pending_quote_selection_at.reset();
    _request_active_quote_refresh("quote-symbol-selection", selected);
}

void QuotePipeline::_forget_quote_timer(std::int64_t request_id) {
    // An unknown id is fine: the deadline, the report and a cancellation may each come here for
    // the same request.
    const auto it = _quote_timeout_timers.find(request_id);
    if (it == _quote_timeout_timers.end())
        return;
    if (QTimer* timer = it->second) {
        timer->stop();
        // The deadline handler gets here from the timer's own timeout signal, so the timer must
        // not be deleted before that signal has returned.
        timer->deleteLater();
    }
    _quote_timeout_timers.erase(it);
}

void QuotePipeline::_cancel_stale_quote_tasks() {
    for (auto it = _quote_tasks.begin(); it != _quote_tasks.end();) {
        const std::shared_ptr<_QuoteRefreshTask> task = it->second;
        // Cancelled before the attempt to withdraw, so a task that has already begun is told to
        // stop as well.
        task->cancel();
        _forget_quote_timer(task->request.request_id);
        if (task->withdraw()) {
            // Taken off the queue before it began: it never reports, so nothing waits for it.
            _quote_dispatch_started.erase(it->first);
            _quote_selection_started.erase(task->request.request_id);
            it = _quote_tasks.erase(it);
        } else {
            // It has begun and will report; _on_active_quote_finished then removes its entries.
            ++it;
        }
    }
}

void QuotePipeline::_on_active_quote_deadline(const application::SymbolRequest& request) {
    _forget_quote_timer(request.request_id);
    const auto it = _quote_tasks.find(request.generation);
    // Nothing is to be done when the task has reported, when a later request of the same
    // generation has taken its place (hence the comparison of ids), or when the active symbol has
    // moved on.
    if (it == _quote_tasks.end() || it->second->request.request_id != request.request_id ||
        !_context.active_symbol->accepts(request))
        return;
    // The task stays filed until it reports, so a new refresh of this generation is refused until
    // then.
    it->second->cancel();
    _timed_out_quote_requests.insert(request.request_id);
    _context.timing_texts["quote_deadline_outcome"] = "timeout";
    const auto selection = _quote_selection_started.find(request.request_id);
    _context.timings_record["quote_wall_clock_ms"] = selection != _quote_selection_started.end()
                                                         ? std::optional<double>(_context.ms_since(selection->second))
                                                         : std::nullopt;
    if (on_deadline)
        on_deadline(request);
}

void QuotePipeline::_on_active_quote_finished(const QuoteReport& report) {
    const application::SymbolRequest& request = report.request;
    _forget_quote_timer(request.request_id);
    // Removed before the test for an empty map below, and before on_finished, which may then
    // dispatch this generation again.
    _quote_tasks.erase(request.generation);
    if (const auto it = _quote_dispatch_started.find(request.generation); it != _quote_dispatch_started.end()) {
        _context.record_timing("quote_latency_ms", _context.ms_since(it->second));
        _quote_dispatch_started.erase(it);
    }
    if (const auto it = _quote_selection_started.find(request.request_id); it != _quote_selection_started.end()) {
        _context.record_timing("quote_wall_clock_ms", _context.ms_since(it->second));
        _quote_selection_started.erase(it);
    }
    // Reads and clears the mark in one step, so it cannot outlive its request.
    const bool timed_out = _timed_out_quote_requests.erase(request.request_id) > 0;
    // Answered (perhaps from the cache, without reaching a gate): nothing is to be waited for.
    if (_quote_tasks.empty() && !_pending_quote_selection_at)
        _context.market_data->expect_quote(std::chrono::milliseconds::zero());

    // The early returns below leave only this function: the quote is reported through on_finished
    // even when there are no router timings to file.
    run_guarded("quote_finished.router", [&] {
        // The quote's own record: the router's latest may be another request's, filed after the
        // quote (this switch's history, a ribbon quote). Without an id (a failure) the latest counts
        // only when it is a quote of this symbol.
        const market_data::MarketDataRouter& router = _context.app->market_data_router();
        const market_data::RouterDiagnostic diagnostic =
            report.fabric_request_id.empty() ? router.diagnostics() : router.diagnostics(report.fabric_request_id);
        if (report.fabric_request_id.empty()) {
            const json::Value* symbol = diagnostic.find("symbol");
            const json::Value* capability = diagnostic.find("capability");
            if (!symbol || !symbol->is_string() || text::upper(symbol->as_string()) != text::upper(request.symbol) ||
                !capability || !capability->is_string() ||
                capability->as_string() != market_data::to_text(market_data::Capability::QUOTE))
                return;
        }
        const json::Value* attempts = diagnostic.find("attempts");
        if (!attempts || !attempts->is_array() || attempts->as_array().empty() ||
            !attempts->as_array().front().is_object())
            return;
        // The waits of the first attempt are the ones recorded; later attempts are not added to
        // them.
        const json::Object& first = attempts->as_array().front().as_object();
        for (const auto& [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"executor_queue_wait_ms", "quote_executor_queue_wait_ms"},
                 {"gate_wait_ms", "quote_gate_wait_ms"},
                 {"adapter_network_ms", "quote_adapter_network_ms"}}) {
            const json::Value* value = first.find(from);
            if (value && value->is_number())
                _context.record_timing(to, value->as_number().to_double());
        }
    });
    // A failed report leaves the texts alone, which keeps "timeout" after a deadline. A quote that
    // arrives after its deadline all the same changes it to "fresh".
    if (report.quote && !report.error && _context.active_symbol->accepts(request)) {
        _context.timing_texts["quote_deadline_outcome"] = "fresh";
        _context.timing_texts["quote_provider_winner"] = report.provider_id;
    }
    // Called for failures and for symbols no longer active too; the receiver tells them apart by
    // the report.
    if (on_finished)
        on_finished(report, timed_out);
}

void QuotePipeline::_stop_quote_work_for_shutdown() {
    _cancel_stale_quote_tasks();
    // Takes the deadlines whose task is no longer filed. Each call erases the entry it is given,
    // so the loop ends.
    while (!_quote_timeout_timers.empty())
        _forget_quote_timer(_quote_timeout_timers.begin()->first);
    // Drops what is queued without waiting for a running task; wait_for_quote_pool does the
    // waiting.
    if (_quote_thread_pool)
        _quote_thread_pool->clear();
}

} // namespace kelvoro::ui
