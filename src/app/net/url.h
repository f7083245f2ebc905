#pragma once
// Building and checking request addresses. Encoders work on bytes (UTF-8 text is encoded byte by
// byte) and write upper-case hex escapes.
// The checks below the encoders parse with libcurl: the first of them in the process may wait for
// it to load, and each throws HttpLibraryError when it cannot be. The encoders need no library.
#include "app/net/http_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::net {

// Percent-encodes every byte except ASCII letters, digits and the characters in `keep`.
std::string percent_encode(std::string_view text, std::string_view keep);

// Query pairs in the order given: "name=value" joined by "&"; letters, digits and "-._~" stay,
// everything else (a blank included: "%20", never "+") is percent-encoded.
std::string form_encode(const QueryList& pairs);

// One path segment: letters, digits and the characters in `keep` stay as they are ("/" is
// encoded unless kept). The chart path keeps "^=._-" so a valid symbol travels unchanged.
std::string encode_path_segment(std::string_view segment, std::string_view keep);

// `url` with the form-encoded `query` appended ("?" or "&" as the URL already needs).
std::string append_query(std::string_view url, const QueryList& query);

// True when `url` parses as an absolute https URL with a non-empty host.
bool is_https_url_with_host(std::string_view url);

// The parts of an absolute http(s) URL the client compares between hops.
struct UrlOrigin {
    std::string scheme; // lower case
    std::string host;   // lower case
    int port = 0;       // the scheme's default port when none is written

    bool operator==(const UrlOrigin&) const = default;
};

// nullopt unless `url` is an absolute http or https URL with a host.
std::optional<UrlOrigin> url_origin(std::string_view url);

// A Location value resolved against the address that sent it; nullopt when the result is not an
// absolute http(s) URL with a host (or the value is empty or malformed). Fragments are dropped.
std::optional<std::string> resolve_redirect(std::string_view base_url, std::string_view location);

} // namespace kelvoro::net
