// A Finnhub company profile and a Twelve Data logo metadata body from the network, through the
// real clients over an HTTP double that answers the first request with the input and any image
// request with a small PNG. Every outcome is an image or a LogoProviderError; nothing else may
// leave fetch, and a returned image always comes from an accepted address.
#include "app/company_logos/logo_address_rules.h"
#include "app/company_logos/logo_clients.h"
#include "app/net/http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class ScriptedHttp final : public kelvoro::net::HttpClient {
public:
    explicit ScriptedHttp(std::string body) : _body(std::move(body)) {}
    kelvoro::net::HttpResponse send(const kelvoro::net::HttpRequest& request) override {
        kelvoro::net::HttpResponse response;
        response.status = 200;
        response.final_url = request.url;
        if (_calls++ == 0) {
            response.headers = {{"Content-Type", "application/json"}};
            response.body = _body;
        } else {
            response.headers = {{"Content-Type", "image/png"}};
            response.body = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
        }
        if (response.body.size() > request.max_body_bytes) {
            throw kelvoro::net::HttpError(kelvoro::net::HttpErrorKind::too_large, "Response too large.");
        }
        return response;
    }

private:
    std::string _body;
    int _calls = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvoro::company_logos;
    const std::string body(reinterpret_cast<const char*>(data), size);
    {
        ScriptedHttp http(body);
        FinnhubProfileLogoClient client(http);
        try {
            const auto r = client.fetch("AAPL", "", "key");
            if (!r.source_url || check_remote_image_url(*r.source_url) != RemoteImageVerdict::ok) {
                std::abort();
            }
        } catch (const LogoProviderError&) {
        }
    }
    {
        ScriptedHttp http(body);
        TwelveDataLogoClient client(http);
        try {
            const auto r = client.fetch("AAPL", "XNAS", "key");
            if (!r.source_url || !is_approved_twelve_data_url(*r.source_url, LogoSourceEndpoints{}.twelve_data_logo_hosts)) {
                std::abort();
            }
        } catch (const LogoProviderError&) {
        }
    }
    return 0;
}
