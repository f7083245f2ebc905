// JSON reader and writer on a generated document shaped like an SEC company-facts answer
// (about 4 MB: a wide "us-gaap" object of concepts, each with arrays of dated facts). Throughput
// is reported as bytes per second; nlohmann's own DOM parse runs beside it for reference.
#include "app/core/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kelvoro::json::Array;
using kelvoro::json::Object;
using kelvoro::json::Value;

// The document is built and written out once, at the first call. The benchmarks call this before
// their loops, so building it is never timed.
const std::string& company_facts() {
    static const std::string document = [] {
        // The fixed seed gives the same document in each run, which keeps throughput figures
        // comparable.
        std::mt19937_64 random(1);
        Object concepts;
        std::size_t size = 0;
        const char* forms[] = {"10-K", "10-Q", "8-K", "10-K/A"};
        // The loop ends at 5000 concepts or at about 4 MB, whichever comes first. The counter is
        // part of each name, so no concept replaces an earlier one.
        for (int c = 0; concepts.size() < 5000; ++c) {
            Array facts;
            // Each concept gets 2 to 17 facts, dated 2005 to 2024.
            const int count = 2 + static_cast<int>(random() % 16);
            for (int f = 0; f < count; ++f) {
                const int year = 2005 + static_cast<int>(random() % 20);
                const std::string end = std::to_string(year) + "-12-31";
                facts.push_back(Object{
                    {"end", end},
                    {"val", Value::raw_number(std::to_string(random() % 100000000000ULL))},
                    {"accn", "0000320193-" + std::to_string(10 + year % 90) + "-0000" +
                                 std::to_string(random() % 90 + 10)},
                    {"fy", year + 1},
                    {"fp", "FY"},
                    {"form", forms[random() % 4]},
                    {"filed", std::to_string(year + 1) + "-02-1" + std::to_string(random() % 10)},
                    {"frame", "CY" + std::to_string(year)},
                });
            }
            // Every seventh concept also gets a value made from a double, such as 12.34 from 1234,
            // so the parser and the writer meet fractions besides whole numbers.
            if (c % 7 == 0) {
                facts.push_back(Object{{"end", "2023-09-30"},
                                       {"val", Value(static_cast<double>(random() % 10000) / 100.0)}});
            }
            Value entry = Object{{"label", "Label of concept " + std::to_string(c)},
                                 {"description", "A description of the concept, as the taxonomy gives it."},
                                 {"units", Object{{"USD", std::move(facts)}}}};
            // The entry is measured before it is moved away below. The 40 is an allowance for the
            // member's name and punctuation; the sum only decides when to stop, and the benchmarks
            // use the real length.
            size += kelvoro::json::dump(entry).size() + 40;
            concepts.set("Concept" + std::to_string(c) + "WithAQuiteLongName", std::move(entry));
            if (size > 4'000'000) {
                break;
            }
        }
        const Value root = Object{{"cik", 320193},
                                  {"entityName", "Example Corp."},
                                  {"facts", Object{{"dei", Object{}}, {"us-gaap", std::move(concepts)}}}};
        return kelvoro::json::dump(root);
    }();
    return document;
}

void BM_JsonParseCompanyFacts(benchmark::State& state) {
    const std::string& text = company_facts();
    for (auto _ : state) {
        // The parsed tree is freed at the end of each iteration, so its destruction is part of the
        // time.
        Value v = kelvoro::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_JsonParseCompanyFacts)->Unit(benchmark::kMillisecond);

// The same text and the same kind of loop as above, tree destruction included, so the two
// throughputs can be compared directly.
void BM_NlohmannDomParseCompanyFacts(benchmark::State& state) {
    const std::string& text = company_facts();
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannDomParseCompanyFacts)->Unit(benchmark::kMillisecond);

void BM_JsonDumpCompanyFacts(benchmark::State& state) {
    // Parsing happens before the loop, leaving only the writing in the time.
    const Value v = kelvoro::json::parse(company_facts());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = kelvoro::json::dump(v);
        // The throughput counts bytes written, and each pass writes the same value, so the last
        // size stands for all.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_JsonDumpCompanyFacts)->Unit(benchmark::kMillisecond);

// Looking up every concept of the wide object by name.
void BM_JsonFindInWideObject(benchmark::State& state) {
    const Value v = kelvoro::json::parse(company_facts());
    // Both lookups are used without a check because company_facts writes these two members into
    // every document. The reference points into v, which must stay alive and unchanged.
    const Object& concepts = v.find("facts")->find("us-gaap")->as_object();
    std::vector<std::string> keys;
    for (const auto& member : concepts) {
        // The names are copied, so the lookups use strings other than those stored in the object.
        keys.push_back(member.first);
    }
    for (auto _ : state) {
        for (const std::string& key : keys) {
            benchmark::DoNotOptimize(concepts.find(key));
        }
    }
    // One iteration looks up all the names, so the rate per item is the one that describes a
    // single lookup.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(keys.size()));
    state.counters["members"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_JsonFindInWideObject);

} // namespace
