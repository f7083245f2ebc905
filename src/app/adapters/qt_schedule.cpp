/*
 * Adapts a Qt object into a scheduling function that runs each callback once through a single-shot
 * timer bound to that object, so destroying it cancels pending callbacks.
 */
#include "app/adapters/qt_schedule.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace kelvoro::adapters {

core::ScheduleFn qt_schedule(QObject* context, CallbackWrapper wrap) {
    QPointer<QObject> guard(context);
    return [guard, wrap = std::move(wrap)](std::chrono::milliseconds delay, std::function<void()> callback) {
        if (!guard)
            return;
        // An empty wrapper leaves the callback as it was given.
        std::function<void()> run = wrap ? wrap(std::move(callback)) : std::move(callback);
        QTimer::singleShot(clamp_timer_ms(static_cast<std::int64_t>(delay.count())), guard.data(),
                           [run = std::move(run)] {
                               if (run)
                                   run();
                           });
    };
}

} // namespace kelvoro::adapters
