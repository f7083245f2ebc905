/*
 * Holds the shared rules behind the provider contracts. Enum values and their texts are converted
 * through parallel tables, in both directions. FreshnessPolicy decides whether a timestamp is
 * recent enough and its delay class allowed, with every overload ending in the one that takes an
 * explicit now. Waiting times reported by providers pass through one clamp before they become
 * durations or are stored in RateLimited. The rest makes request ids, looks up symbol overrides
 * and asks an adapter for its search interface or type name.
 */
#include "app/market_data/contracts.h"

#include "app/core/clock.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace kelvoro::market_data {

namespace {

// Order matters twice: to_text indexes this table by enum value, and find_member pairs it by
// position with ALL_ASSET_CLASSES. A surplus entry fails to compile, but a forgotten one only
// leaves an empty text at the end. The same holds for the three tables below.
constexpr std::array<std::string_view, ALL_ASSET_CLASSES.size()> ASSET_CLASS_TEXTS = {
    "equity",
    "etf",
    "etn",
    "adr",
    "closed_end_fund",
    "preferred",
    "warrant",
    "right",
    "unit",
    "mutual_fund",
    "otc",
    "index",
    "future",
    "option",
    "fx",
    "crypto_spot",
    "commodity_spot",
    "crypto_perpetual",
    "crypto_future",
    "macro",
    "unknown",
};
constexpr std::array<std::string_view, ALL_CAPABILITIES.size()> CAPABILITY_TEXTS = {
    "quote",        "bid_ask",      "historical",    "intraday", "streaming",         "trades",
    "candles",      "fundamentals", "symbol_search", "universe", "corporate_actions", "market_status",
    "macro_series", "news",
};
constexpr std::array<std::string_view, ALL_CREDENTIAL_KINDS.size()> CREDENTIAL_KIND_TEXTS = {
    "none", "api_key", "token"};
constexpr std::array<std::string_view, ALL_DELAY_CLASSES.size()> DELAY_CLASS_TEXTS = {
    "realtime", "delayed", "end_of_day", "reference"};

// Exact, case-sensitive comparison in table order. Sharing N makes arrays of different lengths a
// compile error.
template <class E, std::size_t N>
std::optional<E> find_member(const std::array<E, N>& members, const std::array<std::string_view, N>& texts,
                             std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text) {
            return members[i];
        }
    }
    return std::nullopt;
}

// The throwing counterpart of find_member; an unknown text such as "bond" yields "'bond' is not a
// valid AssetClass".
template <class E, std::size_t N>
E require_member(const std::array<E, N>& members, const std::array<std::string_view, N>& texts,
                 std::string_view text, std::string_view type_name) {
    if (auto found = find_member(members, texts, text)) {
        return *found;
    }
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid " + std::string(type_name));
}

} // namespace

std::string_view to_text(AssetClass value) {
    // at() throws std::out_of_range for a value cast from outside the enum's range, where [] would
    // read past the table.
    return ASSET_CLASS_TEXTS.at(static_cast<std::size_t>(value));
}
std::string_view to_text(Capability value) {
    return CAPABILITY_TEXTS.at(static_cast<std::size_t>(value));
}
std::string_view to_text(CredentialKind value) {
    return CREDENTIAL_KIND_TEXTS.at(static_cast<std::size_t>(value));
}
std::string_view to_text(DelayClass value) {
    return DELAY_CLASS_TEXTS.at(static_cast<std::size_t>(value));
}

AssetClass asset_class_from_text(std::string_view text) {
    return require_member(ALL_ASSET_CLASSES, ASSET_CLASS_TEXTS, text, "AssetClass");
}
Capability capability_from_text(std::string_view text) {
    return require_member(ALL_CAPABILITIES, CAPABILITY_TEXTS, text, "Capability");
}
CredentialKind credential_kind_from_text(std::string_view text) {
    return require_member(ALL_CREDENTIAL_KINDS, CREDENTIAL_KIND_TEXTS, text, "CredentialKind");
}
DelayClass delay_class_from_text(std::string_view text) {
    return require_member(ALL_DELAY_CLASSES, DELAY_CLASS_TEXTS, text, "DelayClass");
}

