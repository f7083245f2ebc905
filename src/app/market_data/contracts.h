#pragma once
// The shared vocabulary of the market-data fabric: the text-valued enumerations, a provider's
// reviewed terms and descriptor, the request and result that pass between the router and the
// adapters, the local rate-limit state, the provider errors and the adapter interface.
//
// Every record here is a value: once built it is only read, so a const instance may be shared
// between threads without a lock. Adapters are called from the router's worker threads, several
// at a time; each adapter guards its own mutable state.
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/models/catalyst_event.h"
#include "app/models/records.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoro::market_data {

// ---------------------------------------------------------------------------------------------
// Enumerations. The lower-case text of a member is what crosses every boundary (cache keys,
// health-window keys, canonical instrument ids, diagnostics, stored rows). The *_from_text
// functions are exact (no trimming or case folding) and throw std::invalid_argument for a text
// that names no member; the try_* forms return nullopt instead.

enum class AssetClass {
    EQUITY,
    ETF,
    ETN,
    ADR,
    CLOSED_END_FUND,
    PREFERRED,
    WARRANT,
    RIGHT,
    UNIT,
    MUTUAL_FUND,
    OTC,
    INDEX,
    FUTURE,
    OPTION,
    FX,
    CRYPTO_SPOT,
    COMMODITY_SPOT,
    CRYPTO_PERPETUAL,
    CRYPTO_FUTURE,
    MACRO,
    UNKNOWN,
};

enum class Capability {
    QUOTE,
    BID_ASK,
    HISTORICAL,
    INTRADAY,
    STREAMING,
    TRADES,
    CANDLES,
    FUNDAMENTALS,
    SYMBOL_SEARCH,
    UNIVERSE,
    CORPORATE_ACTIONS,
    MARKET_STATUS,
    MACRO_SERIES,
    NEWS,
};

enum class CredentialKind { NONE, API_KEY, TOKEN };

// REFERENCE is reference data (macro series and the like), not a market observation.
enum class DelayClass { REALTIME, DELAYED, END_OF_DAY, REFERENCE };

// Every member, in declaration order.
inline constexpr std::array<AssetClass, 21> ALL_ASSET_CLASSES = {
    AssetClass::EQUITY,
    AssetClass::ETF,
    AssetClass::ETN,
    AssetClass::ADR,
    AssetClass::CLOSED_END_FUND,
    AssetClass::PREFERRED,
    AssetClass::WARRANT,
    AssetClass::RIGHT,
    AssetClass::UNIT,
    AssetClass::MUTUAL_FUND,
    AssetClass::OTC,
    AssetClass::INDEX,
    AssetClass::FUTURE,
    AssetClass::OPTION,
    AssetClass::FX,
    AssetClass::CRYPTO_SPOT,
    AssetClass::COMMODITY_SPOT,
    AssetClass::CRYPTO_PERPETUAL,
    AssetClass::CRYPTO_FUTURE,
    AssetClass::MACRO,
    AssetClass::UNKNOWN,
};
inline constexpr std::array<Capability, 14> ALL_CAPABILITIES = {
    Capability::QUOTE,         Capability::BID_ASK,  Capability::HISTORICAL,        Capability::INTRADAY,
    Capability::STREAMING,     Capability::TRADES,   Capability::CANDLES,           Capability::FUNDAMENTALS,
    Capability::SYMBOL_SEARCH, Capability::UNIVERSE, Capability::CORPORATE_ACTIONS, Capability::MARKET_STATUS,
    Capability::MACRO_SERIES,  Capability::NEWS,
};
inline constexpr std::array<CredentialKind, 3> ALL_CREDENTIAL_KINDS = {
    CredentialKind::NONE, CredentialKind::API_KEY, CredentialKind::TOKEN};
inline constexpr std::array<DelayClass, 4> ALL_DELAY_CLASSES = {
    DelayClass::REALTIME, DelayClass::DELAYED, DelayClass::END_OF_DAY, DelayClass::REFERENCE};

std::string_view to_text(AssetClass value);
std::string_view to_text(Capability value);
std::string_view to_text(CredentialKind value);
std::string_view to_text(DelayClass value);

