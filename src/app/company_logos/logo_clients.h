#pragma once
// The three keyed logo sources. Each fetches one company logo image over the shared HttpClient
// and turns every expected failure into a LogoProviderError with a short code and a message
// that is safe to show. Keys travel only in the query of a lookup's first request; they are never
// part of a message, a returned address or a diagnostic. The clients keep nothing between calls
// and may be used from any thread at once.
#include "app/configuration/official_sources.h"
#include "app/net/http_client.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::company_logos {

inline constexpr std::string_view FINNHUB_LOGO_PROVIDER_ID = "finnhub_profile";
inline constexpr std::string_view TWELVE_DATA_LOGO_PROVIDER_ID = "twelve_data_logo";
inline constexpr std::string_view LOGO_DEV_PROVIDER_ID = "logo_dev";

inline constexpr std::size_t MAX_LOGO_BYTES = 2'097'152;
inline constexpr std::size_t MAX_LOGO_METADATA_BYTES = 262'144;

class LogoProviderError : public std::runtime_error {
public:
    LogoProviderError(std::string code, const std::string& message)
        : std::runtime_error(message), _code(std::move(code)) {}
    const std::string& code() const { return _code; }

private:
    std::string _code;
};

struct LogoFetchResponse {
    std::string content;
    std::string content_type;
    std::optional<std::string> source_url;
    std::optional<std::string> lookup_identifier;

    bool operator==(const LogoFetchResponse&) const = default;
};

// Where the services live and how the logo image service is named: configuration, so tests point
// them at loopback servers.
struct LogoSourceEndpoints {
    std::string finnhub_base_url = "https://finnhub.io";
    std::string twelve_data_base_url = "https://api.twelvedata.com";
    // The Twelve Data API host and its logo image host.
    std::vector<std::string> twelve_data_logo_hosts = {"api.twelvedata.com", "logo.twelvedata.com"};
    std::string logo_dev_base_url = "https://img.logo.dev";
    std::string logo_dev_display_name = std::string(configuration::LOGO_DEV_DISPLAY_NAME);
    std::string logo_dev_home_url = "https://logo.dev";
};

// The seam the logo service calls; the three clients below implement it, tests use fakes.
class LogoSourceClient {
public:
    virtual ~LogoSourceClient() = default;
    virtual std::string_view provider_id() const = 0;
    // Throws LogoProviderError for an expected failure of the source, std::invalid_argument for
    // a symbol outside the ticker pattern or an empty key (before any request).
    virtual LogoFetchResponse fetch(std::string_view symbol, std::string_view exchange, std::string_view key,
                                    std::string_view theme = "dark") = 0;
};

// True when the trimmed, upper-cased symbol fits the ticker pattern: 1 to 32 characters, the
// first A-Z or a digit, the others A-Z, digits, "." or "-".
bool is_logo_ticker(std::string_view symbol);
// The symbol trimmed and upper-cased.
std::string normalize_logo_symbol(std::string_view symbol);

// "image/png" etc. from a Content-Type value: up to the first ";", trimmed, lower-cased.
std::string media_type_of(std::string_view content_type);
// The image signature for a media type (png, jpeg, webp); false for any other type.
bool image_signature_matches(std::string_view media_type, std::string_view bytes);

class LogoDevClient final : public LogoSourceClient {
public:
    LogoDevClient(net::HttpClient& http, LogoSourceEndpoints endpoints = {}, double timeout_seconds = 6.0);

    std::string_view provider_id() const override { return LOGO_DEV_PROVIDER_ID; }
    // The ticker under which the logo image service and Finnhub are asked (exchange suffixes for
    // foreign venues). std::invalid_argument "Invalid stock ticker for company-logo lookup.".
    static std::string ticker_identifier(std::string_view symbol, std::string_view exchange = {});
    // The request address; holds the key, so it never leaves this client.
    std::string build_url(std::string_view symbol, std::string_view exchange, std::string_view publishable_key,
                          std::string_view theme) const;
    // The provenance address: the base address followed by "/ticker/".
    std::string ticker_base_url() const;
    LogoFetchResponse fetch(std::string_view symbol, std::string_view exchange, std::string_view key,
                            std::string_view theme = "dark") override;

private:
    net::HttpClient& _http;
    LogoSourceEndpoints _endpoints;
    double _timeout_seconds;
};

class FinnhubProfileLogoClient final : public LogoSourceClient {
public:
    FinnhubProfileLogoClient(net::HttpClient& http, LogoSourceEndpoints endpoints = {}, double timeout_seconds = 6.0);

    std::string_view provider_id() const override { return FINNHUB_LOGO_PROVIDER_ID; }
    std::string profile_url() const;
    LogoFetchResponse fetch(std::string_view symbol, std::string_view exchange, std::string_view key,
                            std::string_view theme = "dark") override;

private:
    net::HttpClient& _http;
    LogoSourceEndpoints _endpoints;
    double _timeout_seconds;
};

class TwelveDataLogoClient final : public LogoSourceClient {
public:
    TwelveDataLogoClient(net::HttpClient& http, LogoSourceEndpoints endpoints = {}, double timeout_seconds = 6.0);

    std::string_view provider_id() const override { return TWELVE_DATA_LOGO_PROVIDER_ID; }
    std::string logo_url() const;
    LogoFetchResponse fetch(std::string_view symbol, std::string_view exchange, std::string_view key,
                            std::string_view theme = "dark") override;

private:
    net::HttpClient& _http;
    LogoSourceEndpoints _endpoints;
    double _timeout_seconds;
};

} // namespace kelvoro::company_logos
