#pragma once
// Whether the program can reach the network at all, judged only from the outcomes of its own
// requests: a request that got any answer (even an error status) proves a connection; one that
// failed before any answer (name resolution, connect, TLS, send) counts against it. Offline is
// said once the latest requests all failed that way, and any request that reaches a server ends
// it at once.
//
// ConnectivityState is a plain value (one owner). ConnectivityMonitor guards one for the worker
// threads that record into it; RecordingHttpClient records every request sent through it.
#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/net/http_client.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvoro::net {

enum class RequestReach {
    reached,     // some answer came back: the network works
    unreachable, // no answer at all: the host could not be reached
};

// The transport outcome of an HTTP failure: unreachable for resolve, connect, connect time-out,
// TLS and send failures; none (says nothing about the connection) for a cancelled request;
// reached for the rest (a stall or a body cut short came from a server that was reached).
std::optional<RequestReach> reach_of(HttpErrorKind kind);

// Consecutive unreachable requests, with no reached one after them, that make "offline": two, so
// one host that cannot be resolved does not call the whole machine offline.
inline constexpr std::size_t OFFLINE_AFTER_UNREACHABLE = 2;

struct ConnectivitySnapshot {
    bool offline{false};
    // The first unreachable request of the current offline run.
    std::optional<core::UtcTime> offline_since{};
    std::optional<core::UtcTime> last_reached{};
    // Raised every time `offline` changes, so a reader can tell a new run from an old one.
    std::uint64_t revision{0};

    bool operator==(const ConnectivitySnapshot&) const = default;
};

class ConnectivityState {
public:
    void record(RequestReach reach, core::UtcTime at);
    ConnectivitySnapshot snapshot() const { return _snapshot; }
    bool offline() const { return _snapshot.offline; }

private:
    ConnectivitySnapshot _snapshot{};
    std::size_t _unreachable_run = 0;
    std::optional<core::UtcTime> _run_began{};
};

class ConnectivityMonitor {
public:
    explicit ConnectivityMonitor(const core::UtcClock& clock);
    void record(RequestReach reach);
    ConnectivitySnapshot snapshot() const;

private:
    const core::UtcClock& _clock;
    mutable std::mutex _mutex;
    ConnectivityState _state;
};

// Passes every request on unchanged and records its transport outcome in the monitor.
class RecordingHttpClient final : public HttpClient {
public:
    RecordingHttpClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<ConnectivityMonitor> monitor);
    HttpResponse send(const HttpRequest& request) override;

private:
    std::shared_ptr<HttpClient> _inner;
    std::shared_ptr<ConnectivityMonitor> _monitor;
};

} // namespace kelvoro::net
