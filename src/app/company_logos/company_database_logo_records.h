#pragma once
// The company database as the logo service sees it: the local logo columns of a company and the
// provenance of each remote attempt, over the company repository.
#include "app/company_data/company_database.h"
#include "app/company_logos/company_logo_service.h"

#include <memory>

namespace kelvoro::company_logos {

class CompanyDatabaseLogoRecords final : public CompanyLogoRecords {
public:
    explicit CompanyDatabaseLogoRecords(std::shared_ptr<const company_data::CompanyDatabaseRepository> repository)
        : _repository(std::move(repository)) {}

    std::optional<LocalLogoRecord> find_logo_record(std::string_view symbol) override;
    bool record_logo_result(const LogoResultRecord& result) override;

private:
    std::shared_ptr<const company_data::CompanyDatabaseRepository> _repository;
};

} // namespace kelvoro::company_logos
