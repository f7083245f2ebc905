/*
 * Forwards requests to another client, with one shared flag that refuses new ones and cancels
 * those running.
 */
#include "app/net/closable_http_client.h"

#include <functional>
#include <utility>

namespace kelvoro::net {

ClosableHttpClient::ClosableHttpClient(std::shared_ptr<HttpClient> inner) : _inner(std::move(inner)) {}

HttpResponse ClosableHttpClient::send(const HttpRequest& request) {
    if (_closed->load())
        throw HttpError(HttpErrorKind::cancelled, REQUEST_CANCELLED_MESSAGE);
    HttpRequest guarded = request;
    std::function<bool()> caller = request.cancel_check;
    // Holds the flag by shared pointer, not through this, so the check does not depend on the
    // client's lifetime. The caller's own check may be empty.
    guarded.cancel_check = [closed = _closed, caller = std::move(caller)] {
        return closed->load() || (caller && caller());
    };
    return _inner->send(guarded);
}

void ClosableHttpClient::close() { _closed->store(true); }

bool ClosableHttpClient::is_closed() const { return _closed->load(); }

} // namespace kelvoro::net
