// DirectInput 7: the keyboard and the mouse read from the backend's key and
// mouse state. The backend has no joystick, so a joystick device is never
// there (DIERR_DEVICENOTREG), as on a machine without one.
#pragma once

#include <string>

#include "platform/win/com.h"

constexpr DWORD DIRECTINPUT_VERSION = 0x0700;

// {9A4CB684-236D-11D3-8E9D-00C04F6844AE}
constexpr IID IID_IDirectInput7 = {
    0x9A4CB684, 0x236D, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE}};
// {57D7C6BC-2356-11D3-8E9D-00C04F6844AE}
constexpr IID IID_IDirectInputDevice7 = {
    0x57D7C6BC, 0x2356, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE}};

constexpr GUID GUID_SysMouse = {
    0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID GUID_SysKeyboard = {
    0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID GUID_Joystick = {
    0x6F1D2B70, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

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
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000Cu);
constexpr HRESULT DIERR_ACQUIRED = static_cast<HRESULT>(0x800700AAu);

constexpr DWORD DISCL_EXCLUSIVE = 1;
constexpr DWORD DISCL_NONEXCLUSIVE = 2;
constexpr DWORD DISCL_FOREGROUND = 4;
constexpr DWORD DISCL_BACKGROUND = 8;

constexpr DWORD DIDF_ABSAXIS = 1;
constexpr DWORD DIDF_RELAXIS = 2;

struct DIOBJECTDATAFORMAT {
    const GUID* pguid = nullptr;
    DWORD dwOfs = 0;
    DWORD dwType = 0;
    DWORD dwFlags = 0;
};

struct DIDATAFORMAT {
    DWORD dwSize = 0;
    DWORD dwObjSize = 0;
    DWORD dwFlags = 0;
    DWORD dwDataSize = 0;
    DWORD dwNumObjs = 0;
    const DIOBJECTDATAFORMAT* rgodf = nullptr;
};

// The predefined formats: the keyboard's 256 keys (one byte each, 0x80 when
// down, indexed by DIK_ code), the mouse's three axes and four buttons, and
// the joystick's 44 objects.
extern const DIDATAFORMAT c_dfDIKeyboard;
extern const DIDATAFORMAT c_dfDIMouse;
extern const DIDATAFORMAT c_dfDIJoystick;

struct DIMOUSESTATE {
    LONG lX = 0, lY = 0, lZ = 0;
    BYTE rgbButtons[4] = {};
};
struct DIJOYSTATE {
    LONG lX = 0, lY = 0, lZ = 0, lRx = 0, lRy = 0, lRz = 0;
    LONG rglSlider[2] = {};
    DWORD rgdwPOV[4] = {};
    BYTE rgbButtons[32] = {};
};
static_assert(sizeof(DIMOUSESTATE) == 16 && sizeof(DIJOYSTATE) == 80);

// The keyboard codes of the keys the backend knows (the PC scan codes).
constexpr int DIK_ESCAPE = 0x01, DIK_1 = 0x02, DIK_0 = 0x0B, DIK_BACK = 0x0E, DIK_TAB = 0x0F,
              DIK_Q = 0x10, DIK_W = 0x11, DIK_E = 0x12, DIK_RETURN = 0x1C, DIK_LCONTROL = 0x1D,
              DIK_A = 0x1E, DIK_S = 0x1F, DIK_D = 0x20, DIK_LSHIFT = 0x2A, DIK_Z = 0x2C,
              DIK_LMENU = 0x38, DIK_SPACE = 0x39, DIK_F1 = 0x3B, DIK_F11 = 0x57, DIK_F12 = 0x58,
              DIK_HOME = 0xC7, DIK_UP = 0xC8, DIK_PRIOR = 0xC9, DIK_LEFT = 0xCB, DIK_RIGHT = 0xCD,
              DIK_END = 0xCF, DIK_DOWN = 0xD0, DIK_NEXT = 0xD1, DIK_INSERT = 0xD2,
              DIK_DELETE = 0xD3;
// The DIK_ code of a Windows virtual key; 0 for a key without one.
int DikOfVirtualKey(int vk);

class IDirectInputDevice7 : public IUnknown {
  public:
    // The format is copied. DIERR_ACQUIRED while acquired; DIERR_INVALIDPARAM
    // for a nil or malformed record.
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    // Exactly one of EXCLUSIVE / NONEXCLUSIVE and one of FOREGROUND /
    // BACKGROUND, else DIERR_INVALIDPARAM. The window is only recorded.
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // DIERR_INVALIDPARAM before SetDataFormat; acquiring twice is DI_OK.
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    // The state now, in the format set (size must be its dwDataSize).
    // DIERR_NOTACQUIRED unless acquired. Mouse axes: with DIDF_RELAXIS the
    // motion since the last read (or since Acquire), else the client
    // position and the summed wheel.
    virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
};

class IDirectInput7 : public IUnknown {
  public:
    // GUID_SysKeyboard and GUID_SysMouse give a new device; GUID_Joystick and
    // any other GUID: DIERR_DEVICENOTREG.
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice7** out, IUnknown* outer) = 0;
};

// iid must be IID_IDirectInput7 (else DIERR_NOINTERFACE) and version at most
// DIRECTINPUT_VERSION (else DIERR_BETADIRECTINPUTVERSION); DIERR_INVALIDPARAM
// for a nil out, DIERR_NOAGGREGATION with an outer object.
HRESULT DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, void** out,
                            IUnknown* outer);

// The documented description of a DirectInput result code; "Unrecognized
// Error" for codes not listed.
std::string DirectInputErrorText(HRESULT code);
