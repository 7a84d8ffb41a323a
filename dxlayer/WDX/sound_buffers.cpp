// The wave sound buffer components.
#include <algorithm>
#include <cstring>

#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"
#include "platform/vcl/forms.h"
#include "platform/win/module.h"

namespace {

// Each byte is widened before the shift, so a high top byte does not overflow int. The bytes 24 08
// 00 00 (hex) give 0x824, which is 2084.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ReadExactly(TStream& S, void* Buffer, int32_t Count) {
    return S.Read(Buffer, Count) == Count;
}

}  // namespace

// ---- TWDirectSoundBasicBuffer ------------------------------------------------------------

TWDirectSoundBasicBuffer::TWDirectSoundBasicBuffer(TComponent* AOwner) : TComponent(AOwner) {}

TWDirectSoundBasicBuffer::~TWDirectSoundBasicBuffer() = default;

// Loads the wave into a sound buffer. No load failure reaches the caller; it shows only in FActive
// staying false. On an active buffer DX and FileName change but the loaded sound stays.
void TWDirectSoundBasicBuffer::Start(TWDirectX* Engine, const std::string& Name) {
    DX = Engine;
    FileName = Name;
    if (FActive) {
        return;
    }
    LogAllQuietly(DX, "TWDirectSoundBasicBuffer.Start");
    std::string found;
    bool isResource = false;
    const std::string path = DX != nullptr ? DX->PathWaves : std::string();
    if (!FindFileOrResource(Application->ExeName(), FileName, path, found, isResource, "WAVE")) {
        return;
    }
    bool ok = false;
    try {
        bool header = false;
        try {
            if (isResource) {
                // The resource is opened without its extension, cut at the last dot: "a.b.wav"
                // becomes "a.b".
                const size_t dot = found.rfind('.');
                Stream = std::make_unique<TResourceStream>(
                    HInstance, dot == std::string::npos ? found : found.substr(0, dot), "WAVE");
            } else {
                Stream = std::make_unique<TFileStream>(found, fmOpenRead | fmShareDenyWrite);
            }
            header = ReadWaveHeader();
        } catch (...) {
            header = false;
        }
        // The order matters: the header supplies the format and size for the buffer and leaves the
        // stream at the samples that FillSoundBuffer reads. CreateSoundBuffer can raise, which the
        // outer catch turns into a failure.
        ok = header && CreateSoundBuffer() && FillSoundBuffer();
    } catch (...) {
        ok = false;
    }
    Stream.reset();
    // A buffer that was created but not filled is dropped, so that an inactive component holds
    // none.
    if (!ok) {
        SoundBuffer.Reset();
    }
    FActive = ok;
}

void TWDirectSoundBasicBuffer::Stop() {
    if (FActive) {
        FActive = false;
        SoundBuffer.Reset();
    }
}

