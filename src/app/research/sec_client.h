#pragma once
// The research subsystem's only door to SEC EDGAR: the ticker map, a company's XBRL company
// facts and its submissions. Every answer that is a JSON object is kept in the research cache
// for a day, keyed by the request address, so a load normally reads the ticker map from disk.
//
// Thread safety: any number of research workers may share one client. Requests are serialised by
// one request slot held across the wait, the request and the parsing, so at most one SEC request
// is in flight per client and successive requests start at least 0.125 s after the previous
// successful one finished. After a miss the cache is looked at again in the slot and written
// before the slot is given back, so callers that miss one address together download it once.
#include "app/configuration/official_sources.h"
#include "app/configuration/sec_contact.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/json_filter.h"
#include "app/net/http_client.h"
#include "app/research/research_cache.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvoro::research {

// The product part of the User-Agent, shared with the official feeds through configuration.
using configuration::SEC_USER_AGENT_PRODUCT;
inline constexpr std::string_view SEC_COMPANY_TICKERS_PATH = "/files/company_tickers.json";
inline constexpr std::string_view SEC_COMPANY_FACTS_PATH = "/api/xbrl/companyfacts/CIK{cik}.json";
inline constexpr std::string_view SEC_SUBMISSIONS_PATH = "/submissions/CIK{cik}.json";
inline constexpr double SEC_MIN_REQUEST_INTERVAL_SECONDS = 0.125;
inline constexpr std::chrono::nanoseconds SEC_MIN_REQUEST_INTERVAL{125'000'000};
inline constexpr double SEC_DEFAULT_TIMEOUT_SECONDS = 15.0;
// Real company-facts documents are a few tens of MiB at most and the cache drops entries over
// 64 MiB anyway; the bound keeps a broken answer or a compression bomb from exhausting a worker.
inline constexpr std::size_t SEC_MAX_RESPONSE_BYTES = 128 * 1024 * 1024;

inline constexpr std::string_view SEC_USER_AGENT_REFUSED =
    "SEC User-Agent must identify Kelvoro and a contact email.";
inline constexpr std::string_view SEC_NON_OBJECT_PAYLOAD = "SEC returned a non-object JSON payload.";
inline constexpr std::string_view SEC_RESPONSE_TOO_LARGE = "SEC response exceeds the safety limit.";

// "Kelvoro/1.3 Pellowan <contact_email>": the default User-Agent for the operator's address.
std::string sec_user_agent(std::string_view contact_email);
// The same for the configured contact address (configuration::sec_contact_email()).
std::string sec_user_agent();

// The SEC's two hosts, as scheme and authority without a trailing slash; the defaults come from
// the official-sources configuration.
struct SecEndpoints {
    std::string main_host = configuration::https_origin(configuration::SEC_MAIN_HOST);
    std::string data_host = configuration::https_origin(configuration::SEC_DATA_HOST);

    bool operator==(const SecEndpoints&) const = default;
};

// An HTTP error status from the SEC (a company without XBRL facts answers with one).
class SecHttpStatusError : public std::runtime_error {
public:
    explicit SecHttpStatusError(int status);
    int status() const { return _status; }

private:
    int _status;
};

struct SecCompanyEntry {
    std::string cik;  // ten digits with leading zeros
    std::string name; // the company title, trimmed

    bool operator==(const SecCompanyEntry&) const = default;
};

using SecCompanyMap = std::map<std::string, SecCompanyEntry, std::less<>>;

struct SecClientOptions {
    // Must contain "Kelvoro/" and "@"; build it with sec_user_agent(contact e-mail).
    std::string user_agent{};
    SecEndpoints endpoints{};
    const core::MonotonicClock* monotonic = nullptr; // the system clock when none is given
    core::Sleeper* sleeper = nullptr;                // the system sleeper when none is given
    double timeout_seconds = SEC_DEFAULT_TIMEOUT_SECONDS;
    // Tests only: plain http loopback servers.
    bool allow_insecure_http = false;
};

class SecCompanyFactsClient {
public:
    // Throws std::invalid_argument (SEC_USER_AGENT_REFUSED) for a User-Agent without "@" or
    // without "Kelvoro/", before any request. `cache` and `http` are borrowed and must outlive
    // the client.
    SecCompanyFactsClient(ResearchCache& cache, net::HttpClient& http, SecClientOptions options);

    // Ticker (trimmed, upper-cased) to CIK and name. Rows without a text ticker or a whole-number
    // `cik_str` of at most ten digits are skipped; a ticker met twice keeps its later row.
    SecCompanyMap company_map();
    // The company-facts document of the CIK, given with or without leading zeros.
    json::Value companyfacts(std::string_view cik);
    // As companyfacts(), but a document read from the cache holds only the members `keep`
    // accepts (a fetched one is whole: it was parsed whole for the cache entry).
    json::Value companyfacts(std::string_view cik, const json::MemberFilter& keep);
    json::Value submissions(std::string_view cik);
    // The ticker-map document itself, through the same cache and spacing, for a reader with rules
    // of its own (the catalyst feeds' ticker resolver): one download a day serves both. While the
    // request waits for the client or runs, `cancelled` is polled; true ends it with
    // net::HttpError(cancelled).
    json::Value company_tickers_document(const std::function<bool()>& cancelled = {});

    // The address of each document (the cache key).
    std::string company_tickers_url() const;
    std::string companyfacts_url(std::string_view cik) const;
    std::string submissions_url(std::string_view cik) const;

    const std::string& user_agent() const { return _user_agent; }

    // The CIK as ten digits with leading zeros; std::invalid_argument unless it is one to ten
    // ASCII digits (it goes into a request path).
    static std::string pad_cik(std::string_view cik);
    // Parses a ticker-map document (the rules of company_map).
    static SecCompanyMap parse_company_map(const json::Value& document);

private:
    // Cache first; then, in the slot, the cache again (a caller that waited for the slot finds
    // what the one before it fetched), one spaced request and the cache write.
    json::Value _fetch(const std::string& url, const json::MemberFilter* keep = nullptr,
                       const std::function<bool()>& cancelled = {});
    json::Value _request_locked(const std::string& url, const std::function<bool()>& cancelled);
    std::optional<json::Value> _cached_object(const std::string& url, const json::MemberFilter* keep);

    ResearchCache& _cache;
    net::HttpClient& _http;
    std::string _user_agent;
    SecEndpoints _endpoints;
    const core::MonotonicClock& _monotonic;
    core::Sleeper& _sleeper;
    std::chrono::milliseconds _timeout;
    bool _allow_insecure_http;
    // The client's one request slot: a flag under a plain mutex with a condition to wait on, so
    // a cancellable caller can give up waiting for another caller's long transfer. Not a
    // std::timed_mutex: its timed lock (pthread_mutex_clocklock) is invisible to this
    // toolchain's ThreadSanitizer, which then reports every unlock of it and loses sight of
    // what the slot guards.
    std::mutex _slot_mutex;
    std::condition_variable _slot_free;
    bool _slot_taken = false;
    std::optional<core::MonotonicTime> _last_success; // guarded by the slot
};

} // namespace kelvoro::research
