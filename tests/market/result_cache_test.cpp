/*
 * Checks a bounded, time-limited store of provider results through its public calls. A test builds
 * a request, wraps it in a result that carries its own lifetime, puts it in, and looks it up again
 * with the same or a slightly changed request. The current time is mostly passed in as an
 * argument, so expiry can be tested to the millisecond without sleeping; one test installs a fake
 * clock instead and leaves the argument out. A miss is a null result, and size() is read alongside
 * to tell an entry that is gone from one that merely did not match.
 */
#include "app/market_data/result_cache.h"

#include "support/fake_adapter.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace md = kelvoro::market_data;
using kelvoro::core::UtcTime;
using kelvoro::fakes::DEFAULT_FAKE_UTC;
using kelvoro::fakes::make_request;
using namespace std::chrono_literals;

namespace {

// The two descriptors offer the same asset class and capability and differ in their id, so a hit's
// provider_id is enough to tell which put it came from.
const md::ProviderDescriptor YAHOO =
    kelvoro::fakes::make_descriptor("yahoo", {md::AssetClass::EQUITY}, {md::Capability::QUOTE});
const md::ProviderDescriptor FINNHUB =
    kelvoro::fakes::make_descriptor("finnhub", {md::AssetClass::EQUITY}, {md::Capability::QUOTE});

// The lifetime, in seconds, travels inside the result, because put takes no lifetime of its own.
// The result echoes the request it was made for, which lets tests compare the stored request id
// and symbol with the original ones.
md::FabricResult result_for(const md::FabricRequest& request, std::int64_t ttl,
                            const md::ProviderDescriptor& by = YAHOO) {
    return kelvoro::fakes::echo_result(request, by, DEFAULT_FAKE_UTC, kelvoro::fakes::default_fake_payload(),
                                       ttl);
}

TEST(ResultCache, MaxEntriesMustBePositive) {
    // The limit is taken as a signed number and must be checked before it becomes an unsigned
    // size: -1 converted first would look like a huge valid limit.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(bad);
        try {
            md::ResultCache cache(bad);
            // This records a failure without leaving the loop, so the remaining values are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "max_entries must be positive");
        }
    }
    EXPECT_EQ(md::ResultCache().max_entries(), 512u);
    EXPECT_EQ(md::ResultCache(1).max_entries(), 1u);
}

TEST(ResultCache, ZeroOrNegativeLifetimeStoresNothing) {
    md::ResultCache cache;
    const md::FabricRequest request = make_request("AAPL");
    for (std::int64_t ttl : {std::int64_t{0}, std::int64_t{-5}}) {
        SCOPED_TRACE(ttl);
        // A put with lifetime 0 or -5 is a silent no-op, not an error: the size stays 0 and the
        // look-up at the same instant misses.
        cache.put(request, result_for(request, ttl), DEFAULT_FAKE_UTC);
        EXPECT_EQ(cache.size(), 0u);
        EXPECT_EQ(cache.get(request, DEFAULT_FAKE_UTC), nullptr);
    }
}

TEST(ResultCache, EraseDropsOnlyThatKey) {
    md::ResultCache cache;
    const md::FabricRequest aapl = make_request("AAPL");
    const md::FabricRequest msft = make_request("MSFT");
    cache.put(aapl, result_for(aapl, 60), DEFAULT_FAKE_UTC);
    cache.put(msft, result_for(msft, 60), DEFAULT_FAKE_UTC);
    // Another request for the same thing (a fresh request id) names the same entry.
    EXPECT_TRUE(cache.erase(make_request("AAPL")));
    // The entry already went through the other request object, so erasing with the original one
    // finds nothing and says so.
    EXPECT_FALSE(cache.erase(aapl));
    EXPECT_EQ(cache.get(aapl, DEFAULT_FAKE_UTC), nullptr);
    EXPECT_NE(cache.get(msft, DEFAULT_FAKE_UTC), nullptr);
    EXPECT_EQ(cache.size(), 1u);
    // The freed slot is reusable.
    cache.put(aapl, result_for(aapl, 60), DEFAULT_FAKE_UTC);
    EXPECT_EQ(cache.size(), 2u);
}

