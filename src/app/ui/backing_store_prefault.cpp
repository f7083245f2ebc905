#include "app/ui/backing_store_prefault.h"

#include <QBackingStore>
#include <QImage>
#include <QPaintDevice>

#include <cstdint>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvoro::ui {

BackingStorePrefault::BackingStorePrefault(QWidget& window) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!window.isWindow())
        return;
    // The native window, and with it the backing store; sized now, so that the first paint
    // finds it at the window's size and keeps the buffer faulted in here.
    (void)window.winId();
    QBackingStore* store = window.backingStore();
    if (!store)
        return;
    if (store->size() != window.size())
        store->resize(window.size());
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    auto* image = static_cast<QImage*>(device);
    if (image->isNull())
        return;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    const auto first = reinterpret_cast<std::uintptr_t>(image->bits());
    const auto begin = first / static_cast<std::uintptr_t>(page) * static_cast<std::uintptr_t>(page);
    const auto length = static_cast<std::size_t>(first - begin) + static_cast<std::size_t>(image->sizeInBytes());
    try {
        // Only the kernel touches the range, and it writes no byte of it.
        _thread = std::thread([begin, length] { (void)::madvise(reinterpret_cast<void*>(begin), length, MADV_POPULATE_WRITE); });
    } catch (const std::system_error&) {
        // No thread: the first paint faults the buffer in itself, as it always could.
    }
#else
    (void)window;
#endif
}

BackingStorePrefault::~BackingStorePrefault() {
    wait();
}

void BackingStorePrefault::wait() {
    if (_thread.joinable())
        _thread.join();
}

} // namespace kelvoro::ui
