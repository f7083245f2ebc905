// Response handling of the keyed free-tier adapters and the JSON transport: any answer body (and
// status) either gives a result or fails with one of the adapters' typed errors, whose text never
// carries the key. The first input byte picks the operation and the status, the rest is the body.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/json_transport.h"
#include "app/market_data/providers/byo_free_tier.h"
#include "app/net/http_client.h"
#include "app/security/credentials.h"

#include "canned_http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using kelvoro::fuzzing::CannedClient;

namespace md = kelvoro::market_data;
namespace net = kelvoro::net;
namespace security = kelvoro::security;

// Each input becomes one canned HTTP answer, which a single adapter call or a bare transport call
// then reads. Results go through check_result and the texts of caught errors through
// check_message, and a broken rule ends in abort, which the fuzzer records as a crash. An
// exception of a type not caught in the entry point also ends the run. This marker is the key the
// store hands out, and it must stay distinctive, since the leak check is a plain substring search
// for it.
constexpr std::string_view KEY = "SECRETKEYabc123XYZ";

class KeyStore final : public security::CredentialStore {
public:
    void save(const security::ProviderCredentials&) override {}
    // Answers for whatever provider id is asked, so one store serves all three adapters.
    std::optional<security::ProviderCredentials> load(std::string_view provider_id) override {
        return security::ProviderCredentials(provider_id, {{"api_key", std::string(KEY)}});
    }
    bool remove(std::string_view) override { return false; }
};

// The largest 64-bit limit keeps the local quota from refusing calls over a long run, which would
// leave the response handling unreached.
std::unique_ptr<md::LocalQuota> unlimited() {
    return std::make_unique<md::LocalQuota>(std::numeric_limits<std::int64_t>::max(), 1);
}

// Member order matters: client and store are initialised first because the adapters' initialisers
// below use them.
struct Adapters {
    CannedClient client;
    KeyStore store;
    md::TwelveDataAdapter twelve_data{store, md::JsonTransport(client), {}, unlimited()};
    md::AlphaVantageAdapter alpha_vantage{store, md::JsonTransport(client), {}, unlimited()};
    md::FredAdapter fred{store, md::JsonTransport(client), {}, unlimited()};
};

md::FabricRequest request_for(md::Capability capability) {
    md::FabricRequest request;
    request.canonical_instrument_id = "equity:AAPL";
    request.canonical_symbol = "AAPL";
    request.asset_class = md::AssetClass::EQUITY;
    request.capability = capability;
    return request;
}

void check_message(const char* message) {
    if (std::string_view(message).find(KEY) != std::string_view::npos) {
        std::abort();
    }
}

// A returned result must have a representable timestamp, a positive cache lifetime and a payload
// that maps.
void check_result(const md::FabricResult& result) {
    if (!kelvoro::core::is_representable(result.provider_timestamp) || result.cache_ttl_seconds <= 0 ||
        md::payload_mapping(result) == nullptr) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and kept for the whole process, so status, body and headers must all be set
    // afresh for each input.
    static Adapters adapters;
    if (size == 0) {
        return 0;
    }
    static constexpr int STATUSES[] = {200, 200, 200, 429, 500, 204};
    // The high four bits pick the status and the low three the operation: 0x35 gives index 3, a
    // 429, and case 5, the FRED request.
    adapters.client.status = STATUSES[(data[0] >> 4) % 6];
    // A one-byte input gives an empty body.
    adapters.client.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    // A rate-limit answer carries the start of the body as its Retry-After text.
    adapters.client.headers.clear();
    if (adapters.client.status == 429) {
        adapters.client.headers = {{"Retry-After", adapters.client.body.substr(0, 32)}};
    }
    try {
        switch (data[0] % 8) {
        case 0:
            check_result(adapters.twelve_data.request(request_for(md::Capability::QUOTE)));
            break;
        case 1:
            check_result(adapters.twelve_data.request(request_for(md::Capability::HISTORICAL)));
            break;
        case 2:
            for (const auto& row : adapters.twelve_data.search_instruments("apple", 20)) {
                if (row.size() != 9) {
                    std::abort();
                }
            }
            break;
        case 3:
            check_result(adapters.alpha_vantage.request(request_for(md::Capability::QUOTE)));
            break;
        case 4:
            check_result(adapters.alpha_vantage.request(request_for(md::Capability::HISTORICAL)));
            break;
        case 5:
            check_result(adapters.fred.request(request_for(md::Capability::MACRO_SERIES)));
            break;
        default:
            // Values 6 and 7 both land here, reading the body through the transport without an
            // adapter.
            md::JsonTransport(adapters.client).get_json("https://api.example.test/x");
            break;
        }
    } catch (const md::RateLimited& error) {
        check_message(error.what());
        const std::optional<double> wait = error.retry_after_seconds();
        // Written as a negated range so that NaN, for which both comparisons are false, aborts
        // too.
        if (wait && !(*wait >= 0.0 && *wait <= md::MAX_RETRY_AFTER_SECONDS)) {
            std::abort();
        }
    } catch (const md::FabricProviderError& error) {
        check_message(error.what());
    } catch (const kelvoro::json::JsonTypeError&) {
        std::abort(); // an unchecked accessor on outside input
    } catch (const std::invalid_argument& error) {
        check_message(error.what());
    }
    return 0;
}
