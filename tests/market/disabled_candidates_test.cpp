/*
 * Checks the disabled candidate adapters from three sides: the descriptors of the default set, the
 * behaviour of a single candidate when it is called, and what a registry does with them. They can
 * be registered and listed like other adapters, but they declare no capability, so routing does
 * not choose them, and a direct request ends in an exception.
 */
#include "app/market_data/contracts.h"
#include "app/market_data/providers/disabled_candidates.h"
#include "app/market_data/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvoro::market_data {
namespace {

TEST(DisabledCandidates, TheThreeCandidatesInOrder) {
    const struct {
        const char* id;
        const char* display_name;
        const char* reason;
    } expected[] = {
        {"google_finance_candidate", "Google Finance (unsupported candidate)",
         "No current official general market-data developer API; consumer-page scraping is prohibited."},
        {"msn_money_candidate", "MSN Money (unsupported candidate)",
         "No current official general public market-data API; consumer-page scraping is prohibited."},
        {"binance_us_candidate", "Binance.US (review required)",
         "Exact current public endpoint authorization was not established; global Binance docs are "
         "insufficient."},
    };
    const auto candidates = default_disabled_candidates();
    // ASSERT, because the loop indexes the expected table with the same i; a fourth candidate
    // would read past its end.
    ASSERT_EQ(candidates.size(), 3u);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        const ProviderDescriptor& d = candidates[i]->descriptor();
        EXPECT_EQ(d.provider_id, expected[i].id);
        EXPECT_EQ(d.display_name, expected[i].display_name);
        // UNKNOWN together with an empty capability set leaves no pair for which a candidate could
        // be eligible.
        EXPECT_EQ(d.asset_classes, std::set<AssetClass>{AssetClass::UNKNOWN});
        EXPECT_TRUE(d.capabilities.empty());
        EXPECT_FALSE(d.requires_credentials);
        EXPECT_EQ(d.credential_kind, CredentialKind::NONE);
        EXPECT_EQ(d.delay_class, DelayClass::REFERENCE);
        EXPECT_FALSE(d.enabled);
        EXPECT_EQ(d.max_concurrency, 0);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_TRUE(d.terms.documentation_url.rfind("https://", 0) == 0) << d.terms.documentation_url;
        // The address is copied from the descriptor itself, so this comparison proves the other
        // fields; the address is checked just by its prefix above.
        const ProviderTerms terms{d.terms.documentation_url,
                                  "2026-08-18",
                                  "No approved machine-readable production endpoint.",
                                  "",
                                  "",
                                  "",
                                  "disabled",
                                  expected[i].reason};
        EXPECT_EQ(d.terms, terms);
    }
}

TEST(DisabledCandidates, Operations) {
    DisabledCandidateAdapter candidate("msn_money_candidate", "MSN Money (unsupported candidate)",
                                       "https://example.test/docs", "Not offered.");
    // Surrounding blanks and tabs are trimmed and letters raised, so "  msft \t" gives "MSFT".
    // Normalizing works even though the candidate is disabled.
    EXPECT_EQ(candidate.normalize_symbol("  msft \t"), "MSFT");
    FabricRequest request;
    request.canonical_instrument_id = "equity:MSFT";
    request.canonical_symbol = "MSFT";
    request.asset_class = AssetClass::UNKNOWN;
    // Wrapping both calls as void functions drops their different results and lets one loop check
    // the same failure twice.
    for (const auto& call : {std::function<void()>([&] { candidate.provider_symbol_for(request); }),
                             std::function<void()>([&] { candidate.request(request); })}) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const FabricProviderError&) {
            ADD_FAILURE() << "a plain runtime error is expected";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Provider candidate is disabled.");
        }
    }
    // The status queries answer with neutral values instead of throwing, unlike the two calls
    // above.
    EXPECT_FALSE(candidate.health_check());
    EXPECT_EQ(candidate.rate_limit_state(), RateLimitState{});
    EXPECT_TRUE(candidate.list_instruments().empty());
}

// Disabled, they pass the registry's terms check and are never eligible.
TEST(DisabledCandidates, RegisteredButNeverEligible) {
    FabricRegistry registry;
    for (auto& candidate : default_disabled_candidates()) {
        registry.register_adapter(candidate);
    }
    EXPECT_EQ(registry.size(), 3u);
    // UNKNOWN is the class the candidates declare, so it is the one that could match if a
    // capability were ever added.
    for (const Capability capability : ALL_CAPABILITIES) {
        EXPECT_TRUE(registry.eligible(AssetClass::UNKNOWN, capability).empty());
    }
}

} // namespace
} // namespace kelvoro::market_data
