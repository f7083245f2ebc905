#pragma once
// The live-network diagnostic: the real application and the real main window on a data folder of
// their own; for each symbol the symbol is made active, its local snapshot read, a quote and a
// 30-day history request run at once on two workers of the toolkit's global pool, and the
// accepted quote painted. One JSON report records timings, thread identities, router diagnostics
// and what the window shows; the exit code says whether every check passed.
//
// Threads: run_live_network_diagnostic runs on the GUI thread and keeps the window responsive by
// processing events while it polls. The tasks run on the global pool and publish their records
// under the run's lock; the GUI thread reads a record after its completion flag is set, or takes
// a copy under the same lock when the wait ran out.
//
// Lifetime: each task shares ownership of the application, its result record and the lock, so a
// task that outlives the run's waits never meets a destroyed object. When the global pool has
// still not drained after the final wait, the process ends through the `end_process` hook once
// the report is written (the window must not be destroyed under a running task).
//
// Privacy: every text taken from a router diagnostic passes through redact_secrets; a failure is
// recorded by its type name only. The report holds no credential and no request address.
#include "app/application/kelvoro_application.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/providers/contract.h"
#include "app/ui/window/kelvoro_window.h"

#include <QRunnable>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QApplication;

namespace kelvoro::diagnostics {

inline constexpr std::string_view REPORT_SCHEMA = "kelvoro.live-network-diagnostic.v1";
inline constexpr std::string_view EXECUTION_TEXT = "production application composition root";
inline constexpr std::string_view DIAGNOSTIC_SYMBOL_SOURCE = "live-network-diagnostic";
inline constexpr std::string_view FAILOVER_STATUS = "NOT_APPLICABLE";
inline constexpr std::string_view FAILOVER_REASON =
    "Yahoo is the only enabled no-key equity quote provider in this credential-free smoke environment.";
inline constexpr std::string_view THREAD_POOL_REQUIRED_MESSAGE =
    "The toolkit's thread pool is required for the live-network diagnostic.";
// Written before the safe message of a failure outside the tasks (the run had started).
inline constexpr std::string_view DIAGNOSTIC_FAILED_PREFIX = "Kelvoro live-network diagnostic stopped: ";
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 25.0;
inline constexpr int POLL_INTERVAL_MS = 10;
inline constexpr std::int64_t HISTORY_WINDOW_DAYS = 30;
// Quote and history must each find a free worker even while the window's own logo, news or
// research tasks run; a 2-core machine's ideal count of 2 would let them queue behind each other.
inline constexpr int MINIMUM_GLOBAL_POOL_THREADS = 4;

// True when the text reads as an exact finite number greater than 0; false for anything else
// (none, "NaN", "Infinity", words).
bool _positive_price(std::optional<std::string_view> value);
// The record's `price` member: a text as the task writes it, or a JSON number by its lexeme.
bool _positive_price(const json::Value* value);

// The overall verdict over the symbol records: every quote succeeded with a provider, the asked
// symbol, a positive price and a provider time, its router diagnostic lists attempts, it ran off
// the UI thread on a worker other than history's, and the window shows it. History's own success
// is not judged. No records: true.
bool diagnostic_pass(const json::Array& symbol_records);

// Every text in `value` (nested objects and arrays included) through redact_secrets.
json::Value redacted(json::Value value);

// The report's bytes: indent 2, keys sorted at every level, ASCII with \u escapes, one line break
// at the end.
std::string report_text(const json::Object& report);
// Creates the report's missing folders, writes "<name>.tmp" beside it and renames it over the
// report. Throws core::AtomicWriteError (the temporary removed).
void write_report(const std::filesystem::path& path, const json::Object& report);

// Milliseconds rounded to three decimals, as a JSON number.
json::Value milliseconds_value(double ms);

// The record a task shares with the GUI thread; guarded by the run's lock.
struct NetworkTaskResult {
    bool done = false;
    json::Object record;
    // The task's result, for painting the accepted quote; never written into the report.
    std::optional<providers::ProviderResult> result;
};

// The run's one lock, and the signal a finishing task gives so the poll need not sleep out its
// whole interval.
struct NetworkTaskLock {
    std::mutex mutex;
    std::condition_variable changed;
};

// The two tasks of one symbol meet here before either starts its request, so each runs on a
// worker of its own: a request answered at once would otherwise free its worker for the other
// task, and the pair would run one after the other on one thread. Guarded by the run's lock.
struct StartTogether {
    int expected = 2;
    int arrived = 0;
};
// The longest a task waits for its partner (a pool without a second free worker).
inline constexpr std::chrono::milliseconds START_TOGETHER_WAIT{2000};

struct NetworkTaskClocks {
    const core::UtcClock* utc = &core::system_utc_clock();
    const core::MonotonicClock* monotonic = &core::system_monotonic_clock();
};

// One network request of the run, for the global pool (auto-deleted after run()).
class _NetworkTask final : public QRunnable {
public:
    _NetworkTask(std::string kind, std::string symbol, std::shared_ptr<application::KelvoroApplication> application,
                 std::shared_ptr<NetworkTaskResult> result, std::shared_ptr<NetworkTaskLock> lock,
                 NetworkTaskClocks clocks = {}, std::shared_ptr<StartTogether> together = nullptr);
    // Never throws: a failure becomes `success` false with its type name.
    void run() override;

private:
    std::string _kind;
    std::string _symbol;
    std::shared_ptr<application::KelvoroApplication> _application;
    std::shared_ptr<NetworkTaskResult> _result;
    std::shared_ptr<NetworkTaskLock> _lock;
    NetworkTaskClocks _clocks;
    std::shared_ptr<StartTogether> _together;
    // The pool hands the task over under the toolkit's own lock, out of the race checker's sight:
    // released once the fields are set, acquired first thing in run().
    std::atomic<bool> _published{false};
};

struct LiveNetworkDiagnosticOptions {
    std::filesystem::path output_path;
    std::filesystem::path data_dir;
    std::vector<std::string> symbols{"AAPL", "BA", "NVDA"};
    double timeout_seconds = DEFAULT_TIMEOUT_SECONDS;
    // The window's seams and, in application_options, the application's collaborators (tests,
    // the loopback runner). The run sets the data folder, turns background services and
    // automatic refresh off and builds the application itself.
    ui::KelvoroWindowOptions window_options{};
    NetworkTaskClocks clocks{};
    // Default: the build option KELVORO_PACKAGED.
    std::optional<bool> packaged_runtime;
    // Default: the file name of the running executable.
    std::optional<std::string> executable_name;
    // Ends the process with the code when the global pool has not drained (default: flush the
    // standard streams, std::quick_exit). Tests record it instead.
    std::function<void(int code)> end_process;
    // The standard error stream (default: std::cerr).
    std::function<void(std::string_view)> write_error;
    // Told each symbol once its record is complete (tests release held requests here).
    std::function<void(const std::string& symbol)> on_symbol_recorded;
};

// Steps 1 to 8: 0 when every check passed, else 2. A failure outside the tasks propagates after
// the clean-up, without a report (DataRootError before anything else is built).
int run_live_network_diagnostic(QApplication& application, LiveNetworkDiagnosticOptions options);

// The global pool gets at least MINIMUM_GLOBAL_POOL_THREADS threads.
void ensure_global_pool_threads();

} // namespace kelvoro::diagnostics
