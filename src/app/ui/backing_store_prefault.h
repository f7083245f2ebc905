#pragma once
// The top-level window's backing store made at the window's size before its first paint, and its
// memory faulted in on a thread of its own while the pages are built. The first paint's
// background fill would otherwise fault in every page of a fresh buffer (4 MiB at 1280 x 820) on
// the GUI thread: on a virtual machine, where a fault costs some ten microseconds, a tenth of
// the way to the first paint, which the floor program pays too. Faulting in changes no byte of
// the buffer (MADV_POPULATE_WRITE), so the thread races nothing the toolkit writes; where the
// kernel lacks it (before Linux 5.14), or off Linux, nothing is done.
//
// Threading: made and destroyed on the GUI thread; the destructor joins the thread.
#include <QWidget>

#include <thread>

namespace kelvoro::ui {

class BackingStorePrefault {
public:
    // `window` is a top-level widget at the size it will be shown at; its native window is made
    // here. Does nothing for a widget that is not a window or has no image backing store.
    explicit BackingStorePrefault(QWidget& window);
    ~BackingStorePrefault();
    BackingStorePrefault(const BackingStorePrefault&) = delete;
    BackingStorePrefault& operator=(const BackingStorePrefault&) = delete;

    // Waits for the faulting in to end (at once when it has ended or never began).
    void wait();

private:
    std::thread _thread;
};

} // namespace kelvoro::ui
