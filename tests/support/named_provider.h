#pragma once
// A provider that only has a name: for registries whose providers are listed, handed over or
// looked up, but never asked for data (asking throws).
#include "app/providers/contract.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvoro::fakes {

class NamedProvider final : public providers::MarketDataProvider {
public:
    explicit NamedProvider(std::string id) : _id(std::move(id)) {}
    std::string provider_id() const override { return _id; }
    std::string provider_name() const override { return _id; }
    providers::ProviderCapability capabilities() const override { return {}; }
    models::Instrument resolve_instrument(const std::string&) override { throw std::logic_error("unused"); }
    providers::ProviderResult fetch_quote(const std::string&) override { throw std::logic_error("unused"); }
    providers::ProviderResult fetch_historical(const models::InstrumentIdentifier&,
                                               std::optional<core::UtcTime>, std::optional<core::UtcTime>,
                                               models::AdjustmentMode) override {
        throw std::logic_error("unused");
    }
    std::vector<models::CorporateAction> fetch_actions(const models::InstrumentIdentifier&) override {
        throw std::logic_error("unused");
    }
    models::ProviderMetadata capabilities_report() const override { return {}; }

private:
    std::string _id;
};

} // namespace kelvoro::fakes
