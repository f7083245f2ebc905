/*
 * Gathers analyst values for a symbol from two providers, preferring a database cache to a network
 * request. load walks the providers in turn, reads a key for each and hands over to _load_dataset,
 * which answers from the cache, from a request already running elsewhere or from a new fetch.
 * Fetched payloads and failures go through _store, and cached rows come back through _from_entry.
 * Concurrent loads share the in-flight set and one generation counter per provider. A load notes
 * the counter before its request, and invalidate_provider advances it, so an answer that arrives
 * after a key change is dropped.
 */
#include "app/research/analyst/analyst_service.h"

#include "app/core/decimal.h"
#include "app/core/text.h"

#include <utility>

namespace kelvoro::research::analyst {

namespace {

// Labels under which _load_dataset keeps a failure's text and state in the cache. The leading
// underscore makes analyst_payload_values skip them, so they are not shown as figures.
constexpr std::string_view MESSAGE_LABEL = "_message";
constexpr std::string_view STATE_LABEL = "_state";

// An id other than Finnhub's gets the Alpha Vantage name, so callers must pass one of the two
// known ids.
std::string display_name_of(std::string_view provider_id) {
    return std::string(provider_id == FINNHUB_PROVIDER_ID ? FINNHUB_DISPLAY_NAME : ALPHA_VANTAGE_DISPLAY_NAME);
}

// The text a value shows when it is neither a number nor a decimal text (Python's str()).
std::string plain_text(const json::Value& value) {
    if (const auto* text = value.if_string())
        return *text;
    if (const auto* flag = value.if_bool())
        return *flag ? "True" : "False";
    if (value.is_null())
        return "None";
    if (const auto* number = value.if_number())
        return number->text;
    return json::dump(value);
}

// Tries an exact decimal first and falls back to text. A number outside the decimal reader's
// bounds keeps the digits it was written with. Text under a label ending in "Period" is not
// parsed, because a period such as "2025" would otherwise turn into a quantity.
ResearchFigure figure_of(std::string_view label, const json::Value& value) {
    if (const auto* number = value.if_number()) {
        // Every JSON number is finite; the bounds of the decimal reader still apply.
        if (auto decimal = core::Decimal::try_from_text(number->text); decimal && decimal->is_finite())
            return *decimal;
        return number->text;
    }
    if (const auto* text = value.if_string()) {
        if (!text::ends_with(label, "Period")) {
            // A cached "NaN" or "Infinity" is no figure: it stays the text it was.
            if (auto decimal = core::Decimal::try_from_text(*text); decimal && decimal->is_finite())
                return *decimal;
        }
        return *text;
    }
    return plain_text(value);
}

// Gives nothing for an absent entry or an empty text. A JSON null that is present becomes the text
// "None" and therefore counts as non-empty.
std::optional<std::string> non_empty_text(const json::Value* value) {
    if (value == nullptr)
        return std::nullopt;
    std::string text = plain_text(*value);
    if (text.empty())
        return std::nullopt;
    return text;
}

// The order of the tests matters: a label holding both "Analyst" and "Revenue Estimate" is a head
// count, so it must match "analysts" before the USD test sees it.
std::optional<std::string> units_of(std::string_view label) {
    if (label.find("Analyst") != std::string_view::npos || label == "Buy" || label == "Hold" || label == "Sell" ||
        label == "Strong Buy" || label == "Strong Sell")
        return "analysts";
    if (label.find("Revenue Estimate") != std::string_view::npos)
        return "USD";
    if (label.find("EPS Estimate") != std::string_view::npos)
        return "USD/shares";
    return std::nullopt;
}

// Tells a real answer from a cached failure, which carries the message label. Only a real answer
// may stand in as stale data when a refresh fails.
bool holds_answer(const AnalystCacheEntry& entry) {
    return !entry.payload.empty() && !entry.payload.contains(MESSAGE_LABEL);
}

// Releases an in-flight key however the load ends.
class InFlightRelease {
public:
    InFlightRelease(std::recursive_mutex& mutex, std::set<std::tuple<std::string, std::string, std::string>>& set,
                    std::tuple<std::string, std::string, std::string> key)
        : _mutex(mutex), _set(set), _key(std::move(key)) {}
    InFlightRelease(const InFlightRelease&) = delete;
    InFlightRelease& operator=(const InFlightRelease&) = delete;
    ~InFlightRelease() {
        std::lock_guard lock(_mutex);
        _set.erase(_key);
    }

private:
    std::recursive_mutex& _mutex;
    std::set<std::tuple<std::string, std::string, std::string>>& _set;
    // Held by value, while the mutex and the set are references into the service, which must
    // outlive the guard.
    std::tuple<std::string, std::string, std::string> _key;
};

} // namespace

// Source, reason, retrieval time and availability are the same for the whole payload; figure,
// units and possibly period are worked out per label.
AnalystValues analyst_payload_values(std::string_view provider_id, const AnalystPayload& payload,
                                     core::UtcTime retrieved_at, AnalystState state) {
    const bool cached = state == AnalystState::CACHED || state == AnalystState::STALE_CACHED;
    const std::string source = display_name_of(provider_id) + (cached ? " (cached)" : "");
    const std::string reason =
        "Provider-supplied analyst data; cache state " + std::string(analyst_state_text(state)) + ".";
    const auto recommendation_period = non_empty_text(payload.find(RECOMMENDATION_PERIOD_LABEL));
    // Kept apart from the text above: when the label is present but empty, the values get no
    // period, and the horizon lookup below is not tried.
    const bool has_recommendation_period = payload.contains(RECOMMENDATION_PERIOD_LABEL);

    AnalystValues values;
    for (const auto& [label, value] : payload) {
        if (text::starts_with(label, "_") || label == RETRIEVED_AT_LABEL)
            continue;
        ResearchValue research;
        research.value = figure_of(label, value);
        research.source = source;
        if (has_recommendation_period) {
            research.period = recommendation_period;
        } else if (provider_id == ALPHA_VANTAGE_PROVIDER_ID) {
            // The first word of the label names the horizon: "Q1 EPS Estimate" gives "Q1", and the
            // period is read from the "Q1 Period" entry. A label without a space is used whole.
            const std::string horizon = label.substr(0, label.find(' '));
            research.period = non_empty_text(payload.find(horizon + " Period"));
        }
        research.units = units_of(label);
        research.retrieved_at = retrieved_at;
        research.availability = state == AnalystState::STALE_CACHED ? Availability::STALE : Availability::AVAILABLE;
        research.selection_reason = reason;
        values.set(label, std::move(research));
    }
    return values;
}

AnalystService::AnalystService(std::filesystem::path database_path, security::CredentialStore& credentials,
                               AnalystServiceOptions options)
    : _cache(std::move(database_path)),
      _credentials(credentials),
      _providers{{
          {FINNHUB_PROVIDER_ID, FINNHUB_DISPLAY_NAME, FINNHUB_DATA_LIFETIME,
           options.finnhub ? options.finnhub : std::make_shared<FinnhubRecommendationClient>()},
          {ALPHA_VANTAGE_PROVIDER_ID, ALPHA_VANTAGE_DISPLAY_NAME, ALPHA_VANTAGE_DATA_LIFETIME,
           options.alpha_vantage ? options.alpha_vantage : std::make_shared<AlphaVantageEarningsEstimatesClient>()},
      }},
      _clock(options.clock != nullptr ? options.clock : &core::system_utc_clock()) {}

// Handles the providers one after another, so a failure state in one still leaves the other's
// values in the result. The generation argument is only copied into the result; it is unrelated to
// the per-provider counters that guard the cache.
AnalystResult AnalystService::load(std::string_view symbol, std::int64_t generation, bool force) {
    AnalystResult result;
    result.symbol = text::upper(text::strip(symbol));
    result.generation = generation;
    bool configured = false;
    for (const auto& provider : _providers) {
        std::optional<security::ProviderCredentials> credentials;
        try {
            credentials = _credentials.load(provider.id);
        } catch (const security::CredentialStorageError&) {
            result.provider_states.set(std::string(provider.id), AnalystState::UNAVAILABLE);
            result.messages.push_back(std::string(provider.display_name) +
                                      ": secure credential storage is unavailable.");
            continue;
        }
        // Points into credentials, which stays alive until the end of this iteration and so covers
        // the call below.
        const std::string* api_key = credentials ? credentials->value("api_key") : nullptr;
        if (api_key == nullptr) {
            result.provider_states.set(std::string(provider.id), AnalystState::NOT_CONFIGURED);
            continue;
        }
        configured = true;
        Outcome outcome = _load_dataset(provider, result.symbol, *api_key, force);
        for (auto& [label, value] : outcome.values)
            result.values.set(label, std::move(value));
        result.provider_states.set(std::string(provider.id), outcome.state);
        if (outcome.message)
            result.messages.push_back(std::move(*outcome.message));
    }
    bool all_not_configured = true;
    for (const auto& [id, state] : result.provider_states)
        all_not_configured = all_not_configured && state == AnalystState::NOT_CONFIGURED;
    // The hint to add a key appears only if both providers lack one. If one has no key and the
    // other's credential store failed, the storage message stands alone.
    if (!configured && all_not_configured)
        result.messages.emplace_back(NOT_CONFIGURED_MESSAGE);
    // Time at which the load finished. Values taken from the cache keep their own, older retrieval
    // time.
    result.retrieved_at = _clock->now();
    return result;
}

AnalystService::Outcome AnalystService::_load_dataset(const Provider& provider, const std::string& symbol,
                                                      const std::string& api_key, bool force) {
    const std::string dataset(provider.client->dataset());
    const auto entry = _cache.get(provider.id, symbol, dataset);
    // An unexpired failure is served here too, which is what holds back a new request during its
    // lifetime.
    if (entry && !force && entry->expires_at_utc > _clock->now())
        return _from_entry(provider, *entry, false, _clock->now());

    InFlightKey key{std::string(provider.id), symbol, dataset};
    std::uint64_t generation = 0;
    {
        // Test and insertion share one lock, so two loads cannot both find the key free. The
        // generation is read before the request starts, giving _store a baseline that a later
        // invalidation will differ from.
        std::lock_guard lock(_mutex);
        if (_in_flight.contains(key)) {
            if (entry)
                return _from_entry(provider, *entry, true, _clock->now());
            return Outcome{{}, AnalystState::UNAVAILABLE,
                           std::string(provider.display_name) + ": request already in progress."};
        }
        _in_flight.insert(key);
        generation = _generation(provider.id);
    }
    InFlightRelease release(_mutex, _in_flight, key);

    AnalystFetch fetched;
    try {
        // Runs without the lock. Exceptions other than AnalystProviderError leave the function,
        // and the guard above still frees the key.
        fetched = provider.client->fetch(symbol, api_key);
    } catch (const AnalystProviderError& error) {
        // The failure is not stored in this case: writing it would replace the older answer under
        // the same key. An expired entry therefore stays expired, and the next load asks the
        // provider again.
        if (entry && holds_answer(*entry)) {
            return Outcome{analyst_payload_values(provider.id, entry->payload, entry->retrieved_at_utc,
                                                  AnalystState::STALE_CACHED),
                           AnalystState::STALE_CACHED,
                           std::string(provider.display_name) + ": " + error.what() + "; showing stale cached data."};
        }
        // The state is stored both in the payload and as the row's status, so _from_entry can
        // rebuild this outcome later. A failure at 10:00 is served until 10:30 unless a load is
        // forced.
        const std::string state_text(analyst_state_text(error.state()));
        AnalystPayload failure;
        failure.set(std::string(MESSAGE_LABEL), json::Value(std::string(error.what())));
        failure.set(std::string(STATE_LABEL), json::Value(state_text));
        const core::UtcTime now = _clock->now();
        _store(provider, symbol, generation, failure, now, now + FAILURE_LIFETIME,
               AnalystPutOptions{.provider_timestamp_utc = std::nullopt, .status = state_text});
        return Outcome{{}, error.state(), std::string(error.what())};
    }
    // Read after the fetch, so the lifetime starts when the answer arrived: a Finnhub answer at
    // 09:00 expires at 15:00.
    const core::UtcTime stored_at = _clock->now();
    _store(provider, symbol, generation, fetched.payload, stored_at, stored_at + provider.lifetime,
           AnalystPutOptions{.provider_timestamp_utc = fetched.period, .status = "ok"});
    // Returned to the caller whether or not _store kept the row.
    return Outcome{analyst_payload_values(provider.id, fetched.payload, stored_at, AnalystState::FRESH),
                   AnalystState::FRESH, std::nullopt};
}

AnalystService::Outcome AnalystService::_from_entry(const Provider& provider, const AnalystCacheEntry& entry,
                                                    bool stale, core::UtcTime now) const {
    // Either sign marks a failure, which yields no values and ignores the stale flag. A string
    // under the state label takes precedence over the row's status, and a text that names no known
    // state ends as UNAVAILABLE.
    if (entry.status != "ok" || entry.payload.contains(MESSAGE_LABEL)) {
        std::optional<AnalystState> state;
        if (const auto* stored = entry.payload.find(STATE_LABEL); stored != nullptr && stored->is_string())
            state = analyst_state_from_text(stored->as_string());
        else
            state = analyst_state_from_text(entry.status);
        std::string message;
        if (const auto* stored = entry.payload.find(MESSAGE_LABEL); stored != nullptr)
            message = plain_text(*stored);
        if (message.empty())
            message = std::string(provider.display_name) + " is unavailable.";
        return Outcome{{}, state.value_or(AnalystState::UNAVAILABLE), std::move(message)};
    }
    const AnalystState state = stale || entry.is_stale_at(now) ? AnalystState::STALE_CACHED : AnalystState::CACHED;
    std::string message = std::string(provider.display_name) + ": showing " +
                          (state == AnalystState::STALE_CACHED ? "stale " : "") + "cached data.";
    return Outcome{analyst_payload_values(provider.id, entry.payload, entry.retrieved_at_utc, state), state,
                   std::move(message)};
}

// The lock is not held across the database write, so the generation is compared on both sides of
// it. With 3 noted at the start, a move to 4 before the first check skips the write, and a move
// between the checks erases the row.
void AnalystService::_store(const Provider& provider, const std::string& symbol, std::uint64_t generation,
                            const AnalystPayload& payload, core::UtcTime retrieved, core::UtcTime expires,
                            const AnalystPutOptions& options) {
    const std::string dataset(provider.client->dataset());
    // A key change since the request started: what came back belongs to the old key and must
    // not be shown as cached (nor block the new key for 30 minutes as a cached failure).
    if (_generation(provider.id) != generation)
        return;
    _cache.put(provider.id, symbol, dataset, payload, retrieved, expires, options);
    // The invalidation may have cleared the table before this write landed; undo the write so
    // that the old key's answer does not survive the clear. At worst this costs a newer load's
    // entry, which the next load fetches again.
    if (_generation(provider.id) != generation)
        _cache.erase(provider.id, symbol, dataset);
}

// Takes the lock itself and is also called by _load_dataset while that lock is held, which is why
// the mutex is recursive.
std::uint64_t AnalystService::_generation(std::string_view provider_id) const {
    std::lock_guard lock(_mutex);
    return _generations[provider_id == FINNHUB_PROVIDER_ID ? 0 : 1];
}

void AnalystService::invalidate_provider(std::string_view provider_id) {
    // Without this test an unknown id would fall into slot 1 and invalidate running Alpha Vantage
    // loads.
    if (provider_id != FINNHUB_PROVIDER_ID && provider_id != ALPHA_VANTAGE_PROVIDER_ID)
        return;
    {
        // The generation moves before the rows go, so a load that checks it after the clear
        // has started sees the change.
        std::lock_guard lock(_mutex);
        ++_generations[provider_id == FINNHUB_PROVIDER_ID ? 0 : 1];
    }
    _cache.clear(provider_id);
}

} // namespace kelvoro::research::analyst
