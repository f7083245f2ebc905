// The SEC submissions and Congress bill parsers on any JSON object: each either fails as a whole
// (invalid response, or the normaliser's refusal) or gives events the runtime can take.
#include "app/catalysts/feeds/congress_bills.h"
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/catalysts/feeds/sec_submissions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {
const kelvoro::core::UtcTime RECEIVED{kelvoro::core::Microseconds{1'700'000'000'000'000LL}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvoro::json::Object payload;
    try {
        payload = kelvoro::feeds::parse_feed_json(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const kelvoro::feeds::FeedRequestError&) {
        return 0;
    }
    try {
        for (const auto& event : kelvoro::feeds::sec::parse_submissions(payload, "aapl", RECEIVED))
            if (event.symbols.size() != 1 || event.symbols[0] != "AAPL" || event.category != "sec_filing")
                std::abort();
    } catch (const kelvoro::feeds::FeedRequestError&) {
    } catch (const std::invalid_argument&) {
    }
    try {
        for (const auto& event : kelvoro::feeds::congress::parse_bills(payload, RECEIVED))
            if (!event.metadata.contains("stage") || event.category != "legislation")
                std::abort();
    } catch (const kelvoro::feeds::FeedRequestError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
