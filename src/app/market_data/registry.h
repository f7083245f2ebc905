#pragma once
// The fabric's adapters by provider id, in order of first registration, and which of them may
// serve an asset class and capability.
//
// Threading: registration happens once at start-up, before the router exists; afterwards the
// registry is read from many threads (router callers, workers, the GUI thread). Every operation
// runs under the registry's lock; eligible() and snapshot() return copies, so callers iterate
// without it. Adapters are shared: a worker may still be inside an adapter that has just been
// replaced or unregistered.
#include "app/market_data/contracts.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvoro::market_data {

using AdapterPtr = std::shared_ptr<MarketDataAdapter>;

class FabricRegistry {
public:
    FabricRegistry() = default;
    FabricRegistry(const FabricRegistry&) = delete;
    FabricRegistry& operator=(const FabricRegistry&) = delete;

    // Stores the adapter under its descriptor's provider id; an id registered before keeps its
    // position and gets the new adapter. An enabled adapter whose terms decision is neither
    // "enabled" nor "byo_enabled" is refused with std::invalid_argument "Provider '<id>' lacks an
    // enabled terms decision." (a disabled adapter may carry any decision). A null adapter is
    // refused with std::invalid_argument.
    void register_adapter(AdapterPtr adapter);
    // Removes the adapter when present; an unknown id is ignored.
    void unregister(std::string_view provider_id);
    // ProviderNotRegistered for an unknown id.
    AdapterPtr get(std::string_view provider_id) const;
    // nullptr for an unknown id.
    AdapterPtr find(std::string_view provider_id) const;
    bool contains(std::string_view provider_id) const;
    // The enabled adapters whose descriptor lists both, in registration order.
    std::vector<AdapterPtr> eligible(AssetClass asset_class, Capability capability) const;
    // Every registered adapter, disabled ones included, in registration order.
    std::vector<AdapterPtr> snapshot() const;
    std::size_t size() const;

private:
    mutable std::mutex _mutex;
    // A handful of providers: a vector keeps the order and a linear search is fastest.
    std::vector<std::pair<std::string, AdapterPtr>> _adapters;
};

} // namespace kelvoro::market_data
