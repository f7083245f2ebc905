// Listing-directory symbols and aliases on arbitrary bytes. The input's first line is the
// canonical symbol; each further line is "alias<TAB>kind". Checks:
// - normalize_yahoo_symbol either refuses with ProviderSymbolError or returns a 1-64 character
//   text of the Yahoo alphabet that the rule accepts unchanged;
// - derive_yahoo_provider_symbol never throws, and a supported decision names a symbol that the
//   rule accepts unchanged.
#include "app/market_data/provider_symbols.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace md = kelvoro::market_data;

namespace {

void check_yahoo_symbol(const std::string& symbol) {
    if (symbol.empty() || symbol.size() > md::MAX_YAHOO_SYMBOL_LENGTH ||
        symbol.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.^-=") != std::string::npos) {
        std::abort();
    }
    if (md::normalize_yahoo_symbol(symbol) != symbol) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first_break = input.find('\n');
    const std::string_view canonical = input.substr(0, first_break);

    (void)md::is_placeholder_symbol(canonical);
    try {
        check_yahoo_symbol(md::normalize_yahoo_symbol(canonical));
    } catch (const md::ProviderSymbolError&) {
    }

    md::SymbolAliases aliases;
    std::string_view rest =
        first_break == std::string_view::npos ? std::string_view{} : input.substr(first_break + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const std::size_t tab = line.find('\t');
        aliases.emplace_back(std::string(line.substr(0, tab)), tab == std::string_view::npos
                                                                   ? std::string()
                                                                   : std::string(line.substr(tab + 1)));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    const md::ProviderSymbolDecision decision = md::derive_yahoo_provider_symbol(canonical, aliases);
    if (decision.supported() != (decision.status == md::STATUS_SUPPORTED)) {
        std::abort();
    }
    if (decision.provider_symbol) {
        check_yahoo_symbol(*decision.provider_symbol);
    }
    return 0;
}
