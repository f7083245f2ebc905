/*
 * Reads data files without following links, keeps old versions beside them under time-stamped
 * names, and clears temporaries left by interrupted saves. A read looks at the kind of entry first
 * and opens only a regular file; its result carries an outcome, with the bytes or an error code
 * where they apply. Keeping a version builds one name from file name, tag and time, finds a free
 * variant, then either renames the original to it or writes the caller's bytes there. The name
 * checks mirror the builders, so a change to either name format must be made on both sides.
 */
#include "app/core/data_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvoro::core {

namespace fs = std::filesystem;

namespace {

// Keeps only the last two decimal digits: 7 gives "07" and 123 would give "23". The fixed width is
// what lets is_kept_file_name check positions.
std::string two_digits(unsigned value) {
    std::string out(2, '0');
    out[0] = static_cast<char>('0' + (value / 10) % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out;
}

std::error_code system_error_code(int error) { return {error, std::generic_category()}; }

#ifdef _WIN32
DataFileRead read_regular(const fs::path& path) {
    DataFileRead result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.outcome = DataFileRead::Outcome::failed;
        // Falls back to EIO when errno is 0, so a failed outcome never carries a code that means
        // success.
        result.error = system_error_code(errno != 0 ? errno : EIO);
        return result;
    }
    result.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        result.outcome = DataFileRead::Outcome::failed;
        result.error = system_error_code(EIO);
        result.bytes.clear();
        return result;
    }
    result.outcome = DataFileRead::Outcome::read;
    return result;
}
#else
DataFileRead read_regular(const fs::path& path) {
    DataFileRead result;
    // O_NOFOLLOW: a link swapped in after the look is refused (ELOOP); O_NONBLOCK: a pipe
    // swapped in does not hold the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // The file can vanish or become a link after read_data_file looked, so these two errors
        // map to the same outcomes that look would have given.
        if (error == ENOENT) {
            result.outcome = DataFileRead::Outcome::missing;
        } else if (error == ELOOP) {
            result.outcome = DataFileRead::Outcome::link;
        } else {
            result.outcome = DataFileRead::Outcome::failed;
            result.error = system_error_code(error);
        }
        return result;
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the kind checked belongs to the very file that is
    // read below.
    if (::fstat(fd, &status) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        result.outcome = DataFileRead::Outcome::failed;
        result.error = system_error_code(error);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        result.outcome = DataFileRead::Outcome::not_a_file;
        return result;
    }
    // The size is only a hint to avoid regrowing the string. The loop reads until end of file, so
    // a file that grows meanwhile, or reports size 0, is still read in full.
    if (status.st_size > 0) {
        result.bytes.reserve(static_cast<std::size_t>(status.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            // Drops what was read so far, so a failed result never holds part of a file.
            result.bytes.clear();
            result.outcome = DataFileRead::Outcome::failed;
            result.error = system_error_code(error);
            return result;
        }
        if (got == 0) {
            break;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    result.outcome = DataFileRead::Outcome::read;
    return result;
}
#endif

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

} // namespace

DataFileRead read_data_file(const fs::path& path, const DataFileReadHook& hook) {
    DataFileRead result;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // A missing name may also set ec; it is let through here so that it is reported as missing and
    // not as a failure.
    if (ec && status.type() != fs::file_type::not_found) {
        result.outcome = DataFileRead::Outcome::failed;
        result.error = ec;
        return result;
    }
    switch (status.type()) {
    case fs::file_type::not_found:
        result.outcome = DataFileRead::Outcome::missing;
        return result;
    case fs::file_type::symlink:
        result.outcome = DataFileRead::Outcome::link;
        return result;
    case fs::file_type::regular:
        break;
    default:
        result.outcome = DataFileRead::Outcome::not_a_file;
        return result;
    }
    // The hook runs only for a regular file. A non-zero return is taken as an errno value and ends
    // the call before the file is opened; 0 lets the real read go on.
    if (hook) {
        if (const int error = hook(path); error != 0) {
            result.outcome = DataFileRead::Outcome::failed;
            result.error = system_error_code(error);
            return result;
        }
    }
    return read_regular(path);
}

// Joins file name, ".", tag, "-" and a UTC stamp of 16 characters. Fractions of a second are
// dropped, so two calls within one second give the same name, and free_kept_path tells them apart.
std::string kept_file_name(std::string_view file_name, std::string_view tag, UtcTime at) {
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date{day};
    // What remains after taking off midnight is the time of day; flooring keeps it non-negative
    // for times before the epoch too.
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(at - day)};
    std::string year_text = std::to_string(static_cast<int>(date.year()));
    // Pads the year to four digits, 987 becoming "0987", so the stamp keeps its width and names
    // sort by time.
    while (year_text.size() < 4) {
        year_text.insert(year_text.begin(), '0');
    }
    return std::string(file_name) + "." + std::string(tag) + "-" + year_text +
           two_digits(static_cast<unsigned>(date.month())) + two_digits(static_cast<unsigned>(date.day())) + "T" +
           two_digits(static_cast<unsigned>(time.hours().count())) +
           two_digits(static_cast<unsigned>(time.minutes().count())) +
           two_digits(static_cast<unsigned>(time.seconds().count())) + "Z";
}

// Accepts what kept_file_name and free_kept_path build for this file name. The tag must be
// lower-case letters only: one with a digit, a capital or a dash would produce names that are not
// recognised here.
bool is_kept_file_name(std::string_view name, std::string_view file_name) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Requires the file name, a dot and at least one more character; the length test comes first
    // so that the index is in range.
    if (name.size() <= file_name.size() + 1 || !name.starts_with(file_name) || name[file_name.size()] != '.') {
        return false;
    }
    std::string_view rest = name.substr(file_name.size() + 1);
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dash),
                     [](char c) { return c >= 'a' && c <= 'z'; })) {
        return false;
    }
    rest.remove_prefix(dash + 1);
    // YYYYMMDDTHHMMSSZ
    if (rest.size() < 16 || !digits(rest.substr(0, 8)) || rest[8] != 'T' || !digits(rest.substr(9, 6)) ||
        rest[15] != 'Z') {
        return false;
    }
    rest.remove_prefix(16);
    // After the stamp comes either nothing or a counter such as "-2"; a lone "-" is rejected
    // because digits refuses empty text.
    return rest.empty() || (rest.front() == '-' && digits(rest.substr(1)));
}

