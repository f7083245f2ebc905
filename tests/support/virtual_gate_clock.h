#pragma once
// A gate clock for tests: time moves only when the test advances it, so a 7.5 s spacing passes
// in as long as the test takes to say so. Waits poll the condition in short real slices (at most
// 2 ms), so wake-ups, cancellation and closing are still seen at once.
//
// Header-only because the test-support library links only the foundation layer.
#include "app/market_data/execution_gate.h"
#include "support/fake_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvoro::fakes {

class VirtualGateClock final : public market_data::GateClock {
public:
    explicit VirtualGateClock(FakeMonotonicClock& clock) : _clock(clock) {}

    core::MonotonicTime now() const override { return _clock.now(); }
    void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              std::chrono::nanoseconds timeout) override {
        condition.wait_for(lock, std::min<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds{2}));
    }
    void advance(std::chrono::nanoseconds d) { _clock.advance(d); }

private:
    FakeMonotonicClock& _clock;
};

} // namespace kelvoro::fakes
