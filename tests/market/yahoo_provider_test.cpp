/*
 * Checks how the Yahoo provider turns a symbol into a chart request, and the chart JSON into a
 * quote, a list of daily bars or an error with a fixed text. Most tests run against a fake HTTP
 * client and a fixed clock: a helper registers a canned body, calls the provider, then hands back
 * the payload or the exception text. A route has to be registered before the call that uses it,
 * and cleared where a leftover answer could be served instead. The history tests build on the
 * quote fixture and so share its client, clock and provider. The last fixture uses the real client
 * and a loopback server, because stalls, slow drips and bodies of unannounced length need a real
 * transfer.
 */
#include "app/core/time.h"
#include "app/models/errors.h"
#include "app/net/url.h"
#include "app/providers/contract.h"
#include "app/providers/yahoo_provider.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/loopback_http_server.h"
#include "app/net/curl_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace kelvoro::providers {
namespace {

using core::Decimal;
using fakes::FakeHttpClient;
using fakes::FakeUtcClock;

// Host under which the fake routes are registered; it has to equal the host the provider calls by
// default, or a request finds no route.
constexpr const char* HOST = "query1.finance.yahoo.com";

// The text must parse, because the result is dereferenced without a check.
core::UtcTime at(const char* iso) {
    return *core::parse_iso_utc(iso);
}

// The argument is spliced in as raw JSON, so a test can pass an object, or break the metadata on
// purpose. The result carries no timestamps or indicators, which is enough for a quote but not for
// history.
std::string chart_with_meta(const std::string& meta) {
    return R"({"chart":{"result":[{"meta":)" + meta + R"(}],"error":null}})";
}

// Takes each column as raw JSON array text and checks nothing, so tests can mix numbers, strings
// and nulls or give columns different lengths. Row i of the history is made of element i of the
// six arrays.
std::string history_body(const std::string& timestamps, const std::string& open, const std::string& high,
                         const std::string& low, const std::string& close, const std::string& volume) {
    return R"({"chart":{"result":[{"meta":{},"timestamp":)" + timestamps + R"(,"indicators":{"quote":[{"open":)" +
           open + R"(,"high":)" + high + R"(,"low":)" + low + R"(,"close":)" + close + R"(,"volume":)" + volume +
           R"(}]}}],"error":null}})";
}

// GoogleTest builds a new fixture object for each test, so routes and recorded requests start
// empty and nothing leaks from one test to the next.
class YahooProvider : public ::testing::Test {
protected:
    // Adds a route for AAPL alone; a test that asks for another symbol has to register its own.
    void answer(std::string body, int status = 200) {
        http.add_json(HOST, "/v8/finance/chart/AAPL", status, std::move(body));
    }
    // For answers that should succeed: an exception from the provider is not caught here and fails
    // the test, and std::get throws if the payload holds something other than a quote.
    models::QuoteSnapshot quote_of(const std::string& meta) {
        answer(chart_with_meta(meta));
        const ProviderResult result = provider.fetch_quote("AAPL");
        return std::get<models::QuoteSnapshot>(result.payload);
    }
    // Returns the exception text so that a test can compare whole messages. A call that does not
    // throw gives "no failure", which then shows up in the failed comparison.
    std::string quote_failure(const std::string& body, int status = 200) {
        answer(body, status);
        try {
            provider.fetch_quote("AAPL");
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    // The client and clock stand before the provider because members are built in declaration
    // order and destroyed in reverse: the provider is constructed from both and must not outlive
    // them.
    FakeUtcClock clock{at("2024-05-10T15:00:00Z")};
    FakeHttpClient http;
    YahooFinanceProvider provider{http, 12.0, std::nullopt, {}, clock};
};

TEST_F(YahooProvider, QuoteRequestShapeHeadersAndTimeouts) {
    const models::QuoteSnapshot quote = quote_of(R"({"regularMarketPrice":187.25})");
    EXPECT_EQ(quote.last, Decimal::from_text("187.25"));
    const std::vector<fakes::RecordedRequest> sent = http.requests();
    // Stops the test here if the count is wrong, since the lines below index the first request.
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].scheme, "https");
    EXPECT_EQ(sent[0].request.method, "GET");
    EXPECT_EQ(sent[0].request.url, "https://query1.finance.yahoo.com/v8/finance/chart/AAPL");
    EXPECT_EQ(sent[0].request.query,
              (net::QueryList{{"interval", "1m"}, {"range", "1d"}, {"includePrePost", "false"}, {"events", "div,splits"}}));
    // The query list holds the plain comma; it becomes %2C only when the list is encoded, so the
    // provider must not escape values itself.
    EXPECT_EQ(net::form_encode(sent[0].request.query), "interval=1m&range=1d&includePrePost=false&events=div%2Csplits");
    EXPECT_EQ(sent[0].header("User-Agent"), "Kelvoro/1.3");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    // The fixture sets 12 seconds, but a quote waits at most 2.5, hence 2500 ms. The same value
    // also bounds the whole transfer.
    EXPECT_EQ(sent[0].request.timeout, std::chrono::milliseconds{2500});
    EXPECT_EQ(sent[0].request.total_timeout, std::chrono::milliseconds{2500});
    EXPECT_EQ(sent[0].request.max_body_bytes, 8U * 1024 * 1024);
}

TEST_F(YahooProvider, TimeoutsFollowTheSetting) {
    EXPECT_DOUBLE_EQ(provider.timeout_seconds(), 12.0);
    // The quote time-out is the smaller of the setting and 2.5 seconds: a setting of 12 gives 2.5,
    // and the setting of 1 below gives 1.
    EXPECT_DOUBLE_EQ(provider.quote_timeout_seconds(), 2.5);
    const YahooFinanceProvider short_one(http, 1.0, std::nullopt, {}, clock);
    EXPECT_DOUBLE_EQ(short_one.timeout_seconds(), 1.0);
    EXPECT_DOUBLE_EQ(short_one.quote_timeout_seconds(), 1.0);
    // libcurl would read zero as "no time-out"; a setting that is not a usable number falls back.
    EXPECT_DOUBLE_EQ(YahooFinanceProvider(http, 0.0).timeout_seconds(), 12.0);
    // NaN is false in every ordered comparison, so a plain test for values at or below zero would
    // let it through.
    EXPECT_DOUBLE_EQ(YahooFinanceProvider(http, std::nan("")).timeout_seconds(), 12.0);

    http.add_json(HOST, "/v8/finance/chart/AAPL", 200, history_body("[1715299200]", "[1]", "[2]", "[0.5]", "[1.5]", "[10]"));
    provider.fetch_historical({.symbol = "AAPL"}, std::nullopt, std::nullopt);
    const fakes::RecordedRequest sent = http.requests().back();
    // History uses the full setting, 12.0 seconds or 12000 ms, without the quote's shorter limit.
    EXPECT_EQ(sent.request.timeout, std::chrono::milliseconds{12000});
    // With no overall ceiling, a long history may take longer than 12 seconds as long as data
    // keeps arriving.
    EXPECT_FALSE(sent.request.total_timeout.has_value());
}

TEST_F(YahooProvider, QuoteFieldTable) {
    // Mixes JSON numbers with numbers in quotes, such as the previous close and the day high,
    // because both forms have to be accepted. Both previous-close keys are present with different
    // values, so the result shows which one wins: 185.5, not 101.5.
    const models::QuoteSnapshot quote = quote_of(R"({
        "regularMarketPrice": 187.25, "previousClose": "185.5", "chartPreviousClose": 101.5,
        "regularMarketVolume": 51234567, "regularMarketTime": 1715353200, "currency": "CAD",
        "regularMarketDayLow": 184.1, "regularMarketDayHigh": "188", "fiftyTwoWeekLow": 120,
        "fiftyTwoWeekHigh": 199.62, "averageDailyVolume3Month": 60000000.7, "marketCap": 2.9e12,
        "preMarketPrice": 186.0, "preMarketChange": 0.5, "preMarketChangePercent": 0.27,
        "postMarketPrice": 187.5, "postMarketChange": 0.25, "postMarketChangePercent": 0.13})");
    EXPECT_EQ(quote.instrument.identifier.symbol, "AAPL");
    EXPECT_EQ(quote.instrument.name, "AAPL");
    EXPECT_EQ(quote.instrument.asset_type, models::AssetType::stock);
    EXPECT_EQ(quote.instrument.provider, "yahoo");
    EXPECT_EQ(quote.last.to_string(), "187.25");
    EXPECT_EQ(quote.previous_close->to_string(), "185.5");
    EXPECT_EQ(quote.volume, 51234567);
    // The quote's own timestamp is the moment of the fetch by the injected clock; the time sent in
    // the body goes to provider_timestamp.
    EXPECT_EQ(quote.timestamp, clock.now());
    EXPECT_EQ(quote.provider_timestamp, core::from_unix_seconds(std::int64_t{1715353200}));
    EXPECT_EQ(quote.delay_label, models::DataDelay::delayed);
    // The delay and the freshness state are separate facts: this quote is labelled as delayed by
    // 900 seconds, yet counts as live further down.
    EXPECT_EQ(quote.delay_seconds, 900);
    EXPECT_EQ(quote.currency, "CAD");
    EXPECT_EQ(quote.day_low->to_string(), "184.1");
    EXPECT_EQ(quote.day_high->to_string(), "188");
    EXPECT_EQ(quote.fifty_two_week_low->to_string(), "120");
    EXPECT_EQ(quote.fifty_two_week_high->to_string(), "199.62");
    // A volume is a whole number, so the fraction is cut off and not rounded: 60000000.7 gives
    // 60000000, where rounding would give 60000001.
    EXPECT_EQ(quote.average_volume, 60000000);
    // A binary double travels through its shortest text: 2.9e12 is "2900000000000.0".
    EXPECT_EQ(quote.market_cap->to_string(), "2900000000000.0");
    EXPECT_EQ(quote.pre_market_price->to_string(), "186.0");
    EXPECT_EQ(quote.after_hours_change_percent->to_string(), "0.13");
    EXPECT_EQ(quote.source_timezone, "UTC");
    EXPECT_EQ(quote.freshness, models::DataFreshnessState::live);
    // The body has no dividend keys, and the fields stay empty instead of becoming zero, which
    // would read as a real rate.
    EXPECT_FALSE(quote.dividend_rate.has_value());
    EXPECT_FALSE(quote.dividend_yield.has_value());
}