// For texts that may legitimately be unknown: nullopt takes the place of the exception.
std::optional<AssetClass> try_asset_class_from_text(std::string_view text) {
    return find_member(ALL_ASSET_CLASSES, ASSET_CLASS_TEXTS, text);
}
std::optional<Capability> try_capability_from_text(std::string_view text) {
    return find_member(ALL_CAPABILITIES, CAPABILITY_TEXTS, text);
}
std::optional<CredentialKind> try_credential_kind_from_text(std::string_view text) {
    return find_member(ALL_CREDENTIAL_KINDS, CREDENTIAL_KIND_TEXTS, text);
}
std::optional<DelayClass> try_delay_class_from_text(std::string_view text) {
    return find_member(ALL_DELAY_CLASSES, DELAY_CLASS_TEXTS, text);
}

bool FreshnessPolicy::accepts(core::UtcTime timestamp, DelayClass delay_class, core::UtcTime now) const {
    // Differences of two representable instants fit easily in 64-bit microseconds; anything
    // else (a corrupt provider time) is refused before it is subtracted.
    if (!core::is_representable(timestamp) || !core::is_representable(now)) {
        return false;
    }
    // Positive when the timestamp lies in the future, negative when it lies in the past.
    const core::Microseconds ahead = timestamp - now;
    if (ahead > MAX_FUTURE_SKEW) {
        return false;
    }
    // The negated value is the age. With max_age at 60 s, a timestamp 60 s old passes and one 61 s
    // old is refused.
    if (-ahead > max_age) {
        return false;
    }
    if (delay_class == DelayClass::DELAYED && !allow_delayed) {
        return false;
    }
    if ((delay_class == DelayClass::END_OF_DAY || delay_class == DelayClass::REFERENCE) &&
        !allow_end_of_day) {
        return false;
    }
    return true;
}

bool FreshnessPolicy::accepts(core::LocalTime naive_timestamp, DelayClass delay_class,
                              core::UtcTime now) const {
    // Reads a time without a zone as UTC, unlike the market calendar, which reads one as New York
    // time.
    return accepts(core::UtcTime{naive_timestamp.time_since_epoch()}, delay_class, now);
}

bool FreshnessPolicy::accepts(core::UtcTime timestamp, DelayClass delay_class) const {
    return accepts(timestamp, delay_class, core::system_utc_clock().now());
}

bool terms_allow_use(const ProviderTerms& terms) {
    return terms.decision == TERMS_DECISION_ENABLED || terms.decision == TERMS_DECISION_BYO_ENABLED;
}

bool ProviderDescriptor::serves(AssetClass asset_class, Capability capability) const {
    // The two sets are tested separately, so a descriptor cannot limit a capability to just some
    // of its asset classes.
    return asset_classes.contains(asset_class) && capabilities.contains(capability);
}

// A random version 4 UUID written as 32 lowercase hex digits without hyphens.
std::string new_request_id() {
    // One generator per thread: no lock on the hot path, and each is seeded from the OS.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<std::uint8_t, 16> bytes{};
    // Two 64-bit draws fill the 16 bytes, lowest byte of each word first.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t word = generator();
        for (std::size_t j = 0; j < 8; ++j) {
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // Only the high four bits are replaced: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are replaced: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(32, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = HEX[bytes[i] >> 4];
        out[2 * i + 1] = HEX[bytes[i] & 0x0F];
    }
    return out;
}

FabricRequest FabricRequest::with_canonical_symbol(std::string symbol) const {
    FabricRequest copy = *this;
    copy.canonical_symbol = std::move(symbol);
    return copy;
}

