#pragma once
// The value records that cross every boundary: instrument key, instrument, quote, daily bar,
// provider description, corporate action and triggered rule alert.
//
// Records are aggregates: build them by position or with designated initialisers; fields with a
// default may be left out from the right. The field order is part of the contract (callers
// build by position), so never reorder. Equality compares every field in order; decimals compare
// by value (1.0 == 1.00), as the records' owners expect.
//
// Fields documented as required have a zero placeholder only so that a record is never
// indeterminate; callers always supply them.
#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/core/time.h"
#include "app/models/enums.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvoro::models {

// The key of an instrument; also a map key (std::hash below).
struct InstrumentIdentifier {
    std::string symbol{};                  // required
    std::optional<std::string> exchange{}; // none
    std::optional<std::string> isin{};     // none
    std::optional<std::string> figi{};     // none

    bool operator==(const InstrumentIdentifier&) const = default;
};

// An instrument as a provider describes it.
struct Instrument {
    InstrumentIdentifier identifier{};        // required
    std::string name{};                       // required: display name
    AssetType asset_type{AssetType::unknown}; // required
    std::string currency{"USD"};              // ISO currency code
    std::string provider{"unspecified"};      // id of the provider that described it
    std::optional<std::string> country{};
    std::optional<std::string> sector{};

    bool operator==(const Instrument&) const = default;
};

// Who answered a request.
struct ProviderMetadata {
    std::string provider_id{};   // required: lower-case provider id
    std::string provider_name{}; // required: display name
    bool supports_real_time{false};
    bool supports_adjusted{false};
    DataDelay delay_label{DataDelay::delayed};
    // Free-form capability notes filled by the provider, members in insertion order.
    json::Object capabilities{};

    bool operator==(const ProviderMetadata&) const = default;
};

// One quote. Fields 1 to 8 are required (the optional ones among them may be none).
struct QuoteSnapshot {
    Instrument instrument{};                           // required
    core::Decimal last{};                              // required: last price
    std::optional<core::Decimal> previous_close{};     // required: previous regular-session close
    std::optional<std::int64_t> volume{};              // required: day volume
    core::UtcTime timestamp{};                         // required: when the quote was received
    std::optional<core::UtcTime> provider_timestamp{}; // required: the provider's time of the price
    DataDelay delay_label{DataDelay::delayed};         // required
    std::optional<std::int64_t> delay_seconds{};       // required: stated delay in seconds
    std::string source_timezone{"UTC"};                // zone in which the source states its times
    std::string currency{"USD"};
    DataFreshnessState freshness{DataFreshnessState::live};
    std::optional<core::Decimal> day_low{};
    std::optional<core::Decimal> day_high{};
    std::optional<core::Decimal> fifty_two_week_low{};
    std::optional<core::Decimal> fifty_two_week_high{};
    std::optional<std::int64_t> average_volume{};
    std::optional<core::Decimal> market_cap{};
    std::optional<core::Decimal> dividend_rate{};
    std::optional<core::Decimal> dividend_yield{};
    std::optional<core::Decimal> pre_market_price{};
    std::optional<core::Decimal> pre_market_change{};
    std::optional<core::Decimal> pre_market_change_percent{};
    std::optional<core::Decimal> after_hours_price{};
    std::optional<core::Decimal> after_hours_change{};
    std::optional<core::Decimal> after_hours_change_percent{};

    bool operator==(const QuoteSnapshot&) const = default;
};

// One daily bar.
struct OhlcvBar {
    InstrumentIdentifier instrument{};   // required
    core::Date date{};                   // required: the trading day
    core::Decimal open{};                // required
    core::Decimal high{};                // required
    core::Decimal low{};                 // required
    core::Decimal close{};               // required
    std::int64_t volume{0};              // required
    std::string provider{};              // required: id of the provider the bar came from
    bool adjusted{false};                // prices adjusted for corporate actions
    std::optional<std::string> source{}; // free-form origin note of the provider
    std::optional<core::UtcTime> provider_timestamp{};
    std::string source_timezone{"UTC"};

    bool operator==(const OhlcvBar&) const = default;
};

// Element type of the provider contract's corporate-action request, which every provider
// refuses; kept so the contract is complete.
struct CorporateAction {
    InstrumentIdentifier instrument{}; // required
    std::string action_type{};         // required
    core::Date effective_at{};         // required
    json::Object details{};            // required

    bool operator==(const CorporateAction&) const = default;
};

// One triggered rule alert.
struct AlertEvent {
    std::string alert_id{};            // required
    InstrumentIdentifier instrument{}; // required
    std::string message{};             // required
    core::UtcTime triggered_at{};      // required
    std::string severity{"info"};      // "info"; rule alerts also use "warn"

    bool operator==(const AlertEvent&) const = default;
};

} // namespace kelvoro::models

template <> struct std::hash<kelvoro::models::InstrumentIdentifier> {
    std::size_t operator()(const kelvoro::models::InstrumentIdentifier& id) const noexcept {
        std::size_t seed = std::hash<std::string>{}(id.symbol);
        const auto mix = [&seed](const std::optional<std::string>& field) {
            // boost::hash_combine's mixing, so permuted fields hash differently.
            seed ^= std::hash<std::optional<std::string>>{}(field) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                    (seed >> 2);
        };
        mix(id.exchange);
        mix(id.isin);
        mix(id.figi);
        return seed;
    }
};
