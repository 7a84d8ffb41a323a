/*
 * Gives out monotonic microseconds, from the system clock or from a replacement held in one
 * process-wide state. A reader tests an atomic flag first and takes no lock while nothing is
 * replaced. Otherwise it copies the shared pointer under the mutex and calls the function after
 * letting go.
 */
#include "platform/base/clock.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace base_clock {

namespace {

uint64_t MonotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before the multiplication; 2 s and 5,000,999 ns give 2005000, the odd
    // nanoseconds dropped.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// A replaced source is shared so that a reader can call it outside the lock
// while another thread swaps it.
struct ClockState {
    std::mutex lock;
    std::shared_ptr<const std::function<uint64_t()>> source;
    std::atomic<bool> replaced{false};
};

ClockState& State() {
    static ClockState state;
    return state;
}

}  // namespace

uint64_t NowMicroseconds() {
    ClockState& state = State();
    if (!state.replaced.load(std::memory_order_acquire)) {
        return MonotonicMicroseconds();
    }
    std::shared_ptr<const std::function<uint64_t()>> source;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        source = state.source;
    }
    // The pointer is null when SetSource restored the real clock between the flag test and the
    // lock.
    return source ? (*source)() : MonotonicMicroseconds();
}

void SetSource(std::function<uint64_t()> microseconds) {
    ClockState& state = State();
    std::shared_ptr<const std::function<uint64_t()>> source;
    if (microseconds) {
        source = std::make_shared<const std::function<uint64_t()>>(std::move(microseconds));
    }
    std::lock_guard<std::mutex> guard(state.lock);
    state.replaced.store(source != nullptr, std::memory_order_release);
    state.source = std::move(source);
}

}  // namespace base_clock
