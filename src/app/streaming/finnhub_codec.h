#pragma once
// Finnhub's trade-stream protocol, split as the streaming connection takes it: the endpoint with
// the key in its query, no authentication frame, subscribe and unsubscribe as one internal batch
// marker, and the reading of incoming trade and ping frames. The marker never reaches Finnhub:
// the transport expands it into one frame per symbol (expand_finnhub_payload).
#include "app/core/time.h"
#include "app/providers/finnhub_provider.h"
#include "app/security/credentials.h"
#include "app/streaming/stream_events.h"
#include "app/streaming/streaming_connection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoro::streaming {

inline constexpr std::string_view FINNHUB_STREAM_PROVIDER = "finnhub";
inline constexpr std::string_view FINNHUB_SUBSCRIBE_MARKER = "finnhub_subscribe";
inline constexpr std::string_view FINNHUB_UNSUBSCRIBE_MARKER = "finnhub_unsubscribe";
inline constexpr std::string_view FINNHUB_STREAM_ADDRESS_MESSAGE =
    "The Finnhub stream address must be a secure WebSocket address.";
inline constexpr std::string_view FINNHUB_INVALID_FRAME_MESSAGE = "The stream frame is not a JSON object.";

// The configured stream address + "?token=" + the `api_key`, the key appended unchanged. Built
// anew on every open. std::invalid_argument FINNHUB_STREAM_ADDRESS_MESSAGE unless the address
// is wss:// (ws:// only with endpoints.allow_insecure_stream), MISSING_FIELDS_MESSAGE without a
// key. The result holds the key: it goes to the socket and nowhere else.
std::string finnhub_url(const security::ProviderCredentials& credentials,
                        const providers::FinnhubEndpoints& endpoints = {});

// Finnhub authenticates through the address: no frame.
std::optional<std::string> finnhub_authentication(const security::ProviderCredentials& credentials);

// {"_kelvoro": "finnhub_subscribe", "symbols": ["AAPL", "MSFT"]} (", " and ": " separators,
// ASCII-only), or none for no symbols.
std::optional<std::string> finnhub_subscribe(const std::vector<std::string>& symbols);
std::optional<std::string> finnhub_unsubscribe(const std::vector<std::string>& symbols);

// The trades of one frame in item order; authenticated is always false. Throws on text that is
// not JSON (json::JsonParseError, which also covers numbers beyond the double range and hostile
// nesting) or not a JSON object (std::invalid_argument). A "ping" frame and frames without a
// `data` list carry no trades. Items that fail their reading are skipped:
// - `s` text, upper-cased, not trimmed;
// - `p` > 0 and `v` >= 0, finite: an integer exactly, a fraction or exponent through the
//   double's shortest round-trip text (187.50 is held as 187.5), a text parsed exactly;
// - `t` a JSON number of milliseconds: an integer exactly, a fraction rounded to the
//   microsecond (ties to even); instants outside years 1 to 9999 are skipped;
// - `c` a list of scalars, each as Python's str() writes it ("True", "None", "1.0"); missing,
//   null or empty gives none, and so does a `c` of any other shape (the trade itself is kept).
DecodedFrame decode_finnhub(std::string_view text, core::UtcTime received_at);

// What the transport puts on the wire for one payload: the marker becomes one
// {"type": "subscribe"|"unsubscribe", "symbol": ...} frame per symbol, in order (none for an
// empty list); any other payload, JSON or not, is one frame unchanged.
std::vector<std::string> expand_finnhub_payload(const std::string& payload);

// The four codecs bundled for StreamingConnection.
StreamCodecs finnhub_codecs();

} // namespace kelvoro::streaming
