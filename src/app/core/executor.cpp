#include "app/core/executor.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>

namespace kelvoro::core {

namespace {

// Beyond this a timed wait is an unbounded one: now() + duration::max() would overflow.
constexpr auto UNBOUNDED_WAIT = std::chrono::hours{24 * 365 * 100};

// How long an idle worker, or a waiter of wait_first, spins before it sleeps. A sleeping thread
// costs its waker a futex call and itself a reschedule (tens of microseconds each on a virtual
// machine), which is most of the cost of a provider call answered from memory; the spin is short
// enough that an idle program burns nothing measurable.
constexpr auto WORKER_SPIN = std::chrono::microseconds{100};
constexpr auto WAITER_SPIN = std::chrono::microseconds{60};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `ready()` or the limit passes; true when ready.
template <class Ready> bool spin_until(std::chrono::nanoseconds limit, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int n = 0; n < 64; ++n) {
            if (ready())
                return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ready();
    }
}

thread_local std::string t_thread_name;
// The Executor::Shared block of the worker running on this thread (nullptr elsewhere).
thread_local const void* t_worker_of = nullptr;

template <class Predicate>
bool wait_bounded(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::nanoseconds timeout, Predicate ready) {
    if (timeout >= UNBOUNDED_WAIT) {
        cv.wait(lock, ready);
        return true;
    }
    if (timeout <= std::chrono::nanoseconds::zero())
        return ready();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return cv.wait_until(lock, deadline, ready);
}

void run_callbacks(std::vector<std::function<void()>>& callbacks) {
    for (auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {
            // A failing callback must not stop the others nor unwind into a worker.
        }
    }
    callbacks.clear();
}

void set_os_thread_name(const std::string& logical_name) {
#if defined(_WIN32)
    // Windows keeps the whole name (UTF-16), so it gets the full logical name.
    const int length = MultiByteToWideChar(CP_UTF8, 0, logical_name.data(),
                                           static_cast<int>(logical_name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, logical_name.data(), static_cast<int>(logical_name.size()), wide.data(),
                        length);
    // Looked up at run time: older Windows versions and the MinGW headers lack it.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return;
    const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set_description != nullptr)
        set_description(GetCurrentThread(), wide.c_str());
#else
    pthread_setname_np(pthread_self(), Executor::os_thread_name(logical_name).c_str());
#endif
}

} // namespace

const std::string& current_thread_name() {
    return t_thread_name;
}

namespace detail {

FutureStateBase::Status FutureStateBase::status() const {
    std::lock_guard lock(_mutex);
    return _status;
}

bool FutureStateBase::done() const {
    const Status s = status();
    return s == Status::done || s == Status::cancelled;
}

bool FutureStateBase::cancelled() const {
    return status() == Status::cancelled;
}

bool FutureStateBase::cancel() {
    std::unique_lock lock(_mutex);
    if (_status != Status::pending)
        return false;
    _status = Status::cancelled;
    _complete_locked(lock);
    return true;
}

bool FutureStateBase::set_running() {
    std::lock_guard lock(_mutex);
    if (_status != Status::pending)
        return false;
    _status = Status::running;
    return true;
}

void FutureStateBase::wait() const {
    std::unique_lock lock(_mutex);
    _cv.wait(lock, [this] { return _status == Status::done || _status == Status::cancelled; });
}

bool FutureStateBase::wait_for(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(_mutex);
    return wait_bounded(_cv, lock, timeout,
                        [this] { return _status == Status::done || _status == Status::cancelled; });
}

void FutureStateBase::add_done_callback(std::function<void()> callback) {
    if (!callback)
        return;
    {
        std::lock_guard lock(_mutex);
        if (_status != Status::done && _status != Status::cancelled) {
            _callbacks.push_back(std::move(callback));
            return;
        }
    }
    try {
        callback();
    } catch (...) {
        // Swallowed as on the completing thread.
    }
}

std::exception_ptr FutureStateBase::exception() const {
    std::lock_guard lock(_mutex);
    return _status == Status::done ? _error : nullptr;
}

void FutureStateBase::add_waiter(const std::shared_ptr<Waiter>& waiter) {
    bool already_done = false;
    {
        std::lock_guard lock(_mutex);
        already_done = _status == Status::done || _status == Status::cancelled;
        if (!already_done)
            _waiters.push_back(waiter);
    }
    if (already_done) {
        std::lock_guard lock(waiter->mutex);
        waiter->signalled = true;
        waiter->cv.notify_all();
    }
}

void FutureStateBase::remove_waiter(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(_mutex);
    _waiters.erase(std::remove(_waiters.begin(), _waiters.end(), waiter), _waiters.end());
}

void FutureStateBase::finish(std::exception_ptr error) {
    finish_with(std::move(error), [] {});
}

void FutureStateBase::_complete_locked(std::unique_lock<std::mutex>& lock) {
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(_callbacks);
    std::vector<std::shared_ptr<Waiter>> waiters;
    waiters.swap(_waiters);
    _final.store(true, std::memory_order_release);
    _cv.notify_all();
    lock.unlock();
    for (const auto& waiter : waiters) {
        std::lock_guard waiter_lock(waiter->mutex);
        waiter->signalled = true;
        waiter->cv.notify_all();
    }
    run_callbacks(callbacks);
}

} // namespace detail