TEST_F(YahooProvider, ResultEnvelopeAndCapabilities) {
    answer(chart_with_meta(R"({"regularMarketPrice":1})"));
    const ProviderResult result = provider.fetch_quote("AAPL");
    EXPECT_EQ(result.kind, "quote");
    EXPECT_EQ(result.timestamp, clock.now());
    EXPECT_EQ(result.metadata, provider.capabilities_report());
    EXPECT_TRUE(result.warnings.empty());

    const models::ProviderMetadata report = provider.capabilities_report();
    EXPECT_EQ(report.provider_id, "yahoo");
    EXPECT_EQ(report.provider_name, "Yahoo Finance");
    EXPECT_FALSE(report.supports_real_time);
    EXPECT_TRUE(report.supports_adjusted);
    EXPECT_EQ(report.delay_label, models::DataDelay::delayed);
    // Compares the dumped text, so key order and the spaces after commas and colons count too. The
    // adjacent raw literals join into one string.
    EXPECT_EQ(json::dump(json::Value(report.capabilities)),
              R"({"exchange_coverage": ["US", "CA", "EU"], "supported_adjustment_modes": ["raw", "adjusted"], )"
              R"("supports_realtime": false, "supports_actions": false, "network_required": true, )"
              R"("upstream": "Yahoo Finance chart endpoint"})");

    const ProviderCapability capability = provider.capabilities();
    EXPECT_TRUE(capability.can_lookup_symbol);
    EXPECT_TRUE(capability.can_fetch_quote);
    EXPECT_TRUE(capability.can_fetch_historical);
    EXPECT_FALSE(capability.can_fetch_actions);
    EXPECT_EQ(capability.delay, models::DataDelay::delayed);
    EXPECT_FALSE(capability.supports_realtime);
    EXPECT_EQ(provider.provider_id(), "yahoo");
    EXPECT_EQ(provider.provider_name(), "Yahoo Finance");
}

