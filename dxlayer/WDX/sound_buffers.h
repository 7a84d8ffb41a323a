// The wave sound buffers: TWDirectSoundBasicBuffer loads one PCM wave into a
// static DirectSound buffer; TWDirectSoundBuffer holds one such buffer or one
// per line of Waves. Playing goes through each SoundBuffer. Part of unit WDX:
// include "dxlayer/WDX.h".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDX/common.h"
#include "platform/dsound/dsound.h"
#include "platform/vcl/classes.h"

class TWDirectX;

class TWDirectSoundBasicBuffer : public TComponent {
  public:
    explicit TWDirectSoundBasicBuffer(TComponent* AOwner);
    ~TWDirectSoundBasicBuffer() override;

    // Active afterwards only if the wave was found, read and copied into a
    // new buffer; nothing is raised out of it. On an active buffer only DX
    // and FileName change.
    void Start(TWDirectX* Engine, const std::string& Name);
    void Stop();

    // The RIFF walk over Stream. Every chunk size is checked against what
    // remains of the stream, odd-sized chunks are skipped with their pad
    // byte, and the walk ends at the end of the stream: a file without a
    // "data" chunk, or whose "data" chunk claims more than the stream holds,
    // is refused before any buffer is made.
    bool ReadWaveHeader();
    // Failure of DirectSound goes through RaiseError (dxerrDirectSound).
    bool CreateSoundBuffer();
    bool FillSoundBuffer();

    bool Active() const { return FActive; }

    TWDirectX* DX = nullptr;
    std::string FileName;
    std::unique_ptr<TStream> Stream;
    WAVEFORMATEX WaveFormat{};
    uint32_t WaveDataSize = 0;
    uint32_t WaveDataOffset = 0;
    uint32_t SampleCount = 0;
    ComPtr<IDirectSoundBuffer> SoundBuffer;

  private:
    bool FActive = false;
};

class TWDirectSoundBuffer : public TComponent, public TWDXStartable {
  public:
    explicit TWDirectSoundBuffer(TComponent* AOwner);
    ~TWDirectSoundBuffer() override;

    // Active afterwards whether or not its waves loaded.
    void Start(TWDirectX* Engine);
    void Stop();

    bool Active() const { return FActive; }
    TStrings& Waves() { return *FWaves; }
    // Copies the lines.
    void SetWaves(const TStrings& Lines);

    TWDirectX* DX = nullptr;
    bool SimpleBuffer = true;
    std::string SimpleWave;
    // Made by a Start in list mode, owned by this component, gone at Stop.
    std::unique_ptr<std::vector<TWDirectSoundBasicBuffer*>> Buffers;
    TWDirectSoundBasicBuffer* Buffer = nullptr;

    TdxPart StartPart() const override { return TdxPart::DirectSound; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  private:
    bool FActive = false;
    std::unique_ptr<TStringList> FWaves;
};
