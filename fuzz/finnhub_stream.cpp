// The Finnhub stream frame reader and the transport's payload expansion on arbitrary text:
// neither crashes; a frame either fails as a whole or yields only trades that keep the stream's
// rules (price above zero, size not negative, a representable time).
#include "app/streaming/finnhub_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const kelvoro::core::UtcTime received{kelvoro::core::Microseconds{1'797'271'509'000'000LL}};
    try {
        const auto decoded = kelvoro::streaming::decode_finnhub(input, received);
        for (const auto& trade : decoded.trades) {
            if (!(trade.price > kelvoro::core::Decimal(0)) || trade.size.is_negative() || !trade.size.is_finite() ||
                !kelvoro::core::is_representable(trade.timestamp) || trade.provider != "finnhub") {
                std::abort();
            }
        }
    } catch (const std::exception&) {
        // Not JSON, not an object, too deep: the whole frame is invalid.
    }
    (void)kelvoro::streaming::expand_finnhub_payload(input);
    return 0;
}
