#pragma once
// python3 as a reference implementation for differential tests: the input goes to the script
// through a temporary file and its output comes back through another, so no shell quoting is
// involved. Tests that use it skip their differential part when python3 is not on PATH.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoro::testing {

inline bool python3_available() {
    return std::system("command -v python3 >/dev/null 2>&1") == 0;
}

// Runs `script` with argv[1] = a file holding `input` and argv[2] = the file it must write.
// nullopt when python3 fails.
inline std::optional<std::string> run_python3(std::string_view script, std::string_view input) {
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kelvoro_py_" + std::to_string(::getpid()) + "_" +
                                                      std::to_string(counter.fetch_add(1)));
    fs::create_directories(dir);
    const auto write = [](const fs::path& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write(dir / "script.py", script);
    write(dir / "input", input);
    const std::string command = "python3 '" + (dir / "script.py").string() + "' '" +
                                (dir / "input").string() + "' '" + (dir / "output").string() + "'";
    std::optional<std::string> result;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(dir / "output", std::ios::binary);
        result = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
}

} // namespace kelvoro::testing
