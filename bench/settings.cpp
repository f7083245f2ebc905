// Settings save/load round trip (through the real file system, fsync included) and secret
// redaction over status-sized and mebibyte-sized texts.
#include "app/configuration/settings.h"
#include "app/security/redaction.h"

#include "support/scratch_folder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using kelvoro::configuration::AppSettings;

// Fills scalars as well as both lists, so that saving and loading have list elements to handle.
AppSettings sample_settings() {
    AppSettings s;
    s.theme = "light";
    s.default_provider = "finnhub";
    s.window_x = 40;
    s.window_y = 60;
    s.splitter_positions = {320, 960, 240};
    s.recent_symbols = {"AAPL", "MSFT", "BRK.B", "^GSPC", "BTC/USD", "NVDA", "TSLA", "AMZN", "META", "GOOGL"};
    return s;
}

// Every iteration saves to the same folder: the first creates the settings there and later ones
// replace them. The settings are built before the loop, so the time covers the save, the load and
// the release of the loaded object.
void BM_SettingsSaveLoadRoundTrip(benchmark::State& state) {
    kelvoro::testing::ScratchFolder folder{"kelvoro-bench-"};
    const AppSettings settings = sample_settings();
    for (auto _ : state) {
        kelvoro::configuration::save_user_settings(folder.path(), settings);
        AppSettings loaded = kelvoro::configuration::load_user_settings(folder.path());
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_SettingsSaveLoadRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoad(benchmark::State& state) {
    kelvoro::testing::ScratchFolder folder{"kelvoro-bench-"};
    // Saved once before the loop, so only loading is timed; the gap to the round trip above is
    // roughly the cost of a save.
    kelvoro::configuration::save_user_settings(folder.path(), sample_settings());
    for (auto _ : state) {
        AppSettings loaded = kelvoro::configuration::load_user_settings(folder.path());
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

// A status line mix: prose, a URL carrying a token, a header assignment and a long hex word.
std::string status_text(std::size_t size) {
    static const std::string PIECES[] = {
        "Streaming connection closed by peer; reconnecting in 5 s. ",
        "GET wss://ws.example.test/?token=c1234567890abcdefghij failed. ",
        "X-Finnhub-Token: abcdefgh123 rejected (401). ",
        "request id 0123456789abcdef0123456789abcdef done. ",
        "api_key = 'short' is kept. ",
    };
    std::string text;
    // Whole pieces are appended in turn until the text is long enough. The 5 must equal the number
    // of PIECES.
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += PIECES[i % 5];
    }
    // Cuts the last piece to reach the exact size, even in mid-word: size 10 gives "Streaming ",
    // and size 0 an empty text. The byte rate in BM_RedactSecrets counts on this length.
    text.resize(size);
    return text;
}

// The input is const and each result is a new string, so every iteration redacts the same
// unredacted text.
void BM_RedactSecrets(benchmark::State& state) {
    const std::string text = status_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string redacted = kelvoro::security::redact_secrets(text);
        benchmark::DoNotOptimize(redacted);
    }
    // Total bytes are iterations times text size, from which the library derives a rate comparable
    // between the 1 KiB and 1 MiB runs.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RedactSecrets)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// Worst shapes for a backtracking matcher: one long word and a long separator run.
void BM_RedactSecretsLongRuns(benchmark::State& state) {
    const std::string word(1024 * 1024, 'a');
    // A matcher that rescanned the run from each of its 2^20 spaces would take about 2^39 steps,
    // so quadratic behaviour shows up at once in the time.
    const std::string separators = "token" + std::string(1024 * 1024, ' ') + "short";
    for (auto _ : state) {
        // Both shapes are timed together, so the figure is their sum and a slowdown in either one
        // raises it.
        benchmark::DoNotOptimize(kelvoro::security::redact_secrets(word));
        benchmark::DoNotOptimize(kelvoro::security::redact_secrets(separators));
    }
}
BENCHMARK(BM_RedactSecretsLongRuns)->Unit(benchmark::kMillisecond);

} // namespace
