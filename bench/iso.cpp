// ISO 8601 reading and writing per call, on the texts the store and providers exchange.
#include "app/core/time.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace {

using kelvoro::core::Microseconds;
using kelvoro::core::UtcTime;

// The forms differ in what a reader must handle: a fraction or none, a space in place of the T, no
// offset, an offset other than zero, nine fraction digits with Z, and a date alone.
const std::array<const char*, 6> TEXTS = {
    "2026-12-14T18:05:09.120000+00:00", "2026-12-14T18:05:09+00:00",      "2026-12-14 18:05:09",
    "2026-12-14T09:30:00-05:00",        "2026-12-14T18:05:09.123456789Z", "2026-12-14",
};

void BM_IsoWrite(benchmark::State& state) {
    // This is 2026-12-14T18:05:09.12 UTC, the moment of the first text above.
    UtcTime t{Microseconds{1'797'271'509'120'000LL}};
    for (auto _ : state) {
        std::string text = kelvoro::core::to_iso(t);
        benchmark::DoNotOptimize(text);
        // The three extra microseconds change the fraction as well as the second, so successive
        // texts differ in both.
        t += Microseconds{1'000'003};
    }
}
BENCHMARK(BM_IsoWrite);

void BM_IsoWriteWholeSeconds(benchmark::State& state) {
    UtcTime t{Microseconds{1'797'271'509'000'000LL}};
    for (auto _ : state) {
        std::string text = kelvoro::core::to_iso(t);
        benchmark::DoNotOptimize(text);
        // Whole steps from a whole second keep the fraction at zero throughout.
        t += Microseconds{1'000'000};
    }
}
BENCHMARK(BM_IsoWriteWholeSeconds);

void BM_IsoReadUtc(benchmark::State& state) {
    std::size_t k = 0;
    for (auto _ : state) {
        // One text is read per iteration, in turn, so the reported time is a mean over the six
        // forms.
        auto t = kelvoro::core::parse_iso_utc(TEXTS[k]);
        benchmark::DoNotOptimize(t);
        k = (k + 1) % TEXTS.size();
    }
}
BENCHMARK(BM_IsoReadUtc);

void BM_IsoReadStored(benchmark::State& state) {
    for (auto _ : state) {
        // A single fixed form, to be compared with the mean above.
        auto t = kelvoro::core::parse_iso_utc("2026-12-14T18:05:09.120000+00:00");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_IsoReadStored);

void BM_IsoReadDate(benchmark::State& state) {
    for (auto _ : state) {
        auto d = kelvoro::core::parse_iso_date("2026-12-14");
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_IsoReadDate);

void BM_IsoRoundTrip(benchmark::State& state) {
    UtcTime t{Microseconds{1'797'271'509'120'000LL}};
    for (auto _ : state) {
        // The time is that of one write and one read together; the result is not compared with t.
        auto back = kelvoro::core::parse_iso_utc(kelvoro::core::to_iso(t));
        benchmark::DoNotOptimize(back);
        t += Microseconds{1'000'003};
    }
}
BENCHMARK(BM_IsoRoundTrip);

} // namespace
