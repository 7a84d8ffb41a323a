// Clocks. All of them read one monotonic microsecond source, which tests may
// replace so that game time is given, not taken.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/windef.h"

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
DWORD timeGetTime();
// Counts at QueryPerformanceFrequency per second (microseconds here); both
// always succeed.
BOOL QueryPerformanceCounter(int64_t* count);
BOOL QueryPerformanceFrequency(int64_t* frequency);

// Replaces the source of all four clocks (and of everything else that reads
// platform/base/clock.h) with a function giving microseconds.
// An empty function restores the real monotonic clock.
void SetClockSource(std::function<uint64_t()> microseconds);
