#pragma once
// Masking of secrets in texts that may be shown or logged (stream status lines, provider error
// texts).
#include <string>
#include <string_view>

namespace kelvoro::security {

inline constexpr std::string_view REDACTION_MARKER = "[REDACTED]";

// Replaces, left to right and without overlaps, first every key assignment and then, in that
// result, every token-like word by "[REDACTED]".
//
// A key assignment is a key name ("api" and "key" with at most one "_" or "-" between them, the
// same for "secret" and "key", "token", "x-finnhub-token", "apca-api-key-id",
// "apca-api-secret-key"), at most one quote, one or more white-space characters, ":" or "=", at
// most one quote, and a value of 8 or more letters, digits, ".", "_" or "-", taken whole. Letters
// of the key name and the value compare without regard to case, by Unicode simple case folding:
// besides ASCII, U+0130 and U+0131 count as "i", the long s as "s", the Kelvin sign as "k". The
// key name needs no word boundary before it: "mytoken=..." keeps "my".
//
// A token-like word is a run of 20 or more ASCII letters, digits, ".", "_" or "-" starting at
// its first letter or digit.
//
// One linear pass each; safe on any input, including invalid UTF-8 (kept byte for byte).
std::string redact_secrets(std::string_view text);

// For texts that name local files and folders (start-up failures, file errors) and may also hold
// an address or a provider's message: key assignments are replaced as above everywhere, token-like
// words only inside addresses ("scheme://" up to the next white space, quote or angle bracket).
// A path such as "/home/averyveryverylongusername/.local/share/kelvoro" stays whole.
std::string redact_secrets_keeping_paths(std::string_view text);

} // namespace kelvoro::security