TEST_F(YahooProvider, TheChartsCompanyNameNamesTheInstrument) {
    // The directory comes from a macro that the build has to define. Binary mode keeps the
    // recorded bytes as they are on every platform.
    std::ifstream in(std::string(KELVORO_TEST_DATA_DIR) + "/yahoo/chart_quote_names_the_company.json",
                     std::ios::binary);
    // A missing data file stops the test here, instead of showing up later as a puzzling JSON
    // error from an empty body.
    ASSERT_TRUE(in);
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function instead of a string.
    const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    http.add_json(HOST, "/v8/finance/chart/MSFT", 200, recorded);
    const models::QuoteSnapshot recorded_quote =
        std::get<models::QuoteSnapshot>(provider.fetch_quote("MSFT").payload);
    EXPECT_EQ(recorded_quote.instrument.name, "Microsoft Corporation");
    EXPECT_EQ(recorded_quote.instrument.identifier.symbol, "MSFT");
    EXPECT_EQ(recorded_quote.last.to_string(), "476.39");

    // The field named names holds whole JSON members, key and value, which are spliced in after
    // the price.
    struct Case {
        const char* label;
        std::string names;
        const char* expected;
    };
    // The name is taken from longName, then shortName, then the symbol. A name of two blanks is
    // empty once trimmed, so the short name is used. A number, a null, a name with a line break
    // inside or one of 300 characters is refused, and with no usable short name beside it the
    // symbol stands in.
    const Case cases[] = {
        {"long name first", R"("longName":"Apple Inc.","shortName":"Apple")", "Apple Inc."},
        {"short name without a long one", R"("shortName":"Apple")", "Apple"},
        {"blank long name", R"("longName":"  ","shortName":"Apple")", "Apple"},
        {"trimmed", R"("longName":"  Apple Inc. ")", "Apple Inc."},
        {"not text", R"("longName":12,"shortName":null)", "AAPL"},
        {"control characters", R"("longName":"Apple\nInc.")", "AAPL"},
        {"oversized", std::string(R"("longName":")") + std::string(300, 'A') + "\"", "AAPL"},
        {"neither", R"("exchangeName":"NMS")", "AAPL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(quote_of(std::string(R"({"regularMarketPrice":1,)") + c.names + "}").instrument.name, c.expected);
    }
}

TEST_F(YahooProvider, PreviousCloseNullVersusAbsent) {
    // A null under previousClose is an answer in itself, meaning no value, and does not fall
    // through to chartPreviousClose. The fallback applies only when the key is absent, as in the
    // second check.
    EXPECT_FALSE(quote_of(R"({"regularMarketPrice":1,"previousClose":null,"chartPreviousClose":101.5})")
                     .previous_close.has_value());
    EXPECT_EQ(quote_of(R"({"regularMarketPrice":1,"chartPreviousClose":101.5})").previous_close->to_string(), "101.5");
}

TEST_F(YahooProvider, ProviderTimeNeedsAPositiveWholeNumber) {
    struct Case {
        const char* value;
        bool present;
    };
    // The value may come as a number or as quoted digits, and a fraction is dropped: 1715353200.9
    // gives 1715353200. The value 1e20 is positive, but lies beyond a signed 64-bit integer, whose
    // limit is about 9.2e18, so it yields no time instead of overflowing.
    for (const Case& c : std::vector<Case>{{"0", false},
                                           {"-5", false},
                                           {R"("soon")", false},
                                           {R"("1715353200")", true},
                                           {"1715353200.9", true},
                                           {"1e20", false},
                                           {"null", false}}) {
        SCOPED_TRACE(c.value);
        const models::QuoteSnapshot quote =
            quote_of(std::string(R"({"regularMarketPrice":1,"regularMarketTime":)") + c.value + "}");
        EXPECT_EQ(quote.provider_timestamp.has_value(), c.present);
        // The optional may be dereferenced only in the cases that expect a time.
        if (c.present) {
            EXPECT_EQ(*quote.provider_timestamp, *core::from_unix_seconds(std::int64_t{1715353200}));
        }
    }
}

TEST_F(YahooProvider, StrictAndLenientDecimals) {
    // Two rules apply to unreadable numbers. In a secondary field such as the market cap, the
    // field is left empty and the quote survives; in the price or the previous close, the whole
    // quote fails.
    EXPECT_FALSE(quote_of(R"({"regularMarketPrice":1,"marketCap":"n/a"})").market_cap.has_value());
    EXPECT_STREQ(quote_failure(chart_with_meta(R"({"regularMarketPrice":"n/a"})")).c_str(), "invalid decimal text");
    // Not-a-number texts never become prices.
    EXPECT_STREQ(quote_failure(chart_with_meta(R"({"regularMarketPrice":"NaN"})")).c_str(), "invalid decimal text");
    EXPECT_STREQ(quote_failure(chart_with_meta(R"({"regularMarketPrice":"Infinity"})")).c_str(),
                 "invalid decimal text");
    // The JSON reader itself refuses a number beyond the double range.
    EXPECT_STREQ(quote_failure(chart_with_meta(R"({"regularMarketPrice":1e999})")).c_str(),
                 "Live provider returned an invalid response.");
    EXPECT_STREQ(quote_failure(chart_with_meta(R"({"regularMarketPrice":1,"previousClose":"-Infinity"})")).c_str(),
                 "invalid decimal text");
    // The day low and the yearly high follow the lenient rule, so "NaN" and "Infinity" leave them
    // empty. The price given as "12.50" keeps its trailing zero, because quoted text is not passed
    // through a double.
    const models::QuoteSnapshot lenient =
        quote_of(R"({"regularMarketPrice":"12.50","regularMarketDayLow":"NaN","fiftyTwoWeekHigh":"Infinity"})");
    EXPECT_EQ(lenient.last.to_string(), "12.50");
    EXPECT_FALSE(lenient.day_low.has_value());
    EXPECT_FALSE(lenient.fifty_two_week_high.has_value());
    // A JSON integer stays without a decimal part, while 186.0 in the field table keeps its ".0".
    EXPECT_EQ(quote_of(R"({"regularMarketPrice":100})").last.to_string(), "100");
    // The double nearest to 0.1 is not exactly 0.1; going through its shortest text avoids a long
    // tail of digits.
    EXPECT_EQ(quote_of(R"({"regularMarketPrice":0.1})").last.to_string(), "0.1");
}

TEST_F(YahooProvider, QuoteFailureMessages) {
    struct Case {
        std::string body;
        int status;
        std::string message;
    };
    // The cases go from the outside in: status, JSON syntax, top-level type, chart object,
    // upstream error, result list, metadata, price. For an upstream error the description comes
    // first, then the code, then "unknown error", and an error that is plain text is quoted as it
    // is. The two last bodies test the reader: one is well formed but nested 100001 levels deep,
    // the other holds the byte 0xFF, which cannot occur in UTF-8.
    const std::vector<Case> cases = {
        {"{}", 503, "Live provider returned HTTP 503."},
        {"not json", 200, "Live provider returned an invalid response."},
        {"[1,2]", 200, "Live provider returned an unexpected response."},
        {R"({"chart":[]})", 200, "Malformed chart payload for AAPL."},
        {R"({"nochart":1})", 200, "Malformed chart payload for AAPL."},
        {R"({"chart":{"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})", 200,
         "Live provider rejected AAPL: No data found, symbol may be delisted."},
        {R"({"chart":{"error":{"code":"Not Found"}}})", 200, "Live provider rejected AAPL: Not Found."},
        {R"({"chart":{"error":{"other":1}}})", 200, "Live provider rejected AAPL: unknown error."},
        {R"({"chart":{"error":"throttled"}})", 200, "Live provider rejected AAPL: throttled."},
        {R"({"chart":{"result":[]}})", 200, "No market data returned for AAPL."},
        {R"({"chart":{"result":[5]}})", 200, "No market data returned for AAPL."},
        {R"({"chart":{"result":null}})", 200, "No market data returned for AAPL."},
        {R"({"chart":{"result":[{"meta":[1]}]}})", 200, "Malformed quote metadata for AAPL."},
        {R"({"chart":{"result":[{"meta":{}}]}})", 200, "Quote payload is missing regularMarketPrice for AAPL."},
        {R"({"chart":{"result":[{}]}})", 200, "Quote payload is missing regularMarketPrice for AAPL."},
        {R"({"chart":{"result":[{"meta":{"regularMarketPrice":null}}]}})", 200,
         "Quote payload is missing regularMarketPrice for AAPL."},
        {"[" + std::string(100000, '[') + std::string(100000, ']') + "]", 200,
         "Live provider returned an invalid response."},
        {std::string("{\"a\":\"\xff\"}"), 200, "Live provider returned an invalid response."},
    };
    for (const Case& c : cases) {
        // Cuts the label to 80 characters, because the deeply nested body is about 200000
        // characters long.
        SCOPED_TRACE(c.body.substr(0, 80));
        // Removes what the previous case registered, so that this case is answered with its own
        // body.
        http.clear_routes();
        const std::string message = quote_failure(c.body, c.status);
        EXPECT_EQ(message, c.message);
    }
}

