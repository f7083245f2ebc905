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

std::string api_url(const OfficialEndpoints& endpoints = {});

// The one header "X-Api-Key" with the key trimmed; std::invalid_argument(API_KEY_REQUIRED) for
// a blank key.
net::HeaderList authentication_headers(std::string_view api_key);

// The stage of an action text (lower-cased), "introduced" when none is contained.
std::string stage_of(std::string_view action);

// Fails as a whole for a `bills` that is a number, a boolean or null (an object or a text yields
// no bills) and when the normaliser refuses a bill (a relative `url`, for example).
std::vector<models::CatalystEvent> parse_bills(const json::Object& payload, core::UtcTime received_at,
                                               const OfficialEndpoints& endpoints = {});

std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, std::string_view api_key,
                                           const OfficialEndpoints& endpoints, const core::UtcClock& clock);

} // namespace kelvoro::feeds::congress
