/*
 * Keeps the context's current bars in step with the active symbol and the selected range. Choosing
 * a range shows the stored bars at once and starts a background refresh when they do not reach
 * both ends; the refresh's report then replaces the bars and the result goes out through
 * `on_outcome`. The range revision ties the two together: it is written into each request's source
 * text and read back from the report, so an answer for an earlier range is dropped.
 */
#include "app/ui/pipelines/history_pipeline.h"

#include "app/market_calendar/new_york_zone.h"
#include "app/ui/guarded.h"
#include "app/ui/tasks/background_tasks.h"

#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

namespace kelvoro::ui {

namespace {

// Must end in ":", since `revision_of` reads the number after the last colon.
constexpr const char* HISTORY_SOURCE_PREFIX = "history-background-refresh:";

// The calendar day in New York, which can lag the UTC one: 02:00 UTC on 5 March is still 4 March
// there.
core::Date new_york_today(const core::UtcClock& clock) {
    const core::LocalTime wall = core::to_local(market_calendar::new_york_zone(), clock.now());
    return core::Date{std::chrono::floor<std::chrono::days>(wall)};
}

// Counts in real days, so months and leap years come out right: 1 March 2024 minus 1 is 29
// February.
core::Date minus_days(core::Date date, std::int64_t days) {
    return core::Date{std::chrono::sys_days{date} - std::chrono::days{days}};
}

// The revision after the last ":" of a history source, -1 when none is readable.
std::int64_t revision_of(const std::string& source) {
    const auto colon = source.rfind(':');
    if (colon == std::string::npos)
        return -1;
    std::int64_t value = -1;
    const char* first = source.data() + colon + 1;
    const char* last = source.data() + source.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // The whole tail must be a number: "history-background-refresh:12" gives 12, while "12x" or
    // nothing after the colon gives -1. Revisions start at 0 and only go up, so -1 matches none.
    if (ec != std::errc() || ptr != last || first == last)
        return -1;
    return value;
}

// The stored bars cover the range when they reach within a week of both of its ends (a week
// absorbs weekends, holidays and a provider's late last bar).
bool covers_range(const std::vector<models::OhlcvBar>& bars, core::Date start, core::Date end) {
    // Only the first and last bar are looked at, so the bars must be sorted oldest first. For a
    // start of 1 June a first bar of 8 June passes and one of 9 June does not.
    constexpr std::chrono::days SLACK{7};
    return !bars.empty() && std::chrono::sys_days{bars.front().date} <= std::chrono::sys_days{start} + SLACK &&
           std::chrono::sys_days{bars.back().date} >= std::chrono::sys_days{end} - SLACK;
}

} // namespace

HistoryPipeline::HistoryPipeline(WindowContext& context, QObject* parent) : QObject(parent), _context(context) {}

HistoryPipeline::~HistoryPipeline() = default;

void HistoryPipeline::_request_active_history_refresh(bool force) {
    const application::SymbolRequest request =
        _context.active_symbol->request(HISTORY_SOURCE_PREFIX + std::to_string(_market_range_revision));
    // One refresh per revision, even when forced. The source holds no symbol, so a symbol change
    // has to call `next_revision` first, or a refresh still running for the former symbol would
    // block this one.
    for (const auto& [id, task] : _history_tasks)
        if (task->request.source == request.source)
            return;
    if (!force && !_context.current_bars.empty()) {
        // Recent bars are enough only when they also span the selected range: 22 fresh bars do
        // not make a year.
        const core::Date today = core::utc_date(_context.clocks.utc->now());
        const core::Date end = new_york_today(*_context.clocks.utc);
        // Four days let a Friday bar count as recent up to the following Tuesday.
        if (std::chrono::sys_days{_context.current_bars.back().date} >=
                std::chrono::sys_days{today} - std::chrono::days{4} &&
            covers_range(_context.current_bars, minus_days(end, _context.market_days), end))
            return;
    }
    // Once local data was deleted the bars are shown but not stored: opening the store would
    // create history.sqlite again.
    std::optional<std::filesystem::path> database;
    if (!_context.local_writes_stopped)
        database = _context.app->store().path();
    auto task = std::make_shared<_HistoryRefreshTask>(_context.market_data, std::move(database), request,
                                                      _context.market_days, this, *_context.clocks.utc);
    _history_tasks[request.request_id] = task;
    _history_dispatch_started[request.request_id] = _context.clocks.monotonic->now();
    connect(task->carrier.data(), &_HistoryRefreshSignals::finished, this,
            guarded("history_finished", [this](const HistoryReport& report) { _on_active_history_finished(report); }));
    _context.dispatch_hold.run_or_hold([task] { task->start(*QThreadPool::globalInstance()); });
}

void HistoryPipeline::_on_active_history_finished(const HistoryReport& report) {
    const application::SymbolRequest& request = report.request;
    // Bookkeeping comes before the stale check, so that a dropped answer does not leave its entry
    // behind and block the next refresh.
    _history_tasks.erase(request.request_id);
    if (const auto it = _history_dispatch_started.find(request.request_id); it != _history_dispatch_started.end()) {
        _context.record_timing("history_refresh_latency_ms", _context.ms_since(it->second));
        _history_dispatch_started.erase(it);
    }
    // The symbol check alone is not enough: after a range change the symbol is the same, but a
    // report ending in ":2" no longer fits revision 3.
    if (!_context.active_symbol->accepts(request) || revision_of(request.source) != _market_range_revision)
        return;
    HistoryOutcome outcome{.kind = HistoryOutcome::Kind::fresh, .symbol = request.symbol, .provider_name = {}};
    // A report without bars counts as failed even when it brings no error, so `outcome.error` may
    // be null here.
    if (report.error || !report.bars) {
        outcome.kind = HistoryOutcome::Kind::failed;
        outcome.error = report.error;
    } else if (report.bars->empty()) {
        outcome.kind = HistoryOutcome::Kind::empty;
    } else {
        const core::Date end = new_york_today(*_context.clocks.utc);
        // Both ends of the range are kept.
        const core::Date start = minus_days(end, _context.market_days);
        std::vector<models::OhlcvBar> kept;
        for (const models::OhlcvBar& bar : *report.bars)
            if (bar.date >= start && bar.date <= end)
                kept.push_back(bar);
        _context.current_bars = std::move(kept);
        outcome.provider_name = report.provider_name.empty() ? report.provider_id : report.provider_name;
    }
    if (on_outcome)
        on_outcome(outcome);
}

void HistoryPipeline::_select_range(int requested_days) {
    // 5 becomes 30 and 5000 becomes 1095.
    const int days = std::clamp(requested_days, 30, 1095);
    // Raised before the refresh is requested, so a task for the old range neither blocks the new
    // one nor has its answer shown.
    ++_market_range_revision;
    _context.market_days = days;
    const std::string symbol = _context.current_symbol();
    const core::Date end = new_york_today(*_context.clocks.utc);
    const core::Date start = minus_days(end, days);
    std::vector<models::OhlcvBar> bars = _context.app->store().get_bars_any_provider_in_range(symbol, start, end);
    const bool covered = covers_range(bars, start, end);
    // With nothing stored, the bars of the earlier range stay until a refresh answers.
    if (!bars.empty()) {
        // Read before the bars are moved into the context.
        const std::string bars_provider = bars.back().provider;
        _context.current_bars = std::move(bars);
        if (on_outcome)
            on_outcome({.kind = HistoryOutcome::Kind::range_cached,
                        .symbol = symbol,
                        .provider_name = bars_provider.empty() ? std::string("local cache") : bars_provider});
    }
    // Forced, because the current bars may still be those of an earlier, wider range and would
    // pass the freshness check.
    if (!covered && _context.auto_network_refresh)
        _request_active_history_refresh(true);
}

} // namespace kelvoro::ui
