#pragma once
// The keyed REST provider "finnhub": quotes and company news from the Finnhub REST service with
// the user's own key, read from the credential store at every request and sent only in the
// X-Finnhub-Token header (never in the address, a message or the metadata).
//
// Threading: the provider holds only its loader, time-outs and borrowed collaborators, so the
// router's workers may call it concurrently; the loader is called on those worker threads. The
// HTTP client and the clock must outlive the provider.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/models/records.h"
#include "app/net/http_client.h"
#include "app/providers/contract.h"
#include "app/providers/yahoo_provider.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::providers {

inline constexpr std::string_view FINNHUB_PROVIDER_ID = "finnhub";
inline constexpr std::string_view FINNHUB_PROVIDER_NAME = "Finnhub";
inline constexpr std::string_view FINNHUB_QUOTE_USER_AGENT = "Kelvoro/1.3";
inline constexpr std::string_view FINNHUB_NEWS_USER_AGENT = "Kelvoro/1.6.2";
inline constexpr std::string_view FINNHUB_TOKEN_HEADER = "X-Finnhub-Token";
inline constexpr std::string_view FINNHUB_HISTORY_MESSAGE =
    "Finnhub free credentials do not provide the historical-candle entitlement used by this view. Select "
    "Yahoo for historical analysis.";

inline constexpr std::string_view SYMBOL_NOT_TEXT_MESSAGE = "Symbol must be a string.";
inline constexpr std::string_view SYMBOL_REQUIRED_MESSAGE = "Symbol is required.";
inline constexpr std::string_view SYMBOL_FORMAT_MESSAGE = "Symbol format is invalid.";

// The service's base address (configuration) and its public documentation page.
struct FinnhubEndpoints {
    std::string base_url{"https://finnhub.io"};
    std::string documentation_url{"https://finnhub.io/docs/api"};
    // Tests only: loopback servers speak plain http.
    bool allow_insecure_http{false};
    // The trade stream (a secure WebSocket address without a path; the key joins it as the
    // query when the stream opens).
    std::string stream_url{"wss://ws.finnhub.io"};
    // Tests only: loopback WebSocket servers speak plain ws://.
    bool allow_insecure_stream{false};

    bool operator==(const FinnhubEndpoints&) const = default;
};

// Trimmed and upper-cased; 1 to 16 of A-Z, 0-9, "." and "-", neither "." nor "-" first or last.
// models::ValidationError SYMBOL_REQUIRED_MESSAGE or SYMBOL_FORMAT_MESSAGE.
std::string normalize_rest_symbol(std::string_view raw);
// A value that is not a JSON string fails with SYMBOL_NOT_TEXT_MESSAGE.
std::string normalize_rest_symbol_value(const json::Value& raw);

// The quote of a decoded quote answer for `instrument` (its symbol names the messages).
models::QuoteSnapshot parse_finnhub_quote(const json::Value& body, const models::Instrument& instrument,
                                          core::UtcTime now);

// What a keyed REST provider needs: the credential loader, the time-outs, the symbol rule and the
// two JSON fetches with their error texts (worded with the provider's name).
class CredentialedProvider : public MarketDataProvider, public SymbolNormalizer, public CredentialedSource {
public:
    double timeout_seconds() const { return _timeout_seconds; }
    double quote_timeout_seconds() const { return _quote_timeout_seconds; }
    const CredentialLoader& credential_loader() const override { return _credential_loader; }

    std::string normalize_symbol(std::string_view raw) const override { return normalize_rest_symbol(raw); }

protected:
    CredentialedProvider(CredentialLoader credential_loader, net::HttpClient& http_client, double timeout_seconds,
                         const core::UtcClock& clock);

    // The stored `api_key`; ProviderUnavailable "{name} credentials are required. ..." when none is
    // stored. CredentialStorageError passes through unchanged.
    std::string _require_key() const;
    // GET `url` with `query` and `headers`; the answer must be an object.
    json::Object _fetch_object(net::HttpRequest request, double timeout_seconds, bool quote) const;
    // The answer must be an array; only its object elements are kept, in order.
    std::vector<json::Object> _fetch_rows(net::HttpRequest request, double timeout_seconds) const;

    net::HttpClient& _client() const { return *_http; }
    const core::UtcClock& _now_clock() const { return *_clock; }

private:
    json::Value _fetch(net::HttpRequest request, double timeout_seconds, bool quote) const;

    CredentialLoader _credential_loader;
    net::HttpClient* _http;
    double _timeout_seconds;
    double _quote_timeout_seconds;
    const core::UtcClock* _clock;
};

class FinnhubProvider final : public CredentialedProvider, public CompanyNewsSource {
public:
    FinnhubProvider(CredentialLoader credential_loader, net::HttpClient& http_client,
                    double timeout_seconds = DEFAULT_PROVIDER_TIMEOUT_SECONDS, FinnhubEndpoints endpoints = {},
                    const core::UtcClock& clock = core::system_utc_clock());

    std::string provider_id() const override { return std::string(FINNHUB_PROVIDER_ID); }
    std::string provider_name() const override { return std::string(FINNHUB_PROVIDER_NAME); }
    ProviderCapability capabilities() const override;
    const FinnhubEndpoints& endpoints() const { return _endpoints; }

    models::Instrument resolve_instrument(const std::string& symbol) override;
    ProviderResult fetch_quote(const std::string& symbol) override;
    // Always ProviderUnavailable FINNHUB_HISTORY_MESSAGE, without reading a key or sending.
    ProviderResult fetch_historical(const models::InstrumentIdentifier& identifier,
                                    std::optional<core::UtcTime> start = std::nullopt,
                                    std::optional<core::UtcTime> end = std::nullopt,
                                    models::AdjustmentMode adjustment = models::AdjustmentMode::raw) override;
    std::vector<json::Object> fetch_company_news(const std::string& symbol, core::UtcTime start,
                                                 core::UtcTime end) override;
    std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier& identifier) override;
    models::ProviderMetadata capabilities_report() const override;

private:
    net::HttpRequest _request(std::string_view path, net::QueryList query, std::string_view user_agent,
                              const std::string& key) const;

    FinnhubEndpoints _endpoints;
};

} // namespace kelvoro::providers
