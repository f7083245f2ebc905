/*
 * Pins down how raw Finnhub stream text becomes trade events and how subscription requests become
 * outgoing frames. Several decoding tests wrap one item in a frame, vary a single field and look
 * at the trade that comes back: a bad item is skipped, while unreadable JSON fails the whole
 * frame. For sending, all symbols first go into one internal marker payload, which
 * expand_finnhub_payload then splits into one frame per symbol. The last test runs the codec
 * inside a StreamingConnection with a fake transport, clock and scheduler.
 */
#include "app/streaming/finnhub_codec.h"

#include "app/core/json.h"

#include "support/fake_clock.h"
#include "support/fake_stream_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kelvoro::streaming {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Arrival time in microseconds, whereas t in the frames counts milliseconds. It differs from the
// trade times used below, so mixing up the two fields would show.
const core::UtcTime RECEIVED{core::Microseconds{1'797'271'509'000'000LL}};

// The item is pasted in as raw JSON, neither escaped nor checked, which lets a test control the
// exact digits and send values of the wrong type.
std::string frame_with(const std::string& item) {
    return R"({"type":"trade","data":[)" + item + "]}";
}

// The one trade a single-item frame yields, or none when the item is skipped.
std::optional<TradeEvent> only_trade(const std::string& item) {
    const auto decoded = decode_finnhub(frame_with(item), RECEIVED);
    // A second trade from one item is recorded as a failure, but the first is still returned and
    // the test goes on.
    EXPECT_LE(decoded.trades.size(), 1u);
    if (decoded.trades.empty()) {
        return std::nullopt;
    }
    return decoded.trades.front();
}

// The default value is the one the URL test expects to find after token=.
security::ProviderCredentials key(const char* value = "TESTKEY1234") {
    return security::ProviderCredentials("finnhub", {{"api_key", value}});
}

TEST(FinnhubCodec, ReferenceFrame) {
    // The symbol comes back in upper case, and t is divided by 1000: 1700000000 seconds after the
    // epoch is 22:13:20 UTC on 14 November 2023.
    const auto decoded = decode_finnhub(
        R"({"type":"trade","data":[{"s":"aapl","p":187.5,"v":100,"t":1700000000000,"c":["1","12"]}]})",
        RECEIVED);
    EXPECT_FALSE(decoded.authenticated);
    ASSERT_EQ(decoded.trades.size(), 1u);
    const auto& trade = decoded.trades.front();
    EXPECT_EQ(trade.provider, "finnhub");
    EXPECT_EQ(trade.symbol, "AAPL");
    EXPECT_EQ(trade.price.to_string(), "187.5");
    EXPECT_EQ(trade.size.to_string(), "100");
    EXPECT_EQ(core::to_iso(trade.timestamp), "2023-11-14T22:13:20+00:00");
    EXPECT_THAT(trade.conditions, ElementsAre("1", "12"));
    // The frame carries no trade id, and none is made up.
    EXPECT_EQ(trade.event_id, std::nullopt);
    EXPECT_EQ(trade.received_at, RECEIVED);
}

TEST(FinnhubCodec, FramesWithoutTrades) {
    // None of these is an error; each decodes to an empty result. A ping is ignored even when it
    // holds a valid item, and data that is an object or null counts as having no trades.
    for (const char* frame : {R"({"type":"ping"})", R"({"type":"ping","data":[{"s":"A","p":1,"v":1,"t":1}]})",
                              R"({"type":"news"})", R"({"type":"trade","data":{"s":"A"}})",
                              R"({"data":null})", R"({"type":"trade","data":[]})", "{}"}) {
        SCOPED_TRACE(frame);
        const auto decoded = decode_finnhub(frame, RECEIVED);
        EXPECT_THAT(decoded.trades, IsEmpty());
        EXPECT_FALSE(decoded.authenticated);
    }
    // A frame of another type with a data list still carries its trades.
    EXPECT_EQ(
        decode_finnhub(R"({"type":"other","data":[{"s":"A","p":1,"v":1,"t":1}]})", RECEIVED).trades.size(),
        1u);
}

TEST(FinnhubCodec, InvalidFramesFail) {
    // Nesting this deep must end in an exception; a reader that recursed without a limit would run
    // out of stack and crash the test run.
    const std::string depth_bomb = std::string(100000, '[') + std::string(100000, ']');
    // Balanced and inside an object, so only its depth of some 300 levels can make it fail. The
    // larger input above would be refused anyway for having an array at the top.
    const std::string deep_object = "{\"data\":" + std::string(300, '[') + std::string(300, ']') + "}";
    // A 1 with 400 zeros, far above the largest double of about 1.8e308. Being written as an
    // integer does not save it, though the 30-digit integer in the amounts test is kept exactly.
    const std::string huge_integer =
        "{\"data\":[{\"s\":\"A\",\"p\":1" + std::string(400, '0') + ",\"v\":1,\"t\":1}]}";
    for (const std::string& text :
         {std::string("not json"), std::string("[]"), std::string(R"([{"type":"ping"}])"),
          std::string("\"ping\""), std::string("42"), std::string("null"), std::string(""),
          std::string(R"({"type":"ping"} x)"), depth_bomb, deep_object,
          // A number beyond the double range fails the whole frame in the
          // shared JSON reader, not just its item.
          huge_integer, std::string(R"({"data":[{"s":"A","p":1e400,"v":1,"t":1}]})"),
          std::string("\xef\xbb\xbf{}")}) {
        // Cut to 40 characters so that the deeply nested inputs do not flood the log.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_ANY_THROW(decode_finnhub(text, RECEIVED));
    }
}

TEST(FinnhubCodec, BadItemsAreSkippedBesideAGoodOne) {
    // Each item but the last breaks a rule: the price must be above zero, the size not below it,
    // both finite, and the symbol a text. Booleans do not count as numbers. Amounts may arrive as
    // text, so "abc" and "NaN" fail by their content, but a time sent as text is refused even when
    // it reads as a number.
    const auto decoded = decode_finnhub(R"({"type":"trade","data":[
        {"s":"A","p":0,"v":1,"t":1700000000000},
        {"s":"B","p":1,"v":-1,"t":1700000000000},
        {"s":"C","p":1,"v":1,"t":"1700000000000"},
        {"p":1,"v":1,"t":1700000000000},
        {"s":7,"p":1,"v":1,"t":1700000000000},
        5, "x", null, [1],
        {"s":"D","p":true,"v":1,"t":1700000000000},
        {"s":"E","p":1,"v":1,"t":true},
        {"s":"F","p":1,"v":1},
        {"s":"G","p":"abc","v":1,"t":1700000000000},
        {"s":"H","p":"NaN","v":1,"t":1700000000000},
        {"s":"I","p":"Infinity","v":1,"t":1700000000000},
        {"s":"J","p":-2.5,"v":1,"t":1700000000000},
        {"s":"K","p":1,"v":"-0.5","t":1700000000000},
        {"s":"ok","p":10,"v":0,"t":1700000000000}
    ]})",
                                        RECEIVED);
    ASSERT_EQ(decoded.trades.size(), 1u);
    EXPECT_EQ(decoded.trades.front().symbol, "OK");
    EXPECT_EQ(decoded.trades.front().size.to_string(), "0"); // size 0 is a trade
}

