#include "app/core/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#ifdef _WIN32
#include <windows.h>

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

AtomicWriteError::AtomicWriteError(std::error_code code, const std::string& step, fs::path path)
    : std::system_error(code, "Could not write the file (" + step + ")"), _path(std::move(path)) {}

namespace {

[[noreturn]] void fail(int error, const std::string& step, const fs::path& target) {
    throw AtomicWriteError(std::error_code(error, std::generic_category()), step, target);
}

// ---- Platform shims: descriptors, so the write hook has one signature everywhere -------------

#ifdef _WIN32
using Mode = int;
constexpr Mode NEW_FILE_MODE = _S_IREAD | _S_IWRITE;

int open_exclusive(const fs::path& path, Mode mode) {
    // _O_EXCL with _O_CREAT refuses any existing name, a link included.
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, mode);
}
std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}
int flush_to_disk(int fd) {
    return ::_commit(fd);
}
int close_descriptor(int fd) {
    return ::_close(fd);
}
void remove_file(const fs::path& path) {
    ::_wunlink(path.c_str());
}
void check_target(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::symlink) {
        fail(EPERM, std::string(LINK_TARGET_STEP), path);
    }
    if (status.type() == fs::file_type::regular && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
        fail(EACCES, std::string(READ_ONLY_TARGET_STEP), path);
    }
}
std::optional<Mode> existing_mode(const fs::path&) {
    return std::nullopt;
}
int set_mode(int, Mode) {
    return 0;
}

// MoveFileExW replaces a link at the target's name with the file, like rename() on POSIX.
void replace_file(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw AtomicWriteError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()),
                               "replacing the file", to);
    }
}
// MOVEFILE_WRITE_THROUGH has already flushed the rename.
void flush_folder(const fs::path&) {}
#else
using Mode = mode_t;
constexpr Mode NEW_FILE_MODE = 0666;

int open_exclusive(const fs::path& path, Mode mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}
std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}
int flush_to_disk(int fd) {
    return ::fsync(fd);
}
int close_descriptor(int fd) {
    return ::close(fd);
}
void remove_file(const fs::path& path) {
    ::unlink(path.c_str());
}

// lstat, so the link itself is seen. Read-only: no write bit at all (the superuser can write
// anything, so the access check alone would let a 0444 file be replaced), or no write access.
void check_target(const fs::path& path) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) {
        return;
    }
    if (S_ISLNK(existing.st_mode)) {
        fail(EPERM, std::string(LINK_TARGET_STEP), path);
    }
    if (S_ISREG(existing.st_mode) && ((existing.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
        fail(EACCES, std::string(READ_ONLY_TARGET_STEP), path);
    }
}

// The permission bits of an existing regular file; lstat, so a planted link lends none.
std::optional<Mode> existing_mode(const fs::path& path) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 07777;
    }
    return std::nullopt;
}
int set_mode(int fd, Mode mode) {
    return ::fchmod(fd, mode);
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        fail(errno, "replacing the file", to);
    }
}

// Makes the rename itself durable. Some file systems cannot flush a folder (EINVAL); the
// rename has happened by then, so only a real I/O failure is reported.
void flush_folder(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL && error != EROFS) {
        fail(error, "flushing the folder", target);
    }
}
#endif

// Closes the descriptor and removes the temporary unless released: every early exit, including
// an exception from a caller-supplied hook, leaves no temporary behind.
class TemporaryFile {
public:
    TemporaryFile(int fd, fs::path path) : _fd(fd), _path(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (_fd >= 0) {
            close_descriptor(_fd);
        }
        if (!_path.empty()) {
            remove_file(_path);
        }
    }

    int fd() const { return _fd; }
    const fs::path& path() const { return _path; }

    // Closes the descriptor, reporting the error close gives (network file systems report
    // delayed write errors here).
    int close() {
        const int rc = close_descriptor(_fd);
        _fd = -1;
        return rc == 0 ? 0 : errno;
    }
    // The temporary has been renamed over the target: nothing left to remove.
    void release() { _path.clear(); }

private:
    int _fd;
    fs::path _path;
};

