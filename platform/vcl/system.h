// Runtime-library numerics: rounding and the classic random generator.
#pragma once

#include <cstdint>

// Nearest integer, ties to even (the FPU's default rounding).
int64_t Round(double x);
// Toward zero.
int64_t Trunc(double x);

// The generator's state: seed := seed * 0x08088405 + 1 (32-bit wrap).
extern uint32_t RandSeed;
// Seeds from the time of day.
void Randomize();
// A draw in [0, range): the high 32 bits of the new seed times range. range <= 0 gives 0.
int32_t Random(int32_t range);
// A draw in [0, 1): the new seed over 2^32.
double Random();
