/*
 * Pins the list of official host names and the helpers that turn a host into an https address. The
 * list is checked for size, spelling and membership, then one origin and the home page are
 * compared with literal text.
 */
#include "app/configuration/official_sources.h"

#include "app/core/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelvoro::configuration {
namespace {

TEST(OfficialSources, TheOfficialHostsAreNineDistinctLowerCaseNames) {
    // The set drops repeats, so nine entries with one duplicate would give 8 and fail.
    std::set<std::string_view> distinct(OFFICIAL_HOSTS.begin(), OFFICIAL_HOSTS.end());
    EXPECT_EQ(distinct.size(), 9u);
    for (const std::string_view host : OFFICIAL_HOSTS) {
        SCOPED_TRACE(std::string(host));
        EXPECT_EQ(text::ascii_lower(host), host);
        EXPECT_EQ(host.find('/'), std::string_view::npos);
        EXPECT_EQ(host.find(':'), std::string_view::npos);
    }
    // Every site a feed links to is official; the SEC data host serves JSON only and is not.
    for (const std::string_view host : {SEC_MAIN_HOST, CONGRESS_WEB_HOST, CONGRESS_API_HOST, NASDAQ_TRADER_HOST,
                                        WHITE_HOUSE_HOST}) {
        EXPECT_TRUE(distinct.contains(host)) << host;
    }
    EXPECT_FALSE(distinct.contains(SEC_DATA_HOST));
}

TEST(OfficialSources, TheCongressLabelIsRecognisedByItsLowerCaseForm) {
    EXPECT_NE(text::lower(CONGRESS_SOURCE_LABEL).find("congress"), std::string::npos);
}

TEST(OfficialSources, OriginsAndTheHomePageAreHttps) {
    EXPECT_EQ(https_origin("www.sec.gov"), "https://www.sec.gov");
    EXPECT_EQ(congress_home_page(), "https://" + std::string(CONGRESS_WEB_HOST) + "/");
}

} // namespace
} // namespace kelvoro::configuration
