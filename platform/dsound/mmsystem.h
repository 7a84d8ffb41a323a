// The few multimedia (winmm) records and calls the wave loaders use.
#pragma once

#include <cstdint>

#include "platform/win/windef.h"

using FOURCC = DWORD;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr UINT MMIO_TOUPPER = 0x0010;

// 18 bytes, as stored in a wave file's "fmt " chunk.
#pragma pack(push, 2)
struct WAVEFORMATEX {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
    WORD cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// The first four characters of text, little-endian (the first in the low
// byte); a shorter text is padded with spaces. MMIO_TOUPPER folds a..z.
FOURCC mmioStringToFOURCCA(const char* text, UINT flags);
