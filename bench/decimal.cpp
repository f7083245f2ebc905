// Decimal operations on price-like values. bench/compare_decimal.py runs the same mix through
// python3's decimal module and prints the ratio; keep PRICES and the pairing in step with it.
#include "app/core/decimal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <string>

namespace {

using kelvoro::core::Decimal;

constexpr std::array<const char*, 16> PRICES = {
    "187.44", "0.0523", "12345.6789", "3.1",    "99.99", "1000",    "250.125", "0.5",
    "42.42",  "7.0001", "1.23",       "560.75", "18.5",  "3333.33", "0.99",    "64.128"};
// Stands in for a modulo only while the number of prices is a power of two: 16 prices give 15, so
// index 15 steps to (15 + 1) & 15 = 0. With 15 or 17 prices the mask would skip entries.
constexpr std::size_t MASK = PRICES.size() - 1;
// The second operand of operation i is PRICES[(i + OFFSET) % 16].
constexpr std::size_t OFFSET = 7;

struct Data {
    std::array<std::string, 16> texts;
    std::array<Decimal, 16> values;
    std::array<Decimal, 16> quotients; // 28-digit results, the usual input of quantize
    std::array<double, 16> doubles;    // the prices as the store hands them back
    Data() {
        for (std::size_t i = 0; i < PRICES.size(); ++i) {
            texts[i] = PRICES[i];
            values[i] = Decimal::from_text(PRICES[i]);
            doubles[i] = values[i].to_double();
        }
        // A loop of its own, because quotient 0 already needs value 7 and quotient 15 wraps round
        // to value 6: all values must be parsed before the first division. Each price serves once
        // as divisor, so the list has to stay free of zeros.
        for (std::size_t i = 0; i < PRICES.size(); ++i) {
            quotients[i] = values[i] / values[(i + OFFSET) & MASK];
        }
    }
};

// Built on the first call and shared by the benchmarks here. They call it before their loops,
// which keeps the parsing and dividing of the setup out of the measured time.
const Data& data() {
    static const Data d;
    return d;
}

void decimal_parse(benchmark::State& state) {
    const auto& d = data();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Decimal::from_text(d.texts[i]));
        i = (i + 1) & MASK;
    }
}

void decimal_str(benchmark::State& state) {
    const auto& d = data();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.values[i].to_string());
        i = (i + 1) & MASK;
    }
}

void decimal_from_double_shortest(benchmark::State& state) {
    const auto& d = data();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Decimal::from_double_shortest(d.doubles[i]));
        i = (i + 1) & MASK;
    }
}

// Times op on prices 7 places apart: i = 12 pairs 18.5 with entry (12 + 7) & 15 = 3, which is 3.1.
// As a template parameter, op can be inlined, so no indirect call is added to the operation.
template <class Op> void binary(benchmark::State& state, Op op) {
    const auto& d = data();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(op(d.values[i], d.values[(i + OFFSET) & MASK]));
        i = (i + 1) & MASK;
    }
}

void decimal_add(benchmark::State& state) {
    binary(state, [](const Decimal& a, const Decimal& b) { return a + b; });
}
void decimal_multiply(benchmark::State& state) {
    binary(state, [](const Decimal& a, const Decimal& b) { return a * b; });
}
void decimal_divide(benchmark::State& state) {
    binary(state, [](const Decimal& a, const Decimal& b) { return a / b; });
}
void decimal_compare(benchmark::State& state) {
    binary(state, [](const Decimal& a, const Decimal& b) { return a < b; });
}

void decimal_quantize(benchmark::State& state) {
    const auto& d = data();
    std::size_t i = 0;
    for (auto _ : state) {
        // A quotient such as 18.5 / 3.1 = 5.9677... has digits to drop at two places, which a
        // price such as 18.5 has not.
        benchmark::DoNotOptimize(d.quotients[i].quantize_places(2));
        i = (i + 1) & MASK;
    }
}

} // namespace

BENCHMARK(decimal_parse);
BENCHMARK(decimal_str);
BENCHMARK(decimal_add);
BENCHMARK(decimal_multiply);
BENCHMARK(decimal_divide);
BENCHMARK(decimal_quantize);
BENCHMARK(decimal_compare);
BENCHMARK(decimal_from_double_shortest);
