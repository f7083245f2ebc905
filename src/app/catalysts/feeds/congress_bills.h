#pragma once
// The Congress bill service: the 100 most recently updated bills as catalyst events labelled
// CONGRESS_SOURCE_LABEL, staged by their latest action.
#include "app/catalysts/feeds/endpoints.h"
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/models/catalyst_event.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::feeds::congress {

inline constexpr std::string_view SOURCE_LABEL = configuration::CONGRESS_SOURCE_LABEL;

// Path and query of the bill list on the API host.
inline constexpr std::string_view API_URL = "/v3/bill?format=json&limit=100&sort=updateDate+desc";

// The legislative stages in order; an action is staged by the last one its text contains.
inline constexpr std::array<std::string_view, 7> PROGRESSION = {
    "introduced", "house passed", "senate passed", "final passage", "sent to president", "signed", "vetoed"};

inline constexpr std::string_view API_KEY_REQUIRED = "Congress.gov API key is required.";

// The bill types of the API (its `type`, in any letter case), the kind of page the public site
// keeps for each and the label it titles a bill with.
struct BillType {
    std::string_view code;
    std::string_view page_kind;
    std::string_view label;
};
inline constexpr std::array<BillType, 8> BILL_TYPES = {{
    {"hr", "house-bill", "H.R."},
    {"s", "senate-bill", "S."},
    {"hjres", "house-joint-resolution", "H.J.Res."},
    {"sjres", "senate-joint-resolution", "S.J.Res."},
    {"hconres", "house-concurrent-resolution", "H.Con.Res."},
    {"sconres", "senate-concurrent-resolution", "S.Con.Res."},
    {"hres", "house-resolution", "H.Res."},
    {"sres", "senate-resolution", "S.Res."},
}};

// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", "117th".
std::string english_ordinal(unsigned number);

std::string api_url(const OfficialEndpoints& endpoints = {});

// The one header "X-Api-Key" with the key trimmed; std::invalid_argument(API_KEY_REQUIRED) for
// a blank key.
net::HeaderList authentication_headers(std::string_view api_key);

// The stage of an action text (lower-cased), "introduced" when none is contained.
std::string stage_of(std::string_view action);

// Per bill: the link is the bill's public page on the public site
// (`<congress_web>/bill/117th-congress/house-bill/3617`) built from its `congress`, `type` and
// `number`, else the home page; the API address (`url`, which needs the key and is no page for a
// person) is kept in metadata as "api_url". The title is `title`, else the label and number
// ("H.R.3617") when the type is known, else `number`, else "Congressional action".
//
// Fails as a whole for a `bills` that is a number, a boolean or null (an object or a text yields
// no bills) and when the normaliser refuses a bill.
std::vector<models::CatalystEvent> parse_bills(const json::Object& payload, core::UtcTime received_at,
                                               const OfficialEndpoints& endpoints = {});

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, std::string_view api_key,
                                           const OfficialEndpoints& endpoints, const core::UtcClock& clock);

} // namespace kelvoro::feeds::congress
