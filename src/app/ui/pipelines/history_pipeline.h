#pragma once
// The active symbol's daily history: background refresh on the global pool for the selected
// range, the range revision that makes an older range's answer stale, the cached bars of a newly
// selected range, and the history timings. It holds no widget: the bars it keeps go into the
// shared context and what they mean on screen is the window's, told through `on_outcome`.
//
// Threads: GUI thread; only the tasks' run() goes to the pool.
#include "app/application/active_symbol.h"
#include "app/ui/window/window_context.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kelvoro::ui {

class _HistoryRefreshTask;
struct HistoryReport;

struct HistoryOutcome {
    enum class Kind {
        // Fresh bars are in the context's current bars.
        fresh,
        // The stored bars of a newly selected range are in the context's current bars.
        range_cached,
        // The refresh failed (the current bars, if any, stay).
        failed,
        // The provider answered with no bars.
        empty,
    };
    Kind kind = Kind::fresh;
    std::string symbol;
    std::string provider_name;
    // Why a failed refresh failed (null for the other kinds).
    std::exception_ptr error{};
};

class HistoryPipeline final : public QObject {
public:
    explicit HistoryPipeline(WindowContext& context, QObject* parent = nullptr);
    ~HistoryPipeline() override;

    std::function<void(const HistoryOutcome& outcome)> on_outcome;

    // A symbol change or a range selection: answers for the range before it are stale.
    void next_revision() { ++_market_range_revision; }
    std::int64_t revision() const { return _market_range_revision; }

    void _request_active_history_refresh(bool force = false);
    void _on_active_history_finished(const HistoryReport& report);
    // Shows the stored bars of `days` (clamped to 30 to 1095) and asks for the rest when they do
    // not cover the range.
    void _select_range(int days);

    const std::map<std::int64_t, std::shared_ptr<_HistoryRefreshTask>>& tasks() const { return _history_tasks; }

private:
    WindowContext& _context;
    std::int64_t _market_range_revision = 0;
    std::map<std::int64_t, std::shared_ptr<_HistoryRefreshTask>> _history_tasks;
    std::map<std::int64_t, core::MonotonicTime> _history_dispatch_started;
};

} // namespace kelvoro::ui
