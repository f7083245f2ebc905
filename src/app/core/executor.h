#pragma once
// Named worker pools with futures, the only thread pools of the program.
//
// - Executor(name_prefix, workers): worker threads are named "<prefix>_<n>" (n from 0); the OS
//   name is cut to 15 bytes, the full logical name stays available through current_thread_name().
// - submit(fn) returns a Future<T>. Completion callbacks added with add_done_callback run exactly
//   once: at once on the adding thread when the future is already done, else on the thread that
//   completes (or cancels) it. A callback's exception is swallowed (it must not kill a worker).
// - Future::cancel() succeeds only while the task is still pending (not started).
// - shutdown(wait, cancel_pending): no new submissions (submit then throws ExecutorShutdown);
//   cancel_pending cancels queued tasks; wait joins the workers after their running tasks.
//   The destructor runs shutdown(true, true).
// - wait_first(futures, timeout): wakes as soon as one completes (condition variable, no polling).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvoro::core {

class ExecutorShutdown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by Future::get() of a cancelled future.
class FutureCancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The full logical name of the calling worker thread ("" outside executors).
const std::string& current_thread_name();

namespace detail {

// State shared by every Future<T>: completion, cancellation, callbacks and waiters.
class FutureStateBase : public std::enable_shared_from_this<FutureStateBase> {
public:
    enum class Status { pending, running, done, cancelled };

    virtual ~FutureStateBase() = default;

    Status status() const;
    bool done() const; // done or cancelled
    bool cancelled() const;
    bool cancel(); // pending -> cancelled; callbacks run on this thread
    bool set_running(); // pending -> running; false when already cancelled
    void wait() const;
    bool wait_for(std::chrono::nanoseconds timeout) const;
    void add_done_callback(std::function<void()> callback);
    std::exception_ptr exception() const;

    // Waiters registered by wait_first; notified on completion.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool signalled = false;
    };
    void add_waiter(const std::shared_ptr<Waiter>& waiter);
    void remove_waiter(const std::shared_ptr<Waiter>& waiter);

protected:
    // Marks done (with an exception or not) and runs callbacks outside the lock.
    void finish(std::exception_ptr error);
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    Status _status = Status::pending;
    std::exception_ptr _error;

private:
    void _complete_locked(std::unique_lock<std::mutex>& lock);
    std::vector<std::function<void()>> _callbacks;
    std::vector<std::shared_ptr<Waiter>> _waiters;
};

template <class T>
class FutureState final : public FutureStateBase {
public:
    void set_value(T value) {
        {
            std::lock_guard lock(_mutex);
            _value.emplace(std::move(value));
        }
        finish(nullptr);
    }
    void set_exception(std::exception_ptr e) { finish(std::move(e)); }
    const T& value() const {
        wait();
        std::lock_guard lock(_mutex);
        if (_status == Status::cancelled)
            throw FutureCancelled("future was cancelled");
        if (_error)
            std::rethrow_exception(_error);
        return *_value;
    }

private:
    std::optional<T> _value;
};

template <>
class FutureState<void> final : public FutureStateBase {
public:
    void set_value() { finish(nullptr); }
    void set_exception(std::exception_ptr e) { finish(std::move(e)); }
    void value() const {
        wait();
        std::lock_guard lock(_mutex);
        if (_status == Status::cancelled)
            throw FutureCancelled("future was cancelled");
        if (_error)
            std::rethrow_exception(_error);
    }
};

} // namespace detail

// A handle on one task's result; copies share the same state.
template <class T>
class Future {
public:
    Future() = default;
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : _state(std::move(state)) {}

    bool valid() const { return static_cast<bool>(_state); }
    bool done() const { return _state->done(); }
    bool cancelled() const { return _state->cancelled(); }
    bool running() const { return _state->status() == detail::FutureStateBase::Status::running; }
    bool cancel() { return _state->cancel(); }
    void wait() const { _state->wait(); }
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        return _state->wait_for(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
    }
    // Blocks; rethrows the task's exception; throws FutureCancelled when cancelled.
    decltype(auto) get() const { return _state->value(); }
    // The task's exception once done (nullptr when it returned or is not done yet).
    std::exception_ptr exception() const { return _state->exception(); }
    // callback(future) runs exactly once when done or cancelled.
    void add_done_callback(std::function<void(const Future<T>&)> callback) const {
        Future<T> self = *this;
        _state->add_done_callback([self, cb = std::move(callback)] { cb(self); });
    }

    const std::shared_ptr<detail::FutureStateBase> state_base() const { return _state; }
    const std::shared_ptr<detail::FutureState<T>>& state() const { return _state; }

private:
    std::shared_ptr<detail::FutureState<T>> _state;
};

// A future completed by hand (tests, and adapters that finish work on another thread).
template <class T>
class Promise {
public:
    Promise() : _state(std::make_shared<detail::FutureState<T>>()) {}
    Future<T> future() const { return Future<T>(_state); }
    template <class... A>
    void set_value(A&&... v) {
        _state->set_running();
        _state->set_value(std::forward<A>(v)...);
    }
    void set_exception(std::exception_ptr e) {
        _state->set_running();
        _state->set_exception(std::move(e));
    }

private:
    std::shared_ptr<detail::FutureState<T>> _state;
};

// Index of the first of `futures` found done, waiting at most `timeout`; nullopt on time-out.
// Returns at once when one is already done.
std::optional<std::size_t> wait_first(const std::vector<std::shared_ptr<detail::FutureStateBase>>& futures,
                                      std::chrono::nanoseconds timeout);

template <class T>
std::optional<std::size_t> wait_first(const std::vector<Future<T>>& futures, std::chrono::nanoseconds timeout) {
    std::vector<std::shared_ptr<detail::FutureStateBase>> states;
    states.reserve(futures.size());
    for (const auto& f : futures)
        states.push_back(f.state_base());
    return wait_first(states, timeout);
}

class Executor {
public:
    Executor(std::string name_prefix, int workers);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    template <class F>
    auto submit(F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto state = std::make_shared<detail::FutureState<R>>();
        _enqueue(state, [state, fn = std::forward<F>(fn)]() mutable {
            if (!state->set_running())
                return;
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    state->set_value();
                } else {
                    state->set_value(fn());
                }
            } catch (...) {
                state->set_exception(std::current_exception());
            }
        });
        return Future<R>(state);
    }

    void shutdown(bool wait = true, bool cancel_pending = false);
    bool is_shutdown() const;
    const std::string& name_prefix() const { return _name_prefix; }
    int workers() const { return _workers; }
    // Tasks queued and not yet started.
    std::size_t pending() const;

private:
    void _enqueue(std::shared_ptr<detail::FutureStateBase> state, std::function<void()> task);
    void _run(int index);

    std::string _name_prefix;
    int _workers;
    mutable std::mutex _mutex;
    std::condition_variable _cv;
    struct Item {
        std::shared_ptr<detail::FutureStateBase> state;
        std::function<void()> task;
    };
    std::deque<Item> _queue;
    std::vector<std::thread> _threads;
    bool _shutdown = false;
    std::once_flag _joined;
};

// A flag settable from any thread, with timed waits.
class CancellationEvent {
public:
    void set();
    void clear();
    bool is_set() const;
    // True when set before the timeout.
    bool wait_for(std::chrono::nanoseconds timeout) const;
    void wait() const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    bool _set = false;
};

} // namespace kelvoro::core
