// The fuzz targets without libFuzzer: one executable holds every target of fuzz/ (each built with
// its entry point renamed), runs each file of the given corpus directories through the named
// target, then mutated copies of them until the time or the run count is spent. The test build
// links it with the sanitizers of the tests, so the smoke run needs no second build of the
// libraries; the clang build of the `fuzz` preset stays the tool for long, coverage-guided runs.
//
//   kelvoro_fuzz_replay <target> [-max_total_time=S] [-runs=N] [-seed=N] [-timeout=S] DIR...
//
// An input that crashes, fails a sanitizer check or runs past the timeout is written to
// "crash-<target>" in the working directory before the process dies.
#include "replay_targets.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

namespace {

// The input being run, for the crash handlers (written with async-signal-safe calls only).
const std::uint8_t* current_data = nullptr;
std::size_t current_size = 0;
char crash_path[256] = "crash-input";

void write_current_input() {
    if (!current_data) {
        return;
    }
    const int fd = ::open(crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    std::size_t written = 0;
    while (written < current_size) {
        const ssize_t n = ::write(fd, current_data + written, current_size - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static constexpr char note[] = "replay: the failing input is in ";
    [[maybe_unused]] auto a = ::write(2, note, sizeof note - 1);
    [[maybe_unused]] auto b = ::write(2, crash_path, std::strlen(crash_path));
    [[maybe_unused]] auto c = ::write(2, "\n", 1);
}

void on_fatal_signal(int signal) {
    if (signal == SIGALRM) {
        static constexpr char timeout[] = "replay: an input ran past the timeout\n";
        [[maybe_unused]] auto n = ::write(2, timeout, sizeof timeout - 1);
    }
    write_current_input();
    std::signal(signal == SIGALRM ? SIGABRT : signal, SIG_DFL);
    std::raise(signal == SIGALRM ? SIGABRT : signal);
}

struct Options {
    double max_total_time = 10;
    long runs = -1; // no limit
    std::uint64_t seed = 1;
    unsigned timeout = 20;
    std::vector<std::filesystem::path> corpora;
};

bool option(std::string_view arg, std::string_view name, std::string& value) {
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') {
        return false;
    }
    value = std::string(arg.substr(name.size() + 1));
    return true;
}

std::vector<std::string> read_corpus(const std::vector<std::filesystem::path>& dirs) {
    std::vector<std::filesystem::path> files;
    for (const auto& dir : dirs) {
        std::error_code error;
        if (std::filesystem::is_regular_file(dir, error)) {
            files.push_back(dir);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    // A fixed order, so a seed names one run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> inputs;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// Bytes that matter to the parsers under test: structure of JSON, XML, CSV, headers and dates,
// digits and signs, and the edges of UTF-8.
constexpr std::array<std::string_view, 30> TOKENS{
    "{",  "}",  "[",      "]",      "\"",   "\\",   ",",    ":",   "<",      ">",
    "&",  ";",  "\r\n",   "\n",     "\t",   " ",    "0",    "-",   ".",      "e",
    "|",  "=",  "\xc3\xa9", "\xe2\x80\x8b", "\xf0\x9f\x92\xb9", "\xff", std::string_view("\0", 1), "null",
    "1e999", "&amp;"};

class Mutator {
public:
    Mutator(std::uint64_t seed, const std::vector<std::string>& corpus) : _rng(seed), _corpus(corpus) {
        for (const auto& input : corpus) {
            _max_size = std::max(_max_size, input.size() * 2);
        }
    }

    std::string next() {
        std::string input = _corpus.empty() ? std::string() : _corpus[pick(_corpus.size())];
        const std::size_t steps = 1 + pick(8);
        for (std::size_t i = 0; i < steps; ++i) {
            mutate(input);
        }
        if (input.size() > _max_size) {
            input.resize(_max_size);
        }
        return input;
    }

private:
    std::size_t pick(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(_rng() % bound); }

    void mutate(std::string& input) {
        switch (pick(7)) {
        case 0: // flip one bit
            if (!input.empty()) {
                input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
            }
            break;
        case 1: // one byte anywhere
            if (!input.empty()) {
                input[pick(input.size())] = static_cast<char>(pick(256));
            }
            break;
        case 2: // a token inserted
            input.insert(pick(input.size() + 1), TOKENS[pick(TOKENS.size())]);
            break;
        case 3: { // a range erased
            if (input.empty()) {
                break;
            }
            const std::size_t at = pick(input.size());
            input.erase(at, 1 + pick(std::min<std::size_t>(input.size() - at, 16)));
            break;
        }
        case 4: { // a range repeated
            if (input.empty()) {
                break;
            }
            const std::size_t at = pick(input.size());
            const std::string range = input.substr(at, 1 + pick(std::min<std::size_t>(input.size() - at, 32)));
            input.insert(pick(input.size() + 1), range);
            break;
        }
        case 5: { // a piece of another input spliced in
            if (_corpus.empty()) {
                break;
            }
            const std::string& other = _corpus[pick(_corpus.size())];
            if (other.empty()) {
                break;
            }
            const std::size_t from = pick(other.size());
            input.insert(pick(input.size() + 1), other.substr(from, 1 + pick(other.size() - from)));
            break;
        }
        default: // cut short
            if (!input.empty()) {
                input.resize(pick(input.size()));
            }
            break;
        }
    }

    std::mt19937_64 _rng;
    const std::vector<std::string>& _corpus;
    std::size_t _max_size = 4096;
};

void run_one(kelvoro::fuzzing::TargetFn target, const std::string& input, unsigned timeout) {
    // A copy the size of the input exactly, so a read past its end is caught.
    std::vector<std::uint8_t> bytes(input.begin(), input.end());
    const std::uint8_t* data = bytes.empty() ? nullptr : bytes.data();
    current_data = data ? data : reinterpret_cast<const std::uint8_t*>("");
    current_size = bytes.size();
    ::alarm(timeout);
    target(data, bytes.size());
    ::alarm(0);
    current_data = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <target> [-max_total_time=S] [-runs=N] [-seed=N] [-timeout=S] DIR...\n",
                     argv[0]);
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "--list") {
        for (const auto& entry : kelvoro::fuzzing::replay_targets()) {
            std::printf("%s\n", entry.name);
        }
        return 0;
    }
    kelvoro::fuzzing::TargetFn target = nullptr;
    for (const auto& entry : kelvoro::fuzzing::replay_targets()) {
        if (name == entry.name) {
            target = entry.fn;
        }
    }
    if (!target) {
        std::fprintf(stderr, "replay: no fuzz target named %s\n", argv[1]);
        return 2;
    }

    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string value;
        if (option(arg, "-max_total_time", value)) {
            options.max_total_time = std::atof(value.c_str());
        } else if (option(arg, "-runs", value)) {
            options.runs = std::atol(value.c_str());
        } else if (option(arg, "-seed", value)) {
            options.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (option(arg, "-timeout", value)) {
            options.timeout = static_cast<unsigned>(std::atoi(value.c_str()));
        } else if (arg.starts_with("-")) {
            // libFuzzer's other options have no meaning here.
        } else {
            options.corpora.emplace_back(arg);
        }
    }
    std::snprintf(crash_path, sizeof crash_path, "crash-%s", argv[1]);
    __sanitizer_set_death_callback(write_current_input);
    // The sanitizers report faults and checks themselves and call the death callback; an abort
    // from the target's own checks, a trap and the timeout come here.
    for (const int signal : {SIGABRT, SIGILL, SIGALRM}) {
        std::signal(signal, on_fatal_signal);
    }

    const std::vector<std::string> corpus = read_corpus(options.corpora);
    for (const auto& input : corpus) {
        run_one(target, input, options.timeout);
    }
    run_one(target, std::string(), options.timeout);

    Mutator mutator(options.seed, corpus);
    const auto start = std::chrono::steady_clock::now();
    long mutated = 0;
    while (options.runs < 0 || mutated < options.runs) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= options.max_total_time) {
            break;
        }
        run_one(target, mutator.next(), options.timeout);
        ++mutated;
    }
    std::printf("replay %s: %zu corpus inputs, %ld mutated inputs, seed %llu\n", argv[1], corpus.size(), mutated,
                static_cast<unsigned long long>(options.seed));
    return 0;
}
