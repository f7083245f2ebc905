#pragma once
// The fuzz targets' transport: every request gets the one canned answer (status and body), as if
// the service had sent the fuzzer's bytes, with the client's body cap still applied.
#include "app/core/clock.h"
#include "app/core/time.h"
#include "app/net/http_client.h"

#include <string>

namespace kelvoro::fuzzing {

class CannedClient final : public net::HttpClient {
public:
    CannedClient() = default;
    explicit CannedClient(std::string canned_body) : body(std::move(canned_body)) {}

    net::HttpResponse send(const net::HttpRequest& request) override {
        if (body.size() > request.max_body_bytes) {
            throw net::HttpError(net::HttpErrorKind::too_large, "too large");
        }
        net::HttpResponse response;
        response.status = status;
        response.body = body;
        response.headers = headers;
        response.final_url = request.url;
        return response;
    }

    int status = 200;
    std::string body;
    net::HeaderList headers;
};

// A fixed instant (2026-12-14) so that freshness and date rules see the same time on every run.
class FixedClock final : public core::UtcClock {
public:
    core::UtcTime now() const override { return core::UtcTime{core::Microseconds{1'797'271'509'000'000LL}}; }
};

} // namespace kelvoro::fuzzing
