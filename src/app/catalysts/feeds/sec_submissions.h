#pragma once
// SEC EDGAR company submissions: the recent filings of each watched company that pass the form
// filter, as catalyst events labelled "SEC".
#include "app/catalysts/feeds/endpoints.h"
#include "app/catalysts/feeds/official_feed_client.h"
#include "app/catalysts/feeds/sec_symbol_resolver.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/models/catalyst_event.h"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::feeds::sec {

inline constexpr std::string_view SOURCE_LABEL = "SEC";

// A form passes when, upper-cased, it begins with one of these codes: amendments (4/A, 10-K/A)
// pass, and so does every form whose code begins with 4 (424B7, 40-F, 497).
inline constexpr std::array<std::string_view, 15> SEC_FORMS = {"3",     "4",     "5",     "13D",   "13G",
                                                               "144",   "424B",  "424B2", "424B3", "424B4",
                                                               "424B5", "8-K",   "S-3",   "10-K",  "10-Q"};

bool passes_form_filter(std::string_view form);

// "/submissions/CIK" + the CIK's digits zero-filled to at least ten + ".json" on the data host.
// Only the ASCII digits of the text are kept, leading zeros dropped before the fill, so a longer
// digit string stays whole (no integer conversion, no overflow). std::invalid_argument
// "CIK is required." when the text holds no digit.
std::string submissions_path(std::string_view cik);
std::string submissions_url(std::string_view cik, const OfficialEndpoints& endpoints = {});

// One company's submissions document. The filing date's written offset, if any, is replaced by
// UTC (not converted). Fails as a whole (FeedRequestError, invalid response) for a `filings` or
// `recent` that is not an object, a list that is not a list, or a date that does not parse; the
// normaliser's refusal of a filing ends it too.
std::vector<models::CatalystEvent> parse_submissions(const json::Object& payload, std::string_view symbol,
                                                     core::UtcTime received_at,
                                                     const OfficialEndpoints& endpoints = {});

// The SEC collection: the symbols resolved to CIKs, one submissions request per resolved ticker
// (in ticker order), the lists concatenated. Any failure ends the whole collection.
std::vector<models::CatalystEvent> collect(OfficialFeedClient& client, SecSymbolResolver& resolver,
                                           const std::set<std::string>& symbols, const OfficialEndpoints& endpoints,
                                           const core::UtcClock& clock);

} // namespace kelvoro::feeds::sec
