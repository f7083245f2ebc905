#pragma once
// The one entry to company logos: local-first from a licensed file in the data folder that the
// company database names, then the keyed sources (Finnhub, Twelve Data, the logo image service)
// in that order where the user stored a key, else a ticker-monogram asset without image.
//
// Threads: `cached`, `clear_session_cache` and `source_status` run on the GUI thread; `resolve`
// on pool threads and the maintenance worker. One re-entrant lock guards the session cache and
// nothing else: it is never held during network, file, credential or database work, so
// `cached` never waits for a fetch. Two resolutions of one key may run at once; the later one to
// remember its asset wins.
#include "app/company_data/logo_resolver.h"
#include "app/company_logos/logo_clients.h"
#include "app/company_logos/logo_records.h"
#include "app/company_logos/logo_state_repository.h"
#include "app/core/clock.h"
#include "app/security/credentials.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvoro::company_logos {

inline constexpr std::size_t SESSION_CACHE_LIMIT = 128;
inline constexpr std::chrono::hours SESSION_CACHE_TTL{24};
inline constexpr std::chrono::minutes NEGATIVE_RETRY{30};
inline constexpr std::chrono::minutes RATE_LIMIT_RETRY{10};
inline constexpr std::chrono::days REMOTE_SUCCESS_REFRESH{30};
// After a symbol no keyed source can take: when the company row is looked at again.
inline constexpr std::chrono::days UNSUPPORTED_SYMBOL_REFRESH{30};

inline constexpr std::string_view LOCAL_PERMITTED_SOURCE_ID = "local_permitted";
inline constexpr std::string_view WIKIMEDIA_COMMONS_SOURCE_ID = "wikimedia_commons";
inline constexpr std::string_view SIMPLE_ICONS_SOURCE_ID = "simple_icons";
inline constexpr std::string_view TICKER_MONOGRAM_SOURCE_ID = "ticker_monogram";
inline constexpr std::string_view TICKER_MONOGRAM_URL = "local://ticker-monogram";
inline constexpr std::string_view TICKER_MONOGRAM_LICENSE = "Project-rendered ticker text; no downloaded image bytes.";
inline constexpr std::string_view UNSUPPORTED_SYMBOL_ERROR = "unsupported_symbol";
inline constexpr std::string_view SOURCES_UNAVAILABLE_MESSAGE =
    "Configured company-logo sources are temporarily unavailable; showing ticker monogram.";
inline constexpr std::string_view UNCONFIGURED_MESSAGE =
    "No optional company-logo credential or permitted local logo is available; showing ticker monogram.";

// The local logo columns of a company's instrument row.
struct LocalLogoRecord {
    std::string canonical_symbol;
    std::optional<std::string> logo_source_id;
    std::optional<std::string> logo_lookup_identifier;
    std::optional<std::string> logo_source_url;
    std::optional<std::string> local_logo_path;
    std::optional<std::string> logo_content_sha256;
    std::optional<std::string> logo_license_metadata;
};

// The provenance of one remote attempt, written onto the company's instrument row.
struct LogoResultRecord {
    std::string symbol;
    std::string source_id;
    std::string lookup_identifier;
    std::string source_url;
    std::optional<std::string> content_sha256;
    std::string license_metadata;
    std::optional<std::string> local_path; // always none from this service
    bool success = false;
    core::UtcTime next_refresh_utc{};
    std::optional<std::string> error;
};

// What the service needs of the company database (the company repository answers it).
class CompanyLogoRecords {
public:
    virtual ~CompanyLogoRecords() = default;
    // The record of a canonical symbol or one of its aliases; none when unknown.
    virtual std::optional<LocalLogoRecord> find_logo_record(std::string_view symbol) = 0;
    // False when no instrument row has exactly that canonical symbol (nothing written).
    virtual bool record_logo_result(const LogoResultRecord& result) = 0;
};

struct LogoSourceStatus {
    bool configured = false;
    std::vector<std::string> source_order;
    std::vector<std::pair<std::string, bool>> credential_sources; // in source order
    std::vector<std::string> persistent_sources;
    std::string cache_policy;

    bool operator==(const LogoSourceStatus&) const = default;
};

