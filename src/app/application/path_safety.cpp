#include "app/application/path_safety.h"

#include "app/platform/windows/windows_file_system.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <utility>

namespace kelvoro::application {
namespace {

// A name with a NUL in it cannot exist, and the C call would test a shorter name instead.
bool has_embedded_nul(const std::filesystem::path& path) {
    const auto& native = path.native();
    return std::find(native.begin(), native.end(), std::filesystem::path::value_type{}) != native.end();
}

} // namespace

#ifndef _WIN32

bool is_link_or_reparse_point(const std::filesystem::path& path) noexcept {
    return is_link_or_reparse_point(path, &::lstat);
}

bool is_link_or_reparse_point(const std::filesystem::path& path, NoFollowStatCall stat_call) noexcept {
    if (has_embedded_nul(path)) {
        return true;
    }
    struct ::stat status {};
    errno = 0;
    if (stat_call(path.c_str(), &status) != 0) {
        // A missing entry, or a missing folder on the way to it (a file where a folder should
        // be), means the path does not exist.
        return !(errno == ENOENT || errno == ENOTDIR);
    }
    // Junctions and reparse points are Windows notions; only the link itself counts here.
    return S_ISLNK(status.st_mode);
}

#else

bool is_link_or_reparse_point(const std::filesystem::path& path) noexcept {
    if (has_embedded_nul(path)) {
        return true;
    }
    // Symbolic links and junctions are both reparse points, so the attribute test covers them.
    const auto query = platform::windows::query_own_attributes(path);
    return is_untrusted_file_attributes({query.attributes, query.error});
}

#endif

bool is_untrusted_file_attributes(const FileAttributeResult& result) noexcept {
    namespace win = platform::windows;
    if (!result.attributes) {
        return !(result.error == win::ERROR_CODE_FILE_NOT_FOUND ||
                 result.error == win::ERROR_CODE_PATH_NOT_FOUND);
    }
    return (*result.attributes & win::ATTRIBUTE_REPARSE_POINT) != 0;
}

RegularFile::RegularFile(RegularFile&& other) noexcept : _native(std::exchange(other._native, -1)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        close();
        _native = std::exchange(other._native, -1);
    }
    return *this;
}

RegularFile::~RegularFile() {
    close();
}

void RegularFile::close() noexcept {
    if (_native == -1) {
        return;
    }
#ifdef _WIN32
    platform::windows::close_file(reinterpret_cast<void*>(_native));
#else
    ::close(static_cast<int>(_native));
#endif
    _native = -1;
}

std::optional<std::string> RegularFile::read_all(std::size_t max_bytes) {
    if (!is_open()) {
        return std::nullopt;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        std::size_t got = 0;
#ifdef _WIN32
        if (!platform::windows::read_file(reinterpret_cast<void*>(_native), buffer, sizeof buffer, got)) {
            return std::nullopt;
        }
#else
        const ssize_t n = ::read(static_cast<int>(_native), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        got = static_cast<std::size_t>(n);
#endif
        if (got == 0) {
            return content;
        }
        if (got > max_bytes || content.size() > max_bytes - got) {
            return std::nullopt;
        }
        content.append(buffer, got);
    }
}

std::optional<RegularFile> open_regular_file_nofollow(const std::filesystem::path& path) {
    if (has_embedded_nul(path)) {
        return std::nullopt;
    }
#ifdef _WIN32
    void* handle = platform::windows::open_regular_file_nofollow(path);
    if (handle == nullptr) {
        return std::nullopt;
    }
    return RegularFile(reinterpret_cast<std::intptr_t>(handle));
#else
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is dropped again once
    // the entry is known to be a regular file.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        return std::nullopt;
    }
    RegularFile file(fd);
    struct ::stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        return std::nullopt;
    }
    return file;
#endif
}

} // namespace kelvoro::application