std::string random_suffix() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr std::uint64_t BASE = sizeof(ALPHABET) - 1;
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    std::uint64_t bits = engine() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    std::string suffix(12, 'x');
    for (char& c : suffix) {
        c = ALPHABET[bits % BASE];
        bits /= BASE;
        if (bits == 0) {
            bits = engine();
        }
    }
    return suffix;
}

// ".<name>.tmp-<random>" beside the target: hidden, and on the same file system so the rename
// is atomic. Long names are shortened so the temporary stays within the 255-byte name limit.
TemporaryFile create_temporary(const fs::path& target, Mode mode) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = target.filename().string();
    if (name.size() > 200) {
        name.resize(200);
    }
    const std::string base = "." + name + ".tmp-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = folder / (base + random_suffix());
        const int fd = open_exclusive(candidate, mode);
        if (fd >= 0) {
            return TemporaryFile(fd, std::move(candidate));
        }
        if (errno != EEXIST) {
            fail(errno, "creating a temporary file", target);
        }
    }
    fail(EEXIST, "creating a temporary file", target);
}

// The fixed temporary name: a lone file name, never a way into another folder or onto the target.
bool is_plain_file_name(const std::string& name, const fs::path& target) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
#ifdef _WIN32
    if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) {
        return false;
    }
#endif
    return fs::path(name) != target.filename();
}

// Clears what an interrupted save left at the fixed name (a file, or a link, which is removed
// itself and never followed), then opens the name exclusively. A directory, or an entry of any
// other kind, is not ours to remove: the write fails and the target stays as it was.
TemporaryFile create_named_temporary(const fs::path& target, const std::string& name, Mode mode) {
    if (!is_plain_file_name(name, target)) {
        fail(EINVAL, "checking the temporary file name", target);
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path temporary = folder / name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(temporary, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        throw AtomicWriteError(ec, "checking the temporary file", target);
    }
    switch (status.type()) {
    case fs::file_type::not_found:
        break;
    case fs::file_type::regular:
    case fs::file_type::symlink:
        fs::remove(temporary, ec);
        if (ec) {
            throw AtomicWriteError(ec, "removing a stale temporary file", target);
        }
        break;
    case fs::file_type::directory:
        fail(EISDIR, "creating the temporary file", target);
    default:
        fail(EEXIST, "creating the temporary file", target);
    }
    const int fd = open_exclusive(temporary, mode);
    if (fd < 0) {
        fail(errno, "creating the temporary file", target);
    }
    return TemporaryFile(fd, std::move(temporary));
}

// Two saves through one fixed name must not meet: the second would remove the first one's
// temporary and rename its own half-written file in its place.
std::mutex& fixed_name_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_all(TemporaryFile& file, std::string_view bytes, const WriteHook& hook, const fs::path& target) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::ptrdiff_t written = hook ? hook(file.fd(), data, left) : write_some(file.fd(), data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "writing", target);
        }
        if (written == 0) {
            fail(EIO, "writing", target);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

void write_file_atomic(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
    if (path.empty() || !path.has_filename()) {
        fail(EINVAL, "checking the file name", path);
    }
    if (options.create_parent_directories && path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            throw AtomicWriteError(ec, "creating the folder", path);
        }
    }

    // Keep the permissions the user gave an existing file. The temporary starts private so the
    // new content is never readable more widely than the old file was.
    std::unique_lock<std::mutex> fixed_name_lock;
    if (options.temporary_name) {
        fixed_name_lock = std::unique_lock<std::mutex>(fixed_name_mutex());
    }
    if (options.refuse_links_and_read_only) {
        check_target(path);
    }
    const std::optional<Mode> kept_mode = existing_mode(path);
    const Mode initial_mode = kept_mode ? Mode{0600} : NEW_FILE_MODE;
    TemporaryFile file = options.temporary_name ? create_named_temporary(path, *options.temporary_name, initial_mode)
                                                : create_temporary(path, initial_mode);
    if (kept_mode && set_mode(file.fd(), *kept_mode) != 0) {
        fail(errno, "setting permissions", path);
    }
    write_all(file, bytes, options.write_hook, path);
    if (flush_to_disk(file.fd()) != 0) {
        fail(errno, "flushing", path);
    }
    if (const int error = file.close(); error != 0) {
        fail(error, "closing", path);
    }
    replace_file(file.path(), path);
    file.release();
    flush_folder(path);
}

} // namespace kelvoro::core
