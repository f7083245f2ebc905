#pragma once
// The origins ("https://host", no trailing slash) the four official sources are read from and
// link to. The defaults are the real services from the official-sources configuration; tests
// point them at loopback servers.
#include "app/configuration/official_sources.h"

#include <string>

namespace kelvoro::feeds {

struct OfficialEndpoints {
    std::string sec_main = configuration::https_origin(configuration::SEC_MAIN_HOST); // ticker file, archives
    std::string sec_data = configuration::https_origin(configuration::SEC_DATA_HOST); // submissions
    std::string congress_api = configuration::https_origin(configuration::CONGRESS_API_HOST);
    // The bill service's public site, where each bill's own page lives.
    std::string congress_web = configuration::https_origin(configuration::CONGRESS_WEB_HOST);
    // The link of a bill that has none of its own; an address beginning "https://".
    std::string congress_home_page = configuration::congress_home_page();
    std::string nasdaq_trader = configuration::https_origin(configuration::NASDAQ_TRADER_HOST);
    std::string white_house = configuration::https_origin(configuration::WHITE_HOUSE_HOST);

    bool operator==(const OfficialEndpoints&) const = default;
};

} // namespace kelvoro::feeds