// Callers tell failures apart by type: an HTTP error status is ProviderUnavailable, an answer
// without data is DataQualityError, and a symbol that cannot be used is ValidationError.
TEST_F(YahooProvider, FailureKinds) {
    answer("{}", 404);
    EXPECT_THROW(provider.fetch_quote("AAPL"), ProviderUnavailable);
    http.clear_routes();
    answer(R"({"chart":{"result":[]}})");
    EXPECT_THROW(provider.fetch_quote("AAPL"), models::DataQualityError);
    EXPECT_THROW(provider.fetch_quote("$$$"), models::ValidationError);
    EXPECT_THROW(provider.fetch_actions({.symbol = "AAPL"}), ProviderUnavailable);
    // EXPECT_THROW cannot look at the message, so the call is repeated. If nothing were thrown
    // this block would check nothing, but the expectation just above covers that.
    try {
        provider.fetch_actions({.symbol = "AAPL"});
    } catch (const ProviderUnavailable& error) {
        EXPECT_STREQ(error.what(), "Yahoo corporate-action retrieval is not supported by Kelvoro.");
    }
}

TEST_F(YahooProvider, NetworkFailuresAndTheBodyCap) {
    struct Case {
        net::HttpErrorKind kind;
        std::string message;
    };
    // Failures of the connection share one message that points to the network. An oversized body
    // is reported as an invalid response instead, since the server was reached and checking the
    // connection would not help.
    for (const Case& c : std::vector<Case>{
             {net::HttpErrorKind::timeout, "Live provider request failed. Check the network connection and try again."},
             {net::HttpErrorKind::connect, "Live provider request failed. Check the network connection and try again."},
             {net::HttpErrorKind::resolve, "Live provider request failed. Check the network connection and try again."},
             {net::HttpErrorKind::redirect_refused,
              "Live provider request failed. Check the network connection and try again."},
             {net::HttpErrorKind::too_large, "Live provider returned an invalid response."}}) {
        http.clear_routes();
        // Registered before quote_failure adds its own answer, so the test relies on the fake
        // serving the error first.
        http.add_error(HOST, "/v8/finance/chart/AAPL", c.kind);
        EXPECT_EQ(quote_failure(""), c.message);
    }
    // The fake holds canned bodies to the request's cap, as the real client does.
    http.clear_routes();
    // The blanks alone fill the cap of 8388608 bytes, and the JSON in front pushes the body over
    // it. Blanks after a JSON value are legal, so the size is the sole reason for the refusal.
    const std::string padding(8 * 1024 * 1024, ' ');
    answer(chart_with_meta(R"({"regularMarketPrice":1})") + padding);
    EXPECT_EQ(quote_failure(chart_with_meta(R"({"regularMarketPrice":1})") + padding),
              "Live provider returned an invalid response.");
}