TEST(FinnhubCodec, AmountsNumberAgainstText) {
    // The same amount may print differently by JSON type: the number 1e2 becomes 100.0, but the
    // text "1E+2" keeps its form. Spaces around a text amount are dropped.
    const struct {
        const char* p;
        const char* expected;
    } cases[] = {
        {"187.50", "187.5"},  // a fraction goes through the double: not the original text
        {"187.5", "187.5"},   //
        {"100.0", "100.0"},   // shortest repr keeps ".0"
        {"1e2", "100.0"},     // an exponent too
        {"1.5E-7", "1.5E-7"}, //
        {"0.1", "0.1"},       // not the binary expansion
        {"187", "187"},       // an integer exactly
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"\"187.50\"", "187.50"}, // a text exactly, digits as sent
        {"\" 187.5 \"", "187.5"},
        {"\"1E+2\"", "1E+2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        const auto trade = only_trade(std::string(R"({"s":"A","p":)") + c.p + R"(,"v":1,"t":1700000000000})");
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->price.to_string(), c.expected);
    }
    // Sizes follow the same rule as prices: a text keeps its trailing zeros.
    const auto size = only_trade(R"({"s":"A","p":1,"v":"25.00","t":1700000000000})");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->size.to_string(), "25.00");
    // A negative zero size is not below zero.
    EXPECT_TRUE(only_trade(R"({"s":"A","p":1,"v":-0,"t":1700000000000})"));
    // A fraction that underflows to zero is no price.
    EXPECT_FALSE(only_trade(R"({"s":"A","p":1e-400,"v":1,"t":1700000000000})"));
}