// Tries the plain name, then "-2", "-3" and so on. The name is free only at the moment of the
// look, since nothing is created to hold it.
fs::path free_kept_path(const fs::path& path, std::string_view tag, UtcTime at) {
    const fs::path folder = path.parent_path();
    const std::string base = kept_file_name(file_name_of(path), tag, at);
    fs::path target = folder / base;
    std::error_code ignored;
    // Looks at the entry itself, so a link whose target is gone still counts as taken.
    for (int n = 2; fs::exists(fs::symlink_status(target, ignored)); ++n) {
        target = folder / (base + "-" + std::to_string(n));
    }
    return target;
}

// Stays in the same folder, so this is a plain rename and no content is copied. It throws
// filesystem_error on failure; otherwise the original name is free afterwards.
fs::path move_aside(const fs::path& path, std::string_view tag, UtcTime at) {
    const fs::path target = free_kept_path(path, tag, at);
    fs::rename(path, target);
    return target;
}

// Writes the bytes the caller passes and never rereads path, which supplies just the folder, the
// name and the error text. Returns only after the copy is flushed and closed.
fs::path copy_aside(const fs::path& path, std::string_view bytes, std::string_view tag, UtcTime at) {
    // A name taken between the look and the open is simply passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path target = free_kept_path(path, tag, at);
#ifdef _WIN32
        const int fd = ::_wopen(target.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
#else
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            // Nothing was created at this point, so there is nothing to remove.
            throw std::system_error(system_error_code(errno), "Could not keep a copy of " + path.string());
        }
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        int error = 0;
        while (left > 0) {
#ifdef _WIN32
            // _write takes an unsigned count but returns int, so each piece is capped at a size
            // int can hold; the loop sends the rest.
            const int written = ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(left, 1 << 30)));
#else
            const ssize_t written = ::write(fd, data, left);
