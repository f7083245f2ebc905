#include "app/adapters/main_thread_post.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace kelvoro::adapters {

namespace {

constexpr auto RUN_NEXT = static_cast<QEvent::Type>(QEvent::User + 0x4b56);

class Mailbox;
// The one mailbox, published once made: it may be made on a worker, and the main thread first
// meets it through an event, after an acquire of this.
std::atomic<Mailbox*> published{nullptr};

class Mailbox final : public QObject {
public:
    void post(std::function<void()> call) {
        QEvent* event = nullptr;
        {
            // The event is made under the lock too: the main thread reads its type under it.
            std::lock_guard lock(_mutex);
            _calls.push_back(std::move(call));
            event = new QEvent(RUN_NEXT);
        }
        // One event per call: each runs the oldest call, so the order holds also when a call
        // spins a nested event loop.
        QCoreApplication::postEvent(this, event);
    }

protected:
    bool event(QEvent* event) override {
        (void)published.load(std::memory_order_acquire);
        std::unique_lock lock(_mutex);
        if (event->type() != RUN_NEXT) {
            lock.unlock();
            return QObject::event(event);
        }
        if (_calls.empty())
            return true;
        std::function<void()> call = std::move(_calls.front());
        _calls.pop_front();
        lock.unlock();
        try {
            if (call)
                call();
        } catch (...) {
            // Nothing may escape into the event loop; the callers guard their own calls.
        }
        return true;
    }

private:
    std::mutex _mutex;
    std::deque<std::function<void()>> _calls;
};

// Made on first use, on whichever thread posts first, and moved to the main thread; never
// destroyed, so a call posted while the process ends finds it.
Mailbox* mailbox(QCoreApplication* application) {
    static Mailbox* const box = [application] {
        auto* made = new Mailbox();
        made->moveToThread(application->thread());
        published.store(made, std::memory_order_release);
        return made;
    }();
    return box;
}

} // namespace

void post_to_main_thread(std::function<void()> call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    mailbox(application)->post(std::move(call));
}

} // namespace kelvoro::adapters
