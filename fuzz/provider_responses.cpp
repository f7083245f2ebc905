// The two providers' parsers: any response body for a Yahoo chart quote or history, or a Finnhub
// quote or company-news answer, either gives a result or fails with a provider error, a data
// quality error or the conversion error. Whatever passes holds only finite prices, and news
// events have https links and come newest first.
//
// Input: the first byte picks the operation, the rest is the response body.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/provider_bridge.h"
#include "app/models/errors.h"
#include "app/net/http_client.h"
#include "app/net/url.h"
#include "app/providers/contract.h"
#include "app/providers/finnhub_provider.h"
#include "app/providers/yahoo_provider.h"

#include "canned_http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

using kelvoro::fuzzing::CannedClient;
using kelvoro::fuzzing::FixedClock;

using namespace kelvoro;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_quote(const providers::ProviderResult& result) {
    const auto& quote = std::get<models::QuoteSnapshot>(result.payload);
    require(quote.last.is_finite());
    for (const auto* field : {&quote.previous_close, &quote.day_low, &quote.day_high, &quote.market_cap}) {
        require(!field->has_value() || (*field)->is_finite());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    CannedClient client(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    const FixedClock clock;
    providers::YahooFinanceProvider yahoo(client, 12.0, std::nullopt, {}, clock);
    providers::FinnhubProvider finnhub(
        [](std::string_view) {
            return security::ProviderCredentials("finnhub", {{"api_key", "fuzz-key"}});
        },
        client, 12.0, {}, clock);
    try {
        switch (choice % 4) {
        case 0:
            check_quote(yahoo.fetch_quote("AAPL"));
            break;
        case 1: {
            const providers::ProviderResult result =
                yahoo.fetch_historical({.symbol = "AAPL"}, std::nullopt, std::nullopt);
            const auto& bars = std::get<providers::HistoricalPayload>(result.payload).bars;
            require(!bars.empty());
            for (const models::OhlcvBar& bar : bars) {
                require(bar.open.is_finite() && bar.high.is_finite() && bar.low.is_finite() &&
                        bar.close.is_finite());
            }
            break;
        }
        case 2:
            check_quote(finnhub.fetch_quote("AAPL"));
            break;
        default: {
            const core::UtcTime now = clock.now();
            const auto rows = finnhub.fetch_company_news("AAPL", now - std::chrono::days{7}, now);
            const auto events = market_data::normalize_finnhub_news(rows, "AAPL", now);
            for (std::size_t i = 0; i < events.size(); ++i) {
                const std::optional<net::UrlOrigin> origin = net::url_origin(events[i].source_url);
                require(origin && origin->scheme == "https" && !origin->host.empty());
                require(i == 0 || events[i - 1].published_at >= events[i].published_at);
            }
            break;
        }
        }
    } catch (const json::JsonTypeError&) {
        // An unchecked access to the answer's shape: a fault of the parser.
        std::abort();
    } catch (const providers::ProviderError&) {
    } catch (const models::DataQualityError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