// Checks the RIFF head and walks the chunks up to "data". On success the stream stands at the
// first sample byte, where FillSoundBuffer goes on reading.
bool TWDirectSoundBasicBuffer::ReadWaveHeader() {
    // Cleared first so that nothing of an earlier wave survives a failure. A zero wFormatTag also
    // means "no format read yet" in the walk below.
    WaveFormat = WAVEFORMATEX{};
    WaveDataSize = 0;
    WaveDataOffset = 0;
    SampleCount = 0;
    if (!Stream) {
        return false;
    }
    const int64_t size = Stream->Size();
    // A RIFF size is 32 bits, so no longer stream can be a wave.
    if (size <= 12 || size - 8 > int64_t{0xFFFFFFFF}) {
        return false;
    }
    Stream->Seek(0, soFromBeginning);
    uint8_t head[12];
    // The RIFF size counts everything after its own eight bytes and must match exactly: a stream
    // of 1044 bytes has to say 1036.
    if (!ReadExactly(*Stream, head, 12) || Le32(head) != mmioStringToFOURCCA("RIFF", 0) ||
        Le32(head + 4) != uint64_t(size - 8) || Le32(head + 8) != mmioStringToFOURCCA("WAVE", 0)) {
        return false;
    }
    const FOURCC fmt = mmioStringToFOURCCA("fmt ", 0);
    const FOURCC data = mmioStringToFOURCCA("data", 0);
    int64_t pos = 12;
    // Each turn moves on by at least one chunk header, so the walk ends.
    for (;;) {
        if (size - pos < 8) {
            return false;  // the end of the stream, no "data" chunk
        }
        uint8_t chunk[8];
        Stream->Seek(pos, soFromBeginning);
        if (!ReadExactly(*Stream, chunk, 8)) {
            return false;
        }
        pos += 8;
        const FOURCC id = Le32(chunk);
        const uint32_t chunkSize = Le32(chunk + 4);
        const int64_t remaining = size - pos;
        if (chunkSize > remaining) {
            return false;
        }
        // The walk ends here, so a "fmt " chunk must come before "data"; otherwise the tag is
        // still 0 and the PCM test refuses the wave.
        if (id == data) {
            WaveDataSize = chunkSize;
            WaveDataOffset = static_cast<uint32_t>(pos);
            break;
        }
        if (id == fmt && WaveFormat.wFormatTag == 0) {
            // A plain 16-byte PCM chunk fills all but cbSize, which stays 0; a longer chunk is cut
            // to the structure.
            const int32_t n =
                static_cast<int32_t>(std::min<uint32_t>(chunkSize, sizeof(WaveFormat)));
            WAVEFORMATEX read{};
            if (!ReadExactly(*Stream, &read, n)) {
                return false;
            }
            WaveFormat = read;
        }
        // RIFF pads an odd-sized chunk to an even size; a pad byte that the
        // stream lacks only ends the walk.
        pos += chunkSize + (chunkSize & 1u);
    }
    if (WaveFormat.wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    const uint32_t rate = WaveFormat.nSamplesPerSec;
    // A byte rate below the sample rate would make the divisor below 0.
    if (rate == 0 || WaveFormat.nAvgBytesPerSec < rate) {
        return false;
    }
    // The inner quotient is the bytes per sample over all channels: 176400 / 44100 = 4, so 352800
    // bytes of data are 88200 samples.
    SampleCount = WaveDataSize / (WaveFormat.nAvgBytesPerSec / rate);
    return true;
}

// Returns false only without an engine; a DirectSound failure goes through DX->RaiseError, which
// Start absorbs.
bool TWDirectSoundBasicBuffer::CreateSoundBuffer() {
    SoundBuffer.Reset();
    if (DX == nullptr) {
        return false;
    }
    DSBUFFERDESC desc;
    desc.dwSize = sizeof(DSBUFFERDESC);
    // DirectSound allows frequency, pan and volume changes only on a buffer created with these
    // flags.
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = WaveDataSize;
    desc.lpwfxFormat = &WaveFormat;
    ComPtr<IDirectSound> sound;
    // Stays so when the engine has no DirectSound object, which then takes the same error path as
    // a failed call.
    HRESULT hr = DSERR_UNINITIALIZED;
    if (DX->DirectSoundObject) {
        hr = DX->DirectSoundObject.As(IID_IDirectSound, sound);
    }
    if (SUCCEEDED(hr)) {
        hr = sound->CreateSoundBuffer(&desc, SoundBuffer.ReleaseAndGetAddressOf(), nullptr);
    }
    if (FAILED(hr)) {
        SoundBuffer.Reset();
        DX->RaiseError(dxerrDirectSound, "", hr);
    }
    return true;
}

bool TWDirectSoundBasicBuffer::FillSoundBuffer() {
    try {
        // The data bytes not yet read; straight after ReadWaveHeader that is all of WaveDataSize.
        const int64_t remaining =
            int64_t{WaveDataSize} - (Stream->Position() - int64_t{WaveDataOffset});
        void* part1 = nullptr;
        DWORD bytes1 = 0;
        // The lock starts at 0 and covers the buffer once, so it cannot wrap and no second part is
        // asked for.
        if (FAILED(SoundBuffer->Lock(0, WaveDataSize, &part1, &bytes1, nullptr, nullptr, 0))) {
            return false;
        }
        const int64_t want = std::clamp<int64_t>(remaining, 0, bytes1);
        const int32_t read = Stream->Read(part1, static_cast<int32_t>(want));
        // Unlocked before the count is judged, so a short read does not leave the buffer locked.
        // The load counts only if the locked part was filled completely.
        const HRESULT hr = SoundBuffer->Unlock(part1, bytes1, nullptr, 0);
        return read >= 0 && static_cast<DWORD>(read) >= bytes1 && hr == DS_OK;
    } catch (...) {
        return false;
    }
}

// ---- TWDirectSoundBuffer -------------------------------------------------------------------

TWDirectSoundBuffer::TWDirectSoundBuffer(TComponent* AOwner)
    : TComponent(AOwner), FWaves(std::make_unique<TStringList>()) {
    Buffer = new TWDirectSoundBasicBuffer(this);
}

TWDirectSoundBuffer::~TWDirectSoundBuffer() {
    if (FActive) {
        Stop();
    }
}

// Copies the lines. Buffers already started keep their sounds; the new list is used by the next
// Start after a Stop.
void TWDirectSoundBuffer::SetWaves(const TStrings& Lines) {
    FWaves->Clear();
    for (int i = 0; i < Lines.Count(); ++i) {
        FWaves->Add(Lines.Get(i));
    }
}

// Becomes active even if some wave failed to load; each basic buffer's own FActive tells whether
// it has a sound.
void TWDirectSoundBuffer::Start(TWDirectX* Engine) {
    DX = Engine;
    if (FActive) {
        return;
    }
    LogAllQuietly(DX, "TWDirectSoundBuffer.Start");
    if (SimpleBuffer) {
        Buffer->Start(Engine, SimpleWave);
    } else {
        Buffers = std::make_unique<std::vector<TWDirectSoundBasicBuffer*>>();
        for (int i = 0; i < FWaves->Count(); ++i) {
            auto* b = new TWDirectSoundBasicBuffer(this);
            // Added whether or not it loads, so position i in Buffers matches line i of FWaves.
            Buffers->push_back(b);
            b->Start(Engine, FWaves->Get(i));
        }
    }
    FActive = true;
}

void TWDirectSoundBuffer::Stop() {
    if (!FActive) {
        return;
    }
    FActive = false;
    // Whether Buffers exists, not SimpleBuffer, tells what Start made, so changing SimpleBuffer
    // while active does no harm here.
    if (Buffers) {
        for (TWDirectSoundBasicBuffer* b : *Buffers) {
            b->Stop();
            delete b;
        }
        Buffers.reset();
    } else {
        Buffer->Stop();
    }
}