TEST_F(YahooProvider, SymbolsAreNormalisedAndSentUnchanged) {
    // The routes use the upper-case form while the calls below use lower case, so a match proves
    // that the symbol was normalised before the URL was built.
    http.add_json(HOST, "/v8/finance/chart/BRK-B", 200, chart_with_meta(R"({"regularMarketPrice":1})"));
    http.add_json(HOST, "/v8/finance/chart/^GSPC", 200, chart_with_meta(R"({"regularMarketPrice":1})"));
    EXPECT_EQ(std::get<models::QuoteSnapshot>(provider.fetch_quote("brk-b").payload).instrument.identifier.symbol,
              "BRK-B");
    EXPECT_EQ(std::get<models::QuoteSnapshot>(provider.fetch_quote("^gspc").payload).instrument.identifier.symbol,
              "^GSPC");
    // The caret goes into the path as it is, not as %5E.
    EXPECT_EQ(http.requests().back().request.url, "https://query1.finance.yahoo.com/v8/finance/chart/^GSPC");
    EXPECT_EQ(http.unmatched_requests().size(), 0U);
    EXPECT_THROW(provider.resolve_instrument(""), models::ValidationError);
    // Still two, so resolving an instrument that is refused sends no request.
    EXPECT_EQ(http.request_count(), 2U);
}

