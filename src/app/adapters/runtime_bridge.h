#pragma once
// The window's road from any thread back to the GUI thread (core::PostFn): the bridge's
// `invoke` signal carries a callable. Emitted on the bridge's own thread it runs before `invoke`
// returns; emitted on another thread it is queued and runs on the bridge's thread in emission
// order.
//
// Lifetime: workers may post after the window is gone (the feed executor is stopped without
// waiting). The post function holds a shared gate, not the bridge: once the bridge is closed or
// destroyed, later posts are dropped instead of reaching a dead object.
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace kelvoro::adapters {

class RuntimeBridge final : public QObject {
    Q_OBJECT
public:
    using Callable = std::function<void()>;
    // Runs each delivered callable; the window passes its `guarded` wrapper so a throwing
    // callable ends there. Without a runner the callable is called and any exception swallowed.
    using Runner = std::function<void(const Callable&)>;

    explicit RuntimeBridge(Runner runner = {}, QObject* parent = nullptr);
    ~RuntimeBridge() override;

    // A post function usable from any thread, safe after the bridge is gone.
    // (A core::PostFn; spelled out so the moc never parses the C++20 headers.)
    std::function<void(std::function<void()>)> post_function();
    // Drops every later post (also called by the destructor).
    void close();

signals:
    void invoke(kelvoro::adapters::RuntimeBridge::Callable fn);

private:
    struct Gate {
        std::mutex mutex;
        RuntimeBridge* bridge = nullptr;
    };
    void _deliver(const Callable& fn);

    Runner _runner;
    std::shared_ptr<Gate> _gate;
};

} // namespace kelvoro::adapters

Q_DECLARE_METATYPE(kelvoro::adapters::RuntimeBridge::Callable)
