/*
 * The object's lifetime bounds that of its folder: the constructor creates it under a unique name
 * and the destructor deletes the whole tree. The free functions work on any path: they read or
 * replace a whole file as raw bytes, throwing std::runtime_error on failure, and list a folder in
 * an order that tests can compare.
 */
#pragma once
// A fresh folder under the system temp directory, removed with everything in it on scope exit.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelvoro::testing {

class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view prefix = "kelvoro-test-") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that
        // ends in them; afterwards `pattern` holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        _path = pattern;
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor ends the process.
        std::filesystem::remove_all(_path, ec);
    }

    const std::filesystem::path& path() const { return _path; }
    std::filesystem::path operator/(std::string_view name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Names of the entries directly in `folder`, sorted.
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kelvoro::testing