// The lifetime is half-open. An entry stored at t for 15 s is served at t + 14.999 s and is gone
// at exactly t + 15 s.
TEST(ResultCache, EntryLivesForItsOwnLifetime) {
    kelvoro::fakes::FakeUtcClock clock;
    md::ResultCache cache(512, clock);
    const md::FabricRequest request = make_request("AAPL");
    const UtcTime t = clock.now();
    cache.put(request, result_for(request, 15));

    clock.set(t + 14'999ms);
    // This hit comes 1 ms before the end and does not renew the entry, otherwise the look-up at 15
    // s would still succeed.
    ASSERT_NE(cache.get(request), nullptr);
    EXPECT_EQ(cache.size(), 1u);

    clock.set(t + 15s);
    EXPECT_EQ(cache.get(request), nullptr);
    EXPECT_EQ(cache.size(), 0u); // the expired entry went on that look-up
}

TEST(ResultCache, ExpiredEntriesStayUntilAskedForOrEvicted) {
    md::ResultCache cache;
    const md::FabricRequest a = make_request("AAPL");
    // The entry lives for one second and the look-up below happens an hour later under another
    // key, so nothing touches the expired entry.
    cache.put(a, result_for(a, 1), DEFAULT_FAKE_UTC);
    EXPECT_EQ(cache.size(), 1u);
    (void)cache.get(make_request("MSFT"), DEFAULT_FAKE_UTC + 1h);
    // size() therefore counts expired entries too and must not be read as the number of answers
    // that can still be served.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(ResultCache, LeastRecentlyUsedIsEvicted) {
    md::ResultCache cache(2);
    const md::FabricRequest a = make_request("A");
    const md::FabricRequest b = make_request("B");
    const md::FabricRequest c = make_request("C");
    cache.put(a, result_for(a, 60), DEFAULT_FAKE_UTC);
    cache.put(b, result_for(b, 60), DEFAULT_FAKE_UTC);
    // The hit makes A the most recently used entry and leaves B the oldest. Without it, A would be
    // the one to go when C arrives.
    ASSERT_NE(cache.get(a, DEFAULT_FAKE_UTC), nullptr);
    cache.put(c, result_for(c, 60), DEFAULT_FAKE_UTC);

    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get(b, DEFAULT_FAKE_UTC), nullptr);
    EXPECT_NE(cache.get(a, DEFAULT_FAKE_UTC), nullptr);
    EXPECT_NE(cache.get(c, DEFAULT_FAKE_UTC), nullptr);
}

TEST(ResultCache, ReplacingAKeyMakesItMostRecentAndRenewsItsLifetime) {
    md::ResultCache cache(2);
    const md::FabricRequest a = make_request("A");
    const md::FabricRequest b = make_request("B");
    cache.put(a, result_for(a, 10), DEFAULT_FAKE_UTC);
    cache.put(b, result_for(b, 60), DEFAULT_FAKE_UTC);
    // The first entry for A would end at +10 s; this one, stored at +5 s for 60 s, ends at +65 s.
    // Replacing it in place needs no eviction, so both keys remain.
    cache.put(a, result_for(a, 60, FINNHUB), DEFAULT_FAKE_UTC + 5s);
    EXPECT_EQ(cache.size(), 2u);
    const md::FabricRequest c = make_request("C");
    cache.put(c, result_for(c, 60), DEFAULT_FAKE_UTC + 5s); // evicts B, not the renewed A
    EXPECT_EQ(cache.get(b, DEFAULT_FAKE_UTC + 5s), nullptr);
    // At +30 s only the renewed lifetime can produce a hit, and the provider id below shows that
    // the content was replaced as well.
    const md::SharedResult hit = cache.get(a, DEFAULT_FAKE_UTC + 30s);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->provider_id, "finnhub");
}

