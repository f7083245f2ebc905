#include "app/adapters/runtime_bridge.h"

#include <QMetaType>
#include <QThread>

#include <utility>

namespace kelvoro::adapters {

RuntimeBridge::RuntimeBridge(Runner runner, QObject* parent)
    : QObject(parent), _runner(std::move(runner)), _gate(std::make_shared<Gate>()) {
    qRegisterMetaType<Callable>("kelvoro::adapters::RuntimeBridge::Callable");
    _gate->bridge = this;
    connect(this, &RuntimeBridge::invoke, this, &RuntimeBridge::_deliver);
}

RuntimeBridge::~RuntimeBridge() { close(); }

void RuntimeBridge::close() {
    std::lock_guard lock(_gate->mutex);
    _gate->bridge = nullptr;
}

std::function<void(std::function<void()>)> RuntimeBridge::post_function() {
    std::weak_ptr<Gate> weak = _gate;
    return [weak](std::function<void()> fn) {
        std::shared_ptr<Gate> gate = weak.lock();
        if (!gate)
            return;
        // Held across the emission: the bridge cannot be destroyed while a worker queues onto it.
        // On the bridge's own thread the emission runs the callable directly; the lock is then
        // released first so the callable may post again.
        std::unique_lock lock(gate->mutex);
        RuntimeBridge* bridge = gate->bridge;
        if (!bridge)
            return;
        if (bridge->thread() == QThread::currentThread()) {
            lock.unlock();
            emit bridge->invoke(std::move(fn));
            return;
        }
        emit bridge->invoke(std::move(fn));
    };
}

void RuntimeBridge::_deliver(const Callable& fn) {
    // A queued delivery may arrive after close(): drop it.
    {
        std::lock_guard lock(_gate->mutex);
        if (!_gate->bridge)
            return;
    }
    if (!fn)
        return;
    if (_runner) {
        _runner(fn);
        return;
    }
    try {
        fn();
    } catch (...) {
    }
}

} // namespace kelvoro::adapters
