/*
 * Translates field by field between the logo service's records and the company repository's,
 * keeping no data of its own: lookups go through the repository's resolve, and results are written
 * back under the symbol exactly as given.
 */
#include "app/company_logos/company_database_logo_records.h"

namespace kelvoro::company_logos {

std::optional<LocalLogoRecord> CompanyDatabaseLogoRecords::find_logo_record(std::string_view symbol) {
    const auto record = _repository->resolve(symbol);
    if (!record) {
        return std::nullopt;
    }
    // Filled by position, so the order must follow the declaration of LocalLogoRecord; the last
    // six fields share one type, and a swapped pair would still compile.
    return LocalLogoRecord{record->canonical_symbol,      record->logo_source_id,      record->logo_lookup_identifier,
                           record->logo_source_url,       record->local_logo_path,     record->logo_content_sha256,
                           record->logo_license_metadata};
}

bool CompanyDatabaseLogoRecords::record_logo_result(const LogoResultRecord& result) {
    company_data::LogoResultUpdate update;
    update.source_id = result.source_id;
    update.lookup_identifier = result.lookup_identifier;
    update.source_url = result.source_url;
    update.content_sha256 = result.content_sha256;
    update.license_metadata = result.license_metadata;
    update.local_path = result.local_path;
    update.success = result.success;
    update.next_refresh_utc = result.next_refresh_utc;
    update.error = result.error;
    return _repository->record_logo_result(result.symbol, update);
}

} // namespace kelvoro::company_logos