AssetClass asset_class_from_text(std::string_view text);
Capability capability_from_text(std::string_view text);
CredentialKind credential_kind_from_text(std::string_view text);
DelayClass delay_class_from_text(std::string_view text);

std::optional<AssetClass> try_asset_class_from_text(std::string_view text);
std::optional<Capability> try_capability_from_text(std::string_view text);
std::optional<CredentialKind> try_credential_kind_from_text(std::string_view text);
std::optional<DelayClass> try_delay_class_from_text(std::string_view text);

// QUOTE is the one interactive capability (its own pool, priority at the execution gates);
// every other capability is background work.
constexpr bool is_interactive(Capability capability) {
    return capability == Capability::QUOTE;
}

// ---------------------------------------------------------------------------------------------
// Freshness

// How far a source time may lie ahead of the reference instant before it is refused (clock skew
// between provider and machine).
inline constexpr core::Microseconds MAX_FUTURE_SKEW{std::chrono::minutes{5}};

// An age rule for one result.
struct FreshnessPolicy {
    core::Microseconds max_age{}; // required: oldest acceptable source time, back from `now`
    bool allow_delayed{true};     // a DELAYED result may pass
    bool allow_end_of_day{false}; // an END_OF_DAY or REFERENCE result may pass

    // Boundaries are inclusive: exactly MAX_FUTURE_SKEW ahead passes, exactly `max_age` old
    // passes; one microsecond more is refused. A timestamp outside years 1 to 9999 is refused.
    bool accepts(core::UtcTime timestamp, DelayClass delay_class, core::UtcTime now) const;
    // A zone-less timestamp is read as UTC.
    bool accepts(core::LocalTime naive_timestamp, DelayClass delay_class, core::UtcTime now) const;
    // Against the system clock's current instant.
    bool accepts(core::UtcTime timestamp, DelayClass delay_class) const;

