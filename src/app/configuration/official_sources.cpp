/*
 * Builds HTTPS addresses from host names; the home page adds the slash that the origin omits.
 */
#include "app/configuration/official_sources.h"

namespace kelvoro::configuration {

std::string https_origin(std::string_view host) {
    std::string origin = "https://";
    origin.append(host);
    return origin;
}

std::string congress_home_page() {
    return https_origin(CONGRESS_WEB_HOST) + "/";
}

} // namespace kelvoro::configuration
