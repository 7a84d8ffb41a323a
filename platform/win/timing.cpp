#include "platform/win/timing.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

uint64_t MonotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// A replaced source is shared so that a reader can call it outside the lock
// while another thread swaps it.
struct ClockState {
    std::mutex Lock;
    std::shared_ptr<const std::function<uint64_t()>> Source;
    std::atomic<bool> Replaced{false};
};

ClockState& State() {
    static ClockState state;
    return state;
}

uint64_t NowMicroseconds() {
    ClockState& state = State();
    if (!state.Replaced.load(std::memory_order_acquire)) {
        return MonotonicMicroseconds();
    }
    std::shared_ptr<const std::function<uint64_t()>> source;
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        source = state.Source;
    }
    return source ? (*source)() : MonotonicMicroseconds();
}

DWORD Milliseconds() {
    return static_cast<DWORD>(NowMicroseconds() / 1000u);
}

}  // namespace

DWORD GetTickCount() {
    return Milliseconds();
}

DWORD timeGetTime() {
    return Milliseconds();
}

BOOL QueryPerformanceCounter(int64_t* count) {
    if (count == nullptr) {
        return 0;
    }
    *count = static_cast<int64_t>(NowMicroseconds());
    return 1;
}

BOOL QueryPerformanceFrequency(int64_t* frequency) {
    if (frequency == nullptr) {
        return 0;
    }
    *frequency = 1000000;
    return 1;
}

void SetClockSource(std::function<uint64_t()> microseconds) {
    ClockState& state = State();
    std::shared_ptr<const std::function<uint64_t()>> source;
    if (microseconds) {
        source = std::make_shared<const std::function<uint64_t()>>(std::move(microseconds));
    }
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Replaced.store(source != nullptr, std::memory_order_release);
    state.Source = std::move(source);
}
