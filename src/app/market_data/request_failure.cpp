/*
 * Turns exceptions and lists of provider failures into one failure kind, and translates kinds to
 * and from their diagnostic texts. The exception being handled is rethrown and matched by type;
 * HTTP errors go through a switch, provider errors through the text of their code, and a router
 * verdict through the kinds of its listed failures. summarize_failure() adds the provider, times
 * and item texts that belong to the chosen kind. No state is kept between calls.
 */
#include "app/market_data/request_failure.h"

#include "app/market_data/contracts.h"
#include "app/market_data/execution_gate.h"
#include "app/market_data/router.h"
#include "app/market_data/validation.h"
#include "app/net/http_client.h"
#include "app/providers/contract.h"

#include <exception>
#include <utility>

namespace kelvoro::market_data {

namespace {

// Read in both directions, so kinds and texts must each stay unique: the first match wins.
constexpr std::pair<FailureKind, std::string_view> KIND_TEXTS[] = {
    {FailureKind::no_connection, "transport"}, {FailureKind::timeout, "timeout"},
    {FailureKind::rate_limited, "rate_limited"}, {FailureKind::server_error, "server_error"},
    {FailureKind::unreadable, "unreadable"},   {FailureKind::stale, "stale"},
    {FailureKind::refused, "refused"},         {FailureKind::paused, "circuit_open"},
    {FailureKind::cancelled, "cancelled"},
    {FailureKind::other, "failed"},
};

FailureKind kind_of_http(net::HttpErrorKind kind) {
    switch (kind) {
    case net::HttpErrorKind::resolve:
    case net::HttpErrorKind::connect:
    // A connect timeout counts as no connection, since the host was not reached; the plain timeout
    // below is the one that gives the timeout kind.
    case net::HttpErrorKind::connect_timeout:
    case net::HttpErrorKind::tls:
    case net::HttpErrorKind::send:
        return FailureKind::no_connection;
    case net::HttpErrorKind::timeout:
        return FailureKind::timeout;
    case net::HttpErrorKind::receive:
    case net::HttpErrorKind::too_large:
    case net::HttpErrorKind::decode:
        return FailureKind::unreadable;
    case net::HttpErrorKind::cancelled:
        return FailureKind::cancelled;
    case net::HttpErrorKind::invalid_url:
    case net::HttpErrorKind::redirect_refused:
        return FailureKind::refused;
    }
    // Reached for a value outside the listed enumerators.
    return FailureKind::other;
}

} // namespace

std::string_view to_text(FailureKind kind) {
    for (const auto& [k, text] : KIND_TEXTS) {
        if (k == kind) {
            return text;
        }
    }
    return "failed";
}

FailureKind failure_kind_from_text(std::string_view text) {
    for (const auto& [k, t] : KIND_TEXTS) {
        if (t == text) {
            return k;
        }
    }
    return FailureKind::other;
}

FailureKind failure_kind_from_code(const std::optional<std::string>& code) {
    return code ? failure_kind_from_text(*code) : FailureKind::other;
}

FailureKind overall_failure_kind(const std::vector<ProviderFailure>& failures) {
    if (failures.empty()) {
        return FailureKind::other;
    }
    // The outer loop runs over the kinds, so stale beats rate_limited whatever their positions:
    // timeout, rate_limited, stale gives stale, while timeout, refused gives the first, timeout.
    for (const FailureKind telling : {FailureKind::stale, FailureKind::rate_limited}) {
        for (const ProviderFailure& failure : failures) {
            if (failure.kind == telling) {
                return telling;
            }
        }
    }
    return failures.front().kind;
}

FailureSummary summarize_failure(const std::exception_ptr& error) {
    FailureSummary summary;
    if (!error) {
        return summary;
    }
    try {
        // A std::exception_ptr cannot be inspected directly, so it is rethrown to let the handlers
        // select by type.
        std::rethrow_exception(error);
    } catch (const NoEligibleProvider& e) {
        summary.kind = overall_failure_kind(e.failures());
        for (const ProviderFailure& f : e.failures()) {
            // Added before the kind filter, so the items list the failures of other kinds too.
            summary.items.push_back(f.provider_id + ": " + f.detail);
            if (f.kind != summary.kind) {
                continue;
            }
            if (!summary.provider_id) {
                summary.provider_id = f.provider_id;
            }
            // Keeps the latest time among failures of the chosen kind: holds ending at 10:00 and
            // 10:05 give 10:05.
            if (f.retry_at && (!summary.retry_at || *f.retry_at > *summary.retry_at)) {
                summary.retry_at = f.retry_at;
            }
            if (f.data_time && (!summary.data_time || *f.data_time > *summary.data_time)) {
                summary.data_time = f.data_time;
            }
        }
    } catch (...) {
        summary.kind = classify_current_exception();
    }
    return summary;
}

FailureKind classify_current_exception() {
    try {
        // Rethrows the exception in flight to match its type; with none being handled, a bare
        // throw ends the program through std::terminate.
        throw;
    } catch (const NoEligibleProvider& e) {
        return overall_failure_kind(e.failures());
    } catch (const RateLimited&) {
        return FailureKind::rate_limited;
    } catch (const RequestCancelled&) {
        return FailureKind::cancelled;
    } catch (const ResultValidationError& e) {
        if (e.kind() == VALIDATION_KIND_STALE) {
            return FailureKind::stale;
        }
        if (e.kind() == VALIDATION_KIND_PARSE) {
            return FailureKind::unreadable;
        }
        return FailureKind::refused;
    } catch (const net::HttpError& e) {
        return kind_of_http(e.kind());
    } catch (const providers::ProviderError& e) {
        return failure_kind_from_code(e.code());
    } catch (...) {
        return FailureKind::other;
    }
}

} // namespace kelvoro::market_data
