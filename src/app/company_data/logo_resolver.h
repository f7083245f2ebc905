#pragma once
// What company maintenance needs from the company logo service: one forced logo resolution per
// due listing. The logo service implements it; tests use a fake.
#include <string_view>

namespace kelvoro::company_data {

class LogoResolver {
public:
    virtual ~LogoResolver() = default;

    // Resolves the logo of one listing again, bypassing the session cache and the per-source
    // retry blocks (a forced resolution), and records the outcome as the logo service does for
    // any resolution. `exchange` is the listing's primary venue ("" when unknown).
    // Returns true when the resulting asset carries an image (a ticker monogram does not).
    // Runs on the maintenance worker and may block on the network. A failure that is not a
    // logo source's own (a broken database, say) is thrown.
    virtual bool resolve_forced(std::string_view symbol, std::string_view exchange) = 0;
};

} // namespace kelvoro::company_data
