// Cost of one market_session_status call, as the window's refresh timer and fabric validation
// pay it: a trading-hours instant, a weekend instant (walks forward over days) and a naive wall
// time, with the zone database and with the fallback rules.
#include "app/market_calendar/market_calendar.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using kelvoro::core::UtcTime;
namespace mc = kelvoro::market_calendar;

UtcTime utc(int y, unsigned m, unsigned d, int hh, int mm) {
    return UtcTime{
               std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}}} +
           std::chrono::hours{hh} + std::chrono::minutes{mm};
}

const mc::NewYorkZone& zone_for(const benchmark::State& state) {
    static const std::unique_ptr<mc::NewYorkZone> database = mc::make_zone_database_new_york();
    static const mc::AmericaNewYorkFallback fallback;
    if (state.range(0) == 1 && database) {
        return *database;
    }
    return fallback;
}

void BM_StatusDuringSession(benchmark::State& state) {
    const mc::NewYorkZone& zone = zone_for(state);
    UtcTime at = utc(2026, 12, 14, 15, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mc::market_session_status(at, zone));
        at += std::chrono::microseconds{1};
    }
}
BENCHMARK(BM_StatusDuringSession)->Arg(1)->Arg(0)->ArgName("zone_database");

void BM_StatusOverHolidayWeekend(benchmark::State& state) {
    const mc::NewYorkZone& zone = zone_for(state);
    const UtcTime at = utc(2026, 12, 24, 19, 0); // after the early close, opens Mon Dec 28
    for (auto _ : state) {
        benchmark::DoNotOptimize(mc::market_session_status(at, zone));
    }
}
BENCHMARK(BM_StatusOverHolidayWeekend)->Arg(1)->Arg(0)->ArgName("zone_database");

void BM_StatusNaiveWallTime(benchmark::State& state) {
    const mc::NewYorkZone& zone = zone_for(state);
    const auto wall = kelvoro::core::LocalTime{std::chrono::local_days{std::chrono::year{2026} / 12 / 14}} +
                      std::chrono::hours{10};
    for (auto _ : state) {
        benchmark::DoNotOptimize(mc::market_session_status(wall, zone));
    }
}
BENCHMARK(BM_StatusNaiveWallTime)->Arg(1)->Arg(0)->ArgName("zone_database");

void BM_IsSessionDay(benchmark::State& state) {
    const kelvoro::core::Date day{std::chrono::year{2026}, std::chrono::month{11}, std::chrono::day{27}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(mc::_is_session_day(day));
    }
}
BENCHMARK(BM_IsSessionDay);

} // namespace
