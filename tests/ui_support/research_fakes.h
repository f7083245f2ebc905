/*
 * Both fakes take a call along the same path: under the mutex they log it and copy the gate and
 * the scripted answer, then they release the lock, wait on the gate if there is one, and run the
 * script or build a small default result. Since logging comes before the wait, a test can see
 * through calls() that a held call has arrived. The gate and answer members are public and set
 * without the lock, so they must be in place before calls can come from another thread.
 */
#pragma once
// Research and analyst sources for window tests: each call is recorded with its period or force
// flag and whether it came on the GUI thread; a test may hold the calls on a gate (latch) and
// script the answer or the failure.
#include "app/ui/seams.h"
#include "support/fake_adapter.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::uitest {

// Compares against the thread the application object belongs to, so a QCoreApplication must exist
// before a fake is called.
inline bool on_gui_thread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

class FakeResearchSource final : public ui::ResearchSource {
public:
    struct Call {
        application::SymbolRequest request;
        std::string period;
        bool gui_thread = false;
    };
    using Answer =
        std::function<research::ResearchSnapshot(const application::SymbolRequest&, std::string_view)>;

    research::ResearchSnapshot route_snapshot(const application::SymbolRequest& request,
                                              std::string_view period_mode) override {
        std::shared_ptr<fakes::ManualEvent> held;
        Answer respond;
        {
            // The lock ends before the wait; holding it longer would block calls() and further
            // requests until the gate opened.
            std::lock_guard lock(_mutex);
            // The period is copied into a string because the log outlives the caller's view.
            _calls.push_back({request, std::string(period_mode), on_gui_thread()});
            held = gate;
            respond = answer;
        }
        // The local shared pointer keeps the event alive even if the test replaces the gate
        // meanwhile.
        if (held)
            held->wait();
        // The script runs on the calling thread with no lock held, so it may use calls(). An
        // exception it throws reaches the caller as the failure, with the call already logged.
        if (respond)
            return respond(request, period_mode);
        // The default echoes symbol and generation, so the result still matches its request, and
        // adds no sections.
        research::ResearchSnapshot snapshot;
        snapshot.symbol = request.symbol;
        snapshot.generation = request.generation;
        return snapshot;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }

    // Set on the GUI thread before the window asks.
    std::shared_ptr<fakes::ManualEvent> gate;
    Answer answer;

private:
    mutable std::mutex _mutex;
    std::vector<Call> _calls;
};

class FakeAnalystSource final : public ui::AnalystSource {
public:
    struct Call {
        std::string symbol;
        std::int64_t generation = 0;
        bool force = false;
        bool gui_thread = false;
    };
    using Answer = std::function<research::analyst::AnalystResult(std::string_view, std::int64_t)>;

    // The force flag is only logged; the script receives just the symbol and the generation.
    research::analyst::AnalystResult load(std::string_view symbol, std::int64_t generation,
                                          bool force) override {
        std::shared_ptr<fakes::ManualEvent> held;
        Answer respond;
        {
            std::lock_guard lock(_mutex);
            _calls.push_back({std::string(symbol), generation, force, on_gui_thread()});
            held = gate;
            respond = answer;
        }
        if (held)
            held->wait();
        if (respond)
            return respond(symbol, generation);
        research::analyst::AnalystResult result;
        result.symbol = std::string(symbol);
        result.generation = generation;
        result.provider_states.set("finnhub", research::analyst::AnalystState::NOT_CONFIGURED);
        result.provider_states.set("alpha_vantage", research::analyst::AnalystState::NOT_CONFIGURED);
        return result;
    }
    void invalidate_provider(std::string_view provider_id) override {
        std::lock_guard lock(_mutex);
        invalidated.emplace_back(provider_id);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }

    std::shared_ptr<fakes::ManualEvent> gate;
    Answer answer;
    // Appended to under the mutex but read directly, so read it when no invalidation can be
    // running.
    std::vector<std::string> invalidated;

private:
    mutable std::mutex _mutex;
    std::vector<Call> _calls;
};

// A corporate snapshot with every section the SEC path gives, small but realistic.
research::ResearchSnapshot sample_research_snapshot(const std::string& symbol, std::int64_t generation);

} // namespace kelvoro::uitest
