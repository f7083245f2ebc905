/*
 * Infers from ordinary requests whether the network is offline. RecordingHttpClient passes a
 * request on and reports its outcome, classified by reach_of for failures; ConnectivityMonitor
 * adds the time and updates ConnectivityState under its mutex. One reached request ends the
 * offline state, while entering it takes an unbroken run of unreachable ones.
 */
#include "app/net/connectivity.h"

#include <utility>

namespace kelvoro::net {

std::optional<RequestReach> reach_of(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::resolve:
    case HttpErrorKind::connect:
    case HttpErrorKind::connect_timeout:
    case HttpErrorKind::tls:
    case HttpErrorKind::send:
        return RequestReach::unreachable;
    case HttpErrorKind::cancelled:
    case HttpErrorKind::invalid_url:
        return std::nullopt;
    // These failures come after contact was made, so they count as reached, unlike connect_timeout
    // above.
    case HttpErrorKind::timeout:
    case HttpErrorKind::receive:
    case HttpErrorKind::too_large:
    case HttpErrorKind::redirect_refused:
    case HttpErrorKind::decode:
        return RequestReach::reached;
    }
    return std::nullopt;
}

void ConnectivityState::record(RequestReach reach, core::UtcTime at) {
    if (reach == RequestReach::reached) {
        _unreachable_run = 0;
        _run_began.reset();
        _snapshot.last_reached = at;
        if (_snapshot.offline) {
            _snapshot.offline = false;
            _snapshot.offline_since.reset();
            ++_snapshot.revision;
        }
        return;
    }
    if (_unreachable_run == 0) {
        _run_began = at;
    }
    ++_unreachable_run;
    // The offline time is that of the run's first failure, not of the one that crossed the
    // threshold. The revision moves only when the state flips.
    if (!_snapshot.offline && _unreachable_run >= OFFLINE_AFTER_UNREACHABLE) {
        _snapshot.offline = true;
        _snapshot.offline_since = _run_began;
        ++_snapshot.revision;
    }
}

ConnectivityMonitor::ConnectivityMonitor(const core::UtcClock& clock) : _clock(clock) {}

void ConnectivityMonitor::record(RequestReach reach) {
    const core::UtcTime now = _clock.now();
    std::lock_guard lock(_mutex);
    _state.record(reach, now);
}

ConnectivitySnapshot ConnectivityMonitor::snapshot() const {
    std::lock_guard lock(_mutex);
    return _state.snapshot();
}

RecordingHttpClient::RecordingHttpClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<ConnectivityMonitor> monitor)
    : _inner(std::move(inner)), _monitor(std::move(monitor)) {}

HttpResponse RecordingHttpClient::send(const HttpRequest& request) {
    try {
        HttpResponse response = _inner->send(request);
        _monitor->record(RequestReach::reached);
        return response;
    } catch (const HttpError& error) {
        // Cancelled requests and invalid addresses say nothing about the network and leave a run
        // unbroken.
        if (const std::optional<RequestReach> reach = reach_of(error.kind())) {
            _monitor->record(*reach);
        }
        throw;
    }
}

} // namespace kelvoro::net
