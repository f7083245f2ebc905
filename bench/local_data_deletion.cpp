// delete_local_data over a research cache of 10,000 files in 100 folders. Each iteration lays
// the tree anew outside the timed part and removes it within.
#include "app/application/local_data_deletion.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fills a throwaway root with small JSON files and times delete_local_data on it.
// BM_DeleteResearchCache makes one root for all its iterations, and lay_cache has to refill it
// before each deletion because the previous pass removed research_cache.
void lay_cache(const fs::path& root) {
    for (int folder = 0; folder < 100; ++folder) {
        const fs::path dir = root / "research_cache" / ("f" + std::to_string(folder));
        fs::create_directories(dir);
        for (int file = 0; file < 100; ++file) {
            std::ofstream(dir / ("r" + std::to_string(file) + ".json")) << "{}";
        }
    }
}

void BM_DeleteResearchCache(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "kelvoro-bench-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the six X characters in place, so root may be
    // taken from pattern only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const fs::path root = pattern;
    for (auto _ : state) {
        state.PauseTiming();
        lay_cache(root);
        state.ResumeTiming();
        const auto report = kelvoro::application::delete_local_data(root, {.targets = {"research_cache"}});
        benchmark::DoNotOptimize(report);
        // A partial deletion does less work, so its time must not pass as a result.
        if (!report.complete) {
            state.SkipWithError("deletion incomplete");
        }
    }
    fs::remove_all(root);
}
BENCHMARK(BM_DeleteResearchCache)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
