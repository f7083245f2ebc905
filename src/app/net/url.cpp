#include "app/net/url.h"

#include "app/net/curl_api.h"

#include <memory>

namespace kelvoro::net {
namespace {

bool is_alnum_ascii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

struct UrlDeleter {
    const CurlApi* curl = nullptr;
    void operator()(CURLU* url) const { curl->url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlString {
    const CurlApi& curl;
    char* text = nullptr;
    ~CurlString() { curl.free(text); }
};

std::optional<std::string> get_part(const UrlHandle& url, CURLUPart part, unsigned int flags = 0) {
    const CurlApi& curl = *url.get_deleter().curl;
    CurlString out{curl};
    if (curl.url_get(url.get(), part, &out.text, flags) != CURLUE_OK || out.text == nullptr) {
        return std::nullopt;
    }
    return std::string(out.text);
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Parses an absolute URL; only http and https are accepted, and no embedded NUL (curl would
// stop reading there and check a different address than the caller holds). An empty handle when
// the text is refused; HttpLibraryError when libcurl cannot be loaded.
UrlHandle parse_absolute(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    // libcurl reads "https:///x" as the host "x"; a link without an authority has no host.
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos || separator + 3 >= text.size() || text[separator + 3] == '/' ||
        text[separator + 3] == '\\') {
        return nullptr;
    }
    const CurlApi& curl = curl_api();
    UrlHandle url(curl.url(), UrlDeleter{&curl});
    if (!url) {
        return nullptr;
    }
    const std::string owned(text);
    if (curl.url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return nullptr;
    }
    return url;
}

std::optional<UrlOrigin> origin_of(const UrlHandle& url) {
    auto scheme = get_part(url, CURLUPART_SCHEME);
    auto host = get_part(url, CURLUPART_HOST);
    if (!scheme || !host || host->empty()) {
        return std::nullopt;
    }
    UrlOrigin origin;
    origin.scheme = lower(*scheme);
    if (origin.scheme != "https" && origin.scheme != "http") {
        return std::nullopt;
    }
    origin.host = lower(*host);
    auto port = get_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : *port) {
        if (c < '0' || c > '9' || value > 65535) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > 65535) {
        return std::nullopt;
    }
    origin.port = value;
    return origin;
}

} // namespace

std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum_ascii(c) || (c != 0 && keep.find(ch) != std::string_view::npos)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

std::string form_encode(const QueryList& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out.push_back('&');
        }
        out += percent_encode(name, "-._~");
        out.push_back('=');
        out += percent_encode(value, "-._~");
    }
    return out;
}

std::string encode_path_segment(std::string_view segment, std::string_view keep) {
    return percent_encode(segment, keep);
}

std::string append_query(std::string_view url, const QueryList& query) {
    std::string out(url);
    if (query.empty()) {
        return out;
    }
    const std::size_t fragment = out.find('#');
    if (fragment != std::string::npos) {
        out.erase(fragment);
    }
    const std::size_t question = out.find('?');
    if (question == std::string::npos) {
        out.push_back('?');
    } else if (question + 1 != out.size() && out.back() != '&') {
        out.push_back('&');
    }
    out += form_encode(query);
    return out;
}

bool is_https_url_with_host(std::string_view url) {
    UrlHandle handle = parse_absolute(url);
    if (!handle) {
        return false;
    }
    auto origin = origin_of(handle);
    return origin && origin->scheme == "https";
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
    UrlHandle handle = parse_absolute(url);
    if (!handle) {
        return std::nullopt;
    }
    return origin_of(handle);
}

std::optional<std::string> resolve_redirect(std::string_view base_url, std::string_view location) {
    // Surrounding blanks are tolerated (servers send them); anything else odd is refused.
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) {
        location.remove_prefix(1);
    }
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) {
        location.remove_suffix(1);
    }
    if (location.empty() || location.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    UrlHandle handle = parse_absolute(base_url);
    if (!handle || !origin_of(handle)) {
        return std::nullopt;
    }
    // Blanks, controls and raw non-ASCII bytes that some servers leave in Location travel
    // percent-encoded, as a browser sends them.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string owned;
    owned.reserve(location.size());
    for (char ch : location) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            owned.push_back('%');
            owned.push_back(HEX[c >> 4]);
            owned.push_back(HEX[c & 0x0F]);
        } else {
            owned.push_back(ch);
        }
    }
    // Setting a relative URL on a parsed one resolves it the way a browser follows Location.
    const CurlApi& curl = *handle.get_deleter().curl;
    if (curl.url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    if (!origin_of(handle)) {
        return std::nullopt;
    }
    curl.url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
    auto resolved = get_part(handle, CURLUPART_URL);
    // The address handed on must read back as the same kind of address (libcurl writes some odd
    // hosts, such as percent-encoded controls, in a form it refuses to parse again).
    if (!resolved || !url_origin(*resolved)) {
        return std::nullopt;
    }
    return resolved;
}

} // namespace kelvoro::net
