#pragma once
// Why a provider request failed, in the few kinds a user can act on: no connection at all, a
// connection that went silent, a rate limit (with when to try again), a server fault, an answer
// that could not be read, data older than the freshness policy allows, or an answer refused for
// another reason. The router books one ProviderFailure per failed attempt and hands the list on
// with its NoEligibleProvider, so the window can say what happened instead of "unavailable".
//
// Pure values and functions; safe on any thread.
#include "app/core/time.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::market_data {

enum class FailureKind {
    no_connection, // the host could not be reached: name resolution, connect, TLS, send
    timeout,       // reached, then no answer within the time allowed (a stall, the race budget)
    rate_limited,  // the provider asked to be left alone
    server_error,  // an HTTP 5xx answer
    unreadable,    // a body cut short, not JSON, or not in the expected shape
    stale,         // the answer was older than the freshness policy accepts
    refused,       // any other refusal: a 4xx status, a validation failure
    paused,        // not asked: its circuit opened after repeated failures and has not cooled down
    cancelled,     // the caller abandoned the request
    other,         // anything else
};

// The text the router's diagnostic records for a kind: "transport", "timeout", "rate_limited",
// "server_error", "unreadable", "stale", "refused", "circuit_open", "cancelled", "failed".
std::string_view to_text(FailureKind kind);
// The inverse of to_text; "failed" and any unknown text give `other`.
FailureKind failure_kind_from_text(std::string_view text);

// The codes a provider sets on its own errors (providers::ProviderError::code) read as a kind;
// absent or unknown codes give `other`.
FailureKind failure_kind_from_code(const std::optional<std::string>& code);

struct ProviderFailure {
    std::string provider_id{};
    FailureKind kind{FailureKind::other};
    // The failure item's own text after "<provider id>: ".
    std::string detail{};
    // A rate limit's wait, from the provider, when it gave one.
    std::optional<double> retry_after_seconds{};
    // When the provider may be asked again (rate-limit hold), when known.
    std::optional<core::UtcTime> retry_at{};
    // The time of the newest data a stale answer carried.
    std::optional<core::UtcTime> data_time{};

    bool operator==(const ProviderFailure&) const = default;
};

// The kind that describes a whole request: the common kind when every failure shares one;
// otherwise the first failure's kind, except that a stale or rate-limited answer, which says more
// about the data than a transport failure of another provider, wins over the rest. `other` for an
// empty list.
FailureKind overall_failure_kind(const std::vector<ProviderFailure>& failures);

// What one failed request comes to, for the texts that report it.
struct FailureSummary {
    FailureKind kind{FailureKind::other};
    // The provider the kind is about (the first failure of that kind), when one is known.
    std::optional<std::string> provider_id{};
    // The latest time a rate-limited provider may be asked again.
    std::optional<core::UtcTime> retry_at{};
    // The newest data a stale answer carried.
    std::optional<core::UtcTime> data_time{};
    // "<provider id>: <detail>" per failure, in booking order.
    std::vector<std::string> items{};

    bool operator==(const FailureSummary&) const = default;
};

// The summary of a task's error: a router verdict by its failures; any other error by its own
// kind. A null error gives the `other` kind with nothing else.
FailureSummary summarize_failure(const std::exception_ptr& error);

// Classifies the exception being handled (call inside a catch block): the program's own
// provider, rate-limit, validation, HTTP and cancellation kinds; anything else is `other`.
FailureKind classify_current_exception();

} // namespace kelvoro::market_data
