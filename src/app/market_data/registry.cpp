/*
 * Keeps provider adapters in an ordered list and answers which of them may serve a request.
 * Registration checks the terms first and then replaces or appends; lookups and the filtered
 * copies scan the same list. The methods that touch the list take the mutex themselves, and get()
 * and contains() go through find(), so no method may call another while it holds the lock.
 */
#include "app/market_data/registry.h"

#include <algorithm>
#include <stdexcept>

namespace kelvoro::market_data {

void FabricRegistry::register_adapter(AdapterPtr adapter) {
    if (!adapter) {
        throw std::invalid_argument("Adapter is required.");
    }
    // Checked before the lock is taken, so a refused adapter leaves the list as it was.
    const ProviderDescriptor& descriptor = adapter->descriptor();
    if (descriptor.enabled && !terms_allow_use(descriptor.terms)) {
        throw std::invalid_argument("Provider '" + descriptor.provider_id +
                                    "' lacks an enabled terms decision.");
    }
    std::lock_guard lock(_mutex);
    for (auto& [id, stored] : _adapters) {
        if (id == descriptor.provider_id) {
            // Assigning in place keeps the id's position, which eligible() and snapshot() expose
            // as their order.
            stored = std::move(adapter);
            return;
        }
    }
    _adapters.emplace_back(descriptor.provider_id, std::move(adapter));
}

void FabricRegistry::unregister(std::string_view provider_id) {
    std::lock_guard lock(_mutex);
    std::erase_if(_adapters, [&](const auto& entry) { return entry.first == provider_id; });
}

AdapterPtr FabricRegistry::get(std::string_view provider_id) const {
    // find() has released the mutex by the time the throw below is reached; locking here as well
    // would deadlock, as std::mutex is not recursive.
    if (AdapterPtr adapter = find(provider_id)) {
        return adapter;
    }
    throw ProviderNotRegistered(std::string(provider_id));
}

AdapterPtr FabricRegistry::find(std::string_view provider_id) const {
    std::lock_guard lock(_mutex);
    for (const auto& [id, adapter] : _adapters) {
        if (id == provider_id) {
            return adapter;
        }
    }
    return nullptr;
}

bool FabricRegistry::contains(std::string_view provider_id) const {
    return find(provider_id) != nullptr;
}

std::vector<AdapterPtr> FabricRegistry::eligible(AssetClass asset_class, Capability capability) const {
    std::vector<AdapterPtr> out;
    std::lock_guard lock(_mutex);
    for (const auto& [id, adapter] : _adapters) {
        const ProviderDescriptor& descriptor = adapter->descriptor();
        if (descriptor.enabled && descriptor.serves(asset_class, capability)) {
            // Copies the shared pointer, so the adapter outlives a later unregister() for as long
            // as the caller holds the list.
            out.push_back(adapter);
        }
    }
    return out;
}

std::vector<AdapterPtr> FabricRegistry::snapshot() const {
    std::vector<AdapterPtr> out;
    std::lock_guard lock(_mutex);
    out.reserve(_adapters.size());
    for (const auto& entry : _adapters) {
        out.push_back(entry.second);
    }
    return out;
}

std::size_t FabricRegistry::size() const {
    std::lock_guard lock(_mutex);
    return _adapters.size();
}

} // namespace kelvoro::market_data