    bool operator==(const FreshnessPolicy&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Provider terms and descriptor

inline constexpr std::string_view TERMS_DECISION_ENABLED = "enabled";
// Used with the user's own key.
inline constexpr std::string_view TERMS_DECISION_BYO_ENABLED = "byo_enabled";
inline constexpr std::string_view TERMS_DECISION_DISABLED = "disabled";

// How a provider's terms of use were reviewed.
struct ProviderTerms {
    std::string documentation_url{}; // required: where the provider documents its service
    std::string reviewed_on{};       // required: ISO 8601 calendar date
    std::string automated_access{};  // required: what machine access the terms allow
    std::string attribution{};       // credit line every result of this provider carries
    std::string caching{};
    std::string redistribution{};
    std::string decision{TERMS_DECISION_DISABLED}; // "enabled", "byo_enabled" or "disabled"
    std::string reason{}; // the reviewer's one-sentence justification, shown to the user

    bool operator==(const ProviderTerms&) const = default;
};

// True for "enabled" and "byo_enabled".
bool terms_allow_use(const ProviderTerms& terms);

struct ProviderDescriptor {
    std::string provider_id{};                            // required: lower-case id
    std::string display_name{};                           // required
    std::set<AssetClass> asset_classes{};                 // required
    std::set<Capability> capabilities{};                  // required
    bool requires_credentials{false};                     // required: the user's own key is needed
    CredentialKind credential_kind{CredentialKind::NONE}; // required
    DelayClass delay_class{DelayClass::DELAYED};          // required
    ProviderTerms terms{};                                // required
    bool enabled{false};                                  // only enabled adapters are ever asked
    int max_concurrency{2};                               // concurrent requests its execution gate admits
    double minimum_request_interval_seconds{0.0};         // least spacing between two request starts

    // Lists both the asset class and the capability (says nothing of `enabled`).
    bool serves(AssetClass asset_class, Capability capability) const;

    bool operator==(const ProviderDescriptor&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Request

// 32 lower-case hexadecimal digits of a random (version 4) UUID. Thread-safe.
std::string new_request_id();

// One request for one capability of one canonical instrument.
//
// `request_id` is minted afresh by every construction (designated or positional initialisation
// leaves it to its default), while a copy keeps it: the router's override path copies a request,
// changes `canonical_symbol` and still expects the adapter's result to echo the original id.
struct FabricRequest {
    // "instrument:" and the store's instrument id, or the asset-class text, ":" and the upper-case
    // symbol ("equity:AAPL").
    std::string canonical_instrument_id{};       // required
    std::string canonical_symbol{};              // required: application notation, upper case
    AssetClass asset_class{AssetClass::UNKNOWN}; // required
    Capability capability{Capability::QUOTE};    // required
    std::optional<std::string> venue{};          // exchange or venue of the symbol
    std::vector<std::string> requested_fields{}; // carried, read by nothing in the fabric
    std::optional<core::UtcTime> start{};        // first instant of a history range
    std::optional<core::UtcTime> end{};          // last instant of a history range
    std::optional<std::string> interval{};       // bar interval ("1day" and the like)
    std::string adjustment{"raw"};               // models::AdjustmentMode text
    std::optional<FreshnessPolicy> freshness{};  // replaces the default freshness rules
    std::string caller_context{"application"};   // label of the calling feature; carried only
    // (provider id, provider symbol): the symbol to send to exactly that provider in place of
    // `canonical_symbol`. The first pair naming a provider wins.
    std::vector<std::pair<std::string, std::string>> provider_symbol_overrides{};
    std::string request_id{new_request_id()};

    // A copy with another canonical symbol and the same request id.
    FabricRequest with_canonical_symbol(std::string symbol) const;

    bool operator==(const FabricRequest&) const = default;
};

// The override for exactly `provider_id` (no prefix or case matching), if any.
std::optional<std::string> provider_symbol_override(const FabricRequest& request,
                                                    std::string_view provider_id);

// ---------------------------------------------------------------------------------------------
// Result

// HISTORICAL and CANDLES as records: daily bars and corporate actions.
struct HistoryPayload {
    std::vector<models::OhlcvBar> bars{};
    std::vector<models::CorporateAction> actions{};

    bool operator==(const HistoryPayload&) const = default;
};

// NEWS as records, newest first.
using NewsPayload = std::vector<models::CatalystEvent>;

// A provider's answer in one of the forms the fabric understands:
// - std::monostate: no payload (refused by validation as missing);
// - QuoteSnapshot: QUOTE as a record;
// - json::Object (a mapping): QUOTE with "price" or "last" (decimal text or number), "volume" and
//   other keys; HISTORICAL/CANDLES with "bars" (a list of row mappings or a mapping from a date
//   text to a row; rows carry "open", "high", "low", "close", "volume" and a time under
//   "datetime", "date" or "timestamp"); MACRO_SERIES with "observations";
// - HistoryPayload: HISTORICAL/CANDLES as records;
// - NewsPayload: NEWS as records.
// Top-level mapping keys "price", "last", "open", "high", "low" and "close" are checked as numbers
// by validation.
using FabricPayload =
    std::variant<std::monostate, models::QuoteSnapshot, json::Object, HistoryPayload, NewsPayload>;

// One provider's answer, with its provenance. An adapter's result echoes its request: the same
// request_id, canonical_instrument_id, capability and canonical_symbol (case ignored), and a
// venue equal to the request's (case ignored) when both name one.
struct FabricResult {
    std::string request_id{};
    std::string provider_id{};
    std::string provider_symbol{}; // the symbol as sent to the provider
    std::string canonical_instrument_id{};
    std::string canonical_symbol{};
    Capability capability{Capability::QUOTE};
    // The source's own time of the observation. Adapters read a zone-less provider time as UTC.
    core::UtcTime provider_timestamp{};
    core::UtcTime received_at{}; // receipt
    DelayClass delay_class{DelayClass::DELAYED};
    std::string currency{};
    std::optional<std::string> venue{};
    FabricPayload payload{};
    std::string attribution{};         // the descriptor's terms attribution
    std::int64_t cache_ttl_seconds{0}; // how long the result cache may serve it; 0: never cached
    std::vector<std::string> warnings{};

    bool operator==(const FabricResult&) const = default;
};

// The mapping payload, or nullptr for any other form.
const json::Object* payload_mapping(const FabricResult& result);

// ---------------------------------------------------------------------------------------------
// Rate limits and errors

// An adapter's own view of its quota. The router reads `limited` and `retry_after_seconds`; the
// other two are informational.
struct RateLimitState {
    bool limited{false};
    std::optional<double> retry_after_seconds{};
    std::optional<std::int64_t> remaining{};
    std::optional<core::UtcTime> reset_at{};

    bool operator==(const RateLimitState&) const = default;
};

// The longest wait a provider may impose on us. Retry-After values and reset times come from
// outside; unbounded they would overflow a time point when added to "now".
inline constexpr double MAX_RETRY_AFTER_SECONDS = 7.0 * 24 * 3600;

// NaN and absent give absent; anything else is clamped to [0, MAX_RETRY_AFTER_SECONDS] (an
// infinite wait becomes the maximum).
std::optional<double> clamp_retry_after_seconds(std::optional<double> seconds);
// Seconds to a duration, clamped as above (NaN gives zero); safe to add to any representable now.
core::Microseconds retry_after_duration(double seconds);
// A provider's reset time, at most MAX_RETRY_AFTER_SECONDS after `now`.
core::UtcTime clamp_reset_at(core::UtcTime reset_at, core::UtcTime now);

// A provider request failed. The message is safe to show: never a key, token or request address.
class FabricProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The provider (or a local quota, or a full execution-gate queue) asks to be left alone. Every
// handler that catches both kinds catches RateLimited first.
class RateLimited : public FabricProviderError {
public:
    static constexpr std::string_view MESSAGE = "Provider rate limit reached.";

    // The wait is clamped (clamp_retry_after_seconds) because it comes from outside.
    explicit RateLimited(std::optional<double> retry_after_seconds = std::nullopt);

    std::optional<double> retry_after_seconds() const { return _retry_after_seconds; }

private:
    std::optional<double> _retry_after_seconds;
};

// The look-up failure of the provider registries: "Provider '<provider id>' is not registered.".
class ProviderNotRegistered : public std::out_of_range {
public:
    explicit ProviderNotRegistered(const std::string& provider_id);

    const std::string& provider_id() const { return _provider_id; }

private:
    std::string _provider_id;
};

// ---------------------------------------------------------------------------------------------
// Adapters

// One provider behind one interface. Implementations are final, hold their descriptor for their
// whole life and are called from several worker threads at once (guarding their own state).
class MarketDataAdapter {
public:
    virtual ~MarketDataAdapter() = default;

    virtual const ProviderDescriptor& descriptor() const = 0;
    // The provider's notation of an application symbol; an unusable symbol throws
    // std::invalid_argument (each adapter has its own rule).
    virtual std::string normalize_symbol(std::string_view symbol) const = 0;
    // The provider's symbol for a request, from its canonical_symbol (which the router has
    // already replaced by an override where one applies).
    virtual std::string provider_symbol_for(const FabricRequest& request) const = 0;
    // Performs the request; blocks. Failures are thrown: RateLimited, FabricProviderError or any
    // other kind, which the router records by the name of its kind. Called only through the
    // provider's execution gate, from a worker thread.
    virtual FabricResult request(const FabricRequest& request) = 0;
    // Whether the adapter can serve at all (keyed adapters: whether the user's key is stored).
    virtual bool health_check() = 0;
    // Asked before every request.
    virtual RateLimitState rate_limit_state() = 0;
    // The provider's product list; empty for adapters without a universe.
    virtual std::vector<json::Object> list_instruments() = 0;
};

// One row of an instrument search, as a provider describes it (canonical_symbol, provider_symbol,
// name, venue, currency, instrument_type, ... in the adapter's order).
using ProviderDiscoveryRow = json::Object;

// The optional search of adapters whose descriptor lists SYMBOL_SEARCH. An adapter offers it by
// deriving from this interface as well; callers find it with as_instrument_search().
class InstrumentSearchAdapter {
public:
    virtual ~InstrumentSearchAdapter() = default;
    virtual std::vector<ProviderDiscoveryRow> search_instruments(std::string_view query, int limit) = 0;
};

// The search interface of an adapter, or nullptr when it offers none.
InstrumentSearchAdapter* as_instrument_search(MarketDataAdapter& adapter);
const InstrumentSearchAdapter* as_instrument_search(const MarketDataAdapter& adapter);

// The adapter's concrete class name without its namespaces ("YahooFabricAdapter"), for the
// diagnostic report.
std::string adapter_type_name(const MarketDataAdapter& adapter);

} // namespace kelvoro::market_data
