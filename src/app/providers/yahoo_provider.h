#pragma once
// The keyless chart provider "yahoo": quotes and daily history for US-listed stocks, funds and
// indexes from the public chart endpoint of the Yahoo Finance chart service, with no key.
//
// Threading: the provider holds only its construction values and borrowed collaborators, so the
// fabric's workers may call it at the same time. The HTTP client and the clock must outlive it.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/models/records.h"
#include "app/net/http_client.h"
#include "app/providers/contract.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::providers {

inline constexpr std::string_view YAHOO_PROVIDER_ID = "yahoo";
inline constexpr std::string_view YAHOO_PROVIDER_NAME = "Yahoo Finance";
inline constexpr std::string_view DEFAULT_PROVIDER_USER_AGENT = "Kelvoro/1.3";
inline constexpr double DEFAULT_PROVIDER_TIMEOUT_SECONDS = 12.0;
// Every network wait of a quote request is bounded by this, whatever the general time-out.
inline constexpr double QUOTE_TIMEOUT_CEILING_SECONDS = 2.5;
// Daily history since 1970 is about 2 MB; anything far above is not an answer we can use.
inline constexpr std::size_t PROVIDER_MAX_BODY_BYTES = 8 * 1024 * 1024;
inline constexpr std::int64_t YAHOO_QUOTE_DELAY_SECONDS = 900;

inline constexpr std::string_view YAHOO_HTTP_STATUS_PREFIX = "Live provider returned HTTP ";
inline constexpr std::string_view YAHOO_NETWORK_MESSAGE =
    "Live provider request failed. Check the network connection and try again.";
inline constexpr std::string_view YAHOO_INVALID_RESPONSE_MESSAGE = "Live provider returned an invalid response.";
inline constexpr std::string_view YAHOO_UNEXPECTED_RESPONSE_MESSAGE =
    "Live provider returned an unexpected response.";
inline constexpr std::string_view YAHOO_ACTIONS_MESSAGE =
    "Yahoo corporate-action retrieval is not supported by Kelvoro.";

// The chart service's address (configuration) and its public documentation page.
struct YahooEndpoints {
    std::string base_url{"https://query1.finance.yahoo.com"};
    std::string documentation_url{"https://finance.yahoo.com/"};
    // Tests only: loopback servers speak plain http.
    bool allow_insecure_http{false};

    bool operator==(const YahooEndpoints&) const = default;
};

// The smaller of 2.5 s and the general time-out.
double quote_timeout_for(double timeout_seconds);

// The parsing half of the provider, apart from the network so that it can be exercised on its
// own. `symbol` is the text named in the messages.

// chart.result[0] of a decoded body, or the failure of the chart rules.
const json::Object& select_chart_result(const json::Value& body, std::string_view symbol);
// The quote of a chart answer for `instrument` (its identifier symbol names the messages).
models::QuoteSnapshot parse_yahoo_quote(const json::Value& body, const models::Instrument& instrument,
                                        core::UtcTime now);
// The daily bars of a chart answer. `symbol` is the caller's symbol (upper-cased into the bars).
std::vector<models::OhlcvBar> parse_yahoo_history(const json::Value& body, std::string_view symbol,
                                                  std::optional<core::UtcTime> start,
                                                  std::optional<core::UtcTime> end,
                                                  models::AdjustmentMode adjustment);

class YahooFinanceProvider final : public MarketDataProvider, public SymbolNormalizer {
public:
    // `user_agent` none gives "Kelvoro/1.3".
    explicit YahooFinanceProvider(net::HttpClient& http_client,
                                  double timeout_seconds = DEFAULT_PROVIDER_TIMEOUT_SECONDS,
                                  std::optional<std::string> user_agent = std::nullopt,
                                  YahooEndpoints endpoints = {},
                                  const core::UtcClock& clock = core::system_utc_clock());

    std::string provider_id() const override { return std::string(YAHOO_PROVIDER_ID); }
    std::string provider_name() const override { return std::string(YAHOO_PROVIDER_NAME); }
    ProviderCapability capabilities() const override;

    double timeout_seconds() const { return _timeout_seconds; }
    double quote_timeout_seconds() const { return _quote_timeout_seconds; }
    const std::string& user_agent() const { return _user_agent; }
    const YahooEndpoints& endpoints() const { return _endpoints; }

    // normalize_yahoo_symbol; its refusal is raised again as models::ValidationError.
    std::string normalize_symbol(std::string_view raw) const override;
    models::Instrument resolve_instrument(const std::string& symbol) override;
    ProviderResult fetch_quote(const std::string& symbol) override;
    ProviderResult fetch_historical(const models::InstrumentIdentifier& identifier,
                                    std::optional<core::UtcTime> start = std::nullopt,
                                    std::optional<core::UtcTime> end = std::nullopt,
                                    models::AdjustmentMode adjustment = models::AdjustmentMode::raw) override;
    std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier& identifier) override;
    models::ProviderMetadata capabilities_report() const override;

    // The (period1, period2) query values of a history request, in whole Unix seconds.
    std::pair<std::int64_t, std::int64_t> history_period(std::optional<core::UtcTime> start,
                                                         std::optional<core::UtcTime> end) const;

private:
    json::Value _fetch_json(const std::string& symbol, net::QueryList query, double timeout_seconds,
                            bool quote) const;

    net::HttpClient* _http;
    double _timeout_seconds;
    double _quote_timeout_seconds;
    std::string _user_agent;
    YahooEndpoints _endpoints;
    const core::UtcClock* _clock;
};

} // namespace kelvoro::providers
