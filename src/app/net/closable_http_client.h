#pragma once
// An HttpClient that can be closed: close() aborts every request running through it (within the
// client's cancel-check interval, about a tenth of a second) and refuses every later one with
// HttpError cancelled. The application closes its shared client first when it shuts down, so
// joining the pools after their running work never waits out a stalled server's time-out.
//
// Threads: send() from any number of threads; close() from any thread, any number of times.
#include "app/net/http_client.h"

#include <atomic>
#include <memory>

namespace kelvoro::net {

inline constexpr const char* REQUEST_CANCELLED_MESSAGE = "The request was cancelled.";

class ClosableHttpClient final : public HttpClient {
public:
    explicit ClosableHttpClient(std::shared_ptr<HttpClient> inner);

    // The request with a cancel check that also answers true once the client is closed.
    HttpResponse send(const HttpRequest& request) override;
    void close();
    bool is_closed() const;

private:
    std::shared_ptr<HttpClient> _inner;
    std::shared_ptr<std::atomic<bool>> _closed = std::make_shared<std::atomic<bool>>(false);
};

} // namespace kelvoro::net