TEST(ResultCache, KeyFields) {
    md::FabricRequest base = make_request("AAPL");
    // The symbol cases keep this id. "AAPL" and "AAPL.X" must still give different entries, so the
    // id alone does not decide the key.
    base.canonical_instrument_id = "instrument:42";

    struct Case {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, so each row can hold its
        // own change.
        void (*change)(md::FabricRequest&);
        bool same_entry;
    };
    const Case cases[] = {
        {"other canonical id", [](md::FabricRequest& r) { r.canonical_instrument_id = "equity:AAPL"; },
         false},
        {"symbol case", [](md::FabricRequest& r) { r.canonical_symbol = "aapl"; }, true},
        {"other symbol", [](md::FabricRequest& r) { r.canonical_symbol = "AAPL.X"; }, false},
        {"asset class", [](md::FabricRequest& r) { r.asset_class = md::AssetClass::ETF; }, false},
        {"capability", [](md::FabricRequest& r) { r.capability = md::Capability::HISTORICAL; }, false},
        {"venue", [](md::FabricRequest& r) { r.venue = "NASDAQ"; }, false},
        {"start", [](md::FabricRequest& r) { r.start = DEFAULT_FAKE_UTC; }, false},
        {"end", [](md::FabricRequest& r) { r.end = DEFAULT_FAKE_UTC; }, false},
        {"interval", [](md::FabricRequest& r) { r.interval = "1day"; }, false},
        {"adjustment", [](md::FabricRequest& r) { r.adjustment = "adjusted"; }, false},
        {"request id", [](md::FabricRequest& r) { r.request_id = md::new_request_id(); }, true},
        {"caller context", [](md::FabricRequest& r) { r.caller_context = "production-ui"; }, true},
        {"overrides",
         [](md::FabricRequest& r) {
             r.provider_symbol_overrides = {{"yahoo", "AAPL.Y"}};
         },
         true},
        {"requested fields", [](md::FabricRequest& r) { r.requested_fields = {"price"}; }, true},
        {"freshness", [](md::FabricRequest& r) { r.freshness = md::FreshnessPolicy{.max_age = 1s}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row keeps one change from leaking into the next.
        md::FabricRequest other = base;
        c.change(other);
        // The key is compared directly and then through a real put and get, so a look-up that used
        // something other than key() would be noticed.
        EXPECT_EQ(md::ResultCache::key(other) == md::ResultCache::key(base), c.same_entry);

        md::ResultCache cache;
        cache.put(base, result_for(base, 60), DEFAULT_FAKE_UTC);
        EXPECT_EQ(cache.get(other, DEFAULT_FAKE_UTC) != nullptr, c.same_entry);
    }
}

TEST(ResultCache, OneEntryServesEveryProviderAndIsReturnedUnchanged) {
    md::ResultCache cache;
    const md::FabricRequest first = make_request("AAPL");
    cache.put(first, result_for(first, 60, FINNHUB), DEFAULT_FAKE_UTC);
    const md::FabricRequest second = make_request("AAPL");
    const md::SharedResult hit = cache.get(second, DEFAULT_FAKE_UTC);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->provider_id, "finnhub");
    EXPECT_EQ(hit->request_id, first.request_id); // the caller relabels its own copy
    // A second look-up gives the same handle, so a hit neither uses up nor rewrites the stored
    // entry.
    EXPECT_EQ(cache.get(second, DEFAULT_FAKE_UTC), hit);
}

TEST(ResultCache, DailyRangesShareOneKeyWhileNewsEndsDoNot) {
    md::ResultCache cache;
    const UtcTime midnight = kelvoro::core::utc_midnight(kelvoro::core::utc_date(DEFAULT_FAKE_UTC));
    // Both ends derive from midnight, so two requests built at different times of one day are
    // equal in every key field.
    auto history = [&] {
        md::FabricRequest r = make_request("AAPL", md::AssetClass::EQUITY, md::Capability::HISTORICAL);
        r.start = midnight - std::chrono::days{365};
        r.end = midnight + std::chrono::days{1};
        r.interval = "1day";
        return r;
    };
    const md::FabricRequest morning = history();
    cache.put(morning, result_for(morning, 300), DEFAULT_FAKE_UTC);
    EXPECT_NE(cache.get(history(), DEFAULT_FAKE_UTC + 299s), nullptr);

    // Here the end is the current time itself, which moves with each request.
    auto news = [](UtcTime now) {
        md::FabricRequest r = make_request("AAPL", md::AssetClass::EQUITY, md::Capability::NEWS);
        r.start = now - std::chrono::days{7};
        r.end = now;
        return r;
    };
    const md::FabricRequest first_news = news(DEFAULT_FAKE_UTC);
    cache.put(first_news, result_for(first_news, 900), DEFAULT_FAKE_UTC);
    // The stored news has 899 of its 900 seconds left, so this miss comes from the key and not
    // from expiry.
    EXPECT_EQ(cache.get(news(DEFAULT_FAKE_UTC + 1s), DEFAULT_FAKE_UTC + 1s), nullptr);
}

TEST(ResultCache, HugeLifetimeSaturatesInsteadOfOverflowing) {
    md::ResultCache cache;
    const md::FabricRequest request = make_request("AAPL");
    // Adding this many seconds to a time point would overflow. The expiry has to be capped, so
    // that the look-up 36,500 days later still hits.
    cache.put(request, result_for(request, std::numeric_limits<std::int64_t>::max()), DEFAULT_FAKE_UTC);
    EXPECT_NE(cache.get(request, DEFAULT_FAKE_UTC + std::chrono::days{365 * 100}), nullptr);
}

TEST(ResultCache, ConcurrentCallersKeepTheBound) {
    md::ResultCache cache(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 300; ++i) {
                // 7 and 20 share no factor, so each thread visits all 20 symbols in 20 steps. With
                // room for 8, threads keep hitting, missing and evicting one another's entries.
                const md::FabricRequest r = make_request("S" + std::to_string((i * 7 + t) % 20));
                if (const md::SharedResult hit = cache.get(r, DEFAULT_FAKE_UTC)) {
                    EXPECT_EQ(hit->canonical_symbol, r.canonical_symbol);
                } else {
                    // Look-up and store are separate calls, so two threads can miss the same
                    // symbol and both store it; the later put replaces the earlier.
                    cache.put(r, result_for(r, 60), DEFAULT_FAKE_UTC);
                }
                EXPECT_LE(cache.size(), 8u);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // More than 8 symbols were stored and none can expire, as each call uses the same instant, so
    // the cache must end exactly full.
    EXPECT_EQ(cache.size(), 8u);
}

TEST(ResultCache, ClearEmptiesIt) {
    md::ResultCache cache;
    for (const char* symbol : {"A", "B", "C"}) {
        const md::FabricRequest r = make_request(symbol);
        cache.put(r, result_for(r, 60), DEFAULT_FAKE_UTC);
    }
    EXPECT_EQ(cache.size(), 3u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.get(make_request("A"), DEFAULT_FAKE_UTC), nullptr);
}

} // namespace