// The first entry whose id matches exactly wins; nullopt means there is no override for this
// provider.
std::optional<std::string> provider_symbol_override(const FabricRequest& request,
                                                    std::string_view provider_id) {
    for (const auto& [id, symbol] : request.provider_symbol_overrides) {
        if (id == provider_id) {
            return symbol;
        }
    }
    return std::nullopt;
}

// Returns null when the payload holds another alternative. The pointer refers into the result, so
// it must not outlive it or a change of its payload.
const json::Object* payload_mapping(const FabricResult& result) {
    return std::get_if<json::Object>(&result.payload);
}

std::optional<double> clamp_retry_after_seconds(std::optional<double> seconds) {
    // NaN fails both comparisons below and would otherwise be returned as it is. Infinities need
    // no such test: they end at 0 or at the maximum.
    if (!seconds || std::isnan(*seconds)) {
        return std::nullopt;
    }
    if (*seconds < 0.0) {
        return 0.0;
    }
    if (*seconds > MAX_RETRY_AFTER_SECONDS) {
        return MAX_RETRY_AFTER_SECONDS;
    }
    return *seconds;
}

// A NaN counts as no wait at all; 1.5 becomes 1,500,000 microseconds.
core::Microseconds retry_after_duration(double seconds) {
    const double clamped = clamp_retry_after_seconds(seconds).value_or(0.0);
    // Within [0, 7 days] the product is far below 2^63, so the conversion is defined.
    return core::Microseconds{static_cast<std::int64_t>(std::llround(clamped * 1e6))};
}

core::UtcTime clamp_reset_at(core::UtcTime reset_at, core::UtcTime now) {
    const core::Microseconds limit = retry_after_duration(MAX_RETRY_AFTER_SECONDS);
    // Compares by subtraction because now + limit could pass the largest representable time. That
    // close to the end, the result is the earlier of reset_at and now.
    if (now > core::MAX_UTC_TIME - limit) {
        return reset_at < now ? reset_at : now;
    }
    const core::UtcTime latest = now + limit;
    // Only the far side is limited: a reset 30 days ahead becomes 7 days ahead, and one in the
    // past is returned unchanged.
    return reset_at > latest ? latest : reset_at;
}

// Clamping here means the stored wait is either absent or within the allowed range.
RateLimited::RateLimited(std::optional<double> retry_after_seconds)
    : FabricProviderError(std::string(MESSAGE)),
      _retry_after_seconds(clamp_retry_after_seconds(retry_after_seconds)) {}

ProviderNotRegistered::ProviderNotRegistered(const std::string& provider_id)
    : std::out_of_range("Provider '" + provider_id + "' is not registered."), _provider_id(provider_id) {}

// Null when the adapter does not implement instrument search. The pointer refers to the same
// object, so ownership stays with the caller.
InstrumentSearchAdapter* as_instrument_search(MarketDataAdapter& adapter) {
    return dynamic_cast<InstrumentSearchAdapter*>(&adapter);
}

const InstrumentSearchAdapter* as_instrument_search(const MarketDataAdapter& adapter) {
    return dynamic_cast<const InstrumentSearchAdapter*>(&adapter);
}

std::string adapter_type_name(const MarketDataAdapter& adapter) {
    // typeid on a reference to a polymorphic class names the object's real type, not
    // MarketDataAdapter.
    const char* mangled = typeid(adapter).name();
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) {
        return mangled;
    }
    std::string out(demangled);
    // __cxa_demangle allocates its buffer with malloc, so free must release it, after the copy
    // into out.
    std::free(demangled);
    // The class's own name, as the report shows it; a template keeps its full spelling.
    if (out.find('<') == std::string::npos) {
        if (const std::size_t colon = out.rfind("::"); colon != std::string::npos) {
            out.erase(0, colon + 2);
        }
    }
    return out;
#else
    return mangled;
#endif
}

} // namespace kelvoro::market_data
