#pragma once
// The Credential Manager calls the Windows credential store makes, behind a seam so that the
// store's logic runs (and is tested) on every system. This header uses the standard library only:
// the Windows implementation includes it next to <windows.h>.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvoro::security {

inline constexpr std::uint32_t CREDENTIAL_TYPE_GENERIC = 1;          // CRED_TYPE_GENERIC
inline constexpr std::uint32_t CREDENTIAL_PERSIST_LOCAL_MACHINE = 2; // CRED_PERSIST_LOCAL_MACHINE
inline constexpr std::uint32_t CREDENTIAL_ERROR_NOT_FOUND = 1168;    // ERROR_NOT_FOUND

// What CredWriteW is given. Flags, comment, attributes and target alias are always none.
struct CredentialWrite {
    std::uint32_t type = CREDENTIAL_TYPE_GENERIC;
    std::string_view target_name; // UTF-8; the backend converts to the platform's UTF-16
    std::string_view user_name;
    std::uint32_t persist = CREDENTIAL_PERSIST_LOCAL_MACHINE;
    std::string_view blob; // the encoded key set, bytes as they are stored
};

// A record CredReadW returned. The blob points into memory the platform owns until the record is
// handed to release().
struct CredentialRecord {
    void* handle = nullptr;
    const unsigned char* blob = nullptr;
    std::size_t blob_size = 0;
};

// Every call returns 0 on success, else the system's last-error code of the call.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;

    // CredWriteW with no flags.
    virtual std::uint32_t write(const CredentialWrite& credential) = 0;
    // CredReadW with no flags; on success fills `record`, which must then be released.
    virtual std::uint32_t read(std::string_view target_name, std::uint32_t type,
                               CredentialRecord& record) = 0;
    // CredFree.
    virtual void release(const CredentialRecord& record) noexcept = 0;
    // CredDeleteW with no flags.
    virtual std::uint32_t remove(std::string_view target_name, std::uint32_t type) = 0;

protected:
    CredentialBackend() = default;
    CredentialBackend(const CredentialBackend&) = default;
    CredentialBackend& operator=(const CredentialBackend&) = default;
};

} // namespace kelvoro::security
