/*
 * Reduces symbol text to one canonical form and keeps the single current symbol behind a mutex. A
 * change goes through normalize_symbol, after which set() compares and replaces the state under
 * the lock and notifies a copy of the listener list once the lock is released. request() copies
 * the state into a stamped request, and accepts() later compares that stamp with whatever state is
 * then current, so a result overtaken by a change is refused.
 */
#include "app/application/active_symbol.h"

#include "app/core/text.h"

#include <stdexcept>

namespace kelvoro::application {

namespace {

bool is_symbol_punctuation(char32_t c) {
    return c == U'$' || c == U'-' || c == U'.' || c == U'/' || c == U'^';
}

// Blank or whitespace-only text becomes "unknown", so a state or request made here has a non-empty
// source.
std::string normalized_source(std::string_view source) {
    std::string trimmed = text::strip(source);
    return trimmed.empty() ? std::string("unknown") : trimmed;
}

std::string or_unknown(std::string value) {
    return value.empty() ? std::string("unknown") : std::move(value);
}

} // namespace

std::string normalize_symbol(std::string_view value) {
    std::string symbol = text::upper(text::strip(value));
    if (symbol.empty()) {
        throw std::invalid_argument("Active Symbol cannot be empty.");
    }
    // Length is counted after upper-casing, which can lengthen the text: "ß" becomes "SS", so 32
    // typed characters can give 33 and be refused.
    const std::u32string points = text::decode_utf8(symbol);
    bool supported = points.size() <= MAX_SYMBOL_LENGTH;
    for (const char32_t c : points) {
        if (!supported) {
            break;
        }
        supported = text::is_letter_or_number(c) || is_symbol_punctuation(c);
    }
    if (!supported) {
        throw std::invalid_argument("Active Symbol contains unsupported characters.");
    }
    return symbol;
}

ActiveSymbolController::ActiveSymbolController(std::string_view initial_symbol, const core::UtcClock& clock)
    : _clock(clock), _state{.symbol = normalize_symbol(initial_symbol),
                            .generation = 0,
                            .source = "startup",
                            .changed_at = clock.now()} {}

ActiveSymbolState ActiveSymbolController::state() const {
    std::lock_guard lock(_mutex);
    return _state;
}

std::string ActiveSymbolController::symbol() const {
    std::lock_guard lock(_mutex);
    return _state.symbol;
}

void ActiveSymbolController::subscribe(Listener listener) {
    std::lock_guard lock(_mutex);
    _listeners.push_back(std::move(listener));
}

ActiveSymbolState ActiveSymbolController::set(std::string_view symbol, SymbolChange change) {
    // Runs before the lock and before any write, so a throw for a bad symbol leaves nothing half
    // changed.
    std::string normalized = normalize_symbol(symbol);
    std::string source = normalized_source(change.source);

    ActiveSymbolState next;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(_mutex);
        // With AAPL and id 7 current, "aapl" without an id or with id 7 is no change, while id 9
        // is. An id also counts as a change when the current state has none.
        const bool same_identity = !change.instrument_id || change.instrument_id == _state.instrument_id;
        if (normalized == _state.symbol && same_identity) {
            return _state;
        }
        next = ActiveSymbolState{
            .symbol = std::move(normalized),
            .generation = _state.generation + 1,
            .source = std::move(source),
            .changed_at = _clock.now(),
            .instrument_id = change.instrument_id,
            .name = std::move(change.name),
            .venue = std::move(change.venue),
            .asset_class = or_unknown(std::move(change.asset_class)),
            .provider_symbols = std::move(change.provider_symbols),
            .subtype = std::move(change.subtype),
            .issuer_type = or_unknown(std::move(change.issuer_type)),
            .security_role = or_unknown(std::move(change.security_role)),
            .cik = std::move(change.cik),
        };
        _state = next;
        // Copied under the lock, so a listener that subscribes another one cannot disturb the loop
        // below; the newcomer first hears of the next change.
        listeners = _listeners;
    }
    // A nested set() notifies its whole list before this loop continues with its own older state,
    // so a later listener can see generation 2 before generation 1.
    for (const auto& listener : listeners) {
        listener(next);
    }
    return next;
}

SymbolRequest ActiveSymbolController::request(std::string_view source) {
    std::string trimmed = normalized_source(source);
    // One lock covers both the copy and the id increment, so concurrent callers get distinct ids
    // and an identity that belongs to the generation beside it.
    std::lock_guard lock(_mutex);
    return SymbolRequest{
        .symbol = _state.symbol,
        .generation = _state.generation,
        .request_id = _next_request_id++,
        .source = std::move(trimmed),
        .requested_at = _clock.now(),
        .instrument_id = _state.instrument_id,
        .venue = _state.venue,
        .asset_class = _state.asset_class,
        .provider_symbols = _state.provider_symbols,
        .subtype = _state.subtype,
        .issuer_type = _state.issuer_type,
        .security_role = _state.security_role,
        .cik = _state.cik,
    };
}

// The generation catches a return to the same symbol: after AAPL, MSFT, AAPL it has risen by 2, so
// a request from the first AAPL period is refused although the symbol matches.
bool ActiveSymbolController::accepts(const SymbolRequest& request) const {
    std::lock_guard lock(_mutex);
    return request.symbol == _state.symbol && request.generation == _state.generation;
}

bool ActiveSymbolController::is_current(const SymbolRequest& request) const {
    return accepts(request);
}

} // namespace kelvoro::application
