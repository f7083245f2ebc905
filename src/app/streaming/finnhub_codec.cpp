/*
 * Translates between the streaming connection and Finnhub's JSON frames, and builds the stream
 * address. Outgoing symbol lists travel as one object made by marker, which expand_finnhub_payload
 * recognises by its _kelvoro text and splits into single-symbol frames; the two must agree on the
 * field names. Incoming text goes through decode_finnhub, which throws when the frame as a whole
 * is unreadable but leaves out single items that read_trade rejects.
 */
#include "app/streaming/finnhub_codec.h"

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/core/number_text.h"
#include "app/core/text.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kelvoro::streaming {
namespace {

using core::Decimal;

std::optional<std::string> marker(std::string_view kind, const std::vector<std::string>& symbols) {
    if (symbols.empty()) {
        return std::nullopt;
    }
    json::Array list;
    list.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        list.emplace_back(symbol);
    }
    return json::dump(json::Value(
        json::Object{{"_kelvoro", json::Value(kind)}, {"symbols", json::Value(std::move(list))}}));
}

// A price or size: a JSON integer exactly, a JSON fraction by its double's shortest text, a
// JSON string read exactly; anything else is no amount.
std::optional<Decimal> read_amount(const json::Value* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    std::optional<Decimal> amount;
    if (const auto* number = value->if_number()) {
        amount = number->is_integer_lexeme() ? number->to_decimal()
                                             : Decimal::from_double_shortest(number->to_double());
    } else if (const auto* text = value->if_string()) {
        amount = Decimal::try_from_text(*text);
    }
    // Refused here so that the comparisons in read_trade meet only finite numbers.
    if (amount && !amount->is_finite()) {
        return std::nullopt;
    }
    return amount;
}

constexpr std::int64_t MIN_MILLISECONDS = core::MIN_UNIX_SECONDS * 1000;
// The extra 999 admits the milliseconds within the last whole second.
constexpr std::int64_t MAX_MILLISECONDS = core::MAX_UNIX_SECONDS * 1000 + 999;

std::optional<core::UtcTime> read_time(const json::Value* value) {
    const auto* number = value ? value->if_number() : nullptr;
    if (number == nullptr) {
        return std::nullopt;
    }
    if (number->is_integer_lexeme()) {
        // Whole milliseconds are exact at microsecond resolution; beyond int64 is far outside
        // the years a time can have.
        const auto ms = number->to_int64();
        // The range check comes before the multiplication, which could otherwise overflow int64.
        // For example, 1700000000123 ms passes and becomes 1700000000123000 microseconds.
        if (!ms || *ms < MIN_MILLISECONDS || *ms > MAX_MILLISECONDS) {
            return std::nullopt;
        }
        const core::UtcTime t{core::Microseconds{*ms * 1000}};
        return core::is_representable(t) ? std::optional(t) : std::nullopt;
    }
    // A fraction such as 1500.5 ms goes on as 1.5005 seconds. The conversion may give no time, so
    // that is tested before the value is read.
    const auto t = core::from_unix_seconds(number->to_double() / 1000.0);
    if (!t || !core::is_representable(*t)) {
        return std::nullopt;
    }
    return t;
}

// Python's str() of one JSON scalar; none for a list or an object.
std::optional<std::string> condition_text(const json::Value& value) {
    switch (value.type()) {
    case json::Value::Type::string:
        return value.as_string();
    case json::Value::Type::number: {
        const auto& number = value.as_number();
        if (number.is_integer_lexeme()) {
            // Python integers have no negative zero, so "-0" becomes "0"; other integers keep
            // their digits as received, whatever their length.
            return number.text == "-0" ? std::string("0") : number.text;
        }
        return core::format_double(number.to_double());
    }
    case json::Value::Type::boolean:
        return std::string(value.as_bool() ? "True" : "False");
    case json::Value::Type::null:
        return std::string("None");
    default:
        return std::nullopt;
    }
}

std::vector<std::string> read_conditions(const json::Value* value) {
    std::vector<std::string> conditions;
    const auto* list = value ? value->if_array() : nullptr;
    if (list == nullptr) {
        return conditions;
    }
    conditions.reserve(list->size());
    for (const auto& element : *list) {
        auto text = condition_text(element);
        // One nested list or object discards the texts gathered so far: ["1", [2]] gives no
        // conditions, not just "1".
        if (!text) {
            return {};
        }
        conditions.push_back(std::move(*text));
    }
    return conditions;
}

// Gives up at the first required field that fails, so a TradeEvent is filled only once symbol,
// price, size and time have all been read. Conditions cannot reject a trade.
std::optional<TradeEvent> read_trade(const json::Value& item, core::UtcTime received_at) {
    const auto* object = item.if_object();
    if (object == nullptr) {
        return std::nullopt;
    }
    const auto* symbol = object->find("s");
    if (symbol == nullptr || !symbol->is_string()) {
        return std::nullopt;
    }
    auto price = read_amount(object->find("p"));
    if (!price || !(*price > Decimal(0))) {
        return std::nullopt;
    }
    auto size = read_amount(object->find("v"));
    if (!size || size->is_negative()) {
        return std::nullopt;
    }
    const auto timestamp = read_time(object->find("t"));
    if (!timestamp) {
        return std::nullopt;
    }
    TradeEvent trade;
    trade.provider = std::string(FINNHUB_STREAM_PROVIDER);
    // Upper-casing lets "aapl" and "AAPL" share one candle, since CandleAggregator keys its
    // candles by this text.
    trade.symbol = text::upper(symbol->as_string());
    trade.price = std::move(*price);
    trade.size = std::move(*size);
    trade.timestamp = *timestamp;
    trade.conditions = read_conditions(object->find("c"));
    trade.received_at = received_at;
    return trade;
}

} // namespace

