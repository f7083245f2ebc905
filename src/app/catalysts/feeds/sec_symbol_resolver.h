#pragma once
// Maps the tickers the user watches to SEC central index keys through the SEC's company ticker
// file, keeping the answers in sec_symbol_cik_cache.json in the data folder. The ticker file is
// fetched only when a wanted ticker is missing from the cache; the cache then keeps exactly the
// wanted tickers that are known. Its fetch time is written but never used to refresh it.
//
// Runs on the SEC source's feed worker; one source never has two collections at once, so the
// cache file has one user.
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/time.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kelvoro::feeds {

// The company ticker file: this path on the SEC's main web site.
inline constexpr std::string_view SEC_TICKER_MAPPING_URL = "/files/company_tickers.json";
// Defined for the record; nothing refreshes a complete cache by its age.
inline constexpr std::chrono::hours CACHE_MAX_AGE{24};
inline constexpr std::string_view SEC_SYMBOL_CACHE_FILE_NAME = "sec_symbol_cik_cache.json";
inline constexpr std::string_view SEC_SYMBOL_CACHE_TEMPORARY_NAME = "sec_symbol_cik_cache.tmp";

using CikMap = std::map<std::string, std::string>; // upper-case ticker -> CIK digits as the SEC writes them

// The cache file's text read tolerantly: anything damaged (not UTF-8 JSON, not an object, no or
// an unparsable `fetched_at`, `symbols` not an object) is an empty cache. Entries whose value,
// as text, is not all digits are skipped; keys are upper-cased.
CikMap parse_symbol_cache(std::string_view text);
// The file read as above; a missing or unreadable file is an empty cache.
CikMap load_symbol_cache(const std::filesystem::path& path);
// The file's bytes: {"fetched_at": ISO UTC, "symbols": {...}}, indented by 2, keys sorted, ASCII.
std::string symbol_cache_bytes(const CikMap& symbols, core::UtcTime fetched_at);

// The ticker file as another reader of it already holds it (research keeps it in its response
// cache for a day): the parsed document, or none when that reader has nothing to offer. May throw
// for a failed download.
using SharedTickerFile = std::function<std::optional<json::Object>()>;

class SecSymbolResolver {
public:
    // `client` is the SEC source's client, shared with its submission requests so its spacing
    // applies between all of them. `sec_main_origin` is the host of the ticker file. With
    // `shared_ticker_file` the ticker file is read through it (one download and one cache for
    // the whole program) and fetched by `client` only when it offers none.
    SecSymbolResolver(std::shared_ptr<OfficialFeedClient> client, std::filesystem::path cache_path,
                      std::string sec_main_origin, const core::UtcClock* clock = nullptr,
                      SharedTickerFile shared_ticker_file = {});

    // Wanted tickers (trimmed, upper-cased, blanks dropped) that the SEC knows, with their CIKs.
    // Request failures and a failed cache write reach the caller.
    CikMap resolve(const std::set<std::string>& symbols);

    const std::filesystem::path& cache_path() const { return _cache_path; }

private:
    std::shared_ptr<OfficialFeedClient> _client;
    std::filesystem::path _cache_path;
    std::string _sec_main_origin;
    const core::UtcClock& _clock;
    SharedTickerFile _shared_ticker_file;
};

} // namespace kelvoro::feeds
