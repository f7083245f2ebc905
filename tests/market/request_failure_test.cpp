/*
 * Checks how errors from networking, validation, providers and routing are reduced to one failure
 * kind, and how the kinds of several providers become the kind of the whole request. Thrown
 * exceptions go through the classifier, lists of provider failures through the overall rule, and
 * HTTP outcomes through a separate mapping to text codes. Another test ties kinds and texts
 * together by reading each text back. The tests are tables without shared state, and each case is
 * named in its failure trace.
 */
#include "app/market_data/request_failure.h"

#include "app/market_data/contracts.h"
#include "app/market_data/execution_gate.h"
#include "app/market_data/router.h"
#include "app/market_data/validation.h"
#include "app/net/http_client.h"
#include "app/providers/contract.h"
#include "app/providers/provider_http.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::market_data {
namespace {

// The classifier takes no argument and looks at the exception being handled, so it has to be
// called inside the catch block. If nothing is thrown, the recorded failure matters: the returned
// "other" would by itself satisfy the cases that expect it.
FailureKind kind_of(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return classify_current_exception();
    }
    ADD_FAILURE() << "nothing was raised";
    return FailureKind::other;
}

TEST(RequestFailure, EachErrorOfTheProgramIsClassifiedByItsKind) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        FailureKind kind;
    };
    using net::HttpError;
    using net::HttpErrorKind;
    // The distinction comes from the error's type and its kind or code, not from the message,
    // which is "x" in most rows. Resolve, connect, connect timeout and TLS errors share one kind
    // because no usable connection came about; a timeout after that stays separate. A validation
    // error without a kind counts as refused, a provider error without a code as other.
    const std::vector<Case> cases = {
        {"resolve", [] { throw HttpError(HttpErrorKind::resolve, "x"); }, FailureKind::no_connection},
        {"connect", [] { throw HttpError(HttpErrorKind::connect, "x"); }, FailureKind::no_connection},
        {"connect_timeout", [] { throw HttpError(HttpErrorKind::connect_timeout, "x"); }, FailureKind::no_connection},
        {"tls", [] { throw HttpError(HttpErrorKind::tls, "x"); }, FailureKind::no_connection},
        {"stall", [] { throw HttpError(HttpErrorKind::timeout, "x"); }, FailureKind::timeout},
        {"cut_short", [] { throw HttpError(HttpErrorKind::receive, "x"); }, FailureKind::unreadable},
        {"http_cancelled", [] { throw HttpError(HttpErrorKind::cancelled, "x"); }, FailureKind::cancelled},
        {"rate_limited", [] { throw RateLimited(5.0); }, FailureKind::rate_limited},
        {"cancelled", [] { throw RequestCancelled(); }, FailureKind::cancelled},
        {"stale", [] { throw ResultValidationError("old", VALIDATION_KIND_STALE); }, FailureKind::stale},
        {"parse", [] { throw ResultValidationError("bad", VALIDATION_KIND_PARSE); }, FailureKind::unreadable},
        {"validation", [] { throw ResultValidationError("odd"); }, FailureKind::refused},
        {"provider_transport", [] { throw providers::ProviderUnavailable("x", "transport"); },
         FailureKind::no_connection},
        {"provider_server", [] { throw providers::ProviderUnavailable("x", "server_error"); },
         FailureKind::server_error},
        {"provider_unreadable", [] { throw providers::ProviderUnavailable("x", "unreadable"); },
         FailureKind::unreadable},
        {"provider_without_code", [] { throw providers::ProviderUnavailable("x"); }, FailureKind::other},
        {"plain", [] { throw std::runtime_error("x"); }, FailureKind::other},
        {"router_verdict",
         [] {
             // The router's error takes its kind from the provider failures it carries, here a
             // single stale one. With no failures to read, the next row expects other.
             throw NoEligibleProvider("x", {ProviderFailure{.provider_id = "yahoo", .kind = FailureKind::stale}});
         },
         FailureKind::stale},
        {"router_verdict_without_items", [] { throw NoEligibleProvider("x"); }, FailureKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kind_of(c.raise), c.kind);
    }
}

