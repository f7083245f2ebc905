#pragma once
// The single-provider face of market data: one provider answers quotes and daily history for one
// symbol, with no racing, cache or health tracking. The fabric reaches providers only through its
// bridge adapter; the fabric's market-data service meets the same contract so the window can treat
// it as one more provider.
//
// Providers hold only their construction values and no state between calls, so one instance may
// be called from several threads at once.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/models/catalyst_event.h"
#include "app/models/enums.h"
#include "app/models/records.h"
#include "app/security/credentials.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoro::providers {

// A provider request failed. The message is safe to show: it never holds a key, token or request
// address. `code` is carried for completeness; no provider sets it and nothing reads it.
// `code`, when set, names the kind of failure for callers that word their own texts: "transport"
// (no connection), "timeout", "rate_limited", "server_error", "unreadable" or "refused". A rate
// limit may carry the provider's Retry-After in seconds.
class ProviderError : public std::runtime_error {
public:
    explicit ProviderError(const std::string& message, std::optional<std::string> code = std::nullopt,
                           std::optional<double> retry_after_seconds = std::nullopt)
        : std::runtime_error(message), _code(std::move(code)), _retry_after_seconds(retry_after_seconds) {}

    const std::optional<std::string>& code() const noexcept { return _code; }
    std::optional<double> retry_after_seconds() const noexcept { return _retry_after_seconds; }

private:
    std::optional<std::string> _code;
    std::optional<double> _retry_after_seconds;
};

// This provider cannot serve this request: the network failed, credentials are missing, the
// service refused, the plan lacks the entitlement, or the operation is not offered.
class ProviderUnavailable final : public ProviderError {
public:
    explicit ProviderUnavailable(const std::string& message, std::optional<std::string> code = std::nullopt,
                                 std::optional<double> retry_after_seconds = std::nullopt)
        : ProviderError(message, std::move(code), retry_after_seconds) {}
};

// Immutable capability flags of one provider.
struct ProviderCapability {
    bool can_lookup_symbol{true};
    bool can_fetch_quote{true};
    bool can_fetch_historical{true};
    bool can_fetch_actions{true};
    models::DataDelay delay{models::DataDelay::delayed};
    bool supports_realtime{false};
    bool supports_adjusted{true};
    bool supports_indices{true};
    bool supports_etf{true};
    bool supports_stock{true};

    bool operator==(const ProviderCapability&) const = default;
};

// The answer of fetch_historical: the bars, then corporate actions (always empty).
struct HistoricalPayload {
    std::vector<models::OhlcvBar> bars{};
    std::vector<models::CorporateAction> actions{};

    bool operator==(const HistoricalPayload&) const = default;
};

// What a result carries, by operation: a quote, daily history, corporate actions (no provider
// returns any), or catalyst events (the fabric service's news).
using ProviderPayload =
    std::variant<models::QuoteSnapshot, HistoricalPayload, std::vector<models::CorporateAction>,
                 std::vector<models::CatalystEvent>>;

// The immutable envelope of every answer.
struct ProviderResult {
    std::string kind{}; // "quote", "historical" (and "news" from the fabric service)
    ProviderPayload payload{};
    core::UtcTime timestamp{}; // when the answer was received
    models::ProviderMetadata metadata{};
    std::vector<std::string> warnings{};

    bool operator==(const ProviderResult&) const = default;
};

// Any provider of quotes and daily history. Implementations: YahooFinanceProvider ("yahoo"),
// FinnhubProvider ("finnhub"), FabricMarketDataService ("fabric").
class MarketDataProvider {
public:
    virtual ~MarketDataProvider() = default;

    virtual std::string provider_id() const = 0;   // lower-case
    virtual std::string provider_name() const = 0; // display text
    virtual ProviderCapability capabilities() const = 0;

    // Raises models::ValidationError for an unacceptable symbol.
    virtual models::Instrument resolve_instrument(const std::string& symbol) = 0;
    // A result of kind "quote" holding a QuoteSnapshot.
    virtual ProviderResult fetch_quote(const std::string& symbol) = 0;
    // A result of kind "historical" holding a HistoricalPayload.
    virtual ProviderResult
    fetch_historical(const models::InstrumentIdentifier& identifier,
                     std::optional<core::UtcTime> start = std::nullopt,
                     std::optional<core::UtcTime> end = std::nullopt,
                     models::AdjustmentMode adjustment = models::AdjustmentMode::raw) = 0;
    // Every implementation raises ProviderUnavailable.
    virtual std::vector<models::CorporateAction>
    fetch_actions(const models::InstrumentIdentifier& identifier) = 0;
    // The metadata the provider puts into every result it returns.
    virtual models::ProviderMetadata capabilities_report() const = 0;
};

// Optional operations a provider may offer beside the contract; the bridge into the fabric finds
// them with dynamic_cast.

// A provider's own symbol rule. Refusals are models::ValidationError.
class SymbolNormalizer {
public:
    virtual ~SymbolNormalizer() = default;
    virtual std::string normalize_symbol(std::string_view raw) const = 0;
};

// Provider id to the stored key set, or none when nothing is stored. Called on worker threads;
// security::CredentialStorageError passes through.
using CredentialLoader = std::function<std::optional<security::ProviderCredentials>(std::string_view)>;

// A provider that reads the user's key through a credential loader at every request.
class CredentialedSource {
public:
    virtual ~CredentialedSource() = default;
    virtual const CredentialLoader& credential_loader() const = 0;
};

// Company news rows (JSON objects as delivered) for a symbol between the calendar dates of two
// instants.
class CompanyNewsSource {
public:
    virtual ~CompanyNewsSource() = default;
    virtual std::vector<json::Object> fetch_company_news(const std::string& symbol, core::UtcTime start,
                                                         core::UtcTime end) = 0;
};

} // namespace kelvoro::providers
