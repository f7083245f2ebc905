#pragma once
// The two US listing directory files of the Nasdaq Trader symbol directory: download, parse into
// DiscoveredInstrument records and prove each file complete before the import may retire
// anything on its evidence. fetch() never throws for a download or a bad file: every such
// failure becomes a validation record. Runs on the discovery worker; holds no state between
// calls beyond its collaborators.
#include "app/discovery/identity.h"
#include "app/net/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoro::discovery {

inline constexpr std::int64_t WEEK_SECONDS = 604800;
inline constexpr std::int64_t RETRY_SECONDS = 21600;
inline constexpr std::int64_t MIN_PLAUSIBLE_ROWS = 1000;
inline constexpr double MAX_SAFE_RELATIVE_DROP = 0.15;
inline constexpr std::int64_t MAX_SAFE_ABSOLUTE_DROP = 250;
inline constexpr std::int64_t MAX_SINGLE_SNAPSHOT_PENDING = 25;
inline constexpr std::int64_t MISSING_CONFIRMATIONS_REQUIRED = 2;

inline constexpr std::string_view SUBSOURCE_NASDAQ = "nasdaqlisted";
inline constexpr std::string_view SUBSOURCE_OTHER = "otherlisted";

inline constexpr std::string_view NASDAQ_PATH = "/dynamic/SymDir/nasdaqlisted.txt";
inline constexpr std::string_view OTHER_PATH = "/dynamic/SymDir/otherlisted.txt";
inline constexpr std::string_view DEFAULT_DIRECTORY_HOST = "https://www.nasdaqtrader.com";

inline constexpr std::string_view DIRECTORY_USER_AGENT = "Kelvoro/1.6.2 (Pellowan; official-directory discovery)";
inline constexpr std::size_t MAX_DIRECTORY_BYTES = 16777216;

inline constexpr std::string_view EMPTY_SOURCE_MESSAGE = "Discovery source is empty.";
inline constexpr std::string_view TOO_MANY_ERRORS_MESSAGE = "Discovery source exceeds the safe parse-error threshold.";
inline constexpr std::string_view SOURCE_UNAVAILABLE_MESSAGE = "Official Nasdaq Trader discovery source is unavailable.";
inline constexpr std::string_view SOURCE_TOO_LARGE_MESSAGE =
    "Official Nasdaq Trader discovery response exceeds the safety limit.";
inline constexpr std::string_view SOURCE_NOT_UTF8_MESSAGE =
    "Official Nasdaq Trader discovery response is not valid UTF-8.";

// The one failure type of a directory download; its name after "fetch_failed:" is
// DOWNLOAD_FAILURE_NAME.
class DirectoryDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
inline constexpr std::string_view DOWNLOAD_FAILURE_NAME = "DirectoryDownloadError";

// A stable name for the exception being handled (call inside a catch block): ours by name,
// standard kinds as "ValueError", "RuntimeError", "DatabaseError", "Exception".
std::string current_failure_type_name();

// The expected header of each subsource, exact names in order.
const std::vector<std::string>& expected_headers(std::string_view subsource_id);

struct ListingVenue {
    std::string display_name;
    std::optional<std::string> mic;

    bool operator==(const ListingVenue&) const = default;
};

// The venue table: "Q"/"NASDAQ"/"XNAS" -> NASDAQ (XNAS), ... 18 keys. An unknown value comes
// back trimmed with no MIC.
ListingVenue normalize_listing_venue(std::string_view value);
ListingVenue normalize_listing_venue(const std::optional<std::string>& value);

using DirectoryRow = std::map<std::string, std::string, std::less<>>;

// (asset class, security type) of one directory row.
std::pair<market_data::AssetClass, std::string> classify_nasdaq_row(const DirectoryRow& row);

// The lines of a directory text: split on LF, CRLF and CR only; blank lines dropped.
std::vector<std::string_view> directory_lines(std::string_view text);

