/*
 * Pins which provider ids the public build accepts and how raw text is turned into one.
 * Normalising falls back to a default for a refused id, requiring throws instead, and the
 * membership test does no clean-up of its own. One table drives the first two functions, so they
 * must agree on what is refused.
 */
#include "app/providers/public_policy/public_policy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelvoro::public_policy {
namespace {

TEST(PublicPolicy, OnlyYahooAndFinnhubArePublic) {
    EXPECT_EQ(PUBLIC_PROVIDER_IDS[0], "yahoo");
    EXPECT_EQ(PUBLIC_PROVIDER_IDS[1], "finnhub");
    EXPECT_EQ(PUBLIC_CREDENTIAL_PROVIDER_IDS.size(), 1u);
    EXPECT_EQ(PUBLIC_CREDENTIAL_PROVIDER_IDS[0], "finnhub");

    struct Case {
        std::string_view input;
        std::string_view normalized; // empty: refused
    };
    const Case cases[] = {
        {"yahoo", "yahoo"},
        {" Yahoo ", "yahoo"},
        {"FINNHUB", "finnhub"},
        {"\tfinnhub\n", "finnhub"},
        {"alpaca", ""},
        {"kraken", ""},
        {"", ""},
        {"yahoo finnhub", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        if (c.normalized.empty()) {
            // Without a second argument the fallback is "yahoo"; the next line shows that a given
            // fallback replaces it.
            EXPECT_EQ(normalize_public_provider(c.input), "yahoo");
            EXPECT_EQ(normalize_public_provider(c.input, "finnhub"), "finnhub");
            EXPECT_THROW(require_public_provider(c.input), std::invalid_argument);
        } else {
            // With "finnhub" as fallback, " Yahoo " can give "yahoo" only by being recognised.
            EXPECT_EQ(normalize_public_provider(c.input, "finnhub"), c.normalized);
            EXPECT_EQ(require_public_provider(c.input), c.normalized);
        }
    }
}

TEST(PublicPolicy, TheRefusalNamesTheNormalisedId) {
    try {
        require_public_provider("  Alpaca ");
        FAIL() << "alpaca is not public";
    } catch (const std::invalid_argument& error) {
        // The message quotes the trimmed, lower-case id, not the text passed in.
        EXPECT_EQ(std::string(error.what()), "Provider 'alpaca' is not available in this public build.");
    }
}

TEST(PublicPolicy, MembershipIsExact) {
    EXPECT_TRUE(is_public_provider("yahoo"));
    // Callers must normalise first, since case and blanks count here.
    EXPECT_FALSE(is_public_provider("Yahoo"));
    EXPECT_FALSE(is_public_provider(" yahoo"));
}

} // namespace
} // namespace kelvoro::public_policy
