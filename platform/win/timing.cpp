/*
 * Derives the millisecond ticks and the performance counter from one microsecond source, so
 * replacing that source moves both together.
 */
#include "platform/win/timing.h"

#include "platform/base/clock.h"

namespace {

// Divides before narrowing to DWORD, so the count wraps only at 2^32 milliseconds: 4294967296000
// microseconds gives 0.
DWORD Milliseconds() {
    return static_cast<DWORD>(base_clock::NowMicroseconds() / 1000u);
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
    *count = static_cast<int64_t>(base_clock::NowMicroseconds());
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
    base_clock::SetSource(std::move(microseconds));
}
