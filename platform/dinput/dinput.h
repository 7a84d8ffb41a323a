// DirectInput 7: for now only the entry point, which answers that DirectInput
// is not there. The layer treats a nil object as "no DirectInput".
#pragma once

#include <string>

#include "platform/win/com.h"

constexpr DWORD DIRECTINPUT_VERSION = 0x0700;

// {9A4CB684-236D-11D3-8E9D-00C04F6844AE}
constexpr IID IID_IDirectInput7 = {
    0x9A4CB684, 0x236D, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE}};

constexpr HRESULT DI_OK = 0;
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015u);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DIERR_GENERIC = E_FAIL;
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047Eu);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = static_cast<HRESULT>(0x80070481u);
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DIERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// *out is always nil; the result is DIERR_DEVICENOTREG (DIERR_INVALIDPARAM
// for a nil out, DIERR_NOAGGREGATION with an outer object).
HRESULT DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, void** out,
                            IUnknown* outer);

// The documented description of a DirectInput result code; "Unrecognized
// Error" for codes not listed.
std::string DirectInputErrorText(HRESULT code);
