#pragma once
// The one active symbol of the workstation: validated and normalised, with the canonical
// identity that local instrument search resolved for it, a generation that rises at every
// change, listeners told of each change, and SymbolRequest stamps so that late worker results
// for an earlier symbol can be dropped (accepts()).
#include "app/core/clock.h"
#include "app/core/time.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::application {

// (provider id, provider symbol)
using ProviderSymbols = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t MAX_SYMBOL_LENGTH = 32; // code points

// Trimmed and upper-cased (Unicode full mapping). Throws std::invalid_argument with
// "Active Symbol cannot be empty." for an empty result, or "Active Symbol contains unsupported
// characters." for more than 32 code points or a code point that is neither a letter or number
// (general category L* or N*) nor one of $ - . / ^.
std::string normalize_symbol(std::string_view value);

struct ActiveSymbolState {
    std::string symbol{};                        // required: normalised symbol
    std::int64_t generation{0};                  // required: 0 at start, one more at every change
    std::string source{};                        // required: what caused the change ("startup" first)
    core::UtcTime changed_at{};                  // required
    std::optional<std::int64_t> instrument_id{}; // id in the local store's instrument table
    std::string name{};
    std::string venue{};
    std::string asset_class{"unknown"}; // the fabric's asset-class text
    ProviderSymbols provider_symbols{};
    std::string subtype{};
    std::string issuer_type{"unknown"};
    std::string security_role{"unknown"};
    std::string cik{};

    bool operator==(const ActiveSymbolState&) const = default;
};

// A background request about the active symbol; carries the identity but no name.
struct SymbolRequest {
    std::string symbol{};
    std::int64_t generation{0};
    std::int64_t request_id{0};
    std::string source{};
    core::UtcTime requested_at{};
    std::optional<std::int64_t> instrument_id{};
    std::string venue{};
    std::string asset_class{"unknown"};
    ProviderSymbols provider_symbols{};
    std::string subtype{};
    std::string issuer_type{"unknown"};
    std::string security_role{"unknown"};
    std::string cik{};

    bool operator==(const SymbolRequest&) const = default;
};

// The named arguments of ActiveSymbolController::set; defaults are those of ActiveSymbolState.
struct SymbolChange {
    std::string source{};
    std::optional<std::int64_t> instrument_id{};
    std::string name{};
    std::string venue{};
    std::string asset_class{"unknown"};
    ProviderSymbols provider_symbols{};
    std::string subtype{};
    std::string issuer_type{"unknown"};
    std::string security_role{"unknown"};
    std::string cik{};
};

// Thread safety: state(), symbol(), request(), accepts() and is_current() may be called from any
// thread. set() calls listeners on the calling thread outside the lock, so a listener may read
// the controller or call set() again (the nested change gets the next generation).
class ActiveSymbolController {
public:
    using Listener = std::function<void(const ActiveSymbolState&)>;

    // Throws as normalize_symbol does for a bad initial symbol. The clock stamps changes and
    // requests and must outlive the controller.
    explicit ActiveSymbolController(std::string_view initial_symbol = "AAPL",
                                    const core::UtcClock& clock = core::system_utc_clock());

    ActiveSymbolState state() const;
    std::string symbol() const;

    // No removal: listeners live as long as the controller.
    void subscribe(Listener listener);

    // Returns the new state, or the unchanged current one when the normalised symbol equals the
    // current symbol and the identity is the same (no instrument id given, or the current one);
    // then nothing is notified and the other identity arguments are ignored. Invalid symbols throw
    // as normalize_symbol does and change nothing. A listener that throws leaves set() after the
    // state has changed; later listeners are not called.
    ActiveSymbolState set(std::string_view symbol, SymbolChange change);

    // A fresh request for the current state; ids rise by one over the controller's whole life.
    SymbolRequest request(std::string_view source = "active-symbol-request");

    // True when the request's symbol and generation equal the current state's (the id is not
    // compared).
    bool accepts(const SymbolRequest& request) const;
    bool is_current(const SymbolRequest& request) const;

private:
    const core::UtcClock& _clock;
    // Re-entrant so that code holding it can call the public readers.
    mutable std::recursive_mutex _mutex;
    ActiveSymbolState _state;
    std::int64_t _next_request_id = 1;
    std::vector<Listener> _listeners;
};

} // namespace kelvoro::application
