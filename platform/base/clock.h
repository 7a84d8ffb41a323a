// The one monotonic microsecond source of the whole platform. Tests replace it
// so that game time is given, not taken; everything that paces itself (the
// Win32 clocks, the headless audio) reads it here.
#pragma once

#include <cstdint>
#include <functional>

namespace base_clock {

// Microseconds since an arbitrary start.
uint64_t NowMicroseconds();
// Replaces the source with a function giving microseconds; an empty function
// restores the real monotonic clock. Safe against readers on other threads.
void SetSource(std::function<uint64_t()> microseconds);

}  // namespace base_clock
