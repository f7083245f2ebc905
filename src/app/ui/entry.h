#pragma once
// The process entry: command line and environment in, a running workstation out, an exit code
// back. `main` (src/runner/main.cpp) is a thin wrapper over run_entry.
#include "app/platform/single_instance.h"
#include "app/ui/startup_options.h"
#include "app/ui/window/kelvoro_window.h"

#include <QApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::ui::entry {

// The toolkit's application for the given arguments, named and with its icon. Throws
// NoGuiRuntimeError when no display can be reached (a platform plugin would otherwise abort the
// process). The arguments are kept alive for the application's lifetime.
std::unique_ptr<QApplication> create_qt_application(const std::vector<std::string>& arguments,
                                                    const Environment& environment = process_environment());

// Off Windows (or for another `platform_name`): false, nothing done. On Windows: the shell's
// explicit AppUserModelID (or `setter`) with WINDOWS_APP_USER_MODEL_ID; true when it answered 0.
bool set_windows_app_user_model_id(std::optional<std::string_view> platform_name = std::nullopt,
                                   const std::function<long(std::string_view)>& setter = {});

struct EntryDependencies {
    // Startup Error box (default: the toolkit's message boxes).
    std::shared_ptr<DialogService> dialogs;
    // The standard error stream (default: std::cerr).
    std::function<void(std::string_view)> write_error;
    // Options for the window (tests inject fakes); auto_refresh is decided by the entry.
    KelvoroWindowOptions window_options{};
    // The window factory (default: build_window).
    std::function<std::unique_ptr<KelvoroWindow>(KelvoroWindowOptions)> build_window;
    // The live-network diagnostic; without one the diagnostic mode reports that it is missing.
    std::function<int(QApplication&, const std::string& report, const std::string& data_dir,
                      const std::vector<std::string>& symbols)>
        run_diagnostic;
    // Told the window once it is shown (tests).
    std::function<void(KelvoroWindow&)> on_window_shown;
    // Called once the toolkit's application exists (made here or given), before the diagnostic
    // or the window.
    std::function<void()> on_toolkit_ready;
    // How long a start on a data folder in use waits for its holder to show its window, and what
    // the waiting is made of (tests wait for nothing).
    std::chrono::milliseconds hand_over_timeout = platform::HAND_OVER_TIMEOUT;
    platform::ClaimWaits claim_waits;
};

// The whole entry (steps 1-13) with the event loop; the exit code. Creates the toolkit's
// application unless one exists. Start-up errors end as exit code 1 with a message.
int run_entry(const std::vector<std::string>& arguments, const Environment& environment,
              EntryDependencies dependencies = {});

// Waits up to `timeout_ms` in all for the global thread pool and the given window's private quote
// pool; false when a task is still running.
bool wait_for_worker_pools(int timeout_ms, KelvoroWindow* window = nullptr);

// What main does: run_entry, then the bounded wait for the worker pools; quick_exit when a task
// is stuck (destroying the services under a running task would be a use-after-free).
int main_entry(int argc, char** argv);

} // namespace kelvoro::ui::entry
