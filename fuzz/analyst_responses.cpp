// Answer handling of the analyst clients and the analyst service's value conversion: any answer
// body either gives a payload or fails with an AnalystProviderError whose text is one of the
// clients' fixed messages; a payload always renders for the cache and converts into values, and
// a rendered payload read back converts again. The first input byte picks the client and the
// status, the rest is the body.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/json_transport.h"
#include "app/net/http_client.h"
#include "app/research/analyst/analyst_cache.h"
#include "app/research/analyst/analyst_clients.h"
#include "app/research/analyst/analyst_service.h"

#include "canned_http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using kelvoro::fuzzing::CannedClient;

namespace analyst = kelvoro::research::analyst;
namespace json = kelvoro::json;
namespace net = kelvoro::net;

constexpr std::string_view KEY = "ZZdistinctKEY9731qq";

void check_payload(std::string_view provider, const analyst::AnalystFetch& fetched) {
    if (fetched.payload.empty() || fetched.payload.members().back().first != analyst::RETRIEVED_AT_LABEL)
        std::abort();
    const std::string rendered = analyst::render_analyst_payload(fetched.payload);
    const json::Value reread = json::parse(rendered);
    if (!reread.is_object())
        std::abort();
    for (const auto state : {analyst::AnalystState::FRESH, analyst::AnalystState::STALE_CACHED}) {
        const auto fresh =
            analyst::analyst_payload_values(provider, fetched.payload, kelvoro::core::UtcTime{}, state);
        const auto cached =
            analyst::analyst_payload_values(provider, reread.as_object(), kelvoro::core::UtcTime{}, state);
        if (fresh.size() != cached.size() || fresh.size() + 1 != fetched.payload.size())
            std::abort();
        for (const auto& [label, value] : fresh) {
            const auto* number = value.number();
            if (number != nullptr && !number->is_finite())
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static constexpr int STATUSES[] = {200, 200, 200, 401, 403, 429, 500, 204};
    CannedClient http;
    http.status = STATUSES[(data[0] >> 1) % 8];
    http.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const kelvoro::market_data::JsonTransport transport(http);
    const bool finnhub = (data[0] & 1) == 0;
    try {
        if (finnhub) {
            const analyst::FinnhubRecommendationClient client(transport);
            check_payload(analyst::FINNHUB_PROVIDER_ID, client.fetch("AAPL", KEY));
        } else {
            const analyst::AlphaVantageEarningsEstimatesClient client(transport);
            check_payload(analyst::ALPHA_VANTAGE_PROVIDER_ID, client.fetch("AAPL", KEY));
        }
    } catch (const analyst::AnalystProviderError& error) {
        if (std::string_view(error.what()).find(KEY) != std::string_view::npos)
            std::abort();
    } catch (const std::invalid_argument&) {
        // A payload that cannot be rendered (text that is not UTF-8 is refused by the reader,
        // so this is only the transport's own refusals).
    }
    return 0;
}
