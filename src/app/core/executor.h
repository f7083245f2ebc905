#pragma once
// Named worker pools with futures, the only thread pools of the program.
//
// - Executor(name_prefix, workers): worker threads are named "<prefix>_<n>" (n from 0); the OS
//   name is cut to 15 bytes, the full logical name stays available through current_thread_name().
//   Workers start as work arrives, up to `workers`: a submission that finds fewer idle workers
//   than queued tasks starts one more. A program builds its pools at start and most of them wait
//   for work that comes later or never, while each thread made costs the start a stack mapping
//   and a clone (about 0.2 ms on the GUI thread of a virtual machine, times some twenty pools'
//   workers).
// - submit(fn) returns a Future<T>. Completion callbacks added with add_done_callback run exactly
//   once: at once on the adding thread when the future is already done, else on the thread that
//   completes (or cancels) it. A callback's exception is swallowed (it must not kill a worker).
// - Future::cancel() succeeds only while the task is still pending (not started).
// - shutdown(wait, cancel_pending): no new submissions (submit then throws ExecutorShutdown);
//   cancel_pending cancels queued tasks (their callbacks run on the calling thread), otherwise the
//   workers still run every queued task; wait joins the workers after their running tasks.
//   Idempotent and callable from any thread, concurrently too. Called with wait from one of the
//   pool's own workers it cannot wait (a thread cannot join itself, and waiting for its fellow
//   workers could deadlock), so it returns without waiting. The destructor runs
//   shutdown(true, true); when the last owner drops the executor on one of its own workers, the
//   workers are detached and finish on their own (they keep the shared queue alive themselves).
// - wait_first(futures, timeout): wakes as soon as one completes (condition variable, no polling).
// - Timeouts may be anything from negative (check once) to duration::max() (no limit): the
//   templates (Future::wait_for, wait_first over Future<T>) take any duration without overflow;
//   the nanoseconds overloads take up to nanoseconds::max().
// - Every Future operation except valid() needs a valid() future.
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
#include <string_view>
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

