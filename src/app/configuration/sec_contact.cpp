#include "app/configuration/sec_contact.h"

#include "app/core/text.h"

#include <cstdlib>

#ifndef KELVORO_SEC_CONTACT_EMAIL_DEFAULT
#define KELVORO_SEC_CONTACT_EMAIL_DEFAULT "kelvoro-user@localhost"
#endif

namespace kelvoro::configuration {

std::string_view built_in_sec_contact_email() { return KELVORO_SEC_CONTACT_EMAIL_DEFAULT; }

std::string resolve_sec_contact_email(const std::optional<std::string_view>& environment_value) {
    if (environment_value) {
        std::string trimmed = text::strip(*environment_value);
        if (trimmed.find('@') != std::string::npos)
            return trimmed;
    }
    return std::string(built_in_sec_contact_email());
}

std::string sec_contact_email() {
    // Read once: the process environment is not expected to change, and the feeds and the
    // research client must agree on the address for the whole run.
    static const std::string value = [] {
        const char* raw = std::getenv(std::string(SEC_CONTACT_EMAIL_VARIABLE).c_str());
        return resolve_sec_contact_email(raw ? std::optional<std::string_view>(raw) : std::nullopt);
    }();
    return value;
}

} // namespace kelvoro::configuration
