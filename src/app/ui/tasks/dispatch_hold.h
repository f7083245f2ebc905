#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace kelvoro::ui {

// Starts of background work held back while the window's first frame is being made: the worker
// threads (network set-up, store reads) would otherwise compete with it for the processor. Held
// starts run in the order they were asked for, on the GUI thread, when released; once released,
// every start runs at once. GUI thread only.
class DispatchHold {
public:
    bool holding() const { return _holding; }
    void hold() { _holding = true; }
    void release() {
        _holding = false;
        std::vector<std::function<void()>> held = std::move(_held);
        _held.clear();
        // Every held start runs even when one fails; the first failure is raised afterwards.
        std::exception_ptr first_failure;
        for (auto& start : held) {
            try {
                start();
            } catch (...) {
                if (!first_failure)
                    first_failure = std::current_exception();
            }
        }
        if (first_failure)
            std::rethrow_exception(first_failure);
    }
    void run_or_hold(std::function<void()> start) {
        if (_holding)
            _held.push_back(std::move(start));
        else
            start();
    }
    std::size_t held_count() const { return _held.size(); }

private:
    bool _holding = false;
    std::vector<std::function<void()>> _held;
};

} // namespace kelvoro::ui
