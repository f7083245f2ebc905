// Both RSS parsers on any bytes: a parse either fails as a whole with the feed's invalid-response
// error or the normaliser's refusal, or gives events whose every field the feeds promise is set.
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/catalysts/feeds/rss_feeds.h"
#include "app/catalysts/normalizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {
const kelvoro::core::UtcTime RECEIVED{kelvoro::core::Microseconds{1'700'000'000'000'000LL}};

template <class F> void guarded(F&& parse) {
    try {
        for (const auto& event : parse()) {
            if (event.event_id.size() != 64 || event.title.empty() || event.source_url.empty())
                std::abort();
        }
    } catch (const kelvoro::feeds::FeedRequestError&) {
    } catch (const std::invalid_argument&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    guarded([&] { return kelvoro::feeds::nasdaq_halts::parse_halt_rss(body, RECEIVED); });
    guarded([&] { return kelvoro::feeds::white_house::parse_feed(body, RECEIVED); });
    return 0;
}