#endif
            if (written < 0) {
                // An interrupted call wrote nothing, so data and left still describe the same
                // remaining bytes.
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                break;
            }
            // Treated as an error, since retrying without progress could loop forever.
            if (written == 0) {
                error = EIO;
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
#ifdef _WIN32
        if (error == 0 && ::_commit(fd) != 0) {
            error = errno;
        }
        if (::_close(fd) != 0 && error == 0) {
            error = errno;
        }
#else
        if (error == 0 && ::fsync(fd) != 0) {
            error = errno;
        }
        // Close runs even after an earlier error so the descriptor is not leaked, but its own
        // error counts only if it is the first.
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
#endif
        // Removes the incomplete copy, ignoring any error from that, so the caller sees the
        // failure that mattered.
        if (error != 0) {
            std::error_code ignored;
            fs::remove(target, ignored);
            throw std::system_error(system_error_code(error), "Could not keep a copy of " + path.string());
        }
        return target;
    }
    throw std::system_error(system_error_code(EEXIST), "Could not keep a copy of " + path.string());
}

std::string link_refused_message(const fs::path& path) {
    return file_name_of(path) + " in the data folder is a link (" + path.string() +
           "). Kelvoro does not read or write data files through links; put the file itself there.";
}

std::string unreadable_data_file_message(const fs::path& path, const std::error_code& error) {
    return file_name_of(path) + " could not be read (" + error.message() + "): " + path.string() +
           ". Kelvoro will not replace it until it can be read.";
}

bool is_atomic_temporary_name(std::string_view name, std::string_view target_name) {
    // The writer shortens names over 200 bytes; the data files are far shorter.
    const std::string prefix = "." + std::string(target_name) + ".tmp-";
    // The suffix is exactly 12 characters. For target "a.json" the prefix ".a.json.tmp-" has 12 as
    // well, so only names of 24 characters go on to the alphabet check.
    if (name.size() != prefix.size() + 12 || !name.starts_with(prefix)) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Deletes regular files whose name is one of fixed_names or a random temporary of one of
// target_names, if last changed before older_than. Returns the paths it really deleted; a folder
// that cannot be opened gives an empty list.
std::vector<fs::path> remove_stale_temporaries(const fs::path& folder, const std::vector<std::string>& target_names,
                                               const std::vector<std::string>& fixed_names, UtcTime older_than) {
    std::vector<fs::path> removed;
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) {
        return removed;
    }
    for (const fs::directory_entry& entry : entries) {
        const std::string name = file_name_of(entry.path());
        bool matches = false;
        for (const std::string& fixed : fixed_names) {
            matches = matches || name == fixed;
        }
        for (const std::string& target : target_names) {
            matches = matches || is_atomic_temporary_name(name, target);
        }
        if (!matches) {
            continue;
        }
#ifdef _WIN32
        std::error_code status_error;
        if (!fs::is_regular_file(fs::symlink_status(entry.path(), status_error))) {
            continue;
        }
        const auto changed = fs::last_write_time(entry.path(), status_error);
        if (status_error) {
            continue;
        }
        // The file clock may count from another epoch, so the time is converted before it is
        // compared with older_than.
        const auto changed_utc = std::chrono::clock_cast<std::chrono::system_clock>(changed);
        if (changed_utc >= older_than) {
            continue;
        }
#else
        struct stat status {};
        // lstat describes a link itself, so links are skipped along with folders, and so is an
        // entry that has vanished.
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const UtcTime changed{std::chrono::seconds(status.st_mtim.tv_sec) +
                              std::chrono::duration_cast<Microseconds>(std::chrono::nanoseconds(status.st_mtim.tv_nsec))};
        // A file changed exactly at the limit is kept; this spares temporaries of saves begun
        // since then.
        if (changed >= older_than) {
            continue;
        }
#endif
        std::error_code remove_error;
        // remove returns false when the file is already gone, so the list holds only what this
        // call deleted. A failed removal is passed over and the scan goes on.
        if (fs::remove(entry.path(), remove_error) && !remove_error) {
            removed.push_back(entry.path());
        }
    }
    return removed;
}

} // namespace kelvoro::core