std::optional<std::size_t> wait_first(const std::vector<std::shared_ptr<detail::FutureStateBase>>& futures,
                                      std::chrono::nanoseconds timeout) {
    const auto first_done = [&]() -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < futures.size(); ++k)
            if (futures[k] && futures[k]->done())
                return k;
        return std::nullopt;
    };
    if (auto k = first_done())
        return k;
    if (futures.empty() || timeout <= std::chrono::nanoseconds::zero())
        return std::nullopt;
    const bool soon = spin_until(std::min<std::chrono::nanoseconds>(timeout, WAITER_SPIN), [&] {
        for (const auto& f : futures)
            if (f && f->final_reached())
                return true;
        return false;
    });
    if (soon)
        return first_done();

    auto waiter = std::make_shared<detail::FutureStateBase::Waiter>();
    for (const auto& f : futures)
        if (f)
            f->add_waiter(waiter);
    std::optional<std::size_t> result;
    {
        std::unique_lock lock(waiter->mutex);
        // A completion between the scan above and the registration signals the waiter at once,
        // so nothing is missed; a completion sets `signalled` and wakes this wait immediately.
        wait_bounded(waiter->cv, lock, timeout, [&] { return waiter->signalled; });
    }
    result = first_done();
    for (const auto& f : futures)
        if (f)
            f->remove_waiter(waiter);
    return result;
}

