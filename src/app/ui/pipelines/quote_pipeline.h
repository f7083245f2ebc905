#pragma once
// The active symbol's quote: dispatch on the private quote pool at the highest priority,
// coalescing of quick symbol changes, a deadline per request, cancellation of stale work and the
// quote timings. It holds no widget: what a finished or timed-out request means on screen is the
// window's, told through `on_finished` and `on_deadline`.
//
// Threads: GUI thread; only the tasks' run() goes to the pool.
#include "app/application/active_symbol.h"
#include "app/ui/window/window_context.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

class QThreadPool;

namespace kelvoro::ui {

class _QuoteRefreshTask;
struct QuoteReport;

class QuotePipeline final : public QObject {
public:
    explicit QuotePipeline(WindowContext& context, QObject* parent = nullptr);
    ~QuotePipeline() override;

    // A finished request that was not withdrawn; `timed_out` when its deadline fired first.
    std::function<void(const QuoteReport& report, bool timed_out)> on_finished;
    // The deadline of a request the active symbol still accepts fired.
    std::function<void(const application::SymbolRequest& request)> on_deadline;

    void _request_active_quote_refresh(std::string_view source = "quote-auto-refresh",
                                       std::optional<core::MonotonicTime> selected_at = std::nullopt);
    // A symbol change: quick changes without an identity wait for the coalescing timer while
    // quote work is pending; any other goes at once. `pending` is what was pending before the
    // change cancelled it.
    void select_symbol(bool has_identity, bool pending, core::MonotonicTime began);
    // Quote work is queued, running or waiting for the coalescing timer.
    bool work_pending() const;
    void stop_coalescing();
    void _cancel_stale_quote_tasks();
    void _on_active_quote_deadline(const application::SymbolRequest& request);
    void _on_active_quote_finished(const QuoteReport& report);
    void _dispatch_coalesced_quote();
    void _stop_quote_work_for_shutdown();
    // Waits up to `timeout_ms` for the private pool's running task; true when none runs.
    bool wait_for_quote_pool(int timeout_ms);
    QThreadPool* _priority_quote_pool();

    const std::map<std::int64_t, std::shared_ptr<_QuoteRefreshTask>>& tasks() const { return _quote_tasks; }
    const std::map<std::int64_t, QPointer<QTimer>>& timeout_timers() const { return _quote_timeout_timers; }
    QTimer* coalesce_timer() const { return _quote_coalesce_timer; }
    const std::optional<core::MonotonicTime>& pending_selection() const { return _pending_quote_selection_at; }
    QThreadPool* private_pool() const { return _quote_thread_pool.get(); }
    bool pool_is_global() const { return _quote_pool_is_global; }

private:
    void _forget_quote_timer(std::int64_t request_id);

    WindowContext& _context;
    // Keyed by generation (tasks, dispatch times) or by request id (deadlines, selection times).
    std::map<std::int64_t, std::shared_ptr<_QuoteRefreshTask>> _quote_tasks;
    std::map<std::int64_t, QPointer<QTimer>> _quote_timeout_timers;
    std::map<std::int64_t, core::MonotonicTime> _quote_dispatch_started;
    std::map<std::int64_t, core::MonotonicTime> _quote_selection_started;
    // Requests whose deadline fired: their cancellation report keeps the timeout texts.
    std::set<std::int64_t> _timed_out_quote_requests;
    std::optional<core::MonotonicTime> _pending_quote_selection_at;
    QPointer<QTimer> _quote_coalesce_timer;
    // Declared last: destroyed first, waiting for a quote task that is still running while
    // everything it reports to is alive.
    std::unique_ptr<QThreadPool> _quote_thread_pool;
    bool _quote_pool_is_global = false;
};

} // namespace kelvoro::ui
