/*
 * Turns a folder path given as text into a data folder that has been proven to take files.
 * provision_data_root expands a leading "~", refuses links and non-folders, creates what is
 * missing, tests for a link again and ends with a probe file that is written and deleted. The
 * steps that differ between systems go through the DataRootOperations table, so a caller can
 * replace single ones. Failed system steps travel as OperatingSystemError with a short reason, and
 * provision_data_root turns them into a DataRootFailure with the original nested inside.
 */
#include "app/application/data_root.h"

#include "app/application/path_safety.h"
#include "app/models/errors.h"
#include "app/platform/paths.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvoro::application {

namespace fs = std::filesystem;
using models::DataRootError;

constexpr std::string_view IS_A_LINK = "It is a link; Kelvoro opens no data folder through a link";
constexpr std::string_view NOT_A_FOLDER = "It is not a folder";

namespace {

// Takes the error number as an argument, because errno itself may have changed by the time the
// text is built.
std::string errno_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

#ifndef _WIN32
// Returns an empty string for an unknown user, a failed lookup or an entry without a home;
// expand_user_folder then keeps the text as typed.
std::string home_of_user(const std::string& name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, and 16384 bytes are used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    // pw_dir points into the local buffer, so the text has to be copied into the returned string
    // before the buffer is destroyed.
    return found->pw_dir;
}

void create_directories_posix(const fs::path& path) {
    std::error_code ec;
    // An existing folder is not an error here, so every later start passes this step unchanged.
    fs::create_directories(path, ec);
    if (ec) {
        throw OperatingSystemError("Unable to create " + path.string() + ": " + ec.message(), ec.value(),
                                   "It could not be created");
    }
}

int write_access_error_posix(const fs::path& path) {
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

// The probe is opened without following a link at its name and without truncating: a link
// planted there fails the probe instead of having its target written through or emptied, and a
// FIFO cannot block the open.
void write_probe_posix(const fs::path& folder) {
    const fs::path probe = folder / WRITE_PROBE_NAME;
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd == -1) {
        // errno is saved first, since building the message makes calls that may overwrite it.
        const int error_number = errno;
        throw OperatingSystemError("Unable to write " + probe.string() + ": " + errno_text(error_number),
                                   error_number, "No file can be written in it");
    }
    struct stat status {};
    // fstat asks about the opened descriptor and not the name, so the answer is about the very
    // file that was opened. It is kept in a variable so that the descriptor is closed before the
    // throw below.
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) {
        // No call failed here, so EINVAL is supplied; being non-zero, its text is appended to the
        // reason shown to the user.
        throw OperatingSystemError("Unable to write " + probe.string() + ": not a regular file", EINVAL,
                                   "Its write check file " + probe.string() + " is not a regular file");
    }
    // Removal is part of the test: a folder that accepts files but does not let them be deleted is
    // refused.
    if (::unlink(probe.c_str()) != 0) {
        const int error_number = errno;
        throw OperatingSystemError("Unable to remove " + probe.string() + ": " + errno_text(error_number),
                                   error_number, "A file written in it cannot be removed");
    }
}

// After a successful probe the file is already gone, so a failing unlink is the normal case and
// its result is dropped.
void remove_probe_quietly_posix(const fs::path& folder) {
    const fs::path probe = folder / WRITE_PROBE_NAME;
    ::unlink(probe.c_str());
}
#else
void create_directories_portable(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        throw OperatingSystemError("Unable to create " + path.string() + ": " + ec.message(), ec.value(),
                                   "It could not be created");
    }
}

bool is_marked_read_only_windows(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a path that cannot
    // be queried would count as read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Opens the probe without following a reparse point and without truncating it.
void write_probe_windows(const fs::path& folder) {
    const fs::path probe = folder / WRITE_PROBE_NAME;
    // OPEN_ALWAYS reuses a probe left by an interrupted start. The share mode of 0 makes the open
    // fail while another process holds the file.
    HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw OperatingSystemError("Unable to write " + probe.string(), static_cast<int>(GetLastError()));
    }
    CloseHandle(handle);
    if (!DeleteFileW(probe.c_str())) {
        throw OperatingSystemError("Unable to remove " + probe.string(), static_cast<int>(GetLastError()));
    }
}

void remove_probe_quietly_windows(const fs::path& folder) {
    DeleteFileW((folder / WRITE_PROBE_NAME).c_str());
}
#endif

