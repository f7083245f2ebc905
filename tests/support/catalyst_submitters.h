#pragma once
// Stand-ins for the feed executor of the catalyst runtime: one that runs each collection at once
// on the calling thread, and one that holds every collection on a promise until the test runs,
// completes or fails it by hand.
#include "app/application/catalyst_runtime.h"
#include "app/core/executor.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::testsupport {

// Runs the collection inside submit(); the future is done when submit returns.
inline application::CollectionSubmitter immediate_submitter(std::shared_ptr<int> submissions = nullptr) {
    return [submissions](std::function<application::EventList()> task) {
        if (submissions)
            ++*submissions;
        core::Promise<application::EventList> promise;
        try {
            promise.set_value(task());
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        return promise.future();
    };
}

class DeferredSubmitter {
public:
    application::CollectionSubmitter submitter() {
        return [this](std::function<application::EventList()> task) {
            _held.push_back(Held{std::move(task), {}});
            return _held.back().promise.future();
        };
    }
    std::size_t size() const { return _held.size(); }
    core::Future<application::EventList> future(std::size_t i) const { return _held.at(i).promise.future(); }
    // Runs the held collection on this thread and completes its future with the outcome.
    void run(std::size_t i) {
        Held& held = _held.at(i);
        try {
            held.promise.set_value(held.task());
        } catch (...) {
            held.promise.set_exception(std::current_exception());
        }
    }
    void complete(std::size_t i, application::EventList events) { _held.at(i).promise.set_value(std::move(events)); }
    void fail(std::size_t i) {
        _held.at(i).promise.set_exception(std::make_exception_ptr(std::runtime_error("collection failed")));
    }

private:
    struct Held {
        std::function<application::EventList()> task;
        core::Promise<application::EventList> promise;
    };
    std::deque<Held> _held;
};

} // namespace kelvoro::testsupport
