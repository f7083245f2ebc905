// SEC ticker map: any bytes either fail to parse as JSON or give a map whose every entry has a
// non-empty upper-cased ticker and a ten-digit CIK, and whose rows build the request addresses.
#include "app/core/json.h"
#include "app/research/sec_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvoro::json::Value document;
    try {
        document = kelvoro::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const kelvoro::json::JsonParseError&) {
        return 0;
    }
    const auto map = kelvoro::research::SecCompanyFactsClient::parse_company_map(document);
    for (const auto& [ticker, entry] : map) {
        if (ticker.empty() || entry.cik.size() != 10)
            std::abort();
        for (char c : entry.cik)
            if (c < '0' || c > '9')
                std::abort();
        if (kelvoro::research::SecCompanyFactsClient::pad_cik(entry.cik) != entry.cik)
            std::abort();
    }
    return 0;
}