// Looks at the entry itself, so a link to a folder answers false, and so does a path that cannot
// be examined.
bool is_directory_nofollow(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// A link whose target is missing still counts as existing; a path that cannot be examined does
// not.
bool exists_nofollow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void check_writable(const fs::path& path, const DataRootOperations& operations) {
    if (!exists_nofollow(path) || !is_directory_nofollow(path)) {
        throw DataRootFailure("Data root must be an existing directory: " + path.string(), path,
                              std::string(NOT_A_FOLDER));
    }
    // The access check and the attribute come before the probe because they give a more exact
    // reason; the probe then settles it by really writing.
    if (const int refused = operations.write_access_error(path); refused != 0) {
        throw OperatingSystemError(path.string() + " is not writable", refused, "It is not writable");
    }
    if (operations.is_marked_read_only(path)) {
        throw OperatingSystemError(path.string() + " is marked read-only", 0, "It is marked read-only");
    }
    try {
        operations.write_probe(path);
    } catch (...) {
        // A probe that failed halfway may have left its file behind. The cleanup ignores errors,
        // so the first failure is the one that reaches the caller.
        operations.remove_probe_quietly(path);
        throw;
    }
    operations.remove_probe_quietly(path);
}

} // namespace

// A check that one system lacks gets a constant answer: the read-only attribute is false on POSIX,
// and the access check is 0 on Windows, where the attribute and the probe decide.
DataRootOperations default_data_root_operations() {
    DataRootOperations operations;
    operations.is_unsafe = [](const fs::path& path) { return is_link_or_reparse_point(path); };
#ifndef _WIN32
    operations.create_directories = create_directories_posix;
    operations.write_access_error = write_access_error_posix;
    operations.is_marked_read_only = [](const fs::path&) { return false; };
    operations.write_probe = write_probe_posix;
    operations.remove_probe_quietly = remove_probe_quietly_posix;
#else
    operations.create_directories = create_directories_portable;
    operations.write_access_error = [](const fs::path&) { return 0; };
    operations.is_marked_read_only = is_marked_read_only_windows;
    operations.write_probe = write_probe_windows;
    operations.remove_probe_quietly = remove_probe_quietly_windows;
#endif
    return operations;
}

fs::path expand_user_folder(std::string_view path_text) {
    if (path_text.empty() || path_text.front() != '~') {
        return fs::path(std::string(path_text));
    }
    const std::size_t separator =
        path_text.find_first_of(fs::path::preferred_separator == '\\' ? "/\\" : "/");
    // For "~ann/x" the separator is at 4, so 3 characters give "ann"; for "~/x" it is at 1, so the
    // name is empty and the current user's home is taken.
    const std::string_view user =
        path_text.substr(1, separator == std::string_view::npos ? std::string_view::npos : separator - 1);
    std::string home;
    if (user.empty()) {
        home = platform::user_home_folder().string();
    } else {
#ifndef _WIN32
        home = home_of_user(std::string(user));
#endif
    }
    // Also reached on Windows for "~name", which is not looked up there.
    if (home.empty()) {
        return fs::path(std::string(path_text));
    }
    if (separator == std::string_view::npos) {
        return fs::path(home);
    }
    // Keep the rest as written, separator included, as the user typed it.
    std::string joined = home;
    // With home "/home/ann/" and the rest "/x" this gives "/home/ann/x" with one separator; the
    // size test keeps a home of "/" from becoming empty.
    while (joined.size() > 1 && joined.back() == '/') {
        joined.pop_back();
    }
    joined += path_text.substr(separator);
    return fs::path(joined);
}

fs::path provision_data_root(std::string_view requested, const DataRootOperations& operations) {
    const fs::path candidate = expand_user_folder(requested);
    const std::string shown = candidate.string();
    try {
        // Tested before the creation, so that no folder is made through a link.
        if (operations.is_unsafe(candidate)) {
            throw DataRootFailure("Application data root is unsafe: " + shown, candidate,
                                  std::string(IS_A_LINK));
        }
        if (exists_nofollow(candidate) && !is_directory_nofollow(candidate)) {
            throw DataRootFailure("Application data root is not a directory: " + shown, candidate,
                                  std::string(NOT_A_FOLDER));
        }
        operations.create_directories(candidate);
        if (!exists_nofollow(candidate)) {
            throw DataRootFailure("Application data root is unavailable: " + shown, candidate,
                                  "It cannot be found after it was created");
        }
        // Repeated because the path may have come into being, or been replaced, since the first
        // test.
        if (operations.is_unsafe(candidate)) {
            throw DataRootFailure("Application data root is unsafe: " + shown, candidate,
                                  std::string(IS_A_LINK));
        }
        check_writable(candidate, operations);
    } catch (const DataRootError&) {
        throw;
    } catch (const OperatingSystemError& error) {
        std::string reason = error.reason().empty() ? std::string("It cannot be prepared") : error.reason();
        // A refused access check with EACCES becomes "It is not writable (Permission denied)";
        // number 0 means no system error exists, so nothing is added.
        if (error.error_number() != 0)
            reason += " (" + errno_text(error.error_number()) + ")";
        // The message quotes the path as requested, while the folder stored in the failure is the
        // expanded one.
        std::throw_with_nested(DataRootFailure(
            "Unable to prepare application data root: " + std::string(requested), candidate, reason));
    } catch (const std::system_error& error) {
        std::throw_with_nested(
            DataRootFailure("Unable to prepare application data root: " + std::string(requested), candidate,
                            "It cannot be prepared (" + error.code().message() + ")"));
    }
    return candidate;
}

} // namespace kelvoro::application
