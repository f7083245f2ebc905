#include "app/core/atomic_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::core {

namespace fs = std::filesystem;

AtomicWriteError::AtomicWriteError(std::error_code code, const std::string& step, fs::path path)
    : std::system_error(code, "Could not write the file (" + step + ")"), _path(std::move(path)) {}

namespace {

[[noreturn]] void fail(int error, const std::string& step, const fs::path& target) {
    throw AtomicWriteError(std::error_code(error, std::generic_category()), step, target);
}

// Closes the descriptor and unlinks the temporary unless released: every early exit, including
// an exception from a caller-supplied hook, leaves no temporary behind.
class TemporaryFile {
public:
    TemporaryFile(int fd, fs::path path) : _fd(fd), _path(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (_fd >= 0) {
            ::close(_fd);
        }
        if (!_path.empty()) {
            ::unlink(_path.c_str());
        }
    }

    int fd() const { return _fd; }
    const fs::path& path() const { return _path; }

    // Closes the descriptor, reporting the error close() gives (NFS reports write errors here).
    int close() {
        const int rc = ::close(_fd);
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
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    std::uint64_t bits = engine() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    std::string suffix(12, 'x');
    for (char& c : suffix) {
        c = ALPHABET[bits % (sizeof(ALPHABET) - 1)];
        bits /= (sizeof(ALPHABET) - 1);
        if (bits == 0) {
            bits = engine();
        }
    }
    return suffix;
}

TemporaryFile create_temporary(const fs::path& target, mode_t mode) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string base = "." + target.filename().string() + ".tmp-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = folder / (base + random_suffix());
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            return TemporaryFile(fd, std::move(candidate));
        }
        if (errno != EEXIST) {
            fail(errno, "creating a temporary file", target);
        }
    }
    fail(EEXIST, "creating a temporary file", target);
}

void write_all(TemporaryFile& file, std::string_view bytes, const WriteHook& hook, const fs::path& target) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::ptrdiff_t written = hook ? hook(file.fd(), data, left) : ::write(file.fd(), data, left);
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

    // Keep the permissions the user gave an existing file; lstat so a planted link lends none.
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
        keep_mode = true;
    }

    TemporaryFile file = create_temporary(path, keep_mode ? 0600 : mode);
    if (keep_mode && ::fchmod(file.fd(), mode) != 0) {
        fail(errno, "setting permissions", path);
    }
    write_all(file, bytes, options.write_hook, path);
    if (::fsync(file.fd()) != 0) {
        fail(errno, "flushing", path);
    }
    if (const int error = file.close(); error != 0) {
        fail(error, "closing", path);
    }
    if (::rename(file.path().c_str(), path.c_str()) != 0) {
        fail(errno, "replacing the file", path);
    }
    file.release();
    flush_folder(path);
}

} // namespace kelvoro::core
