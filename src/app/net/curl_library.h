#pragma once
// libcurl is opened at run time rather than linked: its thirty-odd dependent libraries would
// otherwise be mapped before main, on the way to the window's first paint, although nothing needs
// them until the first request. The program makes its loading thread first thing
// (begin_loading_http_library) and lets it open the library once the window has painted: the
// dynamic loader holds one process-wide lock for the whole of a dlopen, so a load running while
// the toolkit opens its own plugins would hold the GUI thread up just as much. A request made
// earlier loads the library itself, on its own thread; one made while the load runs waits for it.
#include "app/net/http_client.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelvoro::net {

class CurlLibrary;

// libcurl could not be opened, lacks a function the client calls, or refused to initialise. The
// message is a fixed text; reason() says which of these (file and function names only). The kind
// is `connect`: no request could leave, as with a network that is down.
class HttpLibraryError final : public HttpError {
public:
    explicit HttpLibraryError(std::string reason);
    const std::string& reason() const { return _reason; }

private:
    std::string _reason;
};

// The background load of start-up. Its thread waits for release() and then loads; destroyed
// before that, it ends without loading anything. The destructor waits (a bounded time) for a
// load under way, so that the process never runs its exit handlers while libcurl is half loaded.
// A default-made value owns nothing.
class HttpLibraryLoading {
public:
    HttpLibraryLoading() = default;
    // Starts the thread for `library`, which must outlive it. When no thread can be started, the
    // first request loads the library instead.
    explicit HttpLibraryLoading(CurlLibrary& library);
    HttpLibraryLoading(const HttpLibraryLoading&) = delete;
    HttpLibraryLoading& operator=(const HttpLibraryLoading&) = delete;
    ~HttpLibraryLoading();

    // Lets the thread load now. Thread-safe; later calls do nothing.
    void release();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool abandoned = false;
        bool done = false;
    };
    std::shared_ptr<State> _state;
    std::thread _thread;
};

// The loading thread for the process's libcurl; returns at once. Made first thing in main, released
// after the window's first paint and kept alive until main returns.
[[nodiscard]] HttpLibraryLoading begin_loading_http_library();

} // namespace kelvoro::net
