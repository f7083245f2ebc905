#pragma once
// Brings the rows of the shipped company master (a read-only SQLite file) into history.sqlite:
// a whole-table copy into a store without instruments, else a row-by-row merge.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::instruments {

inline constexpr std::string_view MASTER_FILENAME = "Kelvoro_Company_Master.sqlite";
inline constexpr std::string_view COMPANY_MASTER_SEED_VERSION_KEY = "company_master_seed_version";
inline constexpr std::string_view COMPANY_MASTER_SOURCE_KIND = "frozen_company_master_reference";
inline constexpr std::string_view COMPANY_MASTER_ALIAS_SOURCE = "kelvoro_public_master";
// Mark time when the master holds no instrument.
inline constexpr std::string_view COMPANY_MASTER_FALLBACK_TIME = "2026-08-21T00:00:00+00:00";

struct CompanyMasterProvisionReport {
    std::string source;
    std::int64_t version = 0;
    std::int64_t available = 0;
    std::int64_t added = 0;
    std::int64_t aliases_added = 0;
    bool already_current = false;
    // Master rows of a merge that would have broken a constraint of kv_instruments (two stored
    // rows equal in symbol, venue and class, or a required value missing): each changed nothing.
    std::int64_t conflicts = 0;

    bool operator==(const CompanyMasterProvisionReport&) const = default;
};

// resources/Kelvoro_Company_Master.sqlite under the application resource root.
std::filesystem::path company_master_path();

// Trimmed and upper-cased, with the exchange codes and names of one venue mapped to one text
// ("XNAS" and "Q" to "NASDAQ", and so on).
std::string canonical_venue(std::string_view venue);

// A "file:" URI that opens `path` read-only and immutable (nothing is written beside it).
std::string read_only_immutable_uri(const std::filesystem::path& path);

// Applies the master at `master_database` (default: company_master_path()) to the store at
// `target_database` when the master's version is above the store's mark. A missing master file
// changes nothing. Fails with historical_store::sqlite::SqliteError for a master that cannot be
// read or a store failure, and with std::invalid_argument for a version that is not an integer;
// the store then keeps nothing of the run (except after a failed integrity check of a bulk copy,
// which is raised with the copy kept).
CompanyMasterProvisionReport
provision_company_master(const std::filesystem::path& target_database,
                         const std::optional<std::filesystem::path>& master_database = std::nullopt);

} // namespace kelvoro::instruments