struct CompanyLogoServiceOptions {
    // Replacements for the default clients (built over `http` when absent).
    std::unique_ptr<LogoSourceClient> client; // the logo image service
    std::unique_ptr<LogoSourceClient> finnhub_client;
    std::unique_ptr<LogoSourceClient> twelve_data_client;
    net::HttpClient* http = nullptr;
    LogoSourceEndpoints endpoints;
    // The company database; without one the local step yields nothing and no company row is
    // written.
    std::shared_ptr<CompanyLogoRecords> company_records;
    // Default: the folder "logos" beside the database file.
    std::optional<std::filesystem::path> logo_root;
    const core::UtcClock* clock = nullptr; // default: the system clock
};

class CompanyLogoService final : public company_data::LogoResolver {
public:
    // Opens nothing. Throws std::invalid_argument when a client is missing and no `http` was
    // given to build it.
    CompanyLogoService(std::filesystem::path database_path, security::CredentialStore& credentials,
                       CompanyLogoServiceOptions options = {});
    CompanyLogoService(const CompanyLogoService&) = delete;
    CompanyLogoService& operator=(const CompanyLogoService&) = delete;

    bool configured() const;
    LogoSourceStatus source_status() const;
    // The unexpired cached asset of that key, or null. Memory only: safe on the GUI thread.
    std::shared_ptr<const CompanyLogoAsset> cached(std::string_view symbol, std::string_view exchange = {},
                                                   std::string_view theme = "dark") const;
    // Never fails for a source failure; database errors reach the caller.
    CompanyLogoAsset resolve(std::string_view symbol, std::string_view exchange = {}, std::string_view theme = "dark",
                             bool force = false);
    void clear_session_cache();
    // Company maintenance: a forced resolution; true when the asset carries an image.
    bool resolve_forced(std::string_view symbol, std::string_view exchange) override {
        return resolve(symbol, exchange, "dark", true).has_image();
    }

    const std::filesystem::path& logo_root() const { return _logo_root; }

private:
    struct Source {
        std::string_view id;
        std::string_view credential_id;
        std::string_view field;
        std::string license;
        std::string label;
        std::string base_url;
        LogoSourceClient* client;
    };
    struct CacheEntry {
        std::string key;
        core::UtcTime expires;
        std::shared_ptr<const CompanyLogoAsset> asset;
    };

    std::string _stored_key(const Source& source) const;
    std::string _label(std::string_view source_id) const;
    core::UtcTime _now() const;
    std::optional<CompanyLogoAsset> _local_step(const std::string& symbol, const std::optional<std::string>& exchange,
                                                core::UtcTime instant) const;
    void _remember(const std::string& key, const CompanyLogoAsset& asset, core::UtcTime instant);

    std::filesystem::path _database_path;
    security::CredentialStore& _credentials;
    CompanyLogoStateRepository _state;
    std::shared_ptr<CompanyLogoRecords> _company;
    std::unique_ptr<LogoSourceClient> _logo_dev;
    std::unique_ptr<LogoSourceClient> _finnhub;
    std::unique_ptr<LogoSourceClient> _twelve_data;
    std::string _display_name;
    std::vector<Source> _sources;
    std::filesystem::path _data_root;
    std::filesystem::path _logo_root;
    const core::UtcClock& _clock;

    mutable std::recursive_mutex _lock; // the session cache only
    mutable std::list<CacheEntry> _lru;  // least recently used first
    mutable std::unordered_map<std::string, std::list<CacheEntry>::iterator> _index;
};

// The session cache key: trimmed upper-case symbol and exchange, theme "light" or "dark".
std::string logo_cache_key(std::string_view symbol, std::string_view exchange, std::string_view theme);

// The SVG rule for local files: UTF-8 (a leading BOM dropped), "<svg" within the first 2,048
// characters and no script, entity, doctype, javascript: or remote reference anywhere.
bool is_safe_svg(std::string_view bytes);

// The media type of a local logo file from its lower-cased suffix and content; none refuses.
std::optional<std::string> local_logo_media_type(std::string_view suffix, std::string_view bytes);

// The local step's path rules; the bytes and media type of a permitted file, or none.
struct LocalLogoFile {
    std::string bytes;
    std::string media_type;
    std::string sha256; // upper-case hex
};
std::optional<LocalLogoFile> load_local_logo_file(const std::filesystem::path& data_root,
                                                  const std::filesystem::path& logo_root, std::string_view stored_path,
                                                  const std::optional<std::string>& stored_digest);

} // namespace kelvoro::company_logos
