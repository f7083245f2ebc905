/*
 * Answers which CIK belongs to each wanted ticker, going to the network only when the cache file
 * leaves a gap. SecSymbolResolver::resolve reads the file through load_symbol_cache and
 * parse_symbol_cache, lays the downloaded rows over it, narrows the result to the wanted tickers
 * and stores that through symbol_cache_bytes. The cache file is what carries answers from one call
 * to the next. A damaged cache costs a download and not an error, while a failed download throws
 * before the write and leaves the old file in place.
 */
#include "app/catalysts/feeds/sec_symbol_resolver.h"

#include "app/catalysts/feeds/feed_text.h"
#include "app/core/atomic_file.h"
#include "app/core/json.h"
#include "app/core/text.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvoro::feeds {

CikMap parse_symbol_cache(std::string_view text) {
    json::Value document;
    try {
        document = json::parse(text);
    } catch (const std::exception&) {
        return {};
    }
    const json::Object* root = document.if_object();
    if (root == nullptr)
        return {};
    const std::optional<std::string> fetched_at = detail::member_text(*root, "fetched_at");
    // The second test insists on a JSON string, so a value of another type is refused even where
    // member_text gives a text for it.
    if (!fetched_at || !root->find("fetched_at")->is_string())
        return {};
    std::string stamp = *fetched_at;
    // A trailing Z is spelled out as an offset before parsing: 12:00:00Z becomes 12:00:00+00:00.
    // The parsed time is only a validity test and is then dropped.
    if (text::ends_with(stamp, "Z"))
        stamp = stamp.substr(0, stamp.size() - 1) + "+00:00";
    if (!core::parse_iso_datetime(stamp))
        return {};
    CikMap symbols;
    const json::Value* listed = root->find("symbols");
    if (listed == nullptr)
        return symbols;
    const json::Object* entries = listed->if_object();
    if (entries == nullptr)
        return {};
    for (const auto& [ticker, value] : *entries) {
        const std::optional<std::string> cik = detail::python_text(value);
        // Keys that differ only in case fall together here, and the later one wins.
        if (cik && text::is_ascii_digits(*cik))
            symbols[text::upper(ticker)] = *cik;
    }
    return symbols;
}

CikMap load_symbol_cache(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return {};
    return parse_symbol_cache(bytes.str());
}

std::string symbol_cache_bytes(const CikMap& symbols, core::UtcTime fetched_at) {
    json::Object listed;
    for (const auto& [ticker, cik] : symbols)
        listed.push_back(ticker, json::Value(cik));
    json::Object root;
    root.push_back("fetched_at", json::Value(core::to_iso(fetched_at)));
    root.push_back("symbols", json::Value(std::move(listed)));
    json::DumpOptions options;
    options.indent = 2;
    options.sort_keys = true;
    return json::dump(json::Value(std::move(root)), options);
}

// The clock is held by reference, so one that is passed in must outlive the resolver.
SecSymbolResolver::SecSymbolResolver(std::shared_ptr<OfficialFeedClient> client, std::filesystem::path cache_path,
                                     std::string sec_main_origin, const core::UtcClock* clock,
                                     SharedTickerFile shared_ticker_file)
    : _client(std::move(client)), _cache_path(std::move(cache_path)), _sec_main_origin(std::move(sec_main_origin)),
      _clock(clock ? *clock : core::system_utc_clock()), _shared_ticker_file(std::move(shared_ticker_file)) {
    if (!_client)
        throw std::invalid_argument("SEC ticker resolver needs a feed client.");
}

CikMap SecSymbolResolver::resolve(const std::set<std::string>& symbols) {
    // Normalising into a set first makes " abc " and "ABC" one ticker, in the same upper-case form
    // as the cache keys.
    std::set<std::string> wanted;
    for (const auto& symbol : symbols) {
        std::string ticker = text::upper(text::strip(symbol));
        if (!ticker.empty())
            wanted.insert(std::move(ticker));
    }
    CikMap cached = load_symbol_cache(_cache_path);
    // A single gap is enough to fetch the whole ticker file. A ticker without a usable row there
    // is never stored, so it counts as missing again on the next call. With nothing wanted this
    // stays false and the file is left alone.
    bool missing = false;
    for (const auto& ticker : wanted)
        missing = missing || !cached.contains(ticker);
    if (missing) {
        std::optional<json::Object> shared;
        if (_shared_ticker_file) {
            try {
                shared = _shared_ticker_file();
            } catch (const std::exception&) {
                // The other reader's failure is this source's: same safe text, no cause kept.
                throw FeedRequestError(FEED_UNAVAILABLE);
            }
        }
        // Only one branch runs, so the client sends no request when the shared reader supplied a
        // document.
        const json::Object payload =
            shared ? std::move(*shared) : _client->get_json(_sec_main_origin + std::string(SEC_TICKER_MAPPING_URL));
        CikMap recorded;
        for (const auto& [key, row_value] : payload) {
            const json::Object* row = row_value.if_object();
            if (row == nullptr)
                continue;
            // A row without a ticker becomes an empty text, which `wanted` never holds, so it
            // drops out at the test below.
            std::string ticker = text::upper(text::strip(detail::member_text(*row, "ticker").value_or("")));
            std::string cik = text::strip(detail::member_text(*row, "cik_str").value_or(""));
            if (wanted.contains(ticker) && text::is_ascii_digits(cik))
                recorded[std::move(ticker)] = std::move(cik);
        }
        // Fresh rows replace cached CIKs, and a cached ticker absent from the download keeps its
        // old one.
        for (auto& [ticker, cik] : recorded)
            cached[ticker] = std::move(cik);
    }
    // With AAA and BBB wanted, AAA and CCC cached and BBB downloaded, this holds AAA and BBB, and
    // CCC leaves the cache at the write below.
    CikMap known;
    for (const auto& ticker : wanted) {
        auto it = cached.find(ticker);
        if (it != cached.end())
            known.emplace(ticker, it->second);
    }
    if (missing) {
        core::AtomicWriteOptions options;
        options.create_parent_directories = true;
        options.temporary_name = _cache_path.stem().string() + ".tmp";
        core::write_file_atomic(_cache_path, symbol_cache_bytes(known, _clock.now()), options);
    }
    return known;
}

} // namespace kelvoro::feeds
