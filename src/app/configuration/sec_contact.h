#pragma once
// Who Kelvoro tells the SEC it is. The SEC asks every automated client to name itself and a
// contact address in its User-Agent; the research client and the official feeds share this one
// definition so the two never drift apart.
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::configuration {

// The product part of the SEC User-Agent; the contact address follows after a blank.
inline constexpr std::string_view SEC_USER_AGENT_PRODUCT = "Kelvoro/1.3 Pellowan";
// The environment variable that replaces the built-in contact address.
inline constexpr std::string_view SEC_CONTACT_EMAIL_VARIABLE = "KELVORO_SEC_CONTACT_EMAIL";

// The address compiled in (the CMake cache value KELVORO_SEC_CONTACT_EMAIL).
std::string_view built_in_sec_contact_email();

// The environment value when it holds an "@" (trimmed), else the built-in address. A value
// without "@" is ignored rather than sent: the SEC refuses anonymous clients.
std::string resolve_sec_contact_email(const std::optional<std::string_view>& environment_value);

// The contact address, read once from the environment at the first call.
std::string sec_contact_email();

} // namespace kelvoro::configuration
