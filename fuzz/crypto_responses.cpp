// Public crypto adapters: any response body, for any operation of any of the three services,
// either gives a result or fails with a provider error or an invalid-value error. Whatever passes
// has bars with whole-second times and a provider time within the representable years.
//
// Input: the first byte picks the adapter and the operation, the rest is the response body.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/market_data/contracts.h"
#include "app/market_data/json_transport.h"
#include "app/market_data/providers/public_crypto.h"
#include "app/net/http_client.h"

#include "canned_http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using kelvoro::fuzzing::CannedClient;
using kelvoro::fuzzing::FixedClock;

using namespace kelvoro;
using market_data::Capability;

void check(const market_data::FabricResult& result) {
    if (!core::is_representable(result.provider_timestamp)) {
        std::abort();
    }
    const json::Object* payload = market_data::payload_mapping(result);
    if (payload == nullptr) {
        std::abort();
    }
    if (const json::Value* bars = payload->find("bars")) {
        for (const json::Value& bar : bars->as_array()) {
            const json::Value* timestamp = bar.find("timestamp");
            if (timestamp == nullptr || !timestamp->is_number() ||
                !timestamp->as_number().is_integer_lexeme()) {
                std::abort();
            }
        }
    } else if (payload->find("price") == nullptr) {
        std::abort();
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
    std::unique_ptr<market_data::PublicCryptoAdapter> adapter;
    switch (choice % 3) {
    case 0:
        adapter = std::make_unique<market_data::CoinbaseExchangeAdapter>(
            market_data::JsonTransport(client), market_data::PublicCryptoEndpoints{}, clock);
        break;
    case 1:
        adapter = std::make_unique<market_data::KrakenAdapter>(market_data::JsonTransport(client),
                                                               market_data::PublicCryptoEndpoints{}, clock);
        break;
    default:
        adapter = std::make_unique<market_data::CoinPaprikaAdapter>(
            market_data::JsonTransport(client), market_data::PublicCryptoEndpoints{}, clock);
        break;
    }
    market_data::FabricRequest request;
    request.canonical_instrument_id = "crypto_spot:BTC-USD";
    request.canonical_symbol = "BTC-USD";
    request.asset_class = market_data::AssetClass::CRYPTO_SPOT;
    const int operation = (choice / 3) % 3;
    try {
        if (operation == 2) {
            for (const json::Object& row : adapter->list_instruments()) {
                if (row.find("provider_product_id") == nullptr || row.find("venue") == nullptr) {
                    std::abort();
                }
            }
            return 0;
        }
        request.capability = operation == 0 ? Capability::QUOTE : Capability::HISTORICAL;
        check(adapter->request(request));
    } catch (const json::JsonTypeError&) {
        // An unchecked access to the answer's shape: a fault of the adapter.
        std::abort();
    } catch (const market_data::FabricProviderError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
