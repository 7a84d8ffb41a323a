// The RIFF walk of the wave buffer over arbitrary bytes: it must end, stay
// inside the stream, and accept only a "data" chunk that fits.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dxlayer/WDX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stream = std::make_unique<TMemoryStream>();
    if (size > 0) {
        stream->Write(data, static_cast<int32_t>(size));
    }
    TWDirectSoundBasicBuffer buffer(nullptr);
    buffer.Stream = std::move(stream);
    if (buffer.ReadWaveHeader()) {
        if (uint64_t{buffer.WaveDataOffset} + buffer.WaveDataSize > size ||
            buffer.WaveFormat.wFormatTag != WAVE_FORMAT_PCM) {
            std::abort();
        }
    }
    return 0;
}
