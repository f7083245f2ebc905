#pragma once
// Company maintenance over the real discovery coordinator (the composition root builds this).
#include "app/company_data/maintenance_jobs.h"
#include "app/discovery/coordinator.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace kelvoro::company_data {

class CoordinatorDiscoveryRefresher final : public DiscoveryRefresher {
public:
    explicit CoordinatorDiscoveryRefresher(std::shared_ptr<discovery::DiscoveryCoordinator> coordinator)
        : _coordinator(std::move(coordinator)) {
        if (!_coordinator)
            throw std::invalid_argument("CoordinatorDiscoveryRefresher needs a coordinator");
    }
    // The coordinator's own future: one the user started directly is shared as it is.
    core::Future<CompanyRefreshReport> refresh_manual() override { return _coordinator->refresh_manual(); }

private:
    std::shared_ptr<discovery::DiscoveryCoordinator> _coordinator;
};

} // namespace kelvoro::company_data