std::string finnhub_url(const security::ProviderCredentials& credentials,
                        const providers::FinnhubEndpoints& endpoints) {
    const std::string scheme =
        text::ascii_lower(endpoints.stream_url.substr(0, endpoints.stream_url.find("://") + 3));
    if (scheme != "wss://" && !(endpoints.allow_insecure_stream && scheme == "ws://")) {
        throw std::invalid_argument(std::string(FINNHUB_STREAM_ADDRESS_MESSAGE));
    }
    const std::string* key = credentials.value("api_key");
    // A missing and an empty key are treated alike, so no address ends in a bare "?token=".
    if (key == nullptr || key->empty()) {
        throw std::invalid_argument(std::string(security::MISSING_FIELDS_MESSAGE));
    }
    return endpoints.stream_url + "?token=" + *key;
}

// Takes the credentials only to fit the authentication_payload slot that finnhub_codecs fills.
std::optional<std::string> finnhub_authentication(const security::ProviderCredentials&) {
    return std::nullopt;
}

std::optional<std::string> finnhub_subscribe(const std::vector<std::string>& symbols) {
    return marker(FINNHUB_SUBSCRIBE_MARKER, symbols);
}

std::optional<std::string> finnhub_unsubscribe(const std::vector<std::string>& symbols) {
    return marker(FINNHUB_UNSUBSCRIBE_MARKER, symbols);
}

DecodedFrame decode_finnhub(std::string_view text, core::UtcTime received_at) {
    const json::Value frame_value = json::parse(text);
    const auto* frame = frame_value.if_object();
    if (frame == nullptr) {
        throw std::invalid_argument(std::string(FINNHUB_INVALID_FRAME_MESSAGE));
    }
    DecodedFrame decoded;
    const auto* type = frame->find("type");
    // Only "ping" is singled out by type; a frame of another type, or of none, is still searched
    // for a data list.
    if (type && type->is_string() && type->as_string() == "ping") {
        return decoded;
    }
    const auto* data = frame->find("data");
    const auto* items = data ? data->if_array() : nullptr;
    if (items == nullptr) {
        return decoded;
    }
    decoded.trades.reserve(items->size());
    // Of three otherwise good items with prices 5, 0 and 7, the first and third are returned in
    // that order; the reserve above is an upper bound.
    for (const auto& item : *items) {
        if (auto trade = read_trade(item, received_at)) {
            decoded.trades.push_back(std::move(*trade));
        }
    }
    return decoded;
}

std::vector<std::string> expand_finnhub_payload(const std::string& payload) {
    // Declared outside the try block because the pointers taken below lead into it.
    json::Value message;
    try {
        message = json::parse(payload);
    } catch (const json::JsonParseError&) {
        return {payload};
    }
    const auto* object = message.if_object();
    const auto* kind = object ? object->find("_kelvoro") : nullptr;
    // A payload that is no object, lacks _kelvoro or holds something other than text there leaves
    // kind_text null and is passed through below.
    const auto* kind_text = kind ? kind->if_string() : nullptr;
    std::string action;
    if (kind_text && *kind_text == FINNHUB_SUBSCRIBE_MARKER) {
        action = "subscribe";
    } else if (kind_text && *kind_text == FINNHUB_UNSUBSCRIBE_MARKER) {
        action = "unsubscribe";
    } else {
        return {payload};
    }
    std::vector<std::string> frames;
    const auto* symbols = object->find("symbols");
    const auto* list = symbols ? symbols->if_array() : nullptr;
    // A recognised marker is never sent itself, so a missing or non-list symbols field gives no
    // frames rather than the payload.
    if (list == nullptr) {
        return frames;
    }
    // With the subscribe marker, ["AAPL", "MSFT"] gives {"type": "subscribe", "symbol": "AAPL"}
    // and then the same frame for "MSFT".
    for (const auto& symbol : *list) {
        frames.push_back(
            json::dump(json::Value(json::Object{{"type", json::Value(action)}, {"symbol", symbol}})));
    }
    return frames;
}

// The address and the payload expansion are not in the bundle; finnhub_url and
// expand_finnhub_payload have to be wired in separately.
StreamCodecs finnhub_codecs() {
    StreamCodecs codecs;
    codecs.decode = [](const std::string& text, core::UtcTime received_at) {
        return decode_finnhub(text, received_at);
    };
    codecs.authentication_payload = finnhub_authentication;
    codecs.subscribe_payload = finnhub_subscribe;
    codecs.unsubscribe_payload = finnhub_unsubscribe;
    return codecs;
}

} // namespace kelvoro::streaming