// Stale outranks rate limited, and both outrank the rest wherever they stand in the list. Without
// either, the first failure decides: timeout then server_error gives timeout. An empty list gives
// other.
TEST(RequestFailure, TheWholeRequestTakesTheCommonKindOrTheMostTellingOne) {
    auto of = [](std::vector<FailureKind> kinds) {
        std::vector<ProviderFailure> failures;
        for (FailureKind k : kinds) {
            // The failures share one provider id, so the result can depend just on the kinds and
            // their order.
            failures.push_back(ProviderFailure{.provider_id = "p", .kind = k});
        }
        return overall_failure_kind(failures);
    };
    struct Case {
        const char* name;
        std::vector<FailureKind> kinds;
        FailureKind overall;
    };
    const std::vector<Case> cases = {
        {"none", {}, FailureKind::other},
        {"all_transport", {FailureKind::no_connection, FailureKind::no_connection}, FailureKind::no_connection},
        {"first_of_mixed", {FailureKind::timeout, FailureKind::server_error}, FailureKind::timeout},
        {"stale_wins", {FailureKind::no_connection, FailureKind::stale}, FailureKind::stale},
        {"rate_limit_wins", {FailureKind::timeout, FailureKind::rate_limited}, FailureKind::rate_limited},
        {"stale_before_rate_limit", {FailureKind::rate_limited, FailureKind::stale}, FailureKind::stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(of(c.kinds), c.overall);
    }
}

TEST(RequestFailure, KindTextsReadBack) {
    for (FailureKind k : {FailureKind::no_connection, FailureKind::timeout, FailureKind::rate_limited,
                          FailureKind::server_error, FailureKind::unreadable, FailureKind::stale,
                          FailureKind::refused, FailureKind::paused, FailureKind::cancelled, FailureKind::other}) {
        SCOPED_TRACE(std::string(to_text(k)));
        // Two kinds sharing a text would fail here, since one of them would read back as the
        // other.
        EXPECT_EQ(failure_kind_from_text(to_text(k)), k);
    }
    // These texts differ from the enumerator names, so they are pinned literally; the round trip
    // above would accept a changed spelling.
    EXPECT_EQ(to_text(FailureKind::no_connection), "transport");
    EXPECT_EQ(to_text(FailureKind::other), "failed");
    // An unknown text reads as other instead of raising an error.
    EXPECT_EQ(failure_kind_from_text("nonsense"), FailureKind::other);
}

TEST(RequestFailure, ProviderHttpOutcomesGetTheirFailureCodes) {
    using providers::ProviderHttpFailure;
    using providers::ProviderHttpOutcome;
    struct Case {
        const char* name;
        ProviderHttpOutcome outcome;
        std::optional<std::string> code;
    };
    // A default outcome is a success and has no code at all. Status 429 is told apart from other
    // client errors: 404 gives "refused", while 500 and 503 give "server_error". In the truncated
    // row the failure is "other", yet the receive error still makes it "unreadable", so the error
    // kind counts outside network failures too.
    const std::vector<Case> cases = {
        {"success", {}, std::nullopt},
        {"429", {.failure = ProviderHttpFailure::status, .status = 429}, "rate_limited"},
        {"500", {.failure = ProviderHttpFailure::status, .status = 500}, "server_error"},
        {"503", {.failure = ProviderHttpFailure::status, .status = 503}, "server_error"},
        {"404", {.failure = ProviderHttpFailure::status, .status = 404}, "refused"},
        {"html", {.failure = ProviderHttpFailure::invalid_json}, "unreadable"},
        {"too_large", {.failure = ProviderHttpFailure::too_large}, "unreadable"},
        {"resolve",
         {.failure = ProviderHttpFailure::network, .error_kind = net::HttpErrorKind::resolve},
         "transport"},
        {"refused_connection",
         {.failure = ProviderHttpFailure::network, .error_kind = net::HttpErrorKind::connect},
         "transport"},
        {"stall", {.failure = ProviderHttpFailure::network, .error_kind = net::HttpErrorKind::timeout}, "timeout"},
        {"truncated",
         {.failure = ProviderHttpFailure::other, .error_kind = net::HttpErrorKind::receive},
         "unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so a missing code and an empty text would not compare equal.
        EXPECT_EQ(providers::failure_code(c.outcome), c.code);
    }
}

} // namespace
} // namespace kelvoro::market_data