TEST(FinnhubCodec, SymbolIsUpperCasedNotTrimmed) {
    const struct {
        const char* s;
        const char* expected;
    } cases[] = {{"aapl", "AAPL"}, {" msft ", " MSFT "}, {"stra\\u00dfe", "STRASSE"}, {"brk.b", "BRK.B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        const auto trade = only_trade(std::string(R"({"s":")") + c.s + R"(","p":1,"v":1,"t":1700000000000})");
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->symbol, c.expected);
    }
}

TEST(FinnhubCodec, TimeVariants) {
    // Fractions of a millisecond are kept to the microsecond, so .5 ms becomes .000500 s. The
    // accepted range runs from the first instant of year 1 to the last millisecond of year 9999;
    // one millisecond beyond either end skips the item.
    const struct {
        const char* t;
        const char* expected; // nullptr: the item is skipped
    } cases[] = {
        {"1700000000000", "2023-11-14T22:13:20+00:00"},
        {"1700000000123", "2023-11-14T22:13:20.123000+00:00"}, // integer milliseconds, exact
        {"1.7e12", "2023-11-14T22:13:20+00:00"},
        {"1700000000000.5", "2023-11-14T22:13:20.000500+00:00"},
        {"0.0005", "1970-01-01T00:00:00+00:00"},        // 0.5 µs: ties to even
        {"0.0015", "1970-01-01T00:00:00.000002+00:00"}, // 1.5 µs: ties to even
        {"-1000", "1969-12-31T23:59:59+00:00"},
        {"0", "1970-01-01T00:00:00+00:00"},
        {"-62135596800000", "0001-01-01T00:00:00+00:00"},
        {"253402300799999", "9999-12-31T23:59:59.999000+00:00"},
        {"-62135596800001", nullptr},
        {"253402300800000", nullptr},
        {"99999999999999999999999", nullptr},
        {"1e300", nullptr},
        {"\"1700000000000\"", nullptr},
        {"null", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const auto trade = only_trade(std::string(R"({"s":"A","p":1,"v":1,"t":)") + c.t + "}");
        if (!c.expected) {
            EXPECT_FALSE(trade);
            continue;
        }
        ASSERT_TRUE(trade);
        EXPECT_EQ(core::to_iso(trade->timestamp), c.expected);
    }
}

TEST(FinnhubCodec, ConditionVariants) {
    // Entries that are not text are written the way Python prints them: True, None, 1e-07. The
    // integer -0 becomes 0, but the fraction -0.0 keeps its sign. One nested list or object
    // empties the whole result: ["1",["2"]] does not even keep the "1".
    const struct {
        const char* c;
        std::vector<std::string> expected;
    } cases[] = {
        {R"(["1","12"])", {"1", "12"}},
        {R"([1, 12, -0, 123456789012345678901234567890])",
         {"1", "12", "0", "123456789012345678901234567890"}},
        {R"([1.0, 1.50, 1e22, 1e-7, -0.0])", {"1.0", "1.5", "1e+22", "1e-07", "-0.0"}},
        {R"([true, false, null])", {"True", "False", "None"}},
        {R"([" a ", ""])", {" a ", ""}},
        {R"([])", {}},
        {R"(null)", {}},
        // Outside the protocol: the trade is kept without conditions.
        {R"("12")", {}},
        {R"(12)", {}},
        {R"({"a":1})", {}},
        {R"(true)", {}},
        {R"(["1",["2"]])", {}},
        {R"(["1",{"x":2}])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        const auto trade = only_trade(std::string(R"({"s":"A","p":1,"v":1,"t":1,"c":)") + c.c + "}");
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->conditions, c.expected);
    }
    // A missing list is treated like a null one: the trade is kept, without conditions.
    const auto missing = only_trade(R"({"s":"A","p":1,"v":1,"t":1})");
    ASSERT_TRUE(missing);
    EXPECT_THAT(missing->conditions, IsEmpty());
}

TEST(FinnhubCodec, MarkerBytes) {
    EXPECT_EQ(finnhub_subscribe({"AAPL", "MSFT"}),
              R"({"_kelvoro": "finnhub_subscribe", "symbols": ["AAPL", "MSFT"]})");
    EXPECT_EQ(finnhub_unsubscribe({"NVDA"}), R"({"_kelvoro": "finnhub_unsubscribe", "symbols": ["NVDA"]})");
    EXPECT_EQ(finnhub_subscribe({"\xc3\x89LAN"}),
              R"({"_kelvoro": "finnhub_subscribe", "symbols": ["\u00c9LAN"]})");
    // Without symbols there is nothing to ask for, so no payload is made instead of one with an
    // empty list.
    EXPECT_EQ(finnhub_subscribe({}), std::nullopt);
    EXPECT_EQ(finnhub_unsubscribe({}), std::nullopt);
    // The key travels in the stream address, so no separate message is needed to authenticate.
    EXPECT_EQ(finnhub_authentication(key()), std::nullopt);
}

TEST(FinnhubCodec, MarkerExpandsIntoOneFramePerSymbol) {
    // The dereference relies on the symbol list not being empty, as an empty one gives nullopt.
    // The frames keep the order of the list.
    EXPECT_THAT(expand_finnhub_payload(*finnhub_subscribe({"AAPL", "MSFT", "NVDA"})),
                ElementsAre(R"({"type": "subscribe", "symbol": "AAPL"})",
                            R"({"type": "subscribe", "symbol": "MSFT"})",
                            R"({"type": "subscribe", "symbol": "NVDA"})"));
    EXPECT_THAT(expand_finnhub_payload(*finnhub_unsubscribe({"AAPL"})),
                ElementsAre(R"({"type": "unsubscribe", "symbol": "AAPL"})"));
    // A marker without symbols gives no frames at all; it must not be passed on as it stands,
    // unlike the payloads further down.
    EXPECT_THAT(expand_finnhub_payload(R"({"_kelvoro": "finnhub_subscribe", "symbols": []})"), IsEmpty());
    EXPECT_THAT(expand_finnhub_payload(R"({"_kelvoro": "finnhub_subscribe"})"), IsEmpty());
    // Symbols are copied as JSON values without a check of their type, so 5 stays a number. The
    // frames are written anew, which is why spaces appear that the input did not have.
    EXPECT_THAT(
        expand_finnhub_payload(R"({"_kelvoro":"finnhub_subscribe","symbols":[5,"\u00e9"]})"),
        ElementsAre(R"({"type": "subscribe", "symbol": 5})", R"({"type": "subscribe", "symbol": "\u00e9"})"));
    // Anything else passes unchanged as one frame.
    for (const char* payload :
         {"plain text", R"({"type":"subscribe","symbol":"AAPL"})", R"({"_kelvoro":"other"})", "[1,2]", "",
          R"({"_kelvoro": 1, "symbols": ["A"]})"}) {
        SCOPED_TRACE(payload);
        // An empty payload still counts as one frame, and a _kelvoro value that is not text does
        // not make a marker.
        EXPECT_THAT(expand_finnhub_payload(payload), ElementsAre(payload));
    }
}

TEST(FinnhubCodec, UrlIsTheConfiguredAddressWithTheKey) {
    EXPECT_EQ(finnhub_url(key()), "wss://ws.finnhub.io?token=TESTKEY1234");
    // A plain ws address is refused until allow_insecure_stream is set; after that it is used as
    // given, with the key appended.
    providers::FinnhubEndpoints loopback;
    loopback.stream_url = "ws://127.0.0.1:4567";
    EXPECT_THROW(finnhub_url(key(), loopback), std::invalid_argument);
    loopback.allow_insecure_stream = true;
    EXPECT_EQ(finnhub_url(key(), loopback), "ws://127.0.0.1:4567?token=TESTKEY1234");
    for (const char* address : {"https://ws.finnhub.io", "ws.finnhub.io", "", "wss:/x"}) {
        SCOPED_TRACE(address);
        providers::FinnhubEndpoints bad;
        bad.stream_url = address;
        // Set so that the refusal comes from the form of the address and not from the rule about
        // insecure streams.
        bad.allow_insecure_stream = true;
        try {
            finnhub_url(key(), bad);
            FAIL() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The fixed text repeats neither the address nor the key.
            EXPECT_STREQ(e.what(), "The Finnhub stream address must be a secure WebSocket address.");
        }
    }
}

TEST(FinnhubCodec, CodecsBundle) {
    // Comparing with the free functions shows that the entries used here are wired to the right
    // ones.
    const auto codecs = finnhub_codecs();
    EXPECT_EQ(codecs.subscribe_payload({"AAPL"}), finnhub_subscribe({"AAPL"}));
    EXPECT_EQ(codecs.authentication_payload(key()), std::nullopt);
    EXPECT_EQ(codecs.decode(R"({"type":"ping"})", RECEIVED).trades.size(), 0u);
}

TEST(FinnhubCodec, OverTheConnection) {
    // The clock and scheduler are declared before the connection, so they are destroyed after it;
    // the options hold a pointer to the clock.
    fakes::FakeUtcClock clock;
    fakes::ManualScheduler scheduler;
    auto owned = std::make_unique<fakes::FakeStreamTransport>();
    // Taken before ownership moves into the connection, and usable only while the connection keeps
    // the transport.
    auto* transport = owned.get();
    // Opening completes at once, so the subscription has already been sent when connect returns.
    transport->on_open = fakes::FakeStreamTransport::OnOpen::open_at_once;
    StreamingConnectionOptions options;
    options.subscription_limit = 50;
    options.clock = &clock;
    options.schedule = scheduler.schedule_fn();
    StreamingConnection connection("finnhub", key(), std::move(owned), finnhub_codecs(), std::move(options));
    std::vector<StreamStatus> statuses;
    std::vector<TradeEvent> trades;
    connection.add_status_listener([&](const StreamStatus& s) { statuses.push_back(s); });
    connection.add_trade_listener([&](const TradeEvent& t) { trades.push_back(t); });
    // Subscribing before connecting is allowed: the symbols wait and go out in one payload on
    // opening, in sorted order rather than the order given. The transport receives the marker, not
    // the expanded frames.
    connection.subscribe({"MSFT", "AAPL"});
    connection.connect();
    EXPECT_THAT(transport->sent,
                ElementsAre(R"({"_kelvoro": "finnhub_subscribe", "symbols": ["AAPL", "MSFT"]})"));
    transport->fire_message(R"({"type":"trade","data":[{"s":"aapl","p":187.5,"v":100,"t":1700000000000}]})");
    ASSERT_EQ(trades.size(), 1u);
    // The arrival time comes from the injected clock, not from the frame.
    EXPECT_EQ(trades.front().received_at, clock.now());
    // A number beyond the double range fails the frame: an invalid message, ERROR and a reconnect.
    statuses.clear();
    transport->fire_message("{\"type\":\"trade\",\"data\":[{\"s\":\"A\",\"p\":1" + std::string(400, '0') +
                            ",\"v\":1,\"t\":1}]}");
    // The list was cleared just before, so these two statuses belong to the bad frame alone: first
    // the error, then the reconnect.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].state, StreamState::error);
    EXPECT_EQ(statuses[0].message, "Provider returned an invalid streaming message.");
    EXPECT_EQ(statuses[1].state, StreamState::reconnecting);
    // Still the one earlier trade: the failed frame added none.
    EXPECT_EQ(trades.size(), 1u);
}

} // namespace
} // namespace kelvoro::streaming
