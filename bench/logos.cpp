// The company-logo session cache on the GUI thread (`cached`, hit and miss; goal: under 5 µs at
// the 99th percentile) and the local step's file rules on a 2 MiB PNG (open without following
// links, read, digest, signature). Percentiles of single calls are reported as counters.
#include "app/company_logos/company_logo_service.h"
#include "app/historical_store/migrations.h"
#include "app/historical_store/sqlite.h"
#include "support/in_memory_credential_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace cl = kelvoro::company_logos;

// Times cached lookups and the local file check around a CompanyLogoService whose three clients
// are local classes, so no logo request leaves the process. Fixture is built once, on first use,
// with a migrated database, a key, 128 resolved symbols and one large file. The benchmarks share
// it and pass their call to timed, which records one sample per call.
const std::string PNG_HEAD("\x89PNG\r\n\x1a\n", 8);

class FixedImageClient final : public cl::LogoSourceClient {
public:
    std::string_view provider_id() const override { return cl::LOGO_DEV_PROVIDER_ID; }
    cl::LogoFetchResponse fetch(std::string_view, std::string_view, std::string_view, std::string_view) override {
        // Every request gets the same 65,544 bytes: the 8 of PNG_HEAD plus 64 KiB of filler.
        return cl::LogoFetchResponse{PNG_HEAD + std::string(64 * 1024, 'p'), "image/png", std::nullopt, std::nullopt};
    }
};

class NoClient final : public cl::LogoSourceClient {
public:
    explicit NoClient(std::string_view id) : _id(id) {}
    std::string_view provider_id() const override { return _id; }
    cl::LogoFetchResponse fetch(std::string_view, std::string_view, std::string_view, std::string_view) override {
        throw cl::LogoProviderError("network", "unavailable");
    }

private:
    // Only a view is kept, so the text passed in must outlive the client; Fixture passes namespace
    // constants.
    std::string_view _id;
};

struct Fixture {
    Fixture() {
        folder = std::filesystem::temp_directory_path() / ("kelvoro_bench_logos_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "logos");
        {
            // The inner scope closes this connection before the service is given the same database
            // path.
            kelvoro::historical_store::sqlite::Connection db(folder / "history.sqlite");
            kelvoro::historical_store::migrate_database(db);
        }
        store.save(kelvoro::security::ProviderCredentials("logo_dev", {{"publishable_key", "pk"}}));
        cl::CompanyLogoServiceOptions options;
        options.client = std::make_unique<FixedImageClient>();
        options.finnhub_client = std::make_unique<NoClient>(cl::FINNHUB_LOGO_PROVIDER_ID);
        options.twelve_data_client = std::make_unique<NoClient>(cl::TWELVE_DATA_LOGO_PROVIDER_ID);
        service = std::make_unique<cl::CompanyLogoService>(folder / "history.sqlite", store, std::move(options));
        // Resolving ahead of the timing is what gives BM_cached_hit an entry to find, SYM42 among
        // SYM0 to SYM127.
        for (int i = 0; i < 128; ++i) {
            service->resolve("SYM" + std::to_string(i), "NASDAQ");
        }
        // The filler is shortened by the length of PNG_HEAD so the file is exactly MAX_LOGO_BYTES
        // long, right at the limit. The temporary stream flushes and closes at the end of the
        // statement.
        std::ofstream(folder / "logos" / "big.png", std::ios::binary)
            << PNG_HEAD << std::string(cl::MAX_LOGO_BYTES - PNG_HEAD.size(), 'p');
    }
    ~Fixture() {
        // The service goes first since its database lies in the folder being removed.
        service.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    kelvoro::testsupport::InMemoryCredentialStore store;
    std::unique_ptr<cl::CompanyLogoService> service;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Times each call on its own and reports the median and 99th percentile in microseconds.
template <class Call> void timed(benchmark::State& state, Call call) {
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The returned temporary is destroyed at the end of this statement, so its destruction
        // counts in the sample.
        benchmark::DoNotOptimize(call());
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

void BM_cached_hit(benchmark::State& state) {
    auto& service = *fixture().service;
    // Fixture resolved SYM42 on NASDAQ, so a hit here depends on cached treating the lower-case
    // spelling as the same key.
    timed(state, [&] { return service.cached("sym42", "nasdaq"); });
}
BENCHMARK(BM_cached_hit);

void BM_cached_miss(benchmark::State& state) {
    auto& service = *fixture().service;
    // No benchmark resolves ZZZZ, so repeated calls do not turn the miss into a hit.
    timed(state, [&] { return service.cached("ZZZZ", "NASDAQ", "light"); });
}
BENCHMARK(BM_cached_miss);

void BM_local_step_2mib_png(benchmark::State& state) {
    const auto& f = fixture();
    timed(state, [&] {
        return cl::load_local_logo_file(f.folder, f.folder / "logos", "logos/big.png", std::nullopt).has_value();
    });
}
BENCHMARK(BM_local_step_2mib_png)->Unit(benchmark::kMillisecond);

} // namespace