std::string Executor::os_thread_name(std::string_view logical_name) {
    constexpr std::size_t LIMIT = 15; // Linux keeps 16 bytes with the terminator.
    if (logical_name.size() <= LIMIT)
        return std::string(logical_name);
    std::size_t cut = LIMIT;
    // Back up over continuation bytes so that the cut falls on a character boundary.
    while (cut > 0 && (static_cast<unsigned char>(logical_name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(logical_name.substr(0, cut));
}

Executor::Executor(std::string name_prefix, int workers)
    : _name_prefix(std::move(name_prefix)), _workers(workers), _shared(std::make_shared<Shared>()) {
    if (workers < 1)
        throw std::invalid_argument("an executor needs at least one worker");
    _threads.reserve(static_cast<std::size_t>(workers));
}

Executor::~Executor() {
    shutdown(true, true);
    // Only left joinable when destroyed on one of its own workers: those finish on their own.
    std::lock_guard lock(_join_mutex);
    for (auto& t : _threads)
        if (t.joinable())
            t.detach();
}

void Executor::_enqueue(std::shared_ptr<detail::FutureStateBase> state, std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(_shared->mutex);
        if (_shared->shutdown)
            throw ExecutorShutdown("executor " + _name_prefix + " is shut down");
        _shared->queue.push_back({std::move(state), std::move(task)});
        _shared->queued.store(_shared->queue.size(), std::memory_order_release);
        wake = _shared->queue.size() > static_cast<std::size_t>(_shared->spinning);
        // Each idle worker takes one queued task; those beyond them get a worker of their own
        // while there is room, so tasks that wait for each other all run. Started under the
        // lock, so that a shutdown sees every worker there will be; the new worker waits for
        // the lock before it looks at the queue.
        if (_shared->queue.size() > static_cast<std::size_t>(_shared->idle) &&
            _threads.size() < static_cast<std::size_t>(_workers)) {
            try {
                _threads.emplace_back(&Executor::_run, _shared, _name_prefix + "_" + std::to_string(_threads.size()));
            } catch (...) {
                // Without any worker the task would wait for ever: the submission fails, as
                // building a pool without threads did. Otherwise a worker that exists gets to it.
                if (_threads.empty()) {
                    _shared->queue.pop_back();
                    _shared->queued.store(_shared->queue.size(), std::memory_order_release);
                    throw;
                }
            }
        }
    }
    if (wake)
        _shared->cv.notify_one();
}

void Executor::_run(std::shared_ptr<Shared> shared, std::string name) {
    set_os_thread_name(name);
    t_thread_name = std::move(name);
    t_worker_of = shared.get();
    for (;;) {
        Item item;
        {
            std::unique_lock lock(shared->mutex);
            ++shared->idle;
            if (shared->queue.empty() && !shared->shutdown) {
                // Counted under the lock, so an enqueue either sees this spinner (and the spinner
                // then finds its item) or wakes a sleeper.
                ++shared->spinning;
                lock.unlock();
                spin_until(WORKER_SPIN, [&] { return shared->queued.load(std::memory_order_acquire) > 0; });
                lock.lock();
                --shared->spinning;
            }
            shared->cv.wait(lock, [&] { return shared->shutdown || !shared->queue.empty(); });
            --shared->idle;
            if (shared->queue.empty())
                return; // shut down and drained
            item = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->queued.store(shared->queue.size(), std::memory_order_release);
        }
        try {
            item.task();
        } catch (...) {
            // The task wrapper reports every failure through the future; nothing may end a worker.
        }
    }
}

void Executor::shutdown(bool wait, bool cancel_pending) {
    std::deque<Item> cancelled;
    {
        std::lock_guard lock(_shared->mutex);
        _shared->shutdown = true;
        if (cancel_pending) {
            cancelled.swap(_shared->queue);
            _shared->queued.store(0, std::memory_order_release);
        }
    }
    _shared->cv.notify_all();
    // Callbacks of cancelled tasks run here, outside the queue lock.
    for (auto& item : cancelled)
        item.state->cancel();
    cancelled.clear();
    if (!wait || is_worker_thread())
        return;
    std::lock_guard lock(_join_mutex);
    for (auto& t : _threads)
        if (t.joinable())
            t.join();
}

bool Executor::is_shutdown() const {
    std::lock_guard lock(_shared->mutex);
    return _shared->shutdown;
}

std::size_t Executor::pending() const {
    std::lock_guard lock(_shared->mutex);
    return static_cast<std::size_t>(
        std::count_if(_shared->queue.begin(), _shared->queue.end(), [](const Item& item) {
            return item.state->status() == detail::FutureStateBase::Status::pending;
        }));
}

bool Executor::is_worker_thread() const {
    return t_worker_of == _shared.get();
}

void CancellationEvent::set() {
    {
        std::lock_guard lock(_mutex);
        _set = true;
    }
    _cv.notify_all();
}

void CancellationEvent::clear() {
    std::lock_guard lock(_mutex);
    _set = false;
}

bool CancellationEvent::is_set() const {
    std::lock_guard lock(_mutex);
    return _set;
}

bool CancellationEvent::wait_for(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(_mutex);
    return wait_bounded(_cv, lock, timeout, [this] { return _set; });
}

void CancellationEvent::wait() const {
    std::unique_lock lock(_mutex);
    _cv.wait(lock, [this] { return _set; });
}

} // namespace kelvoro::core
