#pragma once
// Where the official catalyst sources and SEC research live, and the labels their events carry.
//
// These are deployment configuration: the real public sites are the defaults, and every client
// takes its host from here (or from an override its options carry, which tests point at loopback
// servers), so each host name is written exactly once in the program.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace kelvoro::configuration {

// SEC EDGAR: the web site (ticker file, filing archives) and the data host (submissions, facts).
inline constexpr std::string_view SEC_DOMAIN = "sec.gov";
inline constexpr std::string_view SEC_MAIN_HOST = "www.sec.gov";
inline constexpr std::string_view SEC_DATA_HOST = "data.sec.gov";

// The Congress bill service: its site, its API host, its public home page (the link of a bill
// without one of its own) and the source label its events carry. The label's lower-case form
// must contain "congress": link captions and the catalyst list recognise the source by it.
inline constexpr std::string_view CONGRESS_DOMAIN = "congress.gov";
inline constexpr std::string_view CONGRESS_WEB_HOST = "www.congress.gov";
inline constexpr std::string_view CONGRESS_API_HOST = "api.congress.gov";
inline constexpr std::string_view CONGRESS_SOURCE_LABEL = "Congress.gov";

// The Nasdaq Trader site (trade-halt feed and halt notices).
inline constexpr std::string_view NASDAQ_TRADER_DOMAIN = "nasdaqtrader.com";
inline constexpr std::string_view NASDAQ_TRADER_HOST = "www.nasdaqtrader.com";

// The White House site (news feed).
inline constexpr std::string_view WHITE_HOUSE_DOMAIN = "whitehouse.gov";
inline constexpr std::string_view WHITE_HOUSE_HOST = "www.whitehouse.gov";

// The hosts an official event's link may point to, lower case: the bare domain and web-server
// form of the SEC, White House and Nasdaq Trader sites, and the Congress bill service's two plus
// its API host.
inline constexpr std::array<std::string_view, 9> OFFICIAL_HOSTS = {
    SEC_DOMAIN,           SEC_MAIN_HOST,      WHITE_HOUSE_DOMAIN, WHITE_HOUSE_HOST,  NASDAQ_TRADER_DOMAIN,
    NASDAQ_TRADER_HOST,   CONGRESS_DOMAIN,    CONGRESS_WEB_HOST,  CONGRESS_API_HOST,
};

// The logo image service's name as the settings screens and the logo attribution show it.
inline constexpr std::string_view LOGO_DEV_DISPLAY_NAME = "Logo.dev";

// The official sign-up pages of the providers that take a bring-your-own key, by provider id.
// Only these fixed HTTPS addresses are ever handed to the desktop's browser.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SIGNUP_URLS = {{
    {"finnhub", "https://finnhub.io/register"},
    {"twelve_data", "https://twelvedata.com/register"},
    {"alpha_vantage", "https://www.alphavantage.co/support/#api-key"},
    {"fred", "https://fredaccount.stlouisfed.org/apikeys"},
    {"congress", "https://api.congress.gov/sign-up/"},
    {"logo_dev", "https://www.logo.dev/signup"},
}};

// The sign-up address of a provider id, or an empty view when it has none.
constexpr std::string_view signup_url(std::string_view provider_id) {
    for (const auto& [id, url] : SIGNUP_URLS)
        if (id == provider_id)
            return url;
    return {};
}

// "https://" and the host: the scheme and authority of a service, without a trailing slash.
std::string https_origin(std::string_view host);

// The Congress bill service's public home page, "https://<web host>/".
std::string congress_home_page();

} // namespace kelvoro::configuration
