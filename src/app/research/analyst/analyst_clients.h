#pragma once
// The two keyed analyst services, one dataset each, over the shared bounded JSON transport:
// Finnhub recommendation trends and Alpha Vantage earnings estimates. Each turns every failure
// it recognises into an AnalystProviderError with a fixed message and flattens a good answer
// into a payload (display label to whole number or text, ending with "Retrieved At").
//
// Threading: a client holds only its transport, address and clock, so one instance serves
// concurrent fetches; each fetch blocks its thread for one request.
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/market_data/json_transport.h"
#include "app/research/analyst/analyst_records.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::research::analyst {

inline constexpr std::string_view FINNHUB_RECOMMENDATION_PATH = "/api/v1/stock/recommendation";
inline constexpr std::string_view ALPHA_VANTAGE_QUERY_PATH = "/query";
inline constexpr std::string_view DEFAULT_FINNHUB_BASE_URL = "https://finnhub.io";
inline constexpr std::string_view DEFAULT_ALPHA_VANTAGE_BASE_URL = "https://www.alphavantage.co";

inline constexpr std::string_view RETRIEVED_AT_LABEL = "Retrieved At";
inline constexpr std::string_view RECOMMENDATION_PERIOD_LABEL = "Recommendation Period";

// What a fetch returns: the payload and the period text the service reported (none when the
// answer gives none).
struct AnalystFetch {
    AnalystPayload payload{};
    std::optional<std::string> period{};

    bool operator==(const AnalystFetch&) const = default;
};

// The seam the analyst service fetches through (fakes in tests).
class AnalystClient {
public:
    virtual ~AnalystClient() = default;
    virtual std::string_view provider_id() const = 0;
    virtual std::string_view dataset() const = 0;
    // Throws AnalystProviderError for every failure of the service it recognises; other failures
    // of the transport pass through unchanged.
    virtual AnalystFetch fetch(std::string_view symbol, std::string_view api_key) const = 0;
};

struct AnalystClientOptions {
    // The service's base address (scheme and host, no path); empty: the client's default.
    std::string base_url{};
    // The clock of "Retrieved At"; the system clock when none is given.
    const core::UtcClock* clock = nullptr;
};

// The answer-reading halves of the clients, separate from the request so that they can be
// exercised on any JSON value. `retrieved_at` becomes the payload's "Retrieved At".
AnalystFetch read_finnhub_recommendations(const json::Value& answer, core::UtcTime retrieved_at);
AnalystFetch read_alpha_vantage_estimates(const json::Value& answer, core::UtcTime retrieved_at);

// Alpha Vantage's number reading: none for a missing value, the empty text, "None", "null",
// "N/A", "-", a text that is no decimal and a decimal that is not finite ("NaN", "Infinity");
// else the decimal's standard text (trailing zeros kept) with every "," removed first.
std::optional<std::string> read_estimate_number(const json::Value* value);

// The shared part of both clients: a transport, borrowed or owned.
class KeyedJsonClient {
protected:
    // Borrows the transport, which must outlive the client.
    KeyedJsonClient(const market_data::JsonTransport& transport, AnalystClientOptions options,
                    std::string_view default_base_url);
    // Builds its own transport with the defaults (6 s, 8 MiB) over a libcurl client.
    KeyedJsonClient(AnalystClientOptions options, std::string_view default_base_url);

    json::Value _get(std::string_view path, const net::QueryList& query) const;
    core::UtcTime _now() const { return _clock->now(); }

private:
    std::shared_ptr<const void> _owned;
    const market_data::JsonTransport* _transport;
    std::string _base_url;
    const core::UtcClock* _clock;
};

class FinnhubRecommendationClient final : public AnalystClient, private KeyedJsonClient {
public:
    explicit FinnhubRecommendationClient(const market_data::JsonTransport& transport,
                                         AnalystClientOptions options = {});
    explicit FinnhubRecommendationClient(AnalystClientOptions options = {});

    std::string_view provider_id() const override { return FINNHUB_PROVIDER_ID; }
    std::string_view dataset() const override { return RECOMMENDATION_TRENDS_DATASET; }
    // Query "symbol" then "token" (the key).
    AnalystFetch fetch(std::string_view symbol, std::string_view api_key) const override;
};

class AlphaVantageEarningsEstimatesClient final : public AnalystClient, private KeyedJsonClient {
public:
    explicit AlphaVantageEarningsEstimatesClient(const market_data::JsonTransport& transport,
                                                 AnalystClientOptions options = {});
    explicit AlphaVantageEarningsEstimatesClient(AnalystClientOptions options = {});

    std::string_view provider_id() const override { return ALPHA_VANTAGE_PROVIDER_ID; }
    std::string_view dataset() const override { return EARNINGS_ESTIMATES_DATASET; }
    // Query "function" EARNINGS_ESTIMATES, "symbol", then "apikey" (the key).
    AnalystFetch fetch(std::string_view symbol, std::string_view api_key) const override;
};

} // namespace kelvoro::research::analyst
