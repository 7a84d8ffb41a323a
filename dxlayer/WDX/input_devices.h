// The DirectInput device components: a joystick, the keyboard and the mouse,
// each holding one acquired DirectInput 7 device between Start and Stop. Part
// of unit WDX: include "dxlayer/WDX.h".
#pragma once

#include <cstdint>

#include "dxlayer/WDX/common.h"
#include "platform/dinput/dinput.h"
#include "platform/vcl/classes.h"

class TWDirectX;

enum TdiCoopFlag : uint8_t { diEXCLUSIVE, diBACKGROUND };
// Bit 0 diEXCLUSIVE, bit 1 diBACKGROUND.
using TdiCoopFlags = uint8_t;
constexpr TdiCoopFlags diCoop(TdiCoopFlag Flag) {
    return static_cast<TdiCoopFlags>(1u << Flag);
}

// Reads no state itself; the application reads Device.
class TWDirectInputDevice : public TComponent, public TWDXStartable {
  public:
    explicit TWDirectInputDevice(TComponent* AOwner);
    ~TWDirectInputDevice() override;

    // Only when inactive: DX := Engine and Active. Makes no device.
    virtual void Start(TWDirectX* Engine);
    // Releases the device without unacquiring it first.
    virtual void Stop();
    // DataSize := Format's dwDataSize whatever the result; a failure stops
    // and raises through RaiseError.
    void SetDataFormat(const DIDATAFORMAT& Format);
    void Acquire();

    // DISCL_* flags of diCoopFlags.
    DWORD CooperativeLevel() const;
    bool Active() const { return FActive; }

    TWDirectX* DX = nullptr;
    ComPtr<IDirectInputDevice7> Device;
    uint32_t DataSize = 0;
    TdiCoopFlags diCoopFlags = diCoop(diBACKGROUND);

    TdxPart StartPart() const override { return TdxPart::DirectInput; }
    bool ComponentActive() const override { return FActive; }
    void StartComponent(TWDirectX* ADX) override { Start(ADX); }
    void StopComponent() override { Stop(); }

  protected:
    // Steps 2 and 3 of a descendant's Start: the log line and the new device
    // (nil, with the result, on failure). Replaces the device held.
    HRESULT CreateDevice(const GUID& Guid, const char* StartText);
    // Stop, then RaiseError (dxerrDirectInput) when DX is there.
    void Fail(const char* Context, HRESULT Code);
    void SetLevel(HWND Window, const char* StartText);
    // The window of the component's owner; nil without a windowed owner.
    HWND OwnerWindow() const;

    bool FActive = false;
    DIDATAFORMAT FFormat{};
};

class TWDirectInputJoystick : public TWDirectInputDevice {
  public:
    using TWDirectInputDevice::TWDirectInputDevice;
    // No joystick: inactive, nothing reported.
    void Start(TWDirectX* Engine) override;
    DIJOYSTATE State{};
};

class TWDirectInputKeyboard : public TWDirectInputDevice {
  public:
    using TWDirectInputDevice::TWDirectInputDevice;
    void Start(TWDirectX* Engine) override;
    BYTE State[256] = {};
};

class TWDirectInputMouse : public TWDirectInputDevice {
  public:
    using TWDirectInputDevice::TWDirectInputDevice;
    void Start(TWDirectX* Engine) override;
    bool Relative = false;
    DIMOUSESTATE State{};
};
