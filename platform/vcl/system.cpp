/*
 * Rounds doubles to 64-bit integers and draws pseudo-random numbers from one global seed that both
 * Random overloads advance, so setting RandSeed to the same value replays the same sequence.
 */
#include "platform/vcl/system.h"

#include <cmath>
#include <cstdint>
#include <ctime>

int64_t Round(double x) {
    // nearbyint follows the current rounding mode; the program never changes
    // it from round-to-nearest-even, which is what Round promises.
    return static_cast<int64_t>(std::nearbyint(x));
}

int64_t Trunc(double x) {
    return static_cast<int64_t>(std::trunc(x));
}

uint32_t RandSeed = 0;

void Randomize() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    const uint32_t secOfDay =
        static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    RandSeed = secOfDay * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

static uint32_t NextSeed() {
    RandSeed = RandSeed * 0x08088405u + 1u;
    return RandSeed;
}

int32_t Random(int32_t range) {
    const uint32_t seed = NextSeed();
    // The seed has already advanced, so this case uses up a draw too.
    if (range <= 0) {
        return 0;
    }
    // The 64-bit product cannot overflow: seed 0x80000000 with range 10 gives 5.
    return static_cast<int32_t>((uint64_t{seed} * static_cast<uint32_t>(range)) >> 32);
}

double Random() {
    return static_cast<double>(NextSeed()) / 4294967296.0;
}
