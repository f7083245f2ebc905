// Stored key sets come back from a keyring that any program of the user can write to. Decoding
// must either give a key set that survives a round trip or fail with CredentialStorageError.
#include "app/security/credentials.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view blob(reinterpret_cast<const char*>(data), size);
    for (std::string_view id : kelvoro::security::CREDENTIAL_PROVIDER_IDS) {
        try {
            const auto credentials = kelvoro::security::decode_credential_blob(blob, id);
            const std::string encoded = kelvoro::security::encode_credential_blob(credentials);
            if (!(kelvoro::security::decode_credential_blob(encoded, id) == credentials)) {
                std::abort();
            }
        } catch (const kelvoro::security::CredentialStorageError&) {
        }
    }
    return 0;
}