// A time-out in nanoseconds without overflow: longer ones become nanoseconds::max() (no limit).
template <class Rep, class Period>
std::chrono::nanoseconds saturating_nanoseconds(std::chrono::duration<Rep, Period> d) {
    const long double ns = std::chrono::duration<long double, std::nano>(d).count();
    if (!(ns == ns))
        return std::chrono::nanoseconds::zero();
    if (ns >= static_cast<long double>(std::chrono::nanoseconds::max().count()))
        return std::chrono::nanoseconds::max();
    if (ns <= static_cast<long double>(std::chrono::nanoseconds::min().count()))
        return std::chrono::nanoseconds::min();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// State shared by every Future<T>: completion, cancellation, callbacks and waiters.
class FutureStateBase : public std::enable_shared_from_this<FutureStateBase> {
public:
    enum class Status { pending, running, done, cancelled };

    virtual ~FutureStateBase() = default;

    Status status() const;
    bool done() const; // done or cancelled
    // done() without the lock, for spinning waiters; once true it stays true.
    bool final_reached() const noexcept { return _final.load(std::memory_order_acquire); }
    bool cancelled() const;
    bool cancel();      // pending -> cancelled; callbacks run on this thread
    bool set_running(); // pending -> running; false when no longer pending (cancelled, or already set)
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
    // Marks done (with an exception or not) and runs callbacks outside the lock. Only the first
    // completion counts: once done or cancelled, later ones are ignored and store() is not run.
    // store() runs under the lock, so a value is never written while readers may hold it.
    template <class Store> void finish_with(std::exception_ptr error, Store&& store) {
        std::unique_lock lock(_mutex);
        if (_status == Status::done || _status == Status::cancelled)
            return;
        store();
        _error = std::move(error);
        _status = Status::done;
        _complete_locked(lock);
    }
    void finish(std::exception_ptr error);
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    Status _status = Status::pending;
    std::exception_ptr _error;
    std::atomic<bool> _final{false};

private:
    // With the status already final: wakes waiters, then unlocks and runs the callbacks.
    void _complete_locked(std::unique_lock<std::mutex>& lock);
    std::vector<std::function<void()>> _callbacks;
    std::vector<std::shared_ptr<Waiter>> _waiters;
};

template <class T> class FutureState final : public FutureStateBase {
public:
    void set_value(T value) {
        finish_with(nullptr, [&] { _value.emplace(std::move(value)); });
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

template <> class FutureState<void> final : public FutureStateBase {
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
template <class T> class Future {
public:
    Future() = default;
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : _state(std::move(state)) {}

    bool valid() const { return static_cast<bool>(_state); }
    bool done() const { return _state->done(); }
    bool cancelled() const { return _state->cancelled(); }
    bool running() const { return _state->status() == detail::FutureStateBase::Status::running; }
    bool cancel() { return _state->cancel(); }
    void wait() const { _state->wait(); }
    template <class Rep, class Period> bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        return _state->wait_for(detail::saturating_nanoseconds(timeout));
    }
    // Blocks; rethrows the task's exception; throws FutureCancelled when cancelled.
    decltype(auto) get() const { return _state->value(); }
    // The task's exception once done (nullptr when it returned, was cancelled or is not done yet).
    std::exception_ptr exception() const { return _state->exception(); }
    // callback(future) runs exactly once when done or cancelled. The stored callback holds the
    // state only weakly, so a future that never completes does not keep itself alive; whoever
    // completes it holds it while the callbacks run.
    void add_done_callback(std::function<void(const Future<T>&)> callback) const {
        std::weak_ptr<detail::FutureState<T>> weak = _state;
        _state->add_done_callback([weak, cb = std::move(callback)] {
            if (auto state = weak.lock())
                cb(Future<T>(std::move(state)));
        });
    }

    const std::shared_ptr<detail::FutureStateBase> state_base() const { return _state; }
    const std::shared_ptr<detail::FutureState<T>>& state() const { return _state; }

private:
    std::shared_ptr<detail::FutureState<T>> _state;
};

// A future completed by hand (tests, and adapters that finish work on another thread). Only the
// first set_value / set_exception counts, and none after the future was cancelled.
template <class T> class Promise {
public:
    Promise() : _state(std::make_shared<detail::FutureState<T>>()) {}
    Future<T> future() const { return Future<T>(_state); }
    template <class... A> void set_value(A&&... v) {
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
// Returns at once when one is already done (the lowest such index), and nullopt at once for an
// empty list; null entries never complete.
std::optional<std::size_t> wait_first(const std::vector<std::shared_ptr<detail::FutureStateBase>>& futures,
                                      std::chrono::nanoseconds timeout);

template <class T, class Rep, class Period>
std::optional<std::size_t> wait_first(const std::vector<Future<T>>& futures,
                                      std::chrono::duration<Rep, Period> timeout) {
    std::vector<std::shared_ptr<detail::FutureStateBase>> states;
    states.reserve(futures.size());
    for (const auto& f : futures)
        states.push_back(f.state_base());
    return wait_first(states, detail::saturating_nanoseconds(timeout));
}

class Executor {
public:
    // workers must be at least 1 (std::invalid_argument otherwise).
    Executor(std::string name_prefix, int workers);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Throws ExecutorShutdown after shutdown. fn may be move-only.
    template <class F> auto submit(F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto state = std::make_shared<detail::FutureState<R>>();
        // std::function needs a copyable target; the shared holder makes move-only callables fit.
        auto holder = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
        _enqueue(state, [state, holder]() {
            if (!state->set_running())
                return;
            try {
                if constexpr (std::is_void_v<R>) {
                    (*holder)();
                    state->set_value();
                } else {
                    state->set_value((*holder)());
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
    // Tasks queued and not yet started (cancelled ones not counted).
    std::size_t pending() const;
    // True on one of this executor's worker threads.
    bool is_worker_thread() const;

    // The OS thread name for a logical name: its first 15 bytes, never cutting a UTF-8 sequence.
    static std::string os_thread_name(std::string_view logical_name);

private:
    struct Item {
        std::shared_ptr<detail::FutureStateBase> state;
        std::function<void()> task;
    };
    // Queue and flags shared with the workers, which hold it too: a worker that outlives the
    // Executor object (see shutdown) still has a valid queue to look at.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Item> queue;
        bool shutdown = false;
        // Workers spinning for new work before they sleep; an enqueue that finds as many
        // spinners as queued items skips the wake-up, whose cost dominates short tasks.
        int spinning = 0;
        // Workers looking for work (spinning or asleep): each takes one queued task.
        int idle = 0;
        std::atomic<std::size_t> queued{0};
    };
    void _enqueue(std::shared_ptr<detail::FutureStateBase> state, std::function<void()> task);
    static void _run(std::shared_ptr<Shared> shared, std::string name);

    std::string _name_prefix;
    int _workers;
    std::shared_ptr<Shared> _shared;
    // Held while joining so that concurrent shutdown(true) calls all wait.
    std::mutex _join_mutex;
    // Grown under _shared->mutex while not shut down; fixed from the moment shutdown is set, so
    // joining and detaching read it without that lock.
    std::vector<std::thread> _threads;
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