// ---------------------------------------------------------------------------------------------
// History

class YahooHistory : public YahooProvider {
protected:
    // Clears the routes first, so it can be called repeatedly in one test. The default symbol is
    // in mixed case on purpose: the request has to reach the AAPL route, while error messages keep
    // the caller's spelling.
    std::vector<models::OhlcvBar> bars(const std::string& body, std::optional<core::UtcTime> start,
                                       std::optional<core::UtcTime> end,
                                       models::AdjustmentMode mode = models::AdjustmentMode::raw,
                                       const std::string& symbol = "Aapl") {
        http.clear_routes();
        answer(body);
        const ProviderResult result = provider.fetch_historical({.symbol = symbol}, start, end, mode);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(result.kind, "historical");
        // This reference points into the local result, so the bars are copied out on return.
        const auto& payload = std::get<HistoricalPayload>(result.payload);
        EXPECT_TRUE(payload.actions.empty());
        return payload.bars;
    }
    // Fetches without a start or end, so no bar is lost to the date window and a failure comes
    // from the body itself.
    std::string history_failure(const std::string& body) {
        http.clear_routes();
        answer(body);
        try {
            provider.fetch_historical({.symbol = "Aapl"}, std::nullopt, std::nullopt);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }
};

// 2024-05-09, 2024-05-10 and 2024-05-11 at 13:30 UTC.
const std::string THREE_DAYS = "[1715261400,1715347800,1715434200]";

TEST_F(YahooHistory, QueryAndPeriods) {
    const std::string body = history_body(THREE_DAYS, "[1,2,3]", "[1,2,3]", "[1,2,3]", "[1,2,3]", "[1,2,3]");
    // The start drops its fraction: 12:34:56.7 becomes 1714566896. The end is at midnight and
    // stands for that whole day, so 86400 seconds are added: 1715299200 becomes 1715385600. At
    // least one bar must fall inside the window, or the call would throw.
    bars(body, at("2024-05-01T12:34:56.7Z"), at("2024-05-10T00:00:00Z"));
    fakes::RecordedRequest sent = http.requests().back();
    EXPECT_EQ(sent.request.query, (net::QueryList{{"interval", "1d"},
                                                  {"events", "history"},
                                                  {"includeAdjustedClose", "true"},
                                                  {"period1", "1714566896"},
                                                  {"period2", "1715385600"}}));
    // An end with a time of day is sent unchanged, and a missing start becomes 0, the Unix epoch.
    bars(body, std::nullopt, at("2024-05-10T15:30:00Z"));
    sent = http.requests().back();
    EXPECT_EQ(sent.query_value("period1"), "0");
    EXPECT_EQ(sent.query_value("period2"), "1715355000");
    bars(body, std::nullopt, std::nullopt);
    // Without an end, the period runs up to the injected clock's time, not the system's.
    EXPECT_EQ(http.requests().back().query_value("period2"), std::to_string(core::to_unix_seconds(clock.now())));
}

TEST_F(YahooHistory, WindowByCalendarDate) {
    const std::string body =
        history_body(THREE_DAYS, "[1,2,3]", "[1.5,2.5,3.5]", "[0.5,1.5,2.5]", "[1.25,2.25,3.25]", "[10,20,30]");
    // An end at midnight asks up to the next midnight, yet the date filter drops 05-11.
    std::vector<models::OhlcvBar> window = bars(body, at("2024-05-10T00:00:00Z"), at("2024-05-10T00:00:00Z"));
    ASSERT_EQ(window.size(), 1U);
    EXPECT_EQ(window[0].date, core::Date{std::chrono::year{2024} / 5 / 10});
    // Without an end no date filter applies: the third bar is kept although it is later than the
    // fixture's clock.
    window = bars(body, std::nullopt, std::nullopt);
    ASSERT_EQ(window.size(), 3U);
    EXPECT_EQ(window[2].date, core::Date{std::chrono::year{2024} / 5 / 11});
    EXPECT_EQ(history_failure(history_body("[1715261400]", "[1]", "[1]", "[1]", "[1]", "[1]")), "no failure");
    http.clear_routes();
    answer(body);
    try {
        // Calls the provider directly, because the helper takes no window and would hide the
        // exception's type. The start lies after the three bars, and an empty window is an error,
        // not an empty list.
        provider.fetch_historical({.symbol = "Aapl"}, at("2024-06-01T00:00:00Z"), std::nullopt);
        // Reached only if nothing was thrown; without it the test would pass in silence.
        ADD_FAILURE();
    } catch (const models::DataQualityError& error) {
        EXPECT_STREQ(error.what(), "No valid bars for Aapl in requested window.");
    }
}

TEST_F(YahooHistory, BarFields) {
    // The high is quoted while its neighbours are plain numbers, so both forms are read within one
    // row.
    const std::vector<models::OhlcvBar> out =
        bars(history_body("[1715347800]", "[187.1]", R"(["188.25"])", "[186]", "[187.5]", "[51234567]"), std::nullopt,
             std::nullopt, models::AdjustmentMode::raw, "Aapl");
    ASSERT_EQ(out.size(), 1U);
    const models::OhlcvBar& bar = out[0];
    // The bar carries the normalised symbol, although the call used "Aapl".
    EXPECT_EQ(bar.instrument.symbol, "AAPL");
    EXPECT_EQ(bar.date, core::Date{std::chrono::year{2024} / 5 / 10});
    EXPECT_EQ(bar.open.to_string(), "187.1");
    EXPECT_EQ(bar.high.to_string(), "188.25");
    EXPECT_EQ(bar.low.to_string(), "186");
    EXPECT_EQ(bar.close.to_string(), "187.5");
    EXPECT_EQ(bar.volume, 51234567);
    EXPECT_EQ(bar.provider, "yahoo");
    EXPECT_FALSE(bar.adjusted);
    EXPECT_EQ(bar.source, "yahoo");
    EXPECT_EQ(bar.provider_timestamp, core::from_unix_seconds(std::int64_t{1715347800}));
    EXPECT_EQ(bar.source_timezone, "UTC");
    // The flag is set for the adjusted mode alone; a total-return request, checked next, leaves it
    // false just as raw does.
    EXPECT_TRUE(bars(history_body("[1715347800]", "[1]", "[1]", "[1]", "[1]", "[1]"), std::nullopt, std::nullopt,
                     models::AdjustmentMode::adjusted)[0]
                    .adjusted);
    EXPECT_FALSE(bars(history_body("[1715347800]", "[1]", "[1]", "[1]", "[1]", "[1]"), std::nullopt, std::nullopt,
                      models::AdjustmentMode::total_return)[0]
                     .adjusted);
}

TEST_F(YahooHistory, NullAndNonFiniteRowsAreSkipped) {
    // One null drops its whole row and leaves the neighbours aligned: the second volume is null,
    // so rows one and three remain, with volumes 10 and 30. The null is not read as a volume of
    // zero.
    const std::vector<models::OhlcvBar> out =
        bars(history_body(THREE_DAYS, "[1,2,3]", "[1,2,3]", "[1,2,3]", "[1,2,3]", "[10,null,30]"), std::nullopt,
             std::nullopt);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_EQ(out[0].volume, 10);
    EXPECT_EQ(out[1].volume, 30);
    // The second row loses its open to "NaN" and the third its high to "Infinity", which leaves
    // the first row.
    const std::vector<models::OhlcvBar> finite = bars(
        history_body(THREE_DAYS, R"([1,"NaN",3])", R"([1,2,"Infinity"])", "[1,2,3]", "[1,2,3]", "[10,20,30]"),
        std::nullopt, std::nullopt);
    ASSERT_EQ(finite.size(), 1U);
    EXPECT_EQ(finite[0].volume, 10);
    // When skipping removes the last usable row, the call fails instead of returning an empty
    // list.
    EXPECT_EQ(history_failure(history_body("[1715347800]", "[1]", "[1]", "[1]", "[null]", "[1]")),
              "No valid bars for Aapl in requested window.");
}

TEST_F(YahooHistory, FailureMessages) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Structure is checked before rows. A body without indicators or with an empty quote list has
    // no payload, while a null quote entry gets further and ends with no valid bars. Ten
    // timestamps against nine closes is an error for the whole answer, not a cut to nine rows.
    // Text such as "n/a" also fails the whole call, unlike null or "NaN", which drop just their
    // row.
    const std::vector<Case> cases = {
        {R"({"chart":{"result":[{"timestamp":[]}]}})", "No historical bar payload for Aapl."},
        {R"({"chart":{"result":[{"indicators":{"quote":[]}}]}})", "No historical bar payload for Aapl."},
        {R"({"chart":{"result":[{"indicators":{"quote":[null]}}]}})", "No valid bars for Aapl in requested window."},
        {R"({"chart":{"result":[{"timestamp":5,"indicators":{"quote":[{}]}}]}})",
         "Malformed historical payload for Aapl."},
        {history_body(std::string("[") + "1,2,3,4,5,6,7,8,9,10]", "[1,1,1,1,1,1,1,1,1,1]", "[1,1,1,1,1,1,1,1,1,1]",
                      "[1,1,1,1,1,1,1,1,1,1]", "[1,1,1,1,1,1,1,1,1]", "[1,1,1,1,1,1,1,1,1,1]"),
         "Malformed bar component lengths for Aapl."},
        {history_body("[1715347800]", R"(["n/a"])", "[1]", "[1]", "[1]", "[1]"), "invalid decimal text"},
        {history_body("[1715347800]", "[1]", "[1]", "[1]", "[1]", R"(["lots"])"), "Value is not a whole number."},
        {history_body(R"(["soon"])", "[1]", "[1]", "[1]", "[1]", "[1]"), "Value is not a whole number."},
        {R"({"chart":{"error":{"code":"Bad Request","description":""}}})", "Live provider rejected Aapl: Bad Request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(history_failure(c.body), c.message);
    }
}

// ---------------------------------------------------------------------------------------------
// Over a real client and a loopback server: time-outs end stalled and dripping answers, and the
// body cap holds without an announced length.

class YahooOverLoopback : public ::testing::Test {
protected:
    // The loopback server speaks plain HTTP, so the endpoint settings have to allow it explicitly.
    // The provider uses the fixture's client and must not outlive the fixture.
    YahooFinanceProvider provider_with(double timeout_seconds) {
        YahooEndpoints endpoints;
        endpoints.base_url = server.base_url();
        endpoints.allow_insecure_http = true;
        return YahooFinanceProvider(client, timeout_seconds, std::nullopt, endpoints);
    }
    // Takes a callable so that quote and history calls share one helper; the lambdas discard the
    // returned payload.
    static std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    // Declared before the client, so the client is destroyed first and the server is still there
    // while it shuts down.
    testsupport::LoopbackHttpServer server;
    net::CurlHttpClient client;
};

TEST_F(YahooOverLoopback, StalledAndDrippingAnswersTimeOut) {
    // Sends nothing at all and holds the connection until the client gives up, so the handler's
    // end depends on the time-out working.
    server.route("/v8/finance/chart/AAPL",
                 [](const testsupport::ReceivedRequest&, testsupport::LoopbackConnection& c) { c.wait_until_closed(); });
    // A byte every 100 ms never leaves a wait idle for the time-out; only the quote's overall
    // ceiling (its own time-out) ends it.
    server.route("/v8/finance/chart/DRIP", [](const testsupport::ReceivedRequest&, testsupport::LoopbackConnection& c) {
        // The announced length matches the 1000 bytes that follow, so the body would be complete
        // after about 100 seconds. The ceiling of 1 second ends it after roughly ten bytes.
        c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
        c.drip(std::string(1000, ' '), std::chrono::milliseconds{100});
    });
    // One second is below the quote limit of 2.5, so quotes and history share the same short wait
    // and the test stays quick.
    YahooFinanceProvider provider = provider_with(1.0);
    const std::string network = "Live provider request failed. Check the network connection and try again.";
    EXPECT_EQ(failure([&] { provider.fetch_quote("AAPL"); }), network);
    // History is tried on the silent route but not on the dripping one: it has no overall ceiling,
    // so the drip would run to its end.
    EXPECT_EQ(failure([&] { provider.fetch_historical({.symbol = "AAPL"}); }), network);
    EXPECT_EQ(failure([&] { provider.fetch_quote("DRIP"); }), network);
}

TEST_F(YahooOverLoopback, UnannouncedBodiesAreCappedAtEightMebibytes) {
    server.route("/v8/finance/chart/BIG", [](const testsupport::ReceivedRequest&, testsupport::LoopbackConnection& c) {
        // Without a Content-Length the body ends when the connection closes, so the client cannot
        // refuse it from the headers and has to count bytes as they arrive.
        c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
        // One byte over the cap, 8388609 in all, to test the limit at its edge.
        c.write(std::string(8 * 1024 * 1024 + 1, ' '));
    });
    YahooFinanceProvider provider = provider_with(5.0);
    EXPECT_EQ(failure([&] { provider.fetch_quote("BIG"); }), "Live provider returned an invalid response.");
}

} // namespace
} // namespace kelvoro::providers
