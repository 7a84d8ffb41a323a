// DirectSound: for now only the entry point, which answers that no sound
// device is there. The layer treats a nil object as "no DirectSound".
#pragma once

#include <string>

#include "platform/win/com.h"

class IDirectSound;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DSERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DSERR_GENERIC = E_FAIL;

// *out is always nil; the result is DSERR_NODRIVER (DSERR_INVALIDPARAM for a
// nil out, DSERR_NOAGGREGATION with an outer object).
HRESULT DirectSoundCreate(GUID* device, IDirectSound** out, IUnknown* outer);

// The documented description of a DirectSound result code; "Unrecognized
// Error" for codes not listed.
std::string DirectSoundErrorText(HRESULT code);