struct ParsedDirectory {
    std::vector<DiscoveredInstrument> instruments;
    std::int64_t parse_errors = 0;
};

// Refuses a whole file with std::invalid_argument (EMPTY_SOURCE_MESSAGE or
// TOO_MANY_ERRORS_MESSAGE); a single bad row counts one parse error.
ParsedDirectory parse_nasdaq_directory(std::string_view text, std::string_view venue,
                                       const std::optional<std::string>& subsource_id = std::nullopt);

struct SourceCompleteness {
    std::string subsource_id;
    std::int64_t row_count = 0;
    std::int64_t parse_errors = 0;
    bool header_valid = false;
    bool footer_valid = false;
    std::optional<std::int64_t> previous_success_count;
    bool complete = false;
    std::string status; // "complete", "incomplete" or "failed"
    std::optional<std::string> reason;
    std::string source_sha256;

    bool operator==(const SourceCompleteness&) const = default;
};

struct ValidatedDirectory {
    std::vector<DiscoveredInstrument> instruments;
    SourceCompleteness validation;
};

// Never throws for bad content.
ValidatedDirectory validate_official_directory(std::string_view subsource_id, std::string_view text,
                                               std::string_view venue,
                                               std::optional<std::int64_t> previous_success_count);

// The plain form a simpler source returns: records, raw source bytes, parse error count.
struct DirectoryTriple {
    std::vector<DiscoveredInstrument> instruments;
    std::string raw_source;
    std::int64_t parse_errors = 0;
};

struct OfficialDirectorySnapshot {
    std::vector<DiscoveredInstrument> instruments;
    std::string raw_source;
    std::int64_t parse_errors = 0;
    std::vector<SourceCompleteness> validations;

    bool complete() const;
    DirectoryTriple triple() const { return {instruments, raw_source, parse_errors}; }
};

using PreviousCounts = std::map<std::string, std::int64_t, std::less<>>;
using DirectoryFetchResult = std::variant<OfficialDirectorySnapshot, DirectoryTriple>;

// What the discovery coordinator fetches from. Called on the discovery worker only.
class DirectorySource {
public:
    virtual ~DirectorySource() = default;
    // The official source takes the previous complete counts and answers a snapshot; a simpler
    // source ignores them and may answer a triple (an import of it never completes).
    virtual DirectoryFetchResult fetch(const PreviousCounts& previous_counts) = 0;
};

struct OfficialDirectoryOptions {
    // Scheme and host the two file paths are appended to.
    std::string host = std::string(DEFAULT_DIRECTORY_HOST);
    // Per-wait time-out of each download.
    std::chrono::milliseconds timeout{6000};
    // Tests only: loopback servers without TLS.
    bool allow_insecure_http = false;
};

class OfficialNasdaqDirectorySource final : public DirectorySource {
public:
    using FetchText = std::function<std::string(const std::string& address)>;

    // Downloads over `http` (borrowed; must outlive the source).
    explicit OfficialNasdaqDirectorySource(net::HttpClient& http, OfficialDirectoryOptions options = {});
    // Reads the two files through fetch_text instead (tests, other transports).
    explicit OfficialNasdaqDirectorySource(FetchText fetch_text, OfficialDirectoryOptions options = {});

    std::string nasdaq_url() const;
    std::string other_url() const;

    OfficialDirectorySnapshot fetch_snapshot(const PreviousCounts& previous_counts = {});
    DirectoryFetchResult fetch(const PreviousCounts& previous_counts) override { return fetch_snapshot(previous_counts); }

    // One GET: User-Agent, the time-out, at most MAX_DIRECTORY_BYTES; UTF-8 with a BOM dropped.
    // Every failure is a DirectoryDownloadError with one of the three fixed messages.
    std::string _download(const std::string& address) const;

private:
    net::HttpClient* _http = nullptr;
    FetchText _fetch_text;
    OfficialDirectoryOptions _options;
};

} // namespace kelvoro::discovery
