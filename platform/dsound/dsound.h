// DirectSound: static buffers mixed into one backend audio stream (44.1 kHz,
// 16-bit stereo) per DirectSound object. Each playing buffer is resampled to
// its frequency and weighted by its volume and pan. With no sound device the
// backend's stream plays into nothing at the same pace, so play positions
// advance as they would on a device.
#pragma once

#include <string>

#include "platform/dsound/mmsystem.h"
#include "platform/win/com.h"

class IDirectSound;
class IDirectSoundBuffer;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DSERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DSERR_GENERIC = E_FAIL;
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_UNINITIALIZED = static_cast<HRESULT>(0x887800AAu);

// {279AFA83-4981-11CE-A521-0020AF0BE560}
constexpr IID IID_IDirectSound = {
    0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {279AFA85-4981-11CE-A521-0020AF0BE560}
constexpr IID IID_IDirectSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

constexpr DWORD DSBCAPS_STATIC = 0x00000002;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;

constexpr DWORD DSBPLAY_LOOPING = 1;
constexpr DWORD DSBSTATUS_PLAYING = 1;
constexpr DWORD DSBSTATUS_LOOPING = 4;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 2;

constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 100000;
constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
// Hundredths of a decibel.
constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr LONG DSBPAN_LEFT = -10000;
constexpr LONG DSBPAN_CENTER = 0;
constexpr LONG DSBPAN_RIGHT = 10000;

// The mixing stream's format.
constexpr int kDirectSoundMixRate = 44100;

struct DSBUFFERDESC {
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    DWORD dwBufferBytes = 0;
    DWORD dwReserved = 0;
    const WAVEFORMATEX* lpwfxFormat = nullptr;
    GUID guid3DAlgorithm{};
};

class IDirectSoundBuffer : public IUnknown {
  public:
    // Play and write positions in bytes (the write position is the play
    // position: a static buffer is mixed as it is).
    virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    virtual HRESULT GetFrequency(DWORD* frequency) = 0;
    // DSBFREQUENCY_MIN..MAX, or DSBFREQUENCY_ORIGINAL for the format's rate.
    virtual HRESULT SetFrequency(DWORD frequency) = 0;
    virtual HRESULT GetPan(LONG* pan) = 0;
    virtual HRESULT SetPan(LONG pan) = 0;
    virtual HRESULT GetVolume(LONG* volume) = 0;
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) = 0;
    // One part only (the second is always empty): offset..offset+bytes must lie
    // inside the buffer unless DSBLOCK_ENTIREBUFFER. One lock at a time.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2,
                         DWORD* bytes2, DWORD flags) = 0;
    virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
    // From the current position; a buffer that is not looping stops at its end
    // and goes back to position 0.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
};

class IDirectSound : public IUnknown {
  public:
    // Static, secondary buffers only: dwSize sizeof(DSBUFFERDESC), a PCM format
    // of 1 or 2 channels of 8 or 16 bits at DSBFREQUENCY_MIN..MAX with
    // consistent block align and byte rate, and DSBSIZE_MIN..DSBSIZE_MAX bytes.
    // Anything else: DSERR_INVALIDPARAM or DSERR_BADFORMAT.
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out,
                                      IUnknown* outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};

// A new object (DSERR_INVALIDPARAM for a nil out, DSERR_NOAGGREGATION with an
// outer object). device must be nil (the default device).
HRESULT DirectSoundCreate(GUID* device, IDirectSound** out, IUnknown* outer);

// The documented description of a DirectSound result code; "Unrecognized
// Error" for codes not listed.
std::string DirectSoundErrorText(HRESULT code);
