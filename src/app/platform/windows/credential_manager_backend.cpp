/*
 * Converts UTF-8 names to UTF-16 and passes credential writes, reads and deletions to the matching
 * Win32 calls, answering 0 on success or the system's last-error code. A successful read lends out
 * memory that the system allocated, so it has to be paired with a release, which wipes and frees
 * it. The backend keeps no state of its own between calls.
 */
#include "app/platform/windows/credential_manager_backend.h"

#include "app/security/credential_backend.h"

#include <windows.h>
// wincred.h needs the types windows.h declares.
#include <wincred.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvoro::platform::windows {
namespace {

// UTF-8 to UTF-16; false (with the system's last-error code set) for text that is not UTF-8.
bool to_wide(std::string_view text, std::wstring& out) {
    out.clear();
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here as a success.
    if (text.empty()) {
        return true;
    }
    // The first call only measures. The length is passed explicitly, so the view needs no
    // terminator and none is counted: the two bytes of "é" give a size of 1.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               out.data(), size) == size;
}

class CredentialManagerBackend final : public security::CredentialBackend {
public:
    std::uint32_t write(const security::CredentialWrite& credential) override {
        std::wstring target;
        std::wstring user;
        // The || stops at the first failed conversion, so the last-error code belongs to that one.
        // It has to be fetched before another system call can replace it.
        if (!to_wide(credential.target_name, target) || !to_wide(credential.user_name, user)) {
            return GetLastError();
        }
        CREDENTIALW record{};
        record.Flags = 0;
        record.Type = credential.type;
        // The record only points into `target`, `user` and the caller's blob, so all three must
        // stay alive and unchanged until CredWriteW returns.
        record.TargetName = target.data();
        record.Comment = nullptr;
        record.CredentialBlobSize = static_cast<DWORD>(credential.blob.size());
        // CredWriteW only reads the blob; the record type is not const-correct.
        record.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(credential.blob.data()));
        record.Persist = credential.persist;
        record.AttributeCount = 0;
        record.Attributes = nullptr;
        record.TargetAlias = nullptr;
        record.UserName = user.data();
        if (!CredWriteW(&record, 0)) {
            return GetLastError();
        }
        return 0;
    }

    std::uint32_t read(std::string_view target_name, std::uint32_t type,
                       security::CredentialRecord& record) override {
        std::wstring target;
        if (!to_wide(target_name, target)) {
            return GetLastError();
        }
        PCREDENTIALW found = nullptr;
        if (!CredReadW(target.c_str(), type, 0, &found)) {
            return GetLastError();
        }
        // Handle and blob refer to the same system allocation, with nothing copied: the blob is
        // valid only until release() gets this record. A failed read leaves the record as the
        // caller passed it.
        record.handle = found;
        record.blob = found->CredentialBlob;
        record.blob_size = found->CredentialBlobSize;
        return 0;
    }

    void release(const security::CredentialRecord& record) noexcept override {
        if (record.handle != nullptr) {
            auto* found = static_cast<PCREDENTIALW>(record.handle);
            if (found->CredentialBlob != nullptr) {
                // The secret is wiped before the memory goes back to the system. SecureZeroMemory
                // is used because a plain memset just before a free may be optimised away.
                SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
            }
            CredFree(record.handle);
        }
    }

    std::uint32_t remove(std::string_view target_name, std::uint32_t type) override {
        std::wstring target;
        if (!to_wide(target_name, target)) {
            return GetLastError();
        }
        // A credential that does not exist is reported as an error code too, so a caller that
        // accepts this must check for it.
        if (!CredDeleteW(target.c_str(), type, 0)) {
            return GetLastError();
        }
        return 0;
    }
};

} // namespace

std::unique_ptr<security::CredentialBackend> make_credential_manager_backend() {
    return std::make_unique<CredentialManagerBackend>();
}

} // namespace kelvoro::platform::windows
