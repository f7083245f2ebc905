#pragma once
// Preparing the per-user data folder before anything is written into it: the folder must be a
// real directory (never a link, junction or reparse point), exist, and accept a probe write.
//
// Operating-system failures met on the way are reported as a DataRootError naming the path the
// caller asked for, as given, with the operating-system error nested as its cause
// (std::rethrow_if_nested reaches it); a DataRootError raised by a check passes unchanged.
#include "app/models/errors.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kelvoro::application {

// A failed operating-system call, with its errno value (0 when the check is not a call, such as
// the read-only attribute).
// `reason` says in the user's words what the call could not do with the folder ("It is not
// writable"); empty when the thrower does not know.
class OperatingSystemError final : public std::runtime_error {
public:
    OperatingSystemError(const std::string& message, int error_number, std::string reason = {})
        : std::runtime_error(message), _error_number(error_number), _reason(std::move(reason)) {}
    int error_number() const noexcept { return _error_number; }
    const std::string& reason() const noexcept { return _reason; }

private:
    int _error_number;
    std::string _reason;
};

// The DataRootError that provisioning raises: besides its message, the folder it concerns and
// why it cannot be used, as a sentence for the user ("It is a link; Kelvoro opens no data folder
// through a link."). Not final, for the same reason as its base.
class DataRootFailure : public models::DataRootError {
public:
    DataRootFailure(const std::string& message, std::filesystem::path folder, std::string reason)
        : models::DataRootError(message), _folder(std::move(folder)), _reason(std::move(reason)) {}
    const std::filesystem::path& folder() const noexcept { return _folder; }
    const std::string& reason() const noexcept { return _reason; }

private:
    std::filesystem::path _folder;
    std::string _reason;
};

inline constexpr std::string_view WRITE_PROBE_NAME = ".kelvoro_write_check";

// The operations provisioning performs, injectable because the access check always passes for
// root (tests run as root in CI) and the read-only attribute exists only on Windows.
struct DataRootOperations {
    // True when the path must not be trusted (link, junction, reparse point, or the test failed).
    std::function<bool(const std::filesystem::path&)> is_unsafe;
    // Creates the folder and its missing parents; throws OperatingSystemError.
    std::function<void(const std::filesystem::path&)> create_directories;
    // The operating system's write-access check: 0, or the errno value of the refusal.
    std::function<int(const std::filesystem::path&)> write_access_error;
    // The folder's read-only attribute (Windows); always false elsewhere.
    std::function<bool(const std::filesystem::path&)> is_marked_read_only;
    // Creates the probe file in the folder (reusing one already there) and removes it; throws
    // OperatingSystemError.
    std::function<void(const std::filesystem::path&)> write_probe;
    // Removes the probe, ignoring every error.
    std::function<void(const std::filesystem::path&)> remove_probe_quietly;
};

// The real operations of this system.
DataRootOperations default_data_root_operations();

// A leading "~" (alone, or before a separator) becomes the user's home folder; "~name" becomes
// that user's home folder when the system knows the user. Anything else is returned unchanged.
std::filesystem::path expand_user_folder(std::string_view path_text);

// Provisions `requested` and returns the expanded data folder. Throws DataRootFailure (a
// models::DataRootError) naming the expanded folder and the reason, with these messages:
// "Application data root is unsafe: {candidate}", "... is not a directory: {candidate}",
// "... is unavailable: {candidate}", "Data root must be an existing directory: {path}", and
// "Unable to prepare application data root: {requested}" around an operating-system failure
// (creating the folder, "{path} is not writable", "{path} is marked read-only", the probe).
std::filesystem::path
provision_data_root(std::string_view requested,
                    const DataRootOperations& operations = default_data_root_operations());

} // namespace kelvoro::application
